/*
 * Implements a byte stream base class whose helpers are built only on the virtual Read, Write and
 * Seek, plus a memory stream backed by a byte vector. Size is found by seeking to the end and
 * back, and the exact-count helpers turn short reads or writes into EStreamError. The memory
 * stream keeps its own position, which may lie past the end of its data, and can load from or save
 * to other streams and files.
 */
#include "platform/data/Stream.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"

namespace platform::data {

void TStream::SetSize(int64_t) {
  // Streams that cannot change length keep this default, so SetSize on them raises "Stream write
  // error".
  throw EStreamError(SWriteError);
}

int64_t TStream::Size() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  // The position is restored, so calling Size leaves the stream where it was.
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EStreamError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EStreamError(SWriteError);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A zero count means the whole source: it is rewound first, so its current position is lost.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t done = 0;
  char buf[8192];
  // Copying runs in 8192-byte chunks; 20000 bytes go as 8192, 8192 and 3616. A short source raises
  // through ReadBuffer.
  while (done < count) {
    int64_t n = std::min<int64_t>(count - done, sizeof buf);
    source.ReadBuffer(buf, n);
    WriteBuffer(buf, n);
    done += n;
  }
  return done;
}

std::string TStream::ReadAll() {
  std::string out;
  char buf[8192];
  for (;;) {
    int64_t n = Read(buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= Size()) return 0;
  int64_t n = std::min(count, Size() - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Writing past the end grows the vector, and the bytes between the old end and the position
  // become zeros.
  if (position_ + count > Size()) data_.resize(static_cast<size_t>(position_ + count));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      position_ = offset;
      break;
    case TSeekOrigin::soCurrent:
      position_ += offset;
      break;
    case TSeekOrigin::soEnd:
      position_ = Size() + offset;
      break;
  }
  // Seeking before the start clamps to 0; seeking past the end is allowed, and a later Write fills
  // the gap.
  if (position_ < 0) position_ = 0;
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  data_.resize(static_cast<size_t>(size < 0 ? 0 : size));
  // Shrinking below the position pulls the position back to the new end.
  if (position_ > Size()) position_ = Size();
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  int64_t n = source.Size();
  data_.resize(static_cast<size_t>(n));
  if (n > 0) source.ReadBuffer(data_.data(), n);
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& target) {
  if (!data_.empty()) target.WriteBuffer(data_.data(), Size());
}

void TMemoryStream::LoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The file is read whole in binary mode, replacing the contents, and reading restarts at 0.
  if (!in) throw EStreamError(Format(SCannotOpenFile, {path}));
  data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  position_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw EStreamError(Format(SCannotOpenFile, {path}));
  out.write(reinterpret_cast<const char*>(data_.data()), static_cast<std::streamsize>(data_.size()));
  // The stream is checked again after writing, so a failed write raises instead of leaving a short
  // file unreported.
  if (!out) throw EStreamError(SWriteError);
}

}  // namespace platform::data
