#include "desktop/ui/DBGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/PopupMenu.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/TextCodec.h"

namespace desktop::ui {

using platform::data::dsEdit;
using platform::data::dsInsert;
using platform::data::TDataSet;
using platform::data::TDataSource;
using platform::data::TField;

// ---- The data link ----

class TDBGridLink : public platform::data::TDataLink {
 public:
  explicit TDBGridLink(TDBGrid* grid) : grid_(grid) {}

 protected:
  void ActiveChanged() override { grid_->LinkActiveChanged(); }
  void DataSetChanged() override { grid_->LinkDataChanged(); }
  void DataSetScrolled(int) override { grid_->LinkDataChanged(); }
  void LayoutChanged() override {
    grid_->Columns().RebuildDefault();
    grid_->LinkDataChanged();
  }
  void RecordChanged(TField*) override { grid_->LinkRecordChanged(); }
  void EditingChanged() override;
  void UpdateData() override { grid_->LinkUpdateData(); }

 private:
  TDBGrid* grid_;
};

// ---- The view and its delegate ----

class TDBGridDelegate : public QStyledItemDelegate {
 public:
  explicit TDBGridDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

  // Marks the time the grid's code runs inside one of the editor's own
  // events or signals, or writes the editor into the record. Anything there
  // may show a box, whose nested event loop would delete an editor closed
  // meanwhile (by a reset of the grid, a focus change, a revert) while the
  // editor's own frames are still on the stack; such an editor is only
  // hidden, and deleted once the outermost of those calls has returned.
  class TBusy {
   public:
    explicit TBusy(const TDBGridDelegate* delegate) : delegate_(delegate) { ++delegate_->busy_; }
    ~TBusy() {
      if (--delegate_->busy_ == 0) delegate_->ReleaseParked();
    }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

   private:
    const TDBGridDelegate* delegate_;
  };

  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    if (busy_ == 0) {
      QStyledItemDelegate::destroyEditor(editor, index);
      return;
    }
    editor->hide();
    parked_.emplace_back(editor);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    grid_->PaintCell(painter, option.rect, index.row(), index.column(), false);
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    TColumn* column = nullptr;
    const auto& visible = grid_->VisibleColumns();
    if (index.column() < static_cast<int>(visible.size()))
      column = grid_->Columns()[visible[static_cast<size_t>(index.column())]];
    QWidget* editor = nullptr;
    QLineEdit* line = nullptr;
    if (column != nullptr && !column->PickList().isEmpty()) {
      auto* combo = new QComboBox(parent);
      combo->setEditable(true);
      combo->setFrame(false);
      combo->setInsertPolicy(QComboBox::NoInsert);
      combo->setCompleter(nullptr);  // what is typed stays as typed
      combo->addItems(column->PickList());
      line = combo->lineEdit();
      // A value taken from the list is an edit, as typed text is.
      QObject::connect(combo, &QComboBox::activated, line, [line] { line->setModified(true); });
      // In a grid Up and Down move between records, also from the line.
      line->installEventFilter(const_cast<TDBGridDelegate*>(this));
      editor = combo;
    } else {
      line = new QLineEdit(parent);
      line->setFrame(false);
      editor = line;
    }
    // The first change typed (or taken from the list) starts the record's
    // edit, as the grid's own keys do: the dataset shows the pending change
    // (Post enabled), and a Refresh, a move or a close posts it instead of
    // reloading the cell over it.
    QObject::connect(line, &QLineEdit::textEdited, line, [this, line] {
      TBusy busy(this);
      grid_->EditorChanged(line);
    });
    if (auto* combo = qobject_cast<QComboBox*>(editor))
      QObject::connect(combo, &QComboBox::activated, line, [this, line] {
        TBusy busy(this);
        grid_->EditorChanged(line);
      });
    TField* f = column != nullptr ? column->Field() : nullptr;
    // Text fields hold at most Size bytes, one byte per character here.
    if (f != nullptr && (f->DataType() == platform::data::ftString || f->DataType() == platform::data::ftFixedChar))
      line->setMaxLength(f->Size());
    editor_ = editor;
    return editor;
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    // A redraw of the row while the record is being edited must not put
    // the field's old text over what was typed.
    if (LineOf(editor)->isModified()) return;
    const QString text = index.data(Qt::EditRole).toString();
    if (auto* combo = qobject_cast<QComboBox*>(editor)) combo->setCurrentIndex(combo->findText(text));
    LineOf(editor)->setText(text);
    LineOf(editor)->setModified(false);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    TBusy busy(this);
    QPointer<QLineEdit> line = LineOf(editor);
    if (!line->isModified()) return;  // an untouched cell leaves the record alone
    committed_ = model->setData(index, line->text(), Qt::EditRole);
    if (committed_ && line != nullptr) line->setModified(false);
  }

  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
    editor->setGeometry(option.rect);
  }

  QWidget* Editor() const { return editor_; }
  bool Committed() const { return committed_; }
  void ResetCommitted() const { committed_ = true; }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    TBusy busy(this);
    // The grid sees the editor's keys first, and those of the line inside a
    // pick list's combo (which would take Up and Down for its list); the
    // item view's own handling is for the editor alone.
    const bool innerLine = object != editor_.data();
    if (event->type() == QEvent::FocusOut && !innerLine && editor_ != nullptr) {
      // A box or another window that takes the focus for a while leaves the
      // cell's edit open, as the grid keeps its record's edit: writing the
      // cell then would raise the same error again under the first box, and
      // closing the editor there deleted it under that box's event loop.
      QWidget* now = QApplication::focusWidget();
      if (now == nullptr || now->window() != editor_->window()) return false;
    }
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Alt+Down (or Up) opens a pick list rather than moving the record.
      auto* combo = qobject_cast<QComboBox*>(editor_.data());
      if (combo != nullptr && (key->modifiers() & Qt::AltModifier) != 0 &&
          (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)) {
        combo->showPopup();
        return true;
      }
      bool used = false;
      // A key whose handling failed (its box has been shown) is spent: passed
      // on, the view would act on it again and show the same error twice.
      if (!Guarded([&] { used = grid_->HandleKey(key, true); }) || used) return true;
    }
    if (innerLine) return false;
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  static QLineEdit* LineOf(QWidget* editor) {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) return combo->lineEdit();
    return static_cast<QLineEdit*>(editor);
  }

  void ReleaseParked() const {
    std::vector<QPointer<QWidget>> parked;
    parked.swap(parked_);
    for (const QPointer<QWidget>& editor : parked)
      if (editor != nullptr) editor->deleteLater();
  }

  TDBGrid* grid_;
  mutable QPointer<QWidget> editor_;
  mutable bool committed_ = true;
  mutable int busy_ = 0;
  mutable std::vector<QPointer<QWidget>> parked_;
};

class TDBGridView : public QTableView {
 public:
  explicit TDBGridView(TDBGrid* grid) : QTableView(grid), grid_(grid) {}

  TDBGridDelegate* Delegate() const { return static_cast<TDBGridDelegate*>(itemDelegate()); }
  bool EditorOpen() const { return Delegate()->Editor() != nullptr && state() == EditingState; }
  // Writes the open editor's text into the field; false when that failed.
  bool Commit() {
    QWidget* editor = Delegate()->Editor();
    if (editor == nullptr || state() != EditingState) return true;
    TDBGridDelegate::TBusy busy(Delegate());
    Delegate()->ResetCommitted();
    commitData(editor);
    return Delegate()->Committed();
  }
  void Close(bool revert) {
    QWidget* editor = Delegate()->Editor();
    if (editor == nullptr || state() != EditingState) return;
    closing_ = true;
    closeEditor(editor, revert ? QAbstractItemDelegate::RevertModelCache : QAbstractItemDelegate::NoHint);
    closing_ = false;
  }
  void Edit() { edit(currentIndex()); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    bool used = false;
    // A key whose handling failed is spent, as in the editor.
    if (Guarded([&] { used = grid_->HandleKey(event, false); }) && !used) QTableView::keyPressEvent(event);
  }
  // Tab would move the focus to the next control before the key reached
  // keyPressEvent; with dgTabs it moves the column instead.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
          (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
        bool used = false;
        if (!Guarded([&] { used = grid_->HandleKey(key, false); }) || used) return true;
      }
    }
    return QTableView::event(event);
  }
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
    QTableView::currentChanged(current, previous);
    if (current.isValid()) grid_->ViewCurrentChanged(current.row(), current.column());
  }
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
    QTableView::closeEditor(editor, hint);
    if (hint == QAbstractItemDelegate::RevertModelCache && !closing_) Guarded([&] { grid_->CancelEdit(); });
  }
  void mouseDoubleClickEvent(QMouseEvent*) override { grid_->ViewDoubleClicked(); }
  // The rows that fit the viewport decide the link's window; the viewport
  // also changes size without the view (a scroll bar comes or goes).
  bool viewportEvent(QEvent* event) override {
    bool result = QTableView::viewportEvent(event);
    if (event->type() == QEvent::Resize) Guarded([&] { grid_->UpdateRowCount(); });
    return result;
  }
  void updateGeometries() override {
    QTableView::updateGeometries();
    if (!updating_) {
      updating_ = true;
      Guarded([&] { grid_->UpdateRowCount(); });
      updating_ = false;
    }
  }

 private:
  TDBGrid* grid_;
  bool closing_ = false;
  bool updating_ = false;
};

// ---- The grid ----

TDBGrid::TDBGrid(QWidget* parent)
    : QWidget(parent), columns_(this), link_(std::make_unique<TDBGridLink>(this)) {
  model_ = new TDBGridModel(this);
  view_ = new TDBGridView(this);
  scrollBar_ = new QScrollBar(Qt::Vertical, this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_);
  layout->addWidget(scrollBar_);
  view_->setItemDelegate(new TDBGridDelegate(this));
  view_->setModel(model_);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setTabKeyNavigation(false);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 6);
  setFocusProxy(view_);
  // Header presses select nothing here: a title click is the program's.
  QObject::disconnect(view_->horizontalHeader(), &QHeaderView::sectionPressed, view_, nullptr);
  QObject::disconnect(view_->horizontalHeader(), &QHeaderView::sectionEntered, view_, nullptr);
  QObject::disconnect(view_->verticalHeader(), &QHeaderView::sectionPressed, view_, nullptr);
  QObject::disconnect(view_->verticalHeader(), &QHeaderView::sectionEntered, view_, nullptr);
  connect(view_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int s) { TitleClicked(s); });
  connect(view_->horizontalHeader(), &QHeaderView::sectionMoved, this,
          [this](int l, int o, int n) { SectionMoved(l, o, n); });
  connect(view_->horizontalHeader(), &QHeaderView::sectionResized, this,
          [this](int l, int, int n) { SectionResized(l, n); });
  connect(view_->verticalHeader(), &QHeaderView::sectionClicked, this,
          [this](int row) { Guarded([&] { ViewCurrentChanged(row, view_->currentIndex().column()); }); });
  connect(view_, &QTableView::clicked, this, [this](const QModelIndex& index) {
    if (onCellClick_ && index.column() < static_cast<int>(visible_.size()))
      Guarded([&] { onCellClick_(columns_[visible_[static_cast<size_t>(index.column())]]); });
  });
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { ContextMenu(p); });
  connect(scrollBar_, &QScrollBar::actionTriggered, this, [this](int action) { ScrollAction(action); });
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // A pick list's open list is a window of its own under the editor: focus
    // there has not left the grid (isAncestorOf stops at window borders).
    const auto inside = [this](QWidget* w) {
      for (; w != nullptr; w = w->parentWidget())
        if (w == this) return true;
      return false;
    };
    if (inside(now)) {
      if (entered_) return;
      entered_ = true;
      ViewFocusChanged(true);
      return;
    }
    // Only a move to another control of the grid's window leaves the grid:
    // a box (or another window) holding the focus for a while does not, so
    // its nested event loop neither posts nor closes what is being typed,
    // and the focus coming back from it is no new entry.
    if (!entered_ || now == nullptr || now->window() != window()) return;
    entered_ = false;
    ViewFocusChanged(false);
  });
  SetOptions(options_);
}

TDBGrid::~TDBGrid() {
  // Focus leaves the editor while the grid's children are torn down; the
  // grid is no longer whole then.
  disconnect(qApp, nullptr, this, nullptr);
  link_->SetDataSource(nullptr);
}

TDataSource* TDBGrid::DataSource() const { return link_->DataSource(); }

void TDBGrid::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  LinkActiveChanged();
}

TDataSet* TDBGrid::DataSet() const { return link_->DataSet(); }

QTableView* TDBGrid::View() const { return view_; }
QAbstractTableModel* TDBGrid::Model() const { return model_; }

void TDBGrid::SetOptions(TDBGridOptions options) {
  options_ = options;
  view_->horizontalHeader()->setVisible((options & dgTitles) != 0);
  view_->verticalHeader()->setVisible((options & dgIndicator) != 0);
  view_->horizontalHeader()->setSectionsMovable((options & dgColumnResize) != 0);
  view_->horizontalHeader()->setSectionResizeMode((options & dgColumnResize) != 0 ? QHeaderView::Interactive
                                                                                 : QHeaderView::Fixed);
  view_->setShowGrid((options & (dgColLines | dgRowLines)) != 0);
  view_->setEditTriggers((options & dgEditing) != 0 && !readOnly_
                             ? QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                             : QAbstractItemView::NoEditTriggers);
}

void TDBGrid::SetReadOnly(bool value) {
  readOnly_ = value;
  SetOptions(options_);
}

void TDBGrid::SetSelectedIndex(int index) {
  if (index < 0 || index >= columns_.Count() || index == selectedIndex_) return;
  // What was typed reaches the field before the column is left: an exit
  // handler that restyles a title redraws the columns, which reloads the
  // editor from the field. Text the field refuses keeps the column.
  if (!CommitEditor()) return;
  if (onColExit_) Guarded(onColExit_);
  selectedIndex_ = index;
  if (onColEnter_) Guarded(onColEnter_);
  SyncCurrent();
}

TColumn* TDBGrid::SelectedColumn() const {
  return selectedIndex_ >= 0 && selectedIndex_ < columns_.Count() ? columns_[selectedIndex_] : nullptr;
}

TField* TDBGrid::SelectedField() const {
  TColumn* c = SelectedColumn();
  return c != nullptr ? c->Field() : nullptr;
}

int TDBGrid::VisibleRowCount() const { return link_->BufferCount(); }

void TDBGrid::ColumnsChanged() { Refresh(); }

void TDBGrid::LinkActiveChanged() {
  columns_.RebuildDefault();
  UpdateRowCount();
  Refresh();
}

void TDBGrid::LinkDataChanged() { Refresh(); }

void TDBGrid::LinkRecordChanged() {
  int row = link_->Active() ? link_->ActiveRecord() : -1;
  if (row >= 0 && row < model_->rowCount()) model_->RefreshRow(row);
  UpdateScrollBar();
}

void TDBGrid::LinkUpdateData() { CommitEditor(); }

void TDBGridLink::EditingChanged() {
  grid_->LinkRecordChanged();
  // The record was posted or cancelled (also from outside the grid: a
  // Refresh, the navigator, a page change): the editor's text is in the
  // record or dropped, so the editor closes rather than look unsaved.
  if (!Editing() && (grid_->options_ & dgAlwaysShowEditor) == 0) grid_->view_->Close(false);
}

void TDBGrid::RebuildVisible() {
  visible_.clear();
  for (int i = 0; i < columns_.Count(); ++i)
    if (columns_[i]->Visible()) visible_.push_back(i);
}

void TDBGrid::Refresh() {
  RebuildVisible();
  if (!visible_.empty() && !columns_[selectedIndex_ < columns_.Count() ? selectedIndex_ : 0]->Visible())
    selectedIndex_ = visible_.front();
  if (selectedIndex_ >= columns_.Count()) selectedIndex_ = visible_.empty() ? 0 : visible_.front();
  model_->Refresh(link_->Active() ? link_->RecordCount() : 0, static_cast<int>(visible_.size()));
  syncing_ = true;
  for (size_t i = 0; i < visible_.size(); ++i)
    view_->horizontalHeader()->resizeSection(static_cast<int>(i), columns_[visible_[i]]->Width());
  syncing_ = false;
  SyncCurrent();
  UpdateScrollBar();
}

void TDBGrid::SyncCurrent() {
  if (syncing_) return;
  int row = link_->Active() ? link_->ActiveRecord() : -1;
  int col = -1;
  for (size_t i = 0; i < visible_.size(); ++i)
    if (visible_[i] == selectedIndex_) col = static_cast<int>(i);
  if (row < 0 || row >= model_->rowCount() || col < 0) return;
  QModelIndex target = model_->index(row, col);
  if (view_->currentIndex() == target) return;
  syncing_ = true;
  view_->setCurrentIndex(target);
  syncing_ = false;
}

void TDBGrid::UpdateScrollBar() {
  QSignalBlocker block(scrollBar_);
  TDataSet* ds = DataSet();
  if (ds == nullptr || !link_->Active()) {
    scrollBar_->setRange(0, 0);
    return;
  }
  int count = ds->RecordCount();
  int recNo = ds->State() == dsInsert ? -1 : ds->RecNo();
  if (count > 0 && recNo > 0) {
    scrollBar_->setRange(0, count - 1);
    scrollBar_->setPageStep(std::max(1, VisibleRowCount()));
    scrollBar_->setValue(recNo - 1);
  } else {
    // A dataset that cannot number its records: top, middle or bottom.
    scrollBar_->setRange(0, 4);
    scrollBar_->setPageStep(1);
    scrollBar_->setValue(ds->Bof() ? 0 : (ds->Eof() ? 4 : 2));
  }
}

void TDBGrid::UpdateRowCount() {
  int rowHeight = view_->verticalHeader()->defaultSectionSize();
  int rows = std::max(1, view_->viewport()->height() / std::max(1, rowHeight));
  if (rows != link_->BufferCount()) {
    link_->SetBufferCount(rows);
    Refresh();
  }
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Guarded([&] {
    layout()->activate();
    UpdateRowCount();
  });
}

void TDBGrid::ScrollAction(int action) {
  Guarded([&] {
    TDataSet* ds = DataSet();
    if (ds == nullptr || !link_->Active()) return;
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd: MoveRecord(1); break;
      case QAbstractSlider::SliderSingleStepSub: MoveRecord(-1); break;
      case QAbstractSlider::SliderPageStepAdd: MoveRecord(VisibleRowCount()); break;
      case QAbstractSlider::SliderPageStepSub: MoveRecord(-VisibleRowCount()); break;
      case QAbstractSlider::SliderToMinimum: CommitEditor(); ds->First(); break;
      case QAbstractSlider::SliderToMaximum: CommitEditor(); ds->Last(); break;
      case QAbstractSlider::SliderMove: {
        int pos = scrollBar_->sliderPosition();
        if (!CommitEditor()) break;
        if (ds->RecordCount() > 0) {
          ds->SetRecNoValue(pos + 1);
        } else if (pos <= scrollBar_->minimum()) {
          ds->First();
        } else if (pos >= scrollBar_->maximum()) {
          ds->Last();
        }
        break;
      }
      default: break;
    }
  });
  // The bar shows where the cursor is, not where the action would put the thumb.
  UpdateScrollBar();
  scrollBar_->setSliderPosition(scrollBar_->value());
}

bool TDBGrid::CommitEditor() { return view_->Commit(); }

bool TDBGrid::HandleKey(QKeyEvent* event, bool fromEditor) {
  int key = event->key();
  Qt::KeyboardModifiers mods = event->modifiers();
  if (onKeyDown_) {
    onKeyDown_(key, mods);
    if (key == 0) return true;
  }
  QString text = event->text();
  if (onKeyPress_ && !text.isEmpty()) {
    QChar ch = text.at(0);
    onKeyPress_(ch);
    if (ch.isNull()) return true;
  }
  TDataSet* ds = DataSet();
  if (ds == nullptr || !link_->Active()) return false;
  bool ctrl = (mods & Qt::ControlModifier) != 0;
  bool editor = fromEditor || view_->EditorOpen();
  switch (key) {
    case Qt::Key_Up: MoveRecord(-1); return true;
    case Qt::Key_Down: MoveRecord(1); return true;
    case Qt::Key_PageUp: MoveRecord(-VisibleRowCount()); return true;
    case Qt::Key_PageDown: MoveRecord(VisibleRowCount()); return true;
    case Qt::Key_Home:
    case Qt::Key_End:
      if (ctrl) {
        if (!CommitEditor()) return true;
        key == Qt::Key_Home ? ds->First() : ds->Last();
        return true;
      }
      if (editor) return false;
      if (!visible_.empty()) SetSelectedIndex(key == Qt::Key_Home ? visible_.front() : visible_.back());
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (editor) return false;
      MoveColumn(key == Qt::Key_Left ? -1 : 1, false);
      return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if ((options_ & dgTabs) == 0) return false;
      if (!CommitEditor()) return true;
      view_->Close(false);
      MoveColumn(key == Qt::Key_Tab && (mods & Qt::ShiftModifier) == 0 ? 1 : -1, true);
      return true;
    case Qt::Key_Escape:
      CancelEdit();
      return true;
    case Qt::Key_Insert:
      if (mods != Qt::NoModifier || (options_ & dgEditing) == 0 || readOnly_ || !ds->CanModify()) return false;
      if (!CommitEditor()) return true;
      ds->Insert();
      return true;
    case Qt::Key_Delete:
      if (!ctrl) return false;
      DeleteRecord();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (editor) {
        if (CommitEditor()) view_->Close(false);
      } else if ((options_ & dgEditing) != 0 && !readOnly_) {
        view_->Edit();
      }
      return true;
    default:
      return false;
  }
}

void TDBGrid::MoveRecord(int distance) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || distance == 0 || !CommitEditor()) return;
  view_->Close(false);
  if (ds->State() == dsInsert && !ds->Modified()) {
    // Nothing lies below a new record nobody typed into; leaving it upwards drops it.
    if (distance > 0) return;
    ds->Cancel();
    return;
  }
  int moved = ds->MoveBy(distance);
  if (distance > 0 && moved == 0 && ds->Eof() && (options_ & dgEditing) != 0 && !readOnly_ && ds->CanModify())
    ds->Append();
  if ((options_ & dgAlwaysShowEditor) != 0 && (options_ & dgEditing) != 0 && view_->hasFocus()) view_->Edit();
}

void TDBGrid::MoveColumn(int step, bool wrap) {
  if (visible_.empty()) return;
  int at = 0;
  for (size_t i = 0; i < visible_.size(); ++i)
    if (visible_[i] == selectedIndex_) at = static_cast<int>(i);
  int next = at + step;
  int last = static_cast<int>(visible_.size()) - 1;
  if (next < 0 || next > last) {
    if (!wrap) return;
    // Tab past the last column goes on to the next record's first column.
    MoveRecord(step);
    next = next < 0 ? last : 0;
  }
  SetSelectedIndex(visible_[static_cast<size_t>(next)]);
}

bool TDBGrid::Editing() const {
  TDataSet* ds = DataSet();
  return ds != nullptr && (ds->State() == dsEdit || ds->State() == dsInsert);
}

void TDBGrid::EditorChanged(QLineEdit* line) {
  if (syncing_ || Editing() || !link_->Active()) return;
  // The edit may be refused with a box, whose event loop runs before this
  // returns: the editor may be closed meanwhile (it is then only hidden).
  QPointer<QLineEdit> typed(line);
  bool editing = false;
  Guarded([&] { editing = link_->Edit(); });
  if (editing) return;
  // The record cannot be changed (read-only, changed or locked elsewhere,
  // which the guard has said): the cell shows the field again, nothing is kept.
  if (typed != nullptr) typed->setModified(false);
  view_->Close(true);
  Refresh();
}

void TDBGrid::CancelEdit() {
  view_->Close(true);
  TDataSet* ds = DataSet();
  if (ds != nullptr && (ds->State() == dsEdit || ds->State() == dsInsert)) ds->Cancel();
}

void TDBGrid::DeleteRecord() {
  TDataSet* ds = DataSet();
  if (ds == nullptr || readOnly_ || !ds->CanModify() || ds->IsEmpty()) return;
  if ((options_ & dgConfirmDelete) != 0 && MessageDlg("Delete record?", mtConfirmation, mbOKCancel) != mrOk) return;
  view_->Close(true);
  ds->Delete();
}

void TDBGrid::ViewCurrentChanged(int row, int column) {
  if (syncing_) return;
  Guarded([&] {
    // The record first, then the column: a column-enter handler reads the
    // record the user clicked, not the one left.
    if (link_->Active() && row != link_->ActiveRecord()) MoveRecord(row - link_->ActiveRecord());
    if (column >= 0 && column < static_cast<int>(visible_.size())) SetSelectedIndex(visible_[static_cast<size_t>(column)]);
  });
  SyncCurrent();
}

void TDBGrid::ViewFocusChanged(bool in) {
  Guarded([&] {
    if (in) {
      if (onEnter_) onEnter_();
      return;
    }
    if (onExit_) onExit_();
    TDataSet* ds = DataSet();
    if (ds == nullptr || !link_->Active()) return;
    if (!CommitEditor()) return;
    view_->Close(false);
    if ((options_ & dgCancelOnExit) != 0 && ds->State() == dsInsert && !ds->Modified()) ds->Cancel();
  });
}

void TDBGrid::ViewDoubleClicked() {
  if (onDblClick_) Guarded(onDblClick_);
}

void TDBGrid::TitleClicked(int section) {
  if (section < 0 || section >= static_cast<int>(visible_.size()) || !onTitleClick_) return;
  Guarded([&] { onTitleClick_(columns_[visible_[static_cast<size_t>(section)]]); });
}

void TDBGrid::SectionMoved(int, int oldVisual, int newVisual) {
  if (syncing_) return;
  // The columns hold the order; the header's own visual order is put back.
  syncing_ = true;
  view_->horizontalHeader()->moveSection(newVisual, oldVisual);
  syncing_ = false;
  if (oldVisual < static_cast<int>(visible_.size()) && newVisual < static_cast<int>(visible_.size()))
    columns_.Move(visible_[static_cast<size_t>(oldVisual)], visible_[static_cast<size_t>(newVisual)]);
}

void TDBGrid::SectionResized(int logical, int newSize) {
  if (syncing_ || logical >= static_cast<int>(visible_.size())) return;
  syncing_ = true;
  columns_[visible_[static_cast<size_t>(logical)]]->SetWidth(newSize);
  syncing_ = false;
}

void TDBGrid::ContextMenu(const QPoint& pos) {
  QModelIndex index = view_->indexAt(pos);
  TPopupMenu* menu = nullptr;
  if (index.isValid() && index.column() < static_cast<int>(visible_.size()))
    menu = columns_[visible_[static_cast<size_t>(index.column())]]->PopupMenu();
  if (menu == nullptr) menu = TPopupMenu::MenuOf(this);
  if (menu != nullptr) menu->Popup(this, view_->viewport()->mapToGlobal(pos));
}

bool TDBGrid::CanEditColumn(int modelColumn) const {
  if ((options_ & dgEditing) == 0 || readOnly_ || modelColumn < 0 || modelColumn >= static_cast<int>(visible_.size()))
    return false;
  TColumn* c = columns_[visible_[static_cast<size_t>(modelColumn)]];
  TField* f = c->Field();
  TDataSet* ds = DataSet();
  return f != nullptr && !c->ReadOnly() && !f->ReadOnly() && ds != nullptr && ds->CanModify();
}

QString TDBGrid::CellText(int row, int modelColumn, bool forEditing) const {
  if (!link_->Active() || row < 0 || row >= link_->RecordCount() || modelColumn < 0 ||
      modelColumn >= static_cast<int>(visible_.size()))
    return QString();
  TField* f = columns_[visible_[static_cast<size_t>(modelColumn)]]->Field();
  if (f == nullptr) return QString();
  int saved = link_->ActiveRecord();
  link_->SetActiveRecord(row);
  std::string text;
  try {
    text = forEditing ? f->Text() : f->DisplayText();
  } catch (...) {
    link_->SetActiveRecord(saved);
    throw;
  }
  link_->SetActiveRecord(saved);
  return FromAnsi(text);
}

bool TDBGrid::SetCellText(int row, int modelColumn, const QString& text) {
  return Guarded([&] {
    if (!CanEditColumn(modelColumn) || row != link_->ActiveRecord())
      throw platform::data::EDatabaseError("The cell cannot be changed");
    TField* f = columns_[visible_[static_cast<size_t>(modelColumn)]]->Field();
    std::string bytes = ToAnsi(text);
    if (!link_->Edit()) throw platform::data::EDatabaseError("The record cannot be changed");
    f->SetText(bytes);
  });
}

void TDBGrid::PaintCell(QPainter* painter, const QRect& rect, int row, int modelColumn, bool) {
  if (modelColumn >= static_cast<int>(visible_.size()) || !link_->Active() || row >= link_->RecordCount()) return;
  int dataCol = visible_[static_cast<size_t>(modelColumn)];
  TColumn* column = columns_[dataCol];
  bool current = row == link_->ActiveRecord() && (dataCol == selectedIndex_ || (options_ & dgRowSelect) != 0);
  TGridDrawState state = 0;
  if (current && (view_->hasFocus() || (options_ & dgAlwaysShowSelection) != 0)) {
    state |= gdSelected;
    if (view_->hasFocus()) state |= gdFocused;
  }
  const QPalette& pal = view_->palette();
  canvas_.painter = painter;
  canvas_.brush = (state & gdSelected) != 0 ? pal.highlight() : pal.base();
  canvas_.font = view_->font();
  canvas_.fontColor = (state & gdSelected) != 0 ? pal.highlightedText().color() : pal.text().color();
  int saved = link_->ActiveRecord();
  link_->SetActiveRecord(row);
  painter->save();
  Guarded([&] {
    if (onDrawColumnCell_) {
      onDrawColumnCell_(rect, dataCol, column, state);
    } else {
      DefaultDrawColumnCell(rect, dataCol, column, state);
    }
  });
  painter->restore();
  link_->SetActiveRecord(saved);
  canvas_.painter = nullptr;
}

void TDBGrid::DefaultDrawColumnCell(const QRect& rect, int, TColumn* column, TGridDrawState) {
  QPainter* p = canvas_.painter;
  if (p == nullptr) return;
  p->fillRect(rect, canvas_.brush);
  TField* f = column != nullptr ? column->Field() : nullptr;
  if (f == nullptr) return;
  QString text = FromAnsi(f->DisplayText());
  p->setFont(canvas_.font);
  p->setPen(canvas_.fontColor);
  QRect r = rect.adjusted(2, 0, -2, 0);
  p->drawText(r, static_cast<int>(column->Alignment()), p->fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
}

// ---- The model ----

int TDBGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int TDBGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ || index.column() >= columns_) return QVariant();
  try {
    switch (role) {
      case Qt::DisplayRole: return grid_->CellText(index.row(), index.column(), false);
      case Qt::EditRole: return grid_->CellText(index.row(), index.column(), true);
      case Qt::TextAlignmentRole:
        return static_cast<int>(grid_->Columns()[grid_->VisibleColumns()[static_cast<size_t>(index.column())]]->Alignment());
      default: return QVariant();
    }
  } catch (...) {
    return QVariant();
  }
}

bool TDBGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || index.row() >= rows_ || index.column() >= columns_) return false;
  return grid_->SetCellText(index.row(), index.column(), value.toString());
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= columns_) return QVariant();
    TColumn* c = grid_->Columns()[grid_->VisibleColumns()[static_cast<size_t>(section)]];
    switch (role) {
      case Qt::DisplayRole: return c->TitleCaption();
      case Qt::FontRole: return c->TitleFont();
      case Qt::ForegroundRole: return QBrush(c->TitleColor());
      case Qt::TextAlignmentRole: return static_cast<int>(c->TitleAlignment());
      default: return QVariant();
    }
  }
  if (role != Qt::DisplayRole || section < 0 || section >= rows_) return QVariant();
  TDataSet* ds = grid_->DataSet();
  if (ds == nullptr || section != grid_->link_->ActiveRecord()) return QString();
  if (ds->State() == dsInsert) return QStringLiteral("*");
  if (ds->State() == dsEdit) return QStringLiteral("I");
  return QString(QChar(0x25B6));
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (grid_->CanEditColumn(index.column())) f |= Qt::ItemIsEditable;
  return f;
}

void TDBGridModel::Refresh(int rows, int columns) {
  if (rows != rows_ || columns != columns_) {
    beginResetModel();
    rows_ = rows;
    columns_ = columns;
    endResetModel();
    return;
  }
  if (rows_ > 0 && columns_ > 0) {
    emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
    emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
  }
  if (columns_ > 0) emit headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
}

void TDBGridModel::RefreshRow(int row) {
  if (row < 0 || row >= rows_ || columns_ == 0) return;
  emit dataChanged(index(row, 0), index(row, columns_ - 1));
  emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
}

}  // namespace desktop::ui
