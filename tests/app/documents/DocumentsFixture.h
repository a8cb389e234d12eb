// The main window with its register pages, on the shell fixture's program
// folder: helpers to sign in with a chosen grade, level and department, to
// add register records outside the program and to reach a page's controls.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QPushButton>
#include <map>

#include "app/documents/DocumentPages.h"
#include "platform/data/DateTime.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBNavigator.h"
#include "tests/app/shell/ShellFixture.h"

namespace mavrel::test {

class TDocumentsTest : public TShellTest {
 public:
  void SetUp() override {
    TShellTest::SetUp();
    documents::InstallRegisterPages();
  }
  void TearDown() override {
    TShellTest::TearDown();
    TMainForm::SetRegisterPagesHook({});
  }

  // Demo data, a known owner, and contact `ref` given the grade, level and
  // department before signing in as that contact.
  TMainForm& StartAs(int ref, int grade, int level, const std::string& dept = "1") {
    SetContact(ref, "Grade", std::to_string(grade));
    SetContact(ref, "Level", std::to_string(level));
    SetContact(ref, "Dept", dept);
    return Start(As(ref));
  }

  void MakeDemo() {
    MakeData();
    KnownOwner();
  }

  // Adds a record to a register table outside the program; dates are
  // given as "yyyy-mm-dd" (or "" for none).
  void AddRecord(const std::string& table, const std::map<std::string, std::string>& values) {
    WithTable(table, [&](ostrel::TOstrelTable& t) {
      t.Append();
      for (const auto& [field, value] : values) {
        if (t.FieldByName(field)->DataType() == platform::data::ftDate) {
          if (!value.empty()) {
            const QDate d = QDate::fromString(QString::fromStdString(value), "yyyy-MM-dd");
            t.FieldByName(field)->SetAsDateTime(platform::data::EncodeDate(d.year(), d.month(), d.day()));
          }
        } else {
          t.FieldByName(field)->SetAsString(value);
        }
      }
      t.Post();
    });
  }

  // One field of the register record with `docCode`, read outside the program ("(none)": no such record).
  std::string Stored(const std::string& table, const std::string& docCode, const std::string& field) {
    std::string value = "(none)";
    WithTable(table, [&](ostrel::TOstrelTable& t) {
      for (t.First(); !t.Eof(); t.Next())
        if (t.FieldByName("DocCode")->AsString() == docCode) value = t.FieldByName(field)->AsString();
    });
    return value;
  }

  documents::TDocumentPages& Pages() { return *documents::TDocumentPages::Of(*form_); }
  documents::TRegisterPage& Page(documents::TRegister reg) { return Pages().Page(reg); }
  documents::TRegisterPage& Show(documents::TRegister reg) {
    documents::TRegisterPage& page = Page(reg);
    form_->PageControl->SetActivePage(page.Sheet());
    return page;
  }

  // Whether a control would show with its page (its own flag, not its parents').
  static bool Shown(const QWidget* w) { return w != nullptr && !w->isHidden(); }

  // The grid's visible columns, in order.
  static std::vector<std::string> VisibleColumns(desktop::ui::TDBGrid* grid) {
    std::vector<std::string> out;
    for (int i = 0; i < grid->Columns().Count(); ++i)
      if (grid->Columns()[i]->Visible()) out.push_back(grid->Columns()[i]->FieldName().toStdString());
    return out;
  }

  std::string SqlOf(documents::TRegisterPage& page) { return page.DataSet()->SQL().Text(); }
};

}  // namespace mavrel::test
