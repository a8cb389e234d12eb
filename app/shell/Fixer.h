// TFixer: the data fixer's work on the contacts register, apart from its
// window: one grouping field (Cat, Code or Group) of the records the Clients
// page shows gets one exact value replaced by another.
//
// The field name comes only from the fixed list below; the old value reaches
// the tagging query as the parameter :Pat, never as SQL text. The
// replacement runs inside one transaction of the database, so a post that
// fails part-way leaves the table as it was; only records whose value
// changes are posted. Engine failures pass on to the caller.
#pragma once

#include <QString>
#include <QStringList>

#include "app/shell/Contacts.h"

namespace mavrel {

class TFixer {
 public:
  // The fields the fixer may change, in the order of its field selector.
  static const QStringList& Fields();
  // Whether `field` is one of Fields() (exact spelling).
  static bool IsFixerField(const QString& field);

  // The summary of the pending change, with CR LF line breaks.
  static QString PendingText(const QString& field, const QString& from, const QString& to);

  TFixer(TContacts& contacts, ostrel::TOstrelDatabase& database) : contacts_(contacts), database_(database) {}

  // Re-queries Names for the records whose `field` contains `from`
  // (case-sensitive) and tags each of them "y". The caller restores the
  // page's own selection afterwards. Raises std::invalid_argument for a
  // field outside Fields().
  void TagMatches(const QString& field, const QString& from);

  // For every record of the current result, from the first: a `field` equal
  // to `from` (exactly) becomes `to`, cut to the field's width. Runs in one
  // transaction of the database (committed at the end, rolled back and
  // raised again on any failure). Answers the number of records changed.
  int Replace(const QString& field, const QString& from, const QString& to);

 private:
  TContacts& contacts_;
  ostrel::TOstrelDatabase& database_;
};

}  // namespace mavrel
