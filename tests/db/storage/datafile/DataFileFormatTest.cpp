// The data file's bytes: golden files of a small table, encrypted against
// plain, every check of a damaged header or descriptor area, header takeover,
// creation limits and the remote header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "db/storage/Scrambler.h"
#include "tests/db/storage/datafile/DataFileTestSupport.h"
#include "tests/db/storage/files/StorageTestSupport.h"

namespace ostrel::testing {
namespace {

constexpr double kClock = 45000.5;  // 15 March 2023, noon
// The descriptor area starts right after a 127-byte header; the remote header test and the header
// rewrite below both treat bytes 0 to 126 as the whole header.
constexpr int64_t kDescArea = 127;
// Records begin after one 768-byte descriptor per golden field, four in all: 127 + 3072 = 3199.
constexpr int64_t kRecords = 127 + 4 * 768;
// A 9-byte record header plus the data of the four fields, 50 bytes in all; Qty starts at 9 + 22 =
// 31.
constexpr uint32_t kGoldenRecordSize = 9 + 22 + 5 + 5 + 9;

std::string FixturePath(const std::string& name) {
  // If MAVREL_SOURCE_DIR is unset, fixtures are looked up under the current directory.
  const char* root = std::getenv("MAVREL_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/tests/db/storage/datafile/fixtures/" + name;
}

std::string ReadFixture(const std::string& name) {
  // A missing fixture leaves the stream failed and the iterators empty, so the result is an empty
  // string and the comparisons fail instead of throwing.
  std::ifstream in(FixturePath(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the golden table in memory file `file`: three records, the second
// deleted, flushed and closed. Returns the file's bytes.
std::string BuildGolden(const std::string& file, bool encrypted) {
  TFakeTable table;
  TDataFile data(table);
  // A fixed clock makes the stored last-update value the same on every run, so the built bytes can
  // match a fixture exactly.
  data.SetClock([] { return kClock; });
  data.InMemory = true;
  data.FileName = file;
  const std::vector<TFieldDesc> fields = GoldenFields();
  // The password "secret" is only kept when `encrypted` is true; the plain build stores none
  // (checked at offset 87 below).
  data.InitNewFile(0, 0, 1, 2, encrypted, "secret", "Golden table", 0, fields);
  const struct {
    const char* name;
    int32_t qty;
    int32_t due;
  } rows[] = {{"Alpha", 10, 738000}, {"Beta", 20, 738001}, {"Gamma", 30, 738002}};
  for (const auto& row : rows) {
    TRecord* r = nullptr;
    EXPECT_TRUE(data.AllocateRecord(nullptr, r));
    r->InitImage(false);
    PutString(*r, fields[0], row.name);
    PutInt(*r, fields[1], row.qty);
    PutInt(*r, fields[2], row.due);
    data.ReleaseRecord(r);
  }
  TRecord* r = nullptr;
  // Freeing record 2 puts it at the head of the deleted chain, which the layout checks read at
  // header offset 9 and in record 2's link field.
  EXPECT_TRUE(data.GetRecord(nullptr, 2, false, false, true, r));
  data.FreeRecord(r);
  data.ReleaseRecord(r);
  // Records, then descriptors, then the header, then Close, so MemoryFileBytes sees everything
  // written.
  data.FlushRecords();
  data.WriteFieldDescs();
  data.WriteHeader(false);
  data.Close();
  return MemoryFileBytes(file);
}

// Every memory file a test creates goes through Mem, so TearDown deletes it even when an assertion
// ends the test early.
class DataFileFormat : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& f : files_) DeleteMemoryFile(f);
  }
  std::string Mem(const std::string& name) {
    files_.push_back(MemoryName(name));
    return files_.back();
  }
  std::vector<std::string> files_;
};

TEST_F(DataFileFormat, GoldenFilesMatchTheCheckedInFixtures) {
  for (const bool encrypted : {false, true}) {
    const std::string fixture = encrypted ? "GoldenEncrypted.DAT" : "Golden.DAT";
    const std::string bytes = BuildGolden(Mem(fixture), encrypted);
    // With MAVREL_UPDATE_FIXTURES set, the fixture is overwritten before the comparison, which
    // then passes by construction.
    if (std::getenv("MAVREL_UPDATE_FIXTURES") != nullptr) {
      std::ofstream(FixturePath(fixture), std::ios::binary) << bytes;
    }
    EXPECT_EQ(bytes, ReadFixture(fixture)) << fixture;
  }
  // The layout facts the fixtures rest on, read independently.
  const std::string b = ReadFixture("Golden.DAT");
  // 3199 bytes before the records plus three 50-byte records gives 3349.
  ASSERT_EQ(b.size(), size_t(kRecords + 3 * kGoldenRecordSize));
  auto u32 = [&](size_t o) { return LoadValue<uint32_t>(b.data() + o); };
  auto u16 = [&](size_t o) { return LoadValue<uint16_t>(b.data() + o); };
  EXPECT_EQ(u32(0), 1u);   // one header write
  EXPECT_EQ(u32(4), 0u);   // blob block size 0 = 512
  EXPECT_EQ(b[8], 5);      // version
  EXPECT_EQ(u32(9), 2u);   // deleted chain: slot 2
  EXPECT_EQ(u32(13), 4u);  // next record number
  EXPECT_EQ(u16(21), kGoldenRecordSize);
  EXPECT_EQ(u16(23), 4u);  // fields
  EXPECT_EQ(u16(25), 1u);  // blob fields
  // The header keeps the clock value minus 693594.0, not the clock itself.
  EXPECT_EQ(LoadValue<double>(b.data() + 27), kClock - 693594.0);
  // Length-prefixed text: 0x0c is 12, the length of "Golden table".
  EXPECT_EQ(b.substr(35, 13), std::string("\x0cGolden table"));
  EXPECT_EQ(b[86], 0);  // not encrypted
  EXPECT_EQ(b[87], 0);  // no password stored
  EXPECT_EQ(u16(107), 1u);
  EXPECT_EQ(u16(109), 2u);
  EXPECT_EQ(b[111], 1);  // written because it changed
  EXPECT_EQ(u32(116), 33000u);
  // Each descriptor begins with its 1-based field number, and its bytes from 248 to 767 must be
  // zero.
  for (int f = 0; f < 4; ++f) {
    const size_t d = kDescArea + f * 768;
    EXPECT_EQ(u16(d), f + 1);
    EXPECT_TRUE(std::all_of(b.begin() + d + 248, b.begin() + d + 768, [](char c) { return c == 0; }))
        << "in-memory bytes of field " << f + 1 << " must be stored as zeros";
  }
  // A field name is stored at descriptor offset 2 as a length byte followed by the text.
  EXPECT_EQ(b.substr(kDescArea + 2, 5), std::string("\x04Name"));
  // Descriptor offset 90 holds the field's offset inside the record.
  EXPECT_EQ(u16(kDescArea + 768 + 90), 31u);  // Qty after Name's 1 + 21 bytes
  // The three records start at 3199, 3249 and 3299.
  const size_t r1 = kRecords, r2 = r1 + kGoldenRecordSize, r3 = r2 + kGoldenRecordSize;
  // A zero first byte marks a live record; record 2's byte is 1.
  EXPECT_EQ(b[r1], 0);
  EXPECT_EQ(u32(r1 + 1), 1u);  // own number
  EXPECT_EQ(b.substr(r1 + 9, 6), std::string("\x01"
                                             "Alpha"));
  EXPECT_EQ(b[r2], 1);         // deleted
  EXPECT_EQ(u32(r2 + 1), 0u);  // end of the chain
  EXPECT_EQ(u32(r3 + 1), 3u);
  // The int32 read one byte past Qty's offset of 31 is Gamma's quantity, 30.
  EXPECT_EQ(LoadValue<int32_t>(b.data() + r3 + 32), 30);
}

TEST_F(DataFileFormat, EncryptedAndPlainDifferOnlyInTextsFlagDescriptorsAndRecords) {
  const std::string plain = ReadFixture("Golden.DAT");
  const std::string secret = ReadFixture("GoldenEncrypted.DAT");
  ASSERT_EQ(plain.size(), secret.size());
  auto allowed = [](size_t i) {
    // The description text (36 to 47, after its length byte at 35), the encryption flag at 86, the
    // password bytes 87 to 102, and everything from the descriptor area on may differ; all other
    // header bytes must be equal.
    return (i >= 36 && i < 48) || i == 86 || (i >= 87 && i < 103) || i >= size_t(kDescArea);
  };
  for (size_t i = 0; i < plain.size(); ++i) {
    if (!allowed(i)) {
      // ASSERT stops at the first unexpected difference instead of reporting every later byte.
      ASSERT_EQ(plain[i], secret[i]) << "offset " << i;
    }
  }
  EXPECT_EQ(secret[86], 1);
  // The length byte at 35 stays equal, but the 12 text bytes after it are scrambled.
  EXPECT_NE(plain.substr(36, 12), secret.substr(36, 12));
  // Descriptors scramble as one area, records one by one.
  const TScramblerSeeds seeds = kDefaultScramblerSeeds;
  std::string area = secret.substr(kDescArea, 4 * 768);
  DecryptBuffer(area.data(), static_cast<uint32_t>(area.size()), seeds.File);
  EXPECT_EQ(area, plain.substr(kDescArea, 4 * 768));
  // Each record is decrypted from its own first byte with the same File seed, so a record's stored
  // bytes do not depend on the records before it.
  for (int n = 0; n < 3; ++n) {
    std::string rec = secret.substr(kRecords + n * kGoldenRecordSize, kGoldenRecordSize);
    DecryptBuffer(rec.data(), kGoldenRecordSize, seeds.File);
    EXPECT_EQ(rec, plain.substr(kRecords + n * kGoldenRecordSize, kGoldenRecordSize)) << "record " << n + 1;
  }
  // Reading back gives the plain texts and values.
  const std::string name = Mem("enc");
  // The fixture's bytes are installed as a memory file, so the encrypted file is opened as stored
  // rather than rebuilt.
  SetMemoryFileBytes(name, secret);
  TFakeTable table;
  TDataFile data(table);
  data.InMemory = true;
  data.FileName = name;
  data.Open();
  EXPECT_EQ(data.GetPassword(), "secret");
  EXPECT_EQ(data.GetDescription(), "Golden table");
  TRecord* r = nullptr;
  ASSERT_TRUE(data.GetRecord(nullptr, 3, true, false, true, r));
  EXPECT_EQ(GetString(*r, data.FieldDescs()[0]), "Gamma");
  data.ReleaseRecord(r);
  // The repair check must raise nothing on the intact encrypted file.
  data.VerifyHeader();
}

// One damage case: a name for the trace, a patch applied to a copy of the golden bytes, and the
// engine error code the patched file must raise.
struct TDamage {
  const char* what;
  std::function<void(std::string&)> patch;
  uint16_t code;
  bool atOpen;  // else the open succeeds and the repair check refuses
};

// Put16 and Put32 overwrite in place at a byte offset; each caller keeps the offset inside the
// string.
void Put16(std::string& b, size_t o, uint16_t v) {
  StoreValue(b.data() + o, v);
}
void Put32(std::string& b, size_t o, uint32_t v) {
  StoreValue(b.data() + o, v);
}
// The byte offset of `offset` within the descriptor of 1-based `field`; for example Desc(2, 84) is
// 127 + 768 + 84 = 979.
size_t Desc(int field, size_t offset) {
  return kDescArea + (field - 1) * 768 + offset;
}

TEST_F(DataFileFormat, DamagedFilesRaiseTheirErrors) {
  const std::string golden = ReadFixture("Golden.DAT");
  const TDamage cases[] = {
      {"version 4", [](std::string& b) { b[8] = 4; }, OSTREL_OLDVERSION, true},
      {"header cut short", [](std::string& b) { b.resize(60); }, OSTREL_READERR, true},
      {"descriptor area cut short", [](std::string& b) { b.resize(kDescArea + 1000); }, OSTREL_READERR, true},
      {"1025 fields", [](std::string& b) { Put16(b, 23, 1025); }, OSTREL_HEADERCORRUPT, true},
      {"record size below 9", [](std::string& b) { Put16(b, 21, 8); }, OSTREL_HEADERCORRUPT, true},
      {"129 blob fields", [](std::string& b) { Put16(b, 25, 129); }, OSTREL_HEADERCORRUPT, true},
      {"more blob fields than fields", [](std::string& b) { Put16(b, 25, 5); }, OSTREL_HEADERCORRUPT, true},
      {"next record 0", [](std::string& b) { Put32(b, 13, 0); }, OSTREL_HEADERCORRUPT, true},
      {"deleted head past the slots", [](std::string& b) { Put32(b, 9, 4); }, OSTREL_HEADERCORRUPT, true},
      {"unknown type", [](std::string& b) { b[Desc(2, 84)] = 13; }, OSTREL_HEADERCORRUPT, true},
      {"type 0", [](std::string& b) { b[Desc(3, 84)] = 0; }, OSTREL_HEADERCORRUPT, true},
      {"string of 251",
       [](std::string& b) {
         // Byte 88 is raised to 252 together with the size of 251, so the stored data size still
         // fits and only the string length limit can fail.
         b[Desc(1, 86)] = 251;
         b[Desc(1, 88)] = 252;
       },
       OSTREL_HEADERCORRUPT, true},
      {"data size not the type's", [](std::string& b) { b[Desc(2, 88)] = 8; }, OSTREL_HEADERCORRUPT, true},
      {"value past the record", [](std::string& b) { Put16(b, Desc(4, 90), 42); }, OSTREL_HEADERCORRUPT,
       true},
      {"value inside the record header", [](std::string& b) { Put16(b, Desc(1, 90), 4); },
       OSTREL_HEADERCORRUPT, true},
      {"auto-increment not at 5", [](std::string& b) { b[Desc(2, 85)] = 29; }, OSTREL_HEADERCORRUPT, true},
      {"name length 200", [](std::string& b) { b[Desc(1, 2)] = static_cast<char>(200); },
       OSTREL_HEADERCORRUPT, true},
      {"default length 99", [](std::string& b) { b[Desc(1, 196)] = 99; }, OSTREL_HEADERCORRUPT, true},
      {"unknown language", [](std::string& b) { Put16(b, 103, 0x3FF); }, OSTREL_CANNOTLOADLDDRV, false},
      {"duplicate name", [](std::string& b) { std::memcpy(&b[Desc(2, 2)], "\x04NAME", 5); },
       OSTREL_HEADERCORRUPT, false},
      {"duplicate name but for case and spaces", [](std::string& b) { std::memcpy(&b[Desc(3, 2)], "\x06 name ", 7); },
       OSTREL_HEADERCORRUPT, false},
      {"duplicate name but for an accent in German",
       [](std::string& b) {
         // The language word at offset 103 is changed, so the name comparison follows that
         // language and the altered name still collides with "Name".
         Put16(b, 103, 1031);
         std::memcpy(&b[Desc(2, 2)], "\x04N\xC4ME", 5);
       },
       OSTREL_HEADERCORRUPT, false},
      {"duplicate number", [](std::string& b) { Put16(b, Desc(2, 0), 1); }, OSTREL_HEADERCORRUPT, false},
      {"number not the position", [](std::string& b) { Put16(b, Desc(4, 0), 9); }, OSTREL_HEADERCORRUPT,
       false},
      {"empty name", [](std::string& b) { b[Desc(3, 2)] = 0; }, OSTREL_HEADERCORRUPT, false},
      {"name starts with a digit", [](std::string& b) { b[Desc(3, 3)] = '7'; }, OSTREL_HEADERCORRUPT, false},
      {"size on an integer", [](std::string& b) { b[Desc(2, 86)] = 4; }, OSTREL_HEADERCORRUPT, false},
      {"decimals on an integer", [](std::string& b) { b[Desc(2, 87)] = 2; }, OSTREL_HEADERCORRUPT, false},
      {"default not an integer",
       [](std::string& b) {
         // The integer field's default at descriptor offset 196 becomes the length-prefixed text
         // "abc".
         std::memcpy(&b[Desc(2, 196)],
                     "\x03"
                     "abc",
                     4);
       },
       OSTREL_HEADERCORRUPT, false},
      {"minimum not a date",
       [](std::string& b) {
         std::memcpy(&b[Desc(3, 94)],
                     "\x02"
                     "zz",
                     3);
       },
       OSTREL_HEADERCORRUPT, false},
      {"offsets not consecutive", [](std::string& b) { Put16(b, Desc(2, 90), 32); }, OSTREL_HEADERCORRUPT,
       false},
      {"record size not the fields'", [](std::string& b) { Put16(b, 21, 60); }, OSTREL_HEADERCORRUPT, false},
      {"a part record at the end", [](std::string& b) { b.append(7, '\0'); }, OSTREL_HEADERCORRUPT, false},
      {"next record not the slots", [](std::string& b) { Put32(b, 13, 3); }, OSTREL_HEADERCORRUPT, false},
  };
  // Each case patches its own fresh copy and opens it from a memory file named after the case, so
  // no damage carries over to the next case.
  for (const TDamage& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = golden;
    c.patch(bytes);
    const std::string name = Mem(c.what);
    SetMemoryFileBytes(name, bytes);
    TFakeTable table;
    TDataFile data(table);
    data.InMemory = true;
    data.FileName = name;
    if (c.atOpen) {
      // The error raised by the failed open must carry the fake table's table and database names
      // as well as the code.
      const EOstrelEngineError e = Raised([&] { data.Open(); });
      EXPECT_EQ(e.ErrorCode, c.code);
      EXPECT_EQ(e.ErrorTable, "Items");
      EXPECT_EQ(e.ErrorDatabase, "TestDb");
      // An open that raises leaves the data file closed.
      EXPECT_FALSE(data.Opened());
    } else {
      // For these cases the open itself must succeed; only the repair check raises.
      data.Open();
      EXPECT_EQ(Raised([&] { data.VerifyHeader(); }).ErrorCode, c.code);
    }
  }
  // The undamaged file passes both.
  const std::string name = Mem("good");
  SetMemoryFileBytes(name, golden);
  TFakeTable table;
  TDataFile data(table);
  data.InMemory = true;
  data.FileName = name;
  data.Open();
  data.VerifyHeader();
  // Opening and checking an intact file does not mark the descriptors for rewriting.
  EXPECT_FALSE(data.FieldDescsDirty());
}

TEST_F(DataFileFormat, NoticingAnotherWritersHeaderNeverRewritesIt) {
  const std::string name = Mem("shared");
  BuildGolden(name, false);
  TFakeTable tableA, tableB;
  // Two separate TDataFile objects on one memory file stand in for two writers that share it.
  TDataFile a(tableA), b(tableB);
  for (TDataFile* f : {&a, &b}) {
    f->InMemory = true;
    f->FileName = name;
    f->Open();
  }
  EXPECT_FALSE(b.HeaderChanged());  // same counter: nothing changes
  // Taking an auto-increment number dirties a's header, so WriteHeader stores it and raises the
  // stored counter.
  a.NextAutoInc();
  ASSERT_TRUE(a.WriteHeader(false));
  // b sees a stored counter that differs from its own and takes the header over, auto-increment
  // and change count included.
  ASSERT_TRUE(b.HeaderChanged());
  EXPECT_EQ(b.GetLastAutoInc(), 1);
  EXPECT_EQ(b.GetChangeCount(), a.GetChangeCount());
  EXPECT_FALSE(b.HeaderDirty());  // the stored dirty byte is 1, our copy stays clean
  // b's copy was taken over, not changed, so WriteHeader has nothing to write and returns false.
  EXPECT_FALSE(b.WriteHeader(false));
  EXPECT_FALSE(b.HeaderChanged());
  // A header that no longer fits the open file is refused, not taken over.
  std::string bytes = MemoryFileBytes(name);
  // The counter is set to 77 so b notices a change, and the record size of 60 no longer matches
  // b's open file.
  Put32(bytes, 0, 77);
  Put16(bytes, 21, 60);
  TFileHandler writer;
  writer.InMemory = true;
  writer.FileName = name;
  writer.Open();
  // Only the 127 header bytes are rewritten; the descriptors and records stay as they were.
  writer.Write(bytes.data(), 127);
  writer.Close();
  EXPECT_EQ(Raised([&] { b.HeaderChanged(); }).ErrorCode, OSTREL_HEADERCORRUPT);
  // The refused header leaves b's record size at 50.
  EXPECT_EQ(b.GetRecordSize(), kGoldenRecordSize);
}

TEST_F(DataFileFormat, CreationLimits) {
  // `count` strings of 250 bytes plus one bytes field of `lastBytes`; the two record-size cases
  // differ by a single byte of that last field, which puts them on either side of the limit.
  auto manyStrings = [](int count, uint8_t lastBytes) {
    std::vector<TFieldDesc> f;
    for (int i = 0; i < count; ++i) f.push_back(MakeField(std::string("S").append(std::to_string(i)), fldString, 250));
    f.push_back(MakeField("B", fldBytes, lastBytes));
    LayoutFieldDescs(f.data(), f.size());
    return f;
  };
  auto blobs = [](int count) {
    std::vector<TFieldDesc> f;
    for (int i = 0; i < count; ++i) f.push_back(MakeField(std::string("M").append(std::to_string(i)), fldBlob));
    LayoutFieldDescs(f.data(), f.size());
    return f;
  };
  struct {
    const char* what;
    std::vector<TFieldDesc> fields;
    uint16_t code;
  } cases[] = {
      {"record of 65535 bytes", manyStrings(260, 5), 0},
      {"record of 65536 bytes", manyStrings(260, 6), OSTREL_RECTOOBIG},
      {"128 blob fields", blobs(128), 0},
      {"129 blob fields", blobs(129), OSTREL_BLOBLIMIT},
      {"1025 fields", std::vector<TFieldDesc>(1025, MakeField("X", fldBoolean)), OSTREL_FLDLIMIT},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeTable table;
    TDataFile data(table);
    data.InMemory = true;
    data.FileName = Mem(c.what);
    // A zero code means creation must succeed; the file is written, closed, reopened and checked,
    // and its field count must survive.
    if (c.code == 0) {
      data.InitNewFile(0, 0, 0, 0, false, "", "", 0, c.fields);
      data.WriteFieldDescs();
      data.WriteHeader(false);
      data.Close();
      data.Open();
      data.VerifyHeader();
      EXPECT_EQ(data.GetFieldCount(), c.fields.size());
    } else {
      EXPECT_EQ(Raised([&] { data.InitNewFile(0, 0, 0, 0, false, "", "", 0, c.fields); }).ErrorCode, c.code);
      // A refused creation leaves no file open.
      EXPECT_FALSE(data.Opened());
    }
  }
}

TEST_F(DataFileFormat, HeaderValuesAndDescriptors) {
  TFakeTable table;
  TDataFile data(table);
  data.InMemory = true;
  data.FileName = Mem("values");
  // The password is dropped because the file is not encrypted, and the 60-character description is
  // cut to 50 characters.
  data.InitNewFile(0, 0, 0, 0, false, "ignored", std::string(60, 'd'), 0, GoldenFields());
  EXPECT_EQ(data.GetBlobBlockSize(), 512u);
  EXPECT_EQ(data.GetPassword(), "");  // not encrypted: never stored
  EXPECT_EQ(data.GetDescription(), std::string(50, 'd'));
  // At the int32 maximum, the next auto-increment number wraps to 1.
  data.SetLastAutoInc(2147483647);
  EXPECT_EQ(data.NextAutoInc(), 1);
  EXPECT_EQ(data.NextBlobVersion(), 1);

  TFieldDesc d;
  // Lookup by name ignores case: "qTY" finds Qty, the second field.
  ASSERT_TRUE(data.FindFieldDescByName("qTY", d));
  EXPECT_EQ(d.Position(), 2);
  EXPECT_EQ(data.GetFieldIndex("notes"), 4);
  // GetFieldIndex is 1-based and returns 0 for an unknown name.
  EXPECT_EQ(data.GetFieldIndex("Nope"), 0);
  ASSERT_TRUE(data.FindFieldDescByNumber(3, d));
  EXPECT_EQ(d.Name(), "Due");
  EXPECT_FALSE(data.FindFieldDescByNumber(9, d));

  TFieldDesc change = MakeField("Quantity", fldString, 99);
  change.SetFieldNumber(2);
  change.SetRequired(true);
  change.SetDefaultValue("5");
  // Descriptors are written first, so the dirty flag checked below can only come from
  // UpdateFieldDesc.
  data.WriteFieldDescs();
  ASSERT_TRUE(data.UpdateFieldDesc(2, change));
  EXPECT_TRUE(data.FieldDescsDirty());
  ASSERT_TRUE(data.GetFieldDesc(2, d));
  EXPECT_EQ(d.Name(), "Quantity");
  EXPECT_EQ(d.Type(), fldInteger);  // type, size and offset stay
  EXPECT_EQ(d.Offset(), 31);
  EXPECT_TRUE(d.Required());
  // The first write after the update stores the change; the second finds nothing dirty and returns
  // false.
  EXPECT_TRUE(data.WriteFieldDescs());
  EXPECT_FALSE(data.WriteFieldDescs());
}

TEST_F(DataFileFormat, RemoteHeaderComesFromReplyItemsAndIsChecked) {
  const std::string golden = ReadFixture("Golden.DAT");
  // A reply item is a copy of a byte range of the golden fixture.
  auto item = [&](size_t offset, size_t size) {
    return std::vector<uint8_t>(golden.begin() + offset, golden.begin() + offset + size);
  };
  TFakeTable table;
  table.Remote = true;
  TDataFile data(table);
  // The header item comes first, then one 768-byte item per descriptor, in field order.
  table.ReplyItems = {item(0, 127), item(127, 768), item(127 + 768, 768), item(127 + 1536, 768),
                      item(127 + 2304, 768)};
  data.ReadRemoteHeader();
  EXPECT_EQ(data.GetFieldCount(), 4);
  EXPECT_EQ(data.GetRecordSize(), kGoldenRecordSize);
  EXPECT_EQ(data.FieldDescs()[3].Name(), "Notes");

  uint32_t count = 41;
  int32_t autoInc = 7;
  double time = 45000.25;
  auto bytesOf = [](const auto& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    return std::vector<uint8_t>(p, p + sizeof v);
  };
  // The counters arrive as three items: the physical record count, the last auto-increment value
  // and the update time, each as its raw bytes.
  table.ReplyItems = {bytesOf(count), bytesOf(autoInc), bytesOf(time)};
  data.ReadRemoteCounters();
  EXPECT_EQ(data.GetPhysicalRecordCount(), 41u);
  EXPECT_EQ(data.GetLastAutoInc(), 7);
  // As in the file header, the time is kept minus 693594.0.
  EXPECT_EQ(data.Header().LastUpdate(), 45000.25 - 693594.0);

  // A short item or a descriptor that points outside the record is refused.
  table.ReplyItems = {item(0, 100)};
  EXPECT_EQ(Raised([&] { data.ReadRemoteHeader(); }).ErrorCode, OSTREL_HEADERCORRUPT);
  std::vector<uint8_t> bad = item(127, 768);
  // The first field's record offset at descriptor byte 90 becomes 1000, far past the 50-byte
  // record.
  StoreValue<uint16_t>(bad.data() + 90, 1000);
  table.ReplyItems = {item(0, 127), bad, item(127 + 768, 768), item(127 + 1536, 768), item(127 + 2304, 768)};
  EXPECT_EQ(Raised([&] { data.ReadRemoteHeader(); }).ErrorCode, OSTREL_HEADERCORRUPT);
  EXPECT_EQ(data.FieldDescs()[0].Offset(), 9);  // the previous header stays
}

}  // namespace
}  // namespace ostrel::testing
