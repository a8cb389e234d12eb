/*
 * Builds a QTextDocument from RTF events that arrive in reading order, always writing at one
 * cursor. Text and images go through StartParagraph, which opens a block only once per paragraph.
 * EndParagraph, EndCell and EndRow close what is open, and block formats changed mid-paragraph are
 * applied at the close. needBlock, paragraphStarted and paragraphDirty carry the state between
 * calls. Tables and rows are created lazily by EnterCell, so cell and row marks only record where
 * the next content goes. Finish must come last.
 */
#include "platform/richtext/RtfDocumentBuilder.h"

#include "platform/richtext/RtfTableWidths.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

#include <algorithm>

namespace platform::richtext {

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Removes what QTextCursor::insertText would read as structure.
void Sanitize(QString& text) {
  QChar* data = text.data();
  const qsizetype n = text.size();
  // Compacts in place: out never passes i, so kept characters overwrite dropped ones and the
  // string is truncated once at the end.
  qsizetype out = 0;
  for (qsizetype i = 0; i < n; ++i) {
    char16_t c = data[i].unicode();
    if ((c < 0x20 && c != u'\t') || c == 0x2029 || c == 0xFFFC || c == 0xFDD0 || c == 0xFDD1 ||
        c == 0xFEFF) {
      continue;
    }
    if (IsHighSurrogate(c)) {
      // A valid surrogate pair is copied as a unit and both code units are consumed; a high
      // surrogate without a following low one becomes U+FFFD.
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
  // needBlock starts false, so the first paragraph reuses the empty block a cleared document keeps
  // instead of leaving a blank line before it.
  document.clear();
  cursor = QTextCursor(&document);
}

void TRtfDocumentBuilder::StartParagraph(const QTextCharFormat& format, const TParagraphFormat& paragraph) {
  // Repeated calls within one paragraph do nothing, so every Add* call may start the paragraph it
  // needs.
  if (paragraphStarted) return;
  if (table && !paragraph.inTable) LeaveTable();
  if (paragraph.inTable) EnterCell();
  QTextBlockFormat block = paragraph.block;
  // A fresh block only after a paragraph ended; otherwise the current empty block, such as a
  // document's first block, a new cell's block or the block after a table, is reformatted.
  if (needBlock) {
    cursor.insertBlock(block, format);
  } else {
    cursor.setBlockFormat(block);
    cursor.setBlockCharFormat(format);
  }
  needBlock = false;
  ApplyList(paragraph);
  paragraphStarted = true;
  paragraphDirty = false;
  pageBreakAfter = false;
}

void TRtfDocumentBuilder::ApplyBlockFormat(const TParagraphFormat& paragraph) {
  QTextBlockFormat block = paragraph.block;
  // ORed into the existing policy so a break-before set in the paragraph's own format is kept.
  if (pageBreakAfter) {
    block.setPageBreakPolicy(block.pageBreakPolicy() | QTextFormat::PageBreak_AlwaysAfter);
  }
  cursor.setBlockFormat(block);
}

void TRtfDocumentBuilder::ApplyList(const TParagraphFormat& paragraph) {
  // Any non-list paragraph breaks the chain, so a later item with the same key starts a new list.
  if (!paragraph.isListItem) {
    currentList = nullptr;
    return;
  }
  // Joining needs the same key, level and style. Example: key 1 level 0, then key 1 level 1
  // creates a second list; returning to key 1 level 0 creates a third, because currentList now
  // holds the level-1 list.
  if (currentList && currentListKey == paragraph.listKey && currentListLevel == paragraph.listLevel &&
      currentList->format().style() == paragraph.listStyle) {
    currentList->add(cursor.block());
    return;
  }
  QTextListFormat format;
  format.setStyle(paragraph.listStyle);
  format.setIndent(paragraph.listLevel + 1);
  currentList = cursor.createList(format);
  currentListKey = paragraph.listKey;
  currentListLevel = paragraph.listLevel;
}

void TRtfDocumentBuilder::AddText(QString text, const QTextCharFormat& format,
                                  const TParagraphFormat& paragraph) {
  Sanitize(text);
  // Text that sanitizes to nothing starts no paragraph.
  if (text.isEmpty()) return;
  StartParagraph(format, paragraph);
  cursor.insertText(text, format);
}

void TRtfDocumentBuilder::AddImage(const QTextImageFormat& format, const TParagraphFormat& paragraph) {
  StartParagraph(format, paragraph);
  cursor.insertImage(format);
}

void TRtfDocumentBuilder::EndParagraph(const QTextCharFormat& format, const TParagraphFormat& paragraph,
                                       bool breakAfter) {
  // Ensures an empty paragraph still gets its block and format.
  StartParagraph(format, paragraph);
  if (breakAfter) pageBreakAfter = true;
  if (paragraphDirty || pageBreakAfter) ApplyBlockFormat(paragraph);
  paragraphStarted = false;
  paragraphDirty = false;
  pageBreakAfter = false;
  // The next paragraph inserts a new block after this one.
  needBlock = true;
}

void TRtfDocumentBuilder::AddCellBoundary(int twips) {
  // Boundaries past kMaxTableColumns are ignored.
  if (static_cast<int>(cellBoundaries.size()) < kMaxTableColumns) cellBoundaries.push_back(twips);
}

void TRtfDocumentBuilder::EnterCell() {
  if (!table) {
    // Example: no \cellx seen and cellIndex 0 gives 1 column; 70 boundaries cannot occur, so at
    // most 63.
    const int columns = std::clamp(std::max(static_cast<int>(cellBoundaries.size()), cellIndex + 1), 1,
                                   kMaxTableColumns);
    QTextTableFormat format;
    format.setBorder(1);
    format.setCellPadding(2);
    format.setCellSpacing(0);
    format.setBorderCollapse(true);
    SetCellBoundaries(format, cellBoundaries);
    // Qt keeps a paragraph before every table: the one that just ended, or
    // the document's first (empty) one.
    table = cursor.insertTable(1, columns, format);
    currentList = nullptr;
    tableRow = 0;
    cursorRow = 0;
    cursorColumn = 0;
    rowEnded = false;
    needBlock = false;
  }
  // A row ended: the row is appended only now that content reaches it, so a trailing \row adds no
  // empty row.
  if (rowEnded) {
    table->appendRows(1);
    ++tableRow;
    cellIndex = 0;
    rowEnded = false;
  }
  // Cells past the limit all go to the last column.
  const int column = std::min(cellIndex, kMaxTableColumns - 1);
  if (column >= table->columns()) table->appendColumns(column + 1 - table->columns());
  // The cursor moves only on a cell change, so further paragraphs in the same cell follow the ones
  // before.
  if (cursorRow != tableRow || cursorColumn != column) {
    cursor = table->cellAt(tableRow, column).firstCursorPosition();
    cursorRow = tableRow;
    cursorColumn = column;
    needBlock = false;
    currentList = nullptr;
  }
}

void TRtfDocumentBuilder::LeaveTable() {
  // The document's end is the block after the table, which the next paragraph reuses because
  // needBlock is false.
  cursor.movePosition(QTextCursor::End);
  table = nullptr;
  needBlock = false;
  rowEnded = false;
  cellIndex = 0;
  cursorRow = -1;
  cursorColumn = -1;
  currentList = nullptr;
}

bool TRtfDocumentBuilder::EndCell(const QTextCharFormat& format, const TParagraphFormat& paragraph) {
  // Whatever the table state, a paragraph not marked in-table makes the caller treat the mark as a
  // tab.
  if (!table && !paragraph.inTable) return false;
  // A paragraph that began outside the table cannot be closed by a cell mark.
  if (table && !paragraph.inTable) return false;
  if (paragraphStarted) {
    if (paragraphDirty) ApplyBlockFormat(paragraph);
  } else {
    // An empty cell, or "a\par\cell": the cell ends with an empty paragraph
    // that still has its format.
    StartParagraph(format, paragraph);
  }
  paragraphStarted = false;
  paragraphDirty = false;
  needBlock = false;
  // The next in-table paragraph's EnterCell moves the cursor to the following cell.
  ++cellIndex;
  return true;
}

void TRtfDocumentBuilder::EndRow() {
  if (!table) return;
  // The pending format change is dropped, not applied.
  if (paragraphStarted && paragraphDirty) {
    // Text after the last cell mark of a row still belongs to that cell.
    paragraphDirty = false;
  }
  paragraphStarted = false;
  needBlock = false;
  rowEnded = true;
  cellIndex = 0;
}

void TRtfDocumentBuilder::Finish(const TParagraphFormat& paragraph) {
  // A paragraph left open keeps a pending format change only if applied here. Table and list
  // pointers are then dropped.
  if (paragraphStarted && paragraphDirty) ApplyBlockFormat(paragraph);
  paragraphStarted = false;
  table = nullptr;
  currentList = nullptr;
}

}  // namespace platform::richtext
