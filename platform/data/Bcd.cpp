/*
 * Converts amounts between Currency (a signed 64-bit count of ten-thousandths), decimal text and
 * the 34-byte packed TBcd. Text is split by ParseDecimal into a sign and integer and fraction
 * digit strings. CurrToBCD and TryStrToBcd both build digit strings and hand them to PackDigits,
 * which writes one canonical layout. BCDToCurr, BcdToStr and BcdToDouble read the nibbles back
 * through GetDigit. Intermediate sums use __int128 or uint64_t, so range checks run before
 * narrowing to int64_t.
 */
#include "platform/data/Bcd.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/data/DateTime.h"
#include "platform/data/DbUtils.h"

namespace platform::data {

Currency Currency::FromDouble(double value) {
  double scaled = std::round(value * 10000.0);
  // The bounds are plus and minus 2^63 as doubles, with both ends excluded. Writing the test as a
  // negation also sends NaN to the error, because every comparison with NaN is false.
  if (!(scaled > -9.2233720368547758e18 && scaled < 9.2233720368547758e18)) {
    throw EConvertError("Currency value out of range");
  }
  return Currency{static_cast<int64_t>(scaled)};
}

std::string CurrToStr(Currency value) {
  bool neg = value.Scaled < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN from overflowing. Example: Scaled -125000
  // gives mag 125000, whole part "12" and frac 5000, which pads to "5000" and trims to "5", giving
  // "-12.5".
  uint64_t mag = neg ? 0 - static_cast<uint64_t>(value.Scaled) : static_cast<uint64_t>(value.Scaled);
  std::string out = std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    while (f.size() < 4) f.insert(f.begin(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  return neg ? "-" + out : out;
}

// Parses sign, integer digits and fraction digits of a decimal text.
static bool ParseDecimal(std::string_view text, bool& neg, std::string& intDigits, std::string& fracDigits) {
  std::string t = Trim(text);
  neg = false;
  intDigits.clear();
  fracDigits.clear();
  size_t i = 0;
  // Only one leading sign is taken; a second sign later in the text fails as an unknown character.
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  bool point = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      (point ? fracDigits : intDigits) += c;
    } else if ((c == '.' || c == FormatSettings().DecimalSeparator) && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // A lone sign or a lone point is rejected, while "5." and ".5" are accepted.
  return !intDigits.empty() || !fracDigits.empty();
}

bool TryStrToCurr(std::string_view text, Currency& out) {
  bool neg;
  std::string ip, fp;
  if (!ParseDecimal(text, neg, ip, fp)) return false;
  size_t firstNonZero = ip.find_first_not_of('0');
  ip = firstNonZero == std::string::npos ? "" : ip.substr(firstNonZero);
  // More than 15 significant whole digits cannot fit once scaled by 10^4. Fifteen digits can still
  // exceed int64_t, so the range check further down is still needed.
  if (ip.size() > 15) return false;
  __int128 v = 0;
  for (char c : ip) v = v * 10 + (c - '0');
  for (size_t k = 0; k < 4; ++k) v = v * 10 + (k < fp.size() ? fp[k] - '0' : 0);
  // Only the fifth fraction digit decides rounding, and it runs before the sign is applied, so
  // halves round away from zero. Example: "-1.23456" gives 12345, then 12346 because '6' >= '5',
  // then -12346.
  if (fp.size() > 4 && fp[4] >= '5') ++v;
  if (neg) v = -v;
  if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) return false;
  out = Currency{static_cast<int64_t>(v)};
  return true;
}

bool operator==(const TBcd& a, const TBcd& b) {
  // Equality compares all 34 bytes. Two encodings of the same amount with different places or
  // precision therefore compare unequal.
  return std::memcmp(&a, &b, sizeof(TBcd)) == 0;
}

// Digit k lives in byte k/2, with even k in the high nibble. Example: the digits "125" pack to
// Fraction[0] = 0x12 and Fraction[1] = 0x50.
static void PutDigit(TBcd& bcd, int index, int digit) {
  uint8_t& b = bcd.Fraction[index / 2];
  if (index % 2 == 0) {
    b = static_cast<uint8_t>((b & 0x0F) | (digit << 4));
  } else {
    b = static_cast<uint8_t>((b & 0xF0) | digit);
  }
}

static int GetDigit(const TBcd& bcd, int index) {
  uint8_t b = bcd.Fraction[index / 2];
  return index % 2 == 0 ? b >> 4 : b & 0x0F;
}

// Packs a magnitude given as decimal digits (the last `places` of them after
// the point) from the first nibble on; at most `maxDigits` digits.
static bool PackDigits(bool neg, std::string digits, int places, int maxDigits, TBcd& out) {
  out = TBcd{};
  // A failed check leaves out as all zeros, because out is cleared first.
  if (maxDigits < 1 || maxDigits > 64 || places < 0 || places > 63) return false;
  // Leading zeros go, keeping one digit before the point.
  size_t keep = static_cast<size_t>(places) + 1;
  while (digits.size() > keep && digits[0] == '0') digits.erase(digits.begin());
  while (digits.size() < keep) digits.insert(digits.begin(), '0');
  // Example: digits "00125" with 2 places strip to "125", giving precision 3 and the value 1.25.
  // Digits "5" with 2 places pad to "005", which is 0.05.
  if (static_cast<int>(digits.size()) > maxDigits) return false;
  for (size_t k = 0; k < digits.size(); ++k) PutDigit(out, static_cast<int>(k), digits[k] - '0');
  out.Precision = static_cast<uint8_t>(digits.size());
  bool zero = digits.find_first_not_of('0') == std::string::npos;
  // Zero never gets the sign bit, so -0 and 0 pack to identical bytes.
  out.SignSpecialPlaces = static_cast<uint8_t>(places | ((neg && !zero) ? 0x80 : 0));
  return true;
}

bool CurrToBCD(Currency value, TBcd& out, int precision, int decimals) {
  // No lower bound is checked on precision here; PackDigits rejects a precision below 1.
  if (precision > 32 || decimals < 0 || decimals > 32) {
    out = TBcd{};
    return false;
  }
  bool neg = value.Scaled < 0;
  uint64_t mag = neg ? 0 - static_cast<uint64_t>(value.Scaled) : static_cast<uint64_t>(value.Scaled);
  std::string digits;
  // With 4 or more places, the scaled integer already holds the digits for four places and only
  // zeros are appended. Example: 12.5 (125000) with decimals 6 becomes "12500000". With fewer
  // places it divides and rounds half up on the magnitude: decimals 2 gives div 100, and 125050
  // becomes 1250 rem 50, so 1251, which is 12.51.
  if (decimals >= 4) {
    digits = std::to_string(mag);
    digits.append(static_cast<size_t>(decimals - 4), '0');
  } else {
    uint64_t div = 1;
    for (int k = decimals; k < 4; ++k) div *= 10;
    uint64_t q = mag / div;
    if (mag % div >= div / 2) ++q;
    digits = std::to_string(q);
  }
  return PackDigits(neg, digits, decimals, precision, out);
}

bool BCDToCurr(const TBcd& bcd, Currency& out) {
  out = Currency{0};
  if (bcd.Precision == 0) return true;
  int precision = bcd.Precision;
  // Only the low six bits give the places; bit 0x40 is ignored.
  int places = bcd.SignSpecialPlaces & 0x3F;
  if (precision > 64 || places > precision) return false;
  __int128 v = 0;
  int intDigits = precision - places;
  for (int k = 0; k < precision; ++k) {
    int d = GetDigit(bcd, k);
    if (d > 9) return false;
    int fracIndex = k - intDigits;  // 0-based position after the point, negative for integer digits
    // Digits up to the fourth fraction place accumulate, the fifth only rounds, and later ones are
    // ignored. The guard at ten times INT64_MAX keeps long integer parts from overflowing __int128
    // before the final range check.
    if (fracIndex < 4) {
      v = v * 10 + d;
      if (v > static_cast<__int128>(std::numeric_limits<int64_t>::max()) * 10) return false;
    } else if (fracIndex == 4 && d >= 5) {
      v += 1;
    }
  }
  // Fewer than four places are scaled up. Example: precision 3, places 1, digits 1,2,5 give v =
  // 125, times 1000 = 125000, which is 12.5.
  for (int k = places; k < 4; ++k) v *= 10;
  if (bcd.SignSpecialPlaces & 0x80) v = -v;
  if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) return false;
  out = Currency{static_cast<int64_t>(v)};
  return true;
}

std::string BcdToStr(const TBcd& bcd) {
  if (bcd.Precision == 0) return "0";
  // Out-of-range headers are clamped, and any nibble above 9 is taken modulo 10, so malformed
  // bytes still produce text rather than failing.
  int precision = bcd.Precision > 64 ? 64 : bcd.Precision;
  int places = bcd.SignSpecialPlaces & 0x3F;
  if (places > precision) places = precision;
  std::string ip, fp;
  for (int k = 0; k < precision; ++k) {
    char d = static_cast<char>('0' + (GetDigit(bcd, k) % 10));
    (k < precision - places ? ip : fp) += d;
  }
  size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "0" : ip.substr(nz);
  while (!fp.empty() && fp.back() == '0') fp.pop_back();
  std::string out = ip;
  if (!fp.empty()) out += "." + fp;
  if ((bcd.SignSpecialPlaces & 0x80) && out != "0") out.insert(out.begin(), '-');
  return out;
}

bool TryStrToBcd(std::string_view text, TBcd& out, int decimals) {
  bool neg;
  std::string ip, fp;
  if (decimals < 0 || decimals > 32 || !ParseDecimal(text, neg, ip, fp)) {
    out = TBcd{};
    return false;
  }
  size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "" : ip.substr(nz);
  // Rounding is decided by the first dropped fraction digit before fp is cut or padded. Example:
  // "0.125" with 2 places rounds up, keeps "12" and gives "13" (0.13). "9.99" with 1 place carries
  // all the way to "100", which is 10.0.
  bool roundUp = static_cast<int>(fp.size()) > decimals && fp[static_cast<size_t>(decimals)] >= '5';
  fp.resize(static_cast<size_t>(decimals), '0');
  std::string digits = ip + fp;
  if (roundUp) {
    int k = static_cast<int>(digits.size()) - 1;
    while (k >= 0 && digits[static_cast<size_t>(k)] == '9') digits[static_cast<size_t>(k--)] = '0';
    if (k < 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[static_cast<size_t>(k)];
    }
  }
  // At most 32 digits fit in a TBcd.
  return PackDigits(neg, digits, decimals, 32, out);
}

double BcdToDouble(const TBcd& bcd) {
  // The value goes through BcdToStr, so clamping and rounding of malformed digits carry over.
  // Example: "-1.25" accumulates 125, scale ends at 100, and the result is -1.25.
  std::string s = BcdToStr(bcd);
  double v = 0;
  bool neg = !s.empty() && s[0] == '-';
  size_t i = neg ? 1 : 0;
  double scale = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == '.') {
      scale = 1;
      continue;
    }
    v = v * 10 + (s[i] - '0');
    if (scale != 0) scale *= 10;
  }
  if (scale != 0) v /= scale;
  return neg ? -v : v;
}

}  // namespace platform::data
