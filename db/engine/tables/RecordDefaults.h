// The default value of a field, from the default text of its descriptor.
//
// A new record starts with zeros and then takes, field by field, the value
// its default text stands for. The keywords CURRENT_DATE, CURRENT_TIME and
// CURRENT_TIMESTAMP (any case) take the moment the caller passes in, so the
// cursor decides which clock applies and tests can fix it.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/storage/DataHeader.h"
#include "db/storage/FieldTypes.h"

namespace ostrel {

// Writes the stored form of the default text into the 251-byte `value`
// buffer (cleared first) and returns true; returns false, with the buffer
// zeroed, for types that take no default (blob, bytes, varbytes, unknown).
// `now` is local days since 30 December 1899, the fraction the time of day.
//   string     the text itself, cut to 250 bytes
//   date       CURRENT_DATE: today; else the fixed date form
//   time       CURRENT_TIME: the time now; else the fixed time form
//   timestamp  CURRENT_TIMESTAMP: now; CURRENT_DATE: today at midnight;
//              CURRENT_TIME: the time now on 30 December 1899; else the
//              fixed date-time form
//   boolean    TRUE or FALSE (any case), stored 0 or 1
//   integers   decimal text within the field type's range
//   float      decimal text with "."
//   BCD        decimal text, stored with the field's decimals
// A text that is not a value of the type raises EConvertError.
bool DefaultTextToValue(const TFieldDesc& desc, std::string_view text, double now, uint8_t* value);

}  // namespace ostrel
