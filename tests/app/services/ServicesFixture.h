// The main window for the data fixer, folder services, help, about and
// manual tests: the shell fixture with a recording shell opener, plus
// helpers that read printed PDFs back (pdftotext, pdfinfo) and catch the
// reports the windows print in a folder.
#pragma once

#include <QApplication>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "desktop/report/ReportError.h"
#include "desktop/report/ReportPresenter.h"
#include "desktop/report/ReportPreview.h"
#include "tests/app/shell/ClientsFixture.h"
#include "tests/app/shell/DialogScript.h"

namespace mavrel::test {

// Stands in for a machine without a printer: the preview takes the pages
// (where the user may save them as a PDF); printing straight away fails.
class TNoPrinter : public desktop::report::TReportPresenter {
 public:
  void Present(const desktop::report::TReport&, desktop::report::TReportDocument document) override {
    ++presented;
    pages += static_cast<int>(document.pages.size());
  }
  void Print(const desktop::report::TReport&, desktop::report::TReportDocument) override {
    throw desktop::report::EReportError("No printer is available");
  }
  int presented = 0;
  int pages = 0;
};

class TServicesTest : public TClientsTest {
 public:
  void SetUp() override {
    TClientsTest::SetUp();
    printed_ = root_ + "/printed";
    presenter_ = std::make_shared<desktop::report::TFolderPresenter>(printed_);
    desktop::report::SetReportPresenter(presenter_);
  }
  void TearDown() override {
    desktop::report::SetReportPresenter(nullptr);
    TClientsTest::TearDown();
  }

  // The sample data and the window, signed in as the administrator (Ref 1,
  // administrator mode off), with no question pending.
  TMainForm& StartPlain() {
    MakeData();
    KnownOwner();
    TMainForm& form = Start(As(1));
    responder_.Clear();
    return form;
  }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The PDFs printed so far.
  std::vector<std::string> PrintedPdfs() const {
    std::vector<std::string> out;
    for (const std::string& f : presenter_->Files())
      if (f.size() > 4 && f.substr(f.size() - 4) == ".pdf") out.push_back(f);
    return out;
  }

  static std::string Run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  }
  static std::string PdfText(const std::string& pdf) { return Run("pdftotext -layout '" + pdf + "' - 2>/dev/null"); }
  static int PdfPages(const std::string& pdf) {
    const std::string info = Run("pdfinfo '" + pdf + "' 2>/dev/null");
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
  }

  std::string printed_;
  std::shared_ptr<desktop::report::TFolderPresenter> presenter_;
};

// Uses the open print preview as a user does, through its own toolbar with
// clicks that pass the window system (which drops them on a window that a
// modal one blocks): Next, Save As, then Close. A deadline closes whatever
// is still open and reports it, so a preview that takes no input fails the
// test instead of hanging it.
class TPreviewUser {
 public:
  explicit TPreviewUser(int deadlineMs = 8000) {
    poll_.setInterval(20);
    QObject::connect(&poll_, &QTimer::timeout, [this] { Step(); });
    poll_.start();
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, [this] {
      ADD_FAILURE() << "the preview took no input (steps done: " << steps << ")";
      for (auto* preview : desktop::report::TReportPreview::OpenPreviews()) preview->close();
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isModal()) w->close();
    });
    deadline_.start(deadlineMs);
  }

  int steps = 0;  // 1: paged on, 2: saved, 3: closed
  QString pageAfterNext;

 private:
  static void Click(QWidget* preview, const QString& text) {
    for (QToolBar* bar : preview->findChildren<QToolBar*>())
      for (QAction* action : bar->actions())
        if (action->text() == text)
          if (QWidget* button = bar->widgetForAction(action)) QTest::mouseClick(button, Qt::LeftButton);
  }
  void Step() {
    const auto open = desktop::report::TReportPreview::OpenPreviews();
    if (open.empty() || !open.back()->isVisible()) return;
    desktop::report::TReportPreview* preview = open.back();
    switch (steps) {
      case 0:
        Click(preview, QStringLiteral("Next"));
        if (preview->PageIndex() != 1) return;
        pageAfterNext = preview->PageText();
        break;
      case 1:
        Click(preview, QStringLiteral("Save As"));
        break;
      default:
        Click(preview, QStringLiteral("Close"));
        if (preview->isVisible()) return;
        poll_.stop();
        deadline_.stop();
        break;
    }
    ++steps;
  }

  QTimer poll_, deadline_;
};

}  // namespace mavrel::test
