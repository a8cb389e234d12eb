// TOTPForm: the window of one quality objective: the objective and its
// programme, responsibility, target dates and status in five stacked texts,
// up to eight figures, its own navigator and a one-page printout.
//
// The window works on the main window's OTP dataset. Each time another
// record becomes current (on showing and on every move of the navigator)
// it applies the viewing rule again: a refused record hides the five texts
// and says so once; editing the text of a record does not re-check it.
#pragma once

#include <QVector>
#include <array>
#include <memory>

#include "platform/data/DbTypes.h"
#include "desktop/ui/Form.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace desktop::ui {
class TDBMemo;
class TDBNavigator;
class TDBText;
class TGradientPanel;
class TShapeButton;
}  // namespace desktop::ui

namespace mavrel {
class TMainForm;
}

namespace mavrel::documents {

class TDocumentPages;

class TOTPForm : public desktop::ui::TForm {
  Q_OBJECT

 public:
  // The main window must have its document pages and an open OTP dataset.
  explicit TOTPForm(TMainForm& form, QWidget* owner = nullptr);
  ~TOTPForm() override;

  void FormCreate();
  void FormShow();
  // The viewing rule and the rights for the current record.
  void OTPdoc1Change();
  // The figure state and the figure buttons of the current record.
  void ShowFigureButtons();
  void FigBtnClick(int n);
  void PrintBtnClick();
  void CloseBtnClick() { Close(); }

  // Whether the current record was refused (its texts are hidden).
  bool Refused() const { return refused_; }

  desktop::ui::TGradientPanel *Head1, *Head2, *Head3, *Head4, *Head5;
  desktop::ui::TDBText* Header;
  desktop::ui::TShapeButton *PrintBtn, *CloseBtn;
  desktop::ui::TDBNavigator* OTPNavigator;
  desktop::ui::TDBMemo *OTPdoc1, *ProgMemo, *RespMemo, *TargetMemo, *StatusMemo;
  std::array<QPushButton*, 8> FigBtn{};
  QPlainTextEdit* OTPMemo;

 private:
  class TRecordWatch;
  void Build();
  TDocumentPages& Pages() const;
  // Runs the rule when the current record is another one than last time.
  void RecordMoved();

  TMainForm& form_;
  std::unique_ptr<TRecordWatch> watch_;
  platform::data::TBookmark checked_;
  bool checkedAny_ = false;
  bool refused_ = false;
};

}  // namespace mavrel::documents
