/*
 * Keeps the process-wide engine state behind one recursive lock: whether the unit is started, the
 * default session, and which session is current. StartEngine seeds the read-lock bytes, builds the
 * language list and installs the storage table factory. CreateDefaultSession starts the engine
 * when needed, registers and creates the library globals, then makes the default session current.
 * FreeDefaultSession and StopEngine undo these in reverse. Language and sort-order lookups are
 * served from a fixed 99-entry table, where list position decides which languages offer the
 * phone-book order.
 */
#include "db/engine/cursor/EngineStartup.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/engine/cursor/Filter.h"
#include "db/engine/sets/RecordsBitmapStack.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/expr/ExpTokenPool.h"
#include "db/storage/LibraryGlobals.h"
#include "db/storage/TableLocks.h"
#include "platform/os/Process.h"

namespace ostrel {
namespace {

// The lock is a function-local static so it exists before first use. It must be recursive:
// CreateDefaultSession runs StartEngineLocked under it, and StopEngine calls FreeDefaultSession,
// which takes it again.
std::recursive_mutex& EngineLock() {
  static std::recursive_mutex lock;
  return lock;
}

// current points at the default session, at a session from CreateEngineSession, or is null.
// defaultCreated, not defaultSession alone, gates creation and freeing.
struct TEngineState {
  bool started = false;
  bool defaultCreated = false;
  TDataSession* current = nullptr;
  std::unique_ptr<TDataSession> defaultSession;
};

TEngineState& State() {
  static TEngineState state;
  return state;
}

// Order matters: positions 48 to 52 are the five German entries that OffersPhoneBook tests by
// index, and LanguageList hands out this order.
const TLanguageEntry kLanguages[] = {
    {"ANSI Standard", 0x0000},
    {"Afrikaans", 0x0436},
    {"Albanian", 0x041C},
    {"Arabic (Saudi Arabia)", 0x0401},
    {"Arabic (Iraq)", 0x0801},
    {"Arabic (Egypt)", 0x0C01},
    {"Arabic (Libya)", 0x1001},
    {"Arabic (Algeria)", 0x1401},
    {"Arabic (Morocco)", 0x1801},
    {"Arabic (Tunisia)", 0x1C01},
    {"Arabic (Oman)", 0x2001},
    {"Arabic (Yemen)", 0x2401},
    {"Arabic (Syria)", 0x2801},
    {"Arabic (Jordan)", 0x2C01},
    {"Arabic (Lebanon)", 0x3001},
    {"Arabic (Kuwait)", 0x3401},
    {"Arabic (U.A.E)", 0x3801},
    {"Arabic (Bahrain)", 0x3C01},
    {"Arabic (Qatar)", 0x4001},
    {"Basque", 0x042D},
    {"Belarusian", 0x0423},
    {"Bulgarian", 0x0402},
    {"Catalan", 0x0403},
    {"Croatian", 0x041A},
    {"Czech", 0x0405},
    {"Danish", 0x0406},
    {"Dutch (Standard)", 0x0413},
    {"Dutch (Belgian)", 0x0813},
    {"English (USA)", 0x0409},
    {"English (UK)", 0x0809},
    {"English (Australian)", 0x0C09},
    {"English (Canadian)", 0x1009},
    {"English (New Zealand)", 0x1409},
    {"English (Irish)", 0x1809},
    {"English (South Africa)", 0x1C09},
    {"English (Jamaica)", 0x2009},
    {"English (Caribbean)", 0x2409},
    {"English (Belize)", 0x2809},
    {"English (Trinidad)", 0x2C09},
    {"Estonian", 0x0425},
    {"Faeroese", 0x0438},
    {"Farsi", 0x0429},
    {"Finnish", 0x040B},
    {"French (Standard)", 0x040C},
    {"French (Belgian)", 0x080C},
    {"French (Canadian)", 0x0C0C},
    {"French (Swiss)", 0x100C},
    {"French (Luxembourg)", 0x140C},
    {"German (Standard)", 0x0407},
    {"German (Swiss)", 0x0807},
    {"German (Austrian)", 0x0C07},
    {"German (Luxembourg)", 0x1007},
    {"German (Liechtenstein)", 0x1407},
    {"Greek", 0x0408},
    {"Hebrew", 0x040D},
    {"Hungarian", 0x040E},
    {"Icelandic", 0x040F},
    {"Indonesian", 0x0421},
    {"Italian (Standard)", 0x0410},
    {"Italian (Swiss)", 0x0810},
    {"Latvian", 0x0426},
    {"Lithuanian", 0x0427},
    {"Norwegian (Bokmal)", 0x0414},
    {"Norwegian (Nynorsk)", 0x0814},
    {"Polish", 0x0415},
    {"Portuguese (Standard)", 0x0816},
    {"Portuguese (Brazilian)", 0x0416},
    {"Romanian", 0x0418},
    {"Russian", 0x0419},
    {"Serbian (Latin)", 0x081A},
    {"Serbian (Cyrillic)", 0x0C1A},
    {"Slovak", 0x041B},
    {"Slovenian", 0x0424},
    {"Spanish (Castilian)", 0x040A},
    {"Spanish (Mexican)", 0x080A},
    {"Spanish (Modern)", 0x0C0A},
    {"Spanish (Guatemala)", 0x100A},
    {"Spanish (Costa Rica)", 0x140A},
    {"Spanish (Panama)", 0x180A},
    {"Spanish (Dominican Republic)", 0x1C0A},
    {"Spanish (Venezuela)", 0x200A},
    {"Spanish (Colombia)", 0x240A},
    {"Spanish (Peru)", 0x280A},
    {"Spanish (Argentina)", 0x2C0A},
    {"Spanish (Ecuador)", 0x300A},
    {"Spanish (Chile)", 0x340A},
    {"Spanish (Uruguay)", 0x380A},
    {"Spanish (Paraguay)", 0x3C0A},
    {"Spanish (Bolivia)", 0x400A},
    {"Spanish (El Salvador)", 0x440A},
    {"Spanish (Honduras)", 0x480A},
    {"Spanish (Nicaragua)", 0x4C0A},
    {"Spanish (Puerto Rico)", 0x500A},
    {"Swedish (Standard)", 0x041D},
    {"Swedish (Finland)", 0x081D},
    {"Thai", 0x041E},
    {"Turkish", 0x041F},
    {"Ukranian", 0x0422},
    {"Vietnamese", 0x042A},
};
// Adding or removing an entry fails to compile here, which flags that kFirstGerman and kLastGerman
// are array positions.
static_assert(std::size(kLanguages) == 99);

// The German entries, which alone offer the phone-book order.
constexpr size_t kFirstGerman = 48;
constexpr size_t kLastGerman = 52;

constexpr std::string_view kDefaultOrder = "Default Order";
constexpr std::string_view kPhoneBookOrder = "German Phone Book Order";

// The sort orders offered for a language id (the first entry with the id
// decides; an unknown id is offered the default order only).
bool OffersPhoneBook(uint16_t languageId) {
  const auto& list = LanguageList();
  for (size_t i = 0; i < list.size(); ++i) {
    // Decided by position, not by id. 0x0407 is first found at index 48, which lies in 48..52, so
    // the answer is true. 0x0409 is found at 28, so the answer is false.
    if (list[i].Id == languageId) return i >= kFirstGerman && i <= kLastGerman;
  }
  return false;
}

void StartEngineLocked(TEngineState& state) {
  // Repeated starts do nothing. A fresh start clears the session flags left from any earlier
  // StopEngine.
  if (state.started) return;
  state.defaultCreated = false;
  state.current = nullptr;
  // The low and high halves of the clock count are XORed with the process id shifted left by 16.
  // Two processes reading the same count then usually still seed differently.
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  TTableLocks::SeedReaderBytes(static_cast<uint32_t>(now) ^ static_cast<uint32_t>(now >> 32) ^
                               (platform::os::CurrentProcessId() << 16));
  // Builds the static language vector now instead of at the first lookup.
  LanguageList();
  SetDefaultTableFilesFactory(CreateStorageTableFiles);
  state.started = true;
}

}  // namespace

void StartEngine() {
  std::lock_guard lock(EngineLock());
  StartEngineLocked(State());
}

void StopEngine() {
  std::lock_guard lock(EngineLock());
  TEngineState& state = State();
  if (!state.started) return;
  // StopEngine frees the default session first. This takes the lock again, which the recursive
  // mutex allows. The factory is cleared only after that.
  FreeDefaultSession();
  SetDefaultTableFilesFactory({});
  state.started = false;
}

bool EngineStarted() {
  std::lock_guard lock(EngineLock());
  return State().started;
}

void CreateDefaultSession() {
  std::lock_guard lock(EngineLock());
  TEngineState& state = State();
  StartEngineLocked(state);
  if (state.defaultCreated) return;
  // Hooks and pools are registered before CreateLibraryGlobals creates them.
  // RegisterCursorTextSearch keeps any hooks already set.
  RegisterExpTokenPool();
  RegisterLibraryGlobal(TLibraryGlobal::RecordsBitmapPool, CreateRecordsBitmapPool, FreeRecordsBitmapPool);
  RegisterCursorTextSearch();
  CreateLibraryGlobals();
  // If the session constructor throws, the globals are freed and defaultCreated stays false, so a
  // later call can retry. The engine stays started.
  try {
    state.defaultSession = std::make_unique<TDataSession>();
  } catch (...) {
    FreeLibraryGlobals();
    throw;
  }
  state.current = state.defaultSession.get();
  state.defaultCreated = true;
}

void FreeDefaultSession() {
  std::lock_guard lock(EngineLock());
  TEngineState& state = State();
  if (!state.defaultCreated) return;
  // Teardown runs in the reverse of creation order: the session goes before the library globals.
  state.defaultSession.reset();
  state.current = nullptr;
  FreeLibraryGlobals();
  state.defaultCreated = false;
}

bool DefaultSessionCreated() {
  std::lock_guard lock(EngineLock());
  return State().defaultCreated;
}

TDataSession& GetCurrentSession() {
  std::lock_guard lock(EngineLock());
  TEngineState& state = State();
  // current is null before CreateDefaultSession and after FreeDefaultSession. It is also null if
  // SetCurrentSession(nullptr) ran while no default session existed.
  if (!state.defaultCreated || state.current == nullptr) ReportEngineError(OSTREL_NOTINITIALIZED);
  return *state.current;
}

void SetCurrentSession(TDataSession* session) {
  std::lock_guard lock(EngineLock());
  TEngineState& state = State();
  // Null means the default session again.
  state.current = session != nullptr ? session : state.defaultSession.get();
}

// Takes no lock and is not recorded in the engine state, so the caller owns the session and must
// free it with FreeEngineSession.
TDataSession* CreateEngineSession() {
  return new TDataSession();
}

void FreeEngineSession(TDataSession* session) {
  if (session == nullptr) return;
  {
    std::lock_guard lock(EngineLock());
    TEngineState& state = State();
    // Passing the default session here is ignored, so it cannot be deleted behind defaultSession's
    // back.
    if (session == state.defaultSession.get()) return;  // only FreeDefaultSession frees it
    // current is redirected under the lock before the delete, so no later GetCurrentSession
    // returns the freed session. The delete itself runs outside the lock.
    if (state.current == session) state.current = state.defaultSession.get();
  }
  delete session;
}

bool IsDirectoryPath(std::string_view text) {
  // "" is true and "C:data" is true, while "orders" is false.
  return text.empty() || text.find_first_of(":\\/") != std::string_view::npos;
}

const std::vector<TLanguageEntry>& LanguageList() {
  // Fixed for the life of the process, so any thread may read it.
  static const std::vector<TLanguageEntry> list(std::begin(kLanguages), std::end(kLanguages));
  return list;
}

bool LocaleNameExists(std::string_view name) {
  for (const auto& entry : LanguageList()) {
    if (SameTextNoCase(entry.Name, name)) return true;
  }
  return false;
}

// 0 is also the id of "ANSI Standard", so use LocaleNameExists to tell an unknown name apart.
uint16_t LocaleIdOfName(std::string_view name) {
  for (const auto& entry : LanguageList()) {
    if (SameTextNoCase(entry.Name, name)) return entry.Id;
  }
  return 0;
}

bool SortNameExists(uint16_t languageId, std::string_view name) {
  // "Default Order" is accepted for any id, even one missing from the list.
  if (SameTextNoCase(name, kDefaultOrder)) return true;
  return OffersPhoneBook(languageId) && SameTextNoCase(name, kPhoneBookOrder);
}

uint16_t SortIdOfName(uint16_t languageId, std::string_view name) {
  // The phone-book order is 1. Everything else, unknown names included, maps to 0, the same id as
  // "Default Order".
  if (OffersPhoneBook(languageId) && SameTextNoCase(name, kPhoneBookOrder)) return 1;
  return 0;
}

}  // namespace ostrel
