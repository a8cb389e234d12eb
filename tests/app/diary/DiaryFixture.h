// The diary, log and message tests: the main window on the sample data,
// signed in as a chosen contact whose ID the registry remembers (so the
// start-up locates that user), the owner known, the clock fixed at
// Monday 3 March 2025 14:05:09; readers of the stored day records; and a
// second workstation in a process of its own.
#pragma once

#include <functional>
#include <string>

#include "desktop/ui/Registry.h"
#include "tests/app/shell/DialogScript.h"
#include "tests/app/shell/ShellFixture.h"
#include "tests/support/ChildProcess.h"

namespace mavrel::test {

// A second workstation, forked before this one opens the data: told 'g'
// and one byte of argument, it runs `work` on its own main data and answers
// 'd' (or 'x' when the work failed).
class TOtherStation {
 public:
  TOtherStation(const std::string& folder, std::function<void(TMainData&, char)> work)
      : child_([folder, work](TChildProcess& self) {
          char arg = 0;
          while (self.Receive() == 'g' && self.Receive(arg)) {
            bool ok = true;
            try {
              TMainData data;
              data.OpenDatabase(folder, schema::kDefaultTablePassword);
              work(data, arg);
              data.CloseDatabase();
            } catch (...) {
              ok = false;
            }
            self.Send(ok ? 'd' : 'x');
          }
          return 0;
        }) {}
  // Runs the work once in the other process and waits for it.
  bool Run(char arg = 0) { return child_.Send('g') && child_.Send(arg) && child_.Receive() == 'd'; }
  int End() {
    child_.Send('q');
    return child_.Wait();
  }

 private:
  TChildProcess child_;
};

class TDiaryTest : public TShellTest {
 public:
  // Signs in as the contact `ref` whose ID is `id`.
  TMainForm& StartAs(int ref, const QString& id) {
    KnownOwner();
    desktop::ui::TRegistry reg;
    reg.OpenKey(kRegistryKey, true);
    reg.WriteString("EntryStr", id);
    return Start(As(ref));
  }

  // The stored Day text of `table`'s record for the day (-1: no such record).
  std::string DayText(const std::string& table, int year, int month, int day) {
    std::string text = "-1";
    const double date = platform::data::EncodeDate(year, month, day);
    WithTable(table, [&](ostrel::TOstrelTable& t) {
      for (t.First(); !t.Eof(); t.Next())
        if (!t.FieldByName("DATE")->IsNull() && t.FieldByName("DATE")->AsDateTime() == date)
          text = t.FieldByName("Day")->AsString();
    });
    return text;
  }
  std::string PresToday() { return DayText("Pres", 2025, 3, 3); }

  // Every record of a day table: its date (0 when empty) and its text.
  void ForEachDay(const std::string& table, const std::function<void(double, const std::string&)>& each) {
    WithTable(table, [&](ostrel::TOstrelTable& t) {
      for (t.First(); !t.Eof(); t.Next())
        each(t.FieldByName("DATE")->IsNull() ? 0.0 : t.FieldByName("DATE")->AsDateTime(),
             t.FieldByName("Day")->AsString());
    });
  }

  // Adds a day record outside the program.
  void AddDay(const std::string& table, int year, int month, int day, const std::string& text,
              const std::string& tag = "") {
    WithTable(table, [&](ostrel::TOstrelTable& t) {
      t.Append();
      t.FieldByName("DATE")->SetAsDateTime(platform::data::EncodeDate(year, month, day));
      if (!text.empty()) t.FieldByName("Day")->SetAsString(text);
      if (!tag.empty()) t.FieldByName("Tag")->SetAsString(tag);
      t.Post();
    });
  }
};

}  // namespace mavrel::test
