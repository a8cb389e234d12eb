// The parameter block a query builds from its parameters: descriptor and
// value bytes per data type, the text length at which a string becomes a
// BLOB, blanks as NULL, and the limits refused before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/components/QueryParamBlock.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/FieldTypes.h"
#include "platform/data/Bcd.h"
#include "platform/data/DatabaseError.h"

namespace ostrel::test {
namespace {

using namespace platform::data;

// Reads the 16-bit offset into the value area that a descriptor stores at kParamValueOffsetAt.
uint16_t OffsetOf(const TFieldDesc& d) { return LoadValue<uint16_t>(d.Bytes.data() + kParamValueOffsetAt); }

// Gives the bytes of a text with no terminator added, so each case writes its terminating zeros
// out explicitly.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
template <class T>
std::vector<uint8_t> Raw(T v) {
  std::vector<uint8_t> out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}
// Builds the expected value of a BLOB parameter: its length as a uint32_t followed by its index
// into the block's Blobs list, eight bytes in all, which matches the size 8 of every BLOB case.
std::vector<uint8_t> BlobRef(uint32_t length, uint32_t index) {
  std::vector<uint8_t> out = Raw(length);
  const std::vector<uint8_t> i = Raw(index);
  out.insert(out.end(), i.begin(), i.end());
  return out;
}

// Sets the second of two parameters in each case, then checks its descriptor's type, subtype, size
// and decimals, its indicator byte, the value bytes after the indicator, and the BLOB list.
TEST(QueryParamBlockTest, GoldenDescriptorsAndValues) {
  struct TCase {
    const char* name;
    std::function<void(TParam&)> set;
    // The size is both the descriptor's data size and the count of value bytes after the
    // indicator; an indicator of 1 marks a value and 0 marks a NULL.
    uint8_t type, subType, size, decimals, indicator;
    std::vector<uint8_t> value;  // the value bytes behind the indicator
    std::string blob;            // the BLOB list entry, for BLOB values
  };
  // These lengths sit on the boundary: 250 characters still fit a string together with its
  // terminator (size 251), while 251 or more become a BLOB.
  const std::string s250(250, 'a'), s251(251, 'b'), s300(300, 'c');
  platform::data::TBcd bcd;
  // Takes the BCD case's expected bytes from the same conversion, with 32 digits and 4 decimals,
  // rather than from a handwritten table.
  ASSERT_TRUE(CurrToBCD(Currency::FromDouble(12.5), bcd, 32, 4));
  // Compares only the first 34 bytes, the data size the BCD case expects.
  std::vector<uint8_t> bcdBytes(34);
  std::memcpy(bcdBytes.data(), &bcd, 34);
  // "ab  " keeps size 5 (four characters plus a terminator) but its blanks become zeros; "   " is
  // NULL with zeroed bytes; "" still takes one byte.
  const std::vector<TCase> cases = {
      {"string", [](TParam& p) { p.SetAsString("ab"); }, fldString, 0, 3, 0, 1, Bytes(std::string("ab\0", 3)), ""},
      {"trailing blanks", [](TParam& p) { p.SetAsString("ab  "); }, fldString, 0, 5, 0, 1,
       Bytes(std::string("ab\0\0\0", 5)), ""},
      {"blank is NULL", [](TParam& p) { p.SetAsString("   "); }, fldString, 0, 4, 0, 0, std::vector<uint8_t>(4, 0), ""},
      {"empty is NULL", [](TParam& p) { p.SetAsString(""); }, fldString, 0, 1, 0, 0, {0}, ""},
      {"250 characters", [&](TParam& p) { p.SetAsString(s250); }, fldString, 0, 251, 0, 1,
       Bytes(s250 + std::string(1, '\0')), ""},
      {"251 characters", [&](TParam& p) { p.SetAsString(s251); }, fldBlob, 0, 8, 0, 1, BlobRef(251, 0), s251},
      {"fixed char", [](TParam& p) { p.SetAsFixedChar("x"); }, fldString, fsubFixed, 2, 0, 1, Bytes(std::string("x\0", 2)),
       ""},
      {"long fixed char", [&](TParam& p) { p.SetAsFixedChar(s300); }, fldBlob, 0, 8, 0, 1, BlobRef(300, 0), s300},
      {"memo", [](TParam& p) { p.SetAsMemo("hello"); }, fldBlob, fsubMemo, 8, 0, 1, BlobRef(5, 0), "hello"},
      {"integer", [](TParam& p) { p.SetAsInteger(-7); }, fldInteger, 0, 4, 0, 1, Raw<int32_t>(-7), ""},
      {"NULL integer",
       [](TParam& p) {
         // Setting a value and then clearing it gives a NULL of a known type, so the descriptor
         // stays fldInteger with size 4 while the indicator is 0.
         p.SetAsInteger(1);
         p.Clear();
       },
       fldInteger, 0, 4, 0, 0, std::vector<uint8_t>(4, 0), ""},
      {"currency", [](TParam& p) { p.SetAsCurrency(Currency::FromDouble(2.5)); }, fldFloat, fsubMoney, 8, 0, 1,
       Raw<double>(2.5), ""},
      {"BCD", [](TParam& p) { p.SetAsBCD(Currency::FromDouble(12.5)); }, fldBcd, 0, 34, 4, 1, bcdBytes, ""},
      {"date", [](TParam& p) { p.SetAsDate(2.0); }, fldDate, 0, 4, 0, 1, Raw<int32_t>(693596), ""},
      {"boolean", [](TParam& p) { p.SetAsBoolean(true); }, fldBoolean, 0, 2, 0, 1, Raw<uint16_t>(1), ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TParams params;
    // The first integer parameter fills value bytes 0 to 4 (one indicator and four bytes), so the
    // tested parameter's value has to start at offset 5.
    params.CreateParam(ftInteger, "first", ptInput).SetAsInteger(1);
    // Created as ftUnknown, so its type comes from the setter that c.set calls; its 36-character
    // name checks that descriptors cut names to 30 characters.
    TParam& p = params.CreateParam(ftUnknown, "a_name_longer_than_thirty_characters", ptInput);
    c.set(p);
    const TParamBlock block = BuildQueryParamBlock(params);
    ASSERT_EQ(block.Count, 2u);
    ASSERT_EQ(block.Descriptors.size(), 2u);
    const TFieldDesc& d = block.Descriptors[1];
    // Field numbers count from 1, so the second parameter is number 2.
    EXPECT_EQ(d.FieldNumber(), 2);
    EXPECT_EQ(d.Name(), std::string("a_name_longer_than_thirty_char"));
    EXPECT_EQ(d.Type(), c.type);
    EXPECT_EQ(d.SubType(), c.subType);
    EXPECT_EQ(d.Bytes[kFieldDescDataSizeOffset], c.size);
    EXPECT_EQ(d.Bytes[kFieldDescDataDecimalsOffset], c.decimals);
    EXPECT_EQ(OffsetOf(d), 5) << "after the first parameter's indicator and 4 bytes";
    // Five bytes for the first parameter, one indicator, then c.size bytes; for example, "string"
    // gives 5 + 1 + 3 = 9.
    ASSERT_EQ(block.Values.size(), 5u + 1u + c.size);
    EXPECT_EQ(block.Values[5], c.indicator);
    EXPECT_EQ(std::vector<uint8_t>(block.Values.begin() + 6, block.Values.end()), c.value);
    // Only BLOB cases add an entry to Blobs, and that single entry is the index 0 named in their
    // BlobRef.
    if (c.type == fldBlob) {
      ASSERT_EQ(block.Blobs.size(), 1u);
      EXPECT_EQ(std::string(block.Blobs[0].begin(), block.Blobs[0].end()), c.blob);
    } else {
      EXPECT_TRUE(block.Blobs.empty());
    }
    // CheckParamBlock must accept every block that BuildQueryParamBlock produces.
    EXPECT_NO_THROW(CheckParamBlock(block));
  }
}

// Each case fills the parameters and expects either a built block or the exact EDatabaseError
// text; after a refusal the block keeps no descriptors.
TEST(QueryParamBlockTest, LimitsAreRefusedBeforeAnythingIsWritten) {
  struct TCase {
    const char* name;
    std::function<void(TParams&)> fill;
    const char* error;  // empty: the block builds
  };
  // integers(n) returns a filler that adds n integer parameters named p0, p1, and so on, to test
  // both sides of the parameter limit.
  const auto integers = [](int n) {
    return [n](TParams& ps) {
      for (int i = 0; i < n; ++i) ps.CreateParam(ftInteger, std::string("p").append(std::to_string(i)), ptInput).SetAsInteger(i);
    };
  };
  // 260 strings of 250 characters take 260 x 252 bytes; one more string of
  // `last` characters brings the total to 65520 + last + 2.
  const auto bytes = [](size_t last) {
    // Each 250-character string costs 252 bytes: one indicator plus 251 bytes including its
    // terminator, as the golden cases show.
    return [last](TParams& ps) {
      for (int i = 0; i < 260; ++i) ps.CreateParam(ftString, "s", ptInput).SetAsString(std::string(250, 'x'));
      ps.CreateParam(ftString, "t", ptInput).SetAsString(std::string(last, 'y'));
    };
  };
  // Each limit is tried on both sides: 1024 parameters build and 1025 are refused; bytes(13)
  // totals 65520 + 13 + 2 = 65535 and builds, while bytes(14) totals 65536 and is refused.
  const std::vector<TCase> cases = {
      {"1024 parameters", integers(1024), ""},
      {"1025 parameters", integers(1025), "A query may have at most 1024 parameters, not 1025"},
      {"65535 bytes", bytes(13), ""},
      {"65536 bytes", bytes(14), "The parameter values need 65536 bytes; at most 65535 fit one statement"},
      {"unset parameter", [](TParams& ps) { ps.CreateParam(ftUnknown, "who", ptInput); },
       "No value for parameter 'who'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TParams params;
    c.fill(params);
    std::string error;
    // Default-constructed, so a refused build leaves it with no descriptors, which the else branch
    // checks.
    TParamBlock block;
    try {
      block = BuildQueryParamBlock(params);
    } catch (const EDatabaseError& e) {
      error = e.what();
    }
    // An empty expected text means the build must not throw at all.
    EXPECT_EQ(error, c.error);
    if (error.empty()) {
      EXPECT_NO_THROW(CheckParamBlock(block));
      // Count equals the number of parameters the filler created.
      EXPECT_EQ(block.Count, static_cast<uint32_t>(params.Count()));
    } else {
      EXPECT_TRUE(block.Descriptors.empty());
    }
  }
}

}  // namespace
}  // namespace ostrel::test
