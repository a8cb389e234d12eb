// TFigureState: what the document and objectives windows tell the figure
// viewer and its printout: which window opened it, the heading and header
// values of the record, the picture and notes file of each figure, and the
// figure shown last. One copy lives with the main window's document pages;
// it stays as the last window left it until the next one overwrites it.
//
// TFigureFiles finds a figure's files. A figure name comes from the record,
// which any editing user can change, so only a plain name (no folder
// separator, no "..") is looked up, and only inside the Images folder; the
// file's case does not matter (a record's "FIG2" finds "fig2.JPG").
#pragma once

#include <QString>
#include <array>
#include <functional>

namespace mavrel::documents {

struct TFigureState {
  QString FigureHost;  // "Doc" or "OTP"
  QString FigureHeading;
  QString FigureDocTitle, FigureDocCode, FigureRevNo, FigurePreparedBy, FigureCreated, FigureApprovedBy,
      FigureApproved;
  // Figure N at index N - 1.
  std::array<QString, 8> FigurePicturePath, FigureNotesPath;
  QString ShownFigurePicture, ShownFigureCaption, ShownFigureNotes;
  // The notes text the opening window read for the shown figure (empty
  // when it has no notes file); the figure printout prints it.
  QString ShownFigureNotesText;

  // Makes figure `n` (1 to 8) the shown one.
  void ShowFigure(int n);
  // Takes the header values and the files of figures 1 to `count` from the
  // record, whose fields `text` reads by name (empty when absent); answers
  // for each figure whether its name is usable (the window shows its button).
  std::array<bool, 8> TakeRecord(const std::function<QString(const QString& field)>& text,
                                 const QString& imagesFolder, int count, const QString& pictureExtension);
};

class TFigureFiles {
 public:
  // `imagesFolder`: the Images folder below the program folder.
  explicit TFigureFiles(QString imagesFolder) : folder_(std::move(imagesFolder)) {}

  // Whether a record's figure name may get a button: not empty (after
  // trimming), no separator, no "..".
  static bool Usable(const QString& name);
  // The path of `name` + `extension` in the folder: the file on disk when
  // one matches in any case, else the name as written (a missing file is
  // the viewer's concern). Empty when the name is not usable.
  QString PathOf(const QString& name, const QString& extension) const;

  // The notes text of a file: UTF-8 when the bytes are valid UTF-8, else
  // Windows-1252. Empty when the file cannot be read.
  static QString ReadNotes(const QString& path);

 private:
  QString folder_;
};

}  // namespace mavrel::documents
