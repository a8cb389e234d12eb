/*
 * Turns a finished report document into files: PDF through Qt's PDF writer and the shared page
 * painter, one picture per page, plain text set out in columns, CSV rows built from detail bands,
 * and an HTML page of absolutely placed boxes. The text, CSV and HTML exports share Pieces, which
 * turns text items and the visible lines of rich-text slices into strings placed in millimetres. A
 * TRichLines cache lives for one export, so each rich document's lines are read once however many
 * pages it spans. Export and the PDF and picture writers check first that saving is allowed and
 * that there are pages; ToText, ToCsv and ToHtml return strings that Export writes with WriteFile.
 */
#include "desktop/report/ReportExport.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <map>

#include "desktop/report/ReportError.h"
#include "desktop/report/ReportFont.h"
#include "desktop/report/ReportPainter.h"

namespace desktop::report {
namespace {

// Saving permission is checked before emptiness, so a document that may not be saved reports that
// even when it has no pages.
void RequirePages(const TReportDocument& document) {
  TReportExporter::RequireSaveAllowed(document);
  if (document.Empty()) throw EReportError("The report has no pages to export");
}

// An existing file is truncated; a failed open and a short write both raise with Qt's error text.
void WriteFile(const std::string& path, const std::string& bytes) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    throw EReportError("Cannot create file \"" + path + "\". " + file.errorString().toStdString());
  }
  file.close();
}

// A piece of text at a place on the page (mm): text items, and the lines of
// rich text inside the slice an item shows.
struct TPiece {
  double x = 0;
  double y = 0;
  QString text;
  // Points into the page's items, so a piece is only usable while that page lives.
  const TDisplayItem* item = nullptr;
};

// The lines of the rich texts met so far in one export, each document's
// read once and kept in order of their tops: a long rich text cut over many
// pages then costs its lines once, not once per page.
struct TRichLine {
  double top = 0;  // in the document (measure units)
  double x = 0;
  QString text;
  // Set to the count of lines before it, so 0, 1, 2… in block and line order; it restores that
  // order after the sort by top.
  size_t order = 0;  // its place in the document
};
using TRichLines = std::map<const QTextDocument*, std::vector<TRichLine>>;

// Keyed by the document's address: later calls return the cached vector untouched. Each line's
// place is its block's bounding rectangle plus the line's offset inside the block; lines that are
// blank after trimming are dropped.
const std::vector<TRichLine>& LinesOf(const QTextDocument& doc, TRichLines& known) {
  auto [at, fresh] = known.try_emplace(&doc);
  if (!fresh) return at->second;
  std::vector<TRichLine>& lines = at->second;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    const QRectF box = doc.documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    if (layout == nullptr) continue;
    for (int i = 0; i < layout->lineCount(); ++i) {
      QTextLine line = layout->lineAt(i);
      QString text = block.text().mid(line.textStart(), line.textLength()).trimmed();
      if (text.isEmpty()) continue;
      lines.push_back({box.top() + line.y(), box.left() + line.x(), std::move(text), lines.size()});
    }
  }
  // Sorted by top so Pieces can find a slice with binary search; the stable sort keeps lines at
  // one height (cells of a table row) in document order.
  std::stable_sort(lines.begin(), lines.end(), [](const TRichLine& a, const TRichLine& b) { return a.top < b.top; });
  return lines;
}

std::vector<TPiece> Pieces(const TReportPage& page, TRichLines& known) {
  std::vector<TPiece> pieces;
  for (const TDisplayItem& item : page.items) {
    if (item.kind == TDisplayItem::Kind::Text && !item.text.isEmpty()) {
      double x = item.rect.left();
      // A negative textWidth means the width was not stored, so it is measured with the item's
      // font.
      const double w = item.textWidth >= 0 ? item.textWidth : TextWidthMm(item.text, item.font);
      // Example: a rect from 10 to 50 mm with text 12 mm wide starts at 38 right-aligned, or at 30
      // − 6 = 24 centred.
      if (item.align & Qt::AlignRight) {
        x = item.rect.right() - w;
      } else if (item.align & Qt::AlignHCenter) {
        x = item.rect.center().x() - w / 2;
      }
      pieces.push_back({x, item.rect.top(), item.text, &item});
    } else if (item.kind == TDisplayItem::Kind::RichText && item.document) {
      // The lines inside the slice the item shows, in the document's order.
      const std::vector<TRichLine>& lines = LinesOf(*item.document, known);
      // A line belongs to the slice when its top plus half a unit lies in [sliceTop, sliceTop +
      // sliceHeight). Example: with sliceTop 100 and height 50, a line at 99.6 is shown and one at
      // 149.6 is left for the next slice.
      const auto from = std::partition_point(lines.begin(), lines.end(),
                                             [&](const TRichLine& l) { return l.top + 0.5 < item.sliceTop; });
      const auto to = std::partition_point(from, lines.end(), [&](const TRichLine& l) {
        return l.top + 0.5 < item.sliceTop + item.sliceHeight;
      });
      std::vector<const TRichLine*> shown;
      shown.reserve(static_cast<size_t>(to - from));
      for (auto l = from; l != to; ++l) shown.push_back(&*l);
      // Shown lines go back to document order, so text read from the pieces follows the document
      // rather than the heights.
      std::sort(shown.begin(), shown.end(), [](const TRichLine* a, const TRichLine* b) { return a->order < b->order; });
      for (const TRichLine* l : shown) {
        // Tops are taken relative to the slice top, so a slice's first line sits at the item's top
        // on every page.
        pieces.push_back({item.rect.left() + MeasureToMm(l->x), item.rect.top() + MeasureToMm(l->top - item.sliceTop),
                          l->text, &item});
      }
    }
  }
  return pieces;
}

// Every field quoted, as RFC 4180 allows: an empty one stays visibly a field.
QString CsvField(const QString& value) {
  // Inner quotes are doubled: ab"c becomes "ab""c".
  QString quoted = value;
  quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  return "\"" + quoted + "\"";
}

// Entities for every character that could end a text or an attribute.
QString Escape(const QString& text) {
  // The apostrophe is escaped too because ToHtml places font families inside single quotes.
  QString escaped = text.toHtmlEscaped();
  escaped.replace(QChar('\''), QStringLiteral("&#39;"));
  return escaped;
}

// Two decimals: 12.5 becomes "12.50mm".
QString Mm(double value) {
  return QString::number(value, 'f', 2) + "mm";
}

}  // namespace

void TReportExporter::ToPdf(const TReportDocument& document, const std::string& path) {
  RequirePages(document);
  QPdfWriter writer(QString::fromStdString(path));
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageOrientation(document.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  // No margins and 600 dpi, so the painter's page coordinates cover the whole sheet.
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  writer.setResolution(600);
  writer.setTitle(QString::fromStdString(document.title));
  writer.setCreator(QStringLiteral("Mavrel"));
  QPainter painter;
  if (!painter.begin(&writer)) throw EReportError("Cannot create file \"" + path + "\"");
  for (size_t i = 0; i < document.pages.size(); ++i) {
    // The writer starts on a page, so a new page is opened only before the second and later ones.
    if (i > 0) writer.newPage();
    TReportPainter::DrawPage(painter, document.pages[i]);
  }
  painter.end();
  // An empty file after the painter ends counts as a failure to write.
  if (QFileInfo(QString::fromStdString(path)).size() == 0) {
    throw EReportError("Cannot create file \"" + path + "\"");
  }
}

std::vector<std::string> TReportExporter::ToImages(const TReportDocument& document, const std::string& path,
                                                   TExportFormat format, double dpi) {
  RequirePages(document);
  // Any format other than JPEG or BMP is saved as PNG.
  const char* kind = format == TExportFormat::Jpeg ? "JPEG" : (format == TExportFormat::Bmp ? "BMP" : "PNG");
  std::vector<std::string> files;
  const QFileInfo info(QString::fromStdString(path));
  for (const TReportPage& page : document.pages) {
    QString name = QString::fromStdString(path);
    // One page keeps the path as given; with more, report.png becomes report_3.png using the
    // page's own number, and a path without a suffix gets none.
    if (document.pages.size() > 1) {
      const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
      name = info.path() + "/" + info.completeBaseName() + "_" + QString::number(page.number) + suffix;
    }
    const QImage image = TReportPainter::RenderPage(page, dpi);
    if (!image.save(name, kind)) throw EReportError("Cannot create file \"" + name.toStdString() + "\"");
    files.push_back(name.toStdString());
  }
  return files;
}

std::string TReportExporter::ToText(const TReportDocument& document) {
  // A piece's column is its left edge divided by this and rounded.
  constexpr double kColumnMm = 2.1;  // about one character of 10 pt text
  constexpr double kRowMm = 1.5;     // pieces this close in height share a line
  QString out;
  TRichLines known;
  for (size_t p = 0; p < document.pages.size(); ++p) {
    // A form feed separates pages.
    if (p > 0) out += QChar('\f');
    std::vector<TPiece> pieces = Pieces(document.pages[p], known);
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const TPiece& a, const TPiece& b) { return a.y < b.y; });
    size_t i = 0;
    while (i < pieces.size()) {
      size_t j = i;
      while (j < pieces.size() && pieces[j].y - pieces[i].y < kRowMm) ++j;
      std::stable_sort(pieces.begin() + static_cast<std::ptrdiff_t>(i),
                       pieces.begin() + static_cast<std::ptrdiff_t>(j),
                       [](const TPiece& a, const TPiece& b) { return a.x < b.x; });
      QString line;
      for (size_t k = i; k < j; ++k) {
        // Example: x = 21 mm gives column 10; the line is padded with spaces up to it, and a piece
        // that falls at or before the current end is set off by a single space instead.
        const int column = std::max(0, static_cast<int>(std::lround(pieces[k].x / kColumnMm)));
        if (line.size() < column) {
          line += QString(column - line.size(), QChar(' '));
        } else if (!line.isEmpty()) {
          line += QChar(' ');
        }
        line += pieces[k].text;
      }
      out += line + "\n";
      i = j;
    }
  }
  return out.toStdString();
}

std::string TReportExporter::ToCsv(const TReportDocument& document) {
  // The columns are the detail band's elements (unnamed ones told apart by
  // where they stand) and the column headings: a field printed empty in a
  // row still has its cell there, so later values never shift left, and a
  // heading over no printed value still has its column.
  using TKey = std::pair<std::string, long>;
  struct TColumn {
    double left = 0;
    double right = 0;
    QStringList headings;
  };
  // Named elements key on their name; unnamed ones key on their left edge in tenths of a
  // millimetre, so an unnamed item at 12.34 mm keys as ("", 123).
  std::map<TKey, TColumn> columns;
  std::vector<int> order;
  std::map<int, std::map<TKey, QStringList>> rows;
  std::vector<std::pair<QRectF, QString>> headings;
  // Headings are taken only from the first page that has column-header text; repeats on later
  // pages are ignored.
  bool headingsTaken = false;
  // A child band printed after a detail band (a contact's notes under its
  // line) belongs to that detail's row: its fields are columns of the row.
  int childOf = -1;
  TRichLines known;
  for (const TReportPage& page : document.pages) {
    bool pageHeadings = false;
    for (const TPiece& piece : Pieces(page, known)) {
      const TDisplayItem& item = *piece.item;
      if (item.band == TBandKind::ColumnHeader && !headingsTaken) {
        headings.emplace_back(item.rect, piece.text);
        pageHeadings = true;
        continue;
      }
      // A detail band starts a row; page headers, footers, column headers and child bands keep it
      // open, and any other band closes it.
      if (item.band == TBandKind::Detail) {
        childOf = item.bandInstance;
      } else if (item.band != TBandKind::Child && item.band != TBandKind::PageHeader &&
                 item.band != TBandKind::PageFooter && item.band != TBandKind::ColumnHeader) {
        childOf = -1;
      }
      // Only detail items, and child items after an open detail, are kept.
      if (item.band != TBandKind::Detail && (item.band != TBandKind::Child || childOf < 0)) continue;
      const int row = item.band == TBandKind::Detail ? item.bandInstance : childOf;
      auto found = rows.find(row);
      if (found == rows.end()) {
        order.push_back(row);
        found = rows.emplace(row, std::map<TKey, QStringList>{}).first;
      }
      const TKey key{item.element, item.element.empty() ? std::lround(item.rect.left() * 10) : 0};
      // Several pieces under one key in a row (the lines of a rich text) are all kept and later
      // joined with newlines.
      found->second[key] << piece.text;
      auto [column, added] = columns.try_emplace(key);
      if (added) {
        column->second.left = item.rect.left();
        column->second.right = item.rect.right();
      } else {
        column->second.left = std::min(column->second.left, item.rect.left());
        column->second.right = std::max(column->second.right, item.rect.right());
      }
    }
    headingsTaken = headingsTaken || pageHeadings;
  }
  // Each heading names the column it stands over most; one over none is a
  // column of its own.
  for (const auto& [rect, text] : headings) {
    // The column with the largest positive overlap wins; on a tie the first in key order stays.
    TColumn* best = nullptr;
    double bestOverlap = 0;
    for (auto& entry : columns) {
      const double overlap = std::min(rect.right(), entry.second.right) - std::max(rect.left(), entry.second.left);
      if (overlap > bestOverlap) {
        bestOverlap = overlap;
        best = &entry.second;
      }
    }
    if (best == nullptr) {
      // Shifted far below any position key so a heading's own column never merges with an unnamed
      // element standing at the same place.
      best = &columns[TKey{std::string(), std::lround(rect.left() * 10) - (1L << 40)}];
      best->left = rect.left();
      best->right = rect.right();
    }
    best->headings << text;
  }
  std::vector<std::pair<TKey, const TColumn*>> sorted;
  for (const auto& entry : columns) sorted.emplace_back(entry.first, &entry.second);
  // Columns go left to right by their widest extent; ties keep key order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second->left < b.second->left; });
  QString out;
  if (!sorted.empty()) {
    QStringList cells;
    for (const auto& [key, column] : sorted)
      cells << CsvField(column->headings.isEmpty() ? QString::fromStdString(key.first) : column->headings.join(' '));
    out += cells.join(QChar(',')) + "\r\n";
  }
  for (int instance : order) {
    const std::map<TKey, QStringList>& row = rows[instance];
    QStringList cells;
    for (const auto& [key, column] : sorted) {
      const auto cell = row.find(key);
      // Missing cells are written as "" so later values stay in their columns; rows end with CRLF.
      cells << CsvField(cell == row.end() ? QString() : cell->second.join(QChar('\n')));
    }
    out += cells.join(QChar(',')) + "\r\n";
  }
  return out.toStdString();
}

std::string TReportExporter::ToHtml(const TReportDocument& document) {
  QString out;
  out += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
         Escape(QString::fromStdString(document.title)) + "</title>\n<style>\n";
  out += ".page{position:relative;margin:8px auto;background:#fff;border:1px solid #bbb;overflow:hidden}\n";
  // white-space:pre keeps the spaces inside a piece of text.
  out += ".page div,.page img{position:absolute;margin:0;padding:0;white-space:pre;line-height:1.15}\n";
  out += "</style></head><body style=\"background:#888\">\n";
  TRichLines known;
  for (const TReportPage& page : document.pages) {
    out += "<div class=\"page\" style=\"width:" + Mm(page.width) + ";height:" + Mm(page.height) + "\">\n";
    for (const TDisplayItem& item : page.items) {
      const QRectF& r = item.rect;
      const QString place = "left:" + Mm(r.left()) + ";top:" + Mm(r.top()) + ";";
      switch (item.kind) {
        case TDisplayItem::Kind::Fill:
          out += "<div style=\"" + place + "width:" + Mm(r.width()) + ";height:" + Mm(r.height()) +
                 ";background:" + item.fill.name() + "\"></div>\n";
          break;
        case TDisplayItem::Kind::Frame:
          out += "<div style=\"" + place + "width:" + Mm(r.width()) + ";height:" + Mm(r.height()) +
                 ";box-sizing:border-box;border:" + Mm(item.penWidth) + " solid " + item.penColor.name() +
                 (item.fill.isValid() ? ";background:" + item.fill.name() : QString()) + "\"></div>\n";
          break;
        case TDisplayItem::Kind::Line: {
          // A zero-width line is drawn as a vertical left border; any other as a horizontal top
          // border.
          const bool vertical = std::abs(r.width()) < 1e-9;
          out += "<div style=\"" + place +
                 (vertical ? "height:" + Mm(r.height()) + ";border-left:"
                           : "width:" + Mm(r.width()) + ";border-top:") +
                 Mm(item.penWidth) + " solid " + item.penColor.name() + "\"></div>\n";
          break;
        }
        case TDisplayItem::Kind::Image:
          // The picture is embedded as a base64 PNG data URL, so the page needs no files beside
          // it.
          if (item.image) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            item.image->save(&buffer, "PNG");
            out += "<img alt=\"\" style=\"" + place + "width:" + Mm(r.width()) + ";height:" + Mm(r.height()) +
                   "\" src=\"data:image/png;base64," + QString::fromLatin1(bytes.toBase64()) + "\">\n";
          }
          break;
        case TDisplayItem::Kind::Bars: {
          // Runs alternate dark and light starting dark, and only dark runs are drawn: runs 0.3,
          // 0.3, 0.9 give bars at x and x + 0.6.
          double x = r.left();
          bool dark = true;
          for (double run : item.runs) {
            if (dark) {
              out += "<div style=\"left:" + Mm(x) + ";top:" + Mm(r.top()) + ";width:" + Mm(run) +
                     ";height:" + Mm(r.height()) + ";background:#000\"></div>\n";
            }
            x += run;
            dark = !dark;
          }
          break;
        }
        case TDisplayItem::Kind::Text:
        case TDisplayItem::Kind::RichText:
          // Text is written after this loop from the pieces, so it lies above fills, frames and
          // pictures.
          break;
      }
    }
    for (const TPiece& piece : Pieces(page, known)) {
      const TDisplayItem& item = *piece.item;
      // Rich-text lines take the document's default font and the item's colour.
      const QFont& font = item.kind == TDisplayItem::Kind::Text ? item.font : item.document->defaultFont();
      out += "<div style=\"left:" + Mm(piece.x) + ";top:" + Mm(piece.y) + ";font-family:'" +
             Escape(font.family()) + "';font-size:" + QString::number(font.pointSizeF()) + "pt" +
             (font.bold() ? ";font-weight:bold" : "") + (font.italic() ? ";font-style:italic" : "") +
             (font.underline() ? ";text-decoration:underline" : "") + ";color:" + item.color.name() + "\">" +
             Escape(piece.text) + "</div>\n";
    }
    out += "</div>\n";
  }
  out += "</body></html>\n";
  return out.toStdString();
}

std::vector<std::string> TReportExporter::Export(const TReportDocument& document, const std::string& path,
                                                 TExportFormat format) {
  // Checked here so no text is built for a refused document; ToPdf and ToImages repeat the check
  // themselves.
  RequirePages(document);
  switch (format) {
    case TExportFormat::Pdf:
      ToPdf(document, path);
      return {path};
    case TExportFormat::Png:
    case TExportFormat::Jpeg:
    case TExportFormat::Bmp:
      return ToImages(document, path, format);
    case TExportFormat::Text:
      WriteFile(path, ToText(document));
      return {path};
    case TExportFormat::Csv:
      WriteFile(path, ToCsv(document));
      return {path};
    case TExportFormat::Html:
      WriteFile(path, ToHtml(document));
      return {path};
  }
  // Reached only for a value outside the listed formats; nothing is written.
  return {};
}

void TReportExporter::RequireSaveAllowed(const TReportDocument& document) {
  if (!document.saveAllowed)
    throw EReportError("\"" + document.title + "\" may be printed but not saved to a file");
}

bool TReportExporter::FormatOfFileName(const QString& fileName, TExportFormat& format) {
  // Matched case-insensitively on the last suffix; on no match, false is returned and `format` is
  // left as it was.
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  static const std::pair<const char*, TExportFormat> kSuffixes[] = {
      {"pdf", TExportFormat::Pdf},   {"png", TExportFormat::Png},  {"jpg", TExportFormat::Jpeg},
      {"jpeg", TExportFormat::Jpeg}, {"bmp", TExportFormat::Bmp},  {"txt", TExportFormat::Text},
      {"csv", TExportFormat::Csv},   {"htm", TExportFormat::Html}, {"html", TExportFormat::Html}};
  for (const auto& [text, value] : kSuffixes) {
    if (suffix == text) {
      format = value;
      return true;
    }
  }
  return false;
}

QString TReportExporter::FileFilter() {
  // Caption and pattern pairs separated by bars, in the same order as the suffixes above.
  return QStringLiteral(
      "Adobe PDF (*.pdf)|*.pdf|PNG picture (*.png)|*.png|JPEG picture (*.jpg)|*.jpg;*.jpeg|"
      "Bitmap (*.bmp)|*.bmp|Text file (*.txt)|*.txt|Comma separated values (*.csv)|*.csv|"
      "HTML page (*.htm)|*.htm;*.html");
}

}  // namespace desktop::report
