// The small objects a parsed SQL statement keeps its clauses in.
//
// A TDataQuery holds one object per clause item: the columns of a select list
// (TResultField), the ORDER BY and GROUP BY items (TOrderByField,
// TGroupByField), the target columns and values of INSERT and UPDATE
// (TUpdateField, TUpdateValue), the column and key definitions of the table
// statements (TCreateField, TCreateIndex) and the JOIN ... ON clauses as
// written (TJoinExpression). The parser fills them; preparation binds them.
//
// Each object belongs to the query that created it and frees the expression
// trees it holds. Names are short strings of at most 255 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/expr/ExpTree.h"
#include "db/storage/DataHeader.h"

namespace ostrel {

class TDataQuery;
class TSourceTable;

// Aggregate kind of a select-list item.
using TAggregateKind = uint8_t;
inline constexpr TAggregateKind akNone = 0;
inline constexpr TAggregateKind akSum = 1;
inline constexpr TAggregateKind akRunSum = 2;
inline constexpr TAggregateKind akMin = 3;
inline constexpr TAggregateKind akMax = 4;
inline constexpr TAggregateKind akAvg = 5;
inline constexpr TAggregateKind akCount = 6;

// Join kinds of a JOIN ... ON clause as written.
using TJoinKind = uint8_t;
inline constexpr TJoinKind jkInner = 1;
inline constexpr TJoinKind jkLeft = 2;
inline constexpr TJoinKind jkRight = 3;

// Character-case rule of a column definition.
inline constexpr uint8_t kCharCaseNoChange = 0;
inline constexpr uint8_t kCharCaseLower = 1;
inline constexpr uint8_t kCharCaseUpper = 2;

// Key compression codes; they go unchanged into the index descriptor.
inline constexpr uint8_t kCompressNone = 0;
inline constexpr uint8_t kCompressDupByte = 1;
inline constexpr uint8_t kCompressTrailByte = 2;
inline constexpr uint8_t kCompressFull = 3;

// One column of a select list.
class TResultField {
 public:
  explicit TResultField(TDataQuery& query) : Query(query) {}

  // When the new name differs from the source column name, the source column
  // name becomes it, and so does the output name while that is empty and the
  // new name is not "*".
  void SetName(std::string_view name);

  TDataQuery& Query;
  TSourceTable* SourceTable = nullptr;  // bound by preparation; not owned
  std::string SourceColumnName;
  uint16_t SourceFieldNumber = 0;
  std::string CorrelationName;
  uint8_t SourceType = 0;
  uint8_t SourceSubType = 0;
  uint8_t SourceSize = 0;
  uint8_t SourceScale = 0;
  std::string OutputName;
  // Set until an alias is written; while set, binding copies the column's own
  // name into the output name.
  bool NoAliasGiven = true;
  uint16_t ResultFieldNumber = 0;
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint8_t ResultSize = 0;
  uint8_t ResultScale = 0;
  bool IsExpression = false;
  TAggregateKind AggregateKind = akNone;
  bool CountAll = false;
  // A column a "*" stands for: its node was bound to its table's field when
  // the star was expanded, and needs no validation by name.
  bool BoundByStar = false;
  uint16_t AverageCountField = 0;
  // A hidden column that holds the running value wider than the result type
  // (a 64-bit sum of smallint or word, a float sum for an average of dates or
  // times); 0 when the visible column accumulates.
  uint16_t AccumulatorField = 0;
  std::string Text;  // the item as written
  TExpTreePtr Expression;
  // Set at the start of each run when the column (or an aggregate's
  // argument) is one source column: its bytes are read straight from the
  // source row by this descriptor instead of through an evaluated tree.
  TSourceTable* DirectTable = nullptr;
  TFieldDesc DirectDesc;
  // Set with DirectTable when a plain column is stored in the result as in
  // the source (one fixed-size type, same size): its null flag and bytes
  // are copied from DirectFrom to DirectTo, DirectSize bytes of value.
  bool DirectCopy = false;
  uint32_t DirectFrom = 0;
  uint32_t DirectTo = 0;
  uint32_t DirectSize = 0;
};

// One GROUP BY item: a column, optionally with its correlation name, or a
// position in the select list.
class TGroupByField {
 public:
  explicit TGroupByField(TDataQuery& query) : Query(query) {}

  TDataQuery& Query;
  std::string ColumnName;
  std::string CorrelationName;
  uint16_t ColumnNumber = 0;  // 0 when a name was written
};

// One ORDER BY item.
class TOrderByField : public TGroupByField {
 public:
  using TGroupByField::TGroupByField;

  bool Descending = false;
  bool CaseInsensitive = false;
};

// -1, 0 or 1 as a is smaller than, equal to or greater than b; the orderings
// of source tables by FROM position and by join level use them.
int CompareOrderNumbers(uint16_t a, uint16_t b);

// A target column of INSERT or UPDATE.
class TUpdateField {
 public:
  explicit TUpdateField(TDataQuery& query) : Query(query) {}

  TDataQuery& Query;
  std::string ColumnName;
  std::string CorrelationName;
  uint16_t FieldNumber = 0;  // bound by preparation
  std::string Text;
  TExpTreePtr Expression;
  // The bound field's type, subtype, value size and scale (preparation).
  uint8_t Type = 0;
  uint8_t SubType = 0;
  uint8_t Size = 0;
  uint8_t Scale = 0;
};

// A value of INSERT ... VALUES or of UPDATE ... SET.
class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery& query) : Query(query) {}

  TDataQuery& Query;
  std::string Text;
  TExpTreePtr Expression;
};

// A column definition of CREATE TABLE or a column item of ALTER TABLE.
class TCreateField {
 public:
  explicit TCreateField(TDataQuery& query) : Query(query) {}

  // With a name node: the column name, the field number given, type and
  // subtype come from the node; the size is the node's size minus 1 for a
  // string (the node counts the terminator), the node's size for bytes and
  // varbytes; the scale the node's scale for BCD. For a renaming REDEFINE
  // (an old name node under the node) the name read becomes NewName and the
  // old name the column name.
  void TakeFromNameNode(uint16_t fieldNumber);

  TDataQuery& Query;
  std::string Name;
  std::string NewName;
  uint16_t FieldNumber = 0;
  uint8_t Type = 0;
  uint8_t SubType = 0;
  uint8_t Size = 0;
  uint8_t Scale = 0;
  std::string Description;
  bool NotNull = false;
  uint8_t CharCase = kCharCaseNoChange;
  std::string MinValue;
  std::string MaxValue;
  std::string DefaultValue;
  uint16_t Position = 0;  // ALTER ... AT
  bool IsAdd = false;
  bool IsRedefine = false;
  bool IsDrop = false;
  // ALTER TABLE marks which attributes were written.
  bool DescriptionGiven = false;
  bool NotNullGiven = false;
  bool DefaultGiven = false;
  bool MinGiven = false;
  bool MaxGiven = false;
  bool CharCaseGiven = false;
  bool PositionGiven = false;
  std::string Text;  // the definition as written
  // The written name with the data type read into it; for a renaming
  // REDEFINE the old name node hangs under it as its left link.
  TExpTreePtr NameNode;
};

// An index definition: CREATE INDEX, or the primary key of CREATE and ALTER
// TABLE, or the TEXT INDEX clause.
class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery& query) : Query(query) {}

  // ColumnNames from the column nodes in order: each node's column name, or
  // the text of a string constant written in place of a column.
  void BuildColumnNames();

  TDataQuery& Query;
  std::string Name;
  std::vector<std::string> ColumnNames;
  bool Descending = false;
  bool Unique = false;
  bool CaseInsensitive = false;
  uint8_t Compression = kCompressNone;
  bool IsAdd = false;
  bool IsRedefine = false;
  bool IsDrop = false;
  std::string Text;  // the last indexed column as written
  std::vector<TExpTreePtr> Columns;
};

// One JOIN ... ON clause as written.
class TJoinExpression {
 public:
  explicit TJoinExpression(TDataQuery& query) : Query(query) {}

  TDataQuery& Query;
  TJoinKind JoinKind = jkInner;
  TSourceTable* Table = nullptr;  // the joined table; owned by the query
  TExpTreePtr Condition;
};

}  // namespace ostrel
