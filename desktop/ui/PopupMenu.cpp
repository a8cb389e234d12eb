/*
 * Lets one context menu serve several controls: Attach records the menu in a property of the
 * control and routes its right-click signal to Popup, which remembers the control, runs OnPopup
 * and opens the menu, so item handlers can ask PopupComponent which control it was.
 */
#include "desktop/ui/PopupMenu.h"

#include <QVariant>

#include "desktop/ui/Guard.h"

namespace desktop::ui {

namespace {
const char* const kMenuProperty = "platformPopupMenu";
}

void TPopupMenu::Attach(QWidget* control) {
  // Dropping the earlier menu's connection first keeps one right click from opening two menus.
  if (TPopupMenu* old = MenuOf(control)) old->Detach(control);
  control->setContextMenuPolicy(Qt::CustomContextMenu);
  control->setProperty(kMenuProperty, QVariant::fromValue<QObject*>(this));
  connect(control, &QWidget::customContextMenuRequested, this,
          [this, control](const QPoint& pos) { Popup(control, control->mapToGlobal(pos)); });
}

void TPopupMenu::Detach(QWidget* control) {
  if (MenuOf(control) != this) return;
  disconnect(control, &QWidget::customContextMenuRequested, this, nullptr);
  control->setProperty(kMenuProperty, QVariant());
  control->setContextMenuPolicy(Qt::DefaultContextMenu);
}

TPopupMenu* TPopupMenu::MenuOf(QWidget* control) {
  return qobject_cast<TPopupMenu*>(control->property(kMenuProperty).value<QObject*>());
}

void TPopupMenu::Popup(QWidget* control, const QPoint& globalPos) {
  // Set before OnPopup runs, so that handler can already tailor the items to this control.
  popupComponent_ = control;
  if (onPopup_) Guarded(onPopup_);
  popup(globalPos);
}

QAction* TPopupMenu::AddItem(const QString& caption, std::function<void()> handler) {
  QAction* action = addAction(caption);
  connect(action, &QAction::triggered, this, [handler = std::move(handler)] {
    if (handler) Guarded(handler);
  });
  return action;
}

}  // namespace desktop::ui
