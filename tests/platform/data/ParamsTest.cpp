// Parameter markers in SQL texts and parameter values.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/data/DatabaseError.h"
#include "platform/data/Params.h"
#include "platform/data/StringList.h"

namespace platform::data {
namespace {

// ParseSQL swaps each :name marker for ?. With true it rebuilds the parameter list from the
// markers in order; with false it returns the same text and leaves the list alone.
TEST(ParamsParseSQL, MarkersBecomeQuestionMarks) {
  struct Case {
    const char* sql;
    const char* engineText;
    std::vector<std::string> names;
  };
  // Quoted text is skipped. "::" collapses to one colon without making a marker. :"Order Date"
  // names a quoted parameter. A repeated name gives repeated entries, a bare colon gives an empty
  // name, and an unterminated quote hides every marker after it.
  const Case cases[] = {
      {"SELECT * FROM Names\r\nWHERE Grade = :Grade\r\nORDER by Surname",
       "SELECT * FROM Names\r\nWHERE Grade = ?\r\nORDER by Surname",
       {"Grade"}},
      {"WHERE a = :A AND b IN (:B,:C)", "WHERE a = ? AND b IN (?,?)", {"A", "B", "C"}},
      {"WHERE s = ':Not' AND t = :T", "WHERE s = ':Not' AND t = ?", {"T"}},
      {"WHERE s = \"x:y\" AND u=:U;", "WHERE s = \"x:y\" AND u=?;", {"U"}},
      {"WHERE s = 'It\"s' AND v = :V", "WHERE s = 'It\"s' AND v = ?", {"V"}},
      {"SELECT '12::30', a::b", "SELECT '12::30', a:b", {}},
      {"WHERE d = :\"Order Date\" AND :a\t+ :a", "WHERE d = ? AND ?\t+ ?", {"Order Date", "a", "a"}},
      {"WHERE x = :", "WHERE x = ?", {""}},
      {"no markers", "no markers", {}},
      {"WHERE n = 'unterminated :p", "WHERE n = 'unterminated :p", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TParams params;
    // The "stale" entry must vanish, because rebuilding replaces the whole list.
    params.AddParam("stale");
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.engineText);
    std::vector<std::string> names;
    for (int i = 0; i < params.Count(); ++i) names.push_back(params[i].Name());
    EXPECT_EQ(names, c.names);
    TParams untouched;
    untouched.AddParam("kept");
    // With false the list keeps its single prior entry.
    EXPECT_EQ(untouched.ParseSQL(c.sql, false), c.engineText);
    EXPECT_EQ(untouched.Count(), 1);
  }
}

TEST(Params, ByNameValuesAndCarryOver) {
  TParams old;
  old.ParseSQL("WHERE Grade = :Grade AND Ref = :Ref", true);
  // Names match regardless of case. Setting an integer binds the parameter and types it ftInteger,
  // while Ref stays unbound.
  old.ParamByName("grade").SetAsInteger(3);
  EXPECT_TRUE(old.ParamByName("Grade").Bound());
  EXPECT_EQ(old.ParamByName("Grade").DataType(), ftInteger);
  EXPECT_FALSE(old.ParamByName("Ref").Bound());
  try {
    // A missing name raises EDatabaseError; FAIL is reached only if nothing is thrown.
    old.ParamByName("Level");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'Level' not found");
  }
  TParams fresh;
  fresh.ParseSQL("WHERE Level = :Level AND Grade = :Grade", true);
  // Values are copied by name: Grade receives 3, and Level, absent from old, stays null.
  fresh.AssignValues(old);
  EXPECT_EQ(fresh.ParamByName("Grade").AsInteger(), 3);
  EXPECT_TRUE(fresh.ParamByName("Level").IsNull());
  EXPECT_FALSE(fresh.IsEqual(old));
  TParams copy(fresh);
  EXPECT_TRUE(copy.IsEqual(fresh));
  // An untyped parameter takes the type of its first value; Empty unbinds.
  TParam p;
  p.SetValue(TVariant(2.5));
  EXPECT_EQ(p.DataType(), ftFloat);
  p.SetValue(TVariant());
  EXPECT_FALSE(p.Bound());
}

// Each case checks the native buffer size for its type, such as 4 for "abc" with its terminator or
// 34 for BCD. It then copies the buffer into a second parameter of the same type, which must read
// back equal text and write out identical bytes.
TEST(Params, NativeDataForms) {
  struct Case {
    const char* name;
    std::function<void(TParam&)> set;
    int size;
  };
  const Case cases[] = {
      {"string", [](TParam& p) { p.SetAsString("abc"); }, 4},
      {"smallint", [](TParam& p) { p.SetAsSmallInt(-3); }, 2},
      {"boolean", [](TParam& p) { p.SetAsBoolean(true); }, 2},
      {"integer", [](TParam& p) { p.SetAsInteger(7); }, 4},
      {"date", [](TParam& p) { p.SetAsDate(EncodeDate(2003, 7, 9)); }, 4},
      {"time", [](TParam& p) { p.SetAsTime(EncodeTime(1, 2, 3, 4)); }, 4},
      {"float", [](TParam& p) { p.SetAsFloat(1.25); }, 8},
      {"date-time", [](TParam& p) { p.SetAsDateTime(EncodeDate(2003, 7, 9) + 0.5); }, 8},
      {"bcd", [](TParam& p) { p.SetAsBCD(Currency{-27000}); }, 34},
      {"largeint", [](TParam& p) { p.SetAsLargeInt(-5); }, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TParam p;
    c.set(p);
    ASSERT_EQ(p.GetDataSize(), c.size);
    std::vector<uint8_t> buf(static_cast<size_t>(c.size));
    p.GetData(buf.data());
    // q is given p's data type before SetData, so the raw buffer is read in the same native form.
    TParam q("q", p.DataType());
    q.SetData(buf.data());
    EXPECT_EQ(q.AsString(), p.AsString());
    std::vector<uint8_t> again(buf.size());
    q.GetData(again.data());
    EXPECT_EQ(again, buf);
  }
  TParam b;
  b.SetAsBoolean(true);
  uint16_t v = 0;
  b.GetData(&v);
  EXPECT_EQ(v, 1);  // the engine's true, not -1
}

}  // namespace
}  // namespace platform::data

namespace platform::data {
namespace {

// SetText accepts both CRLF and bare LF line ends, and Text always joins with CRLF. Changes
// between BeginUpdate and EndUpdate raise one change event in total.
TEST(StringList, TextAndChangeEvents) {
  TStringList sql;
  int changes = 0;
  sql.SetOnChange([&] { ++changes; });
  sql.SetText("SELECT * FROM Names\r\nWHERE Grade = :Grade\nORDER by Ref\r\n");
  EXPECT_EQ(sql.Count(), 3);
  EXPECT_EQ(sql.Text(), "SELECT * FROM Names\r\nWHERE Grade = :Grade\r\nORDER by Ref\r\n");
  EXPECT_EQ(changes, 1);
  sql.BeginUpdate();
  sql.Clear();
  sql.Add("SELECT * FROM Diary");
  sql.EndUpdate();
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace platform::data
