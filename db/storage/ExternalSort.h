// Reorders every record of a table by sort keys, optionally dropping
// duplicates, folding groups of equal keys into one row through callbacks,
// filtering finished rows and stopping after a number of rows. The SQL
// engine finishes the result tables of its queries with it (ORDER BY,
// DISTINCT, GROUP BY with aggregates and HAVING, row limits).
//
// A table whose records are all cached is sorted in memory; any other is
// sorted in runs of at most 1 MB (and the run record count) written to
// temporary ".TMP" files in the session's temporary folder and merged. The
// table is rewritten only after the sorted rows are complete (in memory, or
// in an output file of their own), so a sort that fails in a callback or on
// its temporary files leaves the table as it was. Temporary files are removed
// in every case.
//
// Rows the caller gathered in memory for an empty table (PendingRows) are
// sorted in runs where they lie and merged straight into the table; a
// failure then leaves the table empty, as it was. Rows gathered beyond the
// caller's memory go, a buffer at a time, to sorted runs on private
// temporary files (TPendingRunFiles) and are merged into the table with the
// rest: no row is read back by record number.
//
// Rows are written from the first record slot on, numbered 1, 2, 3 ... with
// auto-increment numbers to match. Deleted slots are left out (the file is
// then cut after the rows and its deleted chain emptied).
//
// Row rules, for the records in key order (the "last row" is the row most
// recently output):
//  - distinct: a record is output only when its key (without the
//    auto-increment part) differs from the previous record's;
//  - grouping: a group's first record is accumulated with itself
//    (first = 1, record, record) and output; a record of the same group is
//    accumulated into the last row (first = 0, record, last row); a record of
//    a new key first goes as (first = 1, last row, record), then the previous
//    group is finished (finish callback, then the filter, which may take the
//    row back), then the new group starts;
//  - neither: every record is output;
//  - a row limit (not negative) keeps at most that many rows; with grouping
//    the sort stops before a group it would not keep, so every kept group is
//    complete. Without grouping a limit reached while the filter rejects the
//    last row takes that row back and goes on.
// At the end the last row is finished and filtered (unless its group was
// already finished).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/storage/NoFillAllocator.h"
#include "db/storage/PooledMemory.h"

namespace ostrel {

// The records of the table being sorted, as the data file serves them.
class ISortRecordSource {
 public:
  virtual ~ISortRecordSource() = default;
  virtual uint32_t RecordSize() const = 0;
  // Record slots of the file, deleted ones included.
  virtual uint32_t SlotCount() const = 0;
  // Run files are made in memory for a table that lives in memory.
  virtual bool InMemory() const = 0;
  // Where run files go (the session's temporary folder).
  virtual std::string TempDirectory() const = 0;
  // When every slot is in the record cache: copies of all images in slot
  // order appended to `images`, true. Else false and nothing appended.
  virtual bool CopyCachedRecords(std::vector<uint8_t>& images) = 0;
  // Writes dirty records back and empties the record cache.
  virtual void FlushAndClearCache() = 0;
  // Reads `count` images (unscrambled) from slot `first` (1-based) on.
  virtual void ReadRecords(uint32_t first, uint32_t count, uint8_t* images) = 0;
  // Writes `count` images (scrambled as the table stores them) from slot
  // `first` on.
  virtual void WriteRecords(uint32_t first, uint32_t count, const uint8_t* images) = 0;
  // The record area now holds `rows` records: the file is cut after them
  // when it had more slots; next record number rows + 1, deleted chain empty,
  // header dirty, the table's record count `rows`, record cache emptied.
  virtual void FinishRewrite(uint32_t rows) = 0;
};

// A callback gets the query object, the first flag and two record images.
using TSortRowProc = std::function<void(void* query, uint8_t first, uint8_t* a, uint8_t* b)>;
using TSortFilterProc = std::function<bool(void* query, uint8_t first, uint8_t* a, uint8_t* b)>;

class TPendingRunFiles;

// The images of the rows a sort of pending rows wrote to an empty table,
// records 1 .. Rows in order, kept while every row written fits MaxBytes:
// the reader that comes next (a TOP's short result, read at once) takes
// them from here instead of reading back the bytes just written.
struct TWrittenRows {
  size_t MaxBytes = size_t{32} << 10;
  TPooledBuffer Images;
  uint32_t Rows = 0;
  // False once a write did not fit or did not follow the one before.
  bool Kept = true;
};

// Rows gathered in memory for a sort: a block of the pooled memory while it
// fits one, so that a result's rows do not fault in fresh pages each time.
// Its growth leaves the new bytes as they are: each row is copied in whole
// at once.
using TPendingRowBuffer = std::vector<uint8_t, TNoFillAllocator<TPooledAllocator<uint8_t>>>;

struct TSortRequest {
  // 768-byte descriptor copies of the sort fields (byte 253: descending).
  std::vector<const uint8_t*> Fields;
  bool CaseInsensitive = false;
  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  bool Distinct = false;
  void* Query = nullptr;
  bool Grouping = false;
  TSortRowProc Accumulate;
  bool FinishOn = false;
  TSortRowProc Finish;
  bool FilterOn = false;
  TSortFilterProc Filter;
  int64_t RowLimit = -1;  // negative: no limit
  // The session's record count setting: records per run at most.
  uint32_t RunRecordCount = 8192;
  // Runs merged at once; more runs are first merged into longer ones.
  uint32_t MaxMergeFanIn = 128;
  // Rows not yet in the table: whole record images (not deleted, each with
  // its order of entry as auto-increment number), sorted in memory and
  // written as the table's rows. Only for a table with no record slots; the
  // images are reordered in place.
  TPendingRowBuffer* PendingRows = nullptr;
  // The pending rows already come in key order: they are not sorted again
  // (the row rules still apply).
  bool PendingInOrder = false;
  // More pending rows, sorted in runs on temporary files (numbered before
  // the rows of PendingRows); not with PendingInOrder.
  TPendingRunFiles* PendingRuns = nullptr;
  // With PendingRows: where the written rows' images are kept (see
  // TWrittenRows); none when null.
  TWrittenRows* Written = nullptr;
};

// Sorted runs of pending rows that did not fit the caller's memory. Each run
// goes to a private temporary file in `directory` (in memory for a table
// that lives in memory); every file is closed and deleted when the sort
// that takes them ends or the object goes, whatever ended the sort.
class TPendingRunFiles {
 public:
  TPendingRunFiles(std::string directory, bool inMemory);
  ~TPendingRunFiles();
  TPendingRunFiles(const TPendingRunFiles&) = delete;
  TPendingRunFiles& operator=(const TPendingRunFiles&) = delete;

  // Sorts `rows` (whole record images of `recordSize` bytes, as PendingRows)
  // by the request's sort fields, language and case rule, writes them as
  // one run and empties `rows`, keeping its capacity. Write failures raise
  // as the file layer reports them.
  void WriteRun(const TSortRequest& request, uint32_t recordSize, TPendingRowBuffer& rows);
  size_t RunCount() const;
  // Rows written to the runs.
  uint64_t Rows() const;

  struct TState;
  TState& State() { return *state_; }

 private:
  std::unique_ptr<TState> state_;
};

struct TSortResult {
  uint32_t Rows = 0;
  bool InMemory = false;  // sorted without run files
  uint32_t Runs = 0;      // run files written (intermediate merges included)
};

// Sorts and rewrites the source's records (see the file comment). Callback
// exceptions pass through; read and write failures raise as the file layer
// reports them; OSTREL_INTERNALLIMIT for sort fields that do not fit.
TSortResult SortRecords(ISortRecordSource& source, const TSortRequest& request);

}  // namespace ostrel
