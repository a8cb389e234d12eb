// The tokenizer half of TExpressionParser; the grammar is in ExpressionGrammar.cpp.
#include "db/expr/ExpressionParser.h"

#include "db/expr/ExpNames.h"
#include "db/expr/ExpTextFunctions.h"
#include "db/storage/KeyEncoding.h"

namespace ostrel {
namespace {

bool IsBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

bool IsDigit(char c) {
  return IsDigitChar(static_cast<uint8_t>(c));
}

}  // namespace

TExpressionParser::TExpressionParser(void* owner) : Owner(owner) {}

TExpressionParser::~TExpressionParser() = default;

void TExpressionParser::SetText(std::string_view text) {
  // The text is cut at its first NUL and given exactly one terminating NUL, so text_.size() - 1 is
  // always the terminator's index; NextToken's end test and RaiseUnterminated both rely on this.
  const size_t nul = text.find('\0');
  text_.assign(text.substr(0, nul));
  text_.push_back('\0');
  pos_ = tokenStart_ = tokenEnd_ = 0;
  mark_ = prevEnd_ = 0;
  class_ = ptcEnd;
}

void TExpressionParser::RaiseError(std::string_view message) const {
  ReportEngineError(ErrorCode, {.Database = DatabaseName, .Table = TableName, .Text = message});
}

void TExpressionParser::EnterNesting() {
  // The limit is checked before counting, so a raise here leaves nesting_ unchanged and needs no
  // matching LeaveNesting.
  if (nesting_ >= kMaxParseNesting)
    RaiseError("Expression nesting deeper than " + std::to_string(kMaxParseNesting) + " levels in " +
               ContextName);
  ++nesting_;
}

void TExpressionParser::LeaveNesting() {
  // An unmatched LeaveNesting cannot take the count below zero.
  if (nesting_ > 0) --nesting_;
}

void TExpressionParser::RaiseFound(std::string_view prefix) const {
  std::string message(prefix);
  message += GetTokenText();
  message += "' in ";
  message += ContextName;
  RaiseError(message);
}

void TExpressionParser::RaiseUnterminated(TParserTokenClass cls, std::string_view prefix) {
  const size_t end = text_.size() - 1;  // the terminator
  std::string message(prefix);
  // The message quotes everything after the opening delimiter up to the terminator: for the text
  // 'abc the size is 5, end is 4 and the three characters abc are appended.
  message.append(text_, tokenStart_ + 1, end - tokenStart_ - 1);
  message += "' in ";
  message += ContextName;
  pos_ = tokenEnd_ = end > 0 ? end - 1 : 0;  // the last character of the text
  class_ = cls;
  RaiseError(message);
}

TParserTokenClass TExpressionParser::NextToken() {
  // prevEnd_ is taken before blanks and comments are skipped, so it marks where the previous token
  // ended; GetMarkedText uses it.
  prevEnd_ = pos_;
  // Blanks and comments; comments do not nest.
  for (;;) {
    while (IsBlank(At(pos_))) ++pos_;
    if (At(pos_) == '/' && At(pos_ + 1) == '*') {
      const size_t close = text_.find("*/", pos_ + 2);
      if (close == std::string::npos)
        RaiseError("Missing ending comment slash and asterisk in " + ContextName);
      pos_ = close + 2;
      continue;
    }
    break;
  }
  tokenStart_ = pos_;
  const char c = At(pos_);
  const auto uc = static_cast<uint8_t>(c);
  if (IsNameStartChar(uc)) {
    ++pos_;
    while (IsNameChar(static_cast<uint8_t>(At(pos_))) || IsNameSymbolChar(At(pos_))) ++pos_;
    class_ = ptcIdentifier;
  } else if (c == '#') {
    ++pos_;
    while (IsDigit(At(pos_))) ++pos_;
    class_ = ptcCharConstant;
  } else if (c == '\'' || c == '"') {
    const TParserTokenClass cls = c == '\'' ? ptcSingleQuoted : ptcDoubleQuoted;
    size_t i = pos_ + 1;
    for (;;) {
      // The terminator is the only NUL left after SetText, so reaching it means the closing quote
      // is missing.
      if (At(i) == '\0' && i >= text_.size() - 1)
        RaiseUnterminated(cls, c == '\'' ? "Missing single quote after '" : "Missing double quote after '");
      if (At(i) == c) {
        // A doubled quote stands for one quote and does not end the string: in 'it''s' the pair is
        // skipped and the final quote closes the token.
        if (At(i + 1) == c) {
          i += 2;
          continue;
        }
        break;
      }
      ++i;
    }
    pos_ = tokenEnd_ = i + 1;
    class_ = cls;
  } else if (c == '[') {
    // Bracketed names have no escape, so the first ] closes the name.
    const size_t close = text_.find(']', pos_ + 1);
    if (close == std::string::npos) RaiseUnterminated(ptcBracketName, "Missing right bracket after '");
    pos_ = tokenEnd_ = close + 1;
    class_ = ptcBracketName;
  } else if (IsDigit(c) || (c == '.' && IsDigit(At(pos_ + 1)))) {
    // Digits make an integer; a ".", "E" or "e" (with a sign right after the
    // "E") and everything of that kind after it make a float. A leading "."
    // starts a float that a second "." ends.
    class_ = ptcInteger;
    if (c == '.') {
      class_ = ptcFloat;
      ++pos_;
    }
    while (IsDigit(At(pos_))) ++pos_;
    // Worked cases: 1.5e-3 takes the ".", the "e" with its "-" and every digit, and becomes a
    // float. 12 stays an integer. For .5.6 the leading "." makes a float, the second "." is
    // refused, and the token is .5 with the next token starting at ".".
    for (;;) {
      const char d = At(pos_);
      if (IsDigit(d) || d == 'E' || d == 'e' || (d == '.' && c != '.')) {
        class_ = ptcFloat;
        ++pos_;
        if ((d == 'E' || d == 'e') && (At(pos_) == '+' || At(pos_) == '-')) ++pos_;
        continue;
      }
      break;
    }
  } else if (c == '\0' && pos_ >= text_.size() - 1) {
    class_ = ptcEnd;
  } else {
    // Any other character is a one-character token whose class is its own code.
    ++pos_;
    class_ = uc;
  }
  return class_;
}

std::string TExpressionParser::GetTokenText() const {
  switch (class_) {
    case ptcBracketName:
    case ptcSingleQuoted:
    case ptcDoubleQuoted: {
      const size_t begin = tokenStart_ + 1;
      // The closing delimiter is left out, and the guard keeps the length from going negative.
      const size_t end = tokenEnd_ > begin ? tokenEnd_ - 1 : begin;
      const std::string_view inner(text_.data() + begin, end - begin);
      if (class_ == ptcSingleQuoted) return UndoubleQuotes('\'', inner);
      if (class_ == ptcDoubleQuoted) return UndoubleQuotes('"', inner);
      return UndoubleQuotes('\0', inner);
    }
    default:
      // At the end pos_ equals tokenStart_, so the text is empty.
      if (pos_ <= tokenStart_) return std::string();
      return UndoubleQuotes('\0', std::string_view(text_.data() + tokenStart_, pos_ - tokenStart_));
  }
}

bool TExpressionParser::IsNameToken() const {
  return class_ == ptcIdentifier || class_ == ptcBracketName || class_ == ptcSingleQuoted ||
         class_ == ptcDoubleQuoted;
}

bool TExpressionParser::SameTokenNoCase(std::string_view word) const {
  // The span runs from tokenStart_ to pos_, so for quoted or bracketed tokens it includes the
  // delimiters.
  return SameNameNoCase(std::string_view(text_.data() + tokenStart_, pos_ - tokenStart_), word);
}

void TExpressionParser::MarkPosition() {
  mark_ = tokenStart_;
}

std::string TExpressionParser::GetMarkedText() const {
  // The result is empty when no token has ended since the mark was set.
  if (prevEnd_ <= mark_) return std::string();
  return RemoveLineBreaks(std::string_view(text_.data() + mark_, prevEnd_ - mark_));
}

}  // namespace ostrel
