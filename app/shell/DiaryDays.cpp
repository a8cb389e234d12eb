#include "app/shell/DiaryDays.h"

#include "platform/data/Field.h"

namespace mavrel {

bool IsDayRecord(ostrel::TOstrelTable& table, platform::data::TDateTime day) {
  if (table.Eof() && table.Bof()) return false;
  if (table.IsEmpty()) return false;
  platform::data::TField* date = table.FieldByName("DATE");
  return !date->IsNull() && date->AsDateTime() == day;
}

void FindOrCreateDay(ostrel::TOstrelTable& table, platform::data::TDateTime day) {
  if (table.Filtered()) table.SetFilteredValue(false);
  table.Open();
  table.BeginKeyEntry();
  table.FieldByName("DATE")->SetAsDateTime(day);
  table.SeekNearestKey();
  if (IsDayRecord(table, day)) return;
  table.Insert();
  table.FieldByName("DATE")->SetAsDateTime(day);
  table.Post();
  // The post may leave the table on another day's record (the last one when
  // the new day sorts after every other); the new day must be the current
  // record, or its notes would show, and be edited, under another date.
  if (IsDayRecord(table, day)) return;
  table.BeginKeyEntry();
  table.FieldByName("DATE")->SetAsDateTime(day);
  table.SeekNearestKey();
}

}  // namespace mavrel
