// Printing generated pages on a printer (or a printer set to write a PDF
// file): the pages go out as they were generated, each on the paper's own
// coordinates, with the report's title as the print job's name.
#pragma once

#include <QPrinter>

#include "desktop/report/DisplayList.h"

namespace desktop::report {

class TReportPrinter {
 public:
  // Sets A4 in the document's orientation, full-page coordinates and the job name.
  static void Prepare(QPrinter& printer, const TReportDocument& document);
  // Prints every page. Raises EReportError when there are no pages or the
  // printer cannot be opened (no printer installed, a file not writable).
  static void Print(QPrinter& printer, const TReportDocument& document);
};

}  // namespace desktop::report
