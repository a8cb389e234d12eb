// The main window started as the program starts it, on a fresh program
// folder (MAVREL_HOME) and config folder (XDG_CONFIG_HOME) per test, with a
// sample data folder, a scripted responder that fails the test on any
// question it was not told to expect, a fixed clock, and a sign-in step that
// makes a chosen contact the signed-in user.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app/schema/DataFolder.h"
#include "app/shell/MainForm.h"
#include "db/components/OstrelSessionList.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/components/OstrelTable.h"
#include "platform/data/DateTime.h"
#include "platform/data/Field.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Registry.h"
#include "desktop/ui/ScriptedResponder.h"

namespace mavrel::test {

class TFixedClock : public desktop::ui::TClockSource {
 public:
  QDateTime Now() const override { return now; }
  QDateTime now = QDateTime(QDate(2025, 3, 3), QTime(14, 5, 9));
};

class TShellTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/mavrel-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/home/";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(root_ + "/config");
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ::setenv("MAVREL_HOME", home_.c_str(), 1);
    // A start-up that ended the program (here or in an earlier test of
    // this process) asked the application to quit, which makes every later
    // modal loop return at once; an application loop that runs and ends
    // clears that request.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    ostrel::StartComponentLayer();
    previousClock_ = desktop::ui::SetClockSource(&clock_);
    // Activation sets the program-wide short date format: each test starts from the default.
    savedFormats_ = platform::data::FormatSettings();
    scope_ = std::make_unique<desktop::ui::TResponderScope>(responder_);
    responder_.SetOnUnanswered([](const desktop::ui::TAsked& asked) {
      ADD_FAILURE() << "unexpected dialog: " << asked.caption.toStdString() << " / " << asked.text.toStdString();
    });
  }

  void TearDown() override {
    delete form_.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    scope_.reset();
    desktop::ui::SetClockSource(previousClock_);
    platform::data::FormatSettings() = savedFormats_;
    ostrel::StopComponentLayer();
    ostrel::StopEngine();
    ::unsetenv("MAVREL_HOME");
    std::filesystem::remove_all(root_);
  }

  // A sample data folder: the first user (Ref 1, grade 1, level 1) and the
  // demo contacts (Ref 2 grade 2 level 2, Ref 3 grade 4 level 3, Ref 4 grade 5 level 4).
  void MakeData(bool demo = true) {
    schema::TInitOptions o;
    o.ProgramFolder = home_;
    o.UserPassword = "pw";
    o.Demo = demo;
    schema::InitDataFolder(o);
    ostrel::GetDefaultSession()->DropTablePassword(schema::kDefaultTablePassword);
  }

  // Opens `table` of the data folder outside the program, with the table
  // password, and hands it to `use`.
  void WithTable(const std::string& table, const std::function<void(ostrel::TOstrelTable&)>& use) {
    ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
    session.AddTablePassword(schema::kDefaultTablePassword);
    {
      ostrel::TOstrelTable t;
      t.SetDatabaseName(home_ + "Data");
      t.SetTableName(table);
      t.Open();
      use(t);
      t.Close();
    }
    session.DropTablePassword(schema::kDefaultTablePassword);
  }

  // Sets one field of the contact with that Ref, outside the program.
  void SetContact(int ref, const std::string& field, const std::string& value) {
    WithTable("Names", [&](ostrel::TOstrelTable& names) {
      for (names.First(); !names.Eof(); names.Next())
        if (names.FieldByName("Ref")->AsInteger() == ref) {
          names.Edit();
          names.FieldByName(field)->SetAsString(value);
          names.Post();
          break;
        }
    });
  }

  // The value of one field of the contact with that Ref, read outside the program.
  std::string Contact(int ref, const std::string& field) {
    std::string value = "(none)";
    WithTable("Names", [&](ostrel::TOstrelTable& names) {
      for (names.First(); !names.Eof(); names.Next())
        if (names.FieldByName("Ref")->AsInteger() == ref) value = names.FieldByName(field)->AsString();
    });
    return value;
  }

  int CountRecords(const std::string& table) {
    int n = 0;
    WithTable(table, [&](ostrel::TOstrelTable& t) {
      for (t.First(); !t.Eof(); t.Next()) ++n;
    });
    return n;
  }

  // A registry that already knows the owner, so activation asks nothing.
  void KnownOwner() {
    std::filesystem::create_directories(root_ + "/config/Corvane/Mavrel");
    desktop::ui::TRegistry reg;
    reg.OpenKey(kRegistryKey, true);
    reg.WriteString("NameString", "Ann");
  }

  // The registry key's values as the store holds them, read outside the program.
  std::string RegistryValue(const QString& name) {
    desktop::ui::TRegistry reg;
    reg.OpenKey(kRegistryKey, true);
    return reg.ValueExists(name) ? reg.ReadString(name).toStdString() : "(none)";
  }

  // Signs in as the contact with that Ref (no record: none current).
  static TSignInStep As(int ref) {
    return [ref](TMainForm& form) {
      auto* names = form.Data().Names;
      if (!names->Active()) return true;
      for (names->First(); !names->Eof(); names->Next())
        if (names->FieldByName("Ref")->AsInteger() == ref) return true;
      names->SetFilter("Ref < 0");
      names->SetFilteredValue(true);
      return true;
    };
  }

  // Runs the start-up; shows the window as the program does unless it ended.
  TMainForm& Start(TSignInStep signIn) {
    TMainFormOptions options;
    options.ProgramFolder = QString::fromStdString(home_);
    options.SignIn = std::move(signIn);
    form_ = new TMainForm(options);
    if (!form_->Terminated()) form_->Show();
    return *form_;
  }

  // Queue an input box's answer or its cancel (out of line: inlined into a
  // test body, g++ warns about the optional's string).
  void CancelInput();
  void AnswerText(const QString& text);

  // The texts of the message boxes asked so far.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& a : responder_.Asked())
      if (a.kind == desktop::ui::TDialogKind::Message) out.push_back(a.text.toStdString());
    return out;
  }
  bool AskedError() const {
    for (const auto& a : responder_.Asked())
      if (a.kind == desktop::ui::TDialogKind::Message && a.type == desktop::ui::mtError) return true;
    return false;
  }

  std::string ReadFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_, home_;
  TFixedClock clock_;
  desktop::ui::TClockSource* previousClock_ = nullptr;
  platform::data::TFormatSettings savedFormats_;
  desktop::ui::TScriptedResponder responder_;
  std::unique_ptr<desktop::ui::TResponderScope> scope_;
  QPointer<TMainForm> form_;
};

}  // namespace mavrel::test
