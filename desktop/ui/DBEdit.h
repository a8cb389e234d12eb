// The single-line data-aware controls: TDBText (a label showing a field),
// TDBEdit (an edit box on a field) and TDBComboBox (a combo box on a field).
//
// Each follows one field of its data source through a TFieldDataLink: it
// shows the field of the current record, puts the dataset into edit state
// when the user starts typing (refusing the keystroke when the dataset
// cannot be edited), and writes its text into the field when the record is
// posted or the control is left. Text crosses through the Windows-1252
// converter: a character the table cannot hold is refused as it is typed,
// so what is shown is what is stored; text fields take at most Size bytes.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

#include "platform/data/DataSource.h"

namespace desktop::ui {

// Accepts only text that Windows-1252 can hold.
class TAnsiValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};

// Whether the focus that `control` lost went to another window (a box, a
// menu, another program) or to none. The control stays its window's current
// control then: it writes nothing into the record, so a box shown while it
// edits (an error of the edit itself) is not followed by a second one from
// that write, under the first box's event loop.
bool FocusWentToAnotherWindow(const QWidget* control);

// What the data-aware controls share: the field link and its wiring.
class TDBControlLink {
 public:
  platform::data::TFieldDataLink& Link() { return link_; }
  platform::data::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(platform::data::TDataSource* source) { link_.SetDataSource(source); }
  QString DataField() const;
  void SetDataField(const QString& name);
  platform::data::TField* Field() const { return link_.Field(); }

 protected:
  TDBControlLink() = default;
  ~TDBControlLink() { link_.SetDataSource(nullptr); }
  platform::data::TFieldDataLink link_;
};

class TDBText : public QLabel, public TDBControlLink {
  Q_OBJECT

 public:
  explicit TDBText(QWidget* parent = nullptr);

 private:
  void DataChange();
};

class TDBEdit : public QLineEdit, public TDBControlLink {
  Q_OBJECT

 public:
  explicit TDBEdit(QWidget* parent = nullptr);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void DataChange();
  void UpdateData();
  void UpdateReadOnly();

  bool readOnly_ = false;
  bool loading_ = false;
};

// csDropDown: the text may be typed; csDropDownList: only the items.
enum TComboBoxStyle { csDropDown, csDropDownList };

class TDBComboBox : public QComboBox, public TDBControlLink {
  Q_OBJECT

 public:
  explicit TDBComboBox(QWidget* parent = nullptr);
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle style);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  QString Text() const { return currentText(); }

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void DataChange();
  void UpdateData();
  void UserChanged();

  TComboBoxStyle style_ = csDropDown;
  bool readOnly_ = false;
  bool loading_ = false;
};

}  // namespace desktop::ui
