// TDBMemo: a multi-line data-aware text box on a memo (or text) field.
//
// The record holds the text with CR LF line breaks; the box shows them as
// lines. Selection offsets (SelStart, SelLength) count each line break as
// two characters, as in the stored text, so an offset found in Text() selects
// the same characters in the box. Input the table cannot hold (characters
// outside Windows-1252) is refused as it is typed or pasted.
#pragma once

#include <QPlainTextEdit>

#include "desktop/ui/DBEdit.h"

namespace desktop::ui {

class TDBMemo : public QPlainTextEdit, public TDBControlLink {
  Q_OBJECT

 public:
  explicit TDBMemo(QWidget* parent = nullptr);

  // The text with CR LF line breaks.
  QString Text() const;
  // A long text is put in in steps, with the window's events handled between
  // them: false when those freed the box (nothing of it may be touched then).
  bool SetText(const QString& text);
  int SelStart() const;
  void SetSelStart(int offset);
  int SelLength() const;
  void SetSelLength(int length);
  QString SelText() const;
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);

  // Qt positions and CR LF offsets of the same text.
  int OffsetOf(int position) const;
  int PositionOf(int offset) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // False when the box was freed meanwhile (see Show).
  bool DataChange();
  void UpdateData();
  bool StartEdit();
  // Replaces the text (with \n line breaks); a long one in steps. False
  // when the events handled between the steps freed the box.
  bool Show(const QString& lines);

  bool readOnly_ = false;
  bool loading_ = false;
  bool reading_ = false;    // a long value is being shown in steps
  bool readAgain_ = false;  // the record changed meanwhile
};

}  // namespace desktop::ui
