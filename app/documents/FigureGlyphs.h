// The glyph of a figure button, read from a picture in the program folder
// ("Led.BMP" once clicked, "LedRed.BMP" before). A glyph that cannot be read
// leaves the button bare and is logged: the figure still opens.
#pragma once

#include <QString>

class QAbstractButton;

namespace mavrel {
class TMainForm;
}

namespace mavrel::documents {

// Answers whether the glyph was loaded.
bool SetFigureGlyph(TMainForm& form, QAbstractButton* button, const QString& fileName);

}  // namespace mavrel::documents
