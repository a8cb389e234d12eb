#include "desktop/ui/DBRichEdit.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <stdexcept>

#include "platform/data/Field.h"
#include "desktop/richtext/Rtf.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/LongValueLoad.h"

namespace desktop::ui {

TDBRichEdit::TDBRichEdit(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(true);
  link_.SetOnDataChange([this] { DataChange(); });
  link_.SetOnActiveChange([this] { DataChange(); });
  link_.SetOnUpdateData([this] { UpdateData(); });
  connect(document(), &QTextDocument::contentsChanged, this, [this] {
    if (!loading_ && link_.Field() != nullptr) link_.Modified();
  });
}

void TDBRichEdit::SetReadOnly(bool value) {
  readOnly_ = value;
  setReadOnly(value);
}

std::string TDBRichEdit::Rtf() const { return desktop::richtext::TRtfWriter::Write(*document()); }

bool TDBRichEdit::SetRtf(const std::string& bytes) {
  bool wasLoading = loading_;
  loading_ = true;
  if (!Read(bytes)) return false;
  loading_ = wasLoading;
  // The record changed while a long value was read: the box shows the record.
  if (readAgain_ && !wasLoading) return DataChange();
  return true;
}

bool TDBRichEdit::Read(std::string_view bytes) {
  if (bytes.size() < TLongValueLoad::kSteppedFrom) {
    desktop::richtext::TRtfReader::Read(bytes, *document());
    return true;
  }
  // Events handled between the steps may change the record again (a
  // timer's refresh): the read then stops, and the newer value is read.
  // They may free the box: the read stops as well, and neither it nor its
  // callers touch the box again.
  reading_ = true;
  {
    TLongValueLoad load(*this);
    bool alive = true;
    desktop::richtext::TRtfReader::Read(bytes, *document(), [&](size_t done, size_t total) {
      alive = load.Step(done, total);
      return alive && !readAgain_;
    });
    if (!alive) return false;
  }
  reading_ = false;
  return true;
}

bool TDBRichEdit::LoadFromFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("Cannot open " + path.toStdString());
  QByteArray bytes = file.readAll();
  return SetRtf(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
}

bool TDBRichEdit::DataChange() {
  if (reading_) {
    readAgain_ = true;
    return true;
  }
  do {
    readAgain_ = false;
    platform::data::TField* f = link_.Field();
    std::string bytes = f != nullptr ? f->AsString() : std::string();
    // The stored text again (entering edit state) keeps the caret and selection.
    if (link_.Editing() && document()->isModified()) return true;
    loading_ = true;
    if (!Read(bytes)) return false;
    document()->setModified(false);
    loading_ = false;
  } while (readAgain_);
  return true;
}

void TDBRichEdit::UpdateData() {
  platform::data::TField* f = link_.Field();
  if (f != nullptr) f->SetAsString(Rtf());
}

bool TDBRichEdit::StartEdit() {
  if (link_.Field() == nullptr) return true;
  bool editing = false;
  // Entering edit state re-reads the record: mark the document so it is kept.
  document()->setModified(true);
  Guarded([&] { editing = !readOnly_ && link_.Edit(); });
  return editing;
}

void TDBRichEdit::SetSelectionFont(const QFont& font) {
  if (!StartEdit()) return;
  QTextCharFormat format;
  format.setFont(font);
  mergeCurrentCharFormat(format);
}

void TDBRichEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && link_.Field() != nullptr) {
    document()->setModified(false);
    link_.Reset();
    return;
  }
  bool changes = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
                 event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                 event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
                 (!event->text().isEmpty() && event->text().at(0).isPrint());
  if (changes && !StartEdit()) {
    QApplication::beep();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

void TDBRichEdit::insertFromMimeData(const QMimeData* source) {
  if (!StartEdit()) return;
  QTextEdit::insertFromMimeData(source);
}

void TDBRichEdit::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  if (FocusWentToAnotherWindow(this)) return;
  Guarded([&] { link_.UpdateRecord(); });
}

}  // namespace desktop::ui
