// The responder: the one seam through which the program asks the user
// anything in a dialog of the platform (message boxes, input boxes, file,
// folder, font, colour and print dialogs).
//
// Every dialog the program shows goes through the installed TResponder. The
// default one shows Qt's dialogs; tests install a TScriptedResponder
// (ScriptedResponder.h) that answers from a script and records what was
// asked, so no test ever waits on a window.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPrinter;

namespace desktop::ui {

// The kinds of message box: information and error with OK, confirmation with
// its buttons, warning, and the plain box without an icon.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons of a message box, as a set of bits.
enum TMsgDlgBtn : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
  mbAll = 1u << 7,
  mbNoToAll = 1u << 8,
  mbYesToAll = 1u << 9,
};
using TMsgDlgButtons = unsigned;
inline constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
inline constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
inline constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

// What a modal window or box answers.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrAll = 8;
inline constexpr TModalResult mrNoToAll = 9;
inline constexpr TModalResult mrYesToAll = 10;

struct TMessageRequest {
  TMsgDlgType type = mtInformation;
  QString caption;  // empty: the application's title
  QString text;
  TMsgDlgButtons buttons = mbOK;
};

struct TInputRequest {
  QString caption;
  QString prompt;
  QString defaultValue;
  bool masked = false;  // password entry: typed characters show as bullets
};

// File dialogs take the program's filter form "Text|*.Txt|All|*.*"
// (description and pattern pairs separated by "|").
struct TFileRequest {
  bool save = false;
  QString title;
  QString filter;
  QString initialDir;
  QString fileName;
  QString defaultExt;  // without the dot; added when the chosen name has none
};

struct TFolderRequest {
  QString title;
  QString initialDir;
  bool allowCreate = true;
};

class TResponder {
 public:
  virtual ~TResponder() = default;
  // Shows a message box; answers the modal result of the button pressed
  // (closing the box answers mrCancel, or mrNo / mrOk when there is no Cancel).
  virtual TModalResult MessageBox(const TMessageRequest& request) = 0;
  // Asks for one line of text. True with `value` set on OK; false on Cancel.
  virtual bool InputQuery(const TInputRequest& request, QString& value) = 0;
  // Asks for a file name to open or save. True with the full path on OK.
  virtual bool FileDialog(const TFileRequest& request, QString& fileName) = 0;
  // Asks for a folder. True with the chosen folder on OK.
  virtual bool FolderDialog(const TFolderRequest& request, QString& folder) = 0;
  // Font and colour choice starting from the value passed; true and changed on OK.
  virtual bool FontDialog(QFont& font) = 0;
  virtual bool ColorDialog(QColor& color) = 0;
  // Lets the user set up `printer` (device, copies, range). False on Cancel.
  virtual bool PrintDialog(QPrinter& printer) = 0;
};

// The installed responder (the Qt one unless a test installed another).
TResponder& Responder();

// Where a file or folder dialog opens for `path`: the folder itself when it
// exists, else its nearest existing parent. A dialog given a missing folder
// would open in the process's working folder instead, which the user never
// chose.
QString DialogStartFolder(const QString& path);
// Installs `responder` (null: back to the Qt one); answers the previous one.
TResponder* SetResponder(TResponder* responder);

// Installs a responder for the lifetime of the scope.
class TResponderScope {
 public:
  explicit TResponderScope(TResponder& responder) : previous_(SetResponder(&responder)) {}
  ~TResponderScope() { SetResponder(previous_); }
  TResponderScope(const TResponderScope&) = delete;
  TResponderScope& operator=(const TResponderScope&) = delete;

 private:
  TResponder* previous_;
};

// ---- The program's dialog calls (all through Responder()) ----

// An information box with OK and the application's title.
void ShowMessage(const QString& text);
// A message box of `type` with `buttons`; answers the modal result.
TModalResult MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                        const QString& caption = QString());
// The four kinds the program uses and the plain box.
void InformationBox(const QString& text, const QString& caption = QString());
void ErrorBox(const QString& text, const QString& caption = QString());
void WarningBox(const QString& text, const QString& caption = QString());
void PlainBox(const QString& text, const QString& caption = QString());
// Yes/No confirmation: true for Yes.
bool Confirm(const QString& text, const QString& caption = QString());
// Asks for text; Cancel answers the default.
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultValue);
// As InputBox, but the typed characters are hidden.
QString PasswordBox(const QString& caption, const QString& prompt, const QString& defaultValue = QString());
// Asks for text starting from `value`; true and `value` changed on OK.
bool InputQuery(const QString& caption, const QString& prompt, QString& value);

}  // namespace desktop::ui
