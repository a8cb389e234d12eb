/*
 * Paints a data grid's cells with a stripe brush on odd record numbers. This happens either from a
 * caller's own draw handler or through a handler installed on the grid, which asks for the colour
 * afresh at each cell.
 */
#include "desktop/ui/GridStriping.h"

#include "platform/data/DataSet.h"

namespace desktop::ui {

void DrawStripedCell(TDBGrid& grid, const QColor& stripe, const QRect& rect, int dataCol, TColumn* column,
                     TGridDrawState state) {
  platform::data::TDataSet* ds = grid.DataSet();
  if (ds != nullptr && ds->RecNo() % 2 == 1) grid.Canvas().brush = stripe;
  grid.DefaultDrawColumnCell(rect, dataCol, column, state);
}

void StripeOddRows(TDBGrid& grid, std::function<QColor()> stripe) {
  TDBGrid* g = &grid;
  grid.SetOnDrawColumnCell(
      [g, stripe = std::move(stripe)](const QRect& rect, int dataCol, TColumn* column, TGridDrawState state) {
        DrawStripedCell(*g, stripe(), rect, dataCol, column, state);
      });
}

}  // namespace desktop::ui
