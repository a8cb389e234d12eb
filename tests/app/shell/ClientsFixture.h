// The Clients page on a dozen contacts: the sample data plus six more
// (duplicates, quotes, notes, a web and a mail address), the window started
// for the administrator (Ref 1) with the owner known, and helpers that read
// what the grid's query shows.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <map>
#include <vector>

#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBImage.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/Shell.h"
#include "tests/app/shell/ShellFixture.h"

namespace mavrel::test {

// Records what the program asks the shell to open.
class TRecordingOpener : public desktop::ui::TShellOpener {
 public:
  bool OpenUrl(const QUrl& url) override {
    opened.push_back(url.toString().toStdString());
    return true;
  }
  bool StartProgram(const QString& program, const QStringList& arguments) override {
    std::vector<std::string> command{program.toStdString()};
    for (const QString& a : arguments) command.push_back(a.toStdString());
    started.push_back(command);
    return true;
  }
  std::vector<std::string> opened;
  // Each program started: its path, then its arguments.
  std::vector<std::vector<std::string>> started;
};

class TClientsTest : public TShellTest {
 public:
  using TFields = std::map<std::string, std::string>;

  void SetUp() override {
    TShellTest::SetUp();
    previousOpener_ = desktop::ui::SetShellOpener(&opener_);
  }
  void TearDown() override {
    desktop::ui::SetShellOpener(previousOpener_);
    TShellTest::TearDown();
  }

  // Appends contacts outside the program (each map: field -> text).
  void AddContacts(const std::vector<TFields>& contacts);

  // The sample data, six more contacts (Refs 8 to 13) and the window.
  TMainForm& StartClients();

  // Selects entry `selector` with `filter` as a user would (the filter typed last).
  void Choose(int selector, const QString& filter);
  // The Refs of the query's records in their order (the cursor ends on the last).
  std::vector<int> Refs();
  std::vector<int> SortedRefs() {
    std::vector<int> refs = Refs();
    std::sort(refs.begin(), refs.end());
    return refs;
  }
  // One field of every stored contact, by Ref (read outside the program).
  std::map<int, std::string> Stored(const std::string& field);
  // The stored Refs whose Tag is `tag`.
  std::vector<int> TaggedRefs(const std::string& tag);
  bool Flashing() const { return !form_->FlashClient->isHidden(); }
  QColor AllColour() const { return form_->AllNamesBtn->palette().color(QPalette::ButtonText); }
  QString CurrentField() const { return form_->NamesGrid->SelectedColumn()->FieldName(); }
  void AdminOn();

  TRecordingOpener opener_;
  desktop::ui::TShellOpener* previousOpener_ = nullptr;
};

}  // namespace mavrel::test
