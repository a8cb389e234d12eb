#include "server/UsersFile.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace ostrel::server {
namespace {

// A hash of a password with `setting` (a stored hash or a fresh salt); empty
// when libxcrypt refuses the setting.
std::string Hash(std::string_view password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const std::string secret(password);
  const char* result = crypt_rn(secret.c_str(), setting, data.get(), sizeof(crypt_data));
  std::string out = result != nullptr && result[0] != '*' ? std::string(result) : std::string();
  std::memset(data.get(), 0, sizeof(crypt_data));
  return out;
}

bool SameBytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A valid setting for the unknown-user path, so it costs what a real check does.
const char* DummySetting() {
  static const std::string setting = [] {
    char* salt = crypt_gensalt_ra("$y$", 0, nullptr, 0);
    std::string s = salt != nullptr ? salt : "";
    std::free(salt);
    return s;
  }();
  return setting.c_str();
}

}  // namespace

bool TUsersFile::Load(const std::string& path, std::string& error) {
  users_.clear();
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the users file " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    users_[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return true;
}

bool TUsersFile::Verify(std::string_view user, std::string_view password) const {
  const auto it = users_.find(std::string(user));
  // The hash reads the password as a C string: whatever follows a NUL would
  // not count, so such a password is never the stored one.
  if (it == users_.end() || password.find('\0') != std::string_view::npos) {
    Hash(password, DummySetting());
    return false;
  }
  if (it->second.rfind("$y$", 0) != 0) return false;
  const std::string computed = Hash(password, it->second.c_str());
  return !computed.empty() && SameBytes(computed, it->second);
}

bool TUsersFile::AddUser(const std::string& path, std::string_view user, std::string_view password,
                         std::string& error) {
  if (user.empty() || user.find_first_of(":\r\n") != std::string_view::npos || user[0] == '#') {
    error = "a user name may not be empty or hold ':' or line breaks";
    return false;
  }
  if (password.empty() || password.find('\0') != std::string_view::npos) {
    error = "the password may not be empty or hold a NUL character";
    return false;
  }
  char* salt = crypt_gensalt_ra("$y$", 0, nullptr, 0);
  if (salt == nullptr) {
    error = "no yescrypt salt could be made";
    return false;
  }
  const std::string hash = Hash(password, salt);
  std::free(salt);
  if (hash.empty()) {
    error = "the password could not be hashed";
    return false;
  }
  std::vector<std::string> lines;
  {
    std::ifstream in(path);
    std::string line;
    const std::string prefix = std::string(user) + ":";
    while (std::getline(in, line)) {
      if (line.rfind(prefix, 0) != 0) lines.push_back(line);
    }
  }
  lines.push_back(std::string(user) + ":" + hash);
  // Written beside the file and renamed over it, so a failure never leaves
  // half a users file.
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write " + temp + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0600);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot write the users file " + path;
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace ostrel::server
