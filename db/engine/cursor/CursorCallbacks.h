// TCursorCallbacks: what a cursor's owner asked to be called with: the
// password callback of an encrypted table, the progress hook of long
// operations, the handler of key violations met while an index is built,
// and the clock of date and time defaults.
//
// The cursor owns one; its operations store and call these (SetPasswordCallback,
// SetProgressHook, SetKeyViolationHandler, SetDefaultsClock) and no other
// collaborator reaches them. A callback runs the caller's code: it may raise,
// and the failure passes through the cursor operation that called it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace ostrel {

class TDataCursor;

class TCursorCallbacks {
 public:
  // Asked when an encrypted table's password is not in the session.
  using TPasswordCallback = bool (*)(void* userData, TDataCursor& cursor);
  // Progress and status reports (`kind` a TProgressKind).
  using TProgressHook = std::function<void(uint8_t kind, int32_t value)>;
  // A record whose key a new unique index already holds.
  using TKeyViolationHandler = std::function<void(TDataCursor& cursor, uint32_t recordNumber)>;
  // Local days since 30 December 1899.
  using TClock = std::function<double()>;

  void SetPassword(void* userData, TPasswordCallback callback) {
    passwordUserData_ = userData;
    password_ = callback;
  }
  // The callback's answer; false when none is stored.
  bool AskPassword(TDataCursor& cursor) const {
    return password_ != nullptr && password_(passwordUserData_, cursor);
  }

  void SetProgressHook(TProgressHook hook) { progress_ = std::move(hook); }
  // Nothing without a hook.
  void ReportProgress(uint8_t kind, int32_t value) const {
    if (progress_) progress_(kind, value);
  }

  void SetKeyViolationHandler(TKeyViolationHandler handler) { keyViolation_ = std::move(handler); }
  bool HandlesKeyViolations() const { return static_cast<bool>(keyViolation_); }
  // REQUIRES: HandlesKeyViolations().
  void ReportKeyViolation(TDataCursor& cursor, uint32_t recordNumber) const {
    keyViolation_(cursor, recordNumber);
  }

  // Empty: the system clock (the caller's fallback).
  void SetDefaultsClock(TClock clock) { clock_ = std::move(clock); }
  bool HasDefaultsClock() const { return static_cast<bool>(clock_); }
  // REQUIRES: HasDefaultsClock().
  double DefaultsNow() const { return clock_(); }

  // The cursor closed: the password callback and the progress hook were
  // given for that opening only. The key-violation handler and the clock
  // belong to the cursor's owner and stay.
  void ForgetOpeningCallbacks() {
    password_ = nullptr;
    passwordUserData_ = nullptr;
    progress_ = nullptr;
  }

 private:
  void* passwordUserData_ = nullptr;
  TPasswordCallback password_ = nullptr;
  TProgressHook progress_;
  TKeyViolationHandler keyViolation_;
  TClock clock_;
};

}  // namespace ostrel
