/*
 * Keeps a report's bands and answers layout questions about them; Generate hands the report to a
 * TReportRun that produces its pages.
 */
#include "desktop/report/Report.h"

#include "desktop/report/ReportRun.h"

namespace desktop::report {

TReportBand& TReport::AddBand(TBandKind kind, double height, std::string name) {
  // Bands are held by unique_ptr, so the returned reference stays valid as the vector grows.
  bands.push_back(std::make_unique<TReportBand>(kind, height, std::move(name)));
  return *bands.back();
}

TReportBand& TReport::AddChild(TReportBand& parent, double height, std::string name) {
  TReportBand& band = AddBand(TBandKind::Child, height, std::move(name));
  band.parent = &parent;
  return band;
}

TReportBand* TReport::Band(TBandKind kind) const {
  for (const auto& band : bands) {
    if (band->kind == kind) return band.get();
  }
  return nullptr;
}

double TReport::ColumnWidth() const {
  // Fewer than one column counts as one. For a usable width of 190, two columns and a gap of 10,
  // each column is (190 - 10) / 2 = 90 mm.
  int n = columns < 1 ? 1 : columns;
  return (UsableWidth() - columnGap * (n - 1)) / n;
}

TReportDocument TReport::Generate() {
  TReportRun run(*this);
  return run.Run();
}

}  // namespace desktop::report
