/*
 * Lays out the quality objectives printout: a letterhead and centred heading in the title band,
 * then one chained child band per section from objective to status, each a bold caption above a
 * wrapping, stretching field. The footer carries the report title, page number and print time.
 */
#include "app/documents/PrintoutParts.h"
#include "app/shell/MainForm.h"

namespace mavrel::documents {

using namespace desktop::report;
using namespace printout;

TPrintOTP::TPrintOTP(TMainForm& form, platform::data::TDataSet* ds) {
  title = "OTP Report";
  topMargin = bottomMargin = leftMargin = 10;
  rightMargin = 20;
  font = TReportFont{.name = "Arial", .size = 10};
  firstPageHeader = true;
  lastPageFooter = true;
  const double width = 180;

  TReportBand& titleBand = AddBand(TBandKind::Title, 48.4, "TitleBand1");
  Letterhead = AddLetterhead(titleBand, 0, 0, 42.3, 31.8, 46.6, {14.0, 19.8, 25.4});
  auto& heading = Label(titleBand, "Heading", "QUALITY   OBJECTIVES", 0, 38.1,
                        TReportFont{.name = "Georgia", .size = 16, .bold = true, .underline = true}, width);
  heading.alignment = Qt::AlignHCenter;
  titleBand.beforePrint = [this, &form](TReportBand&, bool&) { FillLetterhead(form, Letterhead); };

  // Captions and fields in print order; each entry becomes one band with the same 15.9 mm starting
  // height.
  const std::pair<const char*, const char*> sections[] = {{"Quality Objective", "Doc"},
                                                          {"Programme", "Programme"},
                                                          {"Responsibility", "Responsibility"},
                                                          {"Target Dates", "Target"},
                                                          {"Status", "Status2"}};
  TReportBand* previous = &titleBand;
  int n = 1;
  for (const auto& [caption, field] : sections) {
    // Each band is a child of the last one, named ChildBand1 to ChildBand5 from n.
    TReportBand& band = AddChild(*previous, 15.9, "ChildBand" + std::to_string(n++));
    Label(band, std::string("Cap") + field, caption, 2.6, 0.5,
          TReportFont{.name = "Georgia", .size = 12, .bold = true});
    auto& value = Field(band, ds, field, 10.6, 7, 164.0, TReportFont{.name = "Arial", .size = 10});
    value.wordWrap = true;
    value.stretch = true;
    previous = &band;
  }

  TReportBand& footer = AddBand(TBandKind::PageFooter, 10, "PageFooterBand1");
  footer.ruledTop = true;
  // Shows the report title set above.
  auto& t = footer.Add<TReportSysData>("ReportTitle", 0, 2, 40, 5);
  t.kind = TSysDataKind::Title;
  t.font = TReportFont{.name = "Arial", .size = 10};
  AddPageAndPrinted(footer, TReportFont{.name = "Arial", .size = 10});
}

}  // namespace mavrel::documents
