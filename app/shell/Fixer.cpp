/*
 * Bulk-changes one of three Names fields. TagMatches reopens the Names query on records whose
 * field contains a text and tags them. Replace then walks the open query and sets the field on
 * every record whose value equals the old text exactly, all within one transaction. Field names
 * are checked against the fixed list before they reach SQL text.
 */
#include "app/shell/Fixer.h"

#include <stdexcept>

#include "platform/data/Field.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using desktop::ui::ToAnsi;

const QStringList& TFixer::Fields() {
  static const QStringList fields{"Cat", "Code", "Group"};
  return fields;
}

bool TFixer::IsFixerField(const QString& field) { return Fields().contains(field, Qt::CaseSensitive); }

// The confirmation text, with CR LF line ends and tabs lining up the old and new values.
QString TFixer::PendingText(const QString& field, const QString& from, const QString& to) {
  const QString crlf = "\r\n";
  return "Ready to change the  " + field + "  field data" + crlf + "( where it is   " + from + " )" + crlf + crlf +
         "ALL CURRENT RECORDS, will have the " + crlf + crlf + field + " field data " + crlf + crlf +
         "changed from " + "\t" + from + crlf + crlf + "To " + "\t\t" + to;
}

void TFixer::TagMatches(const QString& field, const QString& from) {
  if (!IsFixerField(field)) throw std::invalid_argument("The data fixer cannot change the field " + field.toStdString());
  TAppQuery& names = contacts_.Names();
  names.Close();
  // The field name goes into the SQL text itself, so only names that passed IsFixerField get here.
  // The pattern goes in as a parameter with % on both sides, so "Sm" matches "Smith" and "Osmond".
  names.SetSQLText("SELECT * FROM Names WHERE " + field.toStdString() + " LIKE :Pat");
  names.ParamByName("Pat").SetAsString(ToAnsi("%" + from + "%"));
  names.Open();
  contacts_.TagAll();
}

int TFixer::Replace(const QString& field, const QString& from, const QString& to) {
  if (!IsFixerField(field)) throw std::invalid_argument("The data fixer cannot change the field " + field.toStdString());
  TAppQuery& names = contacts_.Names();
  const std::string oldValue = ToAnsi(from);
  std::string newValue = ToAnsi(to);
  int changed = 0;
  const THeldControls held(names);
  database_.StartTransaction();
  try {
    platform::data::TField* f = names.FieldByName(field.toStdString());
    // When the field reports a size, the new value is cut to it: size 10 keeps the first 10 bytes
    // of a 14-byte value.
    if (f->Size() > 0 && newValue.size() > static_cast<size_t>(f->Size())) newValue.resize(static_cast<size_t>(f->Size()));
    for (names.First(); !names.Eof(); names.Next()) {
      // Only exact matches change, unlike the contains-match of TagMatches: from "Sm" leaves
      // "Smith" as it is.
      if (f->AsString() != oldValue) continue;
      names.Edit();
      f->SetAsString(newValue);
      names.Post();
      ++changed;
    }
    database_.Commit();
  } catch (...) {
    // An unposted edit is cancelled before the rollback; the exception then passes on.
    if (names.State() == platform::data::dsEdit) names.Cancel();
    database_.Rollback();
    throw;
  }
  names.First();
  return changed;
}

}  // namespace mavrel
