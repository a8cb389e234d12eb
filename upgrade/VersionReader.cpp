/*
 * Reads the version note from ELF images through TByteSource, either from a buffer or from an open
 * file. ReadImage decodes the ELF header's class and byte order into a TDecoder. It walks the
 * section headers and then the program headers. Each note area is handed to ReadArea, which loads
 * it into memory, and ScanNotes walks its entries. The first matching note wins.
 */
#include "upgrade/VersionReader.h"

#include <QFile>
#include <array>
#include <cstring>
#include <vector>

namespace frenwick {

namespace {

// The ELF type codes of a note section and a note segment.
constexpr uint32_t kShtNote = 7;
constexpr uint32_t kPtNote = 4;
// Note sections of real programs are a few hundred bytes; anything far
// larger is not worth reading into memory.
constexpr uint64_t kMaxNoteBytes = 1u << 20;
// The descriptor holds four 32-bit numbers.
constexpr size_t kDescBytes = 16;

class TMemorySource : public TByteSource {
 public:
  TMemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, size_t length, uint8_t* out) const override {
    // The offset is tested first, so size_ - offset cannot wrap around.
    if (offset > size_ || length > size_ - offset) return false;
    // A zero-length read skips memcpy, which may get a null data_ for an empty buffer.
    if (length) std::memcpy(out, data_ + offset, length);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

class TFileSource : public TByteSource {
 public:
  // The size is taken once at construction; the file must stay open while the source is used.
  explicit TFileSource(QFile& file) : file_(file), size_(static_cast<uint64_t>(file.size())) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, size_t length, uint8_t* out) const override {
    if (offset > size_ || length > size_ - offset) return false;
    if (!file_.seek(static_cast<qint64>(offset))) return false;
    // A short read counts as failure.
    return file_.read(reinterpret_cast<char*>(out), static_cast<qint64>(length)) == static_cast<qint64>(length);
  }

 private:
  QFile& file_;
  uint64_t size_;
};

// Reads integers of the image's byte order out of a byte buffer.
struct TDecoder {
  bool bigEndian = false;
  // The bytes 01 02 read as 0x0201 in little-endian order and as 0x0102 in big-endian order.
  uint64_t Get(const uint8_t* p, int bytes) const {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      int shift = bigEndian ? (bytes - 1 - i) * 8 : i * 8;
      v |= static_cast<uint64_t>(p[i]) << shift;
    }
    return v;
  }
};

// True when [offset, offset + length) lies within `size`.
bool InRange(uint64_t offset, uint64_t length, uint64_t size) {
  // Comparing against size - offset avoids the wrap-around that offset + length could cause.
  return offset <= size && length <= size - offset;
}

// With align 4, a name size of 5 becomes 8 and a size of 8 stays 8.
uint64_t AlignUp(uint64_t value, uint64_t align) { return (value + align - 1) / align * align; }

// Walks the notes of one note area.
std::optional<TFileVersion> ScanNotes(const std::vector<uint8_t>& area, uint64_t align, const TDecoder& d) {
  const uint64_t size = area.size();
  uint64_t pos = 0;
  const size_t ownerLength = std::strlen(TVersionReader::kNoteOwner) + 1;
  // Each note starts with a 12-byte header of name size, descriptor size and type, and every pass
  // advances pos by at least 12, so the walk ends.
  while (InRange(pos, 12, size)) {
    const uint8_t* h = area.data() + pos;
    uint64_t nameSize = d.Get(h, 4), descSize = d.Get(h + 4, 4), type = d.Get(h + 8, 4);
    uint64_t namePos = pos + 12;
    uint64_t descPos = namePos + AlignUp(nameSize, align);
    // A name or descriptor running past the area ends the walk of that area.
    if (!InRange(namePos, AlignUp(nameSize, align), size)) break;
    if (!InRange(descPos, AlignUp(descSize, align), size)) break;
    // The owner length counts the terminating NUL: "Corvane" gives 8, and memcmp checks those 8
    // bytes.
    if (nameSize == ownerLength && type == TVersionReader::kNoteType && descSize == kDescBytes &&
        std::memcmp(area.data() + namePos, TVersionReader::kNoteOwner, ownerLength) == 0) {
      const uint8_t* p = area.data() + descPos;
      return TFileVersion{static_cast<uint32_t>(d.Get(p, 4)), static_cast<uint32_t>(d.Get(p + 4, 4)),
                          static_cast<uint32_t>(d.Get(p + 8, 4)), static_cast<uint32_t>(d.Get(p + 12, 4))};
    }
    pos = descPos + AlignUp(descSize, align);
  }
  return std::nullopt;
}

std::optional<TFileVersion> ReadArea(const TByteSource& src, uint64_t offset, uint64_t length, uint64_t align,
                                     const TDecoder& d) {
  // Empty areas and areas over 1 MiB are skipped without reading.
  if (length == 0 || length > kMaxNoteBytes || !InRange(offset, length, src.Size())) return std::nullopt;
  std::vector<uint8_t> area(length);
  if (!src.Read(offset, length, area.data())) return std::nullopt;
  // Notes are padded to four bytes, or to eight in areas aligned so.
  return ScanNotes(area, align == 8 ? 8 : 4, d);
}

}  // namespace

std::optional<TFileVersion> TVersionReader::ReadImage(const TByteSource& src) {
  const uint64_t fileSize = src.Size();
  std::array<uint8_t, 64> header{};
  // 52 bytes is the 32-bit header size; the 64-bit one is read again below at 64 bytes.
  if (fileSize < 52 || !src.Read(0, 52, header.data())) return std::nullopt;
  if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') return std::nullopt;
  // Byte 4 gives the class (1 for 32-bit, 2 for 64-bit) and byte 5 the byte order (1 for
  // little-endian, 2 for big-endian); anything else is rejected.
  const bool wide = header[4] == 2;
  if (header[4] != 1 && header[4] != 2) return std::nullopt;
  if (header[5] != 1 && header[5] != 2) return std::nullopt;
  TDecoder d{header[5] == 2};
  if (wide && (fileSize < 64 || !src.Read(0, 64, header.data()))) return std::nullopt;

  // Field positions of the two classes.
  const int addr = wide ? 8 : 4;
  // Program and section header offsets lie at 28 and 32 in the 32-bit header, and at 32 and 40 in
  // the 64-bit one.
  const uint64_t phOff = d.Get(&header[wide ? 32 : 28], addr);
  const uint64_t shOff = d.Get(&header[wide ? 40 : 32], addr);
  const int base = wide ? 54 : 42;
  const uint64_t phEntSize = d.Get(&header[base], 2), phNum = d.Get(&header[base + 2], 2);
  const uint64_t shEntSize = d.Get(&header[base + 4], 2), shNum = d.Get(&header[base + 6], 2);

  // Section headers first: they name every note, also those outside a segment.
  const uint64_t shNeed = wide ? 64 : 40;
  // The entry size must cover the fields read, and the whole table must lie in the file; otherwise
  // sections are skipped for segments.
  if (shOff != 0 && shEntSize >= shNeed && InRange(shOff, shNum * shEntSize, fileSize)) {
    std::array<uint8_t, 64> sh{};
    for (uint64_t i = 0; i < shNum; ++i) {
      if (!src.Read(shOff + i * shEntSize, shNeed, sh.data())) break;
      if (d.Get(&sh[4], 4) != kShtNote) continue;
      // The section's offset, size and alignment.
      const uint64_t offset = d.Get(&sh[wide ? 24 : 16], addr);
      const uint64_t size = d.Get(&sh[wide ? 32 : 20], addr);
      const uint64_t align = d.Get(&sh[wide ? 48 : 32], addr);
      // An area without our note falls through to the next entry.
      if (auto v = ReadArea(src, offset, size, align, d)) return v;
    }
  }
  // A file stripped of its section table still has its note segments.
  const uint64_t phNeed = wide ? 56 : 32;
  if (phOff != 0 && phEntSize >= phNeed && InRange(phOff, phNum * phEntSize, fileSize)) {
    std::array<uint8_t, 56> ph{};
    for (uint64_t i = 0; i < phNum; ++i) {
      if (!src.Read(phOff + i * phEntSize, phNeed, ph.data())) break;
      // Only note segments are read; the fields give offset, file size and alignment.
      if (d.Get(&ph[0], 4) != kPtNote) continue;
      const uint64_t offset = d.Get(&ph[wide ? 8 : 4], addr);
      const uint64_t size = d.Get(&ph[wide ? 32 : 16], addr);
      const uint64_t align = d.Get(&ph[wide ? 48 : 28], addr);
      if (auto v = ReadArea(src, offset, size, align, d)) return v;
    }
  }
  return std::nullopt;
}

std::optional<TFileVersion> TVersionReader::ReadMemory(const uint8_t* data, size_t size) {
  TMemorySource src(data, size);
  return ReadImage(src);
}

std::optional<TFileVersion> TVersionReader::ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  TFileSource src(file);
  return ReadImage(src);
}

QString TVersionReader::VersionText(const QString& path) {
  std::optional<TFileVersion> v = ReadFile(path);
  if (!v) return QStringLiteral("unknown");
  return QStringLiteral("%1.%2.%3").arg(v->Major).arg(v->Minor).arg(v->Release);
}

}  // namespace frenwick
