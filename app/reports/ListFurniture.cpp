/*
 * Builds the bands shared by the list reports: a column header, a detail band of framed data
 * fields, a page footer, and a summary with the record count. One TListColumn vector drives both
 * the headings and the fields, so each heading sits over its data at the same X and width.
 * TFramedField keeps text that does not stretch inside its column by cutting it at the widest
 * prefix that fits.
 */
#include "app/reports/ListFurniture.h"

namespace mavrel::reports {

using namespace desktop::report;

namespace {

// A data field in a fixed frame: what does not fit its width is cut off at
// a character, as a frame clips it, and never runs into the next column.
class TFramedField : public TReportDataField {
 public:
  using TReportDataField::TReportDataField;

 protected:
  QString Text(TBandLayout& layout) override {
    QString text = TReportDataField::Text(layout);
    // Fields that wrap or stretch keep their whole text, because their frame grows to hold it.
    if (stretch || wordWrap) return text;
    // Only the text before the first line break is kept.
    if (const qsizetype cut = text.indexOf(QChar('\n')); cut >= 0) text.truncate(cut);
    const QFont& measured = Measured(font).font;
    if (TextWidthMm(text, measured) <= width) return text;
    qsizetype low = 0, high = text.size();
    // A binary search finds the longest prefix that fits. A prefix of length low always fits, and
    // mid rounds up so that low = mid still moves forward. For example, if 7 of 10 characters fit,
    // mid takes the values 5, 8, 6 and 7, giving 7.
    while (low < high) {
      const qsizetype mid = (low + high + 1) / 2;
      if (TextWidthMm(text.left(mid), measured) <= width) low = mid;
      else high = mid - 1;
    }
    return text.left(low);
  }
};

const TReportFont kHeadingFont{"Arial", 10, true};
const TReportFont kDataFont{"Arial", 9};
const TReportFont kFooterFont{"Arial", 10};
}  // namespace

TReportBand& AddColumnHeader(TReport& report, const std::vector<TListColumn>& columns, double height) {
  TReportBand& band = report.AddBand(TBandKind::ColumnHeader, height, "ColumnHeaderBand1");
  for (const TListColumn& c : columns) {
    // A column with no heading, such as a second-line field, gets no header label but still gets a
    // detail field.
    if (c.Heading.empty()) continue;
    auto& label = band.Add<TReportLabel>(c.Field + "Heading", c.X, 1.1, c.Width, 4.5);
    label.caption = c.Heading;
    label.font = kHeadingFont;
    // A zero HeadingAlign means the heading follows the data's alignment.
    label.alignment = c.HeadingAlign != Qt::Alignment{} ? c.HeadingAlign : c.Align;
    label.ruledBelow = true;
  }
  return band;
}

TReportBand& AddDetail(TReport& report, const std::vector<TListColumn>& columns, double height, bool ruledBottom) {
  TReportBand& band = report.AddBand(TBandKind::Detail, height, "DetailBand1");
  band.ruledBottom = ruledBottom;
  for (const TListColumn& c : columns) {
    auto& field = band.Add<TFramedField>(c.Field, c.X, c.Top, c.Width, 4.5);
    field.field = c.Field;
    field.font = kDataFont;
    // The shared data font is copied first, then italic is set for this column only.
    field.font.italic = c.Italic;
    field.alignment = c.Align;
    field.wordWrap = c.Stretch;
    field.stretch = c.Stretch;
  }
  return band;
}

TReportBand& AddListFooter(TReport& report, double height) {
  TReportBand& band = report.AddBand(TBandKind::PageFooter, height, "PageFooterBand1");
  band.ruledTop = true;
  // Setting lastPageFooter makes the footer print on the final page as well.
  report.lastPageFooter = true;
  auto add = [&](const char* name, TSysDataKind kind, const char* prefix, TBandAnchor anchor) {
    auto& item = band.Add<TReportSysData>(name, 0, 1.1, 30, 4.5);
    item.kind = kind;
    item.prefix = prefix;
    item.font = kFooterFont;
    item.autoSize = true;
    item.anchor = anchor;
    // Each item's text alignment follows its anchor, so autosized text hugs its own side of the
    // band.
    item.alignment = anchor == TBandAnchor::Left    ? Qt::AlignLeft
                     : anchor == TBandAnchor::Right ? Qt::AlignRight
                                                    : Qt::AlignHCenter;
  };
  add("TitleData", TSysDataKind::Title, "", TBandAnchor::Left);
  add("PageData", TSysDataKind::PageNumber, "Page ", TBandAnchor::Center);
  add("PrintedData", TSysDataKind::DateTime, "Printed ", TBandAnchor::Right);
  return band;
}

TReportBand& AddListSummary(TReport& report, double height, bool ruledBottom) {
  TReportBand& band = report.AddBand(TBandKind::Summary, height, "SummaryBand1");
  band.ruledTop = true;
  band.ruledBottom = ruledBottom;
  auto& label = band.Add<TReportLabel>("TotalLab", 0, 2.6, 26, 4.5);
  label.caption = "Total Records";
  label.font = kHeadingFont;
  auto& count = band.Add<TReportSysData>("TotalData", 27.5, 2.6, 20, 4.5);
  // DetailCount prints the number of detail lines, which is the "Total Records" figure.
  count.kind = TSysDataKind::DetailCount;
  count.font = kHeadingFont;
  count.autoSize = true;
  count.alignment = Qt::AlignLeft;
  return band;
}

}  // namespace mavrel::reports
