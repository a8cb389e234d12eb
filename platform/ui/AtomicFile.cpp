#include "platform/ui/AtomicFile.h"

#include <QSaveFile>

namespace platform::ui {

bool ReplaceFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // A short write (disk full, file size limit) can go unreported by the
  // buffered device: compare what reached the file before renaming it.
  if (file.write(bytes) != bytes.size() || !file.flush() || file.size() != bytes.size()) {
    file.cancelWriting();
    file.commit();
    return false;
  }
  return file.commit();
}

}  // namespace platform::ui
