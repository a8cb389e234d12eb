/*
 * Loads and saves the shell settings from two stores: the settings file's "Detail" and "Font"
 * sections, and the program's registry key. Each load records the text it read per file, section
 * and key in iniKnown_ through Remember. Each save builds the same key lists again and, through
 * WriteChanged, writes only texts that differ from that record. So a save must follow a load of
 * the same file to skip unchanged keys. Without that record, every key counts as changed. Registry
 * values are read one at a time into their targets, and font values pass through TFontTexts as
 * text.
 */
#include "app/shell/ShellSettings.h"

#include <vector>

#include "desktop/ui/Colors.h"
#include "desktop/ui/IniFile.h"
#include "desktop/ui/Registry.h"

namespace mavrel {

using desktop::ui::ERegistryException;
using desktop::ui::TIniFile;
using desktop::ui::TRegistry;

namespace {

const QString kDetail = "Detail";
const QString kFont = "Font";

// One string value of the registry key: where it goes, what an empty value
// becomes and what a value that cannot be read becomes.
struct TRegistryValue {
  const char* name;
  QString* target;
  // whenEmpty replaces a value that was read but is empty. fallback replaces a value that cannot
  // be read, or a colour text that is not a colour.
  QString whenEmpty;
  QString fallback;
  // Only entries marked as colours have their text checked with StringToColor after the whenEmpty
  // substitution.
  bool isColour = false;
};

// A font's four registry values travel as text.
struct TFontTexts {
  // These texts are what the registry holds, so the fields can be targets of TRegistryValue
  // entries just like the plain string settings.
  QString colour, name, style, size;
  explicit TFontTexts(const TFontSetting& f)
      : colour(f.Colour), name(f.Name), style(QString::number(f.Style)), size(QString::number(f.Size)) {}
  // The name and colour are copied unchecked. Any checking is done by the reader, as LoadRegistry
  // does for colours.
  void Into(TFontSetting& f, const TFontSetting& defaults) const {
    f.Colour = colour;
    f.Name = name;
    bool ok = false;
    int v = style.toInt(&ok);
    // Only the four style bits are kept; for example, "19" gives 19 & 15 = 3. Text that is not a
    // number takes the default style.
    f.Style = ok ? (v & 15) : defaults.Style;
    v = size.toInt(&ok);
    // Sizes must be positive numbers. "0", "-2" or "big" all give the default size.
    f.Size = ok && v > 0 ? v : defaults.Size;
  }
};

// A text counts as a colour exactly when StringToColor accepts it without throwing
// EColorConvertError.
bool IsColourText(const QString& text) {
  try {
    desktop::ui::StringToColor(text);
    return true;
  } catch (const desktop::ui::EColorConvertError&) {
    return false;
  }
}

// Missing keys take the values of a default-built TFontSetting.
void ReadFont(const TIniFile& ini, const QString& prefix, TFontSetting& font) {
  const TFontSetting d;
  font.Name = ini.ReadString(kFont, prefix + "Font", d.Name);
  font.Size = ini.ReadInteger(kFont, prefix + "Size", d.Size);
  font.Colour = ini.ReadString(kFont, prefix + "Color", d.Colour);
  // An unusable colour text is replaced by the default colour. The size is taken as read, with no
  // check.
  if (!IsColourText(font.Colour)) font.Colour = d.Colour;
  font.Style = ini.ReadInteger(kFont, prefix + "FontStyle", d.Style) & 15;
}

}  // namespace

// The outputs are written only on success. Example: "[::1]:8080" gives "::1" and 8080; "fe80::1"
// has several colons, so it is all host with the default port; "host:" and "[::1]:" both fail.
bool ParseServerAddress(const QString& text, QString& address, int& port) {
  const QString trimmed = text.trimmed();
  QString host = trimmed;
  QString portText;
  // After the closing bracket, only nothing or a colon followed by a port may come; "[::1]x"
  // fails.
  if (trimmed.startsWith('[')) {
    const qsizetype close = trimmed.indexOf(']');
    if (close < 0) return false;
    host = trimmed.mid(1, close - 1);
    const QString rest = trimmed.mid(close + 1);
    if (!rest.isEmpty()) {
      if (!rest.startsWith(':')) return false;
      portText = rest.mid(1);
      if (portText.isEmpty()) return false;
    }
  } else if (trimmed.count(':') == 1) {
    // One colon: a port follows; more are an IPv6 address without one.
    host = trimmed.section(':', 0, 0);
    // section(':', 1) takes everything after the single colon.
    portText = trimmed.section(':', 1);
    if (portText.isEmpty()) return false;
  }
  host = host.trimmed();
  if (host.isEmpty()) return false;
  int number = kDefaultServerPort;
  if (!portText.isEmpty()) {
    bool ok = false;
    number = portText.trimmed().toInt(&ok);
    // toInt alone would accept a sign such as "+80". This loop makes any character that is not a
    // digit a failure.
    for (QChar c : portText.trimmed())
      if (!c.isDigit()) ok = false;
    // Port 0 and ports above 65535 fail, for example "h:70000".
    if (!ok || number < 1 || number > 65535) return false;
  }
  address = host;
  port = number;
  return true;
}

// Each key falls back to the value shown beside it when missing. TablePassword is read here, but
// it is in no write list, so no save ever writes it.
bool TShellSettings::LoadDetailSettings(const TIniFile& ini) {
  try {
    TaxNumber = ini.ReadString(kDetail, "ABN", "TIN");
    CompanyName = ini.ReadString(kDetail, "CoStr", "CoStr");
    CompanyDetails = ini.ReadString(kDetail, "CoDetStr", "CoDetStr");
    DataFolderName = ini.ReadString(kDetail, "DataStr", "Data");
    DateFormatSetting = ini.ReadString(kDetail, "DateFormat", "dd/mm/yyyy");
    ServerIPAddress = ini.ReadString(kDetail, "IPaddr", "192.168.1.1");
    ServerPort = ini.ReadInteger(kDetail, "IPport", kDefaultServerPort);
    // An IPport outside 1 to 65535 in the file is replaced by the default port.
    if (ServerPort < 1 || ServerPort > 65535) ServerPort = kDefaultServerPort;
    AlphaHeading = ini.ReadString(kDetail, "Alpha", "Alpha");
    IntegerHeading = ini.ReadString(kDetail, "Integer", "Integer");
    NumberHeading = ini.ReadString(kDetail, "Number", "Number");
    PeriodSetting = ini.ReadString(kDetail, "Period", "3");
    PixSetting = ini.ReadString(kDetail, "Pix", "Yes");
    TaxNoHeading = ini.ReadString(kDetail, "TIN/ABN#", "TIN");
    FiscalYear = ini.ReadString(kDetail, "FiscalYr", "");
    TablePassword = ini.ReadString(kDetail, "TablePassword", "velkun");
  } catch (const std::exception&) {
    // Even when reading fails partway, the current values are recorded as known. Keys not yet read
    // keep their earlier values, and the next save writes them only if they change.
    Remember(ini, DetailValues());
    Remember(ini, ConfigurationValues());
    return false;
  }
  Remember(ini, DetailValues());
  Remember(ini, ConfigurationValues());
  return true;
}

// These seven keys are the ones SaveDetailSettings may write.
std::vector<TShellSettings::TIniValue> TShellSettings::DetailValues() const {
  return {{kDetail, "ABN", TaxNumber},          {kDetail, "CoStr", CompanyName},
          {kDetail, "CoDetStr", CompanyDetails}, {kDetail, "DataStr", DataFolderName},
          {kDetail, "IPaddr", ServerIPAddress},  {kDetail, "IPport", QString::number(ServerPort)},
          {kDetail, "Pix", PixSetting}};
}

// Both fonts give four keys each, eight in all, named by the prefix followed by Font, Size, Color
// and FontStyle.
std::vector<TShellSettings::TIniValue> TShellSettings::FontValues() const {
  std::vector<TIniValue> values;
  for (const auto& [prefix, font] : {std::pair<QString, const TFontSetting*>{"Company", &CompanyFont},
                                     std::pair<QString, const TFontSetting*>{"Others", &OthersFont}}) {
    values.push_back({kFont, prefix + "Font", font->Name});
    values.push_back({kFont, prefix + "Size", QString::number(font->Size)});
    values.push_back({kFont, prefix + "Color", font->Colour});
    // The style is masked again here, so bits above the four are never written.
    values.push_back({kFont, prefix + "FontStyle", QString::number(font->Style & 15)});
  }
  return values;
}

std::vector<TShellSettings::TIniValue> TShellSettings::ConfigurationValues() const {
  return {{kDetail, "DateFormat", DateFormatSetting}, {kDetail, "FiscalYr", FiscalYear},
          {kDetail, "Alpha", AlphaHeading},           {kDetail, "Integer", IntegerHeading},
          {kDetail, "Number", NumberHeading},         {kDetail, "Period", PeriodSetting},
          {kDetail, "TIN/ABN#", TaxNoHeading}};
}

// Names joined by newlines keep the same section and key in two different files apart in
// iniKnown_.
QString TShellSettings::KnownName(const TIniFile& ini, const TIniValue& value) {
  return ini.FileName() + "\n" + value.Section + "\n" + value.Key;
}

void TShellSettings::Remember(const TIniFile& ini, const std::vector<TIniValue>& values) {
  for (const TIniValue& v : values) iniKnown_[KnownName(ini, v)] = v.Text;
}

// Each key is recorded as soon as it is written. If a write throws, the keys already written count
// as saved and the rest stay changed.
void TShellSettings::WriteChanged(TIniFile& ini, const std::vector<TIniValue>& values) {
  for (const TIniValue& v : values) {
    const QString name = KnownName(ini, v);
    const auto known = iniKnown_.find(name);
    // A text equal to the last one read or written from this file is skipped. Another
    // workstation's change to that key is therefore left in place.
    if (known != iniKnown_.end() && known->second == v.Text) continue;
    ini.WriteString(v.Section, v.Key, v.Text);
    iniKnown_[name] = v.Text;
  }
}

void TShellSettings::SaveDetailSettings(TIniFile& ini) { WriteChanged(ini, DetailValues()); }

// The fonts are read first and then recorded, so a save right after a load writes nothing.
void TShellSettings::LoadFontSettings(const TIniFile& ini) {
  ReadFont(ini, "Company", CompanyFont);
  ReadFont(ini, "Others", OthersFont);
  Remember(ini, FontValues());
}

void TShellSettings::SaveFontSettings(TIniFile& ini) { WriteChanged(ini, FontValues()); }

void TShellSettings::SaveConfiguration(TIniFile& ini) { WriteChanged(ini, ConfigurationValues()); }

bool TShellSettings::LoadRegistry(const QString& programFolder) {
  TFontTexts owner(OwnerNameFont), services(ServicesFont);
  // When a font text in the registry cannot be used, these defaults fill in its style or size.
  const TFontSetting ownerDefaults{"Arial", 14, "clBlue", 1}, servicesDefaults{"Arial", 10, "clGreen", 3};
  const std::vector<TRegistryValue> values = {
      {"Addr1Str", &Addr1, "", "PO Box,"},
      {"Addr2Str", &Addr2, "", "Street Address,"},
      {"Addr3Str", &Addr3, "", "Town."},
      {"Addr4Str", &Addr4, "", "State."},
      {"Addr5Str", &Addr5, "", "Postcode."},
      {"Addr6Str", &Addr6, "", "Suburb."},
      {"EmailStr", &Email, "", "name@example.com"},
      {"EntryStr", &CurrentUserID, "", ""},
      {"FaxStr", &Fax, "", "Fax No"},
      {"Grad1Str", &Grad1Colour, QString::number(desktop::ui::clBlue), "clNavy", true},
      {"Grad2Str", &Grad2Colour, QString::number(desktop::ui::clLime), "clSilver", true},
      {"Grad3Str", &Grad3Colour, "$00BBFFFF", "$00BBFFFF", true},
      {"Grad4Str", &Grad4Colour, "$00FF9191", "$00FF9191", true},
      {"HPhoneStr", &HPhone, "", "Home Phone"},
      {"MateStr", &MateFileName, "", programFolder + "Letters/Bas.XLS"},
      {"MPhoneStr", &MPhone, "", "Mobile Phone"},
      {"NameString", &OwnerNameText, "", "Your Name"},
      {"ServicesStr", &Services, "", ""},
      {"WPhoneStr", &WPhone, "", "Work Phone"},
      {"WebStr", &Web, "", ""},
      {"OwnerNameColorStr", &owner.colour, "clBlue", "clBlue", true},
      {"OwnerNameFontStr", &owner.name, "Arial", "Arial"},
      {"OwnerNameFontStyleStr", &owner.style, "1", "1"},
      {"OwnerNameSizeStr", &owner.size, "14", "14"},
      {"ServicesColorStr", &services.colour, "clGreen", "clGreen", true},
      {"ServicesFontStr", &services.name, "Arial", "Arial"},
      {"ServicesFontStyleStr", &services.style, "3", "3"},
      {"ServicesSizeStr", &services.size, "10", "10"},
  };
  bool allRead = true;
  TRegistry reg;
  try {
    // The key is opened with creation allowed. Only a failure to open it leads to the all-fallback
    // branch.
    reg.OpenKey(kRegistryKey, true);
  } catch (const ERegistryException&) {
    // No key to read: every value takes its fallback, as a read error would give.
    for (const TRegistryValue& v : values) *v.target = v.fallback;
    // Even the all-fallback path converts the font texts, so the fonts match the fallback texts.
    owner.Into(OwnerNameFont, ownerDefaults);
    services.Into(ServicesFont, servicesDefaults);
    return false;
  }
  for (const TRegistryValue& v : values) {
    // A value of the wrong kind takes its own fallback; the others stay as read.
    try {
      QString text = reg.ReadString(v.name);
      // The empty check comes before the colour check. An empty Grad1Str becomes the number of
      // clBlue and is then checked as a colour.
      if (text.isEmpty()) text = v.whenEmpty;
      // Throwing the registry exception routes a bad colour text into the same fallback path as a
      // failed read.
      if (v.isColour && !IsColourText(text)) throw ERegistryException("Invalid colour text");
      *v.target = text;
    } catch (const ERegistryException&) {
      *v.target = v.fallback;
      allRead = false;
    }
  }
  // The font texts, read or fallen back, are converted into the two font settings, with bad style
  // or size texts taking these defaults.
  owner.Into(OwnerNameFont, ownerDefaults);
  services.Into(ServicesFont, servicesDefaults);
  return allRead;
}

// The colours are left out here and are saved only by SaveColours.
bool TShellSettings::SaveRegistry() const {
  const TFontTexts owner(OwnerNameFont), services(ServicesFont);
  const std::pair<const char*, const QString*> values[] = {
      {"Addr1Str", &Addr1},
      {"Addr2Str", &Addr2},
      {"Addr3Str", &Addr3},
      {"Addr4Str", &Addr4},
      {"Addr5Str", &Addr5},
      {"Addr6Str", &Addr6},
      {"EmailStr", &Email},
      {"EntryStr", &CurrentUserID},
      {"FaxStr", &Fax},
      {"HPhoneStr", &HPhone},
      {"MateStr", &MateFileName},
      {"MPhoneStr", &MPhone},
      {"NameString", &OwnerNameText},
      {"ServicesStr", &Services},
      {"WPhoneStr", &WPhone},
      {"WebStr", &Web},
      {"OwnerNameColorStr", &owner.colour},
      {"OwnerNameFontStr", &owner.name},
      {"OwnerNameFontStyleStr", &owner.style},
      {"OwnerNameSizeStr", &owner.size},
      {"ServicesColorStr", &services.colour},
      {"ServicesFontStr", &services.name},
      {"ServicesFontStyleStr", &services.style},
      {"ServicesSizeStr", &services.size},
  };
  TRegistry reg;
  try {
    reg.OpenKey(kRegistryKey, true);
  } catch (const ERegistryException&) {
    return false;
  }
  bool allWritten = true;
  for (const auto& [name, value] : values) {
    // One value that cannot be written must not cost the user the others.
    try {
      // An ERegistryException thrown by the write hook is caught like a failed write and marks the
      // result false. Any other exception leaves the function.
      if (BeforeRegistryWrite) BeforeRegistryWrite(name);
      reg.WriteString(name, *value);
    } catch (const ERegistryException&) {
      allWritten = false;
    }
  }
  return allWritten;
}

// Unlike SaveRegistry, nothing is caught here. The first failure, whether opening the key, the
// hook or a write, stops the loop and leaves the later colours unwritten.
void TShellSettings::SaveColours() const {
  TRegistry reg;
  reg.OpenKey(kRegistryKey, true);
  const std::pair<const char*, const QString*> values[] = {{"Grad1Str", &Grad1Colour},
                                                           {"Grad2Str", &Grad2Colour},
                                                           {"Grad3Str", &Grad3Colour},
                                                           {"Grad4Str", &Grad4Colour}};
  for (const auto& [name, value] : values) {
    if (BeforeRegistryWrite) BeforeRegistryWrite(name);
    reg.WriteString(name, *value);
  }
}

}  // namespace mavrel
