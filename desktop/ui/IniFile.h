// TIniFile: the program's settings file ("Mavrel.ini"-style): sections of
// "key=value" lines, text in Windows-1252, lines ended by CR LF.
//
// Section and key names match without regard to case; key names are taken
// verbatim (a key like "TIN/ABN#" is one key). Every read looks at the file
// as it is now; every write reads it afresh and rewrites it at once through
// a temporary file renamed over the old one, keeping every line it does not
// change (comments, blank lines, lines it cannot parse), all under the
// file's update lock, so that processes writing other keys at the same
// moment keep theirs. A write that changes nothing leaves the file alone.
// A write that fails raises EIniFileException and leaves the old file whole.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>
#include <string>

namespace desktop::ui {

class EIniFileException : public std::runtime_error {
 public:
  explicit EIniFileException(const std::string& message) : std::runtime_error(message) {}
};

class TIniFile {
 public:
  explicit TIniFile(const QString& fileName) : fileName_(fileName) {}

  const QString& FileName() const { return fileName_; }

  // The value of the key, without the blanks around it and without one pair
  // of enclosing double quotes; `defaultValue` when the file, section or key
  // is missing.
  QString ReadString(const QString& section, const QString& ident, const QString& defaultValue) const;
  // Whole numbers in decimal or "$"/"0x" hexadecimal; anything else gives the default.
  int ReadInteger(const QString& section, const QString& ident, int defaultValue) const;
  // "0" is false, any other number true; anything else gives the default.
  bool ReadBool(const QString& section, const QString& ident, bool defaultValue) const;

  // Sets the key (adding the section and key when missing). Raises
  // EIniFileException when the value holds a line break or a character
  // Windows-1252 cannot hold, when a name is unusable, or when the file
  // cannot be written.
  void WriteString(const QString& section, const QString& ident, const QString& value);
  void WriteInteger(const QString& section, const QString& ident, int value);
  void WriteBool(const QString& section, const QString& ident, bool value);

  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& ident) const;
  // The key names of a section, in file order.
  QStringList ReadSection(const QString& section) const;
  QStringList ReadSections() const;
  // Removes a section with its keys / one key (nothing when absent).
  void EraseSection(const QString& section);
  void DeleteKey(const QString& section, const QString& ident);
  // Writes are immediate; kept for callers that flush.
  void UpdateFile() {}

 private:
  QStringList Load() const;
  void Save(const QStringList& lines);
  // Reads the file under its update lock, lets `change` edit the lines and
  // writes them back when it answers true.
  void Update(const std::function<bool(QStringList&)>& change);

  QString fileName_;
};

}  // namespace desktop::ui
