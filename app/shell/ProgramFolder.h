// Where the program keeps its files: the program folder is the folder of the
// executable unless MAVREL_HOME names another. Data/, Letters/, Forms/,
// Images/, the settings file "mavrel.INI" and the error log "mavrel.Log" live
// there; a file already present under another letter case is used as it is.
#pragma once

#include <QString>

namespace mavrel {

// The program folder, ending in "/".
QString ProgramFolderPath();
// `name` below `folder` (which ends in "/"), matched without regard to case.
QString FileInFolder(const QString& folder, const QString& name);

}  // namespace mavrel
