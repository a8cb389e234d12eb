// Engine error codes, the last-error record and the engine's exception.
//
// Every failure inside the engine, whatever layer finds it (files, tables,
// cursors, filters, expressions, SQL, the remote client), goes through
// ReportEngineError: it fills the process-wide last-error record under the
// engine's error lock and throws EOstrelEngineError. The exception carries a
// full copy of the context, so a thread that serves several sessions reads its
// own failure from the exception, never another thread's from the record.
//
// This library sits below the storage layer so that every layer raises the
// same exception directly.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/data/DatabaseError.h"

namespace ostrel {

using TEngineErrorCode = uint16_t;

inline constexpr TEngineErrorCode OSTREL_NONE = 0;
inline constexpr TEngineErrorCode OSTREL_BOF = 8705;
inline constexpr TEngineErrorCode OSTREL_EOF = 8706;
inline constexpr TEngineErrorCode OSTREL_KEYORRECDELETED = 8708;
inline constexpr TEngineErrorCode OSTREL_NOCURRREC = 8709;
inline constexpr TEngineErrorCode OSTREL_RECNOTFOUND = 8710;
inline constexpr TEngineErrorCode OSTREL_ENDOFBLOB = 8711;
inline constexpr TEngineErrorCode OSTREL_HEADERCORRUPT = 8961;
inline constexpr TEngineErrorCode OSTREL_FILECORRUPT = 8962;
inline constexpr TEngineErrorCode OSTREL_MEMOCORRUPT = 8963;
inline constexpr TEngineErrorCode OSTREL_INDEXCORRUPT = 8965;
inline constexpr TEngineErrorCode OSTREL_READERR = 9217;
inline constexpr TEngineErrorCode OSTREL_WRITEERR = 9218;
inline constexpr TEngineErrorCode OSTREL_FILEDELETEFAIL = 9220;
inline constexpr TEngineErrorCode OSTREL_FILENOACCESS = 9221;
inline constexpr TEngineErrorCode OSTREL_RECTOOBIG = 9477;
inline constexpr TEngineErrorCode OSTREL_TABLEFULL = 9479;
inline constexpr TEngineErrorCode OSTREL_INTERNALLIMIT = 9482;
inline constexpr TEngineErrorCode OSTREL_INDEXLIMIT = 9487;
inline constexpr TEngineErrorCode OSTREL_FLDLIMIT = 9492;
inline constexpr TEngineErrorCode OSTREL_OPENBLOBLIMIT = 9494;
inline constexpr TEngineErrorCode OSTREL_BLOBLIMIT = 9498;
inline constexpr TEngineErrorCode OSTREL_KEYVIOL = 9729;
inline constexpr TEngineErrorCode OSTREL_MINVALERR = 9730;
inline constexpr TEngineErrorCode OSTREL_MAXVALERR = 9731;
inline constexpr TEngineErrorCode OSTREL_REQDERR = 9732;
inline constexpr TEngineErrorCode OSTREL_OUTOFRANGE = 9985;
inline constexpr TEngineErrorCode OSTREL_PRIMARYKEYREDEFINE = 9993;
inline constexpr TEngineErrorCode OSTREL_INVALIDBLOBOFFSET = 9998;
inline constexpr TEngineErrorCode OSTREL_INVALIDFLDTYPE = 10000;
inline constexpr TEngineErrorCode OSTREL_INVALIDVCHKSTRUCT = 10006;
inline constexpr TEngineErrorCode OSTREL_INDEXNAMEREQUIRED = 10010;
inline constexpr TEngineErrorCode OSTREL_INVALIDPASSWORD = 10015;
inline constexpr TEngineErrorCode OSTREL_INVALIDINDEXNAME = 10022;
inline constexpr TEngineErrorCode OSTREL_INVALIDIDXDESC = 10023;
inline constexpr TEngineErrorCode OSTREL_INVALIDKEY = 10026;
inline constexpr TEngineErrorCode OSTREL_INDEXEXISTS = 10027;
inline constexpr TEngineErrorCode OSTREL_INVALIDBLOBLEN = 10029;
inline constexpr TEngineErrorCode OSTREL_INVALIDBLOBHANDLE = 10030;
inline constexpr TEngineErrorCode OSTREL_TABLEOPEN = 10031;
inline constexpr TEngineErrorCode OSTREL_INVALIDFIELDNAME = 10038;
inline constexpr TEngineErrorCode OSTREL_NOSUCHFILTER = 10050;
inline constexpr TEngineErrorCode OSTREL_INVALIDFILTER = 10051;
inline constexpr TEngineErrorCode OSTREL_INVALIDINDEXDELETE = 10055;
inline constexpr TEngineErrorCode OSTREL_LOCKED = 10241;
inline constexpr TEngineErrorCode OSTREL_UNLOCKFAILED = 10242;
inline constexpr TEngineErrorCode OSTREL_LOCKTIMEOUT = 10249;
inline constexpr TEngineErrorCode OSTREL_NEEDEXCLACCESS = 10253;
inline constexpr TEngineErrorCode OSTREL_RECLOCKFAILED = 10258;
inline constexpr TEngineErrorCode OSTREL_NOTSUFFTABLERIGHTS = 10498;
inline constexpr TEngineErrorCode OSTREL_NOTABLOB = 10753;
inline constexpr TEngineErrorCode OSTREL_NOTINITIALIZED = 10758;
inline constexpr TEngineErrorCode OSTREL_OSENOENT = 11010;
inline constexpr TEngineErrorCode OSTREL_OSEMFILE = 11012;
inline constexpr TEngineErrorCode OSTREL_OSEACCES = 11013;
inline constexpr TEngineErrorCode OSTREL_OSEBADF = 11014;
inline constexpr TEngineErrorCode OSTREL_OSENOMEM = 11016;
inline constexpr TEngineErrorCode OSTREL_OSEINVMEM = 11017;
inline constexpr TEngineErrorCode OSTREL_OSENODEV = 11023;
inline constexpr TEngineErrorCode OSTREL_OSENOTSAM = 11025;
inline constexpr TEngineErrorCode OSTREL_OSUNKNOWN = 11047;
inline constexpr TEngineErrorCode OSTREL_REMOTECOMMLOST = 11276;
// A resume refused because the server already freed the session after its
// grace (or never had it): the user has to log in again, not fix a password.
inline constexpr TEngineErrorCode OSTREL_REMOTESESSIONEXPIRED = 11278;
inline constexpr TEngineErrorCode OSTREL_REMOTEUNKNOWN = 11279;
inline constexpr TEngineErrorCode OSTREL_REMOTECONNECT = 11280;
inline constexpr TEngineErrorCode OSTREL_REMOTENOLOGIN = 11281;
inline constexpr TEngineErrorCode OSTREL_REMOTEMAXCONNECT = 11282;
inline constexpr TEngineErrorCode OSTREL_REMOTEADDRESSBLOCK = 11283;
inline constexpr TEngineErrorCode OSTREL_REMOTECALLBACK = 11284;
inline constexpr TEngineErrorCode OSTREL_REMOTECALLBACKERR = 11285;
inline constexpr TEngineErrorCode OSTREL_REMOTEVERSION = 11286;
inline constexpr TEngineErrorCode OSTREL_REMOTEINVLOGIN = 11287;
inline constexpr TEngineErrorCode OSTREL_REMOTENOTAUTH = 11288;
inline constexpr TEngineErrorCode OSTREL_REMOTENOTADMIN = 11289;
inline constexpr TEngineErrorCode OSTREL_REMOTEINVUSER = 11290;
inline constexpr TEngineErrorCode OSTREL_REMOTENOUSER = 11291;
inline constexpr TEngineErrorCode OSTREL_REMOTEDUPUSER = 11292;
inline constexpr TEngineErrorCode OSTREL_REMOTEINVDB = 11293;
inline constexpr TEngineErrorCode OSTREL_REMOTENODB = 11294;
inline constexpr TEngineErrorCode OSTREL_REMOTEDUPDB = 11295;
inline constexpr TEngineErrorCode OSTREL_REMOTEINVDBUSER = 11296;
inline constexpr TEngineErrorCode OSTREL_REMOTENODBUSER = 11297;
inline constexpr TEngineErrorCode OSTREL_REMOTEDUPDBUSER = 11298;
inline constexpr TEngineErrorCode OSTREL_REMOTEINVREQUEST = 11299;
inline constexpr TEngineErrorCode OSTREL_IMPORTERROR = 11300;
inline constexpr TEngineErrorCode OSTREL_EXPORTERROR = 11301;
inline constexpr TEngineErrorCode OSTREL_SQLPARSE = 11949;
inline constexpr TEngineErrorCode OSTREL_OLDVERSION = 12035;
inline constexpr TEngineErrorCode OSTREL_SEARCHCOLREQD = 12292;
inline constexpr TEngineErrorCode OSTREL_TABLEEXISTS = 13060;
inline constexpr TEngineErrorCode OSTREL_COMPRESS = 15001;
inline constexpr TEngineErrorCode OSTREL_UNCOMPRESS = 15002;
inline constexpr TEngineErrorCode OSTREL_CANNOTLOADLDDRV = 15878;

// Context item numbers of the last-error record.
enum TErrorContextItem : int {
  ctxServer = 0,
  ctxUser = 1,
  ctxDatabase = 2,
  ctxTable = 3,
  ctxField = 4,
  ctxIndex = 5,
  ctxText = 6,
  ctxOSCode = 7,
  ctxSocketCode = 8,
};

inline constexpr size_t kErrorContextCount = 7;
inline constexpr size_t kErrorContextMaxLen = 255;

// The last-error record: code, the OS and socket errors taken at the moment of
// the report, and the seven context texts (server, user, database, table,
// field, index, text), each at most 255 bytes.
struct TEngineErrorInfo {
  TEngineErrorCode Code = 0;
  int32_t OSCode = 0;
  int32_t SocketCode = 0;
  std::array<std::string, kErrorContextCount> Context;

  // Items 0..6 are the texts, 7 and 8 the OS and socket codes in decimal;
  // anything else is empty.
  std::string Item(int item) const;
  // The code's template filled from this record; at most 254 bytes.
  std::string Message() const;
};

class EOstrelEngineError : public platform::data::EDatabaseError {
 public:
  explicit EOstrelEngineError(const TEngineErrorInfo& info);

  TEngineErrorCode ErrorCode;
  int32_t ErrorOSCode;
  int32_t ErrorSocketCode;
  std::string ErrorServer;
  std::string ErrorUser;
  std::string ErrorDatabase;
  std::string ErrorTable;
  std::string ErrorField;
  std::string ErrorIndex;
  std::string ErrorText;

  // The whole context as reported, for code that wants to re-report it.
  const TEngineErrorInfo& Info() const { return info_; }

 private:
  TEngineErrorInfo info_;
};

// The context texts of one report, each member one item of the last-error
// record. A call site names the items it fills (designated initialisers, in
// this order) and leaves the rest empty:
//   ReportEngineError(OSTREL_KEYVIOL, {.Database = db, .Table = name, .Index = index});
// The members only view the caller's texts: build the context in the call,
// never keep one beyond the statement whose temporaries it views.
struct TErrorContext {
  std::string_view Server = {};
  std::string_view User = {};
  std::string_view Database = {};
  std::string_view Table = {};
  std::string_view Field = {};
  std::string_view Index = {};
  std::string_view Text = {};
};

// Records the failure (clearing every member of the previous one) and throws
// EOstrelEngineError. The OS code is the calling thread's last OS-layer error,
// the socket code its last socket error. Texts longer than 255 bytes are cut.
[[noreturn]] void ReportEngineError(TEngineErrorCode code, const TErrorContext& context = {});

// Shorthand for the common case of a failure that names a table (and its database).
[[noreturn]] void ReportTableError(TEngineErrorCode code, std::string_view table,
                                   std::string_view database = {});

// Throws an EOstrelEngineError for the code from the current last-error record
// (a caller that did not report first gets the previous report's context).
[[noreturn]] void RaiseEngineError(TEngineErrorCode code);

// Code of the last report, read under the error lock.
TEngineErrorCode GetLastErrorCode();
// A copy of the last-error record, read under the error lock.
TEngineErrorInfo GetLastErrorInfo();
// Item 0..6: that context text; 7: OS code; 8: socket code; else empty.
std::string GetErrorContextItem(int item);
// The message of a code filled from the last-error record; at most 254 bytes.
std::string GetErrorMessage(TEngineErrorCode code);
// The constant name of a code ("OSTREL_KEYVIOL"), empty for unknown numbers.
std::string GetErrorName(TEngineErrorCode code);
// ErrorCode of an EOstrelEngineError; OSTREL_OSUNKNOWN for any other exception.
TEngineErrorCode ErrorCodeOf(const std::exception& e);

}  // namespace ostrel
