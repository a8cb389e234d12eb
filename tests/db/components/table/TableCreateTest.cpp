// Tables made from field and index definitions, and the definitions read
// back from the table.
#include <gtest/gtest.h>

#include "db/storage/FieldSizes.h"
#include "tests/db/components/table/TableFixture.h"

namespace ostrel::test {
namespace {

using namespace platform::data;

class TableCreateTest : public TTableTest {};

TEST_F(TableCreateTest, PrimaryDefinitionGoesFirstAndTypesConvert) {
  TOstrelTable& t = NewTable("Mixed");
  t.FieldDefs().Add("A", ftString, 20);
  t.FieldDefs().Add("B", ftInteger);
  t.FieldDefs().Add("Price", ftBCD, 2);
  t.FieldDefs().Add("Cost", ftCurrency);
  t.FieldDefs().Add("Code", ftFixedChar, 4, true);
  t.IndexDefs().Add("ByA", "A", TIndexOptions{ixCaseInsensitive});
  t.IndexDefs().Add("", "B", TIndexOptions{ixPrimary, ixUnique});
  t.IndexDefs().Add("Down", "Code", TIndexOptions{ixDescending, ixUnique});
  t.CreateTableFromDefs();
  // CreateTableFromDefs rewrites the index list it was given: the primary, added second, is now
  // first, and ByA moves from first to second.
  EXPECT_TRUE(t.IndexDefs()[0].Options.Contains(ixPrimary));
  EXPECT_EQ(t.IndexDefs()[1].Name, "ByA");

  t.Open();
  TDataCursor& c = *t.Cursor();
  EXPECT_FALSE(c.NoPrimaryIndex());
  // B was the second field added and GetFieldDesc(3) is the third field, Price, so field numbers
  // here count from 1.
  EXPECT_EQ(c.GetIndexDesc(0).FieldNumber(0), 2);
  EXPECT_EQ(c.GetIndexDesc(1).Name(), "ByA");
  const TFieldDesc price = c.GetFieldDesc(3);
  EXPECT_EQ(price.Type(), fldBcd);
  EXPECT_EQ(price.Decimals(), 2);
  // For a BCD field the number passed to Add ends up as its decimals, and the stored size is 0.
  EXPECT_EQ(price.Size(), 0);
  const TFieldDesc cost = c.GetFieldDesc(4);
  // A currency field is stored as a float with the money subtype.
  EXPECT_EQ(cost.Type(), fldFloat);
  EXPECT_EQ(cost.SubType(), fsubMoney);
  // A fixed-char field keeps its fixed subtype, and the fourth argument to Add makes it required.
  EXPECT_EQ(c.GetFieldDesc(5).SubType(), fsubFixed);
  EXPECT_TRUE(c.GetFieldDesc(5).Required());
  t.Close();

  // Read back from the table while closed: primary, options, field lists.
  TOstrelTable& again = NewTable("Mixed");
  // A fresh component on the same closed table; Update reads the definitions stored at creation,
  // so the primary is still first here.
  again.IndexDefs().Update();
  ASSERT_EQ(again.IndexDefs().Count(), 3);
  EXPECT_EQ(again.IndexDefs()[0].Fields, "B");
  EXPECT_TRUE(again.IndexDefs()[0].Options.Contains(ixPrimary));
  EXPECT_TRUE(again.IndexDefs()[0].Options.Contains(ixUnique));
  EXPECT_TRUE(again.IndexDefs()[1].Options.Contains(ixCaseInsensitive));
  EXPECT_FALSE(again.IndexDefs()[1].Options.Contains(ixUnique));
  EXPECT_TRUE(again.IndexDefs()[2].Options.Contains(ixDescending));
  EXPECT_EQ(again.IndexDefs()[2].Fields, "Code");
  EXPECT_EQ(again.Database(), nullptr) << "reading definitions keeps no database";
}

TEST_F(TableCreateTest, WithoutIndexDefinitionsTheTableHasNoPrimary) {
  TOstrelTable& t = NewTable("Plain");
  t.FieldDefs().Add("Note", ftString, 10);
  t.CreateTableFromDefs();
  t.Open();
  EXPECT_TRUE(t.Cursor()->NoPrimaryIndex());
  EXPECT_EQ(t.Cursor()->GetSecondaryIndexCount(), 0);
  t.Close();
  // Marks the list as not up to date before Update reads it; a table made without index
  // definitions gives an empty list.
  t.IndexDefs().SetUpdated(false);
  t.IndexDefs().Update();
  EXPECT_EQ(t.IndexDefs().Count(), 0);
}

// Each case builds definitions that CreateTableFromDefs must refuse; the refusal must come before
// anything reaches the folder and must leave no database held.
TEST_F(TableCreateTest, RefusalsWriteNothing) {
  struct TCase {
    const char* what;
    std::function<void(TOstrelTable&)> define;
    std::string message;
  };
  const std::vector<TCase> cases = {
      {"1025 fields",
       [](TOstrelTable& t) {
         // The loop runs kMaxTableFieldDefs + 1 times, one field over the limit that the message
         // names.
         for (int i = 0; i <= kMaxTableFieldDefs; ++i) t.FieldDefs().Add(std::string("F").append(std::to_string(i)), ftInteger);
       },
       "cannot have more than 1024 fields"},
      {"31 indexes without a primary",
       [](TOstrelTable& t) {
         t.FieldDefs().Add("A", ftInteger);
         // Without a primary, the message names a limit of 30, so 31 secondary indexes are one too
         // many.
         for (int i = 0; i < 31; ++i) t.IndexDefs().Add(std::string("I").append(std::to_string(i)), "A", TIndexOptions{});
       },
       "cannot have more than 30 indexes"},
      {"32 indexes with a primary",
       [](TOstrelTable& t) {
         t.FieldDefs().Add("A", ftInteger);
         // With a primary, the limit named rises to 31, and the primary plus 31 secondaries make
         // 32.
         t.IndexDefs().Add("", "A", TIndexOptions{ixPrimary});
         for (int i = 0; i < 31; ++i) t.IndexDefs().Add(std::string("I").append(std::to_string(i)), "A", TIndexOptions{});
       },
       "cannot have more than 31 indexes"},
      {"17 key fields",
       [](TOstrelTable& t) {
         std::string list;
         for (int i = 0; i < 17; ++i) {
           t.FieldDefs().Add(std::string("F").append(std::to_string(i)), ftInteger);
           // Builds "F0;F1;…;F16": 17 key fields separated by semicolons, one over the limit of
           // 16.
           list += (i ? ";F" : "F") + std::to_string(i);
         }
         t.IndexDefs().Add("Wide", list, TIndexOptions{});
       },
       "cannot have more than 16 fields"},
      {"unknown field",
       [](TOstrelTable& t) {
         t.FieldDefs().Add("A", ftInteger);
         // The index names field X, which is not among the definitions.
         t.IndexDefs().Add("ByX", "X", TIndexOptions{});
       },
       "Field 'X' not found"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TOstrelTable& t = NewTable("Refused");
    c.define(t);
    const std::string message = MessageOf([&] { t.CreateTableFromDefs(); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // Nothing is written to the test folder, not even a partial file.
    EXPECT_TRUE(FolderFiles().empty());
    EXPECT_EQ(t.Database(), nullptr);
    // Frees this case's component before the next case makes another on the same table name.
    delete &t;
  }
}

TEST_F(TableCreateTest, AnExistingTableIsRefusedByTheEngine) {
  CreatePeople();
  TOstrelTable& t = NewTable("People");
  t.FieldDefs().Add("X", ftInteger);
  // The engine, not the definition checks, refuses creating over an existing table.
  EXPECT_EQ(CodeOf([&] { t.CreateTableFromDefs(); }), OSTREL_TABLEEXISTS);
  EXPECT_EQ(t.Database(), nullptr);
  t.Open();
  // People keeps its four fields (ID, Surname, Born, Team); the single X definition never replaced
  // them.
  EXPECT_EQ(t.FieldCount(), 4) << "the table is unchanged";
}

}  // namespace
}  // namespace ostrel::test
