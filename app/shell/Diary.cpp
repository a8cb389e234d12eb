/*
 * Finds text in diary notes and runs the diary's table and query work. The static FindInNotes and
 * EveryHit look only at a notes string. Search walks the table in "Dates" order through
 * FindInNotes, and the views rebuild the query's SQL text.
 */
#include "app/shell/Diary.h"

#include "app/shell/Contacts.h"
#include "app/shell/DiaryDays.h"
#include "platform/data/Field.h"
#include "platform/data/StringList.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using platform::data::TDateTime;
using desktop::ui::FromAnsi;
using desktop::ui::ToAnsi;

TDayHit TDiary::FindInNotes(const QString& notes, const QString& text) {
  TDayHit hit;
  if (text.isEmpty()) return hit;
  int lineStart = 0;
  while (lineStart <= notes.size()) {
    int lineEnd = notes.indexOf("\r\n", lineStart);
    if (lineEnd < 0) lineEnd = static_cast<int>(notes.size());
    // The search runs over the rest of the notes and is accepted only when it ends within this
    // line. A hit in a later line is found again on that line's own turn, and a text containing CR
    // LF never matches. Example: in "x\r\nab", "ab" is rejected for the first line and then taken
    // at Offset 3.
    const int p = notes.indexOf(text, lineStart);
    if (p >= 0 && p + text.size() <= lineEnd) {
      hit.Found = true;
      hit.Offset = p;
      hit.Length = static_cast<int>(text.size());
    }
    lineStart = lineEnd + 2;
  }
  return hit;
}

std::vector<TDayHit> TDiary::EveryHit(const QString& notes, const QString& text) {
  std::vector<TDayHit> hits;
  if (text.isEmpty()) return hits;
  // Each next search starts after the previous hit, so in "aaa" the text "aa" is found only once,
  // at 0.
  for (int p = notes.indexOf(text); p >= 0; p = notes.indexOf(text, p + text.size()))
    hits.push_back({true, p, static_cast<int>(text.size())});
  return hits;
}

void TDiary::PostPending() {
  if (diary_.State() == platform::data::dsEdit) diary_.Post();
  if (query_.State() == platform::data::dsEdit) query_.Post();
}

void TDiary::LookUpDay(TDateTime day) {
  FindOrCreateDay(diary_, day);
}

int TDiary::CountTagged() {
  diary_.Open();
  const THeldControls held(diary_);
  int tagged = 0;
  for (diary_.First(); !diary_.Eof(); diary_.Next())
    if (diary_.FieldByName("Tag")->AsString() == "y") ++tagged;
  return tagged;
}

void TDiary::OpenTagView() {
  query_.Close();
  query_.SetSQLText("SELECT * FROM Diary WHERE Tag = \"y\"\nORDER by Date");
  query_.Open();
}

void TDiary::OpenFindView(const QString& text) {
  query_.Close();
  if (text.isEmpty()) {
    query_.SetSQLText("SELECT * FROM Diary\nORDER by Date");
  } else {
    // The notes are held in the Day field, the same one Notes reads.
    query_.SetSQLText("SELECT * FROM Diary WHERE Day LIKE :Pat\nORDER by Date");
    query_.ParamByName("Pat").SetAsString(ToAnsi("%" + text + "%"));
  }
  query_.Open();
}

std::optional<TDateTime> TDiary::FirstQueryDate() {
  // First runs before the checks, so the query is left on its first record. A first record with a
  // NULL DATE also gives no date.
  query_.First();
  if (query_.IsEmpty() || query_.FieldByName("DATE")->IsNull()) return std::nullopt;
  return query_.FieldByName("DATE")->AsDateTime();
}

void TDiary::ClearTags() {
  diary_.Open();
  const THeldControls held(diary_);
  for (diary_.First(); !diary_.Eof(); diary_.Next()) {
    if (diary_.FieldByName("Tag")->AsString().empty()) continue;
    diary_.Edit();
    diary_.FieldByName("Tag")->Clear();
    diary_.Post();
  }
}

QString TDiary::Notes() const {
  return FromAnsi(diary_.FieldByName("Day")->AsString());
}

TDayHit TDiary::Search(TDiaryScan scan, const QString& text, TDateTime from) {
  diary_.Open();
  // Next and Prior follow date order only under the "Dates" index, which is switched to only when
  // another index is active.
  if (diary_.IndexName() != "Dates") diary_.SetIndexName("Dates");
  const THeldControls held(diary_);
  const bool forwards = scan == TDiaryScan::Search || scan == TDiaryScan::Scan || scan == TDiaryScan::Next;
  switch (scan) {
    case TDiaryScan::Search:
      diary_.First();
      break;
    case TDiaryScan::Scan:
    case TDiaryScan::RevScan:
      diary_.BeginKeyEntry();
      diary_.FieldByName("DATE")->SetAsDateTime(from);
      // The nearest-key seek lands on the given date or the next one after it.
      diary_.SeekNearestKey();
      break;
    case TDiaryScan::Prior:
      // Prior and Next move off the current record before the search, so that record itself is
      // never searched. Moving past either end returns an empty hit.
      diary_.Prior();
      if (diary_.Bof()) return {};
      break;
    case TDiaryScan::Next:
      diary_.Next();
      if (diary_.Eof()) return {};
      break;
  }
  if (diary_.IsEmpty()) return {};
  for (;;) {
    // The current record is checked before any move, so a hit on the last record in the search's
    // direction is still returned.
    const TDayHit hit = FindInNotes(Notes(), text);
    if (hit.Found) return hit;
    if (forwards) {
      diary_.Next();
      if (diary_.Eof()) return {};
    } else {
      diary_.Prior();
      if (diary_.Bof()) return {};
    }
  }
}

}  // namespace mavrel
