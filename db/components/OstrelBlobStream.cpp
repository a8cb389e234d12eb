/*
 * Streams one blob field of a TOstrelDataSet's active record through the dataset's engine cursor.
 * The constructor registers the stream with the dataset and opens the engine blob; Read, Write,
 * Truncate and Size then call the cursor's blob functions at position_. Write and Truncate also
 * keep the dataset's writtenBlobs_ copy of the field in step when one exists. The destructor marks
 * the field modified, frees the blob unless the edit still holds it, sends a field-change event
 * and unregisters; after Detach it does nothing.
 */
#include "db/components/OstrelBlobStream.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "db/components/ComponentExceptions.h"
#include "db/components/OstrelDataSet.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"

namespace ostrel {

using namespace platform::data;

namespace {

// Offsets and lengths go to the engine as uint32_t, so no position may pass this.
constexpr int64_t kBlobSizeLimit = int64_t{UINT32_MAX};

// Only valid inside a catch block, since the bare throw rethrows the exception being handled. An
// engine error carrying OSTREL_NONE still maps to a failure code, so a call that threw is never
// taken for success.
uint16_t CodeOfCurrentException() {
  try {
    throw;
  } catch (const EOstrelEngineError& e) {
    return e.ErrorCode != OSTREL_NONE ? e.ErrorCode : OSTREL_OSUNKNOWN;
  } catch (...) {
    return OSTREL_OSUNKNOWN;
  }
}

}  // namespace

TOstrelBlobStream::TOstrelBlobStream(TBlobField* field, TBlobStreamMode mode) : field_(field), mode_(mode) {
  dataSet_ = dynamic_cast<TOstrelDataSet*>(field->DataSet());
  if (dataSet_ == nullptr) DatabaseErrorFmt(SNotBlobField, {field->DisplayName()});
  // A negative field number becomes 0, which OpenEngineBlob treats as no field: the stream stays
  // closed and reads and writes return 0.
  fieldNo_ = static_cast<uint16_t>(std::max(0, field->FieldNo()));
  dataSet_->RegisterStream(this);
  // A throwing constructor runs no destructor, so a failed open has to unregister here.
  try {
    OpenEngineBlob();
  } catch (...) {
    dataSet_->UnregisterStream(this);
    throw;
  }
}

void TOstrelBlobStream::OpenEngineBlob() {
  TDataCursor* cursor = dataSet_->Cursor();
  // Runs at most twice: only a read's first attempt can retry.
  for (int attempt = 0;; ++attempt) {
    record_ = dataSet_->GetActiveRecordBuffer();
    if (record_ == nullptr || cursor == nullptr || fieldNo_ == 0) return;
    if (!dataSet_->FieldChangeBlocked() && field_->Modified()) {
      // A write stream of this edit left the blob open for this record.
      opened_ = true;
      break;
    }
    // Mode 2 is what the open passes as its write flag; it is chosen only for non-read streams,
    // which first need a writable field and edit or insert state.
    uint8_t engineMode = 1;
    if (mode_ != bmRead) {
      if (field_->ReadOnly()) DatabaseErrorFmt(SFieldCannotBeModified, {field_->DisplayName()}, dataSet_);
      if (dataSet_->State() != dsEdit && dataSet_->State() != dsInsert) DatabaseError(SNotInEditMode, dataSet_);
      engineMode = 2;
    }
    uint16_t status = OSTREL_NONE;
    uint32_t size = 0;
    std::exception_ptr failure;
    // OpenBlob fails either by status or by throwing; both end as a status, and the thrown
    // exception is kept so RaiseForField can reuse its context.
    try {
      status = cursor->OpenBlob(fieldNo_, record_, false, size, engineMode == 2, false, engineMode);
    } catch (...) {
      status = CodeOfCurrentException();
      failure = std::current_exception();
    }
    // A read that finds the record deleted refreshes the cursor, rereads the current record into
    // the same buffer and tries once more; a second such failure is raised.
    if (status == OSTREL_KEYORRECDELETED && mode_ == bmRead && attempt == 0) {
      cursor->RefreshCursor();
      dataSet_->GetRecord(record_, gmCurrent, true);
      continue;
    }
    if (status != OSTREL_NONE) RaiseForField(status, failure);
    opened_ = true;
    break;
  }
  // Truncate at position 0 empties the engine blob and sets modified_, so the destructor marks the
  // field modified and sends a field change even if nothing is written.
  if (mode_ == bmWrite) {
    // The whole value is written from here: its copy starts empty.
    if (opened_) dataSet_->writtenBlobs_[fieldNo_].clear();
    position_ = 0;
    Truncate();
  }
}

TOstrelBlobStream::~TOstrelBlobStream() {
  if (dataSet_ == nullptr) return;
  try {
    // Set first, so the check below sees the field modified and leaves the blob open for the
    // pending edit.
    if (opened_ && modified_) field_->SetModified(true);
    if (opened_ && (dataSet_->FieldChangeBlocked() || !field_->Modified())) {
      dataSet_->Cursor()->FreeBlob(fieldNo_, record_, false, false);
    }
    if (modified_) dataSet_->DataEvent(deFieldChange, field_);
  } catch (...) {
    HandleComponentException(std::current_exception());
  }
  // Outside the try so the dataset drops this stream even when the notices fail.
  dataSet_->UnregisterStream(this);
}

void TOstrelBlobStream::ReleaseAndDetach() noexcept {
  // Only an unchanged blob is freed here; a changed one stays open for the edit. Detaching then
  // makes the destructor return at once.
  if (opened_ && !modified_ && !field_->Modified() && dataSet_->Cursor() != nullptr) {
    dataSet_->Cursor()->FreeBlob(fieldNo_, record_, false, false);
  }
  Detach();
}

void TOstrelBlobStream::Detach() {
  opened_ = false;
  record_ = nullptr;
  dataSet_ = nullptr;
}

// Reuses the engine's own report when it is for the same code and names a server, filling in
// missing database, table and field. Otherwise the cursor raises the field error, and
// ReportEngineError throws should that return or there be no cursor.
void TOstrelBlobStream::RaiseForField(uint16_t code, const std::exception_ptr& failure) const {
  TDataCursor* cursor = dataSet_ != nullptr ? dataSet_->Cursor() : nullptr;
  if (failure) {
    std::optional<TEngineErrorInfo> info;
    try {
      std::rethrow_exception(failure);
    } catch (const EOstrelEngineError& e) {
      if (e.ErrorCode == code && !e.Info().Context[ctxServer].empty()) info = e.Info();
    } catch (...) {
    }
    if (info) {
      if (cursor != nullptr && info->Context[ctxDatabase].empty())
        info->Context[ctxDatabase] = cursor->GetDatabaseName();
      if (cursor != nullptr && info->Context[ctxTable].empty()) info->Context[ctxTable] = cursor->TableName();
      if (info->Context[ctxField].empty()) info->Context[ctxField] = field_->FieldName();
      throw EOstrelEngineError(*info);
    }
  }
  if (cursor != nullptr) cursor->RaiseFieldError(code, field_->FieldName());
  ReportEngineError(code, {.Field = field_->FieldName()});
}

int64_t TOstrelBlobStream::Read(void* buffer, int64_t count) {
  // A closed stream or an out-of-range position reads as end of stream.
  if (!opened_ || count <= 0 || position_ < 0 || position_ >= kBlobSizeLimit) return 0;
  // Clips the request at the limit: at position UINT32_MAX - 4 a count of 10 asks for 4 bytes.
  const auto length = static_cast<uint32_t>(std::min<int64_t>(count, kBlobSizeLimit - position_));
  uint32_t got = 0;
  const uint16_t status = dataSet_->Cursor()->GetBlob(fieldNo_, record_, false, got, length,
                                                      static_cast<uint8_t*>(buffer),
                                                      static_cast<uint32_t>(position_));
  if (status == OSTREL_INVALIDBLOBOFFSET) return 0;
  // OSTREL_ENDOFBLOB is a short read; got holds the bytes delivered.
  if (status != OSTREL_NONE && status != OSTREL_ENDOFBLOB) RaiseForField(status);
  position_ += got;
  return got;
}

int64_t TOstrelBlobStream::Write(const void* buffer, int64_t count) {
  if (!opened_ || count <= 0) return 0;
  if (position_ < 0) RaiseForField(OSTREL_INVALIDBLOBOFFSET);
  // At position UINT32_MAX - 5 a count of 10 fails before anything is written.
  if (position_ + count > kBlobSizeLimit) RaiseForField(OSTREL_BLOBLIMIT);
  const uint16_t status =
      dataSet_->Cursor()->PutBlob(fieldNo_, record_, false, static_cast<uint32_t>(position_),
                                  static_cast<uint32_t>(count), static_cast<const uint8_t*>(buffer));
  if (status != OSTREL_NONE) RaiseForField(status);
  const auto copy = dataSet_->writtenBlobs_.find(fieldNo_);
  if (copy != dataSet_->writtenBlobs_.end()) {
    const auto at = static_cast<size_t>(position_);
    // Growing zero-fills any gap: a 4-byte copy written with 3 bytes at position 10 becomes 13
    // bytes, bytes 4..9 zero.
    if (copy->second.size() < at + static_cast<size_t>(count)) copy->second.resize(at + static_cast<size_t>(count));
    copy->second.replace(at, static_cast<size_t>(count), static_cast<const char*>(buffer), static_cast<size_t>(count));
  }
  position_ += count;
  modified_ = true;
  return count;
}

int64_t TOstrelBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Seek checks nothing; a bad position is caught by the next Read (returns 0), Write or Truncate
  // (raises).
  switch (origin) {
    case TSeekOrigin::soBeginning:
      position_ = offset;
      break;
    case TSeekOrigin::soCurrent:
      position_ += offset;
      break;
    case TSeekOrigin::soEnd:
      position_ = offset + Size();
      break;
  }
  return position_;
}

void TOstrelBlobStream::Truncate() {
  if (!opened_) return;
  if (position_ < 0) RaiseForField(OSTREL_INVALIDBLOBOFFSET);
  if (position_ > kBlobSizeLimit) RaiseForField(OSTREL_BLOBLIMIT);
  const uint16_t status =
      dataSet_->Cursor()->TruncateBlob(fieldNo_, record_, false, static_cast<uint32_t>(position_));
  if (status != OSTREL_NONE) RaiseForField(status);
  const auto copy = dataSet_->writtenBlobs_.find(fieldNo_);
  if (copy != dataSet_->writtenBlobs_.end()) copy->second.resize(static_cast<size_t>(position_));
  modified_ = true;
}

void TOstrelBlobStream::SetSize(int64_t size) {
  // The position stays at the new size, so a following Write appends there.
  position_ = size;
  Truncate();
}

int64_t TOstrelBlobStream::Size() {
  if (!opened_) return 0;
  uint32_t size = 0;
  const uint16_t status = dataSet_->Cursor()->GetBlobSize(fieldNo_, record_, false, size);
  if (status != OSTREL_NONE) RaiseForField(status);
  return size;
}

}  // namespace ostrel
