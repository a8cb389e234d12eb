// TPrintMsgForm: the help text as a printed report: A4 portrait with 10 mm
// margins, the text in a word-wrapping memo that runs on over as many pages
// as it needs, and a footer on every page with the title, "Page n" and the
// time of printing.
#pragma once

#include <QString>

#include "desktop/report/Report.h"

namespace mavrel {

class TPrintMsgForm : public desktop::report::TReport {
 public:
  // The report over `helpText` (CR LF or LF line breaks).
  explicit TPrintMsgForm(QString helpText);

  desktop::report::TReportMemo* HMsg;

 private:
  QString helpText_;
};

}  // namespace mavrel
