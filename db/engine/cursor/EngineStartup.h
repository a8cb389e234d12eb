// The engine's process-wide start-up: the engine lock, the random numbers of
// the read-lock bytes, the list of languages tables may be created with, the
// library globals and the default engine session.
//
// StartEngine runs once per process before the first session (later calls do
// nothing); StopEngine undoes it. CreateDefaultSession makes the library
// globals (file registry, the pools of expression nodes and record bitmaps,
// the collation-map cache) and the default engine session, which becomes the
// current session; FreeDefaultSession frees both. The functions of this unit
// are thread-safe (one re-entrant engine lock); the sessions they hand out
// are not (see DataSession.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class TDataSession;

// One language tables may be created with.
struct TLanguageEntry {
  std::string_view Name;
  // Windows language id: sub-language * 1024 + primary language.
  uint16_t Id;
};

// Unit start-up and shutdown; each runs once however often it is called.
void StartEngine();
void StopEngine();
bool EngineStarted();

// Creates the library globals and the default engine session; nothing when
// the default session exists. Starts the engine unit first when needed.
void CreateDefaultSession();
// Frees the default session and the library globals; nothing when there is
// no default session. Only the default session is freed: sessions made with
// CreateEngineSession must be freed by their owners before.
void FreeDefaultSession();
bool DefaultSessionCreated();
// The current engine session; OSTREL_NOTINITIALIZED before CreateDefaultSession.
TDataSession& GetCurrentSession();
// Makes a session current (the component layer does so while it works on a
// session and makes the default one current again afterwards).
void SetCurrentSession(TDataSession* session);
// A new engine session for a session component other than the default one.
TDataSession* CreateEngineSession();
// Frees it; nothing for null. The current session falls back to the default.
void FreeEngineSession(TDataSession* session);

// True when the text names a folder rather than a database: it is empty or
// contains ":", "\" or "/".
bool IsDirectoryPath(std::string_view text);

// The 99 languages, in their fixed order ("ANSI Standard" first).
const std::vector<TLanguageEntry>& LanguageList();
// Name lookups, without regard to case.
bool LocaleNameExists(std::string_view name);
// The id of the first entry of that name; 0 when none.
uint16_t LocaleIdOfName(std::string_view name);
// Whether the sort order is offered for the language ("Default Order" for
// every language, "German Phone Book Order" too for the German ones).
bool SortNameExists(uint16_t languageId, std::string_view name);
// The sort id of the order among those offered; 0 when not offered.
uint16_t SortIdOfName(uint16_t languageId, std::string_view name);

}  // namespace ostrel
