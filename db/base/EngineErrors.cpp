/*
 * Keeps a table of engine error codes with their names and message templates, formats user-visible
 * messages by filling each template's '%s' places from an error's context items, and raises
 * EOstrelEngineError exceptions. ReportEngineError captures the OS and socket error values and the
 * context texts, stores that record as the process-wide last error under a mutex, and then throws.
 * RaiseEngineError, GetErrorMessage and GetErrorContextItem read that stored record back, so the
 * context they use is always whatever the latest ReportEngineError call left. GetErrorName and
 * ErrorCodeOf map codes and exceptions without touching the stored record.
 */
#include "db/base/EngineErrors.h"

#include <charconv>
#include <mutex>

#include "platform/os/LastError.h"

namespace ostrel {
namespace {

// One row of kErrorRows. Each value in args is an item number for TEngineErrorInfo::Item.
// ReportEngineError fills Context in the order Server, User, Database, Table, Field, Index, Text,
// so 0 is the server, 3 the table and 6 the free text. For example, a row with args {5, 3} puts
// the index name in the first '%s' and the table name in the second.
struct TErrorRow {
  TEngineErrorCode code;
  // Returned as is by GetErrorName; it is not used in messages.
  const char* name;
  const char* pattern;  // nullptr: no template of its own
  // How many entries of args are used. Message drops any '%s' place past this count, and leaves
  // unused any argument without a place.
  int argCount;
  int args[3];          // context items that fill the "%s" places, in order
};

// The templates are user-visible texts. Outside text (table names, server
// texts) is only ever substituted into them; nothing outside is a format.
constexpr TErrorRow kErrorRows[] = {
    {OSTREL_NONE, "OSTREL_NONE", nullptr, 0, {}},
    {OSTREL_BOF, "OSTREL_BOF", "Beginning of table '%s' unexpectedly encountered", 1, {3}},
    {OSTREL_EOF, "OSTREL_EOF", "End of table '%s' unexpectedly encountered", 1, {3}},
    {OSTREL_KEYORRECDELETED, "OSTREL_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", 1, {3}},
    {OSTREL_NOCURRREC, "OSTREL_NOCURRREC", "No current record in the table '%s'", 1, {3}},
    {OSTREL_RECNOTFOUND, "OSTREL_RECNOTFOUND", "Record not found in the table '%s'", 1, {3}},
    {OSTREL_ENDOFBLOB, "OSTREL_ENDOFBLOB", "End of blob data in the table '%s' reached prematurely", 1, {3}},
    {OSTREL_HEADERCORRUPT, "OSTREL_HEADERCORRUPT", "Header information corrupt in the table '%s'", 1, {3}},
    {OSTREL_FILECORRUPT, "OSTREL_FILECORRUPT", "Data record buffers corrupt in the table '%s'", 1, {3}},
    {OSTREL_MEMOCORRUPT, "OSTREL_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", 1, {3}},
    {OSTREL_INDEXCORRUPT, "OSTREL_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", 1, {3}},
    {OSTREL_READERR, "OSTREL_READERR", "Error reading from the table '%s'", 1, {3}},
    {OSTREL_WRITEERR, "OSTREL_WRITEERR", "Error writing to the table '%s'", 1, {3}},
    {OSTREL_FILEDELETEFAIL, "OSTREL_FILEDELETEFAIL", "Cannot delete the table '%s'", 1, {3}},
    {OSTREL_FILENOACCESS, "OSTREL_FILENOACCESS", "Error accessing header information for the table '%s'", 1, {3}},
    {OSTREL_RECTOOBIG, "OSTREL_RECTOOBIG", "Maximum record size exceeded in the table '%s'", 1, {3}},
    {OSTREL_TABLEFULL, "OSTREL_TABLEFULL", "The table '%s' is full and cannot contain any more data", 1, {3}},
    {OSTREL_INTERNALLIMIT, "OSTREL_INTERNALLIMIT", "Too many filters defined for the table '%s'", 1, {3}},
    {OSTREL_INDEXLIMIT, "OSTREL_INDEXLIMIT", "Maximum or minimum limits on number of indexes or fields in an index exceeded in the table '%s'", 1, {3}},
    {OSTREL_FLDLIMIT, "OSTREL_FLDLIMIT", "Maximum or minimum limits on number of fields, auto-increment field value, or field size exceeded in the table '%s'", 1, {3}},
    {OSTREL_OPENBLOBLIMIT, "OSTREL_OPENBLOBLIMIT", "Too many blobs opened in the table '%s'", 1, {3}},
    {OSTREL_BLOBLIMIT, "OSTREL_BLOBLIMIT", "Too many blob fields or invalid blob block size specified for the table '%s'", 1, {3}},
    {OSTREL_KEYVIOL, "OSTREL_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", 2, {5, 3}},
    {OSTREL_MINVALERR, "OSTREL_MINVALERR", "The value for the field '%s' in the table '%s' is below the minimum allowable value", 2, {4, 3}},
    {OSTREL_MAXVALERR, "OSTREL_MAXVALERR", "The value for the field '%s' in the table '%s' is above the maximum allowable value", 2, {4, 3}},
    {OSTREL_REQDERR, "OSTREL_REQDERR", "A value must be provided for the field '%s' in the table '%s'", 2, {4, 3}},
    {OSTREL_OUTOFRANGE, "OSTREL_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", 2, {4, 3}},
    {OSTREL_PRIMARYKEYREDEFINE, "OSTREL_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '%s' and cannot be added again", 1, {3}},
    {OSTREL_INVALIDBLOBOFFSET, "OSTREL_INVALIDBLOBOFFSET", "Invalid blob offset into the table '%s' specified", 1, {3}},
    {OSTREL_INVALIDFLDTYPE, "OSTREL_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", 2, {4, 3}},
    {OSTREL_INVALIDVCHKSTRUCT, "OSTREL_INVALIDVCHKSTRUCT", "Invalid default, min or max validity check, or expression specified for the field '%s' in the table '%s'", 2, {4, 3}},
    {OSTREL_INDEXNAMEREQUIRED, "OSTREL_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'", 1, {3}},
    {OSTREL_INVALIDPASSWORD, "OSTREL_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", 1, {3}},
    {OSTREL_INVALIDINDEXNAME, "OSTREL_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", 2, {5, 3}},
    {OSTREL_INVALIDIDXDESC, "OSTREL_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'", 3, {4, 5, 3}},
    {OSTREL_INVALIDKEY, "OSTREL_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", 2, {5, 3}},
    {OSTREL_INDEXEXISTS, "OSTREL_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", 2, {5, 3}},
    {OSTREL_INVALIDBLOBLEN, "OSTREL_INVALIDBLOBLEN", "Invalid blob length in the table '%s'", 1, {3}},
    {OSTREL_INVALIDBLOBHANDLE, "OSTREL_INVALIDBLOBHANDLE", "Invalid blob handle for the table '%s' specified", 1, {3}},
    {OSTREL_TABLEOPEN, "OSTREL_TABLEOPEN", "The table '%s' is already in use", 1, {3}},
    {OSTREL_INVALIDFIELDNAME, "OSTREL_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", 2, {4, 3}},
    {OSTREL_NOSUCHFILTER, "OSTREL_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", 1, {3}},
    {OSTREL_INVALIDFILTER, "OSTREL_INVALIDFILTER", "Filter error for the table '%s' - %s", 2, {3, 6}},
    {OSTREL_INVALIDINDEXDELETE, "OSTREL_INVALIDINDEXDELETE", "The primary index cannot be removed from the table '%s'", 1, {3}},
    {OSTREL_LOCKED, "OSTREL_LOCKED", "The table '%s' is already locked by another user", 1, {3}},
    {OSTREL_UNLOCKFAILED, "OSTREL_UNLOCKFAILED", "Cannot unlock table or record in the table '%s'", 1, {3}},
    {OSTREL_LOCKTIMEOUT, "OSTREL_LOCKTIMEOUT", "General lock failure with the table '%s'", 1, {3}},
    {OSTREL_NEEDEXCLACCESS, "OSTREL_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", 1, {3}},
    {OSTREL_RECLOCKFAILED, "OSTREL_RECLOCKFAILED", "Record in the table '%s' is in use by another user", 1, {3}},
    {OSTREL_NOTSUFFTABLERIGHTS, "OSTREL_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", 1, {3}},
    {OSTREL_NOTABLOB, "OSTREL_NOTABLOB", "Invalid blob field '%s' specified for the table '%s'", 2, {4, 3}},
    {OSTREL_NOTINITIALIZED, "OSTREL_NOTINITIALIZED", "The database engine is not initialized", 0, {}},
    {OSTREL_OSENOENT, "OSTREL_OSENOENT", "Table '%s' does not exist", 1, {3}},
    {OSTREL_OSEMFILE, "OSTREL_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", 1, {3}},
    {OSTREL_OSEACCES, "OSTREL_OSEACCES", "Access denied to table '%s'", 1, {3}},
    {OSTREL_OSEBADF, "OSTREL_OSEBADF", "Invalid operating system file handle for the table '%s'", 1, {3}},
    {OSTREL_OSENOMEM, "OSTREL_OSENOMEM", "There is insufficient operating system memory available for the current operation", 0, {}},
    {OSTREL_OSEINVMEM, "OSTREL_OSEINVMEM", "Invalid length for the in-memory table '%s'", 1, {3}},
    {OSTREL_OSENODEV, "OSTREL_OSENODEV", "Access denied to logical operating system device for the table '%s'", 1, {3}},
    {OSTREL_OSENOTSAM, "OSTREL_OSENOTSAM", "The table '%s' has been moved", 1, {3}},
    {OSTREL_OSUNKNOWN, "OSTREL_OSUNKNOWN", "An unknown operating system error %s occurred with the table '%s'", 2, {7, 3}},
    {OSTREL_REMOTECOMMLOST, "OSTREL_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", 1, {0}},
    {OSTREL_REMOTESESSIONEXPIRED, "OSTREL_REMOTESESSIONEXPIRED", "The session with the database server at '%s' has expired, please log in again", 1, {0}},
    {OSTREL_REMOTEUNKNOWN, "OSTREL_REMOTEUNKNOWN", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", 2, {6, 0}},
    {OSTREL_REMOTECONNECT, "OSTREL_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", 1, {0}},
    {OSTREL_REMOTENOLOGIN, "OSTREL_REMOTENOLOGIN", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", 1, {0}},
    {OSTREL_REMOTEMAXCONNECT, "OSTREL_REMOTEMAXCONNECT", "A connection to the database server at '%s' cannot be established, the maximum number of connections has been reached", 1, {0}},
    {OSTREL_REMOTEADDRESSBLOCK, "OSTREL_REMOTEADDRESSBLOCK", "A connection to the database server at '%s' cannot be established, the client address is blocked", 1, {0}},
    {OSTREL_REMOTECALLBACK, "OSTREL_REMOTECALLBACK", nullptr, 0, {}},
    {OSTREL_REMOTECALLBACKERR, "OSTREL_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", 1, {0}},
    {OSTREL_REMOTEVERSION, "OSTREL_REMOTEVERSION", "A call to the database server at '%s' failed, the client engine version does not match the server", 1, {0}},
    {OSTREL_REMOTEINVLOGIN, "OSTREL_REMOTEINVLOGIN", "A connection to the database server at '%s' cannot be established, the login information provided is invalid", 1, {0}},
    {OSTREL_REMOTENOTAUTH, "OSTREL_REMOTENOTAUTH", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", 3, {1, 2, 0}},
    {OSTREL_REMOTENOTADMIN, "OSTREL_REMOTENOTADMIN", "The user '%s' is not authorized to perform administration functions on the database server at '%s'", 2, {1, 0}},
    {OSTREL_REMOTEINVUSER, "OSTREL_REMOTEINVUSER", "The user name is either invalid or blank", 1, {0}},
    {OSTREL_REMOTENOUSER, "OSTREL_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", 2, {1, 0}},
    {OSTREL_REMOTEDUPUSER, "OSTREL_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", 2, {1, 0}},
    {OSTREL_REMOTEINVDB, "OSTREL_REMOTEINVDB", "The database name or directory is either invalid or blank", 1, {0}},
    {OSTREL_REMOTENODB, "OSTREL_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", 2, {2, 0}},
    {OSTREL_REMOTEDUPDB, "OSTREL_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", 2, {2, 0}},
    {OSTREL_REMOTEINVDBUSER, "OSTREL_REMOTEINVDBUSER", "The database user name is either invalid or blank", 1, {0}},
    {OSTREL_REMOTENODBUSER, "OSTREL_REMOTENODBUSER", "The database user '%s' does not exist for the database '%s' on the database server at '%s'", 3, {1, 2, 0}},
    {OSTREL_REMOTEDUPDBUSER, "OSTREL_REMOTEDUPDBUSER", "The database user '%s' already exists for the database '%s' on the database server at '%s'", 3, {1, 2, 0}},
    {OSTREL_REMOTEINVREQUEST, "OSTREL_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'", 1, {0}},
    {OSTREL_IMPORTERROR, "OSTREL_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", 2, {3, 6}},
    {OSTREL_EXPORTERROR, "OSTREL_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", 2, {3, 6}},
    {OSTREL_SQLPARSE, "OSTREL_SQLPARSE", "SQL error - %s", 1, {6}},
    {OSTREL_OLDVERSION, "OSTREL_OLDVERSION", "The table '%s' is not the correct version", 1, {3}},
    {OSTREL_SEARCHCOLREQD, "OSTREL_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", 3, {4, 5, 3}},
    {OSTREL_TABLEEXISTS, "OSTREL_TABLEEXISTS", "The table '%s' already exists", 1, {3}},
    {OSTREL_COMPRESS, "OSTREL_COMPRESS", "Error compressing data", 0, {}},
    {OSTREL_UNCOMPRESS, "OSTREL_UNCOMPRESS", "Error uncompressing data", 0, {}},
    {OSTREL_CANNOTLOADLDDRV, "OSTREL_CANNOTLOADLDDRV", "The language driver for the table '%s' is not available or installed", 1, {3}},};

// Linear scan that returns the first row whose code matches, or nullptr for a code the table
// lacks. Both Message and GetErrorName treat nullptr as an unknown code.
const TErrorRow* FindRow(TEngineErrorCode code) {
  for (const auto& row : kErrorRows)
    if (row.code == code) return &row;
  return nullptr;
}

// Function-local static, so it is created once on first use, in a thread-safe way. It guards every
// read and write of LastError().
std::mutex& ErrorLock() {
  static std::mutex lock;
  return lock;
}

// The last error reported through ReportEngineError. It is shared by all threads and must only be
// touched while ErrorLock() is held.
TEngineErrorInfo& LastError() {
  static TEngineErrorInfo info;
  return info;
}

// Returns at most max leading bytes of text. A shorter text comes back whole, and an empty text
// gives an empty string.
std::string Cut(std::string_view text, size_t max) {
  return std::string(text.substr(0, std::min(text.size(), max)));
}

// 24 bytes hold any int64_t in decimal, which is at most 20 characters with the sign, so to_chars
// cannot run out of room here. res.ptr marks the end of the digits written.
std::string Decimal(int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

// When from_chars fails, for example on an empty, non-numeric or out-of-range text, it leaves
// value untouched, so the result is 0. Parsing stops at the first non-digit, so "12abc" gives 12.
int32_t ParseDecimal(const std::string& text) {
  int32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Text returned by Message for a code missing from kErrorRows or for a row with a null template,
// such as OSTREL_NONE.
constexpr const char* kUnknown = "An unknown error occurred";

}  // namespace

// Numbers 0 up to kErrorContextCount-1 return the stored context texts. ctxOSCode and
// ctxSocketCode return the numeric codes as decimal text. Any other number returns an empty
// string, so the matching '%s' in a template becomes empty.
std::string TEngineErrorInfo::Item(int item) const {
  if (item >= 0 && item < static_cast<int>(kErrorContextCount)) return Context[item];
  if (item == ctxOSCode) return Decimal(OSCode);
  if (item == ctxSocketCode) return Decimal(SocketCode);
  return {};
}

// Walks the template one character at a time. Each "%s" is replaced by the next context item from
// row->args, and any other character, including a lone '%', is copied literally. For example,
// OSTREL_KEYVIOL with Index "ix1" and Table "orders" gives "Duplicate key found in the index 'ix1'
// of the table 'orders'". The result is at most 254 characters.
std::string TEngineErrorInfo::Message() const {
  const TErrorRow* row = FindRow(Code);
  if (row == nullptr || row->pattern == nullptr) return kUnknown;
  std::string out;
  int next = 0;
  for (const char* p = row->pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      // next still advances past the argument count, so every later place also stays empty instead
      // of reusing an item.
      if (next < row->argCount) out += Item(row->args[next]);
      ++next;
      ++p;
    } else {
      out += *p;
    }
  }
  // A server that does not take a login says why (too many attempts, its
  // places taken, the time run out): the text alone would mislead.
  if (Code == OSTREL_REMOTENOLOGIN && !Context[ctxText].empty()) out += ": " + Context[ctxText];
  out = Cut(out, 255);
  return Cut(out, 254);
}

// The base message has the form "Ostrel Engine Error # <code> <message>", for example "Ostrel
// Engine Error # <n> Table 'orders' does not exist". The OS and socket codes pass through Item's
// decimal text and ParseDecimal, so any value that does not parse as an int32 is stored as 0. The
// full info record is also kept in info_.
EOstrelEngineError::EOstrelEngineError(const TEngineErrorInfo& info)
    : EDatabaseError("Ostrel Engine Error # " + Decimal(info.Code) + " " + info.Message()),
      ErrorCode(info.Code),
      ErrorOSCode(ParseDecimal(info.Item(ctxOSCode))),
      ErrorSocketCode(ParseDecimal(info.Item(ctxSocketCode))),
      ErrorServer(info.Context[ctxServer]),
      ErrorUser(info.Context[ctxUser]),
      ErrorDatabase(info.Context[ctxDatabase]),
      ErrorTable(info.Context[ctxTable]),
      ErrorField(info.Context[ctxField]),
      ErrorIndex(info.Context[ctxIndex]),
      ErrorText(info.Context[ctxText]),
      info_(info) {}

// Always throws and never returns. The stored last error is replaced before the throw, so a
// handler can read it back with GetLastErrorInfo.
void ReportEngineError(TEngineErrorCode code, const TErrorContext& context) {
  // Read both error values before anything can change them.
  const int socketCode = platform::os::GetLastSocketError();
  const int osCode = platform::os::GetLastOsError();
  TEngineErrorInfo info;
  info.Code = code;
  info.OSCode = osCode;
  info.SocketCode = socketCode;
  // Gathers the context members in the same order as the Context slots. This order is what gives
  // the item numbers in kErrorRows their meaning.
  const std::string_view texts[kErrorContextCount] = {context.Server, context.User,  context.Database,
                                                      context.Table,  context.Field, context.Index,
                                                      context.Text};
  // Each text is cut to kErrorContextMaxLen bytes before it is stored, so an oversized name or
  // server text cannot grow the stored record.
  for (size_t i = 0; i < kErrorContextCount; ++i) info.Context[i] = Cut(texts[i], kErrorContextMaxLen);
  {
    std::lock_guard<std::mutex> hold(ErrorLock());
    LastError() = info;
  }
  throw EOstrelEngineError(info);
}

// Only Database and Table are set, and the other context members keep their defaults. Any
// table-related '%s' is filled, and a server or user place in a template comes out empty.
void ReportTableError(TEngineErrorCode code, std::string_view table, std::string_view database) {
  ReportEngineError(code, {.Database = database, .Table = table});
}

// Throws with a new code but with the context and OS/socket codes of the last reported error. It
// does not update the stored record, so a later GetLastErrorCode still returns the earlier code.
void RaiseEngineError(TEngineErrorCode code) {
  TEngineErrorInfo info = GetLastErrorInfo();
  info.Code = code;
  throw EOstrelEngineError(info);
}

TEngineErrorCode GetLastErrorCode() {
  std::lock_guard<std::mutex> hold(ErrorLock());
  return LastError().Code;
}

// Returns a copy made under the lock, so callers can format it without holding ErrorLock().
TEngineErrorInfo GetLastErrorInfo() {
  std::lock_guard<std::mutex> hold(ErrorLock());
  return LastError();
}

// Reads from the last reported error. With nothing reported yet, it returns whatever the
// default-constructed record holds.
std::string GetErrorContextItem(int item) { return GetLastErrorInfo().Item(item); }

// Formats the template of code with the last reported context. For example, after
// ReportTableError(OSTREL_EOF, "orders", db), GetErrorMessage(OSTREL_RECNOTFOUND) gives "Record
// not found in the table 'orders'".
std::string GetErrorMessage(TEngineErrorCode code) {
  TEngineErrorInfo info = GetLastErrorInfo();
  info.Code = code;
  return info.Message();
}

// Returns an empty string for a code missing from kErrorRows.
std::string GetErrorName(TEngineErrorCode code) {
  const TErrorRow* row = FindRow(code);
  return row ? row->name : std::string();
}

// Any exception that is not an EOstrelEngineError, such as a std::bad_alloc, is reported as
// OSTREL_OSUNKNOWN rather than OSTREL_NONE.
TEngineErrorCode ErrorCodeOf(const std::exception& e) {
  if (auto* engine = dynamic_cast<const EOstrelEngineError*>(&e)) return engine->ErrorCode;
  return OSTREL_OSUNKNOWN;
}

}  // namespace ostrel
