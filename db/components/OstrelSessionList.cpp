/*
 * Keeps the process's single session list and starts and stops the component layer around it.
 * StartComponentLayer starts the engine and the SQL engine, publishes the list through an atomic
 * pointer, and then makes the default session, which registers itself as the list's first member.
 * StopComponentLayer deletes every session, last first, and only then clears the pointer and frees
 * the list. Sessions() raises when the layer is not started, while GetDefaultSession returns null
 * instead. Auto-session numbers are guarded by the component lock, and list membership by the
 * separate list lock.
 */
#include "db/components/OstrelSessionList.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "db/components/OstrelSession.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/sql/SqlEngine.h"
#include "platform/data/DbUtils.h"

namespace ostrel {
namespace {

using platform::data::DatabaseError;
using platform::data::DatabaseErrorFmt;

constexpr const char* SSessionNotValid = "Session name %s is not valid.";
constexpr const char* SComponentsNotStarted = "The database components are not started.";

// Set by StartComponentLayer, cleared by StopComponentLayer; read by any
// thread that reaches a session.
std::atomic<TOstrelSessionList*> theList{nullptr};
// Serialises start and stop of the layer itself.
std::mutex& LayerLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

TOstrelSessionList::TOstrelSessionList() = default;

TOstrelSessionList::~TOstrelSessionList() {
  CloseAllSessions();
}

bool TOstrelSessionList::AddSession(TOstrelSession* session) {
  std::lock_guard lock(listLock_);
  // A session becomes default only when the list is empty and has no default, so if the default
  // leaves while others remain, no later session takes its place.
  const bool first = sessions_.empty() && default_ == nullptr;
  if (first) default_ = session;
  sessions_.push_back(session);
  return first;
}

void TOstrelSessionList::RemoveSession(TOstrelSession* session) {
  std::lock_guard lock(listLock_);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
  if (default_ == session) default_ = nullptr;
}

TOstrelSession* TOstrelSessionList::FindSession(std::string_view name) const {
  std::lock_guard lock(listLock_);
  // An empty name stands for the default session, which may be null.
  if (name.empty()) return default_;
  for (TOstrelSession* session : sessions_) {
    if (platform::data::SameText(session->SessionName(), name)) return session;
  }
  return nullptr;
}

TOstrelSession& TOstrelSessionList::GetSession(std::string_view name) const {
  TOstrelSession* session = FindSession(name);
  // Raises for an unknown name, so the dereference below is reached only with a session found.
  if (session == nullptr) DatabaseErrorFmt(SSessionNotValid, {std::string(name)});
  return *session;
}

std::vector<TOstrelSession*> TOstrelSessionList::Sessions() const {
  std::lock_guard lock(listLock_);
  // Returns a copy, which callers can walk while sessions join or leave.
  return sessions_;
}

size_t TOstrelSessionList::Count() const {
  std::lock_guard lock(listLock_);
  return sessions_.size();
}

void TOstrelSessionList::CloseAllSessions() {
  for (;;) {
    TOstrelSession* last = nullptr;
    {
      std::lock_guard lock(listLock_);
      if (sessions_.empty()) return;
      // The lock is let go before the delete because the destructor's RemoveSession takes it
      // again; taking the back first means the default session goes last.
      last = sessions_.back();
    }
    // The destructor takes the session off the list; a destructor never
    // throws, so the loop always ends.
    delete last;
  }
}

TOstrelSession* TOstrelSessionList::DefaultSession() const {
  std::lock_guard lock(listLock_);
  return default_;
}

int32_t TOstrelSessionList::TakeAutoSessionNumber() {
  std::lock_guard lock(componentLock_);
  // Takes the lowest free slot: with {true, false, true} the number is 1; with {true, true} the
  // number is 2 and a new slot is appended.
  auto free = std::find(autoNumbers_.begin(), autoNumbers_.end(), false);
  const auto number = static_cast<int32_t>(free - autoNumbers_.begin());
  if (free == autoNumbers_.end()) {
    autoNumbers_.push_back(true);
  } else {
    *free = true;
  }
  return number;
}

void TOstrelSessionList::ReleaseAutoSessionNumber(int32_t number) {
  std::lock_guard lock(componentLock_);
  // Out-of-range numbers, such as -1 for a session without one, are ignored.
  if (number >= 0 && static_cast<size_t>(number) < autoNumbers_.size()) {
    autoNumbers_[static_cast<size_t>(number)] = false;
  }
}

void StartComponentLayer() {
  std::lock_guard lock(LayerLock());
  // A second start does nothing.
  if (theList.load() != nullptr) return;
  StartEngine();
  StartSqlEngine();
  auto list = std::make_unique<TOstrelSessionList>();
  // Published before the default session is made, since its constructor registers through the
  // list.
  theList.store(list.get());
  try {
    auto* defaultSession = new TOstrelSession(nullptr);
    defaultSession->SetSessionName("Default");
  } catch (...) {
    list.reset();  // frees a default session half made, while the list is still reachable
    theList.store(nullptr);
    throw;
  }
  // From here theList owns the list, and StopComponentLayer frees it.
  list.release();
}

void StopComponentLayer() {
  std::lock_guard lock(LayerLock());
  TOstrelSessionList* list = theList.load();
  if (list == nullptr) return;
  // Sessions are deleted while the list is still published, because their destructors reach it.
  list->CloseAllSessions();
  theList.store(nullptr);
  delete list;
}

bool ComponentLayerStarted() {
  return theList.load() != nullptr;
}

TOstrelSessionList& Sessions() {
  TOstrelSessionList* list = theList.load();
  if (list == nullptr) DatabaseError(SComponentsNotStarted);
  return *list;
}

TOstrelSession* GetDefaultSession() {
  TOstrelSessionList* list = theList.load();
  return list != nullptr ? list->DefaultSession() : nullptr;
}

}  // namespace ostrel
