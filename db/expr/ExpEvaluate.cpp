/*
 * Evaluates a checked expression tree into a new constant token that the caller owns, and supplies
 * the unary, partial-comparison and conversion steps. TEvaluator walks the tree depth-first. Every
 * intermediate value is a token held by a TResult, which hands it to ReleaseExpToken when dropped.
 * Each node's result starts as a link-free copy of the node, so its type, size and scale are
 * already set. Binary operators go through SetBinaryResultType and EvaluateBinaryOp, columns
 * through the context's GetColumnValue, and sub-selects, full-text search and auto-increment
 * values through the registered engine hooks.
 */
#include "db/expr/ExpEvaluate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "db/base/EngineErrors.h"
#include "db/expr/ExpBinaryOps.h"
#include "db/expr/ExpDateFunctions.h"
#include "db/expr/ExpEngineHooks.h"
#include "db/expr/ExpRounding.h"
#include "db/expr/ExpTextFunctions.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTypeRules.h"
#include "db/expr/ExpValues.h"
#include "db/storage/FixedText.h"
#include "db/storage/Locale.h"
#include "db/storage/ValueConversion.h"

namespace ostrel {
namespace {

// Operands dropped after use and results discarded on an early return all go back through
// ReleaseExpToken.
struct TReleaseNode {
  void operator()(TExpToken* node) const { ReleaseExpToken(node); }
};
using TResult = std::unique_ptr<TExpToken, TReleaseNode>;

// A fresh result: a copy of the node without links, as a constant.
TResult NewResult(const TExpToken* node) {
  // Assign brings the node's type, size, scale and value. The links are cleared so that the result
  // points into no part of the tree.
  TResult r(NewExpToken());
  r->Assign(*node);
  r->Parent = r->Left = r->Right = r->Third = nullptr;
  r->Args.clear();
  r->Kind = etkConstant;
  return r;
}

bool BooleanValue(const TExpToken& node) {
  return LoadValue<uint16_t>(node.Value()) != 0;
}

std::string TextCopy(const TExpToken& node) {
  return std::string(ExpText(node));
}

// A text function's result: NULL when empty.
void SetTextOrNull(TExpToken& result, const std::string& text) {
  // The flag is cleared first because the result starts as a copy of the function node. An empty
  // text then becomes NULL, so a SUBSTRING past the end or a TRIM that removes every character
  // gives NULL.
  SetExpText(result, text);
  result.IsNull = false;
  if (text.empty()) SetExpNull(result);
}

void SetIntegerResult(TExpToken& result, int64_t v) {
  result.DataType = fldInteger;
  result.IsNull = false;
  SetExpInt(result, v);
}

// Holds the context by reference, so the context must outlive the evaluator; each Eval returns a
// fresh token owned by its caller.
class TEvaluator {
 public:
  explicit TEvaluator(const TExpEvalContext& ctx) : c_(ctx) {}

  TResult Eval(const TExpToken* node) {
    // A missing child means the tree was built incomplete, and it is reported as an engine error.
    if (node == nullptr)
      ReportEngineError(OSTREL_SQLPARSE, {.Text = "Internal error: incomplete expression"});
    switch (node->Kind) {
      case etkUnary: {
        TResult operand = Eval(node->Left);
        TResult r = NewResult(node);
        EvaluateUnaryOp(node->Operator, operand.get(), r.get());
        return r;
      }
      case etkBinary:
        return Binary(node);
      // Text on the left is compared over the node's partial length with its case rule. The
      // boolean type is set here because SetBinaryResultType is not called for these nodes.
      // PartialCompare takes the right operand before the left.
      case etkPartial: {
        TResult l = Eval(node->Left);
        TResult rt = Eval(node->Right);
        TResult r = NewResult(node);
        r->DataType = fldBoolean;
        if (IsTextOrBlob(l->DataType))
          PartialCompare(node->Operator, node->PartialLength, node->CaseInsensitive, c_.LanguageId, c_.SortId,
                         r.get(), rt.get(), l.get());
        else
          EvaluateBinaryOp(node->Operator, l.get(), rt.get(), c_.LanguageId, c_.SortId, r.get());
        return r;
      }
      case etkColumn:
        return Column(node);
      // A sub-select is not run here: its copy, relabelled as a column, is what the IN-select
      // predicate reads SubQuery from.
      case etkSubSelect: {
        TResult r = NewResult(node);
        r->Kind = etkColumn;
        return r;
      }
      case etkFunction:
        return Function(node);
      case etkPredicate:
        return Predicate(node);
      default:
        return NewResult(node);
    }
  }

 private:
  const TExpEvalContext& c_;

  // Raises an engine error for a missing argument, so every caller may dereference what it gets.
  const TExpToken* Arg(const TExpToken* node, size_t i) const {
    const TExpToken* arg = node->GetArg(i);
    if (arg == nullptr)
      ReportEngineError(OSTREL_SQLPARSE,
                        {.Text = "Internal error: missing argument of function '" + node->Text + "'"});
    return arg;
  }

  TResult Binary(const TExpToken* node) {
    // The right operand is evaluated first. When it alone decides the result (FALSE for AND, TRUE
    // for OR), its own token, typed as the right operand, is returned and the left is never
    // evaluated.
    if (node->Operator == eopAnd || node->Operator == eopOr) {
      TResult right = Eval(node->Right);
      const bool decided = node->Operator == eopAnd ? !BooleanValue(*right) : BooleanValue(*right);
      if (decided) return right;
      TResult left = Eval(node->Left);
      TResult r = NewResult(node);
      SetBinaryResultType(r.get(), left.get(), right.get());
      EvaluateBinaryOp(node->Operator, left.get(), right.get(), c_.LanguageId, c_.SortId, r.get());
      return r;
    }
    // Every other operator evaluates both sides, left first, and SetBinaryResultType fixes the
    // result's type from the two operands.
    TResult left = Eval(node->Left);
    TResult right = Eval(node->Right);
    TResult r = NewResult(node);
    SetBinaryResultType(r.get(), left.get(), right.get());
    EvaluateBinaryOp(node->Operator, left.get(), right.get(), c_.LanguageId, c_.SortId, r.get());
    return r;
  }

  TResult Column(const TExpToken* node) {
    TResult r = NewResult(node);
    // The buffer is zeroed so that a shorter value leaves no copied node bytes behind. The kind is
    // etkColumn only while the callback runs.
    if (c_.GetColumnValue != nullptr) {
      r->Kind = etkColumn;
      r->IsNull = false;
      std::memset(r->Value(), 0, static_cast<size_t>(r->ValueCapacity()));
      c_.GetColumnValue(c_.Owner, c_.Record, r.get());
      r->Kind = etkConstant;
      if (r->IsNull) SetExpNull(*r);
      return r;
    }
    // Without a column callback, only a column written as a string may be evaluated. Its Saved
    // fields give back the type it was read with, and the copied text is the value.
    if (!node->FromString)
      ReportEngineError(OSTREL_SQLPARSE,
                        {.Text = "Internal error: Column '" + node->ColumnName + "' specified illegally"});
    // Written as a string: the text it still holds is its value.
    r->DataType = node->SavedType;
    r->SubType = node->SavedSubType;
    r->Size = node->SavedSize;
    r->Scale = node->SavedScale;
    return r;
  }

  TResult Function(const TExpToken* node) {
    switch (node->Operator) {
      case eopSum:
      case eopRunSum:
      case eopCount:
      case eopMin:
      case eopMax:
      case eopAvg:
        // The SQL engine accumulates the argument's value itself.
        return Eval(Arg(node, 0));
      case eopUpper:
      case eopLower: {
        // The case mapping runs in place on a copy of the argument's text, and the result takes
        // the argument's NULL flag.
        TResult a = Eval(Arg(node, 0));
        TResult r = NewResult(node);
        std::string text = TextCopy(*a);
        if (node->Operator == eopUpper)
          LocaleUpperCase(c_.LanguageId, c_.SortId, text.data());
        else
          LocaleLowerCase(c_.LanguageId, c_.SortId, text.data());
        SetExpText(*r, text);
        r->IsNull = a->IsNull;
        if (r->IsNull) SetExpNull(*r);
        return r;
      }
      // Positions count from 1, in bytes. A start below 1 is taken as 1, a missing length means
      // the rest of the text, and a negative length means none. For "abcdef": start 3 with length
      // 2 gives "cd", start 3 alone gives "cdef", and start 7 gives NULL.
      case eopSubstring: {
        TResult text = Eval(Arg(node, 0));
        TResult startValue = Eval(Arg(node, 1));
        TResult lengthValue = node->GetArg(2) ? Eval(node->GetArg(2)) : nullptr;
        const std::string_view s = ExpText(*text);
        const int64_t textLength = static_cast<int64_t>(s.size());
        int64_t start = ExpIntValue(*startValue);
        if (start < 1) start = 1;
        int64_t length = lengthValue ? ExpIntValue(*lengthValue) : textLength - start + 1;
        if (length < 0) length = 0;
        TResult r = NewResult(node);
        std::string part;
        if (start <= textLength)
          part = std::string(
              s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(std::min(length, textLength))));
        SetTextOrNull(*r, part);
        return r;
      }
      // Argument 0 is sought, 1 replaces it, and 2 is the text worked on. The result's length is
      // computed first, and a result over kMaxExpTextLength raises an error instead of being
      // built.
      case eopReplace: {
        TResult text = Eval(Arg(node, 2));
        TResult replacement = Eval(Arg(node, 1));
        TResult search = Eval(Arg(node, 0));
        const std::string_view t = ExpText(*text), with = ExpText(*replacement), what = ExpText(*search);
        if (StrReplaceLength(what, with, t) > static_cast<int64_t>(kMaxExpTextLength))
          ReportEngineError(OSTREL_SQLPARSE, {.Text = "Result of REPLACE function is longer than " +
                                                      std::to_string(kMaxExpTextLength) + " characters"});
        TResult r = NewResult(node);
        SetTextOrNull(*r, StrReplaceAll(what, with, t));
        return r;
      }
      // Argument 0 is sought in argument 1. A NULL text gives 0, not NULL, and the result is
      // always an integer.
      case eopPos:
      case eopOccurs: {
        TResult search = Eval(Arg(node, 0));
        TResult text = Eval(Arg(node, 1));
        TResult r = NewResult(node);
        int64_t n = 0;
        if (!text->IsNull)
          n = node->Operator == eopPos ? StrPosition(ExpText(*search), ExpText(*text))
                                       : StrOccurs(ExpText(*search), ExpText(*text));
        SetIntegerResult(*r, n);
        return r;
      }
      case eopTrimLeading:
      case eopTrimTrailing:
      case eopTrimBoth: {
        // Only the first character of argument 0 is trimmed; an empty character argument leaves
        // the text as it is.
        TResult character = Eval(Arg(node, 0));
        TResult text = Eval(Arg(node, 1));
        const std::string_view cs = ExpText(*character);
        std::string t = TextCopy(*text);
        if (!cs.empty()) {
          if (node->Operator == eopTrimLeading)
            StrTrimCharLeft(t.data(), cs[0]);
          else if (node->Operator == eopTrimTrailing)
            StrTrimCharRight(t.data(), cs[0]);
          else
            StrTrimChar(t.data(), cs[0]);
          // The trim routines work on the terminated buffer, so the string's length is reset to
          // where the terminator now stands.
          t.resize(std::strlen(t.c_str()));
        }
        TResult r = NewResult(node);
        SetTextOrNull(*r, t);
        return r;
      }
      case eopLength: {
        TResult a = Eval(Arg(node, 0));
        TResult r = NewResult(node);
        r->DataType = fldInteger;
        if (a->IsNull)
          SetExpNull(*r);
        else
          SetIntegerResult(*r, static_cast<int64_t>(ExpText(*a).size()));
        return r;
      }
      case eopCast: {
        TResult a = Eval(Arg(node, 0));
        TResult r = NewResult(node);
        AssignConvertedValue(r.get(), a.get());
        return r;
      }
      case eopExtractYear:
      case eopExtractMonth:
      case eopExtractWeek:
      case eopExtractDay:
      case eopExtractDayOfWeek:
      case eopExtractDayOfYear:
      case eopExtractHour:
      case eopExtractMinute:
      case eopExtractSecond:
        return Extract(node);
      case eopIf:
      case eopIfNull: {
        TResult test = Eval(Arg(node, 0));
        // IF takes argument 1 when the test is TRUE, and IFNULL takes it when the test is NULL;
        // otherwise argument 2 is taken. The test's token is released before the chosen branch is
        // evaluated, and the other branch is never evaluated.
        const bool first = node->Operator == eopIf ? BooleanValue(*test) : test->IsNull;
        test.reset();
        TResult value = Eval(Arg(node, first ? 1 : 2));
        TResult r = NewResult(node);
        AssignConvertedValue(r.get(), value.get());
        return r;
      }
      case eopCoalesce: {
        TResult r = NewResult(node);
        // The first non-NULL argument is converted into the node's type and the later ones are not
        // evaluated; if all are NULL, the result is NULL.
        for (size_t i = 0; i < node->ArgCount(); ++i) {
          TResult value = Eval(Arg(node, i));
          if (!value->IsNull) {
            AssignConvertedValue(r.get(), value.get());
            return r;
          }
        }
        SetExpNull(*r);
        return r;
      }
      case eopAbs:
        return Abs(node);
      case eopRound:
        return Round(node);
      case eopTextSearch:
      case eopTextOccurs: {
        TResult search = Eval(Arg(node, 0));
        TResult text = Eval(Arg(node, 1));
        // Argument 1 must be a column node: its SourceTable and FieldNumber tell the hook where
        // the text lives, and its value is passed as the text. Without a source table, the result
        // is FALSE or 0.
        const TExpToken* column = Arg(node, 1);
        TResult r = NewResult(node);
        r->IsNull = false;
        void* source = column->SourceTable;
        const TExpEngineHooks& hooks = GetExpEngineHooks();
        if (node->Operator == eopTextSearch) {
          bool found = false;
          if (source != nullptr) {
            if (!hooks.TextSearch) RaiseMissingExpService("Full-text search");
            found = hooks.TextSearch(source, column->FieldNumber, ExpText(*search), ExpText(*text));
          }
          SetExpBoolean(*r, found);
        } else {
          int32_t count = 0;
          if (source != nullptr) {
            if (!hooks.TextOccurs) RaiseMissingExpService("Full-text search");
            count = hooks.TextOccurs(source, column->FieldNumber, ExpText(*search), ExpText(*text));
          }
          SetIntegerResult(*r, count);
        }
        return r;
      }
      case eopLastAutoInc:
      case eopIdentCurrent: {
        TResult r = NewResult(node);
        int32_t value = 0;
        // SourceTable is the function table the checker added through AddFunctionTable; without
        // one, the value is 0.
        if (node->SourceTable != nullptr) {
          const TExpEngineHooks& hooks = GetExpEngineHooks();
          if (!hooks.LastAutoIncValue) RaiseMissingExpService("LASTAUTOINC");
          value = hooks.LastAutoIncValue(node->SourceTable);
        }
        SetIntegerResult(*r, value);
        return r;
      }
      default:
        ReportEngineError(OSTREL_SQLPARSE, {.Text = "Internal error: unknown function '" + node->Text + "'"});
    }
  }

  TResult Extract(const TExpToken* node) {
    TResult a = Eval(Arg(node, 0));
    TResult r = NewResult(node);
    r->DataType = fldInteger;
    if (a->IsNull) {
      SetExpNull(*r);
      return r;
    }
    // The day number and the milliseconds of the day, each only where the
    // type has it.
    bool hasDay = false, hasTime = false;
    int32_t day = 0;
    int64_t ms = 0;
    // A date holds its day number and a time its milliseconds of the day. A timestamp holds
    // milliseconds on the same day scale, split by floor so that the time of day is never
    // negative. A stamp of 129600000 ms gives day 1 and 43200000 ms, which is hour 12.
    if (a->DataType == fldDate) {
      hasDay = true;
      day = LoadValue<int32_t>(a->Value());
    } else if (a->DataType == fldTime) {
      hasTime = true;
      ms = LoadValue<int32_t>(a->Value());
    } else if (a->DataType == fldTimeStamp) {
      hasDay = hasTime = true;
      const long double ts = LoadValue<double>(a->Value());
      const int64_t d = TruncToInt64(std::floor(ts / kMSecsPerDay));
      day = static_cast<int32_t>(
          std::clamp<int64_t>(d, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
      ms = TruncToInt64(ts - static_cast<long double>(d) * kMSecsPerDay);
    }
    // Week, day of week and day of year of a time are those of 30 December 1899.
    const TDateTime when = hasDay ? static_cast<TDateTime>(static_cast<int64_t>(day) - kDateDelta) : 0.0;
    int year = 0, month = 0, dayOfMonth = 0;
    if (hasDay) TryDecodeDate(day, year, month, dayOfMonth);
    int64_t v = 0;
    switch (node->Operator) {
      case eopExtractYear:
        v = year;
        break;
      case eopExtractMonth:
        v = month;
        break;
      case eopExtractDay:
        v = dayOfMonth;
        break;
      case eopExtractWeek:
        v = ISOWeekNumber(when);
        break;
      case eopExtractDayOfWeek:
        v = ISODayOfWeek(when);
        break;
      case eopExtractDayOfYear:
        v = GetDayOfYear(when);
        break;
      case eopExtractHour:
        // With 45296789 ms: the hour is 45296789 / 3600000 = 12, the minute is 754 % 60 = 34, and
        // the second is 45296 % 60 = 56.
        v = hasTime ? ms / 3600000 : 0;
        break;
      case eopExtractMinute:
        v = hasTime ? ms / 60000 % 60 : 0;
        break;
      default:
        v = hasTime ? ms / 1000 % 60 : 0;
        break;
    }
    SetIntegerResult(*r, v);
    return r;
  }

  TResult Abs(const TExpToken* node) {
    TResult a = Eval(Arg(node, 0));
    TResult r = NewResult(node);
    r->DataType = a->DataType;
    r->Scale = a->Scale;
    r->IsNull = a->IsNull;
    if (a->IsNull) {
      SetExpNull(*r);
      return r;
    }
    switch (a->DataType) {
      case fldSmallInt:
      case fldInteger:
      case fldLargeInt: {
        const int64_t v = ExpIntValue(*a);
        // Negating through unsigned arithmetic keeps the smallest 64-bit value from overflowing:
        // it wraps to itself.
        SetExpInt(*r, v < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : v);
        break;
      }
      case fldFloat:
        SetExpFloat(*r, std::fabs(LoadValue<double>(a->Value())));
        break;
      case fldBcd: {
        TCurrency c = 0;
        // The smallest currency value has no positive counterpart, so its absolute value is NULL.
        if (!ExpCurrencyValue(*a, c) || c == std::numeric_limits<int64_t>::min())
          SetExpNull(*r);
        else
          SetExpBcd(*r, c < 0 ? -c : c, a->Scale);
        break;
      }
      default:
        SetExpInt(*r, ExpIntValue(*a));  // word: unchanged
        break;
    }
    return r;
  }

  TResult Round(const TExpToken* node) {
    TResult a = Eval(Arg(node, 0));
    int64_t places = 0;
    // Decimal places default to 0 and are clamped to 0 .. 340. A BCD value takes at most 4 places,
    // the decimals a currency value holds, and gets the node's scale rather than the argument's.
    if (const TExpToken* p = node->GetArg(1)) places = ExpIntValue(*Eval(p));
    places = std::clamp<int64_t>(places, 0, 340);
    TResult r = NewResult(node);
    r->DataType = a->DataType;
    if (a->IsNull) {
      SetExpNull(*r);
      return r;
    }
    r->IsNull = false;
    if (a->DataType == fldFloat) {
      SetExpFloat(*r, RoundFloat(static_cast<int32_t>(places), LoadValue<double>(a->Value())));
    } else if (a->DataType == fldBcd) {
      TCurrency c = 0;
      if (!ExpCurrencyValue(*a, c))
        SetExpNull(*r);
      else
        SetExpBcd(*r, RoundCurrency(static_cast<int32_t>(std::min<int64_t>(places, 4)), c), node->Scale);
    }
    return r;
  }

  TResult Predicate(const TExpToken* node) {
    TResult r = NewResult(node);
    r->IsNull = false;
    // The predicate is worked out positively first. Negation applies to that two-valued outcome,
    // so NOT LIKE with a NULL operand is TRUE.
    bool negate = false;
    bool value = false;
    switch (node->Operator) {
      case eopNotLike:
        negate = true;
        [[fallthrough]];
      case eopLike: {
        TResult tested = Eval(Arg(node, 0));
        // A constant pattern (the usual case, tested on every row) is read
        // in place: evaluating it would only copy it.
        const TExpToken* patternNode = Arg(node, 1);
        TResult evaluated = patternNode->Kind == etkConstant ? nullptr : Eval(patternNode);
        const TExpToken& pattern = evaluated ? *evaluated : *patternNode;
        value = !tested->IsNull && !pattern.IsNull &&
                MatchLikePattern(c_.LanguageId, c_.SortId, ExpText(*tested), ExpText(pattern));
        break;
      }
      case eopNotIn:
        negate = true;
        [[fallthrough]];
      case eopIn: {
        TResult tested = Eval(Arg(node, 0));
        // Members are evaluated one at a time, and the loop stops at the first match. The
        // two-valued "=" makes NULL IN (NULL) TRUE.
        for (size_t i = 1; i < node->ArgCount() && !value; ++i) {
          TResult member = Eval(Arg(node, i));
          value = CompareTrue(eopEqual, *tested, *member);
        }
        break;
      }
      case eopNotInSelect:
        negate = true;
        [[fallthrough]];
      case eopInSelect: {
        const TExpEngineHooks& hooks = GetExpEngineHooks();
        if (!hooks.SubSelectHasMatch) RaiseMissingExpService("Sub-select membership");
        TResult tested = Eval(Arg(node, 0));
        TResult select = Eval(Arg(node, 1));
        // A temporary "=" node links the tested value to the sub-select's column, and the hook
        // applies it as a filter.
        TResult comparison = NewResult(node);
        comparison->Kind = etkBinary;
        comparison->Operator = eopEqual;
        comparison->Text.assign(1, '=');  // not = "=": g++ 12 -Wrestrict false positive
        comparison->DataType = fldBoolean;
        comparison->Left = tested.get();
        comparison->Right = select.get();
        // TUnlink, declared last, is destroyed first, so the comparison no longer points at the
        // tokens owned by tested and select when all three are released.
        struct TUnlink {
          TExpToken* node;
          ~TUnlink() { node->Left = node->Right = nullptr; }
        } unlink{comparison.get()};
        value = hooks.SubSelectHasMatch(select->SubQuery, comparison.get());
        break;
      }
      case eopNotBetween:
        negate = true;
        [[fallthrough]];
      case eopBetween: {
        TResult tested = Eval(Arg(node, 0));
        TResult low = Eval(Arg(node, 1));
        // For non-text values, a NULL tested value against a non-NULL bound fails. The high bound
        // is evaluated only when the low test passed.
        value = CompareTrue(eopGreaterOrEqual, *tested, *low);
        if (value) {
          TResult high = Eval(Arg(node, 2));
          value = CompareTrue(eopLessOrEqual, *tested, *high);
        }
        break;
      }
      default:
        ReportEngineError(OSTREL_SQLPARSE,
                          {.Text = "Internal error: unknown predicate '" + node->Text + "'"});
    }
    SetExpBoolean(*r, negate ? !value : value);
    return r;
  }

  bool CompareTrue(TExpOperator op, const TExpToken& a, const TExpToken& b) {
    TResult tmp(NewExpToken());
    tmp->DataType = fldBoolean;
    EvaluateBinaryOp(op, &a, &b, c_.LanguageId, c_.SortId, tmp.get());
    return BooleanValue(*tmp);
  }
};

}  // namespace

// The token is released from its TResult, so the caller owns it and must give it back through
// ReleaseExpToken.
TExpToken* EvaluateExpTree(const TExpToken* node, const TExpEvalContext& ctx) {
  return TEvaluator(ctx).Eval(node).release();
}

void EvaluateUnaryOp(TExpOperator op, const TExpToken* operand, TExpToken* result) {
  // NOT reads the operand's boolean word without looking at its NULL flag; a zero word gives TRUE.
  if (op == eopNot) {
    result->IsNull = false;
    SetExpBoolean(*result, LoadValue<uint16_t>(operand->Value()) == 0);
    return;
  }
  result->DataType = operand->DataType;
  result->SubType = operand->SubType;
  result->Scale = operand->Scale;
  if (operand->IsNull) {
    SetExpNull(*result);
    return;
  }
  result->IsNull = false;
  switch (operand->DataType) {
    case fldFloat:
    case fldTimeStamp: {
      const double v = LoadValue<double>(operand->Value());
      SetExpFloat(*result, op == eopNegate ? -v : v);
      return;
    }
    case fldBcd: {
      TCurrency c = 0;
      if (!ExpCurrencyValue(*operand, c) || (op == eopNegate && c == std::numeric_limits<int64_t>::min())) {
        SetExpNull(*result);
        return;
      }
      SetExpBcd(*result, op == eopNegate ? -c : c, operand->Scale);
      return;
    }
    case fldSmallInt:
    case fldInteger:
    case fldWord:
    case fldLargeInt:
    case fldDate:
    case fldTime: {
      const int64_t v = ExpIntValue(*operand);
      // Dates and times are negated as their integer day or millisecond counts. Unsigned negation
      // wraps the smallest 64-bit value to itself.
      SetExpInt(*result, op == eopNegate ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : v);
      return;
    }
    default:
      return;
  }
}

void PartialCompare(TExpOperator op, int32_t partialLength, bool caseInsensitive, uint16_t languageId,
                    uint16_t sortId, TExpToken* result, const TExpToken* right, const TExpToken* left) {
  const bool equal = op == eopEqual;
  result->IsNull = false;
  bool value = false;
  // If either side is NULL, or the left is a bare NULL constant, the NULL flags alone decide. The
  // bare constant equals only a NULL right side; otherwise the sides are equal when both or
  // neither is NULL. So NULL = 'a' is FALSE.
  if (left->IsNull || right->IsNull || left->DataType == fldUnknown) {
    const bool same = left->DataType == fldUnknown ? right->IsNull : left->IsNull == right->IsNull;
    value = equal ? same : !same;
  } else if (IsTextOrBlob(left->DataType) && IsTextOrBlob(right->DataType)) {
    const std::string a(ExpText(*left)), b(ExpText(*right));
    // A positive partial length limits the comparison to that many characters; zero or less is
    // passed as 0. Non-text pairs leave the result FALSE.
    const size_t count = partialLength > 0 ? static_cast<size_t>(partialLength) : 0;
    const bool same = LocaleCompareStr(languageId, sortId, a.c_str(), caseInsensitive, count, b.c_str()) == 0;
    value = equal ? same : !same;
  }
  SetExpBoolean(*result, value);
}

// The target's type, size and scale must be set before the call; only the value and the NULL flag
// are written.
void AssignConvertedValue(TExpToken* target, const TExpToken* source) {
  if (source->IsNull) {
    SetExpNull(*target);
    return;
  }
  target->IsNull = false;
  const auto clampSize = [](const TExpToken* n) {
    return static_cast<size_t>(std::clamp<int32_t>(n->Size, 0, n->ValueCapacity()));
  };
  // Blob values are copied as raw bytes. A non-string target is resized to the source's size. A
  // string target keeps its size and its last byte becomes the terminator, so a 5-byte target
  // given abcdefghij holds abcd.
  if (target->DataType == fldBlob || source->DataType == fldBlob) {
    if (target->DataType != fldString) {
      const size_t n = clampSize(source);
      target->SetDataSize(static_cast<int32_t>(n));
      std::memset(target->Value(), 0, static_cast<size_t>(target->ValueCapacity()));
      std::memcpy(target->Value(), source->Value(), n);
    } else {
      const size_t n = std::min(clampSize(target), clampSize(source));
      std::memset(target->Value(), 0, static_cast<size_t>(target->ValueCapacity()));
      std::memcpy(target->Value(), source->Value(), n);
      if (n > 0) target->Value()[n - 1] = 0;
    }
    return;
  }
  // At most kValueBufferSize source bytes are converted in a stack buffer; a failed conversion
  // gives NULL.
  uint8_t buffer[kValueBufferSize] = {};
  const size_t from = std::min(clampSize(source), kValueBufferSize);
  std::memcpy(buffer, source->Value(), from);
  const auto toSize = static_cast<uint32_t>(std::max<int32_t>(target->Size, 0));
  if (!ConvertFieldValue(source->DataType, static_cast<uint32_t>(from), source->Scale, buffer, target->Scale,
                         toSize, target->DataType)) {
    SetExpNull(*target);
    return;
  }
  // Fixed-size types take their fixed size, while strings and byte types keep the target's size.
  // The size is clamped to the buffer.
  int32_t size = target->Size;
  if (target->DataType != fldString && target->DataType != fldBytes && target->DataType != fldVarBytes &&
      FixedTypeSize(target->DataType) > 0)
    size = FixedTypeSize(target->DataType);
  size = std::clamp<int32_t>(size, 0, static_cast<int32_t>(kValueBufferSize));
  target->SetDataSize(size);
  std::memset(target->Value(), 0, static_cast<size_t>(target->ValueCapacity()));
  std::memcpy(target->Value(), buffer, static_cast<size_t>(size));
  if (target->DataType == fldString && size > 0) target->Value()[size - 1] = 0;
}

// Converts numbers, and dates to and from timestamps, into the model's type. Any other pair
// returns false, and so does a BCD value that cannot be set.
bool ConvertNumberValue(const TExpToken* value, const TExpToken* model, TExpToken* out) {
  const TFieldTypeCode from = value->DataType, to = model->DataType;
  const auto finish = [&] {
    out->DataType = to;
    out->IsNull = false;
  };
  // Whole days come from a floored division, so a stamp just before day 0 gives day -1. A date
  // becomes the stamp at the start of its day.
  if (to == fldDate && from == fldTimeStamp) {
    const long double ts = LoadValue<double>(value->Value());
    finish();
    SetExpInt(*out, TruncToInt64(std::floor(ts / kMSecsPerDay)));
    return true;
  }
  if (to == fldTimeStamp && from == fldDate) {
    finish();
    SetExpFloat(*out, static_cast<double>(LoadValue<int32_t>(value->Value())) * kMSecsPerDay);
    return true;
  }
  if (!IsNumberType(to) || !IsNumberType(from)) return false;
  // The value as an integer, truncated toward zero.
  const auto truncated = [&]() -> int64_t {
    if (from == fldFloat) return TruncToInt64(LoadValue<double>(value->Value()));
    if (from == fldBcd) {
      TCurrency c = 0;
      return ExpCurrencyValue(*value, c) ? c / kCurrencyScale : 0;
    }
    return ExpIntValue(*value);
  };
  switch (to) {
    case fldSmallInt:
    case fldWord:
    case fldInteger:
    case fldLargeInt:
      finish();
      SetExpInt(*out, truncated());
      return true;
    case fldFloat:
      finish();
      SetExpFloat(*out, static_cast<double>(ExpFloatValue(*value)));
      return true;
    case fldBcd: {
      TCurrency c = 0;
      finish();
      if (!ExpCurrencyValue(*value, c)) {
        SetExpNull(*out);
        return false;
      }
      return SetExpBcd(*out, c, model->Scale);
    }
    default:
      return false;
  }
}

TExpToken* EvaluateConstantAs(const TExpToken* model, const TExpToken* constant, const TExpEvalContext& ctx) {
  TExpEvalContext noRecord = ctx;
  noRecord.Record = nullptr;
  TResult r(EvaluateExpTree(constant, noRecord));
  if (r->IsNull || r->DataType == fldString || r->DataType == model->DataType) return r.release();
  TResult converted(NewExpToken());
  if (!ConvertNumberValue(r.get(), model, converted.get())) return r.release();
  // Only a conversion that keeps the value may replace it.
  TResult same(NewExpToken());
  same->DataType = fldBoolean;
  // The converted value must compare "=" to the original. Against an integer model, a float 3.0
  // becomes 3, but 2.5 stays a float because 2 differs from 2.5.
  EvaluateBinaryOp(eopEqual, converted.get(), r.get(), ctx.LanguageId, ctx.SortId, same.get());
  if (LoadValue<uint16_t>(same->Value()) == 0) return r.release();
  r->DataType = model->DataType;
  r->SubType = model->SubType;
  r->Scale = model->Scale;
  const int32_t size = converted->Size;
  r->SetDataSize(size);
  // The smaller of the two capacities is copied. Afterwards the size becomes the model's size when
  // it has one.
  std::memcpy(r->Value(), converted->Value(),
              static_cast<size_t>(converted->ValueCapacity() < r->ValueCapacity() ? converted->ValueCapacity()
                                                                                  : r->ValueCapacity()));
  r->SetDataSize(model->Size > 0 ? model->Size : size);
  return r.release();
}

}  // namespace ostrel
