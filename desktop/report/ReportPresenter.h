// How a generated report reaches its user.
//
// TReport::Present generates the pages (wholly, before anything takes input;
// a progress window shows on long runs) and hands them to the presenter in
// use, which shows them and returns when the user is done. TReport::Print
// generates and prints without a preview. A failure of the run (a handler's
// error) propagates out of both before any window exists.
//
// The window presenter opens a TReportPreview and waits for it to close in a
// local event loop: the caller's windows stay usable, and a second Present
// started meanwhile nests (the first returns only after the later one).
// Presented while a modal window runs, the preview is modal itself, above
// that window, which takes input again once the preview is closed.
// Its Print goes straight to the default printer.
//
// The folder presenter writes each presented or printed report into a
// folder instead ("001 <title>.pdf" and "001 <title>.txt", numbered in
// order; a report without pages leaves only its empty .txt), so programs and
// their tests run launchers without windows. Pages whose report does not
// allow saving are refused with an error and leave no file. It is used when
// set with SetReportPresenter, or when the environment variable
// MAVREL_REPORT_FOLDER names a folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/report/Report.h"

namespace desktop::report {

class TReportPresenter {
 public:
  virtual ~TReportPresenter() = default;
  virtual void Present(const TReport& report, TReportDocument document) = 0;
  virtual void Print(const TReport& report, TReportDocument document) = 0;
};

class TWindowPresenter : public TReportPresenter {
 public:
  void Present(const TReport& report, TReportDocument document) override;
  void Print(const TReport& report, TReportDocument document) override;
};

class TFolderPresenter : public TReportPresenter {
 public:
  explicit TFolderPresenter(std::string folder) : folder_(std::move(folder)) {}
  void Present(const TReport& report, TReportDocument document) override;
  void Print(const TReport& report, TReportDocument document) override;
  // The files written so far, in order.
  const std::vector<std::string>& Files() const { return files_; }

 private:
  void Write(TReportDocument document);
  std::string folder_;
  int count_ = 0;
  std::vector<std::string> files_;
};

// The presenter in use (see above); null restores the default.
TReportPresenter& CurrentReportPresenter();
void SetReportPresenter(std::shared_ptr<TReportPresenter> presenter);

}  // namespace desktop::report
