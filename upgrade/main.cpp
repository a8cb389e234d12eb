// frenwick: the upgrade program. One window; the program ends when it
// closes. "frenwick --version" prints the version stamped into it.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "desktop/ui/Application.h"
#include "upgrade/MainForm.h"
#include "upgrade/VersionReader.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", frenwick::TVersionReader::VersionText(QStringLiteral("/proc/self/exe")).toUtf8().constData());
    return 0;
  }
  desktop::ui::TApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Frenwick"));
  QApplication::setApplicationDisplayName(QStringLiteral("Frenwick"));
  frenwick::TMainForm form(frenwick::TUpgradeSettings::Load(), QCoreApplication::applicationDirPath());
  form.show();
  return app.exec();
}
