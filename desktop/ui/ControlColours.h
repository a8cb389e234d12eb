// Colouring controls the way a colour scheme does, whatever the control:
// gradient controls take their two colours, other widgets a background
// gradient; data controls (grids, memos, editors) a background; labels a
// font colour. Null controls are passed over, so a scheme may name
// controls a window does not have (yet).
#pragma once

#include <QColor>

class QWidget;

namespace desktop::ui {

// TGradientPanel and TShapeButton: their start and end colours; any other
// widget: a left-to-right gradient behind it.
void SetGradientColours(QWidget* control, const QColor& start, const QColor& end);
// The background of a control's data area (a grid's cells, an editor's text).
void SetDataBackground(QWidget* control, const QColor& colour);
// That background as it is now.
QColor DataBackground(const QWidget* control);
// The colour of a control's text.
void SetFontColour(QWidget* control, const QColor& colour);
QColor FontColour(const QWidget* control);

}  // namespace desktop::ui
