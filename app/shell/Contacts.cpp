/*
 * Runs the contacts register's selections and record work on the shared Names query. Each
 * selection goes through Reopen, which closes the query and installs a new SQL text without
 * opening it; the caller then sets the parameter and opens. Tag changes all go through ForEach,
 * which holds the controls and visits the records by bookmark. BeginNumbering and EndNumbering
 * form a pair, and numbering_ records whether this object started the transaction, so EndNumbering
 * ends only its own. Text and SetText convert at the edge, so field text is always Windows-1252
 * inside the query.
 */
#include "app/shell/Contacts.h"

#include <charconv>
#include <stdexcept>

#include "app/schema/AppTables.h"
#include "platform/data/DateTime.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using desktop::ui::FromAnsi;
using desktop::ui::ToAnsi;
using K = TSelectorKind;

// Positions are indices used elsewhere: kAll (0), kTag (1) and kGroup (11) must keep naming "All",
// "Tag" and "Group", so a new entry inserted before them shifts those constants. Ref has MaxNumber
// 0, so Admissible gives it the 16-bit range; Grade accepts 1..6 and Level 1..4.
const std::vector<TSelector>& TContacts::Selectors() {
  static const std::vector<TSelector> list = {
      {"All", K::All, 0, "Grade"},     {"Tag", K::Text, 0, ""},       {"Cat", K::Text, 0, ""},
      {"Code", K::Text, 0, ""},        {"Company", K::Text, 0, ""},   {"DOB", K::Sort, 0, "DOB"},
      {"Dept", K::Text, 0, ""},        {"EntryDate", K::Sort, 0, "EntryDate"},
      {"Fax", K::Text, 0, ""},         {"FirstName", K::Text, 0, ""}, {"Grade", K::Number, 6, "Grade"},
      {"Group", K::Group, 0, ""},      {"Hcity", K::Text, 0, ""},     {"Hphone", K::Text, 0, ""},
      {"Hstate", K::Text, 0, ""},      {"Hsuburb", K::Text, 0, ""},   {"Hzip", K::Text, 0, ""},
      {"ID", K::Text, 0, ""},          {"Level", K::Number, 4, "Level"}, {"Mobile", K::Text, 0, ""},
      {"Ref", K::Number, 0, "Ref"},    {"Surname", K::Text, 0, ""},   {"Title", K::Text, 0, ""},
      {"Wcity", K::Text, 0, ""},       {"Wphone", K::Text, 0, ""},    {"Wstate", K::Text, 0, ""},
      {"Wsuburb", K::Text, 0, ""},     {"Wzip", K::Text, 0, ""}};
  return list;
}

const std::vector<std::string>& TContacts::Orders() { return schema::NamesSortOrders(); }

// at() raises std::out_of_range for a negative or too-large index, and the static_cast turns a
// negative index into a huge one.
const std::string& TContacts::Order(int index) { return Orders().at(static_cast<size_t>(index)); }

// from_chars must consume the whole text, so " 3", "+3" and "3a" are refused, and a number too
// large for int fails with an error code. Example: for Grade (MaxNumber 6), "6" passes, while "7"
// and "0" fail.
bool TContacts::Admissible(const TSelector& selector, const QString& text) {
  const std::string s = text.toStdString();
  int value = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, value);
  if (s.empty() || ec != std::errc() || ptr != end) return false;
  if (selector.MaxNumber == 0) return value >= -32768 && value <= 32767;  // Ref is a small integer
  return value >= 1 && value <= selector.MaxNumber;
}

// Only dsEdit is posted. A record being inserted stays unposted for its own window to finish.
void TContacts::PostPending() {
  if (names_.State() == platform::data::dsEdit) names_.Post();
}

// Runs before a field name is pasted into SQL text, so a name the query lacks raises
// std::invalid_argument instead of reaching the engine.
void TContacts::CheckField(const std::string& name) const {
  if (names_.FindField(name) == nullptr) throw std::invalid_argument("Names has no field " + name);
}

void TContacts::Reopen(const std::vector<std::string>& lines) {
  names_.Close();
  platform::data::TStringList sql;
  for (const std::string& l : lines) sql.Add(l);
  names_.SetSQL(sql);
}

// An empty orderBy adds no ORDER line at all; ReliveInOrder can add one later.
void TContacts::SelectAll(const std::string& orderBy) {
  std::vector<std::string> lines = {"SELECT * FROM Names"};
  if (!orderBy.empty()) lines.push_back("ORDER by " + orderBy);
  Reopen(lines);
  names_.Open();
}

// The order index is looked up first, so a bad order raises even for Sort entries that never use
// it.
void TContacts::Select(int selector, const QString& filter, int order) {
  const TSelector& s = Selectors().at(static_cast<size_t>(selector));
  const std::string& orderText = Order(order);
  switch (s.Kind) {
    case K::All:
      SelectAll(orderText);
      return;
    case K::Sort:
      CheckField(s.Name);
      // DOB gets Surname and FirstName as tie-breakers for equal birth dates; every other Sort
      // field is ordered by itself alone.
      SelectAll(std::string(s.Name) == "DOB" ? "DOB,Surname,FirstName" : s.Name);
      return;
    case K::Text:
      CheckField(s.Name);
      Reopen({std::string("SELECT * FROM Names WHERE ") + s.Name + " LIKE :Pat", "ORDER by " + orderText});
      names_.ParamByName("Pat").SetAsString(ToAnsi("%" + filter + "%"));
      names_.Open();
      return;
    case K::Number: {
      // The text is checked before the field, so a non-number is refused without touching the
      // query.
      if (!Admissible(s, filter)) throw std::invalid_argument("not a number: " + filter.toStdString());
      CheckField(s.Name);
      // The parameter carries the field's own name, for example ":Grade" for Grade.
      Reopen({"SELECT * FROM Names", std::string("WHERE ") + s.Name + " = :" + s.Name, "ORDER by " + orderText});
      names_.QueryParamByName(s.Name).SetAsInteger(filter.toInt());
      names_.Open();
      return;
    }
    case K::Group:
      throw std::logic_error("Group selections run through RunGroup");
  }
}

// Drops each line that begins with exactly "ORDER by" or "Order by" (the latter is SelectSurname's
// spelling) and appends the new order. The other lines, including WHERE lines with :Pat, stay as
// they are.
void TContacts::ReliveInOrder(int order) {
  const std::string& orderText = Order(order);
  platform::data::TStringList sql;
  const platform::data::TStringList& old = names_.SQL();
  for (int i = 0; i < old.Count(); ++i) {
    const std::string& line = old[i];
    if (line.size() >= 8 && (line.compare(0, 8, "ORDER by") == 0 || line.compare(0, 8, "Order by") == 0)) continue;
    sql.Add(line);
  }
  sql.Add("ORDER by " + orderText);
  // The parameters are copied before Close and given back after SetSQL, so the rerun uses the same
  // filter values as the selection it replaces.
  const platform::data::TParams saved = names_.Params();
  names_.Close();
  names_.SetSQL(sql);
  names_.SetParams(saved);
  names_.Open();
}

// The day number comes from EncodeDate and the fraction of a day from EncodeTime, milliseconds
// included.
double TContacts::ToDateTime(const QDateTime& when) {
  const QDate d = when.date();
  const QTime t = when.time();
  return platform::data::EncodeDate(d.year(), d.month(), d.day()) +
         platform::data::EncodeTime(t.hour(), t.minute(), t.second(), t.msec());
}

// The order is fixed to surname, then first name, company and entry date, whatever order entry is
// chosen elsewhere.
void TContacts::SelectSurname(const QString& text) {
  Reopen({"SELECT * FROM Names WHERE Surname LIKE :Pat", "Order by Surname,FirstName,Company,EntryDate"});
  names_.ParamByName("Pat").SetAsString(ToAnsi("%" + text + "%"));
  names_.Open();
}

void TContacts::ForEach(const std::function<bool()>& body) {
  THeldControls held(names_);
  // The records are visited by bookmark: a change can move a record out of
  // a filtered result (a cleared tag under a Tag selection), which would
  // make a plain walk skip its successor.
  std::vector<platform::data::TBookmark> marks;
  for (names_.First(); !names_.Eof(); names_.Next()) marks.push_back(names_.GetBookmark());
  for (const platform::data::TBookmark& mark : marks) {
    names_.GotoBookmark(mark);
    // body calls Edit itself. Answering false leaves the record unposted and untouched.
    if (body()) names_.Post();
  }
}

void TContacts::RunGroup(const QString& filter, const std::function<void()>& relive) {
  // The query is opened first so Live() reads an open result. A result whose edits do not reach
  // the table is rebuilt by relive, so the tag clearing that follows changes stored records.
  names_.Open();
  if (!Live()) relive();
  ClearTags();
  // The new selection has no ORDER line, and tagging leaves every record of the group tagged "y".
  Reopen({"SELECT * FROM Names WHERE Group LIKE :Pat"});
  names_.ParamByName("Pat").SetAsString(ToAnsi("%" + filter + "%"));
  names_.Open();
  TagAll();
}

// Every record is edited and posted, including records already tagged "y".
void TContacts::TagAll() {
  ForEach([this] {
    names_.Edit();
    names_.FieldByName("Tag")->SetAsString("y");
    return true;
  });
  names_.First();
}

void TContacts::ClearTags() {
  ForEach([this] {
    // Empty tags answer false, so they are neither edited nor posted.
    if (names_.FieldByName("Tag")->AsString().empty()) return false;
    names_.Edit();
    names_.FieldByName("Tag")->Clear();
    return true;
  });
  names_.First();
}

void TContacts::SwapTags() {
  ForEach([this] {
    platform::data::TField* tag = names_.FieldByName("Tag");
    const std::string old = tag->AsString();
    // Any other tag value, such as the "X" that Replicate writes, stays. Example: "y" becomes
    // empty, empty becomes "y", and "X" remains "X".
    if (old != "y" && !old.empty()) return false;
    names_.Edit();
    if (old == "y") tag->Clear();
    else tag->SetAsString("y");
    return true;
  });
  names_.First();
}

void TContacts::UntagDuplicates() {
  PostPending();
  TagAll();
  // The first record is compared against this sentinel instead of an empty key, so a first record
  // with empty Company, FirstName and Surname keeps its tag.
  std::string previous = "zyx";
  ForEach([&] {
    const std::string key = names_.FieldByName("Company")->AsString() + names_.FieldByName("FirstName")->AsString() +
                            names_.FieldByName("Surname")->AsString();
    // Only neighbours in the current order are compared. Example: three adjacent records with one
    // key keep the tag on the first and clear it on the second and third.
    const bool same = key == previous;
    previous = key;
    if (!same) return false;
    names_.Edit();
    names_.FieldByName("Tag")->Clear();
    return true;
  });
}

// The search starts at the current record, not the first one.
TNoteHit TContacts::SearchNotes(const QString& text) {
  TNoteHit hit;
  if (text.isEmpty()) return hit;
  for (; !names_.Eof(); names_.Next()) {
    const QString notes = Text("Notes");
    int lineStart = 0;
    while (lineStart <= notes.size()) {
      int lineEnd = notes.indexOf("\r\n", lineStart);
      if (lineEnd < 0) lineEnd = static_cast<int>(notes.size());
      // Each line is searched alone through mid, so a hit cannot span a line break. A later
      // matching line overwrites an earlier hit, which makes the result the first occurrence in
      // the last matching line.
      const int at = notes.mid(lineStart, lineEnd - lineStart).indexOf(text);
      if (at >= 0) {
        hit.Found = true;
        hit.Offset = lineStart + at;
        hit.Length = static_cast<int>(text.size());
      }
      // Skipping the two break characters moves lineStart past the end after the last line, which
      // ends the loop. Example: for notes "ab\r\ncab" and the text "ab", the first line hits at 0
      // and the second at 4 + 1, so Offset is 5.
      lineStart = lineEnd + 2;
    }
    if (hit.Found) return hit;
  }
  return hit;
}

int TContacts::BeginNumbering() {
  // A transaction that is already running is used as it is and left for its owner to end.
  // numbering_ is set only for a transaction started here.
  if (!database_.InTransaction()) {
    database_.StartTransaction();
    numbering_ = true;
  }
  try {
    TAppQuery top;
    // The lookup query shares the session and database of Names, so it reads inside the same
    // transaction.
    top.SetSessionName(names_.SessionName());
    top.SetDatabaseName(names_.DatabaseName());
    top.SetSQLText("SELECT MAX(Ref) AS Top FROM Names");
    top.Open();
    // MAX over an empty table gives NULL, which counts as 0, so the first contact gets Ref 1.
    const int highest = top.Fields().Count() > 0 && !top.Fields()[0]->IsNull() ? top.Fields()[0]->AsInteger() : 0;
    top.Close();
    return highest + 1;
  } catch (...) {
    // On any failure a transaction started here is rolled back before the error passes on.
    EndNumbering(false);
    throw;
  }
}

void TContacts::EndNumbering(bool posted) {
  if (!numbering_) return;
  // The flag is cleared before Commit, so a failing commit does not leave numbering_ set.
  numbering_ = false;
  if (posted) database_.Commit();
  else database_.Rollback();
}

QString TContacts::Text(const char* field) const { return FromAnsi(names_.FieldByName(field)->AsString()); }

void TContacts::SetText(const char* field, const QString& value) {
  names_.FieldByName(field)->SetAsString(ToAnsi(value));
}

void TContacts::Replicate(double today, bool withPicture) {
  PostPending();
  static const char* const copied[] = {"TIN",      "Cat",     "Code",     "Company", "Email",  "FirstName", "Fax",
                                       "Group",    "Haddress", "Hcity",   "Hphone",  "Hstate", "Hzip",
                                       "Waddress", "Wcity",   "Wphone",   "Wstate",  "Wzip",   "Mobile",
                                       "Notes",    "Surname", "Title",    "Hsuburb", "Wsuburb"};
  std::vector<std::pair<const char*, std::string>> values;
  // Values are read before Append moves the query to the new record. Fields outside this list,
  // such as Ref, Grade, Level, Dept and ID, are not copied.
  for (const char* f : copied) values.emplace_back(f, names_.FieldByName(f)->AsString());
  platform::data::TField* dob = names_.FieldByName("DOB");
  platform::data::TField* entry = names_.FieldByName("EntryDate");
  const bool hasDob = !dob->IsNull();
  const double dobValue = hasDob ? dob->AsDateTime() : 0;
  // A missing EntryDate falls back to today with its time fraction cut off. Example: today 45000.6
  // gives 45000, so the copy is dated 45001.
  const double entryValue = entry->IsNull() ? static_cast<double>(static_cast<long long>(today)) : entry->AsDateTime();
  std::string picture;
  if (withPicture) picture = names_.FieldByName("Pix")->AsString();

  names_.Append();
  names_.FieldByName("Tag")->SetAsString("X");
  for (const auto& [f, v] : values)
    if (!v.empty()) names_.FieldByName(f)->SetAsString(v);
  entry->SetAsDateTime(entryValue + 1);
  if (hasDob) dob->SetAsDateTime(dobValue);
  if (!picture.empty()) names_.FieldByName("Pix")->SetAsString(picture);
  names_.Post();
}

QString TContacts::DiaryLine(const QString& stamp) const {
  // Each label appears only with a non-empty field. Example: stamp "S", the name Ann Lee and
  // Mobile "0400" give "S  Ann Lee  Cell: 0400".
  QString line = stamp + "  " + Text("FirstName") + " " + Text("Surname");
  const std::pair<const char*, const char*> parts[] = {
      {"  Hph: ", "Hphone"}, {"  Cell: ", "Mobile"}, {"  Email: ", "Email"}, {" of ", "Company"}, {"  Wph: ", "Wphone"}};
  for (const auto& [label, field] : parts) {
    const QString value = Text(field);
    if (!value.isEmpty()) line += label + value;
  }
  return line;
}

namespace {

// Cuts or pads the text to exactly `width` characters. Example: "ABCDEFGHIJ" at 8 becomes
// "ABCDEFGH", and "AB" becomes "AB" followed by six spaces.
QString Column(const QString& text, int width) { return text.left(width).leftJustified(width, ' '); }

}  // namespace

QString TContacts::CodeListing() {
  // The query is opened before PostPending so the state check sees an open query. The new order
  // puts records with equal Code, Cat and Group next to each other.
  names_.Open();
  PostPending();
  SelectAll("Code, Cat, Group");
  QString out = "Clients  Grouping :\r\nRecords\tCODE\t\tCAT\t\tGROUP\r\n\r\n";
  if (names_.IsEmpty()) return out;
  THeldControls held(names_);
  auto key = [this] { return Text("Code") + Text("Cat") + Text("Group"); };
  auto line = [&](int count, int countWidth) {
    return Column(QString::number(count), countWidth) + "\t\t" + Column(Text("Code"), 8) + "\t\t" +
           Column(Text("Cat"), 5) + "\t\t" + Column(Text("Group"), 8);
  };
  // Every run but the last is written when the next one starts; the last is
  // counted back from the final record.
  names_.First();
  QString current = key();
  int count = 0;
  for (;;) {
    names_.Next();
    ++count;
    if (names_.Eof()) break;
    if (key() != current) {
      // The query steps back so the line reads the finished run's fields, then steps forward
      // again. Example: keys A, A, B write "2" for A here. The B run is left to the tail count.
      names_.Prior();
      out += line(count, 6) + "\r\n";
      names_.Next();
      current = key();
      count = 0;
    }
  }
  names_.Last();
  const QString last = key();
  int tail = 0;
  // Counts backwards from the last record until the key changes or the start is passed. For A, A,
  // B this gives 1, and Last then makes B current again for the line.
  for (;;) {
    ++tail;
    names_.Prior();
    if (names_.Bof() || key() != last) break;
  }
  names_.Last();
  out += line(tail, 4);
  return out;
}

}  // namespace mavrel
