// Currency and packed-decimal (BCD) values.
//
// Currency is a 64-bit integer holding the amount times 10000 (four decimal
// places). TBcd is the 34-byte packed decimal that BCD fields store: a
// precision byte (number of digits; 0 reads as the value 0), a byte whose high
// bit is the sign and whose low six bits are the decimal places, and 32 bytes
// of digits, two per byte, high nibble first, from the first nibble on. A
// value converted to BCD takes as many digits as it needs (at least one
// before the point), the same form the storage layer writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::data {

struct Currency {
  int64_t Scaled = 0;  // amount * 10000

  static Currency FromScaled(int64_t scaled) { return Currency{scaled}; }
  // Rounds to the nearest 1/10000 (half away from zero); raises EConvertError
  // when the amount does not fit.
  static Currency FromDouble(double value);
  double ToDouble() const { return static_cast<double>(Scaled) / 10000.0; }
  friend bool operator==(Currency a, Currency b) { return a.Scaled == b.Scaled; }
};

// Text of a currency with "." and no thousands separators, trailing fraction
// zeros removed ("12.5", "-3", "0.0001").
std::string CurrToStr(Currency value);
// Reads "[-+]digits[.digits]" (up to four decimals kept, rounded); false on
// anything else or overflow.
bool TryStrToCurr(std::string_view text, Currency& out);

#pragma pack(push, 1)
struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
#pragma pack(pop)
static_assert(sizeof(TBcd) == 34, "TBcd is stored as 34 bytes");

bool operator==(const TBcd& a, const TBcd& b);

// Currency to BCD with at most `precision` digits (at most 32) and `decimals`
// places (0 to 4 keep the value exactly; more pad with zeros; fewer round half
// away from zero). False, with `out` zeroed, when the digits do not fit.
bool CurrToBCD(Currency value, TBcd& out, int precision = 32, int decimals = 4);
// BCD to currency: 0 for precision 0; places beyond four are rounded. False
// for malformed digits or an amount out of the currency range.
bool BCDToCurr(const TBcd& bcd, Currency& out);
// Decimal text of a BCD ("." point, no exponent).
std::string BcdToStr(const TBcd& bcd);
// Text to BCD with the given places (at most 32 digits); false when malformed.
bool TryStrToBcd(std::string_view text, TBcd& out, int decimals = 4);
double BcdToDouble(const TBcd& bcd);

}  // namespace platform::data
