// The checks of a table definition: every limit with the code and the
// context it reports, and the normalisations that accepted definitions get.
#include <string>
#include <vector>

#include "db/engine/maintenance/TableCreateChecks.h"
#include "tests/db/engine/tables_create/TableCreateFixture.h"
#include "tests/support/EngineErrors.h"

namespace ostrel::test {
namespace {

// ID integer (primary), Name string(20) with the secondary index ByName,
// Amount float, Notes memo.
TTableDefinition Base() {
  // Fields 1 to 3 come from PeopleDefinition; Notes takes number 4. ByName becomes Indexes[1],
  // after the unnamed primary key on ID at Indexes[0]. The cases below reach these slots by
  // position.
  TTableDefinition d = PeopleDefinition();
  d.Fields.push_back(Field(4, "Notes", fldBlob, 0, fsubMemo));
  d.Indexes.push_back(Index("ByName", {2}));
  return d;
}

// One row of the table below. Change edits a fresh copy of Base. Field, Index and Text are the
// expected error context, and they are compared only when Code is not OSTREL_NONE.
struct TCheckCase {
  const char* What;
  std::function<void(TTableDefinition&)> Change;
  TEngineErrorCode Code;
  std::string Field;  // expected field context item
  std::string Index;  // expected index context item
  std::string Text;   // expected text context item
};

// d is taken by value, so the caller's definition is not normalised by the check. No exception
// gives OSTREL_NONE and leaves the out-strings untouched. Any error must carry the table and
// folder passed here, whatever item it names.
TEngineErrorCode Check(TTableDefinition d, std::string* field = nullptr, std::string* index = nullptr,
                       std::string* text = nullptr) {
  const auto e = mavrel::test::CatchEngineError([&] { CheckTableDefs(d, {"People", "/data/", 0, 0}); });
  if (!e) return OSTREL_NONE;
  EXPECT_EQ(e->ErrorTable, "People");
  EXPECT_EQ(e->ErrorDatabase, "/data/");
  if (field) *field = e->ErrorField;
  if (index) *index = e->ErrorIndex;
  if (text) *text = e->ErrorText;
  return e->ErrorCode;
}

TEST(DefinitionChecks, EveryLimitReportsItsCodeAndContext) {
  const std::string name31(31, 'n');
  // The password rows show the bounds: 15 characters are accepted, 16 are refused, and so is an
  // all-blank password. A clear (unencrypted) table ignores its password, even a 40-character one.
  const std::vector<TCheckCase> cases = {
      {"the base is valid", [](auto&) {}, OSTREL_NONE, "", "", ""},
      {"password of 15", [](auto& d) { d.Encrypted = true, d.Password = std::string(15, 'p'); }, OSTREL_NONE,
       "", "", ""},
      {"password of 16", [](auto& d) { d.Encrypted = true, d.Password = std::string(16, 'p'); },
       OSTREL_INVALIDPASSWORD, "", "", ""},
      {"blank password", [](auto& d) { d.Encrypted = true, d.Password = "   "; }, OSTREL_INVALIDPASSWORD, "",
       "", ""},
      {"no password needed in clear", [](auto& d) { d.Password = std::string(40, 'p'); }, OSTREL_NONE, "", "",
       ""},
      {"unknown language", [](auto& d) { d.LanguageId = 0x7FFF; }, OSTREL_CANNOTLOADLDDRV, "", "", ""},
      {"US English", [](auto& d) { d.LanguageId = 0x0409; }, OSTREL_NONE, "", "", ""},
      {"1025 fields",
       [](auto& d) {
         // Fields 5 to 1025 are 1021 more, added to Base's four: 1025 fields in all.
         for (uint16_t n = 5; n <= 1025; ++n)
           d.Fields.push_back(Field(n, std::string("F").append(std::to_string(n)), fldInteger));
       },
       OSTREL_FLDLIMIT, "", "", ""},
      {"33 indexes",
       [](auto& d) {
         // Base already has two indexes, so 31 more make 33.
         for (int i = 0; i < 31; ++i) d.Indexes.push_back(Index(std::string("X").append(std::to_string(i)), {1}));
       },
       OSTREL_INDEXLIMIT, "", "", ""},
      {"31 secondary indexes",
       [](auto& d) {
         // Base's two indexes plus 30 make 32, which is 31 secondaries beside the primary. That
         // count is refused as well.
         for (int i = 0; i < 30; ++i) d.Indexes.push_back(Index(std::string("X").append(std::to_string(i)), {1}));
       },
       OSTREL_INDEXLIMIT, "", "", ""},
      {"blob block of 63", [](auto& d) { d.BlobBlockSize = 63; }, OSTREL_BLOBLIMIT, "", "", ""},
      {"blob block of 64", [](auto& d) { d.BlobBlockSize = 64; }, OSTREL_NONE, "", "", ""},
      {"name starting with a digit", [](auto& d) { d.Fields[1].SetName("2nd"); }, OSTREL_INVALIDFIELDNAME,
       "2nd", "", ""},
      {"blank name", [](auto& d) { d.Fields[1].SetName("  "); }, OSTREL_INVALIDFIELDNAME, "", "", ""},
      {"name starting with underscore", [](auto& d) { d.Fields[1].SetName("_x"); }, OSTREL_NONE, "", "", ""},
      {"names equal but for case", [](auto& d) { d.Fields[2].SetName("NAME"); }, OSTREL_INVALIDFIELDNAME,
       "NAME", "", ""},
      {"two fields of one number", [](auto& d) { d.Fields[2].SetFieldNumber(2); }, OSTREL_INVALIDFLDTYPE,
       "Amount", "", ""},
      // A field repeating two earlier ones is refused for the earlier of them.
      {"name of the first and number of the second",
       [](auto& d) {
         d.Fields[2].SetName("id");
         d.Fields[2].SetFieldNumber(2);
       },
       OSTREL_INVALIDFIELDNAME, "id", "", ""},
      {"number of the first and name of the second",
       [](auto& d) {
         // The number clashes with ID, the first field. The name clashes with Name, the second
         // field. ID comes first, so the number error is reported and names the offending field.
         d.Fields[2].SetName("name");
         d.Fields[2].SetFieldNumber(1);
       },
       OSTREL_INVALIDFLDTYPE, "name", "", ""},
      {"names equal but for an accent in German",
       [](auto& d) {
         d.LanguageId = 1031;
         d.Fields[2].SetName("N\xC4ME");
       },
       OSTREL_INVALIDFIELDNAME, "N\xC4ME", "", ""},
      {"type 0", [](auto& d) { d.Fields[2].SetType(0); }, OSTREL_INVALIDFLDTYPE, "Amount", "", ""},
      {"type 13", [](auto& d) { d.Fields[2].SetType(13); }, OSTREL_INVALIDFLDTYPE, "Amount", "", ""},
      {"string of 0", [](auto& d) { d.Fields[1].SetSize(0); }, OSTREL_INVALIDFLDTYPE, "Name", "", ""},
      {"string of 251", [](auto& d) { d.Fields[1].SetSize(251); }, OSTREL_INVALIDFLDTYPE, "Name", "", ""},
      {"string of 250", [](auto& d) { d.Fields[1].SetSize(250); }, OSTREL_NONE, "", "", ""},
      {"bytes of 0", [](auto& d) { d.Fields.push_back(Field(5, "B", fldBytes, 0)); }, OSTREL_INVALIDFLDTYPE,
       "B", "", ""},
      {"integer default not a number", [](auto& d) { d.Fields[0].SetDefaultValue("abc"); },
       OSTREL_INVALIDVCHKSTRUCT, "ID", "", ""},
      {"date minimum not a date",
       [](auto& d) { d.Fields.push_back(Field(5, "D", fldDate)), d.Fields.back().SetMinValue("2020-13-45"); },
       OSTREL_INVALIDVCHKSTRUCT, "D", "", ""},
      {"float maximum not a number", [](auto& d) { d.Fields[2].SetMaxValue("1e"); }, OSTREL_INVALIDVCHKSTRUCT,
       "Amount", "", ""},
      {"computed field", [](auto& d) { d.Fields[2].SetComputed(true); }, OSTREL_INVALIDFLDTYPE, "Amount", "",
       ""},
      {"record beyond 65535 bytes",
       [](auto& d) {
         // This adds S5 to S269, each string(250). The expected context is S264, not the last
         // field S269. So the report names the field at which the record passes 65535 bytes.
         for (uint16_t n = 5; n < 270; ++n)
           d.Fields.push_back(Field(n, std::string("S").append(std::to_string(n)), fldString, 250));
       },
       OSTREL_RECTOOBIG, "S264", "", ""},
      {"secondary index without name", [](auto& d) { d.Indexes[1].SetName(" "); }, OSTREL_INVALIDINDEXNAME,
       "", "", ""},
      {"index name starting with a digit", [](auto& d) { d.Indexes[1].SetName("1st"); },
       OSTREL_INVALIDINDEXNAME, "", "1st", ""},
      {"index names equal but for case", [](auto& d) { d.Indexes.push_back(Index("BYNAME", {3})); },
       OSTREL_INDEXEXISTS, "", "BYNAME", ""},
      {"gap in the key fields",
       [](auto& d) {
         // The 0 leaves a gap in the key. The field after it, 3, is reported as the text item.
         d.Indexes[1] = Index("ByName", {2, 0, 3});
       },
       OSTREL_INVALIDIDXDESC, "", "ByName", "3"},
      {"key field that does not exist", [](auto& d) { d.Indexes[1] = Index("ByName", {9}); },
       OSTREL_INVALIDIDXDESC, "", "ByName", "9"},
      {"primary key field that does not exist", [](auto& d) { d.Indexes[0] = Index("", {9}); },
       OSTREL_INVALIDIDXDESC, "", "Primary", "9"},
      {"blob key field", [](auto& d) { d.Indexes[1] = Index("ByName", {4}); }, OSTREL_SEARCHCOLREQD, "Notes",
       "ByName", ""},
      {"key above 522 bytes",
       [](auto& d) {
         // A string(n) key part takes n + 2 bytes here, matching the 12 bytes of a string(10) key
         // below. So the key is 252 + 252 + 32 = 536 bytes, over 522.
         d.Fields[1].SetSize(250);
         d.Fields.push_back(Field(5, "Long1", fldString, 250));
         d.Fields.push_back(Field(6, "Long2", fldString, 30));
         d.Indexes[1] = Index("ByName", {2, 5, 6});
       },
       OSTREL_INVALIDKEY, "", "ByName", ""},
      {"key of exactly 522 bytes",
       [](auto& d) {
         // Key: 252 + 252 + 18 = 522 bytes. Base has no auto-increment field, so no suffix is
         // added and the limit is met exactly.
         d.Fields[1].SetSize(250);
         d.Fields.push_back(Field(5, "Long1", fldString, 250));
         d.Fields.push_back(Field(6, "Short", fldString, 16));
         d.Indexes[1] = Index("ByName", {2, 5, 6});
       },
       OSTREL_NONE, "", "", ""},
      {"empty primary key", [](auto& d) { d.Indexes[0] = Index("", {}); }, OSTREL_INVALIDKEY, "", "Primary",
       ""},
      {"empty primary key allowed", [](auto& d) { d.Indexes[0] = Index("", {}), d.AllowNoPrimaryKey = true; },
       OSTREL_NONE, "", "", ""},
      {"empty secondary key", [](auto& d) { d.Indexes[1] = Index("ByName", {}); }, OSTREL_INVALIDKEY, "",
       "ByName", ""},
      {"full text on a memo and a string",
       [](auto& d) {
         // A full-text index may mix a string and a memo. Its errors name the index "Sys Text".
         d.TextIndex = Index("", {2, 4});
       },
       OSTREL_NONE, "", "", ""},
      {"full text on an integer", [](auto& d) { d.TextIndex = Index("", {1}); }, OSTREL_SEARCHCOLREQD, "ID",
       "Sys Text", ""},
      {"full text on a missing field", [](auto& d) { d.TextIndex = Index("", {7}); }, OSTREL_INVALIDIDXDESC,
       "", "Sys Text", "7"},
      {"full text with a gap",
       [](auto& d) {
         d.TextIndex = Index("", {2, 0, 4});
       },
       OSTREL_INVALIDIDXDESC, "", "Sys Text", "4"},
  };
  // Each case starts again from Base, so no change leaks into the next case. The ASSERT stops at
  // the first wrong code, before its context is compared.
  for (const TCheckCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTableDefinition d = Base();
    c.Change(d);
    std::string field, index, text;
    ASSERT_EQ(Check(d, &field, &index, &text), c.Code);
    if (c.Code == OSTREL_NONE) continue;
    EXPECT_EQ(field, c.Field);
    EXPECT_EQ(index, c.Index);
    EXPECT_EQ(text, c.Text);
  }
}

// CheckTableDefs edits the definition in place: it trims names, drops sizes that a type fixes,
// lays out offsets and fills in key sizes.
TEST(DefinitionChecks, AcceptedDefinitionsAreNormalised) {
  TTableDefinition d;
  // Counter's size 9, the integer's size 7 and the 31-character name are all values the check
  // rewrites, not keeps.
  d.Fields = {Field(1, "Counter", fldInteger, 9, fsubAutoInc), Field(2, "  Code  ", fldString, 10),
              Field(3, std::string(31, 'L'), fldInteger, 7), Field(4, "Price", fldBcd, 0),
              Field(5, "Ratio", fldFloat)};
  // Fields[3] is the BCD Price; Fields[4] is the float Ratio, whose decimals are cleared.
  d.Fields[3].SetDecimals(2);
  d.Fields[4].SetDecimals(3);
  // The primary key loses its name and is made unique although it was built non-unique. The
  // secondary name is only trimmed.
  d.Indexes = {Index("Ignored", {2}), Index("  ByLong ", {3})};
  CheckTableDefs(d, {"T", "", 0, 0});

  // The record's first field starts at 5. Counter's value is read from there, the same place
  // ValueText reads any auto-increment field from.
  EXPECT_EQ(d.Fields[0].Offset(), 5);  // the auto-increment value's own place
  EXPECT_EQ(d.Fields[0].Size(), 0);
  EXPECT_EQ(d.Fields[1].Name(), "Code");
  // 5 + 4: Code follows the 4-byte auto-increment value.
  EXPECT_EQ(d.Fields[1].Offset(), 9);
  EXPECT_EQ(d.Fields[2].Offset(), 9 + 11 + 1);  // string(10): null byte + 11 bytes
  // The 31-character name is cut to 30, and the size given to an integer is dropped.
  EXPECT_EQ(d.Fields[2].Name(), std::string(30, 'L'));
  EXPECT_EQ(d.Fields[2].Size(), 0);
  EXPECT_EQ(d.Fields[3].Decimals(), 2);  // kept for BCD only
  EXPECT_EQ(d.Fields[4].Decimals(), 0);

  EXPECT_EQ(d.Indexes[0].Name(), "");
  EXPECT_TRUE(d.Indexes[0].Unique());
  EXPECT_EQ(d.Indexes[0].KeySize(), 12);  // 1 + 11
  EXPECT_EQ(d.Indexes[1].Name(), "ByLong");
  EXPECT_EQ(d.Indexes[1].KeySize(), 1 + 4 + 4);  // + the record's auto-increment suffix
  EXPECT_EQ(d.Indexes[1].FieldCount(), 1);
}

// With AllowNoPrimaryKey, a missing key field does not raise an error. It ends the key, and the
// key fields after it are cleared.
TEST(DefinitionChecks, MissingPrimaryKeyFieldEndsTheKeyWhenAllowed) {
  TTableDefinition d = Base();
  d.AllowNoPrimaryKey = true;
  // Field 9 does not exist. The key keeps only ID, so its size is 1 + 4 = 5, with no suffix since
  // Base has no auto-increment field.
  d.Indexes[0] = Index("", {1, 9, 3});
  CheckTableDefs(d, {"T", "", 0, 0});
  EXPECT_EQ(d.Indexes[0].FieldCount(), 1);
  EXPECT_EQ(d.Indexes[0].FieldNumber(1), 0);
  EXPECT_EQ(d.Indexes[0].FieldNumber(2), 0);
  EXPECT_EQ(d.Indexes[0].KeySize(), 5);
}

// FieldDefChanged and IndexDefChanged decide whether an edited definition differs from the stored
// one in a way that counts. Descriptions, names and the letter case of defaults do not count.
TEST(DefinitionChecks, WhatForcesAConversionOrARebuild) {
  TTableDefinition base = Base();
  // Normalising first gives the copies the offsets and data sizes the checker computes, so the
  // cases compare like with like.
  CheckTableDefs(base, {"T", "", 0, 0});
  const TFieldDesc name = base.Fields[1];
  struct TFieldCase {
    const char* What;
    std::function<void(TFieldDesc&)> Change;
    bool Changed;
  } fieldCases[] = {
      {"nothing", [](auto&) {}, false},
      {"description", [](auto& f) { f.SetDescription("new"); }, false},
      {"name", [](auto& f) { f.SetName("Other"); }, false},
      {"default in other case", [](auto& f) { f.SetDefaultValue("X"); }, true},
      {"size", [](auto& f) { f.SetSize(10), f.ComputeDataSize(); }, true},
      {"required", [](auto& f) { f.SetRequired(true); }, true},
      {"character case", [](auto& f) { f.SetCharCase(2); }, true},
      {"number", [](auto& f) { f.SetFieldNumber(9); }, true},
  };
  for (const auto& c : fieldCases) {
    SCOPED_TRACE(c.What);
    TFieldDesc changed = name;
    c.Change(changed);
    EXPECT_EQ(FieldDefChanged(name, changed), c.Changed);
  }
  // Defaults that differ only in letter case are not a change, unlike a default that differs in
  // content ("default in other case" above).
  TFieldDesc lower = name, upper = name;
  lower.SetDefaultValue("abc");
  upper.SetDefaultValue("ABC");
  EXPECT_FALSE(FieldDefChanged(lower, upper));

  const TIndexDesc byName = base.Indexes[1];
  // Widening Name to 30 changes the ByName key size, so the index counts as changed even though
  // its key fields are the same.
  TTableDefinition wider = Base();
  wider.Fields[1].SetSize(30);
  CheckTableDefs(wider, {"T", "", 0, 0});
  const TDefinitionContext context{"T", "", 0, 0};
  EXPECT_FALSE(IndexDefChanged(byName, byName, base.Fields, base.Fields, context));
  EXPECT_TRUE(IndexDefChanged(wider.Indexes[1], byName, base.Fields, wider.Fields, context));
  TIndexDesc descending = byName;
  // Flipping the direction of the first key field alone is a change.
  descending.SetFieldDescending(0, true);
  EXPECT_TRUE(IndexDefChanged(descending, byName, base.Fields, base.Fields, context));
  TIndexDesc unique = byName;
  unique.SetUnique(true);
  EXPECT_TRUE(IndexDefChanged(unique, byName, base.Fields, base.Fields, context));
  // The field list lacks number 2, so ByName's key field cannot be found. The comparison raises
  // OSTREL_OUTOFRANGE instead of answering.
  std::vector<TFieldDesc> withoutName = {base.Fields[0], base.Fields[2]};
  EXPECT_EQ(CodeOf([&] { IndexDefChanged(byName, byName, base.Fields, withoutName, context); }),
            OSTREL_OUTOFRANGE);
}

}  // namespace
}  // namespace ostrel::test
