// Striped grid rows: a grid's odd records (record number 1, 3, 5, ...) are
// drawn on a stripe colour, the even ones on the grid's own background.
// The colour is asked for at every cell, so a changed scheme shows at the
// next drawing without touching the grid again.
#pragma once

#include <QColor>
#include <functional>

#include "desktop/ui/DBGrid.h"

namespace desktop::ui {

// Installs the striping as `grid`'s cell-drawing handler (replacing any
// other). `stripe` answers the colour of the odd rows.
void StripeOddRows(TDBGrid& grid, std::function<QColor()> stripe);

// The striping step for a handler of its own: sets the canvas brush to
// `stripe` when the record being drawn is odd (whatever the cell's state,
// so a selected cell of an odd row keeps the stripe) and draws the cell
// in the default way.
void DrawStripedCell(TDBGrid& grid, const QColor& stripe, const QRect& rect, int dataCol, TColumn* column,
                     TGridDrawState state);

}  // namespace desktop::ui
