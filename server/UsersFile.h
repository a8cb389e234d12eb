// The server's users: a text file of "name:hash" lines, each hash a salted
// yescrypt hash made by libxcrypt. The file is written with mode 0600 and
// holds no password in the clear.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ostrel::server {

class TUsersFile {
 public:
  // Reads the file; false (with `error`) when it cannot be read. Lines that
  // are empty or start with "#" are skipped.
  bool Load(const std::string& path, std::string& error);
  // Whether `password` matches the user's stored hash. A hash that is not a
  // valid crypt setting (tampered) never matches, nor does a password that
  // holds a NUL character. Takes about as long for an unknown user as for a
  // known one.
  bool Verify(std::string_view user, std::string_view password) const;
  bool HasUser(std::string_view user) const { return users_.count(std::string(user)) != 0; }
  size_t Count() const { return users_.size(); }

  // Adds or replaces a user in the file at `path` (created 0600 when
  // missing), writing a fresh yescrypt hash. Names may not be empty or hold
  // ':' or line breaks; passwords may not be empty or hold a NUL. False with
  // `error` on failure.
  static bool AddUser(const std::string& path, std::string_view user, std::string_view password,
                      std::string& error);

 private:
  std::map<std::string, std::string> users_;
};

}  // namespace ostrel::server
