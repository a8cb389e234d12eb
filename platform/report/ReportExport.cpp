/*
 * Turns a laid-out report document into files: PDF and images by painting each page with the
 * report painter, and text, CSV and HTML by reading the pages' display items back. The three text
 * formats share Pieces, which flattens plain text items and the visible lines of rich text into
 * strings placed in page millimetres. Export chooses the writer by format after checking that
 * saving is allowed and that there are pages, and failures are thrown as EReportError rather than
 * returned.
 */
#include "platform/report/ReportExport.h"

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

#include "platform/report/ReportError.h"
#include "platform/report/ReportFont.h"
#include "platform/report/ReportPainter.h"

namespace platform::report {
namespace {

// Runs before anything is written, so a document that is refused or empty creates no file.
void RequirePages(const TReportDocument& document) {
  TReportExporter::RequireSaveAllowed(document);
  if (document.Empty()) throw EReportError("The report has no pages to export");
}

void WriteFile(const std::string& path, const std::string& bytes) {
  QFile file(QString::fromStdString(path));
  // A short write counts as a failure just like an open error; the message carries Qt's
  // errorString.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    throw EReportError("Cannot create file \"" + path + "\". " + file.errorString().toStdString());
  }
  file.close();
}

// A piece of text at a place on the page (mm): text items, and the lines of
// rich text inside the slice an item shows.
struct TPiece {
  // Top-left of the piece in page millimetres, after alignment has been applied.
  double x = 0;
  double y = 0;
  QString text;
  // Points into page.items, which supplies font, band and element, so a piece must not outlive its
  // page.
  const TDisplayItem* item = nullptr;
};

std::vector<TPiece> Pieces(const TReportPage& page) {
  std::vector<TPiece> pieces;
  for (const TDisplayItem& item : page.items) {
    if (item.kind == TDisplayItem::Kind::Text && !item.text.isEmpty()) {
      double x = item.rect.left();
      // A negative textWidth means no width was stored, so it is measured from the text and font.
      const double w = item.textWidth >= 0 ? item.textWidth : TextWidthMm(item.text, item.font);
      // Alignment moves the start point: a 20 mm text right-aligned in a rect ending at 100 mm
      // starts at 80 mm; centred in 60..100 mm it starts at 70 mm.
      if (item.align & Qt::AlignRight) {
        x = item.rect.right() - w;
      } else if (item.align & Qt::AlignHCenter) {
        x = item.rect.center().x() - w / 2;
      }
      pieces.push_back({x, item.rect.top(), item.text, &item});
    } else if (item.kind == TDisplayItem::Kind::RichText && item.document) {
      QTextDocument* doc = item.document.get();
      for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QRectF box = doc->documentLayout()->blockBoundingRect(block);
        const QTextLayout* layout = block.layout();
        // A block that has not been laid out contributes nothing.
        if (layout == nullptr) continue;
        for (int i = 0; i < layout->lineCount(); ++i) {
          QTextLine line = layout->lineAt(i);
          const double top = box.top() + line.y();
          // The half-unit offset makes the slice range half-open on shifted bounds: in a slice
          // from 100 to 200, a line at 99.6 is kept and one at 199.6 is left for the next slice,
          // so slices that abut share no line.
          if (top + 0.5 < item.sliceTop || top + 0.5 >= item.sliceTop + item.sliceHeight) continue;
          QString text = block.text().mid(line.textStart(), line.textLength()).trimmed();
          if (text.isEmpty()) continue;
          // Layout units are converted with MeasureToMm, and y is measured from the slice's top,
          // so the first visible line sits at the item's top.
          pieces.push_back({item.rect.left() + MeasureToMm(box.left() + line.x()),
                            item.rect.top() + MeasureToMm(top - item.sliceTop), text, &item});
        }
      }
    }
  }
  return pieces;
}

QString CsvField(const QString& value) {
  if (!value.contains(QChar(',')) && !value.contains(QChar('"')) && !value.contains(QChar('\n')) &&
      !value.contains(QChar('\r'))) {
    return value;
  }
  QString quoted = value;
  quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  // Only fields that need it are quoted, with inner quotes doubled: a,"b becomes "a,""b".
  return "\"" + quoted + "\"";
}

// Entities for every character that could end a text or an attribute.
QString Escape(const QString& text) {
  // toHtmlEscaped leaves single quotes alone, and font families are written inside '…', so those
  // are escaped here too.
  QString escaped = text.toHtmlEscaped();
  escaped.replace(QChar('\''), QStringLiteral("&#39;"));
  return escaped;
}

QString Mm(double value) {
  // Two decimals: 12.5 becomes "12.50mm".
  return QString::number(value, 'f', 2) + "mm";
}

}  // namespace

void TReportExporter::ToPdf(const TReportDocument& document, const std::string& path) {
  RequirePages(document);
  QPdfWriter writer(QString::fromStdString(path));
  // The sheet is always A4 in the document's orientation, whatever page.width and page.height say.
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageOrientation(document.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  writer.setResolution(600);
  writer.setTitle(QString::fromStdString(document.title));
  writer.setCreator(QStringLiteral("Mavrel"));
  QPainter painter;
  if (!painter.begin(&writer)) throw EReportError("Cannot create file \"" + path + "\"");
  for (size_t i = 0; i < document.pages.size(); ++i) {
    // The writer starts with one page open, so newPage is needed only before the second page
    // onwards.
    if (i > 0) writer.newPage();
    TReportPainter::DrawPage(painter, document.pages[i]);
  }
  painter.end();
  // QPainter::end gives this code no write result, so an empty output file is taken as the
  // failure.
  if (QFileInfo(QString::fromStdString(path)).size() == 0) {
    throw EReportError("Cannot create file \"" + path + "\"");
  }
}

std::vector<std::string> TReportExporter::ToImages(const TReportDocument& document, const std::string& path,
                                                   TExportFormat format, double dpi) {
  RequirePages(document);
  // Any format other than Jpeg or Bmp is written as PNG.
  const char* kind = format == TExportFormat::Jpeg ? "JPEG" : (format == TExportFormat::Bmp ? "BMP" : "PNG");
  std::vector<std::string> files;
  const QFileInfo info(QString::fromStdString(path));
  for (const TReportPage& page : document.pages) {
    QString name = QString::fromStdString(path);
    // A single page keeps the given name; with more pages, out.png becomes out_1.png, out_2.png,
    // and so on, using each page's number.
    if (document.pages.size() > 1) {
      const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
      name = info.path() + "/" + info.completeBaseName() + "_" + QString::number(page.number) + suffix;
    }
    const QImage image = TReportPainter::RenderPage(page, dpi);
    // Files written before a failure stay on disk.
    if (!image.save(name, kind)) throw EReportError("Cannot create file \"" + name.toStdString() + "\"");
    files.push_back(name.toStdString());
  }
  return files;
}

std::string TReportExporter::ToText(const TReportDocument& document) {
  constexpr double kColumnMm = 2.1;  // about one character of 10 pt text
  constexpr double kRowMm = 1.5;     // pieces this close in height share a line
  QString out;
  for (size_t p = 0; p < document.pages.size(); ++p) {
    // A form feed separates pages.
    if (p > 0) out += QChar('\f');
    std::vector<TPiece> pieces = Pieces(document.pages[p]);
    // Stable sorts keep document order among pieces at equal positions.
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
        // x maps to a character column, so a piece at 21 mm goes to column 10; the line is padded
        // up to it, and a piece that would overlap earlier text gets a single space instead.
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
  // Detail bands in the order they printed; within one, each element's lines.
  struct TField {
    double x = 0;
    QStringList lines;
  };
  // The map sorts by instance number, so order keeps the sequence in which band instances first
  // appeared.
  std::vector<int> order;
  std::map<int, std::map<std::pair<std::string, long>, TField>> rows;
  for (const TReportPage& page : document.pages) {
    for (const TPiece& piece : Pieces(page)) {
      const TDisplayItem& item = *piece.item;
      if (item.band != TBandKind::Detail) continue;
      auto found = rows.find(item.bandInstance);
      if (found == rows.end()) {
        order.push_back(item.bandInstance);
        found = rows.emplace(item.bandInstance, std::map<std::pair<std::string, long>, TField>{}).first;
      }
      // Unnamed elements are told apart by where they stand.
      const long key = item.element.empty() ? std::lround(item.rect.left() * 10) : 0;
      TField& field = found->second[{item.element, key}];
      // A field takes its x from its first piece.
      if (field.lines.isEmpty()) field.x = item.rect.left();
      field.lines << piece.text;
    }
  }
  QString out;
  for (int instance : order) {
    std::vector<TField> fields;
    // Every instance in order was inserted into rows, so this lookup never adds an entry.
    for (auto& entry : rows[instance]) fields.push_back(entry.second);
    std::stable_sort(fields.begin(), fields.end(),
                     [](const TField& a, const TField& b) { return a.x < b.x; });
    QStringList cells;
    // Lines within a field are joined by a newline, which makes CsvField quote the cell.
    for (const TField& field : fields) cells << CsvField(field.lines.join(QChar('\n')));
    // Cells run left to right by x, and each row ends with CRLF.
    out += cells.join(QChar(',')) + "\r\n";
  }
  return out.toStdString();
}

std::string TReportExporter::ToHtml(const TReportDocument& document) {
  QString out;
  out += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
         Escape(QString::fromStdString(document.title)) + "</title>\n<style>\n";
  out += ".page{position:relative;margin:8px auto;background:#fff;border:1px solid #bbb;overflow:hidden}\n";
  out += ".page div,.page img{position:absolute;margin:0;padding:0;white-space:pre;line-height:1.15}\n";
  out += "</style></head><body style=\"background:#888\">\n";
  for (const TReportPage& page : document.pages) {
    // Each page is a relatively positioned box sized in millimetres; items inside it are placed
    // absolutely from their rects.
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
          // A zero-width rect is drawn as a vertical left border; anything else becomes a
          // horizontal top border.
          const bool vertical = std::abs(r.width()) < 1e-9;
          out += "<div style=\"" + place +
                 (vertical ? "height:" + Mm(r.height()) + ";border-left:"
                           : "width:" + Mm(r.width()) + ";border-top:") +
                 Mm(item.penWidth) + " solid " + item.penColor.name() + "\"></div>\n";
          break;
        }
        case TDisplayItem::Kind::Image:
          if (item.image) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            // Images are embedded as base64 PNG data URLs, so the page needs no separate files.
            item.image->save(&buffer, "PNG");
            out += "<img alt=\"\" style=\"" + place + "width:" + Mm(r.width()) + ";height:" + Mm(r.height()) +
                   "\" src=\"data:image/png;base64," + QString::fromLatin1(bytes.toBase64()) + "\">\n";
          }
          break;
        case TDisplayItem::Kind::Bars: {
          double x = r.left();
          bool dark = true;
          // Runs alternate dark and light widths, starting dark, and only dark ones are drawn:
          // runs 0.3, 0.2, 0.5 give bars at x and at x+0.5.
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
          // Text is emitted after all shapes, from Pieces, so it sits above fills and frames.
          break;
      }
    }
    for (const TPiece& piece : Pieces(page)) {
      const TDisplayItem& item = *piece.item;
      // Every line of rich text takes the rich-text document's default font and the item's colour.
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
  // Checked here as well, because the text writers called below do not check on their own.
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
  // Reached only for a value outside the listed formats.
  return {};
}

void TReportExporter::RequireSaveAllowed(const TReportDocument& document) {
  if (!document.saveAllowed)
    throw EReportError("\"" + document.title + "\" may be printed but not saved to a file");
}

// Matches the lower-cased last suffix; an unknown suffix leaves format unchanged and returns
// false.
bool TReportExporter::FormatOfFileName(const QString& fileName, TExportFormat& format) {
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
  // Entries are description|patterns pairs separated by "|", with ";" between patterns, which is
  // not QFileDialog's ";;" form.
  return QStringLiteral(
      "Adobe PDF (*.pdf)|*.pdf|PNG picture (*.png)|*.png|JPEG picture (*.jpg)|*.jpg;*.jpeg|"
      "Bitmap (*.bmp)|*.bmp|Text file (*.txt)|*.txt|Comma separated values (*.csv)|*.csv|"
      "HTML page (*.htm)|*.htm;*.html");
}

}  // namespace platform::report
