/*
 * Builds the engine's parameter block for a query: one field descriptor per parameter and one
 * value buffer in which each parameter takes an indicator byte followed by its value. PlanParam
 * first works out every type, subtype and size, and the count and total size are checked against
 * their limits; only then is the block filled, so a refused block is never half built. Blob values
 * are kept apart in Blobs, with their length and position in that list written into the value
 * slot.
 */
#include "db/components/QueryParamBlock.h"

#include <cstring>
#include <string>

#include "db/storage/FieldSizes.h"
#include "db/storage/FieldTypes.h"
#include "platform/data/DbUtils.h"

namespace ostrel {

using namespace platform::data;

namespace {

bool IsTextType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftGuid || type == ftMemo ||
         type == ftFmtMemo;
}

// What one parameter will take in the block, worked out before anything is
// written so that a refused block leaves no half-built state.
struct TPlan {
  uint8_t Type = 0;
  uint8_t SubType = 0;
  uint32_t Size = 0;
};

TPlan PlanParam(const TParam& param, const TComponent* component) {
  const TFieldType dataType = param.DataType();
  // Only non-null text values have a length; it is passed to both the type and the size choice.
  const size_t textLength = IsTextType(dataType) && !param.IsNull() ? param.AsString().size() : 0;
  TPlan plan;
  plan.Type = ParamEngineType(dataType, textLength);
  if (plan.Type == fldUnknown) DatabaseErrorFmt(SNoParameterValue, {param.Name()}, component);
  const uint8_t tableSubType = DataTypeToEngineType(dataType).SubType;
  // A blob keeps only the listed subtypes; any other gets subtype 0.
  if (plan.Type == fldBlob) {
    const bool blobSubType = tableSubType == fsubMemo || tableSubType == fsubFmtMemo ||
                             tableSubType == fsubGraphic || tableSubType == fsubTypedBinary;
    plan.SubType = blobSubType ? tableSubType : 0;
  } else {
    plan.SubType = tableSubType;
  }
  plan.Size = ParamEngineSize(dataType, textLength, static_cast<uint32_t>(param.GetDataSize()));
  // A NULL bytes value has no data, but its slot still needs a size.
  if ((plan.Type == fldBytes || plan.Type == fldVarBytes) && plan.Size == 0) plan.Size = 1;
  // The descriptor keeps the value size in one byte.
  if (plan.Size > 255) DatabaseErrorFmt(SParameterValueTooLarge, {param.Name()}, component);
  return plan;
}

}  // namespace

TParamBlock BuildQueryParamBlock(const TParams& params, const TComponent* component) {
  TParamBlock block;
  const int count = params.Count();
  if (count == 0) return block;
  if (static_cast<size_t>(count) > kMaxParamDescriptors)
    DatabaseErrorFmt(STooManyParameters, {static_cast<int64_t>(kMaxParamDescriptors), int64_t{count}}, component);
  std::vector<TPlan> plans;
  plans.reserve(static_cast<size_t>(count));
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    plans.push_back(PlanParam(params[i], component));
    // Each slot is the value size plus one indicator byte. Example: sizes 4 and 8 need 5 + 9 = 14
    // bytes, at offsets 0 and 5.
    total += plans.back().Size + 1;
  }
  if (total > kMaxParamValueBytes)
    DatabaseErrorFmt(SParameterValuesTooLarge,
                     {static_cast<int64_t>(total), static_cast<int64_t>(kMaxParamValueBytes)}, component);

  block.Count = static_cast<uint32_t>(count);
  block.Descriptors.resize(static_cast<size_t>(count));
  // Zeroed, so an indicator of 0 marks NULL and null parameters need no writing.
  block.Values.assign(total, 0);
  size_t offset = 0;
  std::vector<uint8_t> data;
  for (int i = 0; i < count; ++i) {
    const TParam& param = params[i];
    const TPlan& plan = plans[static_cast<size_t>(i)];
    TFieldDesc& desc = block.Descriptors[static_cast<size_t>(i)];
    desc.SetFieldNumber(static_cast<uint16_t>(i + 1));
    desc.SetName(param.Name().substr(0, TFieldDesc::kNameLength));
    desc.SetType(plan.Type);
    desc.SetSubType(plan.SubType);
    desc.Bytes[kFieldDescDataSizeOffset] = static_cast<uint8_t>(plan.Size);
    if (plan.Type == fldBcd) desc.Bytes[kFieldDescDataDecimalsOffset] = 4;
    // The slot's offset goes into the descriptor as 16 bits.
    StoreValue(desc.Bytes.data() + kParamValueOffsetAt, static_cast<uint16_t>(offset));
    uint8_t* indicator = block.Values.data() + offset;
    uint8_t* value = indicator + 1;
    if (plan.Type == fldBlob) {
      if (!param.IsNull()) {
        const std::string bytes = param.Value().AsString();
        // The blob slot holds the byte count, then the index into Blobs, as 32-bit values.
        StoreValue(value, static_cast<uint32_t>(bytes.size()));
        StoreValue(value + 4, static_cast<uint32_t>(block.Blobs.size()));
        block.Blobs.emplace_back(bytes.begin(), bytes.end());
        *indicator = 1;
      }
    } else if (!param.IsNull()) {
      // The scratch buffer is at least the slot size, so the copy never reads past it when
      // GetDataSize is smaller; longer data is cut to the slot.
      data.assign(std::max<size_t>(static_cast<size_t>(param.GetDataSize()), plan.Size), 0);
      param.GetData(data.data());
      std::memcpy(value, data.data(), plan.Size);
      *indicator = 1;
      if (plan.Type == fldString) {
        // Trailing blanks are not part of a text value; nothing left is NULL.
        size_t length = strnlen(reinterpret_cast<const char*>(value), plan.Size);
        while (length > 0 && value[length - 1] == ' ') value[--length] = 0;
        if (length == 0) *indicator = 0;
      }
    }
    offset += plan.Size + 1;
  }
  return block;
}

}  // namespace ostrel
