/*
 * Reads a contact from the current Names record and shapes its parts into the lines that
 * envelopes, labels and letters print. ReadContact fills a TContact once. The other functions are
 * pure text builders over that contact, its addresses or the office details, and they keep every
 * blank between parts, even when a part is empty.
 */
#include "app/reports/Addressing.h"

#include "app/reports/OfficeDetails.h"
#include "platform/data/DataSet.h"
#include "platform/data/Field.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel::reports {

namespace {

// A field the data set lacks reads as empty text rather than failing.
QString Text(const platform::data::TDataSet& names, const char* field) {
  const platform::data::TField* f = names.FindField(field);
  return f != nullptr ? desktop::ui::FromAnsi(f->AsString()) : QString();
}

// Prefix 'H' reads Haddress, Hsuburb, Hcity, Hstate and Hzip, in the order of TPostalAddress's
// members.
TPostalAddress ReadAddress(const platform::data::TDataSet& names, char prefix) {
  auto field = [&](const char* rest) { return Text(names, (std::string(1, prefix) + rest).c_str()); };
  return {field("address"), field("suburb"), field("city"), field("state"), field("zip")};
}

QString StateLine(const TPostalAddress& a) {
  return a.State.isEmpty() ? a.PostCode : a.State + "   " + a.PostCode;
}

}  // namespace

TContact ReadContact(const platform::data::TDataSet* names) {
  TContact c;
  if (names == nullptr || !names->Active() || names->Eof() || names->IsEmpty()) return c;
  c.Title = Text(*names, "Title");
  c.FirstName = Text(*names, "FirstName");
  c.Surname = Text(*names, "Surname");
  c.Company = Text(*names, "Company");
  c.Home = ReadAddress(*names, 'H');
  c.Work = ReadAddress(*names, 'W');
  return c;
}

QString RecipientNameLine(const TContact& c) {
  const QString name = c.FirstName + " " + c.Surname;
  return c.Title.isEmpty() ? name : c.Title + " " + name;
}

TAddressBlock AddressBlock(const TPostalAddress& a) {
  // With no suburb, state "VIC" and post code "3000" give {Street, City, "VIC   3000", ""}.
  if (!a.Suburb.isEmpty()) return {a.Street, a.Suburb, a.City, StateLine(a)};
  return {a.Street, a.City, StateLine(a), QString()};
}

QString SuburbCityLine(const TPostalAddress& a) {
  return a.Suburb.isEmpty() ? a.City : a.Suburb + "  " + a.City;
}

QString ReturnAddressLine(const TOfficeDetails& o) {
  return o.Addr6 + " " + o.Addr3 + " " + o.Addr4 + " " + o.Addr5;
}

namespace {
// The match is exact and case-sensitive, so "the manager" counts as named.
bool Unnamed(const TContact& c) { return c.FirstName == "The" && c.Surname == "Manager"; }
}  // namespace

QString HomeSalutation(const TContact& c) {
  if (Unnamed(c) || c.FirstName.isEmpty()) return "Dear Sir / Madam,";
  return "Dear " + c.FirstName + ",";
}

QString WorkSalutation(const TContact& c) {
  if (Unnamed(c)) return "Dear Sir,";
  return "Dear " + c.Title + " " + c.Surname + ",";
}

}  // namespace mavrel::reports
