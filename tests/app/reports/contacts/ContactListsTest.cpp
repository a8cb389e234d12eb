// The contact lists as the Clients and Admin pages make them: the page's
// selection and order with the selection named under the letterhead, the
// joined name and address labels, the spare totals, the password list kept
// to the administrator and to paper, and every list on the demo data
// previewed, printed and (the password list aside) saved.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <set>

#include "app/reports/ContactLists.h"
#include "platform/data/DateTime.h"
#include "desktop/report/ReportError.h"
#include "desktop/report/ReportPreview.h"
#include "tests/app/reports/ReportsFixture.h"
#include "tests/platform/data/TestDataSet.h"

namespace mavrel::test {
namespace {

using desktop::report::TBandKind;
using desktop::report::TDisplayItem;
using desktop::report::TReportDocument;
using reports::FindContactTemplate;

// Keeps the generated pages instead of showing or writing them.
class TKeptPages : public desktop::report::TReportPresenter {
 public:
  // Present and Print both append the document they are handed, so a launch adds one entry
  // whichever of the two the launcher calls; the tests count entries before and after each launch.
  void Present(const desktop::report::TReport&, TReportDocument document) override {
    documents.push_back(std::move(document));
  }
  void Print(const desktop::report::TReport&, TReportDocument document) override {
    documents.push_back(std::move(document));
  }
  // Kept in launch order, so back() is the most recent launch's pages.
  std::vector<TReportDocument> documents;
};

// The launcher row of each list.
struct TListRow {
  const char* reportClass;
  const char* control;
  // -1 marks a control launched without an item; any other value is the combo's item index handed
  // to Launch.
  int item;
};
// Eight lists; the three on OtherRptCombo differ only in item index. Each test below walks the
// whole table, so a new list needs only a row here.
const TListRow kRows[] = {{"THomeForm", "HomeRptCombo", 0},   {"TWorkForm", "WorkRptCombo", 0},
                          {"TPhoneForm", "OtherRptCombo", 1}, {"TPhoneNoteForm", "OtherRptCombo", 2},
                          {"TSpareForm", "OtherRptCombo", 4}, {"TCoListForm", "WorkRptCombo", 1},
                          {"TListingForm", "ListingBtn", -1}, {"TAdminPWForm", "Admin1Btn", -1}};

class ContactListsTest : public TReportsTest {
 public:
  // The presenter is set for the rest of the test, so every later launch lands in kept_ until
  // another SetReportPresenter call replaces it, as the password test does with presenter_.
  void KeepPages() {
    kept_ = std::make_shared<TKeptPages>();
    desktop::report::SetReportPresenter(kept_);
  }
  // The texts one element printed, over every page, in order.
  static std::vector<std::string> Texts(const TReportDocument& document, const std::string& element) {
    std::vector<std::string> out;
    for (const auto& page : document.pages)
      for (const TDisplayItem& item : page.items)
        if (item.kind == TDisplayItem::Kind::Text && item.element == element) out.push_back(item.text.toStdString());
    return out;
  }
  // The tops (mm) of one element's items on the first page.
  static std::vector<double> Tops(const TReportDocument& document, const std::string& element) {
    std::vector<double> out;
    // Only page one is read, so the pitch checks rely on all their records fitting on the first
    // page.
    for (const TDisplayItem& item : document.pages.at(0).items)
      if (item.kind == TDisplayItem::Kind::Text && item.element == element) out.push_back(item.rect.top());
    return out;
  }
  // The Clients page showing its tagged contacts in Ref order.
  static void ShowTagged(TMainForm& form) {
    form.NamesSel->setCurrentIndex(1);
    form.NamesCombo->setCurrentIndex(18);
    form.NamesFilter->setText("y");
    // NamesSelChange applies the three settings; the lists then name the selection as "Tag = y"
    // sorted by Ref.
    form.NamesSelChange();
  }
  // A text with every run of blanks made one (the PDF's text may differ there).
  static std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text)
      if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    return out;
  }
  // Only the company and the program folder are set; the folder is home_, where WriteLogo leaves
  // the logo the letterhead reads.
  reports::TOfficeDetails Office() {
    reports::TOfficeDetails office;
    office.Co = "HHH Quality";
    office.ProgramFolder = QString::fromStdString(home_);
    return office;
  }
  std::shared_ptr<TKeptPages> kept_;
};

// Contacts with the fields the joined labels and the spare totals read.
std::unique_ptr<platform::data::testing::TTestDataSet> Contacts(
    const std::vector<std::vector<std::string>>& rows) {
  auto ds = std::make_unique<platform::data::testing::TTestDataSet>();
  // Row values fill fields by position in this order, then Integr and Numbr as the ninth and
  // tenth, so a row's tenth value lands in Numbr.
  const char* names[] = {"FirstName", "Surname", "Haddress", "Hsuburb", "Hcity", "Hstate", "Hzip", "Notes"};
  for (const char* n : names)
    ds->AddColumn(n, std::string(n) == "Notes" ? platform::data::ftMemo : platform::data::ftString, 60);
  ds->AddColumn("Integr", platform::data::ftSmallint);
  ds->AddColumn("Numbr", platform::data::ftFloat);
  // Every other field a list prints, left empty.
  std::set<std::string> more;
  for (const auto& list : reports::ContactTemplates())
    for (const auto& c : list.Columns)
      for (const std::string& f : c.Joined.empty() ? std::vector<std::string>{c.Column.Field} : c.Joined) more.insert(f);
  for (const char* n : names) more.erase(n);
  for (const char* n : {"Integr", "Numbr"}) more.erase(n);
  // Fields already added above are erased first, so no column is added twice.
  for (const std::string& n : more) ds->AddColumn(n, platform::data::ftString, 60);
  ds->Open();
  for (const auto& row : rows) {
    ds->Append();
    for (size_t i = 0; i < row.size(); ++i)
      if (!row[i].empty()) ds->FieldByNumber(static_cast<int>(i) + 1)->SetAsString(row[i]);
    ds->Post();
  }
  // Rewound so a report built on the set starts from its first record.
  ds->First();
  return ds;
}

TEST(SpareNumberText, ThousandsAndTwoDecimalsInTheRegionalSeparators) {
  // FormatSettings is shared state; it is restored after the loop so later tests see the same
  // separators.
  const platform::data::TFormatSettings saved = platform::data::FormatSettings();
  struct TCase {
    double value;
    char thousands, decimal;
    const char* text;
  };
  // Nine significant digits are kept before two decimals: 12345678.456 rounds to 12345678.5 and
  // prints "12,345,678.50"; ten digits (1234567890) switch to exponent form.
  const TCase cases[] = {
      {1234.5, ',', '.', "1,234.50"},          {0, ',', '.', "0.00"},
      {-1234.5, ',', '.', "-1,234.50"},        {0.004, ',', '.', "0.00"},
      {1234567.891, ',', '.', "1,234,567.89"}, {12345678.456, ',', '.', "12,345,678.50"},  // 9 digits kept
      {999999999.4, ',', '.', "999,999,999.00"}, {1234567890, ',', '.', "1.23456789E9"},
      {-25000000000.0, ',', '.', "-2.5E10"},   {1234.5, '.', ',', "1.234,50"},
      {HUGE_VAL, ',', '.', "INF"},  // a sum past the largest double
  };
  for (const TCase& c : cases) {
    platform::data::FormatSettings().ThousandSeparator = c.thousands;
    platform::data::FormatSettings().DecimalSeparator = c.decimal;
    // The separators follow the case, so "1.234,50" swaps both roles.
    EXPECT_EQ(reports::SpareNumberText(c.value), c.text) << c.value;
  }
  platform::data::FormatSettings() = saved;
}

TEST_F(ContactListsTest, JoinedLabelsKeepTheirBlanksStayInTheirColumnAndNotesGrowTheirChildBand) {
  WriteLogo();
  auto ds = Contacts({{"Ann", "Brennan", "12 Main St", "", "Hobart", "TAS", "7000"},
                      {"", "Okafor", "", "", "", "", ""},
                      {"Maximilian", "Vandenberghe-Oppenheimer", "1", "2", "3", "4", "5"}});
  auto home = reports::BuildContactReport(*FindContactTemplate("THomeForm"), Office(), ds.get(), {});
  const TReportDocument doc = home->Generate();
  const std::vector<std::string> names = Texts(doc, "NameLab");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "Ann Brennan");
  // FirstName and Surname join with one blank even when the first name is empty, giving " Okafor".
  EXPECT_EQ(names[1], " Okafor");
  // Five address fields join with blanks: the empty suburb leaves "Main St  Hobart", and five
  // empty fields leave four blanks.
  EXPECT_EQ(Texts(doc, "Haddress"), (std::vector<std::string>{"12 Main St  Hobart TAS 7000", "    ", "1 2 3 4 5"}));
  // The long name is cut inside its 37.3 mm column.
  EXPECT_EQ(std::string("Maximilian Vandenberghe-Oppenheimer").rfind(names[2], 0), 0u);
  EXPECT_LT(names[2].size(), 30u);
  for (const auto& item : doc.pages[0].items)
    if (item.element == "NameLab") {
      EXPECT_LE(item.textWidth, 37.3);
    }

  // Each record's lines stand one detail (and child) band apart: an empty
  // memo keeps the child band at its height, a long one grows it.
  struct TCase {
    const char* reportClass;
    double pitch;
  };
  // The pitch is the gap between consecutive NameLab tops; for TPhoneNoteForm and TCoListForm it
  // includes a child band of 7.9 or 5.8 mm.
  for (const TCase& c : {TCase{"THomeForm", 6.3}, TCase{"TWorkForm", 7.1}, TCase{"TPhoneForm", 6.1},
                         TCase{"TPhoneNoteForm", 6.1 + 7.9}, TCase{"TCoListForm", 6.1 + 5.8}}) {
    SCOPED_TRACE(c.reportClass);
    auto report = reports::BuildContactReport(*FindContactTemplate(c.reportClass), Office(), ds.get(), {});
    const std::vector<double> tops = Tops(report->Generate(), "NameLab");
    ASSERT_EQ(tops.size(), 3u);
    EXPECT_NEAR(tops[1] - tops[0], c.pitch, 0.01);
    EXPECT_NEAR(tops[2] - tops[1], c.pitch, 0.01);
  }
  std::string memo;
  // Six lines ending in "\n", printed as six Notes items.
  for (int i = 0; i < 6; ++i) memo += "Line of the notes " + std::to_string(i) + "\n";
  auto noted = Contacts({{"Ann", "Brennan", "", "", "", "", "", memo}, {"Ken", "Tanaka"}});
  auto phoneNote = reports::BuildContactReport(*FindContactTemplate("TPhoneNoteForm"), Office(), noted.get(), {});
  const TReportDocument notes = phoneNote->Generate();
  const std::vector<double> tops = Tops(notes, "NameLab");
  ASSERT_EQ(tops.size(), 2u);
  // More than the base 6.1 mm pitch plus six lines at 3.5 mm each (27.1 mm).
  EXPECT_GT(tops[1] - tops[0], 6.1 + 6 * 3.5);
  EXPECT_EQ(Texts(notes, "Notes").size(), 6u);
}

TEST_F(ContactListsTest, SpareTotalsStartAtZeroWithEveryGeneration) {
  WriteLogo();
  // Set without restoring, so the totals below print with a comma and a point.
  platform::data::FormatSettings().ThousandSeparator = ',';
  platform::data::FormatSettings().DecimalSeparator = '.';
  auto ds = Contacts({{"Ann", "Brennan", "", "", "", "", "", "", "7", "1000.25"},
                      {"Ken", "Tanaka", "", "", "", "", "", "", "", ""},
                      {"Maria", "Lindqvist", "", "", "", "", "", "", "5", "234.25"}});
  // The three headings are printed as AlphHeading, IntegrHeading and NumbrHeading.
  const reports::TSpareHeadings headings{"Colour", "Count", "Price"};
  auto report = reports::BuildContactReport(*FindContactTemplate("TSpareForm"), Office(), ds.get(), {}, headings);
  // The same report runs twice: 7 + 5 = 12 and 1000.25 + 234.25 = 1,234.50 each time; totals
  // carried over would give 24 and 2,469.00 on the second run.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("generation " + std::to_string(run));
    const TReportDocument doc = report->Generate();
    EXPECT_EQ(Texts(doc, "Num"), std::vector<std::string>{"12"});
    EXPECT_EQ(Texts(doc, "Mon"), std::vector<std::string>{"1,234.50"});
    EXPECT_EQ(Texts(doc, "AlphHeading"), std::vector<std::string>{"Colour"});
    EXPECT_EQ(Texts(doc, "IntegrHeading"), std::vector<std::string>{"Count"});
    EXPECT_EQ(Texts(doc, "NumbrHeading"), std::vector<std::string>{"Price"});
  }
  // With no records there is still one page, with zero totals and a record count of 0.
  auto empty = Contacts({});
  auto none = reports::BuildContactReport(*FindContactTemplate("TSpareForm"), Office(), empty.get(), {}, headings);
  const TReportDocument doc = none->Generate();
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(Texts(doc, "Num"), std::vector<std::string>{"0"});
  EXPECT_EQ(Texts(doc, "Mon"), std::vector<std::string>{"0.00"});
  EXPECT_EQ(Texts(doc, "TotalData"), std::vector<std::string>{"0"});
}

TEST_F(ContactListsTest, EveryListPrintsThePagesSelectionAndNamesIt) {
  MakeDemo();
  WriteLogo();
  SetContact(3, "Tag", "y");
  // Contacts 3 and 5 are the two tagged ones, Okafor then Tanaka in Ref order.
  SetContact(5, "Tag", "y");
  TMainForm& form = StartAs(1, 1, 1);
  form.AdminMode = "y";
  ShowTagged(form);
  KeepPages();
  for (const TListRow& row : kRows) {
    SCOPED_TRACE(row.reportClass);
    // Each launch must add exactly one document, so no list is skipped or made twice.
    const size_t before = kept_->documents.size();
    Launch(row.control, row.item);
    ASSERT_EQ(kept_->documents.size(), before + 1);
    const TReportDocument& doc = kept_->documents.back();
    EXPECT_EQ(doc.title, FindContactTemplate(row.reportClass)->Title);
    const bool passwords = std::string(row.reportClass) == "TAdminPWForm";
    // The password list spells its selection line with ";" and ":" where the others use blanks.
    EXPECT_EQ(Texts(doc, "Info"),
              std::vector<std::string>{passwords ? "Tag = y ; Sorted By : Ref" : "Tag = y  Sorted By  Ref"});
    // The two Admin lists print the surname in its own element; the others print the joined
    // NameLab.
    const bool admin = passwords || std::string(row.reportClass) == "TListingForm";
    EXPECT_EQ(Texts(doc, admin ? "Surname" : "NameLab"),
              admin ? (std::vector<std::string>{"Okafor", "Tanaka"})
                    : (std::vector<std::string>{"Daniel Okafor", "Ken Tanaka"}));
    EXPECT_EQ(Texts(doc, "TotalData"), std::vector<std::string>{"2"});
  }
}

TEST_F(ContactListsTest, PasswordListIsTheAdministratorsAndNeverReachesAFileOrTheLog) {
  MakeDemo();
  WriteLogo();
  SetContact(3, "Password", "s3cret");
  TMainForm& form = StartAs(1, 1, 1);
  KeepPages();

  // Outside administrator mode: refused, after the pending edit is posted.
  form.Data().Names->Edit();
  // The refusal shows a message, so its answer is queued before the click.
  responder_.AnswerMessage(desktop::ui::mrOk);
  form.Admin1Btn->click();
  EXPECT_EQ(Messages().back(), "May only be performed in Admin mode");
  EXPECT_EQ(form.Data().Names->State(), platform::data::dsBrowse);
  EXPECT_TRUE(kept_->documents.empty());

  // In administrator mode every contact of the view prints, users or not;
  // those without a password print an empty cell.
  form.AdminMode = "y";
  Launch("Admin1Btn");
  ASSERT_EQ(kept_->documents.size(), 1u);
  const TReportDocument& doc = kept_->documents[0];
  EXPECT_FALSE(doc.saveAllowed);
  EXPECT_EQ(Texts(doc, "TotalData"), std::vector<std::string>{"7"});
  std::vector<std::string> cells = Texts(doc, "Password");
  // Sorted so the check does not depend on the view's order.
  std::sort(cells.begin(), cells.end());
  // The demo's users sign in with the password typed at set-up.
  EXPECT_EQ(cells, (std::vector<std::string>{"pw", "pw", "pw", "s3cret"}));
  const std::vector<std::string> footer = Texts(doc, "TitleData");
  ASSERT_EQ(footer.size(), 1u);
  for (const auto& item : doc.pages[0].items)
    if (item.element == "TitleData") {
      EXPECT_TRUE(item.font.bold());
      EXPECT_EQ(item.color, QColor(Qt::red));
      // 105 mm is half of the 210 mm page width.
      EXPECT_NEAR(item.rect.center().x(), 105, 0.5);  // centred on the page
    }

  // A presenter that writes files refuses the pages: nothing is written and
  // neither the error nor the log holds a password.
  desktop::report::SetReportPresenter(presenter_);
  responder_.AnswerMessage(desktop::ui::mrOk);
  form.Admin1Btn->click();
  EXPECT_TRUE(AskedError());
  EXPECT_TRUE(presenter_->Files().empty());
  EXPECT_FALSE(std::filesystem::exists(out_));
  const std::string log = ReadFile(home_ + "mavrel.Log");
  EXPECT_NE(log.find("CONFIDENTIAL  -  Password  Report."), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(Messages().back().find("s3cret"), std::string::npos);
}

TEST_F(ContactListsTest, EachListOnTheDemoDataPreviewsPrintsAndSaves) {
  MakeDemo();
  WriteLogo();
  TMainForm& form = StartAs(1, 1, 1);
  form.AdminMode = "y";
  // Real preview windows; each row must open exactly one.
  desktop::report::SetReportPresenter(std::make_shared<desktop::report::TWindowPresenter>());
  for (const TListRow& row : kRows) {
    SCOPED_TRACE(row.reportClass);
    const std::string title = Squeezed(FindContactTemplate(row.reportClass)->Title);
    if (row.item < 0) {
      auto* button = form.findChild<QPushButton*>(row.control);
      ASSERT_NE(button, nullptr);
      // The Admin page's buttons are clicked directly, as a user would, instead of going through
      // Launch.
      button->click();  // the Admin page's buttons
    } else {
      Launch(row.control, row.item);
    }
    ASSERT_EQ(desktop::report::TReportPreview::OpenPreviews().size(), 1u);
    desktop::report::TReportPreview& preview = *desktop::report::TReportPreview::OpenPreviews().back();
    EXPECT_TRUE(preview.isVisible());
    const std::string printed = root_ + "/" + row.reportClass + "-printed.pdf";
    // Queued before PrintPages; it points the printer at a PDF file so the printed pages can be
    // read back. printed is captured by reference and outlives the call.
    responder_.AnswerPrint(true, [&](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(printed));
    });
    EXPECT_TRUE(preview.PrintPages());
    EXPECT_NE(Squeezed(PdfText(printed)).find(title), std::string::npos) << PdfText(printed);

    bool saveOffered = false;
    // The offer is judged by an action's text; the password list has none and its SaveAs returns
    // false.
    for (const QAction* action : preview.findChildren<QAction*>()) saveOffered |= action->text() == "Save As";
    const bool passwords = std::string(row.reportClass) == "TAdminPWForm";
    EXPECT_EQ(saveOffered, !passwords);
    if (!passwords) {
      const std::string saved = root_ + "/" + row.reportClass + "-saved.pdf";
      responder_.AnswerFile(QString::fromStdString(saved));
      EXPECT_TRUE(preview.SaveAs());
      const std::string text = Squeezed(PdfText(saved));
      EXPECT_NE(text.find(title), std::string::npos) << text;
      EXPECT_NE(text.find("Brennan"), std::string::npos) << text;
    } else {
      EXPECT_FALSE(preview.SaveAs());
    }
    preview.close();
    // Runs the pending deferred deletions so the closed preview is gone before the next row checks
    // OpenPreviews for exactly one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Every queued print and file answer was used: the password row queues no file answer.
  EXPECT_EQ(responder_.PendingAnswers(), 0);
}

}  // namespace
}  // namespace mavrel::test
