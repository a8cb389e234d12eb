#include "desktop/report/ReportPresenter.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QPrinter>
#include <QProgressDialog>
#include <cstdlib>

#include "desktop/report/ReportError.h"
#include "desktop/report/ReportExport.h"
#include "desktop/report/ReportPreview.h"
#include "desktop/report/ReportPrinter.h"

namespace desktop::report {
namespace {

std::shared_ptr<TReportPresenter>& Installed() {
  static std::shared_ptr<TReportPresenter> presenter;
  return presenter;
}

// Runs the report with a progress window that appears when the run takes a
// while; its Cancel stops the run (EReportCancelled) at the next page or the
// next step of a long rich text.
TReportDocument GenerateWithProgress(TReport& report) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return report.Generate();
  QProgressDialog progress(QStringLiteral("Generating pages..."), QStringLiteral("Cancel"), 0, 0);
  progress.setWindowTitle(QString::fromStdString(report.title));
  progress.setMinimumDuration(800);
  progress.setWindowModality(Qt::ApplicationModal);
  auto savedPage = report.onPage;
  auto savedRead = report.onRead;
  int shownPage = 0;
  report.onPage = [&](int page) {
    if (savedPage) savedPage(page);
    if (progress.wasCanceled()) throw EReportCancelled();
    shownPage = page;
    progress.setLabelText(QStringLiteral("Generating page %1...").arg(page));
    progress.setValue(0);
  };
  report.onRead = [&](size_t done, size_t total) {
    if (savedRead && !savedRead(done, total)) return false;
    progress.setLabelText(QStringLiteral("Generating page %1... (reading %2%)")
                              .arg(shownPage)
                              .arg(static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total))));
    progress.setValue(0);
    return !progress.wasCanceled();
  };
  struct TRestore {
    TReport& report;
    std::function<void(int)> page;
    std::function<bool(size_t, size_t)> read;
    ~TRestore() {
      report.onPage = std::move(page);
      report.onRead = std::move(read);
    }
  } restore{report, savedPage, savedRead};
  return report.Generate();
}

QString SafeFileName(const std::string& title) {
  QString name = QString::fromStdString(title).trimmed();
  for (QChar& c : name) {
    if (!(c.isLetterOrNumber() || c == ' ' || c == '-' || c == '_' || c == '.' || c == ',' || c == '&'))
      c = '_';
  }
  while (name.startsWith('.')) name.remove(0, 1);
  return name.isEmpty() ? QStringLiteral("Report") : name;
}

}  // namespace

void TWindowPresenter::Present(const TReport&, TReportDocument document) {
  QPointer<QWidget> caller = QApplication::activeWindow();
  TReportPreview window(std::move(document));
  // Presented from a modal window (the help and manual windows print from
  // theirs), a plain window would be blocked by it and take no input, while
  // that window waits here for it to close: the preview then goes on top of
  // the modal chain itself, and the window below waits for it.
  if (QApplication::activeModalWidget() != nullptr) window.setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  QObject::connect(&window, &TReportPreview::Closed, &loop, &QEventLoop::quit);
  window.show();
  window.raise();
  window.activateWindow();
  loop.exec();
  window.hide();
  // Back to the window it was opened from (without a window manager nobody
  // else gives it the focus again).
  if (caller != nullptr && caller->isVisible()) caller->activateWindow();
}

void TWindowPresenter::Print(const TReport&, TReportDocument document) {
  QPrinter printer(QPrinter::HighResolution);
  TReportPrinter::Print(printer, document);
}

void TFolderPresenter::Write(TReportDocument document) {
  TReportExporter::RequireSaveAllowed(document);
  QDir folder(QString::fromStdString(folder_));
  if (!folder.exists() && !folder.mkpath(QStringLiteral("."))) {
    throw EReportError("Cannot create folder \"" + folder_ + "\"");
  }
  ++count_;
  const QString base =
      folder.filePath(QStringLiteral("%1 ").arg(count_, 3, 10, QChar('0')) + SafeFileName(document.title));
  const std::string text = base.toStdString() + ".txt";
  QFile file(base + ".txt");
  const std::string content = TReportExporter::ToText(document);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(content.data(), static_cast<qint64>(content.size())) !=
          static_cast<qint64>(content.size())) {
    throw EReportError("Cannot create file \"" + text + "\"");
  }
  file.close();
  if (!document.Empty()) {
    const std::string pdf = base.toStdString() + ".pdf";
    TReportExporter::ToPdf(document, pdf);
    files_.push_back(pdf);
  }
  files_.push_back(text);
}

void TFolderPresenter::Present(const TReport&, TReportDocument document) {
  Write(std::move(document));
}
void TFolderPresenter::Print(const TReport&, TReportDocument document) {
  Write(std::move(document));
}

TReportPresenter& CurrentReportPresenter() {
  if (Installed()) return *Installed();
  if (const char* folder = std::getenv("MAVREL_REPORT_FOLDER"); folder != nullptr && *folder != '\0') {
    static TFolderPresenter fromEnvironment{std::string(folder)};
    return fromEnvironment;
  }
  static TWindowPresenter windows;
  return windows;
}

void SetReportPresenter(std::shared_ptr<TReportPresenter> presenter) {
  Installed() = std::move(presenter);
}

void TReport::Present() {
  TReportDocument document;
  try {
    document = GenerateWithProgress(*this);
  } catch (const EReportCancelled&) {
    return;
  }
  CurrentReportPresenter().Present(*this, std::move(document));
}

void TReport::Print() {
  TReportDocument document;
  try {
    document = GenerateWithProgress(*this);
  } catch (const EReportCancelled&) {
    return;
  }
  CurrentReportPresenter().Print(*this, std::move(document));
}

}  // namespace desktop::report
