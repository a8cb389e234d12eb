// Showing a long stored value (a memo or rich text of megabytes) in steps.
//
// Reading and laying out such a value takes seconds; done in one go the
// window freezes without a sign of life. A box given a value of at least
// kSteppedFrom bytes reads it in steps (TRtfReader's progress): between the
// steps a progress bar over the box tells how far the read is, and the
// window's events other than input are handled, so it paints and its timers
// run, while nothing types into the box or moves its record until the value
// is whole. The box's text area is not repainted meanwhile: the document is
// inside one edit block and is laid out when the read ends.
//
// Those events may free the box (a timer deletes it or its window, a window
// closed for good goes): Step then answers false, and the box's read stops
// at once and touches nothing of the box, its document or its link on the
// way out. They may also close the box's dataset or free its field: the link
// tells the box, which stops and shows the record as it is then.
#pragma once

#include <QPointer>
#include <cstddef>

class QAbstractScrollArea;
class QProgressBar;

namespace desktop::ui {

class TLongValueLoad {
 public:
  static constexpr size_t kSteppedFrom = size_t{512} << 10;
  // The progress bar's object name, so a window (or a test) can find it.
  static constexpr const char* kBarName = "LongValueProgress";

  explicit TLongValueLoad(QAbstractScrollArea& box);
  ~TLongValueLoad();
  TLongValueLoad(const TLongValueLoad&) = delete;
  TLongValueLoad& operator=(const TLongValueLoad&) = delete;

  // One step: `done` of `total` read. Shows it and handles pending events;
  // false when the box was freed by them.
  [[nodiscard]] bool Step(size_t done, size_t total);

 private:
  QPointer<QAbstractScrollArea> box_;
  QPointer<QProgressBar> bar_;
  bool updates_ = true;
};

}  // namespace desktop::ui
