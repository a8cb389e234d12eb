#include "db/components/OstrelDatabase.h"

#include <algorithm>

#include "db/components/OstrelSessionList.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/cursor/EngineStartup.h"
#include "platform/data/DbUtils.h"

namespace ostrel {
namespace {

using platform::data::DatabaseError;
using platform::data::DatabaseErrorFmt;
using platform::data::SameText;
using platform::data::TComponent;

constexpr const char* SDatabaseOpen = "Cannot perform this operation on an open database.";
constexpr const char* SDatabaseClosed = "Cannot perform this operation on a closed database.";
constexpr const char* SDatabaseNameMissing = "Database name is missing.";
constexpr const char* SInvalidDatabaseName = "Database name %s is not valid.";
constexpr const char* SDuplicateDatabaseName = "Database name %s already exists.";
constexpr const char* SInTransaction = "Database %s already has an active transaction.";
constexpr const char* SNotInTransaction = "Database %s has no active transaction.";
constexpr const char* SComponentsNotStarted = "The database components are not started.";

constexpr size_t kMaxEngineText = 255;

std::string Cut(const std::string& text) {
  return text.substr(0, std::min(text.size(), kMaxEngineText));
}

// Folders are kept in the native form; "\" is accepted on input.
std::string NativeSeparators(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A server-side database name: "\" separators, no blanks or separators at
// either end.
std::string ServerName(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  const auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\\'; };
  auto first = std::find_if_not(text.begin(), text.end(), strip);
  auto last = std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), strip).base();
  return std::string(first, last);
}

// The session a new database belongs to: the owner's auto-session when it
// has one (it names every database of its owner), else the owner when it is
// a session, else the default session.
TOstrelSession* SessionFor(TComponent* owner) {
  if (owner != nullptr) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* session = dynamic_cast<TOstrelSession*>(owner->Components(i));
      if (session != nullptr && session->AutoSessionName()) return session;
    }
    if (auto* session = dynamic_cast<TOstrelSession*>(owner)) return session;
  }
  TOstrelSession* session = Sessions().DefaultSession();
  if (session == nullptr) DatabaseError(SComponentsNotStarted);
  return session;
}

}  // namespace

TOstrelDatabase::TOstrelDatabase(TComponent* owner) : TComponent(owner) {
  TOstrelSession* session = SessionFor(owner);
  session_ = session;
  sessionName_ = session->SessionName();
  session->AddDatabase(this);
}

TOstrelDatabase::~TOstrelDatabase() {
  Destroying();
  try {
    CloseConnection();
  } catch (...) {
    // A dataset refused to close: the directory stays referenced (its
    // cursors still use it) until the engine session frees it at its stop.
  }
  dataSets_.clear();
  if (session_ != nullptr) session_->RemoveDatabase(this);
}

// ---- State -------------------------------------------------------------

void TOstrelDatabase::SetConnected(bool value) {
  if (HasState(platform::data::csLoading)) {
    streamedConnected_ = value;
    return;
  }
  if (value) {
    OpenConnection();
  } else {
    CloseConnection();
  }
}

void TOstrelDatabase::CheckActive() const {
  if (!Connected()) DatabaseError(SDatabaseClosed);
}

void TOstrelDatabase::CheckInactive() const {
  if (Connected()) DatabaseError(SDatabaseOpen);
}

void TOstrelDatabase::CheckDatabaseName() const {
  if (databaseName_.empty() && !temporary_) DatabaseError(SDatabaseNameMissing);
}

// ---- Properties ----------------------------------------------------------

void TOstrelDatabase::SetDatabaseName(const std::string& name) {
  const std::string value = NativeSeparators(name);
  if (HasState(platform::data::csLoading)) {
    databaseName_ = value;
    return;
  }
  if (value == databaseName_) return;
  CheckInactive();
  if (!value.empty() && !temporary_ && IsDirectoryPath(value)) DatabaseErrorFmt(SInvalidDatabaseName, {value});
  CheckDuplicateName(value);
  databaseName_ = value;
}

void TOstrelDatabase::SetDirectory(const std::string& directory) {
  const std::string value = NativeSeparators(directory);
  if (HasState(platform::data::csLoading)) {
    directoryName_ = value;
    return;
  }
  if (value == directoryName_) return;
  CheckInactive();
  directoryName_ = value;
}

void TOstrelDatabase::SetRemoteDatabase(const std::string& name) {
  const std::string value = ServerName(name);
  if (HasState(platform::data::csLoading)) {
    remoteDatabase_ = value;
    return;
  }
  if (value == remoteDatabase_) return;
  CheckInactive();
  remoteDatabase_ = value;
}

void TOstrelDatabase::SetKeepConnection(bool value) {
  keepConnection_ = value;
  if (!value && refCount_ == 0) CloseConnection();
}

void TOstrelDatabase::SetSessionName(const std::string& name) {
  if (HasState(platform::data::csLoading)) {
    sessionName_ = name;
    return;
  }
  CheckInactive();
  if (name == sessionName_) return;
  sessionName_ = name;
  BindSession(false);
}

// ---- Binding and names -----------------------------------------------------

void TOstrelDatabase::BindSession(bool required) {
  TOstrelSessionList& sessions = Sessions();
  TOstrelSession* found = required ? &sessions.GetSession(sessionName_) : sessions.FindSession(sessionName_);
  if (found != nullptr && found != session_) {
    if (session_ != nullptr) session_->RemoveDatabase(this);
    session_ = found;
    found->AddDatabase(this);
  }
  try {
    CheckDuplicateName(databaseName_);
  } catch (...) {
    databaseName_.clear();
    throw;
  }
  // Started directly: a session still being loaded would only remember an
  // Active of True, and the database needs its engine session now.
  if (required && !session_->Active()) session_->StartSession();
}

void TOstrelDatabase::CheckDuplicateName(const std::string& name) {
  if (name.empty() || session_ == nullptr) return;
  TOstrelDatabase* other = session_->FindDatabase(name);
  if (other == nullptr || other == this || (other->handleShared_ && handleShared_)) return;
  if (!other->temporary_ || other->refCount_ > 0) DatabaseErrorFmt(SDuplicateDatabaseName, {name});
  // A temporary database nobody uses gives way to the named one.
  delete other;
}

void TOstrelDatabase::SessionRemoved(TOstrelSession* session) {
  if (session != session_) return;
  try {
    CloseConnection();
  } catch (...) {
    // The session is going away; what could not close is let go with it.
  }
  session_ = nullptr;
  if (session->IsDefault()) return;  // nothing left to fall back to
  sessionName_.clear();
  try {
    BindSession(false);
  } catch (...) {
    // The default session already holds a database of this name: this one
    // stays bound to it with its name cleared (BindSession did so).
  }
}

// ---- Datasets --------------------------------------------------------------

void TOstrelDatabase::AddDataSet(IDatabaseDataSet* dataSet) {
  dataSets_.push_back(dataSet);
}

void TOstrelDatabase::RemoveDataSet(IDatabaseDataSet* dataSet) {
  dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), dataSet), dataSets_.end());
}

void TOstrelDatabase::CloseDataSets() {
  while (!dataSets_.empty()) {
    IDatabaseDataSet* last = dataSets_.back();
    last->CloseOnDisconnect();
    // A dataset that did not take itself off the list must not hold the loop.
    if (!dataSets_.empty() && dataSets_.back() == last) dataSets_.pop_back();
  }
}

// ---- Open and close --------------------------------------------------------

void TOstrelDatabase::OpenConnection() {
  if (Connected()) return;
  if (BeforeConnect) BeforeConnect(this);
  CheckDatabaseName();
  BindSession(true);
  if (handleShared_ && OpenFromExisting()) {
    shared_ = true;
    return;
  }
  {
    TSessionLock lock(*session_);
    TDataSession& engine = *session_->EngineSession();
    if (session_->SessionType() == stRemote) {
      directory_ = engine.OpenDataDir(Cut(remoteDatabase_), "");
    } else {
      const std::string engineName = IsDirectoryPath(databaseName_) ? std::string() : databaseName_;
      directory_ = engine.OpenDataDir(Cut(engineName), Cut(directoryName_));
    }
  }
  session_->DatabaseNotify(0, this);
}

bool TOstrelDatabase::OpenFromExisting() {
  TDataDirectory* directory = session_->FindSharedDirectory(databaseName_);
  if (directory == nullptr) return false;
  // A reference of our own, so that the directory outlives whichever of the
  // sharing databases closes first.
  directory->AddRef();
  directory_ = directory;
  return true;
}

void TOstrelDatabase::CloseConnection() {
  if (!Connected()) return;
  if (session_ != nullptr) session_->DatabaseNotify(1, this);
  CloseDataSets();
  TDataDirectory* directory = directory_;
  directory_ = nullptr;
  shared_ = false;
  refCount_ = 0;
  if (session_ != nullptr && session_->EngineSession() != nullptr) {
    session_->EngineSession()->CloseDataDir(directory);
  }
}

// ---- Transactions ------------------------------------------------------------

bool TOstrelDatabase::InTransaction() const {
  return directory_ != nullptr && directory_->InTransaction();
}

void TOstrelDatabase::StartTransaction() {
  CheckActive();
  if (directory_->InTransaction()) DatabaseErrorFmt(SInTransaction, {databaseName_});
  directory_->StartTransaction();
}

void TOstrelDatabase::Commit(bool forceFlush) {
  CheckActive();
  if (!directory_->InTransaction()) DatabaseErrorFmt(SNotInTransaction, {databaseName_});
  directory_->CommitTransaction({.ForceFlush = forceFlush});
}

void TOstrelDatabase::Rollback() {
  CheckActive();
  if (!directory_->InTransaction()) DatabaseErrorFmt(SNotInTransaction, {databaseName_});
  directory_->RollbackTransaction();
}

// ---- Loading -------------------------------------------------------------------

void TOstrelDatabase::Loaded() {
  TComponent::Loaded();
  if (streamedConnected_) {
    SetConnected(true);
  } else {
    BindSession(false);
  }
}

}  // namespace ostrel
