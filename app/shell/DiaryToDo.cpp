// The to-do list: a memo on the Diary page kept in "Data/ToDo.Txt" (see
// ToDoFile.h); the file is written whenever the memo loses the focus and on
// every road out of the program. Every workstation of the office shares the
// file: a save never overwrites a list another workstation saved meanwhile.
#include <QTextDocument>
#include <optional>

#include "app/shell/Contacts.h"
#include "app/shell/MainForm.h"
#include "app/shell/ToDoFile.h"
#include "platform/data/DateTime.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using namespace desktop::ui;

const char* const TMainForm::kToDoMerged =
    "The To Do list was changed on another workstation while it was open here.\r\n\r\n"
    "Nothing is lost: the list now holds the other workstation's list, followed by what was added here.";

void TMainForm::LoadToDoList() {
  if (ToDo == nullptr) return;
  ToDo->clear();
  toDoStored_.clear();
  const std::optional<QString> text = ReadToDoFile(ToDoFileName);
  if (!text) return;
  toDoStored_ = *text;
  ToDo->SetText(toDoStored_);
  ToDo->document()->setModified(false);
}

void TMainForm::SaveToDoList() {
  if (ToDo == nullptr || ToDoFileName.isEmpty()) return;
  // An unedited memo writes back exactly what was read (lone CR or LF
  // line ends included); an edited one its lines joined by CR LF.
  const TToDoSaved saved = SaveToDoFile(ToDoFileName, toDoStored_, ToDo->Text(), ToDo->document()->isModified());
  toDoStored_ = saved.Text;
  if (saved.Merged || saved.Reloaded) ToDo->SetText(saved.Text);
  ToDo->document()->setModified(false);
  if (saved.Merged) InformationBox(kToDoMerged);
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
