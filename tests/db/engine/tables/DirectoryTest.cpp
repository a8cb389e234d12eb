/*
 * Tests of the table directory: how opens share one table object, how names are resolved (case,
 * spaces, extensions, paths leaving the folder), how temporary names are drawn, how transactions
 * hold tables, and how rename, delete, exclusive close and a read-only file behave. Each test
 * works through the fixture's main_ session and its directory over folder_, with Path naming an
 * entry inside that folder. CodeOf turns what a call raises into a code, so failures are checked
 * as codes rather than return values.
 */
#include <sys/stat.h>

#include <filesystem>

#include "db/engine/tables/EnginePaths.h"
#include "db/storage/FileList.h"
#include "platform/os/Process.h"
#include "tests/db/engine/tables/TableFixture.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

using DirectoryTest = TableTest;

// Names match whatever their case and trailing spaces, so "Names" and "NAMES " reach one object
// and each cursor adds to its counts. An exclusive open is refused while others are open. A
// source-table open joins without becoming a user cursor.
TEST_F(DirectoryTest, CursorsShareOneObjectUnlessExclusive) {
  CreateTable("Names");
  TDataDirectory& dir = *main_->dir;
  TDataTable* a = main_->Open("Names");
  TDataTable* b = main_->Open("NAMES ");
  ASSERT_EQ(a, b);
  EXPECT_EQ(a->OpenCount(), 2);
  EXPECT_EQ(a->UserCursorCount(), 2);
  TDataTable* c = nullptr;
  EXPECT_EQ(dir.OpenTableObject("Names", {.Exclusive = true}, c), kTableInUse);
  EXPECT_EQ(dir.OpenTableObject("Names", {.SourceTable = true}, c), 0);
  EXPECT_EQ(a->UserCursorCount(), 2);  // a source-table-only cursor is not a user cursor
  // The source-table release comes first. Only the second plain release takes TableCount from 1 to
  // 0, and a release after that finds no object.
  EXPECT_EQ(dir.ReleaseTableObject(a, {.SourceTable = true}), 0);
  EXPECT_EQ(dir.ReleaseTableObject(a, {}), 0);
  EXPECT_EQ(dir.TableCount(), 1u);
  EXPECT_EQ(dir.ReleaseTableObject(a, {}), 0);
  EXPECT_EQ(dir.TableCount(), 0u);
  EXPECT_EQ(dir.ReleaseTableObject(a, {}), kTableNotFound);

  // While an exclusive cursor is open, a plain open is refused, but a clone-of-exclusive open is
  // handed the same object, so its open count becomes 2.
  TDataTable* x = main_->Open("Names", /*exclusive=*/true);
  EXPECT_EQ(dir.OpenTableObject("Names", {}, c), kTableInUse);
  EXPECT_EQ(dir.OpenTableObject("Names", {.CloneOfExclusive = true}, c), 0);
  EXPECT_EQ(c, x);
  EXPECT_EQ(x->OpenCount(), 2);
}

// A memory table with the name of a disk table is a separate object, so the directory holds two.
TEST_F(DirectoryTest, DiskAndMemoryTablesOfOneNameAreTwoObjects) {
  CreateTable("Names");
  CreateTable("Names", false, /*inMemory=*/true);
  TDataTable* disk = main_->Open("Names");
  TDataTable* memory = main_->Open("Names", false, true);
  EXPECT_NE(disk, memory);
  EXPECT_EQ(main_->dir->TableCount(), 2u);
  EXPECT_TRUE(memory->InMemory());
  TFileList::Global().DeleteFile(memory->FileNameWith(".DAT"), true);  // tidy the registry
}

TEST_F(DirectoryTest, FailedOpenLeavesNoObject) {
  TDataTable* t = nullptr;
  // The failed open reports the OS "no such file" code and leaves nothing in the directory.
  EXPECT_EQ(CodeOf([&] { main_->dir->OpenTableObject("Missing", {}, t); }), OSTREL_OSENOENT);
  EXPECT_EQ(main_->dir->TableCount(), 0u);
}

TEST_F(DirectoryTest, MissingIndexIsRecreatedEmpty) {
  CreateTable("Names");
  std::filesystem::remove(Path("Names.IDX"));
  // The open is by a lower-case name, yet it still finds Names.DAT and writes a new, empty
  // Names.IDX.
  TDataTable* t = main_->Open("names");
  EXPECT_TRUE(t->IndexRecreated());
  EXPECT_TRUE(std::filesystem::exists(Path("Names.IDX")));
}

TEST_F(DirectoryTest, FileNamesPutTheExtensionInPlace) {
  CreateTable("Names");
  TDataTable* plain = main_->Open("Names");
  // A name given with ".dat" opens the same table as the bare name, since FileNameWith swaps in
  // the asked extension after the folder, e.g. folder_/Names.IDX for both.
  TDataTable* withExt = main_->Open("Names.dat");
  EXPECT_EQ(plain->FileNameWith(".IDX"), withExt->FileNameWith(".IDX"));
  EXPECT_EQ(plain->FileNameWith(".BLB"), folder_ + "/Names.BLB");
}

// Temporary names: five characters of the process, then a counter that every
// thread of the process shares; names whose table or stray files exist are
// skipped, and another process draws from a prefix of its own.
TEST_F(DirectoryTest, TempTableNamesAreUniquePerProcessAndSkipTakenNames) {
  const std::string first = main_->dir->MakeTempTableName(false);
  // A name is five prefix characters, a counter, then ".DAT": with a counter of 12 that is 5+2+4 =
  // 11 characters, so 10 to 14 allows counters of one to five digits.
  ASSERT_GE(first.size(), 10u);
  ASSERT_LE(first.size(), 14u);
  const std::string prefix = first.substr(0, 5);
  const uint32_t n = static_cast<uint32_t>(std::stoul(first.substr(5)));
  const auto name = [&](uint32_t k) { return prefix + std::to_string(k); };
  EXPECT_EQ(main_->dir->MakeTempTableName(false), name(n + 1) + ".DAT")
      << "not handed out twice, though not made";
  // Name n+2 becomes a real table and n+3 gets only a stray index file, so the draw after n+1
  // skips both and gives n+4.
  CreateTable(name(n + 2));
  // A stray index file alone also keeps its name from being handed out.
  std::FILE* stray = std::fopen(Path(name(n + 3) + ".IDX").c_str(), "w");
  std::fclose(stray);
  EXPECT_EQ(main_->dir->MakeTempTableName(false), name(n + 4) + ".DAT");
  EXPECT_TRUE(main_->dir->TableExists(name(n + 2), false));

  // A forked child draws a name and sends its five prefix characters one at a time; the parent
  // collects them until Receive gives '\0'.
  mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
    for (char c : main_->dir->MakeTempTableName(false).substr(0, 5)) parent.Send(c);
    return 0;
  });
  std::string childPrefix;
  for (char c = child.Receive(); c != '\0'; c = child.Receive()) childPrefix += c;
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(childPrefix.size(), 5u);
  EXPECT_NE(childPrefix, prefix);
}

// A temporary name is free only when no entry of the folder takes any of its
// three files: of any kind, and in any case (opening the name would reach
// an entry that differs in case only). Asked with its folder (for a
// creation that makes every file new), the name is not looked for on the
// disk: it comes with the folder as the file system spells it, and the
// exclusive creation is what refuses an entry there. A table made through a
// directory whose path is spelled in another case lands in that folder.
TEST_F(DirectoryTest, TempTableNamesPassOverEntriesOfAnyKindAndCase) {
  // Each case plants, for the next counter value, one of the three extensions in a mixed case, as
  // a file, a folder or a symlink to nothing. The draw must then skip to n+2 while TableNameTaken
  // reports n+1 as taken.
  enum TKind { kFile, kFolder, kLinkToNowhere };
  const std::pair<const char*, TKind> cases[] = {
      {".dat", kFile},   {".Idx", kFile},   {".blb", kFile},          {".BLB", kFile},
      {".DAT", kFolder}, {".idx", kFolder}, {".Blb", kLinkToNowhere},
  };
  TDataDirectory& dir = *main_->dir;
  for (const auto& [extension, kind] : cases) {
    SCOPED_TRACE(std::string(extension) + " kind " + std::to_string(kind));
    std::string folder = "unset";
    // Starting from "unset" shows that the call writes the folder, as folder_ plus a slash.
    const std::string first = dir.MakeTempTableName(false, &folder);
    EXPECT_EQ(folder, folder_ + "/");
    const std::string prefix = first.substr(0, 5);
    const uint32_t n = static_cast<uint32_t>(std::stoul(first.substr(5)));
    const std::string entry = Path(prefix + std::to_string(n + 1) + extension);
    if (kind == kFile) std::fclose(std::fopen(entry.c_str(), "w"));
    if (kind == kFolder) std::filesystem::create_directory(entry);
    if (kind == kLinkToNowhere) std::filesystem::create_symlink(folder_ + "/nowhere", entry);
    EXPECT_EQ(dir.MakeTempTableName(false), prefix + std::to_string(n + 2) + ".DAT");
    EXPECT_TRUE(dir.TableNameTaken(prefix + std::to_string(n + 1), false));
  }
  {
    std::string folder;
    // Asked with its folder, the draw does not look at the disk: the file planted under the exact
    // next name still comes back. The exclusive CreateNew is what refuses it, leaving that file at
    // size 0 and making no index.
    const std::string first = dir.MakeTempTableName(false, &folder);
    const std::string next = first.substr(0, 5) + std::to_string(std::stoul(first.substr(5)) + 1) + ".DAT";
    std::fclose(std::fopen(Path(next).c_str(), "w"));
    EXPECT_EQ(dir.MakeTempTableName(false, &folder), next);
    EXPECT_EQ(folder, folder_ + "/");
    TTableDefinition definition;
    TDataTable* table = nullptr;
    EXPECT_NE(CodeOf([&] {
                dir.CreateTableObject(next, definition, {.CreateNew = true, .ResolvedFolder = folder}, table);
              }),
              0);
    EXPECT_EQ(std::filesystem::file_size(Path(next)), 0u) << "the entry stays as it was";
    EXPECT_FALSE(std::filesystem::exists(Path(next.substr(0, next.size() - 4) + ".IDX")));
    std::filesystem::remove(Path(next));
  }

  // A directory whose path is spelled in another case than its folder.
  const std::string sub = folder_ + "/Work";
  std::filesystem::create_directory(sub);
  // The directory is opened as WORK while the folder on disk is Work; the resolved folder comes
  // back in the disk spelling, and the table's files land there.
  TDataDirectory* other = main_->session.OpenDataDir("Other", folder_ + "/WORK");
  std::string folder;
  const std::string name = other->MakeTempTableName(false, &folder);
  EXPECT_EQ(folder, sub + "/");
  TTableDefinition definition;
  TDataTable* table = nullptr;
  ASSERT_EQ(other->CreateTableObject(name, definition, {.CreateNew = true, .ResolvedFolder = folder}, table),
            0);
  EXPECT_TRUE(std::filesystem::exists(sub + "/" + name));
  EXPECT_EQ(table->FilesOpen(), true);
  // Once released, the table's files still exist, so the name counts both as an existing table and
  // as taken.
  ASSERT_EQ(other->ReleaseTableObject(table, {}), 0);
  EXPECT_TRUE(other->TableExists(name, false));
  EXPECT_TRUE(other->TableNameTaken(name, false));
  // The name is claimed by the creation: a second one refuses it.
  EXPECT_NE(CodeOf([&] {
              other->CreateTableObject(name, definition, {.CreateNew = true, .ResolvedFolder = folder},
                                       table);
            }),
            0);
  // The entry made in the block above was removed, and the temporary table went inside Work, so
  // neither adds to the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 8)
      << "the seven stray entries and the folder Work, no folder WORK";
}

TEST_F(DirectoryTest, TableInTransactionOutlivesItsLastCursor) {
  // Runs once ending with commit and once with rollback. Either way, the table opened inside the
  // transaction stays in the directory, files open and with an open count of 0, after its only
  // cursor is released. The single end of the transaction then drops it, because the second
  // StartTransaction did not nest.
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    CreateTable("Diary");
    TDataDirectory& dir = *main_->dir;
    dir.StartTransaction();
    dir.StartTransaction();  // nothing the second time
    TDataTable* t = main_->Open("Diary");
    EXPECT_TRUE(t->HeldByTransaction());
    ASSERT_EQ(dir.ReleaseTableObject(t, {}), 0);
    ASSERT_EQ(dir.TableCount(), 1u);
    EXPECT_TRUE(t->FilesOpen());
    EXPECT_EQ(t->OpenCount(), 0);
    if (commit) {
      dir.CommitTransaction();
    } else {
      dir.RollbackTransaction();
    }
    EXPECT_EQ(dir.TableCount(), 0u);
    EXPECT_FALSE(dir.InTransaction());
  }
}

TEST_F(DirectoryTest, RenameAndDeleteRefuseOpenTables) {
  CreateTable("Names", /*withBlob=*/true);
  TDataDirectory& dir = *main_->dir;
  TDataTable* t = main_->Open("Names");
  EXPECT_EQ(dir.RenameTableFiles("Names", "People", false, false), kTableInUse);
  EXPECT_EQ(dir.DeleteTableFiles("Names", false), kTableInUse);
  EXPECT_TRUE(std::filesystem::exists(Path("Names.DAT")));
  dir.ReleaseTableObject(t, {});

  EXPECT_EQ(dir.RenameTableFiles("Names", "People", false, false), 0);
  for (const char* f : {"People.DAT", "People.IDX", "People.BLB"})
    EXPECT_TRUE(std::filesystem::exists(Path(f)));
  EXPECT_FALSE(dir.TableExists("Names", false));
  std::filesystem::remove(Path("People.BLB"));  // a missing blob file is skipped
  EXPECT_EQ(dir.RenameTableFiles("People", "", true, false), 0);
  EXPECT_TRUE(std::filesystem::exists(Path("People.DBK")));
  EXPECT_TRUE(std::filesystem::exists(Path("People.IBK")));
  EXPECT_FALSE(std::filesystem::exists(Path("People.DAT")));

  CreateTable("Level");
  EXPECT_EQ(dir.DeleteTableFiles("level", false), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("Level.DAT")));
  EXPECT_FALSE(std::filesystem::exists(Path("Level.IDX")));
}

TEST_F(DirectoryTest, FailedRenameMovesNothing) {
  CreateTable("Names");
  // The index cannot move onto the existing People.IDX, and the data file must not move on its
  // own: Names.DAT stays and People.DAT never appears.
  std::FILE* blocker = std::fopen(Path("People.IDX").c_str(), "w");  // the index cannot move
  std::fclose(blocker);
  EXPECT_NE(CodeOf([&] { main_->dir->RenameTableFiles("Names", "People", false, false); }), OSTREL_NONE);
  EXPECT_TRUE(std::filesystem::exists(Path("Names.DAT")));
  EXPECT_FALSE(std::filesystem::exists(Path("People.DAT")));
}

TEST_F(DirectoryTest, TableNamesStayInsideTheFolder) {
  TDataDirectory& dir = *main_->dir;
  TDataTable* t = nullptr;
  TTableDefinition def;
  const std::function<void()> calls[] = {
      [&] { dir.OpenTableObject("../Names", {}, t); },
      [&] { dir.CreateTableObject("/tmp/evil", def, {}, t); },
      [&] { dir.TableExists("..\\Names", false); },
      [&] { dir.DeleteTableFiles("C:\\Data\\Names", false); },
      [&] { dir.RenameTableFiles("Names", "../Names", false, false); },
  };
  // Each path that leaves the folder (a parent step, an absolute path, a backslash or drive form)
  // fails with the OS access-denied code, and none leaves a table object.
  for (const auto& call : calls) EXPECT_EQ(CodeOf(call), OSTREL_OSEACCES);
  EXPECT_EQ(dir.TableCount(), 0u);
}

TEST_F(DirectoryTest, ExclusiveTableWritesAtCloseUnlessTemporaryDiscards) {
  const struct {
    bool temporary;
    bool discard;
    int writes;
  } cases[] = {{false, false, 1}, {false, true, 1}, {true, false, 1}, {true, true, 0}};
  for (const auto& c : cases) {
    CreateTable("Work");
    TDataTable* t = nullptr;
    ASSERT_EQ(main_->dir->OpenTableObject("Work", {.Temporary = c.temporary, .Exclusive = true}, t), 0);
    TFakeTableFiles& files = FakeFiles(*t);
    // Touch marks the data dirty, so the write at close counts as one record write; recordWrites
    // counts only writes that happened.
    files.Touch();
    const int before = files.calls.recordWrites;
    t->Close(c.discard);
    EXPECT_EQ(files.calls.recordWrites - before, c.writes) << c.temporary << c.discard;
    main_->dir->ReleaseTableObject(t, {.Discard = c.discard});
  }
}

TEST_F(DirectoryTest, ReadOnlyAttributeTakesNoLocks) {
  CreateTable("Grade");
  // With the data file made mode 0444, the table reports the read-only attribute, each lock call
  // returns false, and record 1 is not reported locked.
  ASSERT_EQ(::chmod(Path("Grade.DAT").c_str(), 0444), 0);
  TDataTable* t = main_->Open("Grade");
  EXPECT_TRUE(t->ReadOnlyAttribute());
  EXPECT_TRUE(t->ReadOnly());
  EXPECT_FALSE(t->LockRecord(1));
  EXPECT_FALSE(t->LockForWrite());
  EXPECT_FALSE(t->LockForRead());
  EXPECT_FALSE(t->IsRecordLocked(1));
}

}  // namespace
}  // namespace ostrel::test
