// TFilterOptimizer: decides, node by node of a filter's expression tree,
// whether the cursor's indexes can answer it, orders AND chains so that the
// cheapest condition narrows the candidates first, and builds a filter's
// record bitmap from index ranges, handing every other part of the tree to
// record-by-record evaluation (TDataCursor::EvaluateRecords).
//
// An index answers a condition only where it selects exactly the records
// that evaluation would: a column of the index's first key field compared
// with a constant of the column's own type (=, <>, <, >, <=, >=, a prefix
// comparison, IN of constants, BETWEEN constants), UPPER of a column on a
// case-insensitive index, and TEXTSEARCH on the full-text index. Whatever the
// key form cannot reproduce is left to evaluation: ordering against NULL, a
// NULL BETWEEN bound, booleans and raw bytes in ordering comparisons, string
// constants longer than the field, BCD beyond the key's four decimals, prefix
// and case-insensitive comparisons and full-text words under a collating
// locale, and full-text prefix words ("abc*").
//
// The optimiser's verdicts live in the tree's nodes (OptLevel: 0 none,
// 1 partial, 2 full; EstimatedCount; EstimatedCost; OptFlag 1 when the
// 90 percent rule refused an indexable condition). Index selection during
// the work is temporary: the cursor's current index is always restored.
#pragma once

#include <cstdint>

#include "db/engine/cursor/IndexScan.h"
#include "db/engine/sets/RecordsBitmap.h"
#include "db/expr/ExpToken.h"

namespace ostrel {

class TDataCursor;
class TFilter;
struct TCursorIndex;

// Mode of EvaluateRecords for the members of a bitmap only.
inline constexpr uint8_t kEvaluateAndMode = eopAnd;

class TFilterOptimizer {
 public:
  explicit TFilterOptimizer(TDataCursor& cursor) : cursor_(cursor) {}

  // Annotates the tree and returns the root's level. With estimateCounts the
  // keys each indexed condition matches are counted; with threshold a
  // condition matching more than 90 percent of the live records is left to
  // evaluation.
  uint8_t OptimizeFilter(TExpToken* node, bool estimateCounts, bool threshold);
  // Puts the operands of every AND chain in order: fully indexed conditions
  // by rising cost, then partly indexed ones, then the rest (the evaluation
  // order of AND makes no difference to the result). Parent links are set.
  void OrderAndOperands(TExpToken* node);
  // `bitmap` holds the candidate records on entry and the records passing
  // `node` on exit (exact on the candidates that are live records).
  // `parent` is the operator above the node (AND for the root).
  void BuildBitmap(TFilter& filter, TRecordsBitmap& bitmap, TExpToken* node, bool& restart,
                   TExpOperator parent);
  // The node has an index verdict, and its key range is no more bytes than
  // reading the candidate records would be.
  bool IsWorthIndex(const TExpToken* node, const TRecordsBitmap& bitmap);
  // A filter that is one equality on the key of a unique one-field index
  // (the SQL engine's WHERE id = ? of a live result) finds at most one
  // record: `bitmap` becomes that record alone (or no record), sized
  // `size`, by one index seek. Its candidates play no part: the cursor's
  // visible set takes the live and range sets in when it combines. Nothing
  // is read or written word by word, so a lookup in a large table costs
  // what the seek does. False, `bitmap` untouched, for any other filter
  // (the caller builds it from its candidates).
  bool BuildKeyEqualityBitmap(const TFilter& filter, TRecordsBitmap& bitmap, int32_t size, bool& restart);
  // Whether BuildKeyEqualityBitmap answers the filter with its present
  // values: then its plan does not depend on them (no count, no order of
  // operands), and a caller that only binds new values of the same types
  // may keep the filter instead of making it again.
  bool IsKeyEquality(const TFilter& filter);

 private:
  struct TCondition;

  uint8_t Optimize(TExpToken* node, bool estimateCounts, bool threshold);
  // Whether the node is a condition an index answers exactly; fills `c`.
  bool Analyze(TExpToken* node, TCondition& c);
  bool AnalyzeTextSearch(TExpToken* node, TCondition& c);
  // Makes the first index on the column current (0 first when the table has
  // a primary index, then the secondary ones); for a string column the
  // index's case-insensitivity must be the wanted one.
  bool FindIndexForColumn(uint16_t fieldNumber, bool caseInsensitive);
  // The key ranges of the condition on the current index (their union).
  int MakeRanges(const TCondition& c, TKeyRange* ranges);
  void Score(TExpToken* node, TCondition& c, bool estimateCounts, bool threshold);
  // What every record the whole filter passes says of a node: nothing
  // (under OR), that it passes it (joined to the root by AND alone), or
  // that it fails it (under one NOT more).
  enum class TVerdict : int8_t { Fails = -1, None = 0, Passes = 1 };
  // BuildBitmap of one node, with what the filter's passing records say of
  // it.
  void BuildNode(TFilter& filter, TRecordsBitmap& bitmap, TExpToken* node, bool& restart, TExpOperator parent,
                 TVerdict verdict);
  // False when no index answers the condition (any more). With a verdict
  // the ranges read are kept with the filter (TFilter::RangeChecks).
  bool BuildConditionBitmap(TFilter& filter, TRecordsBitmap& bitmap, const TCondition& c, bool& restart,
                            TVerdict verdict);
  // Keeps the ranges just read from the current index with the filter: the
  // keys of its passing records lie inside them, or outside.
  void KeepRangeCheck(const TFilter& filter, const TKeyRange* ranges, int count, bool outside);
  // A value searched in a unique index of one field finds at most one key,
  // so weighing its range against the rest (a count of keys, two descents)
  // can only choose the range itself.
  static bool AtMostOneKey(const TCursorIndex& index, const TCondition& c);
  // The one key range of a filter that is an equality on a unique
  // one-field index's key, that index made current; false otherwise.
  bool KeyEqualityRange(const TFilter& filter, TKeyRange& range);
  // KeyEqualityRange by the filter's plan, when it has one that still fits
  // its tree, its value and the index; false otherwise (the plan is dropped
  // when the index no longer fits it).
  bool PlannedKeyRange(const TFilter& filter, TKeyRange& range);
  // Keeps the plan of an equality KeyEqualityRange has just answered, when
  // its value needed no conversion and its column stands alone.
  void RememberKeyPlan(const TFilter& filter, const TCondition& c);
  void TextSearchBitmap(TRecordsBitmap& bitmap, const TCondition& c, bool& restart);
  // With `verdict` Passes the candidates passed the conditions kept with
  // the filter so far, and each record read is held against them.
  void EvaluateSubtree(TFilter& filter, TRecordsBitmap& bitmap, TExpToken* node, bool& restart,
                       TExpOperator parent, TVerdict verdict = TVerdict::None);
  // The key of a value (or of NULL) in the current index's first field.
  void ValueKey(const TExpToken* constant, uint8_t* key);

  TDataCursor& cursor_;
};

}  // namespace ostrel
