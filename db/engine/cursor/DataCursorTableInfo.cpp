// TDataCursor: facts about the cursor's table from its files (open) or its
// data header (closed), and the table-password callback.
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/tables/TablePathGuard.h"
#include "db/storage/BlobFile.h"
#include "db/storage/DataFile.h"
#include "db/storage/FileHandler.h"
#include "db/storage/Scrambler.h"

namespace ostrel {

namespace {

// A text of the closed table's header, unscrambled when the header says so.
std::string HeaderText(const TDataHeader& header, size_t offset, size_t maxLength, TSeedPair seeds) {
  std::string text = ReadShortString(header.Data() + offset, maxLength);
  if (header.Encrypted()) DecryptBuffer(text.data(), static_cast<uint32_t>(text.size()), seeds);
  return text;
}

}  // namespace

TDataHeader TDataCursor::GetDataHeader() {
  TDataHeader header;
  if (open_) {
    DataFileObject().GetHeader(header.Data());
    return header;
  }
  // The server checks the password, asking this cursor's callback.
  if (remote_) return remote_->GetDataHeader(true);
  header = ReadClosedDataHeader();
  if (header.Encrypted()) {
    const TSeedPair seeds = DataSession().StorageSettings().ScramblerSeeds.Text;
    RequireKnownPassword(
        [&] { return HeaderText(header, TDataHeader::kPassword, TDataHeader::kPasswordLength, seeds); });
  }
  return header;
}

TDataHeader TDataCursor::ReadClosedDataHeader() {
  TDataHeader header;
  const std::string database = GetDatabaseName();
  GuardTablePath(directory_, tableName_, inMemory_);
  directory_.CheckTableName(tableName_);
  TFileHandler file;
  file.FileName = directory_.Path() + WithTableExtension(NativeTableName(tableName_), ".DAT");
  file.InMemory = inMemory_;
  file.Open();
  int32_t read = 0;
  try {
    file.Seek(0, 0);
    read = file.Read(header.Data(), kDataHeaderSize, true);
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
  if (read != static_cast<int32_t>(kDataHeaderSize)) {
    ReportEngineError(OSTREL_HEADERCORRUPT, {.Database = database, .Table = tableName_});
  }
  if (header.Version() != kDataFileVersion) {
    // The caller sees the old version and nothing else of a format it cannot read.
    const uint8_t version = header.Version();
    std::fill(header.Data(), header.Data() + kDataHeaderSize, uint8_t{0});
    header.Data()[TDataHeader::kVersion] = version;
  }
  return header;
}

TDataHeader TDataCursor::PeekDataHeader() {
  return remote_ ? remote_->GetDataHeader(false) : ReadClosedDataHeader();
}

uint32_t TDataCursor::GetRecordSlotCount() {
  if (open_) return DataFileObject().GetPhysicalRecordCount();
  const uint32_t next = GetDataHeader().NextRecord();
  return next > 0 ? next - 1 : 0;
}

uint32_t TDataCursor::GetBlobBlockCount() const {
  if (table_ == nullptr || !table_->HasBlobFile()) return 0;
  return BlobFileObject().GetBlockCount();
}

std::string TDataCursor::GetTableDescription() {
  if (open_) return DataFileObject().GetDescription();
  return HeaderText(GetDataHeader(), TDataHeader::kDescription, TDataHeader::kDescriptionLength,
                    DataSession().StorageSettings().ScramblerSeeds.Text);
}

bool TDataCursor::IsEncrypted() {
  // A remote table object has no files open: its data header image says.
  if (open_) return remote_ ? DataFileObject().IsEncrypted() : table_->IsEncrypted();
  // Whether a password is needed is asked before one is given: no check here.
  return PeekDataHeader().Encrypted();
}

std::string TDataCursor::GetTablePassword() {
  if (open_) return DataFileObject().GetPassword();
  // A server gives the stored password only to a session that knows it (or
  // is given it through the callback), as it opens the table only then.
  const TDataHeader header = remote_ ? GetDataHeader() : ReadClosedDataHeader();
  if (!header.Encrypted()) return {};
  return HeaderText(header, TDataHeader::kPassword, TDataHeader::kPasswordLength,
                    DataSession().StorageSettings().ScramblerSeeds.Text);
}

void TDataCursor::SetPasswordCallback(void* userData, TPasswordCallback callback) {
  callbacks_.SetPassword(userData, callback);
}

bool TDataCursor::CallPasswordCallback() {
  return callbacks_.AskPassword(*this);
}

}  // namespace ostrel
