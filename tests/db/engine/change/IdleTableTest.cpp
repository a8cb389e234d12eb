// Idle tables: a table whose last cursor closed keeps its files and caches
// for a quick reopen, gives back every lock as a close does, and is reopened
// only when it is still the same, unchanged table.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/TableRestructure.h"
#include "db/storage/FileList.h"
#include "tests/db/engine/change/ChangeFixture.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

using mavrel::test::TChildProcess;
using TNames = std::vector<std::string>;

class IdleTable : public ChangeTest {
 protected:
  static void Append(TStation& station, int32_t id, const std::string& name, bool exclusive = false) {
    auto c = station.Open("Items", exclusive);
    std::vector<uint8_t> buffer = Item(*c, id, name);
    c->AppendRecord(buffer.data(), true);
  }
  // The names in key order, read through a new cursor that is closed again.
  static TNames Names(TStation& station, const std::string& table = "Items") {
    auto c = station.Open(table);
    TNames names;
    c->SetToBegin();
    std::vector<uint8_t> buffer(c->GetRecordSize());
    while (c->GetNextRecord(buffer.data()) == OSTREL_NONE) names.push_back(Text(*c, buffer.data(), fName));
    return names;
  }
};

TEST_F(IdleTable, AnotherProcessFindsItClosedAndItSeesWhatTheOtherDid) {
  OSTREL_LOCAL_ONLY("keeps this process's own files open while idle");
  // Forked before this process opens the table, so the child's files and
  // locks are its own, as on another workstation.
  TChildProcess child([&](TChildProcess& parent) {
    if (parent.Receive() != 'a') return 1;
    {
      // Sole use is granted: the idle table holds no open-mode lock.
      TStation other(folder_);
      Append(other, 2, "Bob", true);
    }
    parent.Send('b');
    if (parent.Receive() != 'c') return 2;
    {
      // Replaced by new files of the same name.
      TStation other(folder_);
      NewCursor(*other.dir, "Items", true)->DeleteTable();
      CreateFlushedTable(*other.dir, "Items", ItemsDefinition());
      Append(other, 7, "Gus");
    }
    parent.Send('d');
    if (parent.Receive() != 'e') return 3;
    {
      TStation other(folder_);
      NewCursor(*other.dir, "Items", false)->RenameTable("Moved");
    }
    parent.Send('f');
    return 0;
  });
  CreateTable("Items", ItemsDefinition());
  Append(*a_, 1, "Ann");
  EXPECT_EQ(Names(*a_), TNames{"Ann"});
  EXPECT_EQ(a_->dir->IdleTableCount(), 1u);
  EXPECT_EQ(a_->dir->TableCount(), 0u);

  child.Send('a');
  ASSERT_EQ(child.Receive(), 'b');
  EXPECT_EQ(Names(*a_), (TNames{"Ann", "Bob"}));
  child.Send('c');
  ASSERT_EQ(child.Receive(), 'd');
  EXPECT_EQ(Names(*a_), TNames{"Gus"});
  child.Send('e');
  ASSERT_EQ(child.Receive(), 'f');
  EXPECT_EQ(CodeOf([&] { a_->Open("Items"); }), OSTREL_OSENOENT);
  EXPECT_EQ(Names(*a_, "Moved"), TNames{"Gus"});
  EXPECT_EQ(child.Wait(), 0);
}

// A child forked while the table is idle here inherits the kept descriptors,
// whose open file descriptions (and locks) it would share with this process:
// it opens its own, so its sole use keeps this process out, and this process
// reopens the table afterwards as usual.
TEST_F(IdleTable, AChildForkedWhileItIsIdleOpensItsOwnFiles) {
  OSTREL_LOCAL_ONLY("keeps this process's own files open while idle");
  CreateTable("Items", ItemsDefinition());
  Append(*a_, 1, "Ann");
  ASSERT_EQ(a_->dir->IdleTableCount(), 1u);
  TChildProcess child([&](TChildProcess& parent) {
    TStation other(folder_);
    auto sole = other.Open("Items", true);
    std::vector<uint8_t> buffer = Item(*sole, 2, "Bob");
    sole->AppendRecord(buffer.data(), true);
    parent.Send('a');
    if (parent.Receive() != 'b') return 1;
    sole->CloseCursor();
    parent.Send('c');
    return parent.Receive() == 'd' ? 0 : 2;
  });
  ASSERT_EQ(child.Receive(), 'a');
  EXPECT_EQ(CodeOf([&] { a_->Open("Items"); }), OSTREL_OSEACCES);
  child.Send('b');
  ASSERT_EQ(child.Receive(), 'c');
  // The child still runs, holding the descriptors it inherited.
  EXPECT_EQ(Names(*a_), (TNames{"Ann", "Bob"}));
  {
    auto sole = a_->Open("Items", true);
    EXPECT_EQ(sole->GetRecordCount(), 2);
  }
  child.Send('d');
  EXPECT_EQ(child.Wait(), 0);
}

// A table reopened from idle takes nothing on trust: what another process
// changed meanwhile is seen (a record changed alone, then one added), and a
// write a dead writer left unfinished is repaired.
TEST_F(IdleTable, AReopenSeesAndRepairsWhatHappenedWhileIdle) {
  OSTREL_LOCAL_ONLY("keeps this process's own files open while idle");
  CreateTable("Items", ItemsDefinition());
  Append(*a_, 1, "Ann", true);
  const auto scoreOfAnn = [&] {
    auto c = a_->Open("Items", true);
    return Int(*c, Goto(*c, 1).data(), fScore);
  };
  const int32_t score = scoreOfAnn();
  ASSERT_EQ(a_->dir->IdleTableCount(), 1u);
  TChildProcess child([&](TChildProcess& parent) {
    {
      TStation other(folder_);
      auto c = other.Open("Items", true);
      std::vector<uint8_t> ann = Goto(*c, 1);
      SetInt(*c, ann, fScore, score + 1);
      c->ModifyRecord(ann.data(), true, true);
    }
    parent.Send('a');
    if (parent.Receive() != 'b') return 1;
    {
      TStation other(folder_);
      Append(other, 2, "Bob", true);
    }
    parent.Send('c');
    return 0;
  });
  ASSERT_EQ(child.Receive(), 'a');
  EXPECT_EQ(scoreOfAnn(), score + 1);
  child.Send('b');
  ASSERT_EQ(child.Receive(), 'c');
  ASSERT_EQ(child.Wait(), 0);
  {
    auto c = a_->Open("Items", true);
    EXPECT_EQ(c->GetRecordCount(), 2);
  }

  // A dead writer's unfinished change, left while the table is idle here
  // (opened exclusively, then shared: the second shared open is a reopen
  // from idle too).
  const std::string data = FileBytes(Path("Items.DAT"));
  ASSERT_EQ(data[126], 0);
  for (bool exclusive : {true, false}) {
    if (!exclusive) {
      EXPECT_EQ(Names(*a_), (TNames{"Ann", "Bob"}));
      EXPECT_EQ(Names(*a_), (TNames{"Ann", "Bob"}));
    }
    {
      std::fstream file(Path("Items.DAT"), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(126);
      file.put(1);
      file.seekp(0, std::ios::end);
      file << std::string(300, 'x');
    }
    ASSERT_EQ(a_->dir->IdleTableCount(), 1u);
    {
      auto c = a_->Open("Items", exclusive);
      EXPECT_EQ(c->GetRecordCount(), 2);
    }
    EXPECT_EQ(FileBytes(Path("Items.DAT")).size(), data.size()) << exclusive;
    EXPECT_EQ(FileBytes(Path("Items.DAT"))[126], 0) << exclusive;
  }
  EXPECT_EQ(Names(*a_), (TNames{"Ann", "Bob"}));
}

// A shared reopen whose mapped headers show nothing moved takes no lock; one
// that another process changed meanwhile still sees the change at once, in
// both detection modes, although the changed record sits in the idle
// table's cache (a default-mode read of a cached record takes no lock).
TEST_F(IdleTable, ASharedReopenSeesARecordChangedWhileIdle) {
  OSTREL_LOCAL_ONLY("keeps this process's own files open while idle");
  CreateTable("Items", ItemsDefinition());
  Append(*a_, 1, "Ann");
  for (bool strict : {false, true}) {
    a_->session.SetStrictChangeDetection(strict);
    // Read along the primary index, through the record cache.
    const auto scoreOfAnn = [&] {
      auto c = a_->Open("Items");
      c->SetToBegin();
      std::vector<uint8_t> buffer(c->GetRecordSize());
      EXPECT_EQ(c->GetNextRecord(buffer.data()), OSTREL_NONE);
      return Int(*c, buffer.data(), fScore);
    };
    const int32_t score = scoreOfAnn();
    // Unchanged reopens keep serving the same record.
    EXPECT_EQ(scoreOfAnn(), score) << strict;
    ASSERT_EQ(a_->dir->IdleTableCount(), 1u);
    TChildProcess child([&](TChildProcess& parent) {
      {
        TStation other(folder_);
        auto c = other.Open("Items");
        std::vector<uint8_t> ann = Goto(*c, 1);
        SetInt(*c, ann, fScore, score + 1);
        c->ModifyRecord(ann.data(), true, true);
      }
      parent.Send('a');
      return 0;
    });
    ASSERT_EQ(child.Receive(), 'a');
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_EQ(scoreOfAnn(), score + 1) << strict;
    EXPECT_EQ(scoreOfAnn(), score + 1) << strict;
  }
}

// A shared cursor opened from an idle table and switched to another order
// goes by the watches its table kept when nothing moved, and looks under the
// lock when another process wrote: while the table was idle, or after the
// cursor opened and before the switch. Each round changes Ann's score and
// adds a record; the switched cursor reads both in natural order and along
// the name index, with default and strict change detection.
TEST_F(IdleTable, ASharedCursorSwitchedAfterItsReopenSeesWhatAnotherProcessWrote) {
  OSTREL_LOCAL_ONLY("keeps this process's own files open while idle");
  CreateTable("Items", ItemsDefinition());
  Append(*a_, 1, "Ann");
  struct TCase {
    bool strict;
    bool afterOpen;
    uint8_t index;
  };
  const TCase cases[] = {{false, false, kNaturalOrder}, {false, true, kNaturalOrder}, {false, false, 1},
                         {false, true, 1},              {true, false, kNaturalOrder}, {true, true, kNaturalOrder},
                         {true, false, 1},              {true, true, 1}};
  // Ann's score and the names, read in `index` order by a switched cursor.
  const auto read = [&](TDataCursor& c, uint8_t index) {
    c.SetIndexNo(index);
    c.SetToBegin();
    std::vector<uint8_t> buffer(c.GetRecordSize());
    int32_t score = -1;
    TNames names;
    while (c.GetNextRecord(buffer.data()) == OSTREL_NONE) {
      names.push_back(Text(c, buffer.data(), fName));
      if (names.back() == "Ann") score = Int(c, buffer.data(), fScore);
    }
    return std::make_pair(score, names);
  };
  TNames expected{"Ann"};
  int32_t round = 0;
  for (const TCase& test : cases) {
    ++round;
    const std::string what = std::string(test.strict ? "strict" : "default") +
                             (test.afterOpen ? ", written after the open" : ", written while idle") +
                             ", index " + std::to_string(test.index);
    a_->session.SetStrictChangeDetection(test.strict);
    // Unchanged reopens: the second one goes by the watches kept from the first.
    for (int i = 0; i < 2; ++i) {
      auto c = a_->Open("Items");
      EXPECT_EQ(read(*c, test.index).second.size(), expected.size()) << what;
    }
    ASSERT_EQ(a_->dir->IdleTableCount(), 1u) << what;
    const int32_t score = 10 + round;
    const std::string name = "Name" + std::to_string(round);
    const auto write = [&] {
      TChildProcess child([&](TChildProcess& parent) {
        {
          TStation other(folder_);
          auto c = other.Open("Items");
          std::vector<uint8_t> ann = Goto(*c, 1);
          SetInt(*c, ann, fScore, score);
          c->ModifyRecord(ann.data(), true, true);
          std::vector<uint8_t> added = Item(*c, 100 + round, name);
          c->AppendRecord(added.data(), true);
        }
        parent.Send('a');
        return 0;
      });
      ASSERT_EQ(child.Receive(), 'a');
      ASSERT_EQ(child.Wait(), 0);
    };
    if (!test.afterOpen) write();
    auto c = a_->Open("Items");
    if (test.afterOpen) write();
    expected.push_back(name);
    const auto [seenScore, names] = read(*c, test.index);
    EXPECT_EQ(seenScore, score) << what;
    TNames sorted = names;
    std::sort(sorted.begin(), sorted.end());
    TNames wanted = expected;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(sorted, wanted) << what;
    if (test.index == 1) {
      EXPECT_EQ(names, wanted) << what;
    }
  }
}

// A reader that took over another process's index header while its cursor
// was open holds it as read, not as changed: its table going idle writes
// nothing back over the next writer's header (which would leave both with
// the same change counter, so the reopen trusted index pages without the
// later record, and the stored header stale).
TEST_F(IdleTable, AReaderGoingIdleKeepsTheNextWritersIndexHeader) {
  OSTREL_LOCAL_ONLY("keeps this process's own files open while idle");
  TChildProcess child([&](TChildProcess& parent) {
    for (const auto& [go, done, id, name] : {std::tuple{'a', 'b', 2, "Bob"}, std::tuple{'c', 'd', 3, "Cy"}}) {
      if (parent.Receive() != go) return 1;
      {
        TStation other(folder_);
        Append(other, id, name);
      }
      parent.Send(done);
    }
    return 0;
  });
  CreateTable("Items", ItemsDefinition());
  Append(*a_, 1, "Ann");
  {
    auto c = a_->Open("Items");
    std::vector<uint8_t> buffer(c->GetRecordSize());
    const auto count = [&] {
      int n = 0;
      c->SetToBegin();
      while (c->GetNextRecord(buffer.data()) == OSTREL_NONE) ++n;
      return n;
    };
    EXPECT_EQ(count(), 1);
    child.Send('a');
    ASSERT_EQ(child.Receive(), 'b');
    EXPECT_EQ(count(), 2);  // the child's headers taken over
    child.Send('c');
    ASSERT_EQ(child.Receive(), 'd');
  }  // the cursor closes, the table goes idle
  EXPECT_EQ(Names(*a_), (TNames{"Ann", "Bob", "Cy"}));
  TStation third(folder_);
  EXPECT_EQ(Names(third), (TNames{"Ann", "Bob", "Cy"}));
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(IdleTable, ThisProcessSharesRestructuresDeletesAndRenamesAroundIt) {
  OSTREL_LOCAL_ONLY("keeps this process's own files open while idle");
  CreateTable("Items", ItemsDefinition());
  Append(*a_, 1, "Ann");
  ASSERT_EQ(a_->dir->IdleTableCount(), 1u);

  // Another session takes sole use while A's table is idle; A waits its turn.
  {
    auto sole = B().Open("Items", true);
    EXPECT_EQ(CodeOf([&] { a_->Open("Items"); }), OSTREL_OSEACCES);
    std::vector<uint8_t> buffer = Item(*sole, 2, "Bob");
    sole->AppendRecord(buffer.data(), true);
  }
  EXPECT_EQ(Names(*a_), (TNames{"Ann", "Bob"}));

  // A restructure through the same directory replaces the files.
  TTableDefinition wider = ItemsDefinition();
  wider.Fields.push_back(Field("Extra", fldInteger));
  NumberFields(wider.Fields);
  NewCursor(*a_->dir, "Items", true)->RestructureTable(wider, {});
  {
    auto c = a_->Open("Items");
    EXPECT_EQ(c->CursorFieldCount(), 8);
  }
  EXPECT_EQ(Names(*a_), (TNames{"Ann", "Bob"}));

  // Another session deletes it while it is idle here.
  NewCursor(*B().dir, "Items", false)->DeleteTable();
  EXPECT_FALSE(std::filesystem::exists(Path("Items.DAT")));
  EXPECT_EQ(CodeOf([&] { a_->Open("Items"); }), OSTREL_OSENOENT);

  // Renamed and deleted through the directory that keeps it idle.
  CreateTable("Items", ItemsDefinition());
  Append(*a_, 3, "Cy");
  NewCursor(*a_->dir, "Items", false)->RenameTable("Moved");
  EXPECT_EQ(CodeOf([&] { a_->Open("Items"); }), OSTREL_OSENOENT);
  EXPECT_EQ(Names(*a_, "Moved"), TNames{"Cy"});
  NewCursor(*a_->dir, "Moved", false)->DeleteTable();
  EXPECT_FALSE(std::filesystem::exists(Path("Moved.DAT")));
  EXPECT_EQ(a_->dir->IdleTableCount(), 0u);
}

TEST_F(IdleTable, AnEncryptedTableChecksThePasswordAtEveryOpen) {
  OSTREL_LOCAL_ONLY("keeps this process's own files open while idle");
  TTableDefinition definition = ItemsDefinition();
  definition.Encrypted = true;
  definition.Password = "Secret";
  a_->session.AddPassword("Secret");
  CreateTable("Items", definition);
  Append(*a_, 1, "Ann");
  ASSERT_EQ(a_->dir->IdleTableCount(), 1u);

  a_->session.DelAllPasswords();
  EXPECT_EQ(CodeOf([&] { a_->Open("Items"); }), OSTREL_NOTSUFFTABLERIGHTS);
  a_->session.AddPassword("Secret");
  EXPECT_EQ(Names(*a_), TNames{"Ann"});

  // Another session gives the table a new password while it is idle here.
  B().session.AddPassword("Secret");
  B().Open("Items", true)->UpdateTableInfo("Changed", "", 0, 0, 0);
  EXPECT_EQ(CodeOf([&] { a_->Open("Items"); }), OSTREL_NOTSUFFTABLERIGHTS);
  a_->session.AddPassword("Changed");
  EXPECT_EQ(Names(*a_), TNames{"Ann"});
}

// Idle tables beyond the idle share of the buffer settings close, oldest
// first; the most recent one stays with its caches, and all read back whole.
TEST_F(IdleTable, OlderIdleTablesCloseBeyondTheIdleShare) {
  OSTREL_LOCAL_ONLY("counts this process's idle caches");
  constexpr uint32_t kData = 1u << 20, kIndex = 256u << 10, kBlob = 8192;
  a_->session.SetBufferSettings(kData, 100000, kIndex, kBlob, 16);
  TTableDefinition wide = ItemsDefinition();
  wide.Fields.push_back(Field("Wide", fldString, 200));
  NumberFields(wide.Fields);
  // Enough records that two tables' caches of what was looked up exceed
  // the share: a lookup caches the records it read, not whole blocks.
  constexpr int32_t kRecords = 6000;
  CreateTable("T1", wide);
  {
    auto c = a_->Open("T1", true);
    for (int32_t id = 1; id <= kRecords; ++id) {
      std::string name = std::to_string(id);
      name.insert(0, 1, 'N');
      std::vector<uint8_t> buffer = Item(*c, id, name);
      c->AppendRecord(buffer.data(), true);
    }
  }
  for (const char* copy : {"T2", "T3"}) {
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
      std::filesystem::copy_file(Path(std::string("T1") + extension), Path(copy + std::string(extension)));
    }
  }
  const TNames tables = {"T1", "T2", "T3"};
  // Reads a table back whole, then fills its cache: a walk longer than the
  // record cache reads ahead past it, so lookups of each record fill it.
  const auto readAll = [&](const std::string& name) {
    EXPECT_EQ(Names(*a_, name).size(), static_cast<size_t>(kRecords));
    auto c = a_->Open(name);
    for (int32_t n = 1; n <= kRecords; ++n) Goto(*c, static_cast<uint32_t>(n));
  };
  for (const std::string& name : tables) readAll(name);
  // Two tables' caches are more than the share allows.
  const std::vector<size_t> cached = a_->dir->IdleCachedBytes();
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_GT(2 * cached.back(),
            std::max<size_t>(TDataDirectory::kIdleCacheFloor,
                             (size_t{kData} + kIndex + kBlob) / TDataDirectory::kIdleShare));
  EXPECT_EQ(TFileList::Global().Count(), 3u);
  readAll("T1");
  EXPECT_EQ(a_->dir->IdleTableCount(), 1u);
}

TEST_F(IdleTable, ADirectoryKeepsTheMostRecentlyClosedAndClosesThemAtItsEnd) {
  OSTREL_LOCAL_ONLY("counts this process's idle tables");
  const size_t tables = TDataDirectory::kIdleTables + 2;
  for (size_t i = 0; i < tables; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'T');
    CreateTable(name, ItemsDefinition());
    a_->Open(name)->CloseCursor();
  }
  EXPECT_EQ(a_->dir->IdleTableCount(), TDataDirectory::kIdleTables);
  EXPECT_EQ(a_->dir->TableCount(), 0u);
  // Three files each (the memo has a blob file), and none of the oldest.
  EXPECT_EQ(TFileList::Global().Count(), 3 * TDataDirectory::kIdleTables);
  a_->session.CloseDataDir(a_->dir);
  a_->dir = nullptr;
  EXPECT_EQ(TFileList::Global().Count(), 0u);
}

}  // namespace
}  // namespace ostrel::test
