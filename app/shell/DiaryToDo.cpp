// The to-do list: a memo on the Diary page kept in "Data/ToDo.Txt" as
// Windows-1252 bytes. Reading stops at a Ctrl-Z, as such files were ended;
// the file is written whenever the memo loses the focus and on every road
// out of the program.
#include <QFile>
#include <QTextDocument>
#include <stdexcept>

#include "app/shell/Contacts.h"
#include "app/shell/MainForm.h"
#include "platform/data/DateTime.h"
#include "platform/ui/AtomicFile.h"
#include "platform/ui/Clock.h"
#include "platform/ui/DBMemo.h"
#include "platform/ui/TextCodec.h"

namespace mavrel {

using namespace platform::ui;

void TMainForm::LoadToDoList() {
  if (ToDo == nullptr) return;
  ToDo->clear();
  toDoStored_.clear();
  QFile file(ToDoFileName);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("I/O error: cannot read " + ToDoFileName.toStdString() + ": " +
                             file.errorString().toStdString());
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw std::runtime_error("I/O error: cannot read " + ToDoFileName.toStdString());
  const qsizetype end = bytes.indexOf('\x1a');
  if (end >= 0) bytes.truncate(end);
  toDoStored_ = FromAnsi(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  ToDo->SetText(toDoStored_);
  ToDo->document()->setModified(false);
}

void TMainForm::SaveToDoList() {
  if (ToDo == nullptr || ToDoFileName.isEmpty()) return;
  // An unedited memo writes back exactly what was read (lone CR or LF
  // line ends included); an edited one its lines joined by CR LF.
  const QString text = ToDo->document()->isModified() ? ToDo->Text() : toDoStored_;
  const std::string bytes = ToAnsi(text);
  if (!ReplaceFile(ToDoFileName, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))))
    throw std::runtime_error("I/O error: cannot write " + ToDoFileName.toStdString());
  toDoStored_ = text;
  ToDo->document()->setModified(false);
}

void TMainForm::ToDoExit() { SaveToDoList(); }

void TMainForm::ToDoDblClick() {
  QString text = ToDo->Text();
  if (!text.isEmpty() && !text.endsWith("\r\n")) text += "\r\n";
  ToDo->SetText(text + FromAnsi(platform::data::DateTimeToStr(TContacts::ToDateTime(ClockSource().Now()))) + " ");
  ToDo->document()->setModified(true);
}

}  // namespace mavrel
