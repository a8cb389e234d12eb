// The version stamped into our programs, read back from files we do not
// trust: the stamp itself through a real build, and crafted images for the
// layouts and damage a real build never shows.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <string>
#include <vector>

#include "upgrade/VersionReader.h"

namespace frenwick {
namespace {

using TBytes = std::vector<uint8_t>;

// Settings for MakeElf: the 64-bit or 32-bit class, byte order, note owner and type, and whether
// the note is reached through a section table or only a program header. The four version words go
// in the note's descriptor.
struct TElfShape {
  bool wide = true;
  bool bigEndian = false;
  std::string owner = "Corvane";
  uint32_t type = 1;
  bool sectionTable = true;  // else only a note segment
  uint32_t version[4] = {1, 2, 3, 4};
};

// Writes the low `bytes` bytes of v at offset at, most significant first when big, growing b as
// needed. For example, Put(b, 0, 0x0102, 2, true) stores 01 02.
void Put(TBytes& b, size_t at, uint64_t v, int bytes, bool big) {
  if (b.size() < at + bytes) b.resize(at + bytes);
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> ((big ? bytes - 1 - i : i) * 8));
}

// A minimal ELF image: header, one note area, and either a section table
// with a null and a note section or a program table with a note segment.
TBytes MakeElf(const TElfShape& s) {
  const int addr = s.wide ? 8 : 4;
  const size_t ehSize = s.wide ? 64 : 52;
  TBytes b(ehSize, 0);
  b[0] = 0x7f, b[1] = 'E', b[2] = 'L', b[3] = 'F';
  b[4] = s.wide ? 2 : 1;
  b[5] = s.bigEndian ? 2 : 1;
  b[6] = 1;
  const bool big = s.bigEndian;
  // The note.
  const size_t noteAt = 0x100;
  // For a 7-character owner, namesz is 8 and the name is padded to 8 bytes, so the descriptor
  // starts at 0x114. The note then spans 36 bytes and the table starts at 0x128.
  const size_t nameSize = s.owner.size() + 1;
  Put(b, noteAt, nameSize, 4, big);
  Put(b, noteAt + 4, 16, 4, big);
  Put(b, noteAt + 8, s.type, 4, big);
  b.resize(noteAt + 12 + (nameSize + 3) / 4 * 4, 0);
  std::memcpy(&b[noteAt + 12], s.owner.c_str(), nameSize);
  size_t descAt = b.size();
  for (int i = 0; i < 4; ++i) Put(b, descAt + i * 4, s.version[i], 4, big);
  const size_t noteSize = b.size() - noteAt;
  const size_t tableAt = (b.size() + 7) / 8 * 8;
  if (s.sectionTable) {
    // Two section headers: a zeroed null entry, then the note section. In a 64-bit image the
    // note's header is therefore the last 64 bytes, which the damage cases address from the end.
    const size_t entry = s.wide ? 64 : 40;
    Put(b, s.wide ? 40 : 32, tableAt, addr, big);        // e_shoff
    Put(b, s.wide ? 58 : 46, entry, 2, big);             // e_shentsize
    Put(b, s.wide ? 60 : 48, 2, 2, big);                 // e_shnum
    b.resize(tableAt + 2 * entry, 0);
    const size_t sh = tableAt + entry;
    Put(b, sh + 4, 7, 4, big);                           // SHT_NOTE
    Put(b, sh + (s.wide ? 24 : 16), noteAt, addr, big);  // offset
    Put(b, sh + (s.wide ? 32 : 20), noteSize, addr, big);
    Put(b, sh + (s.wide ? 48 : 32), 4, addr, big);       // alignment
  } else {
    // A single note program header. The 64-bit layout places p_flags right after p_type, so
    // offset, size and alignment sit at different places than in the 32-bit one.
    const size_t entry = s.wide ? 56 : 32;
    Put(b, s.wide ? 32 : 28, tableAt, addr, big);        // e_phoff
    Put(b, s.wide ? 54 : 42, entry, 2, big);             // e_phentsize
    Put(b, s.wide ? 56 : 44, 1, 2, big);                 // e_phnum
    b.resize(tableAt + entry, 0);
    Put(b, tableAt, 4, 4, big);                          // PT_NOTE
    Put(b, tableAt + (s.wide ? 8 : 4), noteAt, addr, big);
    Put(b, tableAt + (s.wide ? 32 : 16), noteSize, addr, big);
    Put(b, tableAt + (s.wide ? 48 : 28), 4, addr, big);
  }
  return b;
}

TEST(VersionReader, CraftedImagesOfBothClassesAndByteOrders) {
  struct TCase {
    const char* what;
    TElfShape shape;
    bool found;
  };
  // The segment-only rows show the note must be found through the program header when no section
  // table exists. The last row shows the owner name is compared whole, length included.
  const TCase cases[] = {
      {"64-bit little-endian section", {}, true},
      {"32-bit big-endian section", {.wide = false, .bigEndian = true}, true},
      {"64-bit big-endian segment only", {.bigEndian = true, .sectionTable = false}, true},
      {"32-bit little-endian segment only", {.wide = false, .sectionTable = false}, true},
      {"another owner's note", {.owner = "GNU"}, false},
      {"our owner, another type", {.type = 3}, false},
      {"owner that only starts like ours", {.owner = "Corvanes"}, false},
  };
  for (const TCase& c : cases) {
    TBytes image = MakeElf(c.shape);
    auto v = TVersionReader::ReadMemory(image.data(), image.size());
    ASSERT_EQ(v.has_value(), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(*v, (TFileVersion{1, 2, 3, 4})) << c.what;
    }
  }
}

TEST(VersionReader, DamagedImagesReadNothing) {
  TBytes good = MakeElf({});
  ASSERT_TRUE(TVersionReader::ReadMemory(good.data(), good.size()));
  struct TCase {
    const char* what;
    std::function<void(TBytes&)> damage;
  };
  // Every damage applies to the default 64-bit little-endian image. b.size()-64+24 and +32 are the
  // note section's offset and size, 0x100 and 0x104 are the note's name and descriptor sizes, and
  // 60 is the section count.
  const TCase cases[] = {
      {"cut inside the header", [](TBytes& b) { b.erase(b.begin() + 40, b.end()); }},
      {"cut before the section table", [](TBytes& b) { b.erase(b.end() - 20, b.end()); }},
      {"section offset past the end", [](TBytes& b) { Put(b, b.size() - 64 + 24, 1u << 30, 8, false); }},
      {"section size wraps the offset", [](TBytes& b) { Put(b, b.size() - 64 + 32, ~0ull - 0x80, 8, false); }},
      {"note name size past the area", [](TBytes& b) { Put(b, 0x100, 0x7fffffff, 4, false); }},
      {"note desc size past the area", [](TBytes& b) { Put(b, 0x104, 0xfffffff0, 4, false); }},
      {"section table count past the end", [](TBytes& b) { Put(b, 60, 0xffff, 2, false); }},
      {"not ELF", [](TBytes& b) { b[1] = 'X'; }},
      {"unknown class", [](TBytes& b) { b[4] = 3; }},
  };
  for (const TCase& c : cases) {
    TBytes image = good;
    c.damage(image);
    EXPECT_FALSE(TVersionReader::ReadMemory(image.data(), image.size())) << c.what;
  }
}

TEST(VersionReader, StampedBuildAndOtherFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fixture = QStringLiteral(UPGRADE_VERSION_FIXTURE);
  QFile source(fixture);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray bytes = source.readAll();
  auto write = [&](const QString& name, const QByteArray& data) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return f.fileName();
  };
  struct TCase {
    QString path;
    const char* text;
  };
  // The stamped fixture reads 3.30.0. A missing, empty, truncated, non-ELF or unstamped file all
  // give "unknown"; the first 64 bytes of the fixture are just its header.
  const TCase cases[] = {
      {fixture, "3.30.0"},
      {dir.filePath(QStringLiteral("missing")), "unknown"},
      // This test program is an ELF file of ours that nobody stamped.
      {QStringLiteral("/proc/self/exe"), "unknown"},
      {write(QStringLiteral("truncated"), bytes.left(64)), "unknown"},
      {write(QStringLiteral("empty"), QByteArray()), "unknown"},
      {write(QStringLiteral("script"), QByteArray("#!/bin/sh\necho hello\n")), "unknown"},
  };
  for (const TCase& c : cases) EXPECT_EQ(TVersionReader::VersionText(c.path), QLatin1String(c.text)) << c.path.toStdString();
}

}  // namespace
}  // namespace frenwick
