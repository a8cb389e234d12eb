// Query components on the table fixture's folder: the People table made and
// filled through table components, queries owned by the same form.
#pragma once

#include <string>
#include <vector>

#include "db/components/OstrelQuery.h"
#include "tests/db/components/table/TableFixture.h"

namespace ostrel::test {

class TQueryTest : public TTableTest {
 protected:
  // A query on the test folder with that text.
  TOstrelQuery& NewQuery(const std::string& sql, bool live = true) {
    auto* query = new TOstrelQuery(form_.get());
    query->SetDatabaseName(folder_);
    query->SetRequestLive(live);
    query->SetSQLText(sql);
    return *query;
  }

  // People with five rows: IDs 1..5, surnames, born days, teams.
  TOstrelTable& FilledPeople() {
    TOstrelTable& t = CreatePeople();
    AddPeople(t, {{1, "Mills", 300, 2}, {2, "Adams", 100, 1}, {3, "Zorn", 500, 1}, {4, "Baker", 200, 3},
                  {5, "Cole", 400, 2}});
    return t;
  }

  // One field of every record, from the first.
  static std::vector<std::string> Column(platform::data::TDataSet& d, const std::string& field) {
    std::vector<std::string> values;
    d.First();
    while (!d.Eof()) {
      platform::data::TField* f = d.FieldByName(field);
      values.push_back(f->IsNull() ? "NULL" : f->AsString());
      d.Next();
    }
    return values;
  }
};

}  // namespace ostrel::test
