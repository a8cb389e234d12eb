// Values of the binary operators: the NULL rules, comparisons across types,
// BCD against float, wrap-around, date arithmetic and division by zero.
#include "db/expr/ExpBinaryOps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "db/expr/ExpTypeRules.h"
#include "tests/db/expr/semantics/ExpFakeRecord.h"

namespace ostrel {
namespace {

using testing::RenderValue;

// A value written as "type:text" in the engine's text form ("int:5",
// "bcd2:1.5" is a BCD with 2 places, "str:abc", "null:int" a NULL integer
// with zero bytes, "null" the untyped NULL constant).
std::shared_ptr<TExpToken> V(const std::string& literal) {
  // The literal is split at its first ":". A bare "null" returns an untyped NULL constant with no
  // data size. "null:TYPE" keeps the type and reserves that type's size.
  auto node = std::make_shared<TExpToken>();
  node->Kind = etkConstant;
  std::string type = literal.substr(0, literal.find(':'));
  std::string text = literal.find(':') == std::string::npos ? "" : literal.substr(literal.find(':') + 1);
  if (type == "null") {
    node->IsNull = true;
    type = text;
    text.clear();
    if (type.empty()) return node;
  }
  struct TName {
    const char* Name;
    TFieldTypeCode Type;
    int32_t Size;
  };
  // Each short name gives the field type and the byte size of its stored value; only bcd carries
  // extra text, its scale digit.
  const TName names[] = {{"str", fldString, 0},   {"memo", fldBlob, 0},    {"date", fldDate, 4},
                         {"bool", fldBoolean, 2}, {"si", fldSmallInt, 2},  {"int", fldInteger, 4},
                         {"flt", fldFloat, 8},    {"bcd", fldBcd, 34},     {"bytes", fldBytes, 4},
                         {"time", fldTime, 10},   {"ts", fldTimeStamp, 8}, {"word", fldWord, 2},
                         {"li", fldLargeInt, 8}};
  uint8_t scale = 0;
  // rfind with position 0 tests that the name starts with bcd. The next character becomes the
  // scale, so bcd4 gives scale 4, and plain bcd keeps 0.
  if (type.rfind("bcd", 0) == 0 && type.size() > 3) {
    scale = static_cast<uint8_t>(type[3] - '0');
    type = "bcd";
  }
  for (const TName& n : names) {
    if (type != n.Name) continue;
    node->DataType = n.Type;
    node->Scale = scale;
    if (n.Type == fldBlob) node->SubType = 22;
    if (node->IsNull) {
      node->SetDataSize(n.Size);
      return node;
    }
    if (n.Type == fldString || n.Type == fldBlob) {
      node->SetStringValue(text);
      return node;
    }
    if (n.Type == fldBytes) {
      node->SetDataSize(4);
      // Bytes values are always 4 bytes long, and at most four characters of the text are copied
      // into them.
      std::memcpy(node->Value(), text.data(), std::min<size_t>(text.size(), 4));
      return node;
    }
    // 65535 is stored directly in the 2-byte value instead of being converted from text. The cases
    // can then compare this raw value with the one converted from TRUE.
    if (n.Type == fldBoolean && text == "65535") {
      node->SetDataSize(2);
      StoreValue<uint16_t>(node->Value(), 65535);
      return node;
    }
    // Every other type converts from text through ConvertFieldValue. The text lies in a zeroed
    // buffer, its length is passed with one byte for the terminator, and the converted value comes
    // back in the same buffer at the target size.
    uint8_t buffer[kValueBufferSize] = {};
    std::memcpy(buffer, text.data(), text.size());
    // time converts at 4 bytes although its listed size is 10, and the node keeps those 4 bytes.
    const int32_t size = n.Type == fldTime ? 4 : n.Size;
    EXPECT_TRUE(ConvertFieldValue(fldString, static_cast<uint32_t>(text.size() + 1), 0, buffer, scale,
                                  static_cast<uint32_t>(size), n.Type))
        << literal;
    node->SetDataSize(size);
    std::memcpy(node->Value(), buffer, static_cast<size_t>(size));
    return node;
  }
  // A type name not in the table fails the test and returns the constant as built so far.
  ADD_FAILURE() << "bad value " << literal;
  return node;
}

// SetBinaryResultType fixes the result node's type from both operands before EvaluateBinaryOp
// writes the value into it. RenderValue then turns the result into the text the cases expect.
std::string Apply(TExpOperator op, const std::string& l, const std::string& r, uint16_t language = 0) {
  const auto left = V(l), right = V(r);
  TExpToken result;
  result.Kind = etkBinary;
  result.Operator = op;
  SetBinaryResultType(&result, left.get(), right.get());
  EvaluateBinaryOp(op, left.get(), right.get(), language, 0, &result);
  return RenderValue(result);
}

struct TCase {
  TExpOperator Op;
  const char* Left;
  const char* Right;
  const char* Expected;
};

void RunCases(const TCase* begin, const TCase* end) {
  for (const TCase* c = begin; c != end; ++c)
    EXPECT_EQ(Apply(c->Op, c->Left, c->Right), c->Expected)
        << c->Left << " op " << int(c->Op) << " " << c->Right;
}

TEST(ExpBinaryOps, NullRules) {
  // Read across the rows: the untyped NULL equals any NULL and no value. A typed NULL equals a
  // typed NULL and differs from any value. Arithmetic with a NULL number or date gives NULL.
  // Adding the untyped NULL to a text gives an untyped result.
  const TCase cases[] = {
      {eopEqual, "null", "null", "TRUE"},
      {eopNotEqual, "null", "null", "FALSE"},
      {eopEqual, "null:int", "null:int", "TRUE"},
      {eopEqual, "null:int", "int:5", "FALSE"},
      {eopNotEqual, "null:int", "int:5", "TRUE"},
      {eopGreater, "null:int", "int:5", "FALSE"},
      {eopLess, "null:int", "int:5", "FALSE"},
      {eopLess, "int:5", "null:int", "FALSE"},
      // Two NULL numbers compare their (zeroed) stored values.
      {eopGreaterOrEqual, "null:int", "null:int", "TRUE"},
      {eopGreater, "null:int", "null:int", "FALSE"},
      {eopEqual, "null", "int:5", "FALSE"},
      {eopNotEqual, "null", "int:5", "TRUE"},
      {eopEqual, "str:a", "null", "FALSE"},
      {eopNotEqual, "str:a", "null", "TRUE"},
      {eopLess, "str:a", "null", "FALSE"},
      {eopEqual, "null:str", "str:b", "FALSE"},
      // Ordering of texts ignores the NULL flags.
      {eopLess, "null:str", "str:b", "TRUE"},
      {eopGreater, "str:b", "null:str", "TRUE"},
      // AND and OR use the values.
      {eopAnd, "bool:TRUE", "null:bool", "FALSE"},
      {eopOr, "null:bool", "bool:TRUE", "TRUE"},
      {eopAnd, "bool:TRUE", "bool:65535", "TRUE"},
      {eopSubtract, "int:5", "null:int", "NULL"},
      {eopAdd, "null:flt", "flt:1", "NULL"},
      {eopMultiply, "null:bcd2", "null:bcd2", "NULL"},
      {eopAdd, "date:2003-01-31", "null:int", "NULL"},
      // Concatenation ignores the NULL flags too.
      {eopAdd, "str:a", "null:str", "'a'"},
      {eopAdd, "null:str", "null:str", "''"},
      {eopAdd, "str:a", "null", "untyped"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// A NULL of a type ordered against the bare NULL constant: NULL equals NULL,
// so the orderings that admit equality hold and the strict ones do not, for
// every type that orders by value, either side and both bare; a value against
// the bare NULL, and a text against it, order FALSE.
TEST(ExpBinaryOps, NullOrderedAgainstBareNull) {
  const TCase cases[] = {
      {eopLess, "null:int", "null", "FALSE"},
      {eopGreater, "null:int", "null", "FALSE"},
      {eopLessOrEqual, "null:int", "null", "TRUE"},
      {eopGreaterOrEqual, "null:int", "null", "TRUE"},
      {eopLessOrEqual, "null", "null:flt", "TRUE"},
      {eopGreater, "null", "null:date", "FALSE"},
      {eopGreaterOrEqual, "null:bcd2", "null", "TRUE"},
      {eopLessOrEqual, "null:li", "null", "TRUE"},
      {eopGreaterOrEqual, "null", "null:ts", "TRUE"},
      {eopLessOrEqual, "null", "null", "TRUE"},
      {eopLess, "null", "null", "FALSE"},
      {eopLessOrEqual, "int:5", "null", "FALSE"},
      {eopGreaterOrEqual, "null", "int:5", "FALSE"},
      {eopLessOrEqual, "null:str", "null", "FALSE"},
      {eopGreaterOrEqual, "str:a", "null", "FALSE"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// Booleans and bytes have no order: every ordering of one is FALSE, NULL
// or not, the bare NULL constant on either side included; "=" and "<>" keep
// the NULL rules. The types that order by value keep the bare-NULL rule
// above (a NULL equals the bare NULL). Results for = <> < > <= >=.
TEST(ExpBinaryOps, BooleansAndBytesHaveNoOrder) {
  // Results holds one letter per entry of ops, in the same order. So TFFFTT for null:int against
  // null reads =, <>, <, >, <=, >= as T, F, F, F, T, T.
  const TExpOperator ops[] = {eopEqual, eopNotEqual, eopLess, eopGreater, eopLessOrEqual, eopGreaterOrEqual};
  const struct {
    const char* Left;
    const char* Right;
    const char* Results;  // T or F for each of ops
  } cases[] = {
      {"bool:TRUE", "bool:TRUE", "TFFFFF"},   {"bool:FALSE", "bool:TRUE", "FTFFFF"},
      {"bool:TRUE", "bool:FALSE", "FTFFFF"},  {"bool:FALSE", "bool:FALSE", "TFFFFF"},
      {"bool:TRUE", "bool:65535", "TFFFFF"},  {"null:bool", "null", "TFFFFF"},
      {"null", "null:bool", "TFFFFF"},        {"null:bool", "null:bool", "TFFFFF"},
      {"null:bool", "bool:FALSE", "FTFFFF"},  {"bool:FALSE", "null:bool", "FTFFFF"},
      {"bool:TRUE", "null", "FTFFFF"},        {"null", "bool:FALSE", "FTFFFF"},
      {"null:bytes", "null", "TFFFFF"},       {"null", "null:bytes", "TFFFFF"},
      {"bytes:ab", "bytes:ab", "TFFFFF"},     {"bytes:ab", "null", "FTFFFF"},
      {"null:int", "null", "TFFFTT"},         {"null", "null:si", "TFFFTT"},
      {"null:date", "null", "TFFFTT"},        {"null:time", "null", "TFFFTT"},
      {"null:ts", "null", "TFFFTT"},          {"null:word", "null", "TFFFTT"},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < std::size(ops); ++i)
      EXPECT_EQ(Apply(ops[i], c.Left, c.Right), c.Results[i] == 'T' ? "TRUE" : "FALSE")
          << c.Left << " op " << int(ops[i]) << " " << c.Right;
  }
}

TEST(ExpBinaryOps, ComparisonsAcrossTypes) {
  // Texts compare bytewise and with case, and a string equals a memo holding the same text.
  // Integers of any width and floats compare by value across types, so smallint -7 sorts below
  // word 65535. A date equals a timestamp at its midnight and sorts before later times that day. A
  // text and an integer have no comparison.
  const TCase cases[] = {
      {eopEqual, "str:a", "str:A", "FALSE"},
      {eopLess, "str:A", "str:a", "TRUE"},
      {eopGreaterOrEqual, "str:abd", "str:abc", "TRUE"},
      {eopLessOrEqual, "str:ab", "str:abc", "TRUE"},
      {eopEqual, "str:abc", "memo:abc", "TRUE"},
      {eopLess, "si:-7", "word:65535", "TRUE"},
      {eopGreater, "li:9223372036854775807", "int:5", "TRUE"},
      {eopEqual, "int:3", "li:3", "TRUE"},
      {eopLess, "int:2", "flt:2.5", "TRUE"},
      {eopGreater, "flt:2.5", "si:2", "TRUE"},
      {eopEqual, "date:2003-01-31", "date:2003-01-31", "TRUE"},
      {eopLess, "time:10:00", "time:10:00:01", "TRUE"},
      {eopEqual, "date:2003-01-31", "ts:2003-01-31 00:00", "TRUE"},
      {eopLess, "date:2003-01-31", "ts:2003-01-31 10:00", "TRUE"},
      {eopGreater, "ts:2003-01-31 10:00", "date:2003-01-31", "TRUE"},
      {eopLess, "ts:2003-01-31 10:00", "ts:2003-01-31 10:00:01", "TRUE"},
      {eopEqual, "bool:TRUE", "bool:65535", "TRUE"},
      {eopNotEqual, "bool:FALSE", "bool:TRUE", "TRUE"},
      {eopGreater, "bool:TRUE", "bool:FALSE", "FALSE"},
      {eopEqual, "bytes:abcd", "bytes:abcd", "TRUE"},
      {eopNotEqual, "bytes:abcd", "bytes:abce", "TRUE"},
      {eopLess, "bytes:abcd", "bytes:abce", "FALSE"},
      // Pairs without a comparison are FALSE either way.
      {eopEqual, "str:5", "int:5", "FALSE"},
      {eopNotEqual, "str:5", "int:5", "FALSE"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(ExpBinaryOps, BcdAgainstOtherNumbers) {
  // A BCD and a float compare in either order. flt 1.00001 is greater than, not equal to, bcd0 1,
  // yet flt 0.1 equals bcd1 0.1. BCDs of different scales compare by value, so bcd0 2 equals bcd4
  // 2.0000.
  const TCase cases[] = {
      {eopEqual, "bcd2:1.5", "flt:1.5", "TRUE"},
      {eopEqual, "flt:1.5", "bcd2:1.5", "TRUE"},
      {eopEqual, "flt:1.00001", "bcd0:1", "FALSE"},
      {eopGreater, "flt:1.00001", "bcd0:1", "TRUE"},
      {eopEqual, "bcd1:0.1", "flt:0.1", "TRUE"},
      {eopEqual, "bcd0:2", "bcd4:2.0000", "TRUE"},
      {eopLess, "bcd2:1.5", "int:2", "TRUE"},
      {eopEqual, "li:922337203685477", "bcd0:922337203685477", "TRUE"},
      {eopLess, "bcd4:-0.0001", "si:0", "TRUE"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// int and largeint results wrap in their width: int 2147483647 + 1 gives -2147483648, and 65536 *
// 65536 gives 0. Smallint and word sums come out widened instead, so 32767 + 1 gives 32768 and
// 65535 + 1 gives 65536.
TEST(ExpBinaryOps, IntegerArithmeticWraps) {
  const TCase cases[] = {
      {eopAdd, "int:2147483647", "int:1", "-2147483648"},
      {eopSubtract, "int:-2147483648", "int:1", "2147483647"},
      {eopMultiply, "int:65536", "int:65536", "0"},
      {eopAdd, "si:32767", "si:1", "32768"},
      {eopAdd, "word:65535", "word:1", "65536"},
      {eopAdd, "li:9223372036854775807", "int:1", "-9223372036854775808"},
      {eopMultiply, "li:-9223372036854775808", "int:-1", "-9223372036854775808"},
      {eopSubtract, "si:-7", "li:3", "-10"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(ExpBinaryOps, FloatBcdArithmeticAndDivision) {
  // int 7 / int 2 gives 3.5, and every zero divisor in these rows gives NULL. BCD with an integer
  // stays BCD, and BCD with a float becomes float. Results are rounded to the scale rather than
  // cut: bcd0 2 / 3 gives 1, and 0.0005 * 0.5 gives 0.0003. BCD results past the range shown
  // become NULL, for example 922337203685477 doubled.
  const TCase cases[] = {
      {eopDivide, "int:7", "int:2", "3.5"},
      {eopDivide, "int:7", "int:0", "NULL"},
      {eopDivide, "flt:7", "flt:0", "NULL"},
      {eopDivide, "bcd2:1", "int:0", "NULL"},
      {eopDivide, "int:1", "bcd2:0", "NULL"},
      {eopAdd, "int:1", "flt:0.5", "1.5"},
      {eopMultiply, "bcd2:1.5", "int:3", "bcd 4.5"},
      {eopDivide, "bcd4:10", "bcd4:3", "bcd 3.3333"},
      {eopDivide, "bcd0:2", "bcd0:3", "bcd 1"},
      {eopMultiply, "bcd4:0.0005", "bcd4:0.5", "bcd 0.0003"},
      {eopSubtract, "int:2", "bcd2:0.25", "bcd 1.75"},
      {eopAdd, "bcd2:1.5", "flt:1", "2.5"},
      {eopDivide, "bcd2:3", "flt:2", "1.5"},
      {eopMultiply, "bcd0:900000000000000", "int:100", "NULL"},
      {eopAdd, "bcd0:922337203685477", "bcd0:922337203685477", "NULL"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(ExpBinaryOps, DateArithmetic) {
  // An integer added to a date or timestamp counts days, from either side. Date minus date gives
  // days: March 1 minus February 1 is 28. Time and timestamp differences are in milliseconds, with
  // one day being 86400000. Timestamp minus date gives days. largeint 4294967297, which is 2^32 +
  // 1, acts as 1 day, the value of its low 32 bits.
  const TCase cases[] = {
      {eopAdd, "date:2003-01-31", "int:1", "2003-02-01"},
      {eopAdd, "si:-31", "date:2003-01-31", "2002-12-31"},
      {eopSubtract, "date:2003-03-01", "date:2003-02-01", "28"},
      {eopSubtract, "date:2003-03-01", "int:1", "2003-02-28"},
      {eopAdd, "date:2003-01-31", "li:4294967297", "2003-02-01"},
      {eopSubtract, "time:10:00", "time:09:59:59", "1000"},
      {eopAdd, "time:10:00", "int:1500", "10:00:01.500"},
      {eopSubtract, "time:10:00", "int:60000", "09:59"},
      {eopSubtract, "ts:2003-01-31 10:00", "ts:2003-01-30 10:00", "86400000"},
      {eopSubtract, "ts:2003-01-31 10:00", "date:2003-01-01", "30"},
      {eopSubtract, "ts:2003-01-31 10:00", "time:09:00", "3600000"},
      {eopAdd, "ts:2003-01-31 10:00", "int:1", "2003-02-01 10:00"},
      {eopAdd, "int:-1", "ts:2003-01-31 10:00", "2003-01-30 10:00"},
      {eopSubtract, "ts:2003-01-31 10:00", "int:31", "2002-12-31 10:00"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(ExpBinaryOps, LocaleComparisonOfTexts) {
  // Language 0 is bytewise; a language compares in its collation, with case.
  EXPECT_EQ(Apply(eopLess, "str:a", "str:B"), "FALSE");
  // Under language 1033, "a" sorts before "B", the reverse of byte order, yet "a" and "A" stay
  // unequal.
  EXPECT_EQ(Apply(eopLess, "str:a", "str:B", 1033), "TRUE");
  EXPECT_EQ(Apply(eopEqual, "str:a", "str:A", 1033), "FALSE");
}

}  // namespace
}  // namespace ostrel
