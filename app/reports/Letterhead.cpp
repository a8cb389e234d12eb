/*
 * Builds the company letterhead on a report band and fills it with the office details when the
 * band prints. AddLetterhead places the logo and label controls and returns pointers to them
 * together with the style. LetterheadTexts turns the details into the captions, and FillLetterhead
 * writes those captions and fonts and reloads the logo. BindLetterhead ties these together: it
 * puts FillLetterhead into the band's before-print handler, after any handler the band already
 * had, so the captions are refreshed on every print of the band.
 */
#include "app/reports/Letterhead.h"

#include "desktop/report/ReportFont.h"

namespace mavrel::reports {

using namespace desktop::report;

namespace {

constexpr double kTextWidth = 132.3;
constexpr double kLineHeight = 4.5;

TReportLabel& Line(TReportBand& band, const char* name, double x, double y, double height) {
  // Every letterhead line shares the 132.3 mm width. Text wraps inside the fixed height given here
  // instead of making the label grow.
  auto& label = band.Add<TReportLabel>(name, x, y, kTextWidth, height);
  label.transparent = true;
  label.alignment = Qt::AlignLeft;
  label.wordWrap = true;
  label.autoSize = false;
  return label;
}

std::string Std(const QString& text) { return text.toStdString(); }

}  // namespace

TLetterheadLabels AddLetterhead(TReportBand& band, double textColumn, TLetterheadStyle style, double left,
                                double top) {
  TLetterheadLabels l;
  l.Style = style;
  l.Logo = &band.Add<TReportImage>("Logo", left, top, 42.3, 31.8);
  const double x = left + textColumn;
  // In the full form the lines below the company name sit 5.5 mm apart, from 10.6 down to 32.8 mm.
  // The short form drops two lines and moves the other three up to 14.0, 20.6 and 27.3 mm.
  l.CoLab = &Line(band, "CoLab", x, top + 1.3, 9.0);
  l.CoLab->font = TReportFont{"Georgia", 20, true, true, false, Qt::blue};
  if (!style.Short) {
    l.ABN = &Line(band, "ABN", x, top + 10.6, kLineHeight);
    l.CoDetLab = &Line(band, "CoDetLab", x, top + 16.1, kLineHeight);
    l.Addr1Lab = &Line(band, "Addr1Lab", x, top + 21.7, kLineHeight);
    l.PhoneLab = &Line(band, "PhoneLab", x, top + 27.3, kLineHeight);
    l.EmailLab = &Line(band, "EmailLab", x, top + 32.8, kLineHeight);
  } else {
    l.Addr1Lab = &Line(band, "Addr1Lab", x, top + 14.0, kLineHeight);
    l.PhoneLab = &Line(band, "PhoneLab", x, top + 20.6, kLineHeight);
    l.EmailLab = &Line(band, "EmailLab", x, top + 27.3, kLineHeight);
  }
  return l;
}

TLetterheadTexts LetterheadTexts(const TOfficeDetails& d, TLetterheadStyle style) {
  TLetterheadTexts t;
  t.Company = d.Co;
  if (!style.Short) {
    // The tax line is written only when the ABN is not empty. For example, heading "ABN" and
    // number "123" give "ABN: 123".
    if (!d.ABN.isEmpty()) t.TaxNumber = d.TaxNoHeading + ": " + d.ABN;
    t.Details = d.CoDet;
  }
  // Empty parts keep their separators, as the stationery has always shown them.
  if (!d.Addr2.isEmpty())
    t.Address = d.Addr1 + "; " + d.Addr2 + " " + d.Addr6 + " " + d.Addr3 + " " + d.Addr4 + " " + d.Addr5;
  else
    t.Address = d.Addr1 + " " + d.Addr6 + " " + d.Addr3 + " " + d.Addr4 + " " + d.Addr5;
  if (!d.WPhone.isEmpty()) {
    t.Phone = "Work " + d.WPhone;
    // The fax shows only when there is a work phone. For example, "Work 1  Fax 2", or "Work 1 Fax
    // 2" with OneBlankFax.
    if (!d.Fax.isEmpty()) t.Phone += (style.OneBlankFax ? " Fax " : "  Fax ") + d.Fax;
  }
  if (!d.Email.isEmpty()) t.Email = "Email " + d.Email;
  return t;
}

void FillLetterhead(const TLetterheadLabels& l, const TOfficeDetails& d) {
  const TLetterheadTexts t = LetterheadTexts(d, l.Style);
  l.CoLab->caption = Std(t.Company);
  // The details' font replaces the Georgia 20 that AddLetterhead set, so that default lasts only
  // until the first fill.
  l.CoLab->font = d.CoFont;
  for (TReportLabel* label : {l.ABN, l.CoDetLab, l.Addr1Lab, l.PhoneLab, l.EmailLab})
    if (label != nullptr) label->font = d.CoDetFont;
  if (l.ABN != nullptr) l.ABN->caption = Std(t.TaxNumber);
  if (l.CoDetLab != nullptr) l.CoDetLab->caption = Std(t.Details);
  // These three labels are used without a null check because AddLetterhead creates them in both
  // forms.
  l.Addr1Lab->caption = Std(t.Address);
  l.PhoneLab->caption = Std(t.Phone);
  l.EmailLab->caption = Std(t.Email);
  // Read anew at every print, so a logo replaced meanwhile shows.
  l.Logo->LoadFromFile(Std(d.ProgramFolder + "Logo.JPG"));
}

void BindLetterhead(TReportBand& band, const TLetterheadLabels& labels, TOfficeDetails details) {
  // The existing handler is moved out so that the new one can call it first. The labels and
  // details are copied into the closure, so every print uses the details as they were when the
  // band was bound.
  TBandBeforePrint before = std::move(band.beforePrint);
  band.beforePrint = [labels, details = std::move(details), before](TReportBand& b, bool& print) {
    if (before) before(b, print);
    FillLetterhead(labels, details);
  };
}

}  // namespace mavrel::reports
