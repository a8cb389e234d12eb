// Business cards and ID cards.
#include "app/reports/Cards.h"

#include <QLineEdit>
#include <algorithm>
#include <array>
#include <cmath>

#include "app/reports/OfficeDetails.h"
#include "app/reports/ReportLauncher.h"
#include "app/reports/SheetRows.h"
#include "app/shell/MainForm.h"
#include "platform/data/DataSet.h"
#include "platform/data/Field.h"
#include "desktop/report/Code39.h"
#include "desktop/report/ReportFont.h"
#include "desktop/ui/ControlColours.h"

namespace mavrel::reports {

using namespace desktop::report;

namespace {

QString TextOf(const QLineEdit* edit) { return edit != nullptr ? edit->text() : QString(); }

void FontOf(const QLineEdit* edit, TReportFont& font) {
  if (edit != nullptr) font = ReportFontOf(edit->font(), desktop::ui::FontColour(edit));
}

TReportFont Resized(TReportFont font, double change) {
  font.size = std::max(1.0, font.size + change);
  return font;
}

std::string Std(const QString& text) { return text.toStdString(); }

// An A4 portrait sheet of cards with its margins in mm.
std::unique_ptr<TReport> CardSheet(const char* title, double left, double right, double top, double bottom) {
  auto report = std::make_unique<TReport>();
  report->title = title;
  report->leftMargin = left;
  report->rightMargin = right;
  report->topMargin = top;
  report->bottomMargin = bottom;
  report->font = TReportFont{"Arial", 8};
  return report;
}

// ---- Business cards ----

constexpr std::array<double, 5> kRowTops = {0, 50.0, 100.3, 150.3, 200.6};
constexpr std::array<double, 2> kRightEdges = {84.7, 174.7};
constexpr std::array<double, 2> kLogoLefts = {4.2, 94.2};
// Where each column's cards begin (the cutting guide stands at 88.6 mm): a
// card's lines stay between its left edge and its right text edge.
constexpr std::array<double, 2> kCardLefts = {1.0, 90.0};
// The vertical cutting guide between the two columns.
constexpr double kCuttingGuide = 88.6;
// The company line's design size: a company font of the settings' default
// size less six points would print it at 4 points.
constexpr double kCompanyPoints = 12;
// The smallest size a line too long for its card is shrunk to.
constexpr double kSmallestPoints = 5;

// One text line of a card: its name prefix, its place in the row, its text
// and its font.
struct TCardLine {
  const char* prefix;
  double top;
  double plainPaperRaise;  // the plain-paper form sets it this much higher
  QString TBusinessCardLines::*text;
  TReportFont (*font)(const TCardDetails&);
};

// The tax number, phone, mobile, e-mail, web and address lines.
TReportFont DetailFont(const TCardDetails& d) { return Resized(d.CoDetFont, -2); }

const TCardLine kCardLines[] = {
    {"T", 3.7, 0.6, &TBusinessCardLines::Company,
     [](const TCardDetails& d) {
       TReportFont font = Resized(d.CoFont, -6);
       font.size = std::max(font.size, kCompanyPoints);
       return font;
     }},
    {"D", 10.1, 0.6, &TBusinessCardLines::Services,
     [](const TCardDetails& d) { return Resized(d.ServicesFont, -1); }},
    {"N", 14.6, 0, &TBusinessCardLines::Name, [](const TCardDetails& d) { return Resized(d.OwnerFont, 4); }},
    {"A", 21.7, 0, &TBusinessCardLines::TaxNumber, DetailFont},
    {"P", 26.5, 0, &TBusinessCardLines::Phone, DetailFont},
    {"M", 31.2, 0, &TBusinessCardLines::Mobile, DetailFont},
    {"E", 36.2, 0, &TBusinessCardLines::Email, DetailFont},
    {"W", 41.0, 0, &TBusinessCardLines::Web, DetailFont},
    {"Ad", 46.0, 0, &TBusinessCardLines::Address, DetailFont},
};

// The elements one card shows, in the order of kCardLines.
struct TCardElements {
  std::array<TReportLabel*, std::size(kCardLines)> lines{};
  TReportImage* logo = nullptr;
};

void AddCuttingGuides(TReportBand& band, double width) {
  auto& frame = band.Add<TReportShape>("Frame", 0, 0, width, band.height);
  frame.shape = TShapeKind::Rectangle;
  const double kGuide = 2.1;
  const std::pair<double, QColor> rules[] = {
      {50.5, Qt::gray}, {100.8, Qt::gray}, {151.1, Qt::gray}, {201.3, Qt::black}};
  int n = 0;
  for (const auto& [y, colour] : rules) {
    // The line runs through the middle of its shape: the shape is centred on it.
    auto& rule = band.Add<TReportShape>("HLine" + std::to_string(++n), 0, y - kGuide / 2, width, kGuide);
    rule.shape = TShapeKind::HorizontalLine;
    rule.penColor = colour;
  }
  const double kVertical = 2.6;
  auto& cut = band.Add<TReportShape>("VLine", kCuttingGuide - kVertical / 2, 0, kVertical, band.height);
  cut.shape = TShapeKind::VerticalLine;
  cut.penColor = Qt::gray;
}

}  // namespace

TCardDetails CardDetailsOf(TMainForm& form) {
  TCardDetails d;
  const std::pair<QString TCardDetails::*, const QLineEdit*> texts[] = {
      {&TCardDetails::OwnerName, form.OwnerName}, {&TCardDetails::Co, form.Co},
      {&TCardDetails::Services, form.Services},   {&TCardDetails::ABN, form.ABN},
      {&TCardDetails::HPhone, form.HPhone},       {&TCardDetails::WPhone, form.WPhone},
      {&TCardDetails::MPhone, form.MPhone},       {&TCardDetails::Email, form.Email},
      {&TCardDetails::Web, form.Web},             {&TCardDetails::Addr1, form.Addr1},
      {&TCardDetails::Addr6, form.Addr6},         {&TCardDetails::Addr3, form.Addr3},
      {&TCardDetails::Addr4, form.Addr4},         {&TCardDetails::Addr5, form.Addr5}};
  for (const auto& [member, edit] : texts) d.*member = TextOf(edit);
  FontOf(form.Co, d.CoFont);
  FontOf(form.Services, d.ServicesFont);
  FontOf(form.OwnerName, d.OwnerFont);
  FontOf(form.CoDet, d.CoDetFont);
  if (form.ABN != nullptr) d.ABNColour = desktop::ui::FontColour(form.ABN);
  d.ProgramFolder = form.ProgramFolder;
  return d;
}

TBusinessCardLines BusinessCardLines(const TCardDetails& d) {
  TBusinessCardLines l;
  l.Company = d.Co;
  l.Services = d.Services;
  l.Name = d.OwnerName;
  // The card's own heading, whatever heading the settings give the tax number.
  if (!d.ABN.isEmpty()) l.TaxNumber = "ABN : " + d.ABN;
  if (!d.HPhone.isEmpty()) l.Phone = "H:" + d.HPhone;
  if (!d.WPhone.isEmpty()) l.Phone += "  W:" + d.WPhone;
  if (!d.MPhone.isEmpty()) l.Mobile = "Mobile " + d.MPhone;
  l.Email = d.Email;
  l.Web = d.Web;
  l.Address = d.Addr1 + " " + d.Addr6 + " " + d.Addr3 + " " + d.Addr4 + " " + d.Addr5;
  return l;
}

std::unique_ptr<TReport> BuildBusinessCards(const TCardDetails& details, bool cuttingGuides) {
  std::unique_ptr<TReport> report = CardSheet("Business Cards", 21, 15, 15, 21);
  TReportBand& band = report->AddBand(TBandKind::Title, 260.1, "TitleBand1");
  // The right-hand cards' text edge stands 0.7 mm past the page's right
  // margin in the card stock's geometry, on the cutting frame's right side:
  // it keeps the left-hand cards' room from their cut (3.9 mm) inside the
  // printable width, so the lines end clear of the border.
  const double inset = kCuttingGuide - kRightEdges[0];
  const std::array<double, 2> rightEdges = {kRightEdges[0],
                                            std::min(kRightEdges[1], report->UsableWidth() - inset)};
  if (cuttingGuides) AddCuttingGuides(band, report->UsableWidth());
  std::vector<TCardElements> cards;
  int number = 0;
  for (double rowTop : kRowTops) {
    for (size_t column = 0; column < 2; ++column) {
      const std::string n = std::to_string(++number);
      TCardElements card;
      for (size_t i = 0; i < std::size(kCardLines); ++i) {
        const TCardLine& line = kCardLines[i];
        const double top = rowTop + line.top - (cuttingGuides ? line.plainPaperRaise : 0);
        auto& label = band.Add<TReportLabel>(line.prefix + n, 0, top, rightEdges[column], 5);
        label.alignment = Qt::AlignRight;
        label.autoSize = true;
        label.transparent = true;
        card.lines[i] = &label;
      }
      card.logo = &band.Add<TReportImage>("L" + n, kLogoLefts[column], rowTop + 14.8, 39.7, 29.9);
      cards.push_back(card);
    }
  }
  report->beforePrint = [cards, details, rightEdges](TReport&, bool&) {
    const TBusinessCardLines texts = BusinessCardLines(details);
    for (size_t c = 0; c < cards.size(); ++c) {
      const TCardElements& card = cards[c];
      const double room = rightEdges[c % 2] - kCardLefts[c % 2];
      for (size_t i = 0; i < std::size(kCardLines); ++i) {
        const QString text = texts.*kCardLines[i].text;
        TReportFont font = kCardLines[i].font(details);
        // A line longer than its card is set smaller rather than run into
        // the next card or off the page.
        const double width = TextWidthMm(text, ToQFont(font));
        if (width > room) font.size = std::max(kSmallestPoints, std::floor(font.size * room / width * 10) / 10);
        card.lines[i]->caption = Std(text);
        card.lines[i]->font = font;
      }
      card.logo->LoadFromFile(Std(details.ProgramFolder + "Logo.JPG"));
    }
  };
  return report;
}

// ---- ID cards ----

namespace {

constexpr double kCardWidth = 90;
constexpr double kCardHeight = 50.3;
// Room for the bar code from its left edge to the card's right edge.
constexpr double kBarCodeRoom = kCardWidth - 31.8 - 2;

struct TIDCardElements {
  TReportImage* Pix = nullptr;
  TReportLabel *CoLab = nullptr, *NameLab = nullptr, *Haddress = nullptr, *Hcity = nullptr, *Hstate = nullptr,
               *Hzip = nullptr, *DOB = nullptr, *ID = nullptr;
  TReportBarcode39* BarCode = nullptr;
  TReportImage* Logo2 = nullptr;

  std::vector<TReportElement*> All() const {
    return {Pix, CoLab, NameLab, Haddress, Hcity, Hstate, Hzip, DOB, ID, BarCode, Logo2};
  }
};

TReportLabel& CardText(TReportBand& band, const std::string& name, double x, double y, TReportFont font) {
  auto& label = band.Add<TReportLabel>(name, x, y, 50, 5);
  label.autoSize = true;
  label.transparent = true;
  label.font = std::move(font);
  return label;
}

TIDCardElements AddIDCard(TReportBand& band, double left, const std::string& suffix) {
  TIDCardElements c;
  const TReportFont small{"Arial", 8};
  c.Pix = &band.Add<TReportImage>("Pix" + suffix, left + 6.3, 4.2, 19.8, 26.5);
  c.CoLab = &CardText(band, "CoLab" + suffix, left + 31.8, 4.2, {"Georgia", 9, true, true});
  c.NameLab = &CardText(band, "NameLab" + suffix, left + 31.8, 9.8, {"Georgia", 11, true, true});
  c.Haddress = &CardText(band, "Haddress" + suffix, left + 31.8, 15.6, small);
  c.Hcity = &CardText(band, "Hcity" + suffix, left + 31.8, 21.2, small);
  c.Hstate = &CardText(band, "Hstate" + suffix, left + 31.8, 27.0, small);
  c.Hzip = &CardText(band, "Hzip" + suffix, left + 31.8, 32.8, small);
  c.Hzip->alignment = Qt::AlignRight;
  c.DOB = &CardText(band, "DOB" + suffix, left + 6.3, 32.8, small);
  c.ID = &CardText(band, "ID" + suffix, left + 6.3, 39.7, {"Georgia", 11, true});
  c.BarCode = &band.Add<TReportBarcode39>("BarCode" + suffix, left + 31.8, 39.7, kBarCodeRoom, 6.4);
  c.BarCode->font = TReportFont{"Arial", 18};
  c.Logo2 = &band.Add<TReportImage>("Logo2" + suffix, left + 61.6, 20.1, 22.2, 16.7);
  return c;
}

QString FieldText(platform::data::TDataSet* set, const char* field) {
  if (set == nullptr) return {};
  platform::data::TField* f = set->FieldByName(field);
  return ToQString(f->IsBlob() ? f->AsString() : f->DisplayText());
}

// The width of a narrow bar that keeps the code on the card, but never so
// thin that a scanner loses it.
double NarrowFor(const std::string& code) {
  const double units = static_cast<double>(code.size()) * 16 - 1;  // 15 per character, 1 between
  return std::clamp(kBarCodeRoom / units, 0.19, 0.3);
}

// Fills one card from the current record of `set` (null: a card without a contact).
void FillIDCard(const TIDCardElements& c, platform::data::TDataSet* set, const TCardDetails& d) {
  for (TReportElement* e : c.All()) e->enabled = true;
  c.CoLab->caption = Std(d.Co);
  c.NameLab->caption = Std(FieldText(set, "FirstName") + " " + FieldText(set, "Surname"));
  c.CoLab->font.color = d.CoFont.color;
  c.NameLab->font.color = d.OwnerFont.color;
  const std::pair<TReportLabel*, const char*> address[] = {
      {c.Haddress, "Haddress"}, {c.Hcity, "Hcity"}, {c.Hstate, "Hstate"}, {c.Hzip, "Hzip"}};
  for (const auto& [label, field] : address) {
    label->caption = Std(FieldText(set, field));
    label->font.color = d.ABNColour;
  }
  const QString id = FieldText(set, "ID");
  c.ID->caption = Std(id);
  c.BarCode->text.clear();
  if (!id.isEmpty()) {
    std::string symbols;
    const std::string data = set->FieldByName("ID")->AsString();
    // An ID the code cannot carry prints as text, as without the bar-code font.
    c.BarCode->text = "*" + (Code39Symbols(data, symbols) ? symbols : data) + "*";
    c.BarCode->narrow = NarrowFor(c.BarCode->text);
  }
  const QString dob = FieldText(set, "DOB");
  c.DOB->caption = dob.isEmpty() ? std::string() : Std("DOB " + dob);
  c.Pix->Clear();
  if (set != nullptr) {
    const std::string bytes = set->FieldByName("Pix")->AsString();
    QImage picture;
    if (!bytes.empty() &&
        picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())))
      c.Pix->SetPicture(picture);
  }
  c.Logo2->LoadFromFile(Std(d.ProgramFolder + "Logo.JPG"));
}

}  // namespace

std::unique_ptr<TReport> BuildIDCards(const TCardDetails& details, platform::data::TDataSet* names) {
  std::unique_ptr<TReport> report = CardSheet("ID Card", 24, 15, 15, 18.5);
  report->printIfEmpty = true;
  report->dataSet = names;
  // One band is one row of two cards (see SheetRows.h).
  TReportBand& row = report->AddBand(TBandKind::Detail, kCardHeight, "DetailBand1");
  const std::array<TIDCardElements, 2> cards = {AddIDCard(row, 0, ""), AddIDCard(row, kCardWidth, "R")};
  row.beforePrint = [cards, details, names](TReportBand&, bool&) {
    FillSheetRow(
        names, static_cast<int>(cards.size()),
        [&](int column, bool onRecord) { FillIDCard(cards[column], onRecord ? names : nullptr, details); },
        [&](int column) {
          for (TReportElement* e : cards[column].All()) e->enabled = false;
        });
  };
  return report;
}

void RegisterCards() {
  for (const char* reportClass : {"TBusCdForm", "TBusCdForm2"}) {
    const bool guides = std::string_view(reportClass) == "TBusCdForm2";
    TReportLauncher::RegisterFactory(reportClass, [guides](TReportContext& context) {
      return BuildBusinessCards(CardDetailsOf(context.Form), guides);
    });
  }
  TReportLauncher::RegisterFactory("TIDCardForm", [](TReportContext& context) {
    return BuildIDCards(CardDetailsOf(context.Form), context.DataSet);
  });
}

}  // namespace mavrel::reports
