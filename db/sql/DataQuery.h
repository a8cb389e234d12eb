// TDataQuery: one parsed SQL statement.
//
// A query statement (TQueryStatement) owns a list of these: the master query
// of each statement of its text, every sub-select, every UNION member and the
// source query of INSERT ... SELECT. A query holds what the statement parsers
// read from the text (the kind, the clause lists, the expression trees and the
// clause options), then what preparation derives, and at run time the result
// cursor, the time spent and the rows.
//
// Parsing reads from the statement's expression parser, which stands on the
// statement's first word. Every parse error is an OSTREL_SQLPARSE engine error
// whose text is the message (cut to 255 bytes); a table reference that leaves
// the statement's folder is OSTREL_OSEACCES. The first error ends the parse;
// what was parsed so far stays with the query and its statement frees it.
//
// A query is used by the thread that uses its statement.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/expr/ExpTree.h"
#include "db/sql/QueryBlocks.h"
#include "db/sql/SourceTable.h"
#include "db/storage/TextUtils.h"

namespace ostrel {

class TQueryStatement;
class TDataDirectory;
class TDataCursor;
class TFilter;
class TExpressionParser;
struct TJoinBatch;

using TStatementKind = uint8_t;
inline constexpr TStatementKind skNone = 0;
inline constexpr TStatementKind skSelect = 1;
inline constexpr TStatementKind skInsert = 2;
inline constexpr TStatementKind skUpdate = 3;
inline constexpr TStatementKind skDelete = 4;
inline constexpr TStatementKind skCreateTable = 5;
inline constexpr TStatementKind skAlterTable = 6;
inline constexpr TStatementKind skDropTable = 7;
inline constexpr TStatementKind skCreateIndex = 8;
inline constexpr TStatementKind skDropIndex = 9;
inline constexpr TStatementKind skStartTransaction = 10;
inline constexpr TStatementKind skRollback = 11;
inline constexpr TStatementKind skCommit = 12;

// Most columns of one index key.
inline constexpr size_t kMaxIndexColumns = 16;

class TDataQuery {
 public:
  // Every field at its default, the lists empty, both character sets empty.
  explicit TDataQuery(TQueryStatement& statement);
  // Frees what the query owns; the password is overwritten first.
  ~TDataQuery();
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // The name messages use for a kind; "UNKNOWN" for 0 and unknown codes.
  static const char* KindName(TStatementKind kind);

  // Parses one statement from the parser's current token (the statement's
  // first word or "("). Nothing when Executed is set; otherwise Reset first.
  // Raises on the first error.
  void ParseStatement(bool isSubQuery, bool isUnionMember, TDataQuery* priorUnionQuery);
  // Returns every clause option to its default; the lists, trees, cursor,
  // directory, RequestLive and MaxRowCount stay.
  void Reset();
  // Accepts ";" (taken) or the end of the text; raises for anything else.
  void ParseEndOfStatement();
  // Raises when the table's correlation name equals (without regard to case)
  // that of another source table.
  void CheckCorrelationName(const TSourceTable& table) const;
  TSourceTable* FirstSourceTable() const {
    return SourceTables.empty() ? nullptr : SourceTables.front().get();
  }
  // DISTINCT with GROUP BY: the groups are made first, with their
  // aggregates and HAVING, and DISTINCT applies to the group rows. True when
  // DISTINCT then sorts them on every result column, as it orders any rows;
  // false where grouping alone gives its answer and order: no DISTINCT, one
  // implicit group, or GROUP BY columns that are the leading result columns
  // in their order (the groups already come in the order of all columns).
  // The GROUP BY columns are result columns whose values differ from group
  // to group, so DISTINCT never drops a group; it changes only the order,
  // and with it which rows a TOP keeps.
  bool DistinctSortsGroups() const;

  TQueryStatement& Statement;
  TDataDirectory* ResultDirectory = nullptr;
  bool Executed = false;
  bool IsSubQuery = false;
  TStatementKind Kind = skNone;
  bool Parenthesized = false;
  double ExecutionTime = 0;
  bool RequestLive = false;
  int32_t RowsAffected = 0;
  int32_t MaxRowCount = -1;
  bool Distinct = false;
  bool HasAverage = false;
  int16_t AverageCountFields = 0;
  bool HasExpressionColumns = false;
  bool HasBlobExpression = false;
  bool HasJoinConditions = false;
  bool HasRowConditions = false;
  bool HasJoins = false;
  bool NoJoinOptimize = false;
  bool HasWhere = false;
  bool HavingGiven = false;
  bool HasOrderBy = false;
  bool OrderByUsesIndex = false;
  uint8_t OrderByIndex = 255;
  bool OrderByComputed = false;
  std::vector<std::unique_ptr<TOrderByField>> OrderByItems;
  bool OrderByNoCase = false;
  bool HasGroupBy = false;
  std::vector<std::unique_ptr<TGroupByField>> GroupByItems;
  bool GroupOrderMatches = false;
  // The first source table is read along this index, whose order is the
  // order that GROUP BY, DISTINCT or ORDER BY would sort the rows into, so
  // the run groups adjacent rows and needs no sort (kNaturalOrder: none).
  // Chosen at each run, from the table's indexes as they are then.
  uint8_t SourceOrderIndex = 255;
  // Every column the query reads lies in that index's key: the rows are
  // read as keys (no record fetch), the key fields listed here put back
  // into the source row (table field number, its null byte in the key).
  bool SourceFromKeys = false;
  std::vector<std::pair<uint16_t, uint32_t>> SourceKeyFields;
  // An index walk gave rows out of the sort's order: this query sorts.
  bool SourceOrderRefused = false;
  // The most bytes a copied result's rows held in memory at once in the last
  // run, on their way to the result table (the fold's and the pending rows'
  // share of the session's data + index buffers).
  uint64_t ResultBytesHeld = 0;
  bool ImplicitGrouping = false;
  bool CountOnly = false;
  bool HasHaving = false;
  bool ResultIsLive = false;
  bool CursorNotOwned = false;
  bool InMemory = false;
  bool HasSourceQuery = false;
  TDataQuery* SourceQuery = nullptr;
  bool IsUnionMember = false;
  bool HasUnion = false;
  bool UnionAll = true;
  TDataQuery* NextUnionQuery = nullptr;
  TDataQuery* PriorUnionQuery = nullptr;
  std::string TableName;
  std::string IndexName;
  TDataCursor* ResultCursor = nullptr;
  bool HasBlobColumns = false;
  bool WithLocks = false;
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
  std::vector<std::unique_ptr<TSourceTable>> AutoIncTables;
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
  std::vector<std::unique_ptr<TResultField>> ResultFields;
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndex;
  TExpTreePtr WhereTree;
  TExpTreePtr HavingTree;
  TExpTreePtr JoinConditions;
  TExpTreePtr RowConditions;
  // A two-table inner join's batched searches (JoinBatch.h), for the run.
  std::unique_ptr<TJoinBatch> JoinBatch;
  // The walk holds the read lock of every source table that takes one
  // (TJoinReadBatch, JoinRun.h): no other user's writer can change a table
  // while it holds, and this query changes nothing. The epoch moves each
  // time the locks are taken or given back (0: never held).
  bool JoinReadsHeld = false;
  uint64_t JoinReadEpoch = 0;
  int32_t SourceFilter = 0;
  int32_t SubSelectFilter = 0;
  bool Encrypted = false;
  std::string Password;
  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  uint16_t BlobBlockSize = 512;
  std::string Description;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  int32_t LastAutoInc = -1;
  bool NoAutoInc = false;
  bool NoBackup = false;
  int32_t CommitInterval = 0;
  bool CommitFlush = false;
  bool EncryptionGiven = false;
  bool LanguageGiven = false;
  bool SortGiven = false;
  bool BlobBlockSizeGiven = false;
  bool DescriptionGiven = false;
  bool UserMajorVersionGiven = false;
  bool UserMinorVersionGiven = false;
  bool CommitIntervalGiven = false;
  int32_t TopCount = -1;
  // TOP written after the last member of a union: it limits the whole union
  // and is kept by the union's first query; -1 = none.
  int32_t UnionTopCount = -1;
  bool IfExists = false;
  bool IfNotExists = false;
  bool GroupingStarted = false;
  std::vector<std::string> StopWords;
  bool StopWordsGiven = false;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
  bool SelectAll = false;

  // ---- run state (preparation and execution) ----
  // The WHERE filter placed on the first source table's cursor; owned there.
  TFilter* WhereFilter = nullptr;
  // A live result's WHERE filter that the next execution may keep: an
  // equality on a unique key, whose plan holds for any value of the types
  // the statement's parameter markers had when the tree was bound
  // (`WhereMarkerTypes`). Such a run only refreshes the cursor, which builds
  // the filter's bitmap again from the new values. The form is checked at
  // the first run again (`WhereKeyChecked`), so that a statement run once
  // does not pay for the check.
  bool WhereKept = false;
  bool WhereKeyChecked = false;
  struct TMarkerType {
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    int32_t Size = 0;
    uint8_t Scale = 0;
    bool IsNull = false;
    bool operator==(const TMarkerType&) const = default;
  };
  std::vector<TMarkerType> WhereMarkerTypes;
  // The types the statement's parameter markers have now.
  std::vector<TMarkerType> CurrentMarkerTypes() const;
  bool MarkerTypesAre(const std::vector<TMarkerType>& types) const;
  // A join's run plan (JoinRun.h: the order its reads take, the conditions
  // each step tests, the key searches and the batch) stays with the query
  // for its next run while what it was made from stays: the tables' order
  // and joins (a table that comes to lead plans anew), each source table's
  // fields and indexes (`JoinPlanStamps`, one per source table) and the
  // parameter markers' types. Only a SELECT keeps one.
  bool JoinPlanKept = false;
  // How many run plans the query has made (one for as long as a plan holds).
  uint32_t JoinPlansMade = 0;
  // How many times a key-searched table's rows were read whole to serve its
  // searches (TJoin::TKeySeek::HeldRows).
  uint32_t JoinRowsHeldReads = 0;
  std::vector<uint64_t> JoinPlanStamps;
  std::vector<TMarkerType> JoinPlanMarkerTypes;
  // The filter that tests a value against this sub-select's result (IN);
  // owned by the result cursor, gone when its filters are dropped.
  TFilter* SubSelectMatchFilter = nullptr;
  // SELECT ... INTO may replace an existing table (the statement's option).
  bool ReplaceExistingTable = false;
  // Blob-free result: rows are built into this buffer (result record size).
  std::vector<uint8_t> ResultRecord;
  // Set at the start of each run when every result column is a direct copy
  // (TResultField::DirectCopy) out of this one source table's row and a new
  // result record holds nothing but zeros (no defaults): a row is then
  // built by these copies alone, from any image of that table's record.
  struct TDirectColumn {
    uint32_t From = 0;
    uint32_t To = 0;
    uint32_t Size = 0;
  };
  TSourceTable* DirectRowTable = nullptr;
  std::vector<TDirectColumn> DirectColumns;
  // A BLOB value on its way into a result record, and the record copy its
  // source blob is opened on; kept between rows.
  std::vector<uint8_t> BlobBytes;
  std::vector<uint8_t> BlobScratch;

 private:
  friend class TQueryParseSupport;

  // ---- shared helpers (DataQuery.cpp) ----
  TExpressionParser& P() const;
  void Next();
  bool Word(std::string_view word) const;
  bool Symbol(uint8_t cls) const;
  bool Name() const;
  std::string TokenText() const;
  // The current token's text as messages show it: "*****" while it belongs
  // to an ENCRYPTED clause.
  std::string FoundText() const;
  // Raises prefix + FoundText() + "'" (+ suffix).
  [[noreturn]] void Fail(std::string_view prefix, std::string_view suffix = {}) const;
  [[noreturn]] void FailText(std::string_view message) const;
  // Reads the current integer token into a value of at most `max`, raising
  // the clause's message (prefix + token) when it is no integer or too big.
  int64_t ReadInteger(std::string_view prefix, int64_t max);
  // [MEMORY] name ["\" name]: a table reference; `firstMessage` non-empty
  // asks for a name token before MEMORY too. The folder part is checked.
  std::string ParseTableReference(std::string_view message, bool& inMemory,
                                  std::string_view firstMessage = {});
  // Refuses a reference that leaves the statement's folder.
  void CheckTableReference(std::string_view name) const;
  // Parses an expression of one clause: sets the context, parses, restores
  // "SQL statement". `level` 0 expression, 1 primary, 2 signed, 3 sum.
  TExpToken* ParseClause(int level, uint8_t flags, const char* context, const char* emptyMessage);
  // A new source table of the query with the next position number.
  TSourceTable& NewSourceTable(bool inMemory);
  void ParseCorrelationName(TSourceTable& table, const std::vector<std::string_view>& stopWords);
  bool IsOneOf(const std::vector<std::string_view>& words) const;
  TDataQuery& MasterQuery() const;
  // Parses a nested statement one nesting level deeper.
  void ParseNested(TDataQuery& query, bool isSubQuery, bool isUnionMember, TDataQuery* prior);

  // ---- SELECT (SelectParser.cpp) ----
  void ParseSelect();
  void ParseResultColumn(TResultField& field);
  void ParseInto();
  void ParseFromItem(const std::vector<std::string_view>& stopWords);
  void ParseJoins();
  // After a FROM list: a "(" no join closed is an error where the statement
  // goes on (a word of `stopWords`, its end, a ")" closing a nested query).
  // A ")" at the end of a master statement, and a token the statement has no
  // place for, are left to the end-of-statement check, which names them.
  void CheckJoinParens(const std::vector<std::string_view>& stopWords) const;
  void ParseWhere();
  void ParseGroupItem(TGroupByField& item, const char* message);
  void ParseGroupBy();
  void ParseOrderBy();
  void ParseSelectOptions();
  void ParseTop(int32_t& top);
  void ParseLocale();
  void ParseEncryption();
  void ParseUnion();

  // ---- INSERT, UPDATE, DELETE (ChangeParser.cpp) ----
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  void ParseCommitOptions();

  // ---- CREATE and ALTER TABLE (TableParser.cpp) ----
  void ParseCreateTable();
  void ParseAlterTable();
  void ParseColumnDefinition(TCreateField& field, bool typeRequired);
  void ParseColumnAttributes(TCreateField& field, bool alter);
  std::string ParseColumnValue(int which);
  void ParseIndexFlags(TCreateIndex& index);
  void ParseIndexColumns(TCreateIndex& index, bool checkTablePart);
  void ParseCompression(TCreateIndex& index);
  void ParseKeyItem(TCreateIndex& index);
  void ParseTableOptions(bool withNoBackup);
  void ParseTextIndex();
  std::string ParseCharText(const char* context, const char* emptyMessage);

  // ---- CREATE INDEX, DROP, transactions (IndexParser.cpp) ----
  void ParseCreateIndex();
  void ParseDropTable();
  void ParseDropIndex();
  void ParseTransaction();

  int joinParens_ = 0;   // "(" before FROM items not yet closed
  size_t maskedAt_ = 0;  // token position + 1 shown as "*****"; 0 none
};

}  // namespace ostrel
