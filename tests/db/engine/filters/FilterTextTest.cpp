// Text conditions tested straight on the record bytes (LIKE and the
// leading-part comparison under language 0) must pass exactly the records
// that evaluating the expression tree passes: NULL and empty texts, texts
// that fill their field, "%" and "_" anywhere, negation, and mixed trees.
// The oracle is the same condition joined with one the direct test cannot
// take ("ID IS NOT NULL", true for every record here), which sends the
// whole filter through the evaluator.
#include "tests/db/engine/filters/FilterFixture.h"

namespace ostrel::test {
namespace {

class FilterText : public FilterTest {
 protected:
  void Fill(const std::string& table, bool indexed) {
    CreateTable(table, ItemsDefinition(indexed));
    auto c = Open(table);
    const std::vector<std::optional<std::string>> names = {"ab",  "abc", "a",  std::nullopt, "xab",
                                                           "Ab",  "abcdefg", "b_c", "a%b", "bab"};
    for (size_t i = 0; i < names.size(); ++i) {
      TItem item;
      item.id = static_cast<int32_t>(i + 1);
      item.name = names[i];
      item.score = static_cast<int32_t>(i % 4);
      Append(*c, item);
    }
    c->CloseCursor();
  }
  // The IDs (= record numbers here) a filter passes.
  std::set<int32_t> Ids(const std::string& table, const std::string& text, const TFilterOptions& options = {}) {
    auto c = Open(table);
    return Passing(*c, text, options);
  }
};

TEST_F(FilterText, DirectTextTestsPassWhatTheEvaluatorPasses) {
  Fill("Plain", false);
  const std::vector<std::string> filters = {
      "Name LIKE 'ab%'",        "Name NOT LIKE 'ab%'",   "Name LIKE '%b%'",     "Name LIKE 'a_'",
      "Name LIKE '%'",          "Name LIKE ''",          "Name LIKE 'abcdefg'", "Name LIKE '%g'",
      "Name LIKE '%a%b'",       "Name LIKE 'b_c'",       "Name LIKE '_%_'",     "Name NOT LIKE '%'",
      "Name = 'ab*'",           "Name <> 'ab*'",         "Name = 'abcdefg*'",   "Name = 'ab'",
      "NOT (Name LIKE 'a%') OR Score > 2",               "Name = 'ab*' AND Score = 1",
      "Name LIKE 'A%'",
  };
  for (const std::string& f : filters) {
    SCOPED_TRACE(f);
    EXPECT_EQ(Ids("Plain", f), Ids("Plain", "(" + f + ") AND ID IS NOT NULL"));
  }
  // Spot checks of the meaning itself: NULL fails LIKE and passes NOT LIKE.
  EXPECT_EQ(Ids("Plain", "Name LIKE 'ab%'"), (std::set<int32_t>{1, 2, 7}));
  EXPECT_EQ(Ids("Plain", "Name NOT LIKE 'ab%'"), (std::set<int32_t>{3, 4, 5, 6, 8, 9, 10}));
  EXPECT_EQ(Ids("Plain", "Name LIKE '%b'"), (std::set<int32_t>{1, 5, 6, 9, 10}));
  // A case-blind comparison is left to the evaluator and still holds.
  TFilterOptions blind;
  blind.CaseInsensitive = true;
  EXPECT_EQ(Ids("Plain", "Name = 'ab*'", blind), (std::set<int32_t>{1, 2, 6, 7}));
}

TEST_F(FilterText, LikePrefixThroughAnIndexPassesWhatEvaluationPasses) {
  Fill("Indexed", true);
  Fill("Plain", false);
  for (const std::string f : {"Name LIKE 'ab%'", "Name LIKE 'a%'", "Name LIKE 'a%b'", "Name LIKE 'ab%%'",
                              "Name LIKE 'a_%'", "Name LIKE 'abcdefg%'", "Name LIKE 'A%'",
                              "Name LIKE 'ab%' OR Score = 3", "NOT (Name LIKE 'b%')"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(Ids("Indexed", f), Ids("Plain", f));
  }
}

}  // namespace
}  // namespace ostrel::test
