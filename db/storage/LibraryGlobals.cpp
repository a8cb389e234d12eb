/*
 * Keeps one create hook and one free hook per slot. The hooks run under a single mutex, with the
 * collation-map cache made between the record-bitmap pool and the file registry. gCreated turns a
 * repeated create or free call into a no-op. The cache pointer is atomic, so LanguageCharMaps
 * reads it without taking the mutex.
 */
#include "db/storage/LibraryGlobals.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "db/storage/Collation.h"

namespace ostrel {
namespace {

struct THooks {
  TLibraryGlobalHook create = nullptr;
  TLibraryGlobalHook free = nullptr;
};

std::mutex& GlobalsMutex() {
  static std::mutex m;
  return m;
}

THooks gHooks[3];
bool gCreated = false;
std::atomic<TLanguageCharMapsList*> gCharMaps{nullptr};

void Run(TLibraryGlobalHook hook) {
  if (hook != nullptr) hook();
}

}  // namespace

void RegisterLibraryGlobal(TLibraryGlobal slot, TLibraryGlobalHook create, TLibraryGlobalHook free) {
  std::lock_guard<std::mutex> lock(GlobalsMutex());
  gHooks[static_cast<int>(slot)] = THooks{create, free};
}

void CreateLibraryGlobals() {
  // Hooks run while this non-recursive mutex is held, so a hook must not call
  // RegisterLibraryGlobal, CreateLibraryGlobals, FreeLibraryGlobals or LibraryGlobalsCreated.
  std::lock_guard<std::mutex> lock(GlobalsMutex());
  if (gCreated) return;
  Run(gHooks[static_cast<int>(TLibraryGlobal::ExpressionNodePool)].create);
  Run(gHooks[static_cast<int>(TLibraryGlobal::RecordsBitmapPool)].create);
  gCharMaps = new TLanguageCharMapsList();
  Run(gHooks[static_cast<int>(TLibraryGlobal::FileRegistry)].create);
  gCreated = true;
}

void FreeLibraryGlobals() {
  std::lock_guard<std::mutex> lock(GlobalsMutex());
  if (!gCreated) return;
  Run(gHooks[static_cast<int>(TLibraryGlobal::FileRegistry)].free);
  delete gCharMaps.exchange(nullptr);
  Run(gHooks[static_cast<int>(TLibraryGlobal::RecordsBitmapPool)].free);
  Run(gHooks[static_cast<int>(TLibraryGlobal::ExpressionNodePool)].free);
  gCreated = false;
}

bool LibraryGlobalsCreated() {
  std::lock_guard<std::mutex> lock(GlobalsMutex());
  return gCreated;
}

TLanguageCharMapsList* LanguageCharMaps() {
  return gCharMaps.load();
}

}  // namespace ostrel
