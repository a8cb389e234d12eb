// TCursorTextParams: a cursor's copy of its table's full-text parameters
// (stop words, space characters, include characters) and their upkeep in
// the index file's parameter pages.
//
// The cursor owns one; the cursor's full-text operations (TDataCursor's
// LoadTextIndexParams, GetStopWords, SetTextIndexParams, ...) forward here,
// and the word upkeep takes its word splitter from here (MakeWords). The
// parameter pages are read and written through the cursor's public page
// operations on slot 32, which is made current for the duration and the
// previous index restored, also on failure.
#pragma once

#include <cstdint>
#include <memory>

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
  // OSTREL_LOCKTIMEOUT.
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

 private:
  void ReadPages(TDataCursor& cursor);

  TLanguageStringList stopWords_;
  TCharSet spaceChars_;
  TCharSet includeChars_;
  bool loaded_ = false;
  bool changed_ = false;
};

}  // namespace ostrel
