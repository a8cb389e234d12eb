/*
 * Translates errno values into the engine's OS error codes through one switch, and applies it to
 * the thread's stored last error rather than to the current errno.
 */
#include "platform/os/OsError.h"

#include <cerrno>

#include "platform/os/LastError.h"

namespace platform::os {

uint16_t OSErrorToEngineError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kOsErrorNotFound;
    case EMFILE:
    case ENFILE:
      return kOsErrorTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    // A refused share lock sets EBUSY, so a sharing violation is reported as access denied.
    case EBUSY:  // kSharingViolation
    case ETXTBSY:
      return kOsErrorAccess;
    case EBADF:
      return kOsErrorBadHandle;
    case ENOMEM:
      return kOsErrorNoMemory;
    case ENODEV:
    case ENXIO:
      return kOsErrorNoDevice;
    case EXDEV:
      return kOsErrorNotSameDevice;
    default:
      return kOsErrorUnknown;
  }
}

uint16_t LastOSErrorToEngineError() {
  return OSErrorToEngineError(GetLastOsError());
}

}  // namespace platform::os
