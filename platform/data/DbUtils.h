// Small helpers every part of the dataset model uses: message formatting,
// the database error routines, the conversion and abort exceptions, and
// byte-wise name comparison.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/data/DatabaseError.h"

namespace platform::data {

class TComponent;

// A failed conversion between text, numbers, dates and variants.
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

// The silent exception: an operation stopped on purpose (an error event
// answered "abort"). Callers at the top level ignore it.
class EAbort : public std::runtime_error {
 public:
  EAbort();
};

// A stream that could not read or write the bytes asked for.
class EStreamError : public std::runtime_error {
 public:
  explicit EStreamError(const std::string& message) : std::runtime_error(message) {}
};

// One argument of Format: text or a whole number.
using TFormatArg = std::variant<std::string, int64_t>;

// Fills "%s" and "%d" placeholders in order ("%%" is a percent sign). A
// missing argument leaves the placeholder empty; extra arguments are ignored.
std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args);

// Raises EDatabaseError with the message; when a named component is given,
// the message is prefixed with "Name: ".
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);
[[noreturn]] void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<TFormatArg> args,
                                   const TComponent* component = nullptr);

// Raises EAbort.
[[noreturn]] void Abort();

// ASCII case-insensitive comparison and equality, as names are compared.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view s);

// Splits a ";"-separated list of names; blanks around each name are removed
// and empty names are skipped.
std::vector<std::string> SplitFieldNames(std::string_view names);

std::string TrimRight(std::string_view s);
std::string Trim(std::string_view s);

}  // namespace platform::data
