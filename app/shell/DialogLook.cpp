/*
 * Shapes the program's small dialogs: a fixed, centred frame, gradient head panels in scheme
 * colours, and key routing for the password dialogs.
 */
#include "app/shell/DialogLook.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/shell/ShellSettings.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/Form.h"
#include "desktop/ui/GradientControls.h"

namespace mavrel {

void MakeDialogFrame(desktop::ui::TForm& form, int width, int height) {
  form.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  form.StatusBar();
  form.setFixedSize(width, height);
  // Without a primary screen the form keeps its position.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    form.move(screen->availableGeometry().center() - form.rect().center());
}

desktop::ui::TGradientPanel* MakeHeadPanel(QWidget* parent, const char* name) {
  auto* panel = new desktop::ui::TGradientPanel(parent);
  panel->setObjectName(name);
  panel->setMinimumHeight(24);
  PaintHeadPanel(*panel);
  return panel;
}

void PaintHeadPanel(desktop::ui::TGradientPanel& panel) {
  // The colour scheme's first two colours; until the scheme is read from the
  // settings these are its defaults (navy into light blue).
  panel.SetColors(QColor(0x00, 0x00, 0x80), QColor(0xA6, 0xCA, 0xF0));
}

void RoutePasswordDialogKey(int& key, Qt::KeyboardModifiers shift, const std::function<void()>& refusedClose,
                            const std::function<void()>& cancel) {
  // The keypad flag is masked off, so only Alt with no other modifier counts. Ctrl+Alt+F4 passes
  // through, while Escape is taken with any modifiers.
  const Qt::KeyboardModifiers held = shift & ~Qt::KeypadModifier;
  if (key == Qt::Key_F4 && held == Qt::AltModifier) {
    key = 0;
    refusedClose();
  } else if (key == Qt::Key_Escape) {
    key = 0;
    cancel();
  }
}

QColor SchemeColour(const QString& text) { return desktop::ui::ToQColor(desktop::ui::StringToColor(text)); }

void PaintHeadPanel(desktop::ui::TGradientPanel& panel, const TShellSettings& scheme) {
  try {
    // Both colours are converted before SetColors, so a bad second colour also leaves the first
    // unpainted and the panel unchanged.
    const QColor from = SchemeColour(scheme.Grad1Colour), to = SchemeColour(scheme.Grad2Colour);
    panel.SetColors(from, to);
  } catch (const desktop::ui::EColorConvertError&) {
    // A damaged colour text must not keep anyone from signing in.
  }
}

}  // namespace mavrel
