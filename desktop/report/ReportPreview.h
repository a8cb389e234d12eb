// TReportPreview: the "Print Preview" window of a generated report. It shows
// one page at a time at a chosen zoom, pages first, prior, next and last,
// prints the pages through the print dialog, saves them in any export
// format, and closes. It holds the pages it was given: printing and saving
// draw those pages, so an open preview never changes with later edits.
// A report with no pages shows "The report has no pages." with printing
// and saving off. Pages whose report does not allow saving get no save
// action at all: they can be viewed and printed only.
//
// The window is not modal; whoever shows it waits for Closed (see
// TReport::Present). Its dialogs go through the program's responder, and
// failures of print and save to the program's exception handler; no
// exception leaves a slot.
#pragma once

#include <QWidget>
#include <vector>

#include "desktop/report/DisplayList.h"

class QAction;
class QComboBox;
class QLabel;
class QScrollArea;

namespace desktop::report {

class TReportPreview : public QWidget {
  Q_OBJECT

 public:
  explicit TReportPreview(TReportDocument document, QWidget* parent = nullptr);
  ~TReportPreview() override;

  const TReportDocument& Document() const { return document_; }
  int PageIndex() const { return pageIndex_; }  // 0-based
  int PageCount() const { return static_cast<int>(document_.pages.size()); }
  double Zoom() const { return zoom_; }
  // The text beside the paging buttons ("Page 2 of 5").
  QString PageText() const;
  bool CanPrint() const { return !document_.Empty(); }
  bool CanSave() const { return !document_.Empty() && document_.saveAllowed; }

  void ShowPage(int index);
  void First() { ShowPage(0); }
  void Prior() { ShowPage(pageIndex_ - 1); }
  void Next() { ShowPage(pageIndex_ + 1); }
  void Last() { ShowPage(PageCount() - 1); }
  // 1.0 shows the page at 96 dots per inch.
  void SetZoom(double zoom);
  // Asks for a file and a format and exports; false when cancelled or failed
  // (the failure is shown), or when the pages may not be saved (nothing asked).
  bool SaveAs();
  // Asks for the printer and prints the pages; false when cancelled or failed.
  bool PrintPages();

  // Every preview window open now, oldest first.
  static std::vector<TReportPreview*> OpenPreviews();

 signals:
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Render();
  void UpdateControls();

  TReportDocument document_;
  int pageIndex_ = 0;
  double zoom_ = 1.0;
  QScrollArea* scroll_ = nullptr;
  QLabel* pageView_ = nullptr;
  QLabel* pageText_ = nullptr;
  QComboBox* zoomBox_ = nullptr;
  QAction* firstAction_ = nullptr;
  QAction* priorAction_ = nullptr;
  QAction* nextAction_ = nullptr;
  QAction* lastAction_ = nullptr;
  QAction* printAction_ = nullptr;
  QAction* saveAction_ = nullptr;
};

}  // namespace desktop::report
