// The File menu's folder copies, the outside programs (calculator, upgrade),
// the help topics, the manuals and the about window.
#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>

#include "app/schema/DataFolder.h"
#include "app/shell/AboutForm.h"
#include "app/shell/FixerForm.h"
#include "app/shell/HelpForm.h"
#include "app/shell/HelpTopics.h"
#include "app/shell/MainForm.h"
#include "app/shell/ManualForm.h"
#include "app/shell/WaitCursor.h"
#include "desktop/ui/DialogComponents.h"
#include "desktop/ui/FolderCopy.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/IniFile.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/Shell.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// Desktop calculators, most common first.
constexpr const char* kCalculators[] = {"gnome-calculator", "kcalc", "galculator", "mate-calc",
                                        "qalculate-gtk", "qalculate-qt", "xcalc"};

// Copies `folder` below `programFolder` into a folder the user picks.
void CopyFolderBelow(const QString& programFolder, const QString& folder) {
  // The wait cursor is created first and lasts until the function returns, so it spans the lookup,
  // the folder dialog and the copy.
  TWaitCursor wait;
  QString base = programFolder;
  while (base.endsWith('/')) base.chop(1);
  // The lookup is given the program folder without its trailing slashes. The title below still
  // shows `folder` as passed, whatever case the folder found on disk has.
  const QString source = QString::fromStdString(schema::FindNoCase(base.toStdString(), folder.toStdString()));
  TFolderDialog LMDDirDlg;
  // The dialog opens on DataBackUp below the program folder and may create a new folder there.
  LMDDirDlg.path = programFolder + "DataBackUp/";
  LMDDirDlg.title = "Copying " + programFolder + folder + "/ To : (Select)";
  LMDDirDlg.allowCreate = true;
  // If the dialog is cancelled or returns an empty path, nothing is copied.
  if (!LMDDirDlg.Execute() || LMDDirDlg.path.isEmpty()) return;
  TFolderCopy copy;
  copy.Copy(source, LMDDirDlg.path);
}

}  // namespace

void TMainForm::ConnectServicesMenus() {
  // Every menu handler connected below goes through this helper, so each one runs wrapped by
  // Guard.
  auto on = [this](QAction* action, std::function<void()> handler) {
    connect(action, &QAction::triggered, this, Guard(std::move(handler)));
  };
  on(CopyData1, [this] { CopyData1Click(); });
  on(CopyForms1, [this] { CopyForms1Click(); });
  on(CopyImages1, [this] { CopyImages1Click(); });
  on(Calculator1, [this] { Calculator1Click(); });
  on(UpDate1, [this] { UpDate1Click(); });
  on(About1, [this] { About1Click(); });
  on(Manual1, [this] { Manual1Click(); });
  // Help topics are listed in the Help menu, or in the Admin menu when their Menu is "Admin". Each
  // new action gets the topic's entry as its object name, which is the key that ShowHelpTopic
  // later looks up.
  for (const THelpTopic& topic : HelpTopics()) {
    const QString entry = QString::fromLatin1(topic.Entry);
    QAction* action = nullptr;
    // The "Save1" topic gets no new menu item. Its handler is attached to the existing Save1
    // action instead, so triggering Save1 also shows that topic.
    if (entry == "Save1") {
      action = Save1;
    } else {
      QMenu* menu = QLatin1String(topic.Menu) == QLatin1String("Admin") ? Admin1 : Help1;
      action = menu->addAction(QString::fromLatin1(topic.Caption));
      action->setObjectName(entry);
    }
    on(action, [this, entry] { ShowHelpTopic(entry); });
  }
  // All thirteen data sets share the same before-delete handler.
  for (platform::data::TDataSet* d :
       std::initializer_list<platform::data::TDataSet*>{Data().Names, Data().QM, Data().Proc, Data().WI, Data().QP,
                                                        Data().Formz, Data().OTP, Data().CI, Data().IE, Data().MR,
                                                        Data().Grade, Data().Level, Data().Pres})
    d->SetBeforeDelete([this](platform::data::TDataSet* dataSet) { NamesBeforeDelete(dataSet); });
  // These callbacks are stored on the form for others to call: one shows the help form, the other
  // runs the data fixer window modally.
  ShowHelpText = [](TMainForm& form) { ShowHelpForm(form); };
  ShowDataFixer = [](TMainForm& form) {
    TFixerForm fixer(form);
    fixer.ShowModal();
  };
}

void TMainForm::CopyData1Click() {
  // The copy must hold what the user typed last.
  Data().PostAndFlush();
  // The data folder's name comes from the DataStr setting; the forms and images folders below use
  // fixed names.
  CopyFolderBelow(ProgramFolder, settings_.DataFolderName);
}

void TMainForm::CopyForms1Click() { CopyFolderBelow(ProgramFolder, "Forms"); }

void TMainForm::CopyImages1Click() { CopyFolderBelow(ProgramFolder, "Images"); }

void TMainForm::NamesBeforeDelete(platform::data::TDataSet* dataSet) {
  // The warning is shown only when the data set holds exactly two records. The handler just shows
  // a message and raises nothing, so the delete goes on unless MessageDlg itself stops it.
  if (dataSet == nullptr || dataSet->RecordCount() != 2) return;
  MessageDlg(
      "Do NOT completley empty databases (Grids) - the software expects to find a data record.\r\n\r\n"
      "Add new records first.\r\n\r\n"
      "Completely emptying the database may cause the program to malfunction !",
      mtWarning, mbOK);
}

QStringList TMainForm::CalculatorCommand() const {
  const TIniFile ini(IniFileName);
  // The Calculator key in the [Detail] section is split into a program and its arguments the way a
  // shell would split it. An empty or missing key gives an empty list.
  QStringList command = QProcess::splitCommand(ini.ReadString("Detail", "Calculator", QString()));
  if (command.isEmpty()) {
    // With nothing configured, the first listed calculator found on the PATH is used, without
    // arguments. If none is found, the result is empty.
    for (const char* name : kCalculators) {
      const QString found = QStandardPaths::findExecutable(name);
      if (!found.isEmpty()) return {found};
    }
    return {};
  }
  // A bare program name is looked up on the PATH, and an unknown name gives an empty list. A name
  // containing '/' is kept as written, and the caller checks that it is executable.
  if (!command.front().contains('/')) {
    const QString found = QStandardPaths::findExecutable(command.front());
    if (found.isEmpty()) return {};
    command.front() = found;
  }
  return command;
}

void TMainForm::Calculator1Click() {
  QStringList command = CalculatorCommand();
  if (command.isEmpty() || !QFileInfo(command.front()).isExecutable()) {
    InformationBox(
        "No calculator was found.\r\n\r\nInstall a desktop calculator, or name one as Calculator in the "
        "[Detail] section of mavrel.INI.");
    return;
  }
  // The first element is the program; the rest of the list becomes its arguments.
  const QString program = command.takeFirst();
  try {
    StartProgram(program, command);
  } catch (const EShellError& e) {
    ErrorBox(QString("The calculator could not be started: ") + e.what());
  }
}

void TMainForm::UpDate1Click() {
  // The upgrade program is looked for in ExecutableFolder, or in the executable's own folder when
  // ExecutableFolder is empty.
  const QString folder = ExecutableFolder.isEmpty() ? QCoreApplication::applicationDirPath() : ExecutableFolder;
  const QString program = QFileInfo(folder + "/frenwick").absoluteFilePath();
  if (!QFileInfo(program).isExecutable()) {
    ErrorBox("The upgrade program cannot be found:\r\n" + program + "\r\n\r\nMavrel stays open.");
    return;
  }
  try {
    StartProgram(program, {});
  } catch (const EShellError& e) {
    ErrorBox(QString("The upgrade program could not be started: ") + e.what() + "\r\n\r\nMavrel stays open.");
    return;
  }
  // The main window is closed only after the upgrade program has started; on both failure paths
  // above it stays open.
  Close();
}

void TMainForm::About1Click() {
  TAboutForm about(*this);
  about.ShowModal();
}

void TMainForm::Manual1Click() {
  TManualForm manual(*this);
  manual.ShowModal();
}

void TMainForm::ShowHelpTopic(const QString& entry) {
  const THelpTopic* topic = FindHelpTopic(entry);
  // An entry with no matching topic is ignored.
  if (topic == nullptr) return;
  // The topic's text is stored in HelpText before the help form is shown for this window.
  HelpText = topic->Text();
  ShowHelpForm(*this);
}

}  // namespace mavrel
