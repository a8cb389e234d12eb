#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ExpTestSupport.h"
#include "db/expr/ExpFlatForm.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"

namespace ostrel::testing {
namespace {

using TBytes = std::vector<uint8_t>;

TExpTreePtr Parse(std::string_view text) {
  TParserSetup setup(true);
  setup.parser.SetText(text);
  setup.parser.NextToken();
  return TExpTreePtr(setup.parser.ParseExpression(kSqlFlags));
}

// One flat field: a 4-byte little-endian length and the bytes.
void Field(TBytes& out, const std::vector<uint8_t>& bytes) {
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), bytes.begin(), bytes.end());
}
void Text(TBytes& out, std::string_view s) {
  const uint32_t n = static_cast<uint32_t>(s.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), s.begin(), s.end());
}
std::vector<uint8_t> I32(uint8_t low) {
  return {low, 0, 0, 0};
}

// A node written by hand, field by field, in the order of the format.
void Node(TBytes& out, std::string_view text, uint8_t kind, uint8_t op, std::string_view column,
          std::vector<uint8_t> value, uint8_t type, uint8_t left, uint8_t right, uint8_t argCount,
          uint8_t argsOrThird, bool linked) {
  Text(out, text);
  Field(out, {kind});
  Field(out, {op});
  Field(out, {0});  // optimisation level
  Text(out, column);
  Field(out, {0, 0});  // field number
  Field(out, I32(static_cast<uint8_t>(value.size())));
  Text(out, std::string(value.begin(), value.end()));
  Field(out, {0});     // NULL flag
  Field(out, I32(0));  // partial length
  Field(out, {0});     // case-insensitive
  Field(out, {type});
  Field(out, {0});  // subtype
  Field(out, {0});  // scale
  Field(out, I32(left));
  Field(out, I32(right));
  if (!linked) Field(out, I32(argCount));
  Field(out, I32(argsOrThird));
}

TEST(ExpFlatForm, GoldenBytesOfTheCurrentLayout) {
  // a = 5: the root (107 bytes), its left child at 107 (108 bytes), its right child at 215.
  TBytes expected;
  Node(expected, "=", 2, 3, "", {}, 4, 107, 215, 0, 0, false);
  Node(expected, "a", 4, 0, "a", {}, 0, 0, 0, 0, 0, false);
  Node(expected, "5", 5, 0, "", {5, 0, 0, 0}, 6, 0, 0, 0, 0, false);
  TBytes written;
  EXPECT_EQ(SaveExpTree(Parse("a = 5").get(), written), 326);
  EXPECT_EQ(written, expected);

  // x IN (1, 'b'): three arguments one after another from offset 108.
  expected.clear();
  Node(expected, "IN", 12, 33, "", {}, 4, 0, 0, 3, 108, false);
  Node(expected, "x", 4, 0, "x", {}, 0, 0, 0, 0, 0, false);
  Node(expected, "1", 5, 0, "", {1, 0, 0, 0}, 6, 0, 0, 0, 0, false);
  Node(expected, "b", 5, 0, "", {'b', 0}, 1, 0, 0, 0, 0, false);
  EXPECT_EQ(SaveExpTree(Parse("x IN (1, 'b')").get(), written), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(written, expected);
}

TEST(ExpFlatForm, GoldenBytesOfTheLinkedLayout) {
  // UPPER(a) rewritten: the argument moves to the left link.
  TExpTreePtr tree = Parse("UPPER(a)");
  LinkExpTreeArgs(tree.get());
  TBytes expected;
  Node(expected, "UPPER", 10, 36, "", {}, 1, 103, 0, 0, 0, true);
  Node(expected, "a", 4, 0, "a", {}, 0, 0, 0, 0, 0, true);
  TBytes written;
  EXPECT_EQ(SaveExpTreeLinked(tree.get(), written), 203);
  EXPECT_EQ(written, expected);
}

TEST(ExpFlatForm, SaveLoadSaveIsIdentity) {
  const char* texts[] = {
      "Name = 'Smith' AND Age > 30 OR Flag",
      "x NOT IN (1, 'b', c) AND a LIKE 'x%'",
      "IF(a > 1, SUBSTRING(s FROM 1 FOR 2), COALESCE(b, ''))",
      "CAST(x AS DECIMAL(10, 2)) + ROUND(f TO 2) * -3.5",
      "TRIM(BOTH '#' FROM UPPER(c)) || #65",
      "COUNT(*) = 1",  // table names and parameter flags are not carried
      "''",
  };
  for (const char* text : texts) {
    TExpTreePtr tree = Parse(text);
    TBytes first, second;
    const int32_t n = SaveExpTree(tree.get(), first);
    TExpToken* loaded = nullptr;
    ASSERT_EQ(LoadExpTree(first.data(), first.size(), loaded), n) << text;
    TExpTreePtr back(loaded);
    EXPECT_TRUE(SameExpTree(tree.get(), back.get())) << text;
    EXPECT_EQ(DumpExp(back.get()), DumpExp(tree.get()));
    SaveExpTree(back.get(), second);
    EXPECT_EQ(first, second) << text;
  }
}

TEST(ExpFlatForm, NothingInNothingOut) {
  TBytes buffer{1, 2, 3};
  EXPECT_EQ(SaveExpTree(nullptr, buffer), 0);
  EXPECT_TRUE(buffer.empty());
  TExpToken marker;
  TExpToken* node = &marker;
  EXPECT_EQ(LoadExpTree(nullptr, 0, node), 0);
  EXPECT_EQ(node, &marker);
}

TEST(ExpFlatForm, DamagedBuffersAreRefusedWithoutReadingPastThem) {
  TBytes good;
  SaveExpTree(Parse("x IN (1, 'b') AND y = 2").get(), good);
  // Every truncation fails cleanly (ASan watches the reads).
  for (size_t n = 1; n < good.size(); ++n) {
    TBytes cut(good.begin(), good.begin() + static_cast<long>(n));
    TExpToken* node = nullptr;
    EXPECT_THROW(LoadExpTree(cut.data(), cut.size(), node), EOstrelEngineError) << n;
    EXPECT_EQ(node, nullptr);
  }
  const auto corrupt = [&](size_t at, uint32_t value) {
    TBytes bad = good;
    std::memcpy(bad.data() + at, &value, 4);
    TExpToken* node = nullptr;
    try {
      LoadExpTree(bad.data(), bad.size(), node);
    } catch (const EOstrelEngineError& e) {
      EXPECT_EQ(e.ErrorCode, OSTREL_INVALIDFILTER);
      return true;
    }
    FreeExpTree(node);
    return false;
  };
  // Root field lengths: text at 0 ("AND", 3 bytes), kind at 7.
  EXPECT_TRUE(corrupt(0, 0xFFFFFFF0u));  // a length past the end
  EXPECT_TRUE(corrupt(7, 2));            // a fixed field of the wrong width
  TBytes longName;
  {
    TExpTreePtr column = Parse("a");
    column->ColumnName.assign(255, 'n');
    SaveExpTree(column.get(), longName);
    // Lengthen the name field to 256 inside a buffer that holds the bytes.
    const size_t at = 4 + 1 + 5 + 5 + 5;
    const uint32_t len = 256;
    std::memcpy(longName.data() + at, &len, 4);
    longName.insert(longName.begin() + static_cast<long>(at + 4), 'n');
    TExpToken* node = nullptr;
    EXPECT_THROW(LoadExpTree(longName.data(), longName.size(), node), EOstrelEngineError);
  }
  // An argument count the buffer cannot hold.
  TBytes in;
  SaveExpTree(Parse("x IN (1)").get(), in);
  const size_t rootSize = 106 + 2;  // "IN"; its count is the second-last field
  const uint32_t huge = 100000000;
  std::memcpy(in.data() + rootSize - 12, &huge, 4);
  TExpToken* node = nullptr;
  EXPECT_THROW(LoadExpTree(in.data(), in.size(), node), EOstrelEngineError);
}

TEST(ExpFlatForm, TheLinkedLayoutReadsBackIntoTheTreeThatWasLinked) {
  const char* carried[] = {
      "Name = 'Smith' AND Age > 30 OR Flag",
      "x NOT IN (1, 'b', c) AND a LIKE 'x%'",
      "IF(a > 1, SUBSTRING(s FROM 1 FOR 2), UPPER(b)) = 'x'",
      "CAST(x AS DECIMAL(10, 2)) + ROUND(f TO 2) * -3.5 > ROUND(g)",
      "TRIM(BOTH '#' FROM UPPER(c)) || #65",
      "REPLACE('a' WITH 'b' IN LOWER(s)) = 'x' AND POS('a' IN s) = OCCURS('b' IN s)",
      "a BETWEEN -1 AND 9 AND NOT b NOT BETWEEN c AND d",
      "SUBSTRING(s FROM a + 1) = 'x'",  // a binary value with nothing chained on it
      "x IN (1, 2, y + 1)",             // a binary value may end a list
      "EXTRACT(YEAR FROM d) = 2024 AND LENGTH(s) > ABS(n)",
  };
  for (const char* text : carried) {
    SCOPED_TRACE(text);
    TExpTreePtr tree = Parse(text);
    TBytes current, linked, back;
    SaveExpTree(tree.get(), current);
    ASSERT_TRUE(LinkExpTreeArgs(tree.get()));
    const int32_t n = SaveExpTreeLinked(tree.get(), linked);
    TExpToken* loaded = nullptr;
    ASSERT_EQ(LoadExpTreeLinked(linked.data(), linked.size(), loaded), n);
    TExpTreePtr read(loaded);
    UnlinkExpTreeArgs(read.get());
    SaveExpTree(read.get(), back);
    EXPECT_EQ(back, current);
  }
  // Trees the linked layout would send as another condition.
  const char* uncarried[] = {
      "COALESCE(a, b) = 1",                // argument lists kept in place are not written
      "TEXTSEARCH('a' IN n)",              //
      "a BETWEEN b + 1 AND 9",             // 9 would take the place of b's "+ 1"
      "x IN (1 + 1, 2)",                   // the same in a list
      "SUBSTRING(s FROM LENGTH(t)) = 'x'",  // an argument that is not rewritten keeps its list
      "a LIKE UPPER(b)",
  };
  for (const char* text : uncarried) {
    TExpTreePtr tree = Parse(text);
    EXPECT_FALSE(LinkExpTreeArgs(tree.get())) << text;
  }
}

TEST(ExpFlatForm, DamagedLinkedBuffersAreRefusedWithoutReadingPastThem) {
  TExpTreePtr tree = Parse("IF(a > 1, SUBSTRING(s FROM 1 FOR 2), 'c') = 'd' AND x IN (1, 'b')");
  ASSERT_TRUE(LinkExpTreeArgs(tree.get()));
  TBytes good;
  SaveExpTreeLinked(tree.get(), good);
  for (size_t n = 1; n < good.size(); ++n) {
    TBytes cut(good.begin(), good.begin() + static_cast<long>(n));
    TExpToken* node = nullptr;
    EXPECT_THROW(LoadExpTreeLinked(cut.data(), cut.size(), node), EOstrelEngineError) << n;
    EXPECT_EQ(node, nullptr);
  }
  // The current layout is no linked tree: its argument fields are read as
  // the third link, and refused.
  TBytes current;
  SaveExpTree(Parse("x IN (1, 'b')").get(), current);
  TExpToken* node = nullptr;
  EXPECT_THROW(LoadExpTreeLinked(current.data(), current.size(), node), EOstrelEngineError);
  // A gap before a given argument: REPLACE without its first two.
  TExpTreePtr replace = Parse("REPLACE('a' WITH 'b' IN s) = 'x'");
  ASSERT_TRUE(LinkExpTreeArgs(replace.get()));
  TExpToken* call = replace->Left;
  ASSERT_NE(call->Right, nullptr);
  FreeExpTree(call->Right);
  call->Right = nullptr;
  EXPECT_THROW(UnlinkExpTreeArgs(replace.get()), EOstrelEngineError);
}

// The nodes reachable from `node` through its links and arguments.
size_t ReachableNodes(const TExpToken* node) {
  if (node == nullptr) return 0;
  size_t n = 1 + ReachableNodes(node->Left) + ReachableNodes(node->Right) + ReachableNodes(node->Third);
  for (const TExpToken* a : node->Args) n += ReachableNodes(a);
  return n;
}

// A linked tree refused part-way through its unlinking (a gap deep inside,
// under a function that has taken its arguments out of their links
// already) keeps every node it had within reach, so that freeing the tree
// frees them all: a server fed such filters must not grow.
TEST(ExpFlatForm, ARefusedUnlinkingKeepsEveryNodeInTheTree) {
  for (const char* text : {"UPPER(REPLACE('a' WITH 'b' IN s)) = 'x'",
                           "IF(a > 1, REPLACE('a' WITH 'b' IN s), 'c') = 'x'",
                           "IF(a > 1, 'c', UPPER(REPLACE('a' WITH 'b' IN s))) = 'x'",
                           "SUBSTRING(REPLACE('a' WITH 'b' IN s) FROM 1 FOR 2) = 'x'"}) {
    SCOPED_TRACE(text);
    TExpTreePtr tree = Parse(text);
    ASSERT_TRUE(LinkExpTreeArgs(tree.get()));
    // The REPLACE loses its first two arguments: a gap before its third.
    TExpToken* replace = nullptr;
    std::vector<TExpToken*> pending = {tree.get()};
    while (!pending.empty() && replace == nullptr) {
      TExpToken* n = pending.back();
      pending.pop_back();
      if (n == nullptr) continue;
      if (n->Text == "REPLACE") replace = n;
      pending.insert(pending.end(), {n->Left, n->Right, n->Third});
    }
    ASSERT_NE(replace, nullptr);
    ASSERT_NE(replace->Right, nullptr);
    FreeExpTree(replace->Right);
    replace->Right = nullptr;
    const size_t before = ReachableNodes(tree.get());
    EXPECT_THROW(UnlinkExpTreeArgs(tree.get()), EOstrelEngineError);
    EXPECT_EQ(ReachableNodes(tree.get()), before) << "nodes taken out of their links were dropped";
  }
}

TEST(ExpFlatForm, LinkingMovesArgumentsIntoLinks) {
  const struct {
    const char* text;
    const char* linked;
  } cases[] = {
      {"UPPER(a)", "(F.36 \"UPPER\" t1 [a])"},
      {"SUM(a + 1)", "(F.23 \"SUM\" t0 (B.17 \"+\" t0 [a] 1:t6))"},
      {"SUBSTRING(s FROM 1 FOR 2)", "(F.46 \"SUBSTRING\" t1 [s] 1:t6)"},  // 2 hangs on 1's right link
      {"REPLACE('a' WITH 'b' IN s)", "(F.47 \"REPLACE\" t1 [s] a:t1)"},
      {"POS('a' IN s)", "(F.48 \"POS\" t6 [s] a:t1)"},
      {"TRIM(BOTH 'x' FROM s)", "(F.52 \"TRIM\" t1 [s] x:t1)"},
      {"CAST(x AS CHAR(5))", "(F.54 \"CAST\" t1 [x] 5:t6)"},
      {"CAST(x AS INTEGER)", "(F.54 \"CAST\" t6 [x])"},
      {"IF(UPPER(a) = 'X', 1, 2)", "(F.64 \"IF\" t0 (B.3 \"=\" t4 (F.36 \"UPPER\" t1 [a]) X:t1) 1:t6 2:t6)"},
      {"ROUND(f TO 2)", "(F.68 \"ROUND\" t0 [f] 2:t6)"},
      {"a LIKE 'x%'", "(P.32 \"LIKE\" t4 [a] x%:t1)"},
      {"x IN (1, 2, 3)", "(P.33 \"IN\" t4 [x] 1:t6)"},
      {"a BETWEEN 1 AND 2", "(P.41 \"BETWEEN\" t4 [a] 1:t6)"},
      {"COALESCE(a, b)", "(F.65 \"COALESCE\" t0 [a] [b])"},
      {"NOT UPPER(a) = 'X'", "(U.9 \"NOT\" t4 (B.3 \"=\" t4 (F.36 \"UPPER\" t1 [a]) X:t1))"},
  };
  for (const auto& c : cases) {
    TExpTreePtr tree = Parse(c.text);
    LinkExpTreeArgs(tree.get());
    EXPECT_EQ(DumpExp(tree.get()), c.linked) << c.text;
    TBytes flat;
    EXPECT_GT(SaveExpTreeLinked(tree.get(), flat), 0);
  }  // FreeExpTree reaches every node of the linked shape (LSan checks)

  TExpTreePtr in = Parse("x IN (1, 2, 3)");
  LinkExpTreeArgs(in.get());
  ASSERT_NE(in->Right, nullptr);
  ASSERT_NE(in->Right->Right, nullptr);
  EXPECT_EQ(in->Right->Right->Text, "2");
  ASSERT_NE(in->Right->Right->Right, nullptr);
  EXPECT_EQ(in->Right->Right->Right->Text, "3");
  EXPECT_EQ(in->ArgCount(), 0u);

  // A chained value's own right operand has no place in the linked shape and
  // is given back instead of being lost.
  TExpTreePtr between = Parse("a BETWEEN b + 1 AND 9");
  LinkExpTreeArgs(between.get());
  EXPECT_EQ(between->Right->Text, "+");
  EXPECT_EQ(between->Right->Right->Text, "9");
}

}  // namespace
}  // namespace ostrel::testing
