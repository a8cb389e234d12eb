/*
 * Checks the engine's start and stop sequence around its default session, and the language and
 * sort lookups. Starting must be repeatable. A current session exists only after
 * CreateDefaultSession, which also builds the library globals and pools. Freeing a non-default
 * current session falls back to the default, and freeing the default tears the globals down before
 * StopEngine.
 */
#include <gtest/gtest.h>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/engine/sets/RecordsBitmapStack.h"
#include "db/expr/ExpTokenPool.h"
#include "db/storage/LibraryGlobals.h"
#include "tests/support/EngineErrors.h"

namespace ostrel {
namespace {

TEST(EngineStartup, DefaultSessionLifecycle) {
  StartEngine();
  // A second start is harmless, and the engine reports itself started.
  StartEngine();
  EXPECT_TRUE(EngineStarted());
  // Starting alone gives no session; asking for one raises the not-initialized error.
  EXPECT_THAT([] { GetCurrentSession(); }, mavrel::test::RaisesEngineError(OSTREL_NOTINITIALIZED));
  CreateDefaultSession();
  TDataSession* first = &GetCurrentSession();
  EXPECT_TRUE(LibraryGlobalsCreated());
  EXPECT_NE(RecordsBitmapPool(), nullptr);
  EXPECT_NE(GetExpTokenPool(), nullptr);
  CreateDefaultSession();
  // A second create keeps the first default session.
  EXPECT_EQ(&GetCurrentSession(), first);

  TDataSession* other = CreateEngineSession();
  SetCurrentSession(other);
  EXPECT_EQ(&GetCurrentSession(), other);
  FreeEngineSession(other);
  // Freeing the current session makes the default current again.
  EXPECT_EQ(&GetCurrentSession(), first);
  FreeEngineSession(first);  // the default session is not freed this way
  EXPECT_EQ(&GetCurrentSession(), first);

  FreeDefaultSession();
  EXPECT_FALSE(DefaultSessionCreated());
  // Freeing the default session also frees the library globals and the bitmap pool.
  EXPECT_FALSE(LibraryGlobalsCreated());
  EXPECT_EQ(RecordsBitmapPool(), nullptr);
  StopEngine();
  EXPECT_FALSE(EngineStarted());
}

TEST(EngineStartup, LanguageAndSortLookups) {
  ASSERT_EQ(LanguageList().size(), 99u);
  EXPECT_EQ(LanguageList().front().Name, "ANSI Standard");
  EXPECT_EQ(LanguageList().back().Id, 0x042A);
  // Locale names are matched without regard to case; an unknown name gives 0 and a partial name
  // like "English" does not match.
  EXPECT_EQ(LocaleIdOfName("german (swiss)"), 0x0807);
  EXPECT_EQ(LocaleIdOfName("Klingon"), 0);
  EXPECT_TRUE(LocaleNameExists("ENGLISH (UK)"));
  EXPECT_FALSE(LocaleNameExists("English"));
  const struct {
    uint16_t language;
    const char* sort;
    bool offered;
    uint16_t id;
  } cases[] = {
      {0x0407, "German Phone Book Order", true, 1},
      {0x0407, "default order", true, 0},
      {0x1407, "German Phone Book Order", true, 1},
      {0x0409, "German Phone Book Order", false, 0},
      {0x0409, "Default Order", true, 0},
      {0x7777, "Default Order", true, 0},
      {0x0407, "Phone Book", false, 0},
  };
  // Sort names also ignore case; a sort a language does not offer, or an unknown name, gives id 0,
  // and "Default Order" is offered even for an unlisted language.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sort);
    EXPECT_EQ(SortNameExists(c.language, c.sort), c.offered) << c.language;
    EXPECT_EQ(SortIdOfName(c.language, c.sort), c.id) << c.language;
  }
}

TEST(EngineStartup, DirectoryPaths) {
  // Empty paths, drive-only paths and any path with a delimiter count as directories; a bare name
  // does not.
  for (const char* path : {"", "C:", "Data\\Names", "/srv/data"}) EXPECT_TRUE(IsDirectoryPath(path)) << path;
  EXPECT_FALSE(IsDirectoryPath("Mavrel"));
}

}  // namespace
}  // namespace ostrel
