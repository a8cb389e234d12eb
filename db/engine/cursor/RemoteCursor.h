// TRemoteCursor: what a TDataCursor of a remote session does instead of
// reading its table's files.
//
// Every operation here is one request on the session's connection, built in
// the cursor's call pattern (TRemoteCursorCalls: the resend rule, the
// server's callbacks answered on the way), and its reply carries the
// cursor's new state: ordinal, record number, record count, the table's
// change state, the current key and the BOF and EOF flags. What a reply
// says of the cursor travels back as one TServerCursorState, which the
// owning cursor installs itself (the function it gave at construction), so
// the cursor's accessors answer from what the server last said; nothing
// here sets the cursor's members one by one.
//
// Positioning requests carry where the client's cursor stands (its current
// key, BOF, EOF), so a request sent again after a lost reply starts from the
// same place.
//
// Next and prior reads ask the server for up to ReadAhead() records at once
// and serve the following calls from the saved reply, until it is used up
// or another request that replaces the recorded header was sent. A run of
// reads in one direction that uses up each full reply asks for twice as
// many the next time (up to 128 records and half a megabyte), so a scan
// costs a round trip per many records and a single read still one record.
//
// Everything in a reply is outside input: a cursor state's key may not be
// longer than the longest key, an index number is 0 to 32 or 255, a record
// has exactly the cursor's record size and a read-ahead reply holds no more
// entries than were asked for; else OSTREL_UNCOMPRESS and nothing of the
// reply is installed.
//
// Owned by its TDataCursor and used by the thread that uses the cursor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "db/engine/wire/RemoteCursorCalls.h"
#include "db/engine/wire/RemoteTextParams.h"

namespace ostrel {

class TDataCursor;
struct TFieldDesc;
class TFilter;
class TIndexDesc;
class TRemoteConnection;
struct TTableDefinition;
struct TRestructureOptions;
struct TRestructureResult;

// What one reply says of the cursor that sent it, handed to the cursor in
// one piece. The position comes with every cursor state a reply carries;
// the rest only when the reply says it. The spans point into the reply or
// the remote cursor and are valid only while the cursor installs them.
struct TServerCursorState {
  enum class TRecord : uint8_t { Kept, Brought, Cleared };

  // An open's reply: the cursor sets up from the table's headers (which the
  // reply brought into the table object) before the rest, `Index` current.
  bool Opened = false;
  // The index the server made current (its range dropped).
  std::optional<uint8_t> Index;
  // The range the server set (true) or dropped.
  std::optional<bool> Range;
  // The position; `Key` has the current index's key length (the cursor
  // refuses another with OSTREL_UNCOMPRESS).
  bool Positioned = false;
  int32_t Ordinal = 0;
  int32_t RecordNumber = 0;
  bool Bof = false;
  bool Eof = false;
  std::span<const uint8_t> Key;
  // The cursor's copy of the current record: `Image` (record size) when
  // brought, zeros when cleared.
  TRecord Record = TRecord::Kept;
  std::span<const uint8_t> Image;
  // The record the server locked for this cursor's edit.
  std::optional<uint32_t> LockedRecord;
};

// What an open request says of the cursor, built by the cursor from its
// settings (the read-only setting as asked, before the table's own).
struct TServerOpenRequest {
  std::string_view TableName;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool InMemory = false;
  // The open's reply is in already (a clone's or a statement's result):
  // nothing is sent, the reply is read on.
  bool ByReply = false;
};

class TRemoteCursor {
 public:
  using TInstall = std::function<void(const TServerCursorState&)>;

  // `install` takes what the replies say of `owner` (see TServerCursorState).
  TRemoteCursor(TDataCursor& owner, TInstall install) : owner_(owner), install_(std::move(install)) {}
  TRemoteCursor(const TRemoteCursor&) = delete;
  TRemoteCursor& operator=(const TRemoteCursor&) = delete;

  // A server cursor on the owner's directory (REQUEST_CREATECURSOR).
  void Create();
  // The server cursor freed; failures are swallowed (the cursor goes anyway).
  void Free() noexcept;
  // The open after the owner holds its table object: the open request
  // (unless the reply is in already), the table's header images when the
  // reply carries them, the cursor state and the current index, installed
  // as an open's state.
  void Open(const TServerOpenRequest& request);
  // The close request; failures are swallowed, so a cursor always closes.
  void Close() noexcept;

  // The server clones its cursor (same index, range, filters and record)
  // and names the clone's handle; a cursor made with the remote-cursor-given
  // flag takes it and opens on the rest of the reply (nothing may be sent
  // before that open).
  int32_t CloneServerCursor();

  void SetToBegin();
  void SetToEnd();
  // The move to the end that comes before an append of a new record (the
  // dataset's post), kept back: the append names the end as its position
  // and the server starts it from there, as after a SETTOEND of its own.
  // Any other request, and a look at the position, send the move first
  // (SendPendingMove); after a failed append it is still owed.
  void SetToEndForAppend() { endPending_ = true; }
  void SendPendingMove();
  bool SetToRecNo(int32_t n);
  // Statuses as the local reads give them; a given buffer is cleared on a
  // status other than 0. Right after an append (before any other request)
  // the reads that the reply's cursor state answers send nothing: the
  // current record at a crack (its status), and the next record at EOF
  // when the cursor stands on the last visible record.
  uint16_t GetCurRecord(uint8_t* buffer, bool lock);
  // `grow`: a run of reads may ask for more than ReadAhead() (not for a
  // block, which asks for exactly what it still needs).
  uint16_t ReadNext(uint8_t* buffer, bool forward, bool grow = true);
  uint16_t ReadRecordBlock(int32_t& count, uint8_t* buffers);
  // CLONECURRECORD: the current record into the owner's record buffer (the
  // owner builds the copy from it); the status as the local read gives it.
  uint16_t FetchRecordToClone();
  // GETDATAHEADER of the closed table the owner names. With
  // `checkPassword` the server asks for an encrypted table's password
  // (through the owner's password callback) as opening does; without it an
  // encrypted table's password and description come blanked unless this
  // session knows the password.
  TDataHeader GetDataHeader(bool checkPassword);
  // `key` has the current index's key size.
  bool FindKey(const uint8_t* key, uint8_t* recordOut, uint16_t fieldCount, bool nearest, uint8_t partialLength);
  // A null end is open; a given one has the current index's key size.
  void SetRange(const uint8_t* lower, uint16_t lowerFields, const uint8_t* upper, uint16_t upperFields);
  void ResetRange();
  void Refresh();
  void SetIndexName(std::string_view name);
  bool SetToBookmark(const std::vector<uint8_t>& bookmark, bool restore, bool lockHeld);
  // Record change under the server session's locks: the record as the
  // server knows it (the owner's ServerRecordImage) goes with the position;
  // the reply is the cursor state.
  // The new record's auto-increment number, as the server gave it (none
  // from a server that predates it).
  std::optional<int32_t> AppendRecord(const std::vector<uint8_t>& record, bool reposition);
  void ModifyRecord(const std::vector<uint8_t>& record, bool unlock, bool reposition);
  void DeleteRecord(const uint8_t* callerCopy, bool reposition);
  void CancelRecord();
  // Releases record n (0: the one of the cursor state) on the server.
  void UnlockRecord(uint32_t n);
  void FlushBuffers(bool force, bool trim, bool dataChanged, bool indexChanged, bool blobChanged);
  void FlushOSBuffers();
  // `other` is a remote cursor of the same session on the same table.
  uint16_t SetToCursor(TDataCursor& other);

  // Index changes of the owner's table, which the owner has checked and
  // made in its copy of the index header already (AddSecondaryIndex: the
  // descriptor is in slot `slot`, taken out again when the server refuses);
  // the server builds or frees the index in its files and the reply is the
  // cursor state (and, after a delete, the index made current).
  void AddSecondaryIndex(const TIndexDesc& desc, uint8_t serverOption, uint8_t slot);
  void DeleteIndex(std::string_view name, bool removeDescriptor, uint8_t slot);
  // Switches the server cursor's automatic auto-increment numbering.
  void SuppressAutoInc(bool value);

  // Filters live on the server (RemoteFilters.cpp). `filter` gets the
  // server's handle (and level); it is not in the owner's list yet.
  void AddFilter(TFilter& filter);
  // The server's filter of `handle` (0: all of them) dropped or switched,
  // from this position, after the owner changed its own list as a local
  // cursor does; the reply is the cursor state. Nothing is sent while the
  // server cursor is not open.
  void DropFilter(int32_t handle);
  void SetFilterActive(int32_t handle, bool active);

  // Blobs (RemoteBlobs.cpp): the cursor keeps each open value itself; the
  // server keeps a buffer of its own per open blob, named by its handle.
  // OpenBlob sends the field and record; on status 0 `serverHandle` is the
  // server's handle and the reply's next items are the value.
  uint16_t OpenBlob(const TFieldDesc& desc, uint16_t field, const uint8_t* record, uint8_t mode,
                    bool tableNumbering, bool withRecord, uint32_t& serverHandle);
  // Frees the server's buffer of a blob whose last open ends.
  uint16_t FreeBlob(const TFieldDesc& desc, uint16_t field, const uint8_t* record, bool tableNumbering,
                    bool withRecord, uint32_t serverHandle);
  void FreeAllBlobs(bool all);
  // Whether the server still holds a buffer that freeing the owner's open
  // blobs (`all`, or the with-record ones) without a request would leave
  // behind there.
  bool ServerHoldsBlobs(bool all) const;
  // After a record change the server wrote and freed its with-record
  // buffers: the owner's copies go too, with nothing sent.
  void ServerFreedRecordBlobs();
  // A server before 31100 keeps the open values itself; the owner keeps
  // none, and each blob call below is one request whose reply gives the
  // status (and the field's new reference in `record`). `desc` is the
  // field's descriptor. The open's reply has no size: a second request asks
  // for it, since every reader sizes its read by it.
  bool ServerKeepsBlobs() const;
  uint16_t OpenServerBlob(const TFieldDesc& desc, uint16_t field, uint8_t* record, uint8_t mode,
                          bool tableNumbering, bool withRecord, uint32_t& size);
  uint16_t FreeServerBlob(const TFieldDesc& desc, uint16_t field, uint8_t* record, bool tableNumbering,
                          bool withRecord);
  uint16_t GetServerBlob(uint16_t field, const uint8_t* record, bool tableNumbering, uint32_t& count,
                         uint32_t length, uint8_t* dest, uint32_t offset);
  uint16_t PutServerBlob(const TFieldDesc& desc, uint16_t field, uint8_t* record, bool tableNumbering,
                         uint32_t offset, uint32_t length, const uint8_t* source);
  uint16_t TruncateServerBlob(const TFieldDesc& desc, uint16_t field, uint8_t* record, bool tableNumbering,
                              uint32_t length);
  uint16_t GetServerBlobSize(uint16_t field, const uint8_t* record, bool tableNumbering, uint32_t& size);
  // Adds an item to the record-change request being built (the changed
  // values travel inside it); false when none is being built.
  bool AddRequestItem(const void* bytes, uint32_t length);

  // Installs the field list that follows in the live reply as the owner's
  // (a result set's fields); their compiled expressions are kept here.
  void ReadFieldDescs();

  // Creates the table the owner names on the server from a definition the
  // owner has checked (RemoteTables.cpp); the server checks it again.
  void CreateTable(const TTableDefinition& definition);
  // Restructures the closed table on the server; its progress (kind 7) and
  // questions (kind 8) reach `options`' hooks.
  TRestructureResult RestructureTable(const TTableDefinition& definition, const TRestructureOptions& options);
  // The closed table's files deleted or renamed on the server, which asks
  // the owner's password callback for an encrypted table and refuses a
  // table open elsewhere as a local delete would.
  void DeleteTable();
  void RenameTable(std::string_view newName);
  // Every record of the open table removed; the reply is the cursor state.
  void EmptyTable();
  // The open table's full-text parameters, as the server's cursor loaded them.
  TRemoteTextParams LoadTextIndexParams();

  // The record count the server last reported.
  int32_t RecordCount() const { return static_cast<int32_t>(state_.RecordCount); }
  // The current key of the last state (the bookmark of a remote cursor).
  const std::vector<uint8_t>& CurrentKey() const { return state_.Key; }
  // Records asked for per next or prior read (at least 1).
  int32_t ReadAhead() const { return readAhead_; }
  void SetReadAhead(int32_t count) { readAhead_ = count < 1 ? 1 : count; }
  TRemoteCursorCalls& Calls() { return calls_; }
  // Requests sent by this cursor (tests count them).
  uint64_t RequestsSent() const { return requests_; }

 private:
  TRemoteConnection& Connection();
  TRemoteCallbackAnswers Answers();
  // Kind 1 questions go to the owner's first callback filter, at most the
  // table's record slots per call (RemoteFilters.cpp).
  void AddFilterAnswers(TRemoteCallbackAnswers& answers);
  // Kinds 7 and 8 go to the hooks of the restructure under way (RemoteTables.cpp).
  void AddRestructureAnswers(TRemoteCallbackAnswers& answers);
  // Sends the request built on the connection; raises a reply status other
  // than 0 (with the server's context) and returns the reply.
  TRemoteReader& Call(bool repeatable);
  // Begins `code` with the handle, the owner's table name and in-memory flag.
  TRemoteWriter& BeginNamedTable(uint16_t code);
  // Begins `code` with the handle and the position items.
  TRemoteWriter& BeginPositioned(uint16_t code);
  TRemoteWriter& BeginAt(uint16_t code, const std::vector<uint8_t>& key, bool bof, bool eof);
  // The status a read at the cursor's crack gives (BOF, EOF or no record).
  uint16_t CrackStatus() const;
  // Whether the state of the last append's reply shows the cursor at EOF on
  // the last visible record (no filter: its ordinal counts visible records).
  bool AppendLeftCursorOnLast() const;
  // The cursor state of the live reply (or of the saved one) into the
  // state being said; ReadState installs it at once, for replies that say
  // nothing more of the cursor.
  void ReadPosition(TRemoteReader& reply);
  void ReadSavedPosition();
  void ReadState(TRemoteReader& reply);
  // The position of incoming_ into the state being said, checked.
  void SayIncoming();
  // What the reply said, installed by the owner; the position then becomes
  // this side's state (the state it replaced keeps its key's room for the
  // next reply's state).
  void Install();
  // The changed values after a record-change request's own items: their
  // count, then each buffer's items (nothing when the server keeps them).
  void AddChangedBlobs(TRemoteWriter& w);
  // Begins a blob call on a value the server keeps: handle, field, record.
  TRemoteWriter& BeginServerBlob(uint16_t code, uint16_t field, const uint8_t* record);
  // The field's presence byte and reference from the reply's record.
  void TakeBlobField(TRemoteReader& reply, const TFieldDesc& desc, uint8_t* record);
  // The index number of a reply, checked.
  uint8_t ReadIndexNumber(TRemoteReader& reply);
  // A record item of the reply into the state being said (and `buffer`
  // when given): exactly the record size when `present`. A wrong size
  // raises OSTREL_UNCOMPRESS after what the reply said before is installed.
  void ReadRecord(TRemoteReader& reply, bool present, uint8_t* buffer);

  TDataCursor& owner_;
  TInstall install_;
  TRemoteCursorCalls calls_;
  TRemoteCursorState state_;
  // The state being read from a reply, until Install makes it state_.
  TRemoteCursorState incoming_;
  // What the reply being read says of the owner, until Install hands it over.
  TServerCursorState said_;
  int32_t readAhead_ = 1;
  // Entries read from the saved reply of the last next or prior request,
  // and how many that request asked for.
  int32_t savedEntries_ = 0;
  int32_t savedAsked_ = 0;
  uint64_t requests_ = 0;
  // Between a successful open and the close request.
  bool serverOpen_ = false;
  // The record a search reply brought, until the cursor's next request or
  // move: the read of the current record that follows a search (a lookup
  // shows what it found) is answered from it.
  bool searchRecordFresh_ = false;
  // The cursor state an append's reply brought, until the cursor's next
  // request: what the dataset reads right after a post is answered from it
  // where the state alone decides the answer.
  bool appendStateFresh_ = false;
  // A move to the end kept back for the append that follows it.
  bool endPending_ = false;
  // Compiled expressions of the owner's computed fields (by position from 0).
  std::vector<TExpTreePtr> computed_;
  // The hooks of the restructure request under way.
  const TRestructureOptions* restructuring_ = nullptr;
  // The record-change request whose blob items are being added.
  TRemoteWriter* building_ = nullptr;
};

}  // namespace ostrel
