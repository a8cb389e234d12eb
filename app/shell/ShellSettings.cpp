#include "app/shell/ShellSettings.h"

#include "platform/ui/IniFile.h"
#include "platform/ui/Registry.h"

namespace mavrel {

void TShellSettings::LoadDetailSettings(const platform::ui::TIniFile& ini) {
  const QString s = "Detail";
  TaxNumber = ini.ReadString(s, "ABN", "TIN");
  CompanyName = ini.ReadString(s, "CoStr", "CoStr");
  CompanyDetails = ini.ReadString(s, "CoDetStr", "CoDetStr");
  DataFolderName = ini.ReadString(s, "DataStr", "Data");
  DateFormatSetting = ini.ReadString(s, "DateFormat", "dd/mm/yyyy");
  ServerIPAddress = ini.ReadString(s, "IPaddr", "192.168.1.1");
  PixSetting = ini.ReadString(s, "Pix", "Yes");
  TaxNoHeading = ini.ReadString(s, "TIN/ABN#", "TIN");
  TablePassword = ini.ReadString(s, "TablePassword", "velkun");
}

void TShellSettings::SaveDetailSettings(platform::ui::TIniFile& ini) const {
  const QString s = "Detail";
  ini.WriteString(s, "ABN", TaxNumber);
  ini.WriteString(s, "CoStr", CompanyName);
  ini.WriteString(s, "CoDetStr", CompanyDetails);
  ini.WriteString(s, "DataStr", DataFolderName);
  ini.WriteString(s, "IPaddr", ServerIPAddress);
  ini.WriteString(s, "Pix", PixSetting);
}

void TShellSettings::LoadRegistry() {
  platform::ui::TRegistry reg;
  try {
    reg.OpenKey(kRegistryKey, true);
    OwnerNameText = reg.ReadString("NameString");
    CurrentUserID = reg.ReadString("EntryStr");
  } catch (const platform::ui::ERegistryException&) {
    OwnerNameText = "Your Name";
    CurrentUserID.clear();
  }
}

void TShellSettings::SaveRegistry() const {
  platform::ui::TRegistry reg;
  reg.OpenKey(kRegistryKey, true);
  reg.WriteString("NameString", OwnerNameText);
  reg.WriteString("EntryStr", CurrentUserID);
}

}  // namespace mavrel
