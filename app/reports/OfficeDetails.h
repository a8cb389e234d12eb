// TOfficeDetails: the company details every letterhead prints, as plain
// values taken from the Office page's edits (their texts and fonts) and the
// settings, so that reports and their tests need no window.
#pragma once

#include <QString>

#include "desktop/report/ReportFont.h"

namespace mavrel {
class TMainForm;
}

namespace mavrel::reports {

struct TOfficeDetails {
  QString Co, CoDet, ABN;
  QString Addr1, Addr2, Addr3, Addr4, Addr5, Addr6;
  QString WPhone, Fax, Email;
  QString TaxNoHeading = "TIN";
  // The fonts of the `Co` edit and of the `CoDet` edit (which the other
  // company edits share).
  desktop::report::TReportFont CoFont{"Georgia", 20, true, true, false, Qt::blue};
  desktop::report::TReportFont CoDetFont{"Arial", 10};
  // The program folder, ending in "/": the logo is read from there.
  QString ProgramFolder;
};

// A widget font as a report font (face, points, style, colour).
desktop::report::TReportFont ReportFontOf(const QFont& font, const QColor& colour);

// The details as the main window's Office edits hold them now.
TOfficeDetails OfficeDetailsOf(TMainForm& form);

}  // namespace mavrel::reports
