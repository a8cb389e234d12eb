// The server's log: one line per event, written whole.
#pragma once

#include <functional>
#include <string>

namespace ostrel::server {

// A log that writes `prefix` + line + "\n" to the descriptor `fd` as one
// write under one lock: the connection threads log at once, and a line
// streamed piece by piece could be cut by another thread's.
std::function<void(const std::string&)> WholeLineLog(int fd, std::string prefix);

}  // namespace ostrel::server
