/*
 * Turns a parsed query and its expression trees into one line of text. DumpNode writes a tree in
 * prefix form, calling itself for each operand and printing "..." once a branch goes deeper than
 * kMaxDumpDepth. TDumper builds a query's line from the kind name and then "; "-separated items:
 * flags that are set, options that were given or differ from their sentinel, and non-empty clause
 * lists. For the INSERT source and the next UNION member it starts a fresh TDumper, whose text is
 * embedded in braces.
 */
#include "db/sql/QueryDump.h"

#include <string>
#include <vector>

#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/sql/QueryStatement.h"

namespace ostrel {
namespace {

// A dump that refuses to run away on trees or chains deeper than any parse
// makes.
constexpr int kMaxDumpDepth = 600;

// Writes one node and its subtree into `out`; a null node or operand prints "nil". For example, a
// column "a" of table "T" prints "[T|a]", and a constant "5" of data type 3 prints "5:t3".
void DumpNode(const TExpToken* node, std::string& out, int depth) {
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
      out += '[';
      if (!node->TableName.empty()) out += node->TableName + "|";
      out += node->ColumnName;
      out += ']';
      return;
    case etkConstant:
      // A parameter prints only "?", with no value or type, so the text stays the same whatever is
      // bound.
      if (node->IsParameter) {
        out += '?';
        return;
      }
      out += node->IsNull ? std::string("NULL") : node->Text;
      out += ":t" + std::to_string(node->DataType);
      return;
    // A sub-select is named by its index within the statement, or 0 when the node has no
    // sub-query, instead of being expanded inline.
    case etkSubSelect:
      out += "(SELECT #" +
             std::to_string(node->SubQuery != nullptr ? node->SubQuery->Statement.QueryIndex(*node->SubQuery)
                                                      : 0) +
             ")";
      return;
    default:
      break;
  }
  // Kinds that the switch does not handle get a one-letter code, and any other kind gets "?".
  const char* kind = node->Kind == etkUnary       ? "U"
                     : node->Kind == etkBinary    ? "B"
                     : node->Kind == etkPartial   ? "L"
                     : node->Kind == etkFunction  ? "F"
                     : node->Kind == etkPredicate ? "P"
                                                  : "?";
  // Prints Left, then Right (each skipped when null), then every argument, each after a space. For
  // example, a binary "=" with operator 7 over [a] and 5:t3 gives (B.7 "=" [a] 5:t3).
  out += std::string("(") + kind + "." + std::to_string(node->Operator) + " \"" + node->Text + "\"";
  for (const TExpToken* child : {node->Left, node->Right}) {
    if (child == nullptr) continue;
    out += ' ';
    DumpNode(child, out, depth + 1);
  }
  for (const TExpToken* arg : node->Args) {
    out += ' ';
    DumpNode(arg, out, depth + 1);
  }
  out += ')';
}

class TDumper {
 public:
  explicit TDumper(const TDataQuery& q) : q_(q) {}

  // Assigns rather than appends the kind name, so every call to Run builds the line afresh.
  std::string Run(int depth) {
    out_ = TDataQuery::KindName(q_.Kind);
    Flags();
    Values();
    Lists(depth);
    return out_;
  }

 private:
  // The separator goes before each item, so the kind name stays first and no separator trails the
  // line.
  void Item(const std::string& text) {
    out_ += "; ";
    out_ += text;
  }
  void Flag(bool on, const char* name) {
    if (on) Item(name);
  }
  static std::string Quote(const std::string& text) { return "'" + text + "'"; }

  // Compares the table's database against the statement's folder with trailing separators removed.
  // With own "/d/db", "/d/db" gives "." and "/d/db/sub" gives "./sub". "/d/dbx" is shown in full,
  // because the subfolder test needs a "/" right after the folder.
  std::string Database(const TSourceTable& t) const {
    if (t.InMemory) return "Memory";
    const std::string own = RemoveTrailing(q_.Statement.Directory().Path());
    if (t.DatabaseName == own) return ".";
    if (t.DatabaseName.compare(0, own.size() + 1, own + "/") == 0)
      return "." + t.DatabaseName.substr(own.size());
    return t.DatabaseName;
  }
  static std::string RemoveTrailing(std::string path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
  }

  void Flags() {
    Flag(q_.Parenthesized, "Parenthesized");
    Flag(q_.IsSubQuery, "SubQuery");
    Flag(q_.IsUnionMember, "UnionMember");
    Flag(q_.RequestLive, "RequestLive");
    Flag(q_.Distinct, "Distinct");
    Flag(q_.SelectAll, "SelectAll");
    Flag(q_.HasAverage, "HasAverage");
    Flag(q_.HasExpressionColumns, "HasExpressionColumns");
    Flag(q_.HasJoins, "HasJoins");
    Flag(q_.InMemory, "InMemory");
    Flag(q_.WithLocks, "WithLocks");
    Flag(q_.NoJoinOptimize, "NoJoinOptimize");
    Flag(q_.IfExists, "IfExists");
    Flag(q_.IfNotExists, "IfNotExists");
    Flag(q_.NoAutoInc, "NoAutoInc");
    Flag(q_.NoBackup, "NoBackup");
    Flag(q_.CommitFlush, "CommitFlush");
    Flag(q_.OrderByNoCase, "OrderByNoCase");
  }

  // Each option shows only when its Given flag is set, when a count is 0 or more, or when
  // LastAutoInc is not -1.
  void Values() {
    if (!q_.TableName.empty()) Item("Table=" + Quote(q_.TableName));
    if (!q_.IndexName.empty()) Item("Index=" + Quote(q_.IndexName));
    if (q_.TopCount >= 0) Item("Top=" + std::to_string(q_.TopCount));
    if (q_.UnionTopCount >= 0) Item("UnionTop=" + std::to_string(q_.UnionTopCount));
    if (q_.CommitIntervalGiven) Item("CommitInterval=" + std::to_string(q_.CommitInterval));
    if (q_.LanguageGiven) Item("Language=" + std::to_string(q_.LanguageId));
    if (q_.SortGiven) Item("Sort=" + std::to_string(q_.SortId));
    // Only whether a password is set appears; the password text itself never reaches the output.
    if (q_.EncryptionGiven) Item(std::string("Encrypted=") + (q_.Encrypted ? "password set" : "no password"));
    if (q_.BlobBlockSizeGiven) Item("BlobBlockSize=" + std::to_string(q_.BlobBlockSize));
    if (q_.DescriptionGiven) Item("Description=" + Quote(q_.Description));
    if (q_.UserMajorVersionGiven) Item("UserMajorVersion=" + std::to_string(q_.UserMajorVersion));
    if (q_.UserMinorVersionGiven) Item("UserMinorVersion=" + std::to_string(q_.UserMinorVersion));
    if (q_.LastAutoInc != -1) Item("LastAutoInc=" + std::to_string(q_.LastAutoInc));
  }

  static std::string Exp(const TExpToken* node) {
    std::string out;
    DumpNode(node, out, 0);
    return out;
  }

  static std::string Index(const TCreateIndex& index) {
    std::string out;
    if (!index.Name.empty()) out += index.Name + " ";
    if (index.IsAdd) out += "add ";
    if (index.IsRedefine) out += "redefine ";
    if (index.IsDrop) out += "drop ";
    if (index.Unique) out += "unique ";
    if (index.Descending) out += "desc ";
    if (index.CaseInsensitive) out += "nocase ";
    out += "(";
    for (size_t i = 0; i < index.ColumnNames.size(); ++i) out += (i ? "," : "") + index.ColumnNames[i];
    out += ")";
    if (index.Compression != kCompressNone) out += " compress " + std::to_string(index.Compression);
    return out;
  }

  // A name node with a Left child prints as "parent->name". The type part
  // "tType.SubType(Size,Scale)" appears only for a nonzero DataType.
  static std::string Field(const TCreateField& f) {
    std::string out;
    if (f.IsAdd) out += "add ";
    if (f.IsRedefine) out += "redefine ";
    if (f.IsDrop) out += "drop ";
    const TExpToken* n = f.NameNode.get();
    if (n != nullptr) {
      if (n->Left != nullptr) out += n->Left->ColumnName + "->";
      out += n->ColumnName;
      if (n->DataType != 0)
        out += " t" + std::to_string(n->DataType) + "." + std::to_string(n->SubType) + "(" +
               std::to_string(n->Size) + "," + std::to_string(n->Scale) + ")";
    }
    if (f.PositionGiven) out += " at " + std::to_string(f.Position);
    if (f.DescriptionGiven) out += " desc " + Quote(f.Description);
    if (f.NotNull) out += " notnull";
    if (f.DefaultGiven) out += " default " + Quote(f.DefaultValue);
    if (f.MinGiven) out += " min " + Quote(f.MinValue);
    if (f.MaxGiven) out += " max " + Quote(f.MaxValue);
    if (f.CharCaseGiven) out += " charcase " + std::to_string(f.CharCase);
    return out;
  }

  // An empty list adds no item at all. The elements are pointers, so `format` gets each element by
  // reference.
  template <typename TList, typename TFormat>
  void List(const char* name, const TList& list, TFormat format) {
    if (list.empty()) return;
    std::string out = std::string(name) + "=[";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out += ", ";
      out += format(*list[i]);
    }
    Item(out + "]");
  }

  void Lists(int depth) {
    List("Fields", q_.ResultFields, [](const TResultField& f) {
      std::string out = Exp(f.Expression.get());
      if (f.AggregateKind != akNone) out += " agg" + std::to_string(f.AggregateKind);
      if (f.IsExpression) out += " expr";
      if (!f.OutputName.empty()) out += " AS " + f.OutputName;
      // " (alias)" is added whenever NoAliasGiven is false.
      if (!f.NoAliasGiven) out += " (alias)";
      return out;
    });
    List("From", q_.SourceTables, [this](const TSourceTable& t) {
      std::string out = Database(t) + ":" + t.TableName;
      // " AS" appears only when the correlation name differs from the table name.
      if (t.CorrelationName != t.TableName) out += " AS " + t.CorrelationName;
      return out;
    });
    List("Joins", q_.JoinExpressions, [](const TJoinExpression& j) {
      return std::to_string(j.JoinKind) + " " + (j.Table ? j.Table->CorrelationName : "") + " ON " +
             Exp(j.Condition.get());
    });
    if (q_.HasWhere) Item("Where=" + Exp(q_.WhereTree.get()));
    List("GroupBy", q_.GroupByItems, [](const TGroupByField& g) {
      // An item prints as its column position only when it has a number and no name. Otherwise it
      // prints the name, qualified by its correlation name when there is one.
      if (g.ColumnNumber != 0 && g.ColumnName.empty()) return std::to_string(g.ColumnNumber);
      return (g.CorrelationName.empty() ? "" : g.CorrelationName + ".") + g.ColumnName;
    });
    if (q_.HasHaving) Item("Having=" + Exp(q_.HavingTree.get()));
    List("OrderBy", q_.OrderByItems, [](const TOrderByField& o) {
      std::string out = o.ColumnNumber != 0 && o.ColumnName.empty()
                            ? std::to_string(o.ColumnNumber)
                            : (o.CorrelationName.empty() ? "" : o.CorrelationName + ".") + o.ColumnName;
      return o.Descending ? out + " DESC" : out;
    });
    // A target prints as its expression when it has one, else as its column name.
    List("Targets", q_.UpdateFields,
         [](const TUpdateField& f) { return f.Expression ? Exp(f.Expression.get()) : f.ColumnName; });
    List("Values", q_.UpdateValues, [](const TUpdateValue& v) { return Exp(v.Expression.get()); });
    List("Columns", q_.CreateFields, [](const TCreateField& f) { return Field(f); });
    List("Keys", q_.CreateIndexes, [](const TCreateIndex& i) { return Index(i); });
    if (q_.TextIndex) Item("TextIndex=" + Index(*q_.TextIndex));
    if (q_.StopWordsGiven) {
      std::string words = "StopWords=[";
      for (size_t i = 0; i < q_.StopWords.size(); ++i) words.append(i ? "," : "").append(Quote(q_.StopWords[i]));
      Item(words + "]");
    }
    // Character sets print only when they differ from a value-initialised TCharSet.
    const TCharSet none{};
    if (q_.SpaceChars != none) Item("SpaceChars=" + Quote(CharSetToStr(q_.SpaceChars)));
    if (q_.IncludeChars != none) Item("IncludeChars=" + Quote(CharSetToStr(q_.IncludeChars)));
    // The nested dump is wrapped in braces. Its own items use "; " too, so the braces mark where
    // it starts and ends.
    if (q_.SourceQuery != nullptr) Item("Source={" + TDumper(*q_.SourceQuery).Run(depth + 1) + "}");
    // The next member is dumped only when HasUnion is set and the pointer is not null; each member
    // in turn dumps the one after it.
    if (q_.HasUnion && q_.NextUnionQuery != nullptr) {
      Item(std::string(q_.UnionAll ? "UnionAll" : "Union") + "={" +
           TDumper(*q_.NextUnionQuery).Run(depth + 1) + "}");
    }
  }

  const TDataQuery& q_;
  std::string out_;
};

}  // namespace

// Dumps an expression tree starting at depth 0; a null tree gives "nil".
std::string DumpExpression(const TExpToken* node) {
  std::string out;
  DumpNode(node, out, 0);
  return out;
}

// Starts the top-level dump at depth 0.
std::string DumpQuery(const TDataQuery& query) {
  return TDumper(query).Run(0);
}

}  // namespace ostrel
