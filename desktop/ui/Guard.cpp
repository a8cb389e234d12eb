/*
 * Keeps the program's exception handler in one function-local static and sends each guarded
 * failure to it. HandleException drops EAbort, then calls that handler, or shows an error box when
 * none is set. The inspecting helpers rethrow the stored exception and catch it by type.
 */
#include "desktop/ui/Guard.h"

#include <cstdio>

#include "db/base/EngineErrors.h"
#include "platform/data/DbUtils.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/TextCodec.h"

namespace desktop::ui {

namespace {

TExceptionHandler& Handler() {
  static TExceptionHandler handler;
  return handler;
}

}  // namespace

TExceptionHandler SetExceptionHandler(TExceptionHandler handler) {
  // Moving out before assigning hands the caller the old handler and leaves the slot holding only
  // the new one.
  TExceptionHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

QString ExceptionMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return FromAnsi(e.what());
  } catch (...) {
    return QStringLiteral("Unknown exception");
  }
}

int EngineErrorCode(std::exception_ptr error) {
  if (!error) return 0;
  try {
    std::rethrow_exception(error);
  } catch (const ostrel::EOstrelEngineError& e) {
    return e.ErrorCode;
  } catch (...) {
    return 0;
  }
}

bool MustReachHandler(std::exception_ptr error) {
  return EngineErrorCode(error) == ostrel::OSTREL_REMOTESESSIONEXPIRED;
}

void RethrowIfHandlerMust(std::exception_ptr error) {
  if (MustReachHandler(error)) std::rethrow_exception(error);
}

void HandleException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::data::EAbort&) {
    return;
  } catch (...) {
  }
  try {
    if (Handler()) {
      Handler()(error);
    } else {
      ErrorBox(ExceptionMessage(error));
    }
  } catch (...) {
    // The failure is only reported here and never passed to the handler again, so HandleException
    // itself never throws.
    std::fprintf(stderr, "exception handler failed: %s\n", qPrintable(ExceptionMessage(std::current_exception())));
  }
}

}  // namespace desktop::ui
