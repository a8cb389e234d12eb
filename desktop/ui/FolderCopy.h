// Copying a folder with everything below it into another folder, as the
// shell's copy does: the folder itself arrives inside the target (copying
// "Data" to "Backup" gives "Backup/Data/..."), missing folders are made
// without asking, the user is asked before an existing file is replaced
// (Yes, No, Yes to all, Cancel), progress is shown and can be cancelled, and
// files that could not be copied are reported at the end. A replaced file is
// written beside its target first and renamed over it, so a failed copy
// leaves the old file whole.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace desktop::ui {

struct TFolderCopyResult {
  int copied = 0;
  int skipped = 0;        // existing files the user kept
  QStringList failed;     // files that could not be copied, with the reason
  bool cancelled = false;
};

class TFolderCopy {
 public:
  // Progress: files done, files in all, the file now; answering false cancels.
  // Unset: a progress dialog with a Cancel button.
  void SetOnProgress(std::function<bool(int done, int total, const QString& file)> e) { onProgress_ = std::move(e); }
  // Copies `sourceFolder` into `targetFolder`. Failures are reported in an
  // error box (and in the result); nothing is raised.
  TFolderCopyResult Copy(const QString& sourceFolder, const QString& targetFolder);

 private:
  std::function<bool(int, int, const QString&)> onProgress_;
};

}  // namespace desktop::ui
