/*
 * Covers a scroll area's viewport with a centred progress bar and holds off its repaints for as
 * long as the object lives. Step moves the bar and runs pending non-input events. Both pointers
 * are QPointers, so a box or bar those events delete reads as null.
 */
#include "desktop/ui/LongValueLoad.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressBar>
#include <algorithm>

namespace desktop::ui {

TLongValueLoad::TLongValueLoad(QAbstractScrollArea& box) : box_(&box) {
  // Saved so the destructor restores the earlier state rather than turning updates on.
  updates_ = box.viewport()->updatesEnabled();
  box.viewport()->setUpdatesEnabled(false);
  auto* bar = new QProgressBar(&box);
  bar->setObjectName(QLatin1String(kBarName));
  bar->setRange(0, 1000);
  bar->setValue(0);
  bar->setFormat(QStringLiteral("Loading %p%"));
  bar->setTextVisible(true);
  const QRect area = box.viewport()->geometry();
  const int width = std::max(60, area.width() * 2 / 3);
  const int height = bar->sizeHint().height();
  bar->setGeometry(area.x() + (area.width() - width) / 2, area.y() + std::max(0, (area.height() - height) / 2),
                   width, height);
  bar->show();
  bar_ = bar;
}

TLongValueLoad::~TLongValueLoad() {
  delete bar_.data();
  if (box_ != nullptr) box_->viewport()->setUpdatesEnabled(updates_);
}

bool TLongValueLoad::Step(size_t done, size_t total) {
  if (box_ == nullptr) return false;
  if (bar_ != nullptr && total > 0)
    bar_->setValue(static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 1000.0));
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  return box_ != nullptr;
}

}  // namespace desktop::ui
