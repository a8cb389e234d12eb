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
#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/shell/Contacts.h"
#include "app/shell/MainData.h"
#include "app/shell/ShellSettings.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/Form.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/PageControl.h"
#include "desktop/ui/PopupMenu.h"

class QAction;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace desktop::ui {
class TBlinkingLabel;
class TDBEdit;
class TAnalogClock;
class TMonthCalendar;
class TShapeButton;
class TDBGrid;
class TDBImage;
class TDBMemo;
class TDBNavigator;
class TGradientPanel;
}  // namespace desktop::ui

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

class TMainForm : public desktop::ui::TForm {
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
  desktop::ui::TPageControl* PageControl;
  desktop::ui::TTabSheet *TabDiary, *TabClients, *TabQM, *TabProc, *TabWI, *TabQP, *TabForms, *TabOTP, *TabCI,
      *TabIE, *TabMR, *TabOffice, *TabAdmin, *TabPres;
  QAction *CopyData1, *CopyForms1, *CopyImages1, *Save1, *Exit1;
  QAction *Calculator1, *Calendar1;
  QAction *Colours2, *Program1, *RemoteIPAddress1, *Local1, *Remote1, *UpDate1;
  QAction *Filtering2, *Email1, *Manual1, *Change1, *Tools1, *About1;
  QMenu *Help1, *Admin1;
  QAction* MenuMsg;
  desktop::ui::TPopupMenu *PopupMenu1, *PopupMenu2;
  QLabel *CalHead, *DiaryHead, *ABNLabel;

  // ---- Office page (OfficePage.cpp) ----
  // The company's details: texts and fonts live in Settings() and the edits
  // write into it as they change.
  desktop::ui::TGradientPanel *LocalHead = nullptr, *OwnerPanel = nullptr;
  desktop::ui::TShapeButton* AdminBtn = nullptr;
  QLineEdit *OwnerName = nullptr, *Co = nullptr, *CoDet = nullptr, *ABN = nullptr;
  QLineEdit *Addr1 = nullptr, *Addr2 = nullptr, *Addr3 = nullptr, *Addr4 = nullptr, *Addr5 = nullptr,
            *Addr6 = nullptr;
  QLineEdit *Services = nullptr, *HPhone = nullptr, *WPhone = nullptr, *MPhone = nullptr, *Fax = nullptr,
            *Email = nullptr, *Web = nullptr;
  desktop::ui::TShapeButton *FontBtn1 = nullptr, *FontBtn2 = nullptr, *FontBtn3 = nullptr, *FontBtn4 = nullptr;
  // The owner's business cards on plain paper with cutting guides.
  desktop::ui::TShapeButton* BusCardBtn2 = nullptr;
  // Settings -> the Office edits: texts, the tax heading and the fonts.
  void ShowOfficeSettings();
  // The owner's and company's names again (after the start-up prompts).
  void ShowOwnerAndCompany();
  // The contacts grid's titles of TIN, Alph, Integr and Numbr from the
  // headings (a grid not built yet is passed over).
  void ShowContactHeadings();
  void TabOfficeShow();
  // Co, CoDet and ABN: writable in administrator mode only.
  void CoChange();
  void FontBtn1Click();
  void FontBtn2Click();
  void FontBtn3Click();
  void FontBtn4Click();
  // Configure > Program: the configuration window, then the restart hint.
  void Program1Click();
  // Writes to the settings file the company details and fonts this
  // workstation changed (and only those), as soon as they change, so that
  // the office's other workstations see them and no later save of theirs
  // puts the old ones back. A failure is told; the change stays pending.
  void StoreChangedSettings();

  // ---- Admin page (AdminPage.cpp) ----
  desktop::ui::TDBGrid *GradeGrid, *LevelGrid;
  desktop::ui::TDBNavigator *DBNavigator2, *DBNavigator3;
  QPlainTextEdit* GLMemo;
  desktop::ui::TGradientPanel *ExplanationsHead, *GradeHead, *LevelHead;
  QPushButton *AdminOffBtn, *PresBtn;
  // Slots of later work: the listing and admin-help buttons and the hidden
  // button that clears the message memos.
  QPushButton *ListingBtn, *Admin1Btn, *ClrMemosBtn;
  // Focus to the explanations.
  void TabAdminShow();

  // ---- Clients page (ClientsPage.cpp) ----
  // The contacts register on the shared Names query (created with the page).
  TContacts& Contacts() { return *contacts_; }
  QComboBox* NamesSel;
  QLineEdit* NamesFilter;
  QComboBox* NamesCombo;
  QPushButton *AllNamesBtn, *LocateSurname, *ChekBtn, *TagNamesBtn, *ClrNamesTagsBtn, *SwapNamesBtn, *NoteSrchBtn,
      *NextNoteBtn, *ToDiaryBtn, *RepeatNameBtn, *ListNamesBtn, *IEbtn;
  desktop::ui::TBlinkingLabel* FlashClient;
  desktop::ui::TGradientPanel *ClientHead, *ClientHead1;
  desktop::ui::TDBNavigator* NamesNavigator;
  desktop::ui::TDBGrid* NamesGrid;
  QWidget* Panel2;
  desktop::ui::TDBMemo* ClientNotes;
  desktop::ui::TDBImage* Pix;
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
  // Paints the header panels and the data backgrounds (DiaryHead too): the
  // step of the creation.
  void PaintSchemeAtCreate();
  // Paints the scheme buttons and the review labels: the step of the first show.
  void PaintSchemeAtShow();
  // The colour window's Save: panels, buttons, labels and backgrounds (not
  // DiaryHead) from four colour texts.
  void ApplyScheme(const QString& colour1, const QString& colour2, const QString& colour3);
  // Configure > Colors: the colour window, modal.
  void Colours2Click();
  // Makes a grid draw its odd records (1, 3, ...) on colour 4, read when drawn.
  void StripeGrid(desktop::ui::TDBGrid* grid);
  // The striping's cell drawing for `grid`.
  void NamesGridDrawColumnCell(desktop::ui::TDBGrid* grid, const QRect& rect, int dataCol,
                               desktop::ui::TColumn* column, desktop::ui::TGridDrawState state);
  // Scales the listed grids' columns and the company edits by the new width.
  void FormResize();
  // Moves the pointer onto a modal window's focused push button when the
  // desktop asks for it (SnapToDefaultEnabled).
  void SnapToDefaultButton();
  // No desktop here carries the snap-to-default setting: false unless forced.
  bool SnapToDefaultEnabled() const { return snapToDefaultForced_; }
  void ForceSnapToDefault(bool on) { snapToDefaultForced_ = on; }
  // Moves the pointer (the screen's cursor position when empty).
  std::function<void(const QPoint& to)> MovePointer;
  bool snapToDefaultForced_ = false;
  // The window has been shown: resizes scale from PreviousFormWidth.
  bool schemeShown_ = false;

  // ---- Diary page and calendar (Diary*.cpp, Calendar*.cpp) ----
  desktop::ui::TMonthCalendar* Calendar = nullptr;
  desktop::ui::TShapeButton *NowBtn = nullptr, *NextWeekBtn = nullptr, *PrevWeekBtn = nullptr,
                             *Next2WeekBtn = nullptr, *Prev2WeekBtn = nullptr, *NextMonthBtn = nullptr,
                             *PrevMonthBtn = nullptr, *NextYrBtn = nullptr, *PrevYrBtn = nullptr;
  desktop::ui::TDBGrid* DiaryGrid = nullptr;
  desktop::ui::TDBMemo* Daytime = nullptr;
  QComboBox* DiarySel = nullptr;
  desktop::ui::TBlinkingLabel* FlashDiary = nullptr;
  desktop::ui::TDBNavigator* DiaryNavigator = nullptr;
  QPushButton *PriorBtn = nullptr, *RevScanBtn = nullptr, *SearchBtn = nullptr, *ScanBtn = nullptr,
              *NextBtn = nullptr, *ScrollBtn = nullptr, *ClearDiaryTagsBtn = nullptr, *MateBtn = nullptr;
  // The diary, to-do list and business card printouts (through the report launcher).
  QPushButton *DiaryBtn = nullptr, *PrintToDoBtn = nullptr, *BusCardBtn = nullptr;
  desktop::ui::TAnalogClock* DiaryClock = nullptr;
  // The to-do list: its own file (ToDoFileName), not a table.
  desktop::ui::TDBMemo* ToDo = nullptr;
  // Each pause of the highlighters: one second on a timer with the user's
  // input held back, unless a test puts another here.
  std::function<void()> HighlightPause;
  // The diary heading (DiaryHead) as the blinking label it is.
  desktop::ui::TBlinkingLabel* DiaryHeading() const;
  // Today by the program's clock.
  QDate Today() const;

  // Back to the table, the All view and today; the caret to the end of the notes.
  void NowBtnClick();
  // The day lookup: the calendar's day found or created, heading and buttons set.
  void CalendarChange();
  void CalendarClick();
  void NextWeekBtnClick();
  void PrevWeekBtnClick();
  void Next2WeekBtnClick();
  void Prev2WeekBtnClick();
  void NextMonthBtnClick();
  void PrevMonthBtnClick();
  void NextYrBtnClick();
  void PrevYrBtnClick();
  // The grid's record becomes the calendar's date.
  void DiaryGridMouseUp();
  void DiarySelChange();
  void PriorBtnClick();
  void RevScanBtnClick();
  void SearchBtnClick();
  void ScanBtnClick();
  void NextBtnClick();
  void ScrollBtnClick();
  void ClearDiaryTagsBtnClick();
  void DaytimeClick();
  void DaytimeDblClick();
  void TabDiaryShow();
  void TabDiaryExit();
  void MateBtnClick();
  // Main menu "Calendar": the calendar window, modal.
  void Calendar1Click();
  // The to-do file (bytes up to a Ctrl-Z) into the memo / the memo back
  // into it. A failure raises std::runtime_error naming the file. When
  // another workstation saved the file since this one read or wrote it, an
  // unedited memo takes its list, and an edited one is saved as that list
  // followed by what was added here, with kToDoMerged shown.
  void LoadToDoList();
  void SaveToDoList();
  static const char* const kToDoMerged;
  void ToDoExit();
  void ToDoDblClick();
  // The to-do text as last read or written: saved as it is while the memo
  // is unedited, so lone CR or LF line ends survive.
  QString toDoStored_;
  // Marks one navigation button (gradient colour 2 to 1) or makes it plain.
  void MarkDiaryButton(desktop::ui::TShapeButton* button, bool marked);
  bool DiaryButtonMarked(const desktop::ui::TShapeButton* button) const;
  // Sets the calendar's date; the day lookup runs also when it is unchanged.
  void SetDiaryDate(const QDate& date);
  void DiaryWeekStep(int days, desktop::ui::TShapeButton* pressed);
  void DiaryMonthYearStep(int months, int years);
  void DiarySearch(int scan, bool ask);
  // Drops the diary's, log's and messages' event hooks before the window's
  // parts go (a focus leaving the notes would post through a half-gone form).
  void DetachDiaryEvents();

  // ---- President's log and messages (PresPage.cpp, Messages*.cpp) ----
  // The addressees of the next send dialog: names joined by ", " and their
  // count; whoever opens the dialog sets both first.
  QString MsgRecipients;
  int MsgRecipientCount = 0;
  // On the Clients page: send to the tagged contacts, read one's messages,
  // and the signed-in user's count of waiting messages.
  QPushButton *MsgSendBtn = nullptr, *MsgRcvBtn = nullptr;
  desktop::ui::TDBEdit* MsgStat = nullptr;
  // Tags -> addressees, then the send dialog (modal).
  void MsgSendBtnClick();
  // Locates the signed-in user and shows the receive dialog (modal).
  void MsgRcvBtnClick();
  // MenuMsg shows while the current Names record is the signed-in user's
  // own and holds waiting messages.
  void MsgStatChange();
  void MenuMsgClick();
  // Empties every message slot and count of the current Names query.
  void ClrMemosBtnClick();
  // Today's Pres record (made when missing), then the table's last record.
  void TabPresEnter();
  desktop::ui::TGradientPanel* PresHead = nullptr;
  QLabel* PresCaption = nullptr;
  QCheckBox* PresToggle = nullptr;
  desktop::ui::TDBNavigator* PresNavigator = nullptr;
  QPushButton *PriorPresBtn = nullptr, *RevScanPresBtn = nullptr, *HiLiteBtn = nullptr, *PresOffBtn = nullptr;
  // The log's printout, under the page's filter (through the report launcher).
  QPushButton* PrintPresBtn = nullptr;
  desktop::ui::TDBGrid* PresGrid = nullptr;
  desktop::ui::TDBMemo* MemoPres = nullptr;
  // Accepts the records tagged "y" while PresToggle is ticked.
  void PresFilterRecord(bool& accept);
  void PresToggleClick();
  // Ctrl with C, X, numeric-pad 3 or F9 (and no other modifier) is refused
  // and swallowed (key set to 0).
  void MemoPresKeyDown(int& key, Qt::KeyboardModifiers shift);
  void PriorPresBtnClick();
  void RevScanPresBtnClick();
  void HiLiteBtnClick();
  void PresOffBtnClick();
  // The log's backward search from the current record (`skipCurrent`: from
  // the one before it).
  void SearchPres(bool skipCurrent, const QString& endMessage);
  // The send and read buttons and the count on the Clients page.
  void BuildMessageControls();

  // ---- Data fixer, folder services, help, about and manuals (Fixer*.cpp, Services*.cpp, Help*.cpp) ----
  // The folder the upgrade program "frenwick" is started from (the
  // executable's own folder when empty).
  QString ExecutableFolder;
  // File > Copy ... Folder (administrator mode): the folder in use below the
  // program folder (the data folder named by DataStr, after every pending
  // edit is posted and flushed; "Forms"; "Images") into a folder the user
  // picks. Cancel copies nothing; an existing file is asked about first.
  void CopyData1Click();
  void CopyForms1Click();
  void CopyImages1Click();
  // Before a record of Names, a register, Grade, Level or Pres is deleted:
  // the warning when the dataset holds exactly two records. The deletion
  // goes ahead in every case.
  void NamesBeforeDelete(platform::data::TDataSet* dataSet);
  // The desktop calculator: the settings file's "Calculator" (a program and
  // its arguments), else the first calculator found on PATH.
  void Calculator1Click();
  // Configure > UpDate: starts "frenwick" beside the executable and closes
  // the window; when it cannot start, a message shows and Mavrel stays.
  void UpDate1Click();
  void About1Click();
  void Manual1Click();
  // A help topic's menu entry ("Save1", "Beginners", ...): its text into
  // HelpText and the viewer, modal. An unknown entry does nothing.
  void ShowHelpTopic(const QString& entry);
  // The program and arguments the calculator starts with; empty when none.
  QStringList CalculatorCommand() const;

  // ---- Reports (the launchers come from app/reports through a hook) ----
  // Runs the report launcher of a trigger: a button by its name ("DiaryBtn",
  // "PrintMR", item -1) or a report combo's item ("HomeRptCombo", 2); it
  // posts, checks, previews and focuses as the launcher table says. The
  // program installs the launchers at start (they live in a library above
  // this one); until then a launch raises, so no button fails silently.
  using TReportHook = std::function<void(TMainForm& form, const std::string& control, int item)>;
  static void SetReportHook(TReportHook hook);
  void LaunchReport(const std::string& control, int item = -1);
  // The Clients page's report combos ("Home Reports", "Work Reports",
  // "Other Reports", nothing chosen); a choice launches its item.
  QComboBox *HomeRptCombo = nullptr, *WorkRptCombo = nullptr, *OtherRptCombo = nullptr;
  void BuildClientReportCombos(QBoxLayout* row);

  // ---- Document control (RegisterPagesHook.cpp; pages in app/documents) ----
  // Rights of the current document, recomputed on every document record
  // the user scrolls to outside administrator mode.
  QString CrossDeptRight;
  int ViewDenied = 0, EditDenied = 0, ApproveDenied = 0, PrintDenied = 0, DeleteDenied = 0;
  // The current document's access class (its `Grade`, `Level`, `Dept`).
  int DocGrade = 0, DocLevel = 0, DocDept = 0;
  // Builds the register pages into their sheets; the program installs it at
  // start (the pages live in a library above this one). Runs while the
  // window is built, before the database opens.
  using TRegisterPagesHook = std::function<void(TMainForm& form)>;
  static void SetRegisterPagesHook(TRegisterPagesHook hook);
  // Writes one line to the error log without showing it.
  void LogLine(const QString& message) { WriteLog(message); }


  // ---- Events and handlers ----
  void FormCreate();
  void FormShow();
  void FormActivate();
  void FormClose(desktop::ui::TCloseAction& action);
  void FormDestroy();
  // (Re)opens the session, database and datasets; on failure tells the user
  // and asks whether to quit.
  void OpenDatabase();
  // Appends "<date> <time>:<message>" to the error log and shows the message
  // in an error box; a log that cannot be written gets the line on stderr.
  // A session the server forgot is told once per command, with the offer
  // to log in again; the command's further failures of it are only logged.
  void LogException(QObject* sender, std::exception_ptr error);
  void Exit1Click();
  void RemoteIPAddress1Click();
  void Local1Click();
  void Remote1Click();


 private:
  void BuildPages();
  // Each page's controls, built by BuildPages in the page's own file.
  void BuildOfficePage();
  void BuildAdminPage();
  void BuildClientsPage();
  void BuildDiaryPage();
  void BuildPresPage();
  void BuildRegisterPages();
  // The Clients page's menu entries (the menus are built after the pages).
  void ConnectClientsMenus();
  // The diary's, log's and messages' menu entries (Calendar, MESSAGE).
  void ConnectDiaryMenus();
  // The folder copies, outside programs, help, manual and about entries.
  void ConnectServicesMenus();
  // Where the colour scheme's row striping attaches to the contacts grid.
  void AttachGridStriping(desktop::ui::TDBGrid* grid);
  // Shows FlashClient while the Names result is not live.
  void ShowNamesLive();
  void SetAllNamesColour(const QColor& colour);
  // Makes the result live (re-run in entry 19 order) before tagging.
  void MakeNamesLive();
  void FindNextNote(bool fromStart);
  // The Names query's before-post, after-post and post-error events.
  void WireNamesEvents();
  // Unhooks them: the contacts object goes before the data, and closing the
  // data cancels a contact still being typed.
  void DetachNamesEvents();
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
  TSignInStep signIn_;
  bool terminated_ = false;
  bool ownerAsked_ = false;
  bool companyAsked_ = false;
  bool destroyed_ = false;
  // A lost session was told in the command still running (or its boxes
  // are open): its further failures are not told again.
  bool sessionLossTold_ = false;
};

}  // namespace mavrel
