/*
 * Reads and writes a table's full-text parameters as a stream laid over a chain of pages. The
 * stream holds a stop-word count, then each stop word, then the space and include character sets,
 * each run of bytes led by its length. Reader and writer share one rule: an item that would pass
 * kParamPayloadSize on the current page starts at offset 0 of the next page, and the rest of the
 * page is left unused. Both sides must therefore call Fit with the same sizes in the same order.
 * Pages come from callbacks, and the reader fails when its callback gives none.
 */
#include "db/engine/tables/FullTextParams.h"

#include <algorithm>
#include <cstring>

namespace ostrel {

namespace {

class TStreamReader {
 public:
  TStreamReader(const uint8_t* first, const TParamPageNext& next) : page_(first), next_(next) {}

  // Moves to the next page when `size` bytes do not fit on this one.
  bool Fit(uint32_t size) {
    if (pos_ + size <= kParamPayloadSize) return true;
    // An empty callback or a null page ends the read with failure; the size is not checked again
    // on the fresh page, so callers bound it by maxLength.
    page_ = next_ ? next_() : nullptr;
    pos_ = 0;
    return page_ != nullptr;
  }
  bool ReadInt(int32_t& value) {
    if (!Fit(4)) return false;
    std::memcpy(&value, page_ + pos_, 4);
    pos_ += 4;
    return true;
  }
  // A length item followed by its bytes; at most `keep` bytes are copied.
  bool ReadBytes(uint32_t maxLength, std::string& out) {
    int32_t length = 0;
    if (!ReadInt(length)) return false;
    // A negative length, or one above maxLength, fails before any bytes are read.
    if (length < 0 || static_cast<uint32_t>(length) > maxLength) return false;
    if (!Fit(static_cast<uint32_t>(length))) return false;
    out.assign(reinterpret_cast<const char*>(page_ + pos_), static_cast<size_t>(length));
    pos_ += static_cast<uint32_t>(length);
    return true;
  }

 private:
  const uint8_t* page_;
  // The callback is held by reference, so the reader must not outlive the caller's callback
  // object.
  const TParamPageNext& next_;
  uint32_t pos_ = 0;
};

bool ReadSet(TStreamReader& reader, TCharSet& set) {
  std::string bytes;
  if (!reader.ReadBytes(kParamPayloadSize, bytes)) return false;
  set = TCharSet{};
  // The set is cleared first: a shorter stored run leaves the rest zero, and a longer one is cut
  // to the size of Words.
  std::memcpy(set.Words, bytes.data(), std::min<size_t>(bytes.size(), sizeof(set.Words)));
  return true;
}

class TStreamWriter {
 public:
  TStreamWriter(uint8_t* first, const TParamPageAppend& next) : page_(first), next_(next) {}

  void Fit(uint32_t size) {
    if (pos_ + size <= kParamPayloadSize) return;
    // A new page starts at offset 0; whatever was left on the old page stays unused, as the reader
    // expects.
    page_ = next_();
    pos_ = 0;
  }
  void WriteInt(int32_t value) {
    Fit(4);
    std::memcpy(page_ + pos_, &value, 4);
    pos_ += 4;
  }
  void WriteBytes(const void* bytes, uint32_t length) {
    // The length is written even when it is zero, so the reader still finds an empty run.
    WriteInt(static_cast<int32_t>(length));
    Fit(length);
    if (length > 0) std::memcpy(page_ + pos_, bytes, length);
    pos_ += length;
  }

 private:
  uint8_t* page_;
  const TParamPageAppend& next_;
  uint32_t pos_ = 0;
};

}  // namespace

bool ParseTextIndexParams(const uint8_t* firstPage, const TParamPageNext& nextPage, TTextIndexParams& params) {
  // The output is reset first, so nothing from an earlier value mixes in; after a failure it holds
  // what was read before the failure.
  params = TTextIndexParams{};
  if (firstPage == nullptr) return false;
  TStreamReader reader(firstPage, nextPage);
  int32_t count = 0;
  // A negative count fails the parse instead of being read as zero words.
  if (!reader.ReadInt(count) || count < 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    std::string word;
    if (!reader.ReadBytes(kMaxStopWordLength, word)) return false;
    params.StopWords.push_back(std::move(word));
  }
  return ReadSet(reader, params.SpaceChars) && ReadSet(reader, params.IncludeChars);
}

void WriteTextIndexParams(const TTextIndexParams& params, uint8_t* firstPage, const TParamPageAppend& nextPage) {
  TStreamWriter writer(firstPage, nextPage);
  writer.WriteInt(static_cast<int32_t>(params.StopWords.size()));
  for (const std::string& word : params.StopWords) {
    // Longer stop words are cut to kMaxStopWordLength, so the reader's limit on each word is never
    // exceeded.
    writer.WriteBytes(word.data(), static_cast<uint32_t>(std::min<size_t>(word.size(), kMaxStopWordLength)));
  }
  // The whole Words array is written, so ReadSet gets the set back byte for byte.
  writer.WriteBytes(params.SpaceChars.Words, sizeof(params.SpaceChars.Words));
  writer.WriteBytes(params.IncludeChars.Words, sizeof(params.IncludeChars.Words));
}

}  // namespace ostrel
