#include "server/RequestDecoder.h"

#include <algorithm>

#include "db/engine/wire/RemoteProtocol.h"
#include "db/engine/wire/RemoteStatementProtocol.h"
#include "db/engine/wire/RemoteTextParams.h"
#include "db/sql/ParamBlockWire.h"
#include "db/storage/DataHeader.h"
#include "db/storage/IndexHeader.h"
#include "db/storage/TextUtils.h"

namespace ostrel::server {

TServerRequest::~TServerRequest() {
  std::fill(Secret.begin(), Secret.end(), '\0');
}

namespace {

std::vector<uint8_t> ReadBytes(TRemoteReader& reader, size_t limit) {
  const std::span<const uint8_t> item = reader.NextItem();
  if (item.size() > limit) reader.Fail();
  return {item.begin(), item.end()};
}

// A database, table or index name. One too long to be anybody's is kept
// cut, with NameFault set: the request is answered (as SQL answers such a
// name), not taken for a malformed frame.
std::string ReadName(TRemoteReader& reader, TServerRequest& r) {
  const std::span<const uint8_t> item = reader.NextItem();
  if (item.size() <= kRemoteMaxText) return {item.begin(), item.end()};
  r.NameFault = "the name is longer than " + std::to_string(kRemoteMaxText) + " characters";
  return {item.begin(), item.begin() + kRemoteMaxText};
}

// Handle, current key, BOF and EOF: where the client's cursor stands.
void ReadPosition(TRemoteReader& reader, TServerRequest& r) {
  r.Handle = reader.ReadInt32();
  r.Key = ReadBytes(reader, kMaxRemoteKeySize);
  r.Bof = reader.ReadBool();
  r.Eof = reader.ReadBool();
}

// The changed blob values after a record change's own items: a count, then
// each value's handle, with-record flag (clients of 32700 on) and bytes.
// Clients that change no blob may send none.
void ReadBlobValues(TRemoteReader& reader, TServerRequest& r, int64_t clientVersion) {
  if (reader.AtEnd()) return;
  const int32_t count = reader.ReadInt32();
  if (count < 0 || count > kMaxRemoteBlobValues) reader.Fail();
  for (int32_t i = 0; i < count; ++i) {
    TServerRequest::TBlobValue value;
    value.Handle = static_cast<uint32_t>(reader.ReadInt32());
    if (clientVersion >= 32700) value.WithRecord = reader.ReadBool();
    const auto size = static_cast<uint32_t>(reader.ReadInt32());
    if (size != 0) {
      const std::span<const uint8_t> bytes = reader.NextItem();
      if (bytes.size() != size) reader.Fail();
      value.Bytes.assign(bytes.begin(), bytes.end());
    }
    r.Blobs.push_back(std::move(value));
  }
}

// A descriptor item of exactly `size` bytes.
template <typename TDesc>
TDesc ReadDesc(TRemoteReader& reader) {
  TDesc desc;
  const std::span<const uint8_t> item = reader.NextItem();
  if (item.size() != desc.Bytes.size()) reader.Fail();
  std::copy(item.begin(), item.end(), desc.Bytes.begin());
  return desc;
}

TIndexDesc ReadIndexDesc(TRemoteReader& reader) {
  TIndexDesc desc = ReadDesc<TIndexDesc>(reader);
  // Pages are the server's to place.
  std::fill(desc.Bytes.begin() + TIndexDesc::kRootPage, desc.Bytes.begin() + TIndexDesc::kNoCounts, 0);
  return desc;
}

std::shared_ptr<TTableDefinition> ReadTableDefinition(TRemoteReader& reader, TServerRequest& r,
                                                      int64_t clientVersion) {
  auto d = std::make_shared<TTableDefinition>();
  d->LanguageId = reader.ReadUInt16();
  d->SortId = reader.ReadUInt16();
  d->UserMajorVersion = reader.ReadUInt16();
  d->UserMinorVersion = reader.ReadUInt16();
  d->Encrypted = reader.ReadBool();
  r.Secret = reader.ReadText();
  d->Description = reader.ReadText();
  d->BlobBlockSize = reader.ReadUInt16();
  const uint16_t fields = reader.ReadUInt16();
  if (fields > kMaxFieldCount) reader.Fail();
  for (uint16_t i = 0; i < fields; ++i) {
    TFieldDesc field = ReadDesc<TFieldDesc>(reader);
    // Compiled expressions and the like live only in an engine's memory.
    std::fill(field.Bytes.begin() + TFieldDesc::kMemoryOnly, field.Bytes.end(), 0);
    d->Fields.push_back(field);
  }
  const uint8_t secondary = reader.ReadUInt8();
  if (secondary > kMaxSecondaryIndexes) reader.Fail();
  for (int i = 0; i <= secondary; ++i) d->Indexes.push_back(ReadIndexDesc(reader));
  if (clientVersion >= 30400) {
    d->TextIndex = ReadIndexDesc(reader);
    TRemoteTextParams params = ReadRemoteTextParams(reader);
    d->HasStopWords = params.HasStopWords;
    d->StopWords = std::move(params.StopWords);
    d->SpaceChars = params.SpaceChars;
    d->IncludeChars = params.IncludeChars;
  }
  d->AllowNoPrimaryKey = reader.ReadBool();
  return d;
}

}  // namespace

TServerRequest DecodeServerRequest(uint16_t code, TRemoteReader& reader, int64_t clientVersion) {
  TServerRequest r;
  r.Code = code;
  r.Known = true;
  switch (code) {
    case REQUEST_CONNECTPARAMS:
      r.Version = reader.ReadInt64();
      r.Lan = reader.ReadBool();
      r.Identity = reader.ReadText();
      r.ThreadId = reader.ReadInt32();
      break;
    case REQUEST_RECONNECT:
      r.Version = reader.ReadInt64();
      r.SessionId = reader.ReadInt32();
      r.Lan = reader.ReadBool();
      r.Identity = reader.ReadText();
      r.ThreadId = reader.ReadInt32();
      break;
    case REQUEST_LOGIN: {
      // A name or password too long to be anybody's is a refused login,
      // answered as one, not a malformed frame.
      const std::span<const uint8_t> user = reader.NextItem();
      const std::span<const uint8_t> secret = reader.NextItem();
      if (user.size() > kRemoteMaxText || secret.size() > kRemoteMaxText) {
        r.ParamFault = "the user name or password is longer than " + std::to_string(kRemoteMaxText) + " characters";
        break;
      }
      r.User.assign(user.begin(), user.end());
      r.Secret.assign(secret.begin(), secret.end());
      break;
    }
    case REQUEST_LOGOUT:
    case REQUEST_DELALLPASSWORDS:
      break;
    case REQUEST_SESSIONPARAMS:
      r.ForceFlush = reader.ReadBool();
      r.Strict = reader.ReadBool();
      r.RetryCount = reader.ReadUInt8();
      r.WaitTime = reader.ReadUInt16();
      if (clientVersion >= 30400) r.Protocol = reader.ReadUInt8();
      r.ProgressSteps = reader.ReadUInt16();
      if (r.Protocol > 1) reader.Fail();
      break;
    case REQUEST_ADDPASSWORD:
    case REQUEST_DELPASSWORD:
      r.Secret = reader.ReadText();
      break;
    case REQUEST_OPENDATADIR:
      r.Name = ReadName(reader, r);
      break;
    case REQUEST_CLOSEDATADIR:
    case REQUEST_STARTTXN:
    case REQUEST_ROLLBACKTXN:
      r.Handle = reader.ReadInt32();
      break;
    case REQUEST_COMMITTXN:
      r.Handle = reader.ReadInt32();
      r.End = reader.ReadBool();
      r.ForceFlush = reader.ReadBool();
      break;
    case REQUEST_TABLEEXISTS:
      r.Handle = reader.ReadInt32();
      r.Name = ReadName(reader, r);
      r.InMemory = reader.ReadBool();
      break;
    case REQUEST_CREATECURSOR:
    case REQUEST_CLOSECURSOR:
    case REQUEST_FREECURSOR:
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_CANCELRECORD:
    case REQUEST_FLUSHOSBUFFERS:
      r.Handle = reader.ReadInt32();
      break;
    case REQUEST_SETTORECNO:
      r.Handle = reader.ReadInt32();
      r.Count = reader.ReadInt32();
      break;
    case REQUEST_REFRESH:
    case REQUEST_RESETRANGE:
    case REQUEST_CLONECURSOR:
    case REQUEST_CLONECURRECORD:
      ReadPosition(reader, r);
      break;
    case REQUEST_GETDATAHEADER:
      r.Handle = reader.ReadInt32();
      r.Name = ReadName(reader, r);
      r.InMemory = reader.ReadBool();
      // Whether the password is checked; a client that does not say has it
      // checked.
      r.Flag = reader.AtEnd() || reader.ReadBool();
      break;
    case REQUEST_SETINDEXNAME:
      ReadPosition(reader, r);
      r.Name = ReadName(reader, r);
      break;
    case REQUEST_GETCURRECORD:
      ReadPosition(reader, r);
      r.Data = ReadBytes(reader, kMaxRemoteRecordSize);
      r.Flag = reader.ReadBool();
      break;
    case REQUEST_SETTOCURSOR:
      // This cursor's position, then the other cursor's handle and position.
      ReadPosition(reader, r);
      r.Count = reader.ReadInt32();
      r.Data = ReadBytes(reader, kMaxRemoteKeySize);
      r.Flag = reader.ReadBool();
      r.Flag2 = reader.ReadBool();
      break;
    case REQUEST_APPENDRECORD:
    case REQUEST_DELETERECORD:
      ReadPosition(reader, r);
      r.Data = ReadBytes(reader, kMaxRemoteRecordSize);
      r.Flag = reader.ReadBool();
      if (code == REQUEST_APPENDRECORD) ReadBlobValues(reader, r, clientVersion);
      break;
    case REQUEST_MODIFYRECORD:
      ReadPosition(reader, r);
      r.Data = ReadBytes(reader, kMaxRemoteRecordSize);
      r.Flag = reader.ReadBool();
      r.Flag2 = reader.ReadBool();
      ReadBlobValues(reader, r, clientVersion);
      break;
    case REQUEST_OPENBLOB:
    case REQUEST_FREEBLOB:
      // Handle (older clients: with their position), field, record; the
      // open's mode; the table-numbering and with-record flags.
      if (code == REQUEST_OPENBLOB && clientVersion < kRemoteBlobCopiesVersion) {
        ReadPosition(reader, r);
      } else {
        r.Handle = reader.ReadInt32();
      }
      r.Count = reader.ReadUInt16();
      r.Data = ReadBytes(reader, kMaxRemoteRecordSize);
      if (code == REQUEST_OPENBLOB) r.Byte = reader.ReadUInt8();
      r.Flag = reader.ReadBool();
      r.Flag2 = reader.ReadBool();
      break;
    case REQUEST_CREATETABLE:
      // Handle, name, in-memory, temporary, then the definition.
      r.Handle = reader.ReadInt32();
      r.Name = ReadName(reader, r);
      r.InMemory = reader.ReadBool();
      r.Flag = reader.ReadBool();
      r.Table = ReadTableDefinition(reader, r, clientVersion);
      r.Table->Overwrite = reader.ReadBool();
      break;
    case REQUEST_RESTRUCTURETABLE:
      // Handle, name, in-memory, the definition, then the last
      // auto-increment value, no-backup and the two server flags.
      r.Handle = reader.ReadInt32();
      r.Name = ReadName(reader, r);
      r.InMemory = reader.ReadBool();
      r.Table = ReadTableDefinition(reader, r, clientVersion);
      r.Count = reader.ReadInt32();
      r.Flag2 = reader.ReadBool();
      r.Byte = reader.ReadUInt8();
      r.Count2 = reader.ReadUInt8();
      break;
    case REQUEST_FREEALLBLOBS:
      r.Handle = reader.ReadInt32();
      r.Flag = reader.ReadBool();
      break;
    case REQUEST_GETBLOB:
    case REQUEST_PUTBLOB:
    case REQUEST_TRUNCATEBLOB:
    case REQUEST_GETBLOBSIZE:
      // Only clients of servers that keep the values send these: handle,
      // field, record, then the offset and length (the bytes of a write,
      // exactly that many), then the table-numbering flag.
      if (clientVersion >= kRemoteBlobCopiesVersion) {
        r.Known = false;
        return r;
      }
      r.Handle = reader.ReadInt32();
      r.Count = reader.ReadUInt16();
      r.Data = ReadBytes(reader, kMaxRemoteRecordSize);
      if (code == REQUEST_GETBLOB || code == REQUEST_PUTBLOB) r.Count2 = reader.ReadInt32();
      if (code != REQUEST_GETBLOBSIZE) r.Length = static_cast<uint32_t>(reader.ReadInt32());
      if (code == REQUEST_PUTBLOB) {
        const std::span<const uint8_t> bytes = reader.NextItem();
        if (bytes.size() != r.Length) reader.Fail();
        r.Upper.assign(bytes.begin(), bytes.end());
      }
      r.Flag = reader.ReadBool();
      break;
    case REQUEST_DELETETABLE:
    case REQUEST_RENAMETABLE:
      // Handle, table name, in-memory; a rename's new name.
      r.Handle = reader.ReadInt32();
      r.Name = ReadName(reader, r);
      r.InMemory = reader.ReadBool();
      if (code == REQUEST_RENAMETABLE) r.NewName = ReadName(reader, r);
      break;
    case REQUEST_ADDSECONDARYINDEX:
      // The position, the index descriptor as stored, the server option.
      ReadPosition(reader, r);
      r.Data = ReadBytes(reader, kIndexDescSize);
      if (r.Data.size() != kIndexDescSize) reader.Fail();
      r.Byte = reader.ReadUInt8();
      break;
    case REQUEST_DELETEINDEX:
      // The position, the index name, whether its descriptor goes too.
      ReadPosition(reader, r);
      r.Name = ReadName(reader, r);
      r.Flag = reader.ReadBool();
      break;
    case REQUEST_SUPPRESSAUTOINC:
      r.Handle = reader.ReadInt32();
      r.Flag = reader.ReadBool();
      break;
    case REQUEST_EMPTYTABLE:
    case REQUEST_TEXTINDEXPARAMS:
      r.Handle = reader.ReadInt32();
      break;
    case REQUEST_WRITEUNLOCKRECORD:
      ReadPosition(reader, r);
      r.Count = reader.ReadInt32();
      break;
    case REQUEST_FLUSHBUFFERS:
      // Force, trim, data, index and blob changed: one bit each.
      r.Handle = reader.ReadInt32();
      for (int bit = 0; bit < 5; ++bit) r.Byte |= static_cast<uint8_t>(reader.ReadBool() ? 1 << bit : 0);
      break;
    case REQUEST_SETTOBOOKMARK:
      r.Handle = reader.ReadInt32();
      r.Data = ReadBytes(reader, kMaxRemoteKeySize);
      r.Flag = reader.ReadBool();
      r.Flag2 = reader.ReadBool();
      break;
    case REQUEST_FIND:
      ReadPosition(reader, r);
      r.Data = ReadBytes(reader, kMaxRemoteKeySize);
      r.Count = reader.ReadInt32();
      r.Flag = reader.ReadBool();
      r.Byte = reader.ReadUInt8();
      r.Flag2 = reader.ReadBool();
      break;
    case REQUEST_SETRANGE:
      // An empty end is one the client left open.
      ReadPosition(reader, r);
      r.Data = ReadBytes(reader, kMaxRemoteKeySize);
      r.Count = reader.ReadInt32();
      r.Upper = ReadBytes(reader, kMaxRemoteKeySize);
      r.Count2 = reader.ReadInt32();
      break;
    case REQUEST_OPENCURSOR:
      r.Handle = reader.ReadInt32();
      r.Name = ReadName(reader, r);
      r.Exclusive = reader.ReadBool();
      r.ReadOnly = reader.ReadBool();
      r.InMemory = reader.ReadBool();
      break;
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD: {
      r.Handle = reader.ReadInt32();
      const std::span<const uint8_t> key = reader.NextItem();
      if (key.size() > kMaxRemoteKeySize) reader.Fail();
      r.Key.assign(key.begin(), key.end());
      r.Bof = reader.ReadBool();
      r.Eof = reader.ReadBool();
      r.Count = reader.ReadInt32();
      break;
    }
    case REQUEST_CREATESTMT:
    case REQUEST_FREESTMT:
      r.Handle = reader.ReadInt32();
      break;
    case REQUEST_PREPARESTMT: {
      // Handle, the text's length, the text, request-live, most rows.
      r.Handle = reader.ReadInt32();
      const int32_t length = reader.ReadInt32();
      r.Data = ReadBytes(reader, kMaxRemoteSqlText);
      if (length < 0 || static_cast<size_t>(length) != r.Data.size()) reader.Fail();
      r.Flag = reader.ReadBool();
      r.Count = reader.ReadInt32();
      break;
    }
    case REQUEST_SETSTMTPARAMS:
      r.Handle = reader.ReadInt32();
      r.Params = std::make_shared<TParamBlock>(ReadParamBlock(reader, r.ParamFault));
      break;
    case REQUEST_EXECUTESTMT:
      // Older clients send the parameters in SETSTMTPARAMS first.
      r.Handle = reader.ReadInt32();
      if (clientVersion >= 30900) r.Params = std::make_shared<TParamBlock>(ReadParamBlock(reader, r.ParamFault));
      r.Flag = reader.ReadBool();
      break;
    case REQUEST_ADDEXPRFILTER: {
      // The flat tree's size, then the tree: the two must agree.
      r.Handle = reader.ReadInt32();
      r.Count = reader.ReadInt32();
      r.Data = ReadBytes(reader, kMaxRemoteFlatTree);
      if (r.Count < 0 || static_cast<size_t>(r.Count) != r.Data.size()) reader.Fail();
      r.Flag = reader.ReadBool();   // owns tree
      r.Flag2 = reader.ReadBool();  // after others
      r.Byte = reader.ReadBool() ? 1 : 0;  // weigh ranges
      if (clientVersion >= 31100 && reader.ReadBool()) r.Byte |= 2;  // estimate counts
      break;
    }
    case REQUEST_ADDCALLBACKFILTER:
      r.Handle = reader.ReadInt32();
      r.Flag2 = reader.ReadBool();  // after others
      r.Byte = reader.ReadBool() ? 1 : 0;
      if (clientVersion >= 31100 && reader.ReadBool()) r.Byte |= 2;
      break;
    case REQUEST_DROPFILTER:
    case REQUEST_ACTIVATEFILTER:
    case REQUEST_DEACTIVATEFILTER:
      // The client's position, then the filter (0: every filter).
      ReadPosition(reader, r);
      r.Count = reader.ReadInt32();
      break;
    case REQUEST_CALLBACKRESPONSE:
      // An answer to a callback this server never asks: its items are
      // skipped, nothing is done.
      while (!reader.AtEnd()) reader.NextItem();
      break;
    default:
      r.Known = false;
      return r;
  }
  if (!reader.AtEnd()) reader.Fail();
  return r;
}

}  // namespace ostrel::server
