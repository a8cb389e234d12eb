// What the program's small dialogs share: the dialog window frame (title
// only, no border icons, centred on the screen, hints in the status bar)
// and the head panel painted from colour 1 to colour 2 of the scheme.
#pragma once

#include <QColor>
#include <Qt>
#include <functional>

class QString;
class QWidget;

namespace desktop::ui {
class TForm;
class TGradientPanel;
}  // namespace desktop::ui

namespace mavrel {

struct TShellSettings;

// Makes `form` a fixed dialog of the given client size, centred on the screen.
void MakeDialogFrame(desktop::ui::TForm& form, int width, int height);
// A head panel at the top of `parent`, in the scheme's head colours.
desktop::ui::TGradientPanel* MakeHeadPanel(QWidget* parent, const char* name);
// Paints a head panel in the scheme's default colours 1 and 2.
void PaintHeadPanel(desktop::ui::TGradientPanel& panel);
// Paints a head panel from colour 1 to colour 2 of the user's scheme; a
// colour text that is no colour leaves the panel as it was.
void PaintHeadPanel(desktop::ui::TGradientPanel& panel, const TShellSettings& scheme);
// A colour of the scheme from its stored text (a name, "$00BBGGRR" or a
// number); raises EColorConvertError for text that is no colour.
QColor SchemeColour(const QString& text);
// The password dialogs' keys: Alt+F4 (Alt alone) runs `refusedClose`, Escape
// runs `cancel`; either key is consumed (set to 0), any other is left alone.
void RoutePasswordDialogKey(int& key, Qt::KeyboardModifiers shift, const std::function<void()>& refusedClose,
                            const std::function<void()>& cancel);

}  // namespace mavrel
