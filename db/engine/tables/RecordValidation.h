// The validity checks of one field value: required, minimum and maximum.
//
// Limits are texts in the engine's fixed forms (FixedText.h) kept in the
// field descriptor; each check compares the stored value with the parsed
// limit by the field's type. A null value is compared as the zero value of
// its type, so a minimum above zero refuses a null field.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/base/EngineErrors.h"
#include "db/storage/DataHeader.h"

namespace ostrel {

// -1, 0 or 1 as the stored value (in a 251-byte buffer) sorts before, equal
// to or after the limit text. Strings compare in the table's collation,
// case-sensitively; blob, boolean, bytes and varbytes always give 0. A limit
// text that is not a value of the type raises EConvertError.
int CompareWithLimit(const TFieldDesc& desc, const uint8_t* value, std::string_view limit,
                     uint16_t languageId, uint16_t sortId);

// The first check the value fails, in the order required, minimum, maximum:
// OSTREL_REQDERR, OSTREL_MINVALERR or OSTREL_MAXVALERR; OSTREL_NONE when it
// passes. `value` holds zeros when `isNull`.
TEngineErrorCode CheckFieldValidity(const TFieldDesc& desc, const uint8_t* value, bool isNull,
                                    uint16_t languageId, uint16_t sortId);

// Whether the descriptor carries any check at all.
bool HasValidityCheck(const TFieldDesc& desc);

}  // namespace ostrel
