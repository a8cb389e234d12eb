/*
 * Converts a filter written as "Description|pat1;pat2|…" pairs into Qt's "Description (pat1
 * pat2);;…" form. A trailing description without patterns is dropped.
 */
#include "platform/ui/FileFilter.h"

#include <QStringList>

namespace platform::ui {

QString QtFileFilter(const QString& filter) {
  QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    out << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return out.join(QStringLiteral(";;"));
}

}  // namespace platform::ui
