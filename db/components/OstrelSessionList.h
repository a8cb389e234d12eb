// TOstrelSessionList: every session component of the process, and the
// component layer's start and stop.
//
// The list keeps the session components in creation order under a lock of
// its own, held only while the list is searched or changed. Beside it lives
// the component-layer lock: one process-wide re-entrant mutex that serialises
// session-level work (starting and stopping sessions, auto-session numbers,
// table passwords, opening databases, live session settings), and the
// auto-session numbers (number n taken by a session with AutoSessionName).
//
// The component layer has exactly one owner: the program (or a test fixture)
// calls StartComponentLayer before it makes any session, database or
// dataset component, and StopComponentLayer after it freed its own. Start
// makes the list and the default session "Default"; stop frees every session
// still registered, last to first, while the engine's library globals still
// exist (stopping "Default" frees them). Nothing here is a static object that
// starts or stops by itself.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class TOstrelSession;

class TOstrelSessionList {
 public:
  TOstrelSessionList();
  // Frees every session still registered (CloseAllSessions).
  ~TOstrelSessionList();
  TOstrelSessionList(const TOstrelSessionList&) = delete;
  TOstrelSessionList& operator=(const TOstrelSessionList&) = delete;

  // Appends; true when the list was empty, which makes the session the
  // default session.
  bool AddSession(TOstrelSession* session);
  // Takes a session off the list (its destructor does); the default
  // reference is cleared when it was the default one.
  void RemoveSession(TOstrelSession* session);
  // An empty name gives the default session; otherwise the first session
  // whose SessionName equals `name` without regard to case, or null.
  TOstrelSession* FindSession(std::string_view name) const;
  // FindSession; "Session name %s is not valid." when none is found.
  TOstrelSession& GetSession(std::string_view name) const;
  // The sessions in creation order, copied under the list's lock.
  std::vector<TOstrelSession*> Sessions() const;
  size_t Count() const;
  // Frees every session, last to first.
  void CloseAllSessions();

  TOstrelSession* DefaultSession() const;

  // The component-layer lock (re-entrant for its thread).
  std::recursive_mutex& ComponentLock() { return componentLock_; }

  // Auto-session numbers; call under the component-layer lock. Take gives
  // the lowest free number and marks it taken.
  int32_t TakeAutoSessionNumber();
  void ReleaseAutoSessionNumber(int32_t number);

  // Runs `store` under the list's lock: a session's name is written only so,
  // because FindSession reads the names of every session from any thread.
  template <class F>
  void WithListLock(F&& store) {
    std::lock_guard lock(listLock_);
    store();
  }

 private:
  mutable std::mutex listLock_;
  std::vector<TOstrelSession*> sessions_;
  TOstrelSession* default_ = nullptr;
  std::recursive_mutex componentLock_;
  std::vector<bool> autoNumbers_;
};

// Makes the session list and the default session "Default" (starting the
// engine unit first when needed). Nothing when the layer is started.
void StartComponentLayer();
// Frees every registered session, last to first, then the list. Stopping
// "Default" frees the engine's default session and library globals. Session
// components must not be used afterwards; their owners free theirs before.
void StopComponentLayer();
bool ComponentLayerStarted();

// The process's session list; "The database components are not started."
// (EDatabaseError) before StartComponentLayer.
TOstrelSessionList& Sessions();
// The default session component; null before StartComponentLayer.
TOstrelSession* GetDefaultSession();

// Starts the layer for a scope (a test fixture, the program's main).
class TComponentLayerScope {
 public:
  TComponentLayerScope() { StartComponentLayer(); }
  ~TComponentLayerScope() { StopComponentLayer(); }
  TComponentLayerScope(const TComponentLayerScope&) = delete;
  TComponentLayerScope& operator=(const TComponentLayerScope&) = delete;
};

}  // namespace ostrel
