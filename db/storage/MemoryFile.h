// A file that lives in the process: the contents of in-memory tables. Its
// buffer grows in 4096-byte steps, zero-filled, and never shrinks while the
// object lives; the object (and so the contents) stays registered after its
// last handle closes, until the file is deleted.
#pragma once

#include <cstdint>
#include <vector>

#include "db/storage/AbstractFile.h"

namespace ostrel {

class TMemoryFile : public TAbstractFile {
 public:
  // The largest size an in-memory file may reach (its capacity is 32-bit).
  static constexpr int64_t kMaxSize = int64_t{UINT32_MAX} - 4095;

  using TAbstractFile::TAbstractFile;

  bool InMemory() const override { return true; }
  // Drops the contents (capacity 0), then opens a handle on the empty file.
  int32_t CreateFile() override;
  int32_t Read(int32_t id, void* buffer, uint32_t count) override;
  // Grows the buffer as needed; -1 when the file would pass kMaxSize or the
  // memory runs out.
  int32_t Write(int32_t id, const void* buffer, uint32_t count) override;
  int32_t Truncate(int64_t size) override;

  // The allocated size: a multiple of 4096, or 0.
  uint32_t Capacity() const { return static_cast<uint32_t>(buffer_.size()); }

 private:
  // Raises the capacity to `size` rounded up to 4096; new bytes are zero.
  bool Reserve(int64_t size);

  std::vector<uint8_t> buffer_;
};

}  // namespace ostrel
