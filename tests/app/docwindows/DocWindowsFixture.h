// The document windows on the documents fixture's demo program folder: an
// Images folder with pictures and notes, the figure button glyphs, a logo,
// records with figures, and helpers to answer a modal window from inside its
// own event loop and to read a stored field outside the program.
#pragma once

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <functional>

#include "app/documents/DocumentPrintouts.h"
#include "app/reports/ReportLauncher.h"
#include "desktop/report/ReportPresenter.h"
#include "desktop/ui/Form.h"
#include "tests/app/documents/DocumentsFixture.h"

namespace mavrel::test {

class TDocWindowsTest : public TDocumentsTest {
 public:
  void SetUp() override {
    TDocumentsTest::SetUp();
    reports_ = root_ + "/reports";
    std::filesystem::create_directories(reports_);
    presenter_ = std::make_shared<desktop::report::TFolderPresenter>(reports_);
    desktop::report::SetReportPresenter(presenter_);
    documents::RegisterPrintouts();
  }
  void TearDown() override {
    desktop::report::SetReportPresenter(nullptr);
    TMainForm::SetReportHook({});
    reports::TReportLauncher::ClearFactories();
    TDocumentsTest::TearDown();
  }

  // A picture of one colour.
  void WriteImage(const std::string& path, QColor colour, int w = 80, int h = 60) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path)));
  }
  void WriteText(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  // The demo folder with a logo and the two glyphs.
  void MakeFolder(bool glyphs = true) {
    MakeDemo();
    WriteImage(home_ + "Logo.JPG", QColor(220, 220, 220));
    if (glyphs) {
      WriteImage(home_ + "Led.BMP", Qt::green, 16, 16);
      WriteImage(home_ + "LedRed.BMP", Qt::red, 16, 16);
    }
  }

  // Runs `inspect` on the window that becomes active next (from inside its
  // modal loop), then closes it.
  void OnNextWindow(std::function<void(desktop::ui::TForm*)> inspect) {
    QTimer::singleShot(0, [inspect = std::move(inspect)] {
      desktop::ui::TForm* w = desktop::ui::TForm::ActiveForm();
      inspect(w);
      if (w != nullptr) w->Close();
    });
  }

  // A field of the first record of `table` whose DocCode is `code`, read outside the program.
  std::string Stored(const std::string& table, const std::string& code, const std::string& field) {
    ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
    session.AddTablePassword(schema::kDefaultTablePassword);
    std::string value = "(none)";
    {
      ostrel::TOstrelTable t;
      t.SetDatabaseName(home_ + "Data");
      t.SetTableName(table);
      t.Open();
      for (t.First(); !t.Eof(); t.Next())
        if (t.FieldByName("DocCode")->AsString() == code) {
          value = t.FieldByName(field)->AsString();
          break;
        }
      t.Close();
    }
    session.DropTablePassword(schema::kDefaultTablePassword);
    return value;
  }

  // Makes the record with that DocCode current in the register's view.
  void Goto(documents::TRegister reg, const std::string& code) {
    TAppQuery* ds = Page(reg).DataSet();
    ASSERT_TRUE(ds->Locate("DocCode", platform::data::TVariant(code), {})) << code;
  }

  std::string reports_;
  std::shared_ptr<desktop::report::TFolderPresenter> presenter_;
};

}  // namespace mavrel::test
