// The OS layer returns plain numbers; they must be the engine's named codes.
#include <gtest/gtest.h>

#include <cerrno>

#include "db/base/EngineErrors.h"
#include "platform/os/LastError.h"
#include "platform/os/OsError.h"

namespace platform::os {
namespace {

// Several errno values fold onto one engine code; ENOSPC, EEXIST, EIO and 0 have none of their own
// and map to unknown.
TEST(OsErrorMapping, ErrnoToEngineCodes) {
  struct Case {
    int err;
    ostrel::TEngineErrorCode code;
  } cases[] = {
      {ENOENT, ostrel::OSTREL_OSENOENT},  {ENOTDIR, ostrel::OSTREL_OSENOENT},
      {EMFILE, ostrel::OSTREL_OSEMFILE},  {ENFILE, ostrel::OSTREL_OSEMFILE},
      {EACCES, ostrel::OSTREL_OSEACCES},  {EPERM, ostrel::OSTREL_OSEACCES},
      {EROFS, ostrel::OSTREL_OSEACCES},   {kSharingViolation, ostrel::OSTREL_OSEACCES},
      {EBADF, ostrel::OSTREL_OSEBADF},    {ENOMEM, ostrel::OSTREL_OSENOMEM},
      {ENODEV, ostrel::OSTREL_OSENODEV},  {ENXIO, ostrel::OSTREL_OSENODEV},
      {EXDEV, ostrel::OSTREL_OSENOTSAM},  {ENOSPC, ostrel::OSTREL_OSUNKNOWN},
      {EEXIST, ostrel::OSTREL_OSUNKNOWN}, {EIO, ostrel::OSTREL_OSUNKNOWN},
      {0, ostrel::OSTREL_OSUNKNOWN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OSErrorToEngineError(c.err), c.code) << "errno " << c.err;
  }
  // LastOSErrorToEngineError reads the stored last error and maps it in the same way.
  SetLastOsError(EXDEV);
  EXPECT_EQ(LastOSErrorToEngineError(), ostrel::OSTREL_OSENOTSAM);
  // Reset so later tests do not see EXDEV left over.
  SetLastOsError(0);
}

// static_assert checks at compile time that each platform constant equals its engine code.
TEST(OsErrorMapping, NamedConstantsAgree) {
  static_assert(kOsErrorNotFound == ostrel::OSTREL_OSENOENT);
  static_assert(kOsErrorTooManyFiles == ostrel::OSTREL_OSEMFILE);
  static_assert(kOsErrorAccess == ostrel::OSTREL_OSEACCES);
  static_assert(kOsErrorBadHandle == ostrel::OSTREL_OSEBADF);
  static_assert(kOsErrorNoMemory == ostrel::OSTREL_OSENOMEM);
  static_assert(kOsErrorNoDevice == ostrel::OSTREL_OSENODEV);
  static_assert(kOsErrorNotSameDevice == ostrel::OSTREL_OSENOTSAM);
  static_assert(kOsErrorUnknown == ostrel::OSTREL_OSUNKNOWN);
  // GetErrorName returns the engine code's symbolic name.
  EXPECT_EQ(ostrel::GetErrorName(kOsErrorAccess), "OSTREL_OSEACCES");
}

}  // namespace
}  // namespace platform::os
