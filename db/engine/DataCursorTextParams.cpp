// TDataCursor: the full-text parameters, kept by TCursorTextParams.
#include "db/engine/CursorTextParams.h"
#include "db/engine/DataCursor.h"
#include "db/engine/FullTextIndex.h"

namespace ostrel {

void TDataCursor::LoadTextIndexParams() {
  textParams_.Load(*this);
}

const TLanguageStringList& TDataCursor::GetStopWords() {
  textParams_.Load(*this);
  return textParams_.StopWords();
}

TCharSet TDataCursor::GetSpaceChars() {
  textParams_.Load(*this);
  return textParams_.SpaceChars();
}

TCharSet TDataCursor::GetIncludeChars() {
  textParams_.Load(*this);
  return textParams_.IncludeChars();
}

void TDataCursor::SetTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
  textParams_.Set(*this, stopWords, spaceChars, includeChars);
}

void TDataCursor::WriteTextIndexParams() {
  textParams_.Write(*this);
}

std::unique_ptr<TFullTextWords> TDataCursor::TextWords() {
  textParams_.Load(*this);
  return textParams_.MakeWords(index_.LanguageId, index_.SortId);
}

}  // namespace ostrel
