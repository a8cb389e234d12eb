/*
 * Draws a page's display list on any painter. Each item's millimetre rectangle is converted with
 * the device's logical dots per inch, so one routine serves screen, image, PDF and printer. Items
 * are drawn in list order, so later items paint over earlier ones. RenderPage builds a white RGB
 * image of the page's size at the requested dpi and stores that dpi in the image, so the scale
 * DrawPage reads from it matches the pixel size.
 */
#include "desktop/report/ReportPainter.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintDevice>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "desktop/report/ReportFont.h"

namespace desktop::report {

void TReportPainter::DrawPage(QPainter& painter, const TReportPage& page) {
  QPaintDevice* device = painter.device();
  // This is the scale from mm to device pixels. At 96 dpi, sx = 96 / 25.4, about 3.78 pixels per
  // mm.
  const double sx = device->logicalDpiX() / 25.4;
  const double sy = device->logicalDpiY() / 25.4;
  auto toDevice = [&](const QRectF& r) {
    return QRectF(r.left() * sx, r.top() * sy, r.width() * sx, r.height() * sy);
  };
  // Saving here and restoring after the loop leaves the caller's painter state as it was.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  QFont currentFont;
  QColor currentColor;
  bool haveFont = false;
  bool haveColor = false;
  for (const TDisplayItem& item : page.items) {
    const QRectF r = toDevice(item.rect);
    switch (item.kind) {
      case TDisplayItem::Kind::Text: {
        // Fonts and pens change rarely between items: set them only then,
        // which keeps PDF output small and fast.
        if (!haveFont || !(item.font == currentFont)) {
          painter.setFont(item.font);
          currentFont = item.font;
          haveFont = true;
        }
        if (!haveColor || item.color != currentColor) {
          painter.setPen(item.color);
          currentColor = item.color;
          haveColor = true;
        }
        // Items with a non-negative textWidth are placed by that measured width; the others take
        // the rectangle path below.
        if (item.textWidth >= 0) {
          // Placed from the width measured at layout, on the baseline.
          double x = item.rect.left();
          // With a rect 40 mm wide whose left edge is at 10 mm and a 25 mm text, right alignment
          // starts the text at 50 - 25 = 25 mm, and centring starts it at 30 - 12.5 = 17.5 mm.
          if (item.align & Qt::AlignRight) {
            x = item.rect.right() - item.textWidth;
          } else if (item.align & Qt::AlignHCenter) {
            x = item.rect.center().x() - item.textWidth / 2;
          }
          // The baseline lies ascent mm below the rect's top, and drawText at a point draws from
          // the baseline.
          painter.drawText(QPointF(x * sx, (item.rect.top() + item.ascent) * sy), item.text);
          break;
        }
        // Wide enough that a line measured at another resolution is never wrapped or cut.
        QRectF box = r;
        // The slack is added on the side away from the alignment. A 50 mm box at 300 dpi (sx about
        // 11.81) is about 590.6 pixels wide, so the slack is 29.5 + 23.6, about 53.1 pixels.
        const double slack = r.width() * 0.05 + 2 * sx;
        if (item.align & Qt::AlignRight) {
          box.setLeft(box.left() - slack);
        } else if (item.align & Qt::AlignHCenter) {
          box.adjust(-slack / 2, 0, slack / 2, 0);
        } else {
          box.setRight(box.right() + slack);
        }
        painter.drawText(box,
                         static_cast<int>(item.align | Qt::AlignTop) | Qt::TextSingleLine | Qt::TextDontClip,
                         item.text);
        break;
      }
      case TDisplayItem::Kind::Fill:
        painter.fillRect(r, item.fill);
        break;
      case TDisplayItem::Kind::Frame: {
        if (item.fill.isValid()) painter.fillRect(r, item.fill);
        QPen pen(item.penColor);
        // The pen is never thinner than one device pixel: 0.1 mm at 96 dpi is 0.38 pixels, which
        // is raised to 1.
        pen.setWidthF(std::max(1.0, item.penWidth * sx));
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        // The pen was replaced here, so the next text item must set its colour again; the Line
        // case does the same.
        haveColor = false;
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r);
        break;
      }
      case TDisplayItem::Kind::Line: {
        QPen pen(item.penColor);
        pen.setWidthF(std::max(1.0, item.penWidth * sx));
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        haveColor = false;
        painter.drawLine(r.topLeft(), r.bottomRight());
        break;
      }
      case TDisplayItem::Kind::Image:
        if (item.image) {
          // Smooth scaling is switched on only for the picture and off again afterwards.
          painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
          painter.drawImage(r, *item.image);
          painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        }
        break;
      case TDisplayItem::Kind::RichText:
        if (item.document) {
          painter.save();
          // The document's coordinates are taken as measuring-device units, and this factor turns
          // them into device pixels: it is dpi / 720, so 1.0 at 720 dpi and about 0.133 at 96 dpi.
          const double scaleX = sx * 25.4 / kMeasureDpi;
          const double scaleY = sy * 25.4 / kMeasureDpi;
          painter.translate(r.topLeft());
          painter.scale(scaleX, scaleY);
          // Only the part from sliceTop down sliceHeight is shown. The clip is set in slice
          // coordinates before the document is shifted up, so each item draws just its own part of
          // a longer document.
          const QRectF slice(0, item.sliceTop, item.document->textWidth(), item.sliceHeight);
          painter.setClipRect(QRectF(0, 0, slice.width(), slice.height()));
          painter.translate(0, -item.sliceTop);
          QAbstractTextDocumentLayout::PaintContext context;
          context.clip = slice;
          context.palette.setColor(QPalette::Text, Qt::black);
          item.document->documentLayout()->draw(&painter, context);
          painter.restore();
        }
        break;
      case TDisplayItem::Kind::Bars: {
        if (item.runs.empty()) break;
        // Whole device pixels per module, so equal runs stay equal and the
        // wide to narrow ratio holds at every resolution.
        const double narrow = *std::min_element(item.runs.begin(), item.runs.end());
        // With runs of 0.33, 0.66 and 0.33 mm at 300 dpi, the narrow run gives round(3.9) = 4
        // pixels per module, and the wide run gives round(2) * 4 = 8 pixels.
        const double modulePixels = std::max(1.0, std::round(narrow * sx));
        // x is in device pixels because r is already converted. Runs alternate dark and light,
        // starting with dark, and only the dark runs are filled.
        double x = std::round(r.left());
        bool dark = true;
        for (double run : item.runs) {
          const double pixels = std::round(run / narrow) * modulePixels;
          if (dark) painter.fillRect(QRectF(x, r.top(), pixels, r.height()), Qt::black);
          x += pixels;
          dark = !dark;
        }
        break;
      }
    }
  }
  painter.restore();
}

QImage TReportPainter::RenderPage(const TReportPage& page, double dpi) {
  // An A4 page, 210 mm wide, at 150 dpi is lround(1240.2) = 1240 pixels wide.
  const int w = static_cast<int>(std::lround(page.width / 25.4 * dpi));
  const int h = static_cast<int>(std::lround(page.height / 25.4 * dpi));
  QImage image(w, h, QImage::Format_RGB32);
  // Storing the dpi in the image makes DrawPage's logical-dpi scaling agree with the pixel size
  // computed above.
  const int dotsPerMeter = static_cast<int>(std::lround(dpi / 0.0254));
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  image.fill(Qt::white);
  QPainter painter(&image);
  DrawPage(painter, page);
  painter.end();
  return image;
}

}  // namespace desktop::report
