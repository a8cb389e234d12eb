// TContacts: the contacts register's work on the shared Names query, apart
// from any window: the selections (which field, what text, which order),
// tagging, duplicate hiding, note searches, numbering new contacts, the copy
// of a contact for the next day and the code listing.
//
// Every selection is a new SQL text on the one query. User text never
// becomes SQL: it travels as the parameter :Pat ("%" + text + "%", so a
// typed "%" stays a wildcard and the match stays case-sensitive) or as an
// integer parameter; field and order names come only from the fixed lists
// below and are checked against the query's fields before they are used.
//
// Loops over the records run with the query's controls held (disabled) and
// release them also on failure. Engine failures pass on to the caller.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/MainData.h"

namespace mavrel {

// What a selector entry does with the filter text.
enum class TSelectorKind {
  All,     // every record, in the chosen order
  Text,    // records whose field contains the text
  Sort,    // every record in the field's own order, the text ignored
  Number,  // records whose field equals the text's whole number
  Group,   // tag the records whose Group contains the text
};

struct TSelector {
  const char* Name;  // the entry's text and the field it searches
  TSelectorKind Kind;
  int MaxNumber;        // Number: highest admissible value (0: any whole number)
  const char* Column;   // the grid column made current afterwards ("" none)
};

// Holds a dataset's controls for a scope.
class THeldControls {
 public:
  explicit THeldControls(platform::data::TDataSet& dataSet) : dataSet_(dataSet) { dataSet_.DisableControls(); }
  ~THeldControls() { dataSet_.EnableControls(); }
  THeldControls(const THeldControls&) = delete;
  THeldControls& operator=(const THeldControls&) = delete;

 private:
  platform::data::TDataSet& dataSet_;
};

// Where a note search found its text: the record is current, the offset is
// into the notes as the box shows them (CR LF line breaks).
struct TNoteHit {
  bool Found = false;
  int Offset = 0;
  int Length = 0;
};

class TContacts {
 public:
  static constexpr int kAll = 0;
  static constexpr int kTag = 1;
  static constexpr int kGroup = 11;
  static constexpr int kOrderRef = 18;
  static constexpr int kOrderSurname = 19;

  // The 28 selector entries and the 25 sort orders, by index.
  static const std::vector<TSelector>& Selectors();
  static const std::vector<std::string>& Orders();
  // The order text of an entry; raises std::out_of_range outside 0..24.
  static const std::string& Order(int index);
  // Whether `text` is an admissible number for a Number entry.
  static bool Admissible(const TSelector& selector, const QString& text);

  // `names`: the shared query; `database`: the database whose transaction
  // keeps two workstations from numbering alike.
  TContacts(TAppQuery& names, ostrel::TOstrelDatabase& database) : names_(names), database_(database) {}

  TAppQuery& Names() { return names_; }
  // Posts a pending edit (an insert is left alone).
  void PostPending();
  // Whether the open query's edits reach the table.
  bool Live() const { return names_.IsResultLive(); }

  // Runs `selector` with `filter` in `order`. A Number entry needs an
  // admissible text (Admissible); Group is RunGroup's. Raises
  // std::out_of_range for an index outside the lists.
  void Select(int selector, const QString& filter, int order);
  // Every record, in `orderBy` (a field of the table or an entry of Orders;
  // empty: no order at all).
  void SelectAll(const std::string& orderBy);
  // Records whose Surname contains `text`, by surname.
  void SelectSurname(const QString& text);
  // Runs the current selection again in order entry `order` (its ORDER by
  // line replaced, its parameters kept).
  void ReliveInOrder(int order);
  // Clears the tags of the current result (made live first when it is not,
  // by running `relive`), then selects and tags the records whose Group
  // contains `filter`.
  void RunGroup(const QString& filter, const std::function<void()>& relive);

  // Tag operations over every record of the current (live) result.
  void TagAll();
  void ClearTags();
  // "y" <-> empty; any other value stays.
  void SwapTags();
  // Clears the tag of each record whose Company + FirstName + Surname equals
  // its predecessor's in the current order (the records are tagged first).
  void UntagDuplicates();

  // Searches the notes from the current record on, the current one
  // included; stops on the first record holding `text` (case-sensitive),
  // with the hit in its last matching line. Not found: the query ends on
  // its last record.
  TNoteHit SearchNotes(const QString& text);

  // The next free Ref: the highest stored + 1, read inside a transaction of
  // the database that the caller ends (EndNumbering) after its post.
  int BeginNumbering();
  // Commits (`posted`) or rolls back a transaction BeginNumbering started.
  void EndNumbering(bool posted);
  bool Numbering() const { return numbering_; }

  // Appends a copy of the current record for the next day: Tag "X",
  // EntryDate + 1 (empty: tomorrow from `today`), the picture when
  // `withPicture`; then posts it. Ref comes from the post.
  void Replicate(double today, bool withPicture);
  // The diary line of the current record, stamped `stamp`.
  QString DiaryLine(const QString& stamp) const;
  // The listing of Code/Cat/Group runs over all records (the query is left
  // ordered by them).
  QString CodeListing();

  // The day number and time of a moment.
  static double ToDateTime(const QDateTime& when);

  // A field's text / stores text (Windows-1252 at the edge).
  QString Text(const char* field) const;
  void SetText(const char* field, const QString& value);

 private:
  void Reopen(const std::vector<std::string>& lines);
  void CheckField(const std::string& name) const;
  // Each record from the first: `body` may change it (the record is posted
  // when `body` answers true).
  void ForEach(const std::function<bool()>& body);

  TAppQuery& names_;
  ostrel::TOstrelDatabase& database_;
  bool numbering_ = false;
};

}  // namespace mavrel
