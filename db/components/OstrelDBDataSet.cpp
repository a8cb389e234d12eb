/*
 * Binds a dataset by name to a session and a database, and holds the database while any usage flag
 * is set. SetDataSetFlag acquires the database from the named session when the first flag is set
 * and gives it back when the last one clears. OpenCursor and CloseCursor hold flag 0 around the
 * base class's open and close. The name setters refuse changes while the dataset is open, and the
 * destructor ends the binding whatever flags are left.
 */
#include "db/components/OstrelDBDataSet.h"

#include "db/components/OstrelSession.h"
#include "db/components/OstrelSessionList.h"
#include "db/storage/TextUtils.h"
#include "platform/data/DbUtils.h"

namespace ostrel {

using platform::data::csLoading;
using platform::data::csReading;
using platform::data::DatabaseError;
using platform::data::dePropertyChange;
using platform::data::TComponent;

namespace {
constexpr const char* SDatabaseInUse = "Cannot perform this operation on an open database.";
}

// A component is inserted into its owner before it is fully made, so the
// owner's auto-session cannot be told of it then: the dataset takes the
// auto-session's name itself.
TOstrelDBDataSet::TOstrelDBDataSet(TComponent* owner) : TOstrelDataSet(owner) {
  // Without an owner there is no auto-session to find, so the session name stays empty.
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* session = dynamic_cast<TOstrelSession*>(owner->Components(i));
    if (session != nullptr && session->AutoSessionName()) {
      sessionName_ = session->SessionName();
      return;
    }
  }
}

TOstrelDBDataSet::~TOstrelDBDataSet() {
  CloseForDestruction();
  if (database_ == nullptr) return;
  // Whatever flags are left, the use of the database ends with the dataset.
  TOstrelDatabase* database = database_;
  // The dataset's pointer and flags are cleared before the database and session are told, so the
  // dataset never points at a database the release may free.
  database_ = nullptr;
  flags_ = 0;
  database->RemoveDataSet(this);
  // A failing release may not throw out of a destructor, so it goes to HandleException.
  try {
    if (TOstrelSession* session = database->Session()) session->ReleaseDatabase(database);
  } catch (...) {
    HandleException();
  }
}

void TOstrelDBDataSet::SetDatabaseName(const std::string& name) {
  // While loading or reading, the name is stored unchanged and none of the open or in-use checks
  // run.
  if (HasState(csLoading) || HasState(csReading)) {
    databaseName_ = name;
    DatabaseNameChanged();
    return;
  }
  const std::string fixed = FixPathDelimiters(name);
  if (fixed == databaseName_) return;
  CheckInactive();
  // Any held flag means the database is in use, for example a prepared query on a closed dataset.
  if (flags_ != 0) DatabaseError(SDatabaseInUse, this);
  databaseName_ = fixed;
  DatabaseNameChanged();
  DataEvent(dePropertyChange);
}

void TOstrelDBDataSet::SetSessionName(const std::string& name) {
  CheckInactive();
  sessionName_ = name;
  DataEvent(dePropertyChange);
}

TOstrelSession& TOstrelDBDataSet::DBSession() const {
  return Sessions().GetSession(sessionName_);
}

void TOstrelDBDataSet::RepairSessionBinding() {
  if (sessionName_.empty() || databaseName_.empty()) return;
  TOstrelSession* named = Sessions().FindSession(sessionName_);
  TOstrelSession* fallback = GetDefaultSession();
  // Nothing is done when either session is missing or both are the same session.
  if (named == nullptr || fallback == nullptr || named == fallback) return;
  if (named->FindDatabase(databaseName_) != nullptr) return;
  // A database made before its session was named sits in the default
  // session; it belongs to the session its own SessionName names.
  if (TOstrelDatabase* database = fallback->FindDatabase(databaseName_)) database->BindSession(true);
}

void TOstrelDBDataSet::SetDataSetFlag(int flag, bool value) {
  // Only flags 0 to 15 fit the 16-bit set; any other number changes nothing.
  if (flag < 0 || flag > 15) return;
  const uint16_t bit = static_cast<uint16_t>(1u << flag);
  // Setting a held flag or clearing an unheld one does nothing, so flags do not count: set twice
  // and cleared once, a flag is gone.
  if (value == ((flags_ & bit) != 0)) return;
  if (value) {
    if (flags_ == 0) {
      RepairSessionBinding();
      TOstrelSession& session = DBSession();
      // If acquiring throws, neither database_ nor the flag is set, so the dataset stays unbound.
      TOstrelDatabase& database = session.AcquireDatabase(databaseName_, Owner());
      database.AddDataSet(this);
      database_ = &database;
    }
    flags_ = static_cast<uint16_t>(flags_ | bit);
    return;
  }
  flags_ = static_cast<uint16_t>(flags_ & ~bit);
  if (flags_ != 0 || database_ == nullptr) return;
  TOstrelDatabase* database = database_;
  database_ = nullptr;
  database->RemoveDataSet(this);
  if (TOstrelSession* session = database->Session()) session->ReleaseDatabase(database);
}

void TOstrelDBDataSet::CloseOnDisconnect() {
  Close();
}

void TOstrelDBDataSet::OpenCursor(bool infoQuery) {
  // The flag is set before the cursor opens, so the database is acquired by then; CloseCursor
  // clears it only after the cursor is closed.
  SetDataSetFlag(dfOpen, true);
  TOstrelDataSet::OpenCursor(infoQuery);
}

void TOstrelDBDataSet::CloseCursor() {
  TOstrelDataSet::CloseCursor();
  SetDataSetFlag(dfOpen, false);
}

}  // namespace ostrel
