/*
 * Each grid column keeps its own settings and falls back to derived values while a setting is
 * unset: the field's display width and type, the grid's font and palette. Every setter ends in
 * Changed, which reports to the owning grid's ColumnsChanged. The collection stays in csDefault,
 * one column per visible field of the active dataset, until Add marks it csCustomized.
 */
#include "desktop/ui/DBGridColumns.h"

#include <QFontMetrics>
#include <QPalette>

#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/TextCodec.h"

namespace desktop::ui {

using platform::data::TDataSet;
using platform::data::TField;

void TColumn::SetFieldName(const QString& name) {
  fieldName_ = name;
  Changed();
}

// Null when there is no dataset, the name is empty, or the name cannot be converted by TryToAnsi.
TField* TColumn::Field() const {
  TDataSet* ds = owner_->Grid()->DataSet();
  if (ds == nullptr || fieldName_.isEmpty()) return nullptr;
  std::optional<std::string> name = TryToAnsi(fieldName_);
  return name ? ds->FindField(*name) : nullptr;
}

// Linear search of the owner's list; -1 when the column is not in it.
int TColumn::Index() const {
  for (int i = 0; i < owner_->Count(); ++i)
    if (owner_->Items(i) == this) return i;
  return -1;
}

QString TColumn::TitleCaption() const { return titleCaption_.isEmpty() ? fieldName_ : titleCaption_; }

void TColumn::SetTitleCaption(const QString& caption) {
  titleCaption_ = caption;
  Changed();
}

QColor TColumn::TitleColor() const {
  return titleColor_ ? *titleColor_ : owner_->Grid()->palette().color(QPalette::WindowText);
}

void TColumn::SetTitleColor(const QColor& color) {
  titleColor_ = color;
  Changed();
}

QFont TColumn::TitleFont() const { return titleFont_ ? *titleFont_ : owner_->Grid()->font(); }

void TColumn::SetTitleFont(const QFont& font) {
  titleFont_ = font;
  Changed();
}

void TColumn::SetTitleAlignment(Qt::Alignment a) {
  titleAlignment_ = a;
  Changed();
}

// A negative width means automatic: the advance of '0' times the field's DisplayWidth (10 without
// a field, clamped to 1..64) plus 4, but at least the caption's width plus 8. With a '0' advance
// of 7, DisplayWidth 10 and a caption 50 wide: max(74, 58) = 74.
int TColumn::Width() const {
  if (width_ >= 0) return width_;
  QFontMetrics fm(owner_->Grid()->font());
  TField* f = Field();
  int chars = f != nullptr ? f->DisplayWidth() : 10;
  int text = fm.horizontalAdvance(QLatin1Char('0')) * std::min(std::max(chars, 1), 64) + 4;
  return std::max(text, fm.horizontalAdvance(TitleCaption()) + 8);
}

void TColumn::SetWidth(int width) {
  width_ = width;
  Changed();
}

void TColumn::SetVisible(bool value) {
  visible_ = value;
  Changed();
}

// Without an explicit alignment, integer, float, currency and BCD fields are right-aligned.
Qt::Alignment TColumn::Alignment() const {
  if (alignment_) return *alignment_;
  TField* f = Field();
  if (f != nullptr) {
    switch (f->DataType()) {
      case platform::data::ftSmallint:
      case platform::data::ftInteger:
      case platform::data::ftWord:
      case platform::data::ftFloat:
      case platform::data::ftCurrency:
      case platform::data::ftBCD:
      case platform::data::ftAutoInc:
      case platform::data::ftLargeint:
        return Qt::AlignRight | Qt::AlignVCenter;
      default:
        break;
    }
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

void TColumn::SetAlignment(Qt::Alignment a) {
  alignment_ = a;
  Changed();
}

void TColumn::Changed() { owner_->Grid()->ColumnsChanged(); }

TColumn* TDBGridColumns::Add() {
  // Marks the list customized, so RebuildDefault no longer replaces it.
  state_ = csCustomized;
  items_.push_back(std::make_unique<TColumn>(this));
  grid_->ColumnsChanged();
  return items_.back().get();
}

// The state is left unchanged.
void TDBGridColumns::Clear() {
  items_.clear();
  grid_->ColumnsChanged();
}

void TDBGridColumns::Move(int from, int to) {
  // After the erase the insert lands in the shortened list, so the column ends up at index `to`.
  if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
  auto column = std::move(items_[static_cast<size_t>(from)]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(column));
  grid_->ColumnsChanged();
}

TColumn* TDBGridColumns::ColumnOf(const QString& fieldName) const {
  // The first case-insensitive match wins.
  for (const auto& c : items_)
    if (c->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0) return c.get();
  return nullptr;
}

void TDBGridColumns::SetState(TDBGridColumnsState state) {
  state_ = state;
  if (state == csDefault) RebuildDefault();
}

void TDBGridColumns::RebuildDefault() {
  // Does nothing for customized lists.
  if (state_ != csDefault) return;
  items_.clear();
  TDataSet* ds = grid_->DataSet();
  if (ds != nullptr && ds->Active()) {
    for (int i = 0; i < ds->FieldCount(); ++i) {
      TField* f = ds->Fields()[i];
      if (!f->Visible()) continue;
      items_.push_back(std::make_unique<TColumn>(this));
      // Sets the name directly, skipping Changed, so the grid is told only once below, even when
      // the list stays empty.
      items_.back()->fieldName_ = FromAnsi(f->FieldName());
    }
  }
  grid_->ColumnsChanged();
}

}  // namespace desktop::ui
