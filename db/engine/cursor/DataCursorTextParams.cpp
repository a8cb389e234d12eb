// TDataCursor: the full-text parameters and the word upkeep, forwarded to
// TCursorTextParams.
#include "db/engine/cursor/CursorTextParams.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/FullTextIndex.h"
#include "db/storage/IndexHeader.h"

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

// ReloadTextIndexParamsForRepair returns the list that ReloadPages gives back.
// WriteTextIndexParamsForRepair writes through WriteNewChain instead of Write.
// TextIndexParamPageCount, between the two, reads textParams_ without calling Load.
std::vector<uint32_t> TDataCursor::ReloadTextIndexParamsForRepair() {
  return textParams_.ReloadPages(*this);
}

// Unlike the getters above, this never calls Load. It reports whatever textParams_ holds from the
// last load, set or reload.
uint32_t TDataCursor::TextIndexParamPageCount() const {
  return textParams_.PageCount();
}

void TDataCursor::WriteTextIndexParamsForRepair() {
  textParams_.WriteNewChain(*this);
}

std::unique_ptr<TFullTextWords> TDataCursor::TextWords() {
  return textParams_.Words(*this);
}

void TDataCursor::SplitWords(const char* text, uint32_t length, bool star, TLanguageStringList& words) {
  textParams_.SplitWords(*this, text, length, star, words);
}

bool TDataCursor::IsTextIndexField(uint16_t tableFieldNumber) {
  return textParams_.IsTextIndexField(*this, tableFieldNumber);
}

void TDataCursor::AddFieldWords(uint16_t field, const char* text, uint32_t recordNumber, int32_t autoInc,
                                uint32_t length) {
  textParams_.AddFieldWords(*this, field, text, recordNumber, autoInc, length);
}

void TDataCursor::RemoveFieldWords(uint16_t field, const char* text, int32_t autoInc, uint32_t length) {
  textParams_.RemoveFieldWords(*this, field, text, autoInc, length);
}

bool TDataCursor::UpdateFieldWords(uint16_t field, const char* newText, uint32_t recordNumber,
                                   int32_t oldAutoInc, int32_t newAutoInc, uint32_t oldLength,
                                   const char* oldText, uint32_t newLength) {
  return textParams_.UpdateFieldWords(*this, field, newText, recordNumber, oldAutoInc, newAutoInc, oldLength,
                                      oldText, newLength);
}

namespace {

// Every record change asks for its words, and most tables index no text:
// their text slot is stored with no fields, which its descriptor's bytes
// tell without the field list being built. False leaves nothing to do;
// true sends the change through the whole upkeep, which looks again.
bool MayIndexText(TDataCursor& cursor) {
  // A slot without a descriptor reads as no text index, the same as a descriptor whose field count
  // byte is zero.
  const uint8_t* stored = cursor.IndexDescBytes(kFullTextIndexSlot);
  return stored != nullptr && stored[TIndexDesc::kFieldCount] != 0;
}

}  // namespace

// When MayIndexText says no, the record image is never looked at. Otherwise textParams_ decides
// field by field.
void TDataCursor::AddRecordWords(const uint8_t* image) {
  if (!MayIndexText(*this)) return;
  textParams_.AddRecordWords(*this, image);
}

// This has no MayIndexText pre-check, so every call reaches textParams_ whether or not the table
// indexes text.
void TDataCursor::AddStoredRecordWords(const uint8_t* image) {
  textParams_.AddStoredRecordWords(*this, image);
}

// When the pre-check rules a text index out, the result is false and textParams_ is never asked.
bool TDataCursor::ChangeRecordWords(const uint8_t* newBuffer, const uint8_t* oldImage) {
  if (!MayIndexText(*this)) return false;
  return textParams_.ChangeRecordWords(*this, newBuffer, oldImage);
}

void TDataCursor::RemoveRecordWords(const uint8_t* image) {
  if (!MayIndexText(*this)) return;
  textParams_.RemoveRecordWords(*this, image);
}

bool TDataCursor::TextSearch(uint16_t field, std::string_view search, std::string_view value) {
  return textParams_.TextSearch(*this, field, search, value);
}

int32_t TDataCursor::TextOccurs(uint16_t field, std::string_view search, std::string_view value) {
  return textParams_.TextOccurs(*this, field, search, value);
}

}  // namespace ostrel
