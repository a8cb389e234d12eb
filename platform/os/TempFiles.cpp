#include "platform/os/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include "platform/os/LastError.h"
#include "platform/os/Process.h"

namespace platform::os {
namespace {

std::string& PrivateDir() {
  static std::string dir;
  return dir;
}
pid_t& PrivateDirOwner() {
  static pid_t owner = 0;
  return owner;
}

// Only the process that made the folder removes it: a forked child that exits
// must not pull the folder from under its parent.
void RemovePrivateDir() {
  if (PrivateDirOwner() != ::getpid() || PrivateDir().empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(PrivateDir(), ec);
}

constexpr std::string_view kPrivatePrefix = "mavrel-";
constexpr size_t kPrivateRandomChars = 6;  // mkdtemp's XXXXXX
// The owner's lock in each private folder. It appears under this name only
// already locked (made under another name, locked, then renamed), so a
// folder with the name in it and no lock held has no owner.
constexpr const char* kOwnerLockName = ".owner";

bool IsPrivateFolderName(std::string_view name) {
  if (name.size() != kPrivatePrefix.size() + kPrivateRandomChars ||
      name.substr(0, kPrivatePrefix.size()) != kPrivatePrefix)
    return false;
  for (char c : name.substr(kPrivatePrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

TOwnedTempDirectory MakeOwnedTempDirectory(const std::string& parent) {
  std::string pattern =
      WithSlash(parent) + std::string(kPrivatePrefix) + std::string(kPrivateRandomChars, 'X');
  if (::mkdtemp(pattern.data()) == nullptr) return {{}, -1, errno};  // mode 0700
  const std::string folder = pattern + "/";
  const std::string making = folder + kOwnerLockName + "-new";
  const int fd = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) error = errno;
  if (error == 0 && ::rename(making.c_str(), (folder + kOwnerLockName).c_str()) != 0) error = errno;
  if (error != 0) {
    if (fd >= 0) ::close(fd);
    ::unlink(making.c_str());
    ::rmdir(pattern.c_str());
    return {{}, -1, error};
  }
  return {folder, fd, 0};
}

int RemoveAbandonedTempDirectories(const std::string& parent) {
  const std::string base = WithSlash(parent);
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    if (IsPrivateFolderName(entry->d_name)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  int removed = 0;
  for (const std::string& name : names) {
    const std::string folder = base + name;
    struct stat st {};
    // Only this user's real folders; a link or another user's folder is left alone.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // No owner lock: a folder being made this moment, or one of a build
    // that kept none. Neither can be told from a live one, so it stays.
    const int fd = ::open((folder + "/" + kOwnerLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // The owner (and any child it forked, which shares the lock) holds it
    // while it lives, however it ends; the kernel lets go when none is left.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      if (std::filesystem::remove_all(folder, ec) != static_cast<std::uintmax_t>(-1) && !ec) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

const std::string& PrivateTempDirectory() {
  static std::once_flag once;
  static int error = 0;
  std::call_once(once, [] {
    // Processes that ended without their exit handlers (killed, or forked
    // children that left with _exit) left their folders behind.
    RemoveAbandonedTempDirectories(SystemTempPath());
    // The lock descriptor stays open for the life of the process: it is
    // what tells other processes that the folder is in use.
    const TOwnedTempDirectory made = MakeOwnedTempDirectory(SystemTempPath());
    if (made.Path.empty()) {
      error = made.Error;
      return;
    }
    PrivateDir() = made.Path;
    PrivateDirOwner() = ::getpid();
    std::atexit(RemovePrivateDir);
  });
  if (PrivateDir().empty()) SetLastOsError(error);
  return PrivateDir();
}

std::string RandomFileName(std::string_view prefix, std::string_view suffix) {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}() ^ (uint64_t{CurrentProcessId()} << 32)};
  static uint32_t seededFor = CurrentProcessId();
  uint64_t value;
  {
    std::lock_guard lock(mutex);
    // A forked child starts with its parent's generator: two children of one
    // parent would otherwise draw the same names.
    if (const uint32_t pid = CurrentProcessId(); pid != seededFor) {
      generator.seed(std::random_device{}() ^ (uint64_t{pid} << 32));
      seededFor = pid;
    }
    value = generator();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(prefix);
  for (int i = 0; i < 12; ++i) name += kHex[(value >> (4 * i)) & 0xF];
  name += suffix;
  return name;
}

bool CreateTempFile(const std::string& directory, std::string_view prefix, std::string_view suffix,
                    TFile& file, std::string& path) {
  std::string dir = directory;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = dir + RandomFileName(prefix, suffix);
    if (file.Create(candidate, /*exclusiveCreate=*/true)) {
      path = std::move(candidate);
      return true;
    }
    if (GetLastOsError() != EEXIST) return false;
  }
  return false;
}

}  // namespace platform::os
