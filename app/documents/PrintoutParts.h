// What the document printouts share: the letterhead's controls and their
// filling, the furniture of page footers and the register dataset a window
// prints from. Used by the Print*.cpp files only.
#pragma once

#include <string>

#include "app/documents/DocumentPrintouts.h"
#include "platform/data/DataSet.h"
#include "desktop/report/ReportBand.h"

namespace mavrel::documents::printout {

using desktop::report::TReportBand;
using desktop::report::TReportFont;

// The short letterhead: the logo frame and the text column at `textX` with
// the company name at y 1.3 and the address, phone and e-mail lines at
// `lineY[0..2]`. `full` adds the tax-number and company-details lines.
TLetterheadParts AddLetterhead(TReportBand& band, double logoX, double logoY, double logoW, double logoH,
                               double textX, const double (&lineY)[3], bool full = false);
// Fills the letterhead from the company details (full: also the tax number
// and the company-details line).
void FillLetterhead(TMainForm& form, const TLetterheadParts& parts, bool full = false);

desktop::report::TReportLabel& Label(TReportBand& band, const std::string& name, const std::string& caption,
                                      double left, double top, const TReportFont& font, double width = 0);
desktop::report::TReportDataField& Field(TReportBand& band, platform::data::TDataSet* ds, const std::string& field, double left,
                                          double top, double width, const TReportFont& font);
// The document's details under its heading: "Document Code :", "Revision
// Number :", "Prepared By :", "Date Prepared :", "Approved By :" and "Date
// Approved" with the values `DC`, `RN`, `PB`, `DP`, `AB`, `AD`, in three
// columns `columnWidth` wide from x 3, two rows each (y 61 and 67.5). A value
// starts 27 mm past its caption's left, or just past the widest caption of
// its column where the installed face measures wider, and ends 2 mm before
// the next column.
void AddDocumentDetails(TReportBand& band, double columnWidth, desktop::report::TReportLabel** const (&values)[6]);
// "Page n" centred and "Printed <date> <time>" at the right of a footer band.
void AddPageAndPrinted(TReportBand& band, const TReportFont& font, double top = 2);

// The shared dataset of a register, and its name for the launcher ("Formz").
platform::data::TDataSet* RegisterDataSet(TMainForm& form, TRegister reg);
std::string RegisterDataSetName(TRegister reg);
// The display text of a field of the current record (empty when none).
QString FieldText(platform::data::TDataSet* ds, const char* field);

}  // namespace mavrel::documents::printout
