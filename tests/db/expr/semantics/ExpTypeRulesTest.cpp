// The operand, result and cast tables, checked over every pair of types
// against tables written out below as data.
#include "db/expr/ExpTypeRules.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/expr/ExpTokenPool.h"

namespace ostrel {
namespace {

// A short type name used in the tables below, with the type code and subtype it stands for.
struct TPseudoType {
  const char* Name;
  TFieldTypeCode Type;
  uint8_t SubType;
};

// Every type the rules know; "memo" is a BLOB with subtype 22, "blob" any other BLOB.
const std::vector<TPseudoType>& AllTypes() {
  // Only "blob" and "memo" share a type code and differ by subtype, so the rules must read the
  // subtype to tell them apart. "0" is the untyped code.
  static const std::vector<TPseudoType> types = {
      {"0", 0, 0},   {"str", 1, 0},   {"date", 2, 0}, {"blob", 3, 23}, {"memo", 3, 22}, {"bool", 4, 0},
      {"si", 5, 0},  {"int", 6, 0},   {"flt", 7, 0},  {"bcd", 8, 0},   {"bytes", 9, 0}, {"time", 10, 0},
      {"ts", 11, 0}, {"word", 12, 0}, {"vb", 15, 0},  {"li", 18, 0},
  };
  return types;
}

// Expands the group names I (integers) and N (numbers) in a list of names.
std::set<std::string> Names(const std::string& list) {
  // Splits on whitespace. "I" expands to si, int, word and li, and "N" adds flt and bcd to those;
  // any other word is kept as written. The set drops repeats, so "I N" equals "N".
  std::set<std::string> out;
  std::istringstream in(list);
  std::string word;
  while (in >> word) {
    if (word == "I" || word == "N") {
      for (const char* i : {"si", "int", "word", "li"}) out.insert(i);
      if (word == "N") out.insert({"flt", "bcd"});
    } else {
      out.insert(word);
    }
  }
  return out;
}

struct TAcceptRow {
  const char* Left;
  const char* Right;  // accepted right types
};

// Accepted operand pairs, as the language defines them.
const std::map<std::string, std::vector<TAcceptRow>>& AcceptTable() {
  // For each operator group, the rows list left types and the right types they accept. A left type
  // in no row accepts nothing, as bool does under "+" and "*". A blob accepts only the untyped
  // right operand under "=", "<" and "+".
  static const std::map<std::string, std::vector<TAcceptRow>> table = {
      {"=",
       {{"str memo", "0 str memo"},
        {"blob", "0"},
        {"date ts", "0 date ts"},
        {"time", "0 time"},
        {"bool", "0 bool"},
        {"N", "0 N"},
        {"bytes", "0 bytes"}}},
      {"<",
       {{"str memo", "0 str memo"},
        {"blob", "0"},
        {"date ts", "0 date ts"},
        {"time", "0 time"},
        {"N", "0 N"}}},
      {"AND", {{"bool", "0 bool"}}},
      {"+",
       {{"str memo", "0 str memo"},
        {"blob", "0"},
        {"date time ts", "0 I"},
        {"I", "0 N date time ts"},
        {"flt bcd", "0 N"}}},
      {"-", {{"date", "0 date I"}, {"time", "0 time I"}, {"ts", "0 date time ts I"}, {"N", "0 N"}}},
      {"*", {{"N", "0 N"}}},
  };
  return table;
}

// Every operator in a group must follow that group's rows in AcceptTable.
const std::map<std::string, std::vector<TExpOperator>>& OperatorGroups() {
  static const std::map<std::string, std::vector<TExpOperator>> groups = {
      {"=", {eopEqual, eopNotEqual}}, {"<", {eopGreater, eopLess, eopGreaterOrEqual, eopLessOrEqual}},
      {"AND", {eopAnd, eopOr}},       {"+", {eopAdd}},
      {"-", {eopSubtract}},           {"*", {eopMultiply, eopDivide}},
  };
  return groups;
}

// Every left and right type is tried with every operator of each group. The call passes the right
// subtype before the right type. If a left name appeared in two rows, the later row would win
// because the loop does not break.
TEST(ExpTypeRules, BinaryOperandTableOverEveryPair) {
  for (const auto& [group, ops] : OperatorGroups()) {
    for (const TPseudoType& l : AllTypes()) {
      std::set<std::string> accepted;
      for (const TAcceptRow& row : AcceptTable().at(group))
        if (Names(row.Left).count(l.Name)) accepted = Names(row.Right);
      for (const TPseudoType& r : AllTypes())
        for (TExpOperator op : ops)
          EXPECT_EQ(CheckBinaryOperandTypes(op, l.Type, l.SubType, r.SubType, r.Type),
                    accepted.count(r.Name) == 1)
              << "op " << int(op) << " " << l.Name << " with " << r.Name;
    }
  }
}

// Operators outside the groups refuse even an integer with an integer.
TEST(ExpTypeRules, NoOtherOperatorTakesTwoOperands) {
  for (TExpOperator op : {eopNot, eopNegate, eopPlusSign, eopLike, eopUpper})
    EXPECT_FALSE(CheckBinaryOperandTypes(op, fldInteger, 0, 0, fldInteger));
}

struct TResultRow {
  const char* Ops;  // operators the row is for
  const char* Left;
  const char* Right;
  const char* Result;  // a type name, "L" or "R" for the operand's type, "I+I" for the integer sum rule
};

// Result types in the order the rules are read; the first matching row wins,
// and a pair without a row has the untyped result 0.
const std::vector<TResultRow>& ResultTable() {
  // Rows are read in order. The first row makes every comparison and AND/OR between listed types
  // boolean, even for pairs AcceptTable refuses, such as blob with str. The second row makes
  // arithmetic with an untyped right operand untyped. An untyped left operand with "+" and a typed
  // right one matches no row and gives 0.
  static const std::vector<TResultRow> rows = {
      {"= <> > < >= <= AND OR", "0 str date blob memo bool N bytes time ts vb",
       "0 str date blob memo bool N bytes time ts vb", "bool"},
      {"+ - * /", "0 str date blob memo bool N bytes time ts vb", "0", "0"},
      {"+", "str", "str", "str"},
      {"+", "str blob memo", "str blob memo", "blob"},
      {"+", "date time ts", "I", "L"},
      {"+", "I", "date time ts", "R"},
      {"-", "date", "date", "int"},
      {"-", "date", "I", "date"},
      {"-", "time", "time", "int"},
      {"-", "time", "I", "time"},
      {"-", "ts", "ts", "flt"},
      {"-", "ts", "date time", "int"},
      {"-", "ts", "I", "ts"},
      {"/", "I", "I", "flt"},
      {"/", "I", "flt", "flt"},
      {"/", "I", "bcd", "bcd"},
      {"/", "flt", "N", "flt"},
      {"/", "bcd", "flt", "flt"},
      {"/", "bcd", "I bcd", "bcd"},
      {"+ - *", "I", "I", "I+I"},
      {"+ - *", "flt", "N", "flt"},
      {"+ - *", "N", "flt", "flt"},
      {"+ - *", "bcd", "I bcd", "bcd"},
      {"+ - *", "I", "bcd", "bcd"},
  };
  return rows;
}

TEST(ExpTypeRules, BinaryResultTableOverEveryPair) {
  const std::map<std::string, TExpOperator> ops = {{"=", eopEqual},
                                                   {"<>", eopNotEqual},
                                                   {">", eopGreater},
                                                   {"<", eopLess},
                                                   {">=", eopGreaterOrEqual},
                                                   {"<=", eopLessOrEqual},
                                                   {"AND", eopAnd},
                                                   {"OR", eopOr},
                                                   {"+", eopAdd},
                                                   {"-", eopSubtract},
                                                   {"*", eopMultiply},
                                                   {"/", eopDivide}};
  std::map<std::string, TFieldTypeCode> codes;
  for (const TPseudoType& t : AllTypes()) codes[t.Name] = t.Type;
  for (const auto& [opName, op] : ops) {
    for (const TPseudoType& l : AllTypes()) {
      for (const TPseudoType& r : AllTypes()) {
        std::string expected = "0";
        // The first row matching the operator, the left type and the right type decides; otherwise
        // the expectation stays at "0".
        for (const TResultRow& row : ResultTable()) {
          if (!Names(row.Ops).count(opName) || !Names(row.Left).count(l.Name) ||
              !Names(row.Right).count(r.Name))
            continue;
          expected = row.Result;
          break;
        }
        TFieldTypeCode want = 0;
        // "L" and "R" take the operand's own code, so date + int stays date while int + ts gives
        // ts.
        if (expected == "L")
          want = l.Type;
        else if (expected == "R")
          want = r.Type;
        else if (expected == "I+I")
          want = l.Type == fldLargeInt || r.Type == fldLargeInt ? fldLargeInt : fldInteger;
        else
          want = codes.at(expected);
        EXPECT_EQ(BinaryResultType(op, l.Type, r.Type), want) << l.Name << " " << opName << " " << r.Name;
      }
    }
  }
}

// The arguments run operator, left type, left subtype, right subtype, right type. The expectations
// carry subtype 22 into a concatenation from either side. Subtype 21 is kept from either side for
// + and *, but only from the left for - and /. Comparisons, a left subtype of 29 and a date result
// all drop it.
TEST(ExpTypeRules, BinaryResultSubTypes) {
  struct TCase {
    TExpOperator Op;
    TFieldTypeCode L;
    uint8_t LS;
    uint8_t RS;
    TFieldTypeCode R;
    uint8_t Expected;
  };
  const TCase cases[] = {
      {eopAdd, fldString, 0, 0, fldString, 0},       {eopAdd, fldString, 0, 22, fldBlob, 22},
      {eopAdd, fldBlob, 22, 22, fldBlob, 22},        {eopAdd, fldBlob, 23, 0, fldString, 22},
      {eopAdd, fldFloat, 21, 0, fldInteger, 21},     {eopSubtract, fldFloat, 21, 0, fldBcd, 21},
      {eopMultiply, fldBcd, 21, 0, fldSmallInt, 21}, {eopDivide, fldFloat, 21, 0, fldFloat, 21},
      {eopAdd, fldInteger, 0, 21, fldFloat, 21},     {eopMultiply, fldInteger, 0, 21, fldFloat, 21},
      {eopSubtract, fldInteger, 0, 21, fldFloat, 0}, {eopDivide, fldInteger, 0, 21, fldFloat, 0},
      {eopEqual, fldFloat, 21, 0, fldFloat, 0},      {eopAdd, fldInteger, 29, 21, fldFloat, 0},
      {eopAdd, fldFloat, 21, 0, fldDate, 0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(BinaryResultSubType(c.Op, c.L, c.LS, c.RS, c.R), c.Expected)
        << int(c.Op) << " " << int(c.L) << "/" << int(c.LS) << " " << int(c.R) << "/" << int(c.RS);
}

// One node is reused across all steps, and each call overwrites its type, size and scale.
TEST(ExpTypeRules, SetBinaryResultTypeSizes) {
  CreateExpTokenPool();
  TExpToken node, left, right;
  node.Operator = eopAdd;
  left.DataType = right.DataType = fldString;
  left.SetDataSize(11);
  right.SetDataSize(6);
  SetBinaryResultType(&node, &left, &right);
  EXPECT_EQ(node.DataType, fldString);
  // Concatenating sizes 11 and 6 gives 16, one less than their sum.
  EXPECT_EQ(node.Size, 16);

  left.DataType = right.DataType = fldBcd;
  left.Scale = 2;
  right.Scale = 4;
  SetBinaryResultType(&node, &left, &right);
  EXPECT_EQ(node.DataType, fldBcd);
  // A BCD result has size 34 and takes the larger operand scale, here 4 from 2 and 4.
  EXPECT_EQ(node.Size, 34);
  EXPECT_EQ(node.Scale, 4);

  struct TCase {
    TExpOperator Op;
    TFieldTypeCode L, R;
    int32_t Size;
  };
  // Sizes follow the result type: a comparison gives 2, as the boolean column's size is, a date
  // sum 4, ts minus ts 8, si + si 4, int + li 8, and an untyped operand 0.
  const TCase cases[] = {{eopEqual, fldString, fldString, 2},          {eopAdd, fldDate, fldInteger, 4},
                         {eopSubtract, fldTimeStamp, fldTimeStamp, 8}, {eopAdd, fldSmallInt, fldSmallInt, 4},
                         {eopAdd, fldInteger, fldLargeInt, 8},         {eopAdd, fldString, fldUnknown, 0}};
  for (const TCase& c : cases) {
    left.DataType = c.L;
    right.DataType = c.R;
    // Both scales are 3, yet no non-BCD result may keep a scale.
    left.Scale = right.Scale = 3;
    node.Operator = c.Op;
    SetBinaryResultType(&node, &left, &right);
    EXPECT_EQ(node.Size, c.Size) << int(c.Op) << " " << int(c.L) << " " << int(c.R);
    EXPECT_EQ(node.Scale, 0);
  }
}

// NOT takes only bool; negation refuses word, bool and text types; the plus sign accepts every
// number, word included. The result type is checked for every type, accepted or not: boolean for
// NOT and the operand's own type otherwise.
TEST(ExpTypeRules, UnaryTableOverEveryType) {
  const std::map<TExpOperator, std::string> accepted = {
      {eopNot, "bool"},
      {eopNegate, "0 date time ts si int li flt bcd"},
      {eopPlusSign, "0 date time ts N"},
  };
  for (const auto& [op, list] : accepted) {
    const std::set<std::string> names = Names(list);
    for (const TPseudoType& t : AllTypes()) {
      EXPECT_EQ(CheckUnaryOperandType(op, t.Type), names.count(t.Name) == 1) << int(op) << " " << t.Name;
      EXPECT_EQ(UnaryResultType(op, t.Type), op == eopNot ? fldBoolean : t.Type);
    }
  }
  // Negation keeps subtype 21 and NOT drops it.
  EXPECT_EQ(UnaryResultSubType(eopNegate, 21), 21);
  EXPECT_EQ(UnaryResultSubType(eopNot, 21), 0);
}

TEST(ExpTypeRules, CastTableOverEveryPair) {
  // Each row gives target types and the sources that may be cast to them. The untyped target "0"
  // has no row, so casting to it is always refused, while an untyped source may be cast to any
  // other target.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"str blob memo bytes vb", "0 str date blob memo bool N bytes time ts vb"},
      {"date", "0 str date bytes ts vb"},
      {"time", "0 str bytes time ts vb"},
      {"ts", "0 str date bytes time ts vb"},
      {"bool", "0 str bool si int bcd bytes word vb li"},
      {"si word", "0 str bool N bytes vb"},
      {"int flt bcd li", "0 str N bytes vb"},
  };
  // The call takes the target before the source. For example, int may be cast to bool, but bool
  // may not be cast to int, since the int row lists no bool source.
  for (const TPseudoType& target : AllTypes()) {
    std::set<std::string> allowed;
    for (const auto& [targets, sources] : table)
      if (Names(targets).count(target.Name)) allowed = Names(sources);
    for (const TPseudoType& source : AllTypes())
      EXPECT_EQ(CanCastType(target.Type, source.Type), allowed.count(source.Name) == 1)
          << "CAST " << source.Name << " AS " << target.Name;
  }
}

}  // namespace
}  // namespace ostrel
