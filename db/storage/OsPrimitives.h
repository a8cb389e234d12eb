// The operating-system primitives the engine reaches through the storage
// layer, under the names the engine uses for them. They forward to the OS
// layer (platform/os), which documents the behaviour.
#pragma once

#include <string>

#include "platform/os/FileSystem.h"
#include "platform/os/Process.h"
#include "platform/os/TempFiles.h"

namespace ostrel {

// Deletes a disk file; false when it is missing, a folder, or held open by any process.
inline bool OSDeleteFile(const std::string& path) {
  return platform::os::DeleteFile(path);
}
// True when a regular file exists at the path.
inline bool OSFileExists(const std::string& path) {
  return platform::os::FileExists(path);
}
// The process's current folder (no trailing separator).
inline std::string OSGetCurrentDir() {
  return platform::os::CurrentDirectory();
}
// The system folder for temporary files, ending with "/". Engine temporary
// files belong in the session's private folder instead (OSGetPrivateTempDir).
inline std::string OSGetTempPath() {
  return platform::os::SystemTempPath();
}
// The process's private temporary folder (mode 0700, removed at exit), ending
// with "/"; empty when it cannot be made.
inline std::string OSGetPrivateTempDir() {
  return platform::os::PrivateTempDirectory();
}
// The host name, at most 15 characters.
inline std::string OSGetComputerName() {
  return platform::os::ComputerName();
}

}  // namespace ostrel
