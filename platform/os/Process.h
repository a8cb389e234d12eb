// Small process services of the OS layer: ids, the computer name, the
// monotonic clock, sleeping, and the current and temporary folders.
#pragma once

#include <cstdint>
#include <string>

namespace platform::os {

// The kernel's id of the calling thread.
uint32_t CurrentThreadId();
// The id of this process.
uint32_t CurrentProcessId();
// The host name cut to 15 characters, as peers expect a computer name; empty
// when the system cannot tell it.
std::string ComputerName();
// Milliseconds of a monotonic clock (unaffected by clock changes); only
// differences mean anything.
uint64_t MonotonicMilliseconds();
// Sleeps for at least `ms` milliseconds (resumes after signals).
void SleepMilliseconds(uint32_t ms);
// How many forks lie between this process and the one that first asked:
// 0 there, 1 in its forked child, and so on. A descriptor opened at another
// generation was inherited through fork, and its open file description (with
// every byte-range lock taken through it) is shared with the parent.
uint32_t ForkGeneration();
// The process's current folder with no trailing separator; empty on failure.
std::string CurrentDirectory();
// The system folder for temporary files ($TMPDIR when it names a folder, else
// /tmp), ending with "/".
std::string SystemTempPath();

}  // namespace platform::os
