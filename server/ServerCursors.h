// TServerCursors: the cursors one client session has on the server.
//
// Each remote cursor of a client is a local TDataCursor here, known to the
// client only by a handle this object gives out. Handles are the session's
// own: a handle the session was not given is refused (OSTREL_REMOTEINVREQUEST)
// before anything runs. The replies are written in the forms the client's
// cursor reads (open reply with the table's header images, cursor state,
// read-ahead entries).
//
// Bounds: a position key must have exactly the cursor's key length, a
// read-ahead count lies between 1 and kMaxReadAhead, and a reply never holds
// more entries than were asked for.
//
// Used by the thread serving the session.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/wire/RemoteFrame.h"
#include "server/RequestDecoder.h"

namespace ostrel {
class TDataCursor;
class TDataDirectory;
class TFilter;
}  // namespace ostrel

namespace ostrel::server {

class TClientCallbacks;

// How the client asks for a cursor's table to be opened.
struct TCursorOpenMode {
  bool Exclusive = false;
  bool ReadOnly = false;
  bool InMemory = false;
};

// The filter options a client may choose (TFilterOptions says what each does).
struct TFilterRequest {
  bool AfterOthers = false;
  bool WeighRanges = false;
  bool EstimateCounts = false;
};

class TServerCursors {
 public:
  // Records one read-ahead request may ask for.
  static constexpr int32_t kMaxReadAhead = 4096;

  TServerCursors();
  // Frees every cursor (closing those still open).
  ~TServerCursors();
  TServerCursors(const TServerCursors&) = delete;
  TServerCursors& operator=(const TServerCursors&) = delete;

  // A new closed cursor on `directory`; its handle.
  int32_t Create(TDataDirectory& directory);
  // Opens the cursor on `tableName` and writes the open reply: the table's
  // header images when the client's table object reads them (by
  // `clientVersion`), the cursor state and the current index number.
  void Open(int32_t handle, const std::string& tableName, const TCursorOpenMode& mode, int64_t clientVersion,
            TRemoteWriter& reply);
  // A new cursor cloned from the cursor at the client's position (same
  // index, range, filters and record): its handle, then its open reply.
  void Clone(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof, int64_t clientVersion,
             TRemoteWriter& reply);
  // Closes the cursor (nothing when it is closed); it stays known.
  void Close(int32_t handle);
  // Closes and forgets the cursor.
  void Free(int32_t handle);
  // Moves to the crack before the first record; the cursor state.
  void SetToBegin(int32_t handle, TRemoteWriter& reply);
  // Up to `count` entries of the next (`forward`) or prior records: each a
  // status, the cursor state and the record image; after the first entry
  // with a non-zero status (BOF, EOF) none follows. `key`, `bof` and `eof`
  // are the client's position, checked against the cursor's key length; the
  // reads start from it, so a read sent again after a lost reply reads the
  // same records.
  void ReadRecords(int32_t handle, bool forward, const std::vector<uint8_t>& key, bool bof, bool eof,
                   int32_t count, TRemoteWriter& reply);
  // Moves and reads from the client's position (`key`, `bof`, `eof`, checked
  // against the cursor's key length as ReadRecords does); each reply ends
  // with the cursor state, as the client's cursor reads it.
  void SetToEnd(int32_t handle, TRemoteWriter& reply);
  // The n-th visible record.
  void SetToRecNo(int32_t handle, int32_t n, TRemoteWriter& reply);
  // Status, cursor state, then the record when `buffer` is not empty: it
  // is the client's copy, of exactly the record size, compared when `lock`
  // asks for the record (under this session's lock protocol and locks).
  void GetCurRecord(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                    const std::vector<uint8_t>& buffer, bool lock, TRemoteWriter& reply);
  // Status, cursor state, then the current record (empty on a status other
  // than 0): the client builds the copy of it, since the copies of its blob
  // values must be the client's own open blobs.
  void CloneCurRecord(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof, TRemoteWriter& reply);
  // Found flag, cursor state, then the record when `wanted`. The search key
  // has the current index's key size; `fieldCount` is at most 16.
  void Find(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
            const std::vector<uint8_t>& searchKey, int32_t fieldCount, bool nearest, uint8_t partialLength,
            bool wanted, TRemoteWriter& reply);
  // An empty end is open; a given one has the current index's key size.
  void SetRange(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                const std::vector<uint8_t>& lower, int32_t lowerFields, const std::vector<uint8_t>& upper,
                int32_t upperFields, TRemoteWriter& reply);
  void ResetRange(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof, TRemoteWriter& reply);
  void Refresh(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof, TRemoteWriter& reply);
  // The new index number (1 byte), then the cursor state.
  void SetIndexName(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof, const std::string& name,
                    TRemoteWriter& reply);
  // Landed flag, then the cursor state. The bookmark has the current key
  // length; the server's read bracket is its own, whatever the client held.
  void SetToBookmark(int32_t handle, const std::vector<uint8_t>& bookmark, bool restore, TRemoteWriter& reply);
  // Status (OSTREL_RECNOTFOUND when the other cursor's record is not
  // visible here), then the cursor state. Both cursors must be the
  // session's, each put at the position its client sent.
  void SetToCursor(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof, int32_t other,
                   const std::vector<uint8_t>& otherKey, bool otherBof, bool otherEof, TRemoteWriter& reply);
  // Record change from the client's position, under this session's locks
  // and transaction. A record buffer has exactly the record size, and its
  // blob fields may name no blob but the record's own (none for a new
  // record): a client cannot make a record share another's blob chain.
  // Each reply is the cursor state.
  // A blob field may also hold the handle of a blob this cursor opened for
  // the same record; `blobs` are the changed values, each for such a blob.
  void AppendRecord(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                    const std::vector<uint8_t>& record, bool reposition, TRemoteWriter& reply,
                    const std::vector<TServerRequest::TBlobValue>& blobs = {});
  void ModifyRecord(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                    const std::vector<uint8_t>& record, bool unlock, bool reposition, TRemoteWriter& reply,
                    const std::vector<TServerRequest::TBlobValue>& blobs = {});
  void DeleteRecord(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                    const std::vector<uint8_t>& callerCopy, bool reposition, TRemoteWriter& reply);
  void CancelRecord(int32_t handle);
  // Record n (0: the current one) if this cursor holds it.
  void UnlockRecord(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof, int32_t n);
  // `flags`: force, trim, data, index, blob changed as bits 0 to 4; the
  // write lock is taken around it.
  void FlushBuffers(int32_t handle, uint8_t flags);
  void FlushOSBuffers(int32_t handle);
  // A statement's result cursor, known to the client by the handle
  // returned but owned by its statement: closing or freeing the handle lets
  // go of it without closing it. The statement forgets it before it frees
  // the cursor.
  int32_t Adopt(TDataCursor& cursor);
  void Forget(int32_t handle);
  // The open reply of an adopted cursor, as Open writes it.
  void WriteOpenReply(int32_t handle, int64_t clientVersion, TRemoteWriter& reply);
  // The client's answers to the questions a request may ask (a table
  // password on open, callback filters while records are tested).
  void SetCallbacks(TClientCallbacks* callbacks) { callbacks_ = callbacks; }

  // --- Tables (ServerTables.cpp) ---------------------------------------------
  // Creates `tableName` in the cursor's folder through the closed cursor,
  // whose engine checks the definition as for a local caller.
  void CreateTable(int32_t handle, const std::string& tableName, bool inMemory, bool temporary,
                   const TTableDefinition& definition);

  // Restructures `tableName` through the closed cursor; its progress and
  // questions go to the client. Reply: the path taken (1), stopped (1),
  // records left out (4), values lost (4).
  void RestructureTable(int32_t handle, const std::string& tableName, bool inMemory,
                        const TTableDefinition& definition, int32_t lastAutoInc, bool noBackup, uint8_t flag1,
                        uint8_t flag2, TRemoteWriter& reply);

  // The closed cursor's data header of `tableName`.
  // With `checkPassword` an encrypted table's password must be known to the
  // session or given by the client when asked, as for an open; without it
  // the header comes with an unknown password and the description blanked.
  void GetDataHeader(int32_t handle, const std::string& tableName, bool inMemory, bool checkPassword,
                     TRemoteWriter& reply);
  // Deletes or renames `tableName` through the closed cursor, as a local
  // caller would: an encrypted table's password is asked of the client, a
  // table open anywhere on the server or in another process is refused.
  void DeleteTable(int32_t handle, const std::string& tableName, bool inMemory);
  void RenameTable(int32_t handle, const std::string& tableName, bool inMemory, const std::string& newName);
  // Removes every record through the open, exclusive cursor; the cursor
  // state.
  void EmptyTable(int32_t handle, TRemoteWriter& reply);
  // Adds an index (`desc`: its stored descriptor) or deletes one by name
  // through the open, exclusive cursor, as a local caller would; the build's
  // progress goes to the client (kind 4). The reply: the cursor state, after
  // a delete preceded by the new index number (1 byte).
  void AddSecondaryIndex(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                         const std::vector<uint8_t>& desc, uint8_t serverOption, TRemoteWriter& reply);
  void DeleteIndex(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                   const std::string& name, bool removeDescriptor, TRemoteWriter& reply);
  void SuppressAutoInc(int32_t handle, bool value);
  // The open table's full-text parameters in their remote form.
  void TextIndexParams(int32_t handle, TRemoteWriter& reply);

  // --- Blobs (ServerBlobs.cpp) ------------------------------------------------
  // Opens the field's value on the cursor for the client's record (exactly
  // the record size). A stored value opens only as its record names it.
  // Reply: status (2); on 0 the record with the server's handle in the
  // field, the value's size (4) and its bytes.
  void OpenBlob(int32_t handle, uint16_t field, const std::vector<uint8_t>& record, uint8_t mode,
                bool tableNumbering, bool withRecord, TRemoteWriter& reply);
  // One open less of the blob the record's field names. Reply: status (2);
  // a handle the cursor did not give is OSTREL_INVALIDBLOBHANDLE. With
  // `recordBack` (older clients) the record follows, as the free left it.
  void FreeBlob(int32_t handle, uint16_t field, const std::vector<uint8_t>& record, bool tableNumbering,
                bool withRecord, bool recordBack, TRemoteWriter& reply);
  void FreeAllBlobs(int32_t handle, bool all);
  // Clients of a server before 31100 leave the values here: the open comes
  // from the client's position, and every read and write of the value is a
  // request naming it by the server's handle in the client's record.
  // Reply of the open: status (2), the record, the cursor state.
  void OpenServerBlob(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof, uint16_t field,
                      const std::vector<uint8_t>& record, uint8_t mode, bool tableNumbering, bool withRecord,
                      TRemoteWriter& reply);
  // GETBLOB (reply: status, count, the bytes), PUTBLOB and TRUNCATEBLOB
  // (status, the record), GETBLOBSIZE (status, size). A read never answers
  // more bytes than the value holds past `offset`.
  void ServerBlobCall(uint16_t code, int32_t handle, uint16_t field, const std::vector<uint8_t>& record,
                      bool tableNumbering, uint32_t offset, uint32_t length, const std::vector<uint8_t>& bytes,
                      TRemoteWriter& reply);

  // --- Filters (ServerFilters.cpp) --------------------------------------------
  // An expression filter from the client's flat tree, read through the
  // bounded loader; its columns are bound again by name to this table's
  // fields (a column that names none is refused). Reply: the filter's
  // handle (4) and its optimisation level (1). A `linked` tree (clients of a
  // server before 30400) is read in the linked layout and given its
  // argument lists back before it is checked. The server's copy of the tree
  // is always the filter's own, whatever the client says of its tree.
  void AddExprFilter(int32_t handle, const std::vector<uint8_t>& flatTree, const TFilterRequest& request,
                     TRemoteWriter& reply, bool linked = false);
  // A callback filter whose records are asked of the client (kind 1).
  // Reply: the filter's handle (4).
  void AddCallbackFilter(int32_t handle, const TFilterRequest& request, TRemoteWriter& reply);
  // Drops, activates or deactivates (`code`) one filter of the cursor, or
  // every one for filter 0, from the client's position; the cursor state.
  // A filter handle of another cursor is refused.
  void ChangeFilter(uint16_t code, int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                    int32_t filter, TRemoteWriter& reply);

  // The directory the cursor was made on.
  TDataDirectory& DirectoryOf(int32_t handle);
  // Frees the cursors on `directory` (before the directory closes).
  void FreeOn(TDataDirectory& directory);
  size_t Count() const { return cursors_.size(); }

 private:
  struct TEntry;
  TEntry& Find(int32_t handle);
  TDataCursor& OpenCursorOf(int32_t handle);
  // The cursor, open or not.
  TDataCursor& CursorOf(int32_t handle);
  // The closed cursor named for `tableName` (as a table operation leaves
  // it), whose password questions go to the client.
  TDataCursor& AskingPasswords(int32_t handle, const std::string& tableName, bool inMemory);
  // The open cursor, put at the client's position first.
  TDataCursor& At(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof);
  // `record`: the image just read (null: read it when standing on one).
  void WriteCursorState(TEntry& entry, TRemoteWriter& reply, const uint8_t* record);
  // Puts the cursor at the client's position unless it is the one last sent.
  void Reposition(TEntry& entry, const std::vector<uint8_t>& key, bool bof, bool eof);
  void WriteHeaders(TDataCursor& cursor, int64_t clientVersion, TRemoteWriter& reply);
  // Opens and ordinary cursors of this session on one table object: the
  // client's table object counts the same, which decides whether an open
  // reply carries the headers.
  struct TTableCounts {
    uint16_t Opens = 0;
    uint16_t UserCursors = 0;
  };
  std::string TableKey(const TEntry& entry) const;
  void Uncount(TEntry& entry);

  // The client's changed values into the cursor's buffers, each of which
  // must belong to record `owner` (0: a new record), as must every changed
  // buffer; checked before anything changes.
  static void ApplyBlobValues(TDataCursor& cursor, const std::vector<TServerRequest::TBlobValue>& values,
                              uint32_t owner);
  // Forgets the filter handles of a cursor that closes (its filters go
  // with it).
  void ForgetFilters(int32_t handle);
  struct TFilterSlot {
    int32_t Cursor = 0;
    TFilter* Filter = nullptr;
  };
  TFilterSlot& FilterOf(int32_t handle, int32_t filter);
  int32_t Register(int32_t handle, TFilter* filter);

  std::map<int32_t, std::unique_ptr<TEntry>> cursors_;
  std::map<int32_t, TFilterSlot> filters_;
  int32_t nextFilter_ = 1;
  TClientCallbacks* callbacks_ = nullptr;
  std::map<std::string, TTableCounts> tables_;
  int32_t nextHandle_ = 1;
};

}  // namespace ostrel::server
