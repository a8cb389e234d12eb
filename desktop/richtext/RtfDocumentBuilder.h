// The QTextDocument side of the RTF reader: paragraphs, runs, lists, simple
// tables and images arrive in reading order and are appended at the end of
// the document (or in the current table cell). Keeping this apart from the
// tokenizer lets the reader stay a plain state machine over bytes.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextList>
#include <QTextListFormat>

#include <deque>
#include <map>
#include <memory>
#include <tuple>
#include <variant>
#include <vector>

class QTextDocument;
#include <QTextTable>
class QImage;

namespace desktop::richtext {

// One twip is 1/1440 inch; the document counts in pixels of 1/96 inch.
inline constexpr double kTwipsPerPixel = 15.0;
// Word's largest table has 63 columns; more cells than that share the last.
inline constexpr int kMaxTableColumns = 63;
// A list's first number when it is not 1. Qt numbers every list from 1, so
// the window shows 1 on, but the number is kept for the file.
inline constexpr int kListStartProperty = QTextFormat::UserProperty + 0x5253;

// What a paragraph is: its block format and, for a list item, its list.
struct TParagraphFormat {
  QTextBlockFormat block;
  bool inTable = false;
  bool isListItem = false;
  QTextListFormat::Style listStyle = QTextListFormat::ListDisc;
  int listLevel = 0;  // 0 for the outermost level
  int listStart = 1;
  // A word processor's list (\ls, its number the key) numbers on across
  // other paragraphs and tables; a rich edit's numbered paragraphs (\pn) are
  // one list while they follow one another. Either way a level's numbers
  // start again after an item of an outer level.
  bool listNumbersOn = false;
  int listKey = 0;
  // A numbered item's label as a word processor's \leveltext gives it:
  // characters 0 to 8 stand for the numbers of those levels, the rest is
  // text around them. Empty for the plain "1." form.
  QString levelText;
  // A paragraph inside a rich edit's list that has no number of its own
  // (\pnlvlcont): the list numbers on after it.
  bool listContinues = false;
};

// The number `n` (from 1) in a list style: 7, g, G, vii or VII.
QString ListNumberText(QTextListFormat::Style style, int n);

class TRtfDocumentBuilder {
 public:
  // Clears the document; content goes after whatever is appended next.
  explicit TRtfDocumentBuilder(QTextDocument& document);

  // Appends text in the given format to the current paragraph, starting it
  // if needed. Characters that would change the document's structure
  // (paragraph and frame marks, object marks, controls but tab) are dropped
  // and lone surrogates become U+FFFD.
  void AddText(QString text, const QTextCharFormat& format, const TParagraphFormat& paragraph);
  // Appends an image the document holds under `format.name()`.
  void AddImage(const QTextImageFormat& format, const TParagraphFormat& paragraph);
  // Ends the current paragraph (an empty one if nothing was added to it).
  // `pageBreakAfter` puts a page break after it.
  void EndParagraph(const QTextCharFormat& format, const TParagraphFormat& paragraph, bool pageBreakAfter);
  // The paragraph's format changed after it began: it applies to the whole
  // paragraph, as in RTF, when the paragraph ends.
  void ParagraphChanged() { paragraphDirty = true; }

  // Table structure: \cellx, \cell and \row. Cells and rows are created when
  // content (or a cell end) reaches them, so a table that ends with its row
  // properties (as word processors write it) gains no empty cells.
  void DefineRow() { cellBoundaries.clear(); }
  void AddCellBoundary(int twips);
  // The row's cells have no widths of their own: a table it begins keeps
  // its boundaries for its layout but sets no column widths.
  void SetRowWidthsUnset(bool unset) { rowWidthsUnset = unset; }
  // Ends a paragraph begun outside a table, if any: a row begins.
  void EndParagraphOutsideTable(const QTextCharFormat& format, const TParagraphFormat& paragraph);
  // True when the cell end was taken by a table; false when there is no
  // table here and the caller should treat it as a tab.
  bool EndCell(const QTextCharFormat& format, const TParagraphFormat& paragraph);
  void EndRow(const TParagraphFormat& paragraph);

  // The builder holds on to nothing when this returns.
  void Finish(const TParagraphFormat& paragraph);

 private:
  // What the builder does to the document. While a table is open its steps
  // wait, in reading order, until the table ends: only then are its rows and
  // columns known, and the table is made at that size at once. Qt (6.4) takes
  // time in proportion to a table's size for every row added or removed, so
  // a table grown row by row costs the square of its length, while one made
  // whole costs its size.
  struct TCellStep {  // the cursor goes to a cell
    int row;
    int column;
  };
  struct TParagraphStep {  // a paragraph begins: in a new block or the current one
    QTextBlockFormat block;
    QTextCharFormat chars;
    bool newBlock;
  };
  struct TBlockFormatStep {
    QTextBlockFormat block;
  };
  struct TTextStep {
    QString text;
    QTextCharFormat format;
  };
  struct TImageStep {
    QTextImageFormat format;
  };
  struct TListStep {  // the paragraph joins its list (kept aside: a step is small)
    std::unique_ptr<const TParagraphFormat> paragraph;
  };
  struct TEndListsStep {};  // a paragraph outside the lists ends the running ones
  using TStep =
      std::variant<TCellStep, TParagraphStep, TBlockFormatStep, TTextStep, TImageStep, TListStep, TEndListsStep>;

  void Do(TStep step);
  void Apply(const TStep& step, QTextTable* table);
  void StartParagraph(const QTextCharFormat& format, const TParagraphFormat& paragraph);
  void ApplyBlockFormat(const TParagraphFormat& paragraph);
  void EnterCell();
  void LayOutRow();
  int BoundaryColumn(int twips);
  void SplitColumn(int column, int twips);
  void AppendColumns(int count);
  std::pair<int, int> CellColumns(int index) const;
  void LeaveTable();
  void ApplyList(const TParagraphFormat& paragraph);
  QString OuterNumber(bool numbersOn, int key, int level) const;
  void EndRunningLists();

  QTextDocument& document;
  QTextCursor cursor;
  bool paragraphStarted = false;
  bool paragraphDirty = false;
  bool pageBreakAfter = false;
  bool needBlock = false;  // a paragraph ended; the next one needs a new block

  // The lists items join, by (numbers on, key, level). Qt deletes a list
  // that loses its last block.
  std::map<std::tuple<bool, int, int>, QPointer<QTextList>> openLists;

  std::vector<int> cellBoundaries;
  bool rowWidthsUnset = false;

  // The open table: its shape so far and the steps that fill it.
  bool tableOpen = false;
  QTextTableFormat tableFormat;
  int tableColumns = 0;
  std::deque<TStep> tableSteps;   // a deque: a long table's steps are never moved
  std::vector<size_t> cellSteps;  // where in tableSteps the cursor goes to a cell
  bool widthsUnset = false;
  // A table whose first row has rising cell boundaries lays its columns out
  // on a grid of every boundary its rows have (one per column); a cell spans
  // the grid columns between its boundaries, so each row keeps its own.
  bool onGrid = false;
  std::vector<int> grid;
  std::vector<std::pair<int, int>> rowCells;  // this row's cells: first column, span
  struct TSpan {
    int row;
    int column;
    int columns;
  };
  std::vector<TSpan> spans;  // cells to merge when the table ends
  std::vector<int> rowEnds;  // per row, the column after its last cell
  int64_t splitWork = 0;
  int tableRow = 0;
  int cellIndex = 0;
  int cursorRow = -1;
  int cursorColumn = -1;
  bool rowEnded = false;
};

}  // namespace desktop::richtext
