// TPageControl and TTabSheet: pages behind tabs. A sheet's tab can be hidden
// (TabVisible) without removing the sheet; OnShow and OnHide run whenever a
// sheet becomes or stops being the active page, whether the user clicked its
// tab or the program set ActivePage; OnEnter and OnExit run when the focus
// moves into or out of the sheet's controls within its window (a box or
// another window taking the focus for a while is neither).
#pragma once

#include <QTabWidget>
#include <functional>

namespace desktop::ui {

class TPageControl;

class TTabSheet : public QWidget {
  Q_OBJECT

 public:
  // A sheet added at the end of `pageControl` (when given) with `caption`.
  explicit TTabSheet(TPageControl* pageControl = nullptr, const QString& caption = QString());
  ~TTabSheet() override;

  TPageControl* PageControl() const { return pageControl_; }
  QString Caption() const;
  void SetCaption(const QString& caption);
  bool TabVisible() const;
  void SetTabVisible(bool value);
  // Position among the sheets, or -1.
  int PageIndex() const;

  void SetOnShow(std::function<void()> e) { onShow_ = std::move(e); }
  void SetOnHide(std::function<void()> e) { onHide_ = std::move(e); }
  void SetOnEnter(std::function<void()> e) { onEnter_ = std::move(e); }
  void SetOnExit(std::function<void()> e) { onExit_ = std::move(e); }

 private:
  friend class TPageControl;
  void FocusChanged(QWidget* old, QWidget* now);
  bool Holds(QWidget* w) const { return w != nullptr && (w == this || isAncestorOf(w)); }

  TPageControl* pageControl_ = nullptr;
  std::function<void()> onShow_, onHide_, onEnter_, onExit_;
  bool entered_ = false;  // the focus is in the sheet (as far as its window goes)
};

class TPageControl : public QTabWidget {
  Q_OBJECT
  friend class TTabSheet;

 public:
  explicit TPageControl(QWidget* parent = nullptr);
  // Its sheets (children) outlive this part of it: they forget it first.
  ~TPageControl() override;

  int PageCount() const { return count(); }
  TTabSheet* Pages(int index) const { return qobject_cast<TTabSheet*>(widget(index)); }
  TTabSheet* ActivePage() const { return qobject_cast<TTabSheet*>(currentWidget()); }
  // Makes the sheet active (OnHide of the old one, OnShow, then OnChange).
  void SetActivePage(TTabSheet* sheet);
  int ActivePageIndex() const { return currentIndex(); }
  void SetActivePageIndex(int index) { SetActivePage(Pages(index)); }
  void AddSheet(TTabSheet* sheet, const QString& caption);

  void SetOnChange(std::function<void()> e) { onChange_ = std::move(e); }

 private:
  void CurrentChanged(int index);

  TTabSheet* shown_ = nullptr;
  std::function<void()> onChange_;
};

}  // namespace desktop::ui
