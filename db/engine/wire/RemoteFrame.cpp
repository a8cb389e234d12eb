/*
 * Encodes and decodes remote frames: a 10-byte little-endian header followed by a payload of
 * length-prefixed items. TRemoteWriter gathers items in a reusable body buffer, and Finish copies
 * it, or deflates it, behind a header in frame_. TRemoteReader loads a whole frame, checks its
 * header, inflates the payload when asked, and hands out items with bounds checks that raise its
 * fail code. Both sides zero their buffers when wiping instead of freeing them.
 */
#include "db/engine/wire/RemoteFrame.h"

#include <algorithm>
#include <cstring>

#include "db/storage/Compression.h"

namespace ostrel {
namespace {

// Writes the low `size` bytes of value, lowest first: 0x0102 with size 2 gives 02 01.
void PutLE(uint8_t* out, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLE(const uint8_t* in, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

// Zeroes the bytes before clearing, since clear alone leaves the old contents in the kept
// capacity.
void WipeVector(std::vector<uint8_t>& bytes) {
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  bytes.clear();
}

}  // namespace

uint32_t PeekRemoteTotal(const uint8_t* bytes) {
  return static_cast<uint32_t>(GetLE(bytes, 4));
}

// Example: total 14 with payload 4 is accepted; payload 5, or a total of 9, returns false. The
// header fields are filled in even when the result is false.
bool DecodeRemoteHeader(const uint8_t* bytes, TRemoteHeader& header, size_t cap) {
  header.Total = static_cast<uint32_t>(GetLE(bytes, 4));
  header.Code = static_cast<uint16_t>(GetLE(bytes + 4, 2));
  header.Payload = static_cast<uint32_t>(GetLE(bytes + 6, 4));
  return header.Total >= kRemoteHeaderSize && header.Total <= cap &&
         header.Payload == header.Total - kRemoteHeaderSize;
}

void TRemoteWriter::Begin(uint16_t code) {
  code_ = code;
  used_ = 0;
  frame_.clear();
}

void TRemoteWriter::MakeRoom(size_t more) {
  constexpr size_t kLimit = kRemoteFrameCap - kRemoteHeaderSize;
  // Written as two tests so used_ + more cannot overflow. more is checked against the limit first,
  // which keeps kLimit - more from wrapping.
  if (more > kLimit || used_ > kLimit - more) {
    ReportEngineError(OSTREL_COMPRESS, {.Text = "message too large"});
  }
  const size_t end = used_ + more;
  // Growth at least doubles but stops at the limit: with 200 bytes of room, used 190 and more 20,
  // end is 210 and the body becomes 400 bytes.
  if (end > body_.size()) body_.resize(std::min(kLimit, std::max(end, 2 * body_.size())));
}

void TRemoteWriter::AddItem(const void* data, size_t size) {
  // Catches sizes so large that 4 + size could wrap before the check in MakeRoom.
  if (size > kRemoteFrameCap) MakeRoom(size);  // raises
  MakeRoom(4 + size);
  uint8_t* at = body_.data() + used_;
  PutLE(at, size, 4);
  if (size > 0) std::memcpy(at + 4, data, size);
  used_ += 4 + size;
}

void TRemoteWriter::AddText(std::string_view text) {
  AddItem(text.data(), std::min(text.size(), kRemoteMaxText));
}

const std::vector<uint8_t>& TRemoteWriter::Finish(bool compress) {
  // The header is reserved first and filled last, because its lengths are known only once the
  // payload, compressed or not, is in place.
  frame_.resize(kRemoteHeaderSize);
  if (compress && used_ <= kRemoteStoredLimit) {
    // Still a zlib stream, so any peer inflates it; see kRemoteStoredLimit.
    try {
      StoredAppend(body_.data(), used_, frame_);
    } catch (...) {
      ReportEngineError(OSTREL_COMPRESS);
    }
  } else if (compress) {
    // The fastest level: on replies of some kilobytes, level 9 cost several
    // times the LAN mode's whole request, for a few percent fewer bytes. Any
    // zlib stream inflates the same on the other side. The stream goes
    // straight behind the header, into the room earlier frames left.
    CompressDataAppend(body_.data(), used_, kRemoteDeflateLevel, frame_);
    if (frame_.size() > kRemoteFrameCap) {
      ReportEngineError(OSTREL_COMPRESS, {.Text = "message too large"});
    }
  } else {
    frame_.insert(frame_.end(), body_.data(), body_.data() + used_);
  }
  PutLE(frame_.data(), frame_.size(), 4);
  PutLE(frame_.data() + 4, code_, 2);
  // The payload length is written after compression, so it is the compressed size the receiver
  // checks against the total.
  PutLE(frame_.data() + 6, frame_.size() - kRemoteHeaderSize, 4);
  return frame_;
}

void TRemoteWriter::Wipe() {
  WipeVector(body_);
  used_ = 0;
  WipeVector(frame_);
}

void TRemoteReader::Fail() const {
  ReportEngineError(failCode_);
}

void TRemoteReader::Load(std::vector<uint8_t> frame, bool compressed, size_t cap) {
  LoadFrom(frame, compressed, cap);
}

void TRemoteReader::LoadFrom(std::vector<uint8_t>& frame, bool compressed, size_t cap) {
  // Clears the previous frame's state before anything can fail.
  Wipe();
  if (frame.size() < kRemoteHeaderSize || !DecodeRemoteHeader(frame.data(), header_, cap) ||
      header_.Total != frame.size()) {
    Fail();
  }
  if (compressed) {
    try {
      // The inflated payload may be at most the cap minus the header, so a small compressed frame
      // cannot expand without bound.
      UncompressDataInto(frame.data() + kRemoteHeaderSize, header_.Payload, cap - kRemoteHeaderSize,
                         payload_);
    } catch (const EOstrelEngineError&) {
      Fail();
    }
  } else {
    payload_.assign(frame.begin() + kRemoteHeaderSize, frame.end());
  }
  // The caller's buffer is wiped and cleared but keeps its capacity for the next receive.
  WipeVector(frame);
  length_ = payload_.size();
  // After inflating, the header's lengths describe the plain payload rather than the compressed
  // one.
  header_.Payload = static_cast<uint32_t>(length_);
  header_.Total = static_cast<uint32_t>(length_ + kRemoteHeaderSize);
}

std::span<const uint8_t> TRemoteReader::NextItem() {
  if (Remaining() < 4) Fail();
  const auto length = static_cast<int32_t>(GetLE(payload_.data() + position_, 4));
  // The length is read as signed, and a negative value fails. Comparing with Remaining() - 4
  // cannot wrap because at least 4 bytes remain; with 10 remaining, a length of 6 passes and 7
  // fails.
  if (length < 0 || static_cast<size_t>(length) > Remaining() - 4) Fail();
  const std::span<const uint8_t> item(payload_.data() + position_ + 4, static_cast<size_t>(length));
  // The position moves past the item only after both checks pass.
  position_ += 4 + static_cast<size_t>(length);
  return item;
}

size_t TRemoteReader::ReadItem(void* buffer, size_t capacity) {
  const std::span<const uint8_t> item = NextItem();
  if (item.size() > capacity) Fail();
  if (!item.empty()) std::memcpy(buffer, item.data(), item.size());
  return item.size();
}

void TRemoteReader::ReadFixed(void* out, size_t size) {
  const std::span<const uint8_t> item = NextItem();
  // A fixed-size item must have exactly `size` bytes; a longer or shorter one fails.
  if (item.size() != size) Fail();
  std::memcpy(out, item.data(), size);
}

uint8_t TRemoteReader::ReadUInt8() {
  uint8_t b = 0;
  ReadFixed(&b, 1);
  return b;
}

uint16_t TRemoteReader::ReadUInt16() {
  uint8_t b[2];
  ReadFixed(b, 2);
  return static_cast<uint16_t>(GetLE(b, 2));
}

int32_t TRemoteReader::ReadInt32() {
  uint8_t b[4];
  ReadFixed(b, 4);
  // Converts through uint32_t so the top bit becomes the sign.
  return static_cast<int32_t>(static_cast<uint32_t>(GetLE(b, 4)));
}

int64_t TRemoteReader::ReadInt64() {
  uint8_t b[8];
  ReadFixed(b, 8);
  return static_cast<int64_t>(GetLE(b, 8));
}

std::string TRemoteReader::ReadText() {
  const std::span<const uint8_t> item = NextItem();
  if (item.size() > kRemoteMaxText) Fail();
  return std::string(item.begin(), item.end());
}

void TRemoteReader::Wipe() {
  // Overwritten, not freed: the next frame's payload goes into these bytes.
  std::fill(payload_.begin(), payload_.end(), uint8_t{0});
  // Resetting length_ and position_ makes Remaining() zero, so a wiped reader fails on any read.
  length_ = 0;
  position_ = 0;
  header_ = {};
}

}  // namespace ostrel
