/*
 * Writes the first records of a new data folder through the component table layer. WriteSeeds
 * fills Grade and Level, appends the first user to Names and, when Demo is set, adds sample
 * contacts, diary days, two documents in each register and one record each in CI, IE and MR. Each
 * table is held by a TSeedTable inside its own block, so it is closed before another table, or the
 * same one again, is opened. Every record follows one path: append, set the text values, let an
 * optional callback set typed fields such as dates and integers, then post.
 */
#include "app/schema/Seeds.h"

#include <functional>
#include <initializer_list>
#include <utility>

#include "db/components/OstrelTable.h"
#include "platform/data/Field.h"

namespace mavrel::schema {
namespace {

using TValues = std::initializer_list<std::pair<const char*, std::string>>;

// Appends records to one table; each value is given as text in the field's
// own form ("" leaves the field empty).
class TSeedTable {
 public:
  // The table stays open for the object's whole life; the folder is given as the database name, so
  // the table name is looked up inside that folder.
  TSeedTable(const std::string& folder, const std::string& name) {
    table_.SetDatabaseName(folder);
    table_.SetTableName(name);
    table_.Open();
  }
  // Closing here is why callers wrap each TSeedTable in a block: Names is closed after the first
  // user before WriteDemo opens it again.
  ~TSeedTable() { table_.Close(); }

  // Values are set in list order as text, so {"Grade", "5"} reaches the field as the string "5".
  // An empty string skips the field and leaves it unset rather than holding "". `more` runs after
  // the text values and before Post, for fields that need typed setters.
  void Add(TValues values, const std::function<void(ostrel::TOstrelTable&)>& more = {}) {
    table_.Append();
    for (const auto& [field, value] : values)
      if (!value.empty()) table_.FieldByName(field)->SetAsString(value);
    if (more) more(table_);
    table_.Post();
  }
  ostrel::TOstrelTable& Table() { return table_; }

 private:
  ostrel::TOstrelTable table_;
};

// `day` is a TDateTime number, whole days, so callers shift dates by adding or subtracting days.
void SetDate(ostrel::TOstrelTable& t, const char* field, double day) { t.FieldByName(field)->SetAsDateTime(day); }

void WriteGradesAndLevels(const std::string& folder) {
  TSeedTable grade(folder, "Grade");
  // Letter r of rights[g] switches names[r]: grade 3 is "yyynn", so Read, Edit and Approve get "y"
  // while Print and Delete stay empty.
  const char* rights[] = {"yyyyy", "yyyyn", "yyynn", "yynnn", "ynnnn", "nnnnn"};
  const char* explain[] = {"Read, edit, approve, print and delete", "All but delete", "Read, edit and approve",
                           "Read and edit", "Read only", "No access"};
  const char* names[] = {"Read", "Edit", "Approve", "Print", "Delete"};
  // Grades are numbered g + 1, giving 1 to 6 in the order of the arrays.
  for (int g = 0; g < 6; ++g)
    grade.Add({{"Grade", std::to_string(g + 1)}, {"Explanation", explain[g]}}, [&](ostrel::TOstrelTable& t) {
      for (int r = 0; r < 5; ++r)
        if (rights[g][r] == 'y') t.FieldByName(names[r])->SetAsString("y");
    });

  TSeedTable level(folder, "Level");
  // reach[l][r] pairs with fields[r] in the same way: level 4 is "yynnn", so only Gen_Doc and
  // Own_Dept get "y".
  const char* reach[] = {"yyyyy", "yyyyn", "yyynn", "yynnn"};
  const char* assigned[] = {"Management: all documents, administrator and president",
                            "Management: all documents and administrator", "All documents, no modes",
                            "General and own department's documents"};
  const char* fields[] = {"Gen_Doc", "Own_Dept", "Other_Dept", "Admin", "Pres"};
  for (int l = 0; l < 4; ++l)
    level.Add({{"Level", std::to_string(l + 1)}, {"Assigned_To", assigned[l]}}, [&](ostrel::TOstrelTable& t) {
      for (int r = 0; r < 5; ++r)
        if (reach[l][r] == 'y') t.FieldByName(fields[r])->SetAsString("y");
    });
}

// A sample document's body: a few lines a reader recognises as a sample,
// as rich text where the register's pane edits rich text.
std::string SampleBody(const std::string& title, bool rich) {
  const std::string lines[] = {title, "", "This is a sample document of the demonstration data.",
                               "Edit it in the document window, or replace it with your own."};
  std::string body;
  // Plain bodies end every line, the empty one too, with CR LF.
  if (!rich) {
    for (const std::string& line : lines) body += line + "\r\n";
    return body;
  }
  // Rich bodies are a minimal RTF document with one font at \fs20 (half-points, so 10 point); each
  // line ends with \par and one closing brace ends the group.
  body = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 ";
  for (const std::string& line : lines) body += line + "\\par ";
  return body + "}";
}

// `password`: the demonstration users sign in with the password typed for
// the first user (a demo folder has no other secret to offer, and none is
// built in).
void WriteDemo(const std::string& folder, double today, const std::string& password) {
  {
    TSeedTable names(folder, "Names");
    struct TPerson {
      const char *surname, *first, *company, *id, *dept, *city, *group;
    };
    // People without an ID are contacts only: they get no password, and their zero grade and level
    // below leave those fields empty.
    const TPerson people[] = {
        {"Brennan", "Ann", "Corvane Works", "ann", "1", "Hobart", "QA"},
        {"Okafor", "Daniel", "Corvane Works", "daniel", "2", "Hobart", "PROD"},
        {"Lindqvist", "Maria", "Corvane Works", "maria", "2", "Launceston", "PROD"},
        {"Tanaka", "Ken", "Bluegum Supplies", "", "", "Devonport", "SUP"},
        {"Moreau", "Claire", "Harbour Testing", "", "", "Burnie", "CLI"},
        {"Novak", "Petra", "Harbour Testing", "", "", "Burnie", "CLI"},
    };
    // Indexed like `people`; 0 means the field is left unset.
    const int grades[] = {2, 4, 5, 0, 0, 0};
    const int levels[] = {2, 3, 4, 0, 0, 0};
    // Ref 1 belongs to the first user written by WriteSeeds, so the six people get Refs 2 to 7.
    int ref = 2;
    for (size_t i = 0; i < std::size(people); ++i) {
      const TPerson& p = people[i];
      names.Add({{"Surname", p.surname}, {"FirstName", p.first}, {"Company", p.company}, {"ID", p.id},
                 {"Password", *p.id != '\0' ? password : std::string()}, {"Dept", p.dept}, {"Wcity", p.city},
                 {"Group", p.group}, {"Ref", std::to_string(ref++)}},
                [&](ostrel::TOstrelTable& t) {
                  // Entry dates run one day apart, from today - 30 for the first person to today -
                  // 25 for the last.
                  SetDate(t, "EntryDate", today - 30 + static_cast<double>(i));
                  t.FieldByName("Msg")->SetAsInteger(0);
                  if (grades[i] > 0) t.FieldByName("Grade")->SetAsInteger(grades[i]);
                  if (levels[i] > 0) t.FieldByName("Level")->SetAsInteger(levels[i]);
                });
    }
  }
  {
    TSeedTable diary(folder, "Diary");
    const char* days[] = {"Internal audit of purchasing.", "Management review preparation.",
                          "Supplier visit: Bluegum Supplies.", "Calibration of the test bench.",
                          "Training: document control."};
    // Diary days run from today - 2 to today + 2, so the sample spans the current day.
    for (int i = 0; i < 5; ++i)
      diary.Add({{"Day", days[i]}}, [&](ostrel::TOstrelTable& t) { SetDate(t, "DATE", today - 2 + i); });
  }
  // Each pair is a register table and the prefix of its document codes: "Proc" gives "P-001" and
  // "P-002".
  const std::pair<const char*, const char*> registers[] = {{"QM", "QM"}, {"Proc", "P"}, {"WI", "WI"},
                                                           {"QP", "QP"}, {"Forms", "F"}, {"OTP", "OTP"}};
  for (const auto& [name, prefix] : registers) {
    TSeedTable reg(folder, name);
    for (int i = 1; i <= 2; ++i) {
      const std::string title = std::string(name) + " sample document " + std::to_string(i);
      // For "Forms" with i = 2: DocCode "F-002", Status "For Review", title "Forms sample document
      // 2", Created today - 20.
      reg.Add({{"DocCode", std::string(prefix) + "-00" + std::to_string(i)},
               {"RevNo", "1"},
               {"Status", i == 1 ? "Current" : "For Review"},
               {"Title", title},
               {"PreparedBy", "Ann Brennan"},
               {"Dept", "1"},
               {"Grade", "5"},
               {"Level", "4"},
               {"Need", "0"},
               {"Done", "0"},
               {"Doc", SampleBody(title, std::string(name) != "OTP")}},
              [&](ostrel::TOstrelTable& t) { SetDate(t, "Created", today - 10 * i); });
    }
  }
  {
    TSeedTable ci(folder, "CI");
    ci.Add({{"DocCode", "CI-001"}, {"Dept", "1"}, {"Status", "Open"}, {"InfoSource", "Internal audit"},
            {"RaisedBy", "Ann Brennan"}},
           [&](ostrel::TOstrelTable& t) { SetDate(t, "DateRaised", today - 5); });
  }
  {
    TSeedTable ie(folder, "IE");
    ie.Add({{"Title", "ISO 9001:2015"}, {"DocCode", "EXT-001"}, {"RevNo", "1"}, {"CopyNo", "1"},
            {"Status", "Current"}, {"Srce", "Standards body"}, {"Type", "E"}});
  }
  {
    TSeedTable mr(folder, "MR");
    mr.Add({{"Meeting_Type", "Management review"}, {"Status", "Current"}, {"Present", "Ann, Daniel, Maria"}},
           [&](ostrel::TOstrelTable& t) { SetDate(t, "Date", today - 20); });
  }
}

}  // namespace

// Grades and levels go first, then the first user. Its block closes Names before WriteDemo reopens
// it.
void WriteSeeds(const std::string& folder, const TInitOptions& options, double today) {
  WriteGradesAndLevels(folder);
  {
    TSeedTable names(folder, "Names");
    names.Add({{"Surname", "Administrator"},
               {"FirstName", "Mavrel"},
               {"ID", options.UserID},
               {"Password", options.UserPassword},
               {"Grade", "1"},
               {"Level", "1"},
               {"Ref", "1"},
               {"Msg", "0"},
               {"Dept", "1"}},
              [&](ostrel::TOstrelTable& t) { SetDate(t, "EntryDate", today); });
  }
  // Demo users receive the first user's password as their own.
  if (options.Demo) WriteDemo(folder, today, options.UserPassword);
}

}  // namespace mavrel::schema
