// The Diary page's views (All, Tag, Find Text), its searches and
// highlighter, tag clearing, the time stamp, Mate and the calendar window.
#include <QComboBox>
#include <QPushButton>
#include <QUrl>
#include <memory>

#include "app/shell/CalendarForm.h"
#include "app/shell/Contacts.h"
#include "app/shell/Diary.h"
#include "app/shell/DiaryPageParts.h"
#include "app/shell/MainForm.h"
#include "app/shell/WaitCursor.h"
#include "platform/data/DateTime.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/DialogComponents.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/MonthCalendar.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/Shell.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using namespace desktop::ui;
using platform::data::TDateTime;

namespace {

// DecodeDate splits the day number into year, month and day for the calendar.
QDate ToQDate(TDateTime value) {
  int y = 0, m = 0, d = 0;
  platform::data::DecodeDate(value, y, m, d);
  return QDate(y, m, d);
}

TDateTime FromQDate(const QDate& date) {
  return platform::data::EncodeDate(date.year(), date.month(), date.day());
}

// One entry per scan kind, with the message shown when nothing is found. The array order must
// match the indexes passed by PriorBtnClick through NextBtnClick: 0 Prior, 1 RevScan, 2 Search, 3
// Scan, 4 Next.
struct TScanButton {
  TDiaryScan scan;
  bool ask;
  const char* endMessage;
};

const TScanButton kScanButtons[] = {
    {TDiaryScan::Prior, false, "No more entries were found in Diary.\r\n\r\nReturning to Today"},
    {TDiaryScan::RevScan, true, "No entries were found in Diary.\r\n\r\nReturning to Today"},
    {TDiaryScan::Search, true, "No entries were found in Diary.\r\n\r\nReturning to Today"},
    {TDiaryScan::Scan, true, "No entries were found in Diary.\r\n\r\nReturning to Today"},
    {TDiaryScan::Next, false, "No more entries were found in Diary.\r\n\r\nReturning to Today"},
};

}  // namespace

// Posts, returns to the table and counts tagged records first. With none, it reports this and goes
// back to today, whatever view was chosen. Tag puts the grid on the query's tag view in red. Find
// Text asks for text (the last text is offered) and shows matching days in blue. Both views move
// the calendar to the first result. All goes back to today.
void TMainForm::DiarySelChange() {
  TMainData& d = Data();
  TDiary diary(*d.Diary, *d.DiaryQ);
  try {
    diary.PostPending();
    d.DiarySource->SetDataSet(d.Diary);
    int tagged = 0;
    {
      TWaitCursor wait;
      tagged = diary.CountTagged();
    }
    if (tagged == 0) {
      InformationBox("At least one record must be have a Tag of y");
      NowBtnClick();
      return;
    }
    TWaitCursor wait;
    std::optional<TDateTime> first;
    switch (DiarySel->currentIndex()) {
      case 1:
        diary.PostPending();
        d.DiarySource->SetDataSet(d.DiaryQ);
        diary.OpenTagView();
        first = diary.FirstQueryDate();
        if (first) SetDiaryDate(ToQDate(*first));
        SetFontColour(DiaryGrid, QColor(255, 0, 0));
        break;
      case 2: {
        diary.PostPending();
        d.DiarySource->SetDataSet(d.DiaryQ);
        SelectionText = InputBox("CASE SENSITIVE  search for", "Enter Search Criteria", SelectionText);
        diary.OpenFindView(SelectionText);
        if (SelectionText.isEmpty()) InformationBox("Data was NOT specified");
        // An empty result leaves the calendar (and the table) as they are.
        first = diary.FirstQueryDate();
        if (first) SetDiaryDate(ToQDate(*first));
        SetFontColour(DiaryGrid, QColor(0, 0, 255));
        break;
      }
      default:
        diary.PostPending();
        SetFontColour(DiaryGrid, Qt::black);
        NowBtnClick();
        break;
    }
    // Edits Disabled shows and blinks unless DiaryQ is open and the TDiary query reports itself
    // live.
    const bool live = d.DiaryQ->Active() && diary.QueryLive();
    FlashDiary->setVisible(!live);
    FlashDiary->SetBlinking(!live);
  } catch (...) {
    // Only exceptions that RethrowIfHandlerMust lets through get this far; they are logged and
    // reported here instead of propagating.
    RethrowIfHandlerMust(std::current_exception());
    LogLine(ExceptionMessage(std::current_exception()));
    ErrorBox("Exception 03: Query Error, ensure editing is done in \"All\" records mode.");
  }
}

void TMainForm::DiarySearch(int scan, bool ask) {
  // scan indexes kScanButtons without a range check; the click handlers pass 0 to 4.
  const TScanButton& button = kScanButtons[scan];
  TMainData& d = Data();
  TDiary diary(*d.Diary, *d.DiaryQ);
  diary.PostPending();
  d.DiarySource->SetDataSet(d.Diary);
  SetFontColour(DiaryGrid, Qt::black);
  // The prompt offers the last search text, which is kept for the next search and for Hi-Lite.
  if (ask) LastSearchText = InputBox("CASE SENSITIVE Search", "Enter Text to find", LastSearchText);
  TDayHit hit;
  {
    TWaitCursor wait;
    // The search starts from the calendar's date, and a hit leaves the Diary table on the matching
    // day's record.
    hit = diary.Search(button.scan, LastSearchText, FromQDate(Calendar->CalendarDate()));
  }
  if (!hit.Found) {
    InformationBox(button.endMessage);
    NowBtnClick();
    return;
  }
  // The day lookup settles on the same record; the selection comes after it
  // so that the notes it shows are the ones selected in.
  SetDiaryDate(ToQDate(d.Diary->FieldByName("DATE")->AsDateTime()));
  Daytime->setFocus();
  // Offset and Length select the hit inside the day's notes.
  Daytime->SetSelStart(hit.Offset);
  Daytime->SetSelLength(hit.Length);
}

void TMainForm::PriorBtnClick() {
  DiarySearch(0, false);
}
void TMainForm::RevScanBtnClick() {
  DiarySearch(1, true);
}
void TMainForm::SearchBtnClick() {
  DiarySearch(2, true);
}
void TMainForm::ScanBtnClick() {
  DiarySearch(3, true);
}
void TMainForm::NextBtnClick() {
  DiarySearch(4, false);
}

// Selects each hit in turn and waits HighlightPause after each one. With text "ab" occurring
// twice, that is two selections and three pauses.
void TMainForm::ScrollBtnClick() {
  Daytime->setFocus();
  LastSearchText = InputBox("CASE SENSITIVE Search", "Enter Text to find", LastSearchText);
  TWaitCursor wait;
  for (const TDayHit& hit : TDiary::EveryHit(Daytime->Text(), LastSearchText)) {
    Daytime->SetSelStart(hit.Offset);
    Daytime->SetSelLength(hit.Length);
    if (HighlightPause) HighlightPause();
  }
  // One more pause after the pass that found nothing.
  if (HighlightPause) HighlightPause();
}

// If clearing fails, the page still returns to today before the exception goes on. The return is
// run through Guarded, so a failure there does not replace the original exception.
void TMainForm::ClearDiaryTagsBtnClick() {
  TMainData& d = Data();
  TDiary diary(*d.Diary, *d.DiaryQ);
  try {
    TWaitCursor wait;
    diary.PostPending();
    d.DiarySource->SetDataSet(d.Diary);
    diary.ClearTags();
  } catch (...) {
    Guarded([this] { NowBtnClick(); });
    throw;
  }
  NowBtnClick();
}

// Appends a time stamp on a new line to the Day field of whichever data set is shown, then posts
// it.
void TMainForm::DaytimeDblClick() {
  platform::data::TDataSet* shown = Data().DiarySource->DataSet();
  if (shown == nullptr) return;
  shown->Open();
  // The day's notes are shared: another workstation may have written them
  // since this one read them, and the stamp goes after what is stored now.
  if (auto* fresh = dynamic_cast<ostrel::TOstrelDataSet*>(shown))
    fresh->EditFresh();
  else
    shown->Edit();
  // What was typed but not yet written into the record comes first.
  shown->UpdateRecord();
  platform::data::TField* day = shown->FieldByName("Day");
  QString text = FromAnsi(day->AsString());
  if (!text.isEmpty() && !text.endsWith("\r\n")) text += "\r\n";
  text += FromAnsi(platform::data::DateTimeToStr(TContacts::ToDateTime(ClockSource().Now()))) + " ";
  day->SetAsString(ToAnsi(text));
  shown->Post();
}

// The last file chosen is remembered in Settings and offered next time. The file is opened through
// the shell as a local-file URL.
void TMainForm::MateBtnClick() {
  TOpenDialog dialog;
  dialog.filter = "All|*.*";
  dialog.defaultExt.clear();
  dialog.fileName = Settings().MateFileName;
  if (!dialog.Execute()) return;
  Settings().MateFileName = dialog.fileName;
  ShellOpener().OpenUrl(QUrl::fromLocalFile(dialog.fileName));
}

void TMainForm::Calendar1Click() {
  // The calendar form is destroyed when ShowModal returns.
  std::unique_ptr<TCalForm> calendar(new TCalForm(*this));
  calendar->ShowModal();
}

}  // namespace mavrel
