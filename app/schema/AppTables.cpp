/*
 * Builds the fourteen table definitions once and answers lookups over them. Build gives each table
 * a field list from shared helpers, such as DayFields and RegisterFields, so that sibling tables
 * get the same layout. It also gives each table a primary key, and WithSortIndexes then appends
 * one secondary index per distinct offered sort order, named by SortIndexes. AppTables keeps the
 * result in a function-local static, so every pointer from FindAppTable or FindField stays valid
 * for the rest of the program. The same order lists back NamesSortOrders and RegisterSortOrders,
 * so each offered order has a matching index.
 */
#include "app/schema/AppTables.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace mavrel::schema {
namespace {

using K = TFieldKind;

// A string field of `size` characters, not required unless asked.
TAppField Str(std::string name, int size, bool required = false) {
  return {std::move(name), K::String, size, required};
}
// A field of any other kind: its size is 0 because sizes apply to strings only, and it is never
// required.
TAppField Of(std::string name, K kind) { return {std::move(name), kind, 0, false}; }

// The unsigned char cast keeps std::tolower defined for bytes above 127, and the length test comes
// first so that std::equal never reads past the end of `b`.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Secondary indexes named "By" + the first key field, numbered when a name
// repeats; `primary` is left out (the primary index already gives that order).
std::vector<TAppIndex> SortIndexes(const std::vector<std::string>& orders, const std::string& primary) {
  std::vector<TAppIndex> out;
  std::map<std::string, int> used;
  // Example over kDocumentOrders with primary "DocCode,RevNo,Status": that entry is skipped,
  // "DocCode,Status,RevNo" becomes ByDocCode and "DocCode,Title,RevNo,Status" becomes ByDocCode2,
  // because `used` counts per first field.
  for (const std::string& order : orders) {
    if (order == primary) continue;
    bool seen = false;
    // Whole field lists are compared exactly, so the same fields in another order make a different
    // index.
    for (const TAppIndex& i : out) seen = seen || i.Fields == order;
    if (seen) continue;
    // For a one-field order such as "Ref", find answers npos and substr takes the whole string.
    const std::string first = order.substr(0, order.find(','));
    const int n = ++used[first];
    out.push_back({"By" + first + (n > 1 ? std::to_string(n) : std::string()), order, false});
  }
  return out;
}

// Puts the unique, unnamed primary index first, as TAppTable.Indexes requires, then the secondary
// indexes of `orders` followed by `extra`. `extra` adds indexes that no offered sort order lists.
TAppTable WithSortIndexes(TAppTable table, const std::string& primary, const std::vector<std::string>& orders,
                          const std::vector<std::string>& extra = {}) {
  table.Indexes.push_back({"", primary, true});
  std::vector<std::string> all = orders;
  all.insert(all.end(), extra.begin(), extra.end());
  for (TAppIndex& i : SortIndexes(all, primary)) table.Indexes.push_back(std::move(i));
  return table;
}

// Diary and Pres share this layout: a date, its memo and a one-character tag.
std::vector<TAppField> DayFields() { return {Of("DATE", K::Date), Of("Day", K::Memo), Str("Tag", 1)}; }

// Field order matters: DataFolder numbers fields by their position here, counting from 1, and
// index keys refer to those numbers. Only Surname and FirstName are required.
std::vector<TAppField> NamesFields() {
  std::vector<TAppField> f = {
      Str("Surname", 30, true), Str("FirstName", 12, true), Str("AccountNo", 20), Str("Alph", 50),
      Str("Cat", 6),           Str("Code", 12),            Str("Company", 40),   Of("DateAccredited", K::Date),
      Of("DOB", K::Date),      Str("Dept", 10),            Str("Email", 30),     Of("EntryDate", K::Date),
      Str("Fax", 14),          Of("Grade", K::SmallInt),   Str("Group", 6),      Str("Haddress", 50),
      Str("Hcity", 50),        Str("Hphone", 14),          Str("Hstate", 50),    Str("Hsuburb", 50),
      Str("Hzip", 50),         Str("ID", 10),              Of("Integr", K::SmallInt), Of("Level", K::SmallInt),
      Of("Memry", K::Memo),    Str("Mobile", 14),          Of("Msg", K::SmallInt)};
  // M, Sent, SentBy, Time and Type each expand to ten fields, numbered 0 to 9 after the stem.
  for (int i = 0; i < 10; ++i) f.push_back(Of(std::string("M").append(std::to_string(i)), K::Memo));
  f.push_back(Of("Notes", K::Memo));
  f.push_back(Of("Numbr", K::Float));
  f.push_back(Str("Password", 10));
  f.push_back(Of("Pix", K::Graphic));
  f.push_back(Of("Ref", K::SmallInt));
  for (int i = 0; i < 10; ++i) f.push_back(Of("Sent" + std::to_string(i), K::Date));
  for (int i = 0; i < 10; ++i) f.push_back(Str("SentBy" + std::to_string(i), 35));
  f.push_back(Str("Site", 20));
  f.push_back(Str("Tag", 1));
  for (int i = 0; i < 10; ++i) f.push_back(Of("Time" + std::to_string(i), K::Time));
  f.push_back(Str("TIN", 25));
  f.push_back(Str("Title", 30));
  for (int i = 0; i < 10; ++i) f.push_back(Str("Type" + std::to_string(i), 25));
  for (const char* n : {"Waddress", "Wcity"}) f.push_back(Str(n, 50));
  f.push_back(Str("Wphone", 14));
  for (const char* n : {"Wstate", "Wsuburb", "Wzip"}) f.push_back(Str(n, 50));
  f.push_back(Str("Web", 100));
  return f;
}

// The shared layout of the controlled-document registers.
struct TRegisterShape {
  // How many FigureN fields are added, numbered from 1; with 0, as for Forms, none are added.
  int figures = 2;
  // Adds the one-character MO field.
  bool mo = false;
  // Adds Custodian, Retention and Tipe, the Forms register's extra fields.
  bool forms = false;
  // For OTP: Doc becomes a plain memo rather than a formatted one, PreparedBy widens from 35 to 75
  // characters, and four memo fields are added.
  bool otp = false;
};

// Optional fields are inserted at fixed places, so each shape numbers its fields differently.
// Example: QM, built as {2, false, false, false}, gets Figure1 and Figure2 after Doc and no MO.
std::vector<TAppField> RegisterFields(const TRegisterShape& s) {
  std::vector<TAppField> f = {Str("DocCode", 15), Of("RevNo", K::SmallInt), Str("Status", 10), Str("Alph", 50),
                              Of("Approved", K::Date), Str("ApprovedBy", 35), Of("Created", K::Date)};
  if (s.forms) f.push_back(Str("Custodian", 35));
  f.push_back(Of("Dept", K::SmallInt));
  f.push_back(Of("Doc", s.otp ? K::Memo : K::FmtMemo));
  for (int i = 1; i <= s.figures; ++i) f.push_back(Str("Figure" + std::to_string(i), 15));
  f.push_back(Of("Grade", K::SmallInt));
  f.push_back(Of("Integr", K::SmallInt));
  f.push_back(Of("Level", K::SmallInt));
  f.push_back(Of("Memry", K::Memo));
  if (s.mo) f.push_back(Str("MO", 1));
  f.push_back(Of("Numbr", K::Float));
  f.push_back(Str("Period", 4));
  f.push_back(Str("PreparedBy", s.otp ? 75 : 35));
  if (s.forms) f.push_back(Str("Retention", 10));
  if (s.otp)
    for (const char* n : {"Programme", "Responsibility", "Status2", "Target"}) f.push_back(Of(n, K::Memo));
  f.push_back(Str("Title", 60));
  if (s.forms) f.push_back(Str("Tipe", 4));
  f.push_back(Str("Reviewer", 110));
  f.push_back(Str("Reviewed", 110));
  f.push_back(Of("Need", K::SmallInt));
  f.push_back(Of("Done", K::SmallInt));
  return f;
}

std::vector<TAppField> CIFields() {
  std::vector<TAppField> f = {Str("DocCode", 10)};
  for (const char* n : {"A1", "A2", "A3", "Adb"}) f.push_back(Str(n, 35));
  f.push_back(Str("Alph", 50));
  f.push_back(Of("Approved", K::Date));
  f.push_back(Str("ApprovedBy", 35));
  f.push_back(Of("CA", K::Memo));
  f.push_back(Str("Clause", 15));
  for (const char* n : {"Created", "DateCA", "DateRaised"}) f.push_back(Of(n, K::Date));
  f.push_back(Of("Dept", K::SmallInt));
  f.push_back(Of("Doc", K::FmtMemo));
  for (const char* n : {"E1", "E2", "E3"}) f.push_back(Str(n, 150));
  for (const char* n : {"FollowUp1", "FollowUp2", "FollowUp3"}) f.push_back(Of(n, K::Date));
  f.push_back(Of("ICA", K::Memo));
  f.push_back(Of("ICAd", K::Date));
  f.push_back(Str("InfoSource", 50));
  f.push_back(Of("Integr", K::SmallInt));
  f.push_back(Str("ManResp", 35));
  f.push_back(Of("Memry", K::Memo));
  f.push_back(Of("MR", K::Date));
  f.push_back(Of("Numbr", K::Float));
  f.push_back(Str("Period", 4));
  f.push_back(Str("PO", 35));
  f.push_back(Of("POd", K::Date));
  f.push_back(Str("PreparedBy", 35));
  f.push_back(Str("RaisedBy", 35));
  f.push_back(Of("RCA", K::Memo));
  f.push_back(Of("RCAD", K::Date));
  f.push_back(Str("RD", 20));
  f.push_back(Str("Remarks", 150));
  f.push_back(Str("ResponsibleCA", 35));
  f.push_back(Str("RS", 35));
  f.push_back(Str("Status", 7));
  return f;
}

// CopyNo is the field that completes IE's primary key in Build.
std::vector<TAppField> IEFields() {
  return {Str("Title", 50),          Str("DocCode", 15),      Str("Holder", 35),      Str("Alph", 50),
          Str("AppDist", 35),        Of("CopyNo", K::SmallInt), Of("Dept", K::SmallInt), Of("Distributed", K::Date),
          Of("Integr", K::SmallInt), Str("IssueStatus", 30),  Of("Memry", K::Memo),   Of("Numbr", K::Float),
          Str("PreparedBy", 35),     Of("RevNo", K::SmallInt), Str("Srce", 35),       Str("Status", 10),
          Str("Type", 1)};
}

std::vector<TAppField> MRFields() {
  return {Of("Date", K::Date),       Str("Meeting_Type", 30), Str("Alph", 50),    Str("Description", 150),
          Of("Doc", K::Memo),        Of("Integr", K::SmallInt), Of("Memry", K::Memo), Of("Numbr", K::Float),
          Str("Present", 100),       Str("Status", 10)};
}

// The orders of QM, Proc, WI and QP. Their entry "DocCode,RevNo,Status" equals the primary key and
// gets no secondary index, which leaves eight.
const std::vector<std::string> kDocumentOrders = {
    "ApprovedBy,Approved,Title,RevNo,Status", "Dept,Title,RevNo,Status", "DocCode,RevNo,Status",
    "DocCode,Status,RevNo", "DocCode,Title,RevNo,Status", "Period,Dept,Title,RevNo,Status",
    "PreparedBy,Created,Title,RevNo,Status", "Status,DocCode,RevNo", "Title,DocCode,RevNo,Status"};

// Puts the Custodian order second. The list is returned by value, so RegisterSortOrders keeps its
// own static copy in order to hand out a reference.
std::vector<std::string> FormsOrders() {
  std::vector<std::string> o = kDocumentOrders;
  o.insert(o.begin() + 1, "Custodian,Title,RevNo,Status");
  return o;
}

const std::vector<std::string> kOTPOrders = {
    "Approved,Dept,Title,RevNo,Status", "ApprovedBy,Approved,Title,RevNo,Status", "Created,Dept,Title,RevNo,Status",
    "Dept,Created,Title,RevNo,Status",  "DocCode,RevNo,Status",                   "DocCode,Status,RevNo",
    "PreparedBy,Created,Title,RevNo,Status", "Status,DocCode,RevNo",               "Title,DocCode,RevNo,Status"};
// The first entry is CI's primary key. "Status,DateRaised" and "Status,InfoSource,DateRaised"
// become ByStatus and ByStatus2.
const std::vector<std::string> kCIOrders = {"Dept,DateRaised",        "DocCode,Dept,DateRaised",
                                            "InfoSource,Dept,DateRaised", "RaisedBy,DateRaised",
                                            "Status,DateRaised",      "Status,InfoSource,DateRaised"};
// No entry equals IE's primary key, so each one yields a secondary index, and the two DocCode
// orders become ByDocCode and ByDocCode2.
const std::vector<std::string> kIEOrders = {"AppDist,Distributed", "DocCode,RevNo,Status", "DocCode,Status,RevNo",
                                            "PreparedBy",          "Srce,Title,RevNo",     "Status,DocCode,RevNo",
                                            "Title,RevNo"};
// The first entry is MR's primary key, which leaves ByStatus as MR's only secondary index.
const std::vector<std::string> kMROrders = {"Date,Meeting_Type,Status", "Status,Meeting_Type,Date"};

// "Ref" is the Names primary key and gets no secondary index; every other entry starts with a
// different field, so no name gets a number.
const std::vector<std::string> kNamesOrders = {
    "Cat,Surname,FirstName,Company,EntryDate", "Code,Surname,FirstName,Company,EntryDate",
    "Company,Surname,FirstName,EntryDate",      "DOB,Surname,FirstName",
    "Dept,Grade,Level,Surname,FirstName,EntryDate", "EntryDate,Surname,FirstName,Company",
    "Fax,Surname,FirstName,EntryDate",          "FirstName,Surname,EntryDate",
    "Grade,Level,Surname,FirstName,EntryDate",  "Group,Surname,FirstName,Company,EntryDate",
    "Hcity,Surname,FirstName,EntryDate",        "Hphone,EntryDate",
    "Hstate,Surname,FirstName,EntryDate",       "Hsuburb,Surname,FirstName,EntryDate",
    "Hzip,Surname,FirstName,EntryDate",         "ID,Surname,FirstName,Company,EntryDate",
    "Level,Dept,Surname,FirstName,EntryDate",   "Mobile,EntryDate",
    "Ref",                                      "Surname,FirstName,Company,EntryDate",
    "Wcity,Company,Surname,FirstName,EntryDate", "Wphone,Company,Surname,FirstName,EntryDate",
    "Wstate,Company,Surname,FirstName,EntryDate", "Wsuburb,Company,Surname,FirstName,EntryDate",
    "Wzip,Company,Surname,FirstName,EntryDate"};

// The push_back order here is the order AppTables documents.
std::vector<TAppTable> Build() {
  std::vector<TAppTable> t;
  // Diary's index "Dates" covers the same DATE field as its unique primary key, but is not unique.
  TAppTable diary{"Diary", DayFields(), {{"", "DATE", true}, {"Dates", "DATE", false}}};
  t.push_back(diary);
  t.push_back({"Pres", DayFields(), {{"", "DATE", true}}});
  // Grade and Level share one shape: a one-character key, one-character flags and a 50-character
  // explanation.
  std::vector<TAppField> grade = {Str("Grade", 1)};
  for (const char* n : {"Read", "Edit", "Approve", "Print", "Delete"}) grade.push_back(Str(n, 1));
  grade.push_back(Str("Explanation", 50));
  t.push_back({"Grade", grade, {{"", "Grade", true}}});
  std::vector<TAppField> level = {Str("Level", 1)};
  for (const char* n : {"Gen_Doc", "Own_Dept", "Other_Dept", "Admin", "Pres"}) level.push_back(Str(n, 1));
  level.push_back(Str("Assigned_To", 50));
  t.push_back({"Level", level, {{"", "Level", true}}});
  // Names is keyed on Ref. The extra lists add ByTitle, BySite, ByTIN, ByAccountNo,
  // ByDateAccredited and ByEmail, which NamesSortOrders does not offer.
  t.push_back(WithSortIndexes({"Names", NamesFields(), {}}, "Ref", kNamesOrders,
                              {"Title", "Site", "TIN", "AccountNo", "DateAccredited", "Email"}));
  const std::string docKey = "DocCode,RevNo,Status";
  // The braces fill TRegisterShape in declaration order: figures, mo, forms, otp.
  t.push_back(WithSortIndexes({"QM", RegisterFields({2, false, false, false}), {}}, docKey, kDocumentOrders));
  t.push_back(WithSortIndexes({"Proc", RegisterFields({4, true, false, false}), {}}, docKey, kDocumentOrders));
  t.push_back(WithSortIndexes({"WI", RegisterFields({8, true, false, false}), {}}, docKey, kDocumentOrders));
  t.push_back(WithSortIndexes({"QP", RegisterFields({8, true, false, false}), {}}, docKey, kDocumentOrders));
  t.push_back(WithSortIndexes({"Forms", RegisterFields({0, true, true, false}), {}}, docKey, FormsOrders()));
  t.push_back(WithSortIndexes({"OTP", RegisterFields({8, true, false, true}), {}}, docKey, kOTPOrders));
  t.push_back(WithSortIndexes({"CI", CIFields(), {}}, "DocCode,Dept,DateRaised", kCIOrders));
  // The default order of IE repeats titles across copies, so the copy number
  // completes the primary key; "Title,RevNo" keeps an index of its own.
  t.push_back(WithSortIndexes({"IE", IEFields(), {}}, "Title,RevNo,CopyNo", kIEOrders));
  t.push_back(WithSortIndexes({"MR", MRFields(), {}}, "Date,Meeting_Type,Status", kMROrders));
  return t;
}

}  // namespace

// A linear search that is case-sensitive and answers the first match.
const TAppField* TAppTable::FindField(std::string_view name) const {
  for (const TAppField& f : Fields)
    if (f.Name == name) return &f;
  return nullptr;
}

// Build runs once, on the first call; the language guarantees a single initialisation even with
// concurrent callers.
const std::vector<TAppTable>& AppTables() {
  static const std::vector<TAppTable> tables = Build();
  return tables;
}

// Answers the first table whose name matches, ignoring case; the first call also runs Build.
const TAppTable* FindAppTable(std::string_view name) {
  for (const TAppTable& t : AppTables())
    if (SameText(t.Name, name)) return &t;
  return nullptr;
}

const std::vector<std::string>& NamesSortOrders() { return kNamesOrders; }

// Matches ignoring case. Diary, Pres, Grade, Level, Names and unknown names all get the shared
// empty list.
const std::vector<std::string>& RegisterSortOrders(std::string_view table) {
  // A static copy, because FormsOrders returns a temporary that could not be returned by
  // reference.
  static const std::vector<std::string> forms = FormsOrders();
  static const std::vector<std::string> none;
  if (SameText(table, "Forms")) return forms;
  if (SameText(table, "OTP")) return kOTPOrders;
  if (SameText(table, "CI")) return kCIOrders;
  if (SameText(table, "IE")) return kIEOrders;
  if (SameText(table, "MR")) return kMROrders;
  for (const char* t : {"QM", "Proc", "WI", "QP"})
    if (SameText(table, t)) return kDocumentOrders;
  return none;
}

}  // namespace mavrel::schema
