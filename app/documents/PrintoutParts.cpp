/*
 * Provides the shared helpers the document printouts build their layouts from: labels and data
 * fields sized from their font, the six-cell document details block, the page-and-printed footer
 * pair, and the letterhead labels filled from the office details. It also maps a register to its
 * dataset and name, and reads field text that comes back empty for a missing dataset, record or
 * field. The layout helpers return references into the band, so callers can change alignment,
 * wrapping or stretch afterwards; all positions are in millimetres.
 */
#include "app/documents/PrintoutParts.h"

#include <QDir>
#include <algorithm>

#include "app/documents/FigureState.h"
#include "app/reports/Letterhead.h"
#include "app/shell/MainForm.h"
#include "platform/data/Field.h"
#include "desktop/report/ReportFont.h"
#include "desktop/report/ReportPresenter.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel::documents {


namespace printout {

using namespace desktop::report;

TReportLabel& Label(TReportBand& band, const std::string& name, const std::string& caption, double left,
                    double top, const TReportFont& font, double width) {
  // Height is 1.5 times the font size in millimetres: 10 pt is about 3.53 mm, giving a label about
  // 5.3 mm tall. A width of 0 or less gives a 40 mm label that autosizes.
  auto& l = band.Add<TReportLabel>(name, left, top, width > 0 ? width : 40, PointsToMm(font.size) * 1.5);
  l.caption = caption;
  l.font = font;
  l.autoSize = width <= 0;
  return l;
}

TReportDataField& Field(TReportBand& band, platform::data::TDataSet* ds, const std::string& field, double left, double top,
                        double width, const TReportFont& font) {
  auto& f = band.Add<TReportDataField>(field, left, top, width, PointsToMm(font.size) * 1.5);
  f.field = field;
  f.dataSet = ds;
  f.font = font;
  return f;
}

// Three columns of two rows, with rows fixed at tops 61 and 67.5 mm. In each column the values
// start after the wider caption plus 1.5 mm, but never before 27 mm, and *values[i] receives the
// label for slot i in the order of names. The value width is the column less 2 mm and the offset,
// at least 5 mm: 58.2 with offset 27 gives 29.2.
void AddDocumentDetails(TReportBand& band, double columnWidth, TReportLabel** const (&values)[6]) {
  const char* captions[] = {"Document Code :", "Revision Number :", "Prepared By :",
                            "Date Prepared :",  "Approved By :",     "Date Approved"};
  const char* names[] = {"DC", "RN", "PB", "DP", "AB", "AD"};
  const TReportFont captionFont{.name = "Georgia", .size = 8, .italic = true};
  const TReportFont valueFont{.name = "Georgia", .size = 9, .bold = true};
  const QFont measured = ToQFont(captionFont);
  for (int column = 0; column < 3; ++column) {
    const double x = 3 + column * columnWidth;
    double offset = 27;
    for (int row = 0; row < 2; ++row)
      offset = std::max(offset, TextWidthMm(QString::fromUtf8(captions[column * 2 + row]), measured) + 1.5);
    for (int row = 0; row < 2; ++row) {
      const int i = column * 2 + row;
      const double y = row == 0 ? 61 : 67.5;
      Label(band, std::string("Cap") + names[i], captions[i], x, y, captionFont);
      *values[i] = &Label(band, names[i], "", x + offset, y, valueFont, std::max(columnWidth - 2 - offset, 5.0));
    }
  }
}

// Both items start at x 0 and are placed by their anchors, centred and right, so they follow the
// band width in either orientation.
void AddPageAndPrinted(TReportBand& band, const TReportFont& font, double top) {
  auto& page = band.Add<TReportSysData>("PageNumber", 0, top, 30, 5);
  page.kind = TSysDataKind::PageNumber;
  page.prefix = "Page ";
  page.font = font;
  page.anchor = TBandAnchor::Center;
  page.alignment = Qt::AlignHCenter;
  auto& printed = band.Add<TReportSysData>("Printed", 0, top, 50, 5);
  printed.kind = TSysDataKind::DateTime;
  printed.prefix = "Printed ";
  printed.font = font;
  printed.anchor = TBandAnchor::Right;
  printed.alignment = Qt::AlignRight;
}

// The company name sits at 1.3 mm, and the two extra lines exist only when full. The three address
// lines take the caller's tops, so each layout can clear its logo or the extra lines.
TLetterheadParts AddLetterhead(TReportBand& band, double logoX, double logoY, double logoW, double logoH,
                               double textX, const double (&lineY)[3], bool full) {
  TLetterheadParts p;
  p.Logo = &band.Add<TReportImage>("Logo", logoX, logoY, logoW, logoH);
  TReportFont co = TReportFont{.name = "Georgia", .size = 20, .bold = true, .italic = true};
  co.color = Qt::blue;
  p.CoLab = &band.Add<TReportLabel>("CoLab", textX, 1.3, 132.3, 9.0);
  p.CoLab->font = co;
  const TReportFont details = TReportFont{.name = "Arial", .size = 10};
  auto line = [&](const char* name, double y) {
    auto* l = &band.Add<TReportLabel>(name, textX, y, 132.3, 4.5);
    l->font = details;
    return l;
  };
  if (full) {
    p.ABN = line("ABN", 10.6);
    p.CoDetLab = line("CoDetLab", 16.1);
  }
  p.Addr1Lab = line("Addr1Lab", lineY[0]);
  p.PhoneLab = line("PhoneLab", lineY[1]);
  p.EmailLab = line("EmailLab", lineY[2]);
  return p;
}

void FillLetterhead(TMainForm& form, const TLetterheadParts& parts, bool full) {
  reports::TLetterheadLabels labels;
  labels.Logo = parts.Logo;
  labels.CoLab = parts.CoLab;
  // The extra lines are passed only when full, with the short style otherwise, so a short layout
  // is never asked to fill labels it did not create.
  labels.ABN = full ? parts.ABN : nullptr;
  labels.CoDetLab = full ? parts.CoDetLab : nullptr;
  labels.Addr1Lab = parts.Addr1Lab;
  labels.PhoneLab = parts.PhoneLab;
  labels.EmailLab = parts.EmailLab;
  labels.Style.Short = !full;
  reports::FillLetterhead(labels, reports::OfficeDetailsOf(form));
}

// Maps each register to its shared dataset in the main window; a value outside the enumeration
// falls out of the switch and gives nullptr.
platform::data::TDataSet* RegisterDataSet(TMainForm& form, TRegister reg) {
  TMainData& d = form.Data();
  switch (reg) {
    case TRegister::QM: return d.QM;
    case TRegister::Proc: return d.Proc;
    case TRegister::WI: return d.WI;
    case TRegister::QP: return d.QP;
    case TRegister::Forms: return d.Formz;
    case TRegister::OTP: return d.OTP;
    case TRegister::CI: return d.CI;
    case TRegister::IE: return d.IE;
    case TRegister::MR: return d.MR;
  }
  return nullptr;
}

std::string RegisterDataSetName(TRegister reg) {
  const std::string name = Spec(reg).Name;
  return name;
}

// Returns the display text decoded by FromAnsi, or empty text for a null, closed or empty dataset
// or an unknown field.
QString FieldText(platform::data::TDataSet* ds, const char* field) {
  if (ds == nullptr || !ds->Active() || ds->IsEmpty()) return {};
  platform::data::TField* f = ds->FindField(field);
  return f != nullptr ? desktop::ui::FromAnsi(f->DisplayText()) : QString();
}

}  // namespace printout
}  // namespace mavrel::documents
