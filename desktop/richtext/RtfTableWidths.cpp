/*
 * Keeps a table's RTF cell boundaries in a custom format property and derives Qt column widths
 * from them. SetCellBoundaries always stores the list, but sets percentage width constraints only
 * when the boundaries are positive and strictly rising. CellBoundaries reads the list back, and
 * falls back to equal columns when the count is wrong, the values don't rise or the row is wider
 * than kMaxRowTwips.
 */
#include "desktop/richtext/RtfTableWidths.h"

#include <QList>
#include <QVariant>

namespace desktop::richtext {

namespace {
constexpr int kBoundariesProperty = QTextFormat::UserProperty + 0x5254;
constexpr int kDefaultRowTwips = 9360;
constexpr int kMaxRowTwips = 31680;  // 22 inches, the widest row the reader takes
}  // namespace

void SetCellBoundaries(QTextTableFormat& format, const std::vector<int>& boundaries) {
  QList<int> stored(boundaries.begin(), boundaries.end());
  format.setProperty(kBoundariesProperty, QVariant::fromValue(stored));
  if (boundaries.empty()) return;
  bool rising = boundaries.front() > 0;
  for (size_t i = 1; i < boundaries.size(); ++i) rising = rising && boundaries[i] > boundaries[i - 1];
  if (!rising) return;
  QList<QTextLength> widths;
  int previous = 0;
  const double total = boundaries.back();
  for (int boundary : boundaries) {
    // Each column takes its share of the last boundary: boundaries 1440 and 4320 give 33.3% and
    // 66.7%.
    widths.append(QTextLength(QTextLength::PercentageLength, 100.0 * (boundary - previous) / total));
    previous = boundary;
  }
  format.setColumnWidthConstraints(widths);
}

std::vector<int> CellBoundaries(const QTextTableFormat& format, int columns) {
  const QList<int> stored = format.property(kBoundariesProperty).value<QList<int>>();
  if (stored.size() == columns && columns > 0) {
    bool rising = stored.front() > 0;
    for (qsizetype i = 1; i < stored.size(); ++i) rising = rising && stored[i] > stored[i - 1];
    if (rising && stored.back() <= kMaxRowTwips) return std::vector<int>(stored.begin(), stored.end());
  }
  std::vector<int> result;
  // For 3 columns this gives 3120, 6240 and 9360; the last boundary is always exactly 9360.
  for (int c = 1; c <= columns; ++c) result.push_back(kDefaultRowTwips * c / columns);
  return result;
}

bool HasColumnWidths(const QTextTableFormat& format) { return !format.columnWidthConstraints().isEmpty(); }

}  // namespace desktop::richtext
