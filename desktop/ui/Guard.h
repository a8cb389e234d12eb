// Guarding of slots and event handlers: no exception may leave a slot or an
// event handler, because Qt's event loop cannot carry one.
//
// Every handler the program connects runs inside Guard (or is connected
// through GuardedConnect); TApplication::notify guards event dispatch as the
// last line. A caught exception goes to the program's exception handler
// (by default an error box with its message); EAbort, the silent exception,
// is dropped without a word.
#pragma once

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace desktop::ui {

// Receives every exception caught by a guard (never EAbort).
using TExceptionHandler = std::function<void(std::exception_ptr error)>;

// Installs the program's handler (empty: back to the error box); answers the old one.
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);
// Passes `error` to the program's handler unless it is an EAbort. A handler
// that itself throws is not called again for that: its exception is
// swallowed after a message on stderr, so a guard never throws.
void HandleException(std::exception_ptr error);
// The message text of an exception (what(), or a fixed text for non-standard ones).
QString ExceptionMessage(std::exception_ptr error);

// Whether a failure must reach the program's handler even where a command
// catches failures to tell them in words of its own: the server forgot the
// session (it restarted), which only the handler follows up, by offering a
// new login. Recognised by the engine's code it carries.
bool MustReachHandler(std::exception_ptr error);
// The engine's error code of a failure, 0 for any other (and for none).
int EngineErrorCode(std::exception_ptr error);
// For such a command's catch: rethrows `error` when it must reach the
// handler, so the command ends there and its guard passes the failure on
// once, in place of the command's own message. Returns otherwise.
void RethrowIfHandlerMust(std::exception_ptr error);

// Runs `body` now; any exception goes to HandleException. Answers whether
// `body` finished without one.
template <class F>
bool Guarded(F&& body) noexcept {
  try {
    std::forward<F>(body)();
    return true;
  } catch (...) {
    HandleException(std::current_exception());
    return false;
  }
}

namespace detail {

// Calls `body` with the arguments when it takes them, else with none. The
// choice is made in a function template of its own: decided inside a lambda
// nested in Guard's generic lambda, clang checked the branch not taken when
// Guard was instantiated and refused every handler that takes arguments.
template <class F, class... A>
void CallWithOrWithoutArgs(const F& body, A&&... args) {
  if constexpr (std::is_invocable_v<const F&, A...>) {
    body(std::forward<A>(args)...);
  } else {
    body();
  }
}

}  // namespace detail

// Wraps a handler so that calling it runs it guarded. As with Qt's own
// connections, a handler may take none of a signal's arguments.
template <class F>
auto Guard(F body) {
  return [body = std::move(body)](auto&&... args) noexcept {
    Guarded([&] { detail::CallWithOrWithoutArgs(body, std::forward<decltype(args)>(args)...); });
  };
}

// connect() with the slot guarded.
template <class Sender, class Signal, class F>
QMetaObject::Connection GuardedConnect(Sender* sender, Signal signal, const QObject* context, F slot) {
  return QObject::connect(sender, signal, context, Guard(std::move(slot)));
}

}  // namespace desktop::ui
