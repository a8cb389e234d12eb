/*
 * Keeps one process-wide restructure listener behind a mutex: SetRestructureListener replaces it,
 * and NotifyTableRestructured calls a copy of it.
 */
#include "db/engine/tables/TableRestructure.h"

#include <mutex>
#include <utility>

namespace ostrel {

namespace {

std::mutex& ListenerLock() {
  static std::mutex lock;
  return lock;
}

TRestructureListener& Listener() {
  static TRestructureListener listener;
  return listener;
}

}  // namespace

void SetRestructureListener(TRestructureListener listener) {
  std::lock_guard<std::mutex> guard(ListenerLock());
  Listener() = std::move(listener);
}

void NotifyTableRestructured(TDataDirectory& directory, std::string_view tableName, TRestructurePath path) {
  // The listener is copied under the lock and called after it is released. A listener may then
  // call SetRestructureListener without deadlocking, and a replacement made during the call does
  // not destroy the function that is running.
  TRestructureListener listener;
  {
    std::lock_guard<std::mutex> guard(ListenerLock());
    listener = Listener();
  }
  if (listener) listener(directory, tableName, path);
}

}  // namespace ostrel
