// TJoinBatch: the rows of a two-table inner join found a batch of outer rows
// at a time.
//
// A join whose inner table is key-searched once per outer row pays a walk
// down the inner index and a record read for every outer row, in whatever
// order the outer rows come. For the common shape (one table joined to
// another on an equality its index serves, the outer value's bytes those
// of the key) the walk reads a batch of outer rows, has the inner cursor
// search all their keys in one walk along its index
// (TDataCursor::FindKeysInBatch), reads the records found in file order,
// and hands the joined rows out in the outer rows' order, each inner row
// after the same checks as the row-by-row search. Outer rows whose value is
// NULL, and a batch whose walk a change of another user interrupted or that
// finds more inner rows than it holds, are searched row by row as before,
// as they are handed out. The query owns one while its run lasts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/storage/PooledMemory.h"

namespace ostrel {

class TSourceTable;
class TJoin;

struct TJoinBatch {
  // Outer rows a batch reads: enough that the searches of a batch meet in
  // the inner index's leaves, the fewer the larger the rows.
  static constexpr uint32_t kRows = 16384;
  static constexpr uint32_t kMinRows = 256;
  static constexpr size_t kRowBytes = size_t{4} << 20;
  // Inner record images a batch holds at most (and at least kRows of them).
  static constexpr size_t kImageBytes = size_t{8} << 20;
  // When set, the most inner rows a batch holds instead (tests use a small
  // one to see the row-by-row path).
  static inline size_t MatchLimit = 0;

  TSourceTable* Outer = nullptr;
  TJoin* Join = nullptr;  // its target is the inner table

  // Pooled memory (PooledMemory.h): fresh heap pages for a batch's rows
  // would cost a page fault every 4 KiB.
  TPooledBuffer OuterRows;          // the batch's outer record buffers
  TPooledBuffer Keys;               // the inner index keys of the non-NULL outer values
  TPooledVector<uint32_t> KeyRows;  // the outer row of each key
  TPooledVector<uint8_t> ByRow;     // per outer row: searched row by row
  TPooledVector<TDataCursor::TKeyMatch> Matches;
  TPooledVector<uint32_t> Records;
  TPooledBuffer Images;                // per match, its record image
  TPooledVector<uint32_t> Start;       // per outer row, its first candidate
  TPooledVector<uint32_t> Candidates;  // match images in the outer rows' order
  int32_t OuterCount = -1;             // the outer table's rows when the run began
  uint32_t Rows = 0;                   // outer rows in the batch
  uint32_t Row = 0;                    // the outer row being handed out
  size_t Next = 0;                     // its next candidate
  bool InRow = false;                  // the outer row is in the outer's buffer
  bool Searched = false;               // a row-by-row row's first search is done
  bool Started = false;
  bool OuterDone = false;

  // Gives the buffers back to the pool (the run is over; the next one takes
  // room again, the same blocks when nothing else took them meanwhile).
  void ReleaseBuffers() {
    OuterRows = TPooledBuffer();
    Keys = TPooledBuffer();
    Images = TPooledBuffer();
    TPooledVector<uint32_t>().swap(KeyRows);
    TPooledVector<uint8_t>().swap(ByRow);
    TPooledVector<TDataCursor::TKeyMatch>().swap(Matches);
    TPooledVector<uint32_t>().swap(Records);
    TPooledVector<uint32_t>().swap(Start);
    TPooledVector<uint32_t>().swap(Candidates);
  }

  // From the first outer row again (the buffers keep their room).
  void Restart() {
    Rows = 0;
    Row = 0;
    Next = 0;
    InRow = false;
    Searched = false;
    Started = false;
    OuterDone = false;
    OuterCount = -1;
  }
};

}  // namespace ostrel
