// An open disk file of the OS layer: Windows-style share modes, positioned
// transfers and byte-range locks on Linux.
//
// Share modes. A file is opened either shared (any number of shared opens in
// any process) or exclusively (no other open anywhere). Since Linux has no
// share modes, every open holds an open-file-description lock on a reserved
// byte far above any data or engine lock byte: a shared open holds a read
// lock there, an exclusive open a write lock, so the kernel itself refuses the
// conflicting open in this or any other process. A refused open fails with
// kSharingViolation (EBUSY), which maps to the engine's access-denied code.
//
// Byte-range locks follow Windows LockFile/UnlockFile: exclusive, an overlap
// is refused even when the same handle holds the other range, only an exactly
// locked range can be unlocked, and every lock goes when the handle closes.
// See LockRange in File.cpp for how that maps onto Linux.
//
// A TFile is used by one thread at a time (the storage layer serialises each
// file object); the process-wide lock table behind it is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/Process.h"

namespace platform::os {

enum class TFileAccess : uint8_t { Read, ReadWrite };
enum class TFileShare : uint8_t { Exclusive, Shared };

// Which file a descriptor or a path reaches (device and inode).
struct TFileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
};

// Lock ranges must end below this offset; the bytes above it carry the share
// modes. Engine lock bytes lie just below 2^32, far under it.
inline constexpr int64_t kMaxLockOffset = INT64_MAX - 16;

class TFile {
 public:
  TFile() = default;
  // Closes the file when open.
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Opens an existing regular file. With deleteOnClose the path is removed
  // when the file is closed (temporary files). False, with the last OS error
  // set, when the file is missing, is no regular file, cannot be opened with
  // that access, or another open refuses to share it (kSharingViolation).
  bool Open(const std::string& path, TFileAccess access, TFileShare share, bool deleteOnClose = false);

  // Creates the file, or empties an existing one, for reading and writing,
  // held exclusively. With exclusiveCreate the file must not exist yet and a
  // symbolic link at the path is refused (temporary files in shared places).
  // An existing file that another open holds is neither emptied nor opened.
  bool Create(const std::string& path, bool exclusiveCreate = false);

  bool IsOpen() const { return fd_ >= 0; }
  bool IsReadOnly() const { return access_ == TFileAccess::Read; }
  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }
  TFileIdentity Identity() const { return identity_; }
  // Whether this handle came from the parent of a forked process: its open
  // file description is the parent's too, so a lock taken through it would
  // not keep the two processes apart. Such a handle may only be closed (which
  // closes this process's descriptor and never deletes a temporary file).
  bool Inherited() const { return IsOpen() && generation_ != ForkGeneration(); }

  // The path is removed when the file closes, as for an open with
  // deleteOnClose (a temporary file created and kept open). Nothing when
  // the file is not open.
  void DeleteOnClose() {
    if (IsOpen()) deleteOnClose_ = true;
  }

  // Releases this handle's byte-range locks and its share lock, closes the
  // descriptor, and removes the path when opened with deleteOnClose. True when
  // the file was open and closing succeeded.
  bool Close();

  // Keeps the descriptor but gives up the share lock, so that every other
  // open sees the file as closed by this handle (an idle handle kept for a
  // quick reopen). The handle must hold no byte-range lock.
  bool ReleaseShareLock();
  // Takes the share lock back in the mode given (kSharingViolation when
  // another open refuses it). The caller makes sure first that the path
  // still reaches this file (Identity against FileIdentityOf).
  bool RetakeShareLock(TFileShare share);

  // Reads up to `count` bytes at `offset`, retrying interrupted and partial
  // transfers; fewer bytes come back only at the end of the file. -1 on error.
  int64_t ReadAt(int64_t offset, void* buffer, size_t count);
  // Writes `count` bytes at `offset`, retrying interrupted and partial
  // transfers. Returns `count`, a smaller number when the disk filled up or
  // failed part-way (the last OS error tells why), or -1 when nothing could be
  // written.
  int64_t WriteAt(int64_t offset, const void* buffer, size_t count);
  // Sets the file's size: bytes beyond it go, a larger size adds zero bytes.
  bool Truncate(int64_t size);
  // Forces written data and metadata to the disk.
  bool Flush();
  // Forces written data to the disk, with the metadata needed to read it
  // back (a changed size is included); timestamps may stay behind.
  bool FlushData();
  // The file's size, -1 on error.
  int64_t Size() const;

  // Locks [offset, offset + length - 1]: false when any part of it is locked
  // by any handle of this or another process, when length < 1, or when the
  // range reaches kMaxLockOffset. A read-only handle takes a shared lock
  // instead, which still excludes every writable handle's lock.
  bool LockRange(int64_t offset, int64_t length);
  // Unlocks a range that this handle locked with exactly that offset and
  // length; false otherwise (part of a range, or two ranges at once).
  bool UnlockRange(int64_t offset, int64_t length);
  // Widens many small locks into one: locks [offset, offset + length - 1]
  // although this handle already holds ranges inside it, which become part
  // of the new range (no longer unlockable on their own). The caller names
  // how many of the handle's ranges lie inside (those it knows it holds); any
  // other count, a range of another handle or process inside, or a range
  // crossing either end refuses it, and then nothing changes.
  bool AbsorbRange(int64_t offset, int64_t length, size_t heldInside);
  // Unlocks a range this handle locked with exactly that offset and length,
  // except for the single bytes in `kept` (ascending, inside the range),
  // which stay locked as ranges of one byte each, without a moment free.
  bool ReleaseRangeKeeping(int64_t offset, int64_t length, const std::vector<int64_t>& kept);

 private:
  bool TakeShareLock(TFileShare share);
  void Reset();

  int fd_ = -1;
  TFileAccess access_ = TFileAccess::Read;
  bool deleteOnClose_ = false;
  std::string path_;
  TFileIdentity identity_;
  uint32_t generation_ = 0;  // ForkGeneration() at the open
};

// What reached the OS through a TFile: a write, a truncation or a sync, for
// tests that check the order in which a change goes to the disk (which
// writes a sync covers). Offset and Length are the written range; a
// truncation gives the new size as Offset.
struct TFileEvent {
  enum TKind : uint8_t { Write, Truncate, Sync } Kind = Write;
  const std::string* Path = nullptr;
  int64_t Offset = 0;
  int64_t Length = 0;
};
using TFileObserver = void (*)(const TFileEvent& event, void* context);
// Installs the process's one observer (null removes it). Set it while no
// other thread writes files; it is called on the writing thread.
void SetFileObserver(TFileObserver observer, void* context);

// Identity of the file a path names (following symbolic links); false when
// it cannot be examined.
bool FileIdentityOf(const std::string& path, TFileIdentity& identity);

}  // namespace platform::os
