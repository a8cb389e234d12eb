// Folding the rows of a copied result in memory before they reach the
// result table.
//
// DISTINCT, GROUP BY and UNION all finish with a sort of the result table
// that merges equal rows. When many source rows fall into few result rows,
// appending every source row and sorting them all costs far more than the
// answer: the fold keeps one row per distinct key in memory (the key being
// the bytes of the grouping columns, or of the whole row), merges a later
// row with the same key into it (an aggregate row through the grouping
// merge, a duplicate row by dropping it), and appends the kept rows when it
// ends or its memory budget is spent (or hands them to the caller's sink,
// which may keep them for the sort). Rows whose key bytes differ may still
// be equal to the sort (collation, bytes past a string's end): the final
// sort merges them as before, so the fold never changes a result, only how
// many rows the sort sees. When nearly every row has a key of its own the
// fold stands aside and rows go straight to the table.
//
// The thread running the query only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrel {

class TDataQuery;

// The memory a copied result's rows may hold before they go to the result
// table or to sorted runs: the session's data + index buffers (the result
// table has no indexes, so its index buffer is idle), the one budget that
// the fold and the rows kept for the sort share. The fold takes a fixed
// share while it folds and gives it back when it stands aside.
struct TResultMemory {
  explicit TResultMemory(uint64_t budget) : Budget(budget) {}
  // The bytes left to the rows kept for the sort.
  uint64_t Left() const { return Budget - FoldShare; }
  void Note(TDataQuery& query) const;

  uint64_t Budget;
  uint64_t FoldShare = 0;
  // Bytes held now by each.
  uint64_t Fold = 0;
  uint64_t Pending = 0;
};

class TRowFold {
 public:
  // Whether the query's rows may be folded: DISTINCT, GROUP BY (no running
  // sum, whose groups depend on their order) or a member of a UNION that
  // removes duplicates; no blob columns, no row limit.
  static bool Applies(const TDataQuery& query);

  // Kept and passed-through rows go to `put` (appended to the result table
  // when it is empty); the kept rows and their keys take at most a quarter
  // of `memory`'s budget.
  TRowFold(TDataQuery& query, TResultMemory& memory, std::function<void(uint8_t*)> put = {});
  TRowFold(const TRowFold&) = delete;
  TRowFold& operator=(const TRowFold&) = delete;

  // Takes one built result row (the query's record size).
  void Add(const uint8_t* row);
  // Appends every kept row to the result table.
  void Finish();

 private:
  void Flush();
  void Put(uint8_t* row);
  // Passes every later row on and gives its memory back.
  void StandAside();
  // The kept row of a key of at most 16 bytes (`low`, `high`), found in or
  // added to the flat table of such keys.
  size_t FindOrAddShort(uint64_t low, uint64_t high, bool& added);

  TDataQuery& query_;
  TResultMemory& memory_;
  std::function<void(uint8_t*)> put_;
  bool grouping_;
  bool passThrough_ = false;
  size_t rowSize_;
  std::vector<std::pair<uint32_t, uint32_t>> keyParts_;  // offset, length in the row
  std::unordered_map<std::string, size_t> kept_;        // key -> row index
  // Keys of at most 16 bytes (most groupings): a flat table of their own,
  // with no string or node per key.
  bool shortKeys_ = false;
  size_t keySize_ = 0;
  size_t maxKept_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> shortKeyOf_;  // per kept row
  std::vector<uint32_t> slots_;                             // kept row + 1; 0: free
  std::vector<uint8_t> rows_;                             // the kept rows, one after another
  std::string key_;
  uint64_t seen_ = 0;
};

}  // namespace ostrel
