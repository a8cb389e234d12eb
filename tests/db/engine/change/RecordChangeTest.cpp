// Appending, modifying, deleting and cancelling records through a cursor:
// defaults, validity, unique keys, slot reuse, the two lock protocols and
// the full-text words that follow every change.
#include "tests/db/engine/change/ChangeFixture.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "db/storage/FixedText.h"
#include "db/storage/IndexPage.h"
#include "db/storage/KeyEncoding.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

using mavrel::test::TChildProcess;

// Log: ID integer (primary), Name string(12) with a non-unique index.
TTableDefinition LogDefinition() {
  std::vector<TFieldDesc> fields = {Field("ID", fldInteger), Field("Name", fldString, 12)};
  NumberFields(fields);
  TTableDefinition definition;
  definition.Fields = fields;
  definition.Indexes.push_back(IndexOn("", {1}, true, 5));
  definition.Indexes.push_back(IndexOn("ByName", {2}, false, 14 + 4));
  return definition;
}

// One change of a record, as another process (or another cursor) makes it:
// 'r' renames the record, 'd' deletes it, 'a' appends it under the name.
struct TOtherStep {
  char step;
  int32_t id;
  const char* name;  // null: the record is deleted
};

class RecordChange : public ChangeTest {
 protected:
  // Takes the step through `c`; false when the record to change is missing.
  static bool TakeStep(TDataCursor& c, const TOtherStep& o) {
    std::vector<uint8_t> found(c.GetRecordSize());
    const std::vector<uint8_t> key = Item(c, o.id, "");
    if (o.step == 'a') {
      std::vector<uint8_t> buffer = Item(c, o.id, o.name);
      c.AppendRecord(buffer.data(), false);
      return true;
    }
    if (!c.FindKey(false, key.data(), found.data(), 1, false, 0)) return false;
    if (o.step == 'r') {
      SetText(c, found, fName, o.name);
      c.ModifyRecord(found.data(), true, false);
    } else {
      c.DeleteRecord(found.data(), true);
    }
    return true;
  }
  void SetUp() override {
    ChangeTest::SetUp();
    CreateTable("Items", ItemsDefinition());
  }
  // Another process that, once told 'c', opens `name` at a station of its
  // own (not before: its open's locks would meet the cursor's appends),
  // appends `appends` records (ids from 1000, named O0, O1, ...), takes
  // `steps`, answers '0' and ends when told 'q'.
  TChildProcess OtherProcessChanging(const std::string& name, int32_t appends, const std::vector<TOtherStep>& steps) {
    return TChildProcess([&](TChildProcess& parent) {
      if (parent.Receive() != 'c') return 1;
      TStation other(folder_);
      auto c = other.Open(name);
      for (int32_t i = 0; i < appends; ++i) {
        if (!TakeStep(*c, {'a', 1000 + i, ("O" + std::to_string(i)).c_str()})) return 2;
      }
      for (const TOtherStep& o : steps) {
        if (!TakeStep(*c, o)) return 2;
      }
      parent.Send('0');
      return parent.Receive() == 'q' ? 0 : 3;
    });
  }
  // What OtherProcessChanging did, in a model of the table's ids.
  static void AddOtherChanges(std::set<int32_t>& model, int32_t appends, const std::vector<TOtherStep>& steps) {
    for (int32_t i = 0; i < appends; ++i) model.insert(1000 + i);
    for (const TOtherStep& o : steps) {
      if (o.step == 'd') model.erase(o.id);
      if (o.step == 'a') model.insert(o.id);
    }
  }
  // Appends Ann (1), Bob (2), ... through a cursor of station A.
  void AppendNames(TDataCursor& c, const std::vector<std::string>& names) {
    int32_t id = 1;
    for (const std::string& name : names) {
      std::vector<uint8_t> buffer = Item(c, id++, name);
      c.AppendRecord(buffer.data(), true);
    }
  }
  // Appends items 1..40 named N1..N40 (one stored block and then some)
  // through a cursor of station A, closed again.
  void AppendNumberedItems() {
    auto c = a_->Open("Items");
    for (int32_t id = 1; id <= 40; ++id) {
      std::vector<uint8_t> buffer = Item(*c, id, "N" + std::to_string(id));
      c->AppendRecord(buffer.data(), false);
    }
    c->CloseCursor();
  }
  // As a session of its own reads table `name`: the records in every order
  // are `model`'s, and the state index holds one key per slot, live or
  // deleted as the slot is.
  void ExpectAsReadAlone(const std::string& name, const std::set<int32_t>& model) {
    TStation reader(folder_, true);
    auto r = reader.Open(name, true);
    for (const uint8_t order : {kNaturalOrder, uint8_t{0}, uint8_t{1}}) {
      r->SetIndexNo(order);
      r->SetToBegin();
      std::vector<uint8_t> record(r->GetRecordSize());
      std::set<int32_t> ids;
      while (r->GetNextRecord(record.data()) == 0) EXPECT_TRUE(ids.insert(Int(*r, record.data(), fID)).second);
      EXPECT_EQ(ids, model) << "order " << int{order};
    }
    TDataFile& data = r->DataFileObject();
    const uint32_t slots = data.GetPhysicalRecordCount();
    r->SelectIndexNo(kRecordStateIndexSlot);
    uint32_t live = 0;
    for (uint32_t n = 1; n <= slots; ++n) {
      TRecord* slot = nullptr;
      ASSERT_TRUE(data.GetRecord(r.get(), n, false, false, true, slot));
      uint8_t key[kMaxKeySize] = {};
      key[0] = slot->GetImage()[TRecordImage::kDeletedFlag] != 0 ? 1 : 0;
      IntegerToKey(LoadValue<int32_t>(slot->GetImage() + TRecordImage::kAutoInc), key + 1);
      live += key[0] == 0 ? 1 : 0;
      data.ReleaseRecord(slot);
      EXPECT_TRUE(r->KeyExists(key)) << "slot " << n;
    }
    EXPECT_EQ(live, model.size());
    TPage* root = nullptr;
    bool changed = false;
    ASSERT_TRUE(r->GetRootPage(root, changed));
    EXPECT_EQ(root->GetTotalKeys(), slots);
    r->ReleasePage(root);
    r->CloseCursor();
  }
};

TEST_F(RecordChange, InitRecordAppliesDefaults) {
  auto c = a_->Open("Items");
  int32_t day = 0;
  ASSERT_TRUE(TryEncodeDate(2024, 3, 15, day));
  c->SetDefaultsClock([day] { return (day - kDateDelta) + 0.5; });
  std::vector<uint8_t> buffer(c->GetRecordSize(), 0xEE);
  c->InitRecord(buffer.data());
  EXPECT_EQ(Text(*c, buffer.data(), fNote), "fresh note");
  EXPECT_EQ(Int(*c, buffer.data(), fMade), day);
  EXPECT_EQ(Text(*c, buffer.data(), fName), "<null>");
  EXPECT_EQ(Int(*c, buffer.data(), fScore), INT32_MIN);
}

TEST_F(RecordChange, ValidityChecksRunInTableOrderAndWriteNothing) {
  auto c = a_->Open("Items");
  struct Case {
    const char* name;
    std::optional<int32_t> score;
    TEngineErrorCode code;
    const char* field;
  };
  const std::vector<Case> cases = {
      {"", 101, OSTREL_REQDERR, "Name"},                 // the first failing field decides
      {"Ann", std::nullopt, OSTREL_MINVALERR, "Score"},  // null compares as 0
      {"Ann", 0, OSTREL_MINVALERR, "Score"},
      {"Ann", 101, OSTREL_MAXVALERR, "Score"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " " + k.field);
    std::vector<uint8_t> buffer = Item(*c, 1, k.name, k.score);
    const TRaised raised = Raised([&] { c->AppendRecord(buffer.data(), true); });
    EXPECT_EQ(raised.code, k.code);
    EXPECT_EQ(raised.field, k.field);
  }
  EXPECT_EQ(c->GetTableRecordCount(), 0u);

  auto readOnly = std::make_unique<TDataCursor>(*a_->dir);
  readOnly->SetTableName("Items");
  readOnly->SetReadOnly(true);
  readOnly->OpenCursor();
  std::vector<uint8_t> buffer = Item(*readOnly, 1, "Ann");
  EXPECT_EQ(Raised([&] { readOnly->AppendRecord(buffer.data(), true); }).code, OSTREL_OSEACCES);
}

TEST_F(RecordChange, DuplicateUniqueKeyNamesTheIndexAndLeavesFilesAsTheyWere) {
  auto c = a_->Open("Items");
  for (int32_t id : {1, 2}) {
    std::vector<uint8_t> buffer = Item(*c, id, id == 1 ? "Ann" : "Bob");
    PutMemo(*c, buffer, std::string(700, static_cast<char>('a' + id)));
    c->AppendRecord(buffer.data(), true);
  }
  const std::vector<std::string> files = {Path("Items.DAT"), Path("Items.IDX"), Path("Items.BLB")};
  std::vector<std::string> before;
  for (const std::string& f : files) before.push_back(FileBytes(f));

  struct Case {
    int32_t id;
    const char* name;
    const char* index;
  };
  for (const Case& k : {Case{3, "Ann", "ByName"}, Case{1, "Cid", "Primary"}}) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> buffer = Item(*c, k.id, k.name);
    PutMemo(*c, buffer, std::string(2000, 'z'));
    const TRaised raised = Raised([&] { c->AppendRecord(buffer.data(), true); });
    EXPECT_EQ(raised.code, OSTREL_KEYVIOL);
    EXPECT_EQ(raised.index, k.index);
    c->FreeRecordBlobs(buffer.data());
  }
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(FileBytes(files[i]), before[i]) << files[i];
  EXPECT_EQ(c->GetTableRecordCount(), 2u);
  EXPECT_EQ(c->GetLastAutoIncValue(), 2);

  // A modify onto another record's unique key is refused the same way.
  std::vector<uint8_t> bob = Goto(*c, 2);
  SetText(*c, bob, fName, "Ann");
  EXPECT_EQ(Raised([&] { c->ModifyRecord(bob.data(), true, true); }).index, "ByName");
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(FileBytes(files[i]), before[i]) << files[i];
}

// Only the primary index is unique here, so its check and its insert share
// one descent: every taken key of a tree of several levels is refused
// before any index changes, and free keys between them still go in where
// they belong.
TEST_F(RecordChange, PrimaryOnlyUniqueKeyIsCheckedOnTheInsertPath) {
  CreateTable("Log", LogDefinition());
  auto c = a_->Open("Log");
  const auto append = [&](int32_t id) {
    std::vector<uint8_t> buffer(c->GetRecordSize());
    c->InitRecord(buffer.data());
    SetInt(*c, buffer, 1, id);
    SetText(*c, buffer, 2, std::string("n").append(std::to_string(id % 7)));
    c->AppendRecord(buffer.data(), false);
  };
  constexpr int32_t kStored = 1200;
  for (int32_t id = 2; id <= 2 * kStored; id += 2) append(id);
  const std::vector<std::string> files = {Path("Log.DAT"), Path("Log.IDX")};
  std::vector<std::string> before;
  for (const std::string& f : files) before.push_back(FileBytes(f));

  for (int32_t id = 2; id <= 2 * kStored; id += 2) {
    SCOPED_TRACE(id);
    const TRaised raised = Raised([&] { append(id); });
    EXPECT_EQ(raised.code, OSTREL_KEYVIOL);
    EXPECT_EQ(raised.index, "Primary");
  }
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(FileBytes(files[i]), before[i]) << files[i];
  EXPECT_EQ(c->GetTableRecordCount(), static_cast<uint32_t>(kStored));

  for (int32_t id : {1, 3, kStored + 1, 2 * kStored + 1}) append(id);
  std::vector<uint8_t> record(c->GetRecordSize());
  c->SetIndexNo(0);
  c->SetToBegin();
  std::vector<int32_t> order;
  while (c->GetNextRecord(record.data()) == 0) order.push_back(Int(*c, record.data(), 1));
  ASSERT_EQ(order.size(), static_cast<size_t>(kStored + 4));
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
  EXPECT_EQ(order.front(), 1);
  EXPECT_EQ(order.back(), 2 * kStored + 1);
}

// Ascending keys skip the search while they go after the last key; a key
// below another cursor's newer one, one between keys and one after deleted
// last keys must still land where they belong, in every index.
TEST_F(RecordChange, AscendingAppendsAndKeysElsewhereKeepTheIndexesInOrder) {
  OSTREL_LOCAL_ONLY("checks the local index descent and changes index by number");
  CreateTable("Log", LogDefinition());
  auto a = a_->Open("Log");
  auto b = a_->Open("Log");
  std::set<int32_t> model;
  const auto append = [&](TDataCursor& c, int32_t id) {
    std::vector<uint8_t> buffer(c.GetRecordSize());
    c.InitRecord(buffer.data());
    SetInt(c, buffer, 1, id);
    SetText(c, buffer, 2, std::string("n").append(std::to_string(id % 7)));
    c.AppendRecord(buffer.data(), false);
    model.insert(id);
  };
  const auto erase = [&](TDataCursor& c, int32_t id) {
    std::vector<uint8_t> search(c.GetRecordSize());
    std::vector<uint8_t> found(c.GetRecordSize());
    c.InitRecord(search.data());
    SetInt(c, search, 1, id);
    c.SetIndexNo(0);
    ASSERT_TRUE(c.FindKey(false, search.data(), found.data(), 1, false, 0)) << id;
    c.DeleteRecord(found.data(), false);
    model.erase(id);
  };
  for (int32_t id = 10; id <= 30000; id += 10) append(*a, id);
  append(*b, 30005);
  append(*a, 30003);  // below b's newer key
  append(*a, 15);
  erase(*a, 30005);
  erase(*b, 30003);
  append(*a, 30001);  // after the last key left
  for (int32_t id = 30010; id <= 36000; id += 10) {
    append(*b, id);
    append(*a, id + 5);
  }
  erase(*a, 36005);
  append(*b, 36002);

  std::vector<uint8_t> record(a->GetRecordSize());
  for (uint8_t index : {0, 1}) {
    SCOPED_TRACE(index);
    a->SetIndexNo(index);
    a->SetToBegin();
    std::vector<int32_t> ids;
    std::vector<std::string> names;
    while (a->GetNextRecord(record.data()) == 0) {
      ids.push_back(Int(*a, record.data(), 1));
      names.push_back(Text(*a, record.data(), 2));
    }
    if (index == 0) {
      EXPECT_EQ(ids, std::vector<int32_t>(model.begin(), model.end()));
    } else {
      EXPECT_EQ(ids.size(), model.size());
      EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    }
  }
  for (int32_t id : {10, 15, 30000, 30001, 36000, 36002}) {
    std::vector<uint8_t> search(a->GetRecordSize());
    a->InitRecord(search.data());
    SetInt(*a, search, 1, id);
    a->SetIndexNo(0);
    EXPECT_TRUE(a->FindKey(false, search.data(), record.data(), 1, false, 0)) << id;
  }
}

// A delete removes the key of the cursor's own index where the cursor's
// seek found it. Another cursor's changes in between move that key to
// another slot or leaf (splits, merges) or leave it: each delete must take
// out exactly its own key and keep both indexes whole.
TEST_F(RecordChange, ADeleteAfterAnotherCursorReshapedTheIndexRemovesItsOwnKey) {
  OSTREL_LOCAL_ONLY("changes the index through two cursors of one process");
  CreateTable("Log", LogDefinition());
  // The exclusive cursor takes no notice of its clone's changes: its path
  // is as its own seek left it.
  auto a = a_->Open("Log", true);
  auto b = a->CloneCursor();
  std::set<int32_t> model;
  const auto append = [&](TDataCursor& c, int32_t id) {
    std::vector<uint8_t> buffer(c.GetRecordSize());
    c.InitRecord(buffer.data());
    SetInt(c, buffer, 1, id);
    SetText(c, buffer, 2, std::string("n").append(std::to_string(id % 13)));
    c.AppendRecord(buffer.data(), false);
    model.insert(id);
  };
  const auto find = [&](TDataCursor& c, int32_t id) {
    std::vector<uint8_t> search(c.GetRecordSize());
    std::vector<uint8_t> found(c.GetRecordSize());
    c.InitRecord(search.data());
    SetInt(c, search, 1, id);
    c.SetIndexNo(0);
    EXPECT_TRUE(c.FindKey(false, search.data(), found.data(), 1, false, 0)) << id;
    return found;
  };
  const auto erase = [&](TDataCursor& c, int32_t id) {
    std::vector<uint8_t> found = find(c, id);
    c.DeleteRecord(found.data(), false);
    model.erase(id);
  };
  for (int32_t id = 1000; id <= 3000000; id += 1000) append(*a, id);

  struct Case {
    const char* what;
    int32_t key;
    std::function<void()> between;
  };
  const std::vector<Case> cases = {
      {"nothing in between", 500000, [] {}},
      {"keys before it split its leaf", 1000000,
       [&] {
         for (int32_t id = 1; id <= 600; ++id) append(*b, 1000000 - id);
       }},
      {"keys around it deleted, leaves merged", 2000000,
       [&] {
         for (int32_t id = 1700000; id <= 2300000; id += 1000) {
           if (id != 2000000) erase(*b, id);
         }
       }},
      {"its own leaf emptied but for it", 2600000,
       [&] {
         for (int32_t id = 2400000; id <= 3000000; id += 1000) {
           if (id != 2600000) erase(*b, id);
         }
         for (int32_t id = 2600001; id <= 2600400; ++id) append(*b, id);
       }},
  };
  std::vector<uint8_t> record(a->GetRecordSize());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<uint8_t> found = find(*a, k.key);
    k.between();
    a->DeleteRecord(found.data(), false);
    model.erase(k.key);
    EXPECT_EQ(a->GetTableRecordCount(), model.size());
    for (uint8_t index : {0, 1}) {
      SCOPED_TRACE(index);
      a->SetIndexNo(index);
      a->SetToBegin();
      std::vector<int32_t> ids;
      while (a->GetNextRecord(record.data()) == 0) ids.push_back(Int(*a, record.data(), 1));
      if (index == 1) std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, std::vector<int32_t>(model.begin(), model.end()));
    }
    std::vector<uint8_t> search(a->GetRecordSize());
    a->InitRecord(search.data());
    SetInt(*a, search, 1, k.key);
    a->SetIndexNo(0);
    EXPECT_FALSE(a->FindKey(false, search.data(), record.data(), 1, false, 0));
  }
}

// Records of more than a kilobyte: a change and a delete found by key keep
// every byte of the records they write and of the record left beside them.
TEST_F(RecordChange, WideRecordsChangeAndDeleteWhole) {
  TTableDefinition wide = ItemsDefinition();
  for (int i = 0; i < 6; ++i) wide.Fields.push_back(Field("Wide" + std::to_string(i), fldString, 200));
  NumberFields(wide.Fields);
  const auto lastWide = static_cast<uint16_t>(wide.Fields.size());
  CreateTable("Wide", wide);
  auto c = a_->Open("Wide");
  ASSERT_GT(c->GetRecordSize(), 1024u);
  for (int32_t id = 1; id <= 3; ++id) {
    std::vector<uint8_t> buffer = Item(*c, id, "N" + std::to_string(id));
    SetText(*c, buffer, lastWide, std::string(150, static_cast<char>('a' + id)));
    c->AppendRecord(buffer.data(), true);
  }
  std::vector<uint8_t> search(c->GetRecordSize());
  std::vector<uint8_t> found(c->GetRecordSize());
  const auto find = [&](int32_t id) {
    c->InitRecord(search.data());
    SetInt(*c, search, fID, id);
    c->SetIndexNo(0);
    return c->FindKey(false, search.data(), found.data(), 1, false, 0);
  };
  ASSERT_TRUE(find(2));
  SetText(*c, found, fName, "Changed");
  SetText(*c, found, lastWide, std::string(199, 'z'));
  c->ModifyRecord(found.data(), true, false);
  ASSERT_TRUE(find(3));
  c->DeleteRecord(found.data(), false);

  c->SetToBegin();
  std::vector<uint8_t> record(c->GetRecordSize());
  std::vector<std::string> rows;
  while (c->GetNextRecord(record.data()) == 0) {
    rows.push_back(Text(*c, record.data(), fName) + ":" + Text(*c, record.data(), lastWide));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"N1:" + std::string(150, 'b'), "Changed:" + std::string(199, 'z')}));
  EXPECT_FALSE(find(3));
}

TEST_F(RecordChange, DeletedSlotIsReusedWithTheNextAutoIncrement) {
  OSTREL_LOCAL_ONLY("positions by slot number and reads the record-state index");
  auto c = a_->Open("Items");
  AppendNames(*c, {"Ann", "Bob", "Cid", "Dan", "Eve"});
  std::vector<uint8_t> cid = Goto(*c, 3);
  c->DeleteRecord(cid.data(), true);
  EXPECT_EQ(c->GetTableRecordCount(), 4u);

  std::vector<uint8_t> buffer = Item(*c, 6, "Fay");
  c->AppendRecord(buffer.data(), true);
  const auto live = LiveRecords(*c);
  ASSERT_EQ(live.size(), 5u);
  ASSERT_TRUE(live.count(3));
  EXPECT_EQ(Text(*c, live.at(3).data(), fName), "Fay");
  EXPECT_EQ(LoadValue<int32_t>(live.at(3).data() + TRecordImage::kAutoInc), 6);
  EXPECT_EQ(LoadValue<int32_t>(buffer.data() + TRecordImage::kAutoInc), 6);
  EXPECT_EQ(c->DataFileObject().GetPhysicalRecordCount(), 5u);

  // The record state index: one live key per record, the reused slot's old
  // deleted key gone.
  c->SelectIndexNo(kRecordStateIndexSlot);
  uint8_t key[kMaxKeySize] = {};
  IntegerToKey(3, key + 1);
  EXPECT_FALSE(c->KeyExists(key));
  key[0] = 1;
  EXPECT_FALSE(c->KeyExists(key));
  key[0] = 0;
  IntegerToKey(6, key + 1);
  EXPECT_TRUE(c->KeyExists(key));
}

// A cursor's appends put each new record's state key after the index's last
// key while its earlier appends found them going there. Another process
// changes the table between them: its appends fill and split the last
// leaf, its deletes put deleted keys at the index's end (where no live key
// may follow), its appends reuse the slots. The cursor's later appends,
// alone or in a transaction, leave exactly one key per slot, each as the
// slot stands, and every record readable in every order.
TEST_F(RecordChange, AppendsAfterAnotherProcesssChangesKeepOneStateKeyPerSlot) {
  OSTREL_LOCAL_ONLY("reads the record-state index and the slots of the data file");
  struct TCase {
    const char* what;
    bool transaction;
    int32_t otherAppends;  // records 1000, 1001, ... appended by the other process first
    std::vector<TOtherStep> others;
  };
  const TCase cases[] = {
      {"one other append", false, 1, {}},
      {"other appends split the last leaf", false, 700, {}},
      {"other appends split the last leaf, in a transaction", true, 700, {}},
      {"the last record deleted", false, 0, {{'d', 2, nullptr}}},
      {"the first record deleted, in a transaction", true, 0, {{'d', 1, nullptr}}},
      {"a delete and an append into its slot", false, 0, {{'d', 1, nullptr}, {'a', 50, "A50"}}},
      {"appends, then the last one deleted", false, 3, {{'d', 1002, nullptr}}},
      // More slots freed than the cursor appends: each reused slot's live
      // key goes before the deleted keys left at the end.
      {"six records deleted", false, 10,
       {{'d', 1001, nullptr}, {'d', 1003, nullptr}, {'d', 1005, nullptr}, {'d', 1007, nullptr},
        {'d', 1009, nullptr}, {'d', 2, nullptr}}},
      {"six records deleted, in a transaction", true, 600,
       {{'d', 1, nullptr}, {'d', 1100, nullptr}, {'d', 1200, nullptr}, {'d', 1300, nullptr},
        {'d', 1400, nullptr}, {'d', 1599, nullptr}}},
  };
  int table = 0;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.what);
    // A table of its own: the cursor's first appends find no deleted slot.
    const std::string name = "Appends" + std::to_string(table++);
    CreateTable(name, ItemsDefinition());
    std::set<int32_t> model;
    TChildProcess child = OtherProcessChanging(name, k.otherAppends, k.others);
    {
      TStation station(folder_, true);
      station.session.SetStrictChangeDetection(false);
      auto c = station.Open(name);
      for (int32_t id : {1, 2}) {
        ASSERT_TRUE(TakeStep(*c, {'a', id, ("N" + std::to_string(id)).c_str()}));
        model.insert(id);
      }
      ASSERT_TRUE(child.Send('c'));
      ASSERT_EQ(child.Receive(), '0');
      AddOtherChanges(model, k.otherAppends, k.others);
      if (k.transaction) station.dir->StartTransaction();
      for (int32_t id = 900; id < 904; ++id) {
        ASSERT_TRUE(TakeStep(*c, {'a', id, ("Own" + std::to_string(id)).c_str()}));
        model.insert(id);
      }
      if (k.transaction) station.dir->CommitTransaction({});
      child.Send('q');
      EXPECT_EQ(child.Wait(), 0);
      c->CloseCursor();
    }

    ExpectAsReadAlone(name, model);
  }
}

// A cursor reads record 3, another process changes the table, then the
// cursor deletes what it read and one more record it finds afresh: each
// delete takes the record's key out of every index and moves its state key
// to the deleted part, whatever the other process did to the pages; a
// record the other process changed is refused and stays as it made it.
TEST_F(RecordChange, DeletesAfterAnotherProcesssChangesLeaveEveryIndexAsTheRecordsAre) {
  OSTREL_LOCAL_ONLY("reads the record-state index and the slots of the data file");
  struct TCase {
    const char* what;
    bool transaction;
    int32_t otherAppends;  // records 1000, 1001, ... appended by the other process first
    std::vector<TOtherStep> others;
    bool refused;  // the other process changed record 3 itself
  };
  const TCase cases[] = {
      {"nothing else changed", false, 0, {}, false},
      {"a neighbour renamed", false, 0, {{'r', 4, "Zed"}}, false},
      {"other appends split the leaves", false, 700, {}, false},
      {"other appends split the leaves, in a transaction", true, 700, {}, false},
      {"the neighbours deleted", false, 0, {{'d', 2, nullptr}, {'d', 4, nullptr}}, false},
      {"a delete and an append into its slot, in a transaction", true, 0,
       {{'d', 5, nullptr}, {'a', 50, "A50"}}, false},
      {"the record itself renamed", false, 0, {{'r', 3, "Moved"}}, true},
  };
  int table = 0;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string name = "Deletes" + std::to_string(table++);
    CreateTable(name, ItemsDefinition());
    std::set<int32_t> model;
    TChildProcess child = OtherProcessChanging(name, k.otherAppends, k.others);
    {
      TStation station(folder_, true);
      station.session.SetStrictChangeDetection(false);
      auto c = station.Open(name);
      for (int32_t id = 1; id <= 6; ++id) {
        ASSERT_TRUE(TakeStep(*c, {'a', id, ("N" + std::to_string(id)).c_str()}));
        model.insert(id);
      }
      std::vector<uint8_t> read(c->GetRecordSize());
      const std::vector<uint8_t> key = Item(*c, 3, "");
      ASSERT_TRUE(c->FindKey(false, key.data(), read.data(), 1, false, 0));
      ASSERT_TRUE(child.Send('c'));
      ASSERT_EQ(child.Receive(), '0');
      AddOtherChanges(model, k.otherAppends, k.others);
      if (k.transaction) station.dir->StartTransaction();
      if (k.refused) {
        EXPECT_EQ(Raised([&] { c->DeleteRecord(read.data(), true); }).code, OSTREL_KEYORRECDELETED);
      } else {
        c->DeleteRecord(read.data(), true);
        model.erase(3);
      }
      ASSERT_TRUE(TakeStep(*c, {'d', 6, nullptr}));
      model.erase(6);
      if (k.transaction) station.dir->CommitTransaction({});
      child.Send('q');
      EXPECT_EQ(child.Wait(), 0);
      c->CloseCursor();
    }
    ExpectAsReadAlone(name, model);
  }
}

TEST_F(RecordChange, DeleteOfAChangedCopyIsRefused) {
  auto c = a_->Open("Items");
  AppendNames(*c, {"Ann", "Bob"});
  std::vector<uint8_t> copy = Goto(*c, 2);
  SetText(*c, copy, fName, "Other");
  EXPECT_EQ(Raised([&] { c->DeleteRecord(copy.data(), true); }).code, OSTREL_KEYORRECDELETED);
  EXPECT_EQ(c->GetTableRecordCount(), 2u);
}

TEST_F(RecordChange, FullTextKeysFollowOnlyTheWordsThatChange) {
  OSTREL_LOCAL_ONLY("reads the text index's keys");
  auto c = a_->Open("Items");
  std::vector<uint8_t> buffer = Item(*c, 1, "Ann");
  SetText(*c, buffer, fNote, "red, Green, red");
  PutMemo(*c, buffer, "alpha beta");
  c->AppendRecord(buffer.data(), true);
  for (const char* word : {"RED", "GREEN"}) EXPECT_TRUE(HasTextKey(*c, fNote, word, 1)) << word;
  for (const char* word : {"alpha", "beta"}) EXPECT_TRUE(HasTextKey(*c, fMemo, word, 1)) << word;

  std::vector<uint8_t> edit = Goto(*c, 1);
  SetText(*c, edit, fNote, "green, blue");
  PutMemo(*c, edit, "beta gamma");
  c->ModifyRecord(edit.data(), true, true);
  EXPECT_FALSE(HasTextKey(*c, fNote, "red", 1));
  EXPECT_TRUE(HasTextKey(*c, fNote, "green", 1));
  EXPECT_TRUE(HasTextKey(*c, fNote, "blue", 1));
  EXPECT_FALSE(HasTextKey(*c, fMemo, "alpha", 1));
  EXPECT_TRUE(HasTextKey(*c, fMemo, "gamma", 1));
  EXPECT_TRUE(c->TextSearch(fNote, "gre* blue", "green, blue"));

  std::vector<uint8_t> current = Goto(*c, 1);
  c->DeleteRecord(current.data(), true);
  for (const char* word : {"green", "blue"}) EXPECT_FALSE(HasTextKey(*c, fNote, word, 1)) << word;
  for (const char* word : {"beta", "gamma"}) EXPECT_FALSE(HasTextKey(*c, fMemo, word, 1)) << word;
}

TEST_F(RecordChange, OptimisticConflictPersistsUntilCancel) {
  a_->session.SetLockProtocol(lpOptimistic);
  B().session.SetLockProtocol(lpOptimistic);
  auto a = a_->Open("Items");
  AppendNames(*a, {"Ann", "Bob"});
  std::vector<uint8_t> mine = Goto(*a, 1);

  auto b = B().Open("Items");
  std::vector<uint8_t> theirs = Goto(*b, 1);
  SetInt(*b, theirs, fScore, 60);
  b->ModifyRecord(theirs.data(), true, true);

  SetInt(*a, mine, fScore, 70);
  EXPECT_EQ(Raised([&] { a->ModifyRecord(mine.data(), true, true); }).code, OSTREL_KEYORRECDELETED);
  EXPECT_TRUE(a->OptimisticConflict());
  std::vector<uint8_t> again = Goto(*a, 1);
  SetInt(*a, again, fScore, 70);
  EXPECT_EQ(Raised([&] { a->ModifyRecord(again.data(), true, true); }).code, OSTREL_KEYORRECDELETED);

  a->CancelRecord();
  EXPECT_FALSE(a->OptimisticConflict());
  std::vector<uint8_t> fresh = Goto(*a, 1);
  EXPECT_EQ(Int(*a, fresh.data(), fScore), 60);
  SetInt(*a, fresh, fScore, 70);
  a->ModifyRecord(fresh.data(), true, true);
  EXPECT_EQ(Int(*a, Goto(*b, 1).data(), fScore), 70);
  EXPECT_EQ(a->LockedRecordNumber(), 0u);
}

TEST_F(RecordChange, ACloneOfARecordGetsAMemoOfItsOwn) {
  auto a = a_->Open("Items");
  std::vector<uint8_t> first = Item(*a, 1, "Ann", 70);
  PutMemo(*a, first, "the first memo");
  a->AppendRecord(first.data(), false);

  Goto(*a, 1);
  std::vector<uint8_t> clone(a->GetRecordSize(), 0xEE);
  ASSERT_EQ(a->CloneCurRecord(clone.data()), OSTREL_NONE);
  EXPECT_EQ(Int(*a, clone.data(), fScore), 70);
  SetInt(*a, clone, fID, 2);
  SetText(*a, clone, fName, "Ann's twin");
  a->AppendRecord(clone.data(), true);
  // The copy's blob stays open after the append, as a new record's does.
  ASSERT_EQ(a->FreeBlob(fMemo, clone.data(), false, false), 0);
  // The original's memo changes; the copy keeps what it was given.
  std::vector<uint8_t> original = Goto(*a, 1);
  PutMemo(*a, original, "changed");
  a->ModifyRecord(original.data(), true, true);
  EXPECT_EQ(ReadMemo(*a, Goto(*a, 1)), "changed");
  const std::vector<uint8_t> copy = Goto(*a, 2);
  EXPECT_EQ(Int(*a, copy.data(), fScore), 70);
  EXPECT_EQ(ReadMemo(*a, copy), "the first memo");
}

TEST_F(RecordChange, PessimisticLockHoldsOffOtherCursorsAndUsers) {
  auto a = a_->Open("Items");
  AppendNames(*a, {"Ann", "Bob"});
  std::vector<uint8_t> mine = Goto(*a, 1);
  ASSERT_EQ(a->GetCurRecord(mine.data(), true), 0);
  EXPECT_EQ(a->LockedRecordNumber(), 1u);

  // Another user waits LockRetryCount times, LockWaitTime apart, then gives up.
  auto b = B().Open("Items");
  std::vector<uint8_t> theirs = Goto(*b, 1);
  EXPECT_EQ(Raised([&] { b->GetCurRecord(theirs.data(), true); }).code, OSTREL_RECLOCKFAILED);
  // (A remote station's waits are the server's.)
  if (b->Remote() == nullptr) {
    EXPECT_EQ(B().waits, (std::vector<uint32_t>{7, 7, 7}));
  }
  SetInt(*b, theirs, fScore, 60);
  EXPECT_EQ(Raised([&] { b->ModifyRecord(theirs.data(), true, true); }).code, OSTREL_RECLOCKFAILED);

  // Another cursor of this process is refused at once.
  auto a2 = a_->Open("Items");
  std::vector<uint8_t> second = Goto(*a2, 1);
  const size_t waitsBefore = a_->waits.size();
  SetInt(*a2, second, fScore, 61);
  EXPECT_EQ(Raised([&] { a2->ModifyRecord(second.data(), true, true); }).code, OSTREL_RECLOCKFAILED);
  EXPECT_EQ(Raised([&] { a2->DeleteRecord(second.data(), true); }).code, OSTREL_RECLOCKFAILED);
  EXPECT_EQ(a_->waits.size(), waitsBefore);

  // Cancel gives back the record that is locked even after the cursor moved on.
  Goto(*a, 2);
  a->CancelRecord();
  EXPECT_EQ(a->LockedRecordNumber(), 0u);
  std::vector<uint8_t> now = Goto(*b, 1);
  ASSERT_EQ(b->GetCurRecord(now.data(), true), 0);
  SetInt(*b, now, fScore, 62);
  b->ModifyRecord(now.data(), true, true);
  EXPECT_EQ(b->LockedRecordNumber(), 0u);

  // A modify without a prior lock takes it for its write and gives it back.
  std::vector<uint8_t> bob = Goto(*a, 2);
  SetInt(*a, bob, fScore, 63);
  a->ModifyRecord(bob.data(), true, true);
  EXPECT_EQ(Int(*b, Goto(*b, 2).data(), fScore), 63);
  if (a->Remote() == nullptr) {
    EXPECT_FALSE(a->SharedTable().IsRecordInUse(2));
  }

  // Closing a cursor in the middle of an edit gives its lock back.
  std::vector<uint8_t> edit = Goto(*a2, 2);
  ASSERT_EQ(a2->GetCurRecord(edit.data(), true), 0);
  a2->CloseCursor();
  std::vector<uint8_t> after = Goto(*a, 2);
  EXPECT_EQ(a->GetCurRecord(after.data(), true), 0);
  a->CancelRecord();
}

// Another process deletes the record this cursor read, unlocked: the
// cursor resynchronises onto a neighbour, and the buffer it posts names
// the old record. Neither a modify nor a delete may land on the neighbour.
TEST_F(RecordChange, APostOfABufferReadFromAnotherRecordIsRefusedAndWritesNothing) {
  OSTREL_LOCAL_ONLY("positions by slot number in a second process");
  for (const bool strict : {true, false}) {
    for (const bool modify : {true, false}) {
      SCOPED_TRACE(std::string(strict ? "strict" : "counters") + (modify ? " modify" : " delete"));
      const std::string table = std::string("Post") + (strict ? "S" : "C") + (modify ? "M" : "D");
      CreateTable(table, ItemsDefinition());
      auto a = a_->Open(table);
      AppendNames(*a, {"Ann", "Bob", "Cid"});
      a_->session.SetStrictChangeDetection(strict);
      a->SetIndexNo(0);
      a->SetToBegin();
      std::vector<uint8_t> buffer(a->GetRecordSize());
      ASSERT_EQ(a->GetNextRecord(buffer.data()), 0);
      ASSERT_EQ(a->GetNextRecord(buffer.data()), 0);
      ASSERT_EQ(Text(*a, buffer.data(), fName), "Bob");
      const std::map<uint32_t, std::vector<uint8_t>> before = LiveRecords(*a);
      const uint32_t bob = LoadValue<uint32_t>(buffer.data() + TRecordImage::kLink);

      const std::string folder = folder_;
      ASSERT_EQ(mavrel::test::RunInChild([&] {
                  TStation other(folder);
                  auto b = other.Open(table);
                  b->SetIndexNo(kNaturalOrder);
                  b->SetToRecordNumber(static_cast<int32_t>(bob));
                  std::vector<uint8_t> image(b->GetRecordSize());
                  if (b->GetCurRecord(image.data(), false) != 0) return 1;
                  b->DeleteRecord(image.data(), true);
                  return 0;
                }),
                0);

      SetInt(*a, buffer, fScore, 99);
      const TEngineErrorCode code = CodeOf([&] {
        if (modify) {
          a->ModifyRecord(buffer.data(), true, true);
        } else {
          a->DeleteRecord(buffer.data(), true);
        }
      });
      EXPECT_EQ(code, OSTREL_KEYORRECDELETED);
      std::map<uint32_t, std::vector<uint8_t>> after = LiveRecords(*a);
      EXPECT_EQ(after.count(bob), 0u);
      after[bob] = before.at(bob);
      EXPECT_EQ(after, before) << "the other records are as they were";
      a_->session.SetStrictChangeDetection(true);
    }
  }
}

// A post that holds no lock on its record: meanwhile another user deleted
// the record and appended one that took its slot (with the same key in
// index order). The slot number still matches; the record does not.
TEST_F(RecordChange, APostWithoutTheEditLockIsRefusedWhenAnotherRecordTookTheSlot) {
  OSTREL_LOCAL_ONLY("reuses a slot from a second process");
  int round = 0;
  for (const bool strict : {true, false}) {
    for (const TLockProtocol protocol : {lpPessimistic, lpOptimistic}) {
      for (const bool natural : {true, false}) {
        SCOPED_TRACE(std::string(strict ? "strict" : "counters") +
                     (protocol == lpPessimistic ? " pessimistic" : " optimistic") +
                     (natural ? " natural order" : " by name"));
        const std::string table = "Reuse" + std::to_string(round++);
        CreateTable(table, ItemsDefinition());
        auto a = a_->Open(table);
        AppendNames(*a, {"Ann", "Bob", "Cid", "Dan", "Eve"});
        a_->session.SetStrictChangeDetection(strict);
        a_->session.SetLockProtocol(protocol);
        a->SetIndexNo(natural ? kNaturalOrder : 1);
        a->SetToBegin();
        std::vector<uint8_t> buffer(a->GetRecordSize());
        for (int i = 0; i < 3; ++i) ASSERT_EQ(a->GetNextRecord(buffer.data()), 0);
        ASSERT_EQ(Text(*a, buffer.data(), fName), "Cid");
        const uint32_t cid = LoadValue<uint32_t>(buffer.data() + TRecordImage::kLink);

        const std::string folder = folder_;
        ASSERT_EQ(mavrel::test::RunInChild([&] {
                    TStation other(folder);
                    auto b = other.Open(table);
                    b->SetIndexNo(kNaturalOrder);
                    b->SetToRecordNumber(static_cast<int32_t>(cid));
                    std::vector<uint8_t> image(b->GetRecordSize());
                    if (b->GetCurRecord(image.data(), false) != 0) return 1;
                    b->DeleteRecord(image.data(), true);
                    std::vector<uint8_t> fresh = Item(*b, 50, natural ? "Zed" : "Cid", 7);
                    b->AppendRecord(fresh.data(), true);
                    return 0;
                  }),
                  0);
        // The stored records, as a third station reads them.
        const auto stored = [&] {
          TStation third(folder_);
          auto c = third.Open(table);
          std::map<uint32_t, std::vector<uint8_t>> live = LiveRecords(*c);
          c->CloseCursor();
          return live;
        };
        const std::map<uint32_t, std::vector<uint8_t>> before = stored();
        ASSERT_EQ(before.count(cid), 1u);
        ASSERT_EQ(Int(*a, before.at(cid).data(), fID), 50) << "the slot was reused";

        SetInt(*a, buffer, fScore, 99);
        EXPECT_EQ(CodeOf([&] { a->ModifyRecord(buffer.data(), true, true); }), OSTREL_KEYORRECDELETED);
        if (protocol == lpOptimistic) a->CancelRecord();
        EXPECT_EQ(stored(), before) << "the table is unchanged";
        a_->session.SetStrictChangeDetection(true);
        a_->session.SetLockProtocol(lpPessimistic);
        a->CloseCursor();
      }
    }
  }
}

// A delete that does not re-position (SQL's DELETE walks on from the next
// row by itself) still takes the record out of the cursor's visible set: the
// cursor never reads it again, in any order, with or without a filter, and
// its count drops.
TEST_F(RecordChange, ADeleteWithoutRepositionLeavesTheRecordOutOfEveryLaterRead) {
  OSTREL_LOCAL_ONLY("changes index by number (a server's cursor deletes through this same local path)");
  struct Case {
    uint8_t index;
    bool filtered;
  };
  int table = 0;
  for (const Case& k : {Case{kNaturalOrder, false}, Case{kNaturalOrder, true}, Case{0, false}, Case{0, true},
                        Case{1, false}, Case{1, true}}) {
    SCOPED_TRACE(testing::Message() << "index " << int{k.index} << (k.filtered ? ", filtered" : ""));
    const std::string name = "Kept" + std::to_string(++table);
    CreateTable(name, ItemsDefinition());
    auto c = a_->Open(name);
    AppendNames(*c, {"Ann", "Bob", "Cid", "Dan", "Eve", "Fay"});
    c->SetIndexNo(k.index);
    TFilter* filter = k.filtered ? c->AddFilter("ID >= 2", {}) : nullptr;
    if (filter != nullptr) c->ActivateFilter(filter);
    std::vector<uint8_t> record(c->GetRecordSize());
    // Cid and Eve, each found by reading from the beginning.
    for (int32_t victim : {3, 5}) {
      c->SetToBegin();
      while (c->GetNextRecord(record.data()) == 0) {
        if (Int(*c, record.data(), fID) != victim) continue;
        c->DeleteRecord(record.data(), false);
        break;
      }
    }
    // Every later read leaves them out: forwards, backwards, by count.
    std::vector<int32_t> ids;
    c->SetToBegin();
    while (c->GetNextRecord(record.data()) == 0) ids.push_back(Int(*c, record.data(), fID));
    EXPECT_EQ(ids, k.filtered ? (std::vector<int32_t>{2, 4, 6}) : (std::vector<int32_t>{1, 2, 4, 6}));
    ids.clear();
    c->SetToEnd();
    while (c->GetPriorRecord(record.data()) == 0) ids.push_back(Int(*c, record.data(), fID));
    EXPECT_EQ(ids, k.filtered ? (std::vector<int32_t>{6, 4, 2}) : (std::vector<int32_t>{6, 4, 2, 1}));
    EXPECT_EQ(c->GetRecordCount(), k.filtered ? 3 : 4);
  }
}

// A lookup that misses the record cache reads the block of stored slots
// around its record, and a later lookup of a neighbour is answered from that
// block without the read lock, as a cached record is. Another process's
// change of a neighbour between the two lookups shows at the second all the
// same: at once under strict change detection, after the cursor's refresh
// under lazy detection (which trusts what it caches until then). The
// changes: an update, a delete, a new record in the freed slot, appends that
// grow the file past the block, and the table emptied while the reader's
// table stood idle.
TEST_F(RecordChange, AnotherProcesssChangeOfANeighbourInAStoredBlockShows) {
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "lazy");
    if (strict) CreateTable("Items", ItemsDefinition());
    AppendNumberedItems();
    // Forked with the table written, so its files and locks are its own.
    TChildProcess child([&](TChildProcess& parent) {
      TStation other(folder_);
      auto c = other.Open("Items");
      const auto find = [&](int32_t id, std::vector<uint8_t>& found) {
        const std::vector<uint8_t> key = Item(*c, id, "");
        return c->FindKey(false, key.data(), found.data(), 1, false, 0);
      };
      std::vector<uint8_t> found(c->GetRecordSize());
      for (char step = parent.Receive(); step != 'q'; step = parent.Receive()) {
        if (step == 'u') {
          if (!find(6, found)) return 1;
          SetText(*c, found, fName, "Changed");
          c->ModifyRecord(found.data(), true, false);
        } else if (step == 'd') {
          if (!find(7, found)) return 2;
          c->DeleteRecord(found.data(), true);
        } else if (step == 'i') {
          std::vector<uint8_t> buffer = Item(*c, 100, "Hundred");
          c->AppendRecord(buffer.data(), false);
        } else if (step == 'a') {
          for (int32_t id = 200; id < 400; ++id) {
            std::vector<uint8_t> buffer = Item(*c, id, "N" + std::to_string(id));
            c->AppendRecord(buffer.data(), false);
          }
        } else if (step == 'e') {
          c->CloseCursor();
          c = other.Open("Items", true);
          c->EmptyTable();
          std::vector<uint8_t> buffer = Item(*c, 1, "Fresh");
          c->AppendRecord(buffer.data(), false);
          c->CloseCursor();
          c = other.Open("Items");
        }
        parent.Send('0');
      }
      return 0;
    });
    TStation reader(folder_, true);
    reader.session.SetStrictChangeDetection(strict);
    auto c = reader.Open("Items");
    std::vector<uint8_t> found(c->GetRecordSize());
    const auto name = [&](int32_t id) -> std::string {
      const std::vector<uint8_t> key = Item(*c, id, "");
      return c->FindKey(false, key.data(), found.data(), 1, false, 0) ? Text(*c, found.data(), fName) : "<none>";
    };
    EXPECT_EQ(name(5), "N5");
    EXPECT_EQ(name(10), "N10");
    if (!RemoteRun()) {
      EXPECT_GT(FilesOf(*c).DataFile().Stats().BlockHits, 0u) << "the neighbour came from the block";
    }
    const struct {
      char step;
      std::vector<std::pair<int32_t, std::string>> reads;
    } steps[] = {
        {'u', {{6, "Changed"}, {5, "N5"}}},
        {'d', {{7, "<none>"}, {8, "N8"}}},
        {'i', {{100, "Hundred"}, {9, "N9"}}},
        {'a', {{250, "N250"}, {399, "N399"}, {11, "N11"}}},
        {'e', {{5, "<none>"}, {1, "Fresh"}}},
    };
    for (const auto& s : steps) {
      SCOPED_TRACE(s.step);
      // Emptying needs the table to itself.
      if (s.step == 'e') c->CloseCursor();
      ASSERT_TRUE(child.Send(s.step));
      ASSERT_EQ(child.Receive(), '0');
      if (s.step == 'e') c = reader.Open("Items");
      if (!strict) c->RefreshCursor();
      for (const auto& [id, expected] : s.reads) EXPECT_EQ(name(id), expected) << "ID " << id;
    }
    child.Send('q');
    EXPECT_EQ(child.Wait(), 0);
    c->CloseCursor();
    c.reset();
    NewCursor(SetupDir(), "Items", true)->DeleteTable();
  }
}

// A walk along an index a batch at a time (GetNextIndexRecords, as an
// ordered SELECT reads its source) copies the records its cache holds
// without a pin each. Another process's update and delete between two walks
// show in the second all the same: at once under strict change detection,
// after the cursor's refresh under lazy detection.
TEST_F(RecordChange, AnotherProcesssChangeShowsInTheNextWalkAlongAnIndex) {
  OSTREL_LOCAL_ONLY("reads whole records along the index, which only a local cursor offers");
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "lazy");
    if (strict) CreateTable("Items", ItemsDefinition());
    AppendNumberedItems();
    // Forked with the table written, so its files and locks are its own.
    TChildProcess child([&](TChildProcess& parent) {
      TStation other(folder_);
      auto c = other.Open("Items");
      std::vector<uint8_t> found(c->GetRecordSize());
      const auto find = [&](int32_t id) {
        const std::vector<uint8_t> key = Item(*c, id, "");
        return c->FindKey(false, key.data(), found.data(), 1, false, 0);
      };
      if (parent.Receive() != 'c') return 1;
      if (!find(6)) return 2;
      SetText(*c, found, fName, "Changed");
      c->ModifyRecord(found.data(), true, false);
      if (!find(7)) return 3;
      c->DeleteRecord(found.data(), true);
      parent.Send('0');
      return parent.Receive() == 'q' ? 0 : 4;
    });
    TStation reader(folder_, true);
    reader.session.SetStrictChangeDetection(strict);
    auto c = reader.Open("Items");
    c->SetIndexNo(0);
    // The names along the primary index, read 16 records a batch.
    const auto walk = [&] {
      std::vector<std::string> names;
      const uint32_t size = c->GetRecordSize();
      std::vector<uint8_t> keys(size_t{16} * std::max<uint32_t>(c->IndexKeySize(), 1));
      std::vector<uint8_t> images(size_t{16} * size);
      c->SetToBeginOfWalk();
      for (;;) {
        uint32_t count = 16;
        if (c->GetNextIndexRecords(count, keys.data(), images.data()) != OSTREL_NONE || count == 0) break;
        for (uint32_t i = 0; i < count; ++i) names.push_back(Text(*c, images.data() + size_t{i} * size, fName));
      }
      return names;
    };
    std::vector<std::string> expected;
    for (int32_t id = 1; id <= 40; ++id) expected.push_back("N" + std::to_string(id));
    EXPECT_EQ(walk(), expected);
    const uint32_t hits = FilesOf(*c).DataFile().Stats().CacheHits;
    EXPECT_EQ(walk(), expected);
    EXPECT_GE(FilesOf(*c).DataFile().Stats().CacheHits, hits + 40) << "the second walk came from the cache";
    ASSERT_TRUE(child.Send('c'));
    ASSERT_EQ(child.Receive(), '0');
    if (!strict) c->RefreshCursor();
    expected[5] = "Changed";
    expected.erase(expected.begin() + 6);
    EXPECT_EQ(walk(), expected);
    child.Send('q');
    EXPECT_EQ(child.Wait(), 0);
    c->CloseCursor();
    c.reset();
    NewCursor(SetupDir(), "Items", true)->DeleteTable();
  }
}

// Reads by key in scattered order leave most of a table's records in this
// process's record cache. Another process then changes records held there;
// between its steps this process reads, renames and deletes by key. Each
// step acts on what the other left, not on the cached image: a read shows
// the other's change (at once under strict change detection, after a
// refresh under lazy), a rename of a record the other renamed keeps the
// record, a delete of one the other renamed removes it, a record the other
// deleted is not found and its slot, taken by the other's new record, shows
// that record. At the end both orders hold every record once, as a model
// of both processes' changes says.
TEST_F(RecordChange, RecordsAFullCacheHoldsFollowAnotherProcesssChangesBetweenStepsByKey) {
  constexpr int32_t kCount = 1200;
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "lazy");
    if (strict) CreateTable("Items", ItemsDefinition());
    std::map<int32_t, std::string> model;
    {
      auto c = a_->Open("Items");
      for (int32_t id = 1; id <= kCount; ++id) {
        model[id] = "N" + std::to_string(id);
        std::vector<uint8_t> buffer = Item(*c, id, model[id]);
        c->AppendRecord(buffer.data(), false);
      }
      c->CloseCursor();
    }
    // What the other process does at each step: rename, delete or append
    // one record.
    const TOtherStep others[] = {{'r', 700, "Other700"}, {'r', 900, "Other900"}, {'d', 800, nullptr},
                                 {'a', 5000, "New5000"}, {'r', 5000, "Other5000"}, {'d', 10, nullptr}};
    // Forked with the table written, so its files and locks are its own.
    TChildProcess child([&](TChildProcess& parent) {
      TStation other(folder_);
      auto c = other.Open("Items");
      for (const TOtherStep& o : others) {
        if (parent.Receive() != o.step) return 1;
        if (!TakeStep(*c, o)) return 2;
        parent.Send('0');
      }
      return parent.Receive() == 'q' ? 0 : 3;
    });
    TStation reader(folder_, true);
    reader.session.SetStrictChangeDetection(strict);
    // Room for every record and every index page.
    reader.session.SetBufferSettings(4u << 20, 1u << 16, 4u << 20, 1u << 20, 512);
    auto c = reader.Open("Items");
    std::vector<uint8_t> found(c->GetRecordSize());
    const auto name = [&](int32_t id) -> std::string {
      const std::vector<uint8_t> key = Item(*c, id, "");
      return c->FindKey(false, key.data(), found.data(), 1, false, 0) ? Text(*c, found.data(), fName) : "<none>";
    };
    std::vector<int32_t> order(kCount);
    for (int32_t id = 1; id <= kCount; ++id) order[id - 1] = id;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    for (const int32_t id : order) ASSERT_EQ(name(id), model[id]);
    if (!RemoteRun()) {
      EXPECT_GE(FilesOf(*c).DataFile().CachedRecordCount(), size_t{kCount} / 2) << "the cache holds the records";
    }
    // This process's step after each of the other's: a rename or a delete
    // by key of a record the other touched or of one beside it.
    struct TOwn {
      char action;  // 'r' rename, 'd' delete, '-' read only
      int32_t id;
    };
    const TOwn owns[] = {{'r', 700}, {'d', 900}, {'r', 801}, {'-', 5000}, {'d', 5000}, {'r', 10}};
    for (size_t i = 0; i < std::size(others); ++i) {
      const TOtherStep& o = others[i];
      SCOPED_TRACE(std::string(1, o.step) + std::to_string(o.id));
      ASSERT_TRUE(child.Send(o.step));
      ASSERT_EQ(child.Receive(), '0');
      if (o.name != nullptr) {
        model[o.id] = o.name;
      } else {
        model.erase(o.id);
      }
      if (!strict) c->RefreshCursor();
      EXPECT_EQ(name(o.id), o.name != nullptr ? std::string(o.name) : "<none>");
      const TOwn& own = owns[i];
      const bool present = model.count(own.id) != 0;
      EXPECT_EQ(name(own.id), present ? model[own.id] : "<none>") << "ID " << own.id;
      if (own.action == 'r' && present) {
        SetText(*c, found, fName, "Mine" + std::to_string(own.id));
        c->ModifyRecord(found.data(), true, false);
        model[own.id] = "Mine" + std::to_string(own.id);
      } else if (own.action == 'd' && present) {
        c->DeleteRecord(found.data(), true);
        model.erase(own.id);
      }
      EXPECT_EQ(name(own.id), present && own.action != 'd' ? model[own.id] : "<none>") << "ID " << own.id;
    }
    child.Send('q');
    EXPECT_EQ(child.Wait(), 0);
    // Every record once, along the primary index and (where the cursor
    // changes its index by number: a local one) along the names.
    for (const uint8_t index : {uint8_t{0}, uint8_t{1}}) {
      SCOPED_TRACE(int{index});
      if (RemoteRun() && index != 0) break;
      if (!RemoteRun()) c->SetIndexNo(index);
      std::map<int32_t, std::string> seen;
      c->SetToBegin();
      while (c->GetNextRecord(found.data()) == 0) {
        EXPECT_TRUE(seen.emplace(Int(*c, found.data(), fID), Text(*c, found.data(), fName)).second);
      }
      EXPECT_EQ(seen, model);
      EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(model.size()));
    }
    c->CloseCursor();
    c.reset();
    NewCursor(SetupDir(), "Items", true)->DeleteTable();
  }
}

// Another process changes the table between this cursor's read of a record
// and its post; under lazy change detection the post's own locks (the
// record's, the table's write lock, a transaction's start) are what find
// the other's changes. The post lands on the record read, and the cursor,
// put back where it stood, reads on from there in its order: the record
// after it (a deleted one's successor) as the table stands now.
TEST_F(RecordChange, APostAfterAnotherProcesssChangesReadsOnFromWhereTheCursorStood) {
  OSTREL_LOCAL_ONLY("walks the natural order and indexes by number, which only a local cursor offers");
  AppendNumberedItems();
  struct TRow {
    std::string name;
    int32_t score = 50;
    bool operator==(const TRow&) const = default;
  };
  std::map<int32_t, TRow> model;
  for (int32_t id = 1; id <= 40; ++id) model[id] = {"N" + std::to_string(id)};
  struct TCase {
    const char* what;
    uint8_t order;
    char own;  // 'm' a new score, 'd' delete, 'a' append a record of its own
    bool transaction;
    int32_t target;
    std::vector<TOtherStep> others;  // of the other process
  };
  const TCase cases[] = {
      {"natural order, modify", kNaturalOrder, 'm', false, 10, {{'d', 8, nullptr}, {'d', 3, nullptr}, {'a', 41, "A41"}}},
      {"by key, delete", 0, 'd', false, 15, {{'d', 16, nullptr}, {'a', 42, "A42"}}},
      {"by name, modify", 1, 'm', false, 20, {{'r', 30, "M0"}, {'a', 43, "N19x"}}},
      {"by name, delete in a transaction", 1, 'd', true, 25, {{'d', 24, nullptr}, {'r', 26, "A0"}}},
      {"by key, append", 0, 'a', false, 31, {{'d', 32, nullptr}, {'d', 2, nullptr}}},
      {"natural order, delete in a transaction", kNaturalOrder, 'd', true, 35, {{'d', 36, nullptr}, {'a', 44, "A44"}}},
      {"by key, modify in a transaction", 0, 'm', true, 5, {{'d', 4, nullptr}, {'a', 45, "A45"}}},
      {"by name, append in a transaction", 1, 'a', true, 12, {{'r', 13, "N12a"}, {'d', 11, nullptr}}},
  };
  // The records in an order as a session of its own reads them now.
  const auto truth = [&](uint8_t order, std::map<int32_t, TRow>* rows) {
    TStation station(folder_, true);
    auto c = station.Open("Items");
    c->SetIndexNo(order);
    c->SetToBegin();
    std::vector<uint8_t> record(c->GetRecordSize());
    std::vector<int32_t> ids;
    while (c->GetNextRecord(record.data()) == 0) {
      ids.push_back(Int(*c, record.data(), fID));
      if (rows != nullptr) (*rows)[ids.back()] = {Text(*c, record.data(), fName), Int(*c, record.data(), fScore)};
    }
    c->CloseCursor();
    return ids;
  };
  const auto after = [](const std::vector<int32_t>& ids, int32_t id) {
    const auto it = std::find(ids.begin(), ids.end(), id);
    return it == ids.end() || it + 1 == ids.end() ? -1 : *(it + 1);
  };
  int32_t ownId = 900;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.what);
    // Forked with the table as the last case left it.
    TChildProcess child([&](TChildProcess& parent) {
      TStation other(folder_);
      auto c = other.Open("Items");
      if (parent.Receive() != 'c') return 1;
      for (const TOtherStep& o : k.others) {
        if (!TakeStep(*c, o)) return 2;
      }
      parent.Send('0');
      return parent.Receive() == 'q' ? 0 : 3;
    });
    TStation reader(folder_, true);
    reader.session.SetStrictChangeDetection(false);
    auto c = reader.Open("Items");
    std::vector<uint8_t> buffer = Item(*c, k.target, "");
    c->SetIndexNo(0);
    ASSERT_TRUE(c->FindKey(false, buffer.data(), buffer.data(), 1, false, 0));
    c->SetIndexNo(k.order);
    ASSERT_EQ(c->GetCurRecord(buffer.data(), false), 0);
    ASSERT_EQ(Int(*c, buffer.data(), fID), k.target);

    ASSERT_TRUE(child.Send('c'));
    ASSERT_EQ(child.Receive(), '0');
    for (const TOtherStep& o : k.others) {
      if (o.step == 'd') model.erase(o.id);
      if (o.step == 'a') model[o.id] = {o.name};
      if (o.step == 'r') model[o.id].name = o.name;
    }
    const std::vector<int32_t> before = truth(k.order, nullptr);
    if (k.transaction) reader.dir->StartTransaction();
    if (k.own == 'm') {
      SetInt(*c, buffer, fScore, 99);
      c->ModifyRecord(buffer.data(), true, false);
      model[k.target].score = 99;
    } else if (k.own == 'd') {
      c->DeleteRecord(buffer.data(), false);
      model.erase(k.target);
    } else {
      ++ownId;
      std::vector<uint8_t> fresh = Item(*c, ownId, "Own" + std::to_string(ownId));
      c->AppendRecord(fresh.data(), false);
      model[ownId] = {"Own" + std::to_string(ownId)};
    }
    if (k.transaction) reader.dir->CommitTransaction({});
    // A delete that does not reposition leaves a cursor in an index order
    // on the key that took the deleted one's place (SQL's walk goes on from
    // there by itself): its next read is checked in natural order only.
    if (k.own != 'd' || k.order == kNaturalOrder) {
      std::vector<uint8_t> next(c->GetRecordSize());
      const int32_t expected = after(k.own == 'd' ? before : truth(k.order, nullptr), k.target);
      ASSERT_EQ(c->GetNextRecord(next.data()) == 0, expected != -1);
      if (expected != -1) {
        EXPECT_EQ(Int(*c, next.data(), fID), expected);
      }
    }
    child.Send('q');
    EXPECT_EQ(child.Wait(), 0);
    c->CloseCursor();
    for (const uint8_t order : {kNaturalOrder, uint8_t{0}, uint8_t{1}}) {
      std::map<int32_t, TRow> rows;
      truth(order, &rows);
      EXPECT_EQ(rows, model) << "order " << int{order};
    }
  }
}

// Inside a transaction nothing is written before the commit, but each
// change tells the session's other cursors of the table at once: a second
// cursor that read the table before reads it after every append, change and
// delete as the transaction left it, in natural order and along an index.
TEST_F(RecordChange, EachChangeOfATransactionShowsAtOnceToAnotherCursorOfTheSession) {
  OSTREL_LOCAL_ONLY("reads one session's table object through two of its cursors");
  AppendNumberedItems();
  std::map<int32_t, std::string> model;
  for (int32_t id = 1; id <= 40; ++id) model[id] = "N" + std::to_string(id);
  a_->session.SetStrictChangeDetection(false);
  auto writer = a_->Open("Items");
  auto reader = a_->Open("Items");
  std::vector<uint8_t> record(reader->GetRecordSize());
  const auto read = [&](uint8_t order) {
    reader->SetIndexNo(order);
    reader->SetToBegin();
    std::map<int32_t, std::string> seen;
    while (reader->GetNextRecord(record.data()) == 0) {
      EXPECT_TRUE(seen.emplace(Int(*reader, record.data(), fID), Text(*reader, record.data(), fName)).second);
    }
    EXPECT_EQ(reader->GetRecordCount(), static_cast<int32_t>(seen.size()));
    return seen;
  };
  struct TPass {
    uint8_t order;
    std::vector<TOtherStep> steps;
  };
  const TPass passes[] = {
      {kNaturalOrder,
       {{'a', 41, "A41"}, {'r', 7, "R7"}, {'d', 9, nullptr}, {'d', 41, nullptr}, {'a', 42, "A42"}, {'r', 42, "B42"},
        {'d', 1, nullptr}}},
      {1,
       {{'a', 141, "A141"}, {'r', 17, "A0"}, {'d', 19, nullptr}, {'d', 141, nullptr}, {'a', 142, "A142"},
        {'r', 142, "Z142"}, {'d', 11, nullptr}}},
  };
  for (const TPass& pass : passes) {
    SCOPED_TRACE(int{pass.order});
    ASSERT_EQ(read(pass.order), model);
    a_->dir->StartTransaction();
    for (const TOtherStep& s : pass.steps) {
      SCOPED_TRACE(std::string(1, s.step) + std::to_string(s.id));
      writer->SetIndexNo(0);
      ASSERT_TRUE(TakeStep(*writer, s));
      if (s.name != nullptr) {
        model[s.id] = s.name;
      } else {
        model.erase(s.id);
      }
      EXPECT_EQ(read(pass.order), model);
    }
    a_->dir->CommitTransaction({});
    EXPECT_EQ(read(pass.order), model);
  }
}

// This station's own changes between two lookups in one stored block: a
// change written back, and a transaction's change, seen inside it and gone
// after its rollback (or kept by its commit).
TEST_F(RecordChange, OwnChangesOfANeighbourInAStoredBlockShow) {
  AppendNumberedItems();
  TStation reader(folder_, true);
  reader.session.SetStrictChangeDetection(false);
  auto c = reader.Open("Items");
  std::vector<uint8_t> found(c->GetRecordSize());
  const auto name = [&](int32_t id) -> std::string {
    const std::vector<uint8_t> key = Item(*c, id, "");
    return c->FindKey(false, key.data(), found.data(), 1, false, 0) ? Text(*c, found.data(), fName) : "<none>";
  };
  const auto rename = [&](int32_t id, const std::string& to) {
    ASSERT_NE(name(id), "<none>");
    SetText(*c, found, fName, to);
    c->ModifyRecord(found.data(), true, false);
  };
  EXPECT_EQ(name(5), "N5");
  rename(6, "Mine");
  EXPECT_EQ(name(6), "Mine");
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const int32_t id = commit ? 9 : 8;
    reader.dir->StartTransaction();
    rename(id, "InTransaction");
    EXPECT_EQ(name(id), "InTransaction");
    EXPECT_EQ(name(id + 10), "N" + std::to_string(id + 10));
    if (commit) {
      reader.dir->CommitTransaction({});
    } else {
      reader.dir->RollbackTransaction();
    }
    EXPECT_EQ(name(id), commit ? "InTransaction" : "N" + std::to_string(id));
    auto other = a_->Open("Items");
    std::vector<uint8_t> theirs(other->GetRecordSize());
    const std::vector<uint8_t> key = Item(*other, id, "");
    ASSERT_TRUE(other->FindKey(false, key.data(), theirs.data(), 1, false, 0));
    EXPECT_EQ(Text(*other, theirs.data(), fName), commit ? "InTransaction" : "N" + std::to_string(id));
    other->CloseCursor();
  }
  // The reader's cursor goes before the reader's session does.
  c->CloseCursor();
  c.reset();
}

}  // namespace
}  // namespace ostrel::test
