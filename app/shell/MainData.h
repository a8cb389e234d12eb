// TMainData: the session, the database and the fifteen shared datasets of
// the program, with a data source and one field object per field for each.
// Every part of the program reads and writes its tables through these
// components, which the main window owns for the life of the program.
//
// It holds no window: opening, posting and flushing raise the component
// layer's errors to the caller, which decides what to show. The component
// layer must be started before one is made.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/components/OstrelDatabase.h"
#include "db/components/OstrelQuery.h"
#include "db/components/OstrelSession.h"
#include "db/components/OstrelTable.h"
#include "platform/data/Component.h"
#include "platform/data/DataSource.h"
#include "platform/data/Field.h"

namespace mavrel {

// The dataset class of the ten datasets defined by an SQL text.
using TAppQuery = ostrel::TOstrelQuery;

class TMainData : public platform::data::TComponent {
 public:
  TMainData();
  ~TMainData() override;
  TMainData(const TMainData&) = delete;
  TMainData& operator=(const TMainData&) = delete;

  ostrel::TOstrelSession* Session;
  ostrel::TOstrelDatabase* Database1;

  ostrel::TOstrelTable* Diary;
  TAppQuery* DiaryQ;
  TAppQuery* Names;
  TAppQuery* QM;
  TAppQuery* Proc;
  TAppQuery* WI;
  TAppQuery* QP;
  TAppQuery* Formz;
  TAppQuery* OTP;
  TAppQuery* CI;
  TAppQuery* IE;
  TAppQuery* MR;
  ostrel::TOstrelTable* Grade;
  ostrel::TOstrelTable* Level;
  ostrel::TOstrelTable* Pres;

  platform::data::TDataSource* DiarySource;
  platform::data::TDataSource* NamesSource;
  platform::data::TDataSource* QMSource;
  platform::data::TDataSource* ProcSource;
  platform::data::TDataSource* WISource;
  platform::data::TDataSource* QPSource;
  platform::data::TDataSource* FormzSource;
  platform::data::TDataSource* OTPSource;
  platform::data::TDataSource* CISource;
  platform::data::TDataSource* IEsource;
  platform::data::TDataSource* MRSource;
  platform::data::TDataSource* GradeSource;
  platform::data::TDataSource* LevelSource;
  platform::data::TDataSource* PresSource;

  // The field object named dataset + field ("NamesSurname", "FormzTipe",
  // "DiaryQDATE"); null when there is none.
  platform::data::TField* FieldObject(const std::string& name) const;

  // The datasets in the order they are opened and closed.
  std::vector<ostrel::TOstrelDBDataSet*> OpenOrder() const;
  // The datasets in the order they are posted and flushed at shutdown (DiaryQ is not among them).
  std::vector<ostrel::TOstrelDBDataSet*> PostOrder() const;

  // Closes every dataset, stops the session and closes the database.
  void CloseDatabase();
  // (Re)opens the session, the database (local: `dataFolder`; remote: the
  // server's database "Mavrel") and the datasets in OpenOrder, adding
  // `tablePassword` to the session first. The first failure stops and is
  // raised; what opened before it stays open. Then compares the tables with
  // their definitions and raises schema::EDataFolderError naming every
  // difference (the datasets stay open). A remote session calls
  // OnRemoteConnected once it has logged in and the server opened the
  // database, before any dataset opens.
  void OpenDatabase(const std::string& dataFolder, const std::string& tablePassword);
  std::function<void()> OnRemoteConnected;

  // A record being edited or inserted when the database closes under it
  // (a remote session lost, and the login that brings the data back): what
  // the user typed, kept to be stored once the datasets are open again.
  struct TKeptEdit {
    ostrel::TOstrelDBDataSet* DataSet = nullptr;
    ostrel::TOstrelDataSet::TPendingRecord Record;
  };
  // Takes what every dataset in edit or insert state holds (see
  // TOstrelDataSet::KeepPendingRecord), needing no server.
  std::vector<TKeptEdit> KeepPendingEdits();
  // Stores each kept edit in its (reopened) dataset. Answers, for each one
  // that could not be stored in full, a text for the user saying which
  // record, why, and what was typed, so nothing goes unsaid.
  std::vector<std::string> StoreKeptEdits(const std::vector<TKeptEdit>& kept);

  // Posts each dataset in PostOrder that is in the edit state (an insert
  // is left alone), then flushes each open one. Every dataset is tried; the
  // first failure is raised at the end.
  void PostAndFlush();

 private:
  ostrel::TOstrelTable* MakeTable(const std::string& name, const std::string& table, const std::string& index,
                                  platform::data::TDataSource*& source, const std::string& sourceName);
  TAppQuery* MakeQuery(const std::string& name, const std::string& table, platform::data::TDataSource** source,
                       const std::string& sourceName);
  void MakeFieldObjects(ostrel::TOstrelDBDataSet& dataSet, const std::string& prefix, const std::string& table);

  std::map<std::string, platform::data::TField*> fields_;
  // The table each dataset reads.
  std::map<const ostrel::TOstrelDBDataSet*, std::string> tables_;
};

}  // namespace mavrel
