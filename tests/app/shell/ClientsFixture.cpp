/*
 * Helpers for the Clients page tests: they write to and read the stored Names table directly,
 * outside the window, and they drive the window's contact selector. Each direct access adds the
 * default table password to the shared session and drops it afterwards, with the table scoped in a
 * block so it is closed and destroyed before the drop. StartClients adds six contacts to the
 * sample data, among them a repeated name, quotes, an apostrophe and multi-line notes, and then
 * starts the window signed in as Ref 1.
 */
#include "tests/app/shell/ClientsFixture.h"

namespace mavrel::test {

void TClientsTest::AddContacts(const std::vector<TFields>& contacts) {
  ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
  session.AddTablePassword(schema::kDefaultTablePassword);
  {
    ostrel::TOstrelTable names;
    names.SetDatabaseName(home_ + "Data");
    names.SetTableName("Names");
    names.Open();
    for (const TFields& c : contacts) {
      names.Append();
      // Fields are set by name from strings, so each contact lists only the fields it needs and
      // the others keep their defaults.
      for (const auto& [field, value] : c) names.FieldByName(field)->SetAsString(value);
      names.Post();
    }
    names.Close();
  }
  session.DropTablePassword(schema::kDefaultTablePassword);
}

TMainForm& TClientsTest::StartClients() {
  MakeData();
  KnownOwner();
  AddContacts({
      {{"Ref", "8"}, {"Surname", "O'Brien"}, {"FirstName", "Sean"}, {"Company", "Corvane Works"}, {"Tag", "X"},
       {"Code", "s1"}, {"Cat", "A"}, {"Group", "CLI"}},
      {{"Ref", "9"}, {"Surname", "Quill"}, {"FirstName", "Ann"}, {"Company", "Say \"Hi\" Ltd"}, {"Code", "s1"},
       {"Cat", "A"}, {"Group", "SUP"}},
      {{"Ref", "10"}, {"Surname", "Ward"}, {"FirstName", "Lee"}, {"Company", "100% Parts"}, {"Tag", "y"},
       {"Web", "www.x.org"}, {"Email", "a@b.c"}},
      {{"Ref", "11"}, {"Surname", "Ward"}, {"FirstName", "Lee"}, {"Company", "100% Parts"},
       {"Notes", "first line\r\nmet at the fair\r\nfair again"}},
      {{"Ref", "12"}, {"Surname", "Yates"}, {"FirstName", "Bo"}, {"Company", "Harbour Testing"}, {"Tag", "y"}},
      {{"Ref", "13"}, {"Surname", "Brennan"}, {"FirstName", "Ann"}, {"Company", "Corvane Works"},
       {"Notes", "the fair"}},
  });
  return Start(As(1));
}

void TClientsTest::Choose(int selector, const QString& filter) {
  {
    // Blocking the edit's signals sets the filter text without running its change handler, so the
    // filter applies once, in NamesSelChange, after the selector is set.
    const QSignalBlocker block(form_->NamesFilter);
    form_->NamesFilter->setText(filter);
  }
  form_->NamesSel->setCurrentIndex(selector);
  form_->NamesSelChange();
}

std::vector<int> TClientsTest::Refs() {
  std::vector<int> out;
  TAppQuery& names = *form_->Data().Names;
  // Walks the window's open query from its first record, so the result is what the page shows, and
  // the cursor is left at the end.
  for (names.First(); !names.Eof(); names.Next()) out.push_back(names.FieldByName("Ref")->AsInteger());
  return out;
}

std::map<int, std::string> TClientsTest::Stored(const std::string& field) {
  ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
  session.AddTablePassword(schema::kDefaultTablePassword);
  std::map<int, std::string> out;
  {
    ostrel::TOstrelTable names;
    names.SetDatabaseName(home_ + "Data");
    names.SetTableName("Names");
    names.Open();
    // Reads every stored record, keyed by Ref, whatever the page's filter shows.
    for (names.First(); !names.Eof(); names.Next())
      out[names.FieldByName("Ref")->AsInteger()] = names.FieldByName(field)->AsString();
    names.Close();
  }
  session.DropTablePassword(schema::kDefaultTablePassword);
  return out;
}

std::vector<int> TClientsTest::TaggedRefs(const std::string& tag) {
  std::vector<int> out;
  for (const auto& [ref, value] : Stored("Tag"))
    if (value == tag) out.push_back(ref);
  return out;
}

void TClientsTest::AdminOn() {
  // AdminMode is set before TabClientsShow so that the page is shown again under the new mode.
  form_->AdminMode = "y";
  form_->TabClientsShow();
}

}  // namespace mavrel::test
