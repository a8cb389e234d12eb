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

#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/shell/Contacts.h"
#include "app/shell/MainData.h"
#include "app/shell/ShellSettings.h"
#include "platform/ui/Form.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/PopupMenu.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace platform::ui {
class TBlinkingLabel;
class TDBGrid;
class TDBImage;
class TDBMemo;
class TDBNavigator;
class TGradientPanel;
}  // namespace platform::ui

namespace mavrel {

class TMainForm;

// Signs the user in: when it answers true the current record of Data().Names
// is the signed-in user's (or there is none, which is refused like grade 0);
// false ends the application (cancelled or refused).
using TSignIn = std::function<bool(TMainForm& form)>;

struct TMainFormOptions {
  // The program folder, ending in "/" (ProgramFolderPath() when empty).
  QString ProgramFolder;
  // The sign-in step (a stand-in asking ID and password when empty).
  TSignIn SignIn;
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

  // ---- Clients page (ClientsPage.cpp) ----
  // The contacts register on the shared Names query (created with the page).
  TContacts& Contacts() { return *contacts_; }
  QComboBox* NamesSel;
  QLineEdit* NamesFilter;
  QComboBox* NamesCombo;
  QPushButton *AllNamesBtn, *LocateSurname, *ChekBtn, *TagNamesBtn, *ClrNamesTagsBtn, *SwapNamesBtn, *NoteSrchBtn,
      *NextNoteBtn, *ToDiaryBtn, *RepeatNameBtn, *ListNamesBtn, *IEbtn;
  platform::ui::TBlinkingLabel* FlashClient;
  platform::ui::TGradientPanel *ClientHead, *ClientHead1;
  platform::ui::TDBNavigator* NamesNavigator;
  platform::ui::TDBGrid* NamesGrid;
  QWidget* Panel2;
  platform::ui::TDBMemo* ClientNotes;
  platform::ui::TDBImage* Pix;
  // The name of the chosen selector entry (read by the diary's search).
  QString SelectionText;
  // The help viewer's text; the code listing fills it.
  QString HelpText;
  // Shows HelpText; the help viewer installs itself here (nothing shown until then).
  std::function<void(TMainForm&)> ShowHelpText;
  // Opens the data fixer; the fixer installs itself here.
  std::function<void(TMainForm&)> ShowDataFixer;

  void NamesSelChange();
  void AllNamesBtnClick();
  void LocateUserSurname();
  void LocateSurnameClick();
  void TagNamesBtnClick();
  void ClrNamesTagsBtnClick();
  void SwapNamesBtnClick();
  void ChekBtnClick();
  void NoteSrchBtnClick();
  void NextNoteBtnClick();
  void ClientNotesDblClick();
  void Tools1Click();
  void TabClientsShow();
  void TabClientsExit();
  void NamesGridTitleClick();
  void NamesGridColExit();
  // Enter and Shift+Enter move through the cells; answers whether the key was used.
  bool NamesGridEnter(bool shift);
  void NamesGridDblClick();
  void IEbtnClick();
  void Email1Click() {}
  void NamesBeforePost();
  void PixDblClick();
  void PixClick();
  void DropPictureFile(const QStringList& files);
  void RepeatNameBtnClick();
  void ToDiaryBtnClick();
  void ListNamesBtnClick();
  void Filtering2Click();
  // Makes the grid column showing `field` current.
  void SetNamesColumn(const QString& field);

  // ---- Sign-in and modes (SignIn*.cpp) ----

  // ---- Clipboard guards (ClipboardGuards.cpp) ----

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

 private:
  void BuildPages();
  // Each page's controls, built by BuildPages in the page's own file.
  void BuildOfficePage();
  void BuildAdminPage();
  void BuildClientsPage();
  // The Clients page's menu entries (the menus are built after the pages).
  void ConnectClientsMenus();
  // Where the colour scheme's row striping attaches to the contacts grid.
  void AttachGridStriping(platform::ui::TDBGrid* grid);
  // Shows FlashClient while the Names result is not live.
  void ShowNamesLive();
  void SetAllNamesColour(const QColor& colour);
  // Makes the result live (re-run in entry 19 order) before tagging.
  void MakeNamesLive();
  void FindNextNote(bool fromStart);
  // The Names query's before-post, after-post and post-error events.
  void WireNamesEvents();
  void BuildMenus();
  // The shutdown shared by the close box and File > Exit.
  void SaveAndFlush();
  // Writes one line to the log; false when the log could not be written.
  bool WriteLog(const QString& message);
  QString ShortDateFormat() const;
  void CopyUserState();

  std::unique_ptr<TMainData> data_;
  std::unique_ptr<TContacts> contacts_;
  TShellSettings settings_;
  TSignIn signIn_;
  bool terminated_ = false;
  bool ownerAsked_ = false;
  bool companyAsked_ = false;
  bool destroyed_ = false;
};

}  // namespace mavrel
