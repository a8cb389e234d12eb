// A table keeps the cell boundaries it was read with (\cellx, in twips) so
// that writing it again gives the same row definition; the column widths Qt
// lays out with are derived from them.
#pragma once

#include <QTextTableFormat>

#include <vector>

namespace desktop::richtext {

// Stores the boundaries and sets the column widths as shares of the row.
void SetCellBoundaries(QTextTableFormat& format, const std::vector<int>& boundaries);
// The stored boundaries when there is one per column and they rise within
// the widest row; otherwise equal columns over 6.5 inches (9360 twips).
std::vector<int> CellBoundaries(const QTextTableFormat& format, int columns);
// False for a table that lays its columns out by their content.
bool HasColumnWidths(const QTextTableFormat& format);

}  // namespace desktop::richtext
