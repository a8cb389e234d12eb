// frenwick: the upgrade program. "frenwick --version" prints the version
// stamped into it.
#include <QCoreApplication>
#include <cstdio>

#include "upgrade/VersionReader.h"

int main() {
  std::printf("%s\n", frenwick::TVersionReader::VersionText(QStringLiteral("/proc/self/exe")).toUtf8().constData());
  return 0;
}
