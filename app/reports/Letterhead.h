// The company letterhead: the logo and six labels a report's title band (or
// a letter's detail band) carries, and FillLetterhead, which fills them from
// the company details each time the band is about to print.
//
// Three forms exist: the full one (company name, tax number, details,
// address, phone, e-mail), the short one of the two-line register lists (no
// tax-number and no details line; the last three lines move up), and either
// of them with the fax written after one blank (" Fax ") as the log reports
// and plain-paper letters print it, instead of two.
#pragma once

#include <QString>

#include "app/reports/OfficeDetails.h"
#include "desktop/report/ReportBand.h"
#include "desktop/report/ReportElements.h"

namespace mavrel::reports {

struct TLetterheadStyle {
  bool Short = false;        // no tax-number and no details line
  bool OneBlankFax = false;  // " Fax " instead of "  Fax "
};

// The letterhead's text column: 52.9 mm from the band's left edge, or 79.4
// mm on the wide landscape lists.
inline constexpr double kLetterheadColumn = 52.9;
inline constexpr double kWideLetterheadColumn = 79.4;

// The letterhead's controls on a band (ABN and CoDetLab null in the short form).
struct TLetterheadLabels {
  desktop::report::TReportImage* Logo = nullptr;
  desktop::report::TReportLabel* CoLab = nullptr;
  desktop::report::TReportLabel* ABN = nullptr;
  desktop::report::TReportLabel* CoDetLab = nullptr;
  desktop::report::TReportLabel* Addr1Lab = nullptr;
  desktop::report::TReportLabel* PhoneLab = nullptr;
  desktop::report::TReportLabel* EmailLab = nullptr;
  TLetterheadStyle Style;
};

// Places the letterhead's controls on `band` with the text column at
// `textColumn` mm, offset by (`left`, `top`) mm (letters place theirs lower).
TLetterheadLabels AddLetterhead(desktop::report::TReportBand& band, double textColumn, TLetterheadStyle style,
                                double left = 0, double top = 0);

// The captions the letterhead prints; a text counts as set when it is not
// empty (nothing is trimmed).
struct TLetterheadTexts {
  QString Company, TaxNumber, Details, Address, Phone, Email;
};
TLetterheadTexts LetterheadTexts(const TOfficeDetails& details, TLetterheadStyle style);

// Fills the captions and fonts and loads "Logo.JPG" from the program folder
// (the name matched without regard to case). A missing or unreadable logo
// raises desktop::report::EReportError naming the path, which ends the
// report's generation.
void FillLetterhead(const TLetterheadLabels& labels, const TOfficeDetails& details);

// Makes the band fill the letterhead before each of its prints, after the
// band's own before-print handler when it has one.
void BindLetterhead(desktop::report::TReportBand& band, const TLetterheadLabels& labels, TOfficeDetails details);

}  // namespace mavrel::reports
