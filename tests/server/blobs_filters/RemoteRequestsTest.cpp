// The server's side of filter, blob and table requests, spoken frame by frame: a
// client reaches only the filters, cursors and blobs it was given, a flat
// expression is bound to the table by the server itself, and a record may
// name no blob but its own.
#include <cstring>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/expr/ExpFlatForm.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpressionParser.h"
#include "tests/server/RemoteTestSupport.h"
#include "tests/server/blobs_filters/MemoTable.h"

namespace ostrel::test {
namespace {

// A raw client logged in to a server over a folder with table T (ID
// integer, primary; Notes memo) holding records 1 and 2, each with a memo:
// two cursors open on it.
class RemoteRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TMemoTable table = MakeMemoTable(fx_.Data.string());
    notesAt_ = table.NotesAt;
    for (size_t i = 0; i < 2; ++i) records_[i] = std::move(table.Records[i]);
    client_.Connect("PC1", ClientVersion());
    ASSERT_EQ(client_.Login("ann", "secret"), 0);
    ASSERT_EQ(client_.Call(MakeFrame(REQUEST_OPENDATADIR, [](TRemoteWriter& w) { w.AddText("Mavrel"); })), 0);
    const int32_t directory = client_.Reply.ReadInt32();
    for (int32_t* cursor : {&first_, &second_}) {
      ASSERT_EQ(client_.Call(MakeFrame(REQUEST_CREATECURSOR, [&](TRemoteWriter& w) { w.AddInt32(directory); })), 0);
      *cursor = client_.Reply.ReadInt32();
      ASSERT_EQ(client_.Call(MakeFrame(REQUEST_OPENCURSOR, [&](TRemoteWriter& w) {
                  w.AddInt32(*cursor);
                  w.AddText("T");
                  w.AddBool(false);
                  w.AddBool(false);
                  w.AddBool(false);
                })),
                0);
    }
    // The position every request below carries: the crack before the first
    // record, as SETTOBEGIN reports it.
    ASSERT_EQ(client_.Call(MakeFrame(REQUEST_SETTOBEGIN, [&](TRemoteWriter& w) { w.AddInt32(first_); })), 0);
    for (int i = 0; i < 5; ++i) client_.Reply.NextItem();  // ordinal, record, count, two counters
    client_.Reply.NextItem();                              // last update
    client_.Reply.NextItem();                              // index record count
    const std::span<const uint8_t> key = client_.Reply.NextItem();
    key_.assign(key.begin(), key.end());
  }
  virtual int64_t ClientVersion() const { return kRemoteClientVersion; }
  // A callback filter on `cursor`; its handle.
  int32_t AddCallbackFilter(int32_t cursor) {
    EXPECT_EQ(client_.Call(MakeFrame(REQUEST_ADDCALLBACKFILTER, [&](TRemoteWriter& w) {
                w.AddInt32(cursor);
                w.AddBool(true);
                w.AddBool(false);
                w.AddBool(false);
              })),
              0);
    return client_.Reply.ReadInt32();
  }
  int ChangeFilter(uint16_t code, int32_t cursor, int32_t filter) {
    return client_.Call(MakeFrame(code, [&](TRemoteWriter& w) {
      w.AddInt32(cursor);
      w.AddItem(key_.data(), key_.size());
      w.AddBool(true);
      w.AddBool(false);
      w.AddInt32(filter);
    }));
  }
  int AddExprFilter(const std::vector<uint8_t>& flat) {
    return client_.Call(MakeFrame(REQUEST_ADDEXPRFILTER, [&](TRemoteWriter& w) {
      w.AddInt32(first_);
      w.AddInt32(static_cast<int32_t>(flat.size()));
      w.AddItem(flat.data(), flat.size());
      // The estimate-counts byte travels from 31100 on.
      for (int i = 0; i < (ClientVersion() >= 31100 ? 4 : 3); ++i) w.AddBool(false);
    }));
  }
  // The flat form of `text` as parsed, with every column bound to field
  // `fieldNumber` of type `type` whatever its name says.
  // In the linked layout with `linked` (as a client of a server before
  // 30400 sends it).
  static std::vector<uint8_t> Flat(const std::string& text, uint16_t fieldNumber, uint8_t type,
                                   bool linked = false) {
    TExpressionParser parser;
    parser.SetText(text);
    parser.NextToken();
    TExpTreePtr tree(parser.ParseExpression(pfFilter));
    BindAll(tree.get(), fieldNumber, type);
    std::vector<uint8_t> flat;
    if (!linked) {
      SaveExpTree(tree.get(), flat);
    } else if (LinkExpTreeArgs(tree.get())) {
      SaveExpTreeLinked(tree.get(), flat);
    }
    return flat;
  }
  static void BindAll(TExpToken* node, uint16_t fieldNumber, uint8_t type) {
    if (node == nullptr) return;
    if (node->Kind == etkColumn) {
      node->FieldNumber = fieldNumber;
      node->DataType = type;
      node->Size = 4;
    }
    BindAll(node->Left, fieldNumber, type);
    BindAll(node->Right, fieldNumber, type);
  }

  // OPENBLOB of field 2 on the first cursor; the reply's status frame.
  int OpenNotes(const std::vector<uint8_t>& record) {
    return client_.Call(MakeFrame(REQUEST_OPENBLOB, [&](TRemoteWriter& w) {
      w.AddInt32(first_);
      w.AddUInt16(2);
      w.AddItem(record.data(), record.size());
      w.AddUInt8(1);
      w.AddBool(false);
      w.AddBool(true);
    }));
  }
  // APPENDRECORD of `record` from the crack before the first record,
  // carrying one changed blob value for `handle` unless it is 0.
  int Append(const std::vector<uint8_t>& record, int32_t handle = 0) {
    return client_.Call(MakeFrame(REQUEST_APPENDRECORD, [&](TRemoteWriter& w) {
      w.AddInt32(first_);
      w.AddItem(key_.data(), key_.size());
      w.AddBool(true);
      w.AddBool(false);
      w.AddItem(record.data(), record.size());
      w.AddBool(false);
      if (handle == 0) return;
      w.AddInt32(1);
      w.AddInt32(handle);
      w.AddBool(true);
      w.AddInt32(3);
      w.AddItem("new", 3);
    }));
  }
  int32_t ReferenceIn(const std::vector<uint8_t>& record) const {
    int32_t reference = 0;
    std::memcpy(&reference, record.data() + notesAt_, sizeof reference);
    return reference;
  }

  TServerFixture fx_;
  TRawClient client_{fx_.Port()};
  size_t notesAt_ = 0;
  std::vector<uint8_t> records_[2];
  int32_t first_ = 0;
  int32_t second_ = 0;
  std::vector<uint8_t> key_;
};

TEST_F(RemoteRequestsTest, AFilterIsReachedOnlyThroughItsOwnCursor) {
  const int32_t filter = AddCallbackFilter(first_);
  struct TCase {
    const char* what;
    uint16_t code;
    int32_t cursor;
    int32_t filter;
    int status;
  };
  const TCase cases[] = {
      {"another cursor's filter", REQUEST_ACTIVATEFILTER, second_, filter, OSTREL_REMOTEINVREQUEST},
      {"a filter never given", REQUEST_DEACTIVATEFILTER, first_, filter + 100, OSTREL_REMOTEINVREQUEST},
      {"a cursor never given", REQUEST_DROPFILTER, 9999, 0, OSTREL_REMOTEINVREQUEST},
      {"the filter's own cursor", REQUEST_DEACTIVATEFILTER, first_, filter, 0},
      {"dropped by its cursor", REQUEST_DROPFILTER, first_, filter, 0},
      {"dropped twice", REQUEST_DROPFILTER, first_, filter, OSTREL_REMOTEINVREQUEST},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChangeFilter(c.code, c.cursor, c.filter), c.status);
  }
}

TEST_F(RemoteRequestsTest, AFlatExpressionIsBoundByTheServerAndCheckedBeforeUse) {
  struct TCase {
    const char* what;
    std::vector<uint8_t> flat;
    int status;
  };
  const std::vector<uint8_t> good = Flat("ID > 3", 1, fldInteger);
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  const TCase cases[] = {
      {"a column bound as the client says", good, 0},
      // The client's binding is not taken: the name decides.
      {"a field number past the table's", Flat("ID > 3", 900, fldString), 0},
      {"a name the table lacks", Flat("Nope > 3", 1, fldInteger), OSTREL_INVALIDFILTER},
      {"a number where a condition belongs", Flat("ID + 3", 1, fldInteger), OSTREL_REMOTEINVREQUEST},
      {"a tree cut short", cut, OSTREL_UNCOMPRESS},
      {"no tree", {}, OSTREL_REMOTEINVREQUEST},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AddExprFilter(c.flat), c.status);
  }
}

TEST_F(RemoteRequestsTest, AShortRecordIsRefused) {
  EXPECT_EQ(Append(std::vector<uint8_t>(3, 0)), OSTREL_REMOTEINVREQUEST);
}

TEST_F(RemoteRequestsTest, ARecordOpensAndWritesOnlyItsOwnBlob) {
  // Record 2 naming record 1's value (reference and revision) is not what
  // record 2 holds: refused as a copy older than the record, nothing opened.
  std::vector<uint8_t> borrowed = records_[1];
  std::memcpy(borrowed.data() + notesAt_, records_[0].data() + notesAt_, 8);
  EXPECT_EQ(OpenNotes(borrowed), OSTREL_KEYORRECDELETED);
  EXPECT_EQ(OpenNotes(std::vector<uint8_t>(records_[0].begin(), records_[0].end() - 1)), OSTREL_REMOTEINVREQUEST);

  // Its own value opens: the record comes back with the server's handle,
  // then the value.
  ASSERT_EQ(OpenNotes(records_[0]), 0);
  EXPECT_EQ(client_.Reply.ReadUInt16(), 0);
  const std::span<const uint8_t> back = client_.Reply.NextItem();
  const std::vector<uint8_t> opened(back.begin(), back.end());
  const int32_t handle = ReferenceIn(opened);
  ASSERT_LT(handle, 0);
  EXPECT_EQ(client_.Reply.ReadInt32(), 5);
  EXPECT_EQ(client_.Reply.ReadText(), "memo!");

  // A new record may carry neither that value nor a handle never given.
  std::vector<uint8_t> fresh(records_[0].size(), 0);
  EXPECT_EQ(Append(fresh, -handle), OSTREL_REMOTEINVREQUEST);
  EXPECT_EQ(Append(fresh, 77), OSTREL_REMOTEINVREQUEST);
  std::vector<uint8_t> sharing = fresh;
  std::memcpy(sharing.data() + notesAt_, &handle, sizeof handle);
  EXPECT_EQ(Append(sharing, -handle), OSTREL_REMOTEINVREQUEST);

  // Freeing a handle the cursor never gave is a status, not a free.
  std::vector<uint8_t> foreign = records_[0];
  const int32_t never = handle - 50;
  std::memcpy(foreign.data() + notesAt_, &never, sizeof never);
  ASSERT_EQ(client_.Call(MakeFrame(REQUEST_FREEBLOB, [&](TRemoteWriter& w) {
              w.AddInt32(first_);
              w.AddUInt16(2);
              w.AddItem(foreign.data(), foreign.size());
              w.AddBool(false);
              w.AddBool(true);
            })),
            0);
  EXPECT_EQ(client_.Reply.ReadUInt16(), OSTREL_INVALIDBLOBHANDLE);
}

TEST_F(RemoteRequestsTest, ATableDefinitionIsCheckedByTheServer) {
  // One field of `type`, `fields` times over, with a primary index on it.
  const auto create = [&](uint8_t type, int fields) {
    TFieldDesc field = Field("F", fldInteger);
    field.SetType(type);
    field.SetFieldNumber(1);
    TIndexDesc primary = IndexOn("", {1}, true);
    return client_.Call(MakeFrame(REQUEST_CREATETABLE, [&](TRemoteWriter& w) {
      w.AddInt32(second_);
      w.AddText("New");
      w.AddBool(false);
      w.AddBool(false);
      for (int i = 0; i < 4; ++i) w.AddUInt16(0);
      w.AddBool(false);
      w.AddText("");
      w.AddText("");
      w.AddUInt16(0);
      w.AddUInt16(static_cast<uint16_t>(fields));
      for (int i = 0; i < fields; ++i) w.AddItem(field.Data(), field.Bytes.size());
      w.AddUInt8(0);
      w.AddItem(primary.Bytes.data(), primary.Bytes.size());
      const TIndexDesc none;
      w.AddItem(none.Bytes.data(), none.Bytes.size());
      w.AddInt32(-1);
      w.AddItem("", 0);
      w.AddItem("", 0);
      w.AddBool(false);
      w.AddBool(false);
    }));
  };
  // The open cursor cannot create; a closed one can, once; then a type no
  // engine knows is refused before any file is made.
  ASSERT_EQ(client_.Call(MakeFrame(REQUEST_CLOSECURSOR, [&](TRemoteWriter& w) { w.AddInt32(second_); })), 0);
  EXPECT_EQ(create(fldInteger, 1), 0);
  EXPECT_TRUE(std::filesystem::exists(fx_.Data / "New.DAT"));
  std::filesystem::remove(fx_.Data / "New.DAT");
  std::filesystem::remove(fx_.Data / "New.IDX");
  EXPECT_NE(create(99, 1), 0);
  EXPECT_FALSE(std::filesystem::exists(fx_.Data / "New.DAT"));
  // More fields than a header holds: the request itself is malformed.
  EXPECT_EQ(create(fldInteger, 1025), -1);
}

TEST_F(RemoteRequestsTest, AFlatTreeWhoseSizeItemDisagreesEndsTheConnection) {
  const std::vector<uint8_t> good = Flat("ID > 3", 1, fldInteger);
  EXPECT_EQ(client_.Call(MakeFrame(REQUEST_ADDEXPRFILTER, [&](TRemoteWriter& w) {
              w.AddInt32(first_);
              w.AddInt32(static_cast<int32_t>(good.size() + 1));
              w.AddItem(good.data(), good.size());
              for (int i = 0; i < 4; ++i) w.AddBool(false);
            })),
            -1);
}

TEST_F(RemoteRequestsTest, TheBlobCallsOfOlderClientsAreNotServedToNewerOnes) {
  EXPECT_EQ(client_.Call(MakeFrame(REQUEST_GETBLOBSIZE, [&](TRemoteWriter& w) {
              w.AddInt32(first_);
              w.AddUInt16(2);
              w.AddItem(records_[0].data(), records_[0].size());
              w.AddBool(false);
            })),
            OSTREL_REMOTEINVREQUEST);
}

// A client of a server before 30400, which sends its filter trees in the
// linked layout.
class RemoteLinkedClientRequestsTest : public RemoteRequestsTest {
 protected:
  int64_t ClientVersion() const override { return 30300; }
  // The IDs the first cursor passes under its filters, read from the start
  // in one read-ahead request: entries of a status, the cursor state (ten
  // items) and the record, whose ID follows the record header (9 bytes) and
  // its presence byte.
  std::vector<int32_t> PassingIds() {
    std::vector<int32_t> ids;
    EXPECT_EQ(client_.Call(MakeFrame(REQUEST_GETNEXTRECORD, [&](TRemoteWriter& w) {
                w.AddInt32(first_);
                w.AddItem(key_.data(), key_.size());
                w.AddBool(true);
                w.AddBool(false);
                w.AddInt32(10);
              })),
              0);
    for (int entry = 0; entry < 10 && client_.Reply.ReadUInt16() == 0; ++entry) {
      for (int i = 0; i < 10; ++i) client_.Reply.NextItem();
      const std::span<const uint8_t> record = client_.Reply.NextItem();
      int32_t id = 0;
      std::memcpy(&id, record.data() + 10, sizeof id);
      ids.push_back(id);
    }
    return ids;
  }
};

TEST_F(RemoteLinkedClientRequestsTest, ALinkedTreeIsReadBackAndCheckedBeforeUse) {
  std::vector<uint8_t> good = Flat("ID IN (2, 5, 7)", 1, fldInteger, true);
  ASSERT_FALSE(good.empty());
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  // The tree's root IN hangs its values on its right link; without it only
  // the third link would remain, a shape no client writes.
  std::vector<uint8_t> current = Flat("ID IN (2, 5, 7)", 1, fldInteger);
  struct TCase {
    const char* what;
    std::vector<uint8_t> flat;
    int status;
  };
  const TCase cases[] = {
      {"a name the table lacks", Flat("Nope > 3", 1, fldInteger, true), OSTREL_INVALIDFILTER},
      {"a tree cut short", cut, OSTREL_UNCOMPRESS},
      {"the current layout from an older client", current, OSTREL_UNCOMPRESS},
      {"a tree in the linked layout", good, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AddExprFilter(c.flat), c.status);
  }
  // The filter is the condition the client wrote, and it was the only one
  // installed.
  const int32_t filter = client_.Reply.ReadInt32();
  ASSERT_EQ(ChangeFilter(REQUEST_ACTIVATEFILTER, first_, filter), 0);
  EXPECT_EQ(PassingIds(), (std::vector<int32_t>{2}));
}

// A client of a server before 31100, whose values the server keeps.
class RemoteOldClientRequestsTest : public RemoteRequestsTest {
 protected:
  int64_t ClientVersion() const override { return 31000; }
  // A blob call of `code` on the first cursor for `record`: the field, the
  // record, then what `tail` adds; the reply's frame status.
  int BlobCall(uint16_t code, const std::vector<uint8_t>& record, const std::function<void(TRemoteWriter&)>& tail) {
    return client_.Call(MakeFrame(code, [&](TRemoteWriter& w) {
      w.AddInt32(first_);
      w.AddUInt16(2);
      w.AddItem(record.data(), record.size());
      tail(w);
    }));
  }
};

TEST_F(RemoteOldClientRequestsTest, ValueCallsReachOnlyTheValueAndItsBounds) {
  // The open carries the position; the record comes back with the handle,
  // then the cursor state.
  ASSERT_EQ(client_.Call(MakeFrame(REQUEST_OPENBLOB, [&](TRemoteWriter& w) {
              w.AddInt32(first_);
              w.AddItem(key_.data(), key_.size());
              w.AddBool(true);
              w.AddBool(false);
              w.AddUInt16(2);
              w.AddItem(records_[0].data(), records_[0].size());
              w.AddUInt8(1);
              w.AddBool(false);
              w.AddBool(false);
            })),
            0);
  ASSERT_EQ(client_.Reply.ReadUInt16(), 0);
  const std::span<const uint8_t> back = client_.Reply.NextItem();
  const std::vector<uint8_t> opened(back.begin(), back.end());
  ASSERT_LT(ReferenceIn(opened), 0);
  EXPECT_FALSE(client_.Reply.AtEnd()) << "the cursor state follows";

  const auto read = [&](uint32_t offset, uint32_t length) {
    return [=](TRemoteWriter& w) {
      w.AddInt32(static_cast<int32_t>(offset));
      w.AddInt32(static_cast<int32_t>(length));
      w.AddBool(false);
    };
  };
  struct TCase {
    const char* what;
    uint16_t code;
    std::function<void(TRemoteWriter&)> tail;
    uint16_t status;
    std::string bytes;  // what a read answers
  };
  const TCase cases[] = {
      {"4 GB asked of a 5-byte value", REQUEST_GETBLOB, read(1, 0xFFFFFFFFu), OSTREL_ENDOFBLOB, "emo!"},
      {"a read past the end", REQUEST_GETBLOB, read(9, 4), OSTREL_ENDOFBLOB, ""},
      {"growing to 1 GB by a truncate",
       REQUEST_TRUNCATEBLOB,
       [](TRemoteWriter& w) {
         w.AddInt32(1 << 30);
         w.AddBool(false);
       },
       OSTREL_BLOBLIMIT, ""},
      {"one byte written at 1 GB",
       REQUEST_PUTBLOB,
       [](TRemoteWriter& w) {
         w.AddInt32(1 << 30);
         w.AddInt32(1);
         w.AddItem("x", 1);
         w.AddBool(false);
       },
       OSTREL_BLOBLIMIT, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(BlobCall(c.code, opened, c.tail), 0);
    EXPECT_EQ(client_.Reply.ReadUInt16(), c.status);
    if (c.code != REQUEST_GETBLOB) continue;
    EXPECT_EQ(client_.Reply.ReadInt32(), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(client_.Reply.ReadText(), c.bytes);
  }
  ASSERT_EQ(BlobCall(REQUEST_GETBLOBSIZE, opened, [](TRemoteWriter& w) { w.AddBool(false); }), 0);
  EXPECT_EQ(client_.Reply.ReadUInt16(), 0);
  EXPECT_EQ(client_.Reply.ReadInt32(), 5) << "the refused growth left the value as it was";
  // A record whose field holds its stored reference names no open value.
  ASSERT_EQ(BlobCall(REQUEST_GETBLOBSIZE, records_[1], [](TRemoteWriter& w) { w.AddBool(false); }), 0);
  EXPECT_EQ(client_.Reply.ReadUInt16(), OSTREL_INVALIDBLOBHANDLE);

  // A write whose bytes are fewer than it says is malformed.
  EXPECT_EQ(BlobCall(REQUEST_PUTBLOB, opened,
                     [](TRemoteWriter& w) {
                       w.AddInt32(0);
                       w.AddInt32(5);
                       w.AddItem("abc", 3);
                       w.AddBool(false);
                     }),
            -1);
}

}  // namespace
}  // namespace ostrel::test
