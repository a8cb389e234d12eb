/*
 * Loads the settings from the store, falling back to the struct's defaults key by key. It also
 * turns them into the program list and the download addresses. Load opens the key once and hands
 * each value to a reader that returns the default when the value is absent or of the wrong type.
 */
#include "upgrade/UpgradeSettings.h"

#include <QRegularExpression>
#include <algorithm>

#include "desktop/ui/Registry.h"

namespace frenwick {

namespace {

// A value of the wrong kind raises in the store; it counts as not set.
QString ReadText(desktop::ui::TRegistry& reg, const char* name, const QString& fallback) {
  const QString key = QString::fromLatin1(name);
  if (!reg.ValueExists(key)) return fallback;
  try {
    return reg.ReadString(key);
  } catch (const desktop::ui::ERegistryException&) {
    return fallback;
  }
}

int ReadNumber(desktop::ui::TRegistry& reg, const char* name, int fallback) {
  const QString key = QString::fromLatin1(name);
  if (!reg.ValueExists(key)) return fallback;
  try {
    int value = reg.ReadInteger(key);
    // Zero or negative numbers count as not set.
    return value > 0 ? value : fallback;
  } catch (const desktop::ui::ERegistryException&) {
    return fallback;
  }
}

}  // namespace

TUpgradeSettings TUpgradeSettings::Load() {
  TUpgradeSettings s;
  desktop::ui::TRegistry reg;
  // When the key cannot be opened, every default is returned.
  if (!reg.OpenKey(QString::fromLatin1(kSettingsKey), false)) return s;
  s.DownloadBase = ReadText(reg, "DownloadBase", s.DownloadBase);
  s.ReleasePage = ReadText(reg, "ReleasePage", s.ReleasePage);
  s.CaFile = ReadText(reg, "CaFile", s.CaFile);
  s.Programs = ReadText(reg, "Programs", s.Programs);
  // The byte limit is stored as an int, so only values up to int's range can be set; the default
  // of 268435456 fits.
  s.MaxDownloadBytes = ReadNumber(reg, "MaxDownloadBytes", static_cast<int>(s.MaxDownloadBytes));
  s.StallTimeoutSeconds = ReadNumber(reg, "StallTimeout", s.StallTimeoutSeconds);
  return s;
}

QStringList TUpgradeSettings::ProgramList() const {
  static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]+$"));
  QStringList names{QStringLiteral("Mavrel")};
  // Programs "tally; mavrel,Bad!name tally" keeps "tally" and drops "mavrel" as a repeat of
  // Mavrel, "Bad!name" as invalid and the second "tally", giving Mavrel, tally.
  for (const QString& name : Programs.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts)) {
    if (!valid.match(name).hasMatch()) continue;
    if (names.contains(name, Qt::CaseInsensitive)) continue;
    names << name;
  }
  std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  return names;
}

bool TUpgradeSettings::IsHttps(const QString& address) {
  QUrl url(address.trimmed(), QUrl::StrictMode);
  return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !url.host().isEmpty();
}

QUrl TUpgradeSettings::FileUrl(const QString& fileName) const {
  QString base = DownloadBase.trimmed();
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  return QUrl(base + fileName, QUrl::StrictMode);
}

QString ExecutableName(const QString& program) { return program.toLower(); }

}  // namespace frenwick
