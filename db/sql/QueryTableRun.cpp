// CREATE, ALTER and DROP TABLE, CREATE and DROP INDEX on the target cursor,
// the transaction statements, and the query's table-password callback.
#include <algorithm>
#include <string>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/engine/tables/TableDefinition.h"
#include "db/engine/tables/TableRestructure.h"
#include "db/sql/DataQuery.h"
#include "db/sql/QueryChange.h"
#include "db/sql/QueryRun.h"
#include "db/sql/QueryStatement.h"
#include "db/storage/TextUtils.h"

namespace ostrel {
namespace {

// Column cap for CREATE and ALTER. Longer names are cut to 30 bytes, and descriptions, defaults,
// minimum and maximum values to 50 bytes; they are cut, not rejected.
constexpr size_t kMaxTableColumns = 1024;
constexpr size_t kMaxNameLength = 30;
constexpr size_t kMaxTextLength = 50;
// Index slot from which ALTER reads the table's current text index.
constexpr uint8_t kTextIndexSlot = 32;

// Keeps at most the first n bytes. For example, a 35-byte name with n = 30 keeps its first 30
// bytes, and a 20-byte name is returned whole.
std::string Cut(const std::string& text, size_t n) { return text.size() <= n ? text : text.substr(0, n); }

// A query with no target cursor raises here, so every table operation below may assume one exists.
TDataCursor& TargetCursor(TDataQuery& q) {
  if (q.ResultCursor == nullptr) RaiseQueryError(q, "Table name expected");
  return *q.ResultCursor;
}

// Before every table operation: exclusive, in memory as written, neither
// temporary nor a result set.
void ApplyCursorSettings(TDataQuery& q) {
  TDataCursor& cursor = TargetCursor(q);
  cursor.SetExclusive(true);
  cursor.SetInMemory(q.InMemory);
  cursor.SetTemporary(false);
  cursor.SetResultSet(false);
}

// Closes the target cursor when a run that opened it ends, on every path.
class TOpenTarget {
 public:
  explicit TOpenTarget(TDataCursor& cursor) : cursor_(cursor) {}
  ~TOpenTarget() {
    try {
      if (cursor_.IsOpen()) cursor_.CloseCursor(true);
    } catch (...) {
      // The run's own failure, if any, is the one that passes on.
    }
  }
  TOpenTarget(const TOpenTarget&) = delete;
  TOpenTarget& operator=(const TOpenTarget&) = delete;
  // The normal end: a failing close is reported.
  void Close() {
    // After a successful close the cursor is no longer open, so the guard's destructor then does
    // nothing.
    if (cursor_.IsOpen()) cursor_.CloseCursor(true);
  }

 private:
  TDataCursor& cursor_;
};

[[noreturn]] void RaiseFieldLimit(TDataQuery& q) {
  TDataCursor& cursor = TargetCursor(q);
  ReportEngineError(OSTREL_FLDLIMIT, {.Database = cursor.Directory().GetDatabaseName(),
                                      .Table = cursor.TableName(),
                                      .Text = "Maximum number of columns (" +
                                              std::to_string(kMaxTableColumns) + ") in table exceeded"});
}

// Only string and byte types keep a size, and only BCD keeps a scale; every other type gets zero.
// A REDEFINE that changes the type therefore drops the old size or scale.
void ApplyColumnType(TFieldDesc& desc, const TCreateField& item) {
  desc.SetType(item.Type);
  desc.SetSubType(item.SubType);
  const bool sized = item.Type == fldString || item.Type == fldBytes || item.Type == fldVarBytes;
  desc.SetSize(sized ? item.Size : 0);
  desc.SetDecimals(item.Type == fldBcd ? item.Scale : 0);
}

// Builds a new column from a CREATE or ADD item. The name and text values are cut to their limits,
// and the column is never computed.
TFieldDesc FieldFromItem(const TCreateField& item, uint16_t fieldNumber) {
  TFieldDesc desc;
  desc.SetFieldNumber(fieldNumber);
  desc.SetName(Cut(item.Name, kMaxNameLength));
  desc.SetDescription(Cut(item.Description, kMaxTextLength));
  ApplyColumnType(desc, item);
  desc.SetComputed(false);
  desc.SetCharCase(item.CharCase);
  desc.SetRequired(item.NotNull);
  desc.SetDefaultValue(Cut(item.DefaultValue, kMaxTextLength));
  desc.SetMinValue(Cut(item.MinValue, kMaxTextLength));
  desc.SetMaxValue(Cut(item.MaxValue, kMaxTextLength));
  return desc;
}

// The field number of the column `name` in `fields`; 0 when none has it.
uint16_t FindFieldNumber(const std::vector<TFieldDesc>& fields, const std::string& name) {
  for (const TFieldDesc& f : fields)
    if (SameTextNoCase(f.Name(), name)) return f.FieldNumber();
  return 0;
}

// Sets the key columns of `desc` from the item's names, every entry past
// them cleared.
void SetKeyColumns(TDataQuery& q, TIndexDesc& desc, const TCreateIndex& item, const std::vector<TFieldDesc>& fields,
                   bool textIndex) {
  // Every key entry is cleared first, so a reused descriptor (ALTER's primary slot) keeps no
  // columns from its earlier key.
  for (int i = 0; i < kMaxKeyFields; ++i) desc.SetFieldNumber(i, 0);
  desc.SetFieldCount(static_cast<uint8_t>(item.ColumnNames.size()));
  for (size_t i = 0; i < item.ColumnNames.size(); ++i) {
    const uint16_t number = FindFieldNumber(fields, item.ColumnNames[i]);
    // The first unknown column raises, naming either the index or the text index.
    if (number == 0)
      RaiseQueryError(q, textIndex ? "Invalid field name '" + item.ColumnNames[i] + "'" + " specified for text index"
                                   : "Invalid field name '" + item.ColumnNames[i] + "'" + " specified for index " +
                                         "'" + item.Name + "'");
    desc.SetFieldNumber(static_cast<int>(i), number);
  }
}

// Each per-field descending flag is set to the index's own flag, for all kMaxKeyFields entries.
void SetKeyFlags(TIndexDesc& desc, const TCreateIndex& item) {
  desc.SetName(Cut(item.Name, kMaxNameLength));
  desc.SetUnique(item.Unique);
  desc.SetDescending(item.Descending);
  desc.SetCaseInsensitive(item.CaseInsensitive);
  desc.SetCompression(static_cast<TKeyCompression>(item.Compression));
  for (int i = 0; i < kMaxKeyFields; ++i) desc.SetFieldDescending(i, item.Descending);
}

TIndexDesc IndexFromItem(TDataQuery& q, TCreateIndex& item, const std::vector<TFieldDesc>& fields) {
  // ColumnNames is filled here, before the names are looked up in fields.
  item.BuildColumnNames();
  TIndexDesc desc;
  SetKeyFlags(desc, item);
  SetKeyColumns(q, desc, item, fields, false);
  return desc;
}

// The text index always gets the name "Sys Text" and is non-unique, ascending, case sensitive and
// fully compressed. Only its columns come from the statement.
void SetTextIndex(TDataQuery& q, TIndexDesc& desc, const std::vector<TFieldDesc>& fields) {
  TCreateIndex& item = *q.TextIndex;
  item.BuildColumnNames();
  desc.SetName("Sys Text");
  desc.SetUnique(false);
  desc.SetDescending(false);
  desc.SetCaseInsensitive(false);
  desc.SetCompression(static_cast<TKeyCompression>(kCompressFull));
  SetKeyColumns(q, desc, item, fields, true);
}

void SetTextParams(TDataQuery& q, TTableDefinition& def, bool alter) {
  // HasStopWords follows whether the statement gave stop words; stop words that were not given are
  // not copied.
  def.HasStopWords = q.StopWordsGiven;
  if (q.StopWordsGiven) def.StopWords = q.StopWords;
  // ALTER keeps the table's own character sets unless stop words are given.
  if (!alter || q.StopWordsGiven) {
    def.SpaceChars = q.SpaceChars;
    def.IncludeChars = q.IncludeChars;
  }
}

void SetTableOptions(TDataQuery& q, TTableDefinition& def) {
  def.LanguageId = q.LanguageId;
  def.SortId = q.SortId;
  def.UserMajorVersion = q.UserMajorVersion;
  def.UserMinorVersion = q.UserMinorVersion;
  def.Encrypted = q.Encrypted;
  def.Password = q.Password;
  def.Description = q.Description;
  def.BlobBlockSize = q.BlobBlockSize;
  // Always set, so a table may be defined with an empty primary slot, as CREATE without a key and
  // ALTER with DROP PRIMARY KEY produce.
  def.AllowNoPrimaryKey = true;
}

// The session holds an encrypted table's password while `work` runs.
template <typename TWork>
void WithPassword(TDataQuery& q, TWork work) {
  // The password is added only when the table is encrypted, a password is given and the session
  // does not hold it yet. It is removed on both paths only when this call added it, so a password
  // the session already held stays.
  TDataSession& session = q.Statement.Session();
  const bool add = q.Encrypted && !q.Password.empty() && !session.HasPassword(q.Password);
  if (add) session.AddPassword(q.Password);
  try {
    work();
  } catch (...) {
    if (add) session.DelPassword(q.Password);
    throw;
  }
  if (add) session.DelPassword(q.Password);
}

}  // namespace

bool PasswordCallback(void* userData, TDataCursor&) {
  // userData must be the TDataQuery that was passed with this callback to SetPasswordCallback; the
  // request goes on to the statement's password callback.
  return static_cast<TDataQuery*>(userData)->Statement.RequestPassword();
}

// Chooses the target directory: the "Memory" store for in-memory tables, or the statement's own
// database when the named folder normalizes to the same path (case ignored). Otherwise a directory
// is opened on the named folder. The query then owns the new cursor.
void OpenTargetCursor(TDataQuery& q) {
  TDataSession& session = q.Statement.Session();
  TDataDirectory& own = q.Statement.Directory();
  // The folder rule of table references is the source tables' one.
  TSourceTable named(q);
  named.InMemory = q.InMemory;
  named.SetTableName(q.TableName);
  std::string tableName = named.TableName;
  if (q.InMemory)
    q.ResultDirectory = session.OpenDataDir("Memory", "");
  else if (SameTextNoCase(NormalizeFolder(named.DatabaseName), NormalizeFolder(own.Path())))
    q.ResultDirectory = session.OpenDataDir(own.GetDatabaseName(), own.Path());
  else
    q.ResultDirectory = session.OpenDataDir(named.DatabaseName, named.DatabaseName);
  // A trailing ".DAT" in any case is cut; for example, "orders.Dat" becomes "orders". The size > 4
  // test leaves a bare ".DAT" as it is.
  if (tableName.size() > 4 && SameTextNoCase(tableName.substr(tableName.size() - 4), ".DAT"))
    tableName.resize(tableName.size() - 4);
  auto cursor = std::make_unique<TDataCursor>(*q.ResultDirectory);
  cursor->SetTableName(tableName);
  q.CursorNotOwned = false;
  q.ResultCursor = cursor.release();
}

void RunCreateTable(TDataQuery& q) {
  TDataCursor& cursor = TargetCursor(q);
  // The cap is checked before any column is built, so the 16-bit numbering below cannot wrap.
  if (q.CreateFields.size() > kMaxTableColumns) RaiseFieldLimit(q);
  TTableDefinition def;
  // Columns are numbered from 1 in text order; the name node gets the same number as the field.
  for (size_t k = 1; k <= q.CreateFields.size(); ++k) {
    TCreateField& item = *q.CreateFields[k - 1];
    item.TakeFromNameNode(static_cast<uint16_t>(k));
    def.Fields.push_back(FieldFromItem(item, static_cast<uint16_t>(k)));
  }
  // With no key clause, an empty descriptor still fills the first index slot, so slot 0 stays the
  // primary slot as ALTER reads it.
  if (q.CreateIndexes.empty()) def.Indexes.emplace_back();
  for (auto& item : q.CreateIndexes) def.Indexes.push_back(IndexFromItem(q, *item, def.Fields));
  if (q.TextIndex) SetTextIndex(q, def.TextIndex, def.Fields);
  ApplyCursorSettings(q);
  // IF NOT EXISTS is checked only after the definition is built, so errors in the definition still
  // raise for a table that already exists.
  if (q.IfNotExists && cursor.Directory().TableExists(cursor.TableName(), q.InMemory)) return;
  SetTableOptions(q, def);
  SetTextParams(q, def, false);
  def.Overwrite = false;
  cursor.CreateTable(def);
  // -1 means the statement had no LAST AUTOINC clause.
  if (q.LastAutoInc == -1) return;
  // A LAST AUTOINC clause numbers the new table's records from it on.
  WithPassword(q, [&] {
    // The new table is opened under WithPassword, so the session holds its password during the
    // open. The guard closes the cursor if the update raises.
    TOpenTarget open(cursor);
    cursor.OpenCursor();
    cursor.UpdateTableInfo(q.Password, q.Description, q.LastAutoInc, q.UserMajorVersion, q.UserMinorVersion);
    open.Close();
  });
}

// Reads the table's settings, columns and indexes with the cursor open, then applies the column
// and key items to these copies in statement order. It then closes the cursor and restructures the
// table with the combined definition. Any setting the statement did not give is taken from the
// table, so the restructure keeps it.
void RunAlterTable(TDataQuery& q) {
  TDataCursor& cursor = TargetCursor(q);
  ApplyCursorSettings(q);
  TTableDefinition def;
  {
    // A password prompt while the table opens goes to the statement's callback; the callback is
    // cleared after this block.
    cursor.SetPasswordCallback(&q, &PasswordCallback);
    TOpenTarget open(cursor);
    cursor.OpenCursor();
    if (!q.EncryptionGiven) {
      q.Encrypted = cursor.IsEncrypted();
      q.Password = q.Encrypted ? cursor.GetTablePassword() : std::string();
    }
    if (!q.LanguageGiven) q.LanguageId = cursor.GetLanguageId();
    if (!q.SortGiven) q.SortId = cursor.GetSortId();
    if (!q.BlobBlockSizeGiven) q.BlobBlockSize = static_cast<uint16_t>(cursor.GetBlobBlockSize());
    if (!q.DescriptionGiven) q.Description = cursor.GetTableDescription();
    if (!q.UserMajorVersionGiven) q.UserMajorVersion = cursor.GetUserMajorVersion();
    if (!q.UserMinorVersionGiven) q.UserMinorVersion = cursor.GetUserMinorVersion();

    std::vector<TFieldDesc>& fields = def.Fields;
    // highest holds the largest field number in use, so added columns get numbers no existing
    // column has. For example, with columns numbered 1, 2 and 5, the next added column gets 6.
    uint16_t highest = 0;
    const uint16_t count = cursor.GetFieldCount();
    for (uint16_t i = 1; i <= count; ++i) {
      TFieldDesc desc;
      cursor.GetTableFieldDescAt(i, desc);
      highest = std::max(highest, desc.FieldNumber());
      fields.push_back(desc);
    }
    // Searches the list as earlier items left it, so a column renamed earlier is found by its new
    // name and a dropped one is no longer there. A missing column raises.
    const auto find = [&](TCreateField& item) {
      item.TakeFromNameNode(0);
      for (size_t i = 0; i < fields.size(); ++i)
        if (SameTextNoCase(fields[i].Name(), item.Name)) return i;
      RaiseQueryError(q, "Column " + item.Name + " not found");
    };
    std::vector<uint16_t> dropped;
    for (auto& itemPtr : q.CreateFields) {
      TCreateField& item = *itemPtr;
      if (item.IsAdd) {
        if (fields.size() >= kMaxTableColumns) RaiseFieldLimit(q);
        item.TakeFromNameNode(static_cast<uint16_t>(fields.size() + 1));
        TFieldDesc desc = FieldFromItem(item, ++highest);
        const size_t n = fields.size() + 1;
        // Position counts from 1 in the current list. For example, with 3 columns, Position 2
        // inserts before the second column, while 0, 9 or no position appends.
        if (item.PositionGiven && item.Position >= 1 && item.Position <= n)
          fields.insert(fields.begin() + (item.Position - 1), desc);
        else
          fields.push_back(desc);
      } else if (item.IsRedefine) {
        const size_t at = find(item);
        TFieldDesc desc = fields[at];
        item.TakeFromNameNode(desc.FieldNumber());
        // A type of 0 keeps the column's type; any other type resets size and scale to fit it.
        if (item.Type != 0) ApplyColumnType(desc, item);
        if (!item.NewName.empty()) desc.SetName(Cut(item.NewName, kMaxNameLength));
        if (item.DescriptionGiven) desc.SetDescription(Cut(item.Description, kMaxTextLength));
        if (item.NotNullGiven) desc.SetRequired(item.NotNull);
        if (item.CharCaseGiven) desc.SetCharCase(item.CharCase);
        if (item.DefaultGiven) desc.SetDefaultValue(Cut(item.DefaultValue, kMaxTextLength));
        if (item.MinGiven) desc.SetMinValue(Cut(item.MinValue, kMaxTextLength));
        if (item.MaxGiven) desc.SetMaxValue(Cut(item.MaxValue, kMaxTextLength));
        desc.SetComputed(false);
        // A move removes the column first, then clamps Position to the shortened list plus one.
        // For example, with 4 columns, moving the first to Position 10 puts it last.
        if (item.PositionGiven && item.Position >= 1) {
          fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(at));
          const size_t p = std::min<size_t>(item.Position, fields.size() + 1);
          fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(p - 1), desc);
        } else {
          fields[at] = desc;
        }
      } else if (item.IsDrop) {
        const size_t at = find(item);
        // The field numbers of dropped columns are kept for the primary-key check below.
        dropped.push_back(fields[at].FieldNumber());
        fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }

    const uint8_t secondary = cursor.GetSecondaryIndexCount();
    // The loop takes slots 0 through secondary: the primary slot followed by each secondary index,
    // so def.Indexes[0] is the primary one.
    for (uint8_t i = 0; i <= secondary; ++i) def.Indexes.push_back(cursor.GetIndexDesc(i));
    bool hasPrimary = !cursor.NoPrimaryIndex();
    bool keyRewritten = false;
    for (auto& itemPtr : q.CreateIndexes) {
      TCreateIndex& item = *itemPtr;
      item.BuildColumnNames();
      // Every key item rewrites slot 0: DROP empties it, and any other item replaces it. ADD is
      // refused only while a primary key exists, so ADD after DROP in the same statement is
      // allowed.
      TIndexDesc& slot = def.Indexes[0];
      if (item.IsDrop) {
        slot = TIndexDesc();
        hasPrimary = false;
        keyRewritten = true;
        continue;
      }
      if (item.IsAdd && hasPrimary) RaiseQueryError(q, "Cannot REDEFINE the primary key using the ADD keyword");
      // Every per-field descending byte follows the item, as CREATE sets them.
      SetKeyFlags(slot, item);
      SetKeyColumns(q, slot, item, fields, false);
      hasPrimary = true;
      keyRewritten = true;
    }
    // Dropping a key column would silently shorten a unique key.
    if (!keyRewritten && hasPrimary) {
      const TIndexDesc& key = def.Indexes[0];
      // Bounded by both the key's field count and kMaxKeyFields.
      for (int i = 0; i < key.FieldCount() && i < kMaxKeyFields; ++i)
        if (std::find(dropped.begin(), dropped.end(), key.FieldNumber(i)) != dropped.end()) {
          TFieldDesc desc;
          cursor.GetTableFieldDescByNumber(key.FieldNumber(i), desc);
          RaiseQueryError(q, "Cannot drop column '" + desc.Name() + "'" +
                                 " of the primary key without dropping or redefining the primary key");
        }
    }
    // The table's text index is carried over, then replaced when the statement gives one. The
    // replacement is built on the altered column list, so columns added in this statement can be
    // named.
    def.TextIndex = cursor.GetIndexDesc(kTextIndexSlot);
    if (q.TextIndex) SetTextIndex(q, def.TextIndex, fields);
    // The normal end closes the cursor with its errors reported, and the restructure below runs
    // with the cursor closed.
    open.Close();
  }
  cursor.SetPasswordCallback(nullptr, nullptr);
  ApplyCursorSettings(q);
  SetTableOptions(q, def);
  SetTextParams(q, def, true);
  TRestructureOptions options;
  options.LastAutoInc = q.LastAutoInc;
  options.NoBackup = q.NoBackup;
  // The session holds the password of an encrypted table for the restructure, and removes it
  // afterwards only if it was added here.
  WithPassword(q, [&] { cursor.RestructureTable(def, options); });
}

void RunDropTable(TDataQuery& q) {
  TDataCursor& cursor = TargetCursor(q);
  ApplyCursorSettings(q);
  // With IF EXISTS, a missing table makes this a no-op.
  if (q.IfExists && !cursor.Directory().TableExists(cursor.TableName(), q.InMemory)) return;
  cursor.DeleteTable();
}

// Only the first index item is used. The index is built before the existence check, so an unknown
// column raises even when IF NOT EXISTS would skip. The check uses the cut name, since
// IndexFromItem cuts it to 30 bytes.
void RunCreateIndex(TDataQuery& q) {
  TDataCursor& cursor = TargetCursor(q);
  if (q.CreateIndexes.empty()) RaiseQueryError(q, "Index definition expected");
  ApplyCursorSettings(q);
  TOpenTarget open(cursor);
  cursor.OpenCursor();
  std::vector<TFieldDesc> fields;
  const uint16_t count = cursor.GetFieldCount();
  for (uint16_t i = 1; i <= count; ++i) fields.push_back(cursor.GetFieldDescAt(i));
  const TIndexDesc desc = IndexFromItem(q, *q.CreateIndexes.front(), fields);
  if (!q.IfNotExists || !cursor.IndexExists(desc.Name())) cursor.AddSecondaryIndex(desc, 0);
  open.Close();
}

void RunDropIndex(TDataQuery& q) {
  TDataCursor& cursor = TargetCursor(q);
  ApplyCursorSettings(q);
  TOpenTarget open(cursor);
  cursor.OpenCursor();
  // "PRIMARY" in any case names the primary index. With IF EXISTS, a table without a primary index
  // is left as it is.
  if (SameTextNoCase(q.IndexName, "PRIMARY")) {
    // The primary index has no name of its own.
    if (!q.IfExists || !cursor.NoPrimaryIndex()) cursor.DeleteIndex("", true);
  } else if (!q.IfExists || cursor.IndexExists(q.IndexName)) {
    cursor.DeleteIndex(q.IndexName, true);
  }
  open.Close();
}

// Any kind other than START TRANSACTION and ROLLBACK is run as a COMMIT. These calls pass false
// and no LocalOnly, unlike the mirroring of a remote statement's transaction, and a transaction
// statement always reports zero rows.
void RunTransactionStatement(TDataQuery& q) {
  TDataDirectory& directory = q.Statement.Directory();
  const std::string name = directory.GetDatabaseName();
  const bool active = directory.InTransaction();
  switch (q.Kind) {
    case skStartTransaction:
      if (active) RaiseQueryError(q, "Transaction already in progress for database '" + name + "'");
      directory.StartTransaction(false);
      break;
    case skRollback:
      if (!active) RaiseQueryError(q, "Transaction not in progress for database '" + name + "'");
      directory.RollbackTransaction(false);
      break;
    default:
      if (!active) RaiseQueryError(q, "Transaction not in progress for database '" + name + "'");
      directory.CommitTransaction({.ForceFlush = q.CommitFlush});
      break;
  }
  q.RowsAffected = 0;
}

}  // namespace ostrel
