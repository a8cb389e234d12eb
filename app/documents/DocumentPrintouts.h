// The printouts of the document windows, each a banded report on the
// current record of its register only (never the whole view):
//   TPrintDoc / TPrintDocLand  a QM, Proc, WI, QP or Forms document, portrait
//                              or landscape (one template, two page layouts);
//   TPrintDisplay              one figure with its document's header and notes;
//   TPrintOTP                  one quality objective;
//   TPrintCIform               one continuous-improvement request;
//   TPrintMRform               the minutes of one management review.
// Each fills the company letterhead in its title band before it prints. The
// windows show them through the program's report launcher, which stores a
// pending edit of the register first and hands the printout a read-only
// clone of the register's cursor on the current record.
// Memos that may hold formatted text print as RTF when they begin "{\rtf",
// as plain text otherwise.
#pragma once

#include <QString>

#include "app/documents/RegisterSpec.h"
#include "desktop/report/Report.h"

namespace platform::data {
class TDataSet;
}

namespace mavrel {
class TMainForm;
}

namespace mavrel::documents {

struct TFigureState;

// The short letterhead's controls of a title band.
struct TLetterheadParts {
  desktop::report::TReportImage* Logo = nullptr;
  desktop::report::TReportLabel *CoLab = nullptr, *ABN = nullptr, *CoDetLab = nullptr, *Addr1Lab = nullptr,
                                 *PhoneLab = nullptr, *EmailLab = nullptr;
};

class TPrintDoc : public desktop::report::TReport {
 public:
  // `ds`: the register's records, printed from its current one.
  TPrintDoc(TMainForm& form, TRegister reg, platform::data::TDataSet* ds, bool landscape = false);

  TLetterheadParts Letterhead;
  desktop::report::TReportLabel *DocHeader, *DocFormTitle, *DC, *RN, *PB, *DP, *AB, *AD, *DocDetails;
  desktop::report::TReportRichText* RE;
};

class TPrintDocLand : public TPrintDoc {
 public:
  TPrintDocLand(TMainForm& form, TRegister reg, platform::data::TDataSet* ds) : TPrintDoc(form, reg, ds, true) {}
};

class TPrintDisplay : public desktop::report::TReport {
 public:
  // `notes`: the text of the opening window's notes memo.
  TPrintDisplay(TMainForm& form, const TFigureState& figures, QString notes);

  TLetterheadParts Letterhead;
  desktop::report::TReportLabel *DocHeader, *DocFormTitle, *DC, *RN, *PB, *DP, *AB, *AD, *ImageNum;
  desktop::report::TReportMemo* DocDet;
  desktop::report::TReportImage* Image;
};

class TPrintOTP : public desktop::report::TReport {
 public:
  TPrintOTP(TMainForm& form, platform::data::TDataSet* ds);
  TLetterheadParts Letterhead;
};

class TPrintCIform : public desktop::report::TReport {
 public:
  TPrintCIform(TMainForm& form, platform::data::TDataSet* ds);
  TLetterheadParts Letterhead;
};

class TPrintMRform : public desktop::report::TReport {
 public:
  TPrintMRform(TMainForm& form, platform::data::TDataSet* ds);
  TLetterheadParts Letterhead;
};

// Makes the printout of a window's print button through the report
// launcher: "PrintBtn" or "LandscapePrintBtn" of the document window,
// "PrintBtn" of the viewer ("TPrintDisplay"), of the objectives window
// ("TPrintOTP") and of the request window ("TPrintCIform").
void LaunchPrintout(TMainForm& form, TRegister reg, const std::string& reportClass, const std::string& control);
// Registers the printouts' factories with the launcher (also the review
// minutes' "TPrintMRform" of the review-meeting page).
void RegisterPrintouts();

}  // namespace mavrel::documents
