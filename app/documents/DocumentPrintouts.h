// The printouts of the document windows, each a banded report on the
// current record of its register only (never the whole view):
//   TPrintDoc / TPrintDocLand  a QM, Proc, WI, QP or Forms document, portrait
//                              or landscape (one template, two page layouts);
//   TPrintDisplay              one figure with its document's header and notes;
//   TPrintOTP                  one quality objective;
//   TPrintCIform               one continuous-improvement request;
//   TPrintMRform               the minutes of one management review.
// Each fills the company letterhead in its title band before it prints.
// Memos that may hold formatted text print as RTF when they begin "{\rtf",
// as plain text otherwise.
#pragma once

#include <QString>

#include "app/documents/RegisterSpec.h"
#include "platform/report/Report.h"

namespace mavrel {
class TMainForm;
}

namespace mavrel::documents {

struct TFigureState;

// The short letterhead's controls of a title band.
struct TLetterheadParts {
  platform::report::TReportImage* Logo = nullptr;
  platform::report::TReportLabel *CoLab = nullptr, *ABN = nullptr, *CoDetLab = nullptr, *Addr1Lab = nullptr,
                                 *PhoneLab = nullptr, *EmailLab = nullptr;
};

class TPrintDoc : public platform::report::TReport {
 public:
  TPrintDoc(TMainForm& form, TRegister reg, bool landscape = false);

  TLetterheadParts Letterhead;
  platform::report::TReportLabel *DocHeader, *DocFormTitle, *DC, *RN, *PB, *DP, *AB, *AD, *DocDetails;
  platform::report::TReportRichText* RE;
};

class TPrintDocLand : public TPrintDoc {
 public:
  TPrintDocLand(TMainForm& form, TRegister reg) : TPrintDoc(form, reg, true) {}
};

class TPrintDisplay : public platform::report::TReport {
 public:
  // `notes`: the text of the opening window's notes memo.
  TPrintDisplay(TMainForm& form, const TFigureState& figures, QString notes);

  TLetterheadParts Letterhead;
  platform::report::TReportLabel *DocHeader, *DocFormTitle, *DC, *RN, *PB, *DP, *AB, *AD, *ImageNum;
  platform::report::TReportMemo* DocDet;
  platform::report::TReportImage* Image;
};

class TPrintOTP : public platform::report::TReport {
 public:
  explicit TPrintOTP(TMainForm& form);
  TLetterheadParts Letterhead;
};

class TPrintCIform : public platform::report::TReport {
 public:
  explicit TPrintCIform(TMainForm& form);
  TLetterheadParts Letterhead;
};

class TPrintMRform : public platform::report::TReport {
 public:
  explicit TPrintMRform(TMainForm& form);
  TLetterheadParts Letterhead;
};

// Shows a printout's preview and returns once it is closed.
void PresentPrintout(TMainForm& form, platform::report::TReport& report);

}  // namespace mavrel::documents
