// Where the component layer sends an exception that must not propagate: one
// caught in a destructor (a blob stream's field-change notice), in a filter
// callback or by a dataset's InternalHandleException. The user-interface
// layer installs a handler that shows the message; until then the message
// goes to stderr.
#pragma once

#include <exception>
#include <functional>

namespace ostrel {

// Receives the exception; it must not throw.
using TComponentExceptionHandler = std::function<void(std::exception_ptr error)>;

// Installs `handler` (empty: back to stderr) and answers the previous one.
TComponentExceptionHandler SetComponentExceptionHandler(TComponentExceptionHandler handler);

// Hands `error` to the installed handler. Never throws: a handler that does
// is reported on stderr instead.
void HandleComponentException(std::exception_ptr error) noexcept;

// The text of an exception as the default handler writes it.
const char* ComponentExceptionMessage(const std::exception_ptr& error) noexcept;

}  // namespace ostrel
