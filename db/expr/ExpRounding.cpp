#include "db/expr/ExpRounding.h"

#include <cmath>
#include <limits>

namespace ostrel {

double RoundFloat(int32_t places, double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  // No double has a digit beyond this many decimals: nothing to round.
  if (places > 340) return x;
  long double p = 1;
  for (int32_t i = 0; i < places; ++i) p *= 0.1L;
  const long double scaled = static_cast<long double>(x) / p;
  if (!std::isfinite(scaled)) return x;
  const long double whole = std::trunc(x > 0 ? scaled + 0.5L : scaled - 0.5L);
  return static_cast<double>(whole * p);
}

TCurrency RoundCurrency(int32_t places, TCurrency c) {
  if (c == 0) return 0;
  if (places < 0) places = 0;
  if (places >= 4) return c;
  int64_t f = 1;  // 10 to the power -places, as a currency value
  for (int32_t i = places; i < 4; ++i) f *= 10;
  const __int128 half = f / 2;
  const __int128 shifted = c > 0 ? static_cast<__int128>(c) + half : static_cast<__int128>(c) - half;
  const __int128 rounded = shifted / f * f;
  if (rounded > std::numeric_limits<int64_t>::max() || rounded < std::numeric_limits<int64_t>::min())
    return c / f * f;
  return static_cast<int64_t>(rounded);
}

}  // namespace ostrel
