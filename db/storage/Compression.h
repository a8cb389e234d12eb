// Whole-buffer compression into standard zlib streams (RFC 1950) and back,
// for the payloads of remote requests and replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace ostrel {

// A failure inside CompressBuffer or DecompressBuffer, with the text
// "Compression error: " or "Decompression error: " and zlib's message for it,
// cut to 40 or 42 characters.
class ECompressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns a non-negative zlib result unchanged; throws ECompressionError for
// a negative one.
int CheckCompressResult(int code);
int CheckDecompressResult(int code);

// The whole input as one zlib stream (deflate, 32 KB window) at the given
// level; the result holds exactly the stream. Level 1, the remote frames'
// level, is ISA-L's igzip (some three times faster than zlib's level 1;
// inputs up to 32 KB take deflate's fixed codes); the other levels are
// zlib's (15-bit window, memory level 8, default strategy). Either way
// plain zlib inflates it. Throws
// ECompressionError (also for inputs of 4 GB or more).
std::vector<uint8_t> CompressBuffer(const void* input, size_t inputSize, int level);
// The same stream appended to `output` (what it held stays in front). The
// output's room is sized once from the compressor's bound and its capacity
// kept, so a caller that reuses one buffer allocates nothing per call.
void CompressAppend(const void* input, size_t inputSize, int level, std::vector<uint8_t>& output);

// The input as a zlib stream of stored deflate blocks (the bytes as they are,
// in blocks of at most 65535, then the Adler-32 check), appended to `output`:
// a stream any inflater takes, for inputs too small for compression to pay
// for setting it up. DecompressInto reads such a stream without the inflater.
void StoredAppend(const void* input, size_t inputSize, std::vector<uint8_t>& output);

// Expands one complete zlib stream, whoever wrote it (igzip inflates, after
// the header is checked as zlib checks it). The output grows geometrically but never
// beyond maxOutput bytes: a stream that expands to more, a truncated or
// corrupt stream, a stream that needs a preset dictionary, and an empty input
// all throw ECompressionError. Bytes after the end of the stream are ignored.
std::vector<uint8_t> DecompressBuffer(const void* input, size_t inputSize, size_t maxOutput);
// The same into `output`, which is replaced and keeps its capacity: the
// expansion starts in the room earlier calls left, so a reused buffer is
// neither regrown nor copied. Throws as DecompressBuffer; `output` is then
// empty.
void DecompressInto(const void* input, size_t inputSize, size_t maxOutput, std::vector<uint8_t>& output);

// CompressBuffer at level 9 unless told otherwise; any failure raises
// OSTREL_COMPRESS (15001) through ReportEngineError with no context.
std::vector<uint8_t> CompressData(const void* input, size_t inputSize, int level = 9);
// CompressAppend with the same error.
void CompressDataAppend(const void* input, size_t inputSize, int level, std::vector<uint8_t>& output);

// DecompressBuffer capped at maxOutput (the remote client passes its frame
// limit); any failure, the cap included, raises OSTREL_UNCOMPRESS (15002).
std::vector<uint8_t> UncompressData(const void* input, size_t inputSize, size_t maxOutput);
// DecompressInto with the same error.
void UncompressDataInto(const void* input, size_t inputSize, size_t maxOutput, std::vector<uint8_t>& output);

}  // namespace ostrel
