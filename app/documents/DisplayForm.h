// TDisplayForm: the figure viewer. It shows the picture of the figure the
// opening window chose (TFigureState's shown figure) stretched over its
// picture area, the figure's notes on request, and prints the figure with
// the document's header. The opening window's notes memo holds the notes
// text; the viewer only reads it.
#pragma once

#include <QImage>
#include <functional>

#include "desktop/ui/Form.h"

class QLabel;
class QAbstractButton;
class QPlainTextEdit;

namespace desktop::ui {
class TGradientPanel;
class TShapeButton;
}  // namespace desktop::ui

namespace mavrel {
class TMainForm;
}

namespace mavrel::documents {

struct TFigureState;

// The picture area: the picture stretched to the area; a click closes the viewer.
class TFigureImage : public QWidget {
  Q_OBJECT

 public:
  explicit TFigureImage(QWidget* parent = nullptr);
  // Reads the picture; raises std::runtime_error (naming the file) when it
  // is missing or no picture.
  void LoadFromFile(const QString& path);
  const QImage& Picture() const { return image_; }
  std::function<void()> OnClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage image_;
};

class TDisplayForm : public desktop::ui::TForm {
  Q_OBJECT

 public:
  // `notes`: the opening window's notes memo (DocMemo or OTPMemo).
  TDisplayForm(TMainForm& form, TFigureState& figures, QPlainTextEdit* notes, QWidget* owner = nullptr);

  // A figure button's click in the document or objectives window: marks the
  // button, makes figure `n` the shown one, reads its notes into `notes`
  // and shows the viewer modally.
  static void OpenFigure(TMainForm& form, TFigureState& figures, int n, QAbstractButton* button,
                         QPlainTextEdit* notes, QWidget* owner);

  void FormCreate();
  void FormShow();
  void NotesBtnClick();
  void PrintBtnClick();
  void CloseBtnClick() { Close(); }

  desktop::ui::TGradientPanel* DocHeadPanel;
  QLabel* DocHeader;
  desktop::ui::TShapeButton *PrintBtn, *NotesBtn, *CloseBtn;
  QWidget* Panel1;
  TFigureImage* DisplayImage;

 private:
  TMainForm& form_;
  TFigureState& figures_;
  QPlainTextEdit* notes_;
};

}  // namespace mavrel::documents
