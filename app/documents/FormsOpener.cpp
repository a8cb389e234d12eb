/*
 * Turns a Forms record's code and type into a file in the Forms folder and opens it through the
 * desktop shell. Resolve runs its checks in order: both parts present, a plain name, an allowed
 * type, a case-insensitive lookup, a regular file and no execute bit. It stops at the first check
 * that fails and returns a message naming the file. Open either shows that message or hands the
 * file to the shell, with a busy cursor while it does.
 */
#include "app/documents/FormsOpener.h"

#include <QDir>
#include <QFileInfo>

#include "desktop/ui/Application.h"
#include "desktop/ui/IniFile.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/Shell.h"

namespace mavrel::documents {

TFormsOpener::TFormsOpener(QString formsFolder, QStringList allowedTypes)
    : folder_(std::move(formsFolder)), types_(std::move(allowedTypes)) {}

QStringList TFormsOpener::DefaultTypes() {
  return {"pdf", "doc", "docx", "dot", "dotx", "rtf", "odt", "ott", "xls", "xlsx", "ods", "ppt", "pptx", "odp",
          "txt", "csv"};
}

QStringList TFormsOpener::TypesFromSettings(const QString& iniFileName) {
  const desktop::ui::TIniFile ini(iniFileName);
  QStringList out;
  // For example, "pdf, ,DOCX," gives "pdf" and "DOCX"; a value of only commas or blanks falls back
  // to the default types.
  for (const QString& t : ini.ReadString("Detail", "FormsTypes", "").split(',', Qt::SkipEmptyParts))
    if (!t.trimmed().isEmpty()) out << t.trimmed();
  return out.isEmpty() ? DefaultTypes() : out;
}

TFormsOpener::TResolved TFormsOpener::Resolve(const QString& docCode, const QString& tipe) const {
  // Both parts are trimmed, so " A1 " and " pdf" give "A1.pdf".
  const QString name = docCode.trimmed() + "." + tipe.trimmed();
  auto refuse = [&](const QString& why) { return TResolved{QString(), "Cannot open \"" + name + "\": " + why}; };
  if (docCode.trimmed().isEmpty() || tipe.trimmed().isEmpty()) return refuse("the form has no code or no type.");
  // A colon is refused as well, which keeps drive-qualified names out.
  if (name.contains('/') || name.contains('\\') || name.contains("..") || name.contains(':'))
    return refuse("it is not a plain file name.");
  // The type is compared without case, so "PDF" matches an allowed "pdf".
  if (!types_.contains(tipe.trimmed(), Qt::CaseInsensitive))
    return refuse("files of type \"" + tipe.trimmed() + "\" are not opened from the Forms folder.");
  const QDir dir(folder_);
  QString found;
  // An exact-case entry ends the loop at once; otherwise the last case-insensitive match in the
  // listing is kept.
  for (const QString& entry : dir.entryList(QDir::Files | QDir::System | QDir::Hidden))
    if (entry.compare(name, Qt::CaseInsensitive) == 0) {
      found = entry;
      if (entry == name) break;
    }
  if (found.isEmpty()) return refuse("there is no such file in the Forms folder.");
  const QFileInfo info(dir.filePath(found));
  // The link test is separate because isFile follows a symbolic link to its target.
  if (info.isSymLink() || !info.isFile()) return refuse("it is not a regular file.");
  // An execute bit for the owner, group, others or the current user is enough to refuse the file.
  if (info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::ExeUser))
    return refuse("it is marked as a program.");
  return TResolved{info.filePath(), QString()};
}

bool TFormsOpener::Open(const QString& docCode, const QString& tipe) const {
  const TResolved r = Resolve(docCode, tipe);
  if (r.Path.isEmpty()) {
    desktop::ui::InformationBox(r.Message);
    return false;
  }
  desktop::ui::Screen().SetCursor(desktop::ui::crHourGlass);
  try {
    desktop::ui::OpenFileIn(r.Path, folder_);
  } catch (const desktop::ui::EShellError&) {
    // Only EShellError is handled here; the cursor is reset before the box so that it does not
    // stay busy behind the message.
    desktop::ui::Screen().SetCursor(desktop::ui::crDefault);
    desktop::ui::InformationBox("Cannot open \"" + QFileInfo(r.Path).fileName() + "\": nothing could open it.");
    return false;
  }
  desktop::ui::Screen().SetCursor(desktop::ui::crDefault);
  return true;
}

}  // namespace mavrel::documents
