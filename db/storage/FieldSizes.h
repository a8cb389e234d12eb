// Field sizes, the key form of one field value, number comparisons of the
// caches, and the engine type of a query parameter.
//
// The descriptor functions work on the image of a 768-byte field descriptor
// as the table file stores it; they read and write only the bytes named below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/storage/FieldTypes.h"

namespace ostrel {

inline constexpr size_t kFieldDescSize = 768;
inline constexpr size_t kFieldDescTypeOffset = 84;          // byte: field type code
inline constexpr size_t kFieldDescSubTypeOffset = 85;       // byte
inline constexpr size_t kFieldDescSizeOffset = 86;          // byte: declared size
inline constexpr size_t kFieldDescDecimalsOffset = 87;      // byte: declared decimals
inline constexpr size_t kFieldDescDataSizeOffset = 88;      // byte: bytes of the value in a record
inline constexpr size_t kFieldDescDataDecimalsOffset = 89;  // byte

// Data size from type and declared size: string size + 1 (room for the
// terminator); date, integer, time, 13: 4; BLOB, float, timestamp, largeint: 8;
// boolean, smallint, word: 2; BCD 34; 14: 10; any other type the declared size.
// A string declared with 255 characters cannot hold its terminator in the
// byte and is left at 255 (the declared-size check refuses it first).
void SetFieldDataSize(uint8_t* desc);
// Data decimals := declared decimals.
void SetFieldDataDecimals(uint8_t* desc);
// Bytes of the field's value inside an index or sort key (after its null
// byte): 8 for BCD (keyed as currency), the data size for every other type.
size_t GetFieldKeySize(const uint8_t* desc);

// Writes the key form of `value` (the field's stored form) into dest + 1; the
// null byte dest[0] is the caller's. Strings: the text up to the data size,
// zero-filled to the key size, upper-cased by the locale when caseInsensitive
// (the caller's value is never changed). Dates, integers, times: 4 bytes;
// booleans, words, smallints: 2; floats, timestamps: 8; BCD as currency
// (a BCD beyond the currency range keys as the largest or smallest currency);
// largeints 8; any other type its data-size bytes unchanged. When descending
// and languageId is 0, the key part is inverted: for a string the key-size
// bytes from dest[0], for other types key size + 1 bytes from dest[0]. With a
// locale the key stays ascending; the comparison applies the order.
void FieldValueToKey(const uint8_t* desc, const uint8_t* value, uint8_t* dest, bool caseInsensitive,
                     bool descending, uint16_t languageId, uint16_t sortId);

// Whether FieldValueFromKey gives back the stored value from the field's key
// part: exact integer kinds (integer, date, time, smallint, word, boolean,
// largeint) and strings not upper-cased for a case-insensitive index, none
// inverted for a descending order. Floats are not (-0.0 keys as +0.0).
bool KeyHoldsFieldValue(const uint8_t* desc, bool caseInsensitive, bool descending);
// The stored form of the value whose key part starts at `key` (the field's
// null byte, as FieldValueToKey's dest) into `value` (the field's data size
// in bytes); false when the key part is NULL. Only for a field and key for
// which KeyHoldsFieldValue holds.
bool FieldValueFromKey(const uint8_t* desc, const uint8_t* key, uint8_t* value);

// -1 when the cached object's number is below `number`, 0 when equal, 1 when
// above: the binary searches of the record, page and block caches.
inline int CompareCachedNumber(uint32_t objectNumber, uint32_t number) {
  return objectNumber < number ? -1 : (objectNumber > number ? 1 : 0);
}

// Engine type and subtype of the class library's data type numbers 0..37
// (ftUnknown .. ftFMTBcd); numbers outside that range give {0, 0}.
struct TEngineFieldType {
  uint8_t Type = 0;
  uint8_t SubType = 0;
};
TEngineFieldType DataTypeToEngineType(int dataType);

// Subtypes the data type table gives.
inline constexpr uint8_t fsubMoney = 21;
inline constexpr uint8_t fsubMemo = 22;
inline constexpr uint8_t fsubFmtMemo = 24;
inline constexpr uint8_t fsubGraphic = 26;
inline constexpr uint8_t fsubTypedBinary = 28;
inline constexpr uint8_t fsubAutoInc = 29;
inline constexpr uint8_t fsubFixed = 31;
inline constexpr uint8_t fsubWide = 32;

// Class-library data type numbers that the parameter rules name.
inline constexpr int kDataTypeString = 1;
inline constexpr int kDataTypeBlob = 15;
inline constexpr int kDataTypeTypedBinary = 21;
inline constexpr int kDataTypeFixedChar = 23;
// Texts longer than this travel as blobs.
inline constexpr size_t kMaxParamTextLength = 250;

// Engine type of a query parameter of the data type whose value, as text,
// has `textLength` characters: a string or fixed char longer than 250
// characters and the blob data types give BLOB; any other the table's type.
uint8_t ParamEngineType(int dataType, size_t textLength);
// 8 (a blob reference) for strings and fixed chars longer than 250 characters
// and for the blob data types; otherwise the parameter's own data size.
uint32_t ParamEngineSize(int dataType, size_t textLength, uint32_t dataSize);

}  // namespace ostrel
