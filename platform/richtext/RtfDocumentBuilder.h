// The QTextDocument side of the RTF reader: paragraphs, runs, lists, simple
// tables and images arrive in reading order and are appended at the end of
// the document (or in the current table cell). Keeping this apart from the
// tokenizer lets the reader stay a plain state machine over bytes.
#pragma once

#include <QList>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextListFormat>

#include <vector>

class QTextDocument;
class QTextList;
class QTextTable;
class QImage;

namespace platform::richtext {

// One twip is 1/1440 inch; the document counts in pixels of 1/96 inch.
inline constexpr double kTwipsPerPixel = 15.0;
// Word's largest table has 63 columns; more cells than that share the last.
inline constexpr int kMaxTableColumns = 63;

// What a paragraph is: its block format and, for a list item, its list.
struct TParagraphFormat {
  QTextBlockFormat block;
  bool inTable = false;
  bool isListItem = false;
  QTextListFormat::Style listStyle = QTextListFormat::ListDisc;
  int listLevel = 0;  // 0 for the outermost level
  int listKey = 0;    // paragraphs with the same key and level join one list
};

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
  // True when the cell end was taken by a table; false when there is no
  // table here and the caller should treat it as a tab.
  bool EndCell(const QTextCharFormat& format, const TParagraphFormat& paragraph);
  void EndRow();

  // The builder holds on to nothing when this returns.
  void Finish(const TParagraphFormat& paragraph);

 private:
  void StartParagraph(const QTextCharFormat& format, const TParagraphFormat& paragraph);
  void ApplyBlockFormat(const TParagraphFormat& paragraph);
  void EnterCell();
  void LeaveTable();
  void ApplyList(const TParagraphFormat& paragraph);

  QTextDocument& document;
  QTextCursor cursor;
  bool paragraphStarted = false;
  bool paragraphDirty = false;
  bool pageBreakAfter = false;
  bool needBlock = false;  // a paragraph ended; the next one needs a new block

  QTextList* currentList = nullptr;
  int currentListKey = 0;
  int currentListLevel = 0;

  std::vector<int> cellBoundaries;
  QTextTable* table = nullptr;
  int tableRow = 0;
  int cellIndex = 0;
  int cursorRow = -1;
  int cursorColumn = -1;
  bool rowEnded = false;
};

}  // namespace platform::richtext
