// How mail is addressed: the recipient's name line, the four-line address
// block, the label's suburb-and-city line, the organisation's return address
// and the letters' salutations. Envelopes, labels and letters all print
// through these plain functions, so one contact reads the same on each.
//
// A text counts as set when it is not empty; nothing is trimmed, and empty
// parts keep the blanks that join them (users have long printed on these
// layouts and rely on them).
#pragma once

#include <QString>
#include <array>

namespace platform::data {
class TDataSet;
}

namespace mavrel::reports {

struct TOfficeDetails;

enum class TAddressKind { Home, Work };

// One postal address of a contact (the H- or W- fields of a Names record).
struct TPostalAddress {
  QString Street, Suburb, City, State, PostCode;
};

// What stationery reads of a Names record.
struct TContact {
  QString Title, FirstName, Surname, Company;
  TPostalAddress Home, Work;
  const TPostalAddress& Address(TAddressKind kind) const { return kind == TAddressKind::Home ? Home : Work; }
};

// The current record of `names` (decoded from the table's code page); every
// text empty when there is no data set, it is closed, or it stands past its
// last record.
TContact ReadContact(const platform::data::TDataSet* names);

// Title + " " + FirstName + " " + Surname, or FirstName + " " + Surname
// without a title.
QString RecipientNameLine(const TContact& contact);

// Address1 .. Address4: the street; then suburb, city, and state with post
// code; without a suburb the city and the state line move up one and the
// last line stays empty. The state line is state + three blanks + post code,
// or the post code alone without a state.
using TAddressBlock = std::array<QString, 4>;
TAddressBlock AddressBlock(const TPostalAddress& address);

// The label's second line: suburb + two blanks + city, or the city alone.
QString SuburbCityLine(const TPostalAddress& address);

// The last line of the return address on contact envelopes: suburb, city,
// state and post code joined by single blanks, empty parts included.
QString ReturnAddressLine(const TOfficeDetails& office);

// The salutations of letters. A home letter greets by first name, and an
// unnamed addressee ("The" "Manager", or no first name) as "Dear Sir /
// Madam,". A work letter greets "The" "Manager" as "Dear Sir," and everyone
// else by title and surname, the blank between them written even when the
// title is empty.
QString HomeSalutation(const TContact& contact);
QString WorkSalutation(const TContact& contact);

}  // namespace mavrel::reports
