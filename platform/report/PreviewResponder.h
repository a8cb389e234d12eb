// The dialogs of the preview window, replaceable so that tests (and a
// program-wide responder) can answer them: the file to save as, the printer
// to print on, and the message shown when saving or printing fails.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QPrinter;
class QWidget;

namespace platform::report {

struct TPreviewResponder {
  // A file name for "Save As" (empty: cancelled); `selectedFilter` receives
  // the chosen filter.
  std::function<QString(QWidget* parent, const QStringList& filters, QString* selectedFilter)> askSaveFileName;
  // Lets the user choose and set up the printer; false: cancelled.
  std::function<bool(QWidget* parent, QPrinter& printer)> askPrinter;
  // Shows a failure.
  std::function<void(QWidget* parent, const QString& message)> showError;
};

// The standard dialogs (file dialog, print dialog, error message box).
TPreviewResponder StandardPreviewResponder();
// The responder in use: the standard one until another is set.
const TPreviewResponder& PreviewResponder();
void SetPreviewResponder(TPreviewResponder responder);

}  // namespace platform::report
