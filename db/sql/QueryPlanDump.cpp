/*
 * Renders a prepared query's join plan and its condition trees as infix text. DumpJoinPlan walks
 * the source tables several times, once for each kind of line, and hands each condition tree to
 * ConditionText. ConditionText starts the recursive Write with a depth counter. Write picks a
 * layout by node kind and gets each symbol from OperatorText, falling back to the node's own Text
 * when an operator has no entry. Constants go through ConstantText, which reads the stored value
 * by its data type.
 */
#include "db/sql/QueryPlanDump.h"

#include <charconv>
#include <cstring>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/Filter.h"
#include "db/storage/FieldTypes.h"

namespace ostrel {

namespace {

// Deeper trees are cut rather than walked: a dump never runs away.
constexpr int kMaxDumpDepth = 600;

// Returns nullptr for operators without a fixed spelling; callers then print the node's own Text,
// so an operator missing from this list still shows as it was written.
const char* OperatorText(TExpOperator op) {
  switch (op) {
    case eopEqual: return "=";
    case eopNotEqual: return "<>";
    case eopGreater: return ">";
    case eopLess: return "<";
    case eopGreaterOrEqual: return ">=";
    case eopLessOrEqual: return "<=";
    case eopAnd: return "AND";
    case eopOr: return "OR";
    case eopAdd: return "+";
    case eopSubtract: return "-";
    case eopMultiply: return "*";
    case eopDivide: return "/";
    case eopLike: return "LIKE";
    case eopNotLike: return "NOT LIKE";
    case eopIn: return "IN";
    case eopNotIn: return "NOT IN";
    case eopBetween: return "BETWEEN";
    case eopNotBetween: return "NOT BETWEEN";
    default: return nullptr;
  }
}

// Parameters and NULLs are checked before the value is read, so neither touches the value bytes.
// Booleans are read as a 16-bit word, and any nonzero word prints TRUE. Floats go through
// std::to_chars into a 64-byte buffer, which gives the shortest text that reads back as the same
// double, e.g. 0.1 prints as 0.1. Any type not listed falls back to the token's Text.
std::string ConstantText(const TExpToken& node) {
  if (node.IsParameter) return "?";
  if (node.IsNull) return "NULL";
  const uint8_t* v = node.Value();
  char text[64] = {};
  switch (node.DataType) {
    case fldString: return std::string("'").append(node.StringValue()).append("'");
    case fldBoolean: return LoadValue<uint16_t>(v) != 0 ? "TRUE" : "FALSE";
    case fldSmallInt: return std::to_string(LoadValue<int16_t>(v));
    case fldWord: return std::to_string(LoadValue<uint16_t>(v));
    case fldInteger: return std::to_string(LoadValue<int32_t>(v));
    case fldLargeInt: return std::to_string(LoadValue<int64_t>(v));
    case fldFloat: {
      auto r = std::to_chars(text, text + sizeof text, LoadValue<double>(v));
      return std::string(text, r.ptr);
    }
    default: return node.Text;
  }
}

// Appends the node to out and recurses with depth + 1 for each child. A null child prints as nil,
// and a node deeper than kMaxDumpDepth prints as ... instead of being walked. Binary and partial
// nodes are wrapped in parentheses, so nesting stays visible, as in (a AND (b = c)). Partial nodes
// add their length in brackets right after the operator.
void Write(const TExpToken* node, std::string& out, int depth) {
  if (node == nullptr) {
    out += "nil";
    return;
  }
  if (depth > kMaxDumpDepth) {
    out += "...";
    return;
  }
  switch (node->Kind) {
    case etkColumn:
      out += node->TableName.empty() ? node->ColumnName : node->TableName + "." + node->ColumnName;
      return;
    case etkConstant:
      out += ConstantText(*node);
      return;
    case etkSubSelect:
      out += "(SELECT ...)";
      return;
    case etkUnary:
      // Only NOT and negate have a prefix of their own; any other unary operator prints as a plus
      // sign.
      out += node->Operator == eopNot ? "NOT " : node->Operator == eopNegate ? "-" : "+";
      Write(node->Left, out, depth + 1);
      return;
    case etkBinary:
    case etkPartial: {
      const char* op = OperatorText(node->Operator);
      out += '(';
      Write(node->Left, out, depth + 1);
      out += ' ';
      out += op != nullptr ? op : node->Text.c_str();
      if (node->Kind == etkPartial) out.append("[").append(std::to_string(node->PartialLength)).append("]");
      out += ' ';
      Write(node->Right, out, depth + 1);
      out += ')';
      return;
    }
    // Argument 0 is the tested value and the remaining arguments follow the operator. BETWEEN
    // joins its two bounds with AND, while IN and NOT IN wrap their list in parentheses with
    // commas, e.g. x IN (1, 2).
    case etkPredicate: {
      const char* op = OperatorText(node->Operator);
      Write(node->GetArg(0), out, depth + 1);
      out += ' ';
      out += op != nullptr ? op : node->Text.c_str();
      out += ' ';
      const bool between = node->Operator == eopBetween || node->Operator == eopNotBetween;
      const bool list = node->Operator == eopIn || node->Operator == eopNotIn;
      if (list) out += '(';
      for (size_t i = 1; i < node->ArgCount(); ++i) {
        if (i > 1) out += between ? " AND " : ", ";
        Write(node->GetArg(i), out, depth + 1);
      }
      if (list) out += ')';
      return;
    }
    // Any other kind, such as a function call, prints as its Text followed by all its arguments in
    // parentheses.
    default:
      out += node->Text + "(";
      for (size_t i = 0; i < node->ArgCount(); ++i) {
        if (i > 0) out += ", ";
        Write(node->GetArg(i), out, depth + 1);
      }
      out += ')';
  }
}

// Any join type other than link, inner or left prints as right.
const char* JoinTypeName(TJoinType type) {
  switch (type) {
    case jtLinkOnly: return "link";
    case jtInner: return "inner";
    case jtLeftOuter: return "left";
    default: return "right";
  }
}

}  // namespace

// The walk starts at depth 1, so a chain nested more than kMaxDumpDepth levels deep ends in ...
std::string ConditionText(const TExpToken* node) {
  std::string out;
  Write(node, out, 1);
  return out;
}

// Each group of lines loops over all the source tables again. As a result, every join line comes
// before every residual line, whichever table it belongs to.
std::string DumpJoinPlan(const TDataQuery& query) {
  std::string out;
  for (const auto& t : query.SourceTables) {
    out += std::to_string(t->JoinLevel) + " " + t->CorrelationName + "\n";
    for (const auto& j : t->Joins) {
      out += t->CorrelationName + ": " + JoinTypeName(j->Type) + " " + j->Target.CorrelationName;
      if (j->Condition) out += " ON " + ConditionText(j->Condition.get());
      out += "\n";
    }
  }
  for (const auto& t : query.SourceTables)
    if (t->ResidualCondition) out += t->CorrelationName + ": residual " + ConditionText(t->ResidualCondition.get()) + "\n";
  for (const auto& t : query.SourceTables)
    if (t->StepCondition) out += t->CorrelationName + ": step " + ConditionText(t->StepCondition.get()) + "\n";
  for (const auto& t : query.SourceTables) {
    if (!t->Cursor) continue;
    // A cursor filter is skipped when its pointer equals the Filter of any join of any table. Of
    // the filters left, only those with a tree are printed.
    for (const TFilter* f : t->Cursor->Filters()) {
      bool joinFilter = false;
      for (const auto& other : query.SourceTables)
        for (const auto& j : other->Joins)
          if (j->Filter == f) joinFilter = true;
      if (!joinFilter && f->Tree() != nullptr)
        out += t->CorrelationName + ": filter " + ConditionText(f->Tree()) + "\n";
    }
  }
  // Each of the last three lines needs both its flag and a non-null tree.
  if (query.HasJoinConditions && query.JoinConditions)
    out += "join conditions: " + ConditionText(query.JoinConditions.get()) + "\n";
  if (query.HasRowConditions && query.RowConditions)
    out += "row conditions: " + ConditionText(query.RowConditions.get()) + "\n";
  if (query.HasWhere && query.WhereTree) out += "where: " + ConditionText(query.WhereTree.get()) + "\n";
  return out;
}

}  // namespace ostrel
