// Sheets of labels and cards print one row of items per detail band, while
// the report run steps through the records one band at a time. The band's
// handler therefore fills the row itself: the first item from the run's
// current record, each further item from the next record, which it moves
// to, so the sheet fills row by row rather than column by column.
#pragma once

#include <functional>

namespace platform::data {
class TDataSet;
}

namespace mavrel::reports {

// Fills the `across` items of one row. `fill(column, onRecord)` fills an item;
// only the first may be told it has no record (an empty view still prints
// its one row). Items past the last record are given to `hide`.
void FillSheetRow(platform::data::TDataSet* records, int across,
                  const std::function<void(int column, bool onRecord)>& fill,
                  const std::function<void(int column)>& hide);

}  // namespace mavrel::reports
