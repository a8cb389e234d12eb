/*
 * Builds and checks the parameter blocks that carry a statement's parameter values, and copies
 * those values into the expression's parameter markers. Add appends one descriptor per parameter
 * and lays its value into the shared Values buffer as one NULL indicator byte followed by the
 * value's bytes. BLOB bytes are kept apart in Blobs and reached through an index stored in the
 * value. SetValue rewrites a value in place later. BindParams first runs CheckParamBlock, which
 * validates the counts, the buffer's size and every descriptor against the buffer, so the copying
 * that follows reads only inside it.
 */
#include "db/sql/ParamBlock.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "db/base/EngineErrors.h"
#include "db/expr/ExpToken.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/FieldTypes.h"

namespace ostrel {

namespace {

// Raises OSTREL_OUTOFRANGE with the 1-based position in the text and never returns, so each check
// after a call can rely on the earlier ones having passed.
[[noreturn]] void RaiseBadParam(size_t position, std::string_view what) {
  ReportEngineError(OSTREL_OUTOFRANGE,
                    {.Text = "Parameter " + std::to_string(position) + ": " + std::string(what)});
}

uint8_t ValueSizeOf(const TFieldDesc& desc) { return desc.Bytes[kFieldDescDataSizeOffset]; }
uint16_t ValueOffsetOf(const TFieldDesc& desc) { return LoadValue<uint16_t>(desc.Bytes.data() + kParamValueOffsetAt); }

// The value size a fixed-size type must have; 0 for the sized types
// (string, bytes, varbytes) and for type codes the engine does not know.
uint8_t FixedValueSize(uint8_t type) {
  switch (type) {
    case fldDate: case fldInteger: case fldTime: return 4;
    case fldBoolean: case fldSmallInt: case fldWord: return 2;
    case fldFloat: case fldTimeStamp: case fldLargeInt: case fldBlob: return 8;
    // The BCD size is whatever ComputeDataSize gives a fresh BCD descriptor, so it matches the
    // size the engine computes for such a field.
    case fldBcd: {
      TFieldDesc d;
      d.SetType(fldBcd);
      d.ComputeDataSize();
      return d.DataSize();
    }
    default: return 0;
  }
}

bool IsSizedType(uint8_t type) { return type == fldString || type == fldBytes || type == fldVarBytes; }

// Checks the descriptor at index i against the block; messages name it by its 1-based position.
void CheckOne(const TParamBlock& block, size_t i) {
  const size_t position = i + 1;
  const TFieldDesc& desc = block.Descriptors[i];
  const uint8_t type = desc.Type();
  const size_t size = ValueSizeOf(desc);
  const size_t offset = ValueOffsetOf(desc);
  // A type passes only when it is one of the sized types or has a fixed size, so an unknown code
  // fails here before the size test.
  if (!IsSizedType(type) && FixedValueSize(type) == 0) RaiseBadParam(position, "unknown value type");
  if (IsSizedType(type) ? size == 0 : size != FixedValueSize(type))
    RaiseBadParam(position, "value size does not fit its type");
  // The indicator byte at offset and the size bytes after it must all lie inside Values; for
  // example, offset 5 and size 3 need at least 9 bytes.
  if (offset + 1 + size > block.Values.size()) RaiseBadParam(position, "value lies outside the value buffer");
  const uint8_t* indicator = block.Values.data() + offset;
  if (*indicator > 1) RaiseBadParam(position, "NULL indicator is neither 0 nor 1");
  // A NULL value's bytes are not inspected further.
  if (*indicator == 0) return;
  const uint8_t* value = indicator + 1;
  if (type == fldString && std::memchr(value, 0, size) == nullptr)
    RaiseBadParam(position, "string value is not terminated");
  // A BLOB's 8 value bytes hold its length, then its index into Blobs; both are checked here so
  // that BindParams can copy the bytes without further tests.
  if (type == fldBlob) {
    const uint32_t length = LoadValue<uint32_t>(value);
    const uint32_t index = LoadValue<uint32_t>(value + 4);
    if (index >= block.Blobs.size()) RaiseBadParam(position, "BLOB index past the BLOB list");
    if (length > block.Blobs[index].size()) RaiseBadParam(position, "BLOB length past its bytes");
  }
}

}  // namespace

void TParamBlock::Add(uint8_t type, uint8_t subType, const void* value, uint32_t size, uint8_t decimals) {
  // Built in place: a descriptor is 768 bytes, and a block is built anew
  // for every execution of a statement.
  if (Descriptors.empty()) {
    // Most statements take a few parameters: room for them at once spares
    // copying descriptors while the list grows.
    Descriptors.reserve(4);
    Values.reserve(64);
  }
  // Parameters are numbered from 1, so the third one added gets field number 3 and the name
  // Param3.
  const size_t number = Descriptors.size() + 1;
  TFieldDesc& desc = Descriptors.emplace_back();
  desc.SetFieldNumber(static_cast<uint16_t>(number));
  // A block is built for every execution: the name goes without a string.
  char name[16] = "Param";
  // The name's length comes from the end pointer that to_chars returns, so no terminating zero is
  // written; number 12 gives the 7 characters Param12.
  const auto end = std::to_chars(name + 5, name + sizeof name, number).ptr;
  desc.SetName(std::string_view(name, static_cast<size_t>(end - name)));
  desc.SetType(type);
  desc.SetSubType(subType);
  // In Values a BLOB holds only its 4-byte length and its 4-byte index into Blobs; the bytes
  // themselves go to Blobs.
  const uint32_t valueSize = type == fldBlob ? 8 : size;
  desc.Bytes[kFieldDescDataSizeOffset] = static_cast<uint8_t>(valueSize);
  desc.Bytes[kFieldDescDataDecimalsOffset] = decimals;
  // The stored offset is that of the indicator byte, which is the buffer's size before this
  // parameter; after AddInteger on an empty block, the next parameter's offset is 5 (1 indicator
  // byte plus 4 value bytes).
  StoreValue(desc.Bytes.data() + kParamValueOffsetAt, static_cast<uint16_t>(Values.size()));
  Values.push_back(value != nullptr ? 1 : 0);
  const size_t at = Values.size();
  // The value bytes start zeroed, so a NULL parameter leaves them all zero.
  Values.resize(at + valueSize, 0);
  if (value != nullptr) {
    if (type == fldBlob) {
      const auto* bytes = static_cast<const uint8_t*>(value);
      StoreValue(Values.data() + at, size);
      StoreValue(Values.data() + at + 4, static_cast<uint32_t>(Blobs.size()));
      Blobs.emplace_back(bytes, bytes + size);
    } else {
      std::memcpy(Values.data() + at, value, valueSize);
    }
  }
  ++Count;
}

void TParamBlock::AddInteger(int32_t value) { Add(fldInteger, 0, &value, 4); }

void TParamBlock::AddString(std::string_view text) {
  // The copy adds the terminating zero that CheckOne requires inside a string's value; "ab" is
  // stored as 3 bytes.
  std::string terminated(text);
  terminated.push_back('\0');
  Add(fldString, 0, terminated.data(), static_cast<uint32_t>(terminated.size()));
}

void TParamBlock::AddNull(uint8_t type, uint8_t size) {
  // Strings and the types without a fixed size take the caller's size, and fixed-size types take
  // their own, so a NULL integer gets 4 bytes whatever size is passed.
  Add(type, 0, nullptr, type == fldString ? size : (FixedValueSize(type) ? FixedValueSize(type) : size));
}

bool TParamBlock::SetValue(size_t position, const void* value, uint32_t size) {
  if (position == 0 || position > Descriptors.size()) return false;
  const TFieldDesc& desc = Descriptors[position - 1];
  const size_t offset = ValueOffsetOf(desc);
  const size_t valueSize = ValueSizeOf(desc);
  // Returns false and changes nothing for a position outside 1..count, a BLOB, a value longer than
  // the parameter's size, or a slot lying outside Values.
  if (desc.Type() == fldBlob || size > valueSize || offset + 1 + valueSize > Values.size()) return false;
  uint8_t* indicator = Values.data() + offset;
  *indicator = value != nullptr ? 1 : 0;
  if (value != nullptr) std::memcpy(indicator + 1, value, size);
  // Zeroes the bytes past the new value, or all of them when value is null; writing 2 bytes into a
  // 4-byte slot zeroes the last 2.
  std::memset(indicator + 1 + (value != nullptr ? size : 0), 0, valueSize - (value != nullptr ? size : 0));
  return true;
}

void CheckParamBlock(const TParamBlock& block) {
  if (block.Count > kMaxParamDescriptors || block.Descriptors.size() > kMaxParamDescriptors)
    ReportEngineError(OSTREL_OUTOFRANGE,
                      {.Text = "Parameter count " +
                               std::to_string(std::max<size_t>(block.Count, block.Descriptors.size())) +
                               " exceeds the limit of " + std::to_string(kMaxParamDescriptors)});
  // Count must equal the number of descriptors, since BindParams binds by Count while the checks
  // walk the descriptors.
  if (block.Count != block.Descriptors.size())
    ReportEngineError(OSTREL_OUTOFRANGE,
                      {.Text = "Parameter count " + std::to_string(block.Count) + " differs from the " +
                               std::to_string(block.Descriptors.size()) + " descriptors given"});
  if (block.Values.size() > kMaxParamValueBytes)
    ReportEngineError(OSTREL_OUTOFRANGE, {.Text = "Parameter value buffer exceeds " +
                                                  std::to_string(kMaxParamValueBytes) + " bytes"});
  for (size_t i = 0; i < block.Descriptors.size(); ++i) CheckOne(block, i);
}

void BindParams(const TParamBlock& block, const std::vector<TExpToken*>& markers) {
  CheckParamBlock(block);
  // Binds only as many parameters as there are markers; surplus descriptors are ignored.
  const size_t n = std::min<size_t>(block.Count, markers.size());
  for (size_t i = 0; i < n; ++i) {
    const TFieldDesc& desc = block.Descriptors[i];
    TExpToken* marker = markers[i];
    const uint8_t* indicator = block.Values.data() + ValueOffsetOf(desc);
    const uint8_t* value = indicator + 1;
    marker->DataType = desc.Type();
    marker->SubType = desc.SubType();
    marker->IsNull = *indicator == 0;
    // A non-BLOB value is copied with its size and decimals, and a NULL one still copies its
    // zeroed bytes.
    if (desc.Type() != fldBlob) {
      marker->SetDataSize(ValueSizeOf(desc));
      marker->Scale = desc.Bytes[kFieldDescDataDecimalsOffset];
      std::memcpy(marker->Value(), value, ValueSizeOf(desc));
      continue;
    }
    marker->Scale = 0;
    if (marker->IsNull) {
      marker->SetDataSize(0);
      continue;
    }
    const uint32_t length = LoadValue<uint32_t>(value);
    const std::vector<uint8_t>& bytes = block.Blobs[LoadValue<uint32_t>(value + 4)];
    // A memo keeps a terminating zero behind its text.
    marker->SetDataSize(static_cast<int32_t>(length + (desc.SubType() == fsubMemo ? 1 : 0)));
    // Zeroes the marker's whole value before the copy, so a memo's terminating zero at position
    // length comes from this fill.
    std::fill(marker->Value(), marker->Value() + marker->ValueCapacity(), 0);
    if (length > 0) std::memcpy(marker->Value(), bytes.data(), length);
  }
  // Markers past Count are only marked NULL; their type and value stay as they were.
  for (size_t i = n; i < markers.size(); ++i) markers[i]->IsNull = true;
}

}  // namespace ostrel
