/*
 * Fills the shared figure state from a record and turns figure names into file paths inside one
 * folder. TakeRecord reads the header fields and, for each figure up to the count, asks
 * TFigureFiles whether the name is usable and where its picture and notes files are. ShowFigure
 * then copies one figure's paths into the shown slots. ReadNotes decodes a notes file for display.
 */
#include "app/documents/FigureState.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include "desktop/ui/TextCodec.h"

namespace mavrel::documents {

void TFigureState::ShowFigure(int n) {
  // A number outside 1 to 8 leaves the shown figure as it was.
  if (n < 1 || n > 8) return;
  ShownFigurePicture = FigurePicturePath[static_cast<size_t>(n - 1)];
  ShownFigureCaption = "Figure " + QString::number(n);
  ShownFigureNotes = FigureNotesPath[static_cast<size_t>(n - 1)];
}

std::array<bool, 8> TFigureState::TakeRecord(const std::function<QString(const QString& field)>& text,
                                             const QString& imagesFolder, int count,
                                             const QString& pictureExtension) {
  FigureDocTitle = text("Title");
  FigureDocCode = text("DocCode");
  FigureRevNo = text("RevNo");
  FigurePreparedBy = text("PreparedBy");
  FigureCreated = text("Created");
  FigureApprovedBy = text("ApprovedBy");
  FigureApproved = text("Approved");
  std::array<bool, 8> usable{};
  const TFigureFiles files(imagesFolder);
  // A count above 8 is capped at 8; a count of 0 or less reads no figure names, and every flag
  // stays false.
  for (int n = 1; n <= count && n <= 8; ++n) {
    const QString name = text(QString("Figure%1").arg(n));
    const auto i = static_cast<size_t>(n - 1);
    usable[i] = TFigureFiles::Usable(name);
    if (!usable[i]) continue;
    FigurePicturePath[i] = files.PathOf(name, pictureExtension);
    FigureNotesPath[i] = files.PathOf(name, ".Txt");
  }
  return usable;
}

bool TFigureFiles::Usable(const QString& name) {
  const QString t = name.trimmed();
  // For example, " fig2 " passes, but "../x" and "a/b" do not.
  return !t.isEmpty() && !t.contains('/') && !t.contains('\\') && !t.contains("..");
}

QString TFigureFiles::PathOf(const QString& name, const QString& extension) const {
  if (!Usable(name)) return {};
  const QString wanted = name.trimmed() + extension;
  QDir dir(folder_);
  const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden);
  // An exact match wins; otherwise the first case-insensitive match in listing order is used. For
  // example, "FIG2" with ".JPG" finds "fig2.JPG". With no match, the wanted name is still joined
  // to the folder.
  if (entries.contains(wanted)) return dir.filePath(wanted);
  for (const QString& entry : entries)
    if (entry.compare(wanted, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
  return dir.filePath(wanted);
}

QString TFigureFiles::ReadNotes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  // Stateless decoding marks any invalid sequence as an error, and then the same bytes are decoded
  // through FromAnsi instead.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return desktop::ui::FromAnsi(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace mavrel::documents
