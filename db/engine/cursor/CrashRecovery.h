// The cursor's part of repairing a table whose last change was cut short by a
// crash (see TDataTable: the open found the unfinished-write byte set, cut the
// data and blob files back to their headers and holds the write lock).
#pragma once

namespace ostrel {

class TDataCursor;

// When the cursor's table has a repair pending: empties the index file (the
// definitions and the full-text parameters stay), builds every index again
// from the records, the record count and the deleted-records index included,
// and lets the table write, sync and release (TDataTable::FinishRecovery).
// A failure gives the lock back and leaves the repair for the next open.
// An index whose descriptor is damaged cannot be rebuilt: the repair goes on
// without it (it stays empty), completes, and then raises
// OSTREL_INDEXCORRUPT naming that index, with what to do in the error text,
// so the records stay within reach. Nothing when no repair is pending.
void RebuildIndexesAfterCrash(TDataCursor& cursor);

}  // namespace ostrel
