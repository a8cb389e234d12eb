// TCIForm: the paper-like form of one continuous-improvement request, on the
// main window's CI dataset, with its navigator and printout.
//
// The request's fields (the edit set) may be changed by grades 1 to 4 while
// its status is "Open"; the rule runs on showing and whenever the CI number
// changes (another record, or the number being typed). Edits are saved by
// the navigator's Post or when the CI page is left.
#pragma once

#include <vector>

#include "desktop/ui/Form.h"

class QLabel;
class QScrollArea;
class QWidget;

namespace desktop::ui {
class TDBComboBox;
class TDBEdit;
class TDBMemo;
class TDBNavigator;
class TDBRichEdit;
class TDBText;
class TGradientPanel;
class TShapeButton;
}  // namespace desktop::ui

namespace mavrel {
class TMainForm;
}

namespace mavrel::documents {

class TCIForm : public desktop::ui::TForm {
  Q_OBJECT

 public:
  explicit TCIForm(TMainForm& form, QWidget* owner = nullptr);

  void FormCreate();
  // The rights of the current request (also on every change of the CI number).
  void FormShow();
  void PrintBtnClick();
  void CloseBtnClick() { Close(); }

  // Whether the edit set is editable now.
  bool Editable() const { return editable_; }
  // The 35 controls switched together, by name.
  const std::vector<QWidget*>& EditSet() const { return editSet_; }

  desktop::ui::TGradientPanel* ManHead;
  QLabel* DocHeader;
  desktop::ui::TShapeButton *CloseBtn, *PrintBtn;
  QScrollArea* ScrollBox1;
  desktop::ui::TDBEdit* CIRno;
  desktop::ui::TDBComboBox *InfoSource, *Stat;
  desktop::ui::TDBRichEdit* ImpDoc;
  desktop::ui::TDBMemo *ICAdoc, *RCAdoc, *PCdoc;
  desktop::ui::TDBNavigator* CINavigator;

 private:
  void Build();
  void SetEditable(bool editable);

  TMainForm& form_;
  std::vector<QWidget*> editSet_;
  bool editable_ = false;
};

}  // namespace mavrel::documents
