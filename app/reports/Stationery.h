// Envelopes and address labels to the contacts of the Clients page, and the
// return envelope addressed to the organisation.
//
// Each template is one table row (class, title, home or work address, the
// recipient's lines in mm) and one builder makes every report from its row:
//   - envelopes: A4 landscape, one envelope per contact on a page of its
//     own, the return address at the left edge; no pages for no contacts;
//   - labels for Avery L7162 stock: A4 portrait, 2 x 8 labels of 88.5 x
//     33.6 mm, filled row by row (left, right, then down) so that a part-used
//     sheet keeps its unused labels together at the bottom; one label with
//     empty lines when there are no contacts;
//   - the return envelope: one page addressed to the owner at the
//     organisation, whatever the contacts view holds.
// The letters (Letters.h) place their inside address with the same rows.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/reports/Addressing.h"
#include "app/reports/OfficeDetails.h"
#include "app/reports/ReportLauncher.h"
#include "desktop/report/Report.h"

namespace mavrel::reports {

// What a recipient line prints.
enum class TLineSource {
  NameLine,        // the recipient name line
  LetterNameLine,  // the name line followed by ","
  Company,
  Address1,
  Address2,
  Address3,
  Address4,
  Street,    // the street field alone (labels print it as it is stored)
  SubCity,   // suburb and city on one line
  State,     // the state field alone
  PostCode,  // the post code field alone
};

struct TRecipientLine {
  const char* Name;
  double Y;  // mm from the band's top
  TLineSource Source;
};

// The text of one line for a contact, from its home or work address.
QString RecipientLineText(TLineSource source, const TContact& contact, TAddressKind kind);

// Adds the recipient lines to `band` as auto-sized labels at `x` mm in
// `font`; answers them in the order of `lines`.
std::vector<desktop::report::TReportLabel*> AddRecipientLines(desktop::report::TReportBand& band,
                                                                const std::vector<TRecipientLine>& lines, double x,
                                                                const desktop::report::TReportFont& font);
// Sets their captions for `contact`.
void FillRecipientLines(const std::vector<desktop::report::TReportLabel*>& labels,
                        const std::vector<TRecipientLine>& lines, const TContact& contact, TAddressKind kind);

enum class TStationeryKind { Envelope, Labels, ReturnEnvelope };

struct TStationeryTemplate {
  std::string ReportClass;  // "TCHEnvForm"
  std::string Title;        // the print job's name
  TStationeryKind Kind = TStationeryKind::Envelope;
  TAddressKind Address = TAddressKind::Home;
  std::vector<TRecipientLine> Lines;
};

// The label stock's geometry in mm.
inline constexpr double kLabelSheetLeft = 13, kLabelSheetTop = 10;
inline constexpr double kLabelWidth = 88.5, kLabelHeight = 33.6, kLabelGap = 10;
inline constexpr int kLabelsAcross = 2, kLabelsDown = 8;

// The five templates: the two contact envelopes, the return envelope, the
// two label sheets.
const std::vector<TStationeryTemplate>& StationeryTemplates();

// A report from its template over `names` (the return envelope reads no
// data set and prints `ownerName` as its first line).
std::unique_ptr<desktop::report::TReport> BuildStationery(const TStationeryTemplate& stationery,
                                                           const TOfficeDetails& office,
                                                           platform::data::TDataSet* names,
                                                           const QString& ownerName = QString());

// Registers a factory for each row of `templates` (which outlive every
// factory) that builds the row's report: build(row, context).
template <class TTemplate, class TBuild>
void RegisterTemplates(const std::vector<TTemplate>& templates, TBuild build) {
  for (const TTemplate& t : templates) {
    const TTemplate* row = &t;
    TReportLauncher::RegisterFactory(t.ReportClass,
                                     [row, build](TReportContext& context) { return build(*row, context); });
  }
}

// Registers this group's report factories (envelopes, labels, letters).
void RegisterStationery();

}  // namespace mavrel::reports
