// What the program's small dialogs share: the dialog window frame (title
// only, no border icons, centred on the screen, hints in the status bar)
// and the head panel painted from colour 1 to colour 2 of the scheme.
#pragma once

#include <Qt>
#include <functional>

class QWidget;

namespace platform::ui {
class TForm;
class TGradientPanel;
}  // namespace platform::ui

namespace mavrel {

// Makes `form` a fixed dialog of the given client size, centred on the screen.
void MakeDialogFrame(platform::ui::TForm& form, int width, int height);
// A head panel at the top of `parent`, in the scheme's head colours.
platform::ui::TGradientPanel* MakeHeadPanel(QWidget* parent, const char* name);
// Paints a head panel in the scheme's colours 1 and 2.
void PaintHeadPanel(platform::ui::TGradientPanel& panel);
// The password dialogs' keys: Alt+F4 (Alt alone) runs `refusedClose`, Escape
// runs `cancel`; either key is consumed (set to 0), any other is left alone.
void RoutePasswordDialogKey(int& key, Qt::KeyboardModifiers shift, const std::function<void()>& refusedClose,
                            const std::function<void()>& cancel);

}  // namespace mavrel
