// TDiary: the diary's work on the Diary table and the DiaryQ query, apart
// from any window: day lookup, posting, the Tag and Find Text views, tag
// clearing and the text searches.
//
// The Find Text criterion travels as the parameter :Pat ("%" + text + "%"),
// never as SQL text, so a quote or a percent sign in it is only text.
// Searches are case-sensitive and read one record at a time in "Dates"
// order; a hit is the first occurrence in the last line of the record that
// holds the text, as an offset into the notes with CR LF line breaks.
// Engine failures pass on to the caller; loops hold the table's controls and
// release them also on failure.
#pragma once

#include <QString>
#include <optional>

#include "app/shell/MainData.h"
#include "platform/data/DateTime.h"

namespace mavrel {

// Where a search found its text in a record's notes.
struct TDayHit {
  bool Found = false;
  int Offset = 0;  // characters before the hit, each line break counted as 2
  int Length = 0;
};

// Where the search starts and which way it goes.
enum class TDiaryScan {
  Prior,    // from the record before the current one, backwards
  RevScan,  // from the record of the given date (or the nearest after it), backwards
  Search,   // from the first record, forwards
  Scan,     // from the record of the given date (or the nearest after it), forwards
  Next,     // from the record after the current one, forwards
};

class TDiary {
 public:
  TDiary(ostrel::TOstrelTable& diary, TAppQuery& query) : diary_(diary), query_(query) {}

  // The hit of `text` in `notes` (lines split at CR LF): the first
  // occurrence in the last line that holds it. An empty text never matches.
  static TDayHit FindInNotes(const QString& notes, const QString& text);
  // Every occurrence of `text` in `notes`, left to right, none overlapping
  // (the highlighter's steps). An empty text has none.
  static std::vector<TDayHit> EveryHit(const QString& notes, const QString& text);

  // Posts an edit of the table, then of the query (inserts are left alone).
  void PostPending();
  // The day's record, made when missing (always on the table).
  void LookUpDay(platform::data::TDateTime day);
  // Records of the table whose Tag is "y".
  int CountTagged();
  // The Tag view: the query holds the records tagged "y", by date.
  void OpenTagView();
  // The Find Text view: records whose notes contain `text` (every record
  // when it is empty), by date.
  void OpenFindView(const QString& text);
  // The date of the query's first record; none when its result is empty.
  std::optional<platform::data::TDateTime> FirstQueryDate();
  // Whether the query's result is the table's own records.
  bool QueryLive() const { return query_.IsResultLive(); }
  // Clears every non-empty Tag of the table.
  void ClearTags();

  // Searches the table for `text` from where `scan` says (`from`: the date
  // RevScan and Scan start at). A record holding the text stops the search
  // with that record current, also when it is the last one in the search's
  // direction. Not found: the table is at its end in that direction.
  TDayHit Search(TDiaryScan scan, const QString& text, platform::data::TDateTime from);
  // The notes of the table's current record.
  QString Notes() const;

 private:
  ostrel::TOstrelTable& diary_;
  TAppQuery& query_;
};

}  // namespace mavrel
