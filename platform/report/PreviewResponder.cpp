/*
 * Keeps one process-wide set of preview dialog callbacks in a function-local static, built from
 * the standard Qt dialogs on first use. SetPreviewResponder replaces the set as a whole but fills
 * any callback left empty with the standard one, so users of PreviewResponder can call all three
 * without checking for empty functions.
 */
#include "platform/report/PreviewResponder.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

namespace platform::report {
namespace {
TPreviewResponder& Current() {
  static TPreviewResponder responder = StandardPreviewResponder();
  return responder;
}
}  // namespace

TPreviewResponder StandardPreviewResponder() {
  TPreviewResponder responder;
  // QFileDialog expects ";;" between filter entries, hence the join.
  responder.askSaveFileName = [](QWidget* parent, const QStringList& filters, QString* selectedFilter) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Save As"), QString(), filters.join(";;"),
                                        selectedFilter);
  };
  responder.askPrinter = [](QWidget* parent, QPrinter& printer) {
    QPrintDialog dialog(&printer, parent);
    // The dialog writes the user's choices straight into the printer passed in; only whether it
    // was accepted is returned.
    return dialog.exec() == QDialog::Accepted;
  };
  responder.showError = [](QWidget* parent, const QString& message) {
    QMessageBox::critical(parent, QStringLiteral("Print Preview"), message);
  };
  return responder;
}

const TPreviewResponder& PreviewResponder() { return Current(); }

void SetPreviewResponder(TPreviewResponder responder) {
  TPreviewResponder standard = StandardPreviewResponder();
  // Lets a test replace just askSaveFileName and keep the real print and error dialogs.
  if (!responder.askSaveFileName) responder.askSaveFileName = standard.askSaveFileName;
  if (!responder.askPrinter) responder.askPrinter = standard.askPrinter;
  if (!responder.showError) responder.showError = standard.showError;
  Current() = std::move(responder);
}

}  // namespace platform::report
