/*
 * Wraps one handle into a file object that the process-wide TFileList registry shares. Open,
 * CreateFile and CreateTemporaryFile fill fileObject_, handleId_ and opened_, and Close clears
 * them. Fail never returns, so the fields after a failing call are set only on success. Writes and
 * truncations first call BeforeBytesChange and then pass the write gate. The gate runs at the
 * current position, which is saved and restored around it. Park and Unpark keep a handle while the
 * file counts as closed; Close also clears the parked state.
 */
#include "db/storage/FileHandler.h"

#include "db/base/EngineErrors.h"

namespace ostrel {

TFileHandler::~TFileHandler() {
  // Only an open handler is closed; Close itself raises nothing.
  if (opened_) Close();
}

void TFileHandler::Fail(int32_t code) const {
  ReportTableError(static_cast<TEngineErrorCode>(code), FileName);
}

void TFileHandler::Open() {
  if (opened_) return;
  TFileList& list = TFileList::Global();
  // Cleared before the registry reports the attribute through its output argument.
  readOnlyAttribute_ = false;
  TAbstractFile* file = nullptr;
  // Whether the file exists is asked only when the open fails (a missing
  // file is reported as such whatever the system said): asking first would
  // resolve and look up the name twice on every open.
  const int32_t id =
      list.OpenFile(FileName, InMemory, Temporary, Exclusive, readOnly_, readOnlyAttribute_, file);
  // A negative id carries the registry's error code negated.
  if (id < 0) Fail(list.FileExists(FileName, InMemory) ? -id : OSTREL_OSENOENT);
  fileObject_ = file;
  handleId_ = id;
  opened_ = true;
}

void TFileHandler::Close() {
  // The registry is called only for a real handle. The flags are cleared either way, so Close also
  // works on a closed or half-set handler.
  if (handleId_ > 0 && fileObject_ != nullptr) {
    TFileList::Global().CloseFile(fileObject_, InMemory, handleId_);
    fileObject_ = nullptr;
    handleId_ = 0;
  }
  opened_ = false;
  parked_ = false;
}

bool TFileHandler::Park() {
  if (!opened_ || fileObject_ == nullptr) return false;
  // An already parked handler is not parked again.
  if (parked_) return true;
  parked_ = TFileList::Global().ParkFile(fileObject_, handleId_) == 0;
  return parked_;
}

bool TFileHandler::Unpark() {
  // An unparked handler reports only whether it is open.
  if (!parked_) return opened_;
  // On refusal parked_ stays set; the caller's Close then clears it.
  if (TFileList::Global().UnparkFile(fileObject_, handleId_, Exclusive) != 0) return false;
  parked_ = false;
  return true;
}

void TFileHandler::CreateFile() {
  TAbstractFile* file = nullptr;
  const int32_t id =
      TFileList::Global().CreateFile(FileName, InMemory, Temporary, file, CreateNew, NameResolved);
  if (id < 0) Fail(-id);
  fileObject_ = file;
  handleId_ = id;
  // A created file is open for writing, so neither read-only flag holds.
  readOnly_ = false;
  readOnlyAttribute_ = false;
  opened_ = true;
}

void TFileHandler::CreateTemporaryFile(const std::string& directory, const std::string& prefix,
                                       const std::string& extension) {
  TAbstractFile* file = nullptr;
  std::string name;
  const int32_t id =
      TFileList::Global().CreateTemporaryFile(directory, prefix, extension, InMemory, name, file);
  if (id < 0) Fail(-id);
  // The registry chooses the name, and FileName takes it only after success.
  FileName = std::move(name);
  Temporary = true;
  fileObject_ = file;
  handleId_ = id;
  readOnly_ = false;
  readOnlyAttribute_ = false;
  opened_ = true;
}

void TFileHandler::DeleteFileAtClose() {
  // Nothing happens for a closed handler.
  if (opened_ && fileObject_ != nullptr) fileObject_->DeleteAtClose();
}

void TFileHandler::DeleteFile() {
  const int32_t result = TFileList::Global().DeleteFile(FileName, InMemory);
  if (result < 0) Fail(-result);
}

void TFileHandler::RenameFile(const std::string& newName) {
  const int32_t result = TFileList::Global().RenameFile(FileName, InMemory, newName);
  if (result < 0) Fail(-result);
  // FileName changes only after the rename succeeded.
  FileName = newName;
}

void TFileHandler::CopyToFile(const std::string& destinationName, uint16_t progressStep,
                              const TCopyProgressProc& progress) {
  if (!opened_) return;
  const int32_t result =
      TFileList::Global().CopyOut(fileObject_, handleId_, progressStep, progress, destinationName, InMemory);
  if (result < 0) Fail(-result);
}

void TFileHandler::CopyFromFile(const std::string& sourceName, uint16_t progressStep,
                                const TCopyProgressProc& progress) {
  if (!opened_) return;
  // Held bytes are dropped before CopyIn replaces the file's contents.
  BeforeBytesChange(0, true);
  const int32_t result =
      TFileList::Global().CopyIn(fileObject_, handleId_, progressStep, progress, sourceName, InMemory);
  if (result < 0) Fail(-result);
}

int32_t TFileHandler::Read(void* buffer, uint32_t count, bool allowShort) {
  if (fileObject_ == nullptr) Fail(OSTREL_READERR);
  const int32_t n = fileObject_->Read(handleId_, buffer, count);
  // Comparing as int64 makes a failed read's -1 a mismatch as well.
  if (n != static_cast<int64_t>(count) && !allowShort) Fail(OSTREL_READERR);
  return n;
}

void TFileHandler::Write(const void* buffer, uint32_t count) {
  if (fileObject_ == nullptr) Fail(OSTREL_WRITEERR);
  // An empty write returns before the hooks, so the gate never hears of it.
  if (count == 0) return;
  BeforeBytesChange(count, false);
  PassWriteGate(count, false);
  if (fileObject_->Write(handleId_, buffer, count) != static_cast<int64_t>(count)) Fail(OSTREL_WRITEERR);
}

void TFileHandler::Truncate(int64_t size) {
  if (fileObject_ == nullptr) Fail(OSTREL_WRITEERR);
  BeforeBytesChange(0, true);
  PassWriteGate(0, true);
  if (fileObject_->Truncate(size) != 0) Fail(OSTREL_WRITEERR);
}

// The gate sees the current position as the write's offset. It may move the shared position, so
// the position is restored afterwards.
void TFileHandler::PassWriteGate(int64_t length, bool truncation) {
  if (WriteGate == nullptr) return;
  const int64_t position = Seek(1, 0);
  WriteGate->BeforeFileWrite(*this, position, length, truncation);
  Seek(0, position);
}

void TFileHandler::AnnounceWrite(int64_t offset, int64_t length) {
  if (WriteGate == nullptr || fileObject_ == nullptr) return;
  const int64_t position = Seek(1, 0);
  // Unlike PassWriteGate, the offset is the caller's and not the current position.
  WriteGate->BeforeFileWrite(*this, offset, length, false);
  Seek(0, position);
}

void TFileHandler::Flush() {
  if (fileObject_ != nullptr && !fileObject_->Flush(handleId_)) Fail(OSTREL_WRITEERR);
}

int64_t TFileHandler::Seek(uint16_t origin, int64_t offset) {
  // Without a file object the position reads 0, as does GetSize.
  return fileObject_ == nullptr ? 0 : fileObject_->Seek(handleId_, origin, offset);
}

int64_t TFileHandler::GetSize() {
  return fileObject_ == nullptr ? 0 : fileObject_->GetSize();
}

bool TFileHandler::SetRangeLock(bool lock, int64_t offset, int64_t length) {
  if (fileObject_ == nullptr) return false;
  // Without a file object the lock call is refused and returns false.
  return lock ? fileObject_->LockRange(offset, length) : fileObject_->UnlockRange(offset, length);
}

bool TFileHandler::AbsorbRangeLocks(int64_t offset, int64_t length, size_t heldInside) {
  return fileObject_ != nullptr && fileObject_->AbsorbRange(offset, length, heldInside);
}

bool TFileHandler::ReleaseRangeLockKeeping(int64_t offset, int64_t length, const std::vector<int64_t>& kept) {
  return fileObject_ != nullptr && fileObject_->ReleaseRangeKeeping(offset, length, kept);
}

bool TFileHandler::FileExists() {
  return TFileList::Global().FileExists(FileName, InMemory);
}

void TFileHandler::EnterSection() {
  if (fileObject_ != nullptr) fileObject_->EnterSection();
}

void TFileHandler::LeaveSection() {
  if (fileObject_ != nullptr) fileObject_->LeaveSection();
}

}  // namespace ostrel
