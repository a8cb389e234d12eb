// The settings values the program keeps for the whole run: the settings
// file's sections "Detail" and "Font" beside the program, and the values of
// the program's registry key (a typed store below the user's config folder).
//
// TShellSettings is the one copy the window works on: the Office page's
// edits write their texts and fonts into it as they change, so that writing
// the stores never has to look at a control. Values missing from a store
// take their defaults.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <vector>

namespace desktop::ui {
class TIniFile;
class TRegistry;
}  // namespace desktop::ui

namespace mavrel {

// The registry key of the program (a folder below the user's config folder).
inline constexpr const char* kRegistryKey = "\\Software\\Corvane\\Mavrel";

// A font as the stores keep it: name, points, colour text and style bits
// (1 bold, 2 italic, 4 underline, 8 strike-out).
struct TFontSetting {
  QString Name = "Arial";
  int Size = 10;
  QString Colour = "5";
  int Style = 0;
};

// The port ostrel-server listens on unless started with another.
inline constexpr int kDefaultServerPort = 12005;

// Reads "address" or "address:port" ("[address]:port" for IPv6) as typed in
// the remote configuration; an address alone means kDefaultServerPort.
// False (outputs unchanged) for an empty address or a port that is not a
// number from 1 to 65535.
bool ParseServerAddress(const QString& text, QString& address, int& port);

struct TShellSettings {
  // ---- Settings file, section "Detail" ----
  QString CompanyName = "CoStr";             // CoStr
  QString CompanyDetails = "CoDetStr";       // CoDetStr
  QString TaxNumber = "TIN";                 // ABN
  QString DataFolderName = "Data";           // DataStr
  QString DateFormatSetting = "dd/mm/yyyy";  // DateFormat
  QString ServerIPAddress = "192.168.1.1";   // IPaddr
  // The database server's port (1 to 65535), beside its address.
  int ServerPort = kDefaultServerPort;       // IPport
  QString AlphaHeading = "Alpha";            // Alpha
  QString IntegerHeading = "Integer";        // Integer
  QString NumberHeading = "Number";          // Number
  QString PeriodSetting = "3";               // Period
  QString PixSetting = "Yes";                // Pix
  QString TaxNoHeading = "TIN";              // TIN/ABN#
  // "Cal" or "Fin"; empty until the configuration window chose one. Read
  // back from FiscalYr so a choice survives a restart.
  QString FiscalYear;
  // The table password the tables are scrambled with (obfuscation, not
  // secrecy); never written back, so it stays out of the file unless an
  // administrator put it there.
  QString TablePassword = "velkun";  // TablePassword

  // ---- Settings file, section "Font" ----
  TFontSetting CompanyFont;  // Company*: the company name edit
  TFontSetting OthersFont;   // Others*: the other company edits

  // ---- Registry values ----
  QString Addr1, Addr2, Addr3, Addr4, Addr5, Addr6;  // Addr1Str..Addr6Str
  QString Email;                                     // EmailStr
  QString CurrentUserID;                             // EntryStr
  QString Fax;                                       // FaxStr
  QString HPhone;                                    // HPhoneStr
  QString MateFileName;                              // MateStr
  QString MPhone;                                    // MPhoneStr
  QString OwnerNameText;                             // NameString
  QString Services;                                  // ServicesStr
  QString WPhone;                                    // WPhoneStr
  QString Web;                                       // WebStr: the web address business cards print
  // The colour scheme as colour texts (Grad1Str..Grad4Str): header and
  // button gradient ends, data backgrounds, alternate grid rows.
  QString Grad1Colour = "16711680", Grad2Colour = "65280", Grad3Colour = "$00BBFFFF",
          Grad4Colour = "$00FF9191";
  TFontSetting OwnerNameFont{"Arial", 14, "clBlue", 1};
  TFontSetting ServicesFont{"Arial", 10, "clGreen", 3};

  // Runs before each registry value is written (name of the value); a test
  // seam that may raise ERegistryException to stand for a failing store.
  std::function<void(const QString& name)> BeforeRegistryWrite;

  // The settings file is shared by every workstation of the office, so a
  // workstation writes only the keys whose values it changed since it read
  // or last wrote them, each read afresh and written under the file's lock
  // (TIniFile): a key another workstation changed meanwhile is left as that
  // one wrote it unless this one changed the same key.

  // Reads the twelve "Detail" keys (and FiscalYr); false when the file
  // failed, the values read until then kept.
  bool LoadDetailSettings(const desktop::ui::TIniFile& ini);
  // Writes those of ABN, CoStr, CoDetStr, DataStr, IPaddr, IPport and Pix
  // that changed; raises EIniFileException when the file cannot be written
  // (the keys not written stay changed and go with the next save).
  void SaveDetailSettings(desktop::ui::TIniFile& ini);
  // Reads and writes (those changed of) the eight "Font" keys; style bits
  // beyond the four are dropped.
  void LoadFontSettings(const desktop::ui::TIniFile& ini);
  void SaveFontSettings(desktop::ui::TIniFile& ini);
  // Writes the configuration window's keys that changed; raises EIniFileException.
  void SaveConfiguration(desktop::ui::TIniFile& ini);

  // Opens (creating it) the registry key and reads every value. Empty
  // values of the colours and fonts take their defaults. A value of the
  // wrong kind, or a colour text that is no colour, takes its own fallback
  // and leaves the others as read; the answer is then false.
  // `programFolder` (ending in "/") gives the fallback of MateStr.
  bool LoadRegistry(const QString& programFolder);
  // Writes the values of the exit in their order (not the colours). A
  // value that fails is skipped and the rest are still written; the answer
  // is false when any failed (or the key could not be opened).
  bool SaveRegistry() const;
  // Writes Grad1Str..Grad4Str; raises ERegistryException.
  void SaveColours() const;

 private:
  // One key of the settings file with the text it would hold now.
  struct TIniValue {
    QString Section, Key, Text;
  };
  std::vector<TIniValue> DetailValues() const;
  std::vector<TIniValue> FontValues() const;
  std::vector<TIniValue> ConfigurationValues() const;
  static QString KnownName(const desktop::ui::TIniFile& ini, const TIniValue& value);
  void Remember(const desktop::ui::TIniFile& ini, const std::vector<TIniValue>& values);
  void WriteChanged(desktop::ui::TIniFile& ini, const std::vector<TIniValue>& values);

  // The text of each key of each file as this workstation last read or
  // wrote it there; a key missing here counts as changed.
  std::map<QString, QString> iniKnown_;
};

}  // namespace mavrel
