// Maps errno values of the OS layer to the engine's operating-system error
// codes. The OS layer sits below the engine's error library, so the codes are
// plain numbers here; they equal the OSTREL_OS* constants of the engine.
#pragma once

#include <cerrno>
#include <cstdint>

namespace platform::os {

inline constexpr uint16_t kOsErrorNotFound = 11010;       // no such file or folder
inline constexpr uint16_t kOsErrorTooManyFiles = 11012;   // the process or system is out of descriptors
inline constexpr uint16_t kOsErrorAccess = 11013;         // access denied or a sharing violation
inline constexpr uint16_t kOsErrorBadHandle = 11014;      // not an open descriptor
inline constexpr uint16_t kOsErrorNoMemory = 11016;       // out of memory
inline constexpr uint16_t kOsErrorNoDevice = 11023;       // no such device
inline constexpr uint16_t kOsErrorNotSameDevice = 11025;  // a move across file systems
inline constexpr uint16_t kOsErrorUnknown = 11047;        // anything else

// The errno the OS layer sets when another open of a file refuses to share it
// (an exclusive holder, or an exclusive open while others hold the file).
inline constexpr int kSharingViolation = EBUSY;

// The engine code for an errno value; kOsErrorUnknown for anything not listed.
// A full disk (ENOSPC) is unknown here: a write that falls short is reported
// by the caller as a write error instead.
uint16_t OSErrorToEngineError(int err);

// OSErrorToEngineError of the calling thread's last OS-layer error.
uint16_t LastOSErrorToEngineError();

}  // namespace platform::os
