/*
 * Lays out the management review printout: a full letterhead with its two extra lines, one
 * stretching rich text of the Doc field, and a footer with meeting type, status, page number and
 * print time, all from the current record of the given dataset.
 */
#include "app/documents/PrintoutParts.h"
#include "app/shell/MainForm.h"

namespace mavrel::documents {

using namespace desktop::report;
using namespace printout;

TPrintMRform::TPrintMRform(TMainForm& form, platform::data::TDataSet* ds) {
  title = "Management Review";
  topMargin = bottomMargin = 10;
  leftMargin = rightMargin = 20;
  font = TReportFont{.name = "Arial", .size = 10};
  firstPageHeader = true;
  lastPageFooter = true;

  TReportBand& t = AddBand(TBandKind::Title, 41.5, "TitleBand1");
  // With full set, the two extra lines are added and the address lines move down to 21.7, 27.3 and
  // 32.8 mm; FillLetterhead gets the same flag so it fills them.
  Letterhead = AddLetterhead(t, 0, 0, 42.3, 31.8, 52.9, {21.7, 27.3, 32.8}, true);
  t.beforePrint = [this, &form](TReportBand&, bool&) { FillLetterhead(form, Letterhead, true); };

  TReportBand& c1 = AddChild(t, 205.1, "ChildBand1");
  auto& doc = c1.Add<TReportRichText>("Doc", 0, 0, 179.9, 205.1);
  doc.field = "Doc";
  doc.dataSet = ds;
  doc.stretch = true;
  doc.font = TReportFont{.name = "Arial", .size = 10};

  TReportBand& footer = AddBand(TBandKind::PageFooter, 19.8, "PageFooterBand1");
  footer.ruledTop = true;
  Field(footer, ds, "Meeting_Type", 0, 2, 60, TReportFont{.name = "Arial", .size = 10});
  Label(footer, "StatusCaption", "Status :", 0, 8, TReportFont{.name = "Arial", .size = 10});
  Field(footer, ds, "Status", 15, 8, 45, TReportFont{.name = "Arial", .size = 10});
  AddPageAndPrinted(footer, TReportFont{.name = "Arial", .size = 10});
}

}  // namespace mavrel::documents
