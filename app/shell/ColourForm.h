// TColourForm: the window that edits the colour scheme. The four boxes
// preview the scheme inside the window only; Save paints the main window
// at once and stores the four colour texts in the registry; Quit (or
// closing the window) changes nothing.
#pragma once

#include <QFrame>
#include <QLabel>

#include "desktop/ui/ColorBox.h"
#include "desktop/ui/Form.h"
#include "desktop/ui/GradientControls.h"

namespace mavrel {

class TMainForm;

class TColourForm : public desktop::ui::TForm {
  Q_OBJECT

 public:
  explicit TColourForm(TMainForm& mainForm);

  desktop::ui::TGradientPanel* HeadPanel;
  QFrame* GridNotes;
  QLabel* AltLabel;
  desktop::ui::TColorBox *ColorBox1, *ColorBox2, *ColorBox3, *ColorBox4;
  desktop::ui::TShapeButton *SaveBtn, *QuitBtn;

  void FormCreate();
  void FormShow();
  // Any box changed: the window's previews follow; nothing outside changes.
  void ColorBox1Change();
  // Paints the main window, keeps the texts and writes Grad1Str..Grad4Str
  // (a failing registry is told, the colours stay), then closes.
  void SaveBtnClick();
  void QuitBtnClick() { Close(); }

 private:
  void PreviewButtons(const QColor& colour2, const QColor& colour1);

  TMainForm& main_;
  desktop::ui::TShadow shadow_;
};

}  // namespace mavrel
