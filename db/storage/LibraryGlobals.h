// Start-up and shutdown of the engine library's process-wide objects.
//
// The component layer calls CreateLibraryGlobals once before any session
// exists and FreeLibraryGlobals once at the end. Creation runs in this order:
//   1. the expression-node pool            (registered by the expression layer)
//   2. the record-bitmap pool              (registered by the engine)
//   3. the collation-map cache             (this layer)
//   4. the file registry                   (registered by the file layer)
// and freeing in the opposite order.
//
// Some of these objects live in layers above storage, which storage cannot
// call. Each such layer registers its create and free functions once, before
// CreateLibraryGlobals runs (the engine's start-up does it for all of them);
// a slot left unregistered is skipped. Registering a slot again replaces its
// hooks. Registration and the two calls are thread-safe; a second
// CreateLibraryGlobals without FreeLibraryGlobals in between does nothing, and
// FreeLibraryGlobals without globals does nothing.
#pragma once

namespace ostrel {

class TLanguageCharMapsList;

enum class TLibraryGlobal { ExpressionNodePool = 0, RecordsBitmapPool = 1, FileRegistry = 2 };

using TLibraryGlobalHook = void (*)();

void RegisterLibraryGlobal(TLibraryGlobal slot, TLibraryGlobalHook create, TLibraryGlobalHook free);

void CreateLibraryGlobals();
void FreeLibraryGlobals();
bool LibraryGlobalsCreated();

// The collation-map cache; nullptr outside CreateLibraryGlobals/FreeLibraryGlobals.
TLanguageCharMapsList* LanguageCharMaps();

}  // namespace ostrel
