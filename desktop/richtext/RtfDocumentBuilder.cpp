#include "desktop/richtext/RtfDocumentBuilder.h"

#include "desktop/richtext/RtfTableWidths.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

#include <algorithm>

namespace desktop::richtext {

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Removes what QTextCursor::insertText would read as structure.
void Sanitize(QString& text) {
  QChar* data = text.data();
  const qsizetype n = text.size();
  qsizetype out = 0;
  for (qsizetype i = 0; i < n; ++i) {
    char16_t c = data[i].unicode();
    if ((c < 0x20 && c != u'\t') || c == 0x2029 || c == 0xFFFC || c == 0xFDD0 || c == 0xFDD1 ||
        c == 0xFEFF) {
      continue;
    }
    if (IsHighSurrogate(c)) {
      if (i + 1 < n && IsLowSurrogate(data[i + 1].unicode())) {
        data[out++] = data[i];
        data[out++] = data[i + 1];
        ++i;
        continue;
      }
      c = 0xFFFD;
    } else if (IsLowSurrogate(c)) {
      c = 0xFFFD;
    }
    data[out++] = QChar(c);
  }
  text.truncate(out);
}

}  // namespace

TRtfDocumentBuilder::TRtfDocumentBuilder(QTextDocument& document) : document(document) {
  document.clear();
  cursor = QTextCursor(&document);
}

void TRtfDocumentBuilder::Do(TStep step) {
  if (!tableOpen) {
    Apply(step, nullptr);
    return;
  }
  if (std::holds_alternative<TCellStep>(step)) cellSteps.push_back(tableSteps.size());
  tableSteps.push_back(std::move(step));
}

void TRtfDocumentBuilder::Apply(const TStep& step, QTextTable* table) {
  if (const auto* cell = std::get_if<TCellStep>(&step)) {
    cursor = table->cellAt(cell->row, cell->column).firstCursorPosition();
    EndRunningLists();
  } else if (const auto* start = std::get_if<TParagraphStep>(&step)) {
    if (start->newBlock) {
      cursor.insertBlock(start->block, start->chars);
    } else {
      cursor.setBlockFormat(start->block);
      cursor.setBlockCharFormat(start->chars);
    }
  } else if (const auto* block = std::get_if<TBlockFormatStep>(&step)) {
    cursor.setBlockFormat(block->block);
  } else if (const auto* text = std::get_if<TTextStep>(&step)) {
    cursor.insertText(text->text, text->format);
  } else if (const auto* image = std::get_if<TImageStep>(&step)) {
    cursor.insertImage(image->format);
  } else if (const auto* list = std::get_if<TListStep>(&step)) {
    ApplyList(*list->paragraph);
  } else if (std::holds_alternative<TEndListsStep>(step)) {
    EndRunningLists();
  }
}

void TRtfDocumentBuilder::StartParagraph(const QTextCharFormat& format, const TParagraphFormat& paragraph) {
  if (paragraphStarted) return;
  if (tableOpen && !paragraph.inTable) LeaveTable();
  if (paragraph.inTable) EnterCell();
  Do(TParagraphStep{paragraph.block, format, needBlock});
  needBlock = false;
  if (paragraph.isListItem) {
    Do(TListStep{std::make_unique<const TParagraphFormat>(paragraph)});
  } else if (!paragraph.listContinues) {
    Do(TEndListsStep{});
  }
  paragraphStarted = true;
  paragraphDirty = false;
  pageBreakAfter = false;
}

void TRtfDocumentBuilder::ApplyBlockFormat(const TParagraphFormat& paragraph) {
  QTextBlockFormat block = paragraph.block;
  if (pageBreakAfter) {
    block.setPageBreakPolicy(block.pageBreakPolicy() | QTextFormat::PageBreak_AlwaysAfter);
  }
  Do(TBlockFormatStep{block});
}

void TRtfDocumentBuilder::EndRunningLists() {
  for (auto it = openLists.begin(); it != openLists.end();) {
    it = std::get<0>(it->first) ? std::next(it) : openLists.erase(it);
  }
}

QString ListNumberText(QTextListFormat::Style style, int n) {
  QString text;
  switch (style) {
    case QTextListFormat::ListLowerAlpha:
    case QTextListFormat::ListUpperAlpha: {
      const char16_t base = style == QTextListFormat::ListLowerAlpha ? u'a' : u'A';
      for (int v = n; v > 0; v = (v - 1) / 26) text.prepend(QChar(static_cast<char16_t>(base + (v - 1) % 26)));
      break;
    }
    case QTextListFormat::ListLowerRoman:
    case QTextListFormat::ListUpperRoman: {
      static const std::pair<int, const char*> numerals[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                             {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                             {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                             {1, "i"}};
      int v = std::clamp(n, 1, 3999);
      for (const auto& [value, numeral] : numerals) {
        for (; v >= value; v -= value) text += QLatin1String(numeral);
      }
      if (style == QTextListFormat::ListUpperRoman) text = text.toUpper();
      break;
    }
    default: text = QString::number(n); break;
  }
  return text;
}

// The number of the current item of an outer level, for a label that shows
// it ("2.1."): 1 when that level has no item open.
QString TRtfDocumentBuilder::OuterNumber(bool numbersOn, int key, int level) const {
  const auto found = openLists.find({numbersOn, key, level});
  if (found == openLists.end() || !found->second || found->second->count() == 0) return QStringLiteral("1");
  const QTextList* list = found->second;
  const QVariant start = list->format().property(kListStartProperty);
  return ListNumberText(list->format().style(), (start.isValid() ? start.toInt() : 1) + list->count() - 1);
}

void TRtfDocumentBuilder::ApplyList(const TParagraphFormat& paragraph) {
  // A block joins one list only: moving it to another would delete a list
  // it was the last item of.
  if (cursor.block().textList()) return;
  const bool numbersOn = paragraph.listNumbersOn;
  const int key = paragraph.listKey;
  for (auto it = openLists.upper_bound({numbersOn, key, paragraph.listLevel});
       it != openLists.end() && std::get<0>(it->first) == numbersOn && std::get<1>(it->first) == key;) {
    it = openLists.erase(it);
  }
  QPointer<QTextList>& list = openLists[{numbersOn, key, paragraph.listLevel}];
  if (list && list->format().style() == paragraph.listStyle) {
    list->add(cursor.block());
    return;
  }
  QTextListFormat format;
  format.setStyle(paragraph.listStyle);
  format.setIndent(paragraph.listLevel + 1);
  if (!paragraph.levelText.isEmpty()) {
    // Qt shows prefix, number, suffix: the outer levels' numbers go into the
    // prefix, or the suffix where the label puts them after the item's own
    // number ("1.2."), as they stand now (a new list begins under each outer
    // item).
    QString prefix;
    QString suffix;
    bool own = false;
    for (const QChar c : paragraph.levelText) {
      const int level = c.unicode();
      if (level > 8) {
        (own ? suffix : prefix) += c;
      } else if (level == paragraph.listLevel) {
        own = true;
      } else if (level < paragraph.listLevel) {
        (own ? suffix : prefix) += OuterNumber(numbersOn, key, level);
      }
    }
    format.setNumberPrefix(prefix);
    format.setNumberSuffix(suffix);
  }
  if (paragraph.listStart != 1) {
    format.setProperty(kListStartProperty, paragraph.listStart);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    format.setStart(paragraph.listStart);
#endif
  }
  list = cursor.createList(format);
}

void TRtfDocumentBuilder::AddText(QString text, const QTextCharFormat& format,
                                  const TParagraphFormat& paragraph) {
  Sanitize(text);
  if (text.isEmpty()) return;
  StartParagraph(format, paragraph);
  Do(TTextStep{std::move(text), format});
}

void TRtfDocumentBuilder::AddImage(const QTextImageFormat& format, const TParagraphFormat& paragraph) {
  StartParagraph(format, paragraph);
  Do(TImageStep{format});
}

void TRtfDocumentBuilder::EndParagraph(const QTextCharFormat& format, const TParagraphFormat& paragraph,
                                       bool breakAfter) {
  StartParagraph(format, paragraph);
  if (breakAfter) pageBreakAfter = true;
  if (paragraphDirty || pageBreakAfter) ApplyBlockFormat(paragraph);
  paragraphStarted = false;
  paragraphDirty = false;
  pageBreakAfter = false;
  needBlock = true;
}

void TRtfDocumentBuilder::EndParagraphOutsideTable(const QTextCharFormat& format,
                                                   const TParagraphFormat& paragraph) {
  if (paragraphStarted && !tableOpen) EndParagraph(format, paragraph, false);
}

void TRtfDocumentBuilder::AddCellBoundary(int twips) {
  if (static_cast<int>(cellBoundaries.size()) < kMaxTableColumns) cellBoundaries.push_back(twips);
}

namespace {

// Boundaries this close are one: rows that should line up often differ by a
// few twips of rounding.
constexpr int kSameBoundaryTwips = 20;
// A column past the grid's last boundary, for cells a row has beyond its
// boundaries.
constexpr int kExtraColumnTwips = 1440;
// Splitting a column and merging cells each cost time in proportion to the
// table's size: a table splits columns, and then merges cells, while their
// count times its cells stays below this. Beyond it a boundary falls on the
// nearest column and cells stay unmerged.
constexpr int64_t kTableWork = 1'000'000;

bool Rising(const std::vector<int>& boundaries) {
  if (boundaries.empty() || boundaries.front() <= 0) return false;
  for (size_t i = 1; i < boundaries.size(); ++i) {
    if (boundaries[i] <= boundaries[i - 1]) return false;
  }
  return true;
}

}  // namespace

void TRtfDocumentBuilder::EnterCell() {
  if (!tableOpen) {
    onGrid = Rising(cellBoundaries);
    grid = onGrid ? cellBoundaries : std::vector<int>{};
    spans.clear();
    rowEnds.clear();
    splitWork = 0;
    tableColumns = std::clamp(std::max(static_cast<int>(cellBoundaries.size()), cellIndex + 1), 1,
                              kMaxTableColumns);
    tableFormat = QTextTableFormat();
    tableFormat.setBorder(1);
    tableFormat.setCellPadding(2);
    tableFormat.setCellSpacing(0);
    tableFormat.setBorderCollapse(true);
    widthsUnset = rowWidthsUnset;
    if (!widthsUnset) SetCellBoundaries(tableFormat, cellBoundaries);
    // No column widths yet: the grid's are set when the table is whole. A
    // table can have more cells than its first row has boundaries, and Qt
    // (6.4) writes beyond a width list shorter than the table's columns
    // when it adds one.
    tableFormat.clearColumnWidthConstraints();
    tableOpen = true;
    while (onGrid && static_cast<int>(grid.size()) < tableColumns) {
      grid.push_back(grid.back() + kExtraColumnTwips);
    }
    EndRunningLists();
    tableRow = 0;
    cursorRow = -1;  // the first cell is entered below like any other
    cursorColumn = -1;
    rowEnded = false;
    needBlock = false;
    LayOutRow();
  }
  if (rowEnded) {
    ++tableRow;
    cellIndex = 0;
    rowEnded = false;
    LayOutRow();
  }
  const auto [column, span] = CellColumns(cellIndex);
  if (column + span > tableColumns) AppendColumns(column + span - tableColumns);
  if (cursorRow != tableRow || cursorColumn != column) {
    // Cells are merged when the table is whole: Qt (6.4) can corrupt the
    // document when columns change after a merge.
    if (span > 1) spans.push_back({tableRow, column, span});
    if (static_cast<int>(rowEnds.size()) <= tableRow) rowEnds.resize(static_cast<size_t>(tableRow) + 1, 0);
    rowEnds[static_cast<size_t>(tableRow)] = std::max(rowEnds[static_cast<size_t>(tableRow)], column + span);
    Do(TCellStep{tableRow, column});
    cursorRow = tableRow;
    cursorColumn = column;
    needBlock = false;
  }
}

// Maps the cells of the row that begins to grid columns, adding to the grid
// the boundaries it lacks.
void TRtfDocumentBuilder::LayOutRow() {
  rowCells.clear();
  if (!onGrid || !Rising(cellBoundaries)) return;  // cells take columns in turn
  int first = 0;
  for (int boundary : cellBoundaries) {
    const int last = BoundaryColumn(boundary);
    if (last < first) continue;  // the boundary fell on one before it
    rowCells.emplace_back(first, last - first + 1);
    first = last + 1;
  }
}

// The grid column a boundary ends, splitting a column or adding one when no
// boundary of the grid lies close to it (and the table may still grow).
int TRtfDocumentBuilder::BoundaryColumn(int twips) {
  const auto above = std::lower_bound(grid.begin(), grid.end(), twips);
  int nearest = -1;
  int distance = 0;
  if (above != grid.end()) {
    nearest = static_cast<int>(above - grid.begin());
    distance = *above - twips;
  }
  if (above != grid.begin() && (nearest < 0 || twips - *(above - 1) < distance)) {
    nearest = static_cast<int>(above - grid.begin()) - 1;
    distance = twips - *(above - 1);
  }
  const int64_t cells = int64_t{tableRow + 1} * tableColumns;
  const bool full = static_cast<int>(grid.size()) >= kMaxTableColumns || splitWork + cells > kTableWork;
  if (nearest >= 0 && (distance <= kSameBoundaryTwips || full)) return nearest;
  const int column = static_cast<int>(above - grid.begin());
  if (above == grid.end()) {
    grid.push_back(twips);
    if (static_cast<int>(grid.size()) > tableColumns) ++tableColumns;
  } else {
    SplitColumn(column, twips);
  }
  return column;
}

// Splits grid column `column` at `twips`: the earlier rows' cells that
// covered it cover both halves, and the cells right of it move one column on.
void TRtfDocumentBuilder::SplitColumn(int column, int twips) {
  grid.insert(grid.begin() + column, twips);
  splitWork += int64_t{tableRow + 1} * tableColumns;
  ++tableColumns;
  for (const size_t step : cellSteps) {
    TCellStep& cell = std::get<TCellStep>(tableSteps[step]);
    if (cell.row < tableRow && cell.column > column) ++cell.column;
  }
  std::vector<bool> spanned(static_cast<size_t>(tableRow), false);
  for (TSpan& span : spans) {
    if (span.row >= tableRow) continue;
    if (span.column > column) {
      ++span.column;
    } else if (span.column + span.columns > column) {
      ++span.columns;
      spanned[static_cast<size_t>(span.row)] = true;
    }
  }
  // A row's single cell on the split column now spans both halves (a row
  // whose cells stop short of it has none there).
  for (int r = 0; r < tableRow; ++r) {
    if (spanned[static_cast<size_t>(r)] || r >= static_cast<int>(rowEnds.size())) continue;
    if (column < rowEnds[static_cast<size_t>(r)]) spans.push_back({r, column, 2});
  }
  for (int& end : rowEnds) {
    if (end > column) ++end;
  }
}

// Adds columns at the right, with boundaries of their own when on the grid.
void TRtfDocumentBuilder::AppendColumns(int count) {
  tableColumns += count;
  while (onGrid && static_cast<int>(grid.size()) < tableColumns) {
    grid.push_back((grid.empty() ? 0 : grid.back()) + kExtraColumnTwips);
  }
}

// The first column and span of cell `index` of the current row. Cells past
// the row's boundaries follow its last one; past the last column a row can
// hold, they share it.
std::pair<int, int> TRtfDocumentBuilder::CellColumns(int index) const {
  const int laid = static_cast<int>(rowCells.size());
  if (index < laid) return rowCells[static_cast<size_t>(index)];
  const int after = laid == 0 ? 0 : rowCells.back().first + rowCells.back().second;
  return {std::min(after + index - laid, kMaxTableColumns - 1), 1};
}

void TRtfDocumentBuilder::LeaveTable() {
  tableOpen = false;
  // Qt keeps a paragraph before every table: the one that ended last, or the
  // document's first (empty) one.
  QTextTable* table = cursor.insertTable(tableRow + 1, tableColumns, tableFormat);
  for (const TStep& step : tableSteps) Apply(step, table);
  std::deque<TStep>().swap(tableSteps);
  std::vector<size_t>().swap(cellSteps);
  if (onGrid) {
    const int64_t cells = int64_t{table->rows()} * table->columns();
    int64_t merges = kTableWork / std::max<int64_t>(cells, 1);
    for (const TSpan& span : spans) {
      if (merges-- <= 0) break;
      table->mergeCells(span.row, span.column, 1, span.columns);
    }
    if (!widthsUnset) {
      QTextTableFormat format = table->format();
      SetCellBoundaries(format, grid);
      table->setFormat(format);
    }
  }
  cursor.movePosition(QTextCursor::End);
  needBlock = false;
  rowEnded = false;
  cellIndex = 0;
  cursorRow = -1;
  cursorColumn = -1;
  EndRunningLists();
}

bool TRtfDocumentBuilder::EndCell(const QTextCharFormat& format, const TParagraphFormat& paragraph) {
  // A paragraph that began outside the table cannot be closed by a cell mark.
  if (!paragraph.inTable) return false;
  if (paragraphStarted) {
    if (paragraphDirty) ApplyBlockFormat(paragraph);
  } else {
    // An empty cell, or "a\par\cell": the cell ends with an empty paragraph
    // that still has its format.
    StartParagraph(format, paragraph);
  }
  paragraphStarted = false;
  paragraphDirty = false;
  ++cellIndex;
  // Past the last column a row can hold, cells become paragraphs of the
  // last one.
  needBlock = tableOpen && CellColumns(cellIndex).first == cursorColumn && !rowEnded;
  return true;
}

void TRtfDocumentBuilder::EndRow(const TParagraphFormat& paragraph) {
  if (!tableOpen) return;
  // Text after the last cell mark of a row still belongs to that cell.
  if (paragraphStarted && paragraphDirty) ApplyBlockFormat(paragraph);
  paragraphStarted = false;
  paragraphDirty = false;
  needBlock = false;
  rowEnded = true;
  cellIndex = 0;
}

void TRtfDocumentBuilder::Finish(const TParagraphFormat& paragraph) {
  if (paragraphStarted && paragraphDirty) ApplyBlockFormat(paragraph);
  paragraphStarted = false;
  if (tableOpen) LeaveTable();
  openLists.clear();
}

}  // namespace desktop::richtext
