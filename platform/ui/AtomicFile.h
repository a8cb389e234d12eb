// Replacing a small file whole: the new contents go to a temporary file in
// the same folder, which is renamed over the old file only once every byte
// is on disk. On any failure the old file stays as it was.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform::ui {

// Answers whether the file now holds exactly `bytes`.
bool ReplaceFile(const QString& path, const QByteArray& bytes);

}  // namespace platform::ui
