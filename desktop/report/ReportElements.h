// The printable elements of a band, placed in millimetres from the band's top
// left corner: labels, data fields, memos, rich text, images, shapes, system
// data and Code 39 bar codes.
//
// While its band is laid out an element adds display items in band
// coordinates to a TBandLayout. Elements that stretch (a data field or memo
// with `stretch`, a stretching rich text) report how far down their content
// reaches, and the band grows to hold it. Handlers change an element's
// properties (a label's caption, an image's picture) before its band prints.
#pragma once

#include <QImage>
#include <QTextDocument>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/report/DisplayList.h"
#include "desktop/report/ReportFont.h"

namespace platform::data {
class TDataSet;
}

namespace desktop::report {

// What the run tells an element while its band is laid out.
class TLayoutContext {
 public:
  virtual ~TLayoutContext() = default;
  // The display text of a field of `dataSet` (the report's data set when
  // null); empty while the report prints its detail band on no record.
  virtual QString FieldText(platform::data::TDataSet* dataSet, const std::string& field) = 0;
  // The stored bytes of a (blob) field, with the same rules.
  virtual std::string FieldBytes(platform::data::TDataSet* dataSet, const std::string& field) = 0;
  virtual int PageNumber() const = 0;
  virtual int DetailCount() const = 0;
  virtual QString Title() const = 0;
  virtual QString DateText() const = 0;
  virtual QString TimeText() const = 0;
  // Told how far a long stored value is read; false when the run is to stop.
  virtual bool ReadProgress(size_t /*done*/, size_t /*total*/) { return true; }
};

// One display item of a band being laid out, with the places (mm below the
// item's top) where it may be cut when the band continues on the next page.
struct TLaidItem {
  TDisplayItem item;
  std::vector<double> breaks;
};

struct TBandLayout {
  TLayoutContext* context = nullptr;
  double width = 0;  // the band's width in mm
  std::vector<TLaidItem> items;
  double stretchBottom = 0;  // lowest edge reached by stretching content
  void Add(TDisplayItem item, std::vector<double> breaks = {}) {
    items.push_back({std::move(item), std::move(breaks)});
  }
};

enum class TBandAnchor { None, Left, Center, Right };

class TReportElement {
 public:
  explicit TReportElement(std::string name = {}) : name(std::move(name)) {}
  virtual ~TReportElement() = default;
  // Adds the element's display items for the band being laid out.
  virtual void Layout(TBandLayout& layout) = 0;

  std::string name;
  double left = 0;
  double top = 0;
  double width = 30;
  double height = 4.5;
  bool enabled = true;  // a disabled element prints nothing
};

// A text of one font: the common part of labels, data fields, memos and
// system data.
class TReportText : public TReportElement {
 public:
  using TReportElement::TReportElement;
  void Layout(TBandLayout& layout) override;

  TReportFont font;
  Qt::Alignment alignment = Qt::AlignLeft;  // AlignLeft, AlignHCenter or AlignRight
  bool autoSize = false;                    // the width follows the text (the edge of the alignment stays)
  bool wordWrap = false;                    // break lines at words to the element's width
  bool stretch = false;                     // grow downwards to hold every line (else clip at `height`)
  bool transparent = true;                  // else `background` fills the element's frame
  QColor background = Qt::white;
  TBandAnchor anchor = TBandAnchor::None;  // placed against this edge of the band
  bool ruledBelow = false;                 // a rule along the bottom edge

 protected:
  virtual QString Text(TBandLayout& layout) = 0;
};

class TReportLabel : public TReportText {
 public:
  using TReportText::TReportText;
  std::string caption;

 protected:
  QString Text(TBandLayout&) override { return ToQString(caption); }
};

// The display text of a field of the report's data set (or of `dataSet`).
class TReportDataField : public TReportText {
 public:
  using TReportText::TReportText;
  std::string field;
  platform::data::TDataSet* dataSet = nullptr;

 protected:
  QString Text(TBandLayout& layout) override { return layout.context->FieldText(dataSet, field); }
};

class TReportMemo : public TReportText {
 public:
  explicit TReportMemo(std::string name = {}) : TReportText(std::move(name)) { wordWrap = true; }
  std::vector<std::string> lines;

 protected:
  QString Text(TBandLayout&) override;
};

enum class TSysDataKind { PageNumber, Date, Time, DateTime, Title, DetailCount };

class TReportSysData : public TReportText {
 public:
  explicit TReportSysData(std::string name = {}, TSysDataKind kind = TSysDataKind::PageNumber)
      : TReportText(std::move(name)), kind(kind) {
    autoSize = true;
  }
  TSysDataKind kind;
  std::string prefix;  // printed before the value ("Page ", "Printed ")

 protected:
  QString Text(TBandLayout& layout) override;
};

// A formatted memo of a field, or a document set by the template. Stretching
// rich text grows its band and may continue on the next page at a line;
// otherwise only what fits in the fixed frame prints.
class TReportRichText : public TReportElement {
 public:
  using TReportElement::TReportElement;
  void Layout(TBandLayout& layout) override;
  // Replaces the document with a copy of `document`.
  void SetDocument(const QTextDocument& document);
  // Replaces the document with stored rich text (RTF, or a plain memo).
  void SetText(std::string_view richText);

  std::string field;  // when set, the document comes from this field
  platform::data::TDataSet* dataSet = nullptr;
  bool stretch = true;
  TReportFont font;  // the default font of plain text

 private:
  std::unique_ptr<QTextDocument> document_;
};

// A picture stretched to the element's frame: from a file or a graphic field.
class TReportImage : public TReportElement {
 public:
  using TReportElement::TReportElement;
  void Layout(TBandLayout& layout) override;
  // Loads the picture; the file name is matched case-insensitively in its
  // folder. Raises EReportError when the file is missing or no picture.
  void LoadFromFile(const std::string& path);
  void SetPicture(const QImage& image);
  void Clear() { picture_.reset(); }
  bool HasPicture() const { return picture_ != nullptr; }

  std::string field;  // when set, the picture is read from this field per print
  platform::data::TDataSet* dataSet = nullptr;

 private:
  std::shared_ptr<const QImage> picture_;
};

enum class TShapeKind { Rectangle, HorizontalLine, VerticalLine };

class TReportShape : public TReportElement {
 public:
  using TReportElement::TReportElement;
  void Layout(TBandLayout& layout) override;

  TShapeKind shape = TShapeKind::Rectangle;
  double penWidth = 1;  // points
  QColor penColor = Qt::black;
  QColor fill;  // invalid: not filled
};

// A Code 39 bar code drawn as bars, as the bar-code font would show the text
// (the text carries its own "*" start and stop characters). Lower case prints
// as upper case. A text with a character outside the code's 43 (and "*")
// prints as plain text in `font`, as the platform does without the font.
class TReportBarcode39 : public TReportElement {
 public:
  using TReportElement::TReportElement;
  void Layout(TBandLayout& layout) override;

  std::string text;
  double narrow = 0.3;   // mm: width of a narrow bar or space; wide ones are 3 times
  bool autoSize = true;  // width follows the code
  TReportFont font;
};

}  // namespace desktop::report
