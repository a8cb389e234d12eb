// Named options of the cursor's and the shared table's operations, so that a
// call says what it asks for instead of passing a row of bools or a number.
#pragma once

#include <cstdint>

namespace ostrel {

// What a flush of buffered changes does (TDataCursor::FlushBuffers,
// TDataTable::FlushBuffers). Combine with `|`.
enum class TFlushFlag : uint8_t {
  // Cursor form: write now even on an exclusive cursor, which otherwise only
  // marks the headers changed and leaves writing to the close.
  Force = 1 << 0,
  // Shrink the caches to the session's buffer settings afterwards.
  Trim = 1 << 1,
  // The data, index or blob header is written (or, inside a transaction,
  // marked changed) even when nothing else in its file changed.
  DataHeader = 1 << 2,
  IndexHeader = 1 << 3,
  BlobHeader = 1 << 4,
  // Table form: ask the OS to put the written files on disk as well.
  ToDisk = 1 << 5,
};

class TFlushFlags {
 public:
  constexpr TFlushFlags() = default;
  constexpr TFlushFlags(TFlushFlag flag)
      : bits_(static_cast<uint8_t>(flag)) {}  // NOLINT: implicit on purpose
  constexpr bool Has(TFlushFlag flag) const { return (bits_ & static_cast<uint8_t>(flag)) != 0; }
  // The flag added when `on`, else the set unchanged (for conditions).
  constexpr TFlushFlags With(TFlushFlag flag, bool on = true) const {
    TFlushFlags out = *this;
    if (on) out.bits_ = static_cast<uint8_t>(out.bits_ | static_cast<uint8_t>(flag));
    return out;
  }
  constexpr TFlushFlags operator|(TFlushFlags other) const {
    TFlushFlags out = *this;
    out.bits_ = static_cast<uint8_t>(bits_ | other.bits_);
    return out;
  }
  constexpr bool operator==(const TFlushFlags&) const = default;

 private:
  uint8_t bits_ = 0;
};

constexpr TFlushFlags operator|(TFlushFlag a, TFlushFlag b) {
  return TFlushFlags(a) | TFlushFlags(b);
}

// Which way a record read moves, so that the data file can read ahead (and a
// natural-order scan can fill its run of records) in that direction.
enum class TReadHint : uint8_t {
  None = 0,      // a jump or a positioned read (search, bookmark, begin/end): no read-ahead
  Forward = 1,   // a step to the next record
  Backward = 2,  // a step to the previous record
};

// Kinds of the cursor's progress reports (TDataCursor::TProgressHook).
enum class TProgressKind : uint8_t {
  // The percent (0..100) of an index build's pass over the records.
  IndexBuild = 4,
};

}  // namespace ostrel
