// The server's side of filter requests, spoken frame by frame: a client
// reaches only the filters and cursors it was given, and a flat expression
// is bound to the table by the server itself.
#include <string>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/DataSession.h"
#include "db/expr/ExpFlatForm.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpressionParser.h"
#include "tests/server/RemoteTestSupport.h"

namespace ostrel::test {
namespace {

// A raw client logged in to a server over a folder with table T (ID
// integer, primary): two cursors open on it.
class RemoteFilterRequestsTest : public ::testing::Test {
 protected:
  // Makes table T in the fixture's folder through a local exclusive cursor, closing it before the
  // raw client connects. Then it logs in as ann, opens directory "Mavrel", opens two cursors on T
  // and keeps the key that later requests carry as their position.
  void SetUp() override {
    {
      TDataSession session;
      TDataDirectory* directory = session.OpenDataDir("Here", fx_.Data.string());
      TDataCursor cursor(*directory);
      cursor.SetTableName("T");
      cursor.SetExclusive(true);
      TTableDefinition definition = Definition({Field("ID", fldInteger)});
      definition.Indexes[0] = IndexOn("", {1}, true);
      cursor.CreateTable(definition);
      session.CloseDataDir(directory);
    }
    client_.Connect();
    ASSERT_EQ(client_.Login("ann", "secret"), 0);
    ASSERT_EQ(client_.Call(MakeFrame(REQUEST_OPENDATADIR, [](TRemoteWriter& w) { w.AddText("Mavrel"); })), 0);
    // The directory handle follows the status in the reply; both cursor creations below name it.
    const int32_t directory = client_.Reply.ReadInt32();
    // Two cursors on the same table, so a request can name a cursor that exists but does not own
    // the filter.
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
    // The reply's items are read in order: these seven are skipped, so the key is the eighth.
    for (int i = 0; i < 5; ++i) client_.Reply.NextItem();  // ordinal, record, count, two counters
    client_.Reply.NextItem();                              // last update
    client_.Reply.NextItem();                              // index record count
    const std::span<const uint8_t> key = client_.Reply.NextItem();
    // Copied into key_, since the span only views client_.Reply, which later calls reuse.
    key_.assign(key.begin(), key.end());
  }
  // A callback filter on `cursor`; its handle.
  int32_t AddCallbackFilter(int32_t cursor) {
    // EXPECT rather than ASSERT, because a helper returning a value cannot use ASSERT; on failure
    // the handle read is whatever the reply holds.
    EXPECT_EQ(client_.Call(MakeFrame(REQUEST_ADDCALLBACKFILTER, [&](TRemoteWriter& w) {
                w.AddInt32(cursor);
                w.AddBool(true);
                w.AddBool(false);
                w.AddBool(false);
              })),
              0);
    return client_.Reply.ReadInt32();
  }
  // Sends cursor, position key, two flags and filter handle under request `code`, and returns
  // Call's status. The last test reads -1 from Call as no reply.
  int ChangeFilter(uint16_t code, int32_t cursor, int32_t filter) {
    return client_.Call(MakeFrame(code, [&](TRemoteWriter& w) {
      w.AddInt32(cursor);
      w.AddItem(key_.data(), key_.size());
      w.AddBool(true);
      w.AddBool(false);
      w.AddInt32(filter);
    }));
  }
  // The tree's length goes as its own int32 item before the tree; here the two agree, unlike in
  // the last test.
  int AddExprFilter(const std::vector<uint8_t>& flat) {
    return client_.Call(MakeFrame(REQUEST_ADDEXPRFILTER, [&](TRemoteWriter& w) {
      w.AddInt32(first_);
      w.AddInt32(static_cast<int32_t>(flat.size()));
      w.AddItem(flat.data(), flat.size());
      for (int i = 0; i < 4; ++i) w.AddBool(false);
    }));
  }
  // The flat form of `text` as parsed, with every column bound to field
  // `fieldNumber` of type `type` whatever its name says.
  static std::vector<uint8_t> Flat(const std::string& text, uint16_t fieldNumber, uint8_t type) {
    TExpressionParser parser;
    parser.SetText(text);
    // The first token is read before parsing starts.
    parser.NextToken();
    TExpTreePtr tree(parser.ParseExpression(pfFilter));
    // Columns are bound by hand, so a test can send bindings that disagree with the column's name.
    BindAll(tree.get(), fieldNumber, type);
    std::vector<uint8_t> flat;
    SaveExpTree(tree.get(), flat);
    return flat;
  }
  // Walks the whole tree through Left and Right. Every column node gets the same field, type and
  // Size 4, even when the type is fldString.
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

  // Declared before client_, so the server exists when client_ is built from fx_.Port().
  TServerFixture fx_;
  TRawClient client_{fx_.Port()};
  // Cursor handles, set in SetUp; 0 until then.
  int32_t first_ = 0;
  int32_t second_ = 0;
  std::vector<uint8_t> key_;
};

TEST_F(RemoteFilterRequestsTest, AFilterIsReachedOnlyThroughItsOwnCursor) {
  const int32_t filter = AddCallbackFilter(first_);
  struct TCase {
    const char* what;
    uint16_t code;
    int32_t cursor;
    int32_t filter;
    int status;
  };
  // The cases run in order on one filter and depend on one another. It is deactivated, then
  // dropped, so "dropped twice" finds it already gone. Handle filter + 100 and cursor 9999 were
  // never handed out.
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

TEST_F(RemoteFilterRequestsTest, AFlatExpressionIsBoundByTheServerAndCheckedBeforeUse) {
  struct TCase {
    const char* what;
    std::vector<uint8_t> flat;
    int status;
  };
  const std::vector<uint8_t> good = Flat("ID > 3", 1, fldInteger);
  // The first half of the good tree's bytes; a 10-byte tree, say, is cut to 5.
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  // A field number of 900 with a string type still passes, because the server binds the column by
  // its name "ID".
  const TCase cases[] = {
      {"a column bound as the client says", good, 0},
      // The client's binding is not taken: the name decides.
      {"a field number past the table's", Flat("ID > 3", 900, fldString), 0},
      {"a name the table lacks", Flat("Nope > 3", 1, fldInteger), OSTREL_INVALIDFILTER},
      {"a number where a condition belongs", Flat("ID + 3", 1, fldInteger), OSTREL_REMOTEINVREQUEST},
      {"a tree cut short", cut, OSTREL_INVALIDFILTER},
      {"no tree", {}, OSTREL_REMOTEINVREQUEST},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AddExprFilter(c.flat), c.status);
  }
}

TEST_F(RemoteFilterRequestsTest, AShortRecordIsRefused) {
  // Three zero bytes, shorter than any record of T with its integer field.
  const std::vector<uint8_t> shortRecord(3, 0);
  EXPECT_EQ(client_.Call(MakeFrame(REQUEST_APPENDRECORD, [&](TRemoteWriter& w) {
              w.AddInt32(first_);
              w.AddItem(key_.data(), key_.size());
              w.AddBool(true);
              w.AddBool(false);
              w.AddItem(shortRecord.data(), shortRecord.size());
              w.AddBool(false);
            })),
            OSTREL_REMOTEINVREQUEST);
}

TEST_F(RemoteFilterRequestsTest, AFlatTreeWhoseSizeItemDisagreesEndsTheConnection) {
  const std::vector<uint8_t> good = Flat("ID > 3", 1, fldInteger);
  // The size item claims one byte more than the tree item holds; the server answers nothing and
  // Call returns -1.
  EXPECT_EQ(client_.Call(MakeFrame(REQUEST_ADDEXPRFILTER, [&](TRemoteWriter& w) {
              w.AddInt32(first_);
              w.AddInt32(static_cast<int32_t>(good.size() + 1));
              w.AddItem(good.data(), good.size());
              for (int i = 0; i < 4; ++i) w.AddBool(false);
            })),
            -1);
}

}  // namespace
}  // namespace ostrel::test
