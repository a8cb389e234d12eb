// Conversions between the dataset model's field and index definitions and
// the engine's field and index descriptors, used to create a table from
// definitions, to read a table's index definitions, and to build filters on
// dataset fields.
#pragma once

#include <string>

#include "db/storage/DataHeader.h"
#include "db/storage/IndexHeader.h"
#include "platform/data/DbTypes.h"
#include "platform/data/FieldDefs.h"

namespace ostrel {

// Most key fields of one index definition.
inline constexpr int kMaxIndexDefFields = kMaxKeyFields;

// A zeroed descriptor with the name (cut to 30 characters), the engine type
// and subtype of the data type, and the size in the size byte (string,
// fixed char, bytes, varbytes) or the decimals byte (BCD). Sizes past a
// byte are kept at 255 so that the engine refuses them instead of taking a
// wrapped size.
TFieldDesc FieldDefToDesc(const std::string& name, platform::data::TFieldType dataType, int size);

// A zeroed index descriptor: name cut to 30 characters, the options'
// descending (all 16 per-field bytes set), case-insensitive and unique flags,
// the given key compression, and the key fields by the field numbers of the
// field definitions named in the ";"-separated list ("Field '%s' not found"
// for an unknown name). `component` names the raiser of the errors.
// Callers check the list's length first (at most 16 names).
TIndexDesc IndexDefToDesc(const std::string& name, platform::data::TIndexOptions options,
                          const std::string& fields, const platform::data::TFieldDefs& fieldDefs,
                          TKeyCompression compression = TKeyCompression::None,
                          const platform::data::TComponent* component = nullptr);

// Names in a ";"-separated field list (empty names are skipped).
int CountListNames(const std::string& fields);

// Engine type and subtype of a field's data type for filter columns and
// constants: fixed char 31, wide string 32, auto-increment 29, currency 21,
// memo 22, formatted memo 24, graphic 26, typed binary 28; {0, 0} for types
// the engine has no column of.
TEngineFieldType FilterEngineType(platform::data::TFieldType dataType);

}  // namespace ostrel
