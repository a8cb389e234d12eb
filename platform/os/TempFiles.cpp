#include "platform/os/TempFiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>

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

}  // namespace

const std::string& PrivateTempDirectory() {
  static std::once_flag once;
  static int error = 0;
  std::call_once(once, [] {
    std::string pattern = SystemTempPath() + "mavrel-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {  // mkdtemp makes it with mode 0700
      error = errno;
      return;
    }
    PrivateDir() = pattern + "/";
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
