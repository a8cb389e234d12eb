// The generated pages of a report: what is drawn where, in millimetres from
// the page's top left corner. A run produces them once; the painter draws
// them on any device and every export reads them, so print, preview and
// export always show the same pages.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <memory>
#include <string>
#include <vector>

class QTextDocument;

namespace desktop::report {

enum class TBandKind { Title, PageHeader, ColumnHeader, Detail, Child, PageFooter, Summary };

struct TDisplayItem {
  enum class Kind {
    Text,      // one line of text, aligned inside `rect`
    Fill,      // a filled rectangle
    Frame,     // a rectangle outline (optionally filled)
    Line,      // a line from rect.topLeft() to rect.bottomRight()
    Image,     // a picture stretched to `rect`
    RichText,  // a slice of a formatted document
    Bars,      // a bar code: dark and light runs across `rect`
  };
  Kind kind = Kind::Text;
  QRectF rect;  // mm on the page

  // Text
  QString text;
  QFont font;
  QColor color = Qt::black;
  Qt::Alignment align = Qt::AlignLeft;
  double textWidth = -1;  // mm, as measured at layout (negative: unknown)
  double ascent = 0;      // mm from the line's top to its baseline

  // Fill, Frame, Line
  QColor fill;  // invalid: no fill
  QColor penColor = Qt::black;
  double penWidth = 0.2;  // mm

  // Image
  std::shared_ptr<const QImage> image;

  // RichText: the document (laid out on the measuring device) and the slice
  // of it shown, in measuring units from the document's top.
  std::shared_ptr<QTextDocument> document;
  double sliceTop = 0;
  double sliceHeight = 0;

  // Bars: widths in mm of alternating dark and light runs, dark first.
  std::vector<double> runs;

  // Where the item came from: the element's name, its band's kind and the
  // number of the band's printing (one number per band printed, kept when a
  // band continues on the next page).
  std::string element;
  TBandKind band = TBandKind::Detail;
  int bandInstance = 0;
};

struct TReportPage {
  int number = 0;
  double width = 210;  // mm
  double height = 297;
  std::vector<TDisplayItem> items;
};

struct TReportDocument {
  std::string title;
  bool landscape = false;
  bool saveAllowed = true;  // the report's switch: false keeps the pages off files
  std::vector<TReportPage> pages;
  bool Empty() const { return pages.empty(); }
};

}  // namespace desktop::report
