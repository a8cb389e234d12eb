// The fourteen application tables, described once: their fields in order,
// their keys and which fields are required. This one table of definitions
// drives the creation of a new data folder (DataFolder.h), the field objects
// of the program's shared datasets and the check that an opened folder holds
// the tables the program expects.
//
// Keys: every table has a primary index. Index names and key fields are
// case-sensitive, so that each sort order the program offers on a register or
// on the contacts finds an index over exactly its fields and its result
// stays live (editable through the query).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mavrel::schema {

// The kinds of field the application stores.
enum class TFieldKind { String, SmallInt, Float, Date, Time, Memo, FmtMemo, Graphic };

struct TAppField {
  std::string Name;
  TFieldKind Kind = TFieldKind::String;
  int Size = 0;  // characters of a string field; 0 otherwise
  bool Required = false;
};

struct TAppIndex {
  std::string Name;    // empty for the primary index
  std::string Fields;  // field names separated by ","
  bool Unique = false;
};

struct TAppTable {
  std::string Name;  // table name; its data file is Name + ".DAT"
  std::vector<TAppField> Fields;
  // The primary index first, then the secondary indexes.
  std::vector<TAppIndex> Indexes;

  // The field of that name (exact spelling), or null.
  const TAppField* FindField(std::string_view name) const;
};

// The fourteen tables, in the order "Diary", "Pres", "Grade", "Level",
// "Names", "QM", "Proc", "WI", "QP", "Forms", "OTP", "CI", "IE", "MR".
const std::vector<TAppTable>& AppTables();
// The table of that name (without regard to case), or null.
const TAppTable* FindAppTable(std::string_view name);

// The sort orders the program offers (the text after "ORDER by "), so tests
// and the table check can ask that each has an index. For the registers these
// are the items of the register's sort combo (IE as field lists).
const std::vector<std::string>& NamesSortOrders();
const std::vector<std::string>& RegisterSortOrders(std::string_view table);

}  // namespace mavrel::schema
