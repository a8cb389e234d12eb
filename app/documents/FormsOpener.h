// TFormsOpener: opens the file of a Forms record (`DocCode` + "." + `Tipe`)
// from the program's Forms folder with the desktop's program for its type.
//
// The name comes from the record, which any editing user can change, so it
// must be a plain file name (no folder separator, no ".."), found in the
// Forms folder whatever its case, a regular file without execute bits, and
// of one of the allowed types; anything else is refused with a message that
// names the file, as is a file that is missing or that nothing could open.
#pragma once

#include <QString>
#include <QStringList>

namespace mavrel::documents {

class TFormsOpener {
 public:
  // `formsFolder`: the Forms folder below the program folder.
  // `allowedTypes`: file types (without the dot, any case) that may be opened.
  TFormsOpener(QString formsFolder, QStringList allowedTypes);

  // The types opened when the setting "FormsTypes" is absent: PDF, office
  // documents and text.
  static QStringList DefaultTypes();
  // The setting "FormsTypes" (section "Detail", types separated by commas) of
  // the settings file, or DefaultTypes when it is absent or empty.
  static QStringList TypesFromSettings(const QString& iniFileName);

  struct TResolved {
    QString Path;     // the file to open; empty when refused
    QString Message;  // why it was refused
  };
  TResolved Resolve(const QString& docCode, const QString& tipe) const;

  // Resolves and hands the file to the shell. A refusal or a shell failure
  // shows an information box with the message; answers whether it opened.
  bool Open(const QString& docCode, const QString& tipe) const;

 private:
  QString folder_;
  QStringList types_;
};

}  // namespace mavrel::documents
