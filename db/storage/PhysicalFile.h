// A file on disk behind one operating-system handle, shared by every handler
// of the process that has it open. The OS handle exists while at least one
// handler has the file open and closes with the last one.
//
// Each handle keeps its own position; transfers are positioned, so handlers
// never move each other's position. Byte-range locks go to the OS layer,
// which refuses overlaps between handles of this process and other processes
// alike.
#pragma once

#include <string>
#include <vector>

#include "db/storage/AbstractFile.h"
#include "platform/os/File.h"

namespace ostrel {

class TPhysicalFile : public TAbstractFile {
 public:
  // `fileName` is the caller's spelling; `path` is the file it resolved to.
  TPhysicalFile(std::string fileName, std::string path);
  ~TPhysicalFile() override;

  bool InMemory() const override { return false; }
  const std::string& Path() const { return path_; }
  // The file the object holds open (valid while OpenCount() > 0).
  platform::os::TFileIdentity Identity() const { return os_.Identity(); }
  // Whether the object came from the parent of a forked process (see
  // platform::os::TFile::Inherited).
  bool Inherited() const { return os_.Inherited(); }

  int64_t GetSize() override;
  // With no handle open yet, opens the file: read-only when it carries the
  // read-only attribute, otherwise read-write with one read-only retry (which
  // sets ReadOnly); shared, or held alone when Exclusive is set; a Temporary
  // file is deleted when its last handle closes. Then adds a handle.
  int32_t Open() override;
  // Creates the file anew and empty, held alone; a Temporary file must not
  // exist yet (no link is followed). Adds a handle.
  int32_t CreateFile() override;
  void Close(int32_t id) override;
  // Renames the file at the OS (refused when the target exists or another
  // process holds the file), then takes the new name.
  int32_t RenameFile(const std::string& newName) override;
  int32_t DeleteFile() override;
  int32_t Read(int32_t id, void* buffer, uint32_t count) override;
  int32_t Write(int32_t id, const void* buffer, uint32_t count) override;
  int32_t Truncate(int64_t size) override;
  bool Flush(int32_t id) override;
  bool LockRange(int64_t offset, int64_t length) override;
  bool UnlockRange(int64_t offset, int64_t length) override;
  bool AbsorbRange(int64_t offset, int64_t length, size_t heldInside) override;
  // Closes the OS handle; the parked handles left can only be closed.
  void Detach() override;
  void DeleteAtClose() override;
  bool ReleaseRangeKeeping(int64_t offset, int64_t length, const std::vector<int64_t>& kept) override;

 protected:
  void ReleaseOpenMode() override;
  // Refuses (OSTREL_OSENOENT) when the path reaches another file now or the
  // read-only attribute changed, so an idle handle never serves a file that
  // was replaced or protected meanwhile.
  int32_t ResumeOpenMode() override;

  // The OS handle, for descendants that inject faults.
  platform::os::TFile& OsFile() { return os_; }

 private:
  std::string path_;
  platform::os::TFile os_;
  // Bytes may have been written since the last successful sync. Set at every
  // open, so the first sync also covers what earlier openings left unsynced.
  bool unsynced_ = true;
  // What the file's status showed when the write access was last asked of
  // the system (ResumeOpenMode). Any change of permissions, owner, ACL or
  // immutable flag moves the status change time, so while these stand the
  // answer stands too and a reopen from idle need not ask again.
  struct TCheckedAccess {
    int64_t ChangeSeconds = -1;
    int64_t ChangeNanoseconds = -1;
    uint32_t Mode = 0, Owner = 0, Group = 0;
    bool operator==(const TCheckedAccess&) const = default;
  };
  TCheckedAccess writeAccessChecked_;
};

// The file a name reaches: blanks and control characters trimmed at both
// ends, "\" taken as a separator, made absolute against the current folder,
// and each part that does not exist as spelled matched case-insensitively
// against the folder's entries (the first in byte order when several match),
// so a table "names" finds "Names.DAT".
std::string ResolveDiskFileName(const std::string& name);

// Whether `folder` (a path as ResolveDiskFileName gives it) holds an entry of
// any kind (file, folder, link, even one to nowhere) whose name equals one
// of `names` without regard to ASCII case: the entry ResolveDiskFileName
// would take for that name. One listing answers for all the names (a new
// table's three files); -1 when the folder cannot be listed.
int FolderHoldsAnyOf(const std::string& folder, const std::vector<std::string>& names);

}  // namespace ostrel
