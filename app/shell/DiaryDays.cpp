#include "app/shell/DiaryDays.h"

#include "db/base/EngineErrors.h"
#include "platform/data/Field.h"

namespace mavrel {

bool IsDayRecord(ostrel::TOstrelTable& table, platform::data::TDateTime day) {
  if (table.Eof() && table.Bof()) return false;
  if (table.IsEmpty()) return false;
  platform::data::TField* date = table.FieldByName("DATE");
  return !date->IsNull() && date->AsDateTime() == day;
}

namespace {
void SeekDay(ostrel::TOstrelTable& table, platform::data::TDateTime day) {
  table.BeginKeyEntry();
  table.FieldByName("DATE")->SetAsDateTime(day);
  table.SeekNearestKey();
}
}  // namespace

void FindOrCreateDay(ostrel::TOstrelTable& table, platform::data::TDateTime day) {
  if (table.Filtered()) table.SetFilteredValue(false);
  table.Open();
  SeekDay(table, day);
  if (IsDayRecord(table, day)) return;
  table.Insert();
  table.FieldByName("DATE")->SetAsDateTime(day);
  try {
    table.Post();
  } catch (const ostrel::EOstrelEngineError& e) {
    // Another workstation made the day between the search and the post:
    // its record is the day's one record.
    if (e.ErrorCode != ostrel::OSTREL_KEYVIOL) throw;
    table.Cancel();
    table.Refresh();
    SeekDay(table, day);
    if (!IsDayRecord(table, day)) throw;
  }
  // The post may leave the table on another day's record (the last one when
  // the new day sorts after every other); the new day must be the current
  // record, or its notes would show, and be edited, under another date.
  if (!IsDayRecord(table, day)) SeekDay(table, day);
}

}  // namespace mavrel
