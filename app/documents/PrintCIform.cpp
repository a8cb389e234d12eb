/*
 * Lays out the continuous improvement request printout from the current record of the given
 * dataset. The title band holds the letterhead, a grey box of code, source, status, reference,
 * clause and department, and the area-for-improvement section. A chain of child bands then prints
 * the immediate action, root cause, proposed action and follow-up sections, each a heading,
 * caption and value pairs, and a stretching memo. The page footer shows the document code, the
 * page number and the print time.
 */
#include "app/documents/PrintoutParts.h"
#include "app/shell/MainForm.h"

namespace mavrel::documents {

using namespace desktop::report;
using namespace printout;

namespace {

// The full band width in millimetres, used by the memos and the centred heading.
const double kWidth = 180;

TReportFont Section() {
  return TReportFont{.name = "Georgia", .size = 14, .bold = true, .underline = true};
}
TReportFont Caption() {
  return TReportFont{.name = "Arial", .size = 9, .italic = true};
}
TReportFont Value() {
  return TReportFont{.name = "Arial", .size = 9, .bold = true};
}

// A caption and its value on one row, at (x, y), the value `gap` mm on.
void Pair(TReportBand& band, platform::data::TDataSet* ds, const char* caption, const char* field, double x, double y,
          double gap, double width) {
  // Both items are named after the field, the caption with a Cap prefix, so captions such as Date
  // can repeat while the names stay distinct.
  Label(band, std::string("Cap") + field, caption, x, y, Caption());
  Field(band, ds, field, x + gap, y, width, Value());
}

// A memo that may hold formatted text, stretching with its content.
void Memo(TReportBand& band, platform::data::TDataSet* ds, const char* field, double y) {
  // Full width and six millimetres tall to start; stretch lets it grow to the height of the text.
  auto& rich = band.Add<TReportRichText>(field, 0, y, kWidth, 6);
  rich.field = field;
  rich.dataSet = ds;
  rich.stretch = true;
  rich.font = TReportFont{.name = "Arial", .size = 10};
}

}  // namespace

TPrintCIform::TPrintCIform(TMainForm& form, platform::data::TDataSet* ds) {
  title = "Continuous Improvement Request";
  topMargin = bottomMargin = leftMargin = 10;
  rightMargin = 20;
  font = TReportFont{.name = "Arial", .size = 10};
  firstPageHeader = true;
  lastPageFooter = true;

  TReportBand& t = AddBand(TBandKind::Title, 107.7, "TitleBand1");
  // Each request starts on a fresh page.
  t.forceNewPage = true;
  Letterhead = AddLetterhead(t, 0, 0, 42.3, 31.8, 46.6, {14.0, 19.8, 25.4});
  // The letterhead is filled as the band prints, from the office details at that moment; form is
  // captured by reference, so the main window must outlive the report.
  t.beforePrint = [this, &form](TReportBand&, bool&) { FillLetterhead(form, Letterhead); };
  auto& heading = Label(t, "Heading", "Continuous  Improvement  Request", 0, 37.0,
                        TReportFont{.name = "Georgia", .size = 16, .bold = true, .underline = true}, kWidth);
  heading.alignment = Qt::AlignHCenter;
  auto& box = t.Add<TReportShape>("InfoBox", 5.3, 47.6, 171.2, 23.8);
  // Fill and pen share one grey, so the box has no outline of a different colour.
  box.fill = QColor(0xC0, 0xC0, 0xC0);
  box.penColor = QColor(0xC0, 0xC0, 0xC0);
  // The left column sits at x 7.4 with values 21.2 mm on, and the right column at 87.8 with a 35
  // mm gap for its longer captions; rows are 7 mm apart.
  Pair(t, ds, "CIR Number", "DocCode", 7.4, 50, 21.2, 55);
  Pair(t, ds, "Source", "InfoSource", 7.4, 57, 21.2, 55);
  Pair(t, ds, "Status", "Status", 7.4, 64, 21.2, 55);
  Pair(t, ds, "Reference Document", "RD", 87.8, 50, 35, 50);
  Pair(t, ds, "ISO 9001:2000 Clause", "Clause", 87.8, 57, 35, 50);
  Pair(t, ds, "Department", "Dept", 87.8, 64, 35, 50);
  Label(t, "AreaHeading", "Area For Improvement", 0, 76.7, Section());
  Pair(t, ds, "Raised By", "RaisedBy", 0, 85, 25, 60);
  Pair(t, ds, "Date", "DateRaised", 100, 85, 15, 40);
  Pair(t, ds, "Process Owner", "PO", 0, 91, 25, 60);
  Pair(t, ds, "Date", "POd", 100, 91, 15, 40);
  Memo(t, ds, "Doc", 97.9);

  // Each child hangs from the band before it, which fixes the order of the sections after the
  // title band.
  TReportBand& c1 = AddChild(t, 30, "ChildBand1");
  Label(c1, "ICAHeading", "Immediate  Corrective  Action ", 0, 2, Section());
  Pair(c1, ds, "Manager Responsible", "ManResp", 0, 10, 35, 55);
  Pair(c1, ds, "Date", "ICAd", 100, 10, 15, 40);
  Memo(c1, ds, "ICA", 17);

  TReportBand& c2 = AddChild(c1, 36, "ChildBand2");
  Label(c2, "RCAHeading", "Root Cause  Analysis ", 0, 2, Section());
  Pair(c2, ds, "Analysis Done By", "Adb", 0, 10, 35, 55);
  Pair(c2, ds, "Date", "RCAD", 100, 10, 15, 40);
  Pair(c2, ds, "Responsible Supv / Mgr", "RS", 0, 16, 35, 55);
  Pair(c2, ds, "Date", "MR", 100, 16, 15, 40);
  Memo(c2, ds, "RCA", 23);

  TReportBand& c3 = AddChild(c2, 48, "ChildBand3");
  Label(c3, "CAHeading", "Proposed Corrective / Preventative Actions ", 0, 2, Section());
  Pair(c3, ds, "Responsible", "ResponsibleCA", 0, 10, 35, 55);
  Pair(c3, ds, "Implemented By", "DateCA", 100, 10, 25, 40);
  Pair(c3, ds, "Prepared By", "PreparedBy", 0, 16, 35, 55);
  Pair(c3, ds, "Date Prepared", "Created", 100, 16, 25, 40);
  Pair(c3, ds, "Approved By", "ApprovedBy", 0, 22, 35, 55);
  Pair(c3, ds, "Date Approved", "Approved", 100, 22, 25, 40);
  Label(c3, "SupvCaption", "Responsible Supervisor / Manager", 0, 28, Caption());
  Memo(c3, ds, "CA", 35);

  TReportBand& c4 = AddChild(c3, 20, "ChildBand4");
  Label(c4, "FollowUpHeading", "Follow Up", 0, 2, Section());
  Label(c4, "CapDate", "Date", 0, 10, Caption());
  Label(c4, "CapEvidence", "Evidence", 30, 10, Caption());
  Label(c4, "CapAuditor", "Auditor", 140, 10, Caption());
  // Row 1 goes into the follow-up band itself, at top 15 below the captions. Rows 2 and 3 get new
  // child bands named ChildBand5 and ChildBand6 (r + 3) and sit 1 mm from their band's top.
  // Evidence wraps and stretches, so a long entry makes its row taller.
  TReportBand* previous = &c4;
  double rowTop = 15;
  for (int r = 1; r <= 3; ++r) {
    TReportBand* band = previous;
    if (r > 1) band = &AddChild(*previous, 7, "ChildBand" + std::to_string(r + 3));
    const std::string n = std::to_string(r);
    auto& date = Field(*band, ds, "FollowUp" + n, 0, rowTop, 28, Value());
    date.ruledBelow = true;
    auto& evidence = Field(*band, ds, "E" + n, 30, rowTop, 108, Value());
    evidence.wordWrap = true;
    evidence.stretch = true;
    evidence.ruledBelow = true;
    auto& auditor = Field(*band, ds, "A" + n, 140, rowTop, 40, Value());
    auditor.ruledBelow = true;
    previous = band;
    rowTop = 1;
  }

  TReportBand& footer = AddBand(TBandKind::PageFooter, 10, "PageFooterBand1");
  footer.ruledTop = true;
  Field(footer, ds, "DocCode", 0, 2, 50, TReportFont{.name = "Arial", .size = 9});
  AddPageAndPrinted(footer, TReportFont{.name = "Arial", .size = 10});
}

}  // namespace mavrel::documents
