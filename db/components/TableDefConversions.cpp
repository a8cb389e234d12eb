/*
 * Turns dataset field and index definitions into zeroed engine descriptors, and maps dataset data
 * types onto engine type and subtype pairs for filters. Index building and name counting walk the
 * ";"-separated list through one shared helper, so an index gets exactly the names CountListNames
 * counts, in list order. Key field numbers are the 1-based positions of the definitions in the
 * given collection.
 */
#include "db/components/TableDefConversions.h"

#include <algorithm>

#include "db/components/OstrelTable.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/FieldTypes.h"
#include "platform/data/DbUtils.h"

namespace ostrel {

using namespace platform::data;

namespace {

// Calls visit once for each non-empty name, in order. For "a;;b;" it visits "a" (0..1), skips the
// empty piece at 2, visits "b" (3..4) and skips the empty tail at 5. An empty string visits
// nothing.
template <class F>
void ForEachListName(const std::string& fields, F visit) {
  size_t start = 0;
  // The <= lets the piece after the last ";" be visited; start passes size only once a piece has
  // ended at the string's end.
  while (start <= fields.size()) {
    size_t end = fields.find(';', start);
    if (end == std::string::npos) end = fields.size();
    if (end > start) visit(fields.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

int CountListNames(const std::string& fields) {
  int count = 0;
  ForEachListName(fields, [&](const std::string&) { ++count; });
  return count;
}

TFieldDesc FieldDefToDesc(const std::string& name, TFieldType dataType, int size) {
  TFieldDesc desc;
  desc.SetName(name.substr(0, TFieldDesc::kNameLength));
  const TEngineFieldType type = DataTypeToEngineType(dataType);
  desc.SetType(type.Type);
  desc.SetSubType(type.SubType);
  // A negative size becomes 0. Types outside the switch below drop the size.
  const auto byte = static_cast<uint8_t>(std::clamp(size, 0, 255));
  switch (dataType) {
    case ftString:
    case ftFixedChar:
    case ftBytes:
    case ftVarBytes:
      desc.SetSize(byte);
      break;
    case ftBCD:
      desc.SetDecimals(byte);
      break;
    default:
      break;
  }
  return desc;
}

TIndexDesc IndexDefToDesc(const std::string& name, TIndexOptions options, const std::string& fields,
                          const TFieldDefs& fieldDefs, TKeyCompression compression, const TComponent* component) {
  TIndexDesc desc;
  desc.SetName(name.substr(0, kMaxIndexNameLength));
  const bool descending = options.Contains(ixDescending);
  desc.SetDescending(descending);
  desc.SetCaseInsensitive(options.Contains(ixCaseInsensitive));
  desc.SetUnique(options.Contains(ixUnique));
  desc.SetCompression(compression);
  int count = 0;
  // Every name is checked against the field definitions, even names past kMaxIndexDefFields. Those
  // names are then skipped instead of stored.
  ForEachListName(fields, [&](const std::string& field) {
    const int i = fieldDefs.IndexOf(field);
    if (i < 0) DatabaseErrorFmt(SLookupFieldNotFound, {field}, component);
    if (count >= kMaxIndexDefFields) return;
    // IndexOf counts from 0 and the descriptor holds 1-based field numbers, so the third
    // definition becomes 3.
    desc.SetFieldNumber(count, static_cast<uint16_t>(i + 1));
    ++count;
  });
  desc.SetFieldCount(static_cast<uint8_t>(count));
  for (int i = 0; i < kMaxKeyFields; ++i) desc.SetFieldDescending(i, descending);
  return desc;
}

// Guid travels as a plain string. Only the subtype tells fixed and wide strings, auto-increment,
// money and the blob kinds apart from their base type.
TEngineFieldType FilterEngineType(TFieldType dataType) {
  switch (dataType) {
    case ftString:
    case ftGuid:
      return {fldString, 0};
    case ftFixedChar:
      return {fldString, fsubFixed};
    case ftWideString:
      return {fldString, fsubWide};
    case ftSmallint:
      return {fldSmallInt, 0};
    case ftInteger:
      return {fldInteger, 0};
    case ftAutoInc:
      return {fldInteger, fsubAutoInc};
    case ftWord:
      return {fldWord, 0};
    case ftBoolean:
      return {fldBoolean, 0};
    case ftFloat:
      return {fldFloat, 0};
    case ftCurrency:
      return {fldFloat, fsubMoney};
    case ftBCD:
      return {fldBcd, 0};
    case ftDate:
      return {fldDate, 0};
    case ftTime:
      return {fldTime, 0};
    case ftDateTime:
      return {fldTimeStamp, 0};
    case ftBytes:
      return {fldBytes, 0};
    case ftVarBytes:
      return {fldVarBytes, 0};
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob:
    case ftOraClob:
      return {fldBlob, 0};
    case ftMemo:
      return {fldBlob, fsubMemo};
    case ftFmtMemo:
      return {fldBlob, fsubFmtMemo};
    case ftGraphic:
      return {fldBlob, fsubGraphic};
    case ftTypedBinary:
      return {fldBlob, fsubTypedBinary};
    case ftLargeint:
      return {fldLargeInt, 0};
    default:
      return {0, 0};
  }
}

}  // namespace ostrel
