// TCursorChangeWatch: how a cursor tells that its table changed under it.
//
// It keeps the table's data, index and blob change counters as the cursor
// last saw them (another user's write moves a stored counter, which change
// detection takes over into the table's memory), and the header watches:
// the stored counters mapped from the files, stamped under the last read
// lock, so that a read under strict change detection can see without a lock
// whether anything moved since. The cursor owns one, for its table; the
// cursor's open, read and change operations keep it, and no other
// collaborator reaches it.
//
// Every method takes the table the cursor has open. REQUIRES of each: the
// table's files are open (a local table).
#pragma once

#include <cstdint>
#include <memory>

namespace ostrel {

class TDataTable;

class TCursorChangeWatch {
 public:
  TCursorChangeWatch();
  ~TCursorChangeWatch();
  TCursorChangeWatch(const TCursorChangeWatch&) = delete;
  TCursorChangeWatch& operator=(const TCursorChangeWatch&) = delete;

  // ---- the counters the cursor saw
  // Remembers the table's counters as they are in memory now.
  void SaveCounters(const TDataTable& table);
  // Whether a counter in memory differs from the one remembered.
  bool CountersDiffer(const TDataTable& table) const;

  // ---- the header watches
  // Maps the table's headers (anew when the files are other files than last
  // time; the watches the table kept from its last cursor are taken over)
  // and stamps their stored counters and those in memory. Call it only
  // while holding the table read lock, just after change detection looked at
  // the headers. Nothing for a remote table; a file that cannot be mapped (a
  // memory file) leaves the watch unavailable, and every later look false.
  void Stamp(TDataTable& table);
  // Whether the stored counters are still those of the last stamp and the
  // table's in memory those stamped with them: no writer moved anything.
  // False without a stamp.
  bool StoredHeadersUnchanged(const TDataTable& table) const;
  // StoredHeadersUnchanged, and the counters the cursor saw are the stamped
  // ones too: a read may go without the lock.
  bool CursorUpToDate(const TDataTable& table) const;
  // Whether the watched data header shows the unfinished-write byte clear
  // as stored at this moment (false without a watch on the files as open
  // now: the caller reads the byte under the lock).
  bool UnfinishedWriteClear(const TDataTable& table) const;
  bool HasWatch() const { return watch_ != nullptr; }
  // StoredHeadersUnchanged for the watches `table` kept from its last
  // cursor (false when it kept none).
  static bool KeptHeadersUnchanged(const TDataTable& table);
  // For a table whose files nobody else can write while they are open
  // (TDataTable::TakesNoLocks), about to give them up while idle: stamps
  // the watches it keeps, so that its reopen can tell by
  // KeptHeadersUntouched whether anyone wrote meanwhile.
  static void StampKept(TDataTable& table);
  // KeptHeadersUnchanged, and no writer's unfinished-write byte set in the
  // data header.
  static bool KeptHeadersUntouched(const TDataTable& table);
  // Whether the watches `table` kept from its files as open now show the
  // data header's unfinished-write byte clear, as stored at this moment
  // (false when there is no such watch: the caller reads the byte).
  static bool KeptUnfinishedWriteClear(const TDataTable& table);
  // Drops the mappings (they hold the files' inodes): the cursor closed.
  // With `table`, whose files stay open, the table keeps them for its next
  // cursor instead.
  void Forget(TDataTable* table = nullptr);

 private:
  struct THeaderWatches;
  int32_t dataCount_ = 0;
  int32_t indexCount_ = 0;
  int32_t blobCount_ = 0;
  std::shared_ptr<THeaderWatches> watch_;
};

}  // namespace ostrel
