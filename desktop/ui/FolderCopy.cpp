#include "desktop/ui/FolderCopy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <cstdio>
#include <memory>
#include <vector>

#include "desktop/ui/Responder.h"

namespace desktop::ui {

namespace {

// Copies `from` to `to` through a temporary file beside `to`.
bool CopyOver(const QString& from, const QString& to, QString& reason) {
  QString temp = to + QStringLiteral(".copying~");
  QFile::remove(temp);
  if (!QFile::copy(from, temp)) {
    reason = QStringLiteral("cannot write ") + temp;
    return false;
  }
  if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(to).constData()) != 0) {
    QFile::remove(temp);
    reason = QStringLiteral("cannot replace ") + to;
    return false;
  }
  return true;
}

// The path with every link resolved, also for a path that does not exist
// yet: its nearest existing folder resolved, the rest appended.
QString ResolvedPath(const QString& path) {
  QString rest;
  QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  for (;;) {
    const QString canonical = QFileInfo(at).canonicalFilePath();
    if (!canonical.isEmpty()) return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + "/" + rest);
    const QString up = QFileInfo(at).absolutePath();
    if (up == at) return QDir::cleanPath(path);
    rest = rest.isEmpty() ? QFileInfo(at).fileName() : QFileInfo(at).fileName() + "/" + rest;
    at = up;
  }
}

bool SameOrInside(const QString& path, const QString& folder) {
  return path == folder || path.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

}  // namespace

TFolderCopyResult TFolderCopy::Copy(const QString& sourceFolder, const QString& targetFolder) {
  TFolderCopyResult result;
  QDir source(sourceFolder);
  if (!source.exists()) {
    result.failed << sourceFolder + QStringLiteral(": the folder does not exist");
    ErrorBox(QStringLiteral("Cannot copy: ") + sourceFolder + QStringLiteral(" does not exist."));
    return result;
  }
  QString root = QDir(targetFolder).filePath(source.dirName());
  // A copy that lands in the folder being copied (the target is that folder,
  // lies below it, or resolves there through a link, or is its parent, which
  // would copy each file onto itself) would copy its own copies: refused.
  const QString resolvedSource = ResolvedPath(source.absolutePath());
  if (SameOrInside(ResolvedPath(targetFolder), resolvedSource)) {
    result.failed << targetFolder + QStringLiteral(": inside the folder being copied");
    ErrorBox(QStringLiteral("Cannot copy ") + sourceFolder + QStringLiteral(" into ") + targetFolder +
             QStringLiteral(": the target lies inside the folder being copied. Choose a folder outside it."));
    return result;
  }
  // The target is the folder's own parent (also through a link): the copy
  // would be the folder itself, each file copied onto itself.
  if (SameOrInside(ResolvedPath(root), resolvedSource)) {
    result.failed << targetFolder + QStringLiteral(": holds the folder being copied");
    ErrorBox(QStringLiteral("Cannot copy ") + sourceFolder + QStringLiteral(" into ") + targetFolder +
             QStringLiteral(": the target holds the folder being copied. Choose another folder."));
    return result;
  }
  QStringList files;
  QDirIterator it(source.absolutePath(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();

  std::unique_ptr<QProgressDialog> dialog;
  auto progress = [&](int done, const QString& file) {
    if (onProgress_) return onProgress_(done, static_cast<int>(files.size()), file);
    if (!dialog) {
      dialog = std::make_unique<QProgressDialog>(QStringLiteral("Copying..."), QStringLiteral("Cancel"), 0,
                                                 static_cast<int>(files.size()));
      dialog->setMinimumDuration(500);
    }
    dialog->setLabelText(file);
    dialog->setValue(done);
    return !dialog->wasCanceled();
  };

  // Every question comes before the copying starts: the progress window,
  // which shows itself after a moment, would otherwise cover a question
  // asked in the middle of the copy. Cancel then leaves the target as it was.
  QStringList targets;
  std::vector<bool> take;
  bool replaceAll = false;
  for (const QString& from : files) {
    const QString relative = source.relativeFilePath(from);
    targets << QDir(root).filePath(relative);
    bool copyIt = true;
    if (QFileInfo::exists(targets.back()) && !replaceAll) {
      TModalResult answer = MessageDlg(QStringLiteral("This folder already contains a file named '") + relative +
                                           QStringLiteral("'.\r\n\r\nDo you want to replace it?"),
                                       mtConfirmation, mbYes | mbNo | mbYesToAll | mbCancel,
                                       QStringLiteral("Confirm File Replace"));
      if (answer == mrCancel) {
        result.cancelled = true;
        return result;
      }
      if (answer == mrNo) {
        ++result.skipped;
        copyIt = false;
      }
      if (answer == mrYesToAll) replaceAll = true;
    }
    take.push_back(copyIt);
  }

  if (!QDir().mkpath(root)) result.failed << root + QStringLiteral(": cannot make the folder");
  for (qsizetype i = 0; i < files.size(); ++i) {
    const QString& from = files[i];
    if (!progress(static_cast<int>(i), from)) {
      result.cancelled = true;
      break;
    }
    if (!take[static_cast<size_t>(i)]) continue;
    const QString& to = targets[i];
    if (!QDir().mkpath(QFileInfo(to).absolutePath())) {
      result.failed << to + QStringLiteral(": cannot make the folder");
      continue;
    }
    QString reason;
    if (CopyOver(from, to, reason)) {
      ++result.copied;
    } else {
      result.failed << source.relativeFilePath(from) + QStringLiteral(": ") + reason;
    }
  }
  if (!result.cancelled) progress(static_cast<int>(files.size()), QString());
  if (!result.failed.isEmpty()) {
    ErrorBox(QStringLiteral("These files could not be copied:\r\n") + result.failed.join(QStringLiteral("\r\n")));
  }
  return result;
}

}  // namespace desktop::ui
