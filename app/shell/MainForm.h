// TMainForm: the program's main window and the one place through which every
// part of the program reaches the shared datasets (Data()), the settings and
// the signed-in user.
//
// Construction runs the start-up: settings read, database opened, the user
// signed in through the sign-in step and checked (grade 1 to 5, level 1 or
// more). A start-up that ends the application (a refused user, "Do you wish
// to Quit ?" answered Yes) sets Terminated() and returns before any window
// shows; the caller then does not show the window. Otherwise the caller
// calls Show().
//
// Closing the window (close box) and File > Exit both write the settings
// file, post the datasets in edit state (never an insert) and flush the open
// ones; the window is freed by its close, and its destruction writes the
// registry values. Every exception that reaches an event handler goes to
// LogException, which logs it to "mavrel.Log" and shows it.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "app/shell/MainData.h"
#include "app/shell/ShellSettings.h"
#include "platform/ui/Form.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/PopupMenu.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace platform::ui {
class TDBGrid;
class TDBNavigator;
class TGradientPanel;
}  // namespace platform::ui

namespace mavrel {

class TMainForm;
class TClipboardGuards;
enum class TClipboardKind : int;

// Signs the user in: when it answers true the current record of Data().Names
// is the signed-in user's (or there is none, which is refused like grade 0);
// false ends the application (cancelled or refused).
using TSignInStep = std::function<bool(TMainForm& form)>;

struct TMainFormOptions {
  // The program folder, ending in "/" (ProgramFolderPath() when empty).
  QString ProgramFolder;
  // The sign-in step (the sign-in dialog TPWDlg when empty).
  TSignInStep SignIn;
};

class TMainForm : public platform::ui::TForm {
  Q_OBJECT

 public:
  explicit TMainForm(TMainFormOptions options = {});
  ~TMainForm() override;

  // The start-up decided to end the application: the window must not show.
  bool Terminated() const { return terminated_; }
  // Ends the application: no window shows, the event loop (if running) quits.
  void Terminate();

  TMainData& Data() { return *data_; }
  TShellSettings& Settings() { return settings_; }

  // ---- Application state ----
  QString ProgramFolder;  // ends in "/"
  QString IniFileName;
  QString ToDoFileName;
  QString LastSearchText;
  int HighestNamesRef = 0;
  int PreviousFormWidth = 0;

  // ---- Signed-in user ----
  QString CurrentUserID;
  int UserGrade = 0;
  int UserLevel = 0;
  QString UserDept;
  QString UserFullName;
  QString UserFirstName;
  QString AdminMode = "n";
  QString PresMode = "n";

  // ---- Window parts ----
  platform::ui::TPageControl* PageControl;
  platform::ui::TTabSheet *TabDiary, *TabClients, *TabQM, *TabProc, *TabWI, *TabQP, *TabForms, *TabOTP, *TabCI,
      *TabIE, *TabMR, *TabOffice, *TabAdmin, *TabPres;
  QAction *CopyData1, *CopyForms1, *CopyImages1, *Save1, *Exit1;
  QAction *Calculator1, *Calendar1;
  QAction *Colours2, *Program1, *RemoteIPAddress1, *Local1, *Remote1, *UpDate1;
  QAction *Filtering2, *Email1, *Manual1, *Change1, *Tools1, *About1;
  QMenu *Help1, *Admin1;
  QAction* MenuMsg;
  platform::ui::TPopupMenu *PopupMenu1, *PopupMenu2;
  QLabel *CalHead, *DiaryHead, *ABNLabel;

  // ---- Office page (OfficePage.cpp) ----

  // ---- Admin page (AdminPage.cpp) ----
  platform::ui::TDBGrid *GradeGrid, *LevelGrid;
  platform::ui::TDBNavigator *DBNavigator2, *DBNavigator3;
  QPlainTextEdit* GLMemo;
  platform::ui::TGradientPanel *ExplanationsHead, *GradeHead, *LevelHead;
  QPushButton *AdminOffBtn, *PresBtn;
  // Slots of later work: the listing and admin-help buttons and the hidden
  // button that clears the message memos.
  QPushButton *ListingBtn, *Admin1Btn, *ClrMemosBtn;
  // Focus to the explanations.
  void TabAdminShow();

  // ---- Clients page (ClientsPage.cpp) ----

  // ---- Sign-in and modes (SignIn*.cpp) ----
  // Set when the administrator or president password dialog was cancelled.
  int AdminLoginCancelled = 0;
  int PresLoginCancelled = 0;
  // " Admin " on the Office page: the administrator password, then the mode.
  void AdminBtnClick();
  // " Admin " on the Admin page: leaves administrator mode (PresMode stays).
  void AdminOffBtnClick();
  // " Pres " on the Admin page: the president password, then the "Pres" page.
  void PresBtnClick();
  // Password > Change: one's own password, asked masked three times.
  void Change1Click();
  // Makes the signed-in user's record current in Names, showing all
  // contacts; stands in for the contacts register's LocateUserSurname.
  void LocateUserByIDStandIn();
  // A line in the error log about a refused or failed sign-in.
  void LogSignInProblem(const QString& message);

  // ---- Clipboard guards (ClipboardGuards.cpp) ----
  // The table of controls under the clipboard rules (ClipboardGuards.h).
  TClipboardGuards* ClipboardGuards = nullptr;
  // Puts a control under the clipboard rules of its kind: pages call it for
  // each control they build that copies, cuts or pastes.
  void RegisterClipboardControl(QWidget* control, TClipboardKind kind);
  // Gives the registered controls the menus of the current mode; called
  // whenever AdminMode changes.
  void ApplyClipboardMenus();
  // The keyboard guard: Ctrl with C, X, numeric-pad 3 or F9 is refused
  // outside administrator mode (the key is swallowed); any of those keys on
  // the contact picture empties the clipboard outside that mode.
  void FormKeyDown(QObject* sender, int& key, Qt::KeyboardModifiers shift);
  // "Copy", "Cut" and "Paste" of PopupMenu1, on the control it was opened on.
  void PopUpCopyClick();
  void PopUpCutClick();
  void PopUpPasteClick();
  void BuildClipboardGuards();

  // ---- Colour scheme (ColourScheme*.cpp) ----


  // ---- Events and handlers ----
  void FormCreate();
  void FormShow();
  void FormActivate();
  void FormClose(platform::ui::TCloseAction& action);
  void FormDestroy();
  // (Re)opens the session, database and datasets; on failure tells the user
  // and asks whether to quit.
  void OpenDatabase();
  // Appends "<date> <time>:<message>" to the error log and shows the message
  // in an error box; a log that cannot be written gets the line on stderr.
  void LogException(QObject* sender, std::exception_ptr error);
  void Exit1Click();
  void RemoteIPAddress1Click();
  void Local1Click();
  void Remote1Click();

  // Handlers other parts of the program fill in.
  void TabPresEnter() {}
  void MsgRcvBtnClick() {}
  void NowBtnClick() {}
  void CalendarChange() {}
  void LocateUserSurname() {}

 private:
  void BuildPages();
  // Each page's controls, built by BuildPages in the page's own file.
  void BuildOfficePage();
  void BuildAdminPage();
  void BuildClientsPage();
  void BuildMenus();
  // The shutdown shared by the close box and File > Exit.
  void SaveAndFlush();
  // Writes one line to the log; false when the log could not be written.
  bool WriteLog(const QString& message);
  QString ShortDateFormat() const;
  void CopyUserState();

  std::unique_ptr<TMainData> data_;
  TShellSettings settings_;
  TSignInStep signIn_;
  bool terminated_ = false;
  bool ownerAsked_ = false;
  bool companyAsked_ = false;
  bool destroyed_ = false;
};

}  // namespace mavrel
