// The grammar half of TExpressionParser: a recursive descent with one
// function per precedence level, from OR (loosest) to primaries (tightest).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpressionParser.h"
#include "db/storage/FieldTypes.h"
#include "db/storage/FixedText.h"
#include "db/storage/TextUtils.h"

namespace ostrel {
namespace {

// Single-character symbols use their character code as their token class, which is why Primary can
// also switch on '*' and '?'.
constexpr TParserTokenClass kLeftParen = '(';
constexpr TParserTokenClass kRightParen = ')';
constexpr TParserTokenClass kComma = ',';
constexpr TParserTokenClass kDot = '.';

// A parsed subtree and its height (a single node is 1).
struct TParsed {
  // Owns the subtree until a parent or caller releases it.
  TExpTreePtr Node;
  // Counted in nodes along the longest path, so Binary, Unary and AddArg can refuse trees above
  // kMaxExpTreeDepth while building them.
  int Height = 0;
};

// The returned node has no data type yet; callers set DataType and the value themselves.
TExpTreePtr MakeNode(TExpTokenKind kind, TExpOperator op, std::string text) {
  TExpTreePtr node(NewExpToken());
  node->Kind = kind;
  node->Operator = op;
  node->Text = std::move(text);
  return node;
}

// The local date and time now, as a day number and milliseconds of the day.
void LocalNow(int32_t& day, int32_t& msOfDay) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The milliseconds come from the epoch count modulo 1000, while the other fields come from the
  // local broken-down time of the same instant.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  day = 0;
  // day and msOfDay are preset to 0 before each encode call.
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, day);
  msOfDay = 0;
  // The seconds are capped at 59 so that a leap second (tm_sec 60) stays inside the range the time
  // encoding takes.
  TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(ms), msOfDay);
}

// The words are views, so that trying an identifier against every entry
// measures no word again.
struct TFunctionWord {
  std::string_view word;
  TExpOperator op;
};

// Identifier tries these words in this order before anything else. A bare name equal to one of
// them is therefore always parsed as a function call, so a column with such a name has to be
// written in brackets.
constexpr TFunctionWord kFunctionWords[] = {
    {"SUM", eopSum},
    {"RUNSUM", eopRunSum},
    {"AVG", eopAvg},
    {"MIN", eopMin},
    {"MAX", eopMax},
    {"COUNT", eopCount},
    {"UPPER", eopUpper},
    {"LOWER", eopLower},
    {"LENGTH", eopLength},
    {"SUBSTRING", eopSubstring},
    {"REPLACE", eopReplace},
    {"POS", eopPos},
    {"OCCURS", eopOccurs},
    {"CAST", eopCast},
    {"TRIM", eopTrimBoth},
    {"EXTRACT", eopExtractYear},
    {"ABS", eopAbs},
    {"ROUND", eopRound},
    {"IF", eopIf},
    {"IFNULL", eopIfNull},
    {"COALESCE", eopCoalesce},
    {"TEXTSEARCH", eopTextSearch},
    {"TEXTOCCURS", eopTextOccurs},
    {"LASTAUTOINC", eopLastAutoInc},
    {"IDENT_CURRENT", eopIdentCurrent},
};

// EXTRACT is listed under eopExtractYear above; Function overwrites that operator with the one for
// the part word read here.
constexpr TFunctionWord kExtractParts[] = {
    {"YEAR", eopExtractYear}, {"MONTH", eopExtractMonth},         {"WEEK", eopExtractWeek},
    {"DAY", eopExtractDay},   {"DAYOFWEEK", eopExtractDayOfWeek}, {"DAYOFYEAR", eopExtractDayOfYear},
    {"HOUR", eopExtractHour}, {"MINUTE", eopExtractMinute},       {"SECOND", eopExtractSecond},
};

// None takes no parentheses. OptionalPair takes (a) or (a, b). RequiredOne takes exactly (a). Blob
// takes no parentheses or exactly (a, b).
enum class TTypeArgs { None, OptionalPair, RequiredOne, Blob };

struct TTypeWord {
  std::string_view word;
  TFieldTypeCode type;
  uint8_t subType;
  TTypeArgs args;
};

// The subtype column is copied unchanged into the node; arguments given in parentheses are stored
// in argument slots 1 and 2 for ApplyDataTypeArgs.
constexpr TTypeWord kTypeWords[] = {
    {"SMALLINT", fldSmallInt, 0, TTypeArgs::None},
    {"WORD", fldWord, 0, TTypeArgs::None},
    {"INTEGER", fldInteger, 0, TTypeArgs::None},
    {"INT", fldInteger, 0, TTypeArgs::None},
    {"LARGEINT", fldLargeInt, 0, TTypeArgs::None},
    {"AUTOINC", fldInteger, 29, TTypeArgs::None},
    {"DECIMAL", fldBcd, 0, TTypeArgs::OptionalPair},
    {"NUMERIC", fldBcd, 0, TTypeArgs::OptionalPair},
    {"FLOAT", fldFloat, 0, TTypeArgs::OptionalPair},
    {"MONEY", fldFloat, 21, TTypeArgs::None},
    {"CHARACTER", fldString, 0, TTypeArgs::RequiredOne},
    {"CHAR", fldString, 0, TTypeArgs::RequiredOne},
    {"VARCHAR", fldString, 0, TTypeArgs::RequiredOne},
    {"BYTES", fldBytes, 0, TTypeArgs::RequiredOne},
    {"VARBYTES", fldBytes, 0, TTypeArgs::RequiredOne},
    {"BINARY", fldBytes, 0, TTypeArgs::RequiredOne},
    {"VARBINARY", fldBytes, 0, TTypeArgs::RequiredOne},
    {"DATE", fldDate, 0, TTypeArgs::None},
    {"TIME", fldTime, 0, TTypeArgs::None},
    {"TIMESTAMP", fldTimeStamp, 0, TTypeArgs::None},
    {"BOOLEAN", fldBoolean, 0, TTypeArgs::None},
    {"BOOL", fldBoolean, 0, TTypeArgs::None},
    {"BIT", fldBoolean, 0, TTypeArgs::None},
    {"BLOB", fldBlob, 23, TTypeArgs::Blob},
    {"LONGVARBINARY", fldBlob, 23, TTypeArgs::None},
    {"LONGVARCHAR", fldBlob, 22, TTypeArgs::None},
    {"MEMO", fldBlob, 22, TTypeArgs::None},
    {"GRAPHIC", fldBlob, 26, TTypeArgs::None},
};

}  // namespace

class TExpGrammar {
 public:
  explicit TExpGrammar(TExpressionParser& parser) : p_(parser) {}

  // OR binds loosest: a OR b AND c parses as a OR (b AND c). Each loop step makes the previous
  // result the left operand, so chains group to the left.
  TParsed Expression(TParseFlags flags) {
    TParsed left = And(flags);
    while (p_.IsKeyword("OR")) {
      std::string text = p_.GetTokenText();
      p_.NextToken();
      left = Binary(etkBinary, eopOr, std::move(text), std::move(left), And(flags), fldBoolean);
    }
    return left;
  }

  TParsed And(TParseFlags flags) {
    TParsed left = Not(flags);
    while (p_.IsKeyword("AND")) {
      std::string text = p_.GetTokenText();
      p_.NextToken();
      left = Binary(etkBinary, eopAnd, std::move(text), std::move(left), Not(flags), fldBoolean);
    }
    return left;
  }

  // NOT applies to a single predicate, so NOT a = b AND c parses as (NOT (a = b)) AND c.
  TParsed Not(TParseFlags flags) {
    if (!p_.IsKeyword("NOT")) return Predicate(flags);
    std::string text = p_.GetTokenText();
    p_.NextToken();
    return Unary(eopNot, std::move(text), Predicate(flags), fldBoolean);
  }

  // At most one comparison is taken per predicate: the right side is a Sum, so a = b = c leaves
  // the second "=" unconsumed for the caller.
  TParsed Predicate(TParseFlags flags) {
    TParsed left = Sum(flags);
    if (p_.IsSymbol('=')) {
      p_.NextToken();
      return Binary(etkBinary, eopEqual, "=", std::move(left), Sum(flags), fldBoolean);
    }
    if (p_.IsSymbol('<')) {
      p_.NextToken();
      if (p_.IsSymbol('>')) {
        p_.NextToken();
        return Binary(etkBinary, eopNotEqual, "<>", std::move(left), Sum(flags), fldBoolean);
      }
      if (p_.IsSymbol('=')) {
        p_.NextToken();
        return Binary(etkBinary, eopLessOrEqual, "<=", std::move(left), Sum(flags), fldBoolean);
      }
      return Binary(etkBinary, eopLess, "<", std::move(left), Sum(flags), fldBoolean);
    }
    if (p_.IsSymbol('>')) {
      p_.NextToken();
      if (p_.IsSymbol('=')) {
        p_.NextToken();
        return Binary(etkBinary, eopGreaterOrEqual, ">=", std::move(left), Sum(flags), fldBoolean);
      }
      return Binary(etkBinary, eopGreater, ">", std::move(left), Sum(flags), fldBoolean);
    }
    // The pfExtended check below comes before NOT is consumed, so with the flag cleared a trailing
    // NOT is refused with the same message as LIKE.
    const bool isNot = p_.IsKeyword("NOT");
    if (!isNot && !p_.IsKeyword("LIKE") && !p_.IsKeyword("BETWEEN") && !p_.IsKeyword("IN") &&
        !p_.IsKeyword("IS"))
      return left;
    if ((flags & pfExtended) == 0)
      p_.RaiseError("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in " +
                    p_.ContextName);
    std::string text;
    if (isNot) {
      text = p_.GetTokenText() + " ";
      p_.NextToken();
      // After NOT only LIKE, BETWEEN or IN may follow; NOT IS is refused here.
      if (!p_.IsKeyword("LIKE") && !p_.IsKeyword("BETWEEN") && !p_.IsKeyword("IN"))
        RaiseFound("Unknown or unexpected symbol '");
    }
    if (p_.IsKeyword("LIKE")) {
      text += p_.GetTokenText();
      p_.NextToken();
      // The tested value is argument 0 and the pattern argument 1.
      TParsed node = Start(etkPredicate, isNot ? eopNotLike : eopLike, std::move(text), fldBoolean);
      AddArg(node, std::move(left));
      AddArg(node, Sum(flags));
      return node;
    }
    if (p_.IsKeyword("BETWEEN")) {
      text += p_.GetTokenText();
      p_.NextToken();
      // The arguments are the value, the low bound and the high bound, in that order.
      TParsed node = Start(etkPredicate, isNot ? eopNotBetween : eopBetween, std::move(text), fldBoolean);
      AddArg(node, std::move(left));
      AddArg(node, Sum(flags));
      // The AND inside BETWEEN is consumed here, so Sum never sees it and And does not take it as
      // a conjunction.
      if (!p_.IsKeyword("AND"))
        RaiseFound(isNot ? "Expected AND operator in NOT BETWEEN operator, instead found '"
                         : "Expected AND operator in BETWEEN operator, instead found '");
      p_.NextToken();
      AddArg(node, Sum(flags));
      return node;
    }
    if (p_.IsKeyword("IN")) {
      text += p_.GetTokenText();
      p_.NextToken();
      return In(flags, isNot, std::move(text), std::move(left));
    }
    // IS NULL, IS NOT NULL
    text = p_.GetTokenText();
    p_.NextToken();
    TExpOperator op = eopEqual;
    if (p_.IsKeyword("NOT")) {
      text += " " + p_.GetTokenText();
      p_.NextToken();
      op = eopNotEqual;
    }
    if (!p_.IsKeyword("NULL")) RaiseFoundIn("Unknown or unexpected symbol '");
    text += " " + p_.GetTokenText();
    p_.NextToken();
    // IS NULL and IS NOT NULL become ordinary "=" and "<>" comparisons against a NULL constant;
    // only the text keeps the IS spelling.
    TExpTreePtr null = MakeNode(etkConstant, eopNone, "NULL");
    null->IsNull = true;
    return Binary(etkBinary, op, std::move(text), std::move(left), TParsed{std::move(null), 1}, fldBoolean);
  }

  TParsed Sum(TParseFlags flags) {
    TParsed left = Product(flags);
    for (;;) {
      TExpOperator op;
      std::string text;
      if (p_.IsSymbol('+')) {
        op = eopAdd;
        text = "+";
      } else if (p_.IsSymbol('-')) {
        op = eopSubtract;
        text = "-";
      } else if (p_.IsSymbol('|')) {
        // The first '|' is consumed here and the second one by the NextToken after the if chain,
        // so "||" uses two tokens while "+" and "-" use one.
        p_.NextToken();
        if (!p_.IsSymbol('|'))
          RaiseFound(
              "Second concatenation symbol '|' expected after first concatentation symbol, instead found '");
        op = eopAdd;
        text = "||";
      } else {
        return left;
      }
      p_.NextToken();
      // The node gets the left operand's type at parse time; the check in ExpValidate gives it its
      // final type later.
      const TFieldTypeCode type = left.Node->DataType;
      // Like Expression and And, the loop groups to the left: a - b - c parses as (a - b) - c.
      left = Binary(etkBinary, op, std::move(text), std::move(left), Product(flags), type);
    }
  }

  TParsed Product(TParseFlags flags) {
    TParsed left = Signed(flags);
    for (;;) {
      TExpOperator op;
      if (p_.IsSymbol('*'))
        op = eopMultiply;
      else if (p_.IsSymbol('/'))
        op = eopDivide;
      else
        return left;
      std::string text = p_.GetTokenText();
      p_.NextToken();
      const TFieldTypeCode type = left.Node->DataType;
      left = Binary(etkBinary, op, std::move(text), std::move(left), Signed(flags), type);
    }
  }

  // Only a single sign is read before a primary; the sign node takes the operand's type.
  TParsed Signed(TParseFlags flags) {
    TExpOperator op;
    if (p_.IsSymbol('+'))
      op = eopPlusSign;
    else if (p_.IsSymbol('-'))
      op = eopNegate;
    else
      return Primary(flags);
    std::string text = p_.GetTokenText();
    p_.NextToken();
    TParsed operand = Primary(flags);
    const TFieldTypeCode type = operand.Node->DataType;
    return Unary(op, std::move(text), std::move(operand), type);
  }

  TParsed Primary(TParseFlags flags) {
    // The guard counts this primary for the whole call, including any nested expression in
    // parentheses, and its destructor undoes the count on every exit from this scope.
    TNesting nesting(*this);
    switch (p_.TokenClass()) {
      case ptcIdentifier:
        return Identifier(flags);
      case ptcBracketName:
      case ptcSingleQuoted:
      case ptcDoubleQuoted: {
        const TParserTokenClass cls = p_.TokenClass();
        std::string text = p_.GetTokenText();
        p_.NextToken();
        // Any quoted or bracketed name followed by "." is a correlation name, so 'T'.x and [T].x
        // are both column references.
        if (p_.IsSymbol(kDot)) return Qualified(flags, std::move(text));
        if (cls == ptcBracketName) return Column(std::move(text));
        TExpTreePtr node = MakeNode(etkConstant, eopNone, text);
        node->DataType = fldString;
        node->SetStringValue(text);
        // An empty quoted string becomes a NULL constant: '' is NULL, not an empty text.
        node->IsNull = text.empty();
        return TParsed{std::move(node), 1};
      }
      case ptcCharConstant:
        return CharConstant();
      case ptcInteger:
      case ptcFloat:
        return Number();
      case kLeftParen: {
        p_.NextToken();
        // Parentheses reset precedence through a full Expression with the same flags; no extra
        // node is made, so they add no height.
        TParsed inner = Expression(flags);
        if (!p_.IsSymbol(kRightParen)) RaiseFound("Right parentheses expected, instead found '");
        p_.NextToken();
        return inner;
      }
      case '*':
        if ((flags & pfAllColumns) == 0)
          p_.RaiseError("* (all columns) symbol is not allowed in " + p_.ContextName);
        p_.NextToken();
        return Column("*");
      case '?': {
        // A parameter needs both the flag and the AddParameter hook; the hook gets the node while
        // the node is still held by this call.
        if ((flags & pfParameters) == 0 || !p_.Hooks.AddParameter)
          p_.RaiseError("Parameters are not allowed in " + p_.ContextName);
        p_.NextToken();
        TExpTreePtr node = MakeNode(etkConstant, eopNone, "?");
        node->IsParameter = true;
        p_.Hooks.AddParameter(node.get());
        return TParsed{std::move(node), 1};
      }
      default:
        RaiseFoundIn("Unknown or unexpected symbol '");
    }
  }

  // Reads a data type into node; returns the height its arguments add (0 when
  // none) and sets read when a type word was found.
  int DataType(TExpToken* node, TParseFlags flags, bool optional, bool& read) {
    // read stays false when the type is optional and no type word matches, and 0 is returned.
    read = false;
    const TTypeWord* found = nullptr;
    // The first matching entry in table order wins.
    for (const TTypeWord& w : kTypeWords)
      if (p_.IsKeyword(w.word)) {
        found = &w;
        break;
      }
    if (found == nullptr) {
      if (optional) return 0;
      RaiseFound("SQL data type keyword expected, instead found '");
    }
    read = true;
    const std::string name(found->word);
    p_.NextToken();
    node->DataType = found->type;
    node->SubType = found->subType;
    int height = 0;
    // Each argument goes through Primary, so a size like (10) or a parenthesised expression is
    // allowed, but a bare sum such as 5+5 is not.
    auto argument = [&](size_t slot) {
      TParsed arg = Primary(flags);
      height = std::max(height, arg.Height);
      node->SetArg(slot, arg.Node.release());
    };
    switch (found->args) {
      case TTypeArgs::None:
        break;
      case TTypeArgs::OptionalPair:
        if (!p_.IsSymbol(kLeftParen)) break;
        p_.NextToken();
        argument(1);
        if (p_.IsSymbol(kComma)) {
          p_.NextToken();
          argument(2);
        } else if (!p_.IsSymbol(kRightParen)) {
          RaiseFound("Comma expected after first " + name + " argument, instead found '");
        }
        if (!p_.IsSymbol(kRightParen))
          RaiseFound("Right parentheses expected after " + name + " data type arguments, instead found '");
        p_.NextToken();
        break;
      case TTypeArgs::RequiredOne:
        if (!p_.IsSymbol(kLeftParen))
          RaiseFound("Left parentheses expected after " + name + " data type, instead found '");
        p_.NextToken();
        argument(1);
        if (!p_.IsSymbol(kRightParen))
          RaiseFound("Right parentheses expected after " + name + " data type arguments, instead found '");
        p_.NextToken();
        break;
      case TTypeArgs::Blob:
        if (!p_.IsSymbol(kLeftParen)) break;
        // A BLOB with parentheses drops its default subtype, so that subtype and size come from
        // the two arguments.
        node->SubType = 0;
        p_.NextToken();
        argument(1);
        if (!p_.IsSymbol(kComma)) RaiseFound("Comma expected after first BLOB argument, instead found '");
        p_.NextToken();
        argument(2);
        if (!p_.IsSymbol(kRightParen))
          RaiseFound("Right parentheses expected after BLOB data type arguments, instead found '");
        p_.NextToken();
        break;
    }
    // The caller adds one level for the node itself through AddHeight; ParseDataType discards this
    // height.
    return height;
  }

  // Raises when a finished tree from another path is taller than kMaxExpTreeDepth; otherwise
  // returns it unchanged.
  static TParsed Check(TExpressionParser& p, TParsed parsed) {
    if (parsed.Height > kMaxExpTreeDepth) TooDeep(p);
    return parsed;
  }

 private:
  // Counts primaries inside one another, so that deep nesting is refused
  // before it can exhaust the stack.
  class TNesting {
   public:
    // The guard counts nesting on the parser rather than on this grammar object, so the count also
    // covers sub-selects parsed through the parser's hook.
    explicit TNesting(TExpGrammar& g) : p_(g.p_) { p_.EnterNesting(); }
    ~TNesting() { p_.LeaveNesting(); }
    TNesting(const TNesting&) = delete;
    TNesting& operator=(const TNesting&) = delete;

   private:
    TExpressionParser& p_;
  };

  [[noreturn]] static void TooDeep(const TExpressionParser& p) {
    p.RaiseError("Expression nesting deeper than " + std::to_string(kMaxExpTreeDepth) + " levels in " +
                 p.ContextName);
  }

  [[noreturn]] void RaiseFound(std::string_view prefix) const { p_.RaiseFound(prefix); }

  // Unlike RaiseFound, the message ends with the context name, e.g. "Unknown or unexpected symbol
  // ')' found in filter expression".
  [[noreturn]] void RaiseFoundIn(std::string_view prefix) const {
    p_.RaiseError(std::string(prefix) + p_.GetTokenText() + "' found in " + p_.ContextName);
  }

  void RequireClose(std::string_view message) {
    if (!p_.IsSymbol(kRightParen)) RaiseFound(message);
    p_.NextToken();
  }

  TParsed Start(TExpTokenKind kind, TExpOperator op, std::string text, TFieldTypeCode type) {
    TExpTreePtr node = MakeNode(kind, op, std::move(text));
    node->DataType = type;
    return TParsed{std::move(node), 1};
  }

  void AddArg(TParsed& node, TParsed arg) {
    // A child of height h makes the parent at least h + 1; the limit is checked before the child
    // is attached.
    node.Height = std::max(node.Height, arg.Height + 1);
    if (node.Height > kMaxExpTreeDepth) TooDeep(p_);
    // After release the child is reachable only through the parent's Args.
    node.Node->Args.push_back(arg.Node.release());
  }

  TParsed Unary(TExpOperator op, std::string text, TParsed operand, TFieldTypeCode type) {
    TParsed node = Start(etkUnary, op, std::move(text), type);
    // The operand's height is checked only after it has been fully parsed; Primary's nesting guard
    // is what bounds the recursion itself.
    node.Height = operand.Height + 1;
    if (node.Height > kMaxExpTreeDepth) TooDeep(p_);
    node.Node->Left = operand.Node.release();
    return node;
  }

  TParsed Binary(TExpTokenKind kind, TExpOperator op, std::string text, TParsed left, TParsed right,
                 TFieldTypeCode type) {
    TParsed node = Start(kind, op, std::move(text), type);
    // Example: a + b with both operands of height 1 gives 2, and (a + b) * c gives 3.
    node.Height = std::max(left.Height, right.Height) + 1;
    if (node.Height > kMaxExpTreeDepth) TooDeep(p_);
    node.Node->Left = left.Node.release();
    node.Node->Right = right.Node.release();
    return node;
  }

  TParsed Column(std::string name) {
    TExpTreePtr node = MakeNode(etkColumn, eopNone, name);
    // The node text and the column name are both the plain name; for "*" that name is "*".
    node->SetColumnName(name);
    return TParsed{std::move(node), 1};
  }

  // A column reference after a correlation name; the current token is ".".
  TParsed Qualified(TParseFlags flags, std::string table) {
    p_.NextToken();
    std::string column;
    // T.* is allowed only under pfAllColumns, the same rule as a bare "*".
    if (p_.IsSymbol('*')) {
      if ((flags & pfAllColumns) == 0)
        p_.RaiseError("* (all columns) symbol is not allowed in " + p_.ContextName);
      column = "*";
    } else if (p_.IsNameToken()) {
      column = p_.GetTokenText();
    } else {
      RaiseFound(
          "Symbol or string expression expected after table correlation name separator '.', instead found '");
    }
    p_.NextToken();
    // The node text keeps the full table.column spelling, while the table name passes through
    // ExtractBaseName with ".DAT".
    TExpTreePtr node = MakeNode(etkColumn, eopNone, table + "." + column);
    node->SetColumnName(column);
    node->SetTableName(ExtractBaseName(table, ".DAT"));
    return TParsed{std::move(node), 1};
  }

  TParsed CharConstant() {
    const std::string token = p_.GetTokenText();
    // The token's first character (the '#') is dropped and the rest is read as decimal digits.
    const std::string digits = token.substr(1);
    int value = -1;
    // At most three digits after the leading zeros are accepted, so the loop below cannot overflow
    // int: "#0065" is read as 65 and "#1000" is refused. An all-zero run of up to two digits also
    // passes here, and the next branch handles longer ones.
    if (!digits.empty() && digits.size() <= 3 + digits.find_first_not_of('0')) {
      value = 0;
      for (char c : digits) value = value * 10 + (c - '0');
    } else if (!digits.empty() && digits.find_first_not_of('0') == std::string::npos) {
      value = 0;  // only zeros
    }
    if (value < 0 || value > 255)
      p_.RaiseError("Character constants (#) must be within the range of 0 to 255 in " + p_.ContextName);
    p_.NextToken();
    TExpTreePtr node = MakeNode(etkConstant, eopNone, digits);
    node->DataType = fldString;
    // The constant is a one-character text with its zero terminator, size 2; #0 therefore yields
    // an empty text.
    node->SetDataSize(2);
    node->Value()[0] = static_cast<uint8_t>(value);
    node->Value()[1] = 0;
    return TParsed{std::move(node), 1};
  }

  TParsed Number() {
    const std::string text = p_.GetTokenText();
    TExpTreePtr node = MakeNode(etkConstant, eopNone, text);
    int32_t i32 = 0;
    int64_t i64 = 0;
    double f = 0;
    // An integer token becomes integer if it fits 32 bits, otherwise largeint, otherwise float:
    // 3000000000 becomes largeint, and a digit run beyond 64 bits becomes float.
    if (p_.TokenClass() == ptcInteger && TryStrToInt(text, i32)) {
      node->DataType = fldInteger;
      node->SetDataSize(4);
      StoreValue(node->Value(), i32);
    } else if (p_.TokenClass() == ptcInteger && TryStrToInt64(text, i64)) {
      node->DataType = fldLargeInt;
      node->SetDataSize(8);
      StoreValue(node->Value(), i64);
    } else if (TryEngineStrToFloat(text, f)) {
      node->DataType = fldFloat;
      node->SetDataSize(8);
      StoreValue(node->Value(), f);
    } else {
      p_.RaiseError("Constant '" + text + "' is not a valid number  in " + p_.ContextName);
    }
    p_.NextToken();
    return TParsed{std::move(node), 1};
  }

  TParsed In(TParseFlags flags, bool isNot, std::string text, TParsed value) {
    const char* name = isNot ? "NOT IN" : "IN";
    if (!p_.IsSymbol(kLeftParen))
      RaiseFound(std::string("Expected left parentheses for ") + name + " operator, instead found '");
    p_.NextToken();
    // IN (SELECT ...) needs pfSubSelects and the ParseSubSelect hook; the sub-select node has no
    // type and carries the hook's result as its SubQuery.
    if (p_.IsKeyword("SELECT")) {
      if ((flags & pfSubSelects) == 0 || !p_.Hooks.ParseSubSelect)
        p_.RaiseError("Sub-select queries are not allowed in " + p_.ContextName);
      TParsed node = Start(etkPredicate, isNot ? eopNotInSelect : eopInSelect, std::move(text), fldBoolean);
      AddArg(node, std::move(value));
      TParsed select = Start(etkSubSelect, eopNone, "SELECT", fldUnknown);
      {
        // A sub-select nests statements: it counts like a parenthesis.
        TNesting nesting(*this);
        select.Node->SubQuery = p_.Hooks.ParseSubSelect(p_);
      }
      AddArg(node, std::move(select));
      // The hook is expected to stop in front of the closing parenthesis, which is required here.
      RequireClose(std::string("Expected right parentheses for ") + name + " operator, instead found '");
      return node;
    }
    // A list keeps the tested value as argument 0 and the listed values after it: x IN (1, 2, 3)
    // has four arguments.
    TParsed node = Start(etkPredicate, isNot ? eopNotIn : eopIn, std::move(text), fldBoolean);
    AddArg(node, std::move(value));
    AddArg(node, Sum(flags));
    while (p_.IsSymbol(kComma)) {
      p_.NextToken();
      AddArg(node, Sum(flags));
    }
    RequireClose(std::string("Expected right parentheses after ") + name + " operator, instead found '");
    return node;
  }

  TParsed Identifier(TParseFlags flags) {
    for (const TFunctionWord& w : kFunctionWords)
      if (p_.IsKeyword(w.word)) return Function(flags, w);
    // TRUE and FALSE are boolean constants stored as 16-bit 1 and 0.
    if (p_.IsKeyword("TRUE") || p_.IsKeyword("FALSE")) {
      TExpTreePtr node = MakeNode(etkConstant, eopNone, p_.GetTokenText());
      node->DataType = fldBoolean;
      node->SetDataSize(2);
      StoreValue<uint16_t>(node->Value(), p_.IsKeyword("TRUE") ? 1 : 0);
      p_.NextToken();
      return TParsed{std::move(node), 1};
    }
    if (p_.IsKeyword("NULL")) {
      TExpTreePtr node = MakeNode(etkConstant, eopNone, p_.GetTokenText());
      node->IsNull = true;
      p_.NextToken();
      return TParsed{std::move(node), 1};
    }
    // These words are matched after the function words and constants, before plain names.
    for (const char* word : {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP"})
      if (p_.IsKeyword(word)) return CurrentMoment(word);
    std::string name = p_.GetTokenText();
    p_.NextToken();
    // Only the listed function words may be followed by "(".
    if (p_.IsSymbol(kLeftParen))
      p_.RaiseError("Unknown or unexpected function '" + name + "' found in " + p_.ContextName);
    if (p_.IsSymbol(kDot)) return Qualified(flags, std::move(name));
    return Column(std::move(name));
  }

  TParsed CurrentMoment(const std::string& word) {
    TExpTreePtr node = MakeNode(etkConstant, eopNone, p_.GetTokenText());
    int32_t day = 0, ms = 0;
    // The clock is read once at parse time, so every evaluation of the tree sees the same moment.
    LocalNow(day, ms);
    if (word == "CURRENT_DATE") {
      node->DataType = fldDate;
      node->SetDataSize(4);
      StoreValue(node->Value(), day);
    } else if (word == "CURRENT_TIME") {
      node->DataType = fldTime;
      node->SetDataSize(4);
      StoreValue(node->Value(), ms);
    } else {
      node->DataType = fldTimeStamp;
      node->SetDataSize(8);
      // A timestamp is stored as a double: day number times kMSecsPerDay, plus the milliseconds of
      // the day.
      StoreValue(node->Value(), static_cast<double>(day) * kMSecsPerDay + ms);
    }
    p_.NextToken();
    // An optional empty pair of parentheses may follow, as in CURRENT_DATE(); anything inside them
    // is refused.
    if (p_.IsSymbol(kLeftParen)) {
      p_.NextToken();
      RequireClose("Right parentheses expected after first " + word +
                   " function parentheses, instead found '");
    }
    return TParsed{std::move(node), 1};
  }

  TParsed Function(TParseFlags flags, const TFunctionWord& w) {
    const std::string name(w.word);
    // Operators from eopSum through eopAvg in enum order count as aggregates.
    const bool aggregate = w.op >= eopSum && w.op <= eopAvg;
    if (aggregate && (flags & pfAggregates) == 0)
      p_.RaiseError("Aggregate functions are not allowed in " + p_.ContextName);
    TParsed node = Start(etkFunction, w.op, p_.GetTokenText(), fldUnknown);
    p_.NextToken();
    if (!p_.IsSymbol(kLeftParen)) {
      if (aggregate)
        RaiseFound("Left parentheses expected after aggregate function '" + name + "', instead found '");
      RaiseFound("Left parentheses expected after " + name + " keyword, instead found '");
    }
    p_.NextToken();
    TExpToken& n = *node.Node;
    // Requires the keyword and consumes it; used for the fixed separators such as FROM, WITH, IN
    // and AS.
    const auto keyword = [&](const char* word, const std::string& message) {
      if (!p_.IsKeyword(word)) RaiseFound(message);
      p_.NextToken();
    };
    // Either the keyword or a comma is accepted, so IF(a THEN b ELSE c) and IF(a, b, c) both
    // parse, and so does a mix of the two.
    const auto thenOrComma = [&](const char* word, const std::string& message) {
      if (!p_.IsKeyword(word) && !p_.IsSymbol(kComma)) RaiseFound(message);
      p_.NextToken();
    };
    if (aggregate) {
      // COUNT(*) counts rows, so it stands wherever an aggregate may (a
      // HAVING clause too), not only where "*" lists columns.
      AddArg(node, Sum(w.op == eopCount ? flags | pfAllColumns : flags));
      RequireClose("Right parentheses expected after aggregate " + name +
                   " function argument, instead found '");
      return node;
    }
    switch (w.op) {
      case eopUpper:
      case eopLower:
      case eopLength:
      case eopAbs:
        // ABS is left untyped here; the later check gives it its final type.
        n.DataType = w.op == eopLength ? fldInteger : w.op == eopAbs ? fldUnknown : fldString;
        AddArg(node, Sum(flags));
        RequireClose("Right parentheses expected after " + name + " function argument, instead found '");
        break;
      case eopSubstring:
        n.DataType = fldString;
        AddArg(node, Sum(flags));
        // SUBSTRING(s FROM start [FOR length]) gives two or three arguments.
        keyword("FROM", "FROM keyword expected after first SUBSTRING function argument, instead found '");
        AddArg(node, Sum(flags));
        if (p_.IsKeyword("FOR")) {
          p_.NextToken();
          AddArg(node, Sum(flags));
        }
        RequireClose("Right parentheses expected after SUBSTRING function arguments, instead found '");
        break;
      case eopReplace:
        n.DataType = fldString;
        AddArg(node, Sum(flags));
        // REPLACE(a WITH b IN c) keeps the arguments in written order: a, b, c.
        keyword("WITH", "WITH keyword expected after first REPLACE function argument, instead found '");
        AddArg(node, Sum(flags));
        keyword("IN", "IN keyword expected after second REPLACE function argument, instead found '");
        AddArg(node, Sum(flags));
        RequireClose("Right parentheses expected after REPLACE function arguments, instead found '");
        break;
      case eopPos:
      case eopOccurs:
        n.DataType = fldInteger;
        AddArg(node, Sum(flags));
        keyword("IN", "IN keyword expected after first " + name + " function argument, instead found '");
        AddArg(node, Sum(flags));
        RequireClose("Right parentheses expected after " + name + " function arguments, instead found '");
        break;
      case eopCast: {
        AddArg(node, Sum(flags));
        keyword("AS", "AS keyword expected after first CAST function argument, instead found '");
        bool read = false;
        // The CAST value is argument 0 (pushed above); DataType writes the type into this same
        // node and any type arguments into slots 1 and 2.
        const int argHeight = DataType(&n, flags, false, read);
        if (argHeight > 0) AddHeight(node, argHeight);
        RequireClose("Right parentheses expected after CAST function arguments, instead found '");
        break;
      }
      case eopTrimBoth:
        n.DataType = fldString;
        // The operator is replaced by the trim side read here; BOTH keeps eopTrimBoth.
        if (p_.IsKeyword("LEADING"))
          n.Operator = eopTrimLeading;
        else if (p_.IsKeyword("TRAILING"))
          n.Operator = eopTrimTrailing;
        else if (!p_.IsKeyword("BOTH"))
          RaiseFound("LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '");
        p_.NextToken();
        // The characters to trim are a Primary, as in TRIM(BOTH ' ' FROM x), so FROM cannot be
        // taken as part of a longer expression.
        AddArg(node, Primary(flags));
        keyword("FROM", "FROM keyword expected after second TRIM function argument, instead found '");
        AddArg(node, Sum(flags));
        RequireClose("Right parentheses expected after TRIM function arguments, instead found '");
        break;
      case eopExtractYear: {
        n.DataType = fldInteger;
        const TFunctionWord* part = nullptr;
        for (const TFunctionWord& x : kExtractParts)
          if (p_.IsKeyword(x.word)) {
            part = &x;
            break;
          }
        if (part == nullptr)
          RaiseFound(
              "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after "
              "EXTRACT keyword, instead found '");
        n.Operator = part->op;
        p_.NextToken();
        keyword("FROM", "FROM keyword expected after second EXTRACT function argument, instead found '");
        AddArg(node, Sum(flags));
        RequireClose("Right parentheses expected after EXTRACT function arguments, instead found '");
        break;
      }
      case eopRound: {
        AddArg(node, Sum(flags));
        // Type, size and scale are copied from the parsed value at parse time; the optional TO
        // precision is a Primary.
        const TExpToken* value = n.Args[0];
        n.DataType = value->DataType;
        n.SetDataSize(value->Size);
        n.Scale = value->Scale;
        if (p_.IsKeyword("TO")) {
          p_.NextToken();
          AddArg(node, Primary(flags));
        }
        RequireClose("Right parentheses expected after ROUND function arguments, instead found '");
        break;
      }
      case eopIf:
      case eopIfNull:
        // Only the IF condition is parsed with pfExtended added, so LIKE, BETWEEN, IN and IS NULL
        // are allowed there even where they are otherwise refused; the IFNULL value is parsed with
        // the caller's flags.
        AddArg(node, Expression(w.op == eopIf ? static_cast<TParseFlags>(flags | pfExtended) : flags));
        thenOrComma("THEN", "THEN keyword or comma expected after first " + name +
                                " function argument, instead found '");
        AddArg(node, Sum(flags));
        thenOrComma("ELSE", "ELSE keyword or comma expected after second " + name +
                                " function argument, instead found '");
        AddArg(node, Sum(flags));
        RequireClose("Right parentheses expected after " + name + " function arguments, instead found '");
        break;
      case eopCoalesce:
        AddArg(node, Sum(flags));
        // COALESCE takes one or more comma-separated values.
        while (p_.IsSymbol(kComma)) {
          p_.NextToken();
          AddArg(node, Sum(flags));
        }
        RequireClose("Expected right parentheses after COALESCE expression arguments, instead found '");
        break;
      case eopTextSearch:
      case eopTextOccurs:
        // TEXTSEARCH yields a boolean and TEXTOCCURS a word count.
        n.DataType = w.op == eopTextSearch ? fldBoolean : fldWord;
        AddArg(node, Sum(flags));
        keyword("IN", "IN keyword expected after first " + name + " function argument, instead found '");
        AddArg(node, Primary(flags));
        RequireClose("Right parentheses expected after " + name + " function argument, instead found '");
        break;
      case eopLastAutoInc:
      case eopIdentCurrent:
        n.DataType = fldInteger;
        AddArg(node, Primary(flags));
        RequireClose("Right parentheses expected after " + name + " function argument, instead found '");
        break;
      default:
        break;
    }
    return node;
  }

  void AddHeight(TParsed& node, int childHeight) {
    node.Height = std::max(node.Height, childHeight + 1);
    if (node.Height > kMaxExpTreeDepth) TooDeep(p_);
  }

  TExpressionParser& p_;
};

TExpToken* TExpressionParser::ParseExpression(TParseFlags flags) {
  // Each entry point builds a fresh grammar over the same parser and starts at its precedence
  // level. The root is released to the caller, who owns the returned tree.
  return TExpGrammar(*this).Expression(flags).Node.release();
}
TExpToken* TExpressionParser::ParseAnd(TParseFlags flags) {
  return TExpGrammar(*this).And(flags).Node.release();
}
TExpToken* TExpressionParser::ParseNot(TParseFlags flags) {
  return TExpGrammar(*this).Not(flags).Node.release();
}
TExpToken* TExpressionParser::ParsePredicate(TParseFlags flags) {
  return TExpGrammar(*this).Predicate(flags).Node.release();
}
TExpToken* TExpressionParser::ParseSum(TParseFlags flags) {
  return TExpGrammar(*this).Sum(flags).Node.release();
}
TExpToken* TExpressionParser::ParseProduct(TParseFlags flags) {
  return TExpGrammar(*this).Product(flags).Node.release();
}
TExpToken* TExpressionParser::ParseSigned(TParseFlags flags) {
  return TExpGrammar(*this).Signed(flags).Node.release();
}
TExpToken* TExpressionParser::ParsePrimary(TParseFlags flags) {
  return TExpGrammar(*this).Primary(flags).Node.release();
}

bool TExpressionParser::ParseDataType(TExpToken* node, TParseFlags flags, bool optional) {
  bool read = false;
  // The argument height is discarded here; only whether a type word was read is returned.
  TExpGrammar(*this).DataType(node, flags, optional, read);
  return read;
}

// Matches only aggregate words, ignoring ASCII case: "sum" and "Sum" both give eopSum. Any other
// name, non-aggregate function words included, gives eopNone.
TExpOperator AggregateOperator(std::string_view name) {
  for (const TFunctionWord& w : kFunctionWords) {
    if (w.op < eopSum || w.op > eopAvg) continue;
    if (name.size() == w.word.size() &&
        std::equal(name.begin(), name.end(), w.word.begin(), [](char a, char b) {
          // Only a to z are folded to upper case before comparing with the upper-case table words.
          return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 32) : a) == b;
        }))
      return w.op;
  }
  return eopNone;
}

}  // namespace ostrel
