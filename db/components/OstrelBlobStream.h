// TOstrelBlobStream: the stream through which fields and controls read and
// write the value of a BLOB or memo field of the dataset's current record.
//
// It works on the engine's open blob of the field in the record buffer that
// was active when it was made; reads and writes go straight to the engine at
// the stream's own position. Engine modes: read opens the blob for reading
// (1), write and read-write for writing (2); write mode empties the value
// first.
//
// A stream that could not bind to a blob (no current record) reads 0 bytes
// and writes nothing; so does a stream whose dataset closed under it. A
// position past the 32-bit range of blob sizes reads nothing and refuses
// writes with OSTREL_BLOBLIMIT.
//
// Destroying a stream that wrote marks the field modified and leaves the
// engine blob open until the record is posted or cancelled; the field-change
// notice it sends may not throw out of the destructor, so a failure goes to
// the component exception handler.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/data/Fields.h"
#include "platform/data/Stream.h"

namespace ostrel {

class TOstrelDataSet;

class TOstrelBlobStream : public platform::data::TStream {
 public:
  // Binds to the field's blob in the dataset's active record buffer. Write
  // modes raise "Field %s cannot be modified." for a read-only field and
  // "Table is not in edit or insert mode." outside edit and insert; engine
  // failures raise naming the field. A record another user changed is
  // refreshed and opened once more for reading.
  TOstrelBlobStream(platform::data::TBlobField* field, platform::data::TBlobStreamMode mode);
  ~TOstrelBlobStream() override;
  TOstrelBlobStream(const TOstrelBlobStream&) = delete;
  TOstrelBlobStream& operator=(const TOstrelBlobStream&) = delete;

  // Up to `count` bytes from the position; the end of the value is no error.
  int64_t Read(void* buffer, int64_t count) override;
  // Writes at the position (growing the value); answers `count`.
  int64_t Write(const void* buffer, int64_t count) override;
  // From the end: offset + the value's size. Not limited to the size.
  int64_t Seek(int64_t offset, platform::data::TSeekOrigin origin) override;
  // Cuts the value at the position.
  void Truncate();
  // Position := size, then Truncate (which also extends with zero bytes).
  void SetSize(int64_t size) override;
  int64_t Size() override;

  bool Opened() const { return opened_; }
  bool StreamModified() const { return modified_; }

 private:
  friend class TOstrelDataSet;
  // The dataset closed: the stream forgets its blob.
  void Detach();
  // The record buffer is about to go: a blob the stream opened for itself is
  // freed (a modified one stays with the edit), then the stream detaches.
  void ReleaseAndDetach() noexcept;
  void OpenEngineBlob();
  // Raises `code` naming the field (and, through the cursor, a remote
  // cursor's server). `failure`, the engine error the code was caught from,
  // is raised again whole when a server sent it: its context (the server's
  // address) is what the user's message and the offer to log in need.
  [[noreturn]] void RaiseForField(uint16_t code, const std::exception_ptr& failure = nullptr) const;

  platform::data::TBlobField* field_;
  TOstrelDataSet* dataSet_ = nullptr;
  uint8_t* record_ = nullptr;
  uint16_t fieldNo_ = 0;
  platform::data::TBlobStreamMode mode_;
  bool opened_ = false;
  bool modified_ = false;
  int64_t position_ = 0;
};

}  // namespace ostrel
