/*
 * Drives ten tool buttons from a dataset through a data link. The link's active, dataset and
 * editing notifications all call UpdateButtons, which recomputes every enabled state; a click goes
 * through BtnClick, which checks that state, then runs BeforeAction, the dataset operation and
 * OnClick. Button index, kLooks entry, enabled[] entry and visible bit all follow TNavigateBtn
 * order.
 */
#include "desktop/ui/DBNavigator.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"

namespace desktop::ui {

using platform::data::TDataSet;

class TNavigatorLink : public platform::data::TDataLink {
 public:
  explicit TNavigatorLink(TDBNavigator* nav) : nav_(nav) {}

 protected:
  void ActiveChanged() override { nav_->UpdateButtons(); }
  void DataSetChanged() override { nav_->UpdateButtons(); }
  void EditingChanged() override { nav_->UpdateButtons(); }

 private:
  TDBNavigator* nav_;
};

namespace {
struct TButtonLook {
  const char* text;
  const char* hint;
};
// Indexed by TNavigateBtn; text becomes the caption, hint the tool tip and status tip.
const TButtonLook kLooks[10] = {
    {"|<", "First record"}, {"<", "Prior record"},  {">", "Next record"},     {">|", "Last record"},
    {"+", "Insert record"}, {"-", "Delete record"}, {"^", "Edit record"},     {"\u2713", "Post edit"},
    {"x", "Cancel edit"},   {"\u21bb", "Refresh data"},
};
}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent), link_(std::make_unique<TNavigatorLink>(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < 10; ++i) {
    auto* b = new QToolButton(this);
    b->setText(QString::fromUtf8(kLooks[i].text));
    b->setToolTip(QString::fromUtf8(kLooks[i].hint));
    b->setStatusTip(b->toolTip());
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // i is captured by value so each button reports its own TNavigateBtn.
    connect(b, &QToolButton::clicked, this, [this, i] { BtnClick(static_cast<TNavigateBtn>(i)); });
    layout->addWidget(b);
    buttons_[static_cast<size_t>(i)] = b;
  }
  SetVisibleButtons(visible_);
}

// Detaches from the data source while the buttons still exist.
TDBNavigator::~TDBNavigator() { link_->SetDataSource(nullptr); }

platform::data::TDataSource* TDBNavigator::DataSource() const { return link_->DataSource(); }

void TDBNavigator::SetDataSource(platform::data::TDataSource* source) {
  link_->SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(TButtonSet buttons) {
  // Bits above the ten buttons are dropped. Example: 527 & 1023 = 527 = 1+2+4+8+512, showing First
  // to Last and Refresh.
  visible_ = buttons & nbAllButtons;
  for (int i = 0; i < 10; ++i) buttons_[static_cast<size_t>(i)]->setVisible((visible_ & (1u << i)) != 0);
}

bool TDBNavigator::ButtonEnabled(TNavigateBtn button) const { return buttons_[button]->isEnabled(); }

void TDBNavigator::UpdateButtons() {
  TDataSet* ds = link_->DataSet();
  // A null dataset makes active false, and every entry below requires active first, so ds is not
  // dereferenced.
  bool active = isEnabled() && link_->Active() && ds != nullptr;
  bool up = active && !ds->Bof();
  bool down = active && !ds->Eof();
  bool canModify = active && ds->CanModify();
  bool editing = active && link_->Editing();
  bool enabled[10] = {
      up,
      up,
      down,
      down,
      canModify,
      canModify && !(ds->Bof() && ds->Eof()) && !ds->IsEmpty(),
      canModify && !editing,
      canModify && editing,
      canModify && editing,
      active,
  };
  for (int i = 0; i < 10; ++i) buttons_[static_cast<size_t>(i)]->setEnabled(enabled[i]);
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
  if (!ButtonEnabled(button)) return;
  Guarded([&] {
    TDataSet* ds = link_->DataSet();
    if (ds == nullptr) return;
    if (beforeAction_) beforeAction_(button);
    switch (button) {
      case nbFirst: ds->First(); break;
      case nbPrior: ds->Prior(); break;
      case nbNext: ds->Next(); break;
      case nbLast: ds->Last(); break;
      case nbInsert: ds->Insert(); break;
      case nbDelete:
        // Cancelling returns from the lambda, so neither Delete nor OnClick runs.
        if (confirmDelete_ && MessageDlg("Delete record?", mtConfirmation, mbOKCancel) != mrOk) return;
        ds->Delete();
        break;
      case nbEdit: ds->Edit(); break;
      case nbPost: ds->Post(); break;
      case nbCancel: ds->Cancel(); break;
      case nbRefresh: ds->Refresh(); break;
    }
    // Reached only when the action returned normally; an exception from BeforeAction or the
    // dataset skips it.
    if (onClick_) onClick_(button);
  });
}

}  // namespace desktop::ui
