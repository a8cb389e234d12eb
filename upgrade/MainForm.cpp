/*
 * Builds and runs the upgrade window. On first show a TConnectionCheck runs, and its result, kept
 * in connectionState_, decides whether a download may start. Choosing a program in Selecta reveals
 * CheckBtn, whose click shows the installed version, offers the release page and then offers the
 * download; TDownloader's Progress and Finished feed the status bar and memo. While the downloader
 * runs, Downloading() makes the combo box and Check button handlers return early. The memo is
 * written only through MemoClear and MemoAdd, which keep memoLines_ equal to the number of lines
 * added.
 */
#include "upgrade/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/common/ColorButton.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Application.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/Shell.h"
#include "upgrade/ConnectionCheck.h"
#include "upgrade/Downloader.h"
#include "upgrade/PanelFill.h"
#include "upgrade/VersionReader.h"

namespace frenwick {

namespace {

// Colour values hold blue, green and red from high to low byte.
const QColor kLime(0, 255, 0);         // 65280
const QColor kBlue(0, 0, 255);         // 16711680
const QColor kPaleYellow(255, 255, 196);  // 12910591

// An empty family keeps the application font; the size is set in pixels, not points.
QFont PixelFont(int pixels, bool bold, const QString& family = QString()) {
  QFont font = family.isEmpty() ? QApplication::font() : QFont(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// The same text serves as tooltip and as status tip, which QMainWindow shows in its status bar.
void SetHint(QWidget* w, const QString& hint) {
  w->setToolTip(hint);
  w->setStatusTip(hint);
}

// The buttons differ only in caption, back colour and hint; text colour, hover colour and font are
// shared.
mavrel::TColorButton* MakeButton(const QString& caption, const QColor& back, const QString& hint, QWidget* parent) {
  auto* b = new mavrel::TColorButton(caption, parent);
  b->SetBackColor(back);
  b->SetForeColor(Qt::white);
  b->SetHoverColor(kBlue);
  b->setFont(PixelFont(13, true));
  SetHint(b, hint);
  return b;
}

}  // namespace

TMainForm::TMainForm(TUpgradeSettings settings, QString installFolder, QWidget* parent)
    : QMainWindow(parent), settings_(std::move(settings)), installFolder_(std::move(installFolder)) {
  setWindowTitle(QStringLiteral(" Frenwick"));
  resize(560, 450);

  BodyPanel = new TPanelFill(this);
  BodyPanel->setObjectName(QStringLiteral("BodyPanel"));
  BodyPanel->SetSteps(50);
  setCentralWidget(BodyPanel);

  Label1 = new QLabel(QStringLiteral("Select Software"), BodyPanel);
  Label1->setFont(PixelFont(16, true));
  QPalette white = Label1->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  Label1->setPalette(white);
  Label1->move(36, 18);
  Label1->adjustSize();

  Selecta = new QComboBox(BodyPanel);
  Selecta->setObjectName(QStringLiteral("Selecta"));
  // BodyPanel's children sit at fixed positions, except Memo1, which the layout below places.
  Selecta->setGeometry(188, 16, 180, Selecta->sizeHint().height());
  Selecta->setFont(PixelFont(13, true));
  Selecta->setMaxVisibleItems(10);
  Selecta->addItems(settings_.ProgramList());
  SetHint(Selecta, QStringLiteral("Select Software"));

  CheckBtn = MakeButton(QStringLiteral("Check  for  Upgrades"), kBlue, QStringLiteral("Download the file upgrade"), BodyPanel);
  CheckBtn->setObjectName(QStringLiteral("CheckBtn"));
  CheckBtn->setGeometry(186, 56, 180, 25);
  // Hidden until SelectaChange reveals it, so no check can start before a program has been chosen
  // from the list.
  CheckBtn->setVisible(false);

  CurVer = new desktop::ui::TBlinkingLabel(QStringLiteral("Current   Version"), BodyPanel);
  CurVer->setObjectName(QStringLiteral("CurVer"));
  CurVer->setFont(PixelFont(16, false, QStringLiteral("Arial")));
  CurVer->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  CurVer->setGeometry(26, 120, 500, 24);
  CurVer->SetTextColor(Qt::white);
  // Blinking into black, never into nothing: the version stays readable.
  CurVer->SetBlinkColor(QColor(Qt::black));
  CurVer->SetBlinkInterval(500);
  CurVer->setVisible(false);

  CancelBtn = MakeButton(QStringLiteral("Cancel"), kLime, QStringLiteral("Close"), BodyPanel);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setGeometry(186, 216, 180, 25);

  Memo1 = new QTextEdit(BodyPanel);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  Memo1->setFixedHeight(136);
  Memo1->setFont(PixelFont(16, false));
  Memo1->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
  // The stretch above the memo pins it to the panel's bottom edge at full width; the layout
  // manages only the memo, so the absolutely placed widgets keep their places.
  auto* layout = new QVBoxLayout(BodyPanel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  layout->addWidget(Memo1);

  StatusBar = statusBar();

  check_ = new TConnectionCheck(settings_, this);
  downloader_ = new TDownloader(settings_, installFolder_, this);
  using desktop::ui::Guard;
  connect(check_, &TConnectionCheck::Finished, this, Guard([this](bool connected) { OnConnectionChecked(connected); }));
  connect(downloader_, &TDownloader::Finished, this,
          Guard([this](bool ok, const QString& reason) { OnDownloadFinished(ok, reason); }));
  connect(downloader_, &TDownloader::Progress, this, Guard([this](qint64 received, qint64 total) {
            StatusBar->showMessage(total > 0 ? QStringLiteral("%1 of %2 bytes").arg(received).arg(total)
                                             : QStringLiteral("%1 bytes").arg(received));
          }));
  connect(Selecta, &QComboBox::activated, this, Guard([this](int index) { SelectaChange(index); }));
  connect(CheckBtn, &QPushButton::clicked, this, Guard([this] { CheckBtnClick(); }));
  connect(CancelBtn, &QPushButton::clicked, this, Guard([this] { CancelBtnClick(); }));

  // FormCreate comes last: it reads Selecta's current text, which exists only after the items are
  // added.
  FormCreate();
}

TMainForm::~TMainForm() { RestoreCursor(); }

void TMainForm::FormCreate() {
  // Names the first listed program, so installedPath_ is set even before any choice.
  SelectName(Selecta->currentText());
  BodyPanel->SetColors(kLime, kBlue);
  QPalette pal = Memo1->palette();
  pal.setColor(QPalette::Base, kPaleYellow);
  pal.setColor(QPalette::Text, Qt::black);
  Memo1->setPalette(pal);
  // Centres on the available area using the size from resize; without a primary screen the window
  // stays where it was.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void TMainForm::SelectName(const QString& name) {
  selectedName_ = name;
  localFileName_ = ExecutableName(name);
  // Joined with '/'; the same name is handed to the downloader, whose TargetPath builds the path
  // it installs to.
  installedPath_ = installFolder_ + QLatin1Char('/') + localFileName_;
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // FormShow runs on the first show only, not again after the window is hidden and shown.
  if (shown_) return;
  shown_ = true;
  desktop::ui::Guarded([this] { FormShow(); });
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // A running download is cancelled so its temporary file goes away with the window.
  if (downloader_->Running()) downloader_->Cancel();
  QMainWindow::closeEvent(event);
}

void TMainForm::FormShow() {
  setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
  CheckConnection();
}

void TMainForm::CheckConnection() {
  // The check may take its whole time-out when there is no connection:
  // the window says what it is waiting for meanwhile.
  MemoClear();
  MemoAdd(QString());
  MemoAdd(QString::fromLatin1(kChecking));
  StatusBar->showMessage(QStringLiteral("Checking the Internet connection (up to %1 s) ...")
                             .arg(TConnectionCheck::kTimeoutMs / 1000));
  check_->Start();
}

void TMainForm::OnConnectionChecked(bool connected) {
  // Holds the exact text that DownloadUpgrade compares with kConnected and shows when they differ.
  connectionState_ = QString::fromLatin1(connected ? kConnected : kNotConnected);
  StatusBar->clearMessage();
  MemoClear();
  if (connected) {
    MemoAdd(QString());
    MemoAdd(QStringLiteral("Connected  to  Internet"));
    MemoAdd(QString());
    MemoAdd(QStringLiteral("Select Software to UpGrade"));
    setWindowTitle(QStringLiteral(" Connected  to  Internet"));
  } else {
    MemoAdd(QString());
    MemoAdd(QStringLiteral("No  Internet  Connection"));
    setWindowTitle(QStringLiteral(" No  Internet  Connection"));
  }
  // Emitted after the memo and title are set, so a receiver sees the final text.
  emit ConnectionChecked(connected);
}

void TMainForm::SelectaChange(int index) {
  // A negative index or a running download is ignored, so localFileName_ cannot change under a
  // transfer whose messages still use it.
  if (index < 0 || Downloading()) return;
  CheckBtn->setVisible(true);
  SelectName(Selecta->itemText(index));
  MemoClear();
  MemoAdd(QString());
  MemoAdd(QStringLiteral("Click  \"Check for UpGrades\" "));
}

void TMainForm::CheckBtnClick() {
  if (Downloading()) return;
  using namespace desktop::ui;
  // Read at each click, so the version shown is the one installed at that moment.
  const QString version = TVersionReader::VersionText(installedPath_);
  CurVer->setText(QStringLiteral("Current  Version  ") + version);
  CurVer->setVisible(true);
  CurVer->SetBlinking(true);
  MemoClear();
  MemoAdd(localFileName_ + QStringLiteral("  Current  Version  ") + version);
  MemoAdd(QString());
  MemoAdd(QStringLiteral(" CLOSE the Web Page ..."));
  MemoAdd(QStringLiteral("... after noting the Latest Version details of  ") + localFileName_);
  // The download question follows whether or not the web page was wanted.
  if (MessageDlg(QStringLiteral("Check Web for Upgrade ?"), mtConfirmation, mbYesNo) == mrYes) {
    try {
      // Only an https page is handed to the desktop.
      if (!TUpgradeSettings::IsHttps(settings_.ReleasePage)) throw EShellError("not an https address");
      OpenWebAddress(settings_.ReleasePage.trimmed());
    } catch (const EShellError&) {
      MessageDlg(QStringLiteral("Exception 05: Could Not Open Web Address."), mtError, mbOK);
    }
    MemoClear();
    MemoAdd(QString());
    MemoAdd(QStringLiteral("To procede with the Download, click Yes."));
    MemoAdd(QString());
  }
  if (MessageDlg(QStringLiteral("Download the Upgrade ?"), mtConfirmation, mbYesNo) == mrYes) DownloadUpgrade();
}

void TMainForm::DownloadUpgrade() {
  if (Downloading()) return;
  // waitCursor_ keeps the hourglass from being set twice and lets RestoreCursor undo it exactly
  // once.
  if (!waitCursor_) {
    desktop::ui::Screen().SetCursor(desktop::ui::crHourGlass);
    waitCursor_ = true;
  }
  // Without a connection the cursor is restored and the stored state text is shown; nothing
  // starts.
  if (connectionState_ != QLatin1String(kConnected)) {
    RestoreCursor();
    desktop::ui::ShowMessage(connectionState_);
    return;
  }
  MemoClear();
  MemoAdd(QString());
  MemoAdd(QStringLiteral("Downloading  ") + localFileName_);
  MemoAdd(QString());
  MemoAdd(QStringLiteral("Please Wait"));
  // Both stay disabled until OnDownloadFinished, which Start's outcome reaches even when the
  // download is refused at once.
  Selecta->setEnabled(false);
  CheckBtn->setEnabled(false);
  downloader_->Start(localFileName_);
}

void TMainForm::OnDownloadFinished(bool ok, const QString& reason) {
  MemoClear();
  if (ok) {
    MemoAdd(localFileName_ + QStringLiteral("  Download was Successful."));
    MemoAdd(QString());
    MemoAdd(QStringLiteral("Close Frenwick"));
    MemoAdd(QString());
    MemoAdd(QStringLiteral("Then re-start  ") + localFileName_);
    CurVer->SetBlinking(false);
    StatusBar->showMessage(QStringLiteral("Installed ") + installedPath_);
  } else {
    MemoAdd(QString());
    MemoAdd(localFileName_ + QStringLiteral(" Download Error."));
    MemoAdd(reason);
    StatusBar->clearMessage();
  }
  CancelBtn->SetBackColor(kLime);
  CancelBtn->setText(QStringLiteral("OK - Close Frenwick"));
  Selecta->setEnabled(true);
  CheckBtn->setEnabled(true);
  RestoreCursor();
  // One alert at the end instead of a flash per block.
  QApplication::alert(this);
  emit DownloadFinished(ok);
}

void TMainForm::CancelBtnClick() {
  // While a download runs, the button cancels it; only a press with nothing running closes the
  // window.
  if (downloader_->Running()) {
    downloader_->Cancel();
    return;
  }
  close();
}

bool TMainForm::Downloading() const { return downloader_->Running(); }

void TMainForm::RestoreCursor() {
  // Returns at once when no hourglass was set, so the destructor may call it unconditionally.
  if (!waitCursor_) return;
  waitCursor_ = false;
  desktop::ui::Screen().SetCursor(desktop::ui::crDefault);
}

void TMainForm::MemoClear() {
  Memo1->clear();
  // The counter is reset with the document so MemoAdd's next line opens no extra block.
  memoLines_ = 0;
}

void TMainForm::MemoAdd(const QString& line) {
  QTextCursor cursor(Memo1->document());
  cursor.movePosition(QTextCursor::End);
  // The document always holds one block; every line after the first opens another.
  if (memoLines_ > 0) cursor.insertBlock();
  cursor.insertText(line);
  ++memoLines_;
}

QStringList TMainForm::MemoLines() const {
  // The counter tells no lines from one blank line: both leave an empty document whose text would
  // split into one empty string, so zero lines returns an empty list.
  if (memoLines_ == 0) return {};
  return Memo1->toPlainText().split(QLatin1Char('\n'));
}

}  // namespace frenwick
