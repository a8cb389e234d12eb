// TParamBlock: the parameter values of one execution of a statement.
//
// The query component and remote requests build one, the statement binds it
// to the parameter markers of its current statement. A block holds up to
// kMaxParamDescriptors descriptors in the engine's 768-byte field-descriptor
// layout (field number = position from 1, name, type at 84, subtype at 85,
// value size at 88, value decimals at 89, value offset at 90), one value
// buffer of at most kMaxParamValueBytes bytes and a list of BLOB byte
// strings. At its offset each parameter has a NULL-indicator byte (1 = a
// value, 0 = NULL) and then its value bytes. A BLOB's 8 value bytes are its
// 32-bit length and the 32-bit index of its bytes in the BLOB list: no
// address travels in a block.
//
// Nothing in a block is trusted: BindParams checks the whole block before it
// binds anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "db/storage/DataHeader.h"

namespace ostrel {

class TExpToken;

inline constexpr size_t kMaxParamDescriptors = 1024;
inline constexpr size_t kMaxParamValueBytes = 65535;
inline constexpr size_t kParamValueOffsetAt = 90;

struct TParamBlock {
  // The parameter count the caller states; checked against Descriptors.
  uint32_t Count = 0;
  std::vector<TFieldDesc> Descriptors;
  std::vector<uint8_t> Values;
  std::vector<std::vector<uint8_t>> Blobs;

  // Appends a parameter of the engine type with `size` value bytes copied
  // from `value` (nullptr: NULL), and raises Count. For fldBlob pass the
  // bytes as `value`/`size`; they go to the BLOB list. No checks here.
  void Add(uint8_t type, uint8_t subType, const void* value, uint32_t size, uint8_t decimals = 0);
  // Convenience forms.
  void AddInteger(int32_t value);
  void AddString(std::string_view text);
  void AddNull(uint8_t type, uint8_t size);

  // Replaces the value of parameter `position` (from 1) in place, as a
  // prepared statement's bind does: the type and value size stay, `size`
  // bytes come from `value` and the rest of the value is zero-filled
  // (nullptr: NULL). A statement run again and again then reuses one block
  // instead of building descriptors for every run. False, changing nothing,
  // for a position outside the block, a BLOB, or more bytes than the value
  // holds.
  bool SetValue(size_t position, const void* value, uint32_t size);
  bool SetInteger(size_t position, int32_t value) { return SetValue(position, &value, 4); }
};

// Raises OSTREL_OUTOFRANGE naming the first bad parameter position (or the
// count) when the block is malformed: more than kMaxParamDescriptors
// descriptors or a count that differs from them, a value buffer above
// kMaxParamValueBytes, an indicator or value outside the buffer, an
// indicator other than 0 or 1, a value size that does not fit the type, a
// string without its terminating zero, a BLOB index past the list or a
// length past its bytes.
void CheckParamBlock(const TParamBlock& block);

// Checks the block, then binds parameter i to marker i for the first
// min(count, markers) markers; every marker after them reads NULL (a value
// of an earlier run is never left in place). Binds nothing when the check
// raises.
void BindParams(const TParamBlock& block, const std::vector<TExpToken*>& markers);

}  // namespace ostrel
