/*
 * Builds the program's data components (one session, one database, fifteen datasets, their data
 * sources and one field object per schema field) and runs their life cycle: open, close, post and
 * flush, plus keeping and re-storing unsaved edits across a reconnect. Each dataset is registered
 * in tables_ with the table it reads, and each field object in fields_ under its dataset's name
 * plus the field name. OpenDatabase and CloseDatabase walk OpenOrder, and PostAndFlush walks
 * PostOrder. KeepPendingEdits must run before CloseDatabase, and StoreKeptEdits after the next
 * OpenDatabase.
 */
#include "app/shell/MainData.h"

#include <algorithm>
#include <exception>

#include "app/schema/AppTables.h"
#include "app/schema/DataFolder.h"
#include "platform/data/Fields.h"

namespace mavrel {

using platform::data::TDataSource;
using platform::data::TField;

// The session is set up first: the database and every dataset copy Session->SessionName() when
// they are made, so they need the session's name to exist already.
TMainData::TMainData() {
  Session = new ostrel::TOstrelSession(this);
  Session->SetName("Session");
  Session->SetAutoSessionName(true);
  Session->SetForceBufferFlush(true);
  Session->SetLockRetryCount(15);
  Session->SetLockWaitTime(100);
  Session->SetLockProtocol(ostrel::lpPessimistic);
  Session->SetProgressSteps(20);
  Session->SetSessionType(ostrel::stLocal);
  Session->SetRemoteType(ostrel::rtInternet);
  Session->SetRemoteAddress("192.168.1.1");
  Session->SetRemotePort(12005);
  Session->SetRemoteTrace(false);

  Database1 = new ostrel::TOstrelDatabase(this);
  Database1->SetSessionName(Session->SessionName());
  Database1->SetDatabaseName("Mavrel");
  Database1->SetRemoteDatabase("Mavrel");

  // DiaryQ passes no source pointer, so it gets no data source; only Diary reads through the
  // "Dates" index.
  Diary = MakeTable("Diary", "Diary", "Dates", DiarySource, "DiarySource");
  DiaryQ = MakeQuery("DiaryQ", "Diary", nullptr, "");
  Names = MakeQuery("Names", "Names", &NamesSource, "NamesSource");
  QM = MakeQuery("QM", "QM", &QMSource, "QMSource");
  Proc = MakeQuery("Proc", "Proc", &ProcSource, "ProcSource");
  WI = MakeQuery("WI", "WI", &WISource, "WISource");
  QP = MakeQuery("QP", "QP", &QPSource, "QPSource");
  Formz = MakeQuery("Formz", "Forms", &FormzSource, "FormzSource");
  OTP = MakeQuery("OTP", "OTP", &OTPSource, "OTPSource");
  CI = MakeQuery("CI", "CI", &CISource, "CISource");
  IE = MakeQuery("IE", "IE", &IEsource, "IEsource");
  MR = MakeQuery("MR", "MR", &MRSource, "MRSource");
  Grade = MakeTable("Grade", "Grade", "", GradeSource, "GradeSource");
  Level = MakeTable("Level", "Level", "", LevelSource, "LevelSource");
  Pres = MakeTable("Pres", "Pres", "", PresSource, "PresSource");
}

// Close can raise, and an exception leaving a destructor ends the program, so every failure is
// swallowed and the rest are still closed.
TMainData::~TMainData() {
  // Datasets first, so nothing is left open on a database that goes.
  for (ostrel::TOstrelDBDataSet* d : OpenOrder()) {
    try {
      d->Close();
    } catch (...) {
    }
  }
}

// source is a reference to the member pointer, so the new data source lands straight in fields
// such as GradeSource. Each table reads the file "<table>.DAT", and an empty index leaves the
// default order (Grade, Level and Pres pass "").
ostrel::TOstrelTable* TMainData::MakeTable(const std::string& name, const std::string& table,
                                           const std::string& index, TDataSource*& source,
                                           const std::string& sourceName) {
  auto* t = new ostrel::TOstrelTable(this);
  t->SetName(name);
  t->SetSessionName(Session->SessionName());
  t->SetDatabaseName("Mavrel");
  t->SetTableName(table + ".DAT");
  if (!index.empty()) t->SetIndexName(index);
  t->SetAutoDisplayLabels(false);
  MakeFieldObjects(*t, name, table);
  // The table name kept here lets KeepPendingEdits find the key fields and lets StoreKeptEdits
  // name the table to the user.
  tables_[t] = table;
  source = new TDataSource(this);
  source->SetName(sourceName);
  source->SetDataSet(t);
  return t;
}

// A null source means no data source is made (DiaryQ). Any other pointer gets the new source
// written through it.
TAppQuery* TMainData::MakeQuery(const std::string& name, const std::string& table, TDataSource** source,
                                const std::string& sourceName) {
  auto* q = new TAppQuery(this);
  q->SetName(name);
  q->SetSessionName(Session->SessionName());
  q->SetDatabaseName("Mavrel");
  q->SetSQLText("SELECT * FROM " + table);
  // A live request lets edits to the query's rows be posted back to its table.
  q->SetRequestLive(true);
  q->SetMaxRowCount(-1);
  q->SetAutoDisplayLabels(false);
  MakeFieldObjects(*q, name, table);
  tables_[q] = table;
  if (source != nullptr) {
    *source = new TDataSource(this);
    (*source)->SetName(sourceName);
    (*source)->SetDataSet(q);
  }
  return q;
}

// One field object is made per field of the table's schema definition, in the definition's order,
// all tied to dataSet.
void TMainData::MakeFieldObjects(ostrel::TOstrelDBDataSet& dataSet, const std::string& prefix,
                                 const std::string& table) {
  const schema::TAppTable* def = schema::FindAppTable(table);
  for (const schema::TAppField& f : def->Fields) {
    TField* field = nullptr;
    switch (f.Kind) {
      case schema::TFieldKind::String: {
        auto* s = new platform::data::TStringField(this);
        s->SetSize(f.Size);
        field = s;
        break;
      }
      case schema::TFieldKind::SmallInt: field = new platform::data::TSmallintField(this); break;
      case schema::TFieldKind::Float: field = new platform::data::TFloatField(this); break;
      case schema::TFieldKind::Date: field = new platform::data::TDateField(this); break;
      case schema::TFieldKind::Time: field = new platform::data::TTimeField(this); break;
      case schema::TFieldKind::Memo: field = new platform::data::TMemoField(this); break;
      case schema::TFieldKind::FmtMemo: field = new platform::data::TFmtMemoField(this); break;
      case schema::TFieldKind::Graphic: field = new platform::data::TGraphicField(this); break;
    }
    // Example: dataset Formz over table Forms, field Tipe gives the object "FormzTipe", which is
    // the key FieldObject looks up. Its origin is the definition's name plus ".Tipe".
    field->SetName(prefix + f.Name);
    field->SetFieldName(f.Name);
    field->SetRequired(f.Required);
    field->SetOrigin(def->Name + "." + f.Name);
    field->SetDataSet(&dataSet);
    fields_[prefix + f.Name] = field;
  }
}

TField* TMainData::FieldObject(const std::string& name) const {
  const auto it = fields_.find(name);
  return it == fields_.end() ? nullptr : it->second;
}

std::vector<ostrel::TOstrelDBDataSet*> TMainData::OpenOrder() const {
  return {Diary, DiaryQ, Names, Formz, QM, QP, OTP, IE, Proc, CI, MR, WI, Grade, Level, Pres};
}

std::vector<ostrel::TOstrelDBDataSet*> TMainData::PostOrder() const {
  return {Diary, Names, QM, Proc, WI, Formz, QP, OTP, CI, IE, MR, Grade, Level, Pres};
}

// Datasets close before the session stops and the database closes, so none stays open on a closed
// database.
void TMainData::CloseDatabase() {
  for (ostrel::TOstrelDBDataSet* d : OpenOrder()) d->Close();
  Session->SetActive(false);
  Database1->Close();
}

// Closing first makes a repeat call reopen everything from scratch, for example on a switch
// between local and remote data.
void TMainData::OpenDatabase(const std::string& dataFolder, const std::string& tablePassword) {
  CloseDatabase();
  if (Session->SessionType() != ostrel::stRemote) Database1->SetDirectory(dataFolder);
  if (!tablePassword.empty()) Session->AddTablePassword(tablePassword);
  Session->SetActive(true);
  Session->SetKeepConnections(true);
  Database1->Open();
  Database1->SetKeepConnection(true);
  if (Session->SessionType() == ostrel::stRemote && OnRemoteConnected) OnRemoteConnected();
  for (ostrel::TOstrelDBDataSet* d : OpenOrder()) d->Open();
  // The check runs only after every dataset opened. Faults "A" and "B" give the text "...expects:
  // A; B".
  const std::vector<std::string> faults = schema::CheckDataFolder(*Database1->DataDirectory());
  if (!faults.empty()) {
    std::string text = "The tables differ from what the program expects: ";
    for (size_t i = 0; i < faults.size(); ++i) text += (i ? "; " : "") + faults[i];
    throw schema::EDataFolderError(text);
  }
}

// Works from what the datasets hold, so it can run after the server session is gone.
std::vector<TMainData::TKeptEdit> TMainData::KeepPendingEdits() {
  std::vector<TKeptEdit> kept;
  for (ostrel::TOstrelDBDataSet* d : OpenOrder()) {
    if (d->State() != platform::data::dsEdit && d->State() != platform::data::dsInsert) continue;
    // The primary index's fields name the record (every table has one).
    std::string key;
    if (const schema::TAppTable* def = schema::FindAppTable(tables_[d])) {
      // The index with an empty name is the primary one; if several had an empty name, the last
      // would give the key.
      for (const schema::TAppIndex& index : def->Indexes) {
        if (index.Name.empty()) key = index.Fields;
      }
    }
    // Example: index fields "Ref,Date" become the key "Ref;Date".
    std::replace(key.begin(), key.end(), ',', ';');
    ostrel::TOstrelDataSet::TPendingRecord record = d->KeepPendingRecord(key);
    // A dataset that returns an inactive record had nothing to keep and is skipped.
    if (record.State != platform::data::dsInactive) kept.push_back({d, std::move(record)});
  }
  return kept;
}

// Each kept edit is tried on its own, so one failure neither stops the rest nor is raised.
std::vector<std::string> TMainData::StoreKeptEdits(const std::vector<TKeptEdit>& kept) {
  std::vector<std::string> unstored;
  for (const TKeptEdit& k : kept) {
    std::string why;
    try {
      if (!k.DataSet->Active()) {
        why = "the data is not open";
      } else {
        k.DataSet->StorePendingRecord(k.Record);
      }
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
      why = "an unknown failure";
    }
    const std::vector<std::string>& lost = k.Record.Lost;
    // Fully stored with nothing lost gives no text. Stored but with lost fields says which ones.
    // Not stored at all lists every typed value, with null shown as empty.
    if (why.empty() && lost.empty()) continue;
    std::string lostNames;
    for (const std::string& name : lost) lostNames += (lostNames.empty() ? "" : ", ") + name;
    std::string text = "Changes typed in " + tables_[k.DataSet] + " before the server session ended ";
    if (why.empty()) {
      text += "were stored, except " + lostNames + ", which could not be kept: type it again.";
    } else {
      text += "could not be stored: " + why + "\nWhat was typed:";
      for (const auto& [name, value] : k.Record.Values) {
        text += "\n" + name + ": " + (value.IsNull() ? std::string() : value.AsString());
      }
      if (!lostNames.empty()) text += "\nNot kept: " + lostNames;
    }
    unstored.push_back(text);
  }
  return unstored;
}

// Every edit is posted before any buffer is flushed. Only the first exception is kept; later ones
// are dropped, and every dataset is still tried.
void TMainData::PostAndFlush() {
  std::exception_ptr first;
  for (ostrel::TOstrelDBDataSet* d : PostOrder()) {
    try {
      if (d->State() == platform::data::dsEdit) d->Post();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  for (ostrel::TOstrelDBDataSet* d : PostOrder()) {
    try {
      if (d->Active()) d->FlushCursorBuffers();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace mavrel
