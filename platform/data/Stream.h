// Byte streams: the stream base, a memory stream, and the origin and mode
// names that blob streams use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/data/DbTypes.h"

namespace platform::data {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to `count` bytes at the position; answers the bytes read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes at the position; answers the bytes written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position and answers it; the position may lie past the end.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // Cuts or extends the stream to `size` bytes.
  virtual void SetSize(int64_t size);
  virtual int64_t Size();

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Read or write exactly `count` bytes; EStreamError ("Stream read error",
  // "Stream write error") otherwise.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies `count` bytes from `source` (0: all of it from its start); answers the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
  // The rest of the stream from the position, and writing a whole string.
  std::string ReadAll();
  void WriteString(const std::string& bytes) {
    WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
};

// A stream held in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : data_(bytes.begin(), bytes.end()) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  void Clear();
  const uint8_t* Memory() const { return data_.data(); }
  std::string Bytes() const { return std::string(data_.begin(), data_.end()); }
  // Replaces the contents with the whole of `source` (from its start).
  void LoadFromStream(TStream& source);
  // Writes the whole contents to `target` at its position.
  void SaveToStream(TStream& target);
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path);

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

}  // namespace platform::data
