// ROUND for floats and currency values, and a byte helper of the checker.
#pragma once

#include <cstdint>

#include "db/storage/FieldTypes.h"

namespace ostrel {

// x rounded to `places` decimals, halves away from zero: with p = 0.1 raised
// to `places` (multiplied out, 1 for 0 places), Int(x / p ± 0.5) × p in
// extended precision. 0, infinities and NaN come back unchanged; negative
// places count as 0.
double RoundFloat(int32_t places, double x);

// A currency value (a count of ten-thousandths) rounded to `places` decimals,
// halves away from zero; places above 4 count as 4 (nothing to round), below
// 0 as 0. A result beyond the currency range is rounded toward zero instead.
TCurrency RoundCurrency(int32_t places, TCurrency c);

// The larger of two bytes.
inline uint8_t ByteMax(uint8_t a, uint8_t b) {
  return a >= b ? a : b;
}

}  // namespace ostrel
