// TOstrelDBDataSet: a dataset bound by name to a session and a database.
//
// The table and query components derive from it. It keeps the database open
// while the dataset needs it through a small set of usage flags: the first
// flag set acquires the database by name from the named session (a database
// component of that name, or a temporary one the session makes); clearing
// the last flag gives it back. A flag is held once: setting it twice and
// clearing it once releases the database.
//
// Flags in use: 0 the dataset is open, 1 a query is prepared, 3 a
// table-level operation runs (exists, create, delete), 4 field definitions
// and 5 index definitions are being read while the dataset is closed.
//
// Used from the thread that owns the component.
#pragma once

#include <cstdint>
#include <string>

#include "db/components/OstrelDataSet.h"
#include "db/components/OstrelDatabase.h"

namespace ostrel {

class TOstrelSession;

enum TDataSetFlag : int { dfOpen = 0, dfPrepared = 1, dfTableLevel = 3, dfFieldDefs = 4, dfIndexDefs = 5 };

class TOstrelDBDataSet : public TOstrelDataSet, public IDatabaseDataSet {
 public:
  explicit TOstrelDBDataSet(platform::data::TComponent* owner = nullptr);
  // Releases the database when a flag is still held.
  ~TOstrelDBDataSet() override;

  const std::string& DatabaseName() const { return databaseName_; }
  // While loading, stored unchanged. Otherwise "\" becomes "/"; an unchanged
  // name does nothing; the dataset must be closed and its database not in
  // use ("Cannot perform this operation on an open database.").
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  // The dataset must be closed.
  void SetSessionName(const std::string& name);
  // The session's own renaming of its owner's datasets (no checks).
  void AssignSessionName(const std::string& name) { sessionName_ = name; }

  // The database in use while any flag is set; null otherwise.
  TOstrelDatabase* Database() const { return database_; }
  // The session named by SessionName (the default session when empty);
  // "Session name %s is not valid." when there is none.
  TOstrelSession& DBSession() const;

  bool DataSetFlag(int flag) const { return flag >= 0 && flag < 16 && (flags_ & (1u << flag)) != 0; }
  uint16_t DataSetFlags() const { return flags_; }
  // Sets or clears one flag (numbers above 15 are ignored). The first flag
  // acquires the database, the last one cleared releases it.
  virtual void SetDataSetFlag(int flag, bool value);

  // The database disconnects: the dataset closes.
  void CloseOnDisconnect() override;

 protected:
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  // Told after DatabaseName was stored (also while loading).
  virtual void DatabaseNameChanged() {}

 private:
  void RepairSessionBinding();

  uint16_t flags_ = 0;
  TOstrelDatabase* database_ = nullptr;
  std::string databaseName_;
  std::string sessionName_;
};

// Holds one usage flag for a scope (released also on failure).
class TDataSetFlagScope {
 public:
  TDataSetFlagScope(TOstrelDBDataSet& dataSet, int flag) : dataSet_(dataSet), flag_(flag) {
    dataSet_.SetDataSetFlag(flag_, true);
  }
  ~TDataSetFlagScope() {
    try {
      dataSet_.SetDataSetFlag(flag_, false);
    } catch (...) {
      dataSet_.HandleException();
    }
  }
  TDataSetFlagScope(const TDataSetFlagScope&) = delete;
  TDataSetFlagScope& operator=(const TDataSetFlagScope&) = delete;

 private:
  TOstrelDBDataSet& dataSet_;
  int flag_;
};

}  // namespace ostrel
