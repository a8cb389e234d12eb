#include "db/storage/Compression.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "db/base/EngineErrors.h"

namespace ostrel {
namespace {

[[noreturn]] void Throw(const char* prefix, size_t limit, int code) {
  std::string text = std::string(prefix) + zError(code);
  if (text.size() > limit) text.resize(limit);
  throw ECompressionError(text);
}

// Each thread keeps its compression states and resets them between buffers.
// Setting a zlib deflate state up costs some 256 KB of zeroed memory; made
// and freed for every remote frame, that memory went back to the system and
// was faulted in again each time, with a TLB flush on every core, which made
// a request of a few hundred bytes cost milliseconds.
class TDeflater {
 public:
  ~TDeflater() {
    if (level_ >= -1) deflateEnd(&s_);
  }
  // A state ready for a new stream at the given level.
  z_stream& Start(int level) {
    if (level_ != level) {
      Drop();
      s_ = z_stream{};
      CheckCompressResult(deflateInit2(&s_, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY));
      level_ = level;
    } else if (deflateReset(&s_) != Z_OK) {
      Drop();
      return Start(level);
    }
    return s_;
  }
  // After a failure the state is set up afresh next time.
  void Drop() {
    if (level_ >= -1) deflateEnd(&s_);
    level_ = kNone;
  }

 private:
  static constexpr int kNone = -2;
  z_stream s_{};
  int level_ = kNone;
};

// The fastest level and every inflation run through ISA-L's igzip, which
// writes and reads the same zlib streams at about three times zlib's speed
// (on a 72 KB reply of records: level 1 deflate 50 us against 150 us,
// inflate 31 us against 99 us). Its states are large (some 80 KB each, and
// 84 KB of level-1 work space), so each thread makes them once, on first use.
struct TFastDeflater {
  isal_zstream stream;
  uint8_t levelBuffer[ISAL_DEF_LVL1_SMALL];
  // The stream is written here and then appended to the caller's buffer:
  // sizing that buffer to the compressor's bound zero-filled about as many
  // bytes as the input per frame, where the copy moves only the stream's.
  std::unique_ptr<uint8_t[]> out;
  size_t outSize = 0;
};

thread_local std::unique_ptr<TFastDeflater> tFastDeflater;
thread_local std::unique_ptr<inflate_state> tInflater;

thread_local TDeflater tDeflater;

// Drops the thread's state when a buffer's work ends by an exception, so a
// half-used stream is never reset and reused.
template <class T>
struct TDropOnThrow {
  T& state;
  bool done = false;
  ~TDropOnThrow() {
    if (!done) state.Drop();
  }
};

}  // namespace

int CheckCompressResult(int code) {
  if (code < 0) Throw("Compression error: ", 40, code);
  return code;
}

int CheckDecompressResult(int code) {
  if (code < 0) Throw("Decompression error: ", 42, code);
  return code;
}

namespace {

// The most bytes one stored deflate block holds.
constexpr size_t kStoredBlockMax = 65535;

// Inputs up to this size are coded with deflate's fixed Huffman codes.
// Building a block's own codes costs igzip some 3 to 15 us a frame, more than
// a request of a few hundred bytes costs in all and about as much as finding
// the matches of a 20 KB reply. On replies of records the fixed codes come
// out as small up to about 1 KB and some 15 % larger at 20 KB (9 % larger
// than zlib's level 1 gave); a scan's read-ahead of up to 128 short records
// and a block read of 100 stay below this limit. Larger replies get codes of
// their own, where the table pays off.
constexpr size_t kFixedCodesLimit = 32768;

// Level 1 through igzip: one stateless call, which falls back to stored
// blocks when the data does not shrink, so the zlib bound always holds it.
void FastCompressAppend(const void* input, size_t inputSize, std::vector<uint8_t>& output) {
  if (!tFastDeflater) tFastDeflater = std::make_unique<TFastDeflater>();
  TFastDeflater& state = *tFastDeflater;
  size_t room = std::min<size_t>(compressBound(static_cast<uLong>(inputSize)), UINT_MAX);
  for (;;) {
    if (state.outSize < room) {
      state.out.reset();
      state.outSize = 0;
      state.out.reset(new uint8_t[room]);
      state.outSize = room;
    }
    isal_zstream& s = state.stream;
    isal_deflate_stateless_init(&s);
    if (inputSize <= kFixedCodesLimit) {
      // igzip's level 0: a quicker match search, coded with the table it
      // is given instead of one built for the input.
      s.level = 0;
      isal_deflate_set_hufftables(&s, nullptr, IGZIP_HUFFTABLE_STATIC);
    } else {
      s.level = 1;
      s.level_buf = state.levelBuffer;
      s.level_buf_size = sizeof state.levelBuffer;
    }
    s.gzip_flag = IGZIP_ZLIB;
    s.end_of_stream = 1;
    s.flush = NO_FLUSH;
    s.next_in = static_cast<uint8_t*>(const_cast<void*>(input));
    s.avail_in = static_cast<uint32_t>(inputSize);
    s.next_out = state.out.get();
    s.avail_out = static_cast<uint32_t>(room);
    const int result = isal_deflate_stateless(&s);
    if (result == COMP_OK) {
      output.insert(output.end(), state.out.get(), state.out.get() + s.total_out);
      return;
    }
    if (result != STATELESS_OVERFLOW || room > UINT_MAX / 2) CheckCompressResult(Z_STREAM_ERROR);
    room *= 2;
  }
}

// A stream of stored blocks only (what StoredAppend writes for small
// frames) is copied out without the inflater, whose set-up copies some 20 KB
// of tables for every stream. False, with `output` untouched, for any other
// stream (compressed blocks, or a stored stream cut short or damaged): the
// inflater then reads it and reports what it finds. A stream that expands
// past `maxOutput` or whose check fails throws as the inflater would.
bool InflateStored(const uint8_t* bytes, size_t inputSize, size_t maxOutput, std::vector<uint8_t>& output) {
  size_t at = 2;
  size_t total = 0;
  for (bool final = false; !final;) {
    if (inputSize - at < 5 || ((bytes[at] >> 1) & 3) != 0) return false;
    final = (bytes[at] & 1) != 0;
    const size_t length = bytes[at + 1] | size_t{bytes[at + 2]} << 8;
    const size_t complement = bytes[at + 3] | size_t{bytes[at + 4]} << 8;
    if ((length ^ complement) != 0xFFFF || inputSize - at - 5 < length) return false;
    at += 5 + length;
    total += length;
  }
  if (inputSize - at < 4) return false;
  if (total > maxOutput) CheckDecompressResult(Z_BUF_ERROR);
  output.resize(total);
  size_t from = 2;
  for (size_t done = 0; from < at;) {
    const size_t length = bytes[from + 1] | size_t{bytes[from + 2]} << 8;
    if (length > 0) std::memcpy(output.data() + done, bytes + from + 5, length);
    done += length;
    from += 5 + length;
  }
  const uint32_t stored = uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
                          uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  if (isal_adler32(1, output.data(), total) != stored) CheckDecompressResult(Z_DATA_ERROR);
  return true;
}

}  // namespace

void StoredAppend(const void* input, size_t inputSize, std::vector<uint8_t>& output) {
  if (inputSize > UINT_MAX - 1024) CheckCompressResult(Z_BUF_ERROR);
  const auto* bytes = static_cast<const uint8_t*>(input);
  const size_t blocks = std::max<size_t>(1, (inputSize + kStoredBlockMax - 1) / kStoredBlockMax);
  size_t at = output.size();
  output.resize(at + 2 + blocks * 5 + inputSize + 4);
  uint8_t* out = output.data();
  // Deflate with a 32 KB window, no dictionary, check bits: 0x7801 % 31 == 0.
  out[at++] = 0x78;
  out[at++] = 0x01;
  size_t done = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t length = std::min(kStoredBlockMax, inputSize - done);
    out[at] = b + 1 == blocks ? 1 : 0;  // the final flag; block type 0 (stored)
    out[at + 1] = static_cast<uint8_t>(length);
    out[at + 2] = static_cast<uint8_t>(length >> 8);
    out[at + 3] = static_cast<uint8_t>(~length);
    out[at + 4] = static_cast<uint8_t>(~length >> 8);
    at += 5;
    if (length > 0) std::memcpy(out + at, bytes + done, length);
    at += length;
    done += length;
  }
  const uint32_t check = isal_adler32(1, bytes, inputSize);
  for (int i = 0; i < 4; ++i) out[at++] = static_cast<uint8_t>(check >> (24 - 8 * i));
}

void CompressAppend(const void* input, size_t inputSize, int level, std::vector<uint8_t>& output) {
  if (inputSize > UINT_MAX - 1024) CheckCompressResult(Z_BUF_ERROR);
  if (level == 1) {
    FastCompressAppend(input, inputSize, output);
    return;
  }
  const size_t base = output.size();
  TDropOnThrow<TDeflater> guard{tDeflater};
  z_stream& s = tDeflater.Start(level);
  // The bound holds the whole stream: one deflate call finishes it.
  size_t room = deflateBound(&s, static_cast<uLong>(inputSize));
  output.resize(base + room);
  s.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  s.avail_in = static_cast<uInt>(inputSize);
  s.next_out = output.data() + base;
  s.avail_out = static_cast<uInt>(room);
  while (CheckCompressResult(deflate(&s, Z_FINISH)) != Z_STREAM_END) {
    room += 256;
    output.resize(base + room);
    s.next_out = output.data() + base + s.total_out;
    s.avail_out = static_cast<uInt>(room - s.total_out);
  }
  output.resize(base + s.total_out);
  guard.done = true;
}

std::vector<uint8_t> CompressBuffer(const void* input, size_t inputSize, int level) {
  std::vector<uint8_t> output;
  CompressAppend(input, inputSize, level, output);
  return output;
}

void DecompressInto(const void* input, size_t inputSize, size_t maxOutput, std::vector<uint8_t>& output) {
  // A stream broken off leaves nothing behind, not even in the kept room.
  struct TEmptyOnThrow {
    std::vector<uint8_t>& bytes;
    bool done = false;
    ~TEmptyOnThrow() {
      if (done) return;
      std::fill(bytes.begin(), bytes.end(), uint8_t{0});
      bytes.clear();
    }
  } emptied{output};
  if (inputSize < 2 || inputSize > UINT_MAX - 1024) CheckDecompressResult(Z_BUF_ERROR);
  // The two header bytes are checked as zlib checks them: deflate with at
  // most a 32 KB window, the check bits, no preset dictionary. The deflate
  // data and the Adler-32 trailer after them are igzip's.
  const auto* bytes = static_cast<const uint8_t*>(input);
  const unsigned header = bytes[0] * 256u + bytes[1];
  if ((bytes[0] & 0x0F) != Z_DEFLATED || (bytes[0] >> 4) > 7 || header % 31 != 0 || (bytes[1] & 0x20) != 0) {
    CheckDecompressResult(Z_DATA_ERROR);
  }
  maxOutput = std::min<size_t>(maxOutput, UINT_MAX - 1);
  if (InflateStored(bytes, inputSize, maxOutput, output)) {
    emptied.done = true;
    return;
  }
  // One byte of room beyond the cap lets a stream that ends exactly at the cap
  // finish, while one that goes on is caught there.
  const size_t limit = maxOutput + 1;
  const size_t step = (inputSize + 255) & ~size_t{255};
  // The expansion starts in the bytes the buffer holds already (a caller
  // that reuses one keeps them from its earlier results): they are only
  // overwritten, where sizing a cleared buffer zero-filled the room for
  // every stream, more than the result itself when it had to grow.
  size_t size = std::min(std::max(output.size(), step), limit);
  if (output.size() < size) output.resize(size);
  if (!tInflater) tInflater = std::make_unique<inflate_state>();
  inflate_state& s = *tInflater;
  isal_inflate_init(&s);
  s.crc_flag = ISAL_ZLIB_NO_HDR_VER;
  s.next_in = const_cast<uint8_t*>(bytes + 2);
  s.avail_in = static_cast<uint32_t>(inputSize - 2);
  s.next_out = output.data();
  s.avail_out = static_cast<uint32_t>(size);
  for (;;) {
    if (isal_inflate(&s) != ISAL_DECOMP_OK) CheckDecompressResult(Z_DATA_ERROR);
    if (s.block_state == ISAL_BLOCK_FINISH) break;
    // Room left but the stream did not end: the input ran out first.
    if (s.avail_out != 0) CheckDecompressResult(Z_BUF_ERROR);
    if (size >= limit) CheckDecompressResult(Z_BUF_ERROR);  // expands past the cap
    const size_t grown = std::min(limit, std::max(size * 2, size + step));
    output.resize(grown);
    s.next_out = output.data() + s.total_out;
    s.avail_out = static_cast<uint32_t>(grown - s.total_out);
    size = grown;
  }
  if (s.total_out > maxOutput) CheckDecompressResult(Z_BUF_ERROR);
  output.resize(s.total_out);
  emptied.done = true;
}

std::vector<uint8_t> DecompressBuffer(const void* input, size_t inputSize, size_t maxOutput) {
  std::vector<uint8_t> output;
  DecompressInto(input, inputSize, maxOutput, output);
  return output;
}

std::vector<uint8_t> CompressData(const void* input, size_t inputSize, int level) {
  try {
    return CompressBuffer(input, inputSize, level);
  } catch (const ECompressionError&) {
  } catch (const std::bad_alloc&) {
  }
  ReportEngineError(OSTREL_COMPRESS);
}

void CompressDataAppend(const void* input, size_t inputSize, int level, std::vector<uint8_t>& output) {
  try {
    CompressAppend(input, inputSize, level, output);
    return;
  } catch (const ECompressionError&) {
  } catch (const std::bad_alloc&) {
  }
  ReportEngineError(OSTREL_COMPRESS);
}

std::vector<uint8_t> UncompressData(const void* input, size_t inputSize, size_t maxOutput) {
  std::vector<uint8_t> output;
  UncompressDataInto(input, inputSize, maxOutput, output);
  return output;
}

void UncompressDataInto(const void* input, size_t inputSize, size_t maxOutput, std::vector<uint8_t>& output) {
  try {
    DecompressInto(input, inputSize, maxOutput, output);
    return;
  } catch (const ECompressionError&) {
  } catch (const std::bad_alloc&) {
  }
  ReportEngineError(OSTREL_UNCOMPRESS);
}

}  // namespace ostrel
