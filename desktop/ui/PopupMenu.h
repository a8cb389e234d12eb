// TPopupMenu: a context menu that remembers the control it was opened on,
// so one menu's handlers can serve several controls (PopupComponent).
#pragma once

#include <QMenu>
#include <QPointer>
#include <functional>

namespace desktop::ui {

class TPopupMenu : public QMenu {
  Q_OBJECT

 public:
  explicit TPopupMenu(QWidget* parent = nullptr) : QMenu(parent) {}

  // Makes this the control's context menu (a right click opens it there).
  // Another menu attached before is replaced.
  void Attach(QWidget* control);
  // Removes this menu from a control it was attached to.
  void Detach(QWidget* control);
  // The menu attached to a control, or null.
  static TPopupMenu* MenuOf(QWidget* control);

  // Opens the menu for `control` at `globalPos` (OnPopup first).
  void Popup(QWidget* control, const QPoint& globalPos);
  // The control the menu was last opened on (null once that control is gone).
  QWidget* PopupComponent() const { return popupComponent_; }
  void SetPopupComponent(QWidget* control) { popupComponent_ = control; }

  // Adds an item whose click runs `handler` guarded.
  QAction* AddItem(const QString& caption, std::function<void()> handler);
  void SetOnPopup(std::function<void()> e) { onPopup_ = std::move(e); }

 private:
  QPointer<QWidget> popupComponent_;
  std::function<void()> onPopup_;
};

}  // namespace desktop::ui
