// The full-text parameters as request or reply items: the stop-word count
// (-1 when no list is given), each word as an item, then the space and the
// include characters, each as one item of its members in ascending order.
// Table creation and restructuring send them; a cursor's load reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/engine/wire/RemoteFrame.h"
#include "db/storage/TextUtils.h"

namespace ostrel {

// Stop words one message may carry.
inline constexpr int32_t kMaxRemoteTextStopWords = 65536;

struct TRemoteTextParams {
  bool HasStopWords = false;
  std::vector<std::string> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
};

void AddRemoteTextParams(TRemoteWriter& w, bool hasStopWords, const std::vector<std::string>& stopWords,
                         const TCharSet& spaceChars, const TCharSet& includeChars);
// Raises the reader's fail code for a count beyond the bound or a set item
// longer than 256 members.
TRemoteTextParams ReadRemoteTextParams(TRemoteReader& r);

}  // namespace ostrel
