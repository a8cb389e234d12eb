// The contacts register as the user drives it: selections by every kind of
// selector entry, the sort entries and the title sort, tags, duplicates and
// the note searches.
#include <QSignalBlocker>

#include "tests/app/shell/ClientsFixture.h"

namespace mavrel::test {
namespace {

using Refs_t = std::vector<int>;

class ClientsSelectionTest : public TClientsTest {};

TEST_F(ClientsSelectionTest, SelectionsByKind) {
  TMainForm& form = StartClients();
  ASSERT_FALSE(form.Terminated());
  struct TCase {
    const char* name;
    int selector;
    QString filter;
    std::optional<QString> answer;  // to the number question (nullopt: Cancel); unset: none asked
    bool asked;
    Refs_t refs;
    QColor colour;
    const char* column;  // "" when the current column stays
  };
  const Refs_t all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const std::vector<TCase> cases = {
      {"text", 4, "Corvane", {}, false, {2, 3, 4, 8, 13}, Qt::red, ""},
      {"text is case-sensitive", 4, "corvane", {}, false, {}, Qt::red, ""},
      {"single quote", 21, "O'Brien", {}, false, {8}, Qt::red, ""},
      {"double quote", 4, "\"Hi\"", {}, false, {9}, Qt::red, ""},
      {"typed % stays a wildcard", 4, "1%s", {}, false, {10, 11}, Qt::red, ""},
      {"grade", 10, "2", {}, false, {2}, Qt::white, "Grade"},
      {"grade 7, Cancel gives 1", 10, "7", std::nullopt, true, {1}, Qt::white, "Grade"},
      {"level", 18, "3", {}, false, {3}, Qt::white, "Level"},
      {"ref takes any number", 20, "12", {}, false, {12}, Qt::white, "Ref"},
      {"ref with letters asks", 20, "x", QString("5"), true, {5}, Qt::white, "Ref"},
      {"DOB only sorts", 5, "zzz", {}, false, all, Qt::white, "DOB"},
      {"EntryDate only sorts", 7, "zzz", {}, false, all, Qt::white, "EntryDate"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    responder_.Clear();
    if (c.asked) responder_.AnswerInput(c.answer);
    Choose(c.selector, c.filter);
    EXPECT_EQ(SortedRefs(), c.refs);
    EXPECT_FALSE(Flashing());
    EXPECT_EQ(AllColour(), c.colour);
    if (*c.column != '\0') {
      EXPECT_EQ(CurrentField().toStdString(), c.column);
    }
    EXPECT_EQ(form.SelectionText.toStdString(), TContacts::Selectors()[static_cast<size_t>(c.selector)].Name);
    if (c.asked) {
      ASSERT_EQ(responder_.Asked().size(), 1u);
      EXPECT_EQ(responder_.Asked()[0].caption.toStdString(),
                std::string(TContacts::Selectors()[static_cast<size_t>(c.selector)].Name) + " Required ( A number )");
      EXPECT_EQ(responder_.Asked()[0].text.toStdString(), "Enter #");
    }
  }

  // Group: the tags of the records shown before are cleared, then exactly the group's are set.
  Choose(TContacts::kAll, "");
  EXPECT_EQ(form.NamesFilter->text().toStdString(), "y");
  Choose(TContacts::kGroup, "CLI");
  EXPECT_EQ(Refs(), (Refs_t{6, 7, 8}));
  EXPECT_EQ(TaggedRefs("y"), (Refs_t{6, 7, 8}));
  EXPECT_EQ(AllColour(), QColor(Qt::red));
  // All resets the filter text, so a Tag selection then shows the tagged records.
  form.AllNamesBtnClick();
  Choose(TContacts::kTag, form.NamesFilter->text());
  EXPECT_EQ(Refs(), (Refs_t{6, 7, 8}));
}

TEST_F(ClientsSelectionTest, EverySortEntryIsLiveAndTheTitleSortMarksItsColumn) {
  TMainForm& form = StartClients();
  for (int order = 0; order < 25; ++order) {
    SCOPED_TRACE(TContacts::Order(order));
    form.NamesCombo->setCurrentIndex(order);
    Choose(TContacts::kAll, "");
    EXPECT_TRUE(form.Contacts().Live());
    EXPECT_FALSE(Flashing());
  }
  // The title sort uses the column holding the cursor, whichever title was clicked.
  form.SetNamesColumn("Password");
  form.NamesGridTitleClick();
  EXPECT_TRUE(Flashing());
  form.SetNamesColumn("Surname");
  form.NamesGridTitleClick();
  EXPECT_FALSE(Flashing());
  desktop::ui::TColumn* surname = form.NamesGrid->Columns().ColumnOf("Surname");
  EXPECT_TRUE(surname->TitleFont().bold());
  EXPECT_EQ(surname->TitleColor(), QColor(Qt::red));
  EXPECT_EQ(form.Data().Names->FieldByName("Surname")->AsString(), "Yates");
  EXPECT_TRUE(form.Data().Names->SQL()[1] == "ORDER by Surname");
  // Leaving the column takes the marks away.
  form.SetNamesColumn("Company");
  EXPECT_FALSE(surname->TitleFont().bold());
  EXPECT_EQ(surname->TitleColor(), QColor(Qt::black));
  // Tag and Msg sort nothing.
  form.SetNamesColumn("Tag");
  form.NamesGridTitleClick();
  EXPECT_EQ(form.Data().Names->SQL().Count(), 1);

  // A moved column still sorts by what it shows.
  form.NamesGrid->Columns().Move(form.NamesGrid->Columns().ColumnOf("Surname")->Index(), 7);
  form.NamesGrid->SetSelectedIndex(7);
  form.NamesGridTitleClick();
  EXPECT_TRUE(form.Data().Names->SQL()[1] == "ORDER by Surname");
}

TEST_F(ClientsSelectionTest, TagClearAndSwapKeepReplicationMarks) {
  TMainForm& form = StartClients();
  Choose(TContacts::kAll, "");
  form.SwapNamesBtnClick();
  const Refs_t swapped = {1, 2, 3, 4, 5, 6, 7, 9, 11, 13};
  EXPECT_EQ(SortedRefs(), swapped);
  EXPECT_EQ(TaggedRefs("y"), swapped);
  EXPECT_EQ(TaggedRefs("X"), (Refs_t{8}));
  EXPECT_EQ(form.NamesSel->currentIndex(), TContacts::kTag);

  // Clearing the shown records clears only them.
  Choose(4, "Harbour");
  form.ClrNamesTagsBtnClick();
  EXPECT_EQ(TaggedRefs("y"), (Refs_t{1, 2, 3, 4, 5, 9, 11, 13}));
  form.TagNamesBtnClick();
  EXPECT_EQ(TaggedRefs("y"), (Refs_t{1, 2, 3, 4, 5, 6, 7, 9, 11, 12, 13}));
  EXPECT_EQ(TaggedRefs("X"), (Refs_t{8}));
  // Clearing the tagged records themselves: each leaves the result as it is cleared.
  Choose(TContacts::kTag, "y");
  form.ClrNamesTagsBtnClick();
  EXPECT_TRUE(TaggedRefs("y").empty());
  EXPECT_EQ(TaggedRefs("X"), (Refs_t{8}));
}

TEST_F(ClientsSelectionTest, DuplicatesAreHiddenOnlyWhenNeighbours) {
  TMainForm& form = StartClients();
  // By Ref the two "Corvane Works Ann Brennan" (2 and 13) are apart, the two Lee Wards (10, 11) adjacent.
  form.NamesCombo->setCurrentIndex(TContacts::kOrderRef);
  Choose(TContacts::kAll, "");
  form.ChekBtnClick();
  EXPECT_EQ(Refs(), (Refs_t{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13}));
  EXPECT_EQ(form.NamesSel->currentIndex(), TContacts::kTag);
  // By company they are neighbours: one of them goes.
  form.NamesCombo->setCurrentIndex(2);
  Choose(TContacts::kAll, "");
  form.ChekBtnClick();
  const Refs_t shown = Refs();
  EXPECT_EQ(shown.size(), 11u);
  EXPECT_NE(std::count(shown.begin(), shown.end(), 2) + std::count(shown.begin(), shown.end(), 13), 2);
}

TEST_F(ClientsSelectionTest, NoteSearchSelectsTheLastMatchingLine) {
  TMainForm& form = StartClients();
  form.NamesCombo->setCurrentIndex(TContacts::kOrderRef);
  Choose(TContacts::kAll, "");
  AnswerText("fair");
  form.NoteSrchBtnClick();
  EXPECT_EQ(form.Data().Names->FieldByName("Ref")->AsInteger(), 11);
  EXPECT_EQ(form.ClientNotes->SelStart(), 29);
  EXPECT_EQ(form.ClientNotes->SelText().toStdString(), "fair");
  form.NextNoteBtnClick();
  EXPECT_EQ(form.Data().Names->FieldByName("Ref")->AsInteger(), 13);
  EXPECT_EQ(form.ClientNotes->SelStart(), 4);
  responder_.AnswerMessage(desktop::ui::mrOk);
  form.NextNoteBtnClick();
  AnswerText("zebra");
  responder_.AnswerMessage(desktop::ui::mrOk);
  form.NoteSrchBtnClick();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"No more entries were found.", "No entries were found."}));
  EXPECT_EQ(responder_.Asked()[0].caption.toStdString(), "Case Sensitive Search");
}

TEST_F(ClientsSelectionTest, SurnameSearchRemembersItsText) {
  TMainForm& form = StartClients();
  AnswerText("Ward");
  form.LocateSurnameClick();
  EXPECT_EQ(SortedRefs(), (Refs_t{10, 11}));
  EXPECT_EQ(form.NamesCombo->currentIndex(), TContacts::kOrderSurname);
  AnswerText("O'B");
  form.LocateSurnameClick();
  EXPECT_EQ(Refs(), (Refs_t{8}));
  ASSERT_EQ(responder_.Asked().size(), 2u);
  EXPECT_EQ(responder_.Asked()[0].caption.toStdString(), "Case SENSITIVE Search");
  EXPECT_EQ(responder_.Asked()[1].caption.toStdString(), "CASE SENSITIVE Search");
  EXPECT_EQ(responder_.Asked()[1].defaultValue.toStdString(), "Ward");
}

}  // namespace
}  // namespace mavrel::test
