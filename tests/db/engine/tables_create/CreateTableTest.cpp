// Creating tables through a cursor, and the closed-table maintenance
// operations: delete, rename, backups, header values.
#include <string>
#include <vector>

#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
#include "tests/db/engine/tables_create/TableCreateFixture.h"

namespace ostrel::test {
namespace {

// People's three fields plus a memo blob, a secondary index on Name, a text index on Notes and
// every header value the reopen test reads back.
TTableDefinition Described() {
  TTableDefinition d = PeopleDefinition();
  d.Fields.push_back(Field(4, "Notes", fldBlob, 0, fsubMemo));
  d.Indexes.push_back(Index("ByName", {2}));
  d.TextIndex = Index("", {4});
  d.Description = "People we know";
  d.LanguageId = 0x0409;
  d.UserMajorVersion = 3;
  d.UserMinorVersion = 7;
  d.BlobBlockSize = 256;
  d.HasStopWords = true;
  d.StopWords = {"alpha", "beta"};
  return d;
}

// A definition with a blob field makes all three files: data, index and blob.
TEST_F(TableCreateTest, CreatedTableReopensWithItsHeaderDescriptorsAndIndexes) {
  Create("People", Described());
  EXPECT_TRUE(Exists("People.DAT"));
  EXPECT_TRUE(Exists("People.IDX"));
  EXPECT_TRUE(Exists("People.BLB"));

  // The closed table's header is read straight from its files; an empty table's next record is 1.
  auto files = LocalCursor("People");
  const TDataHeader closed = files->GetDataHeader();
  EXPECT_EQ(closed.FieldCount(), 4);
  EXPECT_EQ(closed.BlobFieldCount(), 1);
  EXPECT_EQ(closed.StoredBlobBlockSize(), 256u);
  EXPECT_EQ(closed.LanguageId(), 0x0409);
  EXPECT_EQ(closed.NextRecord(), 1u);
  EXPECT_EQ(files->GetTableDescription(), "People we know");
  EXPECT_EQ(files->GetUserMajorVersion(), 3);
  EXPECT_EQ(files->GetUserMinorVersion(), 7);

  auto cursor = Cursor("People", false);
  cursor->OpenCursor();
  const auto& fields = cursor->FieldDescs();
  ASSERT_EQ(fields.size(), 4u);
  // Each field runs to the next one's offset, so ID takes 5 bytes, Name 22, Amount 9, and Notes 9,
  // as the record size 45 + 9 = 54 shows.
  const std::vector<std::pair<std::string, uint16_t>> layout = {
      {"ID", 9}, {"Name", 14}, {"Amount", 36}, {"Notes", 45}};
  for (size_t i = 0; i < layout.size(); ++i) {
    EXPECT_EQ(fields[i].Name(), layout[i].first);
    EXPECT_EQ(fields[i].Offset(), layout[i].second);
    EXPECT_EQ(fields[i].FieldNumber(), i + 1);
  }
  EXPECT_EQ(cursor->DataFileObject().GetRecordSize(), 45 + 9);
  EXPECT_EQ(cursor->GetSecondaryIndexCount(), 1);
  EXPECT_FALSE(cursor->IndexFileObject().GetNoPrimaryIndex());
  const TIndexDesc byName = cursor->GetIndexDesc(1);
  EXPECT_EQ(byName.Name(), "ByName");
  // 1 + 21 + 4 = 26 bytes; the first 22 match Name's span in the record.
  EXPECT_EQ(byName.KeySize(), 1 + 21 + 4);
  // The text index sits in its own slot, and its first field is Notes, field 4.
  EXPECT_EQ(cursor->GetIndexDesc(kSysTextSlot).FieldNumber(0), 4);
  const TLanguageStringList& stopWords = cursor->GetStopWords();
  // Read outside any operation, the parameter pages' read lock is given back.
  EXPECT_FALSE(cursor->HoldsReadLock());
  ASSERT_EQ(stopWords.Count(), 2);
  EXPECT_EQ(stopWords.Strings(0), "alpha");
  EXPECT_EQ(cursor->GetSpaceChars(), DefaultTextSpaceChars());
  cursor->CloseCursor();
}

// The name check ignores case: "people" is refused and neither file changes, while Overwrite
// replaces the table and drops its blob file, because the new definition has no blob field.
TEST_F(TableCreateTest, ExistingTableIsReplacedOnlyWithOverwrite) {
  Create("People", Described());
  const auto data = FileBytes(Path("People.DAT"));
  const auto index = FileBytes(Path("People.IDX"));

  TTableDefinition other = PeopleDefinition();
  EXPECT_EQ(CodeOf([&] { Create("people", other); }), OSTREL_TABLEEXISTS);
  EXPECT_EQ(FileBytes(Path("People.DAT")), data);
  EXPECT_EQ(FileBytes(Path("People.IDX")), index);
  EXPECT_TRUE(Exists("People.BLB"));

  other.Overwrite = true;
  Create("People", other);
  EXPECT_FALSE(Exists("People.BLB"));  // the old blob file does not outlive its table
  EXPECT_EQ(LocalCursor("People")->GetDataHeader().FieldCount(), 3);
  auto cursor = Cursor("People");

  // A table some cursor has open is not replaced.
  cursor->OpenCursor();
  // While a cursor has the table open, even Overwrite is refused with OSTREL_OSEACCES.
  EXPECT_EQ(CodeOf([&] { Create("People", other); }), OSTREL_OSEACCES);
}

// Each case breaks one precondition, and the refusal must come before any file is written.
TEST_F(TableCreateTest, CreationRefusesBadCursorsAndDefinitionsBeforeWriting) {
  struct TCase {
    const char* What;
    std::function<void(TDataCursor&, TTableDefinition&)> Setup;
    TEngineErrorCode Code;
  } cases[] = {
      {"shared cursor", [](auto& c, auto&) { c.SetExclusive(false); }, OSTREL_NEEDEXCLACCESS},
      {"read-only cursor", [](auto& c, auto&) { c.SetReadOnly(true); }, OSTREL_OSEACCES},
      {"bad definition", [](auto&, auto& d) { d.Fields[1].SetSize(0); }, OSTREL_INVALIDFLDTYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh cursor and definition for each case, so one case's setup never carries into the
    // next.
    auto cursor = Cursor("People");
    TTableDefinition d = PeopleDefinition();
    c.Setup(*cursor, d);
    EXPECT_EQ(CodeOf([&] { cursor->CreateTable(d); }), c.Code);
    EXPECT_FALSE(Exists("People.DAT"));
  }
}

TEST_F(TableCreateTest, DeleteRenameAndBackupMoveAllThreeFiles) {
  Create("People", Described());
  auto cursor = Cursor("People");
  cursor->RenameTable("Staff");
  for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
    EXPECT_FALSE(Exists(std::string("People") + ext));
    EXPECT_TRUE(Exists(std::string("Staff") + ext));
  }
  // The rename moves the files but leaves the cursor on "People", so it is pointed at the new name
  // here.
  cursor->SetTableName("Staff");
  // A name that would leave the folder is refused, and the files stay where they are.
  EXPECT_EQ(CodeOf([&] { cursor->RenameTable("../Outside"); }), OSTREL_OSEACCES);
  EXPECT_TRUE(Exists("Staff.DAT"));
  if (RemoteRun()) {
    // No request renames a table to its backups: refused, and done by a
    // workstation on the folder.
    EXPECT_EQ(CodeOf([&] { cursor->RenameToBackup(); }), OSTREL_REMOTEINVREQUEST);
    EXPECT_TRUE(Exists("Staff.DAT"));
    LocalCursor("Staff", true)->RenameToBackup();
  } else {
    cursor->RenameToBackup();
  }
  // The backup names replace .DAT, .IDX and .BLB with .DBK, .IBK and .BBK.
  for (const char* ext : {".DBK", ".IBK", ".BBK"}) EXPECT_TRUE(Exists(std::string("Staff") + ext));
  EXPECT_FALSE(Exists("Staff.DAT"));

  Create("Staff", PeopleDefinition());
  auto open = Cursor("Staff");
  open->OpenCursor();
  // Another cursor cannot delete a table that is open, and the open cursor itself gets
  // OSTREL_TABLEOPEN; only after it closes does the delete go through.
  EXPECT_EQ(CodeOf([&] { Cursor("Staff")->DeleteTable(); }), OSTREL_OSEACCES);
  EXPECT_EQ(CodeOf([&] { open->DeleteTable(); }), OSTREL_TABLEOPEN);
  open->CloseCursor();
  cursor->DeleteTable();
  EXPECT_FALSE(Exists("Staff.DAT"));
  EXPECT_FALSE(Exists("Staff.IDX"));
  EXPECT_TRUE(Exists("Staff.DBK"));  // backups are not the table
}

// Password callback: it counts its calls in the int passed as userData, adds the table's password
// to the session, then returns true.
bool AddSecret(void* userData, TDataCursor& cursor) {
  ++*static_cast<int*>(userData);
  cursor.DataSession().AddPassword("secret");
  return true;
}

// Without the password the delete is refused and the file stays; with the callback set, it is
// asked once and the delete then goes through.
TEST_F(TableCreateTest, EncryptedTableIsDeletedOnlyWithItsPassword) {
  TTableDefinition d = PeopleDefinition();
  d.Encrypted = true;
  d.Password = "secret";
  Create("Vault", d);
  auto cursor = Cursor("Vault");
  EXPECT_EQ(CodeOf([&] { cursor->DeleteTable(); }), OSTREL_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(Exists("Vault.DAT"));
  int asked = 0;
  cursor->SetPasswordCallback(&asked, AddSecret);
  cursor->DeleteTable();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(Exists("Vault.DAT"));
}

// UpdateTableInfo's values come back after close as the description, the last auto-increment value
// 41 and user version 5.6.
TEST_F(TableCreateTest, HeaderValuesChangeInPlaceAndSurviveReopen) {
  OSTREL_LOCAL_ONLY("changes the header in the table's files, which no request does (a restructure does remotely)");
  Create("People", PeopleDefinition());
  auto cursor = Cursor("People");
  cursor->OpenCursor();
  cursor->UpdateTableInfo("", "Renamed people", 41, 5, 6);
  TSortResult sorted;
  EXPECT_FALSE(cursor->SortRecords({}, sorted));  // a table with a primary index is not sorted
  cursor->CloseCursor();
  EXPECT_EQ(cursor->GetTableDescription(), "Renamed people");
  const TDataHeader header = cursor->GetDataHeader();
  EXPECT_EQ(header.LastAutoInc(), 41);
  EXPECT_EQ(header.UserMajor(), 5);
  EXPECT_EQ(header.UserMinor(), 6);
}

// A directory with an empty path holds in-memory tables: TableExists with its in-memory flag sees
// the table, and no .DAT file appears on disk.
TEST_F(TableCreateTest, InMemoryTablesAreCreatedAndDeletedApart) {
  TDataDirectory* memory = session_->OpenDataDir("Memory", "");
  {
    // The cursor goes before its directory closes.
    TDataCursor cursor(*memory);
    cursor.SetTableName("Scratch");
    cursor.SetInMemory(true);
    cursor.SetExclusive(true);
    cursor.CreateTable(PeopleDefinition());
    EXPECT_TRUE(memory->TableExists("Scratch", true));
    EXPECT_FALSE(Exists("Scratch.DAT"));
    cursor.DeleteTable();
    EXPECT_FALSE(memory->TableExists("Scratch", true));
  }
  session_->CloseDataDir(memory);
}

}  // namespace
}  // namespace ostrel::test

namespace ostrel::test {
namespace {

// EmptyTable removes both records but keeps the stop words of the parameter pages, and a shared
// cursor is refused with OSTREL_NEEDEXCLACCESS.
TEST_F(TableCreateTest, EmptyTableRemovesEveryRecordAndKeepsTheTextParameters) {
  TTableDefinition d = PeopleDefinition();
  d.HasStopWords = true;
  d.StopWords = {"only"};
  MakePeople({{1, "Ann", 1}, {2, "Bob", 2}}, d);
  auto c = Cursor("People");
  c->OpenCursor();
  c->EmptyTable();
  EXPECT_EQ(c->GetTableRecordCount(), 0u);
  c->CloseCursor();
  // Rows reads the closed table again, so the removal reached the files.
  EXPECT_TRUE(Rows().empty());
  c->OpenCursor();
  ASSERT_EQ(c->GetStopWords().Count(), 1);
  EXPECT_EQ(c->GetStopWords().Strings(0), "only");
  c->CloseCursor();
  auto shared = Cursor("People", false);
  shared->OpenCursor();
  EXPECT_EQ(CodeOf([&] { shared->EmptyTable(); }), OSTREL_NEEDEXCLACCESS);
}

TEST_F(TableCreateTest, SortRecordsRewritesATableWithoutIndexes) {
  OSTREL_LOCAL_ONLY("sorts the table's files in place, which no request does (SQL sorts on the server)");
  TTableDefinition d = PeopleDefinition();
  // One unnamed index with no fields, allowed by AllowNoPrimaryKey, leaves the table without a
  // primary index, which SortRecords needs.
  d.Indexes = {Index("", {})};
  d.AllowNoPrimaryKey = true;
  MakePeople({{3, "Cy", 1}, {1, "Ann", 2}, {2, "Bob", 3}}, d, "Loose");
  auto c = Cursor("Loose");
  c->OpenCursor();
  TFieldDesc key = c->FieldDescs()[0];
  TSortRequest request;
  request.Fields = {key.Data()};
  TSortResult result;
  // Sorting on ID rewrites the rows stored as 3, 1, 2 in the order 1, 2, 3.
  ASSERT_TRUE(c->SortRecords(request, result));
  EXPECT_EQ(result.Rows, 3u);
  EXPECT_EQ(c->GetTableRecordCount(), 3u);
  c->CloseCursor();
  EXPECT_EQ(Rows("Loose"), (std::vector<std::string>{"ID=1 Name=Ann Amount=2", "ID=2 Name=Bob Amount=3",
                                                     "ID=3 Name=Cy Amount=1"}));
  // A record appended after the sort takes the next slot.
  c->OpenCursor();
  // A blank record from InitRecord is appended after the three sorted ones, raising the count to
  // 4.
  std::vector<uint8_t> buffer(c->DataFileObject().GetRecordSize());
  c->InitRecord(buffer.data());
  c->AppendRecord(buffer.data(), false);
  EXPECT_EQ(c->GetTableRecordCount(), 4u);
  c->CloseCursor();
}

// A computed field is placed at the record size, just past the stored fields; a second field named
// "name" clashes with "Name" despite the case and is refused.
TEST_F(TableCreateTest, CursorFieldListsAreCheckedAndComputedFieldsGetRoomBehindTheRecord) {
  Create("People", PeopleDefinition());
  auto c = Cursor("People");
  c->OpenCursor();
  const uint16_t recordSize = c->DataFileObject().GetRecordSize();
  std::vector<TFieldDesc> fields = c->FieldDescs();
  TFieldDesc total = Field(9, "Total", fldFloat);
  total.SetComputed(true);
  fields.push_back(total);
  c->SetCheckedFieldDescs(fields);
  ASSERT_EQ(c->FieldDescs().size(), 4u);
  EXPECT_EQ(c->FieldDescs()[3].Offset(), recordSize);
  EXPECT_TRUE(c->HasComputedFields());
  EXPECT_EQ(ReadShortString(c->FieldDescs()[1].Data() + TFieldDesc::kQualifiedName, 100), "People.Name");
  fields.push_back(Field(10, "name", fldInteger));
  EXPECT_EQ(CodeOf([&] { c->SetCheckedFieldDescs(fields); }), OSTREL_INVALIDFIELDNAME);
  c->CloseCursor();
}

}  // namespace
// A result or restructured field list names each field's origin "table.column",
// cut at 100 characters like any short string: the same text the open cursor's
// own list carries, whether the cut falls in the column name, on the dot or
// after the whole text.
TEST_F(TableCreateTest, QualifiedFieldNamesAreTheTableDotColumnCutAtAHundredCharacters) {
  // With a 30-character column, the table lengths place the cut at 100 characters: a 6-character
  // table fits whole; 69 + 1 + 30 ends exactly at 100; 70 and 75 cut into the column; 99 ends on
  // the dot; and 100 drops the dot.
  const std::string column(30, 'c');
  for (const size_t tableLength : {6, 69, 70, 75, 99, 100}) {
    // The last character is the length's final digit, e.g. 74 't' then "5" for 75, so a cut one
    // place off shows in the text.
    const std::string table = std::string(tableLength - 1, 't') + std::to_string(tableLength % 10);
    SCOPED_TRACE(table.size());
    TTableDefinition d;
    d.Fields = {Field(1, "ID", fldInteger), Field(2, column, fldString, 20)};
    d.Indexes = {Index("", {1})};
    Create(table, d);
    auto c = Cursor(table);
    c->OpenCursor();
    const auto origin = [&](size_t i) {
      return ReadShortString(c->FieldDescs()[i].Data() + TFieldDesc::kQualifiedName, 100);
    };
    // The open cursor's own names are taken before SetCheckedFieldDescs rebuilds the list, so both
    // lists are compared against the same expected text.
    const std::vector<std::string> opened = {origin(0), origin(1)};
    c->SetCheckedFieldDescs(c->FieldDescs());
    for (size_t i = 0; i < 2; ++i) {
      const std::string expected = (table + "." + (i == 0 ? "ID" : column)).substr(0, 100);
      EXPECT_EQ(origin(i), expected);
      EXPECT_EQ(opened[i], expected);
      const uint8_t* raw = c->FieldDescs()[i].Data() + TFieldDesc::kQualifiedName;
      // The text starts at byte 1, and every byte after it up to byte 100 must be zero.
      for (size_t k = 1 + expected.size(); k <= 100; ++k) ASSERT_EQ(raw[k], 0) << k;
    }
    c->CloseCursor();
  }
}

}  // namespace ostrel::test
