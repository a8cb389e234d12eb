// TReportPainter: draws generated pages on any QPainter (screen, image, PDF
// writer, printer). Page millimetres are turned into the device's pixels from
// its logical resolution, so fonts keep their point sizes on every device and
// text stays text on PDF devices.
#pragma once

#include <QImage>
#include <QPainter>

#include "desktop/report/DisplayList.h"

namespace desktop::report {

class TReportPainter {
 public:
  // Draws `page` with its top left corner at the painter's origin.
  static void DrawPage(QPainter& painter, const TReportPage& page);
  // The page as a white image at `dpi` dots per inch.
  static QImage RenderPage(const TReportPage& page, double dpi);
};

}  // namespace desktop::report
