// The full-text parameter pages come from index files that may be damaged:
// parsing any chain either refuses it or yields parameters that write back
// to a stream which parses to the same parameters, and never reads outside
// the pages.
//
// Input: byte 0 is the number of pages (1..4); the rest fills the pages'
// payloads in order (cut or zero-padded). Page i links to page i + 1, the
// last page ends the chain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "db/engine/tables/FullTextParams.h"

namespace {

using TPages = std::vector<std::vector<uint8_t>>;

bool ParsePages(const TPages& pages, ostrel::TTextIndexParams& params) {
  size_t next = 1;
  return ostrel::ParseTextIndexParams(pages[0].data(), [&]() -> const uint8_t* {
    return next < pages.size() ? pages[next++].data() : nullptr;
  }, params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  if (size < 1) return 0;
  const size_t count = 1 + data[0] % 4;
  TPages pages(count, std::vector<uint8_t>(kParamPayloadSize, 0));
  size_t offset = 1;
  for (auto& page : pages) {
    if (offset >= size) break;
    const size_t n = std::min(size - offset, static_cast<size_t>(kParamPayloadSize));
    std::memcpy(page.data(), data + offset, n);
    offset += n;
  }
  TTextIndexParams params;
  if (!ParsePages(pages, params)) return 0;
  for (const auto& word : params.StopWords) {
    if (word.size() > kMaxStopWordLength) std::abort();
  }

  TPages written(1, std::vector<uint8_t>(kParamPayloadSize, 0));
  WriteTextIndexParams(params, written[0].data(), [&]() -> uint8_t* {
    written.emplace_back(kParamPayloadSize, 0);
    return written.back().data();
  });
  TTextIndexParams again;
  if (!ParsePages(written, again)) std::abort();
  if (again.StopWords != params.StopWords || !(again.SpaceChars == params.SpaceChars) ||
      !(again.IncludeChars == params.IncludeChars)) {
    std::abort();
  }
  return 0;
}
