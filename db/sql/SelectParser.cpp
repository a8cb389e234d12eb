// The SELECT grammar, and the FROM, join, WHERE and option parsers that
// UPDATE and DELETE share.
#include "db/base/EngineErrors.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/expr/ExpressionParser.h"
#include "db/sql/DataQuery.h"
#include "db/sql/QueryStatement.h"

namespace ostrel {
namespace {

// Maps an expression operator to the aggregate it stands for. Any operator other than these six
// gives akNone, which ParseResultColumn reads as "not an aggregate".
TAggregateKind AggregateKindOf(TExpOperator op) {
  switch (op) {
    case eopSum:
      return akSum;
    case eopRunSum:
      return akRunSum;
    case eopMin:
      return akMin;
    case eopMax:
      return akMax;
    case eopAvg:
      return akAvg;
    case eopCount:
      return akCount;
    default:
      return akNone;
  }
}

// The longest number a 16-bit field keeps.
constexpr int64_t kMax16 = 65535;
// Largest TOP count accepted: the signed 32-bit maximum, so the value survives the cast into
// TopCount or UnionTopCount.
constexpr int64_t kMax32 = 2147483647;

}  // namespace

// Parses one SELECT in clause order: select list, INTO, FROM with joins, WHERE, GROUP BY, HAVING,
// ORDER BY (skipped for a union member), options and a closing parenthesis. It then parses any
// UNION, which parses the next member by recursion. When that recursion returns to the head query,
// the head takes the ORDER BY and TOP that apply to the whole union.
void TDataQuery::ParseSelect() {
  Next();
  // ALL is accepted and has no effect; only DISTINCT changes the query.
  if (Word("ALL")) Next();
  if (Word("DISTINCT")) {
    Distinct = true;
    Next();
  }

  // Select list.
  for (;;) {
    // The field is appended before its expression is parsed; the reference taken next stays valid
    // because the vector holds pointers, not fields.
    ResultFields.push_back(std::make_unique<TResultField>(*this));
    TResultField& field = *ResultFields.back();
    ParseResultColumn(field);
    bool hasAlias = false;
    if (Word("AS")) {
      Next();
      if (!Name()) Fail("Symbol or string expected after AS keyword, instead found '");
      hasAlias = true;
    } else if (Name() && !Word("INTO") && !Word("FROM")) {
      hasAlias = true;
    }
    if (hasAlias) {
      std::string alias = TokenText();
      Next();
      // In an alias written as "x.y", only the part after the dot is kept.
      if (Symbol('.')) {
        Next();
        if (!Name()) Fail("Symbol or string expected after table correlation name, instead found '");
        alias = TokenText();
        Next();
      }
      field.OutputName = alias.substr(0, kExpMaxNameLength);
      field.NoAliasGiven = false;
    }
    if (!Symbol(',')) break;
    Next();
  }
  // SelectAll is set only for a list of exactly one "*"; "SELECT *, a" leaves it false.
  if (ResultFields.size() == 1 && ResultFields.front()->SourceColumnName == "*") SelectAll = true;

  ParseInto();

  if (!Word("FROM")) Fail("FROM keyword expected, instead found '");
  Next();
  // Counts the join parentheses still open. ParseFromItem raises it and ParseJoins lowers it, so
  // it must start at zero for each FROM.
  joinParens_ = 0;
  // Words that may not be taken as a FROM table's correlation name, so "FROM t WHERE ..." does not
  // make WHERE the alias of t.
  std::vector<std::string_view> stopWords = {
      "LEFT", "RIGHT", "INNER", "JOIN",      "WHERE",    "ORDER",          "GROUP", "HAVING",
      "TOP",  "RANGE", "WITH",  "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION"};
  TDataQuery& master = MasterQuery();
  // Inside INSERT ... SELECT, the INSERT's own trailing words NOAUTOINC and COMMIT follow the
  // sub-select and must not be read as an alias either.
  if (&master != this && master.Kind == skInsert && master.HasSourceQuery) {
    stopWords.push_back("NOAUTOINC");
    stopWords.push_back("COMMIT");
  }
  for (;;) {
    ParseFromItem(stopWords);
    if (!Symbol(',')) break;
    // A comma between FROM tables also counts as a join.
    HasJoins = true;
    Next();
  }
  CheckJoinParens(stopWords);

  ParseWhere();
  ParseGroupBy();
  if (Word("HAVING")) {
    Next();
    HasHaving = true;
    HavingGiven = true;
    // HAVING may hold aggregates, but unlike WHERE it takes no parameters or sub-selects.
    HavingTree.reset(ParseClause(0, pfAggregates, "HAVING clause", "HAVING clause is empty"));
  }
  // A union member skips ORDER BY here. The ORDER BY written after the last member is parsed by
  // the head query once ParseUnion returns.
  if (!IsUnionMember) ParseOrderBy();
  ParseSelectOptions();
  if (Parenthesized) {
    if (!Symbol(')')) Fail("Right parentheses expected after SELECT statement, instead found '");
    Next();
  }
  ParseUnion();

  // Reached only by the head of a union, after every member of the chain has been parsed.
  if (HasUnion && !IsUnionMember) {
    // ORDER BY and TOP after the last member belong to the whole union.
    ParseOrderBy();
    // A negative UnionTopCount means no member has handed a TOP to the head yet, so a TOP is
    // looked for here.
    if (UnionTopCount < 0) ParseTop(UnionTopCount);
    if (!IsSubQuery) ParseEndOfStatement();
  } else if (!HasUnion && IsUnionMember) {
    // The last member: an unparenthesised TOP of its own was written after
    // the whole union and limits it.
    if (!Parenthesized && TopCount >= 0) {
      // Walks PriorUnionQuery back to the head. For example, in "A UNION B UNION C TOP 5", C's
      // TopCount of 5 becomes A's UnionTopCount and C's TopCount returns to -1.
      TDataQuery* head = this;
      while (head->PriorUnionQuery != nullptr) head = head->PriorUnionQuery;
      head->UnionTopCount = TopCount;
      TopCount = -1;
    }
  } else if (!HasUnion && !IsUnionMember && !IsSubQuery) {
    // A single query that is neither a sub-query nor part of a union checks here that the
    // statement ends.
    ParseEndOfStatement();
  }
}

// Parses one select-list expression and classifies it as a bare column, an aggregate over a column
// (COUNT(*) included), or an expression. An aggregate over anything else, or any other expression,
// sets IsExpression and HasExpressionColumns.
void TDataQuery::ParseResultColumn(TResultField& field) {
  // The marked position lets the field keep the expression's source text exactly as written.
  P().MarkPosition();
  TExpTreePtr tree(ParseClause(0, pfAggregates | pfAllColumns | pfExtended, "source column expression",
                               "Source column expression is empty"));
  field.Text = P().GetMarkedText();
  // node is read before the move and still points into the tree, which field.Expression now owns.
  const TExpToken* node = tree.get();
  field.Expression = std::move(tree);
  if (node->Kind == etkColumn) {
    field.CorrelationName = node->TableName;
    field.SetName(node->ColumnName);
    return;
  }
  const TAggregateKind aggregate = node->Kind == etkFunction ? AggregateKindOf(node->Operator) : akNone;
  if (aggregate != akNone) {
    field.AggregateKind = aggregate;
    if (aggregate == akAvg) HasAverage = true;
    const TExpToken* arg = node->GetArg(0);
    // Rejects nesting such as SUM(MAX(a)). The argument may be null, as the next test allows.
    if (ContainsAggregate(arg)) FailText("Aggregate functions cannot be nested");
    if (arg != nullptr && arg->Kind == etkColumn) {
      field.CorrelationName = arg->TableName;
      field.SetName(arg->ColumnName);
      // Clears the output name, so an aggregate over a column does not keep one. An alias, parsed
      // after this returns, can set it again.
      field.OutputName.clear();
      // CountAll marks COUNT(*) only; SUM(*) and COUNT(a) leave it false.
      field.CountAll = aggregate == akCount && arg->ColumnName == "*";
    } else {
      field.IsExpression = true;
      HasExpressionColumns = true;
    }
    return;
  }
  // An aggregate inside a larger expression, such as SUM(a) + 1, is rejected.
  if (ContainsAggregate(node)) FailText("Aggregate functions cannot be used within expressions");
  field.IsExpression = true;
  HasExpressionColumns = true;
}

// Parses INTO MEMORY with an optional table name, or a result table name that may take one "\"
// part, such as "INTO folder\result". Both forms turn off RequestLive.
void TDataQuery::ParseInto() {
  if (!Word("INTO")) return;
  if (&MasterQuery() != this) FailText("The INTO clause can only be used with the master query");
  Next();
  RequestLive = false;
  if (Word("MEMORY")) {
    Next();
    InMemory = true;
    TableName.clear();
    // A bare FROM ends the clause: INTO MEMORY FROM t names no table.
    if (Name() && !Word("FROM")) {
      TableName = TokenText();
      Next();
      CheckTableReference(TableName);
    }
    return;
  }
  const char* message = "Result table name expected in INTO clause, instead found '";
  if (!Name()) Fail(message);
  TableName = TokenText();
  Next();
  // Joins only one further name; a second backslash is not consumed here.
  if (Symbol('\\')) {
    Next();
    if (!Name()) Fail(message);
    TableName += '\\';
    TableName += TokenText();
    Next();
  }
  CheckTableReference(TableName);
}

// Parses one FROM item: any opening parentheses before it (counted in joinParens_), the table
// reference, its correlation name and any JOIN chain that follows.
void TDataQuery::ParseFromItem(const std::vector<std::string_view>& stopWords) {
  while (Symbol('(')) {
    ++joinParens_;
    Next();
  }
  bool inMemory = false;
  const std::string name =
      ParseTableReference("Table name expected after FROM keyword, instead found '", inMemory);
  TSourceTable& table = NewSourceTable(inMemory);
  table.SetTableName(name);
  ParseCorrelationName(table, stopWords);
  ParseJoins();
}

// Parses a chain of joins. Bare JOIN and INNER JOIN give jkInner; LEFT or RIGHT, with optional
// OUTER, give the outer kinds. Each joined table's ON condition goes into a TJoinExpression that
// points at that table.
void TDataQuery::ParseJoins() {
  if (!IsOneOf({"JOIN", "INNER", "LEFT", "RIGHT"})) return;
  while (IsOneOf({"JOIN", "INNER", "LEFT", "RIGHT"})) {
    TJoinKind kind = jkInner;
    if (Word("INNER")) {
      Next();
      if (!Word("JOIN")) Fail("JOIN keyword expected after INNER keyword, instead found '");
    } else if (Word("LEFT") || Word("RIGHT")) {
      const bool left = Word("LEFT");
      kind = left ? jkLeft : jkRight;
      Next();
      if (Word("OUTER")) Next();
      if (!Word("JOIN"))
        Fail(left ? "JOIN keyword expected after LEFT or OUTER keyword, instead found '"
                  : "JOIN keyword expected after RIGHT or OUTER keyword, instead found '");
    }
    // Every branch above leaves the current token on JOIN.
    Next();  // JOIN
    HasJoins = true;
    bool inMemory = false;
    const std::string name =
        ParseTableReference("Table name expected after JOIN keyword, instead found '", inMemory);
    TSourceTable& table = NewSourceTable(inMemory);
    table.SetTableName(name);
    // Only ON ends a joined table's correlation name, so "JOIN t ON ..." gives t no alias.
    ParseCorrelationName(table, {"ON"});
    if (!Word("ON")) Fail("ON keyword expected in JOIN clause, instead found '");
    Next();
    auto join = std::make_unique<TJoinExpression>(*this);
    join->JoinKind = kind;
    join->Table = &table;
    // Join conditions take parameters, but no aggregates or sub-selects.
    join->Condition.reset(ParseClause(0, pfExtended | pfParameters, "JOIN clause", "JOIN clause is empty"));
    JoinExpressions.push_back(std::move(join));
    // Closes parentheses only while some are open, so a ')' that ends an enclosing query is left
    // for that query.
    while (joinParens_ > 0 && Symbol(')')) {
      Next();
      --joinParens_;
    }
  }
  if (Word("FULL")) FailText("Full outer joins are currently not supported in SQL SELECT statements");
  // Reached only after at least one JOIN, so every parenthesis opened before the chain must be
  // closed by now. Without any JOIN, CheckJoinParens decides instead.
  if (joinParens_ != 0) FailText("Mismatched join parentheses");
}

// Runs after the FROM list while parentheses are still open. A ')' passes only for a plain
// top-level query. Any other token passes unless it is the end, ';' or a stop word.
void TDataQuery::CheckJoinParens(const std::vector<std::string_view>& stopWords) const {
  if (joinParens_ == 0) return;
  if (Symbol(')')) {
    if (!IsSubQuery && !IsUnionMember && !Parenthesized && &MasterQuery() == this) return;
  } else if (!Symbol(ptcEnd) && !Symbol(';') && !IsOneOf(stopWords)) {
    return;
  }
  FailText("Mismatched join parentheses");
}

// WHERE may hold parameters and sub-selects, but no aggregates.
void TDataQuery::ParseWhere() {
  if (!Word("WHERE")) return;
  Next();
  HasWhere = true;
  WhereTree.reset(
      ParseClause(0, pfExtended | pfParameters | pfSubSelects, "WHERE clause", "WHERE clause is empty"));
}

// Shared by GROUP BY and ORDER BY. An item is a column name, optionally written as "corr.col", or
// a column number from 0 to 65535.
void TDataQuery::ParseGroupItem(TGroupByField& item, const char* message) {
  if (Name()) {
    item.ColumnName = TokenText().substr(0, kExpMaxNameLength);
    Next();
    // With a dot, the first name becomes the correlation name and the next token the column name,
    // both cut to kExpMaxNameLength.
    if (Symbol('.')) {
      Next();
      item.CorrelationName = item.ColumnName;
      item.ColumnName = TokenText().substr(0, kExpMaxNameLength);
      Next();
    }
  } else if (Symbol(ptcInteger)) {
    // ReadInteger, bounded by kMax16, keeps the number inside what the cast to uint16_t can hold.
    item.ColumnNumber = static_cast<uint16_t>(ReadInteger(message, kMax16));
    Next();
  } else {
    Fail(message);
  }
}

void TDataQuery::ParseGroupBy() {
  if (!Word("GROUP")) return;
  Next();
  if (!Word("BY")) Fail("BY keyword expected after GROUP keyword, instead found '");
  Next();
  HasGroupBy = true;
  const char* message = "Column name or column number expected in GROUP BY clause, instead found '";
  for (;;) {
    GroupByItems.push_back(std::make_unique<TGroupByField>(*this));
    ParseGroupItem(*GroupByItems.back(), message);
    if (!Symbol(',')) break;
    Next();
  }
}

// ORDER BY items are parsed by ParseGroupItem and then take an optional direction; ASC is only
// consumed, since ascending is the default. NOCASE follows the last item and applies to the whole
// list.
void TDataQuery::ParseOrderBy() {
  if (!Word("ORDER")) return;
  Next();
  if (!Word("BY")) Fail("BY keyword expected after ORDER keyword, instead found '");
  Next();
  HasOrderBy = true;
  const char* message = "Column name or column number expected in ORDER BY clause, instead found '";
  for (;;) {
    OrderByItems.push_back(std::make_unique<TOrderByField>(*this));
    TOrderByField& item = *OrderByItems.back();
    ParseGroupItem(item, message);
    if (Word("ASC") || Word("ASCENDING")) {
      Next();
    } else if (Word("DESC") || Word("DESCENDING")) {
      item.Descending = true;
      Next();
    }
    if (!Symbol(',')) break;
    Next();
  }
  if (Word("NOCASE")) {
    OrderByNoCase = true;
    Next();
  }
}

// Leaves top unchanged when no TOP follows. Callers treat a negative value as "no TOP given".
void TDataQuery::ParseTop(int32_t& top) {
  if (!Word("TOP")) return;
  Next();
  top =
      static_cast<int32_t>(ReadInteger("Integer value expected after TOP keyword, instead found '", kMax32));
  Next();
}

// The options are recognised only in this order: TOP, WITH LOCKS, LANGUAGE, ENCRYPTED,
// NOJOINOPTIMIZE.
void TDataQuery::ParseSelectOptions() {
  ParseTop(TopCount);
  if (Word("WITH")) {
    Next();
    if (!Word("LOCKS")) Fail("LOCKS keyword expected after WITH keyword, instead found '");
    Next();
    WithLocks = true;
  }
  ParseLocale();
  ParseEncryption();
  if (Word("NOJOINOPTIMIZE")) {
    NoJoinOptimize = true;
    Next();
  }
}

void TDataQuery::ParseLocale() {
  if (!Word("LANGUAGE")) return;
  Next();
  const std::string language = TokenText();
  // The language name is checked before LocaleIdOfName is used. The SORT name is then checked
  // against that language, so LanguageId must already be set.
  if (!LocaleNameExists(language))
    FailText("Invalid language constant '" + language + "' specified after LANGUAGE keyword");
  LanguageId = LocaleIdOfName(language);
  LanguageGiven = true;
  Next();
  if (!Word("SORT")) return;
  Next();
  const std::string sort = TokenText();
  if (!SortNameExists(LanguageId, sort))
    FailText("Invalid sort constant '" + sort + "' specified after SORT keyword");
  SortId = SortIdOfName(LanguageId, sort);
  SortGiven = true;
  Next();
}

void TDataQuery::ParseEncryption() {
  if (!Word("ENCRYPTED")) return;
  // From here to the token after the password every token may be part of a
  // secret: messages show it masked, also when the tokenizer fails on it.
  auto maskedNext = [this] {
    try {
      Next();
    } catch (const EOstrelEngineError& e) {
      std::string message = e.ErrorText;
      // Masks the text between the first quote and the last "' in ". For example, "found 'abc' in
      // ..." becomes "found '*****' in ...". A message of any other shape is replaced as a whole.
      const size_t open = message.find('\'');
      const size_t close = message.rfind("' in ");
      if (open != std::string::npos && close != std::string::npos && close > open)
        message.replace(open + 1, close - open - 1, "*****");
      else
        message = "Invalid text in ENCRYPTED clause";
      FailText(message);
    }
    // After each masked step, maskedAt_ moves one past the position of the token just read.
    maskedAt_ = P().TokenPosition() + 1;
  };
  maskedNext();
  if (!Word("WITH")) Fail("WITH keyword expected after ENCRYPTED keyword, instead found '");
  maskedNext();
  Password = TokenText().substr(0, kExpMaxNameLength);
  // An empty password leaves Encrypted false, while EncryptionGiven still records that the clause
  // was written.
  Encrypted = !Password.empty();
  EncryptionGiven = true;
  // The token after the password is also read masked, unless the statement ends there.
  if (!Symbol(ptcEnd)) maskedNext();
}

void TDataQuery::ParseUnion() {
  if (!Word("UNION")) return;
  // An ORDER BY before UNION is rejected, because ordering belongs to the whole union and is
  // parsed after its last member.
  if (HasOrderBy) FailText("You cannot use an ORDER BY clause within a UNIONed query");
  HasUnion = true;
  RequestLive = true;
  // The next member is added to the statement, linked through NextUnionQuery, and parsed as a
  // union member with this query as its prior one. Both sides request a live result.
  TDataQuery& next = Statement.AddQuery();
  next.RequestLive = true;
  NextUnionQuery = &next;
  Next();
  if (Word("ALL")) {
    UnionAll = true;
    Next();
  } else {
    UnionAll = false;
  }
  ParseNested(next, false, true, this);
}

}  // namespace ostrel
