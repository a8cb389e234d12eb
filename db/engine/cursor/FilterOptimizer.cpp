#include "db/engine/cursor/FilterOptimizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/cursor/CursorReadScope.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/Filter.h"
#include "db/engine/tables/FullTextIndex.h"
#include "db/engine/sets/RecordsBitmapStack.h"
#include "db/expr/ExpEvaluate.h"
#include "db/expr/ExpTextFunctions.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpTypeRules.h"
#include "db/expr/ExpValues.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/LanguageStringList.h"
#include "db/storage/Locale.h"

namespace ostrel {

// Pseudo-operators of a condition on NULL.
namespace {
constexpr TExpOperator kIsNull = static_cast<TExpOperator>(1);
constexpr TExpOperator kIsNotNull = static_cast<TExpOperator>(2);
// The longest full-text word a key holds whole (61 bytes, no terminator).
constexpr size_t kMaxSearchWord = kFullTextWordBytes - 1;
}  // namespace

struct TFilterOptimizer::TCondition {
  bool TextSearch = false;
  uint16_t Field = 0;
  bool WantCaseInsensitive = false;
  // =, <>, <, >, <=, >=, IN, NOT IN, BETWEEN, NOT BETWEEN, is-null, is-not-null.
  TExpOperator Op = eopNone;
  std::vector<const TExpToken*> Values;
  int32_t Partial = 0;
  // The records passing are those outside the ranges.
  bool Invert = false;
  // Ordering of strings: a NULL text compares as the empty text.
  bool NullAsEmpty = false;
  std::vector<std::string> Words;  // TEXTSEARCH: the words every record must hold
  // Values taken over in the column's own type (Values points at them).
  std::vector<TExpTreePtr> Converted;
};

namespace {

bool IsCompareOp(TExpOperator op) {
  return op >= eopEqual && op <= eopLessOrEqual;
}

bool IsAnd(const TExpToken* node) {
  return node != nullptr && node->Kind == etkBinary && node->Operator == eopAnd;
}

// Whether `order` (-1, 0, 1) satisfies the comparison.
bool Holds(TExpOperator op, int order) {
  switch (op) {
    case eopGreater:
      return order > 0;
    case eopGreaterOrEqual:
      return order >= 0;
    case eopLess:
      return order < 0;
    case eopLessOrEqual:
      return order <= 0;
    default:
      return false;
  }
}

// The comparison with its operands swapped: a < b is b > a.
TExpOperator MirroredComparison(TExpOperator op) {
  switch (op) {
    case eopGreater: return eopLess;
    case eopLess: return eopGreater;
    case eopGreaterOrEqual: return eopLessOrEqual;
    case eopLessOrEqual: return eopGreaterOrEqual;
    default: return op;
  }
}

bool IsWholeNumberType(TFieldTypeCode type) {
  return type == fldSmallInt || type == fldInteger || type == fldWord || type == fldLargeInt;
}

int64_t WholeNumberOf(const TExpToken& value) {
  switch (value.DataType) {
    case fldSmallInt: return LoadValue<int16_t>(value.Value());
    case fldWord: return LoadValue<uint16_t>(value.Value());
    case fldInteger: return LoadValue<int32_t>(value.Value());
    default: return LoadValue<int64_t>(value.Value());
  }
}

// A whole number compared with a column of another whole-number width (a
// literal 2 with a SMALLINT column, an INTEGER parameter with it) is the
// column's own value when the column's type holds it: the copy in that
// type, or null when it does not fit (evaluation then answers).
TExpToken* WholeNumberAsColumnType(const TExpToken& value, TFieldTypeCode column) {
  const int64_t n = WholeNumberOf(value);
  const bool fits = column == fldSmallInt ? n >= INT16_MIN && n <= INT16_MAX
                    : column == fldWord   ? n >= 0 && n <= UINT16_MAX
                    : column == fldInteger ? n >= INT32_MIN && n <= INT32_MAX
                                           : true;
  if (!fits) return nullptr;
  TExpToken* copy = CopyExpTree(&value);
  copy->DataType = column;
  copy->SetDataSize(FixedTypeSize(column));
  std::fill(copy->Value(), copy->Value() + copy->ValueCapacity(), 0);
  switch (column) {
    case fldSmallInt: StoreValue(copy->Value(), static_cast<int16_t>(n)); break;
    case fldWord: StoreValue(copy->Value(), static_cast<uint16_t>(n)); break;
    case fldInteger: StoreValue(copy->Value(), static_cast<int32_t>(n)); break;
    default: StoreValue(copy->Value(), n); break;
  }
  return copy;
}

void SetParents(TExpToken* node, TExpToken* parent) {
  if (node == nullptr) return;
  node->Parent = parent;
  SetParents(node->Left, node);
  SetParents(node->Right, node);
  for (TExpToken* arg : node->Args) SetParents(arg, node);
}

}  // namespace

// ---- analysis -------------------------------------------------------------------------------------

bool TFilterOptimizer::AnalyzeTextSearch(TExpToken* node, TCondition& c) {
  const TExpToken* call = node->Left;
  const TExpToken* search = call->GetArg(0);
  const TExpToken* column = call->GetArg(1);
  const TExpToken* value = node->Right;
  if (node->Kind != etkBinary || (node->Operator != eopEqual && node->Operator != eopNotEqual)) return false;
  if (search == nullptr || column == nullptr || value == nullptr) return false;
  if (search->Kind != etkConstant || column->Kind != etkColumn || value->Kind != etkConstant) return false;
  if (value->IsNull || value->DataType != fldBoolean) return false;
  // The index holds words upper-cased and compared as bytes only without a
  // collating locale; the words of a value compared under one may differ.
  if (cursor_.CurrentIndex().LanguageId != 0) return false;
  if (!cursor_.IsTextIndexField(column->FieldNumber)) return false;
  const std::unique_ptr<TFullTextWords> words = cursor_.TextWords();
  TLanguageStringList list;
  list.LanguageId = cursor_.CurrentIndex().LanguageId;
  list.SortId = cursor_.CurrentIndex().SortId;
  list.Sorted = true;
  list.Duplicates = TDuplicates::dupIgnore;
  words->Split(ExpText(*search), true, list);
  c.Words.clear();
  for (int i = 0; i < list.Count(); ++i) {
    const std::string& word = list.Strings(i);
    // A prefix word also matches stop words, which the index leaves out.
    if (!word.empty() && word.back() == '*') return false;
    if (words->IsStopWord(word)) continue;
    if (word.size() > kMaxSearchWord) return false;
    c.Words.push_back(word);
  }
  const bool wanted = LoadValue<uint16_t>(value->Value()) != 0;
  c.TextSearch = true;
  c.Field = column->FieldNumber;
  c.Invert = (node->Operator == eopEqual) != wanted;
  return true;
}

bool TFilterOptimizer::Analyze(TExpToken* node, TCondition& c) {
  c = TCondition();
  TExpToken* tested = nullptr;
  bool partialNode = false;
  switch (node->Kind) {
    case etkBinary:
      if (!IsCompareOp(node->Operator)) return false;
      if (IsTextSearchCall(node->Left)) return AnalyzeTextSearch(node, c);
      tested = node->Left;
      c.Op = node->Operator;
      c.Values.push_back(node->Right);
      // "? = ID", "5 < k": the value written first.
      if (node->Left != nullptr && node->Right != nullptr && node->Left->Kind == etkConstant &&
          node->Right->Kind != etkConstant) {
        tested = node->Right;
        c.Op = MirroredComparison(node->Operator);
        c.Values[0] = node->Left;
      }
      break;
    case etkPartial:
      if (node->Operator != eopEqual && node->Operator != eopNotEqual) return false;
      partialNode = true;
      tested = node->Left;
      c.Op = node->Operator;
      c.Partial = std::max<int32_t>(node->PartialLength, 0);
      c.Values.push_back(node->Right);
      break;
    case etkPredicate:
      if (node->ArgCount() < 2) return false;
      tested = node->GetArg(0);
      c.Op = node->Operator;
      if (c.Op == eopLike) {
        // "LIKE 'ab%'" is the leading-part comparison with "ab": one key
        // range. Only a text column itself (checked below), case kept, under
        // language 0 (a collating locale's order does not keep a leading part
        // together: refused below for any partial condition).
        const TExpToken* pattern = node->GetArg(1);
        if (node->ArgCount() != 2 || tested->Kind != etkColumn || node->CaseInsensitive || pattern == nullptr ||
            pattern->Kind != etkConstant || pattern->IsNull || pattern->DataType != fldString)
          return false;
        const std::string_view text = ExpText(*pattern);
        if (!IsPrefixPattern(text, '%') || text.find('_') != std::string_view::npos) return false;
        partialNode = true;
        c.Op = eopEqual;
        c.Partial = static_cast<int32_t>(text.find('%'));
        c.Values.push_back(node->GetArg(1));
        break;
      }
      if (c.Op == eopIn || c.Op == eopNotIn) {
        for (size_t i = 1; i < node->ArgCount(); ++i) c.Values.push_back(node->GetArg(i));
      } else if (c.Op == eopBetween || c.Op == eopNotBetween) {
        if (node->ArgCount() != 3) return false;
        c.Values.push_back(node->GetArg(1));
        c.Values.push_back(node->GetArg(2));
      } else {
        return false;
      }
      break;
    default:
      return false;
  }
  if (tested == nullptr) return false;

  // The column: itself, or inside UPPER (answered by a case-insensitive
  // index, whose keys are the upper-cased text).
  bool upper = false;
  const TExpToken* column = tested;
  if (tested->Kind != etkColumn) {
    if (!IsCaseFunctionOfColumn(tested) || tested->Operator != eopUpper) return false;
    upper = true;
    column = tested->GetArg(0);
  }
  TFieldDesc desc;
  if (column->FieldNumber == 0 || !cursor_.GetTableFieldDescByNumber(column->FieldNumber, desc)) return false;
  const TFieldTypeCode type = desc.Type();
  const bool ordering = c.Op == eopGreater || c.Op == eopLess || c.Op == eopGreaterOrEqual ||
                        c.Op == eopLessOrEqual || c.Op == eopBetween || c.Op == eopNotBetween;
  switch (type) {
    case fldString:
    case fldDate:
    case fldSmallInt:
    case fldInteger:
    case fldFloat:
    case fldTime:
    case fldTimeStamp:
    case fldWord:
    case fldLargeInt:
      break;
    case fldBoolean:
      // Booleans have no order in expressions.
      if (ordering) return false;
      break;
    case fldBcd:
      // Keys hold BCD as currency: four decimals.
      if (desc.Decimals() > 4) return false;
      break;
    default:
      return false;
  }
  // A dataset's lookup writes every field's equality in the prefix form; on
  // anything but text that form is the plain comparison (evaluation reads it
  // so), which an index answers like any other.
  if (partialNode && type != fldString) {
    partialNode = false;
    c.Partial = 0;
  }
  if (upper && type != fldString) return false;

  const bool locale = cursor_.CurrentIndex().LanguageId != 0;
  if (type == fldString && locale) {
    // A leading part of a text does not follow a collating locale's order,
    // and the locale's case-blind comparison is not the comparison of
    // upper-cased keys.
    if (c.Partial > 0) return false;
    if (partialNode && node->CaseInsensitive) return false;
  }
  c.Field = column->FieldNumber;
  c.WantCaseInsensitive = type == fldString && (upper || (partialNode && node->CaseInsensitive));
  if (!locale && type == fldString && partialNode && node->CaseInsensitive) c.WantCaseInsensitive = true;

  for (const TExpToken*& value : c.Values) {
    if (value == nullptr || value->Kind != etkConstant) return false;
    if (value->IsNull) {
      // "= NULL" and "<> NULL" test for NULL; NULL has no place in an order.
      if (ordering || partialNode) return false;
      continue;
    }
    if (value->DataType != type) {
      if (!IsWholeNumberType(type) || !IsWholeNumberType(value->DataType)) return false;
      TExpToken* converted = WholeNumberAsColumnType(*value, type);
      if (converted == nullptr) return false;
      c.Converted.emplace_back(converted);
      value = converted;
    }
    if (type == fldString) {
      const std::string_view text = ExpText(*value);
      if (text.size() > desc.Size()) return false;  // a key would cut it
      if (upper) {
        std::string mapped(text);
        LocaleUpperCase(cursor_.CurrentIndex().LanguageId, cursor_.CurrentIndex().SortId, mapped.data());
        if (mapped != text) return false;
      }
    } else if (type == fldFloat || type == fldTimeStamp) {
      if (std::isnan(LoadValue<double>(value->Value()))) return false;
    } else if (type == fldBcd) {
      TCurrency currency = 0;
      if (!ExpCurrencyValue(*value, currency)) return false;
    }
  }
  if (c.Partial > 0 && c.Partial > desc.Size()) return false;

  // The forms the ranges take.
  if (c.Op == eopEqual || c.Op == eopNotEqual) {
    if (c.Values[0]->IsNull) {
      c.Op = c.Op == eopEqual ? kIsNull : kIsNotNull;
    } else {
      c.Invert = c.Op == eopNotEqual;
    }
  }
  if (c.Op == eopNotIn || c.Op == eopNotBetween) c.Invert = true;
  c.NullAsEmpty = type == fldString && ordering;
  return true;
}

bool TFilterOptimizer::FindIndexForColumn(uint16_t fieldNumber, bool caseInsensitive) {
  TFieldDesc field;
  if (!cursor_.GetTableFieldDescByNumber(fieldNumber, field)) return false;
  const bool isString = field.Type() == fldString;
  const int first = cursor_.NoPrimaryIndex() ? 1 : 0;
  const int last = cursor_.GetSecondaryIndexCount();
  for (int n = first; n <= last; ++n) {
    const TIndexDesc desc = cursor_.GetIndexDesc(static_cast<uint8_t>(n));
    if (!desc.Defined() || desc.FieldCount() == 0 || desc.FieldNumber(0) != fieldNumber) continue;
    if (isString && desc.CaseInsensitive() != caseInsensitive) continue;
    if (cursor_.CurrentIndexNo() != n) cursor_.SelectIndexNo(static_cast<uint8_t>(n));
    return true;
  }
  return false;
}

// ---- key ranges -----------------------------------------------------------------------------------

void TFilterOptimizer::ValueKey(const TExpToken* constant, uint8_t* key) {
  const TFieldDesc& field = cursor_.CurrentIndex().KeyFields().at(0);
  // The bytes a bound on the first field may compare (its NULL byte and
  // the field's key part); nothing reads a bound past its length (see
  // CopyBound), and a key lookup run again writes one at every run.
  std::memset(key, 0, std::min<size_t>(kMaxKeySize, GetFieldKeySize(field.Data()) + 1));
  uint8_t value[kValueBufferSize + 1] = {};
  const bool isNull = constant == nullptr || constant->IsNull;
  if (!isNull) {
    const size_t n = std::min<size_t>({static_cast<size_t>(std::max(constant->Size, 0)),
                                       static_cast<size_t>(constant->ValueCapacity()), kValueBufferSize});
    std::memcpy(value, constant->Value(), n);
    if (field.Type() == fldString) value[std::min<size_t>(field.DataSize(), kValueBufferSize)] = 0;
  }
  key[0] = isNull ? 0 : 1;
  // As the cursor builds keys: a descending index keeps ascending field
  // bytes and negates its comparison.
  FieldValueToKey(field.Data(), value, key, cursor_.CurrentIndex().CaseInsensitive,
                  cursor_.CurrentIndex().Descending ? false : cursor_.CurrentIndex().KeyFieldDescending[0],
                  cursor_.CurrentIndex().LanguageId, cursor_.CurrentIndex().SortId);
}

int TFilterOptimizer::MakeRanges(const TCondition& c, TKeyRange* ranges) {
  const TFieldDesc& field = cursor_.CurrentIndex().KeyFields().at(0);
  const uint32_t fieldLength = static_cast<uint32_t>(GetFieldKeySize(field.Data())) + 1;
  const bool descending = cursor_.CurrentIndex().Descending || cursor_.CurrentIndex().KeyFieldDescending[0];
  TKeyBound nullBound;
  ValueKey(nullptr, nullBound.Key.data());
  nullBound.Length = 1;
  nullBound.Open = false;
  const auto valueBound = [&](const TExpToken* value, bool strict) {
    TKeyBound b;
    ValueKey(value, b.Key.data());
    b.Length =
        c.Partial > 0 ? std::min<uint32_t>(1 + static_cast<uint32_t>(c.Partial), fieldLength) : fieldLength;
    b.Strict = strict;
    b.Open = false;
    return b;
  };
  // Ranges are written in ascending value order (NULL lowest) and turned
  // around for a descending first key field.
  int count = 0;
  const auto add = [&](const TKeyBound& low, const TKeyBound& high) {
    TKeyRange& r = ranges[count++];
    r.Low = descending ? high : low;
    r.High = descending ? low : high;
  };
  const TKeyBound open;
  TKeyBound notNull = nullBound;
  notNull.Strict = true;
  const auto emptyOrder = [&](const TExpToken* value) {
    const std::string text(ExpText(*value));
    return LocaleCompareStr(cursor_.CurrentIndex().LanguageId, cursor_.CurrentIndex().SortId, "", false, 0,
                            text.c_str());
  };
  if (c.Op == kIsNull) {
    add(nullBound, nullBound);
    return count;
  }
  if (c.Op == kIsNotNull) {
    add(notNull, open);
    return count;
  }
  switch (c.Op) {
    case eopEqual:
    case eopNotEqual:
      add(valueBound(c.Values[0], false), valueBound(c.Values[0], false));
      break;
    case eopIn:
    case eopNotIn:
      for (const TExpToken* value : c.Values) {
        if (value->IsNull) {
          add(nullBound, nullBound);
        } else {
          add(valueBound(value, false), valueBound(value, false));
        }
      }
      break;
    case eopGreater:
    case eopGreaterOrEqual:
      add(valueBound(c.Values[0], c.Op == eopGreater), open);
      if (c.NullAsEmpty && Holds(c.Op, emptyOrder(c.Values[0]))) add(nullBound, nullBound);
      break;
    case eopLess:
    case eopLessOrEqual:
      add(c.NullAsEmpty && Holds(c.Op, emptyOrder(c.Values[0])) ? open : notNull,
          valueBound(c.Values[0], c.Op == eopLess));
      break;
    case eopBetween:
    case eopNotBetween:
      add(valueBound(c.Values[0], false), valueBound(c.Values[1], false));
      if (c.NullAsEmpty && emptyOrder(c.Values[0]) >= 0 && emptyOrder(c.Values[1]) <= 0) {
        add(nullBound, nullBound);
      }
      break;
    default:
      break;
  }
  return count;
}

// ---- levels and order -----------------------------------------------------------------------------

void TFilterOptimizer::Score(TExpToken* node, TCondition& c, bool estimateCounts, bool threshold) {
  node->OptLevel = 2;
  if (!estimateCounts) return;
  int64_t keys = 0;
  if (AtMostOneKey(cursor_.CurrentIndex(), c)) {
    keys = 1;  // the estimate need not read the index
  } else {
    std::vector<TKeyRange> ranges(c.Values.size() + 1);
    const int n = MakeRanges(c, ranges.data());
    // Counting reads index pages; scoring runs when a filter is added, with
    // no bracket around it, so the read lock it may take is given back here.
    TReadLockRelease release(cursor_);
    TIndexScan scan(cursor_);
    for (int i = 0; i < n; ++i) {
      int64_t count = 0;
      for (;;) {
        bool restart = false;
        count = scan.CountRange(ranges[static_cast<size_t>(i)], restart);
        if (!restart) break;
      }
      if (count < 0) return;  // an index without counts: no estimate
      keys += count;
    }
  }
  const int64_t live = cursor_.GetTableRecordCount();
  keys = std::min(keys, live);
  const int64_t matching = c.Invert ? live - keys : keys;
  node->EstimatedCount = static_cast<int32_t>(std::clamp<int64_t>(matching, 0, INT32_MAX));
  node->EstimatedCost =
      static_cast<int32_t>(std::clamp<int64_t>(keys * cursor_.IndexKeySize(), 0, INT32_MAX));
  if (threshold && matching > static_cast<int64_t>(0.9 * static_cast<double>(live))) {
    node->OptLevel = 0;
    node->OptFlag = 1;
  }
}

uint8_t TFilterOptimizer::OptimizeFilter(TExpToken* node, bool estimateCounts, bool threshold) {
  if (node == nullptr) return 0;
  TIndexSelection selection(cursor_);
  return Optimize(node, estimateCounts, threshold);
}

uint8_t TFilterOptimizer::Optimize(TExpToken* node, bool estimateCounts, bool threshold) {
  node->OptLevel = 0;
  node->OptFlag = 0;
  node->EstimatedCount = -1;
  node->EstimatedCost = -1;
  switch (node->Kind) {
    case etkUnary:
      if (node->Left != nullptr) {
        Optimize(node->Left, estimateCounts, threshold);
        node->OptLevel = node->Left->OptLevel;
        node->EstimatedCount = node->Left->EstimatedCount;
        node->EstimatedCost = node->Left->EstimatedCost;
      }
      return node->OptLevel;
    case etkBinary:
      if (node->Operator == eopAnd || node->Operator == eopOr) {
        TExpToken* left = node->Left;
        TExpToken* right = node->Right;
        if (left == nullptr || right == nullptr) return 0;
        Optimize(left, estimateCounts, threshold);
        Optimize(right, estimateCounts, threshold);
        const bool isAnd = node->Operator == eopAnd;
        node->EstimatedCount = isAnd ? std::min(left->EstimatedCount, right->EstimatedCount)
                                     : std::max(left->EstimatedCount, right->EstimatedCount);
        node->EstimatedCost =
            (left->EstimatedCost == -1 || right->EstimatedCost == -1)
                ? -1
                : static_cast<int32_t>(std::min<int64_t>(
                      static_cast<int64_t>(left->EstimatedCost) + right->EstimatedCost, INT32_MAX));
        if (threshold) {
          // A condition refused by the 90 percent rule costs nothing extra
          // beside a fully indexed one: take it from the index too.
          for (auto [a, b] : {std::pair{left, right}, std::pair{right, left}}) {
            if (a->OptLevel == 2 && b->OptLevel == 0 && b->OptFlag == 1) {
              b->OptLevel = 2;
              b->OptFlag = 0;
            }
          }
        }
        const uint8_t l = left->OptLevel;
        const uint8_t r = right->OptLevel;
        if (isAnd) {
          if (l == 2 && r == 2) {
            node->OptLevel = 2;
          } else if (l >= 1 && r <= 1) {
            node->OptLevel = 1;
          } else if (r >= 1 && l <= 1) {
            node->OptLevel = 1;
            SwapOperands(node);  // the indexed side first
          }
        } else if (l == 2 && r == 2) {
          node->OptLevel = 2;
        }
        return node->OptLevel;
      }
      [[fallthrough]];
    case etkPartial:
    case etkPredicate: {
      TCondition c;
      if (!Analyze(node, c)) return 0;
      if (c.TextSearch) {
        node->OptLevel = 2;
        return 2;
      }
      if (!FindIndexForColumn(c.Field, c.WantCaseInsensitive)) return 0;
      Score(node, c, estimateCounts, threshold);
      return node->OptLevel;
    }
    default:
      return 0;
  }
}

void TFilterOptimizer::OrderAndOperands(TExpToken* node) {
  if (node == nullptr) return;
  if (!IsAnd(node)) {
    OrderAndOperands(node->Left);
    OrderAndOperands(node->Right);
    for (TExpToken* arg : node->Args) OrderAndOperands(arg);
    SetParents(node, node->Parent);
    return;
  }
  // The chain's AND nodes (root first) and its operands (left to right).
  std::vector<TExpToken*> ands;
  std::vector<TExpToken*> leaves;
  std::vector<TExpToken*> stack{node};
  while (!stack.empty()) {
    TExpToken* n = stack.back();
    stack.pop_back();
    if (IsAnd(n) && n->Left != nullptr && n->Right != nullptr) {
      ands.push_back(n);
      stack.push_back(n->Right);
      stack.push_back(n->Left);
    } else {
      leaves.push_back(n);
    }
  }
  for (TExpToken* leaf : leaves) OrderAndOperands(leaf);
  const auto rank = [](const TExpToken* n) {
    if (n->OptLevel == 2) return n->EstimatedCost >= 0 ? 0 : 1;
    return n->OptLevel == 1 ? 2 : 3;
  };
  std::stable_sort(leaves.begin(), leaves.end(), [&](const TExpToken* a, const TExpToken* b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    return ra == 0 && a->EstimatedCost < b->EstimatedCost;
  });
  // Rebuilt left-deep: the root keeps its place, the cheapest operand ends
  // up deepest on the left and is built first.
  const size_t k = leaves.size();
  for (size_t i = 0; i + 1 < ands.size(); ++i) {
    ands[i]->Left = ands[i + 1];
    ands[i]->Right = leaves[k - 1 - i];
  }
  ands.back()->Left = leaves[0];
  ands.back()->Right = leaves[1];
  for (size_t i = ands.size(); i-- > 0;) {
    TExpToken* a = ands[i];
    const uint8_t l = a->Left->OptLevel;
    const uint8_t r = a->Right->OptLevel;
    a->OptLevel = (l == 2 && r == 2) ? 2 : ((l >= 1 || r >= 1) ? 1 : 0);
    a->EstimatedCount = std::min(a->Left->EstimatedCount, a->Right->EstimatedCount);
    a->EstimatedCost =
        (a->Left->EstimatedCost == -1 || a->Right->EstimatedCost == -1)
            ? -1
            : static_cast<int32_t>(std::min<int64_t>(
                  static_cast<int64_t>(a->Left->EstimatedCost) + a->Right->EstimatedCost, INT32_MAX));
  }
  SetParents(node, node->Parent);
}

// ---- bitmaps --------------------------------------------------------------------------------------

bool TFilterOptimizer::IsWorthIndex(const TExpToken* node, const TRecordsBitmap& bitmap) {
  if (node->OptLevel == 0) return false;
  if (node->EstimatedCost < 0) return true;
  // candidates * record size >= cost, counting no further than needed.
  const int64_t recordSize = std::max<int64_t>(cursor_.GetRecordSize(), 1);
  return bitmap.HasAtLeast((static_cast<int64_t>(node->EstimatedCost) + recordSize - 1) / recordSize);
}

void TFilterOptimizer::EvaluateSubtree(TFilter& filter, TRecordsBitmap& bitmap, TExpToken* node,
                                       bool& restart, TExpOperator parent, TVerdict verdict) {
  cursor_.EvaluateRecords(bitmap, filter.IsCallback() ? nullptr : node, restart, filter.Callback(),
                          filter.UserData(), static_cast<uint8_t>(parent),
                          verdict == TVerdict::Passes ? &filter : nullptr);
}

void TFilterOptimizer::BuildBitmap(TFilter& filter, TRecordsBitmap& bitmap, TExpToken* node, bool& restart,
                                   TExpOperator parent) {
  BuildNode(filter, bitmap, node, restart, parent, parent == eopAnd ? TVerdict::Passes : TVerdict::None);
}

void TFilterOptimizer::BuildNode(TFilter& filter, TRecordsBitmap& bitmap, TExpToken* node, bool& restart,
                                 TExpOperator parent, TVerdict verdict) {
  if (bitmap.Size() <= 0 || node == nullptr) return;
  if (!ContainsColumn(node)) {
    TExpEvalContext ctx;
    ctx.Owner = &cursor_;
    ctx.LanguageId = cursor_.CurrentIndex().LanguageId;
    ctx.SortId = cursor_.CurrentIndex().SortId;
    TExpToken* result = EvaluateExpTree(node, ctx);
    const bool passes = LoadValue<uint16_t>(result->Value()) != 0;
    ReleaseExpToken(result);
    if (passes) {
      bitmap.SetAll();
    } else {
      bitmap.ClearAll();
    }
    return;
  }
  switch (node->Kind) {
    case etkUnary: {
      if (!IsWorthIndex(node, bitmap)) break;
      TPooledRecordsBitmap operand;
      operand->Assign(bitmap);
      const TVerdict below = node->Operator != eopNot ? verdict
                             : verdict == TVerdict::Passes ? TVerdict::Fails
                             : verdict == TVerdict::Fails  ? TVerdict::Passes
                                                           : TVerdict::None;
      BuildNode(filter, *operand, node->Left, restart, node->Operator, below);
      if (restart) return;
      bitmap.Assign(*operand);
      if (node->Operator == eopNot) bitmap.Invert();
      return;
    }
    case etkBinary:
      if (node->Operator == eopAnd) {
        if (!IsWorthIndex(node, bitmap)) break;
        // The left operand narrows the candidates of the right one.
        TPooledRecordsBitmap candidates;
        candidates->Assign(bitmap);
        // NOT (A AND B) says nothing of A alone.
        const TVerdict below = verdict == TVerdict::Passes ? verdict : TVerdict::None;
        BuildNode(filter, bitmap, node->Left, restart, eopAnd, below);
        if (restart) return;
        bitmap.AndWith(*candidates);
        candidates->Assign(bitmap);
        BuildNode(filter, bitmap, node->Right, restart, eopAnd, below);
        if (restart) return;
        bitmap.AndWith(*candidates);
        return;
      }
      if (node->Operator == eopOr) {
        if (node->OptLevel != 2) break;
        TPooledRecordsBitmap right;
        right->Assign(bitmap);
        // A record failing A OR B fails both.
        const TVerdict below = verdict == TVerdict::Fails ? verdict : TVerdict::None;
        BuildNode(filter, bitmap, node->Left, restart, eopOr, below);
        if (restart) return;
        right->SetAll();
        BuildNode(filter, *right, node->Right, restart, eopOr, below);
        if (restart) return;
        bitmap.OrWith(*right);
        return;
      }
      [[fallthrough]];
    case etkPartial:
    case etkPredicate: {
      if (!IsWorthIndex(node, bitmap)) break;
      TCondition c;
      if (!Analyze(node, c)) break;
      if (c.TextSearch) {
        TextSearchBitmap(bitmap, c, restart);
        return;
      }
      if (BuildConditionBitmap(filter, bitmap, c, restart, verdict)) return;
      break;
    }
    default:
      break;
  }
  EvaluateSubtree(filter, bitmap, node, restart, parent, verdict);
}

bool TFilterOptimizer::AtMostOneKey(const TCursorIndex& index, const TCondition& c) {
  return index.Unique && index.KeyFieldCount == 1 && (c.Op == eopEqual || c.Op == eopNotEqual) &&
         c.Partial == 0 && c.Values.size() == 1 && !c.Values[0]->IsNull;
}

bool TFilterOptimizer::BuildConditionBitmap(TFilter& filter, TRecordsBitmap& bitmap, const TCondition& c,
                                            bool& restart, TVerdict verdict) {
  // The records the scans name are those inside the ranges: the filter's
  // passing records lie inside them, or outside when the condition or a
  // NOT above it inverts.
  const bool checked = verdict != TVerdict::None;
  const bool outside = (verdict == TVerdict::Fails) != c.Invert;
  TIndexSelection selection(cursor_);
  // An index dropped since the filter was optimised leaves evaluation.
  if (!FindIndexForColumn(c.Field, c.WantCaseInsensitive)) return false;
  std::vector<TKeyRange> ranges(c.Values.size() + 1);
  const int n = MakeRanges(c, ranges.data());
  TIndexScan scan(cursor_);
  if (n == 1 && filter.Options().WeighRanges && !AtMostOneKey(cursor_.CurrentIndex(), c)) {
    // A range holding more than half of the keys: scan what lies outside.
    const int64_t keys = scan.CountRange(ranges[0], restart);
    if (restart) return true;
    const int64_t live = cursor_.GetTableRecordCount();
    if (keys >= 0 && live - keys < keys) {
      scan.ScanComplement(ranges[0], restart, bitmap);
      if (!restart && !c.Invert) bitmap.Invert();
      if (!restart && checked) KeepRangeCheck(filter, ranges.data(), 1, outside);
      return true;
    }
  }
  bitmap.ClearAll();
  // The values of an IN list may repeat: only the first range is known to
  // find its records in a bitmap still empty.
  for (int i = 0; i < n && !restart; ++i)
    scan.AddRange(ranges[static_cast<size_t>(i)], restart, bitmap,
                  i == 0 ? TEntryNaming::OncePerRecord : TEntryNaming::Unchecked);
  if (!restart && c.Invert) bitmap.Invert();
  if (!restart && checked) KeepRangeCheck(filter, ranges.data(), n, outside);
  return true;
}

namespace {

// Fills in the check's way for a first key field of 32-bit numbers (the
// check's index current on the cursor).
void NoteNumberCheck(TDataCursor& cursor, TFilter::TRangeCheck& check) {
  check.NumberOffset = -1;
  const TCursorIndex& index = check.Index;
  const TKeyOrder order = cursor.CurrentKeyOrder();
  // As BuildKey makes the part: the NULL byte, then the number.
  if (order == TKeyOrder::Other || !index.LeadsWithNumbers(1)) return;
  const TFieldDesc& field = index.KeyFields()[0];
  for (const TKeyRange& range : check.Ranges) {
    if ((!range.Low.Open && range.Low.Length > 5) || (!range.High.Open && range.High.Length > 5)) return;
  }
  check.NumberOffset = field.Offset();
  check.Reversed = order == TKeyOrder::BytesReversed;
  check.NoteNumberRanges();
}

// Whether two descriptions are of one index in one decoding of its
// descriptor, keyed and ordered alike: everything the check's way (number
// or built key) and its key order are decided by.
bool SameIndexForm(const TCursorIndex& a, const TCursorIndex& b) {
  return a.Keys == b.Keys && a.Number == b.Number && a.KeySize == b.KeySize && a.KeyFieldCount == b.KeyFieldCount &&
         a.Descending == b.Descending && a.CaseInsensitive == b.CaseInsensitive && a.Unique == b.Unique &&
         a.Compression == b.Compression && a.Option == b.Option && a.Temporary == b.Temporary &&
         a.KeyFieldDescending == b.KeyFieldDescending && a.LanguageId == b.LanguageId && a.SortId == b.SortId;
}

// A bound's compared bytes and flags (the rest of its key is never read).
void CopyBound(const TKeyBound& from, TKeyBound& to) {
  std::memcpy(to.Key.data(), from.Key.data(), from.Open ? 0 : std::min<size_t>(from.Length, to.Key.size()));
  to.Length = from.Length;
  to.Strict = from.Strict;
  to.Open = from.Open;
}

// The one check of a key equality's build made for `range`: where the last
// build's check is of the same index and its bounds as long (the same
// column's equality), only the bounds change; the index's description and
// the check's way are kept, not copied and worked out again at every run
// of a statement.
void KeepEqualityCheck(TDataCursor& cursor, std::vector<TFilter::TRangeCheck>& checks, const TKeyRange& range) {
  if (checks.size() == 1 && checks[0].Ranges.size() == 1 && !checks[0].Outside &&
      SameIndexForm(checks[0].Index, cursor.CurrentIndex())) {
    TFilter::TRangeCheck& check = checks[0];
    TKeyRange& kept = check.Ranges[0];
    const bool sameWay = kept.Low.Open == range.Low.Open && kept.High.Open == range.High.Open &&
                         kept.Low.Length == range.Low.Length && kept.High.Length == range.High.Length;
    CopyBound(range.Low, kept.Low);
    CopyBound(range.High, kept.High);
    if (sameWay) {
      if (check.NumberOffset >= 0) check.NoteNumberRanges();
      return;
    }
    NoteNumberCheck(cursor, check);
    return;
  }
  checks.resize(1);
  checks[0].Index = cursor.CurrentIndex();
  checks[0].Ranges.assign(1, range);
  checks[0].Outside = false;
  NoteNumberCheck(cursor, checks[0]);
}

}  // namespace

void TFilterOptimizer::KeepRangeCheck(const TFilter& filter, const TKeyRange* ranges, int count, bool outside) {
  // Only indexes keyed by record fields: the deleted-records and full-text
  // slots key otherwise.
  if (count <= 0 || cursor_.CurrentIndexNo() >= kSysDeletedSlot) return;
  TFilter::TRangeCheck& check = filter.RangeChecks().emplace_back();
  cursor_.NoteFilterRangeCheck();
  check.Index = cursor_.CurrentIndex();
  check.Ranges.assign(ranges, ranges + count);
  check.Outside = outside;
  NoteNumberCheck(cursor_, check);
}

bool TFilterOptimizer::KeyEqualityRange(const TFilter& filter, TKeyRange& range) {
  TExpToken* root = filter.Tree();
  if (filter.IsCallback() || root == nullptr || root->OptLevel != 2 || root->Kind != etkBinary ||
      root->Operator != eopEqual)
    return false;
  if (PlannedKeyRange(filter, range)) return true;
  TCondition c;
  if (!Analyze(root, c) || c.TextSearch || c.Op != eopEqual || c.Invert) return false;
  if (!FindIndexForColumn(c.Field, c.WantCaseInsensitive) || !AtMostOneKey(cursor_.CurrentIndex(), c)) return false;
  if (MakeRanges(c, &range) != 1) return false;
  RememberKeyPlan(filter, c);
  return true;
}

void TFilterOptimizer::RememberKeyPlan(const TFilter& filter, const TCondition& c) {
  TFilter::TKeyEqualityPlan& plan = filter.KeyPlan();
  plan = {};
  TExpToken* root = filter.Tree();
  const TExpToken* value = c.Values.empty() ? nullptr : c.Values[0];
  // A value converted to the column's type is a copy made for this build:
  // the next one must convert again.
  if (!c.Converted.empty() || c.Partial != 0 || c.WantCaseInsensitive || value == nullptr) return;
  const TExpToken* column = value == root->Right ? root->Left : value == root->Left ? root->Right : nullptr;
  if (column == nullptr || column->Kind != etkColumn || column->FieldNumber != c.Field) return;
  const TCursorIndex& index = cursor_.CurrentIndex();
  if (index.KeyFields().empty()) return;
  const TFieldDesc& field = index.KeyFields()[0];
  // BCD values are checked for what a key holds of them: left to the analysis.
  if (field.Type() == fldBcd || value->DataType != field.Type()) return;
  plan.Root = root;
  plan.Value = value;
  plan.Field = c.Field;
  plan.Type = field.Type();
  plan.Size = field.Size();
  plan.IndexSlot = index.Number;
}

bool TFilterOptimizer::PlannedKeyRange(const TFilter& filter, TKeyRange& range) {
  TFilter::TKeyEqualityPlan& plan = filter.KeyPlan();
  const TExpToken* root = filter.Tree();
  if (plan.Root == nullptr || plan.Root != root) return false;
  // The value as Analyze would take it: a constant of the column's type
  // that a key holds whole, not NULL (a NULL equality is a test for NULL).
  const TExpToken* value = plan.Value;
  if ((root->Left != value && root->Right != value) || value->Kind != etkConstant || value->IsNull ||
      value->DataType != plan.Type)
    return false;
  if (plan.Type == fldString && ExpText(*value).size() > plan.Size) return false;
  if ((plan.Type == fldFloat || plan.Type == fldTimeStamp) && std::isnan(LoadValue<double>(value->Value())))
    return false;
  // The index as it was planned: unique, on that column alone.
  if (cursor_.CurrentIndexNo() != plan.IndexSlot) cursor_.SelectIndexNo(plan.IndexSlot);
  const TCursorIndex& index = cursor_.CurrentIndex();
  if (!index.Unique || index.KeyFieldCount != 1 || index.KeyFields().empty() ||
      index.KeyFields()[0].FieldNumber() != plan.Field || index.KeyFields()[0].Type() != plan.Type ||
      (plan.Type == fldString && index.CaseInsensitive)) {
    plan = {};
    return false;
  }
  // MakeRanges' range of an equality: the value's key over the first field.
  ValueKey(value, range.Low.Key.data());
  range.Low.Length = static_cast<uint32_t>(GetFieldKeySize(index.KeyFields()[0].Data())) + 1;
  range.Low.Strict = false;
  range.Low.Open = false;
  CopyBound(range.Low, range.High);
  return true;
}

bool TFilterOptimizer::IsKeyEquality(const TFilter& filter) {
  TIndexSelection selection(cursor_);
  TKeyRange range;
  return KeyEqualityRange(filter, range);
}

bool TFilterOptimizer::BuildKeyEqualityBitmap(const TFilter& filter, TRecordsBitmap& bitmap, int32_t size,
                                              bool& restart) {
  TIndexSelection selection(cursor_);
  TKeyRange range;
  if (!KeyEqualityRange(filter, range)) return false;
  // As BuildConditionBitmap: the matches of the key, whatever the
  // candidates; set as none first so that only the words the last member
  // took are cleared, not the table's.
  bitmap.ClearAll();
  bitmap.SetSize(size);
  TIndexScan scan(cursor_);
  scan.AddRange(range, restart, bitmap);
  // The one check is kept in place: a statement run again for each new
  // value makes no allocation for it.
  KeepEqualityCheck(cursor_, filter.RangeChecks(), range);
  cursor_.NoteFilterRangeCheck();
  return true;
}

void TFilterOptimizer::TextSearchBitmap(TRecordsBitmap& bitmap, const TCondition& c, bool& restart) {
  if (c.Words.empty()) {
    // Stop words only: every record passes (or none, negated).
    if (c.Invert) {
      bitmap.ClearAll();
    } else {
      bitmap.SetAll();
    }
    return;
  }
  TIndexSelection selection(cursor_);
  selection.Select(kFullTextIndexSlot);
  TIndexScan scan(cursor_);
  TPooledRecordsBitmap work;
  work->SetSize(bitmap.Size());
  bitmap.SetAll();
  for (const std::string& word : c.Words) {
    TKeyRange range;
    BuildFullTextKey(c.Field, word, 0, cursor_.CurrentIndex().LanguageId, cursor_.CurrentIndex().SortId,
                     range.Low.Key.data());
    range.Low.Length = 3 + static_cast<uint32_t>(kFullTextWordBytes);
    range.Low.Open = false;
    range.High = range.Low;
    // One word's keys may name a record more than once.
    scan.ScanRange(range, restart, *work, TEntryNaming::Unchecked);
    if (restart) return;
    bitmap.AndWith(*work);
  }
  if (c.Invert) bitmap.Invert();
}

}  // namespace ostrel
