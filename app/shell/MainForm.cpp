#include "app/shell/MainForm.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/shell/ProgramFolder.h"
#include "app/shell/SignInDialog.h"
#include "db/base/EngineErrors.h"
#include "db/components/ComponentExceptions.h"
#include "platform/data/DbUtils.h"
#include "platform/data/DateTime.h"
#include "desktop/ui/Application.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/IniFile.h"
#include "desktop/ui/Responder.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// The class library's date format letters ("dd/mm/yyyy", "dddd d mmmm yyyy")
// in Qt's spelling: months are "M", minutes stay "m" after an hour.
QString QtDateFormat(const QString& format) {
  QString out = format;
  out.replace("mmmm", "MMMM", Qt::CaseInsensitive);
  out.replace("mm", "MM");
  out.replace("YYYY", "yyyy");
  return out;
}

// Whether the server's address is this computer's own: only then do the
// passwords, which travel unencrypted, stay off the network.
bool IsLoopbackAddress(const QString& address) {
  const QString a = address.trimmed().toLower();
  return a == "localhost" || a.startsWith("127.") || a == "::1" || a == "[::1]";
}

// What the user does next after the engine refused a change because of
// another workstation, in the program's words, for the line under the
// engine's own text; empty for any other failure. A record that changed is
// read again where the refusal happened, so the controls already show it.
QString RefusalAdvice(std::exception_ptr error) {
  switch (EngineErrorCode(error)) {
    case ostrel::OSTREL_KEYORRECDELETED: return QStringLiteral("The record now shows what was stored; type your change again.");
    case ostrel::OSTREL_RECLOCKFAILED:
      return QStringLiteral("Another workstation is changing this record; try again when it has finished.");
    default: return QString();
  }
}

QString FormatOn(const QDateTime& when, const QString& format) { return QLocale::c().toString(when, format); }

// Today's calendar heading, as the window shows it when it is activated
// (and after a switch of its data, local or remote). The diary heading is
// left to the calendar's own change, so it reads in one form everywhere.
void ShowTodayHeadings(TMainForm& form) {
  const QDateTime now = desktop::ui::ClockSource().Now();
  form.CalHead->setText("Todays Date " + FormatOn(now, QtDateFormat("dddd d mmmm yyyy")));
}

}  // namespace

TMainForm::TMainForm(TMainFormOptions options)
    : TForm(nullptr), data_(std::make_unique<TMainData>()), signIn_(std::move(options.SignIn)) {
  ProgramFolder = options.ProgramFolder.isEmpty() ? ProgramFolderPath() : options.ProgramFolder;
  if (!ProgramFolder.endsWith('/')) ProgramFolder += '/';
  if (!signIn_) signIn_ = ShowSignInDialog;
  resize(1024, 768);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  StatusBar();
  // The server's answer is the only sign a user gets that the address was
  // right, before the tables open (or fail to).
  data_->OnRemoteConnected = [this] {
    const ostrel::TOstrelSession& session = *data_->Session;
    const QString address = QString::fromStdString(session.RemoteAddress());
    QString text = QString("Remote data: connected to %1 port %2, database %3")
                       .arg(address)
                       .arg(session.RemotePort())
                       .arg(QString::fromStdString(data_->Database1->RemoteDatabase()));
    if (!IsLoopbackAddress(address)) text += " (passwords travel unencrypted: use a trusted network only)";
    StatusBar()->showMessage(text);
  };
  BuildPages();
  // The pages' rows of controls are wider than a small screen: the window
  // may still be made narrower, the pages then clip at their right edge.
  Client()->setMinimumSize(640, 400);
  BuildMenus();
  ConnectClientsMenus();
  ConnectDiaryMenus();
  ConnectServicesMenus();
  BuildClipboardGuards();
  SetOnShow([this] { FormShow(); });
  SetOnActivate([this] { FormActivate(); });
  SetOnClose([this](TCloseAction& action) { FormClose(action); });
  SetOnCreate([this] { FormCreate(); });
  SetOnResize([this] { FormResize(); });
  Created();
}

TMainForm::~TMainForm() {
  // The contacts grid loses the focus while the window's children go; its
  // exit would post through a form that is no longer whole.
  if (NamesGrid != nullptr) NamesGrid->SetOnExit({});
  if (TabClients != nullptr) TabClients->SetOnExit({});
  DetachDiaryEvents();
  DetachNamesEvents();
  if (!destroyed_) Guarded([this] { FormDestroy(); });
  SetOnActiveFormChange({});
  SetExceptionHandler({});
  ostrel::SetComponentExceptionHandler({});
}

void TMainForm::Terminate() {
  terminated_ = true;
  QCoreApplication::exit(0);
}

void TMainForm::BuildPages() {
  PageControl = new TPageControl(Client());
  auto* layout = new QVBoxLayout(Client());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(PageControl);
  QFont tabs("Georgia");
  tabs.setBold(true);
  PageControl->tabBar()->setFont(tabs);
  auto page = [this](const QString& caption, const char* name) {
    auto* sheet = new TTabSheet(PageControl, caption);
    sheet->setObjectName(name);
    return sheet;
  };
  TabDiary = page("Diary", "TabDiary");
  TabClients = page("Clients", "TabClients");
  TabQM = page("Q Man", "TabQM");
  TabProc = page("Proc", "TabProc");
  TabWI = page("WI", "TabWI");
  TabQP = page("Q Plan", "TabQP");
  TabForms = page("Forms", "TabForms");
  TabOTP = page("OTP", "TabOTP");
  TabCI = page("CI", "TabCI");
  TabIE = page("Int Ext", "TabIE");
  TabMR = page("Mgt Rev", "TabMR");
  TabOffice = page("Office", "TabOffice");
  TabAdmin = page("Admin", "TabAdmin");
  TabPres = page("Pres", "TabPres");
  TabPres->SetOnEnter([this] { TabPresEnter(); });

  BuildDiaryPage();
  BuildPresPage();
  BuildOfficePage();
  BuildAdminPage();
  BuildClientsPage();
  BuildRegisterPages();
}

void TMainForm::BuildMenus() {
  QMenuBar* bar = menuBar();
  auto item = [this](QMenu* menu, const QString& caption, const char* name, std::function<void()> handler) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    if (handler) connect(a, &QAction::triggered, this, Guard(std::move(handler)));
    return a;
  };
  auto top = [&](const QString& caption, const char* name, std::function<void()> handler) {
    QAction* a = bar->addAction(caption);
    a->setObjectName(name);
    if (handler) connect(a, &QAction::triggered, this, Guard(std::move(handler)));
    return a;
  };
  QMenu* file = bar->addMenu("File");
  CopyData1 = item(file, "Copy Data Folder", "CopyData1", {});
  CopyForms1 = item(file, "Copy Forms Folder", "CopyForms1", {});
  CopyImages1 = item(file, "Copy Images Folder", "CopyImages1", {});
  file->addSeparator();
  Save1 = item(file, "Save", "Save1", {});
  file->addSeparator();
  Exit1 = item(file, "Exit", "Exit1", [this] { Exit1Click(); });
  for (QAction* a : {CopyData1, CopyForms1, CopyImages1}) a->setVisible(false);
  Calculator1 = top("Calculator", "Calculator1", {});
  Calendar1 = top("Calendar", "Calendar1", {});
  QMenu* configure = bar->addMenu("Configure");
  Colours2 = item(configure, "Colors", "Colours2", [this] { Colours2Click(); });
  Program1 = item(configure, "Program", "Program1", [this] { Program1Click(); });
  Program1->setVisible(false);
  RemoteIPAddress1 = item(configure, "Remote IP Address", "RemoteIPAddress1", [this] { RemoteIPAddress1Click(); });
  Local1 = item(configure, "Local Data", "Local1", [this] { Local1Click(); });
  Remote1 = item(configure, "Remote (LAN) Data", "Remote1", [this] { Remote1Click(); });
  for (QAction* a : {Local1, Remote1}) a->setCheckable(true);
  Local1->setChecked(true);
  UpDate1 = item(configure, "UpDate", "UpDate1", {});
  QMenu* demo = bar->addMenu("Demo");
  Filtering2 = item(demo, "Filtering", "Filtering2", {});
  Email1 = top("Email", "Email1", {});
  Email1->setVisible(false);
  Help1 = bar->addMenu("&Help");
  Help1->setObjectName("Help1");
  Manual1 = top("Manual", "Manual1", {});
  QMenu* password = bar->addMenu("Password");
  Change1 = item(password, "Change", "Change1", [this] { Change1Click(); });
  Tools1 = top("Tools", "Tools1", {});
  About1 = top("About", "About1", {});
  Admin1 = bar->addMenu("Admin");
  Admin1->setObjectName("Admin1");
  Admin1->menuAction()->setVisible(false);
  MenuMsg = top("MESSAGE", "MenuMsg", [this] { MenuMsgClick(); });
  MenuMsg->setVisible(false);
  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  PopupMenu1->AddItem("Copy", [this] { PopUpCopyClick(); });
  PopupMenu1->AddItem("Cut", [this] { PopUpCutClick(); });
  PopupMenu1->AddItem("Paste", [this] { PopUpPasteClick(); });
  PopupMenu2 = new TPopupMenu(this);
  PopupMenu2->setObjectName("PopupMenu2");
  PopupMenu2->Attach(this);
}

QString TMainForm::ShortDateFormat() const {
  return settings_.DateFormatSetting == "mm/dd/yyyy" ? "mm/dd/yyyy" : "dd/mm/yyyy";
}

void TMainForm::FormCreate() {
  SetExceptionHandler([this](std::exception_ptr error) { LogException(nullptr, error); });
  // What the data components catch where nothing may be shown or raised (a
  // blob stream's close, a filter's callback, perhaps in the middle of a
  // server's reply) is told once the event loop is back, as any failure.
  ostrel::SetComponentExceptionHandler([this](std::exception_ptr error) {
    QTimer::singleShot(0, this, [error] { HandleException(error); });
  });
  IniFileName = FileInFolder(ProgramFolder, "mavrel.INI");
  {
    const TIniFile ini(IniFileName);
    settings_.LoadFontSettings(ini);
    if (!settings_.LoadDetailSettings(ini)) ErrorBox("Exception 11: Failed to load from IniFile.");
  }
  // The to-do list stays in "Data" whatever folder the tables are in.
  ToDoFileName = FileInFolder(FileInFolder(ProgramFolder, "Data") + "/", "ToDo.Txt");
  Guarded([this] { LoadToDoList(); });
  LastSearchText.clear();
  if (!settings_.LoadRegistry(ProgramFolder)) ErrorBox("Registry Exception 01: Registry Read Error.");
  CurrentUserID = settings_.CurrentUserID;
  PaintSchemeAtCreate();
  ShowOfficeSettings();
  ShowContactHeadings();
  SetOnActiveFormChange([this] { SnapToDefaultButton(); });
  QApplication::setApplicationDisplayName("Mavrel");

  OpenDatabase();
  if (terminated_) return;

  hide();
  if (!signIn_(*this)) {
    Terminate();
    return;
  }
  CopyUserState();
  // Refused users end here, before today's log record or their messages.
  if (UserGrade > 5 || UserGrade < 1 || UserLevel < 1) {
    InformationBox("Sorry, you do not have access to this software.");
    Terminate();
    return;
  }
  TabPresEnter();
  TMainData& d = Data();
  if (d.Names->Active() && !d.Names->IsEmpty() && d.Names->FieldByName("Msg")->AsInteger() > 0) MsgRcvBtnClick();
}

void TMainForm::CopyUserState() {
  TMainData& d = Data();
  UserGrade = UserLevel = 0;
  UserDept.clear();
  UserFullName.clear();
  UserFirstName.clear();
  if (!d.Names->Active() || d.Names->IsEmpty()) return;
  UserGrade = d.Names->FieldByName("Grade")->AsInteger();
  UserLevel = d.Names->FieldByName("Level")->AsInteger();
  UserDept = QString::fromStdString(d.Names->FieldByName("Dept")->AsString());
  const QString first = QString::fromStdString(d.Names->FieldByName("FirstName")->AsString());
  UserFullName = first + " " + QString::fromStdString(d.Names->FieldByName("Surname")->AsString());
  UserFirstName = first;
}

void TMainForm::OpenDatabase() {
  Screen().SetCursor(crHourGlass);
  const QString dataFolder = FileInFolder(ProgramFolder, settings_.DataFolderName);
  try {
    data_->OpenDatabase(dataFolder.toStdString(), settings_.TablePassword.toStdString());
  } catch (const platform::data::EAbort&) {
    // The user declined the server's login: nothing to tell.
    Screen().SetCursor(crDefault);
    if (MessageDlg("Do you wish to Quit ?", mtConfirmation, mbYesNo) == mrYes) Terminate();
  } catch (...) {
    const QString message = ExceptionMessage(std::current_exception());
    WriteLog(message);
    Screen().SetCursor(crDefault);
    // A refused password is the user's to mend: it is said as such, and so
    // is a server that takes no login now (too many attempts: when to try
    // again). Any other failure: the log keeps what failed (which table or
    // field); the user gets the short word.
    const auto code = EngineErrorCode(std::current_exception());
    if (code == ostrel::OSTREL_REMOTEINVLOGIN || code == ostrel::OSTREL_REMOTENOLOGIN) {
      ErrorBox(message);
    } else {
      InformationBox("Sorry, Nobody Home");
    }
    if (MessageDlg("Do you wish to Quit ?", mtConfirmation, mbYesNo) == mrYes) Terminate();
  }
  Screen().SetCursor(crDefault);
}

void TMainForm::FormShow() {
  PreviousFormWidth = width();
  PaintSchemeAtShow();
  TMainData& d = Data();
  const bool hasUser = d.Names->Active() && !d.Names->IsEmpty();
  MenuMsg->setVisible(hasUser && d.Names->FieldByName("Msg")->AsInteger() >= 1);
  // The access check ran at creation: a refused user never gets here.
  if (d.Names->Active()) {
    d.Names->Close();
    d.Names->SetSQLText("SELECT * FROM Names\nORDER by Ref");
    d.Names->Open();
    d.Names->Last();
    HighestNamesRef = d.Names->IsEmpty() ? 0 : d.Names->FieldByName("Ref")->AsInteger();
    LocateUserSurname();
  }
  ABNLabel->setText(settings_.TaxNoHeading);
  ShowContactHeadings();
  Admin1->menuAction()->setVisible(false);
  TabAdmin->SetTabVisible(false);
  TabPres->SetTabVisible(false);
  TabMR->SetTabVisible(UserLevel <= 3);
  PageControl->SetActivePage(TabDiary);
  NowBtnClick();
}

void TMainForm::FormActivate() {
  CalendarChange();
  ShowTodayHeadings(*this);
  // The diary heading is the one CalendarChange just wrote for the shown
  // day, in the same form as Today gives it: a second form here made the
  // heading at start-up (and after every dialog) differ from Today's.
  if (settings_.DateFormatSetting != "mm/dd/yyyy") settings_.DateFormatSetting = "dd/mm/yyyy";
  platform::data::FormatSettings().ShortDateFormat = settings_.DateFormatSetting.toStdString();
  // Each prompt is asked once per run: a cancel brings the window back
  // (and this handler with it), which must not ask again.
  if (settings_.OwnerNameText.isEmpty() && !ownerAsked_) {
    ownerAsked_ = true;
    settings_.OwnerNameText = InputBox("Please Enter Your Name", "Enter Name", "");
  }
  if (settings_.CompanyName.isEmpty() && !companyAsked_) {
    companyAsked_ = true;
    settings_.CompanyName = InputBox("Please Enter Company Name", "Enter Company", "");
  }
  ShowOwnerAndCompany();
  SetCaption(" Mavrel  -   Registered Owner : " + settings_.CompanyName);
}

void TMainForm::SaveAndFlush() {
  // The to-do list's hint promises it is saved on exit, whichever way out.
  Guarded([this] { SaveToDoList(); });
  // Only what this workstation changed and has not stored yet: the others'
  // changes to the shared file stay. A settings file that cannot be written
  // must not cost the user the pending edits.
  std::exception_ptr settingsError;
  try {
    TIniFile ini(IniFileName);
    settings_.SaveFontSettings(ini);
    settings_.SaveDetailSettings(ini);
  } catch (...) {
    settingsError = std::current_exception();
  }
  data_->PostAndFlush();
  if (settingsError) std::rethrow_exception(settingsError);
}

void TMainForm::FormClose(TCloseAction& action) {
  action = caFree;
  // The window closes whatever fails here; the failure is logged and shown.
  Guarded([this] { SaveAndFlush(); });
  // The main window's close ends the program: a hidden window (the received
  // messages) must not keep it running with the tables open.
  QCoreApplication::exit(0);
}

void TMainForm::FormDestroy() {
  destroyed_ = true;
  settings_.CurrentUserID = CurrentUserID;
  if (!settings_.SaveRegistry()) ErrorBox("Registry Exception 02: Registry Read Error.");
}

void TMainForm::Exit1Click() {
  Guarded([this] { SaveAndFlush(); });
  terminated_ = true;
  QCoreApplication::exit(0);
}

bool TMainForm::WriteLog(const QString& message) {
  const QDateTime now = ClockSource().Now();
  const QString line =
      FormatOn(now, QtDateFormat(ShortDateFormat())) + " " + FormatOn(now, "hh:mm:ss") + ":" + message;
  QFile log(FileInFolder(ProgramFolder, "mavrel.Log"));
  bool ok = log.open(QIODevice::Append | QIODevice::Text);
  if (ok) ok = log.write((line + "\r\n").toLocal8Bit()) >= 0;
  log.close();
  if (!ok) std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  return ok;
}

void TMainForm::LogException(QObject*, std::exception_ptr error) {
  const QString message = ExceptionMessage(error);
  WriteLog(message);
  const bool sessionLost = MustReachHandler(error) && data_->Session->SessionType() == ostrel::stRemote;
  if (!sessionLost) {
    const QString advice = RefusalAdvice(error);
    ErrorBox(advice.isEmpty() ? message : message + "\n" + advice);
    return;
  }
  // Every request of the command fails alike once the session is gone (and
  // so may what runs while the boxes are open): the user is told once, and
  // asked once. The next command may tell it again.
  if (sessionLossTold_) return;
  sessionLossTold_ = true;
  ErrorBox(message);
  // The server forgot the session (it restarted, or the link was down too
  // long): offer the login that brings the data back.
  const bool again = MessageDlg("Do you wish to log in to the server again ?", mtConfirmation, mbYesNo) == mrYes;
  QTimer::singleShot(0, this, [this] { sessionLossTold_ = false; });
  if (again) {
    // After the handler that failed has unwound.
    QTimer::singleShot(0, this, [this] {
      Guarded([this] {
        StatusBar()->clearMessage();
        // What the user typed and the lost session did not store is kept
        // through the login and stored in the new session; whatever cannot
        // be stored is shown with its text, never dropped unsaid.
        const std::vector<TMainData::TKeptEdit> kept = data_->KeepPendingEdits();
        data_->CloseDatabase();
        OpenDatabase();
        for (const std::string& unstored : data_->StoreKeptEdits(kept)) {
          WriteLog(QString::fromStdString(unstored));
          ErrorBox(QString::fromStdString(unstored));
        }
        NowBtnClick();
        ShowTodayHeadings(*this);
      });
    });
  }
}

void TMainForm::RemoteIPAddress1Click() {
  // The port shows only when it is not the server's usual one.
  const QString current = settings_.ServerPort == kDefaultServerPort
                              ? settings_.ServerIPAddress
                              : settings_.ServerIPAddress + ":" + QString::number(settings_.ServerPort);
  InformationBox("Current IP Address For Remote (LAN Server) Data is  " + current +
                 "\r\n\r\nReminder :- LAN Server must be active !");
  if (MessageDlg("Do you wish to change this IP Address ?", mtConfirmation, mbYesNo) != mrYes) return;
  QString text = "192.168.1.1";
  if (!InputQuery("Input New Server IP Address",
                  "Address format is 192.168.1.1 (192.168.1.1:12005 names the port too)", text)) {
    return;
  }
  QString address;
  int port = kDefaultServerPort;
  if (!ParseServerAddress(text, address, port)) {
    ErrorBox("'" + text + "' is not an address, or an address and a port from 1 to 65535.");
    return;
  }
  settings_.ServerIPAddress = address;
  settings_.ServerPort = port;
  StoreChangedSettings();
  Remote1Click();
}

void TMainForm::Local1Click() {
  Local1->setChecked(true);
  Remote1->setChecked(false);
  StatusBar()->clearMessage();
  data_->CloseDatabase();
  data_->Session->SetSessionType(ostrel::stLocal);
  OpenDatabase();
  NowBtnClick();
  // The headings read as at start, whichever data the program uses.
  ShowTodayHeadings(*this);
}

void TMainForm::Remote1Click() {
  InformationBox("Reminder :- LAN Server must be active !");
  Local1->setChecked(false);
  Remote1->setChecked(true);
  StatusBar()->clearMessage();
  data_->CloseDatabase();
  data_->Session->SetSessionType(ostrel::stRemote);
  data_->Session->SetRemoteAddress(settings_.ServerIPAddress.toStdString());
  data_->Session->SetRemotePort(settings_.ServerPort);
  OpenDatabase();
  NowBtnClick();
  ShowTodayHeadings(*this);
}

}  // namespace mavrel
