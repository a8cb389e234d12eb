/*
 * Builds the printout of one register document, in portrait or landscape: a framed letterhead, a
 * grey block with the register page's heading, the record title and six details, a rich-text band
 * for the Doc field, and a footer with code, revision, page and print time. Widths follow the
 * orientation, 175.2 mm in portrait and 262.2 in landscape. All values are read in beforePrint
 * handlers, so the printout shows whatever record is current when it prints.
 */
#include <QLabel>

#include "app/documents/DocForm.h"
#include "app/documents/DocumentPages.h"
#include "app/documents/PrintoutParts.h"
#include "app/shell/MainForm.h"

namespace mavrel::documents {

using namespace desktop::report;
using namespace printout;

TPrintDoc::TPrintDoc(TMainForm& form, TRegister reg, platform::data::TDataSet* ds, bool landscapeLayout) {
  title = "Document";
  landscape = landscapeLayout;
  topMargin = bottomMargin = leftMargin = 10;
  rightMargin = 25;
  font = TReportFont{.name = "Georgia", .size = 10, .bold = true};
  firstPageHeader = true;
  lastPageFooter = true;
  // One pass over the current record: the register's view may hold many.
  dataSet = nullptr;

  const double width = landscape ? 262.2 : 175.2;
  // The frame is 0.6 mm narrower than the band; in landscape the letterhead text also moves
  // further right.
  const double frameWidth = width - 0.6;
  const double textX = landscape ? 79.4 : 46.6;
  TReportBand& titleBand = AddBand(TBandKind::Title, 81.2, "TitleBand1");
  auto& frame = titleBand.Add<TReportShape>("LetterFrame", 0, 0, frameWidth, 31.8);
  frame.penWidth = 3;
  Letterhead = AddLetterhead(titleBand, 0.8, 0.8, 40.7, 29.9, textX, {11.9, 17.7, 23.3});
  auto& grey = titleBand.Add<TReportShape>("HeaderFrame", 0, 31.8, frameWidth, 46.8);
  grey.penWidth = 2;
  grey.penColor = Qt::gray;
  DocHeader = &Label(titleBand, "DocHeader", "", 0, 37.0,
                     TReportFont{.name = "Georgia", .size = 16, .bold = true}, frameWidth);
  DocHeader->alignment = Qt::AlignHCenter;
  DocFormTitle = &Label(titleBand, "DocFormTitle", "", 0, 47.6,
                        TReportFont{.name = "Georgia", .size = 12, .bold = true}, frameWidth);
  DocFormTitle->alignment = Qt::AlignHCenter;
  // Three equal details columns; in portrait this is 174.6 / 3 = 58.2 mm.
  AddDocumentDetails(titleBand, frameWidth / 3, {&DC, &RN, &PB, &DP, &AB, &AD});

  TReportBand& footer = AddBand(TBandKind::PageFooter, 15.9, "PageFooterBand1");
  footer.ruledTop = true;
  DocDetails = &Label(footer, "DocDetails", "", 0, 2, TReportFont{.name = "Arial", .size = 9}, width / 3);
  AddPageAndPrinted(footer, TReportFont{.name = "Arial", .size = 9});
  AddBand(TBandKind::PageHeader, 10.6, "PageHeaderBand1");
  TReportBand& detail = AddBand(TBandKind::Detail, 19.1, "DetailBand1");
  RE = &detail.Add<TReportRichText>("RE", 0, 0, width, 19.1);
  RE->stretch = true;
  RE->font = TReportFont{.name = "Arial", .size = 10};

  beforePrint = [this, ds](TReport&, bool&) {
    // The text of the record as it is now: an edit not yet posted prints too.
    RE->SetText(ds != nullptr && ds->Active() && !ds->IsEmpty() ? ds->FieldByName("Doc")->AsString() : std::string());
  };
  // The heading is copied from the register page's header label and is empty when there are no
  // pages or no header. FieldText gives empty captions for a closed or empty dataset.
  titleBand.beforePrint = [this, &form, reg, ds](TReportBand&, bool&) {
    FillLetterhead(form, Letterhead);
    TDocumentPages* pages = TDocumentPages::Of(form);
    const QLabel* header = pages != nullptr ? pages->Page(reg).Header : nullptr;
    DocHeader->caption = header != nullptr ? header->text().toStdString() : std::string();
    DocFormTitle->caption = FieldText(ds, "Title").toStdString();
    DC->caption = FieldText(ds, "DocCode").toStdString();
    RN->caption = FieldText(ds, "RevNo").toStdString();
    PB->caption = FieldText(ds, "PreparedBy").toStdString();
    DP->caption = FieldText(ds, "Created").toStdString();
    AB->caption = FieldText(ds, "ApprovedBy").toStdString();
    AD->caption = FieldText(ds, "Approved").toStdString();
  };
  // Builds on the DC and RN captions that the title band's handler has set, for example "Q-12 -
  // Revision No: 3".
  footer.beforePrint = [this](TReportBand&, bool&) { DocDetails->caption = DC->caption + " - Revision No: " + RN->caption; };
}

}  // namespace mavrel::documents
