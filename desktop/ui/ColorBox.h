// TColorBox: a drop-down of the standard colours by their plain names
// ("Black", "Maroon", ...) with a first "Custom..." entry that asks for any
// colour through the colour dialog. OnChange runs when the user picks one.
#pragma once

#include <QComboBox>
#include <functional>

#include "desktop/ui/Colors.h"

namespace desktop::ui {

class TColorBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TColorBox(QWidget* parent = nullptr);

  TColor Selected() const;
  // A colour of the list selects its entry; any other becomes the custom entry.
  void SetSelected(TColor color);
  void SetOnChange(std::function<void()> e) { onChange_ = std::move(e); }

 private:
  void Picked(int index);
  void SetCustom(TColor color);

  TColor custom_ = clBlack;
  int last_ = 1;
  std::function<void()> onChange_;
};

}  // namespace desktop::ui
