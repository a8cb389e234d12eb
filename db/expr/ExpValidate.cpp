/*
 * Type-checks an expression tree in one recursive pass, rewriting it along the way. The pass sets
 * every node's parent link and binds column names through the context's callback, optionally also
 * treating bare string constants as names. It turns date or time text into typed constants and
 * fills in each node's type, subtype, size and scale. Every error goes through Fail, which reports
 * the context's code, database and table and appends " in <context>", and does not return. When
 * EqualsTrue is set, boolean terms standing as conditions become "term = TRUE" through
 * AddEqualsTrue. ValidateExpTree checks the depth and then runs TChecker::Check on the root.
 */
#include "db/expr/ExpValidate.h"

#include <algorithm>
#include <cstring>

#include "db/expr/ExpEngineHooks.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpTypeRules.h"
#include "db/expr/ExpValues.h"
#include "db/storage/FixedText.h"

namespace ostrel {
namespace {

bool IsDateTimeType(TFieldTypeCode t) {
  return t == fldDate || t == fldTime || t == fldTimeStamp;
}

// ASCII-only upper-casing, used to build function names in messages.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Other node kinds yield an empty word, so their messages read with a blank kind.
const char* KindWord(const TExpToken* node) {
  switch (node->Kind) {
    case etkUnary:
    case etkBinary:
      return "expression";
    case etkColumn:
      return "column";
    case etkConstant:
      return "constant";
    case etkFunction:
      return "function";
    default:
      return "";
  }
}

bool IsNullConstant(const TExpToken* node) {
  return node->Kind == etkConstant && node->IsNull;
}

// Only a non-NULL integer literal qualifies, which is what ROUND places, CAST lengths, BCD scales
// and BLOB kinds demand.
bool IsIntegerConstant(const TExpToken* node) {
  return node != nullptr && node->Kind == etkConstant && node->DataType == fldInteger && !node->IsNull;
}

// Reads the value bytes as a 32-bit integer; callers test IsIntegerConstant first.
int32_t IntegerConstant(const TExpToken* node) {
  return LoadValue<int32_t>(node->Value());
}

// Under nothing, NOT, AND or OR: where a bare boolean term stands for "= TRUE".
bool StandsAsCondition(const TExpToken* parent) {
  // A null parent means the node is the whole expression, which is itself a condition.
  if (parent == nullptr) return true;
  if (parent->Kind == etkUnary) return parent->Operator == eopNot;
  return parent->Kind == etkBinary && (parent->Operator == eopAnd || parent->Operator == eopOr);
}

// A column node made from a string constant goes back to being the constant.
void RevertToString(TExpToken* column) {
  if (column == nullptr || !column->FromString) return;
  column->Kind = etkConstant;
  column->ColumnName.clear();
  column->FieldNumber = 0;
  column->SourceTable = nullptr;
  column->FromString = false;
  column->DataType = column->SavedType;
  column->SubType = column->SavedSubType;
  column->SetDataSize(column->SavedSize);
  column->Size = column->SavedSize;
  column->Scale = column->SavedScale;
}

// A function counts only when some column occurs inside it; a function of constants does not.
bool RefersToColumns(const TExpToken* node) {
  return node->Kind == etkColumn || (node->Kind == etkFunction && ContainsColumn(node));
}

class TChecker {
 public:
  // Keeps a reference to the context, so the context must outlive the checker.
  explicit TChecker(const TExpCheckContext& ctx) : c_(ctx) {}

  [[noreturn]] void Fail(const std::string& message) const {
    ReportEngineError(c_.Code, {.Database = c_.DatabaseName, .Table = c_.TableName, .Text = message});
  }
  std::string In() const { return " in " + c_.Context; }

  // The parent link is set before anything else because MaybeEqualsTrue and AddEqualsTrue read it.
  // A string constant that binds as a column changes kind here, so the switch then handles it in
  // the column case.
  void Check(TExpToken* parent, TExpToken* node, bool names) {
    if (node == nullptr) Fail("Incomplete expression" + In());
    node->Parent = parent;
    if (names && node->Kind == etkConstant && node->DataType == fldString && !node->IsParameter)
      TryStringAsColumn(node);
    switch (node->Kind) {
      case etkUnary:
        Unary(node, names);
        break;
      case etkBinary:
        Binary(node, names);
        break;
      case etkColumn:
        Column(parent, node);
        break;
      case etkSubSelect:
        SubSelect(node);
        break;
      case etkFunction:
        Function(parent, node, names);
        break;
      case etkPredicate:
        Predicate(node, names);
        break;
      // Constants and other kinds keep the type they already carry.
      default:
        break;
    }
  }

  // Requires at least one non-NULL choice, then compares neighbouring choices with the "=" rules.
  // For a, b, c that means a = b and b = c, not a = c. The result takes the first choice's type.
  void Unify(std::string_view name, TExpToken* node, size_t first) {
    const size_t n = node->ArgCount();
    bool value = false;
    for (size_t i = first; i < n; ++i) value = value || !IsNullConstant(Arg(node, i));
    if (!value)
      Fail("At least one of the " + std::string(name) + " expression arguments" + In() +
           " must be a non-NULL value");
    for (size_t i = first; i + 1 < n; ++i) {
      const TExpToken* a = node->Args[i];
      const TExpToken* b = node->Args[i + 1];
      if (!CheckBinaryOperandTypes(eopEqual, a->DataType, a->SubType, b->SubType, b->DataType))
        Fail("Type mismatch between " + std::string(name) + " expression arguments" + In());
    }
    const TExpToken* f = node->Args[first];
    node->DataType = f->DataType;
    node->SubType = f->SubType;
    int32_t size = f->Size;
    uint8_t scale = f->Scale;
    // For string results the size and scale widen to the largest over all choices, for example
    // sizes 11 and 21 give 21. If any choice is a BLOB, the first choice's size is kept.
    if (f->DataType == fldString) {
      bool blob = false;
      for (size_t i = first; i < n; ++i) blob = blob || node->Args[i]->DataType == fldBlob;
      if (!blob)
        for (size_t i = first; i < n; ++i) {
          size = std::max(size, node->Args[i]->Size);
          scale = std::max(scale, node->Args[i]->Scale);
        }
    }
    node->SetDataSize(size);
    node->Size = size;
    node->Scale = scale;
    // An IF or COALESCE yielding boolean in a condition position is also rewritten to "= TRUE".
    MaybeEqualsTrue(node->Parent, node);
  }

 private:
  const TExpCheckContext& c_;

  TExpToken* Arg(TExpToken* node, size_t i) const {
    TExpToken* arg = node->GetArg(i);
    if (arg == nullptr) Fail("Missing argument of " + Upper(node->Text) + " function" + In());
    return arg;
  }

  void MaybeEqualsTrue(TExpToken* parent, TExpToken* node) const {
    // Rewrites only when the context asks for it, the node is boolean, and it stands directly
    // under nothing, NOT, AND or OR.
    if (c_.EqualsTrue && node->DataType == fldBoolean && StandsAsCondition(parent)) AddEqualsTrue(node);
  }

  // The constant's text becomes a tentative column name. Its type fields are saved first so
  // RevertToString can restore them. An empty name, "*", or a failed bind clears the name and
  // leaves the node a constant.
  void TryStringAsColumn(TExpToken* node) {
    node->SetColumnName(ExpText(*node));
    if (!node->ColumnName.empty() && node->ColumnName != "*") {
      node->SavedType = node->DataType;
      node->SavedSubType = node->SubType;
      node->SavedSize = node->Size;
      node->SavedScale = node->Scale;
      if (c_.Bind != nullptr && c_.Bind(c_.Owner, node)) {
        node->Kind = etkColumn;
        node->FromString = true;
        return;
      }
    }
    node->ColumnName.clear();
  }

  void Unary(TExpToken* node, bool names) {
    TExpToken* operand = node->Left;
    // The operand is checked first so its type is known before the operator's rule is applied.
    Check(node, operand, names);
    if (!CheckUnaryOperandType(node->Operator, operand->DataType))
      Fail("Type mismatch between '" + node->Text + "' operator and '" + operand->Text + "'" + In());
    node->DataType = UnaryResultType(node->Operator, operand->DataType);
    node->SubType = UnaryResultSubType(node->Operator, operand->SubType);
    node->SetDataSize(operand->Size);
    node->Size = operand->Size;
    node->Scale = operand->Scale;
  }

  // A string constant compared with a date, time or timestamp takes that
  // type: its text is read as a value of it.
  void ConvertDateText(TExpToken* text, const TExpToken* model) {
    // The buffer has one spare zero byte and the copy stops at kValueBufferSize - 1, so the text
    // stays terminated. On success the buffer holds the converted value, which is copied into the
    // node with at least the type's fixed size allocated.
    uint8_t buffer[kValueBufferSize + 1] = {};
    const std::string_view value = ExpText(*text);
    std::memcpy(buffer, value.data(), std::min(value.size(), kValueBufferSize - 1));
    if (!DateTimeTextToValue(buffer, model->DataType))
      Fail("Date, time, or timestamp expression expected, instead found '" + text->Text + "'" + In());
    text->DataType = model->DataType;
    text->SetDataSize(std::max(model->Size, FixedTypeSize(model->DataType)));
    std::memcpy(text->Value(), buffer, static_cast<size_t>(FixedTypeSize(model->DataType)));
    text->Size = model->Size;
    text->Scale = model->Scale;
    text->IsNull = false;
  }

  void DateTexts(TExpToken* a, TExpToken* b) {
    // Conversion happens only when a string constant (not a parameter) meets a date-time operand;
    // column against column is left alone.
    if (a->Kind != etkConstant && b->Kind != etkConstant) return;
    if (IsDateTimeType(a->DataType) && b->DataType == fldString && b->Kind == etkConstant && !b->IsParameter)
      ConvertDateText(b, a);
    else if (IsDateTimeType(b->DataType) && a->DataType == fldString && a->Kind == etkConstant &&
             !a->IsParameter)
      ConvertDateText(a, b);
  }

  void Binary(TExpToken* node, bool names) {
    TExpToken* left = node->Left;
    TExpToken* right = node->Right;
    Check(node, left, names);
    Check(node, right, names);
    // When both sides of a comparison or "+" refer to columns, one side may be a string that
    // happened to bind as a name. The right side's first column is reverted if it came from a
    // string, otherwise the left's. So with two bound strings, 'A' = 'B', only 'B' becomes text
    // again.
    if ((IsComparisonOp(node->Operator) || node->Operator == eopAdd) && RefersToColumns(left) &&
        RefersToColumns(right)) {
      TExpToken* r = FindFirstColumn(right);
      if (r != nullptr && r->FromString)
        RevertToString(r);
      else
        RevertToString(FindFirstColumn(left));
    }
    // Date text is converted after binding and before the type test, so the test sees the
    // converted type.
    DateTexts(left, right);
    if (!CheckBinaryOperandTypes(node->Operator, left->DataType, left->SubType, right->SubType,
                                 right->DataType))
      Fail("Type mismatch between " + std::string(KindWord(left)) + " '" + left->Text + "' and " +
           KindWord(right) + " '" + right->Text + "'" + In());
    SetBinaryResultType(node, left, right);
  }

  void Column(TExpToken* parent, TExpToken* node) {
    // "*" and a missing bind callback skip binding entirely; the node keeps whatever type it has.
    if (node->ColumnName == "*" || c_.Bind == nullptr) return;
    if (!c_.Bind(c_.Owner, node))
      Fail("Invalid column name '" + node->ColumnName + "' or table correlation name '" + node->TableName +
           "' specified" + In());
    MaybeEqualsTrue(parent, node);
  }

  void SubSelect(TExpToken* node) {
    const TExpEngineHooks& hooks = GetExpEngineHooks();
    // Both hooks are optional, and sub-selects are refused when either is absent.
    if (!hooks.SubSelectColumnCount || !hooks.BindSubSelectColumn)
      Fail("Sub-select queries are not supported by this engine" + In());
    if (hooks.SubSelectColumnCount(node->SubQuery) > 1)
      Fail("More than 1 column for sub-select  specified" + In());
    if (!hooks.BindSubSelectColumn(node->SubQuery, node))
      Fail("Invalid column name '" + node->ColumnName + "' or table correlation name '" + node->TableName +
           "' specified" + In());
  }

  // Sets both the node's value storage size and its declared Size to the same value.
  void SetResult(TExpToken* node, TFieldTypeCode type, uint8_t subType, int32_t size, uint8_t scale) {
    node->DataType = type;
    node->SubType = subType;
    node->SetDataSize(size);
    node->Size = size;
    node->Scale = scale;
  }

  void TakeArgType(TExpToken* node, const TExpToken* arg) {
    SetResult(node, arg->DataType, arg->SubType, arg->Size, arg->Scale);
  }

  // UPPER, LOWER, SUBSTRING, REPLACE, TRIM: a memo text makes a memo.
  void TextResult(TExpToken* node, const TExpToken* text) {
    // StringLike has already passed, so a BLOB here is a memo and the result is a memo of the same
    // size.
    if (text->DataType == fldBlob)
      SetResult(node, fldBlob, fstMemo, text->Size, 0);
    else
      SetResult(node, fldString, 0, text->Size, 0);
  }

  bool StringLike(const TExpToken* n) const { return IsStringLike(n->DataType, n->SubType); }

  void Function(TExpToken* parent, TExpToken* node, bool names) {
    const std::string name = Upper(node->Text);
    switch (node->Operator) {
      case eopSum:
      case eopRunSum: {
        TExpToken* a = Arg(node, 0);
        Check(node, a, names);
        if (!IsNumberType(a->DataType))
          Fail(name + " aggregate function must contain a numeric expression" + In());
        // SUM widens small integers to integer, integer to largeint; largeint, float and BCD keep
        // their own type.
        if (a->DataType == fldSmallInt || a->DataType == fldWord)
          SetResult(node, fldInteger, 0, 4, 0);
        else if (a->DataType == fldInteger)
          SetResult(node, fldLargeInt, 0, 8, 0);
        else
          TakeArgType(node, a);
        return;
      }
      case eopCount:
        Check(node, Arg(node, 0), names);
        // COUNT checks its argument but accepts any type.
        SetResult(node, fldInteger, 0, 4, 0);
        return;
      case eopMin:
      case eopMax:
      case eopAvg: {
        TExpToken* a = Arg(node, 0);
        Check(node, a, names);
        // MIN and MAX also order texts (by the collation), booleans and
        // fixed bytes: a lowest name or a latest flag is asked for as often
        // as a lowest number. Memos and varbytes have no order.
        const bool ordered = node->Operator != eopAvg &&
                             (a->DataType == fldString || a->DataType == fldBoolean || a->DataType == fldBytes);
        if (!ordered && !IsNumberType(a->DataType) && !IsDateTimeType(a->DataType))
          Fail(name + " aggregate function must contain a numeric, date, time, or timestamp expression" +
               In());
        if (node->Operator == eopAvg && IsIntegerType(a->DataType)) {
          SetResult(node, fldFloat, 0, 8, 0);
        } else {
          TakeArgType(node, a);
          // MIN and MAX drop the auto-increment subtype, so their result is a plain number.
          if (node->Operator != eopAvg && node->SubType == fstAutoInc) node->SubType = 0;
        }
        return;
      }
      case eopUpper:
      case eopLower: {
        TExpToken* a = Arg(node, 0);
        Check(node, a, names);
        if (!StringLike(a))
          Fail(std::string("Type mismatch between ") + (node->Operator == eopUpper ? "UPPER" : "LOWER") +
               " function and function argument" + In());
        TextResult(node, a);
        return;
      }
      case eopSubstring: {
        TExpToken* text = Arg(node, 0);
        Check(node, text, names);
        if (!StringLike(text))
          Fail("Expression argument of SUBSTRING function must be a string or memo" + In());
        TExpToken* start = Arg(node, 1);
        // FROM and FOR are checked without name binding and must be exactly integer; smallint and
        // largeint are refused.
        Check(node, start, false);
        if (start->DataType != fldInteger)
          Fail("FROM argument of SUBSTRING function must be an integer value" + In());
        if (TExpToken* length = node->GetArg(2)) {
          Check(node, length, false);
          if (length->DataType != fldInteger)
            Fail("FOR argument of SUBSTRING function must be an integer value" + In());
        }
        TextResult(node, text);
        return;
      }
      case eopReplace: {
        // REPLACE stores search, replacement and text at indexes 0, 1 and 2, and only the text is
        // checked with name binding.
        TExpToken* text = Arg(node, 2);
        Check(node, text, names);
        if (!StringLike(text)) Fail("IN argument of REPLACE function must be a string or memo" + In());
        TExpToken* search = Arg(node, 0);
        Check(node, search, false);
        if (search->DataType != fldString)
          Fail("Type mismatch between REPLACE function and search string argument" + In());
        TExpToken* replacement = Arg(node, 1);
        Check(node, replacement, false);
        if (replacement->DataType != fldString)
          Fail("Type mismatch between REPLACE function and replacement string argument" + In());
        TextResult(node, text);
        return;
      }
      case eopPos:
      case eopOccurs: {
        const std::string word = node->Operator == eopPos ? "POS" : "OCCURS";
        // POS and OCCURS store the search string at index 0 and the text at index 1.
        TExpToken* text = Arg(node, 1);
        Check(node, text, names);
        if (!StringLike(text)) Fail("Type mismatch between " + word + " function and IN argument" + In());
        TExpToken* search = Arg(node, 0);
        Check(node, search, false);
        if (search->DataType != fldString)
          Fail("Type mismatch between " + word + " function and search string argument" + In());
        SetResult(node, fldInteger, 0, 4, 0);
        return;
      }
      case eopTrimLeading:
      case eopTrimTrailing:
      case eopTrimBoth: {
        TExpToken* text = Arg(node, 1);
        Check(node, text, names);
        if (!StringLike(text)) Fail("FROM argument of TRIM function must be a string or memo" + In());
        const TExpToken* c = Arg(node, 0);
        // A string size of 2 is one character plus the extra byte. The trim character is not
        // itself passed through Check.
        if (c->Kind != etkConstant || c->DataType != fldString || c->Size != 2)
          Fail("Trim character argument of TRIM function must be a single character constant" + In());
        TextResult(node, text);
        return;
      }
      case eopLength: {
        TExpToken* a = Arg(node, 0);
        Check(node, a, names);
        if (!StringLike(a)) Fail("Type mismatch between LENGTH function and function argument" + In());
        SetResult(node, fldInteger, 0, 4, 0);
        return;
      }
      case eopCast: {
        TExpToken* a = Arg(node, 0);
        Check(node, a, names);
        // A typeless NULL may be cast to anything; any other argument must pass CanCastType into
        // the target type already set on the node.
        if (!(IsNullConstant(a) && a->DataType == fldUnknown) && !CanCastType(node->DataType, a->DataType))
          Fail("Type mismatch between " + std::string(KindWord(a)) + " '" + a->Text + "' and AS argument" +
               In());
        ApplyDataTypeArgs(c_.Code, c_.DatabaseName, c_.TableName, node, c_.Context);
        MaybeEqualsTrue(parent, node);
        return;
      }
      case eopExtractYear:
      case eopExtractMonth:
      case eopExtractWeek:
      case eopExtractDay:
      case eopExtractDayOfWeek:
      case eopExtractDayOfYear:
      case eopExtractHour:
      case eopExtractMinute:
      case eopExtractSecond: {
        TExpToken* a = Arg(node, 0);
        Check(node, a, names);
        // A string literal is first read as a date, time or timestamp; if every reading fails it
        // stays a string and the test below fails.
        if (a->DataType == fldString && a->Kind == etkConstant && !a->IsParameter) ExtractText(a);
        if (!IsDateTimeType(a->DataType))
          Fail("FROM argument of EXTRACT function must be a date, time, or timestamp" + In());
        SetResult(node, fldInteger, 0, 4, 0);
        return;
      }
      case eopIf:
      case eopIfNull: {
        TExpToken* condition = Arg(node, 0);
        Check(node, condition, names);
        // Only IF requires a boolean first argument; IFNULL accepts any type. Unifying from index
        // 1 leaves the first argument out of the result type.
        if (node->Operator == eopIf && condition->DataType != fldBoolean)
          Fail("First expression argument of IF function must be a boolean type" + In());
        Check(node, Arg(node, 1), names);
        Check(node, Arg(node, 2), names);
        Unify(node->Operator == eopIf ? "IF" : "IFNULL", node, 1);
        return;
      }
      case eopCoalesce:
        // Every COALESCE argument is checked without name binding, so string constants stay text.
        for (size_t i = 0; i < node->ArgCount(); ++i) Check(node, Arg(node, i), false);
        Unify("COALESCE", node, 0);
        return;
      case eopAbs: {
        TExpToken* a = Arg(node, 0);
        Check(node, a, names);
        if (!IsNumberType(a->DataType))
          Fail("Expression argument of ABS function must be an integer, floating-point, or BCD type" + In());
        TakeArgType(node, a);
        return;
      }
      case eopRound: {
        TExpToken* a = Arg(node, 0);
        Check(node, a, names);
        if (a->DataType != fldFloat && a->DataType != fldBcd)
          Fail("Expression argument of ROUND function must be a floating-point or BCD type" + In());
        if (const TExpToken* places = node->GetArg(1)) {
          if (!IsIntegerConstant(places))
            Fail("Decimal places argument of ROUND function must be an integer constant" + In());
          const int32_t n = IntegerConstant(places);
          // Decimal places must lie in 0 to 32.
          if (n < 0 || n > 32)
            Fail("Decimal places argument of ROUND function must be an integer constant between 0 and 32" +
                 In());
        }
        // ROUND keeps the argument's type, size and scale and leaves the node's subtype as it was.
        node->DataType = a->DataType;
        node->SetDataSize(a->Size);
        node->Size = a->Size;
        node->Scale = a->Scale;
        return;
      }
      case eopTextSearch:
      case eopTextOccurs: {
        const std::string word = node->Operator == eopTextSearch ? "TEXTSEARCH" : "TEXTOCCURS";
        TExpToken* search = Arg(node, 0);
        Check(node, search, false);
        if (!StringLike(search))
          Fail("Type mismatch between " + word + " function and search text function argument" + In());
        // The search text must be a constant, and the column argument must be a real column after
        // binding, possibly one bound from a string.
        if (search->Kind != etkConstant)
          Fail(word + " search text function argument must be a string constant" + In());
        TExpToken* column = Arg(node, 1);
        Check(node, column, names);
        if (column->Kind != etkColumn)
          Fail(word + " function column argument must be a valid column name" + In());
        if (!StringLike(column))
          Fail("Type mismatch between " + word + " function and column function argument" + In());
        if (node->Operator == eopTextSearch) {
          SetResult(node, fldBoolean, 0, 2, 0);
          // TEXTSEARCH is boolean and may get "= TRUE"; TEXTOCCURS counts and stays integer.
          MaybeEqualsTrue(parent, node);
        } else {
          SetResult(node, fldInteger, 0, 4, 0);
        }
        return;
      }
      case eopLastAutoInc:
      case eopIdentCurrent: {
        const std::string word = node->Operator == eopLastAutoInc ? "LASTAUTOINC" : "IDENT_CURRENT";
        TExpToken* table = Arg(node, 0);
        Check(node, table, false);
        if (table->DataType != fldString)
          Fail("Type mismatch between " + word + " function and table name function argument" + In());
        if (table->Kind != etkConstant)
          Fail(word + " table name function argument must be a string constant" + In());
        // The table-registration hook is optional; without it SourceTable is left unchanged.
        if (const TExpEngineHooks& hooks = GetExpEngineHooks(); hooks.AddFunctionTable)
          node->SourceTable = hooks.AddFunctionTable(c_.Owner, ExpText(*table));
        SetResult(node, fldInteger, 0, 4, 0);
        return;
      }
      default:
        Fail("Unknown or unexpected function '" + node->Text + "' found" + In());
    }
  }

  // EXTRACT of a string constant: the text read as a date, else a time, else
  // a timestamp.
  void ExtractText(TExpToken* a) {
    // Tries date, then time, then timestamp, with a fresh copy of the text for each attempt; the
    // first reading that succeeds wins.
    for (const TFieldTypeCode type : {fldDate, fldTime, fldTimeStamp}) {
      uint8_t buffer[kValueBufferSize + 1] = {};
      const std::string_view value = ExpText(*a);
      std::memcpy(buffer, value.data(), std::min(value.size(), kValueBufferSize - 1));
      if (!DateTimeTextToValue(buffer, type)) continue;
      const int32_t size = FixedTypeSize(type);
      a->DataType = type;
      a->SetDataSize(size);
      std::memcpy(a->Value(), buffer, static_cast<size_t>(size));
      a->IsNull = false;
      return;
    }
  }

  // The tested value is argument 0. Whatever the operator, a passing predicate is boolean of size
  // 2, and it is not given "= TRUE".
  void Predicate(TExpToken* node, bool names) {
    const TExpOperator op = node->Operator;
    TExpToken* tested = Arg(node, 0);
    const auto mismatch = [&](const char* opName, const TExpToken* arg) {
      Fail(std::string("Type mismatch between ") + opName + " operator and expression '" + arg->Text + "'" +
           In());
    };
    switch (op) {
      case eopLike:
      case eopNotLike: {
        const char* opName = op == eopLike ? "LIKE" : "NOT LIKE";
        Check(node, tested, names);
        if (!StringLike(tested)) mismatch(opName, tested);
        TExpToken* pattern = Arg(node, 1);
        Check(node, pattern, false);
        if (pattern->DataType != fldString) mismatch(opName, pattern);
        break;
      }
      case eopInSelect:
      case eopNotInSelect: {
        const char* opName = op == eopInSelect ? "IN" : "NOT IN";
        TExpToken* select = Arg(node, 1);
        Check(node, tested, names);
        Check(node, select, names);
        if (!CheckBinaryOperandTypes(eopEqual, tested->DataType, tested->SubType, select->SubType,
                                     select->DataType))
          mismatch(opName, select);
        break;
      }
      case eopIn:
      case eopNotIn:
      case eopBetween:
      case eopNotBetween: {
        const char* opName = op == eopIn        ? "IN"
                             : op == eopNotIn   ? "NOT IN"
                             : op == eopBetween ? "BETWEEN"
                                                : "NOT BETWEEN";
        Check(node, tested, names);
        // Requesting argument 1 here raises the missing-argument error when the list or range is
        // empty.
        if (node->ArgCount() < 2) Arg(node, 1);
        for (size_t i = 1; i < node->ArgCount(); ++i) {
          TExpToken* arg = Arg(node, i);
          Check(node, arg, false);
          // Each string constant in the list or range takes the tested value's date-time type
          // before the equality rule is applied.
          if (IsDateTimeType(tested->DataType) && arg->Kind == etkConstant && arg->DataType == fldString &&
              !arg->IsParameter)
            ConvertDateText(arg, tested);
          if (!CheckBinaryOperandTypes(eopEqual, tested->DataType, tested->SubType, arg->SubType,
                                       arg->DataType))
            mismatch(opName, arg);
        }
        break;
      }
      default:
        Fail("Unknown or unexpected symbol '" + node->Text + "' found" + In());
    }
    SetResult(node, fldBoolean, 0, 2, 0);
  }
};

}  // namespace

// Rewrites the node in place into "copy = TRUE". The node keeps its identity, so its parent's
// links stay valid. Its old content moves into a fresh copy that becomes the left operand, and the
// children's parent links are moved to that copy. Parent and third link survive the Reset.
void AddEqualsTrue(TExpToken* node) {
  TExpToken* copy = NewExpToken();
  copy->Assign(*node);
  copy->Parent = node;
  if (copy->Left) copy->Left->Parent = copy;
  if (copy->Right) copy->Right->Parent = copy;
  for (TExpToken* arg : copy->Args)
    if (arg) arg->Parent = copy;
  TExpToken* truth = NewExpToken();
  truth->Kind = etkConstant;
  truth->Text = "True";
  truth->DataType = fldBoolean;
  truth->SetDataSize(2);
  // The TRUE constant stores 1 in its 2-byte boolean value.
  StoreValue<uint16_t>(truth->Value(), 1);
  truth->Parent = node;
  TExpToken* parent = node->Parent;
  TExpToken* third = node->Third;
  node->Reset();
  node->Parent = parent;
  node->Third = third;
  node->Kind = etkBinary;
  node->Operator = eopEqual;
  node->Text.assign(1, '=');  // not = "=": g++ 12 -Wrestrict false positive
  node->DataType = fldBoolean;
  node->SetDataSize(2);
  node->Left = copy;
  node->Right = truth;
}

// The depth test runs before any recursion, so an over-deep tree fails before Check can exhaust
// the stack. ExpTreeDepth counts at most one level past the limit, so "> kMaxExpTreeDepth" means
// too deep. A null tree passes silently.
void ValidateExpTree(const TExpCheckContext& ctx, TExpToken* parent, TExpToken* node) {
  TChecker checker(ctx);
  if (node == nullptr) return;
  if (ExpTreeDepth(node) > kMaxExpTreeDepth)
    checker.Fail("Expression nesting deeper than " + std::to_string(kMaxExpTreeDepth) + " levels" +
                 checker.In());
  checker.Check(parent, node, ctx.NamesFromStrings);
}

// Packs the separate arguments into a context; the string views must stay valid for the call.
void ValidateExpTree(TEngineErrorCode code, std::string_view databaseName, std::string_view tableName,
                     bool namesFromStrings, bool equalsTrue, TBindColumnFunc bind, void* owner,
                     TExpToken* parent, TExpToken* node, std::string_view context) {
  TExpCheckContext ctx;
  ctx.Code = code;
  ctx.DatabaseName = databaseName;
  ctx.TableName = tableName;
  ctx.NamesFromStrings = namesFromStrings;
  ctx.EqualsTrue = equalsTrue;
  ctx.Bind = bind;
  ctx.Owner = owner;
  ctx.Context = context;
  ValidateExpTree(ctx, parent, node);
}

// Exposes TChecker::Unify to callers that build choice nodes themselves. Errors follow the same
// path as in a full check.
void UnifyChoiceArguments(std::string_view name, const TExpCheckContext& ctx, TExpToken* node, size_t first) {
  TChecker(ctx).Unify(name, node, first);
}

// Sets size, scale or subtype from the node's data type and arguments 1 and 2. For a CAST function
// argument 0 is the value being cast, whose size serves as the default.
void ApplyDataTypeArgs(TEngineErrorCode code, std::string_view databaseName, std::string_view tableName,
                       TExpToken* node, std::string_view context) {
  const auto fail = [&](const std::string& message) {
    ReportEngineError(code, {.Database = databaseName, .Table = tableName, .Text = message});
  };
  const std::string in = " in " + std::string(context);
  const TExpToken* value = node->Operator == eopCast && node->Kind == etkFunction ? node->GetArg(0) : nullptr;
  const TExpToken* a1 = node->GetArg(1);
  const TExpToken* a2 = node->GetArg(2);
  const auto setSize = [&](int32_t size) {
    node->SetDataSize(size);
    node->Size = size;
  };
  switch (node->DataType) {
    case fldString:
    case fldBytes:
    case fldVarBytes: {
      const std::string range =
          "Length argument must be an integer greater than 0 and less than or equal to 250" + in;
      if (a1 != nullptr) {
        if (!IsIntegerConstant(a1)) fail("Length argument must be an integer" + in);
        const int32_t length = IntegerConstant(a1);
        if (length < 1 || length > 250) fail(range);
        // A string gets one byte beyond its length, length 20 giving size 21; fixed and variable
        // bytes get exactly the length.
        setSize(node->DataType == fldString ? length + 1 : length);
      } else {
        // Without a length, the size comes from the cast value, or 10. Only byte types are
        // range-checked here, so a string keeps its value's size.
        const int32_t size = value != nullptr && value->Size > 0 ? value->Size : 10;
        if (node->DataType != fldString && (size < 1 || size > 250)) fail(range);
        setSize(size);
      }
      return;
    }
    case fldDate:
    case fldInteger:
    case fldTime:
    case fldBoolean:
    case fldSmallInt:
    case fldWord:
    case fldFloat:
    case fldTimeStamp:
    case fldLargeInt:
      setSize(FixedTypeSize(node->DataType));
      return;
    case fldBcd:
      setSize(static_cast<int32_t>(sizeof(TBcd)));
      // A scale is applied only when both arguments exist. It is compared after taking the low
      // byte of the constant, so -1 becomes 255 and fails.
      if (a1 != nullptr && a2 != nullptr) {
        if (!IsIntegerConstant(a2)) fail("Scale argument must be an integer" + in);
        const auto scale = static_cast<uint8_t>(IntegerConstant(a2) & 0xFF);
        if (scale > 4)
          fail(
              "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for "
              "the BCD data type " +
              std::string(context));
        node->Scale = scale;
      }
      return;
    case fldBlob:
      // The BLOB size follows the cast value. A subtype already set is kept; otherwise kinds 1, 2,
      // 3, 5 and 7 map by + 21 to subtypes 22, 23, 24, 26 and 28 (memo, binary, formatted memo,
      // graphic, typed binary). Argument 1 must be an integer too, though only argument 2 is used.
      if (value != nullptr) setSize(value->Size);
      if (node->SubType == 0) {
        if (!IsIntegerConstant(a1)) fail("First BLOB type argument must be an integer" + in);
        if (!IsIntegerConstant(a2)) fail("BLOB type argument must be an integer" + in);
        const auto kind = static_cast<uint8_t>(IntegerConstant(a2) & 0xFF);
        if (kind != 1 && kind != 2 && kind != 3 && kind != 5 && kind != 7)
          fail("BLOB type argument must be an integer with a value of 1,2,3,5, or 7" + in);
        node->SubType = static_cast<uint8_t>(kind + 21);
      }
      return;
    default:
      return;
  }
}

}  // namespace ostrel
