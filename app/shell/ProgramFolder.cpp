/*
 * Finds the program folder and looks up files inside it. MAVREL_HOME wins over the executable's
 * folder, and the result is made absolute, cleaned and given one trailing slash.
 */
#include "app/shell/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>

#include "app/schema/DataFolder.h"

namespace mavrel {

QString ProgramFolderPath() {
  QString folder = qEnvironmentVariable("MAVREL_HOME");
  // An unset or empty MAVREL_HOME both fall back to the executable's folder.
  if (folder.isEmpty()) folder = QCoreApplication::applicationDirPath();
  // A relative value is resolved against the current directory; for example,
  // "/opt/mavrel/../mavrel" becomes "/opt/mavrel".
  folder = QDir::cleanPath(QDir(folder).absolutePath());
  return folder.endsWith('/') ? folder : folder + '/';
}

QString FileInFolder(const QString& folder, const QString& name) {
  // The case-blind match is left wholly to schema::FindNoCase, with the Qt strings converted to
  // and from std::string around the call.
  return QString::fromStdString(schema::FindNoCase(folder.toStdString(), name.toStdString()));
}

}  // namespace mavrel
