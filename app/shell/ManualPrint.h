// TPrintMan: a manual as a printed report: A4 portrait, 10 mm margins, Arial
// 10 points, the document in a rich-text frame 169.3 mm wide that carries on
// over as many pages as the document needs, and a footer with the title,
// "Page n" and the time of printing on every page.
#pragma once

#include <QTextDocument>

#include "desktop/report/Report.h"

namespace mavrel {

class TPrintMan : public desktop::report::TReport {
 public:
  TPrintMan();

  // The frame's document: a copy of `document`, or one plain line.
  void SetDocument(const QTextDocument& document);
  void SetLine(const QString& line);

  desktop::report::TReportRichText* Manual;
};

}  // namespace mavrel
