// The data fixer: the summary text, the tagging step, the question and the
// replacement over the records the Clients page shows, run from its dialog
// as a user would.
#include <stdexcept>

#include "app/shell/Fixer.h"
#include "app/shell/FixerForm.h"
#include "platform/os/RetryPolicy.h"
#include "tests/app/services/ServicesFixture.h"
#include "tests/support/ChildProcess.h"

namespace mavrel::test {
namespace {

using desktop::ui::mrNo;
using desktop::ui::mrOk;
using desktop::ui::mrYes;

class FixerTest : public TServicesTest {
 protected:
  // The sample contacts (Groups QA, PROD, SUP, CLI; Ref 1 none) and five
  // more; Refs 22 and 24 have Cat "Z".
  TMainForm& StartFixer() {
    MakeData();
    KnownOwner();
    AddContacts({
        {{"Ref", "20"}, {"Surname", "Abel"}, {"FirstName", "F20"}, {"Company", "C20"}, {"Group", "md"}},
        {{"Ref", "21"}, {"Surname", "Baker"}, {"FirstName", "F21"}, {"Company", "C21"}, {"Group", "mdx"}},
        {{"Ref", "22"}, {"Surname", "Cole"}, {"FirstName", "F22"}, {"Company", "C22"}, {"Group", "md"}, {"Cat", "Z"}},
        {{"Ref", "23"}, {"Surname", "Dunn"}, {"FirstName", "F23"}, {"Company", "C23"}, {"Group", "xmd"}},
        {{"Ref", "24"}, {"Surname", "Eady"}, {"FirstName", "F24"}, {"Company", "C24"}, {"Cat", "Z"}},
    });
    TMainForm& form = Start(As(1));
    form.PageControl->SetActivePage(form.TabClients);
    Choose(TContacts::kAll, "y");
    responder_.Clear();
    return form;
  }

  // The dialog as Tools opens it, with `field` chosen (none when empty) and From and To typed.
  std::unique_ptr<TFixerForm> Fixer(const QString& field, const QString& from, const QString& to) {
    auto fixer = std::make_unique<TFixerForm>(*form_);
    fixer->Show();
    if (!field.isEmpty()) {
      fixer->FieldSel->setCurrentIndex(fixer->FieldSel->findText(field));
      fixer->FieldSelChange();
    }
    fixer->EdFrom->setText(from);
    fixer->EdTo->setText(to);
    return fixer;
  }

  int SelectorIndex(const char* name) {
    const auto& list = TContacts::Selectors();
    for (size_t i = 0; i < list.size(); ++i)
      if (std::string(list[i].Name) == name) return static_cast<int>(i);
    return -1;
  }
};

TEST_F(FixerTest, PendingTextIsExact) {
  EXPECT_EQ(TFixer::PendingText("Group", "md", "m").toStdString(),
            "Ready to change the  Group  field data\r\n( where it is   md )\r\n\r\n"
            "ALL CURRENT RECORDS, will have the \r\n\r\nGroup field data \r\n\r\n"
            "changed from \tmd\r\n\r\nTo \t\tm");
  StartFixer();
  auto fixer = Fixer("Code", "a", "b");
  EXPECT_EQ(fixer->PendingText(), TFixer::PendingText("Code", "a", "b"));
}

TEST_F(FixerTest, ReplacesExactValuesOfTheShownRecords) {
  struct TCase {
    const char* name;
    bool onlyCatZ;           // the page shows only Cat "Z"
    const char* from;
    const char* to;
    int answer;
    std::map<int, std::string> groups;  // expected Group by Ref afterwards (Refs 20-24)
    std::vector<int> tagged;            // expected Refs tagged "y" among 20-24
  };
  const TCase cases[] = {
      {"md to m over all", false, "md", "m", mrYes, {{20, "m"}, {21, "mdx"}, {22, "m"}, {23, "xmd"}, {24, ""}},
       {20, 21, 22, 23}},
      {"answer No", false, "md", "m", mrNo, {{20, "md"}, {21, "mdx"}, {22, "md"}, {23, "xmd"}, {24, ""}},
       {20, 21, 22, 23}},
      {"only the shown records", true, "md", "m", mrYes,
       {{20, "md"}, {21, "mdx"}, {22, "m"}, {23, "xmd"}, {24, ""}}, {20, 21, 22, 23}},
      {"empty From fills empty fields", true, "", "e", mrYes,
       {{20, "md"}, {21, "mdx"}, {22, "md"}, {23, "xmd"}, {24, "e"}}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartFixer();
    if (c.onlyCatZ) Choose(SelectorIndex("Cat"), "Z");
    auto fixer = Fixer("Group", c.from, c.to);
    responder_.AnswerMessage(c.answer);
    fixer->GoBtn->click();
    ASSERT_EQ(Messages().size(), 1u);
    const std::string question = Messages()[0];
    EXPECT_EQ(question.rfind(TFixer::PendingText("Group", c.from, c.to).toStdString(), 0), 0u);
    EXPECT_NE(question.find("Are you sure you want to do this ?"), std::string::npos);
    EXPECT_EQ(question.find("From is empty") != std::string::npos, std::string(c.from).empty());
    const std::map<int, std::string> stored = Stored("Group");
    for (const auto& [ref, group] : c.groups) EXPECT_EQ(stored.at(ref), group) << "Ref " << ref;
    std::vector<int> tagged;
    for (int ref : TaggedRefs("y"))
      if (ref >= 20) tagged.push_back(ref);
    EXPECT_EQ(tagged, c.tagged);
    if (std::string(c.from).empty()) {
      // Every other shown record had an empty Group too: none but Ref 24 is shown.
      EXPECT_EQ(stored.at(1), "");
    }
    fixer.reset();
    delete form_.data();
    TearDown();
    SetUp();
  }
}

TEST_F(FixerTest, GoIsRefusedWithoutAFieldOrOnTheSameField) {
  StartFixer();
  auto none = Fixer("", "md", "m");
  responder_.AnswerMessage(mrOk);
  none->GoBtn->click();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "Choose the field to change first.");

  // The page selects by Group: choosing Group says so, and Go refuses.
  responder_.Clear();
  Choose(TContacts::kGroup, "QA");
  responder_.Clear();
  responder_.AnswerMessage(mrOk);
  responder_.AnswerMessage(mrOk);
  auto same = Fixer("Group", "md", "m");
  same->GoBtn->click();
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0], "Filtering by same field");
  EXPECT_NE(Messages()[1].find("selecting by the Group field itself"), std::string::npos);
  const std::map<int, std::string> stored = Stored("Group");
  EXPECT_EQ(stored.at(20), "md");
  EXPECT_EQ(stored.at(22), "md");
}

TEST_F(FixerTest, APostFailingMidwayLeavesTheTableUnchanged) {
  StartFixer();
  auto fixer = Fixer("Group", "md", "m");
  // The second record replaced fails (the tagging step's posts pass).
  int replaced = 0;
  TAppQuery& names = *form_->Data().Names;
  names.SetBeforePost([&](platform::data::TDataSet*) {
    if (names.FieldByName("Group")->AsString() == "m" && ++replaced == 2) throw std::runtime_error("disk full");
  });
  responder_.AnswerMessage(mrYes);
  responder_.AnswerMessage(mrOk);  // the error box
  fixer->GoBtn->click();
  EXPECT_TRUE(AskedError());
  EXPECT_EQ(replaced, 2);
  names.SetBeforePost({});
  const std::map<int, std::string> stored = Stored("Group");
  EXPECT_EQ(stored.at(20), "md");
  EXPECT_EQ(stored.at(22), "md");
}

// Another workstation changes the contacts after the fixer tagged them and
// before it replaces: the replacement works on what the table holds then,
// and keeps the other workstation's changes to other fields.
TEST_F(FixerTest, AReplacementWorksOnWhatAnotherWorkstationLeft) {
  TChildProcess other([this](TChildProcess& self) {
    if (self.Receive() != 'g') return 1;
    platform::os::TScopedLockRetryPolicy waits({3000, 2, {}});
    SetContact(20, "Group", "other");
    SetContact(22, "Cat", "Y");
    self.Send('d');
    return 0;
  });
  TMainForm& form = StartFixer();
  TFixer fixer(form.Contacts(), *form.Data().Database1);
  fixer.TagMatches("Group", "md");
  ASSERT_TRUE(other.Send('g'));
  ASSERT_EQ(other.Receive(), 'd');
  EXPECT_EQ(fixer.Replace("Group", "md", "m"), 1);
  EXPECT_EQ(other.Wait(), 0);
  const std::map<int, std::string> group = Stored("Group");
  EXPECT_EQ(group.at(20), "other");
  EXPECT_EQ(group.at(21), "mdx");
  EXPECT_EQ(group.at(22), "m");
  EXPECT_EQ(group.at(23), "xmd");
  EXPECT_EQ(Stored("Cat").at(22), "Y");
}

}  // namespace
}  // namespace mavrel::test
