// Envelopes and address labels as the user gets them from the Clients
// page's combos: the pages' display lists (what is placed where) and the
// PDFs read back with poppler's tools.
#include <QPrinter>
#include <QRegularExpression>
#include <cstdlib>
#include <filesystem>

#include "app/reports/Stationery.h"
#include "app/schema/DataFolder.h"
#include "desktop/report/ReportPreview.h"
#include "tests/app/reports/stationery/StationeryFixture.h"

namespace mavrel::test {
namespace {

using desktop::report::TReportPage;

// Tolerance, in page units, for comparing placed positions.
constexpr double kMm = 0.1;  // how close a placed line must be

class StationeryTest : public TStationeryTest {
 public:
  // Reads the "Pages: N" line of the PDF info output; -1 when there is no match, so a comparison
  // with a page count fails.
  static int PageCount(const std::string& pdf) {
    const QRegularExpressionMatch m =
        QRegularExpression(R"(Pages:\s+(\d+))").match(QString::fromStdString(PdfInfo(pdf)));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }
  // Expects the element's first text on the page at (x, y) mm on the page.
  static void ExpectAt(const TReportPage& page, const std::string& element, const std::string& text, double x,
                       double y) {
    SCOPED_TRACE(element);
    const auto items = Items(page, element);
    // ASSERT_FALSE returns only from this helper, which skips the text and position checks when
    // the element drew nothing.
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0]->text.toStdString(), text);
    EXPECT_NEAR(items[0]->rect.left(), x, kMm);
    EXPECT_NEAR(items[0]->rect.top(), y, kMm);
  }
};

// Distinct surnames S100..S116 let each label be matched to its contact.
std::string Label(int ref) { return "S" + std::to_string(ref); }

TEST_F(StationeryTest, SeventeenLabelsFillASheetRowByRowThenOneLabelOfTheNext) {
  std::vector<std::map<std::string, std::string>> people;
  for (int ref = 100; ref < 117; ++ref) people.push_back(Person(ref, {{"Surname", Label(ref)}, {"FirstName", "F"}}));
  people[0].insert({{"Title", "Dr"}, {"Haddress", "1 Elm St"}, {"Hsuburb", "Sandy Bay"}, {"Hcity", "Hobart"},
                    {"Hstate", "TAS"}, {"Hzip", "7005"}, {"Company", "Bluegum"}, {"Waddress", "5 Quay"},
                    {"Wcity", "Hobart"}, {"Wstate", "TAS"}, {"Wzip", "7000"}});
  StartWith(people);
  Launch("HomeRptCombo", 4);
  const auto& labels = LastDocument();
  // The label titles begin with a blank, which the test keeps.
  EXPECT_EQ(labels.title, " Home Address Labels on Avery L7162");
  ASSERT_EQ(labels.pages.size(), 2u);
  EXPECT_DOUBLE_EQ(labels.pages[0].width, 210);
  const auto sheet = Items(labels.pages[0], "NameLab");
  // One sheet holds 16 labels in two columns and eight rows, filled row by row. For example, k = 5
  // is column 1, row 2: left 13 + 9.5 + 98.5 = 121 and top 10 + 3.2 + 2 * 33.6 = 80.4.
  ASSERT_EQ(sheet.size(), 16u);
  for (int k = 0; k < 16; ++k) {
    SCOPED_TRACE(k);
    // The first contact's title comes before its first name; the others have no title, so their
    // name line starts with the first name.
    EXPECT_EQ(sheet[k]->text.toStdString(), (k == 0 ? "Dr F " : "F ") + Label(100 + k));
    EXPECT_NEAR(sheet[k]->rect.left(), 13 + 9.5 + (k % 2) * 98.5, kMm);
    EXPECT_NEAR(sheet[k]->rect.top(), 10 + 3.2 + (k / 2) * 33.6, kMm);
  }
  // Home labels draw separate street, suburb-and-city, state and post code lines, 5 to 5.1 apart
  // below the name.
  ExpectAt(labels.pages[0], "Haddress", "1 Elm St", 22.5, 18.2);
  ExpectAt(labels.pages[0], "SubCity", "Sandy Bay  Hobart", 22.5, 23.2);
  ExpectAt(labels.pages[0], "Hstate", "TAS", 22.5, 28.3);
  ExpectAt(labels.pages[0], "Hzip", "7005", 22.5, 33.3);
  // The second sheet starts at its top left, its right label unused.
  EXPECT_EQ(Texts(labels.pages[1], "NameLab"), std::vector<std::string>{"F S116"});
  // The 17th label takes the first slot of the next sheet, the same spot as label 0 on the first.
  ExpectAt(labels.pages[1], "NameLab", "F S116", 22.5, 13.2);

  Launch("WorkRptCombo", 5);
  const auto& work = LastDocument();
  EXPECT_EQ(work.title, " Work Address Labels on Avery L7162");
  ASSERT_EQ(work.pages.size(), 2u);
  // Work labels add the company line first. With no work suburb, the city is Address2, state and
  // post code are Address3, and Address4 draws nothing.
  ExpectAt(work.pages[0], "Company", "Bluegum", 22.5, 17.4);
  ExpectAt(work.pages[0], "Address1", "5 Quay", 22.5, 21.9);
  ExpectAt(work.pages[0], "Address2", "Hobart", 22.5, 26.4);
  ExpectAt(work.pages[0], "Address3", "TAS   7000", 22.5, 30.9);
  EXPECT_TRUE(Items(work.pages[0], "Address4").empty());

  // No contacts: one label with empty lines.
  ShowContacts("Ref < 0");
  Launch("HomeRptCombo", 4);
  // Unlike envelopes, an empty view still gives one label page, but with no address drawn.
  ASSERT_EQ(LastDocument().pages.size(), 1u);
  EXPECT_TRUE(Items(LastDocument().pages[0], "Haddress").empty());
}

TEST_F(StationeryTest, EnvelopesOnePerContactWithTheReturnAddressNoneForAnEmptyView) {
  StartWith({Person(100, {{"Title", "Dr"}, {"FirstName", "Jane"}, {"Surname", "Citizen"}, {"Haddress", "1 Elm St"},
                          {"Hcity", "Hobart"}, {"Hzip", "7005"}, {"Company", "Bluegum"}, {"Waddress", "5 Quay"},
                          {"Wsuburb", "Battery Point"}, {"Wcity", "Hobart"}, {"Wstate", "TAS"}, {"Wzip", "7004"}}),
             Person(101, {{"FirstName", "Ken"}, {"Surname", "Tanaka"}})});
  Launch("HomeRptCombo", 3);
  const auto& home = LastDocument();
  EXPECT_EQ(home.title, "Client Home Address Envelopes");
  ASSERT_EQ(home.pages.size(), 2u);
  const TReportPage& first = home.pages[0];
  // Envelope pages are 297 wide, and the recipient block is placed at left 80.9.
  EXPECT_DOUBLE_EQ(first.width, 297);
  ExpectAt(first, "NameLab", "Dr Jane Citizen", 80.9, 149.7);
  ExpectAt(first, "Address1", "1 Elm St", 80.9, 156.1);
  ExpectAt(first, "Address2", "Hobart", 80.9, 162.1);  // no suburb: the city moves up
  ExpectAt(first, "Address3", "7005", 80.9, 168.5);    // no state: the post code alone
  EXPECT_TRUE(Items(first, "Address4").empty());
  // The return address is placed at the top left at x 10, with the company name in bold.
  ExpectAt(first, "CoLab", "Corvane Works", 10, 109.7);
  EXPECT_TRUE(Items(first, "CoLab")[0]->font.bold());
  ExpectAt(first, "Addr1Lab", "PO Box 9", 10, 115.0);
  // The second return line follows ReturnAddressLine: suburb, city, state and post code with
  // single blanks.
  ExpectAt(first, "Addr2Lab", "Sandy Bay Hobart TAS 7005", 10, 120.3);
  EXPECT_EQ(Text(home.pages[1], "NameLab"), "Ken Tanaka");

  Launch("WorkRptCombo", 4);
  const TReportPage& work = LastDocument().pages.at(0);
  // On the work envelope, the company line comes first and pushes the four work address lines
  // down, with state and post code joined by three blanks.
  ExpectAt(work, "Company", "Bluegum", 80.9, 155.8);
  ExpectAt(work, "Address1", "5 Quay", 80.9, 162.1);
  ExpectAt(work, "Address2", "Battery Point", 80.9, 168.2);
  ExpectAt(work, "Address3", "Hobart", 80.9, 174.6);
  ExpectAt(work, "Address4", "TAS   7004", 80.9, 180.9);
  // The PDF written for this launch is read back as text to check that the work suburb reached the
  // printed output.
  const std::string text = PdfText(LastPdf());
  EXPECT_NE(text.find("Battery Point"), std::string::npos) << text;

  ShowContacts("Ref < 0");
  const size_t made = kept_->documents.size();
  Launch("HomeRptCombo", 3);
  // An empty view still presents one document, but that document has no pages.
  ASSERT_EQ(kept_->documents.size(), made + 1);
  EXPECT_TRUE(LastDocument().Empty());
}

// One return envelope for a view listing contacts, however many; none for
// a filter that lists no contact.
TEST_F(StationeryTest, TheReturnEnvelopePrintsOnceForAViewWithContactsAndNotForAnEmptyOne) {
  TMainForm& form = StartWith({Person(100, {{"FirstName", "Jane"}, {"Surname", "Citizen"}}),
                               Person(101, {{"FirstName", "Ken"}, {"Surname", "Tanaka"}})});
  // The return envelope's view is checked first with an empty selection, then with two contacts
  // and with one.
  ShowContacts("Ref < 0");
  Launch("OtherRptCombo", 3);
  EXPECT_EQ(LastDocument().title, " Return Envelopes");
  EXPECT_TRUE(LastDocument().Empty());
  for (const char* where : {"Ref >= 100", "Ref = 101"}) {
    SCOPED_TRACE(where);
    ShowContacts(where);
    Launch("OtherRptCombo", 3);
    const auto& envelope = LastDocument();
    EXPECT_EQ(envelope.title, " Return Envelopes");
    ASSERT_EQ(envelope.pages.size(), 1u);
    const double x = 10 + 80.4;
    // The return envelope prints the office owner and office address, not a contact, starting at x
    // 90.4 in steps of 7.4.
    ExpectAt(envelope.pages[0], "NameLab", "Ann Owner", x, 135.7);
    ExpectAt(envelope.pages[0], "CoLab", "Corvane Works", x, 143.1);
    ExpectAt(envelope.pages[0], "Addr1Lab", "PO Box 9", x, 150.5);
    ExpectAt(envelope.pages[0], "Addr2Lab", "Sandy Bay Hobart", x, 157.9);
    // The state and post code are joined by a single blank, unlike the three blanks in recipient
    // lines.
    ExpectAt(envelope.pages[0], "Addr3Lab", "TAS 7005", x, 165.3);
  }
  // Without suburb and state: the city and the post code alone.
  form.Addr6->clear();
  form.Addr4->clear();
  Launch("OtherRptCombo", 3);
  EXPECT_EQ(Text(LastDocument().pages.at(0), "Addr2Lab"), "Hobart");
  EXPECT_EQ(Text(LastDocument().pages.at(0), "Addr3Lab"), "7005");
}

// A new user on a folder made as mavrel-initdata makes it (demo contacts,
// the shipped files): every envelope, label sheet and letter previews, and
// its preview prints to a PDF printer and saves a PDF with as many pages.
TEST_F(StationeryTest, EachReportPrintsAndSavesFromItsPreviewOnTheDemoFolder) {
  schema::TInitOptions o;
  o.ProgramFolder = home_;
  o.UserPassword = "pw";
  o.Demo = true;
  // The shipped files are found through MAVREL_SOURCE_DIR, so the test fails at once when it is
  // not set.
  const char* source = std::getenv("MAVREL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  o.FilesFolder = std::string(source) + "/app/files";
  schema::InitDataFolder(o);
  ostrel::GetDefaultSession()->DropTablePassword(schema::kDefaultTablePassword);
  KnownOwner();
  StartAs(1, 1, 1);
  // The demo folder's contact count is the page count expected for each envelope and letter
  // report.
  const int contacts = CountRecords("Names");
  const std::pair<const char*, int> triggers[] = {{"HomeRptCombo", 1}, {"HomeRptCombo", 2}, {"HomeRptCombo", 3},
                                                  {"HomeRptCombo", 4}, {"WorkRptCombo", 2}, {"WorkRptCombo", 3},
                                                  {"WorkRptCombo", 4}, {"WorkRptCombo", 5}, {"OtherRptCombo", 3}};
  int n = 0;
  for (const auto& [control, item] : triggers) {
    SCOPED_TRACE(std::string(control) + " " + std::to_string(item));
    const reports::TLaunchRow* row = reports::TReportLauncher::FindRow(control, item);
    // A row counts as a letter when its Creates name holds neither "Env" nor "Label", and only
    // letters get a file answer queued for their text dialog.
    const bool letter = row->Creates.find("Env") == std::string::npos && row->Creates.find("Label") == std::string::npos;
    if (letter) responder_.AnswerFile(QString::fromStdString(home_ + "Letters/Sample Letter.txt"));
    Launch(control, item);
    const auto document = LastDocument();
    // The return envelope and the label sheets each give one page on the demo data; envelopes and
    // letters give one page per contact.
    const size_t expected = row->Creates == "TRetEnvForm" ? 1 : row->Creates.find("Label") != std::string::npos ? 1
                                                                                                                 : contacts;
    ASSERT_EQ(document.pages.size(), expected);
    if (letter) {
      EXPECT_NE(PdfText(LastPdf()).find("Dear "), std::string::npos);
    }

    desktop::report::TReportPreview preview(document);
    const std::string printed = root_ + "/printed" + std::to_string(++n) + ".pdf";
    // The print answer switches the printer to PDF output into a numbered file, so PageCount can
    // read it back.
    responder_.AnswerPrint(true, [printed](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(printed));
    });
    ASSERT_TRUE(preview.PrintPages());
    EXPECT_EQ(PageCount(printed), static_cast<int>(expected));
    const std::string saved = root_ + "/saved" + std::to_string(n) + ".pdf";
    // The Save As dialog is answered with its own numbered path, kept separate from the printed
    // file.
    responder_.AnswerFile(QString::fromStdString(saved));
    ASSERT_TRUE(preview.SaveAs());
    EXPECT_EQ(PageCount(saved), static_cast<int>(expected));
  }
  // No queued answer is left over, so every letter used its file answer and every preview used its
  // print and save answers.
  EXPECT_EQ(responder_.PendingAnswers(), 0);
}

}  // namespace
}  // namespace mavrel::test
