// Path-level file operations of the OS layer: existence, attributes, delete
// and rename with the refusals Windows applies to files that are in use.
#pragma once

#include <cstdint>
#include <string>

namespace platform::os {

inline constexpr int kAttributeReadOnly = 0x01;
inline constexpr int kAttributeDirectory = 0x10;

// True when `stat` finds a regular file at the path.
bool FileExists(const std::string& path);

// The file's attribute bits (kAttributeReadOnly when no one may write it,
// kAttributeDirectory for a folder); -1, with the last OS error set, when the
// path cannot be examined.
int GetFileAttributes(const std::string& path);

// Deletes a regular file. Refused (false, kSharingViolation) while any
// process holds it open through TFile, and refused for folders (EACCES).
bool DeleteFile(const std::string& path);

// Renames a file. Refused when the target exists (EEXIST), while any process
// holds the source open through TFile (kSharingViolation), and across file
// systems (EXDEV).
bool RenameFile(const std::string& from, const std::string& to);

}  // namespace platform::os
