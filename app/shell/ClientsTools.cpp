// The Clients page's record tools: replicating a contact, copying one into
// the diary, the code listing and the filtering demonstration.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/shell/MainForm.h"
#include "app/shell/WaitCursor.h"
#include "platform/data/DateTime.h"
#include "desktop/ui/Application.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBImage.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using namespace desktop::ui;

// Replication is an administrator tool; in any other mode the click does nothing.
void TMainForm::RepeatNameBtnClick() {
  if (AdminMode != "y") return;
  // Only a picture the box shows is copied (automatic display off and not clicked: none).
  contacts_->Replicate(TContacts::ToDateTime(ClockSource().Now()), !Pix->Picture().isNull());
  NamesGrid->setFocus();
}

// Pending client edits are posted first. The client line, stamped with the current time, is then
// appended to the current diary day's text. For example, a Day of "Meeting" becomes "Meeting\r\n"
// followed by the line and "\r\n\r\n". The text is converted from ANSI and back around the edit.
void TMainForm::ToDiaryBtnClick() {
  contacts_->PostPending();
  const double now = TContacts::ToDateTime(ClockSource().Now());
  const QString line = contacts_->DiaryLine(QString::fromStdString(platform::data::DateTimeToStr(now)));
  PageControl->SetActivePage(TabDiary);
  ostrel::TOstrelTable& diary = *Data().Diary;
  diary.Open();
  diary.Edit();
  platform::data::TField* day = diary.FieldByName("Day");
  QString text = FromAnsi(day->AsString());
  if (!text.isEmpty() && !text.endsWith("\r\n")) text += "\r\n";
  text += line + "\r\n\r\n";
  day->SetAsString(ToAnsi(text));
  diary.Post();
}

void TMainForm::ListNamesBtnClick() {
  // Names must be open before pending edits are posted and the listing is built.
  Data().Names->Open();
  contacts_->PostPending();
  const int order = NamesCombo->currentIndex();
  // Reapplies the order that was in the box before the listing, then reselects. This happens after
  // the help text is shown, or after a failure, where Guarded runs it and the original exception
  // is rethrown.
  auto restore = [this, order] {
    {
      const QSignalBlocker block(NamesCombo);
      NamesCombo->setCurrentIndex(order);
    }
    NamesSelChange();
  };
  try {
    {
      TWaitCursor wait;
      HelpText = contacts_->CodeListing();
    }
    if (ShowHelpText) ShowHelpText(*this);
  } catch (...) {
    Guarded(restore);
    throw;
  }
  restore();
}

void TMainForm::Filtering2Click() {
  if (MessageDlg("Do you wish to progress through a demo of some basic filtering?\r\n\r\nIf so, just hit the "
                 "keyboard Enter Key",
                 mtConfirmation, mbYesNo) != mrYes)
    return;
  PageControl->SetActivePage(TabClients);
  // Each step sets the selector and, unless `filter` is null, the filter text, with signals
  // blocked. It then selects once. An empty `column` puts the cursor in the first column instead
  // of a named one.
  auto step = [this](int selector, const QString& filter, const QString& column) {
    {
      const QSignalBlocker blockSel(NamesSel);
      const QSignalBlocker blockFilter(NamesFilter);
      NamesSel->setCurrentIndex(selector);
      if (!filter.isNull()) NamesFilter->setText(filter);
    }
    NamesSelChange();
    if (column.isEmpty()) NamesGrid->SetSelectedIndex(0);
    else SetNamesColumn(column);
  };
  InformationBox("Filters are CASE SENSITIVE.\r\n\r\nThe filter box holds \"y\" by default, meaning yes.\r\n"
                 "Now the records with \"y\" in their Tag column will be shown.");
  // The selector numbers in these steps are positions in TContacts::Selectors(), so the demo
  // follows that list's order.
  step(1, QString(), QString());
  InformationBox("The grid shows the tagged records.\r\n\r\nNow the records with \"y\" in their Surname.");
  step(21, QString(), "Surname");
  InformationBox("The grid shows those records.\r\n\r\nThe All button shows all the records again.");
  AllNamesBtnClick();
  InformationBox("Now the records with \"s\" in their Code.");
  step(3, "s", "Code");
  InformationBox("Now the companies whose name holds an upper-case \"C\".");
  step(4, "C", "Company");
  InformationBox("Typing on narrows the filter: now \"Cor\".");
  step(4, "Cor", "Company");
  InformationBox("Only records whose Company Name contains \" Cor \" are returned.");
  InformationBox("A city name can be copied with Ctrl C from the work-city column and pasted into the filter box "
                 "with Ctrl V, to gather the addressees of a mail-out.");
  step(23, "Makati. M.M.", "Wcity");
  InformationBox("Only those records are shown.\r\n\r\nThe same principles apply throughout the program; hints "
                 "also appear on the status bar. The filtering uses SQL.\r\n\r\nEnd of the demonstration.");
  // Ends on the All selection, so the grid is left showing every record again.
  AllNamesBtnClick();
}

}  // namespace mavrel
