/*
 * Binds a plain-text editor to a field whose text uses CR LF breaks and ANSI characters. Field
 * values arrive through DataChange, become \n lines and are put in by Show, which feeds long texts
 * in pieces while events run; reading_ and readAgain_ let a change arriving mid-load restart it
 * with the newer value. loading_ keeps these loads from marking the record modified. Typing and
 * pasting enter edit state through StartEdit first, and UpdateData writes Text() back.
 */
#include "desktop/ui/DBMemo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>

#include "platform/data/Field.h"
#include "desktop/richtext/Rtf.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/LongValueLoad.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/TextCodec.h"

namespace desktop::ui {

namespace {

// Incoming breaks may be CR LF or a lone CR; both become one \n.
QString ToLines(QString text) {
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

QString ToCrLf(QString text) {
  // selectedText marks breaks with U+2029, so those become \n before every \n turns into CR LF.
  text.replace(QChar(0x2029), QLatin1Char('\n'));
  text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return text;
}

}  // namespace

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
  link_.SetOnDataChange([this] { DataChange(); });
  link_.SetOnActiveChange([this] { DataChange(); });
  link_.SetOnUpdateData([this] { UpdateData(); });
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!loading_ && link_.Field() != nullptr) link_.Modified();
  });
}

QString TDBMemo::Text() const { return ToCrLf(toPlainText()); }

bool TDBMemo::SetText(const QString& text) {
  if (!Show(ToLines(text))) return false;
  // The record changed while a long text was put in: the box shows the record.
  if (readAgain_ && !loading_) return DataChange();
  return true;
}

bool TDBMemo::Show(const QString& lines) {
  if (static_cast<size_t>(lines.size()) < TLongValueLoad::kSteppedFrom) {
    setPlainText(lines);
    return true;
  }
  // As setPlainText, in pieces with the events handled between them. Events
  // may change the record again (a timer's refresh): the box then stops and
  // shows the newer value. They may free the box: it stops as well, and
  // neither it nor its callers touch it again.
  reading_ = true;
  {
    TLongValueLoad load(*this);
    setPlainText(QString());
    const bool undo = document()->isUndoRedoEnabled();
    document()->setUndoRedoEnabled(false);
    bool alive = true;
    desktop::richtext::InsertTextInSteps(
        *document(), lines, static_cast<qsizetype>(TLongValueLoad::kSteppedFrom / 4), [&](qsizetype at) {
          alive = load.Step(static_cast<size_t>(at), static_cast<size_t>(lines.size()));
          return alive && !readAgain_;
        });
    // When the box was freed, return before touching any member.
    if (!alive) return false;
    document()->setUndoRedoEnabled(undo);
    setTextCursor(QTextCursor(document()));  // the caret at the start, as setPlainText leaves it
  }
  reading_ = false;
  return true;
}

int TDBMemo::OffsetOf(int position) const {
  QString plain = toPlainText();
  position = std::clamp(position, 0, static_cast<int>(plain.size()));
  // Each \n before the position stands for two stored characters. Example: in "ab\ncd" position 4
  // (before d) gives 4 + 1 = 5, the offset of d in "ab\r\ncd".
  return position + static_cast<int>(QStringView(plain).left(position).count(QLatin1Char('\n')));
}

int TDBMemo::PositionOf(int offset) const {
  QString plain = toPlainText();
  int counted = 0;
  for (int p = 0; p < plain.size(); ++p) {
    int width = plain[p] == QLatin1Char('\n') ? 2 : 1;
    // An offset inside a CR LF pair maps to the break: offset 3 in "ab\r\ncd" gives 2. Offsets
    // past the end give the text's length.
    if (counted + width > offset) return p;
    counted += width;
  }
  return static_cast<int>(plain.size());
}

int TDBMemo::SelStart() const { return OffsetOf(textCursor().selectionStart()); }

void TDBMemo::SetSelStart(int offset) {
  QTextCursor c = textCursor();
  c.setPosition(PositionOf(offset));
  setTextCursor(c);
}

int TDBMemo::SelLength() const {
  QTextCursor c = textCursor();
  return OffsetOf(c.selectionEnd()) - OffsetOf(c.selectionStart());
}

void TDBMemo::SetSelLength(int length) {
  QTextCursor c = textCursor();
  int start = c.selectionStart();
  c.setPosition(start);
  c.setPosition(PositionOf(OffsetOf(start) + length), QTextCursor::KeepAnchor);
  setTextCursor(c);
}

QString TDBMemo::SelText() const { return ToCrLf(textCursor().selectedText()); }

void TDBMemo::SetReadOnly(bool value) {
  readOnly_ = value;
  setReadOnly(value);
}

bool TDBMemo::DataChange() {
  // While a long value is being shown, only note the change; the loop here or SetText reloads once
  // Show returns.
  if (reading_) {
    readAgain_ = true;
    return true;
  }
  do {
    readAgain_ = false;
    loading_ = true;
    platform::data::TField* f = link_.Field();
    QString text = f != nullptr ? ToLines(FromAnsi(f->AsString())) : QString();
    // The same text again (entering edit state) keeps the caret where it is.
    if (text != toPlainText() && !Show(text)) return false;
    document()->setModified(false);
    loading_ = false;
  } while (readAgain_);
  return true;
}

void TDBMemo::UpdateData() {
  platform::data::TField* f = link_.Field();
  if (f != nullptr) f->SetAsString(ToAnsi(Text()));
}

bool TDBMemo::StartEdit() {
  if (link_.Field() == nullptr) return true;
  bool editing = false;
  Guarded([&] { editing = !readOnly_ && link_.Edit(); });
  return editing;
}

void TDBMemo::keyPressEvent(QKeyEvent* event) {
  bool changes = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
                 event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                 event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
                 (!event->text().isEmpty() && event->text().at(0).isPrint());
  // Escape with a field discards pending changes through Reset and never reaches the editor.
  if (event->key() == Qt::Key_Escape && link_.Field() != nullptr) {
    link_.Reset();
    return;
  }
  if (changes) {
    // A printable character with no ANSI form is refused before edit state is entered.
    if (!event->text().isEmpty() && event->text().at(0).isPrint() && !CanStoreAnsi(event->text())) {
      QApplication::beep();  // the table cannot hold the character
      return;
    }
    if (!StartEdit()) {
      QApplication::beep();
      return;
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TDBMemo::insertFromMimeData(const QMimeData* source) {
  // Checked before StartEdit, so refused text does not put the dataset into edit state.
  if (source->hasText() && !CanStoreAnsi(source->text())) {
    ErrorBox(QStringLiteral("The pasted text holds characters that cannot be stored."));
    return;
  }
  if (!StartEdit()) return;
  QPlainTextEdit::insertFromMimeData(source);
}

void TDBMemo::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  // Focus moving to another window leaves the record as is; otherwise the link's UpdateRecord runs
  // under Guarded.
  if (FocusWentToAnotherWindow(this)) return;
  Guarded([&] { link_.UpdateRecord(); });
}

}  // namespace desktop::ui
