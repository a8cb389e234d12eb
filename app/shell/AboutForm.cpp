/*
 * Builds the texts of the about window and the window itself. The version comes from the
 * MAVREL_VERSION_* macros, the system line from uname and the PRETTY_NAME entry of
 * /etc/os-release, and the memory from sysconf. The constructor lays out the widgets and hooks
 * FormCreate and FormShow. FormCreate fills the system and memory labels, the gradient colours and
 * the maker's lines. FormShow sets the button colours and the version.
 */
#include "app/shell/AboutForm.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <QFile>
#include <QGridLayout>
#include <QLocale>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/shell/DialogLook.h"
#include "app/shell/MainForm.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/Guard.h"

#ifndef MAVREL_VERSION_MAJOR
// A build that defines none of these shows "0.0.0".
#define MAVREL_VERSION_MAJOR 0
#endif
#ifndef MAVREL_VERSION_MINOR
#define MAVREL_VERSION_MINOR 0
#endif
#ifndef MAVREL_VERSION_PATCH
#define MAVREL_VERSION_PATCH 0
#endif

namespace mavrel {

using namespace desktop::ui;

namespace {

// Turns a colour setting's text into a QColor through the colour helpers.
QColor Colour(const QString& text) { return ToQColor(StringToColor(text)); }

// The value of one key of /etc/os-release, unquoted.
QString OsReleaseValue(const QString& key) {
  QFile file("/etc/os-release");
  // A missing or unreadable file gives an empty value, so OsText leaves the distribution out.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    // The "=" keeps a key from matching a longer one: "NAME" never matches a "PRETTY_NAME=" line.
    if (!line.startsWith(key + "=")) continue;
    QString value = line.mid(key.size() + 1);
    // Only a matching pair of quotes is stripped: "\"Debian GNU/Linux 12\"" becomes Debian
    // GNU/Linux 12; a lone or mismatched quote stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.mid(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace

QString VersionText(int major, int minor, int release) {
  return QString::asprintf("%d.%d.%d", major, minor, release);
}

QString ProgramVersionText() {
  return VersionText(MAVREL_VERSION_MAJOR, MAVREL_VERSION_MINOR, MAVREL_VERSION_PATCH);
}

bool ParseKernelRelease(const QString& release, int& major, int& minor, int& build) {
  // Anchored at the start, with an optional third number: "6.1.0-13-amd64" gives 6, 1, 0 and
  // "5.15" gives 5, 15 with build 0. Compiled once, on first use.
  static const QRegularExpression form(R"(^(\d+)\.(\d+)(?:\.(\d+))?)");
  const QRegularExpressionMatch m = form.match(release);
  if (!m.hasMatch()) return false;
  bool ok1 = false, ok2 = false;
  major = m.captured(1).toInt(&ok1);
  minor = m.captured(2).toInt(&ok2);
  // An absent third number gives 0; only the first two numbers decide the result.
  build = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
  return ok1 && ok2;
}

TOsVersion RunningOs() {
  TOsVersion os;
  struct utsname u {};
  // When uname fails, Name stays empty and Known stays false, so the text becomes "Linux 0.0".
  if (::uname(&u) == 0) {
    os.Name = QString::fromLocal8Bit(u.sysname);
    os.Known = ParseKernelRelease(QString::fromLocal8Bit(u.release), os.Major, os.Minor, os.Build);
  }
  if (os.Name.isEmpty()) os.Name = "Linux";
  os.ServicePack = OsReleaseValue("PRETTY_NAME");
  return os;
}

QString OsText(const TOsVersion& os) {
  // Without a parsed release the build number is left out.
  if (!os.Known) return QString("%1 %2.%3").arg(os.Name).arg(os.Major).arg(os.Minor);
  if (!os.ServicePack.isEmpty())
    return QString("%1 %2.%3 (Build %4: %5)").arg(os.Name).arg(os.Major).arg(os.Minor).arg(os.Build).arg(os.ServicePack);
  return QString("%1 %2.%3 (Build %4)").arg(os.Name).arg(os.Major).arg(os.Minor).arg(os.Build);
}

QString MemoryText(std::uint64_t bytes) {
  const std::uint64_t kb = bytes / 1024;
  // "#,###": no digits at all for zero.
  QString digits = kb == 0 ? QString() : QString::number(kb);
  // Commas are inserted from the right: kb 1048044 gives "1048044", then a comma at 4 gives
  // "1048,044" and at 1 gives "1,048,044"; at -2 the loop stops.
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, ',');
  return digits + " KB";
}

std::uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf answers -1 for a value it cannot give; both values are required.
  if (pages <= 0 || pageSize <= 0) return 0;
  // The product is taken in 64 bits.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

TAboutForm::TAboutForm(TMainForm& mainForm) : TForm(&mainForm), main_(mainForm), shadow_(this) {
  setObjectName("AboutForm");
  SetCaption(" About this Software");
  auto* layout = new QVBoxLayout(Client());
  layout->setContentsMargins(0, 0, 0, 0);
  BodyPanel = new TGradientPanel(Client());
  BodyPanel->setObjectName("BodyPanel");
  auto* grid = new QGridLayout(BodyPanel);
  auto* heading = new QLabel("Mavrel  Quality  Management", BodyPanel);
  QFont big = heading->font();
  big.setPointSize(16);
  big.setBold(true);
  heading->setFont(big);
  grid->addWidget(heading, 0, 0, 1, 2);
  Memo1 = new QPlainTextEdit(BodyPanel);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  grid->addWidget(Memo1, 1, 0, 1, 2);
  auto label = [&](const QString& caption, const char* name, int row) {
    grid->addWidget(new QLabel(caption, BodyPanel), row, 0);
    auto* value = new QLabel(BodyPanel);
    value->setObjectName(name);
    grid->addWidget(value, row, 1);
    return value;
  };
  VerLab = label("Version", "VerLab", 2);
  OS = label("Operating System", "OS", 3);
  PhysMem = label("Memory Available", "PhysMem", 4);
  PhysMem->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  CloseBtn = new TShapeButton("OK", BodyPanel);
  CloseBtn->setObjectName("CloseBtn");
  grid->addWidget(CloseBtn, 5, 1, Qt::AlignRight);
  layout->addWidget(BodyPanel);
  connect(CloseBtn, &QPushButton::clicked, this, Guard([this] { StopBtnClick(); }));
  SetOnCreate([this] { FormCreate(); });
  SetOnShow([this] { FormShow(); });
  // The labels stand on the dark end of the gradient.
  QPalette light = BodyPanel->palette();
  light.setColor(QPalette::WindowText, Qt::white);
  BodyPanel->setPalette(light);
  OS->setWordWrap(true);
  MakeDialogFrame(*this, 620, 380);
  Created();
}

void TAboutForm::FormCreate() {
  OS->setText(OsText(RunningOs()));
  PhysMem->setText(MemoryText(PhysicalMemory()));
  const TShellSettings& s = main_.Settings();
  const QColor c1 = Colour(s.Grad1Colour), c2 = Colour(s.Grad2Colour);
  BodyPanel->SetColors(c1, c2);
  // The button carries the panel's gradient in reverse.
  CloseBtn->SetColors(c2, c1);
  Memo1->clear();
  for (const char* line : {"Mavrel", "Quality management for small organisations", "Corvane",
                           "Controlled documents, contacts, diary and reports", "Runs on Linux with Qt 6",
                           "Data kept by the Ostrel table engine", "Support: see the Letters folder manuals"})
    Memo1->appendPlainText(QString::fromUtf8(line));
}

void TAboutForm::FormShow() {
  const TShellSettings& s = main_.Settings();
  // Reapplied on every show, so colour settings changed since creation reach the button.
  CloseBtn->SetColors(Colour(s.Grad2Colour), Colour(s.Grad1Colour));
  VerLab->setText(ProgramVersionText());
}

}  // namespace mavrel
