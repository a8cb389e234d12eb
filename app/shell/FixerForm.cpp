/*
 * Runs the data fixer's dialog and drives TFixer against the main window's Clients page. FormShow
 * fills the field selector with TFixer::Fields() and leaves none chosen. Choosing a field copies
 * the current Names record's value of that field into From. Each edit of From or To rebuilds the
 * pending summary through EdToChange. Go checks the choice, tags the matches, asks once, switches
 * the page to a live result when it has none, and calls TFixer::Replace. Each action handler
 * returns at once unless page index 1 is current, and a fixer exception restores the page's
 * selection before it is rethrown.
 */
#include "app/shell/FixerForm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/shell/DialogLook.h"
#include "app/shell/Fixer.h"
#include "app/shell/HelpForm.h"
#include "app/shell/MainForm.h"
#include "app/shell/WaitCursor.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

}  // namespace

TFixerForm::TFixerForm(TMainForm& mainForm) : TForm(&mainForm), main_(mainForm) {
  setObjectName("FixerForm");
  SetCaption(" Information");
  auto* layout = new QVBoxLayout(Client());
  layout->setContentsMargins(0, 0, 0, 0);
  HeadPanel = new TGradientPanel(Client());
  HeadPanel->setObjectName("HeadPanel");
  HeadPanel->setMinimumHeight(36);
  auto* head = new QHBoxLayout(HeadPanel);
  FlashHelp = new TBlinkingLabel("Data  Management", HeadPanel);
  FlashHelp->setObjectName("FlashHelp");
  QFont big = FlashHelp->font();
  big.setPointSize(14);
  big.setBold(true);
  FlashHelp->setFont(big);
  FlashHelp->setMinimumWidth(260);
  head->addWidget(FlashHelp);
  head->addStretch();
  // Builds each button with its object name and hint and the given parent; the caller then places
  // it in a layout.
  auto button = [this](const QString& caption, const char* name, const QString& hint, QWidget* parent) {
    auto* b = new TShapeButton(caption, parent);
    b->setObjectName(name);
    TForm::SetHint(b, hint);
    return b;
  };
  HelpBtn = button("Help", "HelpBtn", "What the data fixer does.", HeadPanel);
  CloseBtn = button("Close", "CloseBtn", "Close this window.", HeadPanel);
  head->addWidget(HelpBtn);
  head->addWidget(CloseBtn);
  layout->addWidget(HeadPanel);

  BodyPanel = new TGradientPanel(Client());
  BodyPanel->setObjectName("BodyPanel");
  auto* body = new QVBoxLayout(BodyPanel);
  auto* fields = new QFormLayout;
  FieldSel = new QComboBox(BodyPanel);
  FieldSel->setObjectName("FieldSel");
  TForm::SetHint(FieldSel, "All Records currently in this Grid field will be changed");
  EdFrom = new QLineEdit(BodyPanel);
  EdFrom->setObjectName("EdFrom");
  TForm::SetHint(EdFrom, "Maximum 12 Characters");
  EdTo = new QLineEdit(BodyPanel);
  EdTo->setObjectName("EdTo");
  TForm::SetHint(EdTo, "Maximum 12 Characters");
  fields->addRow("Field To Change", FieldSel);
  fields->addRow("From", EdFrom);
  fields->addRow("To", EdTo);
  body->addLayout(fields);
  Pending = new QPlainTextEdit(BodyPanel);
  Pending->setObjectName("Pending");
  Pending->setReadOnly(true);
  Pending->setTabStopDistance(60);
  body->addWidget(Pending);
  auto* buttons = new QHBoxLayout;
  GoBtn = button("Go   ", "GoBtn", "Do It !", BodyPanel);
  // Tag is hidden and never added to a layout, but its click stays connected; its work runs as the
  // first step of GoBtnClick.
  TagBtn = button("Tag", "TagBtn", QString(), BodyPanel);
  TagBtn->setVisible(false);
  buttons->addStretch();
  buttons->addWidget(GoBtn);
  body->addLayout(buttons);
  layout->addWidget(BodyPanel);

  // activated fires only on a user's choice, not when FormShow resets the index. Both edits go to
  // EdToChange, so the summary follows every keystroke in either box.
  connect(FieldSel, &QComboBox::activated, this, Guard([this] { FieldSelChange(); }));
  connect(EdFrom, &QLineEdit::textChanged, this, Guard([this] { EdToChange(); }));
  connect(EdTo, &QLineEdit::textChanged, this, Guard([this] { EdToChange(); }));
  connect(GoBtn, &QPushButton::clicked, this, Guard([this] { GoBtnClick(); }));
  connect(TagBtn, &QPushButton::clicked, this, Guard([this] { TagBtnClick(); }));
  connect(HelpBtn, &QPushButton::clicked, this, Guard([this] { HelpBtnClick(); }));
  connect(CloseBtn, &QPushButton::clicked, this, Guard([this] { CloseBtnClick(); }));
  SetOnCreate([this] { FormCreate(); });
  SetOnShow([this] { FormShow(); });
  MakeDialogFrame(*this, 500, 460);
  Created();
}

// The panels run from scheme colour 1 to 2, and Close and Go take the two colours reversed so they
// stand out against the panels.
void TFixerForm::FormCreate() {
  const TShellSettings& s = main_.Settings();
  const QColor c1 = SchemeColour(s.Grad1Colour), c2 = SchemeColour(s.Grad2Colour);
  HeadPanel->SetColors(c1, c2);
  BodyPanel->SetColors(c1, c2);
  CloseBtn->SetColors(c2, c1);
  GoBtn->SetColors(c2, c1);
}

// Page index 1 of the main window is taken as the Clients page.
bool TFixerForm::OnClientsPage() const { return main_.PageControl->currentIndex() == 1; }

void TFixerForm::FormShow() {
  // On any other page nothing is reset: the heading stays "Data  Management" and the selector
  // keeps what it had, which is empty on first show.
  if (!OnClientsPage()) return;
  FlashHelp->setText("Client  Management");
  FlashHelp->SetBlinking(true);
  // Only To is cleared; From keeps its text from the last use.
  EdTo->clear();
  // The blocker lasts to the end of the method, so refilling the selector and setting index -1
  // emit nothing; EdToChange then rebuilds the summary with an empty field.
  const QSignalBlocker block(FieldSel);
  FieldSel->clear();
  FieldSel->addItems(TFixer::Fields());
  FieldSel->setCurrentIndex(-1);
  EdToChange();
}

// Example: FieldSel on Code gives empty while NamesSel also shows Code, and gives Code while
// NamesSel shows Surname.
QString TFixerForm::ChosenField() const {
  const QString field = FieldSel->currentIndex() < 0 ? QString() : FieldSel->currentText();
  if (field.isEmpty() || main_.NamesSel->currentText() == field) return {};
  return field;
}

void TFixerForm::FieldSelChange() {
  if (!OnClientsPage() || FieldSel->currentIndex() < 0) return;
  const QString field = FieldSel->currentText();
  if (main_.NamesSel->currentText() == field) {
    PlainBox("Filtering by same field");
    return;
  }
  // An inactive or empty Names result clears From. The new From text reaches the summary through
  // textChanged.
  TAppQuery& names = *main_.Data().Names;
  EdFrom->setText(names.Active() && !names.IsEmpty() ? FromAnsi(names.FieldByName(field.toStdString())->AsString())
                                                     : QString());
}

void TFixerForm::EdToChange() {
  // pendingText_ keeps the CR LF form for PendingText() and for Go's question. The memo gets a
  // copy with LF breaks, because replace changes the string it is called on.
  pendingText_ = TFixer::PendingText(FieldSel->currentText(), EdFrom->text(), EdTo->text());
  QString shown = pendingText_;
  Pending->setPlainText(shown.replace("\r\n", "\n"));
}

void TFixerForm::TagBtnClick() {
  if (!OnClientsPage()) return;
  const QString field = ChosenField();
  // With an empty From this returns before ClrNamesTagsBtnClick, so nothing is tagged or cleared.
  if (field.isEmpty() || EdFrom->text().isEmpty()) return;
  main_.ClrNamesTagsBtnClick();
  TFixer fixer(main_.Contacts(), *main_.Data().Database1);
  try {
    fixer.TagMatches(field, EdFrom->text());
  } catch (...) {
    Guarded([this] { main_.NamesSelChange(); });
    throw;
  }
  main_.NamesSelChange();
}

void TFixerForm::GoBtnClick() {
  if (!OnClientsPage()) return;
  if (FieldSel->currentIndex() < 0) {
    InformationBox("Choose the field to change first.");
    return;
  }
  if (ChosenField().isEmpty()) {
    InformationBox("The Clients page is selecting by the " + FieldSel->currentText() +
                   " field itself.\r\n\r\nChoose another selection on the page, or another field here, first.");
    return;
  }
  TagBtnClick();
  QString question = pendingText_;
  // Example: with Cat chosen, From empty and To "B", the question adds "every shown record whose
  // Cat is empty gets B."; with To also empty it says "gets nothing".
  if (EdFrom->text().isEmpty())
    question += "\r\n\r\nFrom is empty: every shown record whose " + FieldSel->currentText() + " is empty gets " +
                (EdTo->text().isEmpty() ? QString("nothing") : EdTo->text()) + ".";
  // Answering No only turns Go red; tags set by TagBtnClick stay.
  if (MessageDlg(question + "\r\n\r\nAre you sure you want to do this ?", mtConfirmation, mbYesNo) != mrYes) {
    GoBtn->SetColors(Qt::red, Qt::red);
    return;
  }
  GoBtn->SetColors(Qt::green, Qt::green);
  TWaitCursor wait;
  // Edits reach the table only through a live result; the same records in
  // the surname order are.
  if (!main_.Contacts().Live()) {
    {
      // The blocker keeps NamesCombo's own handler from firing. NamesSelChange then runs once,
      // after the blocker's scope ends.
      const QSignalBlocker block(main_.NamesCombo);
      main_.NamesCombo->setCurrentIndex(TContacts::kOrderSurname);
    }
    main_.NamesSelChange();
  }
  TFixer fixer(main_.Contacts(), *main_.Data().Database1);
  try {
    // The field was already checked against ChosenField above. Replace's count of changed records
    // is not used.
    fixer.Replace(FieldSel->currentText(), EdFrom->text(), EdTo->text());
  } catch (...) {
    // The rollback left the table as it was; the page shows it again.
    Guarded([this] { main_.NamesSelChange(); });
    throw;
  }
}

void TFixerForm::HelpBtnClick() {
  HelpBtn->SetColors(Qt::green, Qt::green);
  // This overwrites the main window's HelpText, and the text stays there after the viewer closes.
  // Its first line, "DATA  MANAGEMENT :", becomes the viewer's blinking heading.
  main_.HelpText =
      "DATA  MANAGEMENT :\r\n\r\n"
      "This tool tidies the contact records so that there are not too many separate groups: it is a global "
      "(or partial) search and replace of the data in one field (Cat, Code or Group).\r\n\r\n"
      "Choose the field, type the value to replace in From and the new value in To, then press Go. Every record "
      "whose field contains the From text is tagged first; every record whose field is exactly the From text "
      "gets the To text.\r\n\r\n"
      "It changes the data of ALL the records currently shown in the grid, so select the records first and "
      "back the data up (File, Copy Data Folder) before you start.";
  ShowHelpForm(main_, this);
}

}  // namespace mavrel
