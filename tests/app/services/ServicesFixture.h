// The main window for the data fixer, folder services, help, about and
// manual tests: the shell fixture with a recording shell opener, plus
// helpers that read printed PDFs back (pdftotext, pdfinfo) and catch the
// reports the windows print in a folder.
#pragma once

#include <QTextDocument>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/report/ReportError.h"
#include "platform/report/ReportPresenter.h"
#include "tests/app/shell/ClientsFixture.h"
#include "tests/app/shell/DialogScript.h"

namespace mavrel::test {

// Stands in for a machine without a printer: the preview takes the pages
// (where the user may save them as a PDF); printing straight away fails.
class TNoPrinter : public platform::report::TReportPresenter {
 public:
  void Present(const platform::report::TReport&, platform::report::TReportDocument document) override {
    ++presented;
    pages += static_cast<int>(document.pages.size());
  }
  void Print(const platform::report::TReport&, platform::report::TReportDocument) override {
    throw platform::report::EReportError("No printer is available");
  }
  int presented = 0;
  int pages = 0;
};

class TServicesTest : public TClientsTest {
 public:
  void SetUp() override {
    TClientsTest::SetUp();
    printed_ = root_ + "/printed";
    presenter_ = std::make_shared<platform::report::TFolderPresenter>(printed_);
    platform::report::SetReportPresenter(presenter_);
  }
  void TearDown() override {
    platform::report::SetReportPresenter(nullptr);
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
  std::shared_ptr<platform::report::TFolderPresenter> presenter_;
};

}  // namespace mavrel::test
