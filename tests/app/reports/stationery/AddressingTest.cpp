// The addressing rules every envelope, label and letter prints through.
#include <gtest/gtest.h>

#include "app/reports/Addressing.h"
#include "app/reports/OfficeDetails.h"
#include "app/reports/Stationery.h"

namespace mavrel::test {
namespace {

using reports::TAddressKind;
using reports::TContact;
using reports::TLineSource;

// Converts a QString to std::string so that EXPECT_EQ compares and prints plain strings in its
// failure messages.
std::string S(const QString& s) { return s.toStdString(); }

// The cases show the rules for the recipient lines. The title and a blank go before the name only
// when there is a title. State and post code are joined by three blanks. An empty suburb moves the
// city and later lines up, which leaves Address4 empty. With no post code, "TAS" still keeps its
// three blanks.
TEST(AddressingTest, NameLineAndAddressBlockFollowTitleSuburbAndState) {
  struct TCase {
    const char* what;
    TAddressKind kind;
    const char *title, *street, *suburb, *city, *state, *zip;
    // Index 0 is checked against TLineSource::NameLine and indexes 1 to 4 against
    // Address1..Address4, in the order of the sources array.
    const char* lines[5];  // name line, Address1..Address4
  };
  const TCase cases[] = {
      {"all set", TAddressKind::Home, "Dr", "1 Elm St", "Sandy Bay", "Hobart", "TAS", "7005",
       {"Dr Jane Citizen", "1 Elm St", "Sandy Bay", "Hobart", "TAS   7005"}},
      {"no title", TAddressKind::Work, "", "1 Elm St", "Sandy Bay", "Hobart", "TAS", "7005",
       {"Jane Citizen", "1 Elm St", "Sandy Bay", "Hobart", "TAS   7005"}},
      {"no state", TAddressKind::Home, "", "1 Elm St", "Sandy Bay", "Hobart", "", "7005",
       {"Jane Citizen", "1 Elm St", "Sandy Bay", "Hobart", "7005"}},
      {"no suburb", TAddressKind::Work, "Ms", "1 Elm St", "", "Hobart", "TAS", "7005",
       {"Ms Jane Citizen", "1 Elm St", "Hobart", "TAS   7005", ""}},
      {"no suburb nor state", TAddressKind::Home, "", "1 Elm St", "", "Hobart", "", "7005",
       {"Jane Citizen", "1 Elm St", "Hobart", "7005", ""}},
      {"no post code", TAddressKind::Home, "", "1 Elm St", "Sandy Bay", "Hobart", "TAS", "",
       {"Jane Citizen", "1 Elm St", "Sandy Bay", "Hobart", "TAS   "}},
      {"nothing", TAddressKind::Work, "", "", "", "", "", "", {"Jane Citizen", "", "", "", ""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The other address holds something else, so a mix-up shows.
    const reports::TPostalAddress given{c.street, c.suburb, c.city, c.state, c.zip};
    // Every field here differs from every case's given values. In the "nothing" case, reading the
    // wrong kind's address would print "9 Other Rd" where "" is expected.
    const reports::TPostalAddress other{"9 Other Rd", "Elsewhere", "Perth", "WA", "6000"};
    TContact contact;
    contact.Title = c.title;
    contact.FirstName = "Jane";
    contact.Surname = "Citizen";
    // Only the address of the case's kind holds the given values, so this checks that
    // RecipientLineText reads the field chosen by its kind argument.
    contact.Home = c.kind == TAddressKind::Home ? given : other;
    contact.Work = c.kind == TAddressKind::Work ? given : other;
    const TLineSource sources[] = {TLineSource::NameLine, TLineSource::Address1, TLineSource::Address2,
                                   TLineSource::Address3, TLineSource::Address4};
    // The streamed index tells which of the five lines failed inside the case named by
    // SCOPED_TRACE.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(S(reports::RecipientLineText(sources[i], contact, c.kind)), c.lines[i]) << i;
  }
}

// Label and return-address helpers keep blanks as they are: SuburbCityLine joins suburb and city
// with two blanks, and ReturnAddressLine joins suburb, city, state and post code with one blank
// each.
TEST(AddressingTest, LabelAndReturnLinesKeepTheirBlanks) {
  // The braced values fill street, suburb, city, state and post code, in the order used by the
  // initializer in the first test.
  EXPECT_EQ(S(reports::SuburbCityLine({"", "Sandy Bay", "Hobart", "", ""})), "Sandy Bay  Hobart");
  EXPECT_EQ(S(reports::SuburbCityLine({"", "", "Hobart", "", ""})), "Hobart");
  reports::TOfficeDetails office;
  office.Addr3 = "Hobart";
  office.Addr4 = "TAS";
  office.Addr5 = "7005";
  // Addr6 holds the suburb; left empty, its separating blank still begins the line.
  EXPECT_EQ(S(reports::ReturnAddressLine(office)), " Hobart TAS 7005");  // no suburb: a leading blank
  office.Addr6 = "Sandy Bay";
  EXPECT_EQ(S(reports::ReturnAddressLine(office)), "Sandy Bay Hobart TAS 7005");
}

// Home letters greet by first name, and work letters by title and surname. An empty title still
// leaves its blank, as in "Dear  Citizen,". Exactly "The" "Manager" gets "Dear Sir / Madam," at
// home and "Dear Sir," at work, whatever the title. An empty first name also gets "Dear Sir /
// Madam," at home.
TEST(AddressingTest, SalutationsOfHomeAndWorkLetters) {
  struct TCase {
    const char *title, *first, *surname, *home, *work;
  };
  const TCase cases[] = {
      {"", "The", "Manager", "Dear Sir / Madam,", "Dear Sir,"},
      {"Mr", "The", "Manager", "Dear Sir / Madam,", "Dear Sir,"},
      {"", "the", "Manager", "Dear the,", "Dear  Manager,"},  // only the exact words are unnamed
      {"Dr", "Jane", "Citizen", "Dear Jane,", "Dear Dr Citizen,"},
      {"", "", "Citizen", "Dear Sir / Madam,", "Dear  Citizen,"},
      {"Ms", "", "Citizen", "Dear Sir / Madam,", "Dear Ms Citizen,"},
  };
  for (const TCase& c : cases) {
    TContact contact;
    contact.Title = c.title;
    contact.FirstName = c.first;
    contact.Surname = c.surname;
    // The cases carry no name, so the trace joins title, first name and surname with "|" to
    // identify a failing row.
    SCOPED_TRACE(std::string(c.title) + "|" + c.first + "|" + c.surname);
    EXPECT_EQ(S(reports::HomeSalutation(contact)), c.home);
    EXPECT_EQ(S(reports::WorkSalutation(contact)), c.work);
  }
}

}  // namespace
}  // namespace mavrel::test
