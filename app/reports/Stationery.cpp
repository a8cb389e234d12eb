// Envelopes, address labels and letters to the contacts of the Clients page.
#include "app/reports/Stationery.h"

#include <QLineEdit>

#include "app/reports/Letters.h"
#include "app/reports/ReportLauncher.h"
#include "app/reports/SheetRows.h"
#include "app/shell/MainForm.h"
#include "platform/data/DataSet.h"

namespace mavrel::reports {

using namespace desktop::report;

namespace {

using S = TLineSource;

std::string Std(const QString& text) { return text.toStdString(); }

// Every label starts 60 mm wide and sizes itself to its text, so the width is only a starting
// value.
TReportLabel& AutoLabel(TReportBand& band, const char* name, double x, double y, double height,
                        const TReportFont& font) {
  auto& label = band.Add<TReportLabel>(name, x, y, 60, height);
  label.autoSize = true;
  label.font = font;
  return label;
}

TStationeryTemplate Row(const char* reportClass, const char* title, TStationeryKind kind, TAddressKind address,
                        std::vector<TRecipientLine> lines) {
  return {reportClass, title, kind, address, std::move(lines)};
}

// Each Y is a line's top within the band in mm. FillRecipientLines pairs lines with the labels
// AddRecipientLines made by index, so their order must match. The return envelope has no recipient
// lines; its labels are built from the office details instead.
std::vector<TStationeryTemplate> MakeTemplates() {
  using K = TStationeryKind;
  using A = TAddressKind;
  return {
      Row("TCHEnvForm", "Client Home Address Envelopes", K::Envelope, A::Home,
          {{"NameLab", 139.7, S::NameLine},
           {"Address1", 146.1, S::Address1},
           {"Address2", 152.1, S::Address2},
           {"Address3", 158.5, S::Address3},
           {"Address4", 164.6, S::Address4}}),
      Row("TCWEnvForm", "Client Work Address Envelopes", K::Envelope, A::Work,
          {{"NameLab", 139.7, S::NameLine},
           {"Company", 145.8, S::Company},
           {"Address1", 152.1, S::Address1},
           {"Address2", 158.2, S::Address2},
           {"Address3", 164.6, S::Address3},
           {"Address4", 170.9, S::Address4}}),
      Row("TRetEnvForm", " Return Envelopes", K::ReturnEnvelope, A::Work, {}),
      Row("THLabelForm", " Home Address Labels on Avery L7162", K::Labels, A::Home,
          {{"NameLab", 3.2, S::NameLine},
           {"Haddress", 8.2, S::Street},
           {"SubCity", 13.2, S::SubCity},
           {"Hstate", 18.3, S::State},
           {"Hzip", 23.3, S::PostCode}}),
      Row("TWLabelForm", " Work Address Labels on Avery L7162", K::Labels, A::Work,
          {{"NameLab", 3.2, S::NameLine},
           {"Company", 7.4, S::Company},
           {"Address1", 11.9, S::Address1},
           {"Address2", 16.4, S::Address2},
           {"Address3", 20.9, S::Address3},
           {"Address4", 25.4, S::Address4}}),
  };
}

// Every stationery report starts with Arial 10, which the label sheets also use for their lines.
std::unique_ptr<TReport> NewReport(const std::string& title, bool landscape, platform::data::TDataSet* names) {
  auto report = std::make_unique<TReport>();
  report->title = title;
  report->landscape = landscape;
  report->dataSet = names;
  report->font = TReportFont{"Arial", 10};
  return report;
}

// One envelope per contact: the recipient at 70.9 mm, the organisation's
// return address at the left edge.
std::unique_ptr<TReport> BuildEnvelopes(const TStationeryTemplate& t, const TOfficeDetails& office,
                                        platform::data::TDataSet* names) {
  auto report = NewReport(t.Title, true, names);
  // A view with no contacts prints no envelope at all.
  report->printIfEmpty = false;
  TReportBand& band = report->AddBand(TBandKind::Detail, 190, "DetailBand1");
  const TReportFont plain{"Arial", 10};
  TReportFont bold = plain;
  bold.bold = true;
  TReportLabel* returnLines[] = {&AutoLabel(band, "CoLab", 0, 99.7, 4.2, bold),
                                 &AutoLabel(band, "Addr1Lab", 0, 105.0, 4.2, plain),
                                 &AutoLabel(band, "Addr2Lab", 0, 110.3, 4.2, plain)};
  // Left-anchored so the return address stays at the band's left edge.
  for (TReportLabel* label : returnLines) label->anchor = TBandAnchor::Left;
  const auto recipient = AddRecipientLines(band, t.Lines, 70.9, TReportFont{"Arial", 11});
  // The labels are refilled before every band print from the record the run is on; the office
  // details are captured by value, so they stay those read at launch.
  band.beforePrint = [lines = t.Lines, kind = t.Address, office, names, recipient, returnLines](TReportBand&,
                                                                                                bool&) {
    FillRecipientLines(recipient, lines, ReadContact(names), kind);
    returnLines[0]->caption = Std(office.Co);
    returnLines[1]->caption = Std(office.Addr1);
    returnLines[2]->caption = Std(ReturnAddressLine(office));
  };
  return report;
}

// One envelope addressed to the owner at the organisation, for the contacts
// the view lists: a view that lists none prints none.
std::unique_ptr<TReport> BuildReturnEnvelope(const TStationeryTemplate& t, const TOfficeDetails& o,
                                             const QString& ownerName, platform::data::TDataSet* contacts) {
  auto report = NewReport(t.Title, true, nullptr);
  // Runs before printing: when a contacts view is given, a closed or empty view clears print; with
  // no view given, the envelope prints.
  report->beforePrint = [contacts](TReport&, bool& print) {
    if (contacts != nullptr && (!contacts->Active() || contacts->IsEmpty())) print = false;
  };
  // A title band prints once, so the report gives exactly one envelope whatever the number of
  // contacts.
  TReportBand& band = report->AddBand(TBandKind::Title, 190, "DetailBand1");
  // The fourth line joins Addr6 and Addr3 with a space, or is Addr3 alone when Addr6 is empty; the
  // fifth does the same with Addr4 and Addr5.
  const QString lines[] = {ownerName, o.Co, o.Addr1, o.Addr6.isEmpty() ? o.Addr3 : o.Addr6 + " " + o.Addr3,
                           o.Addr4.isEmpty() ? o.Addr5 : o.Addr4 + " " + o.Addr5};
  const char* names[] = {"NameLab", "CoLab", "Addr1Lab", "Addr2Lab", "Addr3Lab"};
  for (int i = 0; i < 5; ++i)
    AutoLabel(band, names[i], 80.4, 125.7 + 7.4 * i, 4.8, TReportFont{"Arial", 11}).caption = Std(lines[i]);
  return report;
}

// A sheet of labels: the band is one row of the sheet (see SheetRows.h).
std::unique_ptr<TReport> BuildLabels(const TStationeryTemplate& t, platform::data::TDataSet* names) {
  auto report = NewReport(t.Title, false, names);
  report->leftMargin = kLabelSheetLeft;
  report->rightMargin = 10;
  report->topMargin = kLabelSheetTop;
  report->bottomMargin = 0;
  // The sheet prints even with no records; the fill below ignores the no-record flag and reads the
  // contact from names regardless.
  report->printIfEmpty = true;
  TReportBand& band = report->AddBand(TBandKind::Detail, kLabelHeight, "DetailBand1");
  std::vector<std::vector<TReportLabel*>> cells;
  for (int c = 0; c < kLabelsAcross; ++c)
    cells.push_back(AddRecipientLines(band, t.Lines, c * (kLabelWidth + kLabelGap) + 9.5, report->font));
  band.beforePrint = [lines = t.Lines, kind = t.Address, names, cells](TReportBand&, bool&) {
    FillSheetRow(
        names, static_cast<int>(cells.size()),
        [&](int column, bool) {
          // Re-enables the cells, since a previous short row may have disabled them.
          for (TReportLabel* label : cells[column]) label->enabled = true;
          FillRecipientLines(cells[column], lines, ReadContact(names), kind);
        },
        [&](int column) {
          // Cells past the last record are disabled rather than blanked, so they print nothing.
          for (TReportLabel* label : cells[column]) label->enabled = false;
        });
  };
  return report;
}

}  // namespace

QString RecipientLineText(TLineSource source, const TContact& contact, TAddressKind kind) {
  const TPostalAddress& address = contact.Address(kind);
  switch (source) {
    case S::NameLine:
      return RecipientNameLine(contact);
    case S::LetterNameLine:
      return RecipientNameLine(contact) + ",";
    case S::Company:
      return contact.Company;
    case S::Address1:
    case S::Address2:
    case S::Address3:
    case S::Address4:
      // Address1 to Address4 must stay consecutive in the enum: the offset from Address1 indexes
      // the address block, e.g. Address3 reads element 2.
      return AddressBlock(address)[static_cast<size_t>(source) - static_cast<size_t>(S::Address1)];
    case S::Street:
      return address.Street;
    case S::SubCity:
      return SuburbCityLine(address);
    case S::State:
      return address.State;
    case S::PostCode:
      return address.PostCode;
  }
  // Reached only for a value outside the enum; the line is empty.
  return {};
}

std::vector<TReportLabel*> AddRecipientLines(TReportBand& band, const std::vector<TRecipientLine>& lines, double x,
                                             const TReportFont& font) {
  std::vector<TReportLabel*> labels;
  // Fonts above 10 points get 4.8 mm labels and others 4.2 mm: the envelopes' Arial 11 gives 4.8
  // and the labels' Arial 10 gives 4.2.
  const double height = font.size > 10 ? 4.8 : 4.2;
  for (const TRecipientLine& line : lines) labels.push_back(&AutoLabel(band, line.Name, x, line.Y, height, font));
  return labels;
}

void FillRecipientLines(const std::vector<TReportLabel*>& labels, const std::vector<TRecipientLine>& lines,
                        const TContact& contact, TAddressKind kind) {
  // Pairs labels and lines by index up to the shorter of the two, so any extra label keeps its old
  // caption.
  for (size_t i = 0; i < labels.size() && i < lines.size(); ++i)
    labels[i]->caption = Std(RecipientLineText(lines[i].Source, contact, kind));
}

const std::vector<TStationeryTemplate>& StationeryTemplates() {
  // Built once on first use; RegisterStationery hands this list to RegisterTemplates.
  static const std::vector<TStationeryTemplate> templates = MakeTemplates();
  return templates;
}

std::unique_ptr<TReport> BuildStationery(const TStationeryTemplate& stationery, const TOfficeDetails& office,
                                         platform::data::TDataSet* names, const QString& ownerName) {
  switch (stationery.Kind) {
    case TStationeryKind::Envelope:
      return BuildEnvelopes(stationery, office, names);
    case TStationeryKind::Labels:
      return BuildLabels(stationery, names);
    case TStationeryKind::ReturnEnvelope:
      return BuildReturnEnvelope(stationery, office, ownerName, names);
  }
  // Only for a kind outside the enum; no report is made.
  return nullptr;
}

void RegisterStationery() {
  RegisterTemplates(StationeryTemplates(), [](const TStationeryTemplate& stationery, TReportContext& context) {
    // The owner name comes from the OwnerName edit, empty when that edit is absent; only the
    // return envelope uses it.
    const QString owner = context.Form.OwnerName != nullptr ? context.Form.OwnerName->text() : QString();
    return BuildStationery(stationery, context.Office, context.DataSet, owner);
  });
  // The letters are registered by the same call.
  RegisterLetters();
}

}  // namespace mavrel::reports
