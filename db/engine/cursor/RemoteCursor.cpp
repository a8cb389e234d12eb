#include "db/engine/cursor/RemoteCursor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/cursor/Filter.h"
#include "db/engine/wire/RemoteConnection.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "db/storage/Collation.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"

namespace ostrel {
namespace {

// The highest index slot a server may name (the full-text index).
constexpr uint8_t kHighestIndexSlot = 32;

[[noreturn]] void BadReply() {
  ReportEngineError(OSTREL_UNCOMPRESS);
}

}  // namespace

TRemoteConnection& TRemoteCursor::Connection() {
  SendPendingMove();
  TRemoteConnection& connection = owner_.DataSession().Connection();
  connection.EnsureConnected();
  return connection;
}

TRemoteCallbackAnswers TRemoteCursor::Answers() {
  TRemoteCallbackAnswers answers;
  answers.Password = [this] { return owner_.CallPasswordCallback(); };
  answers.RecordSize = owner_.RecordSize();
  // An index build's progress reaches the owner's hook as a local build's.
  answers.Notify = [this](uint16_t kind, const std::string&, int32_t value) {
    if (kind == static_cast<uint16_t>(TProgressKind::IndexBuild))
      owner_.CallProgressHook(TProgressKind::IndexBuild, value);
  };
  AddFilterAnswers(answers);
  AddRestructureAnswers(answers);
  return answers;
}

TRemoteReader& TRemoteCursor::Call(bool repeatable) {
  TRemoteConnection& connection = owner_.DataSession().Connection();
  ++requests_;
  said_ = TServerCursorState();
  searchRecordFresh_ = false;
  appendStateFresh_ = false;
  TRemoteReader& reply = calls_.CallCursorRequest(connection, Answers(), repeatable);
  connection.CheckReplyStatus();
  return reply;
}

TRemoteWriter& TRemoteCursor::BeginPositioned(uint16_t code) {
  // A move kept back goes first: the position sent is the one it reports.
  SendPendingMove();
  return BeginAt(code, state_.Key, state_.Bof, state_.Eof);
}

TRemoteWriter& TRemoteCursor::BeginAt(uint16_t code, const std::vector<uint8_t>& key, bool bof, bool eof) {
  TRemoteWriter& w = Connection().BeginRequest(code);
  w.AddInt32(calls_.Handle());
  std::vector<uint8_t> position = key;
  position.resize(owner_.GetCurrentKeyLength(), 0);
  w.AddItem(position.data(), position.size());
  w.AddBool(bof);
  w.AddBool(eof);
  return w;
}

void TRemoteCursor::Create() {
  TRemoteConnection& connection = Connection();
  TRemoteCursorCalls::BeginCreateCursor(connection, owner_.Directory().ServerHandle());
  calls_.SetHandle(Call(false).ReadInt32());
}

void TRemoteCursor::Free() noexcept {
  endPending_ = false;
  try {
    calls_.BeginHandleRequest(Connection(), REQUEST_FREECURSOR);
    Call(false);
  } catch (...) {
    // The server frees what is left with the session.
  }
}

void TRemoteCursor::Open(const TServerOpenRequest& request) {
  TDataCursor& c = owner_;
  if (!request.ByReply) {
    calls_.BeginOpenCursor(Connection(), request.TableName, request.Exclusive, request.ReadOnly, request.InMemory);
    Call(false);
  }
  said_ = TServerCursorState();
  TRemoteReader& reply = owner_.DataSession().Connection().Reply();
  TDataTable& table = c.SharedTable();
  const int64_t version = c.GetServerVersion();
  // Every cursor this client opens or clones is an ordinary cursor to the
  // server, whatever the SQL engine here makes of it: the server counts
  // each one, so the rule is applied to the opens counted here.
  if (TRemoteCursorCalls::OpenReplyHasHeaders(version, table.OpenCount(), table.OpenCount(), false, false)) {
    table.ReadRemoteOpenInfo(version);
  }
  ReadPosition(reply);
  const uint8_t index = ReadIndexNumber(reply);

  if (c.DataFileObject().GetFieldCount() > kMaxCursorFields) BadReply();
  said_.Opened = true;
  said_.Index = index;
  calls_.DropSavedReply();
  Install();
  serverOpen_ = true;
}

void TRemoteCursor::Close() noexcept {
  serverOpen_ = false;
  endPending_ = false;
  try {
    if (!owner_.ResultSet()) {
      calls_.BeginHandleRequest(Connection(), REQUEST_CLOSECURSOR);
      Call(false);
    }
  } catch (...) {
    // A cursor always ends closed; the server closes it with the session.
  }
  calls_.DropSavedReply();
  savedEntries_ = 0;
  state_ = TRemoteCursorState();
}

uint8_t TRemoteCursor::ReadIndexNumber(TRemoteReader& reply) {
  const uint8_t index = reply.ReadUInt8();
  if (index > kHighestIndexSlot && index != kNaturalOrder) BadReply();
  if (index != kNaturalOrder && index > owner_.IndexFileObject().GetIndexCount() && index < kSysDeletedSlot) {
    BadReply();
  }
  return index;
}

void TRemoteCursor::ReadPosition(TRemoteReader& reply) {
  TDataTable& table = owner_.SharedTable();
  TRemoteCursorCalls::ReadCursorState(reply, kMaxKeySize, [&table] { table.ReadRemoteCounters(); }, incoming_);
  SayIncoming();
}

void TRemoteCursor::ReadSavedPosition() {
  said_ = TServerCursorState();
  TDataTable& table = owner_.SharedTable();
  TDataCursor& c = owner_;
  TRemoteCursorCalls::ReadCursorState(
      calls_.SavedReply(), kMaxKeySize, [&table, &c] { table.ReadRemoteCountersFromCursor(c); }, incoming_);
  SayIncoming();
}

void TRemoteCursor::SayIncoming() {
  const TRemoteCursorState& state = incoming_;
  if (state.Ordinal > static_cast<uint32_t>(INT32_MAX) || state.RecordNumber > static_cast<uint32_t>(INT32_MAX) ||
      state.RecordCount > static_cast<uint32_t>(INT32_MAX)) {
    BadReply();
  }
  said_.Positioned = true;
  said_.Ordinal = static_cast<int32_t>(state.Ordinal);
  said_.RecordNumber = static_cast<int32_t>(state.RecordNumber);
  said_.Bof = state.Bof;
  said_.Eof = state.Eof;
  said_.Key = state.Key;
}

void TRemoteCursor::ReadState(TRemoteReader& reply) {
  ReadPosition(reply);
  Install();
}

void TRemoteCursor::Install() {
  // Handed over once: a failure while the owner installs it leaves nothing
  // of it to be installed again with a later reply.
  const TServerCursorState said = std::exchange(said_, TServerCursorState());
  install_(said);
  if (!said.Positioned) return;
  searchRecordFresh_ = false;
  std::swap(state_, incoming_);
}

void TRemoteCursor::ReadRecord(TRemoteReader& reply, bool present, uint8_t* buffer) {
  TDataCursor& c = owner_;
  const std::span<const uint8_t> record = reply.NextItem();
  const bool fits = present ? record.size() == c.RecordSize() : record.size() == 0 || record.size() == c.RecordSize();
  if (!fits) {
    // What the reply said before the record stands, as the server did it.
    Install();
    BadReply();
  }
  if (present) {
    said_.Record = TServerCursorState::TRecord::Brought;
    said_.Image = record;
    if (buffer != nullptr) std::memcpy(buffer, record.data(), record.size());
  } else {
    if (buffer != nullptr) c.ClearRecordBuffer(buffer);
  }
}

int32_t TRemoteCursor::CloneServerCursor() {
  BeginPositioned(REQUEST_CLONECURSOR);
  // Not sent again: a second server cursor would be left behind.
  return Call(false).ReadInt32();
}

void TRemoteCursor::SetToBegin() {
  calls_.BeginHandleRequest(Connection(), REQUEST_SETTOBEGIN);
  ReadState(Call(false));
}

void TRemoteCursor::SetToEnd() {
  endPending_ = false;
  calls_.BeginHandleRequest(Connection(), REQUEST_SETTOEND);
  ReadState(Call(false));
}

void TRemoteCursor::SendPendingMove() {
  if (endPending_) SetToEnd();
}

bool TRemoteCursor::SetToRecNo(int32_t n) {
  TRemoteWriter& w = Connection().BeginRequest(REQUEST_SETTORECNO);
  w.AddInt32(calls_.Handle());
  w.AddInt32(n);
  ReadState(Call(false));
  // As locally: standing on no record (an empty cursor, past either end) is
  // never the n-th record.
  return !state_.Bof && !state_.Eof && static_cast<int32_t>(state_.Ordinal) == n;
}

uint16_t TRemoteCursor::CrackStatus() const {
  if (state_.Bof && state_.Eof) return OSTREL_NOCURRREC;
  return state_.Bof ? OSTREL_BOF : OSTREL_EOF;
}

bool TRemoteCursor::AppendLeftCursorOnLast() const {
  if (!appendStateFresh_ || !state_.Eof || state_.Bof || state_.RecordCount == 0 ||
      state_.Ordinal != state_.RecordCount) {
    return false;
  }
  const std::vector<TFilter*>& filters = owner_.Filters();
  return std::none_of(filters.begin(), filters.end(), [](const TFilter* f) { return f->Active(); });
}

uint16_t TRemoteCursor::GetCurRecord(uint8_t* buffer, bool lock) {
  const uint32_t size = owner_.RecordSize();
  SendPendingMove();
  if (appendStateFresh_ && !lock && (state_.Bof || state_.Eof)) {
    // The server reads nothing at a crack: its answer is the crack's status
    // (a change by another user keeps a BOF or EOF state).
    if (buffer != nullptr) owner_.ClearRecordBuffer(buffer);
    return CrackStatus();
  }
  if (searchRecordFresh_ && !lock) {
    // Read once from the search's reply, as a read-ahead entry is.
    searchRecordFresh_ = false;
    if (buffer != nullptr) std::memcpy(buffer, owner_.GetCurrentImage(), size);
    return OSTREL_NONE;
  }
  TRemoteWriter& w = BeginPositioned(REQUEST_GETCURRECORD);
  w.AddItem(buffer, buffer != nullptr ? size : 0);
  w.AddBool(lock);
  TRemoteReader& reply = Call(!lock);
  const uint16_t status = reply.ReadUInt16();
  ReadPosition(reply);
  // The server holds the record's lock for this cursor until the edit ends.
  if (lock && status == OSTREL_NONE && owner_.DataSession().LockProtocol() == lpPessimistic &&
      !owner_.Exclusive()) {
    said_.LockedRecord = incoming_.RecordNumber;
  }
  if (buffer != nullptr) {
    ReadRecord(reply, status == OSTREL_NONE, buffer);
    Install();
  } else {
    Install();
    if (!reply.AtEnd()) BadReply();
  }
  return status;
}

uint16_t TRemoteCursor::ReadNext(uint8_t* buffer, bool forward, bool grow) {
  SendPendingMove();
  if (forward && AppendLeftCursorOnLast()) {
    // The append's reply showed the cursor at EOF on the last visible
    // record: the server's step forward would fail there and leave it so.
    // Answered once; a later read asks, and sees what others added since.
    appendStateFresh_ = false;
    if (buffer != nullptr) owner_.ClearRecordBuffer(buffer);
    return OSTREL_EOF;
  }
  const uint16_t code = forward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD;
  const bool sameRun = calls_.HasSavedReply() && calls_.GetLastRequestCode() == code;
  if (!sameRun || calls_.SavedReplyRemaining() == 0) {
    int32_t ask = readAhead_;
    if (grow && sameRun && savedEntries_ == savedAsked_) {
      constexpr int32_t kMaxGrownReadAhead = 128;
      constexpr size_t kGrownReplyBytes = size_t{1} << 19;
      const auto byBytes = static_cast<int32_t>(
          std::max<size_t>(1, kGrownReplyBytes / std::max<size_t>(1, owner_.RecordSize())));
      ask = std::max(readAhead_, std::min({savedAsked_ * 2, kMaxGrownReadAhead, byBytes}));
    }
    BeginPositioned(code).AddInt32(ask);
    calls_.SaveReply(Call(true));
    savedEntries_ = 0;
    savedAsked_ = ask;
  }
  if (++savedEntries_ > savedAsked_) BadReply();
  TRemoteReader& saved = calls_.SavedReply();
  const uint16_t status = saved.ReadUInt16();
  ReadSavedPosition();
  ReadRecord(saved, status == OSTREL_NONE, buffer);
  Install();
  // After the entry that ended the read nothing may follow.
  if (status != OSTREL_NONE && !saved.AtEnd()) BadReply();
  return status;
}

uint16_t TRemoteCursor::FetchRecordToClone() {
  BeginPositioned(REQUEST_CLONECURRECORD);
  TRemoteReader& reply = Call(true);
  const uint16_t status = reply.ReadUInt16();
  ReadPosition(reply);
  ReadRecord(reply, status == OSTREL_NONE, nullptr);
  Install();
  if (!reply.AtEnd()) BadReply();
  return status;
}

uint16_t TRemoteCursor::ReadRecordBlock(int32_t& count, uint8_t* buffers) {
  // A block travels in as few requests as the server's bounds allow: each
  // request asks for what is still missing (never more, so nothing is left
  // over in the reply for the reads after the block), at most 4,096 records
  // and about a megabyte of them.
  constexpr int32_t kMaxBlockRequest = 4096;
  constexpr size_t kBlockRequestBytes = size_t{1} << 20;
  const int32_t byBytes = static_cast<int32_t>(
      std::max<size_t>(1, kBlockRequestBytes / std::max<size_t>(1, owner_.RecordSize())));
  const int32_t wanted = count;
  const int32_t readAhead = readAhead_;
  count = 0;
  uint16_t status = OSTREL_NONE;
  try {
    for (int32_t i = 0; i < wanted; ++i) {
      readAhead_ = std::min({wanted - i, kMaxBlockRequest, byBytes});
      status = ReadNext(buffers + static_cast<size_t>(i) * owner_.RecordSize(), true, false);
      if (status != OSTREL_NONE) break;
      ++count;
    }
  } catch (...) {
    readAhead_ = readAhead;
    throw;
  }
  readAhead_ = readAhead;
  return status;
}

bool TRemoteCursor::FindKey(const uint8_t* key, uint8_t* recordOut, uint16_t fieldCount, bool nearest,
                            uint8_t partialLength) {
  TRemoteWriter& w = BeginPositioned(REQUEST_FIND);
  w.AddItem(key, owner_.IndexKeySize());
  w.AddInt32(fieldCount);
  w.AddBool(nearest);
  w.AddUInt8(partialLength);
  w.AddBool(true);
  TRemoteReader& reply = Call(true);
  const bool found = reply.ReadBool();
  ReadPosition(reply);
  const bool onRecord = !said_.Bof && !said_.Eof && said_.RecordNumber != 0;
  ReadRecord(reply, true, onRecord ? recordOut : nullptr);
  if (!onRecord) {
    said_.Record = TServerCursorState::TRecord::Cleared;
    if (recordOut != nullptr) owner_.ClearRecordBuffer(recordOut);
  }
  Install();
  searchRecordFresh_ = onRecord;
  return found;
}

void TRemoteCursor::SetRange(const uint8_t* lower, uint16_t lowerFields, const uint8_t* upper,
                             uint16_t upperFields) {
  const uint32_t size = owner_.IndexKeySize();
  TRemoteWriter& w = BeginPositioned(REQUEST_SETRANGE);
  w.AddItem(lower, lower != nullptr ? size : 0);
  w.AddInt32(lowerFields);
  w.AddItem(upper, upper != nullptr ? size : 0);
  w.AddInt32(upperFields);
  ReadPosition(Call(true));
  said_.Range = true;
  Install();
}

void TRemoteCursor::ResetRange() {
  BeginPositioned(REQUEST_RESETRANGE);
  ReadPosition(Call(true));
  said_.Range = false;
  Install();
}

void TRemoteCursor::Refresh() {
  BeginPositioned(REQUEST_REFRESH);
  ReadState(Call(true));
}

void TRemoteCursor::SetIndexName(std::string_view name) {
  BeginPositioned(REQUEST_SETINDEXNAME).AddText(name);
  TRemoteReader& reply = Call(true);
  said_.Index = ReadIndexNumber(reply);
  // The index stands even when the position after it cannot be read.
  Install();
  ReadState(reply);
}

std::optional<int32_t> TRemoteCursor::AppendRecord(const std::vector<uint8_t>& record, bool reposition) {
  // A move to the end kept back travels as the append's position, the end
  // (EOF): the server moves its cursor there unless it stands at EOF
  // already, and a re-positioning append lands by the new record and the
  // crack it starts from, so it lands as after the move of its own. Without
  // re-positioning the cursor stays where the append found it: the move
  // goes first, on its own.
  if (!reposition) SendPendingMove();
  const bool fromEnd = std::exchange(endPending_, false);
  std::optional<int32_t> autoInc;
  try {
    TRemoteWriter& w = fromEnd ? BeginAt(REQUEST_APPENDRECORD, {}, false, true)
                               : BeginPositioned(REQUEST_APPENDRECORD);
    w.AddItem(record.data(), record.size());
    w.AddBool(reposition);
    AddChangedBlobs(w);
    TRemoteReader& reply = Call(false);
    ReadState(reply);
    // The new record's auto-increment number follows the state; a server
    // that predates it sends none.
    if (!reply.AtEnd()) autoInc = reply.ReadInt32();
  } catch (...) {
    // The cursor still owes its move to the end, as if it had gone first.
    endPending_ = fromEnd;
    throw;
  }
  appendStateFresh_ = true;
  ServerFreedRecordBlobs();
  return autoInc;
}

void TRemoteCursor::ModifyRecord(const std::vector<uint8_t>& record, bool unlock, bool reposition) {
  TRemoteWriter& w = BeginPositioned(REQUEST_MODIFYRECORD);
  w.AddItem(record.data(), record.size());
  w.AddBool(unlock);
  w.AddBool(reposition);
  AddChangedBlobs(w);
  ReadState(Call(false));
  ServerFreedRecordBlobs();
}

void TRemoteCursor::DeleteRecord(const uint8_t* callerCopy, bool reposition) {
  TRemoteWriter& w = BeginPositioned(REQUEST_DELETERECORD);
  w.AddItem(callerCopy, owner_.RecordSize());
  w.AddBool(reposition);
  ReadState(Call(false));
}

void TRemoteCursor::CancelRecord() {
  calls_.BeginHandleRequest(Connection(), REQUEST_CANCELRECORD);
  Call(true);
}

void TRemoteCursor::UnlockRecord(uint32_t n) {
  BeginPositioned(REQUEST_WRITEUNLOCKRECORD).AddInt32(static_cast<int32_t>(n));
  Call(true);
}

void TRemoteCursor::FlushBuffers(bool force, bool trim, bool dataChanged, bool indexChanged, bool blobChanged) {
  TRemoteWriter& w = Connection().BeginRequest(REQUEST_FLUSHBUFFERS);
  w.AddInt32(calls_.Handle());
  for (bool flag : {force, trim, dataChanged, indexChanged, blobChanged}) w.AddBool(flag);
  Call(true);
}

void TRemoteCursor::FlushOSBuffers() {
  calls_.BeginHandleRequest(Connection(), REQUEST_FLUSHOSBUFFERS);
  Call(true);
}

uint16_t TRemoteCursor::SetToCursor(TDataCursor& other) {
  if (other.Remote() == nullptr) return OSTREL_RECNOTFOUND;
  other.Remote()->SendPendingMove();
  const TRemoteCursor& theirs = *other.Remote();
  TRemoteWriter& w = BeginPositioned(REQUEST_SETTOCURSOR);
  w.AddInt32(theirs.calls_.Handle());
  std::vector<uint8_t> key = theirs.state_.Key;
  key.resize(other.GetCurrentKeyLength(), 0);
  w.AddItem(key.data(), key.size());
  w.AddBool(theirs.state_.Bof);
  w.AddBool(theirs.state_.Eof);
  TRemoteReader& reply = Call(true);
  const uint16_t status = reply.ReadUInt16();
  ReadState(reply);
  return status;
}

void TRemoteCursor::AddSecondaryIndex(const TIndexDesc& desc, uint8_t serverOption, uint8_t slot) {
  try {
    TRemoteWriter& w = BeginPositioned(REQUEST_ADDSECONDARYINDEX);
    w.AddItem(desc.Bytes.data(), desc.Bytes.size());
    w.AddUInt8(serverOption);
    // Not sent again: a build that went through would be refused as a
    // second index of that name.
    ReadState(Call(false));
  } catch (...) {
    owner_.IndexFileObject().DeleteIndexDesc(slot, true);
    throw;
  }
}

void TRemoteCursor::DeleteIndex(std::string_view name, bool removeDescriptor, uint8_t slot) {
  TRemoteWriter& w = BeginPositioned(REQUEST_DELETEINDEX);
  w.AddText(name);
  w.AddBool(removeDescriptor);
  TRemoteReader& reply = Call(false);
  owner_.IndexFileObject().DeleteIndexDesc(slot, removeDescriptor);
  said_.Index = ReadIndexNumber(reply);
  // The index stands even when the position after it cannot be read.
  Install();
  ReadState(reply);
}

void TRemoteCursor::SuppressAutoInc(bool value) {
  TRemoteWriter& w = Connection().BeginRequest(REQUEST_SUPPRESSAUTOINC);
  w.AddInt32(calls_.Handle());
  w.AddBool(value);
  Call(true);
}

bool TRemoteCursor::SetToBookmark(const std::vector<uint8_t>& bookmark, bool restore, bool lockHeld) {
  std::vector<uint8_t> mark = bookmark;
  mark.resize(owner_.GetCurrentKeyLength(), 0);
  TRemoteWriter& w = Connection().BeginRequest(REQUEST_SETTOBOOKMARK);
  w.AddInt32(calls_.Handle());
  w.AddItem(mark.data(), mark.size());
  w.AddBool(restore);
  w.AddBool(lockHeld);
  TRemoteReader& reply = Call(true);
  const bool landed = reply.ReadBool();
  ReadState(reply);
  return landed;
}

}  // namespace ostrel
