// The index file: its header layout, descriptor rules, temporary indexes,
// page allocation and persistence.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/db/storage/index/IndexTestSupport.h"

namespace ostrel::indextest {
namespace {

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

class IndexFileTest : public ::testing::Test {
 protected:
  IndexFileTest() {
    table.AddField(1, "Code", 1, 20);
    table.AddField(2, "Notes", 3, 0, 22);
    table.AddField(3, "Qty", 6, 0);
    dir = std::filesystem::temp_directory_path() /
          ("ostrel-index-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    table.FakeSession.TempDir = dir.string() + "/";
  }
  ~IndexFileTest() override { std::filesystem::remove_all(dir); }

  std::unique_ptr<TIndexFile> Create(const std::string& name = "Items.IDX") {
    auto file = std::make_unique<TIndexFile>(table);
    file->FileName = (dir / name).string();
    file->CreateFile();
    file->WriteHeader(false);
    return file;
  }
  std::unique_ptr<TIndexFile> Reopen(std::unique_ptr<TIndexFile> file) {
    const std::string name = file->FileName;
    file->Close();
    file = std::make_unique<TIndexFile>(table);
    file->FileName = name;
    file->Open();
    return file;
  }
  std::vector<uint8_t> Stored(const std::string& name = "Items.IDX") {
    std::ifstream in(dir / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TFakeTable table;
  std::filesystem::path dir;
};

TEST_F(IndexFileTest, NewFileHoldsTheSystemSlots) {
  auto file = Create();
  const std::vector<uint8_t> b = Stored();
  ASSERT_EQ(b.size(), 4096u);
  EXPECT_EQ(b[8], 5);           // version
  EXPECT_EQ(U32(b, 9), 1u);     // next page
  EXPECT_EQ(b[13], 0);          // no secondary indexes
  EXPECT_EQ(U32(b, 3974), 0u);  // records
  EXPECT_EQ(b[3978], 0);        // has a primary index slot
  const size_t deleted = 14 + 120 * 31, text = 14 + 120 * 32;
  EXPECT_EQ(std::string(b.begin() + deleted, b.begin() + deleted + 12), std::string("\x0bSys Deleted"));
  EXPECT_EQ(b[deleted + 31] | b[deleted + 32] << 8, 5);
  EXPECT_EQ(b[deleted + 36], 0);
  EXPECT_EQ(std::string(b.begin() + text, b.begin() + text + 9), std::string("\x08Sys Text"));
  EXPECT_EQ(b[text + 31] | b[text + 32] << 8, 68);
  EXPECT_EQ(b[text + 36], 3);
  EXPECT_EQ(text + 120, 3974u);
}

TEST_F(IndexFileTest, RefusedDefinitionsLeaveTheHeaderAlone) {
  auto file = Create();
  TIndexDesc primary = MakeDesc("", 22, TKeyCompression::None, true);
  file->DefinePrimaryIndex(primary);
  file->AddIndexDesc(MakeDesc("ByCode", 22, TKeyCompression::None, false));
  file->WriteHeader(false);
  const TIndexHeader before = file->Header();

  TIndexDesc blob = MakeDesc("ByNotes", 10, TKeyCompression::None, false);
  blob.SetFieldNumber(0, 2);
  TIndexDesc tooMany = MakeDesc("Wide", 22, TKeyCompression::None, false);
  tooMany.SetFieldCount(17);
  TIndexDesc missing = MakeDesc("Ghost", 22, TKeyCompression::None, false);
  missing.SetFieldNumber(0, 9);
  TIndexDesc huge = MakeDesc("Huge", 600, TKeyCompression::None, false);
  struct TCase {
    const char* Name;
    std::function<void()> Action;
    TEngineErrorCode Code;
  };
  const std::vector<TCase> cases = {
      {"primary again", [&] { file->DefinePrimaryIndex(primary); }, OSTREL_PRIMARYKEYREDEFINE},
      {"name in other case",
       [&] { file->AddIndexDesc(MakeDesc("bycode ", 22, TKeyCompression::None, false)); },
       OSTREL_INDEXEXISTS},
      {"no name", [&] { file->AddIndexDesc(MakeDesc("", 22, TKeyCompression::None, false)); },
       OSTREL_INDEXNAMEREQUIRED},
      {"digit first", [&] { file->AddIndexDesc(MakeDesc("1st", 22, TKeyCompression::None, false)); },
       OSTREL_INVALIDINDEXNAME},
      {"blob key field", [&] { file->AddIndexDesc(blob); }, OSTREL_SEARCHCOLREQD},
      {"17 key fields", [&] { file->AddIndexDesc(tooMany); }, OSTREL_INDEXLIMIT},
      {"unknown field", [&] { file->AddIndexDesc(missing); }, OSTREL_INVALIDIDXDESC},
      {"key too long for a page", [&] { file->AddIndexDesc(huge); }, OSTREL_INVALIDIDXDESC},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Raised(c.Action), c.Code);
    EXPECT_EQ(file->Header().Bytes, before.Bytes);
  }
  for (int i = 2; i <= 30; ++i)
    file->AddIndexDesc(MakeDesc(std::string("I").append(std::to_string(i)), 22, TKeyCompression::None, false));
  EXPECT_EQ(Raised([&] { file->AddIndexDesc(MakeDesc("I31", 22, TKeyCompression::None, false)); }),
            OSTREL_INDEXLIMIT);
  EXPECT_TRUE(file->IndexNameExists("i30"));
  EXPECT_FALSE(file->IndexNameExists("I31"));
  file->VerifyHeader();
}

TEST_F(IndexFileTest, DeletedIndexHandsItsFreePagesToTheNextOne) {
  auto file = Create();
  for (const char* name : {"A", "B", "C"})
    file->AddIndexDesc(MakeDesc(name, 22, TKeyCompression::None, false));
  file->SetFreePageHead(2, 7);
  file->SetRootPage(2, 5);
  file->DeleteIndexDesc(2, true);
  EXPECT_EQ(file->GetIndexCount(), 2);
  EXPECT_EQ(file->GetIndexDesc(1).Name(), "A");
  EXPECT_EQ(file->GetIndexDesc(2).Name(), "C");
  EXPECT_EQ(file->GetIndexDesc(3).Name(), "B");
  EXPECT_EQ(file->AddIndexDesc(MakeDesc("D", 22, TKeyCompression::None, false)), 3);
  EXPECT_EQ(file->GetIndexDesc(3).Name(), "D");
  EXPECT_EQ(file->GetRootPageNumber(3), 0u);
  EXPECT_EQ(file->GetFreePageHead(3), 7u);

  file->DefinePrimaryIndex(MakeDesc("", 22, TKeyCompression::None, true));
  file->DeleteIndexDesc(0, false);
  EXPECT_TRUE(file->GetNoPrimaryIndex());
  EXPECT_EQ(file->GetIndexDesc(0).KeySize(), 0);
}

TEST_F(IndexFileTest, AllocatedPagesComeFromTheFreeChainFirst) {
  auto file = Create();
  file->AddIndexDesc(MakeDesc("A", 22, TKeyCompression::None, false));
  TFakeCursor cursor(table);
  TPage* page = nullptr;
  file->AllocatePage(cursor, page);
  EXPECT_EQ(page->PageNumber(), 1u);
  EXPECT_EQ(file->GetNextPageNumber(1), 2u);
  file->FreePage(cursor, page);
  file->ReleasePage(page);
  EXPECT_EQ(file->GetFreePageHead(1), 1u);
  file->AllocatePage(cursor, page);
  EXPECT_EQ(page->PageNumber(), 1u);
  EXPECT_EQ(file->GetFreePageHead(1), 0u);
  EXPECT_EQ(file->GetNextPageNumber(1), 2u);
  file->ReleasePage(page);
  EXPECT_EQ(Raised([&] { file->GetPage(cursor, 0, page, false); }), OSTREL_INDEXCORRUPT);
}

// Temporary indexes never reach the stored header, keep their pages in a
// file of their own, and disappear with it when the table closes; indexes
// added after one are stored in the places they will have on reopening.
TEST_F(IndexFileTest, TemporaryIndexesStayOutOfTheFile) {
  auto file = Create();
  file->AddIndexDesc(MakeDesc("A", 22, TKeyCompression::None, false));
  TIndexDesc temp = MakeDesc("Tmp", 22, TKeyCompression::None, false);
  temp.SetTemporary(true);
  EXPECT_EQ(file->AddIndexDesc(temp), 2);
  file->AddIndexDesc(MakeDesc("B", 22, TKeyCompression::None, false));
  ASSERT_NE(file->TemporaryFile(), nullptr);
  const std::string tempName = file->TemporaryFile()->FileName;
  EXPECT_TRUE(std::filesystem::exists(tempName));

  TFakeCursor cursor(table);
  cursor.Slot = 2;
  TTreeDriver tree(*file, cursor);
  std::vector<std::pair<std::string, uint32_t>> keys;
  for (uint32_t i = 0; i < 500; ++i) {
    std::string k(22, static_cast<char>('a' + i % 26));
    k[0] = static_cast<char>(i >> 8);
    k[1] = static_cast<char>(i);
    tree.Insert(k, i + 1);
    keys.emplace_back(k, i + 1);
  }
  EXPECT_EQ(tree.Check(keys), "");
  EXPECT_EQ(file->GetNextPageNumber(1), 1u);  // the table's own pages untouched
  file->FlushPages(true);
  EXPECT_EQ(tree.Check(keys), "");
  file->WriteHeader(true);

  const std::vector<uint8_t> b = Stored();
  EXPECT_EQ(b[13], 2);
  EXPECT_EQ(b[14 + 120 * 2], 1);  // slot 2 holds "B"
  EXPECT_EQ(b[14 + 120 * 2 + 1], 'B');
  EXPECT_EQ(file->GetIndexCount(), 3);

  file = Reopen(std::move(file));
  EXPECT_FALSE(std::filesystem::exists(tempName));
  EXPECT_EQ(file->GetIndexCount(), 2);
  EXPECT_EQ(file->GetIndexDesc(2).Name(), "B");
}

TEST_F(IndexFileTest, PagesSurviveReopeningPlainAndEncrypted) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    table.Encrypted = encrypted;
    const std::string name = encrypted ? "Enc.IDX" : "Plain.IDX";
    auto file = Create(name);
    TIndexDesc none;
    file->DefinePrimaryIndex(none);  // no key fields: a table without primary index
    file->AddIndexDesc(MakeDesc("A", 30, TKeyCompression::Full, true));
    TFakeCursor cursor(table);
    std::vector<std::pair<std::string, uint32_t>> keys;
    {
      TTreeDriver tree(*file, cursor);
      for (uint32_t i = 0; i < 2000; ++i) {
        std::string k(30, '\0');
        k[0] = static_cast<char>('A' + i % 7);
        k[1] = static_cast<char>(i >> 8);
        k[2] = static_cast<char>(i);
        tree.Insert(k, i + 1);
        keys.emplace_back(k, i + 1);
      }
      std::sort(keys.begin(), keys.end());
    }
    file->FlushPages(false);
    file->WriteHeader(false);
    file = Reopen(std::move(file));
    TTreeDriver tree(*file, cursor);
    EXPECT_EQ(tree.Check(keys), "");
    file->VerifyHeader();
    const std::vector<uint8_t> b = Stored(name);
    EXPECT_EQ(b.size(), 4096u * (file->GetLastPageNumber() + 1));
    EXPECT_EQ(b[8] == 5, !encrypted);
  }
}

TEST_F(IndexFileTest, DamagedHeadersAreRefusedAtOpen) {
  struct TCase {
    const char* Name;
    size_t Offset;
    uint8_t Value;
    TEngineErrorCode Code;
  };
  const TCase cases[] = {
      {"old version", 8, 4, OSTREL_OLDVERSION},
      {"index count", 13, 40, OSTREL_HEADERCORRUPT},
      {"key size past the limit", 14 + 120 + 32, 0x20, OSTREL_HEADERCORRUPT},
      {"unknown compression", 14 + 120 + 36, 9, OSTREL_HEADERCORRUPT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto file = Create();
    file->AddIndexDesc(MakeDesc("A", 22, TKeyCompression::None, false));
    file->WriteHeader(false);
    file->Close();
    {
      std::fstream f(dir / "Items.IDX", std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(c.Offset));
      f.put(static_cast<char>(c.Value));
    }
    TIndexFile again(table);
    again.FileName = (dir / "Items.IDX").string();
    EXPECT_EQ(Raised([&] { again.Open(); }), c.Code);
    EXPECT_FALSE(again.Opened());
  }
}

TEST_F(IndexFileTest, VerifyHeaderFindsInconsistentDescriptors) {
  auto file = Create();
  file->DefinePrimaryIndex(MakeDesc("", 22, TKeyCompression::None, true));
  file->AddIndexDesc(MakeDesc("A", 22, TKeyCompression::None, false));
  file->AddIndexDesc(MakeDesc("B", 22, TKeyCompression::None, false));
  file->VerifyHeader();
  TIndexDesc renamed = file->GetIndexDesc(2);
  renamed.SetName("a ");
  file->UpdateIndexDesc(2, renamed);
  EXPECT_EQ(Raised([&] { file->VerifyHeader(); }), OSTREL_HEADERCORRUPT);
  renamed.SetName("B");
  file->UpdateIndexDesc(2, renamed);
  file->SetRootPage(1, 3);  // no such page yet
  EXPECT_EQ(Raised([&] { file->VerifyHeader(); }), OSTREL_HEADERCORRUPT);
}

// What a leaf of uncompressed keys of that size takes in memory: a full
// page of entries and room for one more (key and record number each).
size_t LeafBytes(size_t keySize) {
  return sizeof(TPage) + kPageDataSize + keySize + 4;
}

// Keys of 22 bytes unique by i, in a different order for each index.
std::string KeyOf(uint32_t i, char fill) {
  std::string k(22, fill);
  k[0] = static_cast<char>(i >> 8);
  k[1] = static_cast<char>(i);
  return k;
}

TEST_F(IndexFileTest, TheIndexesShareOnePageBudgetAndEvictTheLeastRecentlyUsed) {
  // Eight pages as they are held in memory: the budget counts real bytes.
  const size_t pageBytes = LeafBytes(22);
  table.FakeSession.Settings.IndexBufferBytes = static_cast<uint32_t>(8 * pageBytes);
  auto file = Create();
  file->AddIndexDesc(MakeDesc("A", 22, TKeyCompression::None, false));
  file->AddIndexDesc(MakeDesc("B", 22, TKeyCompression::None, false));
  TFakeCursor cursor(table);
  TTreeDriver tree(*file, cursor);
  std::vector<std::pair<std::string, uint32_t>> keys[3];
  for (int slot : {1, 2}) {
    cursor.Slot = static_cast<uint8_t>(slot);
    for (uint32_t i = 0; i < 2000; ++i) {
      keys[slot].emplace_back(KeyOf(i, slot == 1 ? 'a' : 'b'), i + 1);
      tree.Insert(keys[slot].back().first, i + 1);
    }
    EXPECT_LE(file->CachedPageTotal(), 8u);
    EXPECT_LE(file->CachedBytes(), file->BudgetBytes() + pageBytes + 8) << "over by at most the page that came last";
  }
  EXPECT_EQ(file->BudgetBytes(), 8 * pageBytes);
  // Finding every key of one index reads all of its pages: none of the
  // other's, used before, is left, and the pages read back are intact.
  for (int slot : {2, 1}) {
    cursor.Slot = static_cast<uint8_t>(slot);
    for (const auto& [key, record] : keys[slot]) {
      uint32_t found = 0;
      ASSERT_TRUE(tree.Find(key, found));
      EXPECT_EQ(found, record);
    }
    EXPECT_EQ(file->CachedPageCount(3 - slot), 0u);
    EXPECT_EQ(file->CachedPageCount(slot), 8u);
  }
}

// A full page cache asks the table's budget at every miss. While every object
// of the other member was used after the pages' own least recently used one,
// such an ask can only fail (the other's oldest object only gets newer): the
// next asks are held back without a look at the other member, until the
// pages' own oldest is newer than what the failed ask met, or a few hundred
// asks have passed (bytes the other member comes to hold unused are found
// then). Lookups find every key throughout.
TEST_F(IndexFileTest, AFullPageCacheAsksItsBudgetAgainOnlyWhereAnAskCouldGetBytes) {
  const size_t pageBytes = LeafBytes(22);
  table.FakeSession.Settings.IndexBufferBytes = static_cast<uint32_t>(8 * pageBytes);
  auto file = Create();
  file->AddIndexDesc(MakeDesc("A", 22, TKeyCompression::None, false));
  TFakeCursor cursor(table);
  TTreeDriver tree(*file, cursor);
  std::vector<std::pair<std::string, uint32_t>> keys;
  for (uint32_t i = 0; i < 3000; ++i) {
    keys.emplace_back(KeyOf(i, 'a'), i + 1);
    tree.Insert(keys.back().first, i + 1);
  }
  TCacheBudget budget(16 * pageBytes);  // the floor is one page
  testing::TFakeMember other;
  other.Share = other.Used = 8 * pageBytes;
  budget.Join(&other);
  file->SetCacheBudget(&budget);
  struct TDetach {
    TIndexFile& file;
    TCacheBudget& budget;
    testing::TFakeMember& other;
    ~TDetach() {
      file.SetCacheBudget(nullptr);
      budget.Leave(&other);
    }
  } detach{*file, budget, other};
  std::mt19937 random(96);
  const auto misses = [&] { return file->Statistics().PageReads; };
  // Looks up `count` keys in scattered order; stops early once `until` holds.
  const auto lookUp = [&](int count, const std::function<bool()>& until) {
    for (int i = 0; i < count && !(until && until()); ++i) {
      const auto& [key, record] = keys[random() % keys.size()];
      uint32_t found = 0;
      ASSERT_TRUE(tree.Find(key, found));
      ASSERT_EQ(found, record);
    }
  };
  const auto sharesAddUp = [&] { EXPECT_EQ(file->BudgetBytes() + other.Share, budget.TotalBytes()); };

  // The other member's objects are newer than every page: nothing to take,
  // and the other is looked at once in a few hundred misses, not at each.
  other.Oldest = *budget.Clock() + 1000000;
  uint64_t before = misses();
  int looks = other.Looks;
  lookUp(3000, nullptr);
  const uint64_t missed = misses() - before;
  ASSERT_GT(missed, 1000u) << "the lookups missed the cache";
  EXPECT_TRUE(other.Asked.empty());
  EXPECT_EQ(file->BudgetBytes(), 8 * pageBytes);
  EXPECT_LT(static_cast<uint64_t>(other.Looks - looks), missed / 20) << "the asks that could only fail still looked";
  sharesAddUp();

  // Bytes the other member stops using are found within the held asks' limit.
  other.Used = 0;
  before = misses();
  lookUp(3000, [&] { return !other.Asked.empty(); });
  ASSERT_FALSE(other.Asked.empty()) << "the other member's unused bytes were never asked for";
  EXPECT_LE(misses() - before, 258u);
  EXPECT_GT(file->BudgetBytes(), 8 * pageBytes);
  sharesAddUp();

  // Back to the start; then the other member's objects stop being used while
  // the pages are: once the pages' own oldest is newer, the asks take share.
  other.Share += file->GiveShare(file->BudgetBytes() - 8 * pageBytes, 0);
  ASSERT_EQ(file->BudgetBytes(), 8 * pageBytes);
  other.Used = other.Share;
  other.Oldest = *budget.Clock() + 1000000;
  lookUp(600, nullptr);
  other.Asked.clear();
  other.Oldest = *budget.Clock();
  lookUp(3000, nullptr);
  EXPECT_FALSE(other.Asked.empty()) << "objects older than every page were never asked for";
  EXPECT_GT(file->BudgetBytes(), 8 * pageBytes);
  EXPECT_EQ(other.Share, budget.FloorBytes());
  sharesAddUp();
  EXPECT_LE(file->CachedBytes(), file->BudgetBytes() + pageBytes + 8);
}

TEST_F(IndexFileTest, KeysInRandomOrderChangeEveryCachedPageAndTheCacheWritesThemBackWithinItsBudget) {
  // Each insert changes the leaf it reaches, so the whole cache is changed
  // pages when a miss needs room: the oldest are written back, and the cache
  // neither grows past its budget nor loses a change.
  const size_t pageBytes = LeafBytes(22);
  table.FakeSession.Settings.IndexBufferBytes = static_cast<uint32_t>(6 * pageBytes);
  auto file = Create();
  file->AddIndexDesc(MakeDesc("A", 22, TKeyCompression::None, false));
  TFakeCursor cursor(table);
  cursor.Slot = 1;
  std::vector<std::pair<std::string, uint32_t>> keys;
  for (uint32_t i = 0; i < 3000; ++i) keys.emplace_back(KeyOf(i, 'r'), i + 1);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
  {
    TTreeDriver tree(*file, cursor);
    for (const auto& [key, record] : keys) {
      tree.Insert(key, record);
      ASSERT_LE(file->CachedBytes(), file->BudgetBytes() + pageBytes) << "at key " << record;
    }
  }
  file->FlushPages(false);
  file->WriteHeader(false);
  file = Reopen(std::move(file));
  std::sort(keys.begin(), keys.end());
  TTreeDriver reopened(*file, cursor);
  EXPECT_EQ(reopened.Check(keys), "");
}

TEST_F(IndexFileTest, ATransactionSpillsItsPagesAndOnlyTheCommitWritesThem) {
  table.FakeSession.Settings.IndexBufferBytes = static_cast<uint32_t>(4 * LeafBytes(22));
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const std::string name = commit ? "Kept.IDX" : "Dropped.IDX";
    auto file = Create(name);
    file->AddIndexDesc(MakeDesc("A", 22, TKeyCompression::None, false));
    TFakeCursor cursor(table);
    cursor.Slot = 1;
    TTreeDriver tree(*file, cursor);
    std::vector<std::pair<std::string, uint32_t>> before, after;
    for (uint32_t i = 0; i < 300; ++i) {
      before.emplace_back(KeyOf(i * 2, 'k'), i + 1);
      tree.Insert(before.back().first, i + 1);
    }
    file->FlushPages(false);
    file->WriteHeader(true);
    const std::vector<uint8_t> stored = Stored(name);

    table.Transaction = true;
    after = before;
    for (uint32_t i = 0; i < 300; ++i) {
      after.emplace_back(KeyOf(i * 2 + 1, 'k'), 1000 + i);
      tree.Insert(after.back().first, 1000 + i);
    }
    std::sort(after.begin(), after.end());
    EXPECT_GT(file->SpilledPageCount(), 0u);
    EXPECT_LE(file->CachedPageTotal(), 4u + 4u);
    EXPECT_EQ(tree.Check(after), "") << "the transaction reads its spilled pages back";
    EXPECT_EQ(Stored(name), stored) << "nothing reaches the file inside the transaction";
    table.Transaction = false;
    if (commit) {
      file->FlushPages(false);
      file->WriteHeader(false);
    } else {
      file->ClearPageCaches(false);
      file->ReadHeader();
    }
    EXPECT_EQ(file->SpilledPageCount(), 0u);
    file = Reopen(std::move(file));
    TTreeDriver reopened(*file, cursor);
    EXPECT_EQ(reopened.Check(commit ? after : before), "");
    if (!commit) {
      EXPECT_EQ(Stored(name), stored);
    }
  }
}

// Changed pages gather at the old end of the use order. A miss must not let
// them push out a clean page that is used all the time (here the one page of
// another index, read between any two inserts): the oldest changed pages are
// written back together (spilled inside a transaction) and leave instead.
TEST_F(IndexFileTest, ChangedPagesAtTheOldEndLeaveBeforeAPageInUse) {
  const size_t pageBytes = LeafBytes(22);
  table.FakeSession.Settings.IndexBufferBytes = static_cast<uint32_t>(48 * pageBytes);
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "outside a transaction");
    const std::string name = transaction ? "InTransaction.IDX" : "Outside.IDX";
    auto file = Create(name);
    file->AddIndexDesc(MakeDesc("A", 22, TKeyCompression::None, false));
    file->AddIndexDesc(MakeDesc("B", 22, TKeyCompression::None, false));
    TFakeCursor cursor(table);
    TTreeDriver tree(*file, cursor);
    cursor.Slot = 2;
    tree.Insert(KeyOf(1, 'b'), 1);
    file->FlushPages(false);
    file->WriteHeader(true);
    const std::vector<uint8_t> stored = Stored(name);

    table.Transaction = transaction;
    std::vector<uint32_t> order(12000);
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 rng(5);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::pair<std::string, uint32_t>> keys;
    uint64_t pageReadsOfB = 0;
    for (uint32_t i : order) {
      cursor.Slot = 1;
      keys.emplace_back(KeyOf(i, 'a'), i + 1);
      tree.Insert(keys.back().first, i + 1);
      cursor.Slot = 2;
      const uint64_t reads = file->Statistics().PageReads;
      uint32_t record = 0;
      ASSERT_TRUE(tree.Find(KeyOf(1, 'b'), record));
      pageReadsOfB += file->Statistics().PageReads - reads;
    }
    EXPECT_EQ(pageReadsOfB, 0u) << "the page in use was never evicted";
    EXPECT_GT(file->CachedPageCount(1), 0u);
    EXPECT_LE(file->CachedBytes(), file->BudgetBytes() + pageBytes);
    std::sort(keys.begin(), keys.end());
    cursor.Slot = 1;
    EXPECT_EQ(tree.Check(keys, 1), "") << "pages written back or spilled read back intact";
    if (transaction) {
      EXPECT_GT(file->SpilledPageCount(), 0u);
      EXPECT_EQ(Stored(name), stored) << "nothing reaches the file inside the transaction";
      table.Transaction = false;
    }
    file->FlushPages(false);
    file->WriteHeader(false);
    EXPECT_EQ(file->SpilledPageCount(), 0u);
    file = Reopen(std::move(file));
    TTreeDriver reopened(*file, cursor);
    EXPECT_EQ(reopened.Check(keys, 1), "");
  }
}


// Another member of the table's budget takes share from a page cache of
// changed pages (appends of random keys change every page they
// reach). Only the oldest changed pages are written back (spilled inside a
// transaction) for the few the trim drops, as at a miss: the rest stay
// changed in the cache, and nothing is lost at the flush or the commit.
TEST_F(IndexFileTest, ATrimOfACacheOfChangedPagesWritesBackOnlyItsOldEnd) {
  const size_t pageBytes = LeafBytes(22);
  table.FakeSession.Settings.IndexBufferBytes = static_cast<uint32_t>(200 * pageBytes);
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "outside a transaction");
    const std::string name = transaction ? "InTransaction.IDX" : "Outside.IDX";
    auto file = Create(name);
    file->AddIndexDesc(MakeDesc("A", 22, TKeyCompression::None, false));
    TFakeCursor cursor(table);
    cursor.Slot = 1;
    TTreeDriver tree(*file, cursor);
    table.Transaction = transaction;
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (uint32_t i = 0; i < 40000; ++i) keys.emplace_back(KeyOf(i, 't'), i + 1);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    for (const auto& [key, record] : keys) tree.Insert(key, record);
    const size_t changed = file->ChangedPageTotal();
    ASSERT_GT(changed, 120u) << "the cache holds mostly changed pages";

    // Forty pages' worth: past the pages the last miss made clean.
    const size_t dropped = 40;
    EXPECT_EQ(file->GiveShare(dropped * pageBytes, 0), dropped * pageBytes);
    EXPECT_LE(file->CachedBytes(), file->BudgetBytes());
    EXPECT_GE(file->ChangedPageTotal() + dropped + 4 * 16, changed)
        << "the trim cleaned the whole cache for the pages it dropped";

    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(tree.Check(keys), "");
    table.Transaction = false;
    file->FlushPages(false);
    file->WriteHeader(false);
    EXPECT_EQ(file->SpilledPageCount(), 0u);
    file = Reopen(std::move(file));
    TTreeDriver reopened(*file, cursor);
    EXPECT_EQ(reopened.Check(keys), "");
  }
}

// A search starts at its index's root page each time. Whatever happened to
// the caches since the root was handed out last (pages pushed out by another
// index, the caches dropped, the index removed and the next one moved into
// its slot, the header taken over from another writer, the file emptied and
// filled again), the root handed out is the slot's cached page of the number
// its header names, with the keys it holds now: a root that left the cache is
// read from the file again, once.
TEST_F(IndexFileTest, TheRootHandedOutIsTheCachedPageTheHeaderNamesAfterAnyCacheChange) {
  const size_t pageBytes = LeafBytes(22);
  table.FakeSession.Settings.IndexBufferBytes = static_cast<uint32_t>(8 * pageBytes);
  using TKeys = std::vector<std::pair<std::string, uint32_t>>;
  struct TCase {
    const char* what;
    // Page reads of the first root fetch after the change (-1: either).
    int reads;
    // Changes the file; returns the keys slot 1 holds after it.
    std::function<TKeys(TIndexFile&, TFakeCursor&, TTreeDriver&, const TKeys& a, const TKeys& b)> change;
  };
  const auto fill = [](TFakeCursor& cursor, TTreeDriver& tree, uint8_t slot, uint32_t count, char fill) {
    TKeys keys;
    cursor.Slot = slot;
    for (uint32_t i = 0; i < count; ++i) {
      keys.emplace_back(KeyOf(i, fill), i + 1);
      tree.Insert(keys.back().first, i + 1);
    }
    return keys;
  };
  const std::vector<TCase> cases = {
      {"the other index's pages pushed it out", 1,
       [](TIndexFile&, TFakeCursor& cursor, TTreeDriver& tree, const TKeys& a, const TKeys& b) {
         cursor.Slot = 2;
         for (const auto& [key, record] : b) {
           uint32_t found = 0;
           EXPECT_TRUE(tree.Find(key, found));
         }
         return a;
       }},
      {"the caches dropped", 1,
       [](TIndexFile& file, TFakeCursor&, TTreeDriver&, const TKeys& a, const TKeys&) {
         file.ClearPageCaches(false);
         return a;
       }},
      {"the index removed, the next one moved into its slot", -1,
       [](TIndexFile& file, TFakeCursor&, TTreeDriver&, const TKeys&, const TKeys& b) {
         file.DeleteIndexDesc(1, true);
         return b;
       }},
      {"the header and the pages another writer changed taken over", 1,
       [&](TIndexFile& file, TFakeCursor&, TTreeDriver&, const TKeys& a, const TKeys&) {
         file.FlushPages(false);
         file.WriteHeader(true);
         TKeys grown = a;
         {
           TIndexFile other(table);
           other.FileName = file.FileName;
           other.Open();
           TFakeCursor otherCursor(table);
           TTreeDriver otherTree(other, otherCursor);
           otherCursor.Slot = 1;
           for (uint32_t i = 0; i < 900; ++i) {
             grown.emplace_back(KeyOf(i, 'c'), 5000 + i);
             otherTree.Insert(grown.back().first, 5000 + i);
           }
           other.FlushPages(false);
           other.WriteHeader(true);
           other.Close();
         }
         EXPECT_TRUE(file.HeaderChanged());
         file.ClearPageCaches(false);
         return grown;
       }},
      {"the file emptied and filled again", 0,
       [&](TIndexFile& file, TFakeCursor& cursor, TTreeDriver& tree, const TKeys&, const TKeys&) {
         file.EmptyFile();
         return fill(cursor, tree, 1, 40, 'd');
       }},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const TCase& c = cases[n];
    SCOPED_TRACE(c.what);
    // Opened as a table opens it, so that another writer can open it too.
    auto file = Reopen(Create("Roots" + std::to_string(n) + ".IDX"));
    file->AddIndexDesc(MakeDesc("A", 22, TKeyCompression::None, false));
    file->AddIndexDesc(MakeDesc("B", 22, TKeyCompression::None, false));
    TFakeCursor cursor(table);
    TTreeDriver tree(*file, cursor);
    const TKeys a = fill(cursor, tree, 1, 700, 'a');
    const TKeys b = fill(cursor, tree, 2, 2000, 'b');
    const auto rootOfSlot1 = [&](const TKeys& expected) {
      cursor.Slot = 1;
      TPage* root = nullptr;
      bool changed = false;
      ASSERT_TRUE(file->GetRootPage(cursor, root, changed));
      TPage* cached = nullptr;
      const bool isCached = file->GetCachedPage(cursor, root->PageNumber(), cached);
      EXPECT_TRUE(isCached && cached == root) << "the slot's cached page of that number";
      EXPECT_EQ(root->PageNumber(), file->GetRootPageNumber(1));
      EXPECT_EQ(root->Slot(), 1);
      EXPECT_EQ(root->GetTotalKeys(), expected.size());
      file->ReleasePage(cached);
      file->ReleasePage(root);
    };
    rootOfSlot1(a);
    rootOfSlot1(a);
    TKeys expected = c.change(*file, cursor, tree, a, b);
    const uint64_t before = file->Statistics().PageReads;
    rootOfSlot1(expected);
    const uint64_t reads = file->Statistics().PageReads - before;
    if (c.reads >= 0) {
      EXPECT_EQ(reads, static_cast<uint64_t>(c.reads));
    }
    rootOfSlot1(expected);
    EXPECT_EQ(file->Statistics().PageReads - before, reads) << "then it is cached";
    cursor.Slot = 1;
    for (const auto& [key, record] : expected) {
      uint32_t found = 0;
      ASSERT_TRUE(tree.Find(key, found));
      EXPECT_EQ(found, record);
    }
  }
}

}  // namespace
}  // namespace ostrel::indextest
