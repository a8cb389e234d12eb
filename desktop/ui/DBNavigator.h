// TDBNavigator: the row of record buttons on a data source: First, Prior,
// Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh. VisibleButtons is
// a set of bits in that order (First = 1 ... Refresh = 512; 527 is the browse
// set, 1023 all ten). Buttons are enabled as the dataset allows: moving back
// while not at the start, forward while not at the end, changing while the
// dataset can be modified, Post and Cancel while editing.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QToolButton;

namespace platform::data {
class TDataSource;
}

namespace desktop::ui {

class TNavigatorLink;

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
using TButtonSet = unsigned;
inline constexpr TButtonSet NavButton(TNavigateBtn b) { return 1u << b; }
inline constexpr TButtonSet nbAllButtons = 1023;

class TDBNavigator : public QWidget {
  Q_OBJECT

 public:
  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  platform::data::TDataSource* DataSource() const;
  void SetDataSource(platform::data::TDataSource* source);

  TButtonSet VisibleButtons() const { return visible_; }
  void SetVisibleButtons(TButtonSet buttons);
  // Delete asks "Delete record?" first (default on).
  bool ConfirmDelete() const { return confirmDelete_; }
  void SetConfirmDelete(bool value) { confirmDelete_ = value; }

  QToolButton* Button(TNavigateBtn button) const { return buttons_[button]; }
  bool ButtonEnabled(TNavigateBtn button) const;
  bool ButtonVisible(TNavigateBtn button) const { return (visible_ & NavButton(button)) != 0; }
  // Does what the button does (as a click would; nothing when disabled).
  void BtnClick(TNavigateBtn button);

  // BeforeAction runs before the button's action (it may raise EAbort to stop it); OnClick after.
  void SetBeforeAction(std::function<void(TNavigateBtn)> e) { beforeAction_ = std::move(e); }
  void SetOnClick(std::function<void(TNavigateBtn)> e) { onClick_ = std::move(e); }

  // Brings the enabled states up to date (the link calls it).
  void UpdateButtons();

 private:
  std::unique_ptr<TNavigatorLink> link_;
  std::array<QToolButton*, 10> buttons_{};
  TButtonSet visible_ = nbAllButtons;
  bool confirmDelete_ = true;
  std::function<void(TNavigateBtn)> beforeAction_, onClick_;
};

}  // namespace desktop::ui
