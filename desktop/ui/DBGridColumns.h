// The columns of a data grid. A column shows one field, named by FieldName
// (or, for a grid whose columns were never customised, one column per
// visible field in the dataset's order). Titles, widths, visibility,
// read-only state, alignment, title font and a popup menu are per column;
// what a column leaves unset comes from its field.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace platform::data {
class TField;
}

namespace desktop::ui {

class TDBGrid;
class TDBGridColumns;
class TPopupMenu;

class TColumn {
 public:
  explicit TColumn(TDBGridColumns* owner) : owner_(owner) {}

  const QString& FieldName() const { return fieldName_; }
  void SetFieldName(const QString& name);
  // The field of the grid's dataset with that name, or null (closed dataset, no such field).
  platform::data::TField* Field() const;
  // Position among the grid's columns.
  int Index() const;

  // The title text: the caption when set, else the field name.
  QString TitleCaption() const;
  void SetTitleCaption(const QString& caption);
  // The title font (the grid's font unless set).
  QFont TitleFont() const;
  void SetTitleFont(const QFont& font);
  // The title's text colour (the grid's text colour unless set).
  QColor TitleColor() const;
  void SetTitleColor(const QColor& color);
  Qt::Alignment TitleAlignment() const { return titleAlignment_; }
  void SetTitleAlignment(Qt::Alignment a);

  // Pixels; the field's display width in characters when never set.
  int Width() const;
  void SetWidth(int width);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  // A read-only column (or field) cannot be edited in the grid.
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  // Numbers align right, other fields left, unless set.
  Qt::Alignment Alignment() const;
  void SetAlignment(Qt::Alignment a);
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* menu) { popupMenu_ = menu; }
  // Values the cell's editor offers in a drop-down list; the user may still
  // type any other text. Empty: a plain editor.
  const QStringList& PickList() const { return pickList_; }
  void SetPickList(const QStringList& values) { pickList_ = values; }

 private:
  friend class TDBGridColumns;
  void Changed();

  TDBGridColumns* owner_;
  QString fieldName_;
  QString titleCaption_;
  std::optional<QFont> titleFont_;
  std::optional<QColor> titleColor_;
  Qt::Alignment titleAlignment_ = Qt::AlignLeft | Qt::AlignVCenter;
  int width_ = -1;
  bool visible_ = true;
  bool readOnly_ = false;
  std::optional<Qt::Alignment> alignment_;
  TPopupMenu* popupMenu_ = nullptr;
  QStringList pickList_;
};

enum TDBGridColumnsState { csDefault, csCustomized };

class TDBGridColumns {
 public:
  explicit TDBGridColumns(TDBGrid* grid) : grid_(grid) {}

  TDBGrid* Grid() const { return grid_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TColumn* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  TColumn* operator[](int index) const { return Items(index); }
  // Adds a column at the end; the grid's columns are then customised.
  TColumn* Add();
  void Clear();
  // Moves a column to another position.
  void Move(int from, int to);
  // The first column showing the field (case-insensitive), or null.
  TColumn* ColumnOf(const QString& fieldName) const;
  // csDefault: built from the dataset's visible fields whenever it opens or
  // its fields change. Setting csDefault rebuilds them now.
  TDBGridColumnsState State() const { return state_; }
  void SetState(TDBGridColumnsState state);
  // Rebuilds default columns from the dataset's visible fields.
  void RebuildDefault();

 private:
  friend class TColumn;
  TDBGrid* grid_;
  std::vector<std::unique_ptr<TColumn>> items_;
  TDBGridColumnsState state_ = csDefault;
};

}  // namespace desktop::ui
