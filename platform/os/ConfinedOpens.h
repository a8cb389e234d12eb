// Confinement of the files a thread opens (kept apart from File.h, which
// nearly every layer includes).
#pragma once

#include <string>
#include <vector>

namespace platform::os {

// Confines what TFile opens and creates on the current thread to `folders`
// (real paths, without a trailing '/') while the scope lives; scopes nest,
// the innermost counts, and the folders must outlive it. A check of a path
// before its open can be undone by a link swapped in between, and a name
// can reach another file than the one a check resolved; so the opened
// descriptor itself is checked: its real path must lie inside one of the
// folders, else the open fails with EACCES. A file is created in a folder
// whose own descriptor was checked first, and never through a symbolic link
// at the end of the path, so nothing is made or emptied outside: a new file
// is made exclusively (O_EXCL), and a file that has more than one name (a
// hard link, whose other name may lie anywhere) is neither opened nor
// emptied (EACCES).
class TConfinedOpens {
 public:
  explicit TConfinedOpens(const std::vector<std::string>* folders);
  ~TConfinedOpens();
  TConfinedOpens(const TConfinedOpens&) = delete;
  TConfinedOpens& operator=(const TConfinedOpens&) = delete;

 private:
  const std::vector<std::string>* previous_;
};

// True unless a confinement is in scope on this thread and `fd` reaches a
// file outside its folders (for files opened other than through TFile).
bool DescriptorConfined(int fd);

// The real path the open descriptor `fd` reaches; empty when unknown.
std::string RealPathOfDescriptor(int fd);

}  // namespace platform::os
