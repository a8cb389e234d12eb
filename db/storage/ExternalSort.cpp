#include "db/storage/ExternalSort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <queue>

#include "db/base/EngineErrors.h"
#include "db/storage/FieldTypes.h"
#include "db/storage/FileHandler.h"
#include "db/storage/SortKey.h"

namespace ostrel {
namespace {

constexpr uint32_t kRunBytes = 1048576;
constexpr uint32_t kCopyBytes = 1048576;
constexpr uint32_t kMergeReadBytes = 65536;
constexpr uint32_t kMergeReadBudget = 16u << 20;

bool IsDeleted(const uint8_t* image) {
  return image[0] != 0;
}

// The temporary files of one sort; every one is closed and deleted when the
// sort ends, whatever ended it.
class TTempFiles {
 public:
  TTempFiles(std::string directory, bool inMemory) : directory_(std::move(directory)), inMemory_(inMemory) {}
  ~TTempFiles() { RemoveAll(); }
  void RemoveAll() {
    for (auto& file : files_) Remove(*file);
    files_.clear();
  }
  TTempFiles(const TTempFiles&) = delete;
  TTempFiles& operator=(const TTempFiles&) = delete;

  TFileHandler* Create() {
    auto file = std::make_unique<TFileHandler>();
    file->InMemory = inMemory_;
    file->Exclusive = true;
    file->CreateTemporaryFile(directory_, "srt", ".TMP");
    files_.push_back(std::move(file));
    return files_.back().get();
  }
  void Discard(TFileHandler* file) {
    auto it = std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f.get() == file; });
    if (it == files_.end()) return;
    Remove(**it);
    files_.erase(it);
  }

 private:
  static void Remove(TFileHandler& file) {
    try {
      file.Close();
      if (file.FileExists()) file.DeleteFile();
    } catch (...) {
      // Cleanup never hides the sort's own outcome.
    }
  }
  std::string directory_;
  bool inMemory_;
  std::vector<std::unique_ptr<TFileHandler>> files_;
};

}  // namespace

struct TPendingRunFiles::TState {
  TState(std::string directory, bool inMemory) : Temps(std::move(directory), inMemory) {}
  TTempFiles Temps;
  std::vector<std::pair<TFileHandler*, uint32_t>> Runs;  // file, rows
  uint64_t Rows = 0;
};

namespace {

// Where full buffers of output rows go: `rows` rows at `data`.
using TRowSpill = std::function<void(const uint8_t* data, uint32_t rows)>;

// The output rows. The last row stays in memory so that it can be passed to
// the callbacks and taken back; with a spill, full buffers go there.
class TRowSink {
 public:
  TRowSink(uint32_t recordSize, TRowSpill spill, uint32_t bufferRows)
      : rs_(recordSize), spill_(std::move(spill)), capacity_(std::max<uint32_t>(2, bufferRows)) {
    if (spill_) buf_.resize(static_cast<size_t>(capacity_) * rs_);
  }
  TRowSink(uint32_t recordSize, TFileHandler* file, uint32_t bufferRows)
      : TRowSink(
            recordSize, [file, recordSize](const uint8_t* data, uint32_t rows) { file->Write(data, rows * recordSize); },
            bufferRows) {}
  uint32_t Rows() const { return spilled_ + inBuf_; }
  uint8_t* LastRow() { return inBuf_ ? buf_.data() + static_cast<size_t>(inBuf_ - 1) * rs_ : nullptr; }
  uint8_t* NewRow() {
    if (spill_ && inBuf_ == capacity_) {
      spill_(buf_.data(), inBuf_ - 1);
      std::memmove(buf_.data(), LastRow(), rs_);
      spilled_ += inBuf_ - 1;
      inBuf_ = 1;
    }
    if (!spill_ && buf_.size() < static_cast<size_t>(inBuf_ + 1) * rs_)
      buf_.resize(std::max(buf_.size() * 2, static_cast<size_t>(inBuf_ + 1) * rs_));
    return buf_.data() + static_cast<size_t>(inBuf_++) * rs_;
  }
  void TakeBack() {
    if (inBuf_ > 0) --inBuf_;
  }
  // Writes what is buffered to the spill file.
  void FlushAll() {
    if (spill_ && inBuf_ > 0) spill_(buf_.data(), inBuf_);
    spilled_ += inBuf_;
    inBuf_ = 0;
  }
  const uint8_t* Data() const { return buf_.data(); }

 private:
  uint32_t rs_;
  TRowSpill spill_;
  uint32_t capacity_;
  // Cleared as it grows, as it always was (TPendingRowBuffer's growth is
  // not): its growth is rare, a buffer at a time.
  TPooledVector<uint8_t> buf_;
  uint32_t inBuf_ = 0;
  uint32_t spilled_ = 0;
};

class TRowRules {
 public:
  TRowRules(const TSortRequest& r, const TSortKeyBuilder& keys, TRowSink& sink, uint32_t recordSize)
      : r_(r), keys_(keys), sink_(sink), rs_(recordSize), prevKey_(keys.KeySize()) {}

  // Takes the next record in key order; false when the row limit stops the sort.
  bool Take(uint8_t* record, const uint8_t* key) {
    const bool first = !havePrev_;
    havePrev_ = true;
    if (!r_.Distinct && !r_.Grouping) {
      // A plain sort never looks back at the key before: no comparison and
      // no copy of it for each row.
      if (LimitReached()) {
        if (!(r_.FilterOn && sink_.Rows() > 0 && !Filtered(sink_.LastRow()))) return false;
        sink_.TakeBack();
      }
      Output(record);
      return true;
    }
    const bool newKey = first || keys_.CompareSortKeys(key, prevKey_.data(), false) != 0;
    std::memcpy(prevKey_.data(), key, prevKey_.size());
    if (r_.Distinct) {
      if (!newKey) return true;
      if (LimitReached()) return false;
      Output(record);
      return true;
    }
    // Grouping.
    if (!newKey) {
      Accumulate(0, record, sink_.LastRow());
      return true;
    }
    if (!first) {
      Accumulate(1, sink_.LastRow(), record);
      CloseGroup();
    }
    if (LimitReached()) return false;
    if (first) Accumulate(1, record, record);
    Output(record);
    groupOpen_ = true;
    return true;
  }

  // Finishes the last row.
  void End() {
    if (r_.Grouping) {
      if (groupOpen_) CloseGroup();
      return;
    }
    if (sink_.Rows() == 0) return;
    if (r_.FinishOn && r_.Finish) r_.Finish(r_.Query, 0, sink_.LastRow(), sink_.LastRow());
    if (r_.FilterOn && !Filtered(sink_.LastRow())) sink_.TakeBack();
  }

 private:
  bool LimitReached() const { return r_.RowLimit >= 0 && sink_.Rows() >= r_.RowLimit; }
  void Accumulate(uint8_t first, uint8_t* a, uint8_t* b) {
    if (r_.Accumulate) r_.Accumulate(r_.Query, first, a, b);
  }
  bool Filtered(uint8_t* row) { return !r_.Filter || r_.Filter(r_.Query, 0, row, row); }
  void CloseGroup() {
    groupOpen_ = false;
    if (r_.FinishOn && r_.Finish) r_.Finish(r_.Query, 0, sink_.LastRow(), sink_.LastRow());
    if (r_.FilterOn && !Filtered(sink_.LastRow())) sink_.TakeBack();
  }
  void Output(const uint8_t* record) {
    const uint32_t number = sink_.Rows() + 1;
    uint8_t* row = sink_.NewRow();
    std::memcpy(row, record, rs_);
    row[0] = 0;
    StoreValue<uint32_t>(row + 1, number);
    StoreValue<int32_t>(row + 5, static_cast<int32_t>(number));
  }

  const TSortRequest& r_;
  const TSortKeyBuilder& keys_;
  TRowSink& sink_;
  uint32_t rs_;
  std::vector<uint8_t> prevKey_;
  bool havePrev_ = false;
  bool groupOpen_ = false;
};

// Sorts the live records of `images` (count records) by key; the order as
// indices, with the keys in `keys`.
std::vector<uint32_t> SortBlock(const TSortKeyBuilder& kb, const uint8_t* images, uint32_t count, uint32_t rs,
                                std::vector<uint8_t>& keys) {
  const uint32_t ks = kb.KeySize();
  keys.resize(static_cast<size_t>(count) * ks);
  std::vector<uint32_t> order;
  order.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* image = images + static_cast<size_t>(i) * rs;
    if (IsDeleted(image)) continue;
    kb.BuildSortKey(image, keys.data() + static_cast<size_t>(i) * ks);
    order.push_back(i);
  }
  if (kb.Bytewise()) {
    SortKeysBytewise(keys.data(), ks, order, false);
    return order;
  }
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return kb.CompareSortKeys(keys.data() + static_cast<size_t>(a) * ks,
                              keys.data() + static_cast<size_t>(b) * ks, true) < 0;
  });
  return order;
}

// One sorted run being read back record by record (through a buffer), or
// read where it lies in memory when it has no file. A run of pending rows
// carries each row's sort key (KeyBytes): in front of the row on file, or
// in Keys beside the rows in memory; the merge then builds no key again.
struct TRun {
  TFileHandler* File = nullptr;
  uint8_t* Memory = nullptr;
  uint32_t Count = 0;
  uint32_t Read = 0;
  std::vector<uint8_t> Buffer;
  uint32_t BufRows = 0;
  uint32_t BufPos = 0;
  std::vector<uint8_t> Key;
  uint32_t KeyBytes = 0;
  const uint8_t* Keys = nullptr;
  const uint8_t* CurrentKey = nullptr;  // the carried key of the last record Next gave

  // The next record, or null when the run is exhausted.
  uint8_t* Next(uint32_t rs) {
    if (File == nullptr) {
      if (Read == Count) return nullptr;
      const size_t at = Read++;
      if (Keys != nullptr) CurrentKey = Keys + at * KeyBytes;
      return Memory + at * rs;
    }
    const uint32_t stride = rs + KeyBytes;
    if (BufPos == BufRows) {
      if (Read == Count) return nullptr;
      const uint32_t rows = std::min<uint32_t>(Count - Read, static_cast<uint32_t>(Buffer.size() / stride));
      File->Read(Buffer.data(), rows * stride);
      Read += rows;
      BufRows = rows;
      BufPos = 0;
    }
    uint8_t* entry = Buffer.data() + static_cast<size_t>(BufPos++) * stride;
    if (KeyBytes != 0) CurrentKey = entry;
    return entry + KeyBytes;
  }
};

// Merges runs in key order, handing each record and its key to `take` until
// it returns false.
void MergeRuns(std::vector<TRun>& runs, const TSortKeyBuilder& kb, uint32_t rs,
               const std::function<bool(uint8_t*, const uint8_t*)>& take) {
  const uint32_t perRun =
      std::max(rs, std::min(kMergeReadBytes,
                            kMergeReadBudget / std::max<uint32_t>(1, static_cast<uint32_t>(runs.size()))));
  std::vector<uint8_t*> current(runs.size(), nullptr);
  std::vector<const uint8_t*> keys(runs.size(), nullptr);
  auto greater = [&](size_t a, size_t b) {
    const int c = kb.CompareSortKeys(keys[a], keys[b], true);
    return c != 0 ? c > 0 : a > b;
  };
  // The key of run i's current record: carried, or built here.
  auto keyOf = [&](size_t i) {
    TRun& run = runs[i];
    if (run.KeyBytes != 0) {
      keys[i] = run.CurrentKey;
      return;
    }
    kb.BuildSortKey(current[i], run.Key.data());
    keys[i] = run.Key.data();
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(greater)> heap(greater);
  for (size_t i = 0; i < runs.size(); ++i) {
    TRun& run = runs[i];
    run.Key.assign(kb.KeySize(), 0);
    run.Read = run.BufRows = run.BufPos = 0;
    if (run.File != nullptr) {
      const uint32_t stride = rs + run.KeyBytes;
      run.Buffer.assign(std::max<size_t>(stride, perRun / stride * stride), 0);
      run.File->Seek(0, 0);
    }
    if ((current[i] = run.Next(rs)) != nullptr) {
      keyOf(i);
      heap.push(i);
    }
  }
  while (!heap.empty()) {
    const size_t i = heap.top();
    heap.pop();
    if (!take(current[i], keys[i])) return;
    if ((current[i] = runs[i].Next(rs)) != nullptr) {
      keyOf(i);
      heap.push(i);
    }
  }
}

// Writes what a merge of `runs` gives to a new run file, each row with its
// key in front when `keyBytes` (the runs then carry theirs).
TRun MergeIntoRunFile(std::vector<TRun>& runs, const TSortKeyBuilder& kb, uint32_t rs, uint32_t keyBytes,
                      TFileHandler* file) {
  TRun out;
  out.File = file;
  out.KeyBytes = keyBytes;
  TRowSink writer(rs + keyBytes, file, kMergeReadBytes / (rs + keyBytes) + 2);
  MergeRuns(runs, kb, rs, [&](uint8_t* record, const uint8_t* key) {
    uint8_t* entry = writer.NewRow();
    std::memcpy(entry, key, keyBytes);
    std::memcpy(entry + keyBytes, record, rs);
    return true;
  });
  writer.FlushAll();
  out.Count = writer.Rows();
  return out;
}

// Too many runs to merge at once: groups of them are merged into longer
// runs (counted in `result`) until one merge can take them all.
void MergeDownToFanIn(std::vector<TRun>& runs, const TSortRequest& request, TTempFiles& temps,
                      const TSortKeyBuilder& kb, uint32_t rs, TSortResult& result) {
  const size_t fanIn = std::max<uint32_t>(2, request.MaxMergeFanIn);
  while (runs.size() > fanIn) {
    std::vector<TRun> merged;
    for (size_t start = 0; start < runs.size(); start += fanIn) {
      std::vector<TRun> group(std::make_move_iterator(runs.begin() + start),
                              std::make_move_iterator(runs.begin() + std::min(runs.size(), start + fanIn)));
      TRun out = MergeIntoRunFile(group, kb, rs, group.front().KeyBytes, temps.Create());
      for (TRun& done : group) temps.Discard(done.File);
      merged.push_back(std::move(out));
      ++result.Runs;
    }
    runs = std::move(merged);
  }
}

TSortResult SortInMemory(ISortRecordSource& source, const TSortRequest& request, const TSortKeyBuilder& kb,
                         std::vector<uint8_t>& images) {
  const uint32_t rs = source.RecordSize();
  const uint32_t count = static_cast<uint32_t>(images.size() / rs);
  std::vector<uint8_t> keys;
  const std::vector<uint32_t> order = SortBlock(kb, images.data(), count, rs, keys);
  TRowSink sink(rs, TRowSpill(), 0);
  TRowRules rules(request, kb, sink, rs);
  for (uint32_t i : order) {
    if (!rules.Take(images.data() + static_cast<size_t>(i) * rs,
                    keys.data() + static_cast<size_t>(i) * kb.KeySize()))
      break;
  }
  rules.End();
  if (sink.Rows() > 0) source.WriteRecords(1, sink.Rows(), sink.Data());
  source.FinishRewrite(sink.Rows());
  return {sink.Rows(), true, 0};
}

uint32_t RunSize(const TSortRequest& request, uint32_t rs) {
  return std::max<uint32_t>(1, std::min(request.RunRecordCount, kRunBytes / rs));
}

// Sorts the live records of `count` images at `images` where they lie; the
// number of records kept (deleted ones are dropped from the end). With
// `sortedKeys` their keys are put there in the same order.
uint32_t SortBlockInPlace(const TSortKeyBuilder& kb, uint8_t* images, uint32_t count, uint32_t rs,
                          std::vector<uint8_t>& keys, std::vector<uint8_t>& scratch, uint8_t* sortedKeys = nullptr) {
  const std::vector<uint32_t> order = SortBlock(kb, images, count, rs, keys);
  const uint32_t ks = kb.KeySize();
  scratch.resize(order.size() * size_t{rs});
  for (size_t k = 0; k < order.size(); ++k) {
    std::memcpy(scratch.data() + k * rs, images + static_cast<size_t>(order[k]) * rs, rs);
    if (sortedKeys != nullptr) std::memcpy(sortedKeys + k * ks, keys.data() + static_cast<size_t>(order[k]) * ks, ks);
  }
  if (!order.empty()) std::memcpy(images, scratch.data(), scratch.size());
  return static_cast<uint32_t>(order.size());
}

// The `count` images at `images` sorted a run's worth at a time where they
// lie, each row's key beside it in the same order: runs to be merged from
// memory that carry their keys. Beside the rows and their keys it takes
// one piece's worth of scratch.
struct TSortedPieces {
  std::vector<uint8_t> Keys;
  std::vector<TRun> Runs;

  TSortedPieces(const TSortRequest& request, const TSortKeyBuilder& kb, uint8_t* images, uint32_t count,
                uint32_t rs) {
    const uint32_t runSize = RunSize(request, rs);
    const uint32_t ks = kb.KeySize();
    Keys.resize(size_t{count} * ks);
    std::vector<uint8_t> pieceKeys;
    std::vector<uint8_t> scratch;
    for (uint32_t first = 0; first < count; first += runSize) {
      uint8_t* piece = images + size_t{first} * rs;
      uint8_t* keys = Keys.data() + size_t{first} * ks;
      TRun run;
      run.Memory = piece;
      run.Count = SortBlockInPlace(kb, piece, std::min(runSize, count - first), rs, pieceKeys, scratch, keys);
      run.Keys = keys;
      run.KeyBytes = ks;
      Runs.push_back(std::move(run));
    }
  }
};

// Rows handed in from memory for a table with no record slots: each run's
// worth is sorted where it lies, and the runs are merged straight into the
// table a buffer at a time, with no run files and no copy of every row.
TSortResult SortPendingRows(ISortRecordSource& source, const TSortRequest& request, const TSortKeyBuilder& kb) {
  const uint32_t rs = source.RecordSize();
  TPendingRowBuffer& rows = *request.PendingRows;
  const uint32_t runSize = RunSize(request, rs);
  std::vector<TRun> runs;
  TSortResult result{0, true, 0};
  if (request.PendingRuns != nullptr && request.PendingRuns->RunCount() > 0) {
    // The rows still in memory join the runs on file, so that the merge's
    // read buffers take the memory they held.
    if (!rows.empty()) request.PendingRuns->WriteRun(request, rs, rows);
    TPendingRowBuffer().swap(rows);
    TPendingRunFiles::TState& state = request.PendingRuns->State();
    for (const auto& [file, rowCount] : state.Runs) {
      TRun run;
      run.File = file;
      run.Count = rowCount;
      run.KeyBytes = kb.KeySize();
      runs.push_back(std::move(run));
    }
    state.Runs.clear();
    result.InMemory = false;
    result.Runs = static_cast<uint32_t>(runs.size());
    MergeDownToFanIn(runs, request, state.Temps, kb, rs, result);
  }
  const uint32_t count = static_cast<uint32_t>(rows.size() / rs);
  // Every row to be written: those still in memory and those on run files.
  uint64_t total = count;
  for (const TRun& run : runs) total += run.Count;
  std::optional<TSortedPieces> pieces;
  if (!request.PendingInOrder) {
    pieces.emplace(request, kb, rows.data(), count, rs);
    runs.insert(runs.end(), std::make_move_iterator(pieces->Runs.begin()),
                std::make_move_iterator(pieces->Runs.end()));
  }
  uint32_t written = 0;
  if (request.PendingInOrder && runs.empty() && !request.Distinct && !request.Grouping && request.RowLimit < 0 &&
      !request.FilterOn && !request.FinishOn) {
    // Rows that came in order and are all kept go to the file as they lie,
    // in pieces of a run's size: no copy through the sink, only the
    // numbers it would give them.
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* row = rows.data() + static_cast<size_t>(i) * rs;
      row[0] = 0;
      StoreValue<uint32_t>(row + 1, i + 1);
      StoreValue<int32_t>(row + 5, static_cast<int32_t>(i + 1));
    }
    try {
      while (written < count) {
        const uint32_t n = std::min(count - written, std::max<uint32_t>(runSize, 1));
        source.WriteRecords(written + 1, n, rows.data() + static_cast<size_t>(written) * rs);
        written += n;
      }
    } catch (...) {
      if (written > 0) {
        try {
          source.FinishRewrite(0);
        } catch (...) {
          // The write's own failure is what the caller hears about.
        }
      }
      throw;
    }
    source.FinishRewrite(count);
    result.Rows = count;
    return result;
  }
  TRowSink sink(
      rs,
      [&](const uint8_t* data, uint32_t n) {
        source.WriteRecords(written + 1, n, data);
        written += n;
      },
      // A short result (a TOP) takes a buffer of its own size, not a run's.
      static_cast<uint32_t>(std::min<uint64_t>(runSize, total)) + 1);
  TRowRules rules(request, kb, sink, rs);
  try {
    if (request.PendingInOrder) {
      // Only duplicates and groups look at the keys.
      const bool keyed = request.Distinct || request.Grouping;
      std::vector<uint8_t> key(kb.KeySize(), 0);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* record = rows.data() + static_cast<size_t>(i) * rs;
        if (keyed) kb.BuildSortKey(record, key.data());
        if (!rules.Take(record, key.data())) break;
      }
    } else {
      MergeRuns(runs, kb, rs, [&](uint8_t* record, const uint8_t* key) { return rules.Take(record, key); });
    }
    rules.End();
    sink.FlushAll();
  } catch (...) {
    if (request.PendingRuns != nullptr) request.PendingRuns->State().Temps.RemoveAll();
    // The table had no rows: it is left with none.
    if (written > 0) {
      try {
        source.FinishRewrite(0);
      } catch (...) {
        // The sort's own failure is what the caller hears about.
      }
    }
    throw;
  }
  runs.clear();
  if (request.PendingRuns != nullptr) request.PendingRuns->State().Temps.RemoveAll();
  source.FinishRewrite(sink.Rows());
  result.Rows = sink.Rows();
  return result;
}

TSortResult SortInRuns(ISortRecordSource& source, const TSortRequest& request, const TSortKeyBuilder& kb) {
  const uint32_t rs = source.RecordSize();
  const uint32_t slots = source.SlotCount();
  source.FlushAndClearCache();
  TTempFiles temps(source.TempDirectory(), source.InMemory());
  TSortResult result;
  const uint32_t runSize = RunSize(request, rs);
  if (slots <= runSize) {
    // One run: sorted where it was read, with no run file to write and merge.
    std::vector<uint8_t> images(static_cast<size_t>(slots) * rs);
    if (slots > 0) source.ReadRecords(1, slots, images.data());
    return SortInMemory(source, request, kb, images);
  }

  std::vector<TRun> runs;
  {
    std::vector<uint8_t> images(static_cast<size_t>(runSize) * rs);
    std::vector<uint8_t> sorted(images.size());
    std::vector<uint8_t> keys;
    for (uint32_t first = 1; first <= slots;) {
      const uint32_t count = std::min(runSize, slots - first + 1);
      source.ReadRecords(first, count, images.data());
      first += count;
      const uint32_t kept = SortBlockInPlace(kb, images.data(), count, rs, keys, sorted);
      if (kept == 0) continue;
      TRun run;
      run.File = temps.Create();
      run.Count = kept;
      run.File->Write(images.data(), run.Count * rs);
      runs.push_back(std::move(run));
      ++result.Runs;
    }
  }

  MergeDownToFanIn(runs, request, temps, kb, rs, result);

  TFileHandler* output = temps.Create();
  TRowSink sink(rs, output, runSize + 1);
  TRowRules rules(request, kb, sink, rs);
  MergeRuns(runs, kb, rs, [&](uint8_t* record, const uint8_t* key) { return rules.Take(record, key); });
  rules.End();
  sink.FlushAll();
  runs.clear();

  // Every row is ready: only now is the table rewritten.
  const uint32_t rows = sink.Rows();
  const uint32_t chunkRows = std::max<uint32_t>(1, kCopyBytes / rs);
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(chunkRows, std::max<uint32_t>(rows, 1))) * rs);
  output->Seek(0, 0);
  for (uint32_t done = 0; done < rows;) {
    const uint32_t n = std::min(chunkRows, rows - done);
    output->Read(chunk.data(), n * rs);
    source.WriteRecords(done + 1, n, chunk.data());
    done += n;
  }
  source.FinishRewrite(rows);
  result.Rows = rows;
  return result;
}

}  // namespace

TPendingRunFiles::TPendingRunFiles(std::string directory, bool inMemory)
    : state_(std::make_unique<TState>(std::move(directory), inMemory)) {}

TPendingRunFiles::~TPendingRunFiles() = default;

size_t TPendingRunFiles::RunCount() const { return state_->Runs.size(); }

uint64_t TPendingRunFiles::Rows() const { return state_->Rows; }

void TPendingRunFiles::WriteRun(const TSortRequest& request, uint32_t recordSize, TPendingRowBuffer& rows) {
  const uint32_t rs = recordSize;
  if (rs < 9 || rows.size() % rs != 0) ReportEngineError(OSTREL_INTERNALLIMIT);
  const TSortKeyBuilder kb(request.Fields, request.CaseInsensitive, request.LanguageId, request.SortId, rs);
  // Sorted in pieces where they lie and merged into the file, each row with
  // its key, so that the sort needs little memory beside the rows and their
  // keys and the final merge builds no key again.
  TSortedPieces pieces(request, kb, rows.data(), static_cast<uint32_t>(rows.size() / rs), rs);
  const TRun run = MergeIntoRunFile(pieces.Runs, kb, rs, kb.KeySize(), state_->Temps.Create());
  state_->Runs.emplace_back(run.File, run.Count);
  state_->Rows += run.Count;
  rows.clear();
}

TSortResult SortRecords(ISortRecordSource& source, const TSortRequest& request) {
  const uint32_t rs = source.RecordSize();
  if (rs < 9) ReportEngineError(OSTREL_INTERNALLIMIT);
  TSortKeyBuilder kb(request.Fields, request.CaseInsensitive, request.LanguageId, request.SortId, rs);
  if (request.PendingRows != nullptr) {
    // The rows never went through the table: nothing to read or merge.
    if (source.SlotCount() != 0 || request.PendingRows->size() % rs != 0) ReportEngineError(OSTREL_INTERNALLIMIT);
    return SortPendingRows(source, request, kb);
  }
  std::vector<uint8_t> images;
  if (source.CopyCachedRecords(images)) return SortInMemory(source, request, kb, images);
  return SortInRuns(source, request, kb);
}

}  // namespace ostrel
