// The program's file-dialog filters ("Text|*.Txt|All|*.*": description and
// pattern pairs, patterns separated by ";") in Qt's form
// ("Text (*.Txt);;All (*.*)").
#pragma once

#include <QString>

namespace desktop::ui {

// An odd trailing description without a pattern is dropped.
QString QtFileFilter(const QString& filter);

}  // namespace desktop::ui
