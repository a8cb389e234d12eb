/*
 * Shows one of the manuals listed in ManualItems in a fixed-size dialog and prints it. ManualPath
 * turns a selector index into a file path below the program folder, and LoadManual reads that file
 * through the RTF reader into a QTextDocument. The constructor builds a head panel holding the
 * selector and the Print and Close buttons above a read-only text edit. FormCreate applies the
 * colours and loads item 0, and SelectaChange and PrintManBtnClick load the chosen item again.
 * Both refuse the administrator's manual unless main_.AdminMode is exactly "y".
 */
#include "app/shell/ManualForm.h"

#include <QFile>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/schema/DataFolder.h"
#include "app/shell/DialogLook.h"
#include "app/shell/ManualPrint.h"
#include "app/shell/MainForm.h"
#include "desktop/richtext/Rtf.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

}  // namespace

// The table is a function-local static built on the first call and shared after that. Its order is
// the selector order, so index 1 has to stay the administrator's manual that kAdminManual names.
const std::vector<TManualItem>& ManualItems() {
  static const std::vector<TManualItem> items = {
      {"Manual", "Mavrel Manual.Rtf"},
      {"Administrator Information", "Mavrel Admin.Rtf"},
      {"Column (Field) Information", "Mavrel Columns.Rtf"},
      {"Deployment Information", "Mavrel Deployment.Rtf"},
      {"Field Specifications", "Mavrel Fields.Rtf"},
  };
  return items;
}

QString ManualPath(const QString& programFolder, int item) {
  QString folder = programFolder;
  while (folder.endsWith('/')) folder.chop(1);
  // The Letters folder is looked up below the program folder first, and the manual's file name is
  // then looked up inside it.
  const std::string letters = schema::FindNoCase(folder.toStdString(), "Letters");
  const auto& items = ManualItems();
  // at() raises std::out_of_range for an index outside the five entries rather than reading past
  // the table.
  const TManualItem& it = items.at(static_cast<size_t>(item));
  return QString::fromStdString(schema::FindNoCase(letters, it.FileName));
}

void TManualForm::LoadManual(const QString& path, QTextDocument& document) {
  QFile file(path);
  // Open and read failures both raise std::runtime_error carrying the path and Qt's error text, so
  // the caller decides how to report them.
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("Cannot open file \"" + path.toStdString() + "\". " + file.errorString().toStdString());
  const QByteArray bytes = file.readAll();
  // readAll returns whatever it managed to read even after an error, so the device error is
  // checked separately and a partial file never reaches the RTF reader.
  if (file.error() != QFileDevice::NoError)
    throw std::runtime_error("Cannot read file \"" + path.toStdString() + "\". " + file.errorString().toStdString());
  // The view points into `bytes`, which lives until the function returns, so the reader sees the
  // whole file contents for the length of the call.
  desktop::richtext::TRtfReader::Read(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                                       document);
}

TManualForm::TManualForm(TMainForm& mainForm) : TForm(&mainForm), main_(mainForm) {
  setObjectName("ManualForm");
  SetCaption(" Manuals");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  // Every widget is parented to Client() or to the head panel, so Qt deletes them with the form
  // and the member pointers need no freeing.
  auto* layout = new QVBoxLayout(Client());
  layout->setContentsMargins(0, 0, 0, 0);
  ManHeadPanel = new TGradientPanel(Client());
  ManHeadPanel->setObjectName("ManHeadPanel");
  ManHeadPanel->SetCaption("Software  Information");
  ManHeadPanel->setMinimumHeight(40);
  auto* head = new QHBoxLayout(ManHeadPanel);
  // The stretch pushes the selector and the two buttons to the right-hand edge of the head panel.
  head->addStretch();
  Selecta = new QComboBox(ManHeadPanel);
  Selecta->setObjectName("Selecta");
  for (const TManualItem& item : ManualItems()) Selecta->addItem(item.Caption);
  TForm::SetHint(Selecta, "Select file to view.");
  PrintBtn = new TShapeButton("Print ", ManHeadPanel);
  PrintBtn->setObjectName("PrintBtn");
  TForm::SetHint(PrintBtn, "Print  the current document.");
  CloseBtn = new QPushButton(" Close", ManHeadPanel);
  CloseBtn->setObjectName("CloseBtn");
  head->addWidget(Selecta);
  head->addWidget(PrintBtn);
  head->addWidget(CloseBtn);
  layout->addWidget(ManHeadPanel);
  Manual = new QTextEdit(Client());
  Manual->setObjectName("Manual");
  Manual->setReadOnly(true);
  Manual->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Manual->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Stretch factor 1 gives the text edit all the height that the head panel leaves.
  layout->addWidget(Manual, 1);
  // QComboBox::activated fires only on a user's choice, not on setCurrentIndex, so FormCreate's
  // setCurrentIndex(0) does not cause a second load.
  connect(Selecta, &QComboBox::activated, this, Guard([this] { SelectaChange(); }));
  connect(PrintBtn, &QPushButton::clicked, this, Guard([this] { PrintManBtnClick(); }));
  connect(CloseBtn, &QPushButton::clicked, this, Guard([this] { CloseBtnClick(); }));
  SetOnCreate([this] { FormCreate(); });
  setFixedSize(992, 673);
  // The window is centred on the main window's geometry; setFixedSize comes first so that rect()
  // already has the final 992 by 673 size.
  if (QWidget* screen = main_.window()) move(screen->geometry().center() - rect().center());
  CloseBtn->setFocus();
  Created();
}

void TManualForm::FormCreate() {
  Guarded([this] {
    const TShellSettings& s = main_.Settings();
    const QColor c1 = SchemeColour(s.Grad1Colour), c2 = SchemeColour(s.Grad2Colour);
    ManHeadPanel->SetColors(c1, c2);
    // The print button takes the two gradient colours in the reverse order of the head panel.
    PrintBtn->SetColors(c2, c1);
    SetDataBackground(Manual, SchemeColour(s.Grad3Colour));
  });
  // The selector is set to match the item loaded on the next line.
  Selecta->setCurrentIndex(0);
  LoadManual(ManualPath(main_.ProgramFolder, 0), *Manual->document());
}

void TManualForm::SelectaChange() {
  const int item = Selecta->currentIndex();
  // currentIndex is -1 when the combo box has no current item.
  if (item < 0) return;
  // Any AdminMode other than exactly "y" refuses item 1.
  if (item == kAdminManual && main_.AdminMode != "y") {
    InformationBox("Activate Administrator Rights to access this file.");
    return;
  }
  // Read into a spare document first: a failed read keeps what was shown.
  QTextDocument loaded;
  LoadManual(ManualPath(main_.ProgramFolder, item), loaded);
  // The clone is parented to Manual, so it outlives the stack document `loaded`, which is
  // destroyed on return.
  Manual->setDocument(loaded.clone(Manual));
}

void TManualForm::PrintManBtnClick() {
  TPrintMan report;
  // std::max turns a selector index of -1 into 0, so printing with nothing selected prints the
  // first manual.
  const int item = std::max(0, Selecta->currentIndex());
  // Outside administrator mode the report carries a single line in place of the file, instead of
  // showing a refusal box.
  if (item == kAdminManual && main_.AdminMode != "y") {
    report.SetLine("Administrator Rights Required");
  } else {
    QTextDocument document;
    // The document is read again from the file, not taken from the text edit.
    LoadManual(ManualPath(main_.ProgramFolder, item), document);
    report.SetDocument(document);
  }
  // Through the preview, as every report goes (print or save as PDF).
  report.Present();
}

}  // namespace mavrel
