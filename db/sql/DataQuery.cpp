// TDataQuery: fields, reset, destruction, the statement dispatch and the
// helpers every statement parser shares.
#include "db/sql/DataQuery.h"

#include <charconv>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/expr/ExpNames.h"
#include "db/expr/ExpressionParser.h"
#include "db/sql/JoinBatch.h"
#include "db/sql/QueryAutoInc.h"
#include "db/sql/QueryStatement.h"

namespace ostrel {
namespace {

// Overwrites a secret before its memory is given back.
void Wipe(std::string& text) {
  // Writing through a volatile pointer keeps the zeroing stores from being dropped as dead before
  // the clear.
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  // The clear only resets the size; the bytes it held are zero by now.
  text.clear();
}

// Sets the parser's context for one clause and puts "SQL statement" back
// afterwards, also when the clause raises.
class TContextScope {
 public:
  // The destructor sets "SQL statement" rather than the context that was in place before, so an
  // inner scope ending leaves "SQL statement" even inside an outer clause.
  TContextScope(TExpressionParser& parser, const char* context) : parser_(parser) {
    parser_.ContextName = context;
  }
  ~TContextScope() { parser_.ContextName = "SQL statement"; }
  TContextScope(const TContextScope&) = delete;
  TContextScope& operator=(const TContextScope&) = delete;

 private:
  TExpressionParser& parser_;
};

// One level of statement nesting on the parser's counter.
class TNestingScope {
 public:
  // The destructor pairs each EnterNesting with a LeaveNesting, also when the nested parse raises.
  explicit TNestingScope(TExpressionParser& parser) : parser_(parser) { parser_.EnterNesting(); }
  ~TNestingScope() { parser_.LeaveNesting(); }
  TNestingScope(const TNestingScope&) = delete;
  TNestingScope& operator=(const TNestingScope&) = delete;

 private:
  TExpressionParser& parser_;
};

}  // namespace

// Registration here is paired with UnregisterQuery in the destructor.
TDataQuery::TDataQuery(TQueryStatement& statement) : Statement(statement) { RegisterQuery(this); }

TDataQuery::~TDataQuery() {
  UnregisterQuery(this);
  Wipe(Password);
  StopWords.clear();
  // Each table's Joins list is emptied before any source table is destroyed.
  for (auto& table : SourceTables) table->Joins.clear();
  SourceTables.clear();
  AutoIncTables.clear();
  JoinExpressions.clear();
  // The cursor is closed and deleted only when the query owns it. Errors from CloseCursor are
  // swallowed because a destructor must not throw.
  if (ResultCursor != nullptr && !CursorNotOwned) {
    try {
      ResultCursor->CloseCursor();
    } catch (...) {
      // A cursor that cannot close cleanly still goes; nothing can report here.
    }
    delete ResultCursor;
  }
  ResultCursor = nullptr;
  if (ResultDirectory != nullptr) {
    try {
      // The result directory is closed through the statement's session; an error there is
      // swallowed too.
      Statement.Session().CloseDataDir(ResultDirectory);
    } catch (...) {
    }
    ResultDirectory = nullptr;
  }
  ResultFields.clear();
  UpdateFields.clear();
  UpdateValues.clear();
  CreateFields.clear();
  CreateIndexes.clear();
  TextIndex.reset();
  OrderByItems.clear();
  GroupByItems.clear();
  WhereTree.reset();
  HavingTree.reset();
  JoinConditions.reset();
  RowConditions.reset();
}

// One entry per marker, in the statement's marker order.
std::vector<TDataQuery::TMarkerType> TDataQuery::CurrentMarkerTypes() const {
  std::vector<TMarkerType> types;
  types.reserve(Statement.Markers().size());
  for (const TExpToken* m : Statement.Markers()) types.push_back({m->DataType, m->SubType, m->Size, m->Scale, m->IsNull});
  return types;
}

// Equal only when the counts match and every entry matches in order; two empty lists are equal.
bool TDataQuery::MarkerTypesAre(const std::vector<TMarkerType>& types) const {
  const std::vector<TExpToken*>& markers = Statement.Markers();
  if (markers.size() != types.size()) return false;
  for (size_t i = 0; i < markers.size(); ++i) {
    const TExpToken* m = markers[i];
    if (!(types[i] == TMarkerType{m->DataType, m->SubType, m->Size, m->Scale, m->IsNull})) return false;
  }
  return true;
}

const char* TDataQuery::KindName(TStatementKind kind) {
  // The array is indexed by kind code, so its order must follow the sk constants 0 to 12. For
  // example, KindName(skUpdate), code 3, gives "UPDATE", and any code of 13 or more gives
  // "UNKNOWN".
  static const char* const kNames[] = {
      "UNKNOWN",           "SELECT",      "INSERT",     "UPDATE",       "DELETE",
      "CREATE TABLE",      "ALTER TABLE", "DROP TABLE", "CREATE INDEX", "DROP INDEX",
      "START TRANSACTION", "ROLLBACK",    "COMMIT"};
  return kind < std::size(kNames) ? kNames[kind] : "UNKNOWN";
}

void TDataQuery::Reset() {
  IsSubQuery = false;
  Kind = skNone;
  Parenthesized = false;
  Distinct = false;
  HasAverage = false;
  AverageCountFields = 0;
  HasExpressionColumns = false;
  HasBlobExpression = false;
  HasJoinConditions = false;
  HasRowConditions = false;
  HasJoins = false;
  NoJoinOptimize = false;
  HasWhere = false;
  HavingGiven = false;
  HasOrderBy = false;
  OrderByUsesIndex = false;
  OrderByIndex = 255;
  OrderByComputed = false;
  OrderByNoCase = false;
  HasGroupBy = false;
  GroupOrderMatches = false;
  SourceOrderIndex = 255;
  SourceFromKeys = false;
  SourceKeyFields.clear();
  SourceOrderRefused = false;
  ImplicitGrouping = false;
  CountOnly = false;
  HasHaving = false;
  ResultIsLive = false;
  CursorNotOwned = false;
  InMemory = false;
  HasSourceQuery = false;
  SourceQuery = nullptr;
  IsUnionMember = false;
  HasUnion = false;
  UnionAll = true;
  NextUnionQuery = nullptr;
  PriorUnionQuery = nullptr;
  TableName.clear();
  IndexName.clear();
  HasBlobColumns = false;
  WithLocks = false;
  Encrypted = false;
  // The password is overwritten, not just cleared.
  Wipe(Password);
  LanguageId = 0;
  SortId = 0;
  BlobBlockSize = 512;
  Description.clear();
  UserMajorVersion = 1;
  UserMinorVersion = 0;
  LastAutoInc = -1;
  NoAutoInc = false;
  NoBackup = false;
  CommitInterval = 0;
  CommitFlush = false;
  EncryptionGiven = false;
  LanguageGiven = false;
  SortGiven = false;
  BlobBlockSizeGiven = false;
  DescriptionGiven = false;
  UserMajorVersionGiven = false;
  UserMinorVersionGiven = false;
  CommitIntervalGiven = false;
  TopCount = -1;
  UnionTopCount = -1;
  IfExists = false;
  IfNotExists = false;
  GroupingStarted = false;
  StopWordsGiven = false;
  SpaceChars = TCharSet{};
  IncludeChars = TCharSet{};
  SelectAll = false;
  // The private parse state is reset as well, so FoundText masks no token left from an earlier
  // parse.
  joinParens_ = 0;
  maskedAt_ = 0;
}

void TDataQuery::ParseStatement(bool isSubQuery, bool isUnionMember, TDataQuery* priorUnionQuery) {
  // An executed query is neither reset nor parsed again.
  if (Executed) return;
  // Reset runs first, so the flags set from the arguments just below survive it.
  Reset();
  IsSubQuery = isSubQuery;
  IsUnionMember = isUnionMember;
  PriorUnionQuery = priorUnionQuery;
  // A "(" may only open a SELECT. Each branch leaves current the token that its parser expects:
  // the statement's own word for SELECT, INSERT, UPDATE, DELETE, ROLLBACK and COMMIT, and the
  // second word for CREATE, ALTER, DROP and START.
  if (Symbol('(')) {
    Next();
    Parenthesized = true;
    if (!Word("SELECT")) Fail("SELECT keyword expected, instead found '");
    Kind = skSelect;
  } else if (isUnionMember) {
    // A UNION joins SELECTs only; anything else would be prepared as one.
    if (!Word("SELECT")) Fail("SELECT keyword expected, instead found '");
    Kind = skSelect;
  } else if (Word("SELECT")) {
    Kind = skSelect;
  } else if (Word("INSERT")) {
    Kind = skInsert;
  } else if (Word("UPDATE")) {
    Kind = skUpdate;
  } else if (Word("DELETE")) {
    Kind = skDelete;
  } else if (Word("CREATE")) {
    Next();
    if (Word("TABLE"))
      Kind = skCreateTable;
    else if (IsOneOf({"INDEX", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"}))
      Kind = skCreateIndex;
    else
      Fail(
          "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, instead found "
          "'");
  } else if (Word("ALTER")) {
    Next();
    if (!Word("TABLE")) Fail("TABLE keyword expected, instead found '");
    Kind = skAlterTable;
  } else if (Word("DROP")) {
    Next();
    if (Word("TABLE"))
      Kind = skDropTable;
    else if (Word("INDEX"))
      Kind = skDropIndex;
    else
      Fail("TABLE or INDEX keyword expected, instead found '");
  } else if (Word("START")) {
    Next();
    if (!Word("TRANSACTION")) Fail("TRANSACTION keyword expected, instead found '");
    Kind = skStartTransaction;
  } else if (Word("ROLLBACK")) {
    Kind = skRollback;
  } else if (Word("COMMIT")) {
    Kind = skCommit;
  } else {
    Fail("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found '");
  }
  switch (Kind) {
    case skSelect:
      ParseSelect();
      break;
    case skInsert:
      ParseInsert();
      break;
    case skUpdate:
      ParseUpdate();
      break;
    case skDelete:
      ParseDelete();
      break;
    case skCreateTable:
      ParseCreateTable();
      break;
    case skAlterTable:
      ParseAlterTable();
      break;
    case skCreateIndex:
      ParseCreateIndex();
      break;
    case skDropTable:
      ParseDropTable();
      break;
    case skDropIndex:
      ParseDropIndex();
      break;
    default:
      // The default case takes START TRANSACTION, ROLLBACK and COMMIT; skNone cannot reach it
      // because Fail does not return.
      ParseTransaction();
      break;
  }
}

void TDataQuery::ParseEndOfStatement() {
  // A ";" is consumed, while the end token is left in place.
  if (Symbol(';')) {
    Next();
    return;
  }
  if (Symbol(ptcEnd)) return;
  // For example, "End of UPDATE statement expected, instead found 'x'".
  Fail(std::string("End of ") + KindName(Kind) + " statement expected, instead found '");
}

void TDataQuery::CheckCorrelationName(const TSourceTable& table) const {
  for (const auto& other : SourceTables) {
    // The table itself is skipped by address, so only other source tables are compared.
    if (other.get() == &table) continue;
    if (SameNameNoCase(other->CorrelationName, table.CorrelationName))
      FailText("Duplicate table correlation name '" + table.CorrelationName + "' found in source tables");
  }
}

// ---- helpers ----

TExpressionParser& TDataQuery::P() const {
  return Statement.Parser();
}

void TDataQuery::Next() {
  P().NextToken();
}

bool TDataQuery::Word(std::string_view word) const {
  return P().IsKeyword(word);
}

bool TDataQuery::Symbol(uint8_t cls) const {
  return P().IsSymbol(cls);
}

bool TDataQuery::Name() const {
  return P().IsNameToken();
}

std::string TDataQuery::TokenText() const {
  return P().GetTokenText();
}

std::string TDataQuery::FoundText() const {
  // maskedAt_ holds the token position plus one, so that 0 can mean no masking. For example, a
  // password token at position 7 is stored as 8.
  if (maskedAt_ != 0 && P().TokenPosition() + 1 == maskedAt_) return "*****";
  return P().GetTokenText();
}

// For example, "INTO keyword expected, instead found '" + "VALUES" + "'".
void TDataQuery::Fail(std::string_view prefix, std::string_view suffix) const {
  std::string message(prefix);
  message += FoundText();
  message += '\'';
  message += suffix;
  FailText(message);
}

void TDataQuery::FailText(std::string_view message) const {
  // The error carries the parser's database and table names with the message; Fail and FailText
  // never return.
  ReportEngineError(OSTREL_SQLPARSE, {.Database = P().DatabaseName, .Table = P().TableName, .Text = message});
}

int64_t TDataQuery::ReadInteger(std::string_view prefix, int64_t max) {
  if (!Symbol(ptcInteger)) Fail(prefix);
  const std::string text = TokenText();
  int64_t value = 0;
  // from_chars must consume the whole token text. A value outside int64_t gives an error, and a
  // value above max raises as well.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max) Fail(prefix);
  return value;
}

void TDataQuery::CheckTableReference(std::string_view name) const {
  // A blank name is not checked against the directory.
  if (TrimText(name).empty()) return;
  Statement.Directory().CheckTableName(name);
}

std::string TDataQuery::ParseTableReference(std::string_view message, bool& inMemory,
                                            std::string_view firstMessage) {
  // A MEMORY word must itself be a name token to pass this first check.
  if (!firstMessage.empty() && !Name()) Fail(firstMessage);
  if (Word("MEMORY")) {
    inMemory = true;
    Next();
  }
  if (!Name()) Fail(message);
  std::string name = TokenText();
  Next();
  // A single "\" joins a folder and a table name; only one such level is read.
  if (Symbol('\\')) {
    Next();
    if (!Name()) Fail(message);
    name += '\\';
    name += TokenText();
    Next();
  }
  // The whole written reference, folder included, is checked.
  CheckTableReference(name);
  return name;
}

TExpToken* TDataQuery::ParseClause(int level, uint8_t flags, const char* context, const char* emptyMessage) {
  // The scope sets "SQL statement" back on every exit, including when the parse or FailText
  // raises.
  TContextScope scope(P(), context);
  TExpToken* node = nullptr;
  // Level 3 and any other value not listed parse a sum.
  switch (level) {
    case 0:
      node = P().ParseExpression(flags);
      break;
    case 1:
      node = P().ParsePrimary(flags);
      break;
    case 2:
      node = P().ParseSigned(flags);
      break;
    default:
      node = P().ParseSum(flags);
      break;
  }
  // An empty clause raises its message without a found token.
  if (node == nullptr) FailText(emptyMessage);
  return node;
}

TSourceTable& TDataQuery::NewSourceTable(bool inMemory) {
  SourceTables.push_back(std::make_unique<TSourceTable>(*this));
  TSourceTable& table = *SourceTables.back();
  table.InMemory = inMemory;
  // Positions start at 1: the first table gets 1, the second 2.
  table.Position = static_cast<uint16_t>(SourceTables.size());
  return table;
}

bool TDataQuery::IsOneOf(const std::vector<std::string_view>& words) const {
  for (std::string_view w : words)
    if (Word(w)) return true;
  return false;
}

void TDataQuery::ParseCorrelationName(TSourceTable& table, const std::vector<std::string_view>& stopWords) {
  if (Word("AS")) {
    Next();
    if (!Name()) Fail("Symbol or string expected after AS keyword, instead found '");
    table.SetCorrelationName(TokenText());
    Next();
  } else if (Name() && !IsOneOf(stopWords)) {
    table.SetCorrelationName(TokenText());
    Next();
  }
  CheckCorrelationName(table);
}

bool TDataQuery::DistinctSortsGroups() const {
  // Only DISTINCT with an explicit GROUP BY can sort the groups.
  if (!Distinct || !HasGroupBy || ImplicitGrouping) return false;
  for (size_t i = 0; i < GroupByItems.size(); ++i)
    if (GroupByItems[i]->ColumnNumber != i + 1) return true;
  return false;
}

TDataQuery& TDataQuery::MasterQuery() const {
  TDataQuery* master = Statement.MasterQuery();
  // When the statement has no master query, the query itself is returned; the const_cast is needed
  // because the method is const.
  return master != nullptr ? *master : const_cast<TDataQuery&>(*this);
}

void TDataQuery::ParseNested(TDataQuery& query, bool isSubQuery, bool isUnionMember, TDataQuery* prior) {
  TNestingScope nesting(P());
  query.ParseStatement(isSubQuery, isUnionMember, prior);
}

}  // namespace ostrel
