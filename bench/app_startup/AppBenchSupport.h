// What the program's benchmarks share: a new data folder under /tmp (its
// own config folder, the registry's owner name set so no prompt stops the
// start-up), a number of contacts or QM documents appended to it, and the window options
// that sign the first user in without dialogs.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "app/schema/DataFolder.h"
#include "app/shell/MainForm.h"
#include "app/shell/SignIn.h"
#include "db/components/OstrelTable.h"
#include "platform/data/Field.h"
#include "desktop/ui/Registry.h"

namespace mavrel::bench {

// The password of the folder's first user.
inline constexpr const char* kBenchPassword = "pw";

// Makes "/tmp/<prefix>-XXXXXX/" with a new data folder and points
// XDG_CONFIG_HOME at its "config" folder; returns it (ending in "/").
inline std::string MakeBenchFolder(const char* prefix) {
  std::string pattern = std::string("/tmp/").append(prefix).append("-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::string home = pattern + "/";
  ::setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
  schema::TInitOptions o;
  o.ProgramFolder = home;
  o.UserPassword = kBenchPassword;
  schema::InitDataFolder(o);
  desktop::ui::TRegistry reg;
  reg.OpenKey(kRegistryKey, true);
  reg.WriteString("NameString", "Bench");
  return home;
}

// Appends contacts 2 to `contacts` (the folder's first user is 1).
inline void AddContacts(const std::string& home, int contacts) {
  ostrel::TOstrelTable names;
  names.SetDatabaseName(home + "Data");
  names.SetTableName("Names");
  names.Open();
  for (int i = 2; i <= contacts; ++i) {
    names.Append();
    names.FieldByName("Surname")->SetAsString("Surname" + std::to_string(i % 977));
    names.FieldByName("FirstName")->SetAsString("First" + std::to_string(i));
    names.FieldByName("Company")->SetAsString("Company " + std::to_string(i % 131));
    names.FieldByName("Ref")->SetAsInteger(i);
    names.FieldByName("Msg")->SetAsInteger(0);
    names.Post();
  }
  names.Close();
}

// Appends `records` QM documents ("QM-100000" on), their status cycling
// through "Current", "For Review" and "Obsolete".
inline void AddQMRecords(const std::string& home, int records) {
  ostrel::TOstrelTable qm;
  qm.SetDatabaseName(home + "Data");
  qm.SetTableName("QM");
  qm.Open();
  const char* statuses[] = {"Current", "For Review", "Obsolete"};
  for (int i = 0; i < records; ++i) {
    qm.Append();
    qm.FieldByName("DocCode")->SetAsString("QM-" + std::to_string(100000 + i));
    qm.FieldByName("RevNo")->SetAsInteger(i % 7);
    qm.FieldByName("Status")->SetAsString(statuses[i % 3]);
    qm.FieldByName("Title")->SetAsString("Quality manual section " + std::to_string(i));
    qm.FieldByName("PreparedBy")->SetAsString("Ann Brennan");
    qm.FieldByName("Dept")->SetAsInteger(1 + i % 5);
    qm.FieldByName("Grade")->SetAsInteger(1 + i % 5);
    qm.FieldByName("Level")->SetAsInteger(1 + i % 4);
    qm.Post();
  }
  qm.Close();
}

// The main windows the benchmarks of this process asked for so far: a
// figure of the first start is only one when none came before it.
inline int gBenchWindows = 0;

// The main window on `home`, signing the first user in without dialogs: a
// stand-in that only makes the first contact current, for benchmarks of
// what comes after the start.
inline TMainFormOptions BenchWindowOptions(const std::string& home) {
  ++gBenchWindows;
  TMainFormOptions options;
  options.ProgramFolder = QString::fromStdString(home);
  options.SignIn = [](TMainForm& form) {
    form.Data().Names->First();
    return true;
  };
  return options;
}

// The main window on `home`, signing the folder's first user in through the
// sign-in the dialog's OK button runs (the look-up of the typed ID and the
// password check), with the ID and password MakeBenchFolder gave.
inline TMainFormOptions RealSignInWindowOptions(const std::string& home) {
  TMainFormOptions options = BenchWindowOptions(home);
  options.SignIn = [](TMainForm& form) {
    TSignIn checks(form.Data());
    return checks.CheckSignIn(QString::fromStdString(schema::TInitOptions().UserID), kBenchPassword) ==
           TSignIn::TCheck::Accepted;
  };
  return options;
}

}  // namespace mavrel::bench
