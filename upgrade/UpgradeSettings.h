// TUpgradeSettings: what the upgrade program reads from its own key of the
// user's settings store ("\Software\Corvane\Frenwick", a typed store below
// $XDG_CONFIG_HOME/Corvane/Frenwick). A missing or wrongly typed value takes
// its default, so a new user runs with the defaults and nothing is written.
//
// Addresses must be https; the defaults lie under the reserved example
// domain until the maker publishes real ones, so an unconfigured program
// reaches nobody.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace frenwick {

inline constexpr const char* kSettingsKey = "\\Software\\Corvane\\Frenwick";

struct TUpgradeSettings {
  // The download folder: each program's executable and SHA256SUMS lie in it.
  QString DownloadBase = QStringLiteral("https://downloads.example.com/corvane/");
  // The release-notes page opened in the browser.
  QString ReleasePage = QStringLiteral("https://www.example.com/corvane/releases.html");
  // A PEM file of certificates trusted beside the system's (empty: none).
  QString CaFile;
  // Further program names for the list, separated by commas, semicolons or
  // blanks; names other than [A-Za-z0-9_-]+ are left out.
  QString Programs;
  // The largest download accepted, in bytes.
  qint64 MaxDownloadBytes = 256LL * 1024 * 1024;
  // Seconds without a byte arriving after which a transfer gives up.
  int StallTimeoutSeconds = 30;

  // Reads the store; values not there keep the defaults above.
  static TUpgradeSettings Load();

  // The list the window offers: "Mavrel" and the valid names of Programs,
  // without repeats (case-insensitively), in alphabetical order.
  QStringList ProgramList() const;

  // `address` parses as an https URL with a host.
  static bool IsHttps(const QString& address);
  // The manifest and a program's file below DownloadBase (a "/" joins them).
  QUrl ManifestUrl() const { return FileUrl(QStringLiteral("SHA256SUMS")); }
  QUrl FileUrl(const QString& fileName) const;
};

// The installed file name of a program: its name in lower case.
QString ExecutableName(const QString& program);

}  // namespace frenwick
