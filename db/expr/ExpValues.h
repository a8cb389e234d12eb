// Reading and writing the typed value of an evaluated expression node.
//
// A node's value lives in its value buffer in the stored form of its type
// (FieldTypes.h). These helpers never read past the buffer: texts end at the
// first zero byte within the buffer, and fixed-size values read the width of
// their type (the buffer always holds at least one 256-byte step).
#pragma once

#include <cstdint>
#include <string_view>

#include "db/expr/ExpToken.h"
#include "db/storage/FieldTypes.h"

namespace ostrel {

// The text of a string or BLOB value: the bytes up to the first zero byte (or
// the end of the buffer).
std::string_view ExpText(const TExpToken& node);
// Stores the text with its terminator; Size becomes its length + 1.
void SetExpText(TExpToken& node, std::string_view text);

// The value of an integer-like type (smallint, integer, word, largeint,
// boolean, date, time) widened to 64 bits; 0 for other types.
int64_t ExpIntValue(const TExpToken& node);
// The value of a number, date, time or timestamp as a floating-point value
// (BCD through currency, divided by 10000); 0 for other types or a BCD that
// does not convert.
long double ExpFloatValue(const TExpToken& node);
// The value of a number as currency (a count of ten-thousandths): BCD
// directly, integers times 10000, floats times 10000 rounded half away from
// zero. False when the value is no number or does not fit.
bool ExpCurrencyValue(const TExpToken& node, TCurrency& value);

// Stores an integer in the width of the node's type (smallint, word and
// boolean 16 bits, integer, date and time 32, largeint 64; the low bits of v,
// wrapping), with the type's size.
void SetExpInt(TExpToken& node, int64_t v);
// Stores a double (float, timestamp), size 8.
void SetExpFloat(TExpToken& node, double v);
// Stores 0 or 1 as a boolean of size 2 and makes the node a boolean.
void SetExpBoolean(TExpToken& node, bool v);
// Stores the currency value as a BCD with `scale` places (size 34); false,
// with the node made NULL, when it cannot be represented.
bool SetExpBcd(TExpToken& node, TCurrency value, int scale);

// Sets the NULL flag and zeroes the whole value buffer, so that nothing reads
// leftover bytes of a NULL value.
void SetExpNull(TExpToken& node);

// x truncated toward zero and saturated to the 64-bit range; 0 for NaN.
int64_t TruncToInt64(long double x);
// x rounded half away from zero and saturated to the 64-bit range; 0 for NaN.
int64_t RoundToInt64(long double x);

}  // namespace ostrel
