#include "desktop/ui/AtomicFile.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>

#include "platform/os/LastError.h"
#include "platform/os/OsError.h"
#include "platform/os/RetryPolicy.h"

namespace desktop::ui {

namespace {

// The byte the update lock holds; well inside the range any lock may take.
constexpr int64_t kUpdateLockOffset = 0;

}  // namespace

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

TFileUpdateLock::TFileUpdateLock(const QString& path) {
  const std::string native = QFile::encodeName(path).toStdString();
  bool gaveUp = false;
  held_ = platform::os::RetryUntil(platform::os::GetLockRetryPolicy(), [&] {
    if (TryLock(native, gaveUp)) return true;
    return gaveUp;
  });
  held_ = held_ && !gaveUp;
  if (!held_ && file_.IsOpen()) file_.Close();
}

bool TFileUpdateLock::TryLock(const std::string& path, bool& gaveUp) {
  if (!file_.IsOpen()) {
    if (!file_.Open(path, platform::os::TFileAccess::ReadWrite, platform::os::TFileShare::Shared)) {
      // Only a file held exclusively for a moment is worth waiting for.
      const int error = platform::os::GetLastOsError();
      if (error == platform::os::kSharingViolation) return false;
      // A missing file is made (readable by the office as any new file);
      // the next attempt opens it, or whatever another process put there.
      // One that cannot be made or opened (no folder, no right) is not
      // waited for: the caller reports it at once.
      if (error == ENOENT) {
        QFile created(QFile::decodeName(path.c_str()));
        if (created.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
          created_ = true;
          return false;
        }
        if (created.exists()) return false;
      }
      gaveUp = true;
      return false;
    }
  }
  if (!file_.LockRange(kUpdateLockOffset, 1)) return false;
  platform::os::TFileIdentity now;
  if (platform::os::FileIdentityOf(path, now) && now == file_.Identity()) return true;
  // Replaced (or removed) while this handle waited: lock the file there now.
  file_.Close();
  return false;
}

}  // namespace desktop::ui
