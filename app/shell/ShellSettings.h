// The settings values the start-up and shutdown use, read from the settings
// file (section "Detail") and from the program's registry key, and written
// back at shutdown. Values missing from the stores take their defaults.
#pragma once

#include <QString>

namespace platform::ui {
class TIniFile;
}

namespace mavrel {

// The registry key of the program (a folder below the user's config folder).
inline constexpr const char* kRegistryKey = "\\Software\\Corvane\\Mavrel";

struct TShellSettings {
  // Settings file, section "Detail".
  QString CompanyName = "CoStr";        // CoStr
  QString CompanyDetails = "CoDetStr";  // CoDetStr
  QString TaxNumber = "TIN";            // ABN
  QString DataFolderName = "Data";      // DataStr
  QString DateFormatSetting = "dd/mm/yyyy";  // DateFormat
  QString ServerIPAddress = "192.168.1.1";   // IPaddr
  QString PixSetting = "Yes";           // Pix
  QString TaxNoHeading = "TIN";         // TIN/ABN#
  // The table password the tables are scrambled with (obfuscation, not
  // secrecy); never written back, so it stays out of the file unless an
  // administrator put it there.
  QString TablePassword = "velkun";     // TablePassword

  // Registry values.
  QString OwnerNameText;  // NameString
  QString CurrentUserID;  // EntryStr

  void LoadDetailSettings(const platform::ui::TIniFile& ini);
  // Writes the values the program changes at run time; raises
  // EIniFileException when the file cannot be written.
  void SaveDetailSettings(platform::ui::TIniFile& ini) const;
  // Reads the registry key; a read error keeps the defaults of the key's values.
  void LoadRegistry();
  // Raises ERegistryException when the key cannot be written.
  void SaveRegistry() const;
};

}  // namespace mavrel
