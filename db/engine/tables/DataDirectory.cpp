#include "db/engine/tables/DataDirectory.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/engine/tables/TablePathGuard.h"
#include "db/engine/wire/RemoteConnection.h"
#include "db/storage/FileList.h"
#include "db/storage/PhysicalFile.h"
#include "db/storage/TextUtils.h"
#include "platform/os/Process.h"

namespace ostrel {

namespace {

// The folder of a table's files, given their path without extension, as the
// file system spells it (ending in '/'), and the files' name in it; false
// when the path names no folder or a name with blanks at its ends.
bool ResolveTableFolder(const std::string& base, std::string& folder, std::string& leaf) {
  const size_t cut = base.find_last_of('/');
  if (cut == std::string::npos) return false;
  leaf = base.substr(cut + 1);
  if (leaf.empty() || leaf != TrimText(leaf)) return false;
  folder = ResolveDiskFileName(cut == 0 ? std::string("/") : base.substr(0, cut));
  if (folder.empty() || folder.back() != '/') folder += '/';
  return true;
}

}  // namespace

TDataDirectory::TDataDirectory(TDataSession& session, std::string name, std::string path)
    : session_(session), name_(std::move(name)), path_(std::move(path)) {}

TDataDirectory::~TDataDirectory() {
  try {
    if (inTransaction_ ||
        std::any_of(tables_.begin(), tables_.end(), [](const auto& t) { return t->HeldByTransaction(); })) {
      RollbackTransaction(IsRemote());  // the server rolls back its own side
    }
  } catch (const std::exception&) {
    // Going away: what a failed rollback leaves, closing the files drops.
  }
  while (!tables_.empty()) tables_.pop_back();
  idle_.clear();
}

bool TDataDirectory::IsRemote() const {
  return session_.IsRemote();
}

const std::string& TDataDirectory::GetDatabaseName() const {
  return IsRemote() ? name_ : path_;
}

void TDataDirectory::CheckTableName(std::string_view tableName) const {
  if (allowOutsidePaths_ || TableNameStaysInside(tableName)) return;
  ReportEngineError(OSTREL_OSEACCES, {.Database = GetDatabaseName(),
                                      .Table = TrimText(tableName),
                                      .Text = "table names must stay inside their database folder"});
}

std::vector<std::unique_ptr<TDataTable>>::iterator TDataDirectory::Find(std::string_view tableName,
                                                                        bool inMemory) {
  // Views, not copies: a statement over many tables looks each one up
  // among all those open.
  const std::string_view wanted = TrimTextView(tableName);
  return std::find_if(tables_.begin(), tables_.end(), [&](const auto& t) {
    return t->InMemory() == inMemory && SameTextNoCase(TrimTextView(t->Name()), wanted);
  });
}

std::vector<std::unique_ptr<TDataTable>>::iterator TDataDirectory::TakeIdle(std::string_view tableName,
                                                                            bool inMemory) {
  const std::string_view wanted = TrimTextView(tableName);
  auto it = std::find_if(idle_.begin(), idle_.end(), [&](const auto& t) {
    return t->InMemory() == inMemory && SameTextNoCase(TrimTextView(t->Name()), wanted);
  });
  if (it == idle_.end()) return tables_.end();
  tables_.push_back(std::move(*it));
  idle_.erase(it);
  return tables_.end() - 1;
}

void TDataDirectory::KeepIdle(std::unique_ptr<TDataTable> table) {
  const TStorageSessionSettings& settings = session_.StorageSettings();
  // Each open table's caches have the whole of the settings; idle ones
  // together keep at most as much, one open table's worth.
  const size_t budget = std::max(kIdleCacheFloor, (size_t{settings.RecordBufferBytes} +
                                                   settings.IndexBufferBytes + settings.BlobBufferBytes) /
                                                      kIdleShare);
  idle_.push_back(std::move(table));
  // Beyond the budget the older tables close: an emptied cache alone would
  // still leave each table's cache tables, descriptors and file objects. The
  // most recent one stays whatever it holds (its caches were trimmed to the
  // settings at its close), so reopening the table just closed stays quick.
  size_t held = 0;
  for (const auto& t : idle_) held += t->CachedBytes();
  while (idle_.size() > 1 && (idle_.size() > kIdleTables || held > budget)) {
    held -= idle_.front()->CachedBytes();
    idle_.erase(idle_.begin());
  }
}

std::vector<size_t> TDataDirectory::IdleCachedBytes() const {
  std::vector<size_t> bytes;
  for (const auto& t : idle_) bytes.push_back(t->CachedBytes());
  return bytes;
}

void TDataDirectory::ForgetIdleTables() {
  idle_.clear();
}

void TDataDirectory::ForgetIdleTable(std::string_view tableName, bool inMemory) {
  auto it = TakeIdle(tableName, inMemory);
  if (it != tables_.end()) tables_.erase(it);
}

TDataTable* TDataDirectory::FindTable(std::string_view tableName, bool inMemory) const {
  const std::string_view wanted = TrimTextView(tableName);
  for (const auto& t : tables_) {
    if (t->InMemory() == inMemory && SameTextNoCase(TrimTextView(t->Name()), wanted)) return t.get();
  }
  return nullptr;
}

std::unique_ptr<TDataTable> TDataDirectory::NewTable(std::string_view tableName, bool inMemory) {
  auto table = std::make_unique<TDataTable>(*this);
  table->SetName(TrimText(tableName));
  table->SetInMemory(inMemory);
  return table;
}

int32_t TDataDirectory::OpenTableObject(std::string_view tableName, const TTableOpenOptions& options,
                                        TDataTable*& table) {
  const bool inMemory = options.InMemory;
  const bool exclusive = options.Exclusive;
  table = nullptr;
  GuardTablePath(*this, tableName, inMemory);
  CheckTableName(tableName);
  const bool userCursor = options.SourceTable == options.ResultSet;
  auto it = Find(tableName, inMemory);
  if (it == tables_.end()) it = TakeIdle(tableName, inMemory);
  if (it != tables_.end()) {
    TDataTable& found = **it;
    const bool held = found.HeldByTransaction();
    if (found.OpenCount() > 0 || held) {
      if ((found.Exclusive() || exclusive) && (found.OpenCount() > 0 || !held) && !options.CloneOfExclusive) {
        return kTableInUse;
      }
      found.Open();
    } else {
      found.SetExclusive(exclusive);
      found.SetInMemory(inMemory);
      found.SetTemporary(options.Temporary);
      try {
        found.Open();
      } catch (...) {
        // An idle table that could not be opened again is no table object.
        if (found.OpenCount() == 0 && !found.HeldByTransaction()) tables_.erase(it);
        throw;
      }
      if (inTransaction_) {
        try {
          found.JoinTransaction();
        } catch (...) {
          found.Close(true);
          throw;
        }
      }
    }
    if (userCursor) found.IncUseCount();
    table = &found;
    return 0;
  }
  auto created = NewTable(tableName, inMemory);
  created->SetExclusive(exclusive);
  created->SetTemporary(options.Temporary);
  created->Open();
  if (inTransaction_) {
    try {
      created->JoinTransaction();
    } catch (...) {
      created->Close(true);
      throw;
    }
  }
  if (userCursor) created->IncUseCount();
  table = created.get();
  tables_.push_back(std::move(created));
  return 0;
}

int32_t TDataDirectory::CreateTableObject(std::string_view tableName, const TTableDefinition& definition,
                                          const TTableCreateOptions& options, TDataTable*& table) {
  const bool inMemory = options.InMemory;
  table = nullptr;
  GuardTablePath(*this, tableName, inMemory);
  CheckTableName(tableName);
  ForgetIdleTable(tableName, inMemory);
  auto it = Find(tableName, inMemory);
  TDataTable* target = nullptr;
  std::unique_ptr<TDataTable> created;
  if (it != tables_.end()) {
    if ((*it)->OpenCount() > 0 || (*it)->HeldByTransaction()) return kTableInUse;
    target = it->get();
  } else {
    created = NewTable(tableName, inMemory);
    target = created.get();
  }
  target->SetExclusive(true);
  target->SetInMemory(inMemory);
  target->SetTemporary(options.Temporary);
  target->CreateFiles(definition, options.CreateNew, options.ResolvedFolder);
  if (created) tables_.push_back(std::move(created));
  table = target;
  return 0;
}

int32_t TDataDirectory::ReleaseTableObject(TDataTable* table, const TTableReleaseOptions& options) {
  auto it = std::find_if(tables_.begin(), tables_.end(), [table](const auto& t) { return t.get() == table; });
  if (it == tables_.end()) return kTableNotFound;
  std::exception_ptr failure;
  if (table->OpenCount() > 0) {
    try {
      table->Close(options.Discard, /*keepIdle=*/!IsRemote());
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (table->OpenCount() == 0 && !table->HeldByTransaction()) {
    if (table->Dormant()) KeepIdle(std::move(*it));
    tables_.erase(it);
  } else if (options.SourceTable == options.ResultSet) {
    table->DecUseCount();
  }
  if (failure) std::rethrow_exception(failure);
  return 0;
}

int32_t TDataDirectory::RenameTableFiles(std::string_view tableName, std::string_view newName, bool backup,
                                         bool inMemory) {
  GuardTablePath(*this, tableName, inMemory);
  CheckTableName(tableName);
  if (!backup || !TrimText(newName).empty()) {
    GuardTablePath(*this, newName, inMemory);
    CheckTableName(newName);
  }
  ForgetIdleTable(tableName, inMemory);
  if (!TrimText(newName).empty()) ForgetIdleTable(newName, inMemory);
  TDataTable* table = FindTable(tableName, inMemory);
  if (table != nullptr) {
    if (table->OpenCount() > 0) return kTableInUse;
    table->RenameFiles(newName, backup);
    return 0;
  }
  auto scratch = NewTable(tableName, inMemory);
  scratch->RenameFiles(newName, backup);
  return 0;
}

int32_t TDataDirectory::DeleteTableFiles(std::string_view tableName, bool inMemory) {
  GuardTablePath(*this, tableName, inMemory);
  CheckTableName(tableName);
  ForgetIdleTable(tableName, inMemory);
  auto it = Find(tableName, inMemory);
  if (it != tables_.end()) {
    if ((*it)->OpenCount() > 0 || (*it)->HeldByTransaction()) return kTableInUse;
    (*it)->DeleteFiles();
    tables_.erase(it);
    return 0;
  }
  auto scratch = NewTable(tableName, inMemory);
  scratch->DeleteFiles();
  return 0;
}

bool TDataDirectory::HasObjectOfFile(const std::string& fileName, bool inMemory) const {
  for (const auto& t : tables_) {
    if (t->InMemory() == inMemory && SameTextNoCase(TrimText(t->Name()), fileName)) return true;
  }
  return false;
}

bool TDataDirectory::TableExists(std::string_view tableName, bool inMemory) {
  GuardTablePath(*this, tableName, inMemory);
  CheckTableName(tableName);
  const std::string fileName = WithTableExtension(tableName, ".DAT");
  if (HasObjectOfFile(fileName, inMemory)) return true;
  if (IsRemote()) {
    TRemoteConnection& remote = session_.Connection();
    TRemoteWriter& request = remote.BeginRequest(REQUEST_TABLEEXISTS);
    request.AddInt32(serverHandle_);
    request.AddText(tableName);
    request.AddBool(inMemory);
    remote.CallServer(true);
    remote.CheckReplyStatus();
    return remote.Reply().ReadBool();
  }
  return EngineFileExists(path_ + NativeTableName(fileName), inMemory);
}

std::string TDataDirectory::MakeTempTableName(bool inMemory, std::string* resolvedFolder) {
  // One counter for every thread of the process: two threads asking at once
  // get different numbers even before either has made its table.
  static std::atomic<uint32_t> next{0};
  const std::string prefix = ProcessNamePrefix();
  // A disk name whose files the caller makes new is not looked for on the
  // disk: the exclusive creation refuses a name that any file holds (a
  // leftover of a killed process, another machine's process of this id),
  // and the caller takes the next one. Only this process's own claims are
  // asked here, and the folder is resolved once for the files.
  const bool claimedByCreation = resolvedFolder != nullptr && !inMemory && !IsRemote();
  std::string folder;
  bool folderResolved = false;
  for (uint32_t tries = 0; tries <= 0xFFFF; ++tries) {
    const uint32_t n = next.fetch_add(1, std::memory_order_relaxed) & 0xFFFF;
    std::string candidate = prefix + std::to_string(n) + ".DAT";
    if (claimedByCreation) {
      if (!folderResolved) {
        folder = ResolvedTableFolder(candidate);
        folderResolved = true;
      }
      if (!folder.empty()) {
        if (HasObjectOfFile(candidate, false) || FindTable(candidate, false) != nullptr) continue;
        *resolvedFolder = folder;
        return candidate;
      }
    }
    if (NameTaken(candidate, inMemory, resolvedFolder)) continue;
    return candidate;
  }
  ReportEngineError(
      OSTREL_TABLEEXISTS,
      {.Database = GetDatabaseName(), .Table = prefix + "65535.DAT", .Text = "no free temporary table name"});
}

bool TDataDirectory::TableNameTaken(std::string_view tableName, bool inMemory) {
  return NameTaken(tableName, inMemory, nullptr);
}

std::string TDataDirectory::ResolvedTableFolder(std::string_view tableName) {
  GuardTablePath(*this, tableName, false);
  CheckTableName(tableName);
  std::string folder;
  std::string leaf;
  if (!ResolveTableFolder(path_ + NativeTableName(WithTableExtension(tableName, "")), folder, leaf))
    return {};
  return folder;
}

bool TDataDirectory::NameTaken(std::string_view tableName, bool inMemory, std::string* resolvedFolder) {
  if (resolvedFolder != nullptr) resolvedFolder->clear();
  GuardTablePath(*this, tableName, inMemory);
  CheckTableName(tableName);
  // A stray index or blob file of that name would be taken over by a new
  // table, so the name must be free for all three files.
  if (HasObjectOfFile(WithTableExtension(tableName, ".DAT"), inMemory) ||
      FindTable(tableName, inMemory) != nullptr)
    return true;
  if (IsRemote()) return TableExists(tableName, inMemory);
  const std::string base = path_ + NativeTableName(WithTableExtension(tableName, ""));
  if (!inMemory) {
    // Whatever stands at a file's path takes the name too (a folder, a link
    // to nowhere: the new file could not be made there), and so does an
    // entry that differs in case only, which opening the name would reach.
    // One listing of the folder answers for the three files, where asking
    // for each file by itself resolved its name folder by folder.
    std::string folder;
    std::string leaf;
    if (ResolveTableFolder(base, folder, leaf)) {
      const std::vector<std::string> names = {leaf + ".DAT", leaf + ".IDX", leaf + ".BLB"};
      const int held = FolderHoldsAnyOf(folder, names);
      if (held >= 0) {
        // An object whose file went from the disk still holds the name.
        TFileList& files = TFileList::Global();
        if (held > 0 || std::any_of(names.begin(), names.end(), [&](const std::string& n) {
              return files.DiskObjectRegisteredAt(folder + n);
            }))
          return true;
        if (resolvedFolder != nullptr) *resolvedFolder = folder;
        return false;
      }
    }
  }
  // A memory table, or a folder that cannot be listed: each file by itself.
  if (EngineFileExists(base + ".DAT", inMemory) || EngineFileExists(base + ".IDX", inMemory) ||
      EngineFileExists(base + ".BLB", inMemory))
    return true;
  if (inMemory) return false;
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(base + extension, ec).type();
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none)
      return true;
  }
  return false;
}

void TDataDirectory::FreeIdleTables() {
  tables_.erase(std::remove_if(tables_.begin(), tables_.end(),
                               [](const auto& t) { return t->OpenCount() == 0 && !t->HeldByTransaction(); }),
                tables_.end());
}

void TDataDirectory::CallServerWithHandle(uint16_t code, bool repeatable, int flags) {
  TRemoteConnection& remote = session_.Connection();
  TRemoteWriter& request = remote.BeginRequest(code);
  request.AddInt32(serverHandle_);
  if (flags >= 0) {
    request.AddBool((flags & 1) != 0);
    request.AddBool((flags & 2) != 0);
  }
  remote.CallServer(repeatable);
  remote.CheckReplyStatus();
}

void TDataDirectory::StartTransaction(bool localOnly) {
  if (inTransaction_) return;
  if (IsRemote() && !localOnly) CallServerWithHandle(REQUEST_STARTTXN, false);
  try {
    for (auto& table : tables_) {
      try {
        table->JoinTransaction();
        continue;
      } catch (const EOstrelEngineError& e) {
        // A writer of another process died mid-change: a table with one
        // cursor is repaired by it and joins, as a write through that
        // cursor would repair it; otherwise the refusal stands.
        if (e.ErrorCode != OSTREL_FILECORRUPT || !table->DeadWriteFound() || table->OpenCount() != 1 ||
            !table->RepairDeadWriteByLoneCursor()) {
          throw;
        }
      }
      table->JoinTransaction();
    }
  } catch (...) {
    for (auto& table : tables_) {
      try {
        table->RollbackTableChanges();
      } catch (const std::exception&) {
      }
    }
    throw;
  }
  inTransaction_ = true;
}

void TDataDirectory::CommitTransaction(const TCommitOptions& options) {
  const bool end = options.End;
  const bool forceFlush = options.ForceFlush;
  if (IsRemote() && !options.LocalOnly)
    CallServerWithHandle(REQUEST_COMMITTXN, false, (end ? 1 : 0) | (forceFlush ? 2 : 0));
  // 1. Write locks, last table first. A table that cannot be locked gives
  //    back the write locks the commit took so far; the transaction stays.
  for (size_t i = tables_.size(); i-- > 0;) {
    try {
      tables_[i]->LockForCommit();
    } catch (...) {
      for (size_t j = i + 1; j < tables_.size(); ++j) {
        try {
          tables_[j]->UnlockForWrite();
        } catch (const std::exception&) {
        }
      }
      throw;
    }
  }
  // 2. Write the changes. 3. Always end each table's part of the commit.
  std::exception_ptr failure;
  for (size_t i = tables_.size(); i-- > 0;) {
    try {
      tables_[i]->WriteCommit(end, forceFlush);
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  for (size_t i = tables_.size(); i-- > 0;) {
    try {
      tables_[i]->EndCommit(end);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  FreeIdleTables();
  inTransaction_ = false;
  if (failure) std::rethrow_exception(failure);
}

void TDataDirectory::RollbackTransaction(bool localOnly) {
  if (IsRemote() && !localOnly) {
    // Whatever the server says, this side leaves the transaction.
    std::exception_ptr remoteFailure;
    try {
      CallServerWithHandle(REQUEST_ROLLBACKTXN, false);
    } catch (...) {
      remoteFailure = std::current_exception();
    }
    RollbackTransaction(true);
    if (remoteFailure) std::rethrow_exception(remoteFailure);
    return;
  }
  std::exception_ptr failure;
  for (size_t i = tables_.size(); i-- > 0;) {
    try {
      tables_[i]->RollbackTableChanges();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  FreeIdleTables();
  inTransaction_ = false;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ostrel
