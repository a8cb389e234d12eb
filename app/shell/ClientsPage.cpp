// The Clients page: the contacts register's controls and its selections,
// tags and searches (the grid's own behaviour is in ClientsGrid.cpp, the
// record tools in ClientsTools.cpp).
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "app/shell/ClipboardGuards.h"
#include "app/shell/MainForm.h"
#include "app/shell/WaitCursor.h"
#include "platform/data/DateTime.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Application.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBImage.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/DBNavigator.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/Shell.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// Runs a handler (guarded) on a double-click of the watched widget.
class TDoubleClickFilter : public QObject {
 public:
  // Parented to `parent`, so Qt deletes the filter together with that object. The handler is moved
  // in and kept for the filter's whole life.
  TDoubleClickFilter(QObject* parent, std::function<void()> onDblClick)
      : QObject(parent), onDblClick_(std::move(onDblClick)) {}

 protected:
  // Returns false in every case, so the double-click still reaches the watched widget after the
  // handler has run. Every other event type passes straight through untouched.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonDblClick) return false;
    Guarded(onDblClick_);
    return false;
  }

 private:
  std::function<void()> onDblClick_;
};

// An empty title keeps the grid's own caption for the field. BuildClientsPage sets a caption only
// when the first character of `title` is not the terminator.
struct TGridColumnDef {
  const char* field;
  const char* title;
};

// The grid's columns in their first order.
const TGridColumnDef kNamesColumns[] = {
    {"Grade", ""},      {"Level", ""},          {"Password", ""},  {"Ref", ""},
    {"Msg", ""},        {"Site", ""},           {"Tag", ""},       {"Cat", ""},
    {"Code", ""},       {"Group", ""},          {"ID", ""},        {"Dept", ""},
    {"FirstName", ""},  {"Surname", ""},        {"TIN", ""},       {"Company", ""},
    {"AccountNo", ""},  {"EntryDate", ""},      {"DateAccredited", ""}, {"Wphone", ""},
    {"Fax", ""},        {"Email", ""},          {"Web", ""},       {"Waddress", ""},
    {"Wsuburb", ""},    {"Wcity", "Wcity / Province"}, {"Wstate", "Wstate / Nation"}, {"Wzip", ""},
    {"Mobile", ""},     {"Hphone", ""},         {"Haddress", ""},  {"Hsuburb", ""},
    {"Hcity", "Hcity / Province"}, {"Hstate", "Hstate / Nation"}, {"Hzip", ""}, {"Alph", "Alpha"},
    {"Integr", "Integer"}, {"Numbr", "Number"}, {"Title", ""},     {"DOB", ""}};

// Columns only administrators see, and those only administrators change.
const char* const kAdminColumns[] = {"Grade", "Level", "Password", "Ref", "Msg", "Site"};
// Everyone sees these columns, but outside administrator mode they are read-only and carry
// PopupMenu2. TabClientsShow sets this and TabClientsExit restores it.
const char* const kGuardedColumns[] = {"ID", "Dept", "FirstName", "Surname", "TIN", "DateAccredited", "Title"};

// Gives the button an object name and uses one text as both tooltip and status-bar tip, then
// appends it to `row`. `parent` owns the button, and the returned pointer only lets the caller
// keep a handle.
QPushButton* Button(QWidget* parent, QBoxLayout* row, const QString& caption, const char* name, const QString& hint) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setToolTip(hint);
  b->setStatusTip(hint);
  row->addWidget(b);
  return b;
}

}  // namespace

// Builds the page from top to bottom: heading panel, grid, notes and picture, then the navigator
// footer. Signals are connected only after every control exists.
void TMainForm::BuildClientsPage() {
  // Made first because every selection, tag, search and the numbering hooks reach the Names table
  // through this object.
  contacts_ = std::make_unique<TContacts>(*Data().Names, *Data().Database1);
  auto* page = new QVBoxLayout(TabClients);
  page->setContentsMargins(2, 2, 2, 2);

  ClientHead = new TGradientPanel(TabClients);
  ClientHead->setObjectName("ClientHead");
  // Two rows: the selection and its order above, the tools and the report
  // boxes below; in one row at the window's first size the boxes were
  // squeezed until their texts were cut. The panel's own layout stays a
  // row, to which the message count is added at its right.
  auto* panelRow = new QHBoxLayout(ClientHead);
  // The two rows take all spare width (stretch 1), so anything added to the panel's row afterwards
  // sits at its right end.
  auto* rows = new QVBoxLayout;
  panelRow->addLayout(rows, 1);
  auto* head = new QHBoxLayout;
  auto* tools = new QHBoxLayout;
  rows->addLayout(head);
  rows->addLayout(tools);
  NamesSel = new QComboBox(ClientHead);
  NamesSel->setObjectName("NamesSel");
  for (const TSelector& s : TContacts::Selectors()) NamesSel->addItem(s.Name);
  NamesSel->setToolTip("Field to search   ie Which column to look in.");
  head->addWidget(NamesSel);
  // The initial text is set before textChanged is connected further down, so it starts no
  // selection.
  NamesFilter = new QLineEdit("1", ClientHead);
  NamesFilter->setObjectName("NamesFilter");
  NamesFilter->setToolTip("Records (grid rows) to show - What to look for. - PASTE a copy here. (Right Click)");
  head->addWidget(NamesFilter);
  NamesCombo = new QComboBox(ClientHead);
  NamesCombo->setObjectName("NamesCombo");
  NamesCombo->setEditable(false);
  for (const std::string& o : TContacts::Orders()) NamesCombo->addItem(QString::fromStdString(o));
  // Set before `activated` is connected, and setCurrentIndex does not emit `activated` anyway, so
  // the grid starts in Ref order with no requery.
  NamesCombo->setCurrentIndex(TContacts::kOrderRef);
  NamesCombo->setToolTip("Grid / Printed Reports Sort Order.");
  head->addWidget(NamesCombo);
  // Wide enough for every field and order they offer.
  for (QComboBox* box : {NamesSel, NamesCombo}) {
    // The Minimum horizontal policy lets the layout widen the boxes but never squeeze them below
    // their contents. Fixed keeps their height.
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  }
  AllNamesBtn = Button(ClientHead, head, "All", "AllNamesBtn", "Show all records.");
  {
    // Its caption signals the selection in white or red: a dark face keeps
    // both readable.
    QPalette face = AllNamesBtn->palette();
    face.setColor(QPalette::Button, QColor(0x20, 0x20, 0x20));
    face.setColor(QPalette::ButtonText, Qt::white);
    AllNamesBtn->setPalette(face);
  }
  // Hidden at first: ShowNamesLive shows it and makes it blink only when the current selection is
  // not live.
  FlashClient = new TBlinkingLabel("Edits Disabled", ClientHead);
  FlashClient->setObjectName("FlashClient");
  FlashClient->setToolTip("Flashing :=  Edits will NOT be saved.");
  FlashClient->setVisible(false);
  head->addWidget(FlashClient);
  head->addStretch();
  LocateSurname = Button(ClientHead, tools, "Surname", "LocateSurname",
                         "Locate Surname. (All records displayed, sorted by Surname)");
  ChekBtn = Button(ClientHead, tools, "Chek", "ChekBtn", "Filter to hide records with duplicate Names and Company.");
  TagNamesBtn = Button(ClientHead, tools, "Tag", "TagNamesBtn", "Tag All CURRENTLY FILTERED Records.");
  ClrNamesTagsBtn = Button(ClientHead, tools, "Clear", "ClrNamesTagsBtn", "Clear Tags from CURRENTLY FILTERED Records.");
  SwapNamesBtn = Button(ClientHead, tools, "Swap", "SwapNamesBtn",
                        "Reverse the Tags on all Records and Filter on newly tagged records.");
  ToDiaryBtn = Button(ClientHead, tools, "Diary", "ToDiaryBtn",
                      "Send current client record information to current diary date.");
  RepeatNameBtn = Button(ClientHead, tools, "Replicate", "RepeatNameBtn",
                         "Replicate current record for next day - then change record as necessary.");
  // TabClientsShow shows it again, but only in administrator mode.
  RepeatNameBtn->setVisible(false);
  tools->addStretch();
  BuildClientReportCombos(tools);
  // Two report boxes beside the tools, the third beside the selection.
  tools->removeWidget(OtherRptCombo);
  head->addWidget(OtherRptCombo);
  page->addWidget(ClientHead);

  NamesGrid = new TDBGrid(TabClients);
  NamesGrid->setObjectName("NamesGrid");
  NamesGrid->SetDataSource(Data().NamesSource);
  // Columns are created in kNamesColumns order. The grid's column indexes follow that order until
  // the user moves a column, which is why lookups elsewhere go by field name.
  for (const TGridColumnDef& c : kNamesColumns) {
    TColumn* column = NamesGrid->Columns().Add();
    column->SetFieldName(c.field);
    if (*c.title != '\0') column->SetTitleCaption(c.title);
  }
  NamesGrid->SetOptions(dgDefaultOptions | dgAlwaysShowEditor);
  NamesGrid->setToolTip(
      "Resize/move columns reqd;  Click Title to sort by current Column; F2 to Edit;  Right click = "
      "Cut/Copy/Paste; Double Click = Open current Web or send Email");
  AttachGridStriping(NamesGrid);
  page->addWidget(NamesGrid, 1);

  Panel2 = new QWidget(TabClients);
  Panel2->setObjectName("Panel2");
  auto* notes = new QHBoxLayout(Panel2);
  notes->setContentsMargins(0, 0, 0, 0);
  ClientNotes = new TDBMemo(Panel2);
  ClientNotes->setObjectName("ClientNotes");
  ClientNotes->SetDataSource(Data().NamesSource);
  ClientNotes->SetDataField("Notes");
  notes->addWidget(ClientNotes, 3);
  Pix = new TDBImage(Panel2);
  Pix->setObjectName("Pix");
  Pix->SetDataSource(Data().NamesSource);
  Pix->SetDataField("Pix");
  Pix->SetStretch(true);
  Pix->setToolTip("Drag and Drop a JPG picture from Explorer. Double Click to set Auto-Display Mode.");
  notes->addWidget(Pix, 1);
  page->addWidget(Panel2);
  RegisterClipboardControl(NamesFilter, TClipboardKind::FilterText);
  RegisterClipboardControl(NamesGrid, TClipboardKind::ContactGrid);
  RegisterClipboardControl(ClientNotes, TClipboardKind::Text);
  RegisterClipboardControl(Pix, TClipboardKind::Picture);
  // Files dropped anywhere on the notes-and-picture panel go to DropPictureFile. That function
  // accepts a single file, and only in administrator mode.
  new TDropTarget(Panel2, [this](const QStringList& files) { DropPictureFile(files); });

  ClientHead1 = new TGradientPanel(TabClients);
  ClientHead1->setObjectName("ClientHead1");
  auto* foot = new QHBoxLayout(ClientHead1);
  NamesNavigator = new TDBNavigator(ClientHead1);
  NamesNavigator->setObjectName("NamesNavigator");
  NamesNavigator->SetDataSource(Data().NamesSource);
  foot->addWidget(NamesNavigator);
  NoteSrchBtn = Button(ClientHead1, foot, "Notes Search", "NoteSrchBtn", "Search all Client Notes for some text.");
  NextNoteBtn = Button(ClientHead1, foot, "Next", "NextNoteBtn", "Search Client Notes for next occurence of text.");
  ListNamesBtn = Button(ClientHead1, foot, "List", "ListNamesBtn", "Listing of Codes and Categories.");
  IEbtn = Button(ClientHead1, foot, "Web", "IEbtn", "Open Client's Web in Browser.");
  foot->addStretch();
  page->addWidget(ClientHead1);

  // A password is never shown, nor put into the editor.
  if (platform::data::TField* password = Data().Names->FindField("Password"))
    password->SetOnGetText([](platform::data::TField* f, std::string& text, bool displayText) {
      // The display text is a single "*" when a password is stored and empty when none is. The
      // edit text (displayText false) is always empty, so the editor never receives the stored
      // value.
      text = displayText && !f->AsString().empty() ? std::string("*") : std::string();
    });

  // The field box, the order box and the filter text all drive the same NamesSelChange.
  // `activated` fires only on a user's choice, but textChanged also fires on setText. For that
  // reason the code blocks the filter's signals wherever it writes the filter text itself.
  auto selChange = [this] { NamesSelChange(); };
  connect(NamesSel, QOverload<int>::of(&QComboBox::activated), this, Guard(selChange));
  connect(NamesCombo, QOverload<int>::of(&QComboBox::activated), this, Guard(selChange));
  connect(NamesFilter, &QLineEdit::textChanged, this, Guard(selChange));
  // Binds a button to a member handler through a member-function pointer, and runs each click
  // under Guard.
  auto click = [this](QPushButton* b, void (TMainForm::*handler)()) {
    connect(b, &QPushButton::clicked, this, Guard([this, handler] { (this->*handler)(); }));
  };
  click(AllNamesBtn, &TMainForm::AllNamesBtnClick);
  click(LocateSurname, &TMainForm::LocateSurnameClick);
  click(ChekBtn, &TMainForm::ChekBtnClick);
  click(TagNamesBtn, &TMainForm::TagNamesBtnClick);
  click(ClrNamesTagsBtn, &TMainForm::ClrNamesTagsBtnClick);
  click(SwapNamesBtn, &TMainForm::SwapNamesBtnClick);
  click(NoteSrchBtn, &TMainForm::NoteSrchBtnClick);
  click(NextNoteBtn, &TMainForm::NextNoteBtnClick);
  click(ToDiaryBtn, &TMainForm::ToDiaryBtnClick);
  click(RepeatNameBtn, &TMainForm::RepeatNameBtnClick);
  click(ListNamesBtn, &TMainForm::ListNamesBtnClick);
  click(IEbtn, &TMainForm::IEbtnClick);
  // TabClientsExit is bound both to leaving the tab and to leaving the grid, so pending edits are
  // posted either way.
  TabClients->SetOnShow([this] { TabClientsShow(); });
  TabClients->SetOnExit([this] { TabClientsExit(); });
  NamesGrid->SetOnExit([this] { TabClientsExit(); });
  NamesGrid->SetOnTitleClick([this](TColumn*) { NamesGridTitleClick(); });
  NamesGrid->SetOnColExit([this] { NamesGridColExit(); });
  // Enter moves between visible columns and wraps to the next or previous row. The key is cleared
  // only when NamesGridEnter handled it; with no visible columns it returns false and the grid
  // gets Enter as usual.
  NamesGrid->SetOnKeyDown([this](int& key, Qt::KeyboardModifiers mods) {
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && NamesGridEnter((mods & Qt::ShiftModifier) != 0)) key = 0;
  });
  NamesGrid->SetOnDblClick([this] { NamesGridDblClick(); });
  Pix->SetOnClick([this] { PixClick(); });
  Pix->SetOnDblClick([this] { PixDblClick(); });
  // Installed on the viewport, which receives the mouse events of a scrolling text box. The filter
  // is parented to ClientNotes, so it goes when the memo does.
  ClientNotes->viewport()->installEventFilter(
      new TDoubleClickFilter(ClientNotes, [this] { ClientNotesDblClick(); }));
  // Last step: hooks Ref numbering into Names' post, post-error and cancel events. Each hook calls
  // into contacts_, which must therefore already exist.
  WireNamesEvents();
}

void TMainForm::ConnectClientsMenus() {
  connect(Tools1, &QAction::triggered, this, Guard([this] { Tools1Click(); }));
  connect(Filtering2, &QAction::triggered, this, Guard([this] { Filtering2Click(); }));
  connect(Email1, &QAction::triggered, this, Guard([this] { Email1Click(); }));
}

// Kept as a separate step so every grid is striped through the same call.
void TMainForm::AttachGridStriping(TDBGrid* grid) {
  // The colour scheme paints odd rows in colour 4.
  StripeGrid(grid);
}

// Only the caption colour changes; the dark face set in BuildClientsPage stays. Text and group
// selections turn it red, while a title-click sort or a selector naming a column turns it white.
void TMainForm::SetAllNamesColour(const QColor& colour) {
  QPalette p = AllNamesBtn->palette();
  p.setColor(QPalette::ButtonText, colour);
  AllNamesBtn->setPalette(p);
}

// "Edits Disabled" shows and blinks whenever Names is closed or contacts_ reports the current
// selection as not live. It hides again as soon as both hold.
void TMainForm::ShowNamesLive() {
  const bool live = Data().Names->Active() && contacts_->Live();
  FlashClient->setVisible(!live);
  FlashClient->SetBlinking(!live);
}

// Finds the column by field, so it works after columns have been moved. A field with no column
// leaves the cursor where it was.
void TMainForm::SetNamesColumn(const QString& field) {
  TColumn* column = NamesGrid->Columns().ColumnOf(field);
  if (column != nullptr) NamesGrid->SetSelectedIndex(column->Index());
}

// Pending edits are posted before the selection is replaced. A currentIndex of -1, from an empty
// box, is clamped to 0. `at` throws if the index is beyond Selectors().
void TMainForm::NamesSelChange() {
  TWaitCursor wait;
  contacts_->PostPending();
  const int sel = std::max(0, NamesSel->currentIndex());
  const int order = std::max(0, NamesCombo->currentIndex());
  const TSelector& s = TContacts::Selectors().at(static_cast<size_t>(sel));
  SelectionText = s.Name;
  switch (s.Kind) {
    // The filter is forced to "y" with its signals blocked. Otherwise textChanged would call
    // NamesSelChange again from inside itself.
    case TSelectorKind::All: {
      const QSignalBlocker block(NamesFilter);
      NamesFilter->setText("y");
      contacts_->Select(sel, "y", order);
      break;
    }
    case TSelectorKind::Sort:
      contacts_->Select(sel, NamesFilter->text(), order);
      break;
    case TSelectorKind::Number: {
      // The question repeats until the text is a number the entry takes; Cancel answers "1".
      QString text = NamesFilter->text();
      while (!TContacts::Admissible(s, text)) {
        text = InputBox(QString(s.Name) + " Required ( A number )", "Enter #", "1");
        // Blocked for the same reason: the answer is written back without restarting the
        // selection. For example, a filter of "abc" prompts once; answering "12" ends the loop if
        // the entry admits it, and the selection is made with "12".
        const QSignalBlocker block(NamesFilter);
        NamesFilter->setText(text);
      }
      contacts_->Select(sel, text, order);
      NamesFilter->setFocus();
      break;
    }
    case TSelectorKind::Text:
      contacts_->Select(sel, NamesFilter->text(), order);
      NamesFilter->setFocus();
      SetAllNamesColour(Qt::red);
      break;
    case TSelectorKind::Group: {
      {
        const THeldControls held(*Data().Names);
        contacts_->RunGroup(NamesFilter->text(), [this] { contacts_->ReliveInOrder(TContacts::kOrderSurname); });
      }
      Data().Names->First();
      NamesFilter->setFocus();
      SetAllNamesColour(Qt::red);
      break;
    }
  }
  // A selector naming a column moves the cursor to that column. It also sets the All caption back
  // to white, overriding the red set just above.
  if (*s.Column != '\0') {
    SetNamesColumn(s.Column);
    SetAllNamesColour(Qt::white);
  }
  ShowNamesLive();
}

// The selector is set with signals blocked, and NamesSelChange is then called exactly once. The
// cursor then goes to the row whose ID is CurrentUserID. A failed Locate is reported, unless
// RethrowIfHandlerMust rethrows it first.
void TMainForm::AllNamesBtnClick() {
  {
    const QSignalBlocker block(NamesSel);
    NamesSel->setCurrentIndex(TContacts::kAll);
  }
  NamesSelChange();
  try {
    platform::data::TLocateOptions none;
    Data().Names->Locate("ID", platform::data::TVariant(ToAnsi(CurrentUserID)), none);
  } catch (...) {
    RethrowIfHandlerMust(std::current_exception());
    PlainBox("Cant locate " + CurrentUserID + " - Refresh or Re-Query?");
  }
}

// The order box is set to Surname first, so the All selection that follows is sorted by surname.
void TMainForm::LocateUserSurname() {
  const THeldControls held(*Data().Names);
  {
    const QSignalBlocker block(NamesCombo);
    NamesCombo->setCurrentIndex(TContacts::kOrderSurname);
  }
  AllNamesBtnClick();
}

// The prompt is prefilled with the last search, and the title differs only in casing. Whatever
// comes back, even empty text, becomes LastSearchText.
void TMainForm::LocateSurnameClick() {
  const bool known = !LastSearchText.isEmpty();
  const QString text = InputBox(known ? "CASE SENSITIVE Search" : "Case SENSITIVE Search", "Enter Surname to locate",
                                known ? LastSearchText : QString());
  LastSearchText = text;
  try {
    contacts_->SelectSurname(text);
  } catch (...) {
    RethrowIfHandlerMust(std::current_exception());
    PlainBox("Unable to locate " + text + " - Refresh or Re-Query ?");
  }
  // The order box only records the surname order here; its signals are blocked so no second
  // requery runs.
  const QSignalBlocker block(NamesCombo);
  NamesCombo->setCurrentIndex(TContacts::kOrderSurname);
  ShowNamesLive();
}

// Opens Names. When the selection is already live, it stops there. Otherwise it reselects in
// surname order so the tag tools that call it work on a live selection.
void TMainForm::MakeNamesLive() {
  Data().Names->Open();
  if (contacts_->Live()) return;
  {
    const QSignalBlocker block(NamesCombo);
    NamesCombo->setCurrentIndex(TContacts::kOrderSurname);
  }
  NamesSelChange();
}

// Tags only the records of the current selection, after making it live.
void TMainForm::TagNamesBtnClick() {
  MakeNamesLive();
  TWaitCursor wait;
  contacts_->TagAll();
  NamesGrid->setFocus();
}

void TMainForm::ClrNamesTagsBtnClick() {
  MakeNamesLive();
  TWaitCursor wait;
  contacts_->ClearTags();
  NamesGrid->setFocus();
}

// The wait cursor ends before focus moves. The selector is then switched to Tag with filter "y",
// so the grid shows the newly tagged records.
void TMainForm::SwapNamesBtnClick() {
  MakeNamesLive();
  {
    TWaitCursor wait;
    contacts_->SwapTags();
  }
  NamesGrid->setFocus();
  {
    const QSignalBlocker blockFilter(NamesFilter);
    const QSignalBlocker blockSel(NamesSel);
    NamesFilter->setText("y");
    NamesSel->setCurrentIndex(TContacts::kTag);
  }
  NamesSelChange();
}

// showTagged runs on both paths. After a failure it runs under Guarded and the original exception
// is rethrown, so an error from it cannot replace the first one.
void TMainForm::ChekBtnClick() {
  contacts_->PostPending();
  auto showTagged = [this] {
    {
      const QSignalBlocker blockFilter(NamesFilter);
      const QSignalBlocker blockSel(NamesSel);
      NamesFilter->setText("y");
      NamesSel->setCurrentIndex(TContacts::kTag);
    }
    NamesSelChange();
    NamesGrid->setFocus();
  };
  try {
    MakeNamesLive();
    TWaitCursor wait;
    contacts_->UntagDuplicates();
  } catch (...) {
    Guarded(showTagged);
    throw;
  }
  showTagged();
}

// The search runs from the current record. A hit puts the focus in the notes box and selects the
// matched text. `fromStart` only chooses which message is shown when nothing is found.
void TMainForm::FindNextNote(bool fromStart) {
  TWaitCursor wait;
  const TNoteHit hit = contacts_->SearchNotes(LastSearchText);
  if (!hit.Found) {
    InformationBox(fromStart ? "No entries were found." : "No more entries were found.");
    return;
  }
  ClientNotes->setFocus();
  ClientNotes->SetSelStart(hit.Offset);
  ClientNotes->SetSelLength(hit.Length);
}

void TMainForm::NoteSrchBtnClick() {
  // Moving to the first record before asking makes the search cover every note.
  Data().Names->First();
  LastSearchText = InputBox("Case Sensitive Search", "Enter Text to find", LastSearchText);
  FindNextNote(true);
}

void TMainForm::NextNoteBtnClick() {
  // Stepping past the current record keeps the same hit from being found again.
  Data().Names->Next();
  FindNextNote(false);
}

void TMainForm::ClientNotesDblClick() {
  // A read-only notes box takes no stamp either.
  if (ClientNotes->ReadOnly()) return;
  TAppQuery& names = *Data().Names;
  names.Open();
  names.Edit();
  // The stamp goes after what the box holds: text typed there reaches the
  // field only when the record is written, so it is written now.
  names.UpdateRecord();
  QString notes = contacts_->Text("Notes");
  // A separator is added only when the notes are not empty and don't already end in a line break.
  // For example, "Call back" becomes "Call back\r\n" plus the stamp and a space. Empty notes get
  // the stamp alone.
  if (!notes.isEmpty() && !notes.endsWith("\r\n")) notes += "\r\n";
  const double now = TContacts::ToDateTime(ClockSource().Now());
  notes += QString::fromStdString(platform::data::DateTimeToStr(now)) + " ";
  contacts_->SetText("Notes", notes);
  names.Post();
}

void TMainForm::Tools1Click() {
  contacts_->PostPending();
  // The tool is offered only while page index 1, the Clients tab its message names, is showing.
  // ShowDataFixer is called only when it is set.
  if (PageControl->currentIndex() != 1) {
    InformationBox("Only applies to Clients database.  Go to Clients Tab.");
    return;
  }
  if (ShowDataFixer) ShowDataFixer(*this);
}

// Administrators get Insert and Delete on the navigator, the admin-only columns, and editable
// guarded columns with the default menu (nullptr). Everyone else gets read-only columns with
// PopupMenu2, and read-only notes and picture.
void TMainForm::TabClientsShow() {
  const bool admin = AdminMode == "y";
  TButtonSet browse = NavButton(nbFirst) | NavButton(nbPrior) | NavButton(nbNext) | NavButton(nbLast) |
                      NavButton(nbPost) | NavButton(nbCancel) | NavButton(nbRefresh);
  if (admin) browse |= NavButton(nbInsert) | NavButton(nbDelete);
  NamesNavigator->SetVisibleButtons(browse);
  for (const char* f : kAdminColumns)
    if (TColumn* c = NamesGrid->Columns().ColumnOf(f)) c->SetVisible(admin);
  for (const char* f : kGuardedColumns)
    if (TColumn* c = NamesGrid->Columns().ColumnOf(f)) {
      c->SetReadOnly(!admin);
      c->SetPopupMenu(admin ? nullptr : PopupMenu2);
    }
  ClientNotes->SetReadOnly(!admin);
  Pix->SetReadOnly(!admin);
  RepeatNameBtn->setVisible(admin);
  Pix->SetAutoDisplay(Settings().PixSetting == "Yes");
  ApplyClipboardMenus();
  NamesGrid->setFocus();
}

// Posts pending edits on every exit. Outside administrator mode it puts PopupMenu2 back on the
// guarded columns.
void TMainForm::TabClientsExit() {
  contacts_->PostPending();
  if (AdminMode == "y") return;
  for (const char* f : kGuardedColumns)
    if (TColumn* c = NamesGrid->Columns().ColumnOf(f)) c->SetPopupMenu(PopupMenu2);
}

}  // namespace mavrel
