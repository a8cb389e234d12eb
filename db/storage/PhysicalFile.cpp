#include "db/storage/PhysicalFile.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <vector>

#include "db/base/EngineErrors.h"
#include "platform/os/FileSystem.h"
#include "platform/os/LastError.h"
#include "platform/os/OsError.h"
#include "platform/os/Process.h"

namespace ostrel {
namespace {

int32_t LastError() {
  return -static_cast<int32_t>(platform::os::LastOSErrorToEngineError());
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` equal to `part` without regard to ASCII case; empty
// when none.
std::string FindCaseInsensitive(const std::string& folder, const std::string& part) {
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return {};
  std::string best;
  while (const dirent* entry = ::readdir(dir)) {
    if (::strcasecmp(entry->d_name, part.c_str()) == 0 && (best.empty() || best > entry->d_name)) {
      best = entry->d_name;
    }
  }
  ::closedir(dir);
  return best;
}

}  // namespace

std::string ResolveDiskFileName(const std::string& name) {
  size_t first = 0;
  size_t last = name.size();
  while (first < last && static_cast<unsigned char>(name[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(name[last - 1]) <= ' ') --last;
  std::string text = name.substr(first, last - first);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.empty()) return text;
  std::filesystem::path path(text);
  if (path.is_relative()) path = std::filesystem::path(platform::os::CurrentDirectory()) / path;
  path = path.lexically_normal();
  // A name that exists as written (the usual case: every table open resolves
  // its files' names) needs no search of its folders: one look, not one per
  // folder on the way.
  std::string written = path.string();
  if (written.size() > 1 && written[0] == '/' && written[1] != '/' && written.back() != '/' &&
      Exists(written)) {
    return written;
  }

  std::string resolved;
  bool searching = true;
  for (const auto& element : path) {
    const std::string part = element.string();
    if (part == "/") {
      resolved = "";
      continue;
    }
    if (part.empty()) continue;
    std::string candidate = resolved + "/" + part;
    if (searching && !Exists(candidate) && part != "." && part != "..") {
      const std::string match = FindCaseInsensitive(resolved, part);
      if (match.empty()) {
        searching = false;  // the rest does not exist: keep it as written
      } else {
        candidate = resolved + "/" + match;
      }
    }
    resolved = std::move(candidate);
  }
  return resolved.empty() ? "/" : resolved;
}

int FolderHoldsAnyOf(const std::string& folder, const std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return -1;
  int found = 0;
  while (const dirent* entry = ::readdir(dir)) {
    for (const std::string& name : names) {
      if (::strcasecmp(entry->d_name, name.c_str()) == 0) found = 1;
    }
  }
  ::closedir(dir);
  return found;
}

TPhysicalFile::TPhysicalFile(std::string fileName, std::string path)
    : TAbstractFile(std::move(fileName)), path_(std::move(path)) {}

TPhysicalFile::~TPhysicalFile() = default;

int64_t TPhysicalFile::GetSize() {
  std::lock_guard lock(Section);
  const int64_t size = os_.Size();
  return size < 0 ? 0 : size;
}

int32_t TPhysicalFile::Open() {
  std::lock_guard lock(Section);
  if (OpenCount() == 0) {
    using platform::os::TFileAccess;
    using platform::os::TFileShare;
    ReadOnly = false;
    ReadOnlyAttribute = false;
    const int attributes = platform::os::GetFileAttributes(path_);
    if (attributes < 0) return LastError();
    if (attributes & platform::os::kAttributeReadOnly) {
      ReadOnly = true;
      ReadOnlyAttribute = true;
    }
    const TFileShare share = Exclusive ? TFileShare::Exclusive : TFileShare::Shared;
    unsynced_ = true;
    if (!os_.Open(path_, ReadOnly ? TFileAccess::Read : TFileAccess::ReadWrite, share, Temporary)) {
      if (ReadOnly) return LastError();
      if (!os_.Open(path_, TFileAccess::Read, share, Temporary)) return LastError();
      ReadOnly = true;
    }
  } else if (ActiveCount() == 0) {
    const int32_t resumed = ResumeOpenMode();
    if (resumed < 0) return resumed;
  }
  return AddHandle();
}

void TPhysicalFile::ReleaseOpenMode() {
  if (os_.IsOpen()) os_.ReleaseShareLock();
}

int32_t TPhysicalFile::ResumeOpenMode() {
  using platform::os::TFileShare;
  // Opened anew, the file must come with the access it had: a handle that
  // could only read might write now, and one that wrote might be refused
  // (an attribute, the permissions or an immutable flag changed).
  // And the name must still reach this very file (not deleted, renamed or
  // replaced meanwhile); the open handle keeps its inode, so no other file
  // can carry the same device and inode.
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0 ||
      platform::os::TFileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)} !=
          os_.Identity()) {
    return -OSTREL_OSENOENT;
  }
  const bool attribute = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (attribute != ReadOnlyAttribute || ReadOnly != ReadOnlyAttribute) return -OSTREL_OSENOENT;
  const TCheckedAccess status{static_cast<int64_t>(info.st_ctim.tv_sec),
                              static_cast<int64_t>(info.st_ctim.tv_nsec), static_cast<uint32_t>(info.st_mode),
                              static_cast<uint32_t>(info.st_uid), static_cast<uint32_t>(info.st_gid)};
  if (!ReadOnly && !(status == writeAccessChecked_)) {
    if (::access(path_.c_str(), W_OK) != 0) return -OSTREL_OSENOENT;
    writeAccessChecked_ = status;
  }
  if (!os_.RetakeShareLock(Exclusive ? TFileShare::Exclusive : TFileShare::Shared)) return LastError();
  unsynced_ = true;
  return 0;
}

void TPhysicalFile::Detach() {
  std::lock_guard lock(Section);
  if (os_.IsOpen()) os_.Close();
  TAbstractFile::Detach();
}

void TPhysicalFile::DeleteAtClose() {
  std::lock_guard lock(Section);
  if (os_.IsOpen()) os_.DeleteOnClose();
}

int32_t TPhysicalFile::CreateFile() {
  std::lock_guard lock(Section);
  if (OpenCount() > 0) return -OSTREL_OSEACCES;
  ReadOnly = false;
  ReadOnlyAttribute = false;
  unsynced_ = true;
  if (!os_.Create(path_, /*exclusiveCreate=*/Temporary || CreateNew)) return LastError();
  return AddHandle();
}

void TPhysicalFile::Close(int32_t id) {
  std::lock_guard lock(Section);
  TAbstractFile::Close(id);
  if (OpenCount() == 0 && os_.IsOpen()) os_.Close();
}

int32_t TPhysicalFile::RenameFile(const std::string& newName) {
  std::lock_guard lock(Section);
  if (OpenCount() > 0) return -OSTREL_OSEACCES;
  const std::string newPath = ResolveDiskFileName(newName);
  if (!platform::os::RenameFile(path_, newPath)) return LastError();
  path_ = newPath;
  SetFileName(newName);
  return 0;
}

int32_t TPhysicalFile::DeleteFile() {
  std::lock_guard lock(Section);
  if (OpenCount() > 0) return -OSTREL_OSEACCES;
  return platform::os::DeleteFile(path_) ? 0 : LastError();
}

int32_t TPhysicalFile::Read(int32_t id, void* buffer, uint32_t count) {
  std::lock_guard lock(Section);
  TFileHandleEntry* h = Handle(id);
  if (h == nullptr || h->Position < 0) return 0;
  const int64_t n = os_.ReadAt(h->Position, buffer, std::min<uint32_t>(count, INT32_MAX));
  if (n < 0) return -1;
  h->Position += n;
  return static_cast<int32_t>(n);
}

int32_t TPhysicalFile::Write(int32_t id, const void* buffer, uint32_t count) {
  std::lock_guard lock(Section);
  TFileHandleEntry* h = Handle(id);
  if (h == nullptr || h->Position < 0 || count > static_cast<uint32_t>(INT32_MAX)) return -1;
  if (count == 0) return 0;
  // Even a failed write may have left part of its bytes to sync.
  unsynced_ = true;
  const int64_t n = os_.WriteAt(h->Position, buffer, count);
  if (n < 0) return -1;
  h->Position += n;
  return static_cast<int32_t>(n);
}

int32_t TPhysicalFile::Truncate(int64_t size) {
  std::lock_guard lock(Section);
  unsynced_ = true;
  return os_.Truncate(size) ? 0 : LastError();
}

bool TPhysicalFile::Flush(int32_t) {
  std::lock_guard lock(Section);
  // Nothing written through this object since its last sync: the disk has
  // it all already (a flush point may reach the same file twice).
  if (!unsynced_) return true;
  // The data and the size are what a reader needs; the timestamps fdatasync
  // leaves behind would cost a journal commit on each sync.
  if (!os_.FlushData()) return false;
  unsynced_ = false;
  return true;
}

bool TPhysicalFile::LockRange(int64_t offset, int64_t length) {
  std::lock_guard lock(Section);
  return os_.LockRange(offset, length);
}

bool TPhysicalFile::UnlockRange(int64_t offset, int64_t length) {
  std::lock_guard lock(Section);
  return os_.UnlockRange(offset, length);
}

bool TPhysicalFile::AbsorbRange(int64_t offset, int64_t length, size_t heldInside) {
  std::lock_guard lock(Section);
  return os_.AbsorbRange(offset, length, heldInside);
}

bool TPhysicalFile::ReleaseRangeKeeping(int64_t offset, int64_t length, const std::vector<int64_t>& kept) {
  std::lock_guard lock(Section);
  return os_.ReleaseRangeKeeping(offset, length, kept);
}

}  // namespace ostrel
