// The dataset model's fixed message texts. Components above this layer
// raise some of them unchanged, so the texts are part of the interface.
#pragma once

namespace platform::data {

// Each %s is filled in order; StrToDate, for example, passes the rejected text as the single
// argument for SInvalidDate.
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
// Raised for operations that need an open dataset; the next text covers the reverse case.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
// Raised when a change is tried outside edit or insert state.
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* SCircularDataLink = "Circular data links are not allowed.";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";
// Three placeholders in order: field name, expected type name, actual type name.
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SFieldValueError = "Invalid value for field '%s'";
// The value text comes first and the field name second, the reverse of most field messages; the
// float and boolean texts use the same order.
inline constexpr const char* SInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char* SInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char* SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
// Four placeholders: value (unquoted), field name, lowest and highest allowed value.
inline constexpr const char* SFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SLookupInfoError = "Lookup information for field '%s' is incomplete";
// The three parse-failure texts are raised by StrToDate, StrToTime and StrToDateTime with the
// rejected text.
inline constexpr const char* SInvalidDate = "'%s' is not a valid date";
inline constexpr const char* SInvalidTime = "'%s' is not a valid time";
inline constexpr const char* SInvalidDateTime = "'%s' is not a valid date and time";
// Source variant type name first, then the target type name.
inline constexpr const char* SInvalidVarCast = "Could not convert variant of type (%s) into type (%s)";
inline constexpr const char* SBcdOverflow = "BCD overflow";
inline constexpr const char* SInvalidBcdValue = "'%s' is not a valid BCD value";
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SOperationAborted = "Operation aborted";
inline constexpr const char* SNotBlobField = "Field '%s' is not a blob field";
inline constexpr const char* SBlobNotSupported = "Blob streams are not supported by this dataset";
inline constexpr const char* SDataSourceFixed = "Operation not allowed in a DBCtrlGrid";
inline constexpr const char* SNoDataSet = "Missing DataSet property";
inline constexpr const char* SDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* SDuplicateName = "A component named %s already exists";
// The file name is shown in escaped double quotes, not single quotes like the field and index
// names.
inline constexpr const char* SCannotOpenFile = "Cannot open file \"%s\"";

}  // namespace platform::data
