// TDocForm: the full-screen window of one document of the QM, Proc, WI, QP
// or Forms register: its header, the formatted text, the figure buttons, the
// font tool and the portrait and landscape printouts.
//
// The window works on the register's shared dataset and current record. The
// user's grade, the mode and the page's status toggle decide what it allows
// (TDocWindowRules); the rights are written back into the main window. The
// record enters the edit state only when the user changes the text or a
// font; closing the window posts a changed record and cancels an unchanged
// one, so no record lock outlives the window. Showing it fills the figure
// state of the main window's document pages.
#pragma once

#include <array>

#include "app/documents/DocWindowRules.h"
#include "app/documents/RegisterSpec.h"
#include "desktop/ui/Form.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace desktop::ui {
class TDBNavigator;
class TDBRichEdit;
class TDBText;
class TGradientPanel;
class TPopupMenu;
class TShapeButton;
}  // namespace desktop::ui

namespace mavrel {
class TMainForm;
}

namespace mavrel::documents {

class TDocumentPages;
class TRegisterPage;

class TDocForm : public desktop::ui::TForm {
  Q_OBJECT

 public:
  // `reg` is one of QM, Proc, WI, QP, Forms: the register of the page the
  // window was opened from. The main window must have its document pages.
  TDocForm(TMainForm& form, TRegister reg, QWidget* owner = nullptr);

  // The number of figure fields a register's records have.
  static int FigureCount(TRegister reg);
  // The window title and the figure printout's heading of a register.
  static QString TitleOf(TRegister reg);
  static QString FigureHeadingOf(TRegister reg);

  void FormCreate();
  void FormShow();
  // Figure `n` (1 to 8): sets the shown figure, reads its notes and shows
  // the viewer modally.
  void FigBtnClick(int n);
  void FontButtonClick();
  // "Paste": only in administrator mode.
  void Paste1Click();
  void PrintBtnClick();
  void LandscapePrintBtnClick();
  void CloseBtnClick() { Close(); }
  // Posts a changed record, cancels an unchanged one.
  void FormClose(desktop::ui::TCloseAction& action);

  TRegister Register() const { return reg_; }
  TMainForm& MainForm() const { return form_; }
  const TDocWindowRights& Rights() const { return rights_; }

  QPlainTextEdit* DocMemo;
  desktop::ui::TGradientPanel *ManHead, *ManHead1;
  QLabel* DocHeader;
  desktop::ui::TDBText *DocFormTitle, *DC, *RN, *PB, *DP, *AB, *AD, *Custodian;
  QLabel* CustodianLabel;
  desktop::ui::TShapeButton *PrintBtn, *LandscapePrintBtn, *CloseBtn;
  std::array<QPushButton*, 8> FigBtn{};
  QPushButton* FontButton;
  desktop::ui::TDBNavigator* DocNavigator;
  desktop::ui::TDBRichEdit* RE;
  desktop::ui::TPopupMenu* PopupMenu3;
  QAction* Paste1;
  QWidget* Panel1;

 private:
  void Build();
  TRegisterPage& Page() const;
  TDocumentPages& Pages() const;
  void Print(bool landscape);

  TMainForm& form_;
  TRegister reg_;
  TDocWindowRights rights_;
};

}  // namespace mavrel::documents
