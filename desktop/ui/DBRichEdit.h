// TDBRichEdit: a data-aware formatted text box. The field holds RTF (a plain
// memo is shown as plain text); what the user changes is stored back as RTF
// when the record is posted or the box is left.
#pragma once

#include <QTextEdit>
#include <string>
#include <string_view>

#include "desktop/ui/DBEdit.h"

namespace desktop::ui {

class TDBRichEdit : public QTextEdit, public TDBControlLink {
  Q_OBJECT

 public:
  explicit TDBRichEdit(QWidget* parent = nullptr);

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  // Gives the selected text this font (the dataset enters edit state).
  void SetSelectionFont(const QFont& font);
  // The document as RTF bytes, and replacing it from RTF (or plain) bytes.
  // A long value is read in steps, with the window's events handled between
  // them: false when those freed the box (nothing of it may be touched then).
  std::string Rtf() const;
  bool SetRtf(const std::string& bytes);
  // Reads a rich-text file into the box (not into the field); raises
  // std::runtime_error when the file cannot be read. False as SetRtf.
  bool LoadFromFile(const QString& path);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // False when the box was freed meanwhile (see Read).
  bool DataChange();
  void UpdateData();
  bool StartEdit();
  // Replaces the document from stored bytes; a long value in steps. False
  // when the events handled between the steps freed the box.
  bool Read(std::string_view bytes);

  bool readOnly_ = false;
  bool loading_ = false;
  bool reading_ = false;    // a long value is being read in steps
  bool readAgain_ = false;  // the record changed meanwhile
};

}  // namespace desktop::ui
