/*
 * Keeps one process-wide handler, behind a mutex, for exceptions that may not propagate, and
 * writes the exception's text to stderr when no handler is installed or the installed one throws.
 * HandleComponentException copies the handler under the lock and calls the copy after releasing
 * it, so a handler that itself calls SetComponentExceptionHandler does not deadlock.
 */
#include "db/components/ComponentExceptions.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace ostrel {
namespace {

std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}

TComponentExceptionHandler& Handler() {
  static TComponentExceptionHandler h;
  return h;
}

void WriteToStderr(const std::exception_ptr& error) noexcept {
  std::fprintf(stderr, "Ostrel: %s\n", ComponentExceptionMessage(error));
}

}  // namespace

TComponentExceptionHandler SetComponentExceptionHandler(TComponentExceptionHandler handler) {
  std::lock_guard lock(HandlerMutex());
  // Swapping under the lock means two concurrent setters each get back a distinct previous
  // handler.
  return std::exchange(Handler(), std::move(handler));
}

const char* ComponentExceptionMessage(const std::exception_ptr& error) noexcept {
  if (!error) return "(no exception)";
  // Rethrowing is the only way to reach the object behind an exception_ptr and ask it for its
  // text.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void HandleComponentException(std::exception_ptr error) noexcept {
  TComponentExceptionHandler handler;
  {
    std::lock_guard lock(HandlerMutex());
    handler = Handler();
  }
  // No handler installed, or an empty one was set: stderr is the default.
  if (!handler) {
    WriteToStderr(error);
    return;
  }
  try {
    handler(error);
  } catch (...) {
    WriteToStderr(error);
  }
}

}  // namespace ostrel
