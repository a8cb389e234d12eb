// TConfigForm: the administrator's configuration window. It shows the spare
// contact field headings, the date format, the tax-number heading, the
// financial year and the period length; closing it takes the choices into
// the main window's settings at once and writes them to the settings file.
// A failed write is shown and the choices stay for this run.
#pragma once

#include <QComboBox>
#include <QLineEdit>

#include "desktop/ui/Form.h"
#include "desktop/ui/GradientControls.h"

namespace mavrel {

class TMainForm;

class TConfigForm : public desktop::ui::TForm {
  Q_OBJECT

 public:
  // A window owned by `mainForm`, whose settings it shows and changes.
  explicit TConfigForm(TMainForm& mainForm);

  desktop::ui::TGradientPanel* HeadPanel;
  desktop::ui::TShapeButton* DoneBtn;
  QLineEdit *N1, *N2, *N3;
  QComboBox *DFormat, *TinSel, *FiscalSel, *PeriodSel;

  void FormCreate();
  // Typing in N1, N2 or N3: outside administrator mode all three turn read-only.
  void N1Change();
  void DFormatChange();
  void TinSelChange();
  void FiscalSelChange();
  void PeriodSelChange();
  void DoneBtnClick() { Close(); }
  void FormClose(desktop::ui::TCloseAction& action);

 private:
  bool Admin() const;
  // The value of a list's current entry ("dd/mm/yyyy", "ABN", "Cal", "3", ...).
  QString FiscalChoice() const;
  QString PeriodChoice() const;

  TMainForm& main_;
};

}  // namespace mavrel
