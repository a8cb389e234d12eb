/*
 * Fills one sheet row by stepping the records itself: the run's current record fills column 0,
 * each later column advances the dataset once, and columns after the end are hidden.
 */
#include "app/reports/SheetRows.h"

#include "platform/data/DataSet.h"

namespace mavrel::reports {

void FillSheetRow(platform::data::TDataSet* records, int across,
                  const std::function<void(int column, bool onRecord)>& fill,
                  const std::function<void(int column)>& hide) {
  // A null, closed or empty dataset still fills column 0, told it has no record.
  bool onRecord = records != nullptr && records->Active() && !records->Eof();
  fill(0, onRecord);
  for (int column = 1; column < across; ++column) {
    if (onRecord) {
      // E.g. three across with two records: fill 0, Next, fill 1, Next reaches Eof, hide 2; the
      // run then finds Eof and stops.
      records->Next();
      onRecord = !records->Eof();
    }
    if (onRecord) {
      fill(column, true);
    } else {
      hide(column);
    }
  }
}

}  // namespace mavrel::reports
