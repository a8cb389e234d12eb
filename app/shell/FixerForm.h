// TFixerForm: the data fixer's dialog, opened from Tools while the Clients
// page is active. The user picks one of the grouping fields, the value to
// replace and its replacement; Go tags the records whose field contains the
// old value, asks once, and replaces the exact value in every record the
// page shows (TFixer). Go is refused, with a message, while no field is
// chosen or the page's own selector filters by the same field.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "desktop/ui/Form.h"
#include "desktop/ui/GradientControls.h"

namespace desktop::ui {
class TBlinkingLabel;
}

namespace mavrel {

class TMainForm;

class TFixerForm : public desktop::ui::TForm {
  Q_OBJECT

 public:
  explicit TFixerForm(TMainForm& mainForm);

  desktop::ui::TGradientPanel *HeadPanel, *BodyPanel;
  desktop::ui::TBlinkingLabel* FlashHelp;
  QComboBox* FieldSel;
  QLineEdit *EdFrom, *EdTo;
  QPlainTextEdit* Pending;
  desktop::ui::TShapeButton *GoBtn, *TagBtn, *HelpBtn, *CloseBtn;

  void FormCreate();
  // Heading, an empty To and the three fields with none chosen.
  void FormShow();
  // The chosen field's value of the current contact into From, unless the
  // page already filters by that field ("Filtering by same field").
  void FieldSelChange();
  // Rebuilds the summary from the field, From and To.
  void EdToChange();
  // The tagging step: the records whose field contains From get "y"; then
  // the page's own selection returns. Nothing happens when From is empty.
  void TagBtnClick();
  // Tagging, the question, then the replacement over the shown records.
  void GoBtnClick();
  void HelpBtnClick();
  void CloseBtnClick() { Close(); }

  // The chosen field, or empty while none is chosen or the page filters by it.
  QString ChosenField() const;
  // The summary as the memo shows it (CR LF line breaks).
  QString PendingText() const { return pendingText_; }

 private:
  bool OnClientsPage() const;
  TMainForm& main_;
  QString pendingText_;
};

}  // namespace mavrel
