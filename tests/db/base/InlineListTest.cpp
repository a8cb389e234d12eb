#include "db/base/InlineList.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

// Pushes and pops across the room's edge, writing through the list between
// the steps, against a vector: once a list has spilled, what was written on
// the heap must be what it reads, also after it shrinks back under the room.
TEST(InlineList, PushesPopsAndWritesAcrossItsRoomAnswerAsAVector) {
  struct TStep {
    int push;   // values pushed
    int pop;    // then popped
  };
  const std::vector<std::vector<TStep>> runs = {
      {{3, 1}, {2, 4}},                // within the room
      {{4, 0}, {1, 0}},                // exactly one past it
      {{6, 3}, {2, 0}, {0, 5}},        // spilled, back under, pushed again
      {{9, 9}, {4, 0}},                // spilled, emptied, pushed again
      {{4, 4}, {4, 2}, {6, 7}},
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    TInlineList<int, 4> list;
    std::vector<int> model;
    int next = 1;
    for (const TStep& step : runs[r]) {
      for (int i = 0; i < step.push; ++i) {
        list.push_back(next);
        model.push_back(next++);
      }
      // Every entry rewritten in place, so that a stale copy would show.
      for (size_t i = 0; i < model.size(); ++i) list[i] = model[i] = next++;
      for (int i = 0; i < step.pop; ++i) {
        ASSERT_EQ(list.back(), model.back());
        list.pop_back();
        model.pop_back();
      }
      ASSERT_EQ(list.size(), model.size());
      EXPECT_EQ(list.empty(), model.empty());
      EXPECT_EQ(std::vector<int>(list.begin(), list.end()), model);
    }
  }
}

}  // namespace
}  // namespace ostrel
