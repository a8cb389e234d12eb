#include "db/storage/Compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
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

// Each thread keeps one deflate and one inflate state and resets it between
// buffers. Setting a state up costs some 256 KB (deflate) or 40 KB (inflate)
// of zeroed memory; made and freed for every remote frame, that memory went
// back to the system and was faulted in again each time, with a TLB flush on
// every core, which made a request of a few hundred bytes cost milliseconds.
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

class TInflater {
 public:
  ~TInflater() {
    if (ready_) inflateEnd(&s_);
  }
  z_stream& Start() {
    if (ready_ && inflateReset(&s_) == Z_OK) return s_;
    Drop();
    s_ = z_stream{};
    CheckDecompressResult(inflateInit(&s_));
    ready_ = true;
    return s_;
  }
  void Drop() {
    if (ready_) inflateEnd(&s_);
    ready_ = false;
  }

 private:
  z_stream s_{};
  bool ready_ = false;
};

thread_local TDeflater tDeflater;
thread_local TInflater tInflater;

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

void CompressAppend(const void* input, size_t inputSize, int level, std::vector<uint8_t>& output) {
  if (inputSize > UINT_MAX - 1024) CheckCompressResult(Z_BUF_ERROR);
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
  output.clear();
  if (inputSize == 0 || inputSize > UINT_MAX - 1024) CheckDecompressResult(Z_BUF_ERROR);
  maxOutput = std::min<size_t>(maxOutput, UINT_MAX - 1);
  // One byte of room beyond the cap lets a stream that ends exactly at the cap
  // finish, while one that goes on is caught there.
  const size_t limit = maxOutput + 1;
  const size_t step = (inputSize + 255) & ~size_t{255};
  // The room earlier calls left, up to four times the input (more would only
  // be zeroed here to be cut off again): it holds most replies in one go.
  size_t size = std::min(std::max(step, std::min(output.capacity(), 4 * step)), limit);
  output.resize(size);
  TDropOnThrow<TInflater> guard{tInflater};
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
  z_stream& s = tInflater.Start();
  s.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  s.avail_in = static_cast<uInt>(inputSize);
  s.next_out = output.data();
  s.avail_out = static_cast<uInt>(size);
  for (;;) {
    const int result = inflate(&s, Z_NO_FLUSH);
    if (result == Z_STREAM_END) break;
    if (result == Z_NEED_DICT) CheckDecompressResult(Z_DATA_ERROR);
    if (result != Z_BUF_ERROR) CheckDecompressResult(result);
    // Room left but the stream did not end: the input ran out first.
    if (s.avail_out != 0) CheckDecompressResult(Z_BUF_ERROR);
    if (size >= limit) CheckDecompressResult(Z_BUF_ERROR);  // expands past the cap
    const size_t grown = std::min(limit, std::max(size * 2, size + step));
    output.resize(grown);
    s.next_out = output.data() + s.total_out;
    s.avail_out = static_cast<uInt>(grown - s.total_out);
    size = grown;
  }
  if (s.total_out > maxOutput) CheckDecompressResult(Z_BUF_ERROR);
  output.resize(s.total_out);
  guard.done = true;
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
