/*
 * Builds the printout of the figure currently shown: a framed letterhead, a grey block with the
 * heading, document title and six details, the figure image, the notes text, and a footer with the
 * figure caption, page number and print time. Every value is set in beforePrint handlers from the
 * figure state, which is held by reference and must outlive the report; the notes are captured by
 * value.
 */
#include <QDir>

#include "app/documents/FigureState.h"
#include "app/documents/PrintoutParts.h"

namespace mavrel::documents {

using namespace desktop::report;
using namespace printout;

TPrintDisplay::TPrintDisplay(TMainForm& form, const TFigureState& figures, QString notes) {
  title = " Figure Printing";
  topMargin = bottomMargin = leftMargin = 10;
  rightMargin = 25;
  font = TReportFont{.name = "Arial", .size = 10};
  firstPageHeader = true;
  lastPageFooter = true;

  const double frameWidth = 174.6;
  TReportBand& titleBand = AddBand(TBandKind::Title, 215.4, "TitleBand1");
  auto& frame = titleBand.Add<TReportShape>("LetterFrame", 0, 0, frameWidth, 31.8);
  frame.penWidth = 3;
  Letterhead = AddLetterhead(titleBand, 0.8, 0.8, 40.7, 29.9, 46.6, {11.9, 17.7, 23.3});
  auto& grey = titleBand.Add<TReportShape>("HeaderFrame", 0, 31.8, frameWidth, 46.8);
  grey.penWidth = 2;
  grey.penColor = Qt::gray;
  DocHeader = &Label(titleBand, "DocHeader", "", 0, 37.0,
                     TReportFont{.name = "Georgia", .size = 16, .bold = true}, frameWidth);
  DocHeader->alignment = Qt::AlignHCenter;
  DocFormTitle =
      &Label(titleBand, "DocFormTitle", "", 0, 47.6, TReportFont{.name = "Arial", .size = 12}, frameWidth);
  DocFormTitle->alignment = Qt::AlignHCenter;
  // 58.2 is the width of one details column, so the three columns span 174.6 mm, the frame width.
  AddDocumentDetails(titleBand, 58.2, {&DC, &RN, &PB, &DP, &AB, &AD});

  Image = &titleBand.Add<TReportImage>("Image", 0, 80.4, 174.6, 131.0);

  TReportBand& detail = AddBand(TBandKind::Detail, 10.6, "DetailBand1");
  DocDet = &detail.Add<TReportMemo>("DocDet", 14.8, 1, 158.8, 6);
  DocDet->font = TReportFont{.name = "Georgia", .size = 11};
  DocDet->stretch = true;

  TReportBand& footer = AddBand(TBandKind::PageFooter, 10, "PageFooterBand1");
  footer.ruledTop = true;
  ImageNum = &Label(footer, "ImageNum", "", 0, 2, TReportFont{.name = "Arial", .size = 9, .bold = true}, 40);
  AddPageAndPrinted(footer, TReportFont{.name = "Arial", .size = 9});

  beforePrint = [this, &figures](TReport&, bool&) {
    // The picture path is converted to native separators before it is loaded.
    Image->LoadFromFile(QDir::toNativeSeparators(figures.ShownFigurePicture).toStdString());
  };
  titleBand.beforePrint = [this, &form, &figures](TReportBand&, bool&) {
    FillLetterhead(form, Letterhead);
    DocHeader->caption = figures.FigureHeading.toStdString();
    DocFormTitle->caption = figures.FigureDocTitle.toStdString();
    DC->caption = figures.FigureDocCode.toStdString();
    RN->caption = figures.FigureRevNo.toStdString();
    PB->caption = figures.FigurePreparedBy.toStdString();
    DP->caption = figures.FigureCreated.toStdString();
    AB->caption = figures.FigureApprovedBy.toStdString();
    AD->caption = figures.FigureApproved.toStdString();
  };
  // The lines are cleared on every print so a repeat pass does not add them twice. The notes are
  // copied because the captured string is const inside the lambda, and CRLF is folded to LF before
  // the split, so "a\r\nb" gives the lines a and b.
  detail.beforePrint = [this, notes](TReportBand&, bool&) {
    DocDet->lines.clear();
    for (const QString& line : QString(notes).replace("\r\n", "\n").split('\n')) DocDet->lines.push_back(line.toStdString());
  };
  footer.beforePrint = [this, &figures](TReportBand&, bool&) { ImageNum->caption = figures.ShownFigureCaption.toStdString(); };
}

}  // namespace mavrel::documents
