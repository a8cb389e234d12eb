// The process's private folder for temporary files and exclusive creation of
// files in it. Names are never checked first and created afterwards: creation
// itself refuses an existing name or a planted link, and is retried with a new
// random name.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/File.h"

namespace platform::os {

// A folder only this user can enter (mode 0700), made with mkdtemp below the
// system temporary path the first time it is asked for and removed with its
// contents when the process that made it exits. Empty, with the last OS error
// set, when it cannot be made. Before it is made, the folders that processes
// which ended without their exit handlers left there are removed
// (RemoveAbandonedTempDirectories).
const std::string& PrivateTempDirectory();

// A private folder "mavrel-XXXXXX" (mode 0700) made below `parent`, with the
// lock that says its owner lives: LockFd holds an exclusive lock on the
// folder's owner file for as long as it stays open (and a forked child
// shares it). Path ends with "/"; empty, with Error the OS error, on failure.
struct TOwnedTempDirectory {
  std::string Path;
  int LockFd = -1;
  int Error = 0;
};
TOwnedTempDirectory MakeOwnedTempDirectory(const std::string& parent);

// Removes, with their contents, the folders "mavrel-XXXXXX" below `parent`
// that belong to this user and whose owner lock no process holds any more.
// A folder without an owner file (being made, or of a build that kept none)
// is never taken for abandoned. Answers how many were removed.
int RemoveAbandonedTempDirectories(const std::string& parent);

// A random file name: prefix, 12 hexadecimal digits, suffix.
std::string RandomFileName(std::string_view prefix, std::string_view suffix);

// Creates a new, empty file in `directory` (which ends with "/" or not) with a
// random name, exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600), opened
// for reading and writing; `path` receives its full path. Gives up after 100
// names that already exist. False with the last OS error set on failure.
bool CreateTempFile(const std::string& directory, std::string_view prefix, std::string_view suffix,
                    TFile& file, std::string& path);

}  // namespace platform::os
