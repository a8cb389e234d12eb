// Business cards and ID cards.
//
// Business cards: a sheet of ten identical cards of the organisation's owner
// (five rows of two), filled from the Office page's details as the report
// starts; the plain-paper form adds cutting guides. ID cards: one card per
// contact of the view, two to a row and filled row by row (left, right, then
// down), so a part-used sheet keeps its unused cards at the bottom; each
// shows the contact's picture, address, date of birth and the ID as a Code
// 39 bar code.
#pragma once

#include <QString>
#include <memory>

#include "desktop/report/Report.h"
#include "desktop/report/ReportFont.h"

namespace mavrel {
class TMainForm;
}

namespace mavrel::reports {

// The Office page's details the cards print, with the fonts of their edits.
struct TCardDetails {
  QString OwnerName, Co, Services, ABN, HPhone, WPhone, MPhone, Email, Web;
  QString Addr1, Addr6, Addr3, Addr4, Addr5;
  desktop::report::TReportFont CoFont{"Georgia", 18, true, true, false, Qt::blue};
  desktop::report::TReportFont ServicesFont{"Georgia", 10, true, true, false, Qt::darkGreen};
  desktop::report::TReportFont OwnerFont{"Georgia", 10, false, true};
  desktop::report::TReportFont CoDetFont{"Arial", 10};
  QColor ABNColour = Qt::black;
  // The program folder, ending in "/": "Logo.JPG" is read from there.
  QString ProgramFolder;
};

TCardDetails CardDetailsOf(TMainForm& form);

// The nine text lines every business card prints; a text counts as set when
// it is not empty (nothing is trimmed).
struct TBusinessCardLines {
  QString Company, Services, Name, TaxNumber, Phone, Mobile, Email, Web, Address;
};
TBusinessCardLines BusinessCardLines(const TCardDetails& details);

// The sheet of ten cards; `cuttingGuides` adds the frame and the cutting
// lines of the plain-paper form. A missing logo raises EReportError when
// the report is generated.
std::unique_ptr<desktop::report::TReport> BuildBusinessCards(const TCardDetails& details, bool cuttingGuides);

// The ID cards of the contacts of `names` (none: one card without a
// contact). `names` is walked by the run and by the card band: the band
// reads two records per printing.
std::unique_ptr<desktop::report::TReport> BuildIDCards(const TCardDetails& details,
                                                       platform::data::TDataSet* names);

// Registers this group's report factories with the launcher.
void RegisterCards();

}  // namespace mavrel::reports
