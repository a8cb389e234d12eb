// TDBGrid: a grid of the records of a data source.
//
// The grid never holds more than its data link's window of records: one
// buffer per visible row. Rows are read by switching the link's active
// record to the row (never by moving the dataset's cursor), so drawing a row
// makes that row the dataset's active record for the time of the drawing
// (OnDrawColumnCell sees its RecNo). The grid's own vertical scroll bar maps
// to the dataset's RecNo and RecordCount; clicks, keys and the scroll bar
// move the cursor through MoveBy, First, Last and RecNo.
//
// Keys: Up/Down/PgUp/PgDn move by records (Down past the last record appends
// when editing is allowed); Ctrl+Home/Ctrl+End go to the first/last record;
// Left/Right (and Tab/Shift+Tab with dgTabs) change the column; F2 or typing
// edits the cell; Esc cancels the record's edit; Insert inserts; Ctrl+Delete
// deletes (asking "Delete record?" first with dgConfirmDelete). With
// dgCancelOnExit an inserted record nobody typed into is cancelled when the
// grid loses the focus. Every handler runs guarded.
#pragma once

#include <QAbstractTableModel>
#include <QBrush>
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "desktop/ui/DBGridColumns.h"

class QKeyEvent;
class QLineEdit;
class QPainter;
class QScrollBar;
class QTableView;

namespace platform::data {
class TDataSet;
class TDataSource;
class TField;
}  // namespace platform::data

namespace desktop::ui {

class TDBGridLink;
class TDBGridModel;
class TDBGridView;

enum TDBGridOption : unsigned {
  dgEditing = 1u << 0,
  dgAlwaysShowEditor = 1u << 1,
  dgTitles = 1u << 2,
  dgIndicator = 1u << 3,
  dgColumnResize = 1u << 4,  // columns can be sized and moved
  dgColLines = 1u << 5,
  dgRowLines = 1u << 6,
  dgTabs = 1u << 7,
  dgRowSelect = 1u << 8,
  dgAlwaysShowSelection = 1u << 9,
  dgConfirmDelete = 1u << 10,
  dgCancelOnExit = 1u << 11,
};
using TDBGridOptions = unsigned;
inline constexpr TDBGridOptions dgDefaultOptions = dgEditing | dgTitles | dgIndicator | dgColumnResize |
                                                  dgColLines | dgRowLines | dgTabs | dgConfirmDelete |
                                                  dgCancelOnExit;

enum TGridDrawStateBit : unsigned { gdSelected = 1u << 0, gdFocused = 1u << 1, gdFixed = 1u << 2 };
using TGridDrawState = unsigned;

// What a cell is drawn with: the drawing handler may change the brush (the
// cell's background), the font and the font colour before the default drawing.
struct TGridCanvas {
  QPainter* painter = nullptr;
  QBrush brush;
  QFont font;
  QColor fontColor;
};

class TDBGrid : public QWidget {
  Q_OBJECT

 public:
  using TColumnEvent = std::function<void(TColumn* column)>;
  using TNotifyEvent = std::function<void()>;
  using TKeyEvent = std::function<void(int& key, Qt::KeyboardModifiers shift)>;
  using TKeyPressEvent = std::function<void(QChar& key)>;
  using TDrawColumnCellEvent =
      std::function<void(const QRect& rect, int dataCol, TColumn* column, TGridDrawState state)>;

  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  platform::data::TDataSource* DataSource() const;
  void SetDataSource(platform::data::TDataSource* source);
  // The linked dataset, or null.
  platform::data::TDataSet* DataSet() const;

  TDBGridColumns& Columns() { return columns_; }
  TDBGridOptions Options() const { return options_; }
  void SetOptions(TDBGridOptions options);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);

  // The current column (index into Columns), its column and field.
  int SelectedIndex() const { return selectedIndex_; }
  void SetSelectedIndex(int index);
  TColumn* SelectedColumn() const;
  platform::data::TField* SelectedField() const;

  // Rows the grid shows (the link's buffer count).
  int VisibleRowCount() const;
  // The canvas of the cell being drawn (valid inside OnDrawColumnCell).
  TGridCanvas& Canvas() { return canvas_; }
  // Fills the cell with the canvas brush and writes its text in the canvas font.
  void DefaultDrawColumnCell(const QRect& rect, int dataCol, TColumn* column, TGridDrawState state);

  // Parts for tests and for the program's own wiring.
  QTableView* View() const;
  QScrollBar* RecordScrollBar() const { return scrollBar_; }
  QAbstractTableModel* Model() const;

  void SetOnTitleClick(TColumnEvent e) { onTitleClick_ = std::move(e); }
  void SetOnColEnter(TNotifyEvent e) { onColEnter_ = std::move(e); }
  void SetOnColExit(TNotifyEvent e) { onColExit_ = std::move(e); }
  void SetOnCellClick(TColumnEvent e) { onCellClick_ = std::move(e); }
  void SetOnDblClick(TNotifyEvent e) { onDblClick_ = std::move(e); }
  void SetOnKeyDown(TKeyEvent e) { onKeyDown_ = std::move(e); }
  // A key press (typed character); setting it to a null QChar swallows it.
  void SetOnKeyPress(TKeyPressEvent e) { onKeyPress_ = std::move(e); }
  void SetOnDrawColumnCell(TDrawColumnCellEvent e) { onDrawColumnCell_ = std::move(e); }
  void SetOnEnter(TNotifyEvent e) { onEnter_ = std::move(e); }
  void SetOnExit(TNotifyEvent e) { onExit_ = std::move(e); }

  // Told by the columns when they change.
  void ColumnsChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TDBGridLink;
  friend class TDBGridModel;
  friend class TDBGridView;
  friend class TDBGridDelegate;

  // Link events.
  void LinkActiveChanged();
  void LinkDataChanged();
  void LinkRecordChanged();
  void LinkUpdateData();

  // The visible columns (model column -> Columns index).
  const std::vector<int>& VisibleColumns() const { return visible_; }
  void RebuildVisible();
  void Refresh();
  void SyncCurrent();
  void UpdateScrollBar();
  void UpdateRowCount();
  void ScrollAction(int action);
  // Key handling (the grid's events first, then navigation); answers
  // whether the key was used. `fromEditor`: the cell editor is open.
  bool HandleKey(QKeyEvent* event, bool fromEditor);
  void ViewCurrentChanged(int row, int column);
  void ViewFocusChanged(bool in);
  void ViewDoubleClicked();
  void TitleClicked(int section);
  void SectionMoved(int logical, int oldVisual, int newVisual);
  void SectionResized(int logical, int newSize);
  void ContextMenu(const QPoint& pos);
  void MoveRecord(int distance);
  void MoveColumn(int step, bool wrap);
  void CancelEdit();
  // The dataset is in the edit or insert state.
  bool Editing() const;
  // The cell editor's text was changed by the user: starts the record's edit.
  void EditorChanged(QLineEdit* line);
  void DeleteRecord();
  bool CanEditColumn(int modelColumn) const;
  // Writes an open cell editor into its field; false when that failed.
  bool CommitEditor();
  void PaintCell(QPainter* painter, const QRect& rect, int row, int modelColumn, bool selected);
  // Text of a cell (switching the active record to the row).
  QString CellText(int row, int modelColumn, bool forEditing) const;
  bool SetCellText(int row, int modelColumn, const QString& text);

  TDBGridColumns columns_;
  std::unique_ptr<TDBGridLink> link_;
  TDBGridModel* model_;
  TDBGridView* view_;
  QScrollBar* scrollBar_;
  TDBGridOptions options_ = dgDefaultOptions;
  bool readOnly_ = false;
  int selectedIndex_ = 0;
  bool syncing_ = false;
  bool entered_ = false;  // the focus is in the grid (as far as its window goes)
  std::vector<int> visible_;
  TGridCanvas canvas_;
  TColumnEvent onTitleClick_, onCellClick_;
  TNotifyEvent onColEnter_, onColExit_, onDblClick_, onEnter_, onExit_;
  TKeyEvent onKeyDown_;
  TKeyPressEvent onKeyPress_;
  TDrawColumnCellEvent onDrawColumnCell_;
};

// The item model over the link's window: rows are the window's records,
// columns the grid's visible columns. Counts change only through resets.
class TDBGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TDBGridModel(TDBGrid* grid) : QAbstractTableModel(grid), grid_(grid) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Takes the new counts (a reset when they changed), else refreshes every cell.
  void Refresh(int rows, int columns);
  void RefreshRow(int row);

 private:
  TDBGrid* grid_;
  int rows_ = 0;
  int columns_ = 0;
};

}  // namespace desktop::ui
