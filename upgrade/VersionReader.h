// TVersionReader: the version an executable of ours carries. The build
// stamps "major.minor.release.build" into each program as an ELF note
// (owner "Corvane", type 1, four 32-bit numbers in the file's byte order);
// this class finds that note in a file it does not trust.
//
// Every offset and size read from the file is checked against the file's
// length before use, note sections larger than a megabyte are skipped, and
// both ELF classes and byte orders are understood, so any input answers a
// version or nothing and never reads outside the file.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace frenwick {

struct TFileVersion {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t Release = 0;
  uint32_t Build = 0;
  bool operator==(const TFileVersion&) const = default;
};

// Random access to the bytes of an image (a file or a buffer).
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Fills `out` with `length` bytes from `offset`; false when they are not
  // all there. Callers have already checked the range against Size().
  virtual bool Read(uint64_t offset, size_t length, uint8_t* out) const = 0;
};

class TVersionReader {
 public:
  // The note's owner name and type.
  static constexpr const char* kNoteOwner = "Corvane";
  static constexpr uint32_t kNoteType = 1;

  // The stamped version of an image; nullopt when it is not an ELF file we
  // understand or carries no version note of ours.
  static std::optional<TFileVersion> ReadImage(const TByteSource& source);
  static std::optional<TFileVersion> ReadMemory(const uint8_t* data, size_t size);
  // As ReadImage for a file; nullopt too when it cannot be opened.
  static std::optional<TFileVersion> ReadFile(const QString& path);

  // "major.minor.release" of the file's note, or "unknown" when the file is
  // missing, unreadable or has no note.
  static QString VersionText(const QString& path);
};

}  // namespace frenwick
