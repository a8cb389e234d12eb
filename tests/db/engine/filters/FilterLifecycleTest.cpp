// Adding, activating and dropping filters, their errors, the sets kept
// current by record changes, and the index paths reading no records.
#include "db/expr/ExpTree.h"
#include "tests/db/engine/filters/FilterFixture.h"

namespace ostrel::test {
namespace {

// Forty items numbered 1 to 40, whose values follow from the number, so every expected count below
// can be worked out by hand.
class Filters : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    CreateTable("Items", ItemsDefinition(true));
    c_ = Open("Items");
    // Score equals the ID; Name is 'a' + ID % 5 (so 'b' for 1, 6, …, 36: eight records); Qty is ID
    // % 3 (0 for 3, 6, …, 39: thirteen); even IDs get "red apple" and odd ones "green pear"
    // (twenty each).
    for (int32_t id = 1; id <= 40; ++id) {
      TItem item;
      item.id = id;
      item.name = std::string(1, static_cast<char>('a' + id % 5));
      item.score = id;
      item.qty = static_cast<int16_t>(id % 3);
      item.note = id % 2 == 0 ? "red apple" : "green pear";
      Append(*c_, item);
    }
  }
  void TearDown() override {
    c_.reset();
    FilterTest::TearDown();
  }
  std::unique_ptr<TDataCursor> c_;
};

TEST_F(Filters, LifecycleErrors) {
  struct Case {
    const char* text;
    TEngineErrorCode code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"   ", OSTREL_INVALIDFILTER, "filter expression is empty"},
      {"Score + 1", OSTREL_INVALIDFILTER, "filter expression must be a boolean expression"},
      {"", OSTREL_INVALIDFILTER, "filter expression is invalid"},  // no text, tree or callback
      {"Score = 1 Score", OSTREL_INVALIDFILTER, nullptr},          // text after the expression
      {"Nothing = 1", OSTREL_INVALIDFILTER, nullptr},
      {"Score = ", OSTREL_INVALIDFILTER, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // Raised captures the engine error code and message that the call raises.
    const TRaised raised = Raised([&] { c_->AddFilter(k.text, {}); });
    EXPECT_EQ(raised.code, k.code);
    if (k.message != nullptr) {
      EXPECT_EQ(raised.text, k.message);
    }
    // A refused text adds no filter to the cursor's list.
    EXPECT_TRUE(c_->Filters().empty());
  }
  // Three hundred nested parentheses around a sound comparison are refused as a whole.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "(";
  deep += "Score = 1";
  for (int i = 0; i < 300; ++i) deep += ")";
  EXPECT_EQ(Raised([&] { c_->AddFilter(deep, {}); }).code, OSTREL_INVALIDFILTER);
  // A text one character over kMaxFilterTextLength is refused even though it is only blanks.
  EXPECT_EQ(Raised([&] { c_->AddFilter(std::string(kMaxFilterTextLength + 1, ' '), {}); }).code,
            OSTREL_INVALIDFILTER);

  // The 65th filter is refused until one is dropped.
  std::vector<TFilter*> added;
  for (size_t i = 0; i < kMaxCursorFilters; ++i) added.push_back(c_->AddFilter("Score > 0", {}));
  EXPECT_EQ(Raised([&] { c_->AddFilter("Score > 0", {}); }).code, OSTREL_INTERNALLIMIT);
  c_->DropFilter(added.back());
  // Once dropped, the same pointer is no longer one of the cursor's filters, whether dropping it
  // again or activating it.
  EXPECT_EQ(Raised([&] { c_->DropFilter(added.back()); }).code, OSTREL_NOSUCHFILTER);
  EXPECT_EQ(Raised([&] { c_->ActivateFilter(added.back()); }).code, OSTREL_NOSUCHFILTER);
  // The drop freed a slot, so the next add succeeds.
  EXPECT_NE(c_->AddFilter("Score > 0", {}), nullptr);
  // A null filter drops every filter at once: all 64 that are left.
  c_->DropFilter(nullptr);
  EXPECT_TRUE(c_->Filters().empty());
}

// ByName is an index order; activating a filter makes navigation follow the bitmap, and
// deactivating it returns to plain index navigation with an empty visible set.
TEST_F(Filters, ActivationSwitchesIndexOrderToBitmapsAndBack) {
  c_->SetIndexName("ByName");
  EXPECT_FALSE(c_->NavigateByBitmap());
  TFilter* filter = c_->AddFilter("Score <= 10", {});
  EXPECT_FALSE(filter->Active());
  c_->ActivateFilter(filter);
  EXPECT_TRUE(c_->NavigateByBitmap());
  // Scores 1 to 10 pass "Score <= 10".
  EXPECT_EQ(c_->GetRecordCount(), 10);
  // Navigation in index order visits only the filtered records.
  std::vector<uint8_t> buffer(c_->GetRecordSize());
  c_->SetToBegin();
  int visited = 0;
  while (c_->GetNextRecord(buffer.data()) == 0) ++visited;
  EXPECT_EQ(visited, 10);
  c_->DeactivateFilter(filter);
  EXPECT_FALSE(c_->NavigateByBitmap());
  EXPECT_EQ(c_->VisibleSet().Size(), 0);
  EXPECT_EQ(c_->GetRecordCount(), 40);
}

// FilterRecordReads counts the records a filter reads; conditions an index can answer alone must
// leave it unchanged.
TEST_F(Filters, IndexedConditionsReadNoRecords) {
  OSTREL_LOCAL_ONLY("counts the local cursor's record reads");
  struct Case {
    const char* text;
    size_t count;
    bool readsRecords;
  };
  // Memo has no index and is NULL in every record, so the OR case still yields Scores 31 to 40,
  // but only by reading records. "Score + 0" matches no index at all.
  const std::vector<Case> cases = {
      {"Score = 7", 1, false},
      {"7 = Score", 1, false},
      {"5 > Score", 4, false},  // mirrored to Score < 5
      {"Name = 'b'", 8, false},
      {"Score IN (1, 2, 3)", 3, false},
      {"Score NOT IN (1, 2, 3)", 37, false},
      {"Score BETWEEN 3 AND 6", 4, false},
      {"Qty = 0", 13, false},  // first field of a compound index
      {"TEXTSEARCH('apple' IN Note)", 20, false},
      {"Score > 30 AND Memo IS NULL", 10, true},  // the index narrows, the rest is read
      {"Score > 30 OR Memo = 'x'", 10, true},
      {"Score + 0 = 7", 1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // Each case is run both with and without count estimation, and each run must give the same
    // count and the same read behaviour.
    for (const bool estimate : {false, true}) {
      const uint64_t before = c_->FilterRecordReads();
      TFilterOptions options;
      options.EstimateCounts = estimate;
      EXPECT_EQ(Passing(*c_, k.text, options).size(), k.count);
      EXPECT_EQ(c_->FilterRecordReads() != before, k.readsRecords);
    }
  }
}

// Reads of table pages outside any bracket take the read lock at their
// first cache miss; nothing would give it back and every writer would then
// wait on this cursor until it closed. Fresh shared cursors, so every page
// read is a miss.
TEST_F(Filters, NoReadLockIsLeftHeldAfterScoringOrBuildingSets) {
  OSTREL_LOCAL_ONLY("positions by slot number or selects an order by number, which only a local cursor does");
  // Record 3 is deleted, and the exclusive cursor is closed before a shared one is opened on the
  // same table.
  DeleteNumber(*c_, 3);
  c_.reset();
  {
    auto fresh = Open("Items", false);
    TFilterOptions options;
    options.EstimateCounts = true;
    TFilter* filter = fresh->AddFilter("Score = 7", options);
    EXPECT_FALSE(fresh->HoldsReadLock()) << "after scoring the filter";
    fresh->ActivateFilter(filter);
    EXPECT_FALSE(fresh->HoldsReadLock()) << "after activating it";
    // Score 7 belongs to record 7, which is still present.
    EXPECT_EQ(fresh->GetRecordCount(), 1);
  }
  // The unindexed twin can only be opened in natural order.
  CreateTable("Plain", ItemsDefinition(false));
  {
    auto writer = Open("Plain");
    for (int32_t id = 1; id <= 3; ++id) {
      TItem item;
      item.id = id;
      Append(*writer, item);
    }
    // One of the three records is deleted, so the natural-order count of 2 depends on skipping
    // that deleted slot.
    DeleteNumber(*writer, 2);
  }
  auto fresh = Open("Plain", false);
  EXPECT_TRUE(fresh->IsNaturalOrder());
  EXPECT_FALSE(fresh->HoldsReadLock()) << "after opening in natural order";
  EXPECT_EQ(fresh->GetRecordCount(), 2);
}

TEST_F(Filters, ComparisonUnderAndStaysAsWrittenYetGivesTheSameRecords) {
  // "10 < Score" stays in its mirrored form under AND, yet selects the same records as "Score >
  // 10".
  EXPECT_EQ(Passing(*c_, "Qty = 1 AND 10 < Score"), Passing(*c_, "Qty = 1 AND Score > 10"));
}

TEST_F(Filters, WritesKeepTheFilteredCount) {
  OSTREL_LOCAL_ONLY("positions by slot number or selects an order by number, which only a local cursor does");
  // Only Scores 36 to 40 pass.
  TFilter* filter = c_->AddFilter("Score > 35", {});
  c_->ActivateFilter(filter);
  EXPECT_EQ(c_->GetRecordCount(), 5);
  TItem passing;
  passing.id = 100;
  passing.score = 90;
  // Appended as record 41; it passes, so the active filter's count rises.
  Append(*c_, passing);
  EXPECT_EQ(c_->GetRecordCount(), 6);
  TItem failing;
  failing.id = 101;
  failing.score = 1;
  // Record 42 fails the filter, so the count is unchanged.
  Append(*c_, failing);
  EXPECT_EQ(c_->GetRecordCount(), 6);
  DeleteNumber(*c_, 41);  // the passing one
  EXPECT_EQ(c_->GetRecordCount(), 5);
  c_->DeactivateFilter(filter);
  // While the filter is inactive the count covers all records: 42 appended minus two deleted is
  // 40.
  DeleteNumber(*c_, 3);  // a failing one
  EXPECT_EQ(c_->GetRecordCount(), 40);
  // Reactivating rebuilds the set: record 41 is gone and record 3 never passed, so 36 to 40
  // remain.
  c_->ActivateFilter(filter);
  EXPECT_EQ(c_->GetRecordCount(), 5);
  EXPECT_EQ(Visible(*c_), (std::set<int32_t>{36, 37, 38, 39, 40}));
}

TEST_F(Filters, CallbackAfterOthersSeesOnlyRecordsPassingTheExpression) {
  struct TSeen {
    std::set<uint32_t> records;
  } seen;
  // The callback records every number it is shown and passes only even ones.
  TFilterCallback callback = [](void* data, TDataCursor&, const uint8_t*, uint32_t n) {
    static_cast<TSeen*>(data)->records.insert(n);
    return n % 2 == 0;
  };
  TFilterOptions after;
  after.AfterOthers = true;
  // Added first with AfterOthers and with no text, only a callback.
  TFilter* late = c_->AddFilter({}, after, callback, &seen);
  TFilter* early = c_->AddFilter("Score <= 6", {});
  ASSERT_EQ(c_->Filters().front(), early);  // placed before the AfterOthers one
  // A null filter activates every filter. The callback runs after "Score <= 6", so it sees only
  // records 1 to 6 and keeps 2, 4 and 6.
  c_->ActivateFilter(nullptr);
  EXPECT_EQ(seen.records, (std::set<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Visible(*c_), (std::set<int32_t>{2, 4, 6}));
  // Without the callback, the six records passing "Score <= 6" are visible again.
  c_->DeactivateFilter(late);
  EXPECT_EQ(c_->GetRecordCount(), 6);
}

TEST_F(Filters, CloneCopiesFiltersActiveAsHere) {
  TFilter* active = c_->AddFilter("Name = 'c'", {});
  c_->AddFilter("Score = 1", {});
  c_->ActivateFilter(active);
  std::unique_ptr<TDataCursor> clone = c_->CloneCursor();
  // The clone keeps both filters, in their order and with their active state.
  ASSERT_EQ(clone->Filters().size(), 2u);
  EXPECT_TRUE(clone->Filters()[0]->Active());
  EXPECT_FALSE(clone->Filters()[1]->Active());
  EXPECT_EQ(Visible(*clone), Visible(*c_));
  clone.reset();
  // Destroying the clone leaves the original's filter in force: Name 'c' is ID % 5 == 2, which
  // gives eight records.
  EXPECT_EQ(c_->GetRecordCount(), 8);
}

TEST_F(Filters, ReplacedExpressionRebuildsTheBitmap) {
  OSTREL_LOCAL_ONLY("positions by slot number or selects an order by number, which only a local cursor does");
  TFilter* filter = c_->AddFilter("Score = 1", {});
  c_->ActivateFilter(filter);
  TFilter* other = c_->AddFilter("Score = 2", {});
  // Replacing an inactive filter with a null tree raises nothing.
  EXPECT_EQ(Raised([&] { c_->ReplaceFilterExpression(nullptr, other); }).code, OSTREL_NONE);
  // A checked tree from another filter stands in for the SQL engine's.
  TFilter* donor = c_->AddFilter("Score >= 39", {});
  TExpTreePtr spare(CopyExpTree(donor->Tree()));
  // A tree is refused for a filter that is not active; the spare stays owned by its smart pointer.
  EXPECT_EQ(Raised([&] { c_->ReplaceFilterExpression(spare.get(), other); }).code,
            OSTREL_NOSUCHFILTER);  // not active
  TExpToken* tree = CopyExpTree(donor->Tree());
  // The active filter's bitmap is rebuilt from the donor's condition, so only Scores 39 and 40
  // remain.
  c_->ReplaceFilterExpression(tree, filter);
  EXPECT_EQ(Visible(*c_), (std::set<int32_t>{39, 40}));
}

}  // namespace
}  // namespace ostrel::test
