// Conversion of a field value between engine field types, in place, and the
// BCD <-> currency bridge that BCD values pass through.
#pragma once

#include <cstdint>

#include "db/storage/FieldTypes.h"

namespace ostrel {

// The currency value as a BCD with `decimals` places (0..32), rounded half
// away from zero when the currency has more places than that. The digits take
// as many nibbles as the value needs (at least one before the point). False,
// with `bcd` zeroed, when the value needs more than 32 digits at that scale.
bool CurrencyToBcd(int decimals, TBcd& bcd, TCurrency value);

// The BCD's value as currency, rounded half away from zero to four places.
// False for digit nibbles above 9, precision above 64 or a value beyond the
// currency range. A precision byte of 0 is the value 0.
bool TryBcdToCurrency(const TBcd& bcd, TCurrency& value);
// As TryBcdToCurrency; raises EConvertError for a BCD that does not convert.
TCurrency BcdToCurrency(const TBcd& bcd);

// Converts the value held in the first `fromSize` bytes of the 251-byte
// `buffer` from `fromType` to `toType` and leaves it in the buffer: a stored
// form in the first toSize bytes, a text zero-terminated. `fromScale` is not
// used; `toScale` gives the decimal places of a BCD result. Sizes above 251
// are taken as 251. A string source is read up to its terminator or fromSize
// bytes, whichever comes first, so unterminated buffers are safe.
//
// Same type: strings are cut to toSize bytes, bytes and varbytes keep
// min(fromSize, toSize) bytes, other types stay; true.
// A BLOB or unknown source type: buffer untouched, true; bytes to BLOB: false.
//
// Every other pair clears the buffer first and answers false for pairs that
// do not convert and for values the target cannot hold (text that is not a
// value of the type, a number outside the target's range, a text longer than a
// string target holds), leaving the defined failure value: 0, zero bytes, an
// empty text, or 30 December 1899 for dates, times and timestamps. A value is
// never wrapped or cut silently.
//
// For a string target, toSize is the target field's data size: the text must
// fit in toSize - 1 bytes (250 when toSize is 0 or above 251) so the caller
// can terminate it at the field's last byte. A string source converted to a
// string is only cut, as text columns are.
bool ConvertFieldValue(TFieldTypeCode fromType, uint32_t fromSize, int fromScale, uint8_t* buffer,
                       int toScale, uint32_t toSize, TFieldTypeCode toType);

}  // namespace ostrel
