#include "desktop/ui/PageControl.h"

#include <QApplication>

#include "desktop/ui/Guard.h"

namespace desktop::ui {

namespace {
void Run(const std::function<void()>& e) {
  if (e) Guarded(e);
}
}  // namespace

TTabSheet::TTabSheet(TPageControl* pageControl, const QString& caption) {
  connect(qApp, &QApplication::focusChanged, this, &TTabSheet::FocusChanged);
  if (pageControl != nullptr) pageControl->AddSheet(this, caption);
}

TTabSheet::~TTabSheet() {
  // Focus leaves the page's controls while they are torn down; the page is
  // no longer whole then, and its exit handler must not run.
  disconnect(qApp, nullptr, this, nullptr);
  if (pageControl_ != nullptr && pageControl_->shown_ == this) pageControl_->shown_ = nullptr;
}

QString TTabSheet::Caption() const {
  int i = PageIndex();
  return i >= 0 ? pageControl_->tabText(i) : windowTitle();
}

void TTabSheet::SetCaption(const QString& caption) {
  setWindowTitle(caption);
  if (int i = PageIndex(); i >= 0) pageControl_->setTabText(i, caption);
}

bool TTabSheet::TabVisible() const {
  int i = PageIndex();
  return i >= 0 && pageControl_->isTabVisible(i);
}

void TTabSheet::SetTabVisible(bool value) {
  if (int i = PageIndex(); i >= 0) pageControl_->setTabVisible(i, value);
}

int TTabSheet::PageIndex() const { return pageControl_ != nullptr ? pageControl_->indexOf(this) : -1; }

void TTabSheet::FocusChanged(QWidget*, QWidget* now) {
  if (Holds(now)) {
    if (entered_) return;
    entered_ = true;
    Run(onEnter_);
    return;
  }
  // Only a move to another control of the sheet's window leaves it: a box
  // (or another window) holding the focus for a while does not, and the
  // focus coming back from it is no new entry. Otherwise every error box
  // shown while a page's control edits ran the page's exit and entry work
  // (posting, seeking the day) under it, which raised the error again.
  if (!entered_ || now == nullptr || now->window() != window()) return;
  entered_ = false;
  Run(onExit_);
}

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent) {
  connect(this, &QTabWidget::currentChanged, this, &TPageControl::CurrentChanged);
}

TPageControl::~TPageControl() {
  shown_ = nullptr;
  for (TTabSheet* sheet : findChildren<TTabSheet*>())
    if (sheet->pageControl_ == this) sheet->pageControl_ = nullptr;
}

void TPageControl::AddSheet(TTabSheet* sheet, const QString& caption) {
  sheet->pageControl_ = this;
  sheet->setWindowTitle(caption);
  addTab(sheet, caption);
}

void TPageControl::SetActivePage(TTabSheet* sheet) {
  int i = indexOf(sheet);
  if (i >= 0) setCurrentIndex(i);
}

void TPageControl::CurrentChanged(int index) {
  TTabSheet* next = Pages(index);
  if (next == shown_) return;
  if (shown_ != nullptr) Run(shown_->onHide_);
  shown_ = next;
  if (next != nullptr) Run(next->onShow_);
  Run(onChange_);
}

}  // namespace desktop::ui
