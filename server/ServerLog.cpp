/*
 * Builds a log function that writes prefix, line and newline to one descriptor in full, under a
 * mutex shared by every copy of that function.
 */
#include "server/ServerLog.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace ostrel::server {

std::function<void(const std::string&)> WholeLineLog(int fd, std::string prefix) {
  auto mutex = std::make_shared<std::mutex>();
  return [fd, prefix = std::move(prefix), mutex](const std::string& line) {
    const std::string whole = prefix + line + "\n";
    std::lock_guard lock(*mutex);
    for (size_t done = 0; done < whole.size();) {
      const ssize_t n = ::write(fd, whole.data() + done, whole.size() - done);
      // An interrupted write is retried; any other failure or zero-byte write silently drops the
      // rest of the line.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  };
}

}  // namespace ostrel::server
