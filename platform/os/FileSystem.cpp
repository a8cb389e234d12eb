#include "platform/os/FileSystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/LastError.h"
#include "platform/os/OsError.h"

namespace platform::os {
namespace {

bool Fail(int err) {
  SetLastOsError(err);
  errno = err;
  return false;
}

// Windows refuses to delete or rename a file that any process holds open. Our
// opens hold a lock on the share byte (File.cpp), so a file is in use when
// another description holds any lock there. With write access the check takes
// the share byte itself, which also keeps new opens out until the caller's
// delete or rename is done; the returned descriptor must stay open until then.
constexpr off_t kShareByte = INT64_MAX - 1;

int HoldForChange(const std::string& path, bool& inUse) {
  inUse = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  const bool writable = fd >= 0;
  if (!writable) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;  // unreadable or a link: nothing of ours can hold it
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareByte;
  fl.l_len = 1;
  if (writable) {
    inUse = ::fcntl(fd, F_OFD_SETLK, &fl) != 0;
  } else {
    inUse = ::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
  }
  return fd;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int GetFileAttributes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    Fail(errno);
    return -1;
  }
  int attributes = 0;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kAttributeReadOnly;
  if (S_ISDIR(st.st_mode)) attributes |= kAttributeDirectory;
  return attributes;
}

bool DeleteFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(errno);
  if (S_ISDIR(st.st_mode)) return Fail(EACCES);
  bool inUse = false;
  const int fd = S_ISREG(st.st_mode) ? HoldForChange(path, inUse) : -1;
  if (inUse) {
    ::close(fd);
    return Fail(kSharingViolation);
  }
  const bool ok = ::unlink(path.c_str()) == 0;
  const int err = errno;
  if (fd >= 0) ::close(fd);
  return ok ? true : Fail(err);
}

bool RenameFile(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return Fail(errno);
  bool inUse = false;
  const int fd = S_ISREG(st.st_mode) ? HoldForChange(from, inUse) : -1;
  if (inUse) {
    ::close(fd);
    return Fail(kSharingViolation);
  }
  bool ok = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
  int err = errno;
  if (!ok && (err == EINVAL || err == ENOSYS) && !S_ISDIR(st.st_mode)) {
    // File systems without RENAME_NOREPLACE: link() refuses an existing target atomically.
    ok = ::link(from.c_str(), to.c_str()) == 0;
    err = errno;
    if (ok && ::unlink(from.c_str()) != 0) {
      err = errno;
      ::unlink(to.c_str());
      ok = false;
    }
  }
  if (fd >= 0) ::close(fd);
  return ok ? true : Fail(err);
}

}  // namespace platform::os
