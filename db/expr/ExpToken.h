// Expression tree nodes.
//
// Every filter expression, SQL condition, computed column, default value and
// update value is held as a tree of TExpToken nodes. The parser builds the
// tree, the checker binds names and sets types, the evaluator walks it against
// a record, and the filter optimiser and the SQL engine read and annotate it.
// Nodes come from the process-wide pool (ExpTokenPool.h) and go back to it.
//
// A node owns its left, right and third links and the nodes of its argument
// list; the parent link and the source-table and sub-query references are not
// owning. A tree belongs to one filter, statement or evaluation at a time and
// is not locked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class TDataQuery;  // the SQL engine's query; a sub-select node refers to one

// Node kinds. The numbers travel in the flat form.
enum TExpTokenKind : uint8_t {
  etkNone = 0,
  etkUnary = 1,       // NOT, unary minus, unary plus: left
  etkBinary = 2,      // comparisons, AND, OR, arithmetic, concatenation: left, right
  etkPartial = 3,     // = or <> over the first PartialLength characters: left, right
  etkColumn = 4,      // column reference
  etkConstant = 5,    // literal, NULL, TRUE/FALSE, CURRENT_*, parameter; every evaluation result
  etkSubSelect = 6,   // holds a TDataQuery
  etkFunction = 10,   // function call, aggregates included: arguments
  etkPredicate = 12,  // LIKE, IN, BETWEEN and their negations: arguments, tested value first
};

// Operators, predicates and functions. The numbers travel in the flat form.
enum TExpOperator : uint8_t {
  eopNone = 0,
  eopEqual = 3,
  eopNotEqual = 4,
  eopGreater = 5,
  eopLess = 6,
  eopGreaterOrEqual = 7,
  eopLessOrEqual = 8,
  eopNot = 9,
  eopAnd = 10,
  eopOr = 11,
  eopNegate = 15,    // unary "-"
  eopPlusSign = 16,  // unary "+"
  eopAdd = 17,       // "+" and the concatenation "||"
  eopSubtract = 18,
  eopMultiply = 19,
  eopDivide = 20,
  // aggregates
  eopSum = 23,
  eopRunSum = 24,
  eopCount = 25,
  eopMin = 26,
  eopMax = 27,
  eopAvg = 28,
  // extended predicates
  eopLike = 32,
  eopIn = 33,
  eopInSelect = 34,
  eopBetween = 41,
  eopNotBetween = 42,
  eopNotLike = 43,
  eopNotIn = 44,
  eopNotInSelect = 45,
  // functions
  eopUpper = 36,
  eopLower = 37,
  eopSubstring = 46,
  eopReplace = 47,
  eopPos = 48,
  eopOccurs = 49,
  eopTrimLeading = 50,
  eopTrimTrailing = 51,
  eopTrimBoth = 52,
  eopLength = 53,
  eopCast = 54,
  eopExtractYear = 55,
  eopExtractMonth = 56,
  eopExtractWeek = 57,
  eopExtractDay = 58,
  eopExtractDayOfWeek = 59,
  eopExtractDayOfYear = 60,
  eopExtractHour = 61,
  eopExtractMinute = 62,
  eopExtractSecond = 63,
  eopIf = 64,
  eopCoalesce = 65,
  eopIfNull = 66,
  eopAbs = 67,
  eopRound = 68,
  eopTextSearch = 69,
  eopTextOccurs = 70,
  eopLastAutoInc = 71,
  eopIdentCurrent = 72,
};

// Value buffers grow in steps of this many bytes.
inline constexpr int32_t kExpValueStep = 256;
// Bytes a fresh node asks for; the buffer rounds it up to one step.
inline constexpr int32_t kExpInitialValueSize = 251;
// Longest column or table name a node keeps (a short string).
inline constexpr size_t kExpMaxNameLength = 255;

class TExpToken {
 public:
  // A fresh node: value buffer of one step, zero-filled; everything else zero
  // or empty, estimates -1.
  TExpToken();
  // Frees the value buffer and the argument list, not the nodes in it.
  ~TExpToken() = default;

  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // Makes the node as fresh as a new one (the value buffer shrinks back to one
  // zero-filled step). Links are dropped, not freed.
  void Reset();

  // Copies every field of the source except the third link and the flat-form
  // bookkeeping. The value buffer takes the source's capacity and all of its
  // bytes; the argument list becomes a copy of the source's references (the
  // argument nodes are shared, not copied).
  void Assign(const TExpToken& source);

  // When n differs from Size: grows the value buffer to hold n bytes (it never
  // shrinks) and sets Size to n. Negative n counts as 0.
  void SetDataSize(int32_t n);

  // Argument i (from 0); nullptr when i is out of range.
  TExpToken* GetArg(size_t i) const { return i < Args.size() ? Args[i] : nullptr; }
  // Stores node as argument i, lengthening the list with nullptr entries.
  void SetArg(size_t i, TExpToken* node);
  size_t ArgCount() const { return Args.size(); }

  // Equal as nodes: kind, operator, column and table names (without regard to
  // case), parameter flag, partial length, case-insensitive flag, type,
  // subtype, size and scale; for constants also the NULL flag and the first
  // Size value bytes. Links are not compared.
  bool SameNode(const TExpToken& other) const;

  // The value bytes; at least max(Size, 1) bytes, zero-filled beyond what was
  // stored since the last Reset.
  uint8_t* Value() { return value_.data(); }
  const uint8_t* Value() const { return value_.data(); }
  int32_t ValueCapacity() const { return static_cast<int32_t>(value_.size()); }

  // Stores a string constant's text: Size becomes length + 1 and the value
  // holds the text with its terminator.
  void SetStringValue(std::string_view text);
  // The value read as a NUL-terminated string (at most Size bytes).
  std::string StringValue() const;

  // Column and table names are short strings; longer texts are cut.
  void SetColumnName(std::string_view name);
  void SetTableName(std::string_view name);

  std::string Text;  // the text as written: operator words, function name, column, literal
  TExpTokenKind Kind = etkNone;
  TExpOperator Operator = eopNone;
  uint8_t OptLevel = 0;  // filter optimiser: 0 none, 1 partial, 2 full
  uint8_t OptFlag = 0;   // filter optimiser's work flag
  int32_t EstimatedCount = -1;
  int32_t EstimatedCost = -1;
  int32_t AndDepth = 0;
  std::string ColumnName;          // at most 255 bytes
  uint16_t FieldNumber = 0;        // bound column, from 1; 0 unbound
  std::string TableName;           // correlation or table name, at most 255 bytes
  void* SourceTable = nullptr;     // the binder's column source; not owned
  TDataQuery* SubQuery = nullptr;  // sub-select of a kind-6 node; owned by its statement
  bool IsNull = false;
  bool IsParameter = false;
  int32_t PartialLength = 0;
  bool CaseInsensitive = false;
  uint8_t DataType = 0;  // field type code; 0 the untyped NULL
  uint8_t SubType = 0;
  int32_t Size = 0;  // value size in bytes (strings: maximum length + 1)
  uint8_t Scale = 0;
  bool FromString = false;
  uint8_t SavedType = 0;
  uint8_t SavedSubType = 0;
  int32_t SavedSize = 0;
  uint8_t SavedScale = 0;
  TExpToken* Parent = nullptr;  // not owned
  TExpToken* Left = nullptr;
  TExpToken* Right = nullptr;
  TExpToken* Third = nullptr;  // only in the linked shape for old servers
  std::vector<TExpToken*> Args;
  int32_t LeftOffset = 0;
  int32_t RightOffset = 0;
  int32_t ThirdOffset = 0;
  int32_t ArgsOffset = 0;
  int32_t WritePos = 0;
  int32_t ReadPos = 0;

 private:
  std::vector<uint8_t> value_;
};

}  // namespace ostrel
