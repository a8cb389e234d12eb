// TMainForm: Frenwick's one window. The user picks a program, sees the
// version of its installed executable (beside frenwick), may open the
// release page, and downloads and installs the new executable.
//
// Every step writes its lines into the memo; the connection check and the
// download run on the event loop, so the window stays responsive and
// CancelBtn aborts a running download (otherwise it closes the window).
// Handlers are public so that tests can drive the window step by step.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "upgrade/UpgradeSettings.h"

class QComboBox;
class QLabel;
class QStatusBar;
class QTextEdit;

namespace mavrel {
class TColorButton;
}
namespace desktop::ui {
class TBlinkingLabel;
}

namespace frenwick {

class TConnectionCheck;
class TDownloader;
class TPanelFill;

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // The connection states.
  static constexpr const char* kConnected = "Connected";
  static constexpr const char* kNotConnected = "Not Connected";
  // What the memo says while the connection is being checked.
  static constexpr const char* kChecking = "Checking  the  Internet  Connection ...";

  // `installFolder` holds the installed programs (frenwick's own folder).
  TMainForm(TUpgradeSettings settings, QString installFolder, QWidget* parent = nullptr);
  ~TMainForm() override;

  TPanelFill* BodyPanel;
  QLabel* Label1;
  QComboBox* Selecta;
  mavrel::TColorButton* CheckBtn;
  desktop::ui::TBlinkingLabel* CurVer;
  mavrel::TColorButton* CancelBtn;
  QTextEdit* Memo1;
  QStatusBar* StatusBar;

  // The first show: starts the connection check.
  void FormShow();
  // A pick in the list (any entry, the first too).
  void SelectaChange(int index);
  void CheckBtnClick();
  // Aborts a running download, else closes the window.
  void CancelBtnClick();
  // Starts the connection check; ConnectionChecked follows.
  void CheckConnection();
  // Downloads and installs the selected program; DownloadFinished follows
  // unless the state was not connected (then only the state is shown).
  void DownloadUpgrade();

  QString ConnectionState() const { return connectionState_; }
  QString SelectedName() const { return selectedName_; }
  QString LocalFileName() const { return localFileName_; }
  QString InstalledPath() const { return installedPath_; }
  bool Downloading() const;
  // The memo's lines (none when it is empty).
  QStringList MemoLines() const;

 signals:
  void ConnectionChecked(bool connected);
  void DownloadFinished(bool ok);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void SelectName(const QString& name);
  void MemoClear();
  void MemoAdd(const QString& line);
  void OnConnectionChecked(bool connected);
  void OnDownloadFinished(bool ok, const QString& reason);
  void RestoreCursor();

  TUpgradeSettings settings_;
  QString installFolder_;
  QString selectedName_;
  QString localFileName_;
  QString installedPath_;
  QString connectionState_ = QString::fromLatin1(kNotConnected);
  TConnectionCheck* check_;
  TDownloader* downloader_;
  bool shown_ = false;
  bool waitCursor_ = false;
  int memoLines_ = 0;
};

}  // namespace frenwick
