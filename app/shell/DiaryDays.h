// The one-record-per-day tables (Diary, Pres): finding a day's record and
// making it when it is missing, shared by the diary's day lookup, the
// president's log and the message log.
#pragma once

#include "db/components/OstrelTable.h"
#include "platform/data/DateTime.h"

namespace mavrel {

// Makes the record of `day` (a whole day number) current in `table`, whose
// current index is on DATE: key entry on DATE, then the nearest key; when
// the record reached is not that day's, one is inserted with only DATE set
// and posted. The table is opened when closed; a filtered table is searched
// unfiltered (a hidden day would look missing and be made twice) and left
// unfiltered. Engine failures pass on.
void FindOrCreateDay(ostrel::TOstrelTable& table, platform::data::TDateTime day);

// Whether the current record of `table` is the record of `day`.
bool IsDayRecord(ostrel::TOstrelTable& table, platform::data::TDateTime day);

}  // namespace mavrel
