// Moving through a sparse filter in index order over a tree of many leaves:
// runs of hidden keys inside a leaf and whole hidden leaves are passed in
// both directions, inside and at the ends of a range, and a cursor at BOF
// or EOF keeps its crack when a filter comes on.
#include <algorithm>

#include "tests/db/engine/filters/FilterFixture.h"

namespace ostrel::test {
namespace {

constexpr int32_t kRows = 3000;  // several leaves of the ID and Score indexes

int16_t QtyOf(int32_t id) {
  return static_cast<int16_t>(id % 40);
}

class FilterNavigation : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    CreateTable("Items", ItemsDefinition(true));
    c_ = Open("Items");
    for (int32_t id = 1; id <= kRows; ++id) {
      TItem item;
      item.id = id;
      item.score = id;
      item.qty = QtyOf(id);
      Append(*c_, item);
    }
  }
  void TearDown() override {
    c_.reset();
    FilterTest::TearDown();
  }
  int32_t IdOf(const std::vector<uint8_t>& buffer) {
    bool isNull = false;
    int32_t id = 0;
    c_->GetTableFieldValue(fID, buffer.data(), isNull, reinterpret_cast<uint8_t*>(&id));
    return id;
  }
  std::vector<uint8_t> RecordWithId(int32_t id) {
    std::vector<uint8_t> record(c_->GetRecordSize(), 0);
    c_->InitRecord(record.data());
    SetValue<int32_t>(*c_, record, fID, id);
    return record;
  }
  // The IDs read from the crack the cursor stands at, in the direction.
  std::vector<int32_t> ReadAll(bool forward) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(c_->GetRecordSize());
    while ((forward ? c_->GetNextRecord(buffer.data()) : c_->GetPriorRecord(buffer.data())) == OSTREL_NONE) {
      ids.push_back(IdOf(buffer));
    }
    return ids;
  }
  std::unique_ptr<TDataCursor> c_;
};

TEST_F(FilterNavigation, HiddenRunsAndLeavesArePassedBothWaysAndCracksStay) {
  OSTREL_LOCAL_ONLY("positions by slot number or selects an order by number, which only a local cursor does");
  struct TCase {
    const char* filter;
    bool (*passes)(int32_t id);
  };
  const TCase cases[] = {
      {"Qty = 7", [](int32_t id) { return QtyOf(id) == 7; }},
      {"ID < 4 OR ID > 2995", [](int32_t id) { return id < 4 || id > 2995; }},
      {"ID = 1500", [](int32_t id) { return id == 1500; }},
      {"ID = 1 OR ID = 3000", [](int32_t id) { return id == 1 || id == 3000; }},
      {"Qty = 99", [](int32_t) { return false; }},
  };
  struct TOrder {
    const char* index;
    bool descending;  // Score equals ID on a descending index
    int32_t low, high;  // an ID range on the primary index (0: none)
  };
  const TOrder orders[] = {{"", false, 0, 0}, {"ByScore", true, 0, 0}, {"", false, 1200, 2997}};
  for (const TOrder& order : orders) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.filter) + " over " + (order.index[0] ? order.index : "the primary index") +
                   (order.low ? " in a range" : ""));
      std::vector<int32_t> expected;
      for (int32_t id = 1; id <= kRows; ++id) {
        const bool inRange = order.low == 0 || (id >= order.low && id <= order.high);
        if (inRange && c.passes(id)) expected.push_back(id);
      }
      if (order.descending) std::reverse(expected.begin(), expected.end());

      if (order.index[0] != 0) {
        c_->SetIndexName(order.index);
      } else {
        c_->SetIndexNo(0);
      }
      if (order.low != 0) {
        const auto low = RecordWithId(order.low);
        const auto high = RecordWithId(order.high);
        c_->SetRange(false, low.data(), 1, high.data(), 1);
      }
      for (const bool fromEnd : {false, true}) {
        if (fromEnd) {
          c_->SetToEnd();
        } else {
          c_->SetToBegin();
        }
        TFilter* filter = c_->AddFilter(c.filter, {});
        c_->ActivateFilter(filter);
        ASSERT_EQ(c_->GetRecordCount(), static_cast<int32_t>(expected.size()));
        // The crack stays where it was: BOF (EOF) with records, both without.
        EXPECT_EQ(c_->Bof(), !fromEnd || expected.empty());
        EXPECT_EQ(c_->Eof(), fromEnd || expected.empty());
        if (fromEnd) {
          std::vector<int32_t> backward = ReadAll(false);
          std::reverse(backward.begin(), backward.end());
          EXPECT_EQ(backward, expected);
          EXPECT_EQ(ReadAll(true), expected);
        } else {
          EXPECT_EQ(ReadAll(true), expected);
          std::vector<int32_t> backward = ReadAll(false);
          std::reverse(backward.begin(), backward.end());
          EXPECT_EQ(backward, expected);
        }
        c_->DropFilter(filter);
      }
      if (order.low != 0) c_->ResetRange();
    }
  }
}

}  // namespace
}  // namespace ostrel::test
