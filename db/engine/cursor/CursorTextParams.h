// TCursorTextParams: a cursor's full-text state and work: its copy of the
// table's full-text parameters (stop words, space characters, include
// characters) with their upkeep in the index file's parameter pages, and the
// upkeep of the full-text index (slot 32) on every record change, with the
// word tests TEXTSEARCH and TEXTOCCURS.
//
// The cursor owns one; the cursor's full-text operations (TDataCursor's
// LoadTextIndexParams, SetTextIndexParams, AddRecordWords, TextSearch, ...)
// forward here, and nothing else reaches it. It works through the cursor's
// public operations only: the parameter pages through the page operations,
// the index keys through InsertKey and DeleteKey, memo values through the
// blob operations. Whatever needs slot 32 current makes it so for the
// duration and restores the previous index, also on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "db/engine/tables/FullTextParams.h"
#include "db/storage/LanguageStringList.h"
#include "db/storage/TextUtils.h"

namespace ostrel {

class TDataCursor;
class TFullTextWords;

class TCursorTextParams {
 public:
  TCursorTextParams();

  // Loads the parameters once (later calls do nothing); a table without
  // parameter pages gets the defaults. On a closed cursor the (empty)
  // parameters only count as loaded. Damaged pages raise
  // OSTREL_INDEXCORRUPT; a chain another process keeps changing,
  // OSTREL_LOCKTIMEOUT. A remote cursor asks its server (nothing from one
  // older than 30400).
  void Load(TDataCursor& cursor);
  // Replaces the parameters (null list: no stop words) in the cursor's
  // collation and marks them changed.
  void Set(TDataCursor& cursor, const TLanguageStringList* stopWords, const TCharSet& spaceChars,
           const TCharSet& includeChars);
  // Writes the parameter pages when changed and the cursor is open, under
  // the table write lock. OSTREL_OSEACCES for a read-only cursor.
  // REQUIRES: the cursor does not hold the write lock already elsewhere in
  // a way that a failure here must keep (the lock is released on return).
  void Write(TDataCursor& cursor);

  // ---- the crash repair's own steps (CrashRecovery.cpp)
  // Reads the parameters from the pages the index file names now, whatever
  // was loaded before (parameters set and not yet written stay the
  // cursor's); returns the pages of that chain, first to last (none for a
  // table without parameter pages, which gets the defaults). Damaged pages
  // raise OSTREL_INDEXCORRUPT.
  std::vector<uint32_t> ReloadPages(TDataCursor& cursor);
  // How many pages the parameters take.
  uint32_t PageCount() const;
  // Puts the parameters into a new chain of pages in the cache (the
  // descriptor of slot 32 names it) and leaves the writing to the caller:
  // no lock, no flush, and no read-only check (the repair writes with the
  // engine's own access). What was pending for close stays pending.
  void WriteNewChain(TDataCursor& cursor);

  const TLanguageStringList& StopWords() const { return stopWords_; }
  const TCharSet& SpaceChars() const { return spaceChars_; }
  const TCharSet& IncludeChars() const { return includeChars_; }
  bool Loaded() const { return loaded_; }
  bool Changed() const { return changed_; }
  // Table maintenance: the parameters in memory are the table's (a new
  // table), or the index file lost its pages and must get them again at
  // close (an emptied table).
  void MarkLoaded() { loaded_ = true; }
  void MarkChanged() { changed_ = true; }
  // The cursor closed: nothing is pending any more.
  void ForgetChanges() { changed_ = false; }

  // A word splitter with these parameters, in the collation given.
  std::unique_ptr<TFullTextWords> MakeWords(uint16_t languageId, uint16_t sortId) const;
  // The same with the parameters loaded first, in the cursor's collation.
  std::unique_ptr<TFullTextWords> Words(TDataCursor& cursor);

  // ---- word upkeep (the full-text index of the cursor's table)
  // Each REQUIRES an open cursor that may change its table's index file
  // (the caller holds the write lock or the table exclusively). Field
  // numbers are the table's (positions while the cursor is restructuring).
  // Words of the text with their counts.
  void SplitWords(TDataCursor& cursor, const char* text, uint32_t length, bool star,
                  TLanguageStringList& words);
  // Whether the table field is one of the full-text index's fields.
  bool IsTextIndexField(TDataCursor& cursor, uint16_t tableFieldNumber);
  // Keys of the text's words inserted (removed) for the record; the current
  // index must be slot 32.
  void AddFieldWords(TDataCursor& cursor, uint16_t field, const char* text, uint32_t recordNumber,
                     int32_t autoInc, uint32_t length);
  void RemoveFieldWords(TDataCursor& cursor, uint16_t field, const char* text, int32_t autoInc,
                        uint32_t length);
  // Deletes the keys of words that left and inserts those that came; true
  // when any key changed.
  bool UpdateFieldWords(TDataCursor& cursor, uint16_t field, const char* newText, uint32_t recordNumber,
                        int32_t oldAutoInc, int32_t newAutoInc, uint32_t oldLength, const char* oldText,
                        uint32_t newLength);
  // A new record's words: its string fields from the image, its memos from
  // the cursor's changed open blobs.
  void AddRecordWords(TDataCursor& cursor, const uint8_t* image);
  // A stored record's words: its memos read from the blob file.
  void AddStoredRecordWords(TDataCursor& cursor, const uint8_t* image);
  // A changed record's words brought up to date; true when any key changed.
  bool ChangeRecordWords(TDataCursor& cursor, const uint8_t* newBuffer, const uint8_t* oldImage);
  // A deleted record's words removed.
  void RemoveRecordWords(TDataCursor& cursor, const uint8_t* image);
  // TEXTSEARCH and TEXTOCCURS of a value, with the cursor's parameters.
  bool TextSearch(TDataCursor& cursor, uint16_t field, std::string_view search, std::string_view value);
  int32_t TextOccurs(TDataCursor& cursor, uint16_t field, std::string_view search, std::string_view value);

 private:
  // No stop words and empty sets, in the cursor's collation.
  void Clear(TDataCursor& cursor);
  void LoadFromServer(TDataCursor& cursor);
  // Returns the chain's pages.
  std::vector<uint32_t> ReadPages(TDataCursor& cursor);
  // The parameters as stored, and taken over from stored ones.
  TTextIndexParams Stored() const;
  void Adopt(const TTextIndexParams& params);
  // Writes them into the chain slot 32 names, or a new one.
  void WriteChain(TDataCursor& cursor);

  TLanguageStringList stopWords_;
  TCharSet spaceChars_;
  TCharSet includeChars_;
  bool loaded_ = false;
  bool changed_ = false;
};

}  // namespace ostrel
