/*
 * Writes and reads the full-text parameters as frame items, the writer and the reader keeping one
 * order: the count, the words, then the space set and the include set.
 */
#include "db/engine/wire/RemoteTextParams.h"

namespace ostrel {

void AddRemoteTextParams(TRemoteWriter& w, bool hasStopWords, const std::vector<std::string>& stopWords,
                         const TCharSet& spaceChars, const TCharSet& includeChars) {
  // A count of -1 tells the reader that no list was given, so an empty list that was given (count
  // 0) stays distinct.
  w.AddInt32(hasStopWords ? static_cast<int32_t>(stopWords.size()) : -1);
  if (hasStopWords) {
    for (const std::string& word : stopWords) w.AddItem(word.data(), word.size());
  }
  for (const TCharSet* set : {&spaceChars, &includeChars}) {
    const std::string members = CharSetToStr(*set);
    w.AddItem(members.data(), members.size());
  }
}

TRemoteTextParams ReadRemoteTextParams(TRemoteReader& r) {
  TRemoteTextParams params;
  const int32_t words = r.ReadInt32();
  // The bound is checked before the loop, so a huge count cannot drive reads; -1 skips the loop.
  if (words < -1 || words > kMaxRemoteTextStopWords) r.Fail();
  params.HasStopWords = words >= 0;
  for (int32_t i = 0; i < words; ++i) params.StopWords.push_back(r.ReadText());
  for (TCharSet* set : {&params.SpaceChars, &params.IncludeChars}) {
    const std::span<const uint8_t> members = r.NextItem();
    if (members.size() > 256) r.Fail();
    *set = StrToCharSet(std::string(members.begin(), members.end()));
  }
  return params;
}

}  // namespace ostrel
