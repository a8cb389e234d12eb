/*
 * Implements the data-aware label, edit box and combo box over a TFieldDataLink. The link's
 * callbacks reload the widget from the field through DataChange, and UpdateData writes the
 * widget's text back through ToAnsi. The first change typed asks the link to Edit: on refusal the
 * edit box beeps and drops the key, and the combo box reloads the field. While loading_ is set,
 * the widget's own text changes are not reported to the link. Leaving for another control of the
 * same window calls UpdateRecord.
 */
#include "desktop/ui/DBEdit.h"

#include <QApplication>
#include <QKeyEvent>

#include "platform/data/DataSet.h"
#include "platform/data/Field.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/TextCodec.h"

namespace desktop::ui {

using platform::data::TField;

// The caret position is ignored; one character outside Windows-1252 makes the whole input Invalid,
// so QLineEdit rejects that keystroke or paste.
QValidator::State TAnsiValidator::validate(QString& input, int&) const {
  return CanStoreAnsi(input) ? Acceptable : Invalid;
}

QString TDBControlLink::DataField() const { return FromAnsi(link_.FieldName()); }

void TDBControlLink::SetDataField(const QString& name) { link_.SetFieldName(ToAnsi(name)); }

namespace {

bool IsTextField(const TField* f) {
  return f != nullptr && (f->DataType() == platform::data::ftString || f->DataType() == platform::data::ftFixedChar);
}

// Keys that change an edit box's text.
bool ChangesText(const QKeyEvent* e) {
  if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut) || e->matches(QKeySequence::Undo) ||
      e->matches(QKeySequence::Redo))
    return true;
  if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) return true;
  // Any other key changes text only when it yields a printable character; Shift alone gives empty
  // text and is passed on without starting an edit.
  return !e->text().isEmpty() && e->text().at(0).isPrint();
}

}  // namespace

bool FocusWentToAnotherWindow(const QWidget* control) {
  const QWidget* now = QApplication::focusWidget();
  return now == nullptr || now->window() != control->window();
}

// ---- TDBText ----

TDBText::TDBText(QWidget* parent) : QLabel(parent) {
  link_.SetOnDataChange([this] { DataChange(); });
  link_.SetOnActiveChange([this] { DataChange(); });
}

void TDBText::DataChange() {
  TField* f = link_.Field();
  setText(f != nullptr ? FromAnsi(f->DisplayText()) : QString());
}

// ---- TDBEdit ----

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
  setValidator(new TAnsiValidator(this));
  link_.SetOnDataChange([this] { DataChange(); });
  link_.SetOnActiveChange([this] {
    DataChange();
    UpdateReadOnly();
  });
  link_.SetOnEditingChange([this] { UpdateReadOnly(); });
  link_.SetOnUpdateData([this] { UpdateData(); });
  connect(this, &QLineEdit::textEdited, this, [this] {
    if (!loading_) link_.Modified();
  });
}

void TDBEdit::SetReadOnly(bool value) {
  readOnly_ = value;
  UpdateReadOnly();
}

void TDBEdit::UpdateReadOnly() {
  TField* f = link_.Field();
  setReadOnly(readOnly_ || (f != nullptr && f->ReadOnly()));
}

void TDBEdit::DataChange() {
  loading_ = true;
  TField* f = link_.Field();
  if (f == nullptr) {
    setText(QString());
  } else {
    // Text fields hold at most Size bytes: one per character in Windows-1252.
    int maxLength = IsTextField(f) && f->Size() > 0 ? f->Size() : 32767;
    if (maxLength != this->maxLength()) setMaxLength(maxLength);  // setting it drops the selection
    // While focused and editable the box shows Text, the form used for editing; otherwise it shows
    // DisplayText.
    QString shown = FromAnsi(hasFocus() && link_.CanModify() ? f->Text() : f->DisplayText());
    if (shown != text()) setText(shown);  // the same text keeps the caret
  }
  // Freshly loaded text counts as unmodified, which the focus handlers test before reloading.
  setModified(false);
  loading_ = false;
}

void TDBEdit::UpdateData() {
  TField* f = link_.Field();
  if (f != nullptr) f->SetText(ToAnsi(text()));
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && link_.Field() != nullptr) {
    // Escape restores the field's value through the link and selects it, and the key goes no
    // further.
    link_.Reset();
    selectAll();
    return;
  }
  if (ChangesText(event) && link_.Field() != nullptr) {
    bool editing = false;
    // Guarded handles a failing Edit itself; editing then stays false and the key is swallowed
    // with a beep.
    Guarded([&] { editing = !readOnly_ && link_.Edit(); });
    if (!editing) {
      QApplication::beep();
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

void TDBEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // Entering the box swaps DisplayText for Text, unless the user has already typed.
  if (link_.Field() != nullptr && !isModified()) Guarded([&] { DataChange(); });
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (FocusWentToAnotherWindow(this)) return;
  // Leaving the box writes its text into the record (not yet posted).
  if (!Guarded([&] { link_.UpdateRecord(); })) selectAll();
  else if (link_.Field() != nullptr && !isModified()) Guarded([&] { DataChange(); });
}

// ---- TDBComboBox ----

TDBComboBox::TDBComboBox(QWidget* parent) : QComboBox(parent) {
  SetStyle(csDropDown);
  link_.SetOnDataChange([this] { DataChange(); });
  link_.SetOnActiveChange([this] { DataChange(); });
  link_.SetOnUpdateData([this] { UpdateData(); });
  connect(this, &QComboBox::activated, this, [this] { UserChanged(); });
  connect(this, &QComboBox::editTextChanged, this, [this] { UserChanged(); });
}

void TDBComboBox::SetStyle(TComboBoxStyle style) {
  style_ = style;
  setEditable(style == csDropDown);
  if (lineEdit() != nullptr) lineEdit()->setValidator(new TAnsiValidator(this));
}

void TDBComboBox::UserChanged() {
  if (loading_ || link_.Field() == nullptr) return;
  // Entering edit state shows the record again: keep the user's choice.
  QString wanted = currentText();
  bool editing = false;
  Guarded([&] { editing = !readOnly_ && link_.Edit(); });
  if (!editing) {
    Guarded([&] { DataChange(); });
    return;
  }
  // loading_ stops the editTextChanged from this restore from re-entering UserChanged.
  loading_ = true;
  int i = findText(wanted);
  if (i >= 0) setCurrentIndex(i);
  if (isEditable()) setEditText(wanted);
  loading_ = false;
  link_.Modified();
}

void TDBComboBox::DataChange() {
  loading_ = true;
  TField* f = link_.Field();
  QString text = f != nullptr ? FromAnsi(f->Text()) : QString();
  int i = findText(text);
  // Text missing from the list gives index -1 and clears the selection; an editable combo still
  // shows the text through setEditText.
  setCurrentIndex(i);
  if (isEditable()) setEditText(text);
  loading_ = false;
}

void TDBComboBox::UpdateData() {
  TField* f = link_.Field();
  if (f != nullptr) f->SetText(ToAnsi(currentText()));
}

void TDBComboBox::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  if (FocusWentToAnotherWindow(this)) return;
  Guarded([&] { link_.UpdateRecord(); });
}

}  // namespace desktop::ui
