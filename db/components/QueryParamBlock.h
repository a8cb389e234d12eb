// BuildQueryParamBlock: the parameter block a query component hands to its
// statement, made from the component's parameter collection.
//
// Each parameter becomes one descriptor in collection order (number from 1,
// name cut to 30 characters, engine type and subtype, value size, value
// decimals 4 for BCD) and one value behind a NULL-indicator byte in the
// block's value buffer. Texts over 250 characters and the blob data types
// travel as BLOB values (8 bytes: the 32-bit length and the index of the
// bytes in the block's BLOB list). A string or fixed-char value loses its
// trailing blanks first; an empty or all-blank one travels as NULL.
//
// Raises EDatabaseError, writing nothing: "No value for parameter '%s'" for
// a parameter whose data type has no engine type (an unset parameter); over
// kMaxParamDescriptors parameters; values and indicators over
// kMaxParamValueBytes bytes; a non-BLOB value over 255 bytes.
#pragma once

#include "db/sql/ParamBlock.h"
#include "platform/data/Params.h"

namespace platform::data {
class TComponent;
}

namespace ostrel {

inline constexpr const char* SNoParameterValue = "No value for parameter '%s'";
inline constexpr const char* STooManyParameters = "A query may have at most %d parameters, not %d";
inline constexpr const char* SParameterValuesTooLarge =
    "The parameter values need %d bytes; at most %d fit one statement";
inline constexpr const char* SParameterValueTooLarge = "The value of parameter '%s' is too large";

// An empty collection gives an empty block. `component` names the raiser.
TParamBlock BuildQueryParamBlock(const platform::data::TParams& params,
                                 const platform::data::TComponent* component = nullptr);

}  // namespace ostrel
