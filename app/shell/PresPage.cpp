// The Pres page: the president's log, one record per day, into which the
// message functions write what was sent and acknowledged. Its notes are
// read-only here and cannot be copied or cut with the keyboard.
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/shell/Contacts.h"
#include "app/shell/Diary.h"
#include "app/shell/DiaryDays.h"
#include "app/shell/DiaryPageParts.h"
#include "app/shell/MainForm.h"
#include "app/shell/WaitCursor.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/DBNavigator.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/PageControl.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// Hands the log memo's key presses to MemoPresKeyDown before the memo sees them.
class TPresKeyFilter : public QObject {
 public:
  // Parented to the memo, so it is deleted along with it.
  TPresKeyFilter(QObject* parent, TMainForm& form) : QObject(parent), form_(form) {
    setObjectName("diaryEvents");
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Only key presses go to MemoPresKeyDown; every other event reaches the memo untouched.
    if (event->type() != QEvent::KeyPress) return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    int key = keyEvent->key();
    Guarded([&] { form_.MemoPresKeyDown(key, keyEvent->modifiers()); });
    // MemoPresKeyDown zeroes a key it refuses, and returning true then keeps the press from the
    // memo. Ctrl+C arrives as Qt::Key_C, becomes 0 and is swallowed, while an allowed key keeps
    // its code and passes on.
    return key == 0;
  }

 private:
  TMainForm& form_;
};

platform::data::TDateTime TodayNumber() {
  // floor drops the time-of-day fraction, so every moment of a day gives the same value: 45000.75
  // and 45000.1 both give 45000. That value is what TabPresEnter and SearchPres use as the day's
  // DATE.
  return std::floor(TContacts::ToDateTime(ClockSource().Now()));
}

}  // namespace

void TMainForm::BuildPresPage() {
  TMainData& d = Data();
  auto* page = new QVBoxLayout(TabPres);
  page->setContentsMargins(2, 2, 2, 2);
  PresHead = new TGradientPanel(TabPres);
  PresHead->setObjectName("PresHead");
  // The heading stands at the left, clear of the controls at the right
  // (a caption centred behind them was hidden by them).
  auto* head = new QHBoxLayout(PresHead);
  PresCaption = new QLabel("President's  Log", PresHead);
  PresCaption->setObjectName("PresCaption");
  QFont big = PresCaption->font();
  big.setPointSize(big.pointSize() + 4);
  big.setBold(true);
  PresCaption->setFont(big);
  head->addWidget(PresCaption);
  head->addStretch();
  PresToggle = new QCheckBox("Filter", PresHead);
  PresToggle->setObjectName("PresToggle");
  // Right-to-left direction puts the tick box on the right of its caption.
  PresToggle->setLayoutDirection(Qt::RightToLeft);
  TForm::SetHint(PresToggle, "For printing : Tick to show only records with Tag = y");
  SetFontColour(PresToggle, QColor(0, 255, 0));
  head->addWidget(PresToggle);
  PresNavigator = new TDBNavigator(PresHead);
  PresNavigator->setObjectName("PresNavigator");
  PresNavigator->SetDataSource(d.PresSource);
  PresNavigator->SetVisibleButtons(NavButton(nbFirst) | NavButton(nbPrior) | NavButton(nbNext) |
                                   NavButton(nbLast) | NavButton(nbDelete) | NavButton(nbPost) |
                                   NavButton(nbCancel) | NavButton(nbRefresh));
  head->addWidget(PresNavigator);
  auto button = [&](const QString& caption, const char* name, const QString& hint) {
    auto* b = new QPushButton(caption, PresHead);
    b->setObjectName(name);
    TForm::SetHint(b, hint);
    head->addWidget(b);
    return b;
  };
  PriorPresBtn = button("<", "PriorPresBtn", "Search for prior entry.");
  RevScanPresBtn = button("<<", "RevScanPresBtn", "Search backwards from the current entry.");
  HiLiteBtn = button("Hi-Lite", "HiLiteBtn", "Highlight every occurrence in the current entry.");
  PresOffBtn = button(" Pres ", "PresOffBtn", "Close President Mode.");
  PrintPresBtn = button("Print", "PrintPresBtn", "Preview the Log (only tagged entries while filtered).");
  page->addWidget(PresHead);
  auto* body = new QHBoxLayout;
  PresGrid = new TDBGrid(TabPres);
  PresGrid->setObjectName("PresGrid");
  PresGrid->SetDataSource(d.PresSource);
  TColumn* tag = PresGrid->Columns().Add();
  tag->SetFieldName("Tag");
  tag->SetWidth(25);
  TColumn* date = PresGrid->Columns().Add();
  date->SetFieldName("DATE");
  date->SetAlignment(Qt::AlignRight);
  date->SetTitleCaption("Date ");
  date->SetWidth(77);
  PresGrid->setMaximumWidth(160);
  StripeGrid(PresGrid);
  body->addWidget(PresGrid);
  MemoPres = new TDBMemo(TabPres);
  MemoPres->setObjectName("MemoPres");
  MemoPres->SetDataSource(d.PresSource);
  MemoPres->SetDataField("Day");
  MemoPres->SetReadOnly(true);
  MemoPres->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body->addWidget(MemoPres, 1);
  page->addLayout(body, 1);

  // The Tag test applies only while the table's filter is switched on, either by the toggle or by
  // TabPresEnter.
  d.Pres->SetOnFilterRecordValue(
      [this](platform::data::TDataSet*, bool& accept) { PresFilterRecord(accept); });
  MemoPres->installEventFilter(new TPresKeyFilter(MemoPres, *this));
  connect(PresToggle, &QCheckBox::clicked, this, Guard([this] { PresToggleClick(); }));
  auto click = [this](QPushButton* b, void (TMainForm::*handler)()) {
    connect(b, &QPushButton::clicked, this, Guard([this, handler] { (this->*handler)(); }));
  };
  click(PriorPresBtn, &TMainForm::PriorPresBtnClick);
  click(RevScanPresBtn, &TMainForm::RevScanPresBtnClick);
  click(HiLiteBtn, &TMainForm::HiLiteBtnClick);
  click(PresOffBtn, &TMainForm::PresOffBtnClick);
  connect(PrintPresBtn, &QPushButton::clicked, this, Guard([this] { LaunchReport("PrintPresBtn"); }));
}

void TMainForm::TabPresEnter() {
  ostrel::TOstrelTable& pres = *Data().Pres;
  // A log the database could not open stays closed rather than failing again.
  if (!pres.Active()) return;
  // Today's record is made unfiltered; the filter the toggle asks for comes back.
  FindOrCreateDay(pres, TodayNumber());
  if (PresToggle != nullptr && PresToggle->isChecked()) pres.SetFilteredValue(true);
  // Ends on the last record the table shows, whether filtered or not.
  pres.Last();
}

void TMainForm::PresFilterRecord(bool& accept) {
  // Only a Tag of exactly "y" passes; "Y", "n" or an empty tag is hidden while filtering.
  accept = Data().Pres->FieldByName("Tag")->AsString() == "y";
}

void TMainForm::PresToggleClick() {
  const bool on = PresToggle->isChecked();
  Data().Pres->SetFilteredValue(on);
  // Red marks the filter on and green marks it off, matching the green the box is built with.
  SetFontColour(PresToggle, on ? QColor(255, 0, 0) : QColor(0, 255, 0));
}

void TMainForm::MemoPresKeyDown(int& key, Qt::KeyboardModifiers shift) {
  const bool keypad = (shift & Qt::KeypadModifier) != 0;
  const Qt::KeyboardModifiers held = shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  // Only Ctrl with neither Shift nor Alt counts, so Ctrl+Shift+C still reaches the memo; the
  // keypad flag plays no part in this test.
  if (held != Qt::ControlModifier) return;
  if (key != Qt::Key_C && key != Qt::Key_X && key != Qt::Key_F9 && !(key == Qt::Key_3 && keypad)) return;
  // A zero key tells the key filter to swallow the press.
  key = 0;
  ErrorBox("You are NOT permitted to copy or cut.");
}

void TMainForm::SearchPres(bool skipCurrent, const QString& endMessage) {
  ostrel::TOstrelTable& pres = *Data().Pres;
  pres.Open();
  TDayHit hit;
  {
    const THeldControls held(pres);
    bool atStart = false;
    // A search that skips starts one record back. If the current record is the first, Prior sets
    // Bof and nothing is searched.
    if (skipCurrent) {
      pres.Prior();
      atStart = pres.Bof();
    }
    // Each record is checked before stepping back, so the first record is still searched: there,
    // Prior sets Bof and the loop ends after that check.
    while (!atStart && !pres.IsEmpty()) {
      // The Day text is decoded with FromAnsi before it is searched, and the search is
      // case-sensitive, as the prompts say.
      hit = TDiary::FindInNotes(FromAnsi(pres.FieldByName("Day")->AsString()), LastSearchText);
      if (hit.Found) break;
      pres.Prior();
      atStart = pres.Bof();
    }
  }
  if (!hit.Found) {
    InformationBox(endMessage);
    // With no hit, the table moves by key to today's DATE, or to the nearest record when today has
    // none.
    pres.BeginKeyEntry();
    pres.FieldByName("DATE")->SetAsDateTime(TodayNumber());
    pres.SeekNearestKey();
    return;
  }
  // Focus comes first so the selection is visible in the memo.
  MemoPres->setFocus();
  MemoPres->SetSelStart(hit.Offset);
  MemoPres->SetSelLength(hit.Length);
}

void TMainForm::PriorPresBtnClick() {
  // Continues from the record before the current one with the last search text, without asking
  // again.
  SearchPres(true, "No more entries were found.\r\n\r\nReturning to Today");
}

void TMainForm::RevScanPresBtnClick() {
  // Asks for the text and searches from the current record itself.
  LastSearchText = InputBox("Case Sensitive Search", "Enter Text to find", LastSearchText);
  SearchPres(false, "No entries were found.\r\n\r\nReturning to Today");
}

void TMainForm::HiLiteBtnClick() {
  MemoPres->setFocus();
  LastSearchText = InputBox("Case Sensitive Search", "Enter Text to find", LastSearchText);
  TWaitCursor wait;
  MemoPres->repaint();
  // Hits are selected one after another. Without a HighlightPause they pass straight through, and
  // only the last hit stays selected.
  for (const TDayHit& hit : TDiary::EveryHit(MemoPres->Text(), LastSearchText)) {
    MemoPres->SetSelStart(hit.Offset);
    MemoPres->SetSelLength(hit.Length);
    if (HighlightPause) HighlightPause();
  }
  if (HighlightPause) HighlightPause();
}

void TMainForm::PresOffBtnClick() {
  // Only hides the tab; nothing here changes PresMode.
  TabPres->SetTabVisible(false);
}

}  // namespace mavrel
