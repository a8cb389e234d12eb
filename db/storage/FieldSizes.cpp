/*
 * Derives each field's record and key sizes from its descriptor bytes, converts one field value
 * between its stored form and its index-key form, and maps class-library data types to engine
 * types for fields and query parameters. SetFieldDataSize must run before the key functions, since
 * GetFieldKeySize and FieldValueToKey read the data size it writes. FieldValueToKey writes the key
 * part after a null byte the caller owns. FieldValueFromKey reverses it only where
 * KeyHoldsFieldValue allows. The parameter functions share one blob rule so that type and size
 * agree.
 */
#include "db/storage/FieldSizes.h"

#include <cstring>
#include <limits>

#include "db/storage/KeyEncoding.h"
#include "db/storage/Locale.h"
#include "db/storage/ValueConversion.h"

namespace ostrel {

void SetFieldDataSize(uint8_t* desc) {
  const uint8_t declared = desc[kFieldDescSizeOffset];
  uint8_t size = declared;
  switch (desc[kFieldDescTypeOffset]) {
    case fldString:
      // A declared size of 10 gives 11; 255 stays 255, because 256 does not fit in the byte.
      size = declared < 255 ? static_cast<uint8_t>(declared + 1) : declared;
      break;
    case fldDate:
    case fldInteger:
    case fldTime:
    case 13:
      size = 4;
      break;
    case fldBlob:
    case fldFloat:
    case fldTimeStamp:
    case fldLargeInt:
      size = 8;
      break;
    case fldBoolean:
    case fldSmallInt:
    case fldWord:
      size = 2;
      break;
    case fldBcd:
      size = 34;
      break;
    case 14:
      size = 10;
      break;
    default:
      break;
  }
  desc[kFieldDescDataSizeOffset] = size;
}

void SetFieldDataDecimals(uint8_t* desc) {
  desc[kFieldDescDataDecimalsOffset] = desc[kFieldDescDecimalsOffset];
}

size_t GetFieldKeySize(const uint8_t* desc) {
  // BCD is stored in 34 bytes but keyed as an 8-byte currency, so its key part is shorter than its
  // record part.
  return desc[kFieldDescTypeOffset] == fldBcd ? 8 : desc[kFieldDescDataSizeOffset];
}

void FieldValueToKey(const uint8_t* desc, const uint8_t* value, uint8_t* dest, bool caseInsensitive,
                     bool descending, uint16_t languageId, uint16_t sortId) {
  const TFieldTypeCode type = desc[kFieldDescTypeOffset];
  const size_t dataSize = desc[kFieldDescDataSizeOffset];
  const size_t keySize = GetFieldKeySize(desc);
  // The key part starts after dest[0], the null byte the caller writes.
  uint8_t* key = dest + 1;
  switch (type) {
    case fldString: {
      // strnlen bounded by the data size keeps an unterminated value from being read past its
      // field.
      const size_t len = strnlen(reinterpret_cast<const char*>(value), dataSize);
      std::memcpy(key, value, len);
      std::memset(key + len, 0, dataSize - len);
      // Only the copied text is upper-cased; the zero padding stays zero.
      if (caseInsensitive) LocaleUpperCaseBytes(languageId, sortId, reinterpret_cast<char*>(key), len);
      break;
    }
    case fldDate:
    case fldInteger:
    case fldTime:
      IntegerToKey(LoadValue<int32_t>(value), key);
      break;
    case fldBoolean:
    case fldWord:
      WordToKey(LoadValue<uint16_t>(value), key);
      break;
    case fldSmallInt:
      SmallIntToKey(LoadValue<int16_t>(value), key);
      break;
    case fldFloat:
    case fldTimeStamp:
      FloatToKey(LoadValue<double>(value), key);
      break;
    case fldBcd: {
      TBcd bcd;
      std::memcpy(&bcd, value, sizeof bcd);
      TCurrency c = 0;
      // A BCD that does not fit the currency range keys at the end of the range on its sign's
      // side: a negative one (high sign bit set) as the smallest int64, any other as the largest.
      if (!TryBcdToCurrency(bcd, c))
        c = (bcd.SignSpecialPlaces & 0x80) ? std::numeric_limits<int64_t>::min()
                                           : std::numeric_limits<int64_t>::max();
      CurrencyToKey(c, key);
      break;
    }
    case fldLargeInt:
      LargeIntToKey(LoadValue<int64_t>(value), key);
      break;
    default:
      std::memcpy(key, value, dataSize);
      break;
  }
  // Inversion happens only without a locale; with a language id the key is left ascending.
  if (descending && languageId == 0) InvertKeyBytes(dest, type == fldString ? keySize : keySize + 1);
}

bool KeyHoldsFieldValue(const uint8_t* desc, bool caseInsensitive, bool descending) {
  // FieldValueFromKey does not undo inversion, so no descending key can be read back.
  if (descending) return false;
  switch (desc[kFieldDescTypeOffset]) {
    // Upper-casing loses the original case, so only a case-sensitive string key holds the value.
    case fldString: return !caseInsensitive;
    case fldDate:
    case fldInteger:
    case fldTime:
    case fldBoolean:
    case fldWord:
    case fldSmallInt:
    case fldLargeInt: return true;
    default: return false;
  }
}

namespace {

// Reads `bytes` bytes most significant first: {0x01, 0x02} with 2 gives 0x0102.
uint64_t GetBigEndian(const uint8_t* source, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | source[i];
  return v;
}

}  // namespace

bool FieldValueFromKey(const uint8_t* desc, const uint8_t* key, uint8_t* value) {
  // A zero null byte marks a NULL value; `value` is left untouched.
  if (key[0] == 0) return false;
  const uint8_t* part = key + 1;
  switch (desc[kFieldDescTypeOffset]) {
    case fldString:
      std::memcpy(value, part, desc[kFieldDescDataSizeOffset]);
      break;
    case fldDate:
    case fldInteger:
    case fldTime:
      // Toggling the top bit turns the big-endian key into the signed stored value: key bytes 80
      // 00 00 05 read as 0x80000005, and XOR 0x80000000 gives 5.
      StoreValue<uint32_t>(value, static_cast<uint32_t>(GetBigEndian(part, 4)) ^ 0x80000000u);
      break;
    case fldBoolean:
    case fldWord:
      // Booleans and words are unsigned, so the bytes are only reordered.
      StoreValue<uint16_t>(value, static_cast<uint16_t>(GetBigEndian(part, 2)));
      break;
    case fldSmallInt:
      StoreValue<uint16_t>(value, static_cast<uint16_t>(GetBigEndian(part, 2) ^ 0x8000u));
      break;
    case fldLargeInt:
      StoreValue<uint64_t>(value, GetBigEndian(part, 8) ^ 0x8000000000000000ull);
      break;
    default:
      // Other types write nothing yet still return true; callers must check KeyHoldsFieldValue
      // first.
      break;
  }
  return true;
}

TEngineFieldType DataTypeToEngineType(int dataType) {
  static constexpr TEngineFieldType kTable[38] = {
      {0, 0},                      // ftUnknown
      {fldString, 0},              // ftString
      {fldSmallInt, 0},            // ftSmallint
      {fldInteger, 0},             // ftInteger
      {fldWord, 0},                // ftWord
      {fldBoolean, 0},             // ftBoolean
      {fldFloat, 0},               // ftFloat
      {fldFloat, fsubMoney},       // ftCurrency
      {fldBcd, 0},                 // ftBCD
      {fldDate, 0},                // ftDate
      {fldTime, 0},                // ftTime
      {fldTimeStamp, 0},           // ftDateTime
      {fldBytes, 0},               // ftBytes
      {fldVarBytes, 0},            // ftVarBytes
      {fldInteger, fsubAutoInc},   // ftAutoInc
      {fldBlob, 0},                // ftBlob
      {fldBlob, fsubMemo},         // ftMemo
      {fldBlob, fsubGraphic},      // ftGraphic
      {fldBlob, fsubFmtMemo},      // ftFmtMemo
      {fldBlob, 0},                // ftParadoxOle
      {fldBlob, 0},                // ftDBaseOle
      {fldBlob, fsubTypedBinary},  // ftTypedBinary
      {17, 0},                     // ftCursor
      {fldString, fsubFixed},      // ftFixedChar
      {fldString, fsubWide},       // ftWideString
      {fldLargeInt, 0},            // ftLargeint
      {20, 0},                     // ftADT
      {21, 0},                     // ftArray
      {22, 0},                     // ftReference
      {23, 0},                     // ftDataSet
      {fldBlob, 0},                // ftOraBlob
      {fldBlob, 0},                // ftOraClob
      {0, 0},                      // ftVariant
      {0, 0},                      // ftInterface
      {0, 0},                      // ftIDispatch
      {fldString, 0},              // ftGuid
      {0, 0},                      // ftTimeStamp
      {0, 0},                      // ftFMTBcd
  };
  // Any number outside the table's 38 entries gives the empty {0, 0} type.
  if (dataType < 0 || dataType >= 38) return {};
  return kTable[dataType];
}

namespace {
bool IsBlobDataType(int dataType) {
  // Covers data types 15 to 21, the table's blob-typed run from ftBlob to ftTypedBinary.
  return dataType >= kDataTypeBlob && dataType <= kDataTypeTypedBinary;
}
}  // namespace

uint8_t ParamEngineType(int dataType, size_t textLength) {
  // Fixed chars travel like strings: a long one as a blob, never as an
  // 8-byte string.
  if ((dataType == kDataTypeString || dataType == kDataTypeFixedChar) && textLength > kMaxParamTextLength)
    return fldBlob;
  // The length test runs first, so a 251-character string gives BLOB although the table says
  // string.
  if (IsBlobDataType(dataType)) return fldBlob;
  return DataTypeToEngineType(dataType).Type;
}

uint32_t ParamEngineSize(int dataType, size_t textLength, uint32_t dataSize) {
  // The same tests as ParamEngineType, so a parameter sent as BLOB always gets the 8-byte size.
  if ((dataType == kDataTypeString || dataType == kDataTypeFixedChar) && textLength > kMaxParamTextLength)
    return 8;
  if (IsBlobDataType(dataType)) return 8;
  return dataSize;
}

}  // namespace ostrel
