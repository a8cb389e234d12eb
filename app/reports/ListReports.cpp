/*
 * Declares the column layouts and templates of the grid and figures list reports, then builds and
 * registers one report per template. A template names the report class, the dataset, the title,
 * the title band height and the columns. BuildListReport stacks the letterhead title band, the
 * column header, the detail band, the footer and the summary from it, all through ListFurniture.
 * The templates live in a static vector, and each registered factory holds a pointer into it.
 */
#include "app/reports/ListReports.h"

#include "app/reports/ReportLauncher.h"

namespace mavrel::reports {

using namespace desktop::report;

namespace {

// One-letter aliases keep the column tables compact.
constexpr Qt::Alignment L = Qt::AlignLeft;
constexpr Qt::Alignment C = Qt::AlignHCenter;
constexpr Qt::Alignment R = Qt::AlignRight;

TListColumn Col(const char* heading, const char* field, double x, double width, Qt::Alignment align) {
  TListColumn c;
  c.Heading = heading;
  c.Field = field;
  c.X = x;
  c.Width = width;
  c.Align = align;
  return c;
}

// A field on the second line of a two-line list: italic, growing to hold its text.
TListColumn SecondLine(const char* field, double x, double width) {
  // Top 7.4 mm places the field below the first-line fields at 1.1 mm. With an empty heading it
  // gets no header label.
  TListColumn c = Col("", field, x, width, L);
  c.Top = 7.4;
  c.Italic = true;
  c.Stretch = true;
  return c;
}

// The document registers all print the quality manual's columns.
std::vector<TListColumn> DocumentColumns() {
  // X and width are in mm from the band's left edge. The last column ends at 257.2 + 18.5 = 275.7
  // mm.
  return {Col("Status", "Status", 0, 17.2, L),          Col("Grade", "Grade", 19.1, 10.6, C),
          Col("Level", "Level", 31.8, 9.5, C),          Col("Dept", "Dept", 43.4, 7.9, C),
          Col("Doc Code", "DocCode", 52.9, 23.8, L),    Col("Title", "Title", 78.3, 85.7, L),
          Col("RevNo", "RevNo", 165.1, 11.1, C),        Col("Prepared By", "PreparedBy", 177.8, 29.9, L),
          Col("Created", "Created", 209.0, 17.2, R),    Col("Approved By", "ApprovedBy", 228.1, 28.3, L),
          Col("Approved", "Approved", 257.2, 18.5, R)};
}

std::vector<TListColumn> FormsColumns() {
  // Custodian and Retention are added by narrowing the other columns, so the last column ends at
  // 254.8 + 21.2 = 276.0 mm.
  return {Col("Status", "Status", 0, 17.2, L),          Col("Grade", "Grade", 18.0, 10.6, C),
          Col("Level", "Level", 29.6, 9.5, C),          Col("Dept", "Dept", 40.2, 7.9, C),
          Col("Doc Code", "DocCode", 49.7, 22.0, L),    Col("Title", "Title", 73.0, 58.2, L),
          Col("RevNo", "RevNo", 132.3, 11.1, C),        Col("Prepared By", "PreparedBy", 143.9, 23.8, L),
          Col("Created", "Created", 168.8, 17.2, R),    Col("Approved By", "ApprovedBy", 186.8, 23.8, L),
          Col("Approved", "Approved", 211.9, 17.2, R),  Col("Custodian", "Custodian", 229.9, 23.8, L),
          Col("Retention", "Retention", 254.8, 21.2, L)};
}

std::vector<TListColumn> IEColumns() {
  return {Col("Status", "Status", 0, 17.2, L),
          Col("Dept", "Dept", 18.0, 7.9, C),
          Col("Source", "Srce", 27.5, 24.6, L),
          Col("Doc Code", "DocCode", 54.0, 22.0, L),
          Col("Title", "Title", 77.3, 59.5, L),
          Col("Issue Status", "IssueStatus", 137.6, 24.9, L),
          Col("Appr for Distrib", "AppDist", 164.0, 26.5, L),
          Col("Distributed", "Distributed", 192.1, 18.5, L),
          Col("#Copies", "CopyNo", 211.7, 14.3, C),
          Col("Copy Holder", "Holder", 227.0, 48.7, L)};
}

std::vector<TListColumn> CIColumns() {
  return {Col("Status", "Status", 0, 17.2, L),
          Col("Doc Code", "DocCode", 19.1, 23.8, L),
          Col("RaisedBy", "RaisedBy", 45.5, 29.9, L),
          Col("Date Raised", "DateRaised", 78.3, 18.8, R),
          Col("Dept", "Dept", 99.5, 7.9, C),
          Col("Source", "InfoSource", 110.1, 36.5, L),
          Col("Clause", "Clause", 148.2, 19.1, L),
          Col("Responsible CA", "ResponsibleCA", 169.3, 26.5, L),
          Col("Date CA", "DateCA", 197.9, 18.0, R),
          Col("FollowUp1", "FollowUp1", 217.8, 18.0, R),
          Col("FollowUp2", "FollowUp2", 237.9, 18.0, R),
          Col("FollowUp3", "FollowUp3", 258.0, 18.0, R),
          SecondLine("Remarks", 19.1, 257.4)};
}

// Description runs on the second line under every column but the date.
std::vector<TListColumn> MRColumns() {
  return {Col("Date", "Date", 0, 15.9, R), Col("Status", "Status", 18.0, 17.2, L),
          Col("Meeting Type", "Meeting_Type", 37.0, 38.4, L), Col("Present", "Present", 78.3, 110.6, L),
          SecondLine("Description", 18.0, 171.4)};
}

// Figure columns "Figure 1".."Figure n" from `first`, `step` apart.
void AddFigures(std::vector<TListColumn>& columns, int count, double first, double step, double width) {
  // Numbering starts at 1. Headings carry a blank and field names do not: "Figure 3" and
  // "Figure3". For example, with first 117.5 and step 20, figure 3 sits at 157.5 mm.
  for (int i = 1; i <= count; ++i) {
    TListColumn c;
    c.Heading = "Figure " + std::to_string(i);
    c.Field = "Figure" + std::to_string(i);
    c.X = first + step * (i - 1);
    c.Width = width;
    c.Align = L;
    columns.push_back(std::move(c));
  }
}

// Dept, Doc Code and the title width vary between uses. RevNo at 88.9 mm and Title at 102.7 mm are
// fixed.
std::vector<TListColumn> FigsWithGrade(double dept, double docCode, double titleWidth) {
  return {Col("Status", "Status", 0, 19.3, L),         Col("Grade", "Grade", 22.2, 10.6, C),
          Col("Level", "Level", 36.0, 9.5, C),         Col("Dept", "Dept", dept, 7.9, C),
          Col("Doc Code", "DocCode", docCode, 26.5, L), Col("RevNo", "RevNo", 88.9, 11.1, C),
          Col("Title", "Title", 102.7, titleWidth, L)};
}

std::vector<TListColumn> FigsShort(double docCode, double revNo, double title, double titleWidth, bool centredTitle) {
  std::vector<TListColumn> c = {Col("Status", "Status", 0, 17.2, L), Col("Dept", "Dept", 18.5, 7.9, C),
                                Col("Doc Code", "DocCode", docCode, 22.0, L), Col("RevNo", "RevNo", revNo, 11.1, C),
                                Col("Title", "Title", title, titleWidth, L)};
  // Only the heading is centred; the title data stays left-aligned.
  if (centredTitle) c.back().HeadingAlign = C;
  return c;
}

// Fields not set here keep the template's defaults.
TListTemplate List(const char* reportClass, const char* dataSet, const char* title, double titleBand,
                   std::vector<TListColumn> columns) {
  TListTemplate t;
  t.ReportClass = reportClass;
  t.DataSet = dataSet;
  t.Title = title;
  t.TitleBandHeight = titleBand;
  t.Columns = std::move(columns);
  return t;
}

std::vector<TListTemplate> MakeTemplates() {
  std::vector<TListTemplate> t;
  t.push_back(List("TListFormQM", "QM", "Quality Manual Grid Report.", 47.4, DocumentColumns()));
  t.push_back(List("TListFormProc", "Proc", "Procedures Grid Report.", 43.1, DocumentColumns()));
  t.push_back(List("TListFormWI", "WI", "Work Instructions Grid Report.", 47.4, DocumentColumns()));
  t.push_back(List("TListFormQP", "QP", "Quality Plan Grid Report.", 47.4, DocumentColumns()));
  t.push_back(List("TListFormOTP", "OTP", "OTP Grid Report.", 44.2, DocumentColumns()));
  t.push_back(List("TListFormz", "Formz", "Forms Grid Report.", 47.4, FormsColumns()));
  t.push_back(List("TListFormIE", "IE", "Int,Ext Grid Report.", 41.0, IEColumns()));
  TListTemplate ci = List("TListFormCI", "CI", "Continual Improvement Grid Report.", 38.9, CIColumns());
  // CI and MR use the short letterhead and a taller, ruled detail band to hold their second line.
  // For example, 13.0 mm is at least 7.4 + 4.5 = 11.9 mm.
  ci.ShortLetterhead = true;
  ci.DetailHeight = 13.0;
  ci.DetailRuled = true;
  t.push_back(std::move(ci));
  TListTemplate mr = List("TListFormMR", "MR", "Management Review Grid Report.", 40.0, MRColumns());
  // MR is the one list set to portrait.
  mr.Landscape = false;
  mr.ShortLetterhead = true;
  mr.DetailHeight = 13.2;
  mr.DetailRuled = true;
  t.push_back(std::move(mr));

  std::vector<TListColumn> qm = FigsWithGrade(49.2, 60.3, 123.3);
  // Two figures, at 229.1 and 254.5 mm.
  AddFigures(qm, 2, 229.1, 25.4, 21.2);
  t.push_back(List("TListFigsQM", "QM", "Quality Manual Figures Report.", 42.1, qm));
  std::vector<TListColumn> proc = FigsWithGrade(48.2, 59.3, 79.9);
  for (double x : {185.7, 208.5, 231.5, 254.5}) {
    // The size is read before the push. FigsWithGrade gives seven columns, so n runs 1, 2, 3 and
    // 4, naming Figure 1 to Figure 4 at the listed x positions.
    const int n = static_cast<int>(proc.size()) - 6;
    proc.push_back(Col("", "", x, 21.2, L));
    proc.back().Heading = "Figure " + std::to_string(n);
    proc.back().Field = "Figure" + std::to_string(n);
  }
  t.push_back(List("TListFigsProc", "Proc", "Procedures Figures Report.", 42.1, proc));
  std::vector<TListColumn> wi = FigsShort(27.5, 50.8, 63.0, 53.7, true);
  // Eight figures from 117.5 mm, 20 mm apart; the last starts at 257.5 mm and ends at 276.6 mm.
  AddFigures(wi, 8, 117.5, 20.0, 19.1);
  t.push_back(List("TListFigsWI", "WI", "Work Instructions Figures Report.", 43.1, wi));
  std::vector<TListColumn> qp = FigsShort(27.5, 50.8, 63.0, 45.2, false);
  AddFigures(qp, 8, 109.5, 20.9, 20.1);
  t.push_back(List("TListFigsQP", "QP", "Quality Plan Figures Report.", 43.1, qp));
  std::vector<TListColumn> otp = FigsShort(28.6, 51.9, 64.6, 54.2, false);
  AddFigures(otp, 8, 120.1, 19.7, 19.1);
  t.push_back(List("TListFigsOTP", "OTP", "OTP Figures Report.", 43.1, otp));
  return t;
}

}  // namespace

const std::vector<TListTemplate>& ListTemplates() {
  static const std::vector<TListTemplate> templates = MakeTemplates();
  return templates;
}

// A linear search that returns the first match, or nullptr when no template has that report class.
const TListTemplate* FindListTemplate(const std::string& reportClass) {
  for (const TListTemplate& t : ListTemplates())
    if (t.ReportClass == reportClass) return &t;
  return nullptr;
}

std::unique_ptr<TReport> BuildListReport(const TListTemplate& list, const TOfficeDetails& office,
                                         platform::data::TDataSet* dataSet) {
  auto report = std::make_unique<TReport>();
  report->title = list.Title;
  report->landscape = list.Landscape;
  report->printIfEmpty = true;
  report->dataSet = dataSet;
  report->font = TReportFont{"Arial", 10};
  TReportBand& title = report->AddBand(TBandKind::Title, list.TitleBandHeight, "TitleBand1");
  TLetterheadStyle style;
  style.Short = list.ShortLetterhead;
  const TLetterheadLabels labels =
      AddLetterhead(title, list.ShortLetterhead ? kLetterheadColumn : kWideLetterheadColumn, style);
  // The office details are copied into the title band's handler at build time.
  BindLetterhead(title, labels, office);
  AddColumnHeader(*report, list.Columns);
  AddDetail(*report, list.Columns, list.DetailHeight, list.DetailRuled);
  // The footer and summary take their default 10.6 mm heights, and the summary is ruled at the
  // bottom.
  AddListFooter(*report);
  AddListSummary(*report);
  return report;
}

void RegisterListReports() {
  for (const TListTemplate& t : ListTemplates()) {
    const TListTemplate* list = &t;
    // The pointer points into the static template vector and stays valid for every launch.
    TReportLauncher::RegisterFactory(t.ReportClass, [list](TReportContext& context) {
      return BuildListReport(*list, context.Office, context.DataSet);
    });
  }
}

}  // namespace mavrel::reports
