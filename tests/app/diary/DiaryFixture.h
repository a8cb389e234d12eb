// The diary, log and message tests: the main window on the sample data,
// signed in as a chosen contact whose ID the registry remembers (so the
// start-up locates that user), the owner known, the clock fixed at
// Monday 3 March 2025 14:05:09; and readers of the stored day records.
#pragma once

#include <string>

#include "platform/ui/Registry.h"
#include "tests/app/shell/DialogScript.h"
#include "tests/app/shell/ShellFixture.h"

namespace mavrel::test {

class TDiaryTest : public TShellTest {
 public:
  // Signs in as the contact `ref` whose ID is `id`.
  TMainForm& StartAs(int ref, const QString& id) {
    KnownOwner();
    platform::ui::TRegistry reg;
    reg.OpenKey(kRegistryKey, true);
    reg.WriteString("EntryStr", id);
    return Start(As(ref));
  }

  // The stored Day text of `table`'s record for the day (-1: no such record).
  std::string DayText(const std::string& table, int year, int month, int day) {
    ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
    session.AddTablePassword(schema::kDefaultTablePassword);
    std::string text = "-1";
    {
      ostrel::TOstrelTable t;
      t.SetDatabaseName(home_ + "Data");
      t.SetTableName(table);
      t.Open();
      const double date = platform::data::EncodeDate(year, month, day);
      for (t.First(); !t.Eof(); t.Next())
        if (!t.FieldByName("DATE")->IsNull() && t.FieldByName("DATE")->AsDateTime() == date)
          text = t.FieldByName("Day")->AsString();
      t.Close();
    }
    session.DropTablePassword(schema::kDefaultTablePassword);
    return text;
  }
  std::string PresToday() { return DayText("Pres", 2025, 3, 3); }

  // Adds a day record outside the program.
  void AddDay(const std::string& table, int year, int month, int day, const std::string& text,
              const std::string& tag = "") {
    ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
    session.AddTablePassword(schema::kDefaultTablePassword);
    {
      ostrel::TOstrelTable t;
      t.SetDatabaseName(home_ + "Data");
      t.SetTableName(table);
      t.Open();
      t.Append();
      t.FieldByName("DATE")->SetAsDateTime(platform::data::EncodeDate(year, month, day));
      if (!text.empty()) t.FieldByName("Day")->SetAsString(text);
      if (!tag.empty()) t.FieldByName("Tag")->SetAsString(tag);
      t.Post();
      t.Close();
    }
    session.DropTablePassword(schema::kDefaultTablePassword);
  }
};

}  // namespace mavrel::test
