// Table components on the component layer over a fresh folder: tables made
// through CreateTableFromDefs, filled through the components themselves.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "db/components/OstrelTable.h"
#include "platform/data/Fields.h"
#include "tests/db/components/session/SessionFixture.h"

namespace ostrel::test {

using platform::data::TIndexOptions;

class TTableTest : public TSessionTest {
 protected:
  // A table component owned by the form on the test folder.
  TOstrelTable& NewTable(const std::string& tableName, const std::string& sessionName = {}) {
    auto* table = new TOstrelTable(form_.get());
    if (!sessionName.empty()) table->SetSessionName(sessionName);
    table->SetDatabaseName(folder_);
    table->SetTableName(tableName);
    return *table;
  }

  // People: ID integer (primary), Surname string(20), Born date, Team
  // integer; indexes ByName (case-insensitive), ByTeam (Team;Surname),
  // ByBorn.
  TOstrelTable& CreatePeople(const std::string& name = "People") {
    TOstrelTable& t = NewTable(name);
    t.FieldDefs().Add("ID", platform::data::ftInteger, 0, true);
    t.FieldDefs().Add("Surname", platform::data::ftString, 20);
    t.FieldDefs().Add("Born", platform::data::ftDate);
    t.FieldDefs().Add("Team", platform::data::ftInteger);
    t.IndexDefs().Add("", "ID", TIndexOptions{platform::data::ixPrimary, platform::data::ixUnique});
    t.IndexDefs().Add("ByName", "Surname", TIndexOptions{platform::data::ixCaseInsensitive});
    t.IndexDefs().Add("ByTeam", "Team;Surname", TIndexOptions{});
    t.IndexDefs().Add("ByBorn", "Born", TIndexOptions{});
    t.CreateTableFromDefs();
    return t;
  }

  // Appends rows {id, surname, born (days), team} through the component.
  static void AddPeople(TOstrelTable& t, const std::vector<std::tuple<int, std::string, double, int>>& rows) {
    const bool wasActive = t.Active();
    if (!wasActive) t.Open();
    for (const auto& [id, surname, born, team] : rows) {
      t.Append();
      t.FieldByName("ID")->SetAsInteger(id);
      if (!surname.empty()) t.FieldByName("Surname")->SetAsString(surname);
      t.FieldByName("Born")->SetAsDateTime(born);
      t.FieldByName("Team")->SetAsInteger(team);
      t.Post();
    }
    if (!wasActive) t.Close();
  }

  static std::vector<int> Ids(TOstrelTable& t) {
    std::vector<int> ids;
    t.First();
    while (!t.Eof()) {
      ids.push_back(t.FieldByName("ID")->AsInteger());
      t.Next();
    }
    return ids;
  }

  std::vector<std::string> FolderFiles() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) files.push_back(e.path().filename());
    return files;
  }
};

}  // namespace ostrel::test
