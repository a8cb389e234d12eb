// The file layer's edge cases, run for disk and memory files alike.
#include "db/storage/FileHandler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "db/storage/MemoryFile.h"
#include "platform/os/TempFiles.h"
#include "tests/db/storage/files/StorageTestSupport.h"

namespace ostrel {
namespace {

using testing::Raised;
using testing::TTestDir;

// Same two-way setup as CopyTest: each test runs on disk files under dir_ and again on memory
// files.
class FileHandlerTest : public ::testing::TestWithParam<bool> {
 protected:
  bool InMemory() const { return GetParam(); }
  std::string Name(const std::string& name) const {
    return InMemory() ? testing::MemoryName(name) : dir_ / name;
  }
  // A new open handler on a new file holding `size` bytes 'a'..'z' repeating.
  void MakeFile(TFileHandler& h, const std::string& name, uint32_t size) {
    h.InMemory = InMemory();
    h.FileName = Name(name);
    h.CreateFile();
    std::vector<char> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    h.Write(bytes.data(), size);
    // Rewound to 0, so tests read from the first byte without seeking first.
    h.Seek(0, 0);
  }
  // Memory files outlive their handlers in the global list, so the two names the tests use are
  // deleted by hand.
  void TearDown() override {
    if (InMemory()) {
      for (const char* n : {"t.DAT", "u.DAT"}) {
        TFileList::Global().DeleteFile(Name(n), true);
      }
    }
  }
  TTestDir dir_;
};

TEST_P(FileHandlerTest, ShortReadsAtTheEnd) {
  TFileHandler h;
  MakeFile(h, "t.DAT", 4050);
  char buffer[100];
  h.Seek(0, 4000);
  // From 4000 in a 4050-byte file only 50 bytes remain; with allowShort the read returns that
  // count instead of raising, and the position moves by it to 4050.
  EXPECT_EQ(h.Read(buffer, 100, /*allowShort=*/true), 50);
  EXPECT_EQ(h.Seek(1, 0), 4050);
  EXPECT_EQ(h.Read(buffer, 100, true), 0) << "at the end";
  h.Seek(0, 9000);
  EXPECT_EQ(h.Read(buffer, 100, true), 0) << "beyond the end";
  EXPECT_EQ(h.Seek(1, 0), 9000) << "a read beyond the end does not move";
  h.Seek(0, 4000);
  // Without allowShort the same 50-of-100 read is an error naming the file.
  auto e = Raised([&] { h.Read(buffer, 100); });
  EXPECT_EQ(e.ErrorCode, OSTREL_READERR);
  EXPECT_EQ(e.ErrorTable, h.FileName);
  h.Seek(0, -5);
  EXPECT_EQ(h.Read(buffer, 1, true), 0) << "a negative position reads nothing";
}

TEST_P(FileHandlerTest, SizeSeekAndTruncate) {
  TFileHandler h;
  MakeFile(h, "t.DAT", 100);
  h.Seek(0, 10);
  EXPECT_EQ(h.GetSize(), 100);
  EXPECT_EQ(h.Seek(1, 0), 10) << "GetSize keeps the position";
  h.Write("", 0);
  EXPECT_EQ(h.GetSize(), 100) << "a zero-length write changes nothing";
  h.Truncate(10);
  EXPECT_EQ(h.GetSize(), 10);
  EXPECT_EQ(h.Seek(3, 77), 10) << "an unknown origin leaves the position";
  // Origins 0, 1 and 2 measure from the start, the current position and the end: on the 10-byte
  // file Seek(2, -4) gives 6.
  EXPECT_EQ(h.Seek(2, 0), 10);
  EXPECT_EQ(h.Seek(2, -4), 6);
  // Growing over bytes that were cut off shows zeros, never the old contents.
  h.Seek(0, 60);
  h.Write("z", 1);
  std::vector<char> back(61);
  h.Seek(0, 0);
  // Reading all 61 bytes covers the 10 kept bytes, the 50-byte gap from 10 to 59, and the 'z' at
  // 60.
  ASSERT_EQ(h.Read(back.data(), 61), 61);
  EXPECT_EQ(std::string(back.data(), 10), "abcdefghij");
  EXPECT_EQ(std::string(back.data() + 10, 50), std::string(50, '\0'));
  EXPECT_EQ(back[60], 'z');
  // Truncate to a larger size grows the file.
  h.Truncate(200);
  EXPECT_EQ(h.GetSize(), 200);
}

TEST_P(FileHandlerTest, HandlesShareTheFileButNotThePosition) {
  TFileHandler a, b;
  MakeFile(a, "t.DAT", 100);
  // A created file is held by its creator alone, so a reopens with Open to let b share the file.
  a.Close();
  a.Open();
  b.InMemory = InMemory();
  b.FileName = a.FileName;
  b.Open();
  // One file object behind both handlers, but separate handle ids, each with its own position.
  EXPECT_EQ(a.FileObject(), b.FileObject());
  EXPECT_NE(a.HandleId(), b.HandleId());
  a.Seek(0, 50);
  b.Seek(0, 0);
  b.Write("XY", 2);
  char c;
  // a still stands at 50, and byte 50 of the pattern is 'a' + 50 % 26 = 'a' + 24 = 'y'.
  a.Read(&c, 1);
  EXPECT_EQ(c, 'y') << "b's write did not move a's position";
  a.Seek(0, 0);
  char two[2];
  a.Read(two, 2);
  EXPECT_EQ(std::string(two, 2), "XY");
  // Locks belong to the file: a range one handler holds is refused to the other.
  EXPECT_TRUE(a.SetRangeLock(true, 4294967293, 1));
  EXPECT_FALSE(b.SetRangeLock(true, 4294967293, 1));
  // b may release the range a locked, since the lock is recorded on the file, not on the handle; b
  // can then take it.
  EXPECT_TRUE(b.SetRangeLock(false, 4294967293, 1));
  EXPECT_TRUE(b.SetRangeLock(true, 4294967293, 1));
  // The section is re-entrant and spans a seek and the read after it.
  {
    // Taking the section twice on one handler must not deadlock; inside it the Seek and Read see
    // b's 'Y' at offset 1.
    TFileSectionGuard outer(a);
    TFileSectionGuard inner(a);
    a.Seek(0, 1);
    a.Read(&c, 1);
    EXPECT_EQ(c, 'Y');
  }
}

TEST_P(FileHandlerTest, ClosedHandlersAndMissingFilesRaise) {
  TFileHandler h;
  h.InMemory = InMemory();
  h.FileName = Name("u.DAT");
  char c = 0;
  // A handler never opened raises on Read and Write but quietly returns nothing, 0 or false from
  // Flush, Seek, GetSize and SetRangeLock.
  EXPECT_EQ(Raised([&] { h.Read(&c, 1); }).ErrorCode, OSTREL_READERR);
  EXPECT_EQ(Raised([&] { h.Write(&c, 1); }).ErrorCode, OSTREL_WRITEERR);
  EXPECT_NO_THROW(h.Flush());
  EXPECT_EQ(h.Seek(0, 5), 0);
  EXPECT_EQ(h.GetSize(), 0);
  EXPECT_FALSE(h.SetRangeLock(true, 0, 1));
  auto e = Raised([&] { h.Open(); });
  EXPECT_EQ(e.ErrorCode, OSTREL_OSENOENT);
  // The message carries the handler's file name in quotes.
  EXPECT_EQ(std::string(e.what()), "Ostrel Engine Error # 11010 Table '" + h.FileName + "' does not exist");
  // A failed Open leaves the handler closed with no file object.
  EXPECT_FALSE(h.Opened());
  EXPECT_EQ(h.FileObject(), nullptr);
}

TEST_P(FileHandlerTest, CreatedFilesAreHeldAlone) {
  TFileHandler a, b;
  MakeFile(a, "t.DAT", 10);
  b.InMemory = InMemory();
  b.FileName = a.FileName;
  // While a holds the new file, b is refused every operation on it, even rename and delete by
  // name.
  EXPECT_EQ(Raised([&] { b.Open(); }).ErrorCode, OSTREL_OSEACCES);
  EXPECT_EQ(Raised([&] { b.CreateFile(); }).ErrorCode, OSTREL_OSEACCES);
  EXPECT_EQ(Raised([&] { b.DeleteFile(); }).ErrorCode, OSTREL_OSEACCES);
  EXPECT_EQ(Raised([&] { b.RenameFile(Name("u.DAT")); }).ErrorCode, OSTREL_OSEACCES);
  a.Close();
  // Once a closes, b renames the file without opening it and takes the new name; a keeps the old
  // name, which no longer exists.
  b.RenameFile(Name("u.DAT"));
  EXPECT_EQ(b.FileName, Name("u.DAT"));
  EXPECT_FALSE(a.FileExists());
  EXPECT_TRUE(b.FileExists());
  b.Open();
  EXPECT_EQ(b.GetSize(), 10) << "the contents moved with the name";
}

TEST_P(FileHandlerTest, FlushAndDestructorClose) {
  TFileList& list = TFileList::Global();
  // The global list may already hold memory files from other tests, so only the difference is
  // checked.
  const size_t before = list.Count();
  {
    TFileHandler h;
    MakeFile(h, "t.DAT", 10);
    EXPECT_NO_THROW(h.Flush());
    EXPECT_EQ(list.Count(), before + 1);
  }
  // A disk file object goes with its last handle; a memory file stays registered.
  EXPECT_EQ(list.Count(), before + (InMemory() ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, FileHandlerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

// One byte written at 8192 into an empty memory file grows it to 8193 bytes, the 8192 bytes
// skipped read back as zeros, and capacity runs ahead of the size at 12288.
TEST(MemoryFile, GrowsInZeroFilledBlocks) {
  TMemoryFile f("grow");
  const int32_t id = f.CreateFile();
  f.Seek(id, 0, 8192);
  EXPECT_EQ(f.Write(id, "x", 1), 1);
  EXPECT_EQ(f.GetSize(), 8193);
  EXPECT_EQ(f.Capacity(), 12288u);
  // Filled with 'q' first, so any zeros counted must come from the file.
  std::vector<char> bytes(8193, 'q');
  f.Seek(id, 0, 0);
  ASSERT_EQ(f.Read(id, bytes.data(), 8193), 8193);
  EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + 8192, '\0'), 8192);
  // Write returns -1, not an exception, for an id that is not open, a negative position or one at
  // kMaxSize.
  EXPECT_EQ(f.Write(id + 1, "x", 1), -1) << "not an open handle";
  f.Seek(id, 0, -1);
  EXPECT_EQ(f.Write(id, "x", 1), -1) << "a negative position";
  f.Seek(id, 0, TMemoryFile::kMaxSize);
  EXPECT_EQ(f.Write(id, "x", 1), -1) << "past the largest memory file";
  f.Close(id);
  // Handle ids keep counting after a close, and a new CreateFile starts with no storage.
  EXPECT_EQ(f.CreateFile(), id + 1) << "ids are never reused";
  EXPECT_EQ(f.Capacity(), 0u);
}

TEST(MemoryFile, LockRangesOfTheInProcessList) {
  TMemoryFile f("locks");
  struct Step {
    bool lock;
    int64_t offset;
    int64_t length;
    bool result;
  } steps[] = {
      {true, 100, 10, true}, {true, 105, 10, false},      {true, 110, 10, true},  {true, 105, 0, false},
      {true, 120, 0, true},  {false, 100, 5, false},      {false, 100, 10, true}, {false, 100, 10, false},
      {true, 95, 10, true},  {true, INT64_MAX, 2, false},
  };
  // Ranges act as half-open: 100/10 covers 100..109, so 105/10 overlaps it but 110/10 only touches
  // it; zero length at 105 falls inside a lock and is refused, at 120 it lies past 110..119 and is
  // allowed; unlock needs the exact locked range, so 100/5 fails and 100/10 works once; then 95/10
  // fits, and INT64_MAX/2 would run past the largest offset.
  for (const auto& s : steps) {
    EXPECT_EQ(s.lock ? f.LockRange(s.offset, s.length) : f.UnlockRange(s.offset, s.length), s.result)
        << (s.lock ? "lock " : "unlock ") << s.offset << "/" << s.length;
  }
}

TEST(PhysicalFile, ReadOnlyAttributeOpensReadOnly) {
  TTestDir dir;
  const std::string path = dir.Write("Grade.DAT", "0123456789");
  ::chmod(path.c_str(), 0444);
  TFileHandler h;
  h.FileName = path;
  h.Open();
  // Mode 0444 gives the owner no write permission, so Open falls back to a read-only handle and
  // reports the attribute; writes raise while reads still work.
  EXPECT_TRUE(h.ReadOnly());
  EXPECT_TRUE(h.ReadOnlyAttribute());
  EXPECT_EQ(Raised([&] { h.Write("x", 1); }).ErrorCode, OSTREL_WRITEERR);
  char c;
  EXPECT_EQ(h.Read(&c, 1), 1);
  h.Close();
  if (::geteuid() != 0) {  // root writes whatever the permissions say
    // The group may write, so there is no read-only attribute, but the owner may not.
    ::chmod(path.c_str(), 0464);
    TFileHandler g;
    g.FileName = path;
    g.Open();
    EXPECT_TRUE(g.ReadOnly());
    EXPECT_FALSE(g.ReadOnlyAttribute());
  }
}

TEST(PhysicalFile, TemporaryFilesLiveInThePrivateFolderAndGoOnClose) {
  const std::string folder = platform::os::PrivateTempDirectory();
  TFileHandler a, b;
  // Two temporary files made with the same folder, prefix and suffix get different names.
  a.CreateTemporaryFile(folder, "srt", ".tmp");
  b.CreateTemporaryFile(folder, "srt", ".tmp");
  EXPECT_NE(a.FileName, b.FileName);
  // rfind from position 0 tests that the name starts with the folder.
  EXPECT_EQ(a.FileName.rfind(folder, 0), 0u);
  EXPECT_TRUE(a.Temporary);
  a.Write("run", 3);
  a.Close();
  EXPECT_TRUE(a.FileExists()) << "a created temporary file stays until an open of it closes";
  a.Open();
  EXPECT_EQ(a.GetSize(), 3);
  a.Close();
  // The Close after reopening deleted it.
  EXPECT_FALSE(a.FileExists());
}

}  // namespace
}  // namespace ostrel
