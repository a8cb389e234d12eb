#include "app/shell/ToDoFile.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <stdexcept>

#include "desktop/ui/AtomicFile.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// Whether `text` holds the lines of `block` whole and in a row: a line of
// this workstation is not taken for another's that merely contains it
// ("Call Bob" in "Call Bobby").
bool HoldsLines(const QString& text, const QString& block) {
  const QStringList lines = text.split(QStringLiteral("\r\n"));
  QStringList wanted = block.split(QStringLiteral("\r\n"));
  while (wanted.size() > 1 && wanted.back().isEmpty()) wanted.removeLast();
  for (qsizetype start = 0; start + wanted.size() <= lines.size(); ++start)
    if (std::equal(wanted.begin(), wanted.end(), lines.begin() + start)) return true;
  return false;
}

// What to keep when another workstation saved `theirs` over the `base`
// this one read, while this one's memo became `mine`: their list, then
// what this one added (all of this one's text when it did more than add).
QString MergedToDo(const QString& theirs, const QString& base, const QString& mine) {
  QString added = mine.startsWith(base) ? mine.mid(base.size()) : mine;
  while (added.startsWith('\r') || added.startsWith('\n')) added.remove(0, 1);
  if (added.isEmpty() || HoldsLines(theirs, added)) return theirs;
  const bool lineEnd = theirs.isEmpty() || theirs.endsWith("\r\n");
  return theirs + (lineEnd ? QString() : QStringLiteral("\r\n")) + added;
}

}  // namespace

std::optional<QString> ReadToDoFile(const QString& path) {
  QFile file(path);
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("I/O error: cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) throw std::runtime_error("I/O error: cannot read " + path.toStdString());
  const qsizetype end = bytes.indexOf('\x1a');
  if (end >= 0) bytes.truncate(end);
  return FromAnsi(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

TToDoSaved SaveToDoFile(const QString& path, const QString& stored, const QString& mine, bool edited) {
  // The read, the comparison and the write are one step for the office:
  // without the lock a workstation saving in between would be overwritten
  // by a list merged from what it had before.
  const TFileUpdateLock lock(path);
  if (!lock.Held()) throw std::runtime_error("I/O error: cannot lock " + path.toStdString());
  TToDoSaved saved;
  saved.Text = edited ? mine : stored;
  std::optional<QString> onDisk = ReadToDoFile(path);
  // The empty file the lock made stands for none: no other list to keep.
  if (lock.Created() && onDisk && onDisk->isEmpty()) onDisk.reset();
  const bool changedElsewhere = onDisk && *onDisk != stored;
  if (changedElsewhere && !edited) {
    saved.Text = *onDisk;
    saved.Reloaded = true;
    return saved;
  }
  if (changedElsewhere) {
    saved.Text = MergedToDo(*onDisk, stored, saved.Text);
    saved.Merged = true;
  }
  const std::string bytes = ToAnsi(saved.Text);
  if (!ReplaceFile(path, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))))
    throw std::runtime_error("I/O error: cannot write " + path.toStdString());
  return saved;
}

}  // namespace mavrel
