/*
 * Fills the combo with a custom entry at index 0, followed by the standard colours, each storing
 * its TColor as an int in item data. last_ holds the index of the last accepted choice, so a
 * cancelled custom dialog can put the selection back. Picking the custom entry asks for a colour
 * through the Responder's colour dialog before onChange_ runs.
 */
#include "desktop/ui/ColorBox.h"

#include <QPixmap>

#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"

namespace desktop::ui {

namespace {
struct TEntry {
  const char* name;
  TColor color;
};
const TEntry kStandard[] = {
    {"Black", clBlack}, {"Maroon", clMaroon}, {"Green", clGreen},   {"Olive", clOlive},
    {"Navy", clNavy},   {"Purple", clPurple}, {"Teal", clTeal},     {"Gray", clGray},
    {"Silver", clSilver}, {"Red", clRed},     {"Lime", clLime},     {"Yellow", clYellow},
    {"Blue", clBlue},   {"Fuchsia", clFuchsia}, {"Aqua", clAqua},   {"White", clWhite},
};

QIcon Swatch(TColor color) {
  QPixmap pixmap(16, 12);
  pixmap.fill(ToQColor(color));
  return QIcon(pixmap);
}
}  // namespace

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent) {
  addItem(Swatch(custom_), QStringLiteral("Custom..."), QVariant::fromValue(static_cast<int>(custom_)));
  for (const TEntry& e : kStandard)
    addItem(Swatch(e.color), QString::fromLatin1(e.name), QVariant::fromValue(static_cast<int>(e.color)));
  // last_ starts at 1, so the box opens on Black rather than on the custom entry.
  setCurrentIndex(last_);
  connect(this, &QComboBox::activated, this, [this](int index) { Picked(index); });
}

// Reads the colour back from item data, so the custom entry answers whatever SetCustom last
// stored.
TColor TColorBox::Selected() const { return static_cast<TColor>(currentData().toInt()); }

void TColorBox::SetCustom(TColor color) {
  custom_ = color;
  setItemData(0, QVariant::fromValue(static_cast<int>(color)));
  setItemIcon(0, Swatch(color));
}

void TColorBox::SetSelected(TColor color) {
  // Starts at 1, so a colour equal to the current custom one still selects its standard entry.
  for (int i = 1; i < count(); ++i) {
    if (static_cast<TColor>(itemData(i).toInt()) == color) {
      setCurrentIndex(i);
      last_ = i;
      return;
    }
  }
  SetCustom(color);
  setCurrentIndex(0);
  last_ = 0;
}

void TColorBox::Picked(int index) {
  Guarded([&] {
    // activated fires even when the user picks the current entry again, so choosing Custom a
    // second time reopens the dialog.
    if (index == 0) {
      QColor chosen = ToQColor(custom_);
      if (!Responder().ColorDialog(chosen)) {
        setCurrentIndex(last_);  // cancelled: the old choice stays
        return;
      }
      SetCustom(FromQColor(chosen));
    }
    // Reached for a standard entry or an accepted custom colour; a cancel returns above without
    // changing last_ or calling onChange_.
    last_ = index;
    if (onChange_) onChange_();
  });
}

}  // namespace desktop::ui
