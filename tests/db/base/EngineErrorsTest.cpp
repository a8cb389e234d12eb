/*
 * Engine errors are reported by code together with a context of server, user, database, table,
 * field, index and text. The report throws an EOstrelEngineError whose message fills the code's
 * template from that context. The report also stores a last-error record, read back through
 * GetLastErrorCode, GetErrorContextItem and GetLastErrorInfo. Each report replaces that whole
 * record, and RaiseEngineError throws again with the context stored by the previous report.
 */
#include "db/base/EngineErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/os/LastError.h"
#include "tests/support/EngineErrors.h"

namespace ostrel {
namespace {

// Runs the lambda and returns the engine error it threw, so its message and members can be
// checked.
constexpr auto Catch = &mavrel::test::ExpectEngineError;

TEST(EngineErrors, KeyViolationMessageFillsIndexThenTable) {
  // Only Table and Index are given, and the template takes the index first and then the table.
  auto e = Catch([] { ReportEngineError(OSTREL_KEYVIOL, {.Table = "Names", .Index = "Dates"}); });
  EXPECT_STREQ(e.what(),
               "Ostrel Engine Error # 9729 Duplicate key found in the index 'Dates' of the table 'Names'");
  EXPECT_EQ(e.ErrorCode, 9729);
  EXPECT_EQ(e.ErrorTable, "Names");
  EXPECT_EQ(e.ErrorIndex, "Dates");
  // The report also leaves its code as the last error code.
  EXPECT_EQ(GetLastErrorCode(), OSTREL_KEYVIOL);
}

TEST(EngineErrors, UnknownOsErrorQuotesTheOsCode) {
  // The OS error is set before the report and reset afterwards so that no later test sees it.
  platform::os::SetLastOsError(1117);
  auto e = Catch([] { ReportTableError(OSTREL_OSUNKNOWN, "Diary"); });
  platform::os::SetLastOsError(0);
  EXPECT_STREQ(
      e.what(),
      "Ostrel Engine Error # 11047 An unknown operating system error 1117 occurred with the table 'Diary'");
  EXPECT_EQ(e.ErrorOSCode, 1117);
  // The OS code is also kept as a text item of the context.
  EXPECT_EQ(GetErrorContextItem(ctxOSCode), "1117");
}

TEST(EngineErrors, CodesWithoutTemplateAndNames) {
  struct Case {
    TEngineErrorCode code;
    const char* name;
    const char* message;
  } cases[] = {
      {0, "OSTREL_NONE", "An unknown error occurred"},
      {11284, "OSTREL_REMOTECALLBACK", "An unknown error occurred"},
      {12345, "", "An unknown error occurred"},
      {10758, "OSTREL_NOTINITIALIZED", "The database engine is not initialized"},
      {11949, "OSTREL_SQLPARSE", "SQL error - "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(GetErrorName(c.code), c.name);
    auto e = Catch([&] { ReportEngineError(c.code); });
    EXPECT_EQ(std::string(e.what()), "Ostrel Engine Error # " + std::to_string(c.code) + " " + c.message);
  }
}

TEST(EngineErrors, ReportOverwritesEveryMemberOfThePreviousOne) {
  Catch([] {
    ReportEngineError(OSTREL_SQLPARSE, {.Server = "srv",
                                        .User = "usr",
                                        .Database = "db",
                                        .Table = "tbl",
                                        .Field = "fld",
                                        .Index = "idx",
                                        .Text = "boom"});
  });
  EXPECT_EQ(GetErrorContextItem(ctxServer), "srv");
  // Giving only a table clears every other item that the first report filled.
  auto e = Catch([] { ReportTableError(OSTREL_EOF, "Names"); });
  for (int item : {ctxServer, ctxUser, ctxDatabase, ctxField, ctxIndex, ctxText}) {
    EXPECT_EQ(GetErrorContextItem(item), "") << item;
  }
  EXPECT_EQ(GetErrorContextItem(ctxTable), "Names");
  // An item number outside the named items reads empty.
  EXPECT_EQ(GetErrorContextItem(9), "");
  EXPECT_EQ(e.ErrorText, "");
}

// Each named member lands in its own item of the record.
TEST(EngineErrors, NamedContextFillsTheItemOfItsName) {
  const TErrorContext named{.Server = "srv",
                            .User = "usr",
                            .Database = "db",
                            .Table = "tbl",
                            .Field = "fld",
                            .Index = "idx",
                            .Text = "txt"};
  const auto byName = Catch([&] { ReportEngineError(OSTREL_SQLPARSE, named); });
  // Read right after the report, before anything else can replace the record.
  const TEngineErrorInfo fromName = GetLastErrorInfo();
  const struct {
    int item;
    const char* text;
  } cases[] = {{ctxServer, "srv"}, {ctxUser, "usr"},  {ctxDatabase, "db"}, {ctxTable, "tbl"},
               {ctxField, "fld"},  {ctxIndex, "idx"}, {ctxText, "txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(fromName.Item(c.item), c.text);
  }
  EXPECT_EQ(byName.ErrorField, "fld");
  EXPECT_EQ(byName.ErrorText, "txt");
}

TEST(EngineErrors, LongTextsAreCut) {
  const std::string longName(300, 'x');
  // A 300-character table name is cut to 255 in both the exception and the context, and template
  // messages stay within 254.
  auto e = Catch([&] { ReportTableError(OSTREL_OSENOENT, longName); });
  EXPECT_EQ(e.ErrorTable.size(), 255u);
  EXPECT_EQ(GetErrorContextItem(ctxTable).size(), 255u);
  EXPECT_LE(GetErrorMessage(OSTREL_OSENOENT).size(), 254u);
  EXPECT_LE(GetErrorMessage(OSTREL_REMOTENOTAUTH).size(), 254u);
}

TEST(EngineErrors, PlaceholdersInContextAreNotFormats) {
  // The table name is inserted as plain text, so its % sequences are neither read as formats nor
  // expanded.
  auto e = Catch([] { ReportTableError(OSTREL_LOCKED, "%s%n%d"); });
  EXPECT_STREQ(e.what(), "Ostrel Engine Error # 10241 The table '%s%n%d' is already locked by another user");
}

TEST(EngineErrors, RaiseUsesThePreviousContext) {
  Catch([] { ReportTableError(OSTREL_EOF, "Grade"); });
  try {
    // No context is given here, so the table "Grade" comes from the report just before.
    RaiseEngineError(OSTREL_BOF);
    FAIL();
  } catch (const EOstrelEngineError& e) {
    EXPECT_STREQ(e.what(), "Ostrel Engine Error # 8705 Beginning of table 'Grade' unexpectedly encountered");
  }
}

TEST(EngineErrors, ErrorCodeOfOtherExceptions) {
  // An exception that is not an engine error maps to OSTREL_OSUNKNOWN.
  EXPECT_EQ(ErrorCodeOf(std::runtime_error("x")), OSTREL_OSUNKNOWN);
  auto e = Catch([] { ReportTableError(OSTREL_TABLEFULL, "T"); });
  EXPECT_EQ(ErrorCodeOf(e), OSTREL_TABLEFULL);
  // It is a database error of the dataset model too.
  const platform::data::EDatabaseError& base = e;
  EXPECT_NE(std::string(base.what()).find("9479"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
