// The stored form of a table's full-text parameters: the stop words and the
// space and include character sets of its text index, kept as one stream of
// items over a chain of parameter pages of the index file.
//
// Stream: a 4-byte little-endian signed stop-word count n at offset 0 of the
// first page; n times a 4-byte length L and L bytes of one word; then length
// 32 and the 32 bytes of the space set, length 32 and the include set. No
// item crosses a page: a length field or a run of bytes that would reach past
// the page's 4083 bytes of payload starts at offset 0 of the next page.
//
// These functions know nothing of pages, caches or cursors: the caller hands
// over payloads (TDataCursor walks the index file's chain, the fuzz target a
// vector of buffers), so the parser can be tested on any byte image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/storage/TextUtils.h"

namespace ostrel {

// Payload bytes of one parameter page.
inline constexpr uint32_t kParamPayloadSize = 4083;
// The longest stop word the stream may carry (a short string).
inline constexpr uint32_t kMaxStopWordLength = 255;

struct TTextIndexParams {
  std::vector<std::string> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
};

// Returns the payload (kParamPayloadSize bytes) of the page after the current
// one, or null when the chain ends there (or loops: the caller tracks the
// pages it visited and refuses one seen before).
using TParamPageNext = std::function<const uint8_t*()>;

// Parses the stream whose first page payload is `firstPage`. False when the
// stream is damaged: a negative count, a length outside 0..4083, a stop word
// longer than 255 bytes, or a chain that ends before the stream does. On
// false `params` holds what was read so far and must not be used.
bool ParseTextIndexParams(const uint8_t* firstPage, const TParamPageNext& nextPage, TTextIndexParams& params);

// Gives the payload of the page after the current one, to be written
// (allocated and linked by the caller when the chain is too short).
using TParamPageAppend = std::function<uint8_t*()>;

// Writes the stream from offset 0 of `firstPage` on. Words are cut to 255
// bytes. Bytes of a page after the last item written there are left as they
// were.
void WriteTextIndexParams(const TTextIndexParams& params, uint8_t* firstPage, const TParamPageAppend& nextPage);

}  // namespace ostrel
