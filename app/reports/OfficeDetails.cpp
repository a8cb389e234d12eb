/*
 * Copies the company details off the main window's Office edits and settings into a plain
 * TOfficeDetails value that letterheads can print without the window. Each edit is read through a
 * null check, so an absent edit gives an empty string. The Co and CoDet fonts are converted only
 * when their edit exists; otherwise the struct's default fonts stay.
 */
#include "app/reports/OfficeDetails.h"

#include <QLineEdit>

#include "app/shell/MainForm.h"
#include "desktop/ui/ControlColours.h"

namespace mavrel::reports {

desktop::report::TReportFont ReportFontOf(const QFont& font, const QColor& colour) {
  desktop::report::TReportFont f;
  f.name = font.family().toStdString();
  // Qt gives -1 for a font sized in pixels, so any non-positive point size falls back to 10
  // points.
  f.size = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
  f.bold = font.bold();
  f.italic = font.italic();
  f.underline = font.underline();
  // An invalid colour (none set) prints black.
  f.color = colour.isValid() ? colour : QColor(Qt::black);
  return f;
}

namespace {
QString TextOf(const QLineEdit* edit) { return edit != nullptr ? edit->text() : QString(); }
}  // namespace

TOfficeDetails OfficeDetailsOf(TMainForm& form) {
  TOfficeDetails d;
  d.Co = TextOf(form.Co);
  d.CoDet = TextOf(form.CoDet);
  d.ABN = TextOf(form.ABN);
  d.Addr1 = TextOf(form.Addr1);
  d.Addr2 = TextOf(form.Addr2);
  d.Addr3 = TextOf(form.Addr3);
  d.Addr4 = TextOf(form.Addr4);
  d.Addr5 = TextOf(form.Addr5);
  d.Addr6 = TextOf(form.Addr6);
  d.WPhone = TextOf(form.WPhone);
  d.Fax = TextOf(form.Fax);
  d.Email = TextOf(form.Email);
  d.TaxNoHeading = form.Settings().TaxNoHeading;
  if (form.Co != nullptr) d.CoFont = ReportFontOf(form.Co->font(), desktop::ui::FontColour(form.Co));
  if (form.CoDet != nullptr)
    d.CoDetFont = ReportFontOf(form.CoDet->font(), desktop::ui::FontColour(form.CoDet));
  d.ProgramFolder = form.ProgramFolder;
  return d;
}

}  // namespace mavrel::reports
