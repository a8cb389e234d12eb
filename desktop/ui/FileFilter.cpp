#include "desktop/ui/FileFilter.h"

#include <QRegularExpression>
#include <QStringList>

namespace desktop::ui {

QString QtFileFilter(const QString& filter) {
  // Qt reads a filter's patterns from the label's last bracketed group, so a
  // label that already shows its patterns ("Text files (*.txt)") must not get
  // a second group: the shown and the matched patterns are joined in one, which
  // also keeps the matching that a case-blind file system gave both spellings.
  static const QRegularExpression shown(QStringLiteral("^(.*\\S)\\s*\\(([^()]*)\\)\\s*$"));
  QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString label = parts[i];
    QStringList patterns;
    if (const auto m = shown.match(label); m.hasMatch()) {
      label = m.captured(1);
      patterns = m.captured(2).split(QRegularExpression(QStringLiteral("[\\s;]+")), Qt::SkipEmptyParts);
    }
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
      if (!patterns.contains(p)) patterns << p;
    out << label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return out.join(QStringLiteral(";;"));
}

}  // namespace desktop::ui
