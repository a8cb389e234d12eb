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
}

}  // namespace mavrel
