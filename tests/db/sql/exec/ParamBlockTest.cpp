// Parameter blocks: the whole block checked before anything binds, values
// matched literally, markers without a value reading NULL.
#include <gtest/gtest.h>

#include <cstring>

#include "db/expr/ExpToken.h"
#include "tests/db/sql/exec/SqlExecSupport.h"

namespace ostrel::test {
namespace {

class TParamBlockTest : public TSqlExecTest {
 protected:
  void SetUp() override {
    TSqlExecTest::SetUp();
    if (HasFatalFailure()) return;
    MakeEmpAndDept();
  }
};

TEST_F(TParamBlockTest, MalformedBlocksRaiseAndBindNothing) {
  struct TCase {
    const char* name;
    std::function<void(TParamBlock&)> spoil;
    const char* message;
  };
  const std::vector<TCase> cases = {
      {"offset past the end",
       [](TParamBlock& b) { StoreValue(b.Descriptors[1].Bytes.data() + kParamValueOffsetAt, uint16_t{60000}); },
       "Parameter 2: value lies outside the value buffer"},
      {"count beyond the descriptors", [](TParamBlock& b) { b.Count = 3; },
       "Parameter count 3 differs from the 2 descriptors given"},
      {"1025 descriptors",
       [](TParamBlock& b) {
         while (b.Descriptors.size() < 1025) b.AddInteger(1);
       },
       "Parameter count 1025 exceeds the limit of 1024"},
      {"unterminated string",
       [](TParamBlock& b) {
         const uint16_t at = LoadValue<uint16_t>(b.Descriptors[1].Bytes.data() + kParamValueOffsetAt);
         std::memset(b.Values.data() + at + 1, 'x', b.Descriptors[1].Bytes[88]);
       },
       "Parameter 2: string value is not terminated"},
      {"size not fitting the type", [](TParamBlock& b) { b.Descriptors[0].Bytes[88] = 3; },
       "Parameter 1: value size does not fit its type"},
      {"indicator not 0 or 1",
       [](TParamBlock& b) { b.Values[LoadValue<uint16_t>(b.Descriptors[0].Bytes.data() + kParamValueOffsetAt)] = 7; },
       "Parameter 1: NULL indicator is neither 0 nor 1"},
      {"BLOB index past the list",
       [](TParamBlock& b) {
         const uint8_t bytes[3] = {1, 2, 3};
         b.Add(fldBlob, 0, bytes, 3);
         b.Blobs.clear();
       },
       "Parameter 3: BLOB index past the BLOB list"},
      {"BLOB length past its bytes",
       [](TParamBlock& b) {
         const uint8_t bytes[3] = {1, 2, 3};
         b.Add(fldBlob, 0, bytes, 3);
         b.Blobs[0].resize(2);
       },
       "Parameter 3: BLOB length past its bytes"},
  };
  for (const auto& c : cases) {
    auto s = Statement("SELECT name FROM emp WHERE id = ? OR name = ?");
    TParamBlock block;
    block.AddInteger(1);
    block.AddString("Cid");
    ASSERT_EQ(ReadRows(*s->Execute(&block)), (TRows{{"Ann"}, {"Cid"}})) << c.name;
    c.spoil(block);
    const TRaised raised = Raised([&] { s->Execute(&block); });
    EXPECT_EQ(raised.code, OSTREL_OUTOFRANGE) << c.name;
    EXPECT_EQ(raised.text, c.message) << c.name;
    // The markers keep the values of the last good run: nothing was bound.
    EXPECT_EQ(LoadValue<int32_t>(s->Markers()[0]->Value()), 1) << c.name;
  }
}

TEST_F(TParamBlockTest, ValuesMatchLiterallyAndMissingValuesReadNull) {
  auto s = Statement("SELECT id FROM emp WHERE name = ?");
  TParamBlock tricky;
  tricky.AddString("x' OR 'a' = 'a'; DELETE FROM emp; :y");
  EXPECT_EQ(ReadRows(*s->Execute(&tricky)), TRows{});
  TParamBlock bob;
  bob.AddString("Bob");
  EXPECT_EQ(ReadRows(*s->Execute(&bob)), (TRows{{"5"}}));
  // No values: the marker reads NULL, not "Bob" of the earlier run.
  EXPECT_EQ(ReadRows(*s->Execute(nullptr)), TRows{});
  TParamBlock empty;
  EXPECT_EQ(ReadRows(*s->Execute(&empty)), TRows{});
  EXPECT_EQ(s->ParamCount(), 1u);
}

TEST_F(TParamBlockTest, DescriptorsAreNumberedAndNamedByPosition) {
  // The descriptors travel in the engine's field layout: past nine the
  // names take two digits.
  TParamBlock block;
  for (int32_t i = 1; i <= 12; ++i) block.AddInteger(i);
  ASSERT_EQ(block.Descriptors.size(), 12u);
  for (size_t i = 0; i < block.Descriptors.size(); ++i) {
    EXPECT_EQ(block.Descriptors[i].FieldNumber(), i + 1);
    EXPECT_EQ(block.Descriptors[i].Name(), "Param" + std::to_string(i + 1));
  }
}

TEST_F(TParamBlockTest, AValueReplacedInPlaceRunsTheStatementAgainWithIt) {
  auto s = Statement("SELECT name FROM emp WHERE id = ? OR name = ?");
  TParamBlock block;
  block.AddInteger(1);
  block.AddString("Dee");  // room for three characters
  ASSERT_EQ(ReadRows(*s->Execute(&block)), (TRows{{"Ann"}, {"Dee"}}));
  const std::vector<uint8_t> before = block.Values;
  // Refused, the block unchanged: no such position, more bytes than the value holds.
  EXPECT_FALSE(block.SetInteger(0, 3));
  EXPECT_FALSE(block.SetInteger(3, 3));
  EXPECT_FALSE(block.SetValue(2, "Bobby", 6));
  EXPECT_EQ(block.Values, before);
  // A shorter text leaves no byte of the longer one behind it.
  ASSERT_TRUE(block.SetInteger(1, 3));
  ASSERT_TRUE(block.SetValue(2, "Bo", 3));
  EXPECT_EQ(ReadRows(*s->Execute(&block)), (TRows{{"Cid"}}));
  ASSERT_TRUE(block.SetValue(2, "Bob", 4));
  EXPECT_EQ(ReadRows(*s->Execute(&block)), (TRows{{"Cid"}, {"Bob"}}));
  // NULL matches nothing; a value again after it is read as such.
  ASSERT_TRUE(block.SetValue(1, nullptr, 0));
  EXPECT_EQ(ReadRows(*s->Execute(&block)), (TRows{{"Bob"}}));
  ASSERT_TRUE(block.SetInteger(1, 2));
  EXPECT_EQ(ReadRows(*s->Execute(&block)), (TRows{{"bob"}, {"Bob"}}));
  // A text filling its value without a terminator is caught by the check.
  ASSERT_TRUE(block.SetValue(2, "Bobb", 4));
  EXPECT_EQ(Raised([&] { s->Execute(&block); }).text, "Parameter 2: string value is not terminated");
}

}  // namespace
}  // namespace ostrel::test
