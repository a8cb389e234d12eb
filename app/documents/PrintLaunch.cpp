#include <memory>

#include "app/documents/DocumentPages.h"
#include "app/documents/DocumentPrintouts.h"
#include "app/documents/PrintoutParts.h"
#include "app/reports/ReportLauncher.h"

namespace mavrel::documents {

namespace {

using reports::TReportContext;
using reports::TReportLauncher;

// The register whose shared dataset a launch row posts first.
TRegister RegisterOf(const TReportContext& context) {
  const std::string name = context.Row.Posts.empty() ? std::string() : context.Row.Posts.front();
  for (const TRegisterSpec& spec : RegisterSpecs())
    if (spec.Name == name) return spec.Register;
  throw std::invalid_argument("No register for the printout's dataset \"" + name + "\"");
}

// The printouts read the current record only and never move their dataset,
// so they read the shared dataset itself, where the user's record is (the
// launcher's clone starts on the first record of the view).
platform::data::TDataSet* Current(const TReportContext& context) {
  return context.Source != nullptr ? context.Source : context.DataSet;
}

}  // namespace

void LaunchPrintout(TMainForm& form, TRegister reg, const std::string& reportClass, const std::string& control) {
  reports::TLaunchRow row;
  row.Page = Spec(reg).Page;
  row.Control = control;
  row.Launcher = control + "Click";
  // The figure printout reads the figure state, not a register.
  if (reportClass != "TPrintDisplay") row.Posts = {printout::RegisterDataSetName(reg)};
  row.Creates = reportClass;
  TReportLauncher::Launch(form, row);
}

void RegisterPrintouts() {
  for (const bool landscape : {false, true})
    TReportLauncher::RegisterFactory(landscape ? "TPrintDocLand" : "TPrintDoc", [landscape](TReportContext& c) {
      return std::make_unique<TPrintDoc>(c.Form, RegisterOf(c), Current(c), landscape);
    });
  TReportLauncher::RegisterFactory("TPrintDisplay", [](TReportContext& c) -> std::unique_ptr<desktop::report::TReport> {
    TDocumentPages* pages = TDocumentPages::Of(c.Form);
    if (pages == nullptr) return nullptr;
    const TFigureState& fig = pages->Figures();
    return std::make_unique<TPrintDisplay>(c.Form, fig, fig.ShownFigureNotesText);
  });
  TReportLauncher::RegisterFactory("TPrintOTP",
                                   [](TReportContext& c) { return std::make_unique<TPrintOTP>(c.Form, Current(c)); });
  TReportLauncher::RegisterFactory("TPrintCIform",
                                   [](TReportContext& c) { return std::make_unique<TPrintCIform>(c.Form, Current(c)); });
  TReportLauncher::RegisterFactory("TPrintMRform",
                                   [](TReportContext& c) { return std::make_unique<TPrintMRform>(c.Form, Current(c)); });
}

}  // namespace mavrel::documents
