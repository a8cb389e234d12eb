// The four letters: the text file chosen when they start (scripted file
// dialog answers), one letter per contact on pages of its own, the inside
// address, the salutation and the plain-paper letterhead.
#include <QDir>
#include <fstream>
#include <stdexcept>

#include "app/reports/Letters.h"
#include "tests/app/reports/stationery/StationeryFixture.h"

namespace mavrel::test {
namespace {

using desktop::report::TReportPage;

// Keeps what each file dialog was asked with (the scripted responder records
// no initial folder), and cancels the next one when told (a queued cancel,
// an empty optional string, sets off g++'s maybe-uninitialized warning).
class TFileRequestRecorder : public desktop::ui::TScriptedResponder {
 public:
  // The request is recorded before the cancel check, so requests also lists dialogs that were
  // cancelled.
  bool FileDialog(const desktop::ui::TFileRequest& request, QString& fileName) override {
    requests.push_back(request);
    if (cancelNext) {
      // Only one dialog is cancelled per Cancel() call; the flag clears so the next dialog is
      // answered from the queue again.
      cancelNext = false;
      // Returning false without touching fileName or taking a queued answer makes the caller see a
      // cancelled dialog.
      return false;
    }
    // A dialog that is not cancelled is answered by the scripted responder from its queued file
    // answers.
    return TScriptedResponder::FileDialog(request, fileName);
  }
  std::vector<desktop::ui::TFileRequest> requests;
  bool cancelNext = false;
};

class LettersTest : public TStationeryTest {
 public:
  void SetUp() override {
    TStationeryTest::SetUp();
    // A dialog that has no queued answer fails the test, instead of being left unanswered.
    files_.SetOnUnanswered([](const desktop::ui::TAsked& asked) {
      ADD_FAILURE() << "unexpected dialog: " << asked.caption.toStdString() << " / " << asked.text.toStdString();
    });
    // The scope makes files_ the responder for this test, on top of what the base fixture set up.
    filesScope_ = std::make_unique<desktop::ui::TResponderScope>(files_);
  }
  void TearDown() override {
    // The scope is released before the base fixture's teardown, the reverse of the order in SetUp.
    filesScope_.reset();
    TStationeryTest::TearDown();
  }
  // Writes `bytes` as a file below the program folder; answers its path.
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = home_ + name;
    // The temporary stream is flushed and closed at the end of this statement, so the bytes are on
    // disk before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Choose queues the path as the answer to the next file dialog; Cancel makes the next dialog
  // return false instead.
  void Choose(const std::string& path) { files_.AnswerFile(QString::fromStdString(path)); }
  void Cancel() { files_.cancelNext = true; }

  // A letter's body lines are the items drawn by its "Letter" element, in the order drawn.
  static std::vector<std::string> Body(const TReportPage& page) { return Texts(page, "Letter"); }

  TFileRequestRecorder files_;
  std::unique_ptr<desktop::ui::TResponderScope> filesScope_;
};

// Ref 100 has both addresses but no home suburb, so its home block moves up. Ref 101 is the
// unnamed "The Manager". Ref 102 has a name only.
std::vector<std::map<std::string, std::string>> ThreeContacts() {
  return {TStationeryTest::Person(100, {{"Title", "Dr"}, {"FirstName", "Jane"}, {"Surname", "Citizen"},
                                        {"Haddress", "1 Elm St"}, {"Hcity", "Hobart"}, {"Hstate", "TAS"},
                                        {"Hzip", "7005"}, {"Company", "Bluegum"}, {"Waddress", "5 Quay"},
                                        {"Wsuburb", "Battery Point"}, {"Wcity", "Hobart"}}),
          TStationeryTest::Person(101, {{"FirstName", "The"}, {"Surname", "Manager"}}),
          TStationeryTest::Person(102, {{"FirstName", "Ken"}, {"Surname", "Tanaka"}})};
}

TEST_F(LettersTest, ThreeLettersStartThreePagesAndALongTextPushesTheNextOn) {
  StartWith(ThreeContacts());
  // The file dialog is cancelled, yet the letters are still generated, each without a body.
  Cancel();
  Launch("HomeRptCombo", 2);
  ASSERT_EQ(files_.requests.size(), 1u);
  // The dialog opens in a folder named "Letters" with the text-file filter in
  // "description|pattern" form.
  EXPECT_EQ(QDir(files_.requests[0].initialDir).dirName().toStdString(), "Letters");
  EXPECT_EQ(files_.requests[0].filter.toStdString(), "Text files (*.txt)|*.TXT");
  const auto& cancelled = LastDocument();
  EXPECT_EQ(cancelled.title, "Home Address Letter on LetterHead Paper");
  ASSERT_EQ(cancelled.pages.size(), 3u);
  // In the letter, the inside address's name line ends with a comma, unlike the envelope name
  // lines.
  const char* names[] = {"Dr Jane Citizen,", "The Manager,", "Ken Tanaka,"};
  const char* greetings[] = {"Dear Jane,", "Dear Sir / Madam,", "Dear Ken,"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TReportPage& page = cancelled.pages[i];
    EXPECT_EQ(Text(page, "TitleLab"), names[i]);
    EXPECT_EQ(Text(page, "NameLabel"), greetings[i]);
    EXPECT_TRUE(Body(page).empty());  // no text chosen: no body
    // Letters on letterhead paper draw no logo; the plain-paper letters in the next test draw one.
    EXPECT_TRUE(Items(page, "Logo").empty());
  }
  const TReportPage& first = cancelled.pages[0];
  const auto title = Items(first, "TitleLab");
  EXPECT_NEAR(title[0]->rect.left(), 10, 0.1);
  // The name line is placed at left 10 and 66.8 down, in page units.
  EXPECT_NEAR(title[0]->rect.top(), 20 + 46.8, 0.1);
  EXPECT_EQ(Texts(first, "Address2"), std::vector<std::string>{"Hobart"});
  EXPECT_EQ(Texts(first, "Address3"), std::vector<std::string>{"TAS   7005"});
  EXPECT_TRUE(Items(first, "Address4").empty());
  const auto date = Items(first, "DateLab");
  ASSERT_EQ(date.size(), 1u);
  EXPECT_EQ(date[0]->text.toStdString(), "03/03/2025");
  // The date's right edge sits 20 in from the right edge of the 210-wide page.
  EXPECT_NEAR(date[0]->rect.right(), 210 - 20, 0.1);
  EXPECT_NEAR(Items(first, "NameLabel")[0]->rect.top(), 20 + 81.5, 0.1);

  // Sixty lines do not fit below the address: each letter takes two pages.
  std::string text;
  // CRLF endings: the body lines compared below hold the text without them.
  for (int i = 1; i <= 60; ++i) text += "Line " + std::to_string(i) + "\r\n";
  Choose(WriteFile("Letters/long.txt", text));
  Launch("HomeRptCombo", 2);
  const auto& pushed = LastDocument();
  // Each of the three letters overflows onto a second page, so six pages in all.
  ASSERT_EQ(pushed.pages.size(), 6u);
  for (int letter = 0; letter < 3; ++letter) {
    SCOPED_TRACE(letter);
    const TReportPage& start = pushed.pages[2 * letter];
    const TReportPage& next = pushed.pages[2 * letter + 1];
    EXPECT_EQ(Text(start, "TitleLab"), names[letter]);
    // The continuation page repeats no inside address.
    EXPECT_TRUE(Items(next, "TitleLab").empty());
    std::vector<std::string> body = Body(start);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.front(), "Line 1");
    const std::vector<std::string> rest = Body(next);
    // Joining both pages' lines must give exactly the 60 lines in order, so no line is lost or
    // repeated at the page break.
    body.insert(body.end(), rest.begin(), rest.end());
    ASSERT_EQ(body.size(), 60u);
    EXPECT_EQ(body.back(), "Line 60");
    EXPECT_NEAR(Items(next, "Letter")[0]->rect.top(), 20, 0.1);  // continues at the top of the page
  }
}

TEST_F(LettersTest, WorkLettersAndThePlainPaperLetterhead) {
  TMainForm& form = StartWith(ThreeContacts());
  form.WPhone->setText("03 6200 0000");
  form.Fax->setText("03 6200 0001");
  // A single LF-terminated line gives one body line, "Hello.".
  Choose(WriteFile("Letters/short.txt", "Hello.\n"));
  Launch("WorkRptCombo", 2);
  const auto& letters = LastDocument();
  EXPECT_EQ(letters.title, "Work Address Letter on Plain Paper");
  ASSERT_EQ(letters.pages.size(), 3u);
  const TReportPage& first = letters.pages[0];
  EXPECT_EQ(Text(first, "NewCoLab"), "Bluegum");
  EXPECT_EQ(Text(first, "Address2"), "Battery Point");
  EXPECT_EQ(Text(first, "Address3"), "Hobart");
  EXPECT_EQ(Text(first, "NameLabel"), "Dear Dr Citizen,");
  EXPECT_EQ(Text(letters.pages[1], "NameLabel"), "Dear Sir,");
  // Ken has no title, so the work salutation keeps the blank before the surname.
  EXPECT_EQ(Text(letters.pages[2], "NameLabel"), "Dear  Tanaka,");
  EXPECT_EQ(Body(first), std::vector<std::string>{"Hello."});
  // The letterhead: a smaller logo, the work letters' address without the
  // suburb, the fax after one blank.
  const auto logo = Items(first, "Logo");
  ASSERT_EQ(logo.size(), 1u);
  // The plain-paper logo is 35.2 by 26.5, and the company name starts 40.2 to the right of the
  // left edge at 10, beside it.
  EXPECT_NEAR(logo[0]->rect.width(), 35.2, 0.1);
  EXPECT_NEAR(logo[0]->rect.height(), 26.5, 0.1);
  EXPECT_NEAR(Items(first, "CoLab")[0]->rect.left(), 10 + 40.2, 0.1);
  // The work letter's letterhead puts the PO box and then city, state and post code; the home
  // letter below also includes the suburb.
  EXPECT_EQ(Text(first, "Addr1Lab"), "PO Box 9 Hobart TAS 7005");
  // The phone line reads "Work " plus the work phone, then " Fax " plus the fax, taken from the
  // form's fields.
  EXPECT_EQ(Text(first, "PhoneLab"), "Work 03 6200 0000 Fax 03 6200 0001");

  // The file written above is chosen again; item 1 of the home combo is the home letter on plain
  // paper.
  Choose(home_ + "Letters/short.txt");
  Launch("HomeRptCombo", 1);
  EXPECT_EQ(LastDocument().title, "Home Address Letter on Plain Paper");
  EXPECT_EQ(Text(LastDocument().pages.at(0), "Addr1Lab"), "PO Box 9 Sandy Bay Hobart TAS 7005");
  EXPECT_EQ(Text(LastDocument().pages.at(0), "NameLabel"), "Dear Jane,");
}

// Bytes that are valid UTF-8 are decoded as UTF-8, with a leading byte order mark dropped. Any
// other bytes are read as Windows-1252, so 0xE9 gives é and 0x80 gives €. CRLF and LF both end
// lines, an empty line between them is kept, and a last line without an ending is kept. An empty
// file gives no lines.
TEST_F(LettersTest, TextIsUtf8WhenValidElseWindows1252AndAnUnreadableFileGeneratesNothing) {
  struct TCase {
    const char* what;
    std::string bytes;
    std::vector<QString> lines;
  };
  const TCase cases[] = {
      {"utf-8", "Caf\xC3\xA9\r\nNa\xC3\xAFve \xE2\x82\xAC\n", {QString::fromUtf8("Café"), QString::fromUtf8("Naïve €")}},
      {"utf-8 with a byte order mark", "\xEF\xBB\xBFHi", {"Hi"}},
      {"windows-1252", "Caf\xE9 \x80 5\r\n\r\nEnd", {QString::fromUtf8("Café € 5"), "", "End"}},
      {"empty", "", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same file before reading it back.
    EXPECT_EQ(reports::ReadLetterText(QString::fromStdString(WriteFile("letter.txt", c.bytes))), c.lines);
  }
  EXPECT_THROW(reports::ReadLetterText(QString::fromStdString(home_ + "missing.txt")), std::runtime_error);

  StartWith(ThreeContacts());
  const size_t made = kept_->documents.size();
  Choose(home_ + "Letters/missing.txt");
  // A chosen file that does not exist makes the launch throw, and the unchanged count shows that
  // no document reached the presenter.
  EXPECT_THROW(Launch("HomeRptCombo", 2), std::runtime_error);
  EXPECT_EQ(kept_->documents.size(), made);
}

}  // namespace
}  // namespace mavrel::test
