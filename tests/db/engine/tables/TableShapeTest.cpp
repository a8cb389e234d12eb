// What a table object keeps of its index descriptors for its cursors.
#include <gtest/gtest.h>

#include "db/engine/tables/TableShape.h"

namespace ostrel::test {
namespace {

// Every byte of a kept descriptor but those of the tree (root page, free
// chain, rebuild mark, parameter page) tells one index definition from
// another: each bit of every other byte changed on its own makes a
// different index, which is decoded again; a changed tree does not.
TEST(TableShape, AKeptIndexServesExactlyWhileEveryByteOutsideTheTreeIsTheSame) {
  TIndexDesc desc;
  for (size_t i = 0; i < kIndexDescSize; ++i) desc.Bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  TTableShape shape;
  const TTableShape::TIndexEntry& kept = shape.KeepIndex(3, 5, desc, TCursorIndex{});
  EXPECT_EQ(shape.FindIndex(3, 5, desc), &kept);
  EXPECT_EQ(shape.FindIndex(3, 6, desc), nullptr) << "another generation";
  EXPECT_EQ(shape.FindIndex(4, 5, desc), nullptr) << "another slot";
  for (size_t i = 0; i < kIndexDescSize; ++i) {
    const bool tree = i >= TIndexDesc::kRootPage && i < TIndexDesc::kNoCounts;
    for (int bit = 0; bit < 8; ++bit) {
      TIndexDesc other = desc;
      other.Bytes[i] ^= static_cast<uint8_t>(1u << bit);
      EXPECT_EQ(SameIndexDefinition(desc, other), tree) << "byte " << i << " bit " << bit;
      EXPECT_EQ(shape.FindIndex(3, 5, other) == &kept, tree) << "byte " << i << " bit " << bit;
    }
  }
}

}  // namespace
}  // namespace ostrel::test
