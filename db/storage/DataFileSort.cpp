// TDataFile::SortRecords: the data file as the external sort's record source.
#include <algorithm>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/DataFile.h"

namespace ostrel {

class TDataFileSortSource final : public ISortRecordSource {
 public:
  // `written`: where the rows handed in from memory for an empty table are
  // kept (see KeepWritten); null for any other sort.
  TDataFileSortSource(TDataFile& file, TWrittenRows* written)
      : file_(file), written_(SlotCount() == 0 && file.cache_.Count() == 0 ? written : nullptr) {
    if (written != nullptr && written_ == nullptr) written->Kept = false;
  }

  uint32_t RecordSize() const override { return file_.GetRecordSize(); }
  uint32_t SlotCount() const override { return file_.GetPhysicalRecordCount(); }
  bool InMemory() const override { return file_.InMemory; }
  std::string TempDirectory() const override { return file_.Table().Session().GetTempDirectory(); }

  bool CopyCachedRecords(std::vector<uint8_t>& images) override {
    const uint32_t slots = SlotCount();
    const uint32_t size = RecordSize();
    if (file_.cache_.Count() < slots) return false;
    std::vector<const TRecord*> records(slots);
    for (uint32_t n = 1; n <= slots; ++n) {
      const TRecord* record = file_.cache_.Lookup(n);
      if (record == nullptr) return false;
      records[n - 1] = record;
    }
    const size_t start = images.size();
    images.resize(start + size_t{slots} * size);
    for (uint32_t n = 0; n < slots; ++n)
      std::copy_n(records[n]->GetImage(), size, images.data() + start + size_t{n} * size);
    return true;
  }

  void FlushAndClearCache() override {
    file_.FlushRecords();
    file_.ClearRecordCache();
  }

  void ReadRecords(uint32_t first, uint32_t count, uint8_t* images) override {
    const uint32_t size = RecordSize();
    const uint32_t bytes = count * size;
    const int64_t offset = DataAreaOffset(file_.GetFieldCount()) + int64_t{first - 1} * size;
    if (file_.ReadAt(offset, images, bytes, false) != static_cast<int32_t>(bytes)) file_.Raise(OSTREL_READERR);
    if (file_.IsEncrypted()) {
      for (uint32_t k = 0; k < count; ++k) DecryptBuffer(images + size_t{k} * size, size, file_.FileSeeds());
    }
  }

  void WriteRecords(uint32_t first, uint32_t count, const uint8_t* images) override {
    const uint32_t size = RecordSize();
    const uint32_t bytes = count * size;
    const int64_t offset = DataAreaOffset(file_.GetFieldCount()) + int64_t{first - 1} * size;
    KeepWritten(first, count, images);
    // Rows whose images the cursor keeps are read back from there: their
    // write may wait (HoldWrite).
    const bool kept = written_ != nullptr && written_->Kept;
    if (!file_.IsEncrypted()) {
      if (kept) file_.HoldWrite(offset, images, bytes);
      else file_.WriteAt(offset, images, bytes);
    } else {
      uint8_t* buffer = file_.WriteBuffer(bytes);
      std::copy_n(images, bytes, buffer);
      for (uint32_t k = 0; k < count; ++k) EncryptBuffer(buffer + size_t{k} * size, size, file_.FileSeeds());
      if (kept) file_.HoldWrite(offset, buffer, bytes);
      else file_.WriteAt(offset, buffer, bytes);
    }
    file_.Table().SetTableChanged();
  }

  void FinishRewrite(uint32_t rows) override {
    const uint32_t slots = SlotCount();
    file_.DiscardRecordCache();
    if (written_ != nullptr && written_->Rows != rows) written_->Kept = false;
    if (rows < slots) {
      file_.Truncate(DataAreaOffset(file_.GetFieldCount()) + int64_t{rows} * RecordSize());
    }
    file_.header_.SetNextRecord(rows + 1);
    file_.header_.SetDeletedHead(0);
    file_.MarkHeaderChanged();
    file_.Table().SetRecordCount(rows);
  }

 private:
  // The rows just written to an empty table are kept as the images they
  // are, while they all fit: the caller reads the result next, and reading
  // it back would read the bytes just written (a TOP's short result at
  // every execution). Kept in the record cache they would cost a cache slot
  // each, made at every execution and dropped at the next one's emptying.
  void KeepWritten(uint32_t first, uint32_t count, const uint8_t* images) {
    if (written_ == nullptr || !written_->Kept) return;
    const size_t size = RecordSize();
    const size_t held = size_t{written_->Rows} * size;
    const size_t bytes = size_t{count} * size;
    if (first != written_->Rows + 1 || held + bytes > written_->MaxBytes) {
      written_->Kept = false;
      return;
    }
    if (held + bytes > written_->Images.capacity()) {
      TPooledBuffer grown;
      uint8_t* to = grown.Reserve(held + bytes);
      if (held > 0) std::copy_n(written_->Images.data(), held, to);
      written_->Images = std::move(grown);
    }
    std::copy_n(images, bytes, written_->Images.data() + held);
    written_->Rows += count;
  }

  TDataFile& file_;
  TWrittenRows* written_;
};

TSortResult TDataFile::SortRecords(TSortRequest request) {
  if (InTransaction()) Raise(OSTREL_NEEDEXCLACCESS, "a table cannot be sorted inside a transaction");
  request.LanguageId = GetLanguageId();
  request.SortId = GetSortId();
  request.RunRecordCount = std::max<uint32_t>(1, Settings().RecordBufferCount);
  TDataFileSortSource source(*this, request.PendingRows != nullptr ? request.Written : nullptr);
  size_t pending = request.PendingRows ? request.PendingRows->size() / std::max<uint32_t>(1, GetRecordSize()) : 0;
  if (request.PendingRows && request.PendingRuns) pending += request.PendingRuns->Rows();
  const TSortResult result = ostrel::SortRecords(source, request);
  // Rows handed in from memory numbered themselves 1, 2, 3 ...: the next
  // append must not number a row alike.
  if (pending > 0 && GetLastAutoInc() < static_cast<int64_t>(pending))
    SetLastAutoInc(static_cast<int32_t>(std::min<size_t>(pending, INT32_MAX)));
  return result;
}

}  // namespace ostrel
