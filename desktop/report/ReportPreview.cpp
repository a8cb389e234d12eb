/*
 * A preview window for one generated document: a toolbar for paging, zoom, printing and, when the
 * document allows it, saving, above a scroll area that shows the current page as a picture.
 * ShowPage and SetZoom both lead to Render, which paints only the current page at 96 dpi times the
 * zoom; UpdateControls then enables each action for the page shown. Each preview adds itself to a
 * shared list in its constructor and removes itself in its destructor, and OpenPreviews answers a
 * copy of that list. An accepted close emits Closed, which the window presenter waits on.
 */
#include "desktop/report/ReportPreview.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPrinter>
#include <QScreen>
#include <QScrollArea>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "desktop/report/ReportError.h"
#include "desktop/report/ReportExport.h"
#include "desktop/report/ReportPainter.h"
#include "desktop/report/ReportPrinter.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"

namespace desktop::report {
namespace {

std::vector<TReportPreview*>& Open() {
  static std::vector<TReportPreview*> open;
  return open;
}

// These are the zoom factors the box offers.
const double kZooms[] = {0.5, 0.75, 1.0, 1.5, 2.0};

// Runs a user command; a failure goes to the program's exception handler,
// never out of a slot.
template <class F>
bool Guarded(F&& command) {
  // The command's bool result passes through; on any exception, the error is reported and the
  // answer is false.
  try {
    return command();
  } catch (...) {
    desktop::ui::HandleException(std::current_exception());
  }
  return false;
}

}  // namespace

TReportPreview::TReportPreview(TReportDocument document, QWidget* parent)
    : QWidget(parent, Qt::Window), document_(std::move(document)) {
  setWindowTitle(QStringLiteral("Print Preview"));
  // Closing only hides the window; the widget belongs to whoever constructed it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* tools = new QToolBar(this);
  firstAction_ =
      tools->addAction(QStringLiteral("First"), this, [this] { desktop::ui::Guarded([this] { First(); }); });
  priorAction_ =
      tools->addAction(QStringLiteral("Prior"), this, [this] { desktop::ui::Guarded([this] { Prior(); }); });
  pageText_ = new QLabel(this);
  pageText_->setMinimumWidth(110);
  pageText_->setAlignment(Qt::AlignCenter);
  tools->addWidget(pageText_);
  nextAction_ =
      tools->addAction(QStringLiteral("Next"), this, [this] { desktop::ui::Guarded([this] { Next(); }); });
  lastAction_ =
      tools->addAction(QStringLiteral("Last"), this, [this] { desktop::ui::Guarded([this] { Last(); }); });
  tools->addSeparator();
  zoomBox_ = new QComboBox(this);
  for (double zoom : kZooms) zoomBox_->addItem(QString::number(zoom * 100) + "%", zoom);
  // Index 2 selects 100%.
  zoomBox_->setCurrentIndex(2);
  zoomBox_->setToolTip(QStringLiteral("Zoom"));
  desktop::ui::GuardedConnect(zoomBox_, &QComboBox::activated, this,
                               [this](int index) { SetZoom(zoomBox_->itemData(index).toDouble()); });
  tools->addWidget(zoomBox_);
  tools->addSeparator();
  // PrintPages and SaveAs catch their own failures through Guarded, so these actions are connected
  // without the ui wrapper.
  printAction_ = tools->addAction(QStringLiteral("Print"), this, [this] { PrintPages(); });
  // Without saveAllowed, the Save As action is never created, and UpdateControls then skips it.
  if (document_.saveAllowed)
    saveAction_ = tools->addAction(QStringLiteral("Save As"), this, [this] { SaveAs(); });
  tools->addSeparator();
  tools->addAction(QStringLiteral("Close"), this, [this] { desktop::ui::Guarded([this] { close(); }); });
  layout->addWidget(tools);
  scroll_ = new QScrollArea(this);
  scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll_->setBackgroundRole(QPalette::Dark);
  pageView_ = new QLabel(scroll_);
  pageView_->setAlignment(Qt::AlignCenter);
  scroll_->setWidget(pageView_);
  // The label fills the view only when there are no pages, so the message is centred. With pages,
  // the label keeps the picture's size and the area scrolls.
  scroll_->setWidgetResizable(document_.Empty());
  layout->addWidget(scroll_, 1);
  // A page at full size wants 900 by 1000, taller than most screens: the
  // window keeps within the screen's free area so that its bottom edge and
  // scroll bar can be reached; the page scrolls inside it.
  QSize size(900, 1000);
  if (const QScreen* screen = this->screen()) {
    const QRect free = screen->availableGeometry();
    // On a free area of 1920 by 1040, the window becomes 900 by 936 and is centred 510 from the
    // left and 52 from the top.
    size = size.boundedTo(QSize(free.width() * 9 / 10, free.height() * 9 / 10));
    move(free.topLeft() + QPoint((free.width() - size.width()) / 2, (free.height() - size.height()) / 2));
  }
  resize(size);
  Open().push_back(this);
  Render();
}

TReportPreview::~TReportPreview() {
  auto& open = Open();
  // Removes this window from the open list so OpenPreviews never answers a destroyed window.
  open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

std::vector<TReportPreview*> TReportPreview::OpenPreviews() {
  return Open();
}

QString TReportPreview::PageText() const {
  if (document_.Empty()) return QStringLiteral("No pages");
  return QStringLiteral("Page %1 of %2").arg(pageIndex_ + 1).arg(PageCount());
}

void TReportPreview::ShowPage(int index) {
  if (document_.Empty()) return;
  // The index is clamped to the first or last page. Asking for the page already shown does nothing
  // unless no picture is drawn yet.
  index = std::clamp(index, 0, PageCount() - 1);
  if (index == pageIndex_ && !pageView_->pixmap().isNull()) return;
  pageIndex_ = index;
  Render();
}

void TReportPreview::SetZoom(double zoom) {
  // The zoom is held between 25% and 400%. The box follows only when the value matches one of its
  // entries within 1e-9; otherwise its selection stays.
  zoom_ = std::clamp(zoom, 0.25, 4.0);
  for (int i = 0; i < zoomBox_->count(); ++i) {
    if (std::abs(zoomBox_->itemData(i).toDouble() - zoom_) < 1e-9) zoomBox_->setCurrentIndex(i);
  }
  Render();
}

void TReportPreview::Render() {
  if (document_.Empty()) {
    pageView_->setPixmap(QPixmap());
    pageView_->setText(QStringLiteral("The report has no pages."));
  } else {
    const QImage image =
        TReportPainter::RenderPage(document_.pages[static_cast<size_t>(pageIndex_)], 96 * zoom_);
    pageView_->setPixmap(QPixmap::fromImage(image));
    pageView_->resize(image.size());
  }
  UpdateControls();
}

void TReportPreview::UpdateControls() {
  const bool any = !document_.Empty();
  pageText_->setText(PageText());
  firstAction_->setEnabled(any && pageIndex_ > 0);
  priorAction_->setEnabled(any && pageIndex_ > 0);
  nextAction_->setEnabled(any && pageIndex_ + 1 < PageCount());
  lastAction_->setEnabled(any && pageIndex_ + 1 < PageCount());
  printAction_->setEnabled(any);
  if (saveAction_ != nullptr) saveAction_->setEnabled(CanSave());
  zoomBox_->setEnabled(any);
}

bool TReportPreview::SaveAs() {
  if (!CanSave()) return false;
  return Guarded([this] {
    desktop::ui::TFileRequest request;
    request.save = true;
    request.title = QStringLiteral("Save As");
    request.filter = TReportExporter::FileFilter();
    request.fileName = QString::fromStdString(document_.title);
    request.defaultExt = QStringLiteral("pdf");
    QString name;
    if (!desktop::ui::Responder().FileDialog(request, name) || name.isEmpty()) return false;
    // A name without an extension gets .pdf, so FormatOfFileName can find a format.
    if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".pdf");
    TExportFormat format;
    // An unknown extension raises an error, which Guarded reports before the call answers false.
    if (!TReportExporter::FormatOfFileName(name, format)) {
      throw EReportError("Cannot save \"" + name.toStdString() +
                         "\": reports are saved as PDF, PNG, JPEG, BMP, text, CSV or HTML files");
    }
    TReportExporter::Export(document_, name.toStdString(), format);
    return true;
  });
}

bool TReportPreview::PrintPages() {
  if (document_.Empty()) return false;
  return Guarded([this] {
    QPrinter printer(QPrinter::HighResolution);
    // Prepare runs before the dialog, and the pages print only when the dialog is accepted.
    TReportPrinter::Prepare(printer, document_);
    if (!desktop::ui::Responder().PrintDialog(printer)) return false;
    TReportPrinter::Print(printer, document_);
    return true;
  });
}

void TReportPreview::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Closed is emitted only when the close was accepted, which ends the window presenter's wait
  // loop.
  if (event->isAccepted()) emit Closed();
}

void TReportPreview::keyPressEvent(QKeyEvent* event) {
  // Handled keys are consumed here; all other keys go on to QWidget.
  switch (event->key()) {
    case Qt::Key_PageDown:
      Next();
      break;
    case Qt::Key_PageUp:
      Prior();
      break;
    case Qt::Key_Home:
      First();
      break;
    case Qt::Key_End:
      Last();
      break;
    case Qt::Key_Escape:
      close();
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
}

}  // namespace desktop::report
