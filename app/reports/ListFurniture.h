// The furniture every list report shares: the column header band (bold
// underlined headings over their columns), the detail band of data fields
// placed under their headings, the page footer (title, "Page n", "Printed "
// date and time; on every page, the last too) and the summary band with
// "Total Records" and the number of detail lines printed.
#pragma once

#include <QtGlobal>
#include <string>
#include <vector>

#include "desktop/report/Report.h"

namespace mavrel::reports {

// One column of a list, in mm from the band's left edge.
struct TListColumn {
  std::string Heading;  // empty: a field without heading (a second line)
  std::string Field;
  double X = 0;
  double Width = 0;
  Qt::Alignment Align = Qt::AlignLeft;
  // A second-line field: its top in the detail band, italic, growing down
  // to hold its whole text.
  double Top = 1.1;
  bool Italic = false;
  bool Stretch = false;
  // The heading's alignment when it differs from the data's (0: the same).
  Qt::Alignment HeadingAlign = {};
};

// Bold Arial 10 pt headings at y 1.1 mm, 4.5 mm high, each underlined.
desktop::report::TReportBand& AddColumnHeader(desktop::report::TReport& report,
                                                const std::vector<TListColumn>& columns,
                                                double height = 7.1);
// One data field per column in Arial 9 pt, 4.5 mm high; a field wider than
// its column is clipped and the line does not grow unless it stretches.
desktop::report::TReportBand& AddDetail(desktop::report::TReport& report, const std::vector<TListColumn>& columns,
                                          double height = 7.1, bool ruledBottom = false);
// The page footer (10.6 mm, ruled at its top) on every page, the last too.
desktop::report::TReportBand& AddListFooter(desktop::report::TReport& report, double height = 10.6);
// "Total Records" at x 0 and the count at x 27.5 mm, bold Arial 10 pt;
// ruled at the top, and at the bottom too unless told otherwise.
desktop::report::TReportBand& AddListSummary(desktop::report::TReport& report, double height = 10.6,
                                               bool ruledBottom = true);

}  // namespace mavrel::reports
