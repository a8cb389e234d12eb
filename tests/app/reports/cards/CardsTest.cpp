// Business cards and ID cards: the lines the cards print, the sheets as the
// launcher makes them from the Office page and the contacts view (written as
// PDFs and read back with poppler's tools and a bar-code reader), and the
// bar codes' symbols.
#include <QBuffer>
#include <QLineEdit>
#include <algorithm>
#include <sstream>
#include <tuple>

#include "app/reports/Cards.h"
#include "desktop/report/Code39.h"
#include "tests/app/reports/ReportsFixture.h"

namespace mavrel::test {
namespace {

using desktop::report::TDisplayItem;
using desktop::report::TReportDocument;

TEST(Code39Symbols, PlainDataStaysAndAnyOtherIsFullAscii) {
  const struct {
    const char* data;
    const char* symbols;
  } cases[] = {
      {"AB-12. 3", "AB-12. 3"},  // what the bar-code font printed
      {"", ""},
      {"ab", "+A+B"},
      {"Ab", "A+B"},
      {"A$B", "A/DB"},  // in the code's 43, but a reader in Full ASCII takes "$" as a shift
      {"a+b/c%", "+A/K+B/O+C/E"},
      {"x_y", "+X%O+Y"},
      {"@`~", "%V%W%S"},
      {"a:b;", "+A/Z+B%F"},
  };
  for (const auto& c : cases) {
    std::string symbols = "junk";
    ASSERT_TRUE(desktop::report::Code39Symbols(c.data, symbols)) << c.data;
    EXPECT_EQ(symbols, c.symbols) << c.data;
    std::vector<double> runs;
    EXPECT_TRUE(desktop::report::EncodeCode39("*" + symbols + "*", 0.3, runs)) << c.data;
  }
  std::string symbols = "junk";
  EXPECT_FALSE(desktop::report::Code39Symbols("caf\xe9", symbols));
  EXPECT_TRUE(symbols.empty());
}

TEST(BusinessCardLines, PhoneTaxMobileAndAddressLines) {
  const struct {
    const char *hPhone, *wPhone, *mPhone, *abn;
    const char *phone, *mobile, *tax;
  } cases[] = {
      {"", "02 9000", "", "", "  W:02 9000", "", ""},
      {"03 111", "", "0400", "11 222", "H:03 111", "Mobile 0400", "ABN : 11 222"},
      {"03 111", "02 9000", "", "", "H:03 111  W:02 9000", "", ""},
      {"", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    reports::TCardDetails d;
    d.HPhone = c.hPhone;
    d.WPhone = c.wPhone;
    d.MPhone = c.mPhone;
    d.ABN = c.abn;
    const reports::TBusinessCardLines l = reports::BusinessCardLines(d);
    EXPECT_EQ(l.Phone.toStdString(), c.phone);
    EXPECT_EQ(l.Mobile.toStdString(), c.mobile);
    EXPECT_EQ(l.TaxNumber.toStdString(), c.tax);
  }
  reports::TCardDetails d;
  d.Addr1 = "PO Box 1";
  d.Addr4 = "TAS";
  EXPECT_EQ(reports::BusinessCardLines(d).Address.toStdString(), "PO Box 1   TAS ");
}

class CardsTest : public TReportsTest {
 public:
  // The Office page's details of a small firm.
  void FirmOnOffice(TMainForm& form) {
    form.Co->setText("HHH Quality");
    form.Services->setText("Audits");
    form.OwnerName->setText("Hana Hill");
    form.ABN->setText("11 222");
    form.HPhone->setText("");
    form.WPhone->setText("02 9000 1000");
    form.MPhone->setText("0400 111");
    form.Email->setText("hq@hhh.test");
    form.Web->setText("www.hhh.test");
  }
  static std::vector<const TDisplayItem*> Items(const TReportDocument& doc, TDisplayItem::Kind kind) {
    std::vector<const TDisplayItem*> out;
    for (const auto& page : doc.pages)
      for (const TDisplayItem& item : page.items)
        if (item.kind == kind) out.push_back(&item);
    return out;
  }
  // Rows (in mm from the page's top) of the dark and grey runs crossing the
  // column `xMm` of a page rendered at `dpi`, one per line, with the
  // darkest value of each.
  static std::vector<std::pair<double, int>> HorizontalLines(const QImage& page, double xMm, double dpi) {
    std::vector<std::pair<double, int>> lines;
    const int x = static_cast<int>(xMm * dpi / 25.4);
    int start = -1, darkest = 255;
    for (int y = 0; y <= page.height(); ++y) {
      const int v = y < page.height() ? qGray(page.pixel(x, y)) : 255;
      if (v < 200) {
        if (start < 0) start = y;
        darkest = std::min(darkest, v);
      } else if (start >= 0) {
        lines.push_back({(start + y - 1) / 2.0 * 25.4 / dpi, darkest});
        start = -1;
        darkest = 255;
      }
    }
    return lines;
  }
  QImage Render(const std::string& pdf, int dpi, int page = 1) {
    const std::string base = root_ + "/page" + std::to_string(dpi);
    const std::string p = std::to_string(page);
    Run("pdftoppm -r " + std::to_string(dpi) + " -png -singlefile -f " + p + " -l " + p + " '" + pdf + "' '" +
        base + "'");
    QImage image(QString::fromStdString(base + ".png"));
    EXPECT_FALSE(image.isNull());
    return image;
  }
  std::string Png(int dpi) const { return root_ + "/page" + std::to_string(dpi) + ".png"; }
  static QByteArray Picture(QColor colour) {
    QImage image(60, 80, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
  }
  // Contacts up to `total` in the demo's Names table, the added ones given
  // `extra` fields in turn.
  void ContactsUpTo(int total, const std::vector<std::map<std::string, std::string>>& extra) {
    std::vector<std::map<std::string, std::string>> more;
    for (int i = CountRecords("Names"); i < total; ++i) {
      const size_t k = more.size();
      std::map<std::string, std::string> contact = {
          {"Surname", "Card" + std::to_string(10 + k)}, {"FirstName", "Extra"}, {"Ref", std::to_string(100 + k)}};
      if (k < extra.size()) contact.insert(extra[k].begin(), extra[k].end());
      more.push_back(std::move(contact));
    }
    AddRecords("Names", more);
  }
  // Expands the Full ASCII pairs of Code 39 symbols to the characters they stand for.
  static std::string FullAscii(const std::string& symbols) {
    std::string out;
    for (size_t i = 0; i < symbols.size(); ++i) {
      const char c = symbols[i];
      if (std::string("+/%$").find(c) == std::string::npos || i + 1 == symbols.size()) {
        out += c;
        continue;
      }
      const char n = symbols[++i];
      if (c == '+') out += static_cast<char>(n - 'A' + 'a');
      else if (c == '$') out += static_cast<char>(n - 'A' + 1);
      else if (c == '/') out += n == 'Z' ? ':' : static_cast<char>(n - 'A' + '!');
      else if (n >= 'F' && n <= 'J') out += static_cast<char>(n - 'F' + ';');
      else if (n >= 'K' && n <= 'O') out += static_cast<char>(n - 'K' + '[');
      else if (n >= 'P' && n <= 'T') out += static_cast<char>(n - 'P' + '{');
      else out += n == 'U' ? '\0' : n == 'V' ? '@' : '`';
    }
    return out;
  }
  // The page (1-based) and the top left corner in mm of ID card `index` (0-based).
  static std::tuple<int, double, double> CardAt(int index) {
    const int onPage = index % 10;
    return {index / 10 + 1, 24 + (onPage % 2) * 90.0, 15 + (onPage / 2) * 50.3};
  }
};

TEST_F(CardsTest, TenIdenticalCardsFromTheOfficePage) {
  MakeDemo();
  WriteLogo();
  TMainForm& form = StartAs(1, 1, 1);
  form.AdminMode = "y";
  form.CoChange();
  FirmOnOffice(form);
  const reports::TCardDetails details = reports::CardDetailsOf(form);
  EXPECT_EQ(details.Web, "www.hhh.test");
  TReportDocument doc = reports::BuildBusinessCards(details, false)->Generate();
  ASSERT_EQ(doc.pages.size(), 1u);
  std::map<std::string, std::vector<const TDisplayItem*>> byLine;  // "P" -> the ten phone lines
  for (const TDisplayItem* item : Items(doc, TDisplayItem::Kind::Text)) {
    const std::string prefix = item->element.substr(0, item->element.find_first_of("0123456789"));
    byLine[prefix].push_back(item);
  }
  const std::map<std::string, std::string> expected = {
      {"T", "HHH Quality"},   {"D", "Audits"},       {"N", "Hana Hill"},    {"A", "ABN : 11 222"},
      {"P", "  W:02 9000 1000"}, {"M", "Mobile 0400 111"}, {"E", "hq@hhh.test"}, {"W", "www.hhh.test"}};
  for (const auto& [prefix, text] : expected) {
    ASSERT_EQ(byLine[prefix].size(), 10u) << prefix;
    for (const TDisplayItem* item : byLine[prefix]) {
      EXPECT_EQ(item->text.toStdString(), text) << item->element;
      // Right-aligned at the card's edge: 84.7 mm from the band's left, 3.9 mm
      // short of the cut between the columns; the right-hand cards keep the
      // same room from the frame's right side (174 mm, the printable width's end).
      const double edge = 21 + (item->rect.left() > 21 + 87 ? 174.0 - 3.9 : 84.7);
      EXPECT_NEAR(item->rect.left() + item->textWidth, edge, 0.05) << item->element;
    }
  }
  // Rows of two, five down: card n's company line in row (n-1)/2.
  const double rows[] = {0, 50.0, 100.3, 150.3, 200.6};
  for (const TDisplayItem* item : byLine["T"]) {
    const int n = std::stoi(item->element.substr(1));
    EXPECT_NEAR(item->rect.top(), 15 + rows[(n - 1) / 2] + 3.7, 0.01) << item->element;
    EXPECT_EQ(item->rect.left() > 21 + 87, n % 2 == 0) << item->element;
  }
  // The fonts follow the edits': company 6 points smaller (never below its
  // design size of 12), name 4 larger, details 2 smaller.
  EXPECT_DOUBLE_EQ(byLine["T"][0]->font.pointSizeF(), std::max(12.0, details.CoFont.size - 6));
  EXPECT_DOUBLE_EQ(byLine["N"][0]->font.pointSizeF(), details.OwnerFont.size + 4);
  EXPECT_DOUBLE_EQ(byLine["P"][0]->font.pointSizeF(), details.CoDetFont.size - 2);
  EXPECT_EQ(Items(doc, TDisplayItem::Kind::Image).size(), 10u);

  // The Diary page's button makes the same sheet.
  Launch("BusCardBtn");
  const std::string text = PdfText(LastPdf());
  EXPECT_EQ(LinesWith(text, "www.hhh.test").size(), 5u) << text;
  EXPECT_EQ(Pages(text).size(), 1u);
}

// Both sheets, rendered from their PDFs: every mark lies inside the page's
// margins (left 21, right 15, top 15, bottom 21 mm), the right-hand cards
// too, whatever the lengths of the lines; and the company name prints at a
// readable size with the program's default company font.
TEST_F(CardsTest, SheetsStayInsideThePageMarginsWithAReadableCompanyName) {
  MakeDemo();
  WriteLogo();
  TMainForm& form = StartAs(1, 1, 1);
  FirmOnOffice(form);
  QFont co = form.Co->font();
  co.setPointSize(10);  // the settings' default company size
  form.Co->setFont(co);
  TReportDocument doc = reports::BuildBusinessCards(reports::CardDetailsOf(form), false)->Generate();
  int companies = 0;
  for (const TDisplayItem* item : Items(doc, TDisplayItem::Kind::Text))
    if (item->element[0] == 'T') {
      ++companies;
      EXPECT_GE(item->font.pointSizeF(), 8.0) << item->element;
    }
  EXPECT_EQ(companies, 10);
  // Lines longer than a card.
  form.Co->setText("Hill Harbour Holdings Quality Assurance and Certification Services");
  form.Addr1->setText("Level 12, 345 Harbourside Boulevard");
  form.Addr6->setText("Southbank Business Park");
  form.Addr3->setText("Melbourne");
  form.Addr4->setText("VIC");
  form.Addr5->setText("Australia 3006");
  const int dpi = 100;
  auto px = [dpi](double mm) { return static_cast<int>(mm * dpi / 25.4); };
  for (const char* button : {"BusCardBtn", "BusCardBtn2"}) {
    SCOPED_TRACE(button);
    Launch(button);
    const QImage page = Render(LastPdf(), dpi);
    ASSERT_NEAR(page.width(), px(210), 2);
    if (const char* dir = getenv("MAVREL_SCREENSHOT_DIR"))
      page.save(QString::fromLocal8Bit(dir) + "/business-cards-" + button + ".png");
    // Half a millimetre is left to the smoothing of a glyph's edge.
    const QRect inside(QPoint(px(21 - 0.5), px(15 - 0.5)), QPoint(px(210 - 15 + 0.5), px(297 - 21 + 0.5)));
    int outside = 0;
    QPoint first;
    for (int y = 0; y < page.height(); ++y)
      for (int x = 0; x < page.width(); ++x)
        if (qGray(page.pixel(x, y)) < 235 && !inside.contains(x, y)) {
          if (outside++ == 0) first = QPoint(x, y);
        }
    EXPECT_EQ(outside, 0) << "first at " << first.x() * 25.4 / dpi << " mm, " << first.y() * 25.4 / dpi << " mm";
  }
}

TEST_F(CardsTest, WebAddressIsKeptWithTheOtherOfficeDetails) {
  MakeDemo();
  TMainForm& form = StartAs(1, 1, 1);
  ASSERT_NE(form.findChild<QLineEdit*>("Web"), nullptr);
  form.Web->setText("www.hhh.test");
  ASSERT_TRUE(form.Settings().SaveRegistry());
  TShellSettings stored;
  stored.LoadRegistry(QString::fromStdString(home_));
  EXPECT_EQ(stored.Web, "www.hhh.test");
  // Shown again in the edit, in the font of the other details.
  form.Web->clear();
  form.Settings().Web = "www.again.test";
  form.ShowOfficeSettings();
  EXPECT_EQ(form.Web->text(), "www.again.test");
  EXPECT_EQ(form.Web->font().family(), form.CoDet->font().family());
}

TEST_F(CardsTest, EmptyOfficeDetailsLeaveLogosAndBlankLines) {
  reports::TCardDetails empty;
  empty.ProgramFolder = QString::fromStdString(home_);
  WriteLogo();
  TReportDocument doc = reports::BuildBusinessCards(empty, true)->Generate();
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(Items(doc, TDisplayItem::Kind::Image).size(), 10u);
  const auto texts = Items(doc, TDisplayItem::Kind::Text);
  EXPECT_EQ(texts.size(), 10u);  // the address lines of four blanks
  for (const TDisplayItem* item : texts) EXPECT_EQ(item->text.toStdString(), "    ") << item->element;

  // A missing logo ends the sheet with the file's name.
  std::filesystem::remove(home_ + "logo.jpg");
  try {
    reports::BuildBusinessCards(empty, false)->Generate();
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Logo.JPG"), std::string::npos) << e.what();
  }
}

TEST_F(CardsTest, IDCardsWithoutContactsPrintOneCardOfTheCompany) {
  reports::TCardDetails details;
  details.Co = "HHH Quality";
  details.ProgramFolder = QString::fromStdString(home_);
  WriteLogo();
  TReportDocument doc = reports::BuildIDCards(details, nullptr)->Generate();
  ASSERT_EQ(doc.pages.size(), 1u);
  std::vector<std::string> texts;
  for (const TDisplayItem* item : Items(doc, TDisplayItem::Kind::Text))
    if (!item->text.trimmed().isEmpty()) texts.push_back(item->element + "=" + item->text.toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"CoLab=HHH Quality"}));
  EXPECT_TRUE(Items(doc, TDisplayItem::Kind::Bars).empty());
  EXPECT_EQ(Items(doc, TDisplayItem::Kind::Image).size(), 1u);  // the logo of the one card
}

TEST_F(CardsTest, PlainPaperSheetHasItsCuttingGuidesOnTheRaster) {
  MakeDemo();
  WriteLogo();
  TMainForm& form = StartAs(1, 1, 1);
  FirmOnOffice(form);
  Launch("BusCardBtn2");
  const QImage page = Render(LastPdf(), 150);
  // Down a column 2 mm inside the frame's left edge, clear of the cards.
  const std::vector<std::pair<double, int>> lines = HorizontalLines(page, 21 + 2, 150);
  const double expected[] = {15, 15 + 50.5, 15 + 100.8, 15 + 151.1, 15 + 201.3, 15 + 260.1};
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NEAR(lines[i].first, expected[i], 0.4) << i;
    const bool grey = i >= 1 && i <= 3;
    if (grey) {
      EXPECT_GT(lines[i].second, 60) << i;
      EXPECT_LT(lines[i].second, 190) << i;
    } else {
      EXPECT_LT(lines[i].second, 60) << i;
    }
  }
  // The vertical guide: grey at 88.6 mm across the band's full height.
  const int y = static_cast<int>((15 + 25.0) * 150 / 25.4);
  int darkest = 255;
  double at = 0;
  for (int x = static_cast<int>((21 + 86.0) * 150 / 25.4); x < static_cast<int>((21 + 91.0) * 150 / 25.4); ++x)
    if (qGray(page.pixel(x, y)) < darkest) {
      darkest = qGray(page.pixel(x, y));
      at = x * 25.4 / 150;
    }
  EXPECT_NEAR(at, 21 + 88.6, 0.4);
  EXPECT_GT(darkest, 60);
  EXPECT_LT(darkest, 190);
}

TEST_F(CardsTest, ElevenContactsGiveTwoSheetsFilledRowByRow) {
  MakeDemo();
  WriteLogo();
  ContactsUpTo(11, {});
  TMainForm& form = StartAs(1, 1, 1);
  form.AdminMode = "y";
  form.CoChange();
  FirmOnOffice(form);
  // The names in the view's order.
  std::vector<std::string> names;
  platform::data::TDataSet* view = form.Data().Names;
  for (view->First(); !view->Eof(); view->Next())
    names.push_back(view->FieldByName("FirstName")->AsString() + " " + view->FieldByName("Surname")->AsString());
  ASSERT_EQ(names.size(), 11u);
  Launch("OtherRptCombo", 0);
  const std::vector<std::string> pages = Pages(PdfText(LastPdf()));
  ASSERT_EQ(pages.size(), 2u);
  auto count = [](const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(pages[0], "HHH Quality"), 10u);
  EXPECT_EQ(count(pages[1], "HHH Quality"), 1u);
  // Left, right, then down: row r holds the view's records 2r and 2r+1.
  std::vector<std::string> shown;
  for (const std::string& page : pages) {
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::pair<size_t, std::string>> onLine;
      for (const std::string& name : names)
        if (size_t at = line.find(name); at != std::string::npos) onLine.push_back({at, name});
      std::sort(onLine.begin(), onLine.end());
      for (const auto& [at, name] : onLine) shown.push_back(name);
    }
  }
  EXPECT_EQ(shown, names);
  // The last card stands alone in the left column of the second sheet.
  const std::vector<std::string> last = LinesWith(pages[1], names.back());
  ASSERT_EQ(last.size(), 1u);
}

TEST_F(CardsTest, BarCodesReadBackAndCardsShowOnlyWhatTheContactHas) {
  MakeDemo();
  WriteLogo();
  // The IDs "ab" and "AB", distinct at sign-in, must not scan alike.
  const std::string photo = Picture(QColor(20, 90, 200)).toStdString();
  ContactsUpTo(11, {{{"ID", "ab"}, {"Pix", photo}, {"DOB", "1990-02-01"}},
                    {{"ID", "AB"}},
                    {{"ID", "X-1.2"}, {"Pix", photo}},
                    {{"ID", "q$7/z"}}});
  TMainForm& form = StartAs(1, 1, 1);
  form.AdminMode = "y";
  FirmOnOffice(form);
  std::vector<std::string> ids;
  int withPhoto = -1, withoutPhoto = -1, index = 0;
  platform::data::TDataSet* view = form.Data().Names;
  for (view->First(); !view->Eof(); view->Next(), ++index) {
    if (const std::string id = view->FieldByName("ID")->AsString(); !id.empty()) ids.push_back(id);
    int& slot = view->FieldByName("Pix")->AsString().empty() ? withoutPhoto : withPhoto;
    if (slot < 0) slot = index;
  }
  ASSERT_EQ(index, 11);
  Launch("OtherRptCombo", 0);
  const std::string pdf = LastPdf();
  std::vector<std::string> read;
  for (int page = 1; page <= 2; ++page) {
    Render(pdf, 300, page);
    // The reader's own Full ASCII option is not honoured by every zbar
    // build: the raw symbols are read and expanded here.
    std::istringstream in(Run("zbarimg -q --raw '" + Png(300) + "'"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) read.push_back(FullAscii(line));
  }
  std::sort(read.begin(), read.end());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(read, ids);
  EXPECT_NE(std::find(read.begin(), read.end(), "ab"), read.end());
  EXPECT_NE(std::find(read.begin(), read.end(), "AB"), read.end());

  // One date of birth on the sheets, in the short date format.
  const std::string text = PdfText(pdf);
  const std::vector<std::string> dob = LinesWith(text, "DOB");
  ASSERT_EQ(dob.size(), 1u) << text;
  EXPECT_NE(dob[0].find("DOB 01/02/1990"), std::string::npos) << dob[0];

  // The photo area shows the contact's picture, and stays white without one.
  ASSERT_GE(withPhoto, 0);
  ASSERT_GE(withoutPhoto, 0);
  for (const auto& [card, dark] : {std::pair{withPhoto, true}, std::pair{withoutPhoto, false}}) {
    const auto [page, left, top] = CardAt(card);
    const QImage raster = Render(pdf, 72, page);
    const int gray = qGray(raster.pixel(static_cast<int>((left + 6.3 + 10) * 72 / 25.4),
                                        static_cast<int>((top + 4.2 + 13) * 72 / 25.4)));
    if (dark) EXPECT_LT(gray, 200) << card;
    else EXPECT_EQ(gray, 255) << card;
  }
}

}  // namespace
}  // namespace mavrel::test
