/*
 * Maps client handles to local data cursors and serves each remote cursor request. Most requests
 * follow one path: look up the entry, put the cursor back at the position the client sent (At,
 * then Reposition), run the engine call, and end the reply with the cursor state. WriteCursorState
 * keeps the key, BOF and EOF it sent in the entry, so a later request carrying that same position
 * skips the move. tables_ counts opens and user cursors per shared table object, and those counts
 * decide whether an open reply carries the header images. Each path that ends a counted cursor
 * calls Uncount, so the counts match the client's. Adopted entries wrap a statement's cursor
 * without owning it.
 */
#include "server/ServerCursors.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdint>
#include <exception>
#include <utility>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/engine/wire/RemoteCursorCalls.h"
#include "db/storage/DataFile.h"
#include "db/storage/DataHeader.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/IndexFile.h"
#include "db/storage/BlobFile.h"
#include "db/storage/Scrambler.h"
#include "server/ServerBlobs.h"
#include "server/ServerCallbacks.h"

namespace ostrel::server {
namespace {

// The data header keeps its last update as days minus this; the wire
// carries the plain day count.
constexpr double kLastUpdateBias = 693594.0;

// Reports OSTREL_REMOTEINVREQUEST with the given text and never returns, so callers go on as if
// the check passed (Find dereferences the iterator right after it).
[[noreturn]] void Refuse(const std::string& text) {
  ReportEngineError(OSTREL_REMOTEINVREQUEST, {.Text = text});
}

// Whether the session knows the stored password of an encrypted header.
bool SessionKnowsPassword(TDataCursor& cursor, const TDataHeader& header) {
  // The stored password is decrypted in place with the session's text seeds, then compared with
  // the session's known passwords. The local copy is zeroed before returning so the decrypted text
  // does not stay in the string's buffer.
  std::string password = ReadShortString(header.Data() + TDataHeader::kPassword, TDataHeader::kPasswordLength);
  DecryptBuffer(password.data(), static_cast<uint32_t>(password.size()),
                cursor.DataSession().StorageSettings().ScramblerSeeds.Text);
  const bool known = cursor.DataSession().HasPassword(password);
  std::fill(password.begin(), password.end(), '\0');
  return known;
}

}  // namespace

// One handle's state: the cursor, the directory it was made on, its counting key in tables_, and
// the last position written to the client.
struct TServerCursors::TEntry {
  std::unique_ptr<TDataCursor> Cursor;
  // The directory given at Create, Clone or Adopt time; DirectoryOf, the table-open error text and
  // FreeOn use it.
  TDataDirectory* Directory = nullptr;
  std::string TableKey;  // set while counted in tables_
  // The position last sent to the client: a read that carries another one
  // (a resend after a lost reply, or a client that moved on its own) puts
  // the cursor back there first.
  bool Sent = false;
  // Reused by every WriteCursorState call, so it holds the last key sent and its capacity is kept
  // between records.
  std::vector<uint8_t> SentKey;
  bool SentBof = false;
  bool SentEof = false;
  // A statement's result cursor: never closed or deleted here.
  bool Borrowed = false;
  // A borrowed cursor is released from the unique_ptr rather than deleted, because its statement
  // owns it.
  ~TEntry() {
    if (Borrowed) (void)Cursor.release();
  }
};

TServerCursors::TServerCursors() = default;

// Only owned, open cursors are closed here. Close errors are swallowed because a destructor must
// not throw. The map then destroys the entries, and borrowed ones are released, not deleted.
TServerCursors::~TServerCursors() {
  for (auto& [handle, entry] : cursors_) {
    try {
      if (!entry->Borrowed && entry->Cursor->IsOpen()) entry->Cursor->CloseCursor();
    } catch (const std::exception&) {
      // The cursor goes regardless; its destructor closes what is left.
    }
  }
}

// The single gate for handles: an unknown or already freed handle is refused before any cursor is
// touched.
TServerCursors::TEntry& TServerCursors::Find(int32_t handle) {
  const auto it = cursors_.find(handle);
  if (it == cursors_.end()) Refuse("unknown cursor handle");
  return *it->second;
}

TDataDirectory& TServerCursors::DirectoryOf(int32_t handle) {
  return *Find(handle).Directory;
}

TDataCursor& TServerCursors::CursorOf(int32_t handle) {
  return *Find(handle).Cursor;
}

// Like CursorOf, but refuses a closed cursor; most navigation and record calls go through here or
// through At.
TDataCursor& TServerCursors::OpenCursorOf(int32_t handle) {
  TEntry& entry = Find(handle);
  if (!entry.Cursor->IsOpen()) Refuse("the cursor is not open");
  return *entry.Cursor;
}

// Handles count up from 1 per session and are never handed out twice, even after Free. The new
// cursor stays closed and uncounted until Open.
int32_t TServerCursors::Create(TDataDirectory& directory) {
  auto entry = std::make_unique<TEntry>();
  entry->Cursor = std::make_unique<TDataCursor>(directory);
  entry->Directory = &directory;
  const int32_t handle = nextHandle_++;
  cursors_[handle] = std::move(entry);
  return handle;
}

// The address of the shared table object, as a decimal string. Two cursors on the same table
// object get the same key and share one TTableCounts; for example, a second open makes Opens 2.
std::string TServerCursors::TableKey(const TEntry& entry) const {
  const TDataTable& table = entry.Cursor->SharedTable();
  return std::to_string(reinterpret_cast<uintptr_t>(&table));
}

// An empty key means the entry is not counted (never opened, or already uncounted), so a second
// call does nothing. The table's counts are dropped once Opens reaches 0.
void TServerCursors::Uncount(TEntry& entry) {
  if (entry.TableKey.empty()) return;
  const auto it = tables_.find(entry.TableKey);
  if (it != tables_.end()) {
    if (it->second.Opens > 0) --it->second.Opens;
    if (it->second.UserCursors > 0) --it->second.UserCursors;
    if (it->second.Opens == 0) tables_.erase(it);
  }
  entry.TableKey.clear();
}

// The options are set before OpenCursor, and the cursor is counted only after the open succeeds.
// If the reply fails, the count is undone and the cursor closed before rethrowing, so a failed
// open leaves no table counted or open.
void TServerCursors::Open(int32_t handle, const std::string& tableName, const TCursorOpenMode& mode,
                          int64_t clientVersion, TRemoteWriter& reply) {
  TEntry& entry = Find(handle);
  TDataCursor& cursor = *entry.Cursor;
  // Opening an already open cursor raises OSTREL_TABLEOPEN, naming the database and table.
  if (cursor.IsOpen())
    ReportEngineError(OSTREL_TABLEOPEN, {.Database = entry.Directory->GetDatabaseName(), .Table = tableName});
  cursor.SetTableName(tableName);
  cursor.SetExclusive(mode.Exclusive);
  cursor.SetReadOnly(mode.ReadOnly);
  cursor.SetInMemory(mode.InMemory);
  // An encrypted table's password is asked of the client.
  if (callbacks_ != nullptr) cursor.SetPasswordCallback(callbacks_, &TClientCallbacks::PasswordThunk);
  cursor.OpenCursor();
  try {
    entry.TableKey = TableKey(entry);
    TTableCounts& counts = tables_[entry.TableKey];
    ++counts.Opens;
    ++counts.UserCursors;
    // Decided from the counts just incremented, by the same rule the client applies to its own
    // counts, so both sides agree whether headers follow.
    if (TRemoteCursorCalls::OpenReplyHasHeaders(clientVersion, counts.Opens, counts.UserCursors, false, false)) {
      WriteHeaders(cursor, clientVersion, reply);
    }
    WriteCursorState(entry, reply, nullptr);
    // The current index number ends the open reply, after the state.
    reply.AddUInt8(cursor.CurrentIndexNo());
  } catch (...) {
    Uncount(entry);
    try {
      cursor.CloseCursor();
    } catch (const std::exception&) {
    }
    throw;
  }
}

// The source is first put at the client's position so the clone copies that record. The clone's
// handle is taken and written before its reply. The entry enters cursors_ only after the reply
// succeeds; on failure its count is undone and the clone is destroyed with the unique_ptr, and the
// handle number stays used.
void TServerCursors::Clone(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                           int64_t clientVersion, TRemoteWriter& reply) {
  TDataCursor& source = At(handle, key, bof, eof);
  auto entry = std::make_unique<TEntry>();
  entry->Cursor = source.CloneCursor();
  entry->Directory = Find(handle).Directory;
  TDataCursor& cursor = *entry->Cursor;
  const int32_t cloneHandle = nextHandle_++;
  reply.AddInt32(cloneHandle);
  entry->TableKey = TableKey(*entry);
  TTableCounts& counts = tables_[entry->TableKey];
  ++counts.Opens;
  ++counts.UserCursors;
  try {
    if (TRemoteCursorCalls::OpenReplyHasHeaders(clientVersion, counts.Opens, counts.UserCursors, false, false)) {
      WriteHeaders(cursor, clientVersion, reply);
    }
    WriteCursorState(*entry, reply, nullptr);
    reply.AddUInt8(cursor.CurrentIndexNo());
  } catch (...) {
    Uncount(*entry);
    throw;
  }
  cursors_[cloneHandle] = std::move(entry);
}

// Written in the order the client reads: the cursor's read-only flag (clients from 30800), the
// table's read-only attribute, the data header image, one descriptor per field, the index header,
// then the blob file's change count (0 without a blob file).
void TServerCursors::WriteHeaders(TDataCursor& cursor, int64_t clientVersion, TRemoteWriter& reply) {
  const TDataTable& table = cursor.SharedTable();
  if (clientVersion >= 30800) reply.AddBool(cursor.ReadOnly());
  reply.AddBool(table.ReadOnlyAttribute());
  TDataFile& data = cursor.DataFileObject();
  reply.AddItem(data.Header().Data(), kDataHeaderSize);
  // Field positions are 1-based; a missing descriptor refuses the request mid-reply.
  for (uint16_t position = 1; position <= data.GetFieldCount(); ++position) {
    TFieldDesc desc;
    if (!data.GetFieldDesc(position, desc)) Refuse("a field descriptor is missing");
    reply.AddItem(desc.Data(), kFieldDescSize);
  }
  // The whole index header: the client's cursor builds keys, compares them
  // and lists the indexes from its descriptors.
  reply.AddItem(cursor.IndexFileObject().Header().Bytes.data(), kIndexHeaderSize);
  reply.AddInt32(table.HasBlobFile() ? cursor.BlobFileObject().GetChangeCount() : 0);
}

// The state is: record number, physical record number, record count, the data header's next record
// number minus one, last auto-increment, last update, the index file's record count, the current
// key, BOF and EOF. Sent is cleared while the key is built, so a throw leaves no stale sent
// position for Reposition to trust.
void TServerCursors::WriteCursorState(TEntry& entry, TRemoteWriter& reply, const uint8_t* record) {
  TDataCursor& cursor = *entry.Cursor;
  reply.AddInt32(cursor.GetRecNo());
  const uint32_t recordNumber = cursor.GetCurrentRecordNumber();
  reply.AddInt32(static_cast<int32_t>(recordNumber));
  reply.AddInt32(cursor.GetRecordCount());
  // The change state: the data file's counters and the live record count.
  const TDataHeader& header = cursor.DataFileObject().Header();
  reply.AddInt32(static_cast<int32_t>(header.NextRecord() - 1));
  reply.AddInt32(header.LastAutoInc());
  // The bias is added back so the client gets the plain day count.
  const double lastUpdate = header.LastUpdate() + kLastUpdateBias;
  reply.AddItem(&lastUpdate, sizeof lastUpdate);
  reply.AddInt32(static_cast<int32_t>(cursor.IndexFileObject().GetRecordCount()));
  // The current key: the record number in natural order (index 255, or 0
  // on a table without a primary index), else the index's key of the
  // record stood on (zeros at a crack).
  // Built where it is kept: a read-ahead reply writes a state per record,
  // and a key of its own each time cost an allocation per record.
  entry.Sent = false;
  std::vector<uint8_t>& key = entry.SentKey;
  key.assign(cursor.GetCurrentKeyLength(), 0);
  if (cursor.IsNaturalOrder()) {
    // In natural order the key is the record number, least significant byte first, in at most its
    // first four bytes; for example, record 258 gives 02 01 00 00.
    for (size_t i = 0; i < key.size() && i < 4; ++i) key[i] = static_cast<uint8_t>(recordNumber >> (8 * i));
  } else if (record != nullptr) {
    // With an image already read (read-ahead, Find, CloneCurRecord), the key is built from it
    // without a second read.
    cursor.BuildKey(record, key.data());
  } else if (recordNumber != 0 && !cursor.Bof() && !cursor.Eof()) {
    // Otherwise the current record is read without a lock. If that read fails, the key stays all
    // zeros, as at a crack.
    std::vector<uint8_t> current(cursor.GetRecordSize());
    if (cursor.GetCurRecord(current.data(), false) == 0) cursor.BuildKey(current.data(), key.data());
  }
  reply.AddItem(key.data(), key.size());
  // Marked sent only once the key is fully built and written, together with the flags that follow.
  entry.Sent = true;
  entry.SentBof = cursor.Bof();
  entry.SentEof = cursor.Eof();
  reply.AddBool(entry.SentBof);
  reply.AddBool(entry.SentEof);
}

// Nothing moves when the position equals the one last sent. Otherwise BOF wins over EOF, and both
// win over the key. A natural-order key is decoded as WriteCursorState encoded it; for example, 05
// 00 00 00 goes to record 5. A zero, or a value above INT32_MAX, is refused. An index key goes
// through GotoKey.
void TServerCursors::Reposition(TEntry& entry, const std::vector<uint8_t>& key, bool bof, bool eof) {
  if (entry.Sent && key == entry.SentKey && bof == entry.SentBof && eof == entry.SentEof) return;
  TDataCursor& cursor = *entry.Cursor;
  if (bof) {
    cursor.SetToBegin();
  } else if (eof) {
    cursor.SetToEnd();
  } else if (cursor.IsNaturalOrder()) {
    uint32_t recordNumber = 0;
    for (size_t i = 0; i < 4; ++i) recordNumber |= uint32_t{key[i]} << (8 * i);
    if (recordNumber == 0 || recordNumber > INT32_MAX) Refuse("the position names no record");
    cursor.SetToRecordNumber(static_cast<int32_t>(recordNumber));
  } else {
    cursor.GotoKey(key.data(), true, false);
  }
}

// A closed cursor is left as it is. Filter handles are forgotten first. A borrowed cursor is
// neither uncounted nor closed here; its count stays until Free or Forget.
void TServerCursors::Close(int32_t handle) {
  TEntry& entry = Find(handle);
  if (!entry.Cursor->IsOpen()) return;
  ForgetFilters(handle);
  if (entry.Borrowed) return;
  Uncount(entry);
  entry.Cursor->CloseCursor();
}

// The entry is moved out before the map slot is erased, so the reference `entry` still points at
// the object `owned` keeps alive. The borrowed case is handled by TEntry's destructor when `owned`
// goes.
void TServerCursors::Free(int32_t handle) {
  TEntry& entry = Find(handle);
  std::unique_ptr<TEntry> owned = std::move(cursors_[handle]);
  cursors_.erase(handle);
  ForgetFilters(handle);
  Uncount(entry);
  if (!owned->Borrowed && owned->Cursor->IsOpen()) owned->Cursor->CloseCursor();
}

// The unique_ptr holds a cursor it must never delete; Borrowed makes ~TEntry release it. The
// cursor is counted at once, since the statement's cursor is already open.
int32_t TServerCursors::Adopt(TDataCursor& cursor) {
  auto entry = std::make_unique<TEntry>();
  entry->Cursor.reset(&cursor);
  entry->Borrowed = true;
  entry->Directory = &cursor.Directory();
  // Counted as the client's table object counts its cursor.
  entry->TableKey = TableKey(*entry);
  TTableCounts& counts = tables_[entry->TableKey];
  ++counts.Opens;
  ++counts.UserCursors;
  const int32_t handle = nextHandle_++;
  cursors_[handle] = std::move(entry);
  return handle;
}

// Unlike the other calls, an unknown handle is ignored here. The entry is uncounted and erased
// without closing its cursor, which stays with the statement.
void TServerCursors::Forget(int32_t handle) {
  const auto it = cursors_.find(handle);
  if (it == cursors_.end()) return;
  Uncount(*it->second);
  cursors_.erase(it);
}

// Reads the counts Adopt left for this table and writes the same reply Open writes after its open.
void TServerCursors::WriteOpenReply(int32_t handle, int64_t clientVersion, TRemoteWriter& reply) {
  TEntry& entry = Find(handle);
  TDataCursor& cursor = *entry.Cursor;
  const TTableCounts& counts = tables_[entry.TableKey];
  if (TRemoteCursorCalls::OpenReplyHasHeaders(clientVersion, counts.Opens, counts.UserCursors, false, false)) {
    WriteHeaders(cursor, clientVersion, reply);
  }
  WriteCursorState(entry, reply, nullptr);
  reply.AddUInt8(cursor.CurrentIndexNo());
}

// For each entry on `directory`, the same steps as Free. Close errors are swallowed so every
// cursor on the directory still goes. erase returns the next iterator, so the loop never touches a
// removed node.
void TServerCursors::FreeOn(TDataDirectory& directory) {
  for (auto it = cursors_.begin(); it != cursors_.end();) {
    if (it->second->Directory != &directory) {
      ++it;
      continue;
    }
    ForgetFilters(it->first);
    Uncount(*it->second);
    try {
      if (!it->second->Borrowed && it->second->Cursor->IsOpen()) it->second->Cursor->CloseCursor();
    } catch (const std::exception&) {
    }
    it = cursors_.erase(it);
  }
}

// No client position is taken: the move happens whatever the cursor stood on, and the new state is
// sent.
void TServerCursors::SetToBegin(int32_t handle, TRemoteWriter& reply) {
  TDataCursor& cursor = OpenCursorOf(handle);
  cursor.SetToBegin();
  WriteCursorState(Find(handle), reply, nullptr);
}

// The key length is checked before Reposition, so a natural-order decode or GotoKey never reads
// past the client's key.
TDataCursor& TServerCursors::At(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof) {
  TDataCursor& cursor = OpenCursorOf(handle);
  if (key.size() != cursor.GetCurrentKeyLength()) Refuse("the position key does not fit the cursor");
  Reposition(Find(handle), key, bof, eof);
  return cursor;
}

void TServerCursors::SetToEnd(int32_t handle, TRemoteWriter& reply) {
  OpenCursorOf(handle).SetToEnd();
  WriteCursorState(Find(handle), reply, nullptr);
}

// The move ignores the client's position; `n` is passed to the engine unchecked here.
void TServerCursors::SetToRecNo(int32_t handle, int32_t n, TRemoteWriter& reply) {
  OpenCursorOf(handle).SetToRecNo(n);
  WriteCursorState(Find(handle), reply, nullptr);
}

// A non-empty buffer must be exactly the record size. The engine works on a copy, and an empty
// buffer passes null. The reply is the status, the state, then the record as the engine left it.
void TServerCursors::GetCurRecord(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                                  const std::vector<uint8_t>& buffer, bool lock, TRemoteWriter& reply) {
  TDataCursor& cursor = At(handle, key, bof, eof);
  if (!buffer.empty() && buffer.size() != cursor.RecordSize()) Refuse("the record does not fit the cursor");
  std::vector<uint8_t> record = buffer;
  const uint16_t status = cursor.GetCurRecord(record.empty() ? nullptr : record.data(), lock);
  reply.AddUInt16(status);
  WriteCursorState(Find(handle), reply, nullptr);
  if (!record.empty()) reply.AddItem(record.data(), record.size());
}

void TServerCursors::CloneCurRecord(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                                    TRemoteWriter& reply) {
  TDataCursor& cursor = At(handle, key, bof, eof);
  // The status and the record read as a local copy reads them; no copy is
  // made here.
  const uint16_t status = cursor.CloneCurRecord(nullptr);
  // The image is taken only on OSTREL_NONE. It then gives both the state's key and the record
  // bytes; otherwise an empty item is written.
  const uint8_t* image = status == OSTREL_NONE ? cursor.GetCurrentImage() : nullptr;
  reply.AddUInt16(status);
  WriteCursorState(Find(handle), reply, image);
  reply.AddItem(image, image != nullptr ? cursor.RecordSize() : 0);
}

void TServerCursors::Find(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                          const std::vector<uint8_t>& searchKey, int32_t fieldCount, bool nearest,
                          uint8_t partialLength, bool wanted, TRemoteWriter& reply) {
  TDataCursor& cursor = At(handle, key, bof, eof);
  // A search needs an index: natural order is refused, as is a key not of the index's key size.
  if (cursor.IsNaturalOrder() || searchKey.size() != cursor.IndexKeySize()) {
    Refuse("the search key does not fit the index");
  }
  // Bounded before the cast to uint16_t, so a negative count cannot wrap into a large one.
  if (fieldCount < 0 || fieldCount > kMaxKeyFields) Refuse("the key field count is out of range");
  std::vector<uint8_t> record(cursor.RecordSize());
  const bool found = cursor.FindKey(true, searchKey.data(), record.data(), static_cast<uint16_t>(fieldCount),
                                    nearest, partialLength);
  reply.AddBool(found);
  // The record found gives the state's key; no second read for it.
  const bool onRecord = !cursor.Bof() && !cursor.Eof() && cursor.GetCurrentRecordNumber() != 0;
  WriteCursorState(Find(handle), reply, onRecord ? record.data() : nullptr);
  if (wanted) reply.AddItem(record.data(), record.size());
}

void TServerCursors::SetRange(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                              const std::vector<uint8_t>& lower, int32_t lowerFields,
                              const std::vector<uint8_t>& upper, int32_t upperFields, TRemoteWriter& reply) {
  TDataCursor& cursor = At(handle, key, bof, eof);
  // An empty end is passed as null (open); a given end must have the index's key size.
  for (const std::vector<uint8_t>* end : {&lower, &upper}) {
    if (!end->empty() && end->size() != cursor.IndexKeySize()) Refuse("a range end does not fit the index");
  }
  for (int32_t fields : {lowerFields, upperFields}) {
    if (fields < 0 || fields > kMaxKeyFields) Refuse("the key field count is out of range");
  }
  cursor.SetRange(true, lower.empty() ? nullptr : lower.data(), static_cast<uint16_t>(lowerFields),
                  upper.empty() ? nullptr : upper.data(), static_cast<uint16_t>(upperFields));
  WriteCursorState(Find(handle), reply, nullptr);
}

void TServerCursors::ResetRange(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                                TRemoteWriter& reply) {
  At(handle, key, bof, eof).ResetRange();
  WriteCursorState(Find(handle), reply, nullptr);
}

void TServerCursors::Refresh(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                             TRemoteWriter& reply) {
  At(handle, key, bof, eof).RefreshCursor();
  WriteCursorState(Find(handle), reply, nullptr);
}

void TServerCursors::SetIndexName(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                                  const std::string& name, TRemoteWriter& reply) {
  TDataCursor& cursor = At(handle, key, bof, eof);
  cursor.SetIndexName(name);
  reply.AddUInt8(cursor.CurrentIndexNo());
  WriteCursorState(Find(handle), reply, nullptr);
}

void TServerCursors::SetToCursor(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                                 int32_t other, const std::vector<uint8_t>& otherKey, bool otherBof,
                                 bool otherEof, TRemoteWriter& reply) {
  // The other cursor is positioned first, then this one. Both must share one table object, or the
  // position could not name the same record.
  TDataCursor& source = At(other, otherKey, otherBof, otherEof);
  TDataCursor& cursor = At(handle, key, bof, eof);
  if (&source.SharedTable() != &cursor.SharedTable()) Refuse("the cursors are on different tables");
  const uint16_t status = cursor.SetToCursor(source);
  reply.AddUInt16(status);
  WriteCursorState(Find(handle), reply, nullptr);
}

namespace {

// A record from the client: its size, and blob fields that name either no
// blob (a new record) or exactly what the stored record names.
void CheckClientRecord(TDataCursor& cursor, const std::vector<uint8_t>& record, const uint8_t* stored) {
  if (record.size() != cursor.RecordSize()) Refuse("the record does not fit the cursor");
  const uint32_t owner = stored != nullptr ? LoadValue<uint32_t>(stored + TRecordImage::kLink) : 0;
  for (uint16_t n = 1; n <= cursor.GetFieldCount(); ++n) {
    TFieldDesc desc;
    if (!cursor.GetTableFieldDescAt(n, desc) || desc.Type() != fldBlob) continue;
    // A blob the client opened for this record: its handle stands there.
    const auto raw = LoadValue<int32_t>(record.data() + desc.Offset() + 1);
    const int32_t storedRaw = stored != nullptr ? LoadValue<int32_t>(stored + desc.Offset() + 1) : 0;
    if (raw < 0) {
      if (!IsRecordsOpenBlob(cursor, raw, storedRaw, owner)) Refuse("a blob field names another blob");
      continue;
    }
    bool isNull = false;
    uint8_t sent[kValueBufferSize] = {};
    cursor.GetTableFieldValue(n, record.data(), isNull, sent);
    uint8_t own[kValueBufferSize] = {};
    if (stored != nullptr) cursor.GetTableFieldValue(n, stored, isNull, own);
    // With no stored record, `own` stays zeroed, so a new record may name no existing blob.
    if (std::memcmp(sent, own, 4) != 0) Refuse("a blob field names another blob");
  }
}

}  // namespace

// The record is checked and the blob values applied before the append, each for a new record
// (owner 0). The append runs on a copy, whose auto-increment field the engine fills; that value
// follows the state.
void TServerCursors::AppendRecord(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                                  const std::vector<uint8_t>& record, bool reposition, TRemoteWriter& reply,
                                  const std::vector<TServerRequest::TBlobValue>& blobs) {
  TDataCursor& cursor = At(handle, key, bof, eof);
  CheckClientRecord(cursor, record, nullptr);
  ApplyBlobValues(cursor, blobs, 0);
  std::vector<uint8_t> buffer = record;
  cursor.AppendRecord(buffer.data(), reposition);
  WriteCursorState(Find(handle), reply, nullptr);
  // The number the record got, for the caller's buffer.
  reply.AddInt32(LoadValue<int32_t>(buffer.data() + TRecordImage::kAutoInc));
}

void TServerCursors::ModifyRecord(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                                  const std::vector<uint8_t>& record, bool unlock, bool reposition,
                                  TRemoteWriter& reply, const std::vector<TServerRequest::TBlobValue>& blobs) {
  TDataCursor& cursor = At(handle, key, bof, eof);
  // The current image is the stored record: both the blob check and the owner for ApplyBlobValues
  // come from it, before the modify runs.
  CheckClientRecord(cursor, record, cursor.GetCurrentImage());
  ApplyBlobValues(cursor, blobs, LoadValue<uint32_t>(cursor.GetCurrentImage() + TRecordImage::kLink));
  std::vector<uint8_t> buffer = record;
  cursor.ModifyRecord(buffer.data(), unlock, reposition);
  WriteCursorState(Find(handle), reply, nullptr);
}

void TServerCursors::DeleteRecord(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                                  const std::vector<uint8_t>& callerCopy, bool reposition, TRemoteWriter& reply) {
  TDataCursor& cursor = At(handle, key, bof, eof);
  // Only the size of the caller's copy is checked here; the copy goes to the engine unchanged.
  if (callerCopy.size() != cursor.RecordSize()) Refuse("the record does not fit the cursor");
  cursor.DeleteRecord(callerCopy.data(), reposition);
  WriteCursorState(Find(handle), reply, nullptr);
}

void TServerCursors::CancelRecord(int32_t handle) {
  OpenCursorOf(handle).CancelRecord();
}

// Unlocks only the record this cursor holds. With none held, nothing is done. An `n` of 0 means
// the held record; any other `n` must equal it.
void TServerCursors::UnlockRecord(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof, int32_t n) {
  TDataCursor& cursor = At(handle, key, bof, eof);
  // Only the record this cursor holds: another client's lock is not its to give back.
  const uint32_t held = cursor.LockedRecordNumber();
  if (held == 0) return;
  if (n != 0 && static_cast<uint32_t>(n) != held) Refuse("the cursor does not hold that record");
  cursor.UnlockRecord(held);
}

// The table's write lock is held around the flush and released on both the normal and the
// exception path. For example, flags 5 asks for force and a data header flush.
void TServerCursors::FlushBuffers(int32_t handle, uint8_t flags) {
  TDataCursor& cursor = OpenCursorOf(handle);
  cursor.LockTableForWrite();
  try {
    // The request's bits, lowest first: force, trim, data, index and blob header.
    cursor.FlushBuffers(TFlushFlags()
                            .With(TFlushFlag::Force, (flags & 1) != 0)
                            .With(TFlushFlag::Trim, (flags & 2) != 0)
                            .With(TFlushFlag::DataHeader, (flags & 4) != 0)
                            .With(TFlushFlag::IndexHeader, (flags & 8) != 0)
                            .With(TFlushFlag::BlobHeader, (flags & 16) != 0));
  } catch (...) {
    cursor.UnlockTableForWrite();
    throw;
  }
  cursor.UnlockTableForWrite();
}

void TServerCursors::FlushOSBuffers(int32_t handle) {
  OpenCursorOf(handle).FlushOSBuffers();
}

// No client position is taken: the bookmark moves the cursor directly, and must have the current
// key length.
void TServerCursors::SetToBookmark(int32_t handle, const std::vector<uint8_t>& bookmark, bool restore,
                                   TRemoteWriter& reply) {
  TDataCursor& cursor = OpenCursorOf(handle);
  if (bookmark.size() != cursor.GetCurrentKeyLength()) Refuse("the bookmark does not fit the cursor");
  const bool landed = cursor.SetToBookmark(bookmark, restore, false);
  reply.AddBool(landed);
  WriteCursorState(Find(handle), reply, nullptr);
}

// After the checks and one Reposition, each read appends its status, the state and the record; the
// record bytes appear only on status 0. For example, with count 3 and two records left, there are
// two full entries, then one with a non-zero status and no record, and the loop stops.
void TServerCursors::ReadRecords(int32_t handle, bool forward, const std::vector<uint8_t>& key, bool bof,
                                 bool eof, int32_t count, TRemoteWriter& reply) {
  TDataCursor& cursor = OpenCursorOf(handle);
  TEntry& entry = Find(handle);
  if (key.size() != cursor.GetCurrentKeyLength()) Refuse("the position key does not fit the cursor");
  if (count < 1 || count > kMaxReadAhead) Refuse("the read-ahead count is out of range");
  Reposition(entry, key, bof, eof);
  std::vector<uint8_t> record(cursor.GetRecordSize());
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t status = forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
    reply.AddUInt16(status);
    WriteCursorState(entry, reply, status == 0 ? record.data() : nullptr);
    reply.AddItem(record.data(), status == 0 ? record.size() : 0);
    if (status != 0) break;
  }
}

// Works only on a closed cursor. With `checkPassword`, GetDataHeader applies the password rules of
// an open. Otherwise the header is only peeked at, and for an encrypted table whose password the
// session lacks, the password and description are blanked in the local copy before it is written.
void TServerCursors::GetDataHeader(int32_t handle, const std::string& tableName, bool inMemory, bool checkPassword,
                                   TRemoteWriter& reply) {
  TDataCursor& cursor = CursorOf(handle);
  // The client asks for a closed table only; an open one it has in its open reply.
  if (cursor.IsOpen())
    ReportEngineError(OSTREL_TABLEOPEN, {.Database = cursor.GetDatabaseName(), .Table = tableName});
  cursor.SetTableName(tableName);
  cursor.SetInMemory(inMemory);
  if (callbacks_ != nullptr) cursor.SetPasswordCallback(callbacks_, &TClientCallbacks::PasswordThunk);
  TDataHeader header = checkPassword ? cursor.GetDataHeader() : cursor.PeekDataHeader();
  if (!checkPassword && header.Encrypted() && !SessionKnowsPassword(cursor, header)) {
    // Whether the table is encrypted is asked before a password is given;
    // its secrets are not given with the answer.
    WriteShortString(header.Data() + TDataHeader::kPassword, TDataHeader::kPasswordLength, {});
    WriteShortString(header.Data() + TDataHeader::kDescription, TDataHeader::kDescriptionLength, {});
  }
  reply.AddItem(header.Data(), kDataHeaderSize);
  // The local header copy is zeroed once written, password bytes included.
  std::fill(header.Data(), header.Data() + kDataHeaderSize, uint8_t{0});
}

}  // namespace ostrel::server
