// Random filters over a table with indexes of every kind give the same
// records as over its twin without indexes, where every record is read and
// evaluated.
#include <random>
#include <sstream>

#include "db/storage/FixedText.h"
#include "tests/db/engine/filters/FilterFixture.h"

namespace ostrel::test {
namespace {

// Draws random records and filter texts from one generator with a fixed seed, so every run builds
// the same tables and tries the same texts, and the results depend on the order in which the draws
// are made.
class FilterProperty : public FilterTest {
 protected:
  template <class T>
  const T& Pick(const std::vector<T>& items) {
    // Draws an index from 0 to size() - 1, so items must not be empty.
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(random_)];
  }
  // Draws from 0 to 99, so Chance(30) is true for 30 of the 100 values, and Chance(0) is never
  // true.
  bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }

  // Small pools with repeats, case variants, empty strings and nullopt make ties, case differences
  // and NULLs common among 120 records; fields skipped when Chance fails keep TItem's defaults.
  TItem RandomItem(int32_t id) {
    TItem item;
    item.id = id;
    item.name = Pick<std::optional<std::string>>(
        {"a", "b", "ab", "abc", "B", "Ab", "", std::nullopt, "zz", "abcdefgh"});
    item.city = Pick<std::optional<std::string>>(
        {"paris", "Paris", "PARIS", "rome", "Rome", "oslo", "", std::nullopt});
    if (Chance(90)) item.score = std::uniform_int_distribution<int32_t>(-3, 12)(random_);
    item.price = Pick<std::optional<double>>({-1.5, 0.0, 0.5, 2.25, 10.0, std::nullopt});
    // baseDay_ must already hold the encoded base date before the first record is drawn.
    if (Chance(90)) item.born = baseDay_ + std::uniform_int_distribution<int32_t>(0, 6)(random_);
    item.flag = Pick<std::optional<bool>>({true, false, std::nullopt});
    if (Chance(90)) item.qty = static_cast<int16_t>(std::uniform_int_distribution<int>(0, 4)(random_));
    if (Chance(85)) {
      std::string note;
      // Zero words still sets an empty note, which differs from the note left unset when
      // Chance(85) fails.
      const int words = std::uniform_int_distribution<int>(0, 3)(random_);
      for (int i = 0; i < words; ++i) {
        if (!note.empty()) note += ' ';
        note +=
            Pick<std::string>({"red", "green", "Apple", "apple", "pear", "the", "and", "big", "applesauce"});
      }
      item.note = note;
    }
    item.memo = Pick<std::optional<std::string>>({"a", "b", "ab", std::nullopt});
    return item;
  }

  // A constant of the column's kind, as filter text.
  std::string Constant(const std::string& column) {
    // About 4 in 100 constants are NULL, whatever the column.
    if (Chance(4)) return "NULL";
    if (column == "Name" || column == "Memo") {
      return Pick<std::string>(
          {"'a'", "'b'", "'ab'", "'abc'", "'B'", "'Ab'", "''", "'a*'", "'abcdefghijk'", "'zz'"});
    }
    if (column == "City")
      return Pick<std::string>({"'paris'", "'Paris'", "'rome'", "'ROME'", "'oslo'", "''", "'p*'"});
    if (column == "Price") return Pick<std::string>({"-1.5", "0", "0.5", "2.25", "10", "1", "2"});
    if (column == "Born") {
      return "'2024-01-0" + std::to_string(std::uniform_int_distribution<int>(1, 8)(random_)) + "'";
    }
    if (column == "Flag") return Pick<std::string>({"TRUE", "FALSE"});
    // ID, Score and Qty end here: integers from -4 to 13 reach one past Score's drawn range of -3
    // to 12 at each end.
    return std::to_string(std::uniform_int_distribution<int>(-4, 13)(random_));
  }

  std::string Atom() {
    static const std::vector<std::string> columns = {"ID",   "Name", "City", "Score", "Price",
                                                     "Born", "Flag", "Qty",  "Memo"};
    static const std::vector<std::string> ops = {"=", "<>", "<", ">", "<=", ">="};
    const std::string column = Pick(columns);
    // Twelve values: 0 to 2 give a plain comparison (3 in 12), while 3 to 10 and the default each
    // take one value.
    switch (std::uniform_int_distribution<int>(0, 11)(random_)) {
      case 0:
      case 1:
      case 2:
        return column + " " + Pick(ops) + " " + Constant(column);
      case 3:
        return Constant(column) + " " + Pick(ops) + " " + column;
      case 4:
        return column + (Chance(50) ? " IS NULL" : " IS NOT NULL");
      case 5:
        return column + (Chance(50) ? " IN (" : " NOT IN (") + Constant(column) + ", " + Constant(column) +
               (Chance(50) ? ", " + Constant(column) : "") + ")";
      case 6:
        return column + (Chance(50) ? " BETWEEN " : " NOT BETWEEN ") + Constant(column) + " AND " +
               Constant(column);
      case 7:
        // LIKE chooses its own text column and ignores the one drawn above.
        return Pick<std::string>({"Name", "City", "Memo"}) + " LIKE " +
               Pick<std::string>({"'a%'", "'P%'", "'%a'", "'r_me'"});
      case 8: {
        const std::string text = Pick<std::string>({"Name", "City"});
        const std::string value = Pick<std::string>({"'paris'", "'ab'", "'B'", "'Rome'", "''"});
        if (Chance(50)) return "UPPER(" + text + ") " + Pick(ops) + " UPPER(" + value + ")";
        return "UPPER(" + text + ") = " + Pick<std::string>({"'PARIS'", "'AB'", "'paris'"});
      }
      case 9: {
        const std::string search =
            Pick<std::string>({"'apple'", "'red apple'", "'the'", "'app*'", "'PEAR big'", "''", "'sauce'"});
        const std::string call = "TEXTSEARCH(" + search + " IN Note)";
        // Four spellings of a text search or its negation, which should agree in pairs.
        return Pick<std::string>({call, "NOT " + call, call + " = FALSE", call + " <> TRUE"});
      }
      case 10:
        return Pick<std::string>({"Flag", "NOT Flag", "1 = 1", "1 = 0"});
      default:
        return "(" + column + " " + Pick(ops) + " " + Constant(column) + ")";
    }
  }

  // Two subtrees, the left one drawn first.
  std::string Join(int depth, const char* op) {
    // The order in which function arguments are evaluated is unspecified, so drawing into named
    // locals fixes the sequence of draws and keeps runs repeatable.
    std::string left = Tree(depth - 1);
    std::string right = Tree(depth - 1);
    return std::string("(").append(left).append(op).append(right).append(")");
  }

  std::string Tree(int depth) {
    // Stopping early 35 in 100 times keeps the trees small; Tree(3) nests at most three operators
    // deep.
    if (depth == 0 || Chance(35)) return Atom();
    // Five values: 0 gives NOT (1 in 5), 1 to 2 give AND, and 3 to 4 give OR.
    switch (std::uniform_int_distribution<int>(0, 4)(random_)) {
      case 0:
        return std::string("NOT (").append(Tree(depth - 1)).append(")");
      case 1:
      case 2:
        return Join(depth, " AND ");
      default:
        return Join(depth, " OR ");
    }
  }

  // The records passing, or the error code when the text is refused.
  std::pair<std::set<int32_t>, TEngineErrorCode> Outcome(TDataCursor& c, const std::string& text,
                                                         const TFilterOptions& options) {
    std::set<int32_t> records;
    // When the text is refused, the assignment never happens and records stays empty, so only the
    // code tells a refusal apart from an empty result.
    const TRaised raised = Raised([&] { records = Passing(c, text, options); });
    return {records, raised.code};
  }

  std::mt19937 random_{20240611};
  int32_t baseDay_ = 0;
};

TEST_F(FilterProperty, IndexesGiveTheRecordsThatEvaluationGives) {
  OSTREL_LOCAL_ONLY("positions by slot number or selects an order by number, which only a local cursor does");
  ASSERT_TRUE(TryEncodeDate(2024, 1, 1, baseDay_));
  CreateTable("Indexed", ItemsDefinition(true));
  CreateTable("Plain", ItemsDefinition(false));
  auto indexed = Open("Indexed");
  auto plain = Open("Plain");
  // The plain table has no index to use, so every record is read and evaluated.
  plain->SetIndexNo(kNaturalOrder);
  // Each drawn item goes into both tables at once, so they hold the same records in the same
  // slots.
  for (int32_t id = 1; id <= 120; ++id) {
    const TItem item = RandomItem(id);
    Append(*indexed, item);
    Append(*plain, item);
  }
  // Both tables get the same deleted slots, which must never pass either way.
  for (const uint32_t n : {5u, 17u, 33u, 90u}) {
    DeleteNumber(*indexed, n);
    DeleteNumber(*plain, n);
  }
  const std::vector<std::string> orders = {"", "ByName", "ByScore", "ByBorn"};
  int compared = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string text = Tree(3);
    TFilterOptions options;
    options.CaseInsensitive = Chance(30);
    options.NoPartialCompare = Chance(30);
    options.EstimateCounts = Chance(50);
    options.WeighRanges = Chance(50);
    // Every 50 texts, starting with i = 0, the indexed cursor switches to a randomly picked order.
    if (i % 50 == 0) {
      const std::string& order = Pick(orders);
      if (order.empty()) {
        indexed->SetIndexNo(kNaturalOrder);
      } else {
        indexed->SetIndexName(order);
      }
    }
    const auto expected = Outcome(*plain, text, options);
    const auto actual = Outcome(*indexed, text, options);
    // The error codes are compared first: a text that one table refuses must be refused by the
    // other too.
    ASSERT_EQ(actual.second, expected.second) << text;
    ASSERT_EQ(actual.first, expected.first) << text << " (case-insensitive " << options.CaseInsensitive
                                            << ", whole values " << options.NoPartialCompare << ")";
    // Only texts that both tables accepted are counted.
    if (expected.second == OSTREL_NONE) ++compared;
  }
  // Most texts are valid filters.
  EXPECT_GT(compared, 1200);
}

}  // namespace
}  // namespace ostrel::test
