// The tokenizer and expression parser of filter and SQL texts.
//
// TExpressionParser holds its own copy of a text and cuts it into tokens; the
// grammar methods (Parse*) turn the tokens into an expression tree. Filters
// parse a whole filter text; the SQL statement parser reads its statements
// with the same tokenizer and calls ParseExpression (or a tighter level) for
// every expression inside a statement.
//
// Every error is raised at once through ReportEngineError with the parser's
// ErrorCode, the message as the error text and the parser's TableName and
// DatabaseName as context; messages end with " in " and ContextName. A failed
// parse gives back every node it had taken; nothing is returned.
//
// A parser is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "db/base/EngineErrors.h"
#include "db/expr/ExpToken.h"

namespace ostrel {

// Token classes. Any value not listed is a one-character symbol whose class is
// its character code: 40 "(", 41 ")", 42 "*", 43 "+", 44 ",", 45 "-",
// 46 ".", 47 "/", 59 ";", 60 "<", 61 "=", 62 ">", 63 "?", 124 "|", ...
using TParserTokenClass = uint8_t;
inline constexpr TParserTokenClass ptcEnd = 0;
inline constexpr TParserTokenClass ptcIdentifier = 1;
inline constexpr TParserTokenClass ptcBracketName = 2;
inline constexpr TParserTokenClass ptcSingleQuoted = 3;
inline constexpr TParserTokenClass ptcDoubleQuoted = 4;
inline constexpr TParserTokenClass ptcCharConstant = 5;
inline constexpr TParserTokenClass ptcInteger = 6;
inline constexpr TParserTokenClass ptcFloat = 7;

// What an expression may hold beyond the filter language; passed unchanged to
// every level and every nested expression.
using TParseFlags = uint8_t;
inline constexpr TParseFlags pfAggregates = 1;   // SUM, RUNSUM, AVG, MIN, MAX, COUNT
inline constexpr TParseFlags pfAllColumns = 2;   // "*", COUNT(*), t.*
inline constexpr TParseFlags pfExtended = 4;     // LIKE, BETWEEN, IN, IS NULL and negations
inline constexpr TParseFlags pfParameters = 8;   // "?"
inline constexpr TParseFlags pfSubSelects = 16;  // IN (SELECT ...)
inline constexpr TParseFlags pfFilter = pfExtended;

// Most levels of parentheses and function calls inside one another.
inline constexpr int kMaxParseNesting = 256;

class TExpressionParser;

// The SQL statement that owns a parser fills these; a parser without them
// refuses parameter markers and sub-selects even when the flags allow them.
struct TExpressionParserHooks {
  // Called with each parameter node, in the order the markers appear in the
  // text. The node belongs to the tree being parsed: when the parse fails the
  // node is given back, so the statement must drop the parameters it
  // collected when a parse raises.
  std::function<void(TExpToken* node)> AddParameter;
  // Creates a query for a sub-select, registers it with the statement (which
  // owns it) and parses the SELECT from the current token (the word SELECT)
  // with this same parser, returning with the closing ")" as current token.
  std::function<TDataQuery*(TExpressionParser& parser)> ParseSubSelect;
};

class TExpressionParser {
 public:
  // owner: the object that created the parser (a statement or a cursor); not
  // owned, handed to nobody by this class. Error code 0, names empty, no text.
  explicit TExpressionParser(void* owner = nullptr);
  virtual ~TExpressionParser();

  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  void* Owner;
  TEngineErrorCode ErrorCode = 0;  // OSTREL_SQLPARSE for SQL, OSTREL_INVALIDFILTER for filters
  std::string DatabaseName;
  std::string TableName;
  std::string ContextName;  // "filter expression", "SQL statement", or the clause
  TExpressionParserHooks Hooks;

  // ---- tokenizer ----

  // Takes a copy of the text (up to its first NUL) and stands before its first
  // token (class 0, no mark); call NextToken to read the first token.
  void SetText(std::string_view text);
  // Reads the next token and returns its class. Blanks (codes 1 to 32) and
  // comments /* ... */ are skipped. Raises on an unterminated comment, quoted
  // string or bracketed name.
  TParserTokenClass NextToken();
  // The current token's class.
  TParserTokenClass TokenClass() const { return class_; }
  // The text of the current token: for bracketed names and quoted strings the
  // characters between the delimiters, else the characters of the token
  // (empty at the end). Doubled quotes are collapsed: '' in single-quoted
  // strings, "" in double-quoted ones, both kinds in every other token.
  std::string GetTokenText() const;
  // The class is identifier, bracketed name or a quoted string.
  bool IsNameToken() const;
  // The token is an identifier equal to word without regard to case. A
  // statement's parse tries some seventy words, nearly all of another length:
  // those are refused here, without a call.
  bool IsKeyword(std::string_view word) const {
    return class_ == ptcIdentifier && pos_ - tokenStart_ == word.size() && SameTokenNoCase(word);
  }
  // The current class equals cls (ptcEnd tests for the end of the text).
  bool IsSymbol(TParserTokenClass cls) const { return class_ == cls; }
  // Remembers the current token's start.
  void MarkPosition();
  // Where the current token starts in the text; tells two tokens of equal
  // text apart.
  size_t TokenPosition() const { return tokenStart_; }
  // The source text from the remembered start to the end of the token before
  // the current one, with every CR and LF removed.
  std::string GetMarkedText() const;

  // One more level of parentheses, calls or nested statements; past
  // kMaxParseNesting raises "Expression nesting deeper than ..." and counts
  // nothing. Each successful EnterNesting is matched by one LeaveNesting.
  void EnterNesting();
  void LeaveNesting();

  // Raises this parser's error with the message as its text.
  [[noreturn]] void RaiseError(std::string_view message) const;
  // Raises prefix + current token text + "' in " + context.
  [[noreturn]] void RaiseFound(std::string_view prefix) const;

  // ---- grammar ----
  // Each level parses from the current token and returns a tree of pool nodes
  // that the caller owns (free it with FreeExpTree); the current token is then
  // the first one that cannot continue the expression.

  TExpToken* ParseExpression(TParseFlags flags);  // OR chain
  TExpToken* ParseAnd(TParseFlags flags);         // AND chain
  TExpToken* ParseNot(TParseFlags flags);         // optional NOT, then a predicate
  TExpToken* ParsePredicate(TParseFlags flags);   // one comparison or extended predicate
  TExpToken* ParseSum(TParseFlags flags);         // "+", "-", "||" chain
  TExpToken* ParseProduct(TParseFlags flags);     // "*", "/" chain
  TExpToken* ParseSigned(TParseFlags flags);      // optional sign, then a primary
  TExpToken* ParsePrimary(TParseFlags flags);     // constants, names, functions, parentheses
  // Reads an SQL data type into node: its type and subtype, and its arguments
  // (precision, scale, length, blob size and type) as arguments 1 and 2. With
  // optional set, a word that is no data type leaves node as it was and
  // returns false; otherwise that raises. True when a type was read.
  bool ParseDataType(TExpToken* node, TParseFlags flags, bool optional);

 private:
  friend class TExpGrammar;

  std::string text_;  // the copy, NUL-terminated
  size_t pos_ = 0;    // where the next token begins
  size_t tokenStart_ = 0;
  size_t tokenEnd_ = 0;  // one past the closing delimiter of classes 2, 3, 4
  size_t mark_ = 0;
  size_t prevEnd_ = 0;
  TParserTokenClass class_ = ptcEnd;
  int nesting_ = 0;  // primaries being parsed inside one another

  // The current token's characters equal word without regard to case.
  bool SameTokenNoCase(std::string_view word) const;
  char At(size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  [[noreturn]] void RaiseUnterminated(TParserTokenClass cls, std::string_view prefix);
};

// 23 SUM, 24 RUNSUM, 25 COUNT, 26 MIN, 27 MAX, 28 AVG (without regard to
// case); 0 for any other name.
TExpOperator AggregateOperator(std::string_view name);

}  // namespace ostrel
