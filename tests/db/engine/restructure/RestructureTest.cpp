// Restructuring a table: the three paths, what each keeps, and that a stop
// or a failure leaves the table as it was.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/engine/tables/TableRestructure.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
#include "db/storage/Record.h"
#include "tests/db/engine/tables_create/TableCreateFixture.h"

namespace ostrel::test {
namespace {

// Restructure runs through Cursor, the cursor of the run under test, while checks that need the
// files themselves open LocalCursor on the folder.
class RestructureTest : public TableCreateTest {
 protected:
  // The default options carry no Question or Progress hook.
  TRestructureResult Restructure(const TTableDefinition& d, const TRestructureOptions& options = {}) {
    return Cursor("People")->RestructureTable(d, options);
  }
  // Only regular files are listed, sorted, so comparing two lists shows any backup or work file
  // left behind, whatever order the directory gives.
  std::vector<std::string> FolderFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The third name has 16 characters, so a narrowed Name field shows cutting.
  std::vector<TRow> Three() { return {{1, "Ann", 10}, {2, "Bob", 20}, {3, "Carmencita Lopez", 30}}; }
};

TEST_F(RestructureTest, DescriptionOnlyChangeRewritesDescriptorsInPlace) {
  MakePeople(Three());
  // Both files are captured before the restructure so their record and key areas can be compared
  // byte for byte afterwards.
  const auto data = FileBytes(Path("People.DAT"));
  const auto index = FileBytes(Path("People.IDX"));
  TTableDefinition d = PeopleDefinition();
  d.Fields[1].SetDescription("the person's name");
  d.Fields[2].SetName("Total");
  d.Description = "renamed";
  std::vector<std::string> told;
  // The listener records the table name and the path as a number; InPlace comes out as 0.
  SetRestructureListener([&](TDataDirectory&, std::string_view table, TRestructurePath path) {
    told.push_back(std::string(table) + ":" + std::to_string(static_cast<int>(path)));
  });
  const TRestructureResult result = Restructure(d);
  // Clearing the listener keeps later restructures from writing into `told` after it is gone.
  SetRestructureListener({});
  EXPECT_EQ(result.Path, TRestructurePath::InPlace);
  // The filters of the process that restructured hear of it (the server's
  // in a remote run).
  if (!RemoteRun()) {
    EXPECT_EQ(told, std::vector<std::string>{"People:0"});
  }

  const auto dataAfter = FileBytes(Path("People.DAT"));
  const auto indexAfter = FileBytes(Path("People.IDX"));
  // Everything from the data area offset for three records on must be unchanged; only the header
  // before it may differ.
  const size_t records = static_cast<size_t>(DataAreaOffset(3));
  ASSERT_EQ(dataAfter.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin() + records, data.end(), dataAfter.begin() + records));
  ASSERT_EQ(indexAfter.size(), index.size());
  EXPECT_TRUE(
      std::equal(index.begin() + kIndexHeaderSize, index.end(), indexAfter.begin() + kIndexHeaderSize));
  EXPECT_EQ(LocalCursor("People")->GetTableDescription(), "renamed");
  auto c = Cursor("People");
  c->OpenCursor();
  EXPECT_EQ(c->FieldDescs()[1].Description(), "the person's name");
  EXPECT_EQ(c->FieldDescs()[2].Name(), "Total");
  c->CloseCursor();
  // An in-place change takes no data backup.
  EXPECT_FALSE(Exists("People.DBK"));
}

TEST_F(RestructureTest, AddedUniqueIndexIsBuiltAndDuplicatesAreCountedOut) {
  // Records 1 and 3 share the name Ann, so the new unique ByName index meets one duplicate.
  MakePeople({{1, "Ann", 1}, {2, "Bob", 2}, {3, "Ann", 3}, {4, "Cy", 4}});
  TTableDefinition d = PeopleDefinition();
  d.Indexes.push_back(Index("ByName", {2}, true));
  const auto data = FileBytes(Path("People.DAT"));
  std::vector<std::string> problems;
  TRestructureOptions options;
  // Reason 1 comes with the index name as text; setting proceed lets the rebuild go on and leave
  // the duplicate out.
  options.Question = [&](TDataCursor&, TRestructureReason reason, bool&, bool& proceed,
                         std::string_view text) {
    problems.push_back(std::to_string(static_cast<int>(reason)) + ":" + std::string(text));
    proceed = true;
  };
  const TRestructureResult result = Restructure(d, options);
  EXPECT_EQ(result.Path, TRestructurePath::RebuildIndexes);
  // Only the later Ann (ID 3) is discarded; the first one keeps its place.
  EXPECT_EQ(result.DiscardedRecords, 1u);
  EXPECT_EQ(problems, std::vector<std::string>{"1:ByName"});
  EXPECT_EQ(Rows(), (std::vector<std::string>{"ID=1 Name=Ann Amount=1", "ID=2 Name=Bob Amount=2",
                                              "ID=4 Name=Cy Amount=4"}));
  EXPECT_TRUE(Exists("People.IBK"));  // the index file's backup stays
  EXPECT_FALSE(Exists("People.DBK"));

  auto c = LocalCursor("People");
  c->OpenCursor();
  EXPECT_EQ(c->GetTableRecordCount(), 3u);
  EXPECT_EQ(c->GetSecondaryIndexCount(), 1);
  // The rebuild mark is set on slot 1, the new ByName index, and not on slot 0, the primary one.
  EXPECT_TRUE(c->IndexFileObject().GetRebuildMark(1));
  EXPECT_FALSE(c->IndexFileObject().GetRebuildMark(0));
  c->SetIndexName("ByName");
  std::vector<uint8_t> key(kMaxKeySize), image(c->DataFileObject().GetRecordSize());
  const char* names[] = {"Ann", "Bob", "Cy"};
  for (const char* name : names) {
    std::memset(image.data(), 0, image.size());
    // A string field is a flag byte set to 1 followed by its text; the key is built from this
    // image and looked up in ByName.
    image[c->FieldDescs()[1].Offset()] = 1;
    std::memcpy(image.data() + c->FieldDescs()[1].Offset() + 1, name, std::strlen(name));
    std::fill(key.begin(), key.end(), 0);
    c->BuildKey(image.data(), key.data());
    EXPECT_TRUE(c->KeyExists(key.data())) << name;
  }
  c->CloseCursor();
  (void)data;
}

TEST_F(RestructureTest, StoppedRebuildPutsTheIndexFileBack) {
  // Two pairs of duplicate names make the Question hook run twice.
  MakePeople({{1, "Ann", 1}, {2, "Ann", 2}, {3, "Bob", 3}, {4, "Bob", 4}});
  const auto data = FileBytes(Path("People.DAT"));
  const auto index = FileBytes(Path("People.IDX"));
  TTableDefinition d = PeopleDefinition();
  d.Indexes.push_back(Index("ByName", {2}, true));
  TRestructureOptions options;
  int asked = 0;
  // The first duplicate is let go, the second stops the rebuild.
  options.Question = [&](TDataCursor&, TRestructureReason, bool&, bool& proceed, std::string_view) {
    // proceed is true only on the first call, so the second duplicate stops the rebuild.
    proceed = ++asked == 1;
  };
  const TRestructureResult result = Restructure(d, options);
  EXPECT_TRUE(result.Stopped);
  EXPECT_EQ(FileBytes(Path("People.DAT")), data);
  EXPECT_EQ(FileBytes(Path("People.IDX")), index);
  // The stopped rebuild leaves no index backup behind.
  EXPECT_FALSE(Exists("People.IBK"));
}

TEST_F(RestructureTest, CopyAddsDropsConvertsAndCutsFields) {
  MakePeople(Three());
  TTableDefinition d;
  // ID stays, Name narrows to 5, Amount becomes a string, a field is added
  // with a default and one without, and nothing continues field 3's number.
  d.Fields = {Field(1, "ID", fldInteger), Field(2, "Name", fldString, 5), Field(3, "Amount", fldString, 10),
              Field(7, "Added", fldInteger), Field(8, "Country", fldString, 10)};
  // The default fills Country in every copied record; Added has none and stays empty.
  d.Fields[4].SetDefaultValue("NZ");
  d.Indexes = {Index("", {1})};
  const TRestructureResult result = Restructure(d);
  EXPECT_EQ(result.Path, TRestructurePath::Copy);
  // Cutting Carmencita Lopez to five characters and turning Amount into a string do not count as
  // lost values.
  EXPECT_EQ(result.ValuesLost, 0u);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"ID=1 Name=Ann Amount=10 Added= Country=NZ",
                                              "ID=2 Name=Bob Amount=20 Added= Country=NZ",
                                              "ID=3 Name=Carme Amount=30 Added= Country=NZ"}));
  for (const char* ext : {"People.DBK", "People.IBK"}) EXPECT_TRUE(Exists(ext)) << ext;

  auto c = Cursor("People");
  c->OpenCursor();
  // The numbers 1, 2, 3, 7, 8 become 1 to 5 in the new table.
  for (uint16_t i = 0; i < 5; ++i) EXPECT_EQ(c->FieldDescs()[i].FieldNumber(), i + 1);  // renumbered
  c->CloseCursor();

  // Dropping a field keeps every record, without the field.
  TTableDefinition dropped = d;
  // With Amount removed, the remaining fields take the numbers 4 and 5 that the table now gives
  // Added and Country.
  dropped.Fields.erase(dropped.Fields.begin() + 2);
  dropped.Fields[2].SetFieldNumber(4);
  dropped.Fields[3].SetFieldNumber(5);
  std::vector<std::string> asked;
  TRestructureOptions options;
  options.NoBackup = true;
  // Reason 3 comes with the dropped field's name; proceed is left as passed in, and the copy still
  // goes ahead.
  options.Question = [&](TDataCursor&, TRestructureReason reason, bool&, bool&, std::string_view text) {
    asked.push_back(std::to_string(static_cast<int>(reason)) + ":" + std::string(text));
  };
  Restructure(dropped, options);
  EXPECT_EQ(asked, std::vector<std::string>{"3:Amount"});
  EXPECT_EQ(Rows(),
            (std::vector<std::string>{"ID=1 Name=Ann Added= Country=NZ", "ID=2 Name=Bob Added= Country=NZ",
                                      "ID=3 Name=Carme Added= Country=NZ"}));
  EXPECT_FALSE(Exists("People.DBK"));  // no backup asked for
}

TEST_F(RestructureTest, CopiedRecordsThatBreakANewUniqueIndexAreCountedOut) {
  MakePeople({{1, "Ann", 1}, {2, "Ann", 2}, {3, "Bob", 3}});
  TTableDefinition d = PeopleDefinition();
  // A size change is a conversion, so the unique check happens while records are copied rather
  // than in an index rebuild.
  d.Fields[1].SetSize(30);  // a conversion: the records are copied
  d.Indexes.push_back(Index("ByName", {2}, true));
  const TRestructureResult result = Restructure(d);
  EXPECT_EQ(result.Path, TRestructurePath::Copy);
  EXPECT_EQ(result.DiscardedRecords, 1u);
  // The second Ann (ID 2) is the one left out.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"ID=1 Name=Ann Amount=1", "ID=3 Name=Bob Amount=3"}));
}

TEST_F(RestructureTest, ValuesThatDoNotConvertBecomeNullAndAreReported) {
  MakePeople({{1, "12", 1}, {2, "twelve", 2}, {3, "70000", 3}});
  TTableDefinition d = PeopleDefinition();
  // Converting Name to a small integer keeps "12"; "twelve" is not a number and 70000 is beyond
  // the 16-bit maximum of 32767, so two values become null.
  d.Fields[1] = Field(2, "Name", fldSmallInt);
  const TRestructureResult result = Restructure(d);
  EXPECT_EQ(result.ValuesLost, 2u);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"ID=1 Name=12 Amount=1", "ID=2 Name= Amount=2",
                                              "ID=3 Name= Amount=3"}));
}

TEST_F(RestructureTest, AutoIncrementNumbersAndTheLastValueSurviveACopy) {
  TTableDefinition people = PeopleDefinition();
  people.Fields[0] = Field(1, "ID", fldInteger, 0, fsubAutoInc);
  MakePeople(Three(), people);
  {
    auto c = LocalCursor("People", true);
    c->OpenCursor();
    c->UpdateTableInfo("", "", 40, 0, 0);
    c->CloseCursor();
  }
  TTableDefinition d = people;
  d.Fields.push_back(Field(4, "Extra", fldInteger));
  Restructure(d);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  // Copied IDs stay 1 to 3 and are not renumbered from the last value.
  EXPECT_EQ(rows[0].substr(0, 4), "ID=1");
  EXPECT_EQ(rows[2].substr(0, 4), "ID=3");
  EXPECT_EQ(LocalCursor("People")->GetDataHeader().LastAutoInc(), 40);
}

TEST_F(RestructureTest, FailureOrStopMidCopyLeavesTheTableAsItWas) {
  std::vector<TRow> rows;
  // 200 rows give the copy a run of progress to break off at 50 percent.
  for (int i = 1; i <= 200; ++i) rows.push_back({i, std::string("N").append(std::to_string(i)), double(i)});
  MakePeople(rows);
  const auto before = FolderFiles();
  const auto data = FileBytes(Path("People.DAT"));
  const auto index = FileBytes(Path("People.IDX"));
  TTableDefinition d = PeopleDefinition();
  d.Fields.push_back(Field(4, "Extra", fldInteger));
  // Encryption with a new password means the session must hold that password while the copy works.
  d.Encrypted = true;
  d.Password = "temporary";

  // A hook that throws at the client ends the call there; the server's
  // undoing then runs on its own time, so only a local run looks at once.
  if (!RemoteRun()) {
    TRestructureOptions failing;
    failing.Progress = [](TDataCursor&, int32_t percent) {
      // The exception leaves RestructureTable as it is; the test expects it unchanged.
      if (percent >= 50) throw std::runtime_error("disk gone");
    };
    EXPECT_THROW(Restructure(d, failing), std::runtime_error);
    // The folder's file list, both files and the session's passwords are all as they were before
    // the call.
    EXPECT_EQ(FolderFiles(), before);
    EXPECT_EQ(FileBytes(Path("People.DAT")), data);
    EXPECT_EQ(FileBytes(Path("People.IDX")), index);
    EXPECT_FALSE(session_->HasPassword("temporary"));
  }

  TRestructureOptions stopping;
  stopping.Question = [](TDataCursor&, TRestructureReason, bool&, bool& proceed, std::string_view) {
    proceed = false;
  };
  TTableDefinition narrower = PeopleDefinition();
  // Dropping Amount raises a question, and the hook refuses it.
  narrower.Fields.pop_back();  // Amount dropped: asked, and refused
  EXPECT_TRUE(Restructure(narrower, stopping).Stopped);
  EXPECT_EQ(FolderFiles(), before);
  EXPECT_EQ(FileBytes(Path("People.DAT")), data);

  // Done for real, the table opens with the password it was given, which
  // the session only held for the work.
  Restructure(d);
  EXPECT_FALSE(session_->HasPassword("temporary"));
  EXPECT_TRUE(LocalCursor("People")->IsEncrypted());
  auto c = Cursor("People");
  // Once the work is done, a cursor without the password is refused; after AddPassword all 200
  // rows read back.
  EXPECT_EQ(CodeOf([&] { c->OpenCursor(); }), OSTREL_NOTSUFFTABLERIGHTS);
  AddPassword("temporary");
  EXPECT_EQ(Rows().size(), 200u);
}

// Cursors of one table object share the field list and the index
// information the first of them decoded; after a restructure (through this
// table object or another workstation's) the next cursor must see the new
// names, fields and key fields.
TEST_F(RestructureTest, NextCursorSeesTheRestructuredFieldsAndIndexKeys) {
  TTableDefinition d = PeopleDefinition();
  // Indexes[0] is the primary key, so ByName on field 2 is Indexes[1].
  d.Indexes.push_back(Index("ByName", {2}));
  MakePeople(Three(), d);
  // Each call opens a fresh cursor and lists the field names, then ByName's first key field and
  // the qualified name stored in the Name descriptor.
  const auto describe = [&](const std::string& table) {
    auto c = LocalCursor(table);
    c->OpenCursor();
    c->SetIndexName("ByName");
    std::string text;
    for (const TFieldDesc& f : c->FieldDescs()) text += f.Name() + " ";
    text += "| " + c->CurrentIndex().KeyFields().at(0).Name() + " " +
            ReadShortString(c->FieldDescs()[1].Data() + TFieldDesc::kQualifiedName, 100);
    c->CloseCursor();
    return text;
  };
  {
    // Another cursor holds the table object open, under another spelling.
    auto held = LocalCursor("PEOPLE");
    held->OpenCursor();
    // The qualified name follows the spelling the describing cursor used, even while PEOPLE keeps
    // the table object open.
    EXPECT_EQ(describe("People"), "ID Name Amount | Name People.Name");
    EXPECT_EQ(describe("people"), "ID Name Amount | Name people.Name");
    held->CloseCursor();
  }
  d.Fields[1].SetName("Who");
  // A rename alone stays in place, and ByName's key field takes the new name.
  EXPECT_EQ(Restructure(d).Path, TRestructurePath::InPlace);
  EXPECT_EQ(describe("People"), "ID Who Amount | Who People.Who");

  d.Indexes[1] = Index("ByName", {3});
  // Moving ByName's key to field 3 rebuilds indexes only; the Name descriptor keeps its qualified
  // name People.Who.
  EXPECT_EQ(Restructure(d).Path, TRestructurePath::RebuildIndexes);
  EXPECT_EQ(describe("People"), "ID Who Amount | Amount People.Who");

  // A new field at position 1 changes the record layout, so the records are copied.
  d.Fields.insert(d.Fields.begin() + 1, Field(4, "Town", fldString, 10));
  d.Indexes[1] = Index("ByName", {4});
  EXPECT_EQ(Restructure(d).Path, TRestructurePath::Copy);
  EXPECT_EQ(describe("People"), "ID Town Who Amount | Town People.Town");
}

TEST_F(RestructureTest, RestructureNeedsAClosedExclusiveWritableCursorAndAValidDefinition) {
  MakePeople(Three());
  const auto data = FileBytes(Path("People.DAT"));
  TTableDefinition bad = PeopleDefinition();
  bad.Fields[1].SetName("9lives");
  // A name starting with a digit is refused before any work begins.
  EXPECT_EQ(CodeOf([&] { Restructure(bad); }), OSTREL_INVALIDFIELDNAME);
  // A cursor made with false as the second argument is refused with OSTREL_NEEDEXCLACCESS.
  EXPECT_EQ(CodeOf([&] { Cursor("People", false)->RestructureTable(PeopleDefinition(), {}); }),
            OSTREL_NEEDEXCLACCESS);
  auto open = Cursor("People");
  open->OpenCursor();
  EXPECT_EQ(CodeOf([&] { open->RestructureTable(PeopleDefinition(), {}); }), OSTREL_TABLEOPEN);
  open->CloseCursor();
  // None of the three refused calls touched the data file.
  EXPECT_EQ(FileBytes(Path("People.DAT")), data);
}

}  // namespace
}  // namespace ostrel::test

namespace ostrel::test {
namespace {

class IndexRebuildTest : public RestructureTest {
 protected:
  // Every live record's key is found in every index of the table.
  void ExpectEveryKeyIndexed() {
    auto c = LocalCursor("People", true);
    c->OpenCursor();
    TDataFile& data = c->DataFileObject();
    const uint8_t count = c->GetSecondaryIndexCount();
    std::vector<uint8_t> key(kMaxKeySize);
    // Slot 0 is the primary index and is skipped when the table has none; the secondary slots run
    // from 1 up to and including the count.
    for (int slot = c->IndexFileObject().GetNoPrimaryIndex() ? 1 : 0; slot <= count; ++slot) {
      c->SelectIndexNo(static_cast<uint8_t>(slot));
      for (uint32_t n = 1; n <= data.GetPhysicalRecordCount(); ++n) {
        TRecord* r = nullptr;
        // GetRecord is retried until it returns true; the loop has no body.
        while (!data.GetRecord(c.get(), n, false, false, true, r)) {
        }
        std::vector<uint8_t> image(r->GetImage(), r->GetImage() + data.GetRecordSize());
        data.ReleaseRecord(r);
        // A nonzero first byte marks a record that is not live and has no key to find.
        if (image[0] != 0) continue;
        std::fill(key.begin(), key.end(), 0);
        c->BuildKey(image.data(), key.data());
        EXPECT_TRUE(c->KeyExists(key.data())) << "slot " << slot << " record " << n;
      }
    }
    // The primary index is selected again before the cursor closes.
    c->SelectIndexNo(0);
    c->CloseCursor();
  }
  // The primary key is Indexes[0], ByName is Indexes[1] and ByAmount is Indexes[2].
  TTableDefinition TwoIndexes() {
    TTableDefinition d = PeopleDefinition();
    d.Indexes.push_back(Index("ByName", {2}));
    d.Indexes.push_back(Index("ByAmount", {3}));
    return d;
  }
};

TEST_F(IndexRebuildTest, ChangedIndexesAreRebuiltAndTheRestKept) {
  struct TCase {
    const char* What;
    std::function<void(TTableDefinition&)> Change;
    uint8_t SecondaryCount;
    uint32_t Discarded;
    bool PrimaryRebuilt;
  } cases[] = {
      {"dropped index", [](auto& d) { d.Indexes.pop_back(); }, 1, 0, false},
      {"index made unique", [](auto& d) { d.Indexes[1].SetUnique(true); }, 2, 1, false},
      {"new primary key",
       [](auto& d) {
         // Only this case changes the primary key, so only it expects slot 0's rebuild mark.
         d.Indexes[0] = Index("", {2, 1});
       },
       2, 0, true},
      {"no primary key", [](auto& d) { d.Indexes[0] = Index("", {}), d.AllowNoPrimaryKey = true; }, 2, 0,
       false},
      {"full-text index added", [](auto& d) { d.TextIndex = Index("", {2}); }, 2, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case removes the previous case's files so MakePeople starts from an empty folder.
    for (const char* ext : {".DAT", ".IDX", ".IBK"})
      std::filesystem::remove(Path(std::string("People") + ext));
    MakePeople({{1, "Ann", 5}, {2, "Bob", 6}, {3, "Ann", 7}}, TwoIndexes());
    TTableDefinition d = TwoIndexes();
    c.Change(d);
    const TRestructureResult result = Restructure(d);
    EXPECT_EQ(result.Path, TRestructurePath::RebuildIndexes);
    EXPECT_EQ(result.DiscardedRecords, c.Discarded);
    auto cursor = LocalCursor("People", true);
    cursor->OpenCursor();
    EXPECT_EQ(cursor->GetSecondaryIndexCount(), c.SecondaryCount);
    EXPECT_EQ(cursor->GetTableRecordCount(), 3u - c.Discarded);
    EXPECT_EQ(cursor->IndexFileObject().GetRebuildMark(0), c.PrimaryRebuilt);
    // Only the full-text case sets a key field, and a nonzero root page in kSysTextSlot shows that
    // index was built.
    if (d.TextIndex.FieldNumber(0) != 0) {
      EXPECT_NE(cursor->IndexFileObject().GetRootPageNumber(kSysTextSlot), 0u);
    }
    cursor->CloseCursor();
    ExpectEveryKeyIndexed();
  }
}

// A copy builds each index of the new table page by page while its keys come
// in order, and by ordinary inserts from its first key out of order on;
// either way every index holds every record in key order, a unique index
// refuses a repeated key as before, and the table takes ordinary changes
// afterwards.
TEST_F(IndexRebuildTest, CopiedIndexesHoldEveryRecordWhetherKeysComeInOrderOrNot) {
  constexpr int kRows = 3000;
  // Each name lambda writes into this shared buffer, and the comma operator then returns a copy of
  // it as a string.
  char text[16];
  struct TCase {
    const char* What;
    bool Unique;
    std::function<std::string(int)> Name;
    uint32_t Discarded;
    bool Encrypted = false;
  } cases[] = {
      {"all in order", false,
       [&](int i) { return std::snprintf(text, sizeof text, "N%05d", i), std::string(text); }, 0},
      {"all in order, encrypted", false,
       [&](int i) { return std::snprintf(text, sizeof text, "N%05d", i), std::string(text); }, 0, true},
      {"out of order halfway", false,
       [&](int i) {
         // The first half runs A01500 and lower upward; the second runs from B01499 down to
         // B00000, so keys stop coming in order at row 1501.
         return std::snprintf(text, sizeof text, i <= kRows / 2 ? "A%05d" : "B%05d",
                              i <= kRows / 2 ? i : kRows - i),
                std::string(text);
       },
       0},
      {"repeated unique key", true,
       [&](int i) {
         // Row 2000 repeats N01999, the name of row 1999, while keys are still in order.
         return std::snprintf(text, sizeof text, "N%05d", i == 2000 ? 1999 : i), std::string(text);
       },
       1},
      {"repeated unique key after the order broke", true,
       [&](int i) {
         // Row 1000's "A" sorts before every N name and breaks the order; row 2500 then repeats
         // N00007 among ordinary inserts.
         if (i == 1000) return std::string("A");
         return std::snprintf(text, sizeof text, "N%05d", i == 2500 ? 7 : i), std::string(text);
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    for (const char* ext : {".DAT", ".IDX", ".DBK", ".IBK"})
      std::filesystem::remove(Path(std::string("People") + ext));
    std::vector<TRow> rows;
    for (int i = 1; i <= kRows; ++i) rows.push_back({i, c.Name(i), double(i % 7)});
    MakePeople(rows);
    TTableDefinition d = PeopleDefinition();
    // The added field changes the layout, so every case goes through a copy.
    d.Fields.push_back(Field(4, "Added", fldInteger));
    d.Indexes.push_back(Index("ByName", {2}, c.Unique));
    d.Encrypted = c.Encrypted;
    if (c.Encrypted) d.Password = "secret";
    const TRestructureResult result = Restructure(d);
    // The password is added only after the restructure, so the checks below can open the encrypted
    // table.
    if (c.Encrypted) AddPassword("secret");
    EXPECT_EQ(result.Path, TRestructurePath::Copy);
    EXPECT_EQ(result.DiscardedRecords, c.Discarded);
    ExpectEveryKeyIndexed();

    auto cursor = LocalCursor("People", true);
    cursor->OpenCursor();
    EXPECT_NO_THROW(cursor->IndexFileObject().VerifyHeader());
    const uint32_t live = kRows - c.Discarded;
    EXPECT_EQ(cursor->GetTableRecordCount(), live);
    std::vector<uint8_t> buffer(cursor->DataFileObject().GetRecordSize());
    const TFieldDesc name = cursor->FieldDescs()[1];
    auto namesInIndexOrder = [&] {
      std::vector<std::string> names;
      cursor->SetIndexNo(1);
      cursor->SetToBegin();
      while (cursor->GetNextRecord(buffer.data()) == OSTREL_NONE)
        names.push_back(ValueText(name, buffer.data()));
      return names;
    };
    std::vector<std::string> names = namesInIndexOrder();
    EXPECT_EQ(names.size(), live);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The table's record count agrees with the number of names read in index order.
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(live));

    // A new record in the middle and the first one deleted.
    cursor->InitRecord(buffer.data());
    uint8_t* id = buffer.data() + cursor->FieldDescs()[0].Offset();
    id[0] = 1;
    // After the flag byte, the ID is kRows + 1 = 3001, a value no copied record has.
    StoreValue<int32_t>(id + 1, kRows + 1);
    uint8_t* field = buffer.data() + name.Offset();
    field[0] = 1;
    // Two bytes copy "M" together with its terminating zero.
    std::memcpy(field + 1, "M", 2);
    cursor->AppendRecord(buffer.data(), false);
    cursor->SetIndexNo(0);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), OSTREL_NONE);
    // Deleting the first record in primary order offsets the append, so the count stays `live`.
    cursor->DeleteRecord(buffer.data(), false);
    names = namesInIndexOrder();
    EXPECT_EQ(names.size(), live);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    cursor->CloseCursor();
    ExpectEveryKeyIndexed();
  }
}

TEST_F(RestructureTest, BlobsAreCarriedIntoTheNewTable) {
  TTableDefinition d = PeopleDefinition();
  // The memo blob field is field 4, the number OpenBlob and PutBlob take below.
  d.Fields.push_back(Field(4, "Notes", fldBlob, 0, fsubMemo));
  Create("People", d);
  const std::string text(3000, 'x');
  {
    // Filled, and read back below, by a workstation on the folder.
    auto c = LocalCursor("People", true);
    c->OpenCursor();
    std::vector<uint8_t> buffer(c->DataFileObject().GetRecordSize());
    c->InitRecord(buffer.data());
    uint8_t* id = buffer.data() + c->FieldDescs()[0].Offset();
    id[0] = 1;
    StoreValue<int32_t>(id + 1, 7);
    uint32_t size = 0;
    ASSERT_EQ(c->OpenBlob(4, buffer.data(), true, size, false, false, 2), 0);
    // All 3000 bytes are written at offset 0 before the record is appended.
    ASSERT_EQ(c->PutBlob(4, buffer.data(), false, 0, static_cast<uint32_t>(text.size()),
                         reinterpret_cast<const uint8_t*>(text.data())),
              0);
    c->AppendRecord(buffer.data(), false);
    c->CloseCursor();
  }
  TTableDefinition wider = d;
  // Widening Name forces a copy, so the blob has to move into the new table.
  wider.Fields[1].SetSize(40);
  EXPECT_EQ(Restructure(wider).Path, TRestructurePath::Copy);

  auto c = LocalCursor("People");
  c->OpenCursor();
  TDataFile& data = c->DataFileObject();
  TRecord* r = nullptr;
  while (!data.GetRecord(c.get(), 1, false, false, true, r)) {
  }
  std::vector<uint8_t> image(r->GetImage(), r->GetImage() + data.GetRecordSize());
  data.ReleaseRecord(r);
  uint32_t size = 0;
  ASSERT_EQ(c->OpenBlob(4, image.data(), true, size, false, false, 0), 0);
  // The opened blob reports the full 3000 bytes it had before the copy.
  ASSERT_EQ(size, text.size());
  std::string back(size, '\0');
  uint32_t count = 0;
  ASSERT_EQ(c->GetBlob(4, image.data(), false, count, size, reinterpret_cast<uint8_t*>(back.data()), 0), 0);
  EXPECT_EQ(back, text);
  // The blob is freed before the cursor closes.
  c->FreeBlob(4, image.data(), false, false);
  c->CloseCursor();
}

TEST_F(RestructureTest, InMemoryTableIsReplacedWithoutBackups) {
  TDataDirectory* memory = session_->OpenDataDir("Memory", "");
  {
    TDataCursor c(*memory);
    c.SetTableName("Scratch");
    c.SetInMemory(true);
    c.SetExclusive(true);
    c.CreateTable(PeopleDefinition());
    TTableDefinition d = PeopleDefinition();
    d.Fields.push_back(Field(4, "Extra", fldInteger));
    // An in-memory table is also restructured by copying.
    EXPECT_EQ(c.RestructureTable(d, {}).Path, TRestructurePath::Copy);
    c.OpenCursor();
    EXPECT_EQ(c.FieldDescs().size(), 4u);
    c.CloseCursor();
  }
  // Once the cursor's scope ends the directory holds no table, and no Scratch.DBK backup is found.
  EXPECT_EQ(memory->TableCount(), 0u);
  EXPECT_FALSE(memory->TableExists("Scratch.DBK", true));
  session_->CloseDataDir(memory);
}

}  // namespace
}  // namespace ostrel::test
