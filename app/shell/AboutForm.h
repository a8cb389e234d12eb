// TAboutForm: the about window: the program's version (from the build),
// the running system and the machine's physical memory beside the maker's
// lines. The texts are built by the plain functions below so they can be
// checked apart from the window.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <cstdint>

#include "desktop/ui/Form.h"
#include "desktop/ui/GradientControls.h"

namespace mavrel {

class TMainForm;

// The running system as the about window names it: the kernel's name and
// release numbers and the distribution's name.
struct TOsVersion {
  QString Name;          // "Linux"
  bool Known = false;    // the release was read: major, minor and build hold
  int Major = 0, Minor = 0, Build = 0;
  QString ServicePack;   // the distribution ("Debian GNU/Linux 12 (bookworm)"), may be empty
};

// "%d.%d.%d".
QString VersionText(int major, int minor, int release);
// The program's version as the build was given it.
QString ProgramVersionText();
// Reads "6.1.0-13-amd64" into major 6, minor 1, build 0; false when the
// text does not start with two numbers.
bool ParseKernelRelease(const QString& release, int& major, int& minor, int& build);
// The system now running (uname and /etc/os-release).
TOsVersion RunningOs();
// "%s %d.%d" when not Known; else "%s %d.%d (Build %d: %s)" with a service
// pack text, "%s %d.%d (Build %d)" without.
QString OsText(const TOsVersion& os);
// Kilobytes of `bytes` with thousands separators and " KB" ("1,048,044 KB").
QString MemoryText(std::uint64_t bytes);
// The machine's total physical memory in bytes (0 when unknown).
std::uint64_t PhysicalMemory();

class TAboutForm : public desktop::ui::TForm {
  Q_OBJECT

 public:
  explicit TAboutForm(TMainForm& mainForm);

  desktop::ui::TGradientPanel* BodyPanel;
  QPlainTextEdit* Memo1;
  QLabel *VerLab, *OS, *PhysMem;
  desktop::ui::TShapeButton* CloseBtn;

  // System texts, colours and the maker's lines.
  void FormCreate();
  // Button colours and the version.
  void FormShow();
  void StopBtnClick() { Close(); }

 private:
  TMainForm& main_;
  desktop::ui::TShadow shadow_;
};

}  // namespace mavrel
