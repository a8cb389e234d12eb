/*
 * Builds the configuration dialog with three heading edits and four choice lists, fills them from
 * the shell settings in FormCreate, and writes everything back on close. In administrator mode a
 * list change stores its value at once; otherwise the user is told the setting belongs to the
 * administrator. FiscalChoice and PeriodChoice turn list positions into the stored codes
 * "Cal"/"Fin" and "1"/"3"/"6". FormClose copies every control into the settings in either mode,
 * refreshes the main window's contact headings and tax label, and saves to the ini file.
 */
#include "app/shell/ConfigForm.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/shell/MainForm.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/IniFile.h"
#include "desktop/ui/Responder.h"

namespace mavrel {

using namespace desktop::ui;

TConfigForm::TConfigForm(TMainForm& mainForm) : TForm(&mainForm), main_(mainForm) {
  setObjectName("ConfigForm");
  SetCaption(" Configuration");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  TForm::SetHint(Client(), "New configuration settings become fixed when the program is restarted.");
  StatusBar();
  auto* layout = new QVBoxLayout(Client());
  HeadPanel = new TGradientPanel(Client());
  HeadPanel->setObjectName("HeadPanel");
  HeadPanel->SetCaption("Administrator :   Configuration  Settings");
  HeadPanel->setMinimumHeight(40);
  auto* head = new QHBoxLayout(HeadPanel);
  head->addStretch();
  DoneBtn = new TShapeButton("Done", HeadPanel);
  DoneBtn->setObjectName("DoneBtn");
  head->addWidget(DoneBtn);
  layout->addWidget(HeadPanel);

  auto* fields = new QFormLayout;
  auto edit = [&](const char* name, const QString& label) {
    auto* e = new QLineEdit(Client());
    e->setObjectName(name);
    fields->addRow(label, e);
    // Each of the three edits runs N1Change on any text change.
    connect(e, &QLineEdit::textChanged, this, Guard([this] { N1Change(); }));
    return e;
  };
  auto list = [&](const char* name, const QString& label, const QStringList& items, int designChoice,
                  void (TConfigForm::*handler)()) {
    auto* c = new QComboBox(Client());
    c->setObjectName(name);
    c->setEditable(false);
    c->addItems(items);
    // The design choice is set before the handler is connected; a value loaded later in FormCreate
    // replaces it.
    c->setCurrentIndex(designChoice);
    fields->addRow(label, c);
    // Only the user's choice runs the handler, not the window's own setting.
    connect(c, &QComboBox::activated, this, Guard([this, handler] { (this->*handler)(); }));
    return c;
  };
  N1 = edit("N1", "Client Spare ALPHA field Heading Name");
  N2 = edit("N2", "Client Spare INTEGER field Heading Name");
  N3 = edit("N3", "Client Spare NUMBER field Heading Name");
  // Design choices are index 0 for date format, fiscal year and period, and index 1 ("TIN") for
  // the tax heading.
  DFormat = list("DFormat", "Select Date Format ( Then Re-Start )", {"dd/mm/yyyy", "mm/dd/yyyy"}, 0,
                 &TConfigForm::DFormatChange);
  TinSel =
      list("TinSel", "Taxation Identification No. Heading.", {"ABN", "TIN"}, 1, &TConfigForm::TinSelChange);
  FiscalSel = list("FiscalSel", "Calendar or June-July Financial Year", {"Calendar", "June - July"}, 0,
                   &TConfigForm::FiscalSelChange);
  PeriodSel = list("PeriodSel", "Document Period grouping (months)", {"1 Month", "3 Months", "6 Months"}, 0,
                   &TConfigForm::PeriodSelChange);
  layout->addLayout(fields);
  connect(DoneBtn, &QPushButton::clicked, this, Guard([this] { DoneBtnClick(); }));
  SetOnClose([this](TCloseAction& action) { FormClose(action); });
  SetOnCreate([this] { FormCreate(); });
  adjustSize();
  // The size is fixed at the layout's hint, widened to at least 480 pixels.
  setFixedSize(sizeHint().expandedTo(QSize(480, 0)));
  if (QWidget* screen = main_.window()) move(screen->geometry().center() - rect().center());
  Created();
}

bool TConfigForm::Admin() const {
  return main_.AdminMode == "y";
}

void TConfigForm::FormCreate() {
  TShellSettings& s = main_.Settings();
  try {
    HeadPanel->SetColors(ToQColor(StringToColor(s.Grad1Colour)), ToQColor(StringToColor(s.Grad2Colour)));
    // Empty headings get their defaults written into the settings as well as shown.
    if (s.AlphaHeading.isEmpty()) s.AlphaHeading = "Alpha";
    if (s.IntegerHeading.isEmpty()) s.IntegerHeading = "Integer";
    if (s.NumberHeading.isEmpty()) s.NumberHeading = "Number";
    N1->setText(s.AlphaHeading);
    N2->setText(s.IntegerHeading);
    N3->setText(s.NumberHeading);
    // A value matching no entry leaves the list's design choice.
    auto select = [](QComboBox* box, const QString& value, const QStringList& values) {
      const qsizetype i = values.indexOf(value);
      if (i >= 0) box->setCurrentIndex(static_cast<int>(i));
    };
    select(DFormat, s.DateFormatSetting, {"dd/mm/yyyy", "mm/dd/yyyy"});
    select(TinSel, s.TaxNoHeading, {"ABN", "TIN"});
    // Fiscal year and period are stored as codes, not as the list texts, so these value lists
    // differ from the items.
    select(FiscalSel, s.FiscalYear, {"Cal", "Fin"});
    select(PeriodSel, s.PeriodSetting, {"1", "3", "6"});
  } catch (const std::exception&) {
    // Any std::exception while loading falls back to fixed values; unlike the design choices,
    // period becomes "3 Months" and the tax heading "ABN".
    HeadPanel->SetColors(ToQColor(clBlue), ToQColor(clLime));
    N1->setText("Alpha");
    N2->setText("Integer");
    N3->setText("Number");
    FiscalSel->setCurrentIndex(0);
    PeriodSel->setCurrentIndex(1);
    DFormat->setCurrentIndex(0);
    TinSel->setCurrentIndex(0);
  }
}

void TConfigForm::N1Change() {
  // setText also emits textChanged, so outside administrator mode filling the edits from the
  // settings is enough to make all three read-only.
  if (Admin()) return;
  for (QLineEdit* e : {N1, N2, N3}) e->setReadOnly(true);
}

void TConfigForm::DFormatChange() {
  if (Admin()) {
    // The list text itself is stored, for example "mm/dd/yyyy".
    main_.Settings().DateFormatSetting = DFormat->currentText();
  } else {
    InformationBox("Set by Administrator");
  }
  // The restart warning appears in both modes.
  WarningBox(
      "The Program will need to be CLOSED and RE-STARTED if the Date Format has been changed.\n\n"
      "(Set all preferences, close this form, then close and re-start the software.)");
}

void TConfigForm::TinSelChange() {
  if (Admin()) {
    main_.Settings().TaxNoHeading = TinSel->currentText();
  } else {
    InformationBox("Set by Administrator");
  }
}

QString TConfigForm::FiscalChoice() const {
  // Index 1 gives "Fin"; 0, or -1 for no selection, gives "Cal".
  return FiscalSel->currentIndex() == 1 ? "Fin" : "Cal";
}

QString TConfigForm::PeriodChoice() const {
  const int i = PeriodSel->currentIndex();
  // Index 1 gives "3" and 2 gives "6"; 0 or -1 gives "1".
  return i == 1 ? "3" : i == 2 ? "6" : "1";
}

void TConfigForm::FiscalSelChange() {
  if (Admin()) main_.Settings().FiscalYear = FiscalChoice();
}

void TConfigForm::PeriodSelChange() {
  if (Admin()) main_.Settings().PeriodSetting = PeriodChoice();
}

void TConfigForm::FormClose(TCloseAction&) {
  TShellSettings& s = main_.Settings();
  // Every control is copied into the settings in every mode, whatever the list handlers stored
  // earlier.
  s.AlphaHeading = N1->text();
  s.IntegerHeading = N2->text();
  s.NumberHeading = N3->text();
  s.DateFormatSetting = DFormat->currentText();
  s.FiscalYear = FiscalChoice();
  s.PeriodSetting = PeriodChoice();
  s.TaxNoHeading = TinSel->currentText();
  main_.ShowContactHeadings();
  // The label takes the heading text as it stands, "ABN" or "TIN".
  main_.ABNLabel->setText(s.TaxNoHeading);
  try {
    TIniFile ini(main_.IniFileName);
    // The ini file named by the main window receives the whole configuration.
    s.SaveConfiguration(ini);
  } catch (const EIniFileException& e) {
    // The choices hold for this run; the user learns they were not kept.
    ErrorBox(QString("Exception 12: Failed to save to IniFile.\n") + QString::fromStdString(e.what()));
  }
  // Shown whether or not the save succeeded.
  ShowMessage(" Close and re-start the program if you have made changes!");
}

}  // namespace mavrel
