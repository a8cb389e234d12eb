// The message frame of the remote mode, shared by the client session and the
// server so both ends build and check frames the same way.
//
// A message is a 10-byte header (total length 4, request code or reply status
// 2, payload length 4; little-endian) and a payload of items, each a 4-byte
// signed length and that many bytes. An Internet session sends the payload as
// one zlib stream; the receiver inflates it and then sees the plain items.
//
// Everything received is outside input: a frame's total must lie between 10
// and kRemoteFrameCap and agree with its payload length, every item must fit
// in what remains, fixed-size items must have exactly their size, texts at
// most 255 bytes, and inflating stops at the cap. A violation raises the
// error code the reader was given (the client reports OSTREL_UNCOMPRESS, the
// server OSTREL_REMOTEINVREQUEST), never allocates beyond the cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/base/EngineErrors.h"

namespace ostrel {

inline constexpr size_t kRemoteHeaderSize = 10;
// The largest frame either end sends or accepts, before and after inflating.
inline constexpr size_t kRemoteFrameCap = size_t{64} << 20;
// The deflate level of compressed frames (1 to 9; the reader takes any).
inline constexpr int kRemoteDeflateLevel = 1;
// Compressed frames whose payload is at most this long carry it in stored
// deflate blocks (still a zlib stream): deflating a request or a one-record
// reply saved a hundred bytes or so, less than a packet's headers, and the
// codec set up its tables (some 20 KB copied on each side) for every frame,
// which made an Internet lookup cost several times a LAN one.
inline constexpr size_t kRemoteStoredLimit = 512;
inline constexpr size_t kRemoteMaxText = 255;

struct TRemoteHeader {
  uint32_t Total = 0;
  uint16_t Code = 0;
  uint32_t Payload = 0;
};

// Reads a header from its 10 bytes; false when the total lies outside
// [10, cap] or the payload length is not total - 10.
bool DecodeRemoteHeader(const uint8_t* bytes, TRemoteHeader& header, size_t cap = kRemoteFrameCap);
// The total length of a frame from its first 4 bytes (unchecked).
uint32_t PeekRemoteTotal(const uint8_t* bytes);

// Builds one frame. Begin, then items, then Finish; the buffer is reused.
class TRemoteWriter {
 public:
  // Starts a frame with this request code or reply status and no items.
  void Begin(uint16_t code);
  uint16_t Code() const { return code_; }
  // Appends one item. Raises OSTREL_COMPRESS when the frame would exceed
  // the cap (nothing sent could be accepted by the peer).
  void AddItem(const void* data, size_t size);
  void AddBool(bool value) { AddUInt8(value ? 1 : 0); }
  void AddUInt8(uint8_t value) { AddFixed<1>(value); }
  void AddUInt16(uint16_t value) { AddFixed<2>(value); }
  void AddInt32(int32_t value) { AddFixed<4>(static_cast<uint32_t>(value)); }
  void AddInt64(int64_t value) { AddFixed<8>(static_cast<uint64_t>(value)); }
  // A text item; longer texts are cut to 255 bytes.
  void AddText(std::string_view text);
  // Fills the header and, when `compress`, deflates the payload. The result
  // stays valid until the next Begin.
  const std::vector<uint8_t>& Finish(bool compress);
  const std::vector<uint8_t>& Frame() const { return frame_; }
  // The payload appended so far (before Finish compresses it).
  size_t PayloadSize() const { return used_; }
  // Makes `frame` the finished frame again (a request sent once more).
  void Restore(uint16_t code, const std::vector<uint8_t>& frame) {
    code_ = code;
    used_ = 0;
    frame_ = frame;
  }
  // Overwrites the buffers (they may hold a password).
  void Wipe();

 private:
  // A number of `N` bytes as one item, little-endian. Every cursor state
  // and read-ahead entry is mostly such items: with room kept from earlier
  // frames they are written in place, without a call.
  template <size_t N>
  void AddFixed(uint64_t value) {
    if (body_.size() - used_ < 4 + N) MakeRoom(4 + N);
    uint8_t* at = body_.data() + used_;
    at[0] = static_cast<uint8_t>(N);
    at[1] = at[2] = at[3] = 0;
    for (size_t i = 0; i < N; ++i) at[4 + i] = static_cast<uint8_t>(value >> (8 * i));
    used_ += 4 + N;
  }
  // Room for `more` bytes after the payload; raises OSTREL_COMPRESS when
  // the payload would pass the cap. The room never passes it.
  void MakeRoom(size_t more);

  uint16_t code_ = 0;
  // The payload is the first used_ bytes of body_; the rest is room kept
  // from earlier frames, so adding an item is a copy, not a resize.
  std::vector<uint8_t> body_;
  size_t used_ = 0;
  std::vector<uint8_t> frame_;
};

// Reads the items of one received frame.
class TRemoteReader {
 public:
  // `failCode` is raised for every malformed frame or item.
  explicit TRemoteReader(TEngineErrorCode failCode = OSTREL_UNCOMPRESS) : failCode_(failCode) {}
  // Takes a whole frame (header included). When `compressed`, the payload is
  // inflated up to the cap. Raises the fail code for a bad header or a
  // payload that does not inflate.
  void Load(std::vector<uint8_t> frame, bool compressed, size_t cap = kRemoteFrameCap);
  // The same, leaving `frame` empty (its bytes wiped) but with its capacity,
  // so a connection receives every frame into one buffer: buffers of large
  // replies allocated and freed per request made the allocator return their
  // pages to the system and fault them in again each time.
  void LoadFrom(std::vector<uint8_t>& frame, bool compressed, size_t cap = kRemoteFrameCap);
  uint16_t Code() const { return header_.Code; }
  // The total length after inflating.
  size_t TotalSize() const { return kRemoteHeaderSize + length_; }
  size_t Remaining() const { return length_ - position_; }
  bool AtEnd() const { return Remaining() == 0; }

  // The next item; raises the fail code when its length is negative or
  // reaches past the end. The span lives until the next Load.
  std::span<const uint8_t> NextItem();
  // Copies the next item into `buffer` (at most `capacity` bytes; longer
  // items raise) and returns its length.
  size_t ReadItem(void* buffer, size_t capacity);
  // Fixed-size items: the item must have exactly that size.
  bool ReadBool() { return ReadUInt8() != 0; }
  uint8_t ReadUInt8();
  uint16_t ReadUInt16();
  int32_t ReadInt32();
  int64_t ReadInt64();
  // A text of at most 255 bytes.
  std::string ReadText();
  [[noreturn]] void Fail() const;
  void Wipe();

 private:
  void ReadFixed(void* out, size_t size);

  TEngineErrorCode failCode_;
  TRemoteHeader header_;
  // The payload is its first length_ bytes; the rest stays sized and zeroed
  // for the next frame, which inflates into it without zero-filling it anew.
  std::vector<uint8_t> payload_;
  size_t length_ = 0;
  size_t position_ = 0;
};

}  // namespace ostrel
