// The Office page: the company's details, the owner's name and the fonts
// the reports and cards print them in. The edits write into Settings() as
// they change; Settings() is what the stores are written from.
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/shell/ConfigForm.h"
#include "app/shell/MainForm.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/ControlColours.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/IniFile.h"
#include "desktop/ui/Responder.h"

namespace mavrel {

using namespace desktop::ui;

namespace {

// A stored font on a control; a colour text that is no colour leaves the colour.
void ApplyFont(QWidget* control, const TFontSetting& setting) {
  QFont font = control->font();
  font.setFamily(setting.Name);
  // A stored size of zero or less keeps the control's current point size; family and style are
  // applied in every case.
  if (setting.Size > 0) font.setPointSize(setting.Size);
  SetFontStyleBits(font, setting.Style);
  control->setFont(font);
  try {
    // The colour is tried last, so a colour text that StringToColor rejects still leaves the
    // family, size and style in place.
    SetFontColour(control, ToQColor(StringToColor(setting.Colour)));
  } catch (const EColorConvertError&) {
  }
}

// A control's font as the stores keep it.
TFontSetting FontSettingOf(const QWidget* control) {
  const QFont font = control->font();
  TFontSetting s;
  s.Name = font.family();
  // QFont::pointSize answers -1 for a font sized in pixels; in that case the setting keeps
  // TFontSetting's default size.
  s.Size = font.pointSize() > 0 ? font.pointSize() : s.Size;
  s.Colour = ColorToString(FromQColor(FontColour(control)));
  s.Style = FontStyleBits(font);
  return s;
}

// Asks for a new font starting from the control's; true and the font taken on OK.
bool ChooseFont(QWidget* control) {
  QFont font = control->font();
  // On a cancelled font dialog the control keeps its font and the caller stores nothing.
  if (!Responder().FontDialog(font)) return false;
  control->setFont(font);
  return true;
}

}  // namespace

void TMainForm::BuildOfficePage() {
  auto* page = new QVBoxLayout(TabOffice);
  TForm::SetHint(TabOffice, "The information on this page is used by all other sections of the program.");

  LocalHead = new TGradientPanel(TabOffice);
  LocalHead->setObjectName("LocalHead");
  LocalHead->SetCaption("Business   Particulars");
  LocalHead->setMinimumHeight(40);
  auto* head = new QHBoxLayout(LocalHead);
  head->addStretch();
  AdminBtn = new TShapeButton(" Admin ", LocalHead);
  AdminBtn->setObjectName("AdminBtn");
  head->addWidget(AdminBtn);
  connect(AdminBtn, &QPushButton::clicked, this, Guard([this] { AdminBtnClick(); }));
  page->addWidget(LocalHead);

  OwnerPanel = new TGradientPanel(TabOffice);
  OwnerPanel->setObjectName("OwnerPanel");
  TForm::SetHint(OwnerPanel, "Right Click Component to Copy/Cut/Paste.  Selected Fonts used on ALL Reports.");
  auto* grid = new QGridLayout(OwnerPanel);
  // Each edit call takes the current row and then increments it, so grid rows follow call order:
  // OwnerName 0, Co 1, CoDet 2, ABN 3, the addresses 4 to 9, Services 10, and the phones, fax,
  // email and web 11 to 16, leaving row 17 for the cards button. The font buttons use fixed rows
  // 0, 1, 2 and 10 to sit beside OwnerName, Co, CoDet and Services. Moving an edit call therefore
  // separates it from its button.
  int row = 0;
  // Each edit writes into its settings value as it changes.
  auto edit = [&](QLineEdit*& control, const char* name, const QString& label, const QString& hint,
                  QString TShellSettings::*value, QLabel** labelOut = nullptr) {
    control = new QLineEdit(OwnerPanel);
    control->setObjectName(name);
    TForm::SetHint(control, hint);
    auto* caption = new QLabel(label, OwnerPanel);
    caption->setBuddy(control);
    if (labelOut != nullptr) *labelOut = caption;
    grid->addWidget(caption, row, 0);
    grid->addWidget(control, row, 1);
    ++row;
    // The handler writes the text into the chosen TShellSettings member on every change, including
    // a setText from code, so filling an edit also rewrites settings_.
    connect(control, &QLineEdit::textChanged, this,
            [this, value](const QString& text) { settings_.*value = text; });
  };
  edit(OwnerName, "OwnerName", "Name", "Owners Name for use on Business Cards",
       &TShellSettings::OwnerNameText);
  edit(Co, "Co", "Company", "Company Name.", &TShellSettings::CompanyName);
  edit(CoDet, "CoDet", "Co. Details", "Extra Company Information", &TShellSettings::CompanyDetails);
  // The tax label starts from TaxNoHeading as it stands at build time; ShowOfficeSettings sets it
  // again from the settings later.
  edit(ABN, "ABN", settings_.TaxNoHeading, "Tax Identification Number (ABN or TIN)",
       &TShellSettings::TaxNumber, &ABNLabel);
  ABNLabel->setObjectName("ABNLabel");
  edit(Addr1, "Addr1", "Postal Address", "PO Box or Address for Correspondence", &TShellSettings::Addr1);
  edit(Addr2, "Addr2", "Street Address",
       "Business Address or Registered Office if different to Postal Address.", &TShellSettings::Addr2);
  edit(Addr6, "Addr6", "Suburb", "Your Suburb (If Required)", &TShellSettings::Addr6);
  edit(Addr3, "Addr3", "City / Province", "Your City", &TShellSettings::Addr3);
  edit(Addr4, "Addr4", "State", "Your State", &TShellSettings::Addr4);
  edit(Addr5, "Addr5", "Nation / Zip", "Your Zip or Post Code.", &TShellSettings::Addr5);
  edit(Services, "Services", "Services", "Services Provided ( for use on Business Cards ).",
       &TShellSettings::Services);
  edit(HPhone, "HPhone", "A/H Phone", "Optional After Hours Phone Number.", &TShellSettings::HPhone);
  edit(WPhone, "WPhone", "Office Phone", "Your Office Contact Phone Number.", &TShellSettings::WPhone);
  edit(MPhone, "MPhone", "Mobile Phone", "Optional Mobile Number.", &TShellSettings::MPhone);
  edit(Fax, "Fax", "Fax Number", "Optional Fax Number", &TShellSettings::Fax);
  edit(Email, "Email", "Email", "Optional Email Address.", &TShellSettings::Email);
  edit(Web, "Web", "Web Address", "Optional Web Address ( for use on Business Cards ).", &TShellSettings::Web);
  // Any change to the company texts re-applies the administrator lock on the three company edits.
  for (QLineEdit* e : {Co, CoDet}) connect(e, &QLineEdit::textChanged, this, Guard([this] { CoChange(); }));
  // Only these three edits write the ini when editing ends. Changes to the other edits stay in
  // settings_ until a store runs.
  for (QLineEdit* e : {Co, CoDet, ABN})
    connect(e, &QLineEdit::editingFinished, this, Guard([this] { StoreChangedSettings(); }));

  auto fontButton = [&](TShapeButton*& button, const char* name, const QString& caption, const QString& hint,
                        int atRow, void (TMainForm::*handler)()) {
    button = new TShapeButton(caption, OwnerPanel);
    button->setObjectName(name);
    TForm::SetHint(button, hint);
    grid->addWidget(button, atRow, 2);
    connect(button, &QPushButton::clicked, this, Guard([this, handler] { (this->*handler)(); }));
  };
  fontButton(FontBtn1, "FontBtn1", "Font", "Name Font used on Business Cards", 0, &TMainForm::FontBtn1Click);
  fontButton(FontBtn2, "FontBtn2", "Font", "Company Font used on Reports and Business Cards", 1,
             &TMainForm::FontBtn2Click);
  fontButton(FontBtn4, "FontBtn4", "Font", "All Other Reports and Business Card Fonts", 2,
             &TMainForm::FontBtn4Click);
  fontButton(FontBtn3, "FontBtn3", "Fonts", "Services Font on Business Cards", 10, &TMainForm::FontBtn3Click);
  BusCardBtn2 = new TShapeButton("Business Cards", OwnerPanel);
  BusCardBtn2->setObjectName("BusCardBtn2");
  TForm::SetHint(BusCardBtn2, "Preview Business Cards with cutting guides for plain paper.");
  // The cards button takes the row after the last edit, left-aligned under the edits.
  grid->addWidget(BusCardBtn2, row, 1, Qt::AlignLeft);
  connect(BusCardBtn2, &QPushButton::clicked, this, Guard([this] { LaunchReport("BusCardBtn2"); }));
  page->addWidget(OwnerPanel);
  page->addStretch();
  TabOffice->SetOnShow([this] { TabOfficeShow(); });
  // CoChange runs once here so the company edits start locked or open to match AdminMode.
  CoChange();
}

void TMainForm::ShowOfficeSettings() {
  // The edits write into the settings as they change: take copies first.
  const TShellSettings s = settings_;
  const std::pair<QLineEdit*, QString> texts[] = {{OwnerName, s.OwnerNameText},
                                                  {Co, s.CompanyName},
                                                  {CoDet, s.CompanyDetails},
                                                  {ABN, s.TaxNumber},
                                                  {Addr1, s.Addr1},
                                                  {Addr2, s.Addr2},
                                                  {Addr3, s.Addr3},
                                                  {Addr4, s.Addr4},
                                                  {Addr5, s.Addr5},
                                                  {Addr6, s.Addr6},
                                                  {Services, s.Services},
                                                  {HPhone, s.HPhone},
                                                  {WPhone, s.WPhone},
                                                  {MPhone, s.MPhone},
                                                  {Fax, s.Fax},
                                                  {Email, s.Email},
                                                  {Web, s.Web}};
  for (const auto& [control, text] : texts) control->setText(text);
  ABNLabel->setText(s.TaxNoHeading);
  ApplyFont(Co, s.CompanyFont);
  // Every edit except Co, OwnerName and Services takes OthersFont; those three have settings of
  // their own, applied around this loop.
  for (QLineEdit* e :
       {CoDet, ABN, Addr1, Addr2, Addr3, Addr4, Addr5, Addr6, HPhone, WPhone, MPhone, Fax, Email, Web})
    ApplyFont(e, s.OthersFont);
  ApplyFont(OwnerName, s.OwnerNameFont);
  ApplyFont(Services, s.ServicesFont);
}

void TMainForm::ShowOwnerAndCompany() {
  const QString owner = settings_.OwnerNameText, company = settings_.CompanyName;
  // Only a changed text is set, so an edit being typed in keeps its cursor.
  if (OwnerName->text() != owner) OwnerName->setText(owner);
  if (Co->text() != company) Co->setText(company);
}

// Renames the contacts grid's titles for the TIN, Alph, Integr and Numbr fields to the headings in
// the settings. With no grid named NamesGrid it does nothing, and a field with no column is passed
// over.
void TMainForm::ShowContactHeadings() {
  auto* grid = findChild<TDBGrid*>("NamesGrid");
  if (grid == nullptr) return;
  const std::pair<const char*, QString> titles[] = {{"TIN", settings_.TaxNoHeading},
                                                    {"Alph", settings_.AlphaHeading},
                                                    {"Integr", settings_.IntegerHeading},
                                                    {"Numbr", settings_.NumberHeading}};
  for (const auto& [field, title] : titles)
    if (TColumn* column = grid->Columns().ColumnOf(field)) column->SetTitleCaption(title);
}

void TMainForm::TabOfficeShow() {
  OwnerName->setFocus();
}

void TMainForm::CoChange() {
  // Only an AdminMode of exactly "y" unlocks Co, CoDet and ABN; any other value, empty included,
  // leaves them read-only.
  const bool admin = AdminMode == "y";
  for (QLineEdit* e : {Co, CoDet, ABN}) e->setReadOnly(!admin);
}

void TMainForm::FontBtn1Click() {
  // The name and services fonts need no administrator and are only kept in settings_; nothing here
  // writes them to the ini.
  if (ChooseFont(OwnerName)) settings_.OwnerNameFont = FontSettingOf(OwnerName);
}

void TMainForm::FontBtn3Click() {
  if (ChooseFont(Services)) settings_.ServicesFont = FontSettingOf(Services);
}

void TMainForm::FontBtn2Click() {
  if (AdminMode != "y") {
    InformationBox("Administrator Privelleges Required");
    return;
  }
  // The company font reaches the ini at once, but only for an administrator and only when a font
  // was actually chosen.
  if (!ChooseFont(Co)) return;
  settings_.CompanyFont = FontSettingOf(Co);
  StoreChangedSettings();
}

void TMainForm::FontBtn4Click() {
  if (AdminMode != "y") {
    InformationBox("Administrator Privelleges Required");
    return;
  }
  if (!ChooseFont(CoDet)) return;
  // The font is chosen on CoDet and copied to the other detail edits, so CoDet's font is the one
  // stored as OthersFont. OwnerName, Co and Services are left alone.
  for (QLineEdit* e : {ABN, Addr1, Addr2, Addr3, Addr4, Addr5, Addr6, HPhone, WPhone, MPhone, Fax, Email, Web})
    e->setFont(CoDet->font());
  settings_.OthersFont = FontSettingOf(CoDet);
  StoreChangedSettings();
}

void TMainForm::StoreChangedSettings() {
  try {
    // Each call writes both the font values and the detail values, whichever of them changed.
    TIniFile ini(IniFileName);
    settings_.SaveFontSettings(ini);
    settings_.SaveDetailSettings(ini);
  } catch (const EIniFileException& e) {
    // A failed write is reported, not rethrown, and settings_ keeps the new values in memory.
    ErrorBox(QString("Exception 12: Failed to save to IniFile.\n") + QString::fromStdString(e.what()));
  }
}

void TMainForm::Program1Click() {
  {
    // The config form lives in its own scope, so it is destroyed before the notice is shown.
    TConfigForm config(*this);
    config.ShowModal();
  }
  InformationBox("If Grid Columns were previously moved, then it may be necessary to re-start this program.");
}

}  // namespace mavrel
