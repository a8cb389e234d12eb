/*
 * Loads a picture file from the program folder into a button's icon; when the picture cannot be
 * read, it clears the icon and logs the reader's error.
 */
#include "app/documents/FigureGlyphs.h"

#include <QAbstractButton>
#include <QDir>
#include <QImageReader>
#include <QPixmap>

#include "app/documents/FigureState.h"
#include "app/shell/MainForm.h"

namespace mavrel::documents {

bool SetFigureGlyph(TMainForm& form, QAbstractButton* button, const QString& fileName) {
  // For example, "LedRed.BMP" splits into "LedRed" and ".BMP", which PathOf joins again after a
  // case-insensitive lookup.
  const int dot = static_cast<int>(fileName.lastIndexOf('.'));
  const QString path = TFigureFiles(form.ProgramFolder).PathOf(fileName.left(dot), fileName.mid(dot));
  QImageReader reader(path);
  const QImage image = reader.read();
  if (image.isNull()) {
    button->setIcon(QIcon());
    form.LogLine("Cannot load the figure button glyph " + QDir::toNativeSeparators(path) + ": " +
                 reader.errorString());
    return false;
  }
  button->setIcon(QIcon(QPixmap::fromImage(image)));
  return true;
}

}  // namespace mavrel::documents
