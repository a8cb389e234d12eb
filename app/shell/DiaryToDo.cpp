// The to-do list: a memo on the Diary page kept in "Data/ToDo.Txt" as
// Windows-1252 bytes. Reading stops at a Ctrl-Z, as such files were ended;
// the file is written whenever the memo loses the focus and on every road
// out of the program. Every workstation of the office shares the file: a
// save never overwrites a list another workstation saved meanwhile.
#include <QFile>
#include <QTextDocument>
#include <optional>
#include <stdexcept>

#include "app/shell/Contacts.h"
#include "app/shell/MainForm.h"
#include "platform/data/DateTime.h"
#include "platform/ui/AtomicFile.h"
#include "platform/ui/Clock.h"
#include "platform/ui/DBMemo.h"
#include "platform/ui/Responder.h"
#include "platform/ui/TextCodec.h"

namespace mavrel {

using namespace platform::ui;

namespace {

// The text of the to-do file up to a Ctrl-Z; none when there is no file.
std::optional<QString> ReadToDoText(const QString& path) {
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

// What to keep when another workstation saved `theirs` over the `base`
// this one read, while this one's memo became `mine`: their list, then
// what this one added (all of this one's text when it did more than add).
QString MergedToDo(const QString& theirs, const QString& base, const QString& mine) {
  QString added = mine.startsWith(base) ? mine.mid(base.size()) : mine;
  while (added.startsWith('\r') || added.startsWith('\n')) added.remove(0, 1);
  if (added.isEmpty() || theirs.contains(added)) return theirs;
  const bool lineEnd = theirs.isEmpty() || theirs.endsWith("\r\n");
  return theirs + (lineEnd ? QString() : QStringLiteral("\r\n")) + added;
}

}  // namespace

const char* const TMainForm::kToDoMerged =
    "The To Do list was changed on another workstation while it was open here.\r\n\r\n"
    "Nothing is lost: the list now holds the other workstation's list, followed by what was added here.";

void TMainForm::LoadToDoList() {
  if (ToDo == nullptr) return;
  ToDo->clear();
  toDoStored_.clear();
  const std::optional<QString> text = ReadToDoText(ToDoFileName);
  if (!text) return;
  toDoStored_ = *text;
  ToDo->SetText(toDoStored_);
  ToDo->document()->setModified(false);
}

void TMainForm::SaveToDoList() {
  if (ToDo == nullptr || ToDoFileName.isEmpty()) return;
  // An unedited memo writes back exactly what was read (lone CR or LF
  // line ends included); an edited one its lines joined by CR LF.
  const bool edited = ToDo->document()->isModified();
  QString text = edited ? ToDo->Text() : toDoStored_;
  // The file is the office's one list: another workstation may have saved
  // it since this one read or wrote it, and that list is not overwritten.
  const std::optional<QString> onDisk = ReadToDoText(ToDoFileName);
  const bool changedElsewhere = onDisk && *onDisk != toDoStored_;
  if (changedElsewhere && !edited) {
    toDoStored_ = *onDisk;
    ToDo->SetText(toDoStored_);
    ToDo->document()->setModified(false);
    return;
  }
  if (changedElsewhere) text = MergedToDo(*onDisk, toDoStored_, text);
  const std::string bytes = ToAnsi(text);
  if (!ReplaceFile(ToDoFileName, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))))
    throw std::runtime_error("I/O error: cannot write " + ToDoFileName.toStdString());
  toDoStored_ = text;
  if (changedElsewhere) ToDo->SetText(text);
  ToDo->document()->setModified(false);
  if (changedElsewhere) InformationBox(kToDoMerged);
}

void TMainForm::ToDoExit() {
  SaveToDoList();
}

void TMainForm::ToDoDblClick() {
  QString text = ToDo->Text();
  if (!text.isEmpty() && !text.endsWith("\r\n")) text += "\r\n";
  ToDo->SetText(text + FromAnsi(platform::data::DateTimeToStr(TContacts::ToDateTime(ClockSource().Now()))) +
                " ");
  ToDo->document()->setModified(true);
}

}  // namespace mavrel
