// Replacing a small file whole: the new contents go to a temporary file in
// the same folder, which is renamed over the old file only once every byte
// is on disk. On any failure the old file stays as it was.
//
// Small files that several workstations share (the to-do list, the settings
// file) are read, changed and replaced under TFileUpdateLock, so that of two
// workstations saving at the same moment the second reads what the first
// wrote instead of writing over it.
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/os/File.h"

namespace desktop::ui {

// Answers whether the file now holds exactly `bytes`.
bool ReplaceFile(const QString& path, const QByteArray& bytes);

// The update lock of a shared file: a byte-range lock of the file itself,
// which keeps out every other handle of this or another process that asks
// for the same lock. Since ReplaceFile puts a new file at the path, the lock
// is only taken as held once the path still reaches the locked file; a
// holder who finds it replaced meanwhile opens the new one and locks again.
// Readers that do not lock are not kept out (they see the old file or the
// new one, never a part of either).
class TFileUpdateLock {
 public:
  // Waits for the lock as long as the process's lock retry policy allows,
  // creating the file empty when there is none. Held() tells the outcome:
  // false at once when the file can be neither made nor opened for writing.
  explicit TFileUpdateLock(const QString& path);
  // Releases the lock.
  ~TFileUpdateLock() = default;
  TFileUpdateLock(const TFileUpdateLock&) = delete;
  TFileUpdateLock& operator=(const TFileUpdateLock&) = delete;

  bool Held() const { return held_; }
  // Whether this lock made the file (there was none at the path).
  bool Created() const { return created_; }

 private:
  // One attempt; sets gaveUp when waiting longer cannot help.
  bool TryLock(const std::string& path, bool& gaveUp);

  platform::os::TFile file_;
  bool held_ = false;
  bool created_ = false;
};

}  // namespace desktop::ui
