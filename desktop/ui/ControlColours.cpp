/*
 * Colours widgets by kind. Gradient panels and shape buttons take both colours through SetColors,
 * and any other widget gets a style sheet. Data backgrounds and text colours go through the
 * widget's palette. The setters return at once on a null control, while the getters expect a
 * non-null one.
 */
#include "desktop/ui/ControlColours.h"

#include <QTableView>
#include <QWidget>

#include "desktop/ui/DBGrid.h"
#include "desktop/ui/GradientControls.h"

namespace desktop::ui {

void SetGradientColours(QWidget* control, const QColor& start, const QColor& end) {
  if (control == nullptr) return;
  if (auto* panel = qobject_cast<TGradientPanel*>(control)) {
    panel->SetColors(start, end);
  } else if (auto* button = qobject_cast<TShapeButton*>(control)) {
    button->SetColors(start, end);
  } else {
    // Only this widget, not its children, takes the gradient.
    const QString name = control->objectName().isEmpty() ? QString() : "#" + control->objectName();
    control->setStyleSheet(
        QStringLiteral("%1 { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                       "stop:0 %2, stop:1 %3); }")
            .arg(name.isEmpty() ? control->metaObject()->className() : name, start.name(), end.name()));
  }
}

void SetDataBackground(QWidget* control, const QColor& colour) {
  if (control == nullptr) return;
  auto paint = [&colour](QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Base, colour);
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
  };
  paint(control);
  // A grid draws its cells in its inner view, so that view's palette is set as well, and
  // DataBackground reads the colour back from there.
  if (auto* grid = qobject_cast<TDBGrid*>(control)) paint(grid->View());
}

QColor DataBackground(const QWidget* control) {
  if (auto* grid = qobject_cast<const TDBGrid*>(control))
    return grid->View()->palette().color(QPalette::Base);
  return control->palette().color(QPalette::Base);
}

void SetFontColour(QWidget* control, const QColor& colour) {
  if (control == nullptr) return;
  QPalette pal = control->palette();
  pal.setColor(QPalette::WindowText, colour);
  pal.setColor(QPalette::Text, colour);
  pal.setColor(QPalette::ButtonText, colour);
  control->setPalette(pal);
}

QColor FontColour(const QWidget* control) {
  return control->palette().color(QPalette::Text);
}

}  // namespace desktop::ui
