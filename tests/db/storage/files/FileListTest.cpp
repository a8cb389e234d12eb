// Who shares which file object, and who may open a file.
#include "db/storage/FileList.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/storage/FileHandler.h"
#include "db/storage/MemoryNamespace.h"
#include "db/storage/PhysicalFile.h"
#include "tests/db/storage/files/StorageTestSupport.h"

namespace ostrel {
namespace {

using testing::MemoryName;
using testing::RunInChild;
using testing::TTestDir;

// A registry of its own per test, so counts and shared objects do not mix with the global list.
class FileListTest : public ::testing::Test {
 protected:
  // Returns a positive handle id or a negative error code; the read-only results are dropped.
  int32_t Open(const std::string& name, bool inMemory, bool exclusive, TAbstractFile*& file) {
    bool ro = false, roa = false;
    return list_.OpenFile(name, inMemory, false, exclusive, ro, roa, file);
  }
  // Opens the file in a forked child through a registry of its own, as
  // another workstation would: 0 opened, 1 refused as in use, 2 failed.
  static int OpenInChild(const std::string& path, bool exclusive) {
    return RunInChild([&] {
      TFileList own;
      TAbstractFile* f = nullptr;
      bool ro = false, roa = false;
      const int32_t r = own.OpenFile(path, false, false, exclusive, ro, roa, f);
      return r > 0 ? 0 : (r == -OSTREL_OSEACCES ? 1 : 2);
    });
  }
  TFileList list_;
  TTestDir dir_;
};

TEST_F(FileListTest, SpellingsOfOneFileShareOneObject) {
  const std::string path = dir_.Write("Names.DAT", "n");
  TAbstractFile* a = nullptr;
  TAbstractFile* b = nullptr;
  ASSERT_GT(Open(path, false, false, a), 0);
  // Lower case, blanks around it, a backslash and a detour through "..".
  std::string spelled = " " + dir_.Path() + "sub/..\\names.dat ";
  ASSERT_GT(Open(spelled, false, false, b), 0);
  // All those spellings reduce to one name, so the second Open shares a's object as handle 2.
  EXPECT_EQ(a, b);
  EXPECT_EQ(list_.Count(), 1u);
  TAbstractFile* c = nullptr;
  // CreateFile refuses a file already open and leaves the out pointer null.
  EXPECT_EQ(list_.CreateFile(spelled, false, false, c), -OSTREL_OSEACCES);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(Open(path, false, true, c), -OSTREL_OSEACCES) << "an exclusive open of a file in use";
  // Handles are closed by id; each file object numbers its handles from 1 in the order they
  // opened.
  EXPECT_EQ(list_.CloseFile(a, false, 1), 0);
  EXPECT_EQ(list_.CloseFile(a, false, 2), 0);
  EXPECT_EQ(list_.Count(), 0u) << "a disk file object goes with its last handle";
  // Once the object is gone the list no longer knows a, so a third close reports it missing.
  EXPECT_EQ(list_.CloseFile(a, false, 1), -OSTREL_OSENOENT);
}

TEST_F(FileListTest, DifferentFilesNeverShare) {
  const std::string upper = dir_.Write("NAMES.DAT", "1");
  const std::string lower = dir_.Write("names.dat", "22");
  TAbstractFile* a = nullptr;
  TAbstractFile* b = nullptr;
  // Both exclusive opens succeeding shows the two names are separate files; b's size of 2 marks
  // the lower-case one.
  ASSERT_GT(Open(upper, false, true, a), 0);
  ASSERT_GT(Open(lower, false, true, b), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(b->GetSize(), 2);
  // A spelling that matches both as written resolves to one of them, deterministically.
  EXPECT_EQ(ResolveDiskFileName(dir_.Path() + "Names.Dat"), upper);
}

TEST_F(FileListTest, ExclusiveAndSharedOpens) {
  const std::string path = dir_.Write("Diary.DAT", "d");
  TAbstractFile* f = nullptr;
  TAbstractFile* g = nullptr;
  ASSERT_GT(Open(path, false, true, f), 0);
  EXPECT_EQ(Open(path, false, false, g), -OSTREL_OSEACCES) << "held exclusively";
  list_.CloseFile(f, false, 1);
  // The exclusive handle's close freed the object, so the shared opens that follow get ids 1 and 2
  // again.
  ASSERT_EQ(Open(path, false, false, f), 1);
  ASSERT_EQ(Open(path, false, false, g), 2);
  EXPECT_EQ(f, g);
  // Rename and delete are refused while any handle is open.
  EXPECT_EQ(list_.RenameFile(path, false, dir_ / "Other.DAT"), -OSTREL_OSEACCES);
  EXPECT_EQ(list_.DeleteFile(path, false), -OSTREL_OSEACCES);
}

TEST_F(FileListTest, TwoProcessesShareAndExclude) {
  const std::string path = dir_.Write("Names.DAT", "n");
  // Each child builds its own TFileList, so only the operating system's share locks keep the two
  // processes apart.
  auto openInChild = [&](bool exclusive) { return OpenInChild(path, exclusive); };
  TAbstractFile* f = nullptr;
  ASSERT_GT(Open(path, false, false, f), 0);
  EXPECT_EQ(openInChild(false), 0);
  EXPECT_EQ(openInChild(true), 1);
  // A child cannot delete the file while this process holds it open.
  EXPECT_EQ(RunInChild([&] { return TFileList().DeleteFile(path, false) == -OSTREL_OSEACCES ? 0 : 1; }), 0);
  list_.CloseFile(f, false, 1);
  // Reopened exclusively here, which now shuts out even a shared open in the child.
  ASSERT_GT(Open(path, false, true, f), 0);
  EXPECT_EQ(openInChild(false), 1);
  list_.CloseFile(f, false, 1);
  EXPECT_EQ(openInChild(true), 0);
}

TEST_F(FileListTest, ParkedHandlesCountAsClosed) {
  const std::string path = dir_.Write("Names.DAT", "n");
  TAbstractFile* f = nullptr;
  ASSERT_EQ(Open(path, false, true, f), 1);
  EXPECT_EQ(OpenInChild(path, false), 1);
  // ParkFile keeps handle 1 on its object while letting go of the exclusive open.
  ASSERT_EQ(list_.ParkFile(f, 1), 0);
  EXPECT_EQ(OpenInChild(path, true), 0) << "a parked handle holds no open-mode lock";

  // An open here shares the object; the parked handle waits for its turn.
  TAbstractFile* g = nullptr;
  // Open shares the parked handle's object and numbers the new handle 2.
  ASSERT_EQ(Open(path, false, false, g), 2);
  EXPECT_EQ(f, g);
  EXPECT_EQ(OpenInChild(path, true), 1);
  // Asking for sole use back fails while handle 2 holds a shared open.
  EXPECT_EQ(list_.UnparkFile(f, 1, true), -OSTREL_OSEACCES);
  list_.CloseFile(g, false, 2);
  EXPECT_EQ(OpenInChild(path, true), 0) << "parked handles alone hold nothing";
  ASSERT_EQ(list_.UnparkFile(f, 1, true), 0);
  EXPECT_EQ(OpenInChild(path, false), 1) << "sole use taken back";

  // Deleted here while parked: the registry lets go of the object, and the
  // parked handle can only be closed.
  ASSERT_EQ(list_.ParkFile(f, 1), 0);
  // Delete succeeds with handle 1 parked, because a parked handle counts as closed.
  EXPECT_EQ(list_.DeleteFile(path, false), 0);
  EXPECT_EQ(list_.Count(), 0u);
  EXPECT_EQ(list_.UnparkFile(f, 1, false), -OSTREL_OSENOENT);
  // CloseFile still frees the parked handle.
  EXPECT_EQ(list_.CloseFile(f, false, 1), 0);

  // Deleted behind a parked handle (as by another process): the name
  // reaches nothing any more.
  const std::string gone = dir_.Write("Gone.DAT", "g");
  ASSERT_EQ(Open(gone, false, false, f), 1);
  ASSERT_EQ(list_.ParkFile(f, 1), 0);
  // Removed behind the list's back, as by another process.
  std::filesystem::remove(gone);
  EXPECT_FALSE(list_.FileExists(gone, false));
  EXPECT_EQ(list_.UnparkFile(f, 1, false), -OSTREL_OSENOENT);
  EXPECT_EQ(list_.CloseFile(f, false, 1), 0);

  // Replaced behind a parked handle (as by another process), or given the
  // read-only attribute: never taken back.
  for (bool replace : {true, false}) {
    const std::string other = dir_.Write("Other.DAT", "o");
    ASSERT_EQ(Open(other, false, false, f), 1);
    ASSERT_EQ(list_.ParkFile(f, 1), 0);
    if (replace) {
      std::filesystem::remove(other);
      dir_.Write("Other.DAT", "p");
    } else {
      std::filesystem::permissions(other, std::filesystem::perms::owner_read);
    }
    // Whether a new file took the name or the old one was made read-only, unparking refuses it as
    // missing.
    EXPECT_EQ(list_.UnparkFile(f, 1, false), -OSTREL_OSENOENT) << replace;
    EXPECT_EQ(list_.CloseFile(f, false, 1), 0);
    // Write permission is restored so the remove works and the next round can write Other.DAT
    // afresh.
    std::filesystem::permissions(other, std::filesystem::perms::owner_all);
    std::filesystem::remove(other);
  }

  // Its folder renamed behind a parked handle (a new data folder moved into
  // place while its tables were idle): the file opens under its new name.
  std::filesystem::create_directory(dir_ / "Building");
  const std::string built = dir_.Write("Building/Moved.DAT", "m");
  ASSERT_EQ(Open(built, false, false, f), 1);
  ASSERT_EQ(list_.ParkFile(f, 1), 0);
  std::filesystem::rename(dir_.Path() + "Building", dir_.Path() + "Data");
  const std::string moved = dir_.Path() + "Data/Moved.DAT";
  // The new path gets an object of its own; the parked handle stays on the object registered under
  // the old path.
  ASSERT_EQ(Open(moved, false, false, g), 1);
  EXPECT_NE(f, g);
  char c = 0;
  EXPECT_EQ(g->Read(1, &c, 1), 1);
  EXPECT_EQ(c, 'm');
  list_.CloseFile(g, false, 1);
  EXPECT_EQ(list_.CloseFile(f, false, 1), 0);

  // A memory file has no share mode to give up.
  const std::string name = MemoryName("Parked.DAT");
  ASSERT_EQ(list_.CreateFile(name, true, false, f), 1);
  // Memory files have no share mode, so parking one is refused.
  EXPECT_EQ(list_.ParkFile(f, 1), -OSTREL_OSEACCES);
  list_.CloseFile(f, true, 1);
  // Deleted by name, since memory files stay listed after their last handle closes.
  list_.DeleteFile(name, true);
}

TEST_F(FileListTest, MemoryFilesOutliveTheirHandles) {
  const std::string name = MemoryName("Tmp.DAT");
  TAbstractFile* f = nullptr;
  ASSERT_EQ(Open(name, true, false, f), -OSTREL_OSENOENT) << "must be created first";
  ASSERT_EQ(list_.CreateFile(name, true, false, f), 1);
  ASSERT_EQ(f->Write(1, "keep", 4), 4);
  list_.CloseFile(f, true, 1);
  EXPECT_TRUE(list_.FileExists(name, true));
  EXPECT_FALSE(list_.FileExists(name, false)) << "the kinds never match";
  TAbstractFile* g = nullptr;
  // The blanks are trimmed; the reopen is handle 2 because handle ids on the object are not
  // reused.
  ASSERT_EQ(Open(" " + name + " ", true, false, g), 2);
  EXPECT_EQ(f, g);
  EXPECT_EQ(g->GetSize(), 4);
  list_.CloseFile(g, true, 2);
  // Delete frees the object; after it, open, delete and rename all report the name missing.
  EXPECT_EQ(list_.DeleteFile(name, true), 0);
  EXPECT_FALSE(list_.FileExists(name, true));
  EXPECT_EQ(Open(name, true, false, g), -OSTREL_OSENOENT);
  EXPECT_EQ(list_.DeleteFile(name, true), -OSTREL_OSENOENT);
  EXPECT_EQ(list_.RenameFile(name, true, "x"), -OSTREL_OSENOENT);
}

TEST_F(FileListTest, MemoryRenameNeverMakesTwoFilesOfOneName) {
  TAbstractFile* f = nullptr;
  list_.CreateFile("A", true, false, f);
  list_.CloseFile(f, true, 1);
  list_.CreateFile("B", true, false, f);
  list_.CloseFile(f, true, 1);
  // Memory names compare without case, so 'a' finds A, and renaming it to 'b' is refused because B
  // exists.
  EXPECT_EQ(list_.RenameFile("a", true, "b"), -OSTREL_OSEACCES);
  EXPECT_EQ(list_.RenameFile("a", true, "C"), 0);
  EXPECT_TRUE(list_.FileExists("c", true));
  EXPECT_FALSE(list_.FileExists("A", true));
}

TEST_F(FileListTest, MemoryNamespacesKeepTheirFilesApart) {
  const TMemoryNamespace a = NewMemoryNamespace();
  const TMemoryNamespace b = NewMemoryNamespace();
  ASSERT_NE(a, b);
  TAbstractFile* f = nullptr;
  const auto make = [&](TMemoryNamespace space, const char* bytes) {
    // The scope selects the namespace that list calls use while it lives.
    TMemoryNamespaceScope scope(space);
    ASSERT_EQ(list_.CreateFile("T.DAT", true, false, f), 1);
    ASSERT_EQ(f->Write(1, bytes, 1), 1);
    list_.CloseFile(f, true, 1);
  };
  make(a, "a");
  make(b, "b");
  EXPECT_FALSE(list_.FileExists("T.DAT", true)) << "the process's own namespace sees neither";
  for (const auto& [space, byte] : {std::pair{a, 'a'}, std::pair{b, 'b'}}) {
    TMemoryNamespaceScope scope(space);
    TAbstractFile* g = nullptr;
    // A lower-case lookup finds T.DAT inside the namespace, and the byte read shows whose file
    // answered.
    const int32_t id = Open("t.dat", true, false, g);
    ASSERT_GT(id, 0);
    char read = 0;
    EXPECT_EQ(g->Read(id, &read, 1), 1);
    EXPECT_EQ(read, byte);
    list_.CloseFile(g, true, id);
    // A rename or delete in one namespace never reaches the other's file.
    EXPECT_EQ(list_.RenameFile("Other.DAT", true, "x"), -OSTREL_OSENOENT);
  }
  int32_t held = 0;
  {
    TMemoryNamespaceScope scope(a);
    // held stays open after the scope ends, which DeleteMemoryNamespace must respect.
    held = Open("T.DAT", true, false, f);
    ASSERT_GT(held, 0);
  }
  // Ending a namespace frees its closed files and leaves an open one alone.
  EXPECT_EQ(list_.DeleteMemoryNamespace(a), 1u);
  {
    TMemoryNamespaceScope scope(a);
    // The open file is still found in namespace a and can be closed there.
    EXPECT_TRUE(list_.FileExists("T.DAT", true));
    list_.CloseFile(f, true, held);
  }
  // With nothing open, ending a frees its file and reports 0; b's closed file goes the same way,
  // leaving the list empty.
  EXPECT_EQ(list_.DeleteMemoryNamespace(a), 0u);
  EXPECT_EQ(list_.DeleteMemoryNamespace(b), 0u);
  EXPECT_EQ(list_.Count(), 0u);
  EXPECT_EQ(list_.DeleteMemoryNamespace(0), 0u);
}

TEST_F(FileListTest, DiskFilesThatWereNeverOpened) {
  const std::string path = dir_.Write("Level.DAT", "l");
  // A file never opened is looked up on disk directly, only for the disk kind, and under either
  // case spelling.
  EXPECT_TRUE(list_.FileExists(path, false));
  EXPECT_FALSE(list_.FileExists(path, true));
  EXPECT_TRUE(list_.FileExists(dir_ / "level.dat", false));
  EXPECT_FALSE(list_.FileExists(dir_.Path(), false)) << "a folder is no file";
  EXPECT_EQ(list_.RenameFile(path, false, dir_ / "Moved.DAT"), 0);
  dir_.Write("Taken.DAT", "t");
  // A rename onto an existing file fails with OSTREL_OSUNKNOWN and leaves the target's contents
  // untouched.
  EXPECT_EQ(list_.RenameFile(dir_ / "Moved.DAT", false, dir_ / "Taken.DAT"), -OSTREL_OSUNKNOWN)
      << "a rename never replaces a file";
  EXPECT_EQ(dir_.ReadAll("Taken.DAT"), "t");
  EXPECT_EQ(list_.DeleteFile(dir_ / "Moved.DAT", false), 0);
  // The second delete finds nothing.
  EXPECT_EQ(list_.DeleteFile(dir_ / "Moved.DAT", false), -OSTREL_OSENOENT);
}

}  // namespace
}  // namespace ostrel
