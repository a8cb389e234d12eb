// The register and figure list templates: one table row per report class
// (title, orientation, letterhead form, title band height, columns in mm,
// detail band) and one builder that makes a report from a row. The nine
// register lists print one line per record (two for CI and MR); the five
// figure lists print a document's identification and its figure names.
// Each prints even when its dataset is empty, under the company letterhead,
// with the list furniture.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/reports/Letterhead.h"
#include "app/reports/ListFurniture.h"
#include "desktop/report/Report.h"

namespace mavrel::reports {

struct TListTemplate {
  std::string ReportClass;  // "TListFormQM"
  std::string DataSet;      // the shared dataset: "QM", "Formz"
  std::string Title;        // printed in the footer and given to the print job
  bool Landscape = true;
  bool ShortLetterhead = false;
  double TitleBandHeight = 47.4;
  double DetailHeight = 7.1;
  bool DetailRuled = false;  // a rule along the detail band's bottom (two-line lists)
  std::vector<TListColumn> Columns;
};

// The nine register lists, then the five figure lists.
const std::vector<TListTemplate>& ListTemplates();
const TListTemplate* FindListTemplate(const std::string& reportClass);

// A list report from its template: A4, 10 mm margins, the letterhead filled
// from `office` at every print of the title band, reading `dataSet`.
std::unique_ptr<desktop::report::TReport> BuildListReport(const TListTemplate& list, const TOfficeDetails& office,
                                                           platform::data::TDataSet* dataSet);

// Registers a factory for each template with the launcher.
void RegisterListReports();

}  // namespace mavrel::reports
