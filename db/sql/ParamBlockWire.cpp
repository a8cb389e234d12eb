/*
 * Turns a TParamBlock into remote items and back. WriteParamBlock sends the count, every
 * descriptor, then each value with its indicator byte. For a BLOB it sends the value with its
 * length clamped to the stored bytes and its index zeroed, then the bytes as one more item.
 * ReadParamBlock copies the descriptors and packs the values into a fresh buffer in descriptor
 * order, giving each descriptor its new offset and each BLOB its new list index. It keeps only the
 * first fault and goes on reading, so every item of the block is consumed.
 */
#include "db/sql/ParamBlockWire.h"

#include <cstring>
#include <string>

#include "db/base/EngineErrors.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/FieldTypes.h"

namespace ostrel {
namespace {

// The 16-bit value offset stored at byte 90 of the descriptor.
uint16_t ValueOffset(const TFieldDesc& desc) { return LoadValue<uint16_t>(desc.Bytes.data() + kParamValueOffsetAt); }

}  // namespace

void WriteParamBlock(TRemoteWriter& writer, const TParamBlock* block) {
  const size_t count = block != nullptr ? block->Descriptors.size() : 0;
  writer.AddUInt16(static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) writer.AddItem(block->Descriptors[i].Data(), kFieldDescSize);
  for (size_t i = 0; i < count; ++i) {
    const TFieldDesc& desc = block->Descriptors[i];
    // The value size is one descriptor byte, so at most 255; the item adds the indicator byte,
    // e.g. an integer of size 4 goes as a 5-byte item.
    const size_t size = desc.Bytes[kFieldDescDataSizeOffset];
    const size_t offset = ValueOffset(desc);
    // The block was checked by its builder; a short buffer still sends zeros.
    std::vector<uint8_t> value(size + 1, 0);
    // Indicator and value are copied only when they lie wholly inside the buffer; otherwise the
    // item stays all zeros, which reads as NULL.
    if (offset + size + 1 <= block->Values.size()) std::memcpy(value.data(), block->Values.data() + offset, size + 1);
    if (desc.Type() != fldBlob) {
      writer.AddItem(value.data(), value.size());
      continue;
    }
    // In the item the indicator is byte 0, the length bytes 1 to 4 and the BLOB index bytes 5 to
    // 8; a value shorter than 8 bytes gives index 0.
    const uint32_t index = size >= 8 ? LoadValue<uint32_t>(value.data() + 5) : 0;
    // A NULL indicator or an index past the list sends length 0 and an empty bytes item.
    const bool present = value[0] == 1 && index < block->Blobs.size();
    uint32_t length = present ? LoadValue<uint32_t>(value.data() + 1) : 0;
    // The length is clamped so the bytes item never reads past the stored BLOB.
    if (present && length > block->Blobs[index].size()) length = static_cast<uint32_t>(block->Blobs[index].size());
    if (size >= 8) {
      StoreValue(value.data() + 1, length);
      StoreValue(value.data() + 5, uint32_t{0});  // no address crosses the wire
    }
    writer.AddItem(value.data(), value.size());
    // Each BLOB parameter has a bytes item, even an empty one, so the reader's item order stays in
    // step.
    writer.AddItem(present ? block->Blobs[index].data() : nullptr, length);
  }
}

TParamBlock ReadParamBlock(TRemoteReader& reader, std::string& fault) {
  TParamBlock block;
  // Only the first fault is kept; later ones are dropped.
  const auto note = [&fault](size_t position, const std::string& what) {
    if (fault.empty()) fault = "Parameter " + std::to_string(position) + ": " + what;
  };
  const uint16_t count = reader.ReadUInt16();
  if (count > kMaxParamDescriptors) reader.Fail();
  block.Descriptors.resize(count);
  for (TFieldDesc& desc : block.Descriptors) {
    const std::span<const uint8_t> item = reader.NextItem();
    if (item.size() != kFieldDescSize) reader.Fail();
    std::memcpy(desc.Data(), item.data(), kFieldDescSize);
  }
  for (size_t i = 0; i < count; ++i) {
    TFieldDesc& desc = block.Descriptors[i];
    const size_t size = desc.Bytes[kFieldDescDataSizeOffset];
    const std::span<const uint8_t> value = reader.NextItem();
    const bool blob = desc.Type() == fldBlob;
    // A BLOB's bytes item is taken before any check, so a refused value still leaves the reader at
    // the next parameter's item.
    const std::span<const uint8_t> bytes = blob ? reader.NextItem() : std::span<const uint8_t>();
    // A value skipped here adds nothing to the new buffer and no entry to the BLOB list.
    if (value.size() != size + 1) {
      note(i + 1, "value item does not have the value size");
      continue;
    }
    // The packed buffer, indicators included, may not pass kMaxParamValueBytes (65535).
    if (block.Values.size() + value.size() > kMaxParamValueBytes) {
      note(i + 1, "values exceed the value buffer");
      continue;
    }
    // Offsets are this block's own, whatever the sender's buffer looked like.
    StoreValue(desc.Data() + kParamValueOffsetAt, static_cast<uint16_t>(block.Values.size()));
    // Start of this value in the new buffer, used below to rewrite the BLOB index.
    const size_t at = block.Values.size();
    block.Values.insert(block.Values.end(), value.begin(), value.end());
    if (!blob) continue;
    if (size != 8) {
      note(i + 1, "BLOB value size is not 8");
      continue;
    }
    // A NULL BLOB states length 0, so it must arrive with an empty bytes item.
    const uint32_t stated = value[0] == 1 ? LoadValue<uint32_t>(value.data() + 1) : 0;
    if (bytes.size() != stated) note(i + 1, "BLOB bytes do not match the stated length");
    // The sender's index is replaced by the position the bytes take in this block's list (value
    // bytes 4 to 7, after the indicator and length).
    StoreValue(block.Values.data() + at + 5, static_cast<uint32_t>(block.Blobs.size()));
    block.Blobs.emplace_back(bytes.begin(), bytes.end());
  }
  // Count is set from the descriptors, so the two always agree.
  block.Count = count;
  return block;
}

}  // namespace ostrel
