/*
 * Maps registry keys to folders under the configuration root, and their values to lines of a
 * key.reg file in each folder. OpenKey resolves and validates a key and remembers its file. Every
 * read then loads the whole file into a map, and every write loads it, changes the map and saves
 * it back through ReplaceFile. No value is cached between calls, so each call sees the file as it
 * is on disk, and every value call needs an open key.
 */
#include "desktop/ui/Registry.h"

#include <QDir>
#include <QFile>

#include "desktop/ui/AtomicFile.h"

namespace desktop::ui {

namespace {

// Value names and texts are stored escaped so that any text fits on one line.
QString Escape(const QString& s) {
  // Backslash is escaped as its own case: "a<tab>b\c" becomes "a\tb\\c". This leaves no raw tab or
  // newline to break the splits in Load.
  QString out;
  for (QChar c : s) {
    if (c == QLatin1Char('\\')) out += QLatin1String("\\\\");
    else if (c == QLatin1Char('\t')) out += QLatin1String("\\t");
    else if (c == QLatin1Char('\n')) out += QLatin1String("\\n");
    else if (c == QLatin1Char('\r')) out += QLatin1String("\\r");
    else out += c;
  }
  return out;
}

QString Unescape(const QString& s) {
  QString out;
  for (qsizetype i = 0; i < s.size(); ++i) {
    // A lone backslash at the very end is kept as it is.
    if (s[i] != QLatin1Char('\\') || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    QChar n = s[++i];
    // Any other escaped character stands for itself, so "\\" gives one backslash.
    out += n == QLatin1Char('t') ? QChar('\t') : n == QLatin1Char('n') ? QChar('\n') : n == QLatin1Char('r') ? QChar('\r') : n;
  }
  return out;
}

const char* TypeTag(TRegDataType type) {
  switch (type) {
    case rdString: return "sz";
    case rdExpandString: return "expand_sz";
    case rdInteger: return "dword";
    case rdBinary: return "binary";
    default: return "unknown";
  }
}

TRegDataType TypeOf(const QString& tag) {
  // An unrecognised tag reads back as rdUnknown rather than failing the load.
  for (TRegDataType t : {rdString, rdExpandString, rdInteger, rdBinary})
    if (tag == QLatin1String(TypeTag(t))) return t;
  return rdUnknown;
}

std::string Quoted(const QString& name) { return "'" + name.toStdString() + "'"; }

}  // namespace

QString TRegistry::RootFolder() {
  QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
  if (!xdg.isEmpty()) return QString::fromLocal8Bit(xdg);
  return QDir::homePath() + QStringLiteral("/.config");
}

QString TRegistry::FolderOf(const QString& absoluteKey) {
  // Empty parts are skipped, so doubled or leading backslashes change nothing. "\Software\A\\B"
  // gives the parts Software, A and B, and after the next step the folder <root>/A/B.
  QStringList parts = absoluteKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  // The user's software keys are the registry folder itself.
  if (!parts.isEmpty() && parts.first().compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0)
    parts.removeFirst();
  for (const QString& p : parts) {
    // This check runs after the split, so no part can climb out of the root or add a second folder
    // level through a slash.
    if (p == QLatin1String(".") || p == QLatin1String("..") || p.contains(QLatin1Char('/')) || p.trimmed().isEmpty())
      throw ERegistryException("Invalid registry key name " + Quoted(absoluteKey));
  }
  QString folder = RootFolder();
  for (const QString& p : parts) folder += QLatin1Char('/') + p;
  return folder;
}

QString TRegistry::Resolve(const QString& key) const {
  // With no key open, a relative key is used as given, and FolderOf places it under the root just
  // as it would an absolute one.
  if (key.startsWith(QLatin1Char('\\')) || currentPath_.isEmpty()) return key;
  return currentPath_ + QLatin1Char('\\') + key;
}

bool TRegistry::KeyExists(const QString& key) const {
  return QFile::exists(FolderOf(Resolve(key)) + QStringLiteral("/key.reg"));
}

bool TRegistry::OpenKey(const QString& key, bool canCreate) {
  QString path = Resolve(key);
  QString folder = FolderOf(path);
  QString file = folder + QStringLiteral("/key.reg");
  if (!QFile::exists(file)) {
    if (!canCreate) return false;
    if (!QDir().mkpath(folder)) throw ERegistryException("Failed to create key " + Quoted(path));
    // Save writes to currentFile_, so it must point at the new file before the empty value list is
    // written. That empty file is what makes the key exist for KeyExists and OpenKey.
    currentFile_ = file;
    Save({}, path);
  }
  currentPath_ = path;
  currentFile_ = file;
  return true;
}

void TRegistry::CloseKey() {
  currentPath_.clear();
  currentFile_.clear();
}

void TRegistry::CheckOpen() const {
  if (currentFile_.isEmpty()) throw ERegistryException("No registry key is open");
}

std::map<QString, TRegistry::TValue> TRegistry::Load() const {
  CheckOpen();
  std::map<QString, TValue> values;
  QFile file(currentFile_);
  // A file that cannot be opened reads as a key with no values.
  if (!file.open(QIODevice::ReadOnly)) return values;
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (const QString& line : lines) {
    QStringList f = line.split(QLatin1Char('\t'));
    // Lines that do not split into exactly type, name and text are skipped instead of raising.
    if (f.size() != 3) continue;
    // A later line with the same name overwrites an earlier one.
    values[Unescape(f[1])] = TValue{TypeOf(f[0]), Unescape(f[2])};
  }
  return values;
}

void TRegistry::Save(const std::map<QString, TValue>& values, const QString& failing) const {
  QByteArray bytes;
  for (const auto& [name, value] : values) {
    bytes += TypeTag(value.type);
    bytes += '\t' + Escape(name).toUtf8() + '\t' + Escape(value.text).toUtf8() + '\n';
  }
  if (!ReplaceFile(currentFile_, bytes))
    throw ERegistryException("Failed to set data for " + Quoted(failing));
}

// Value names match without regard to case, as the registry's do.
const TRegistry::TValue* TRegistry::Find(const std::map<QString, TValue>& values, const QString& name) const {
  // This is a linear scan because the map itself orders and finds names case-sensitively.
  for (const auto& [n, v] : values)
    if (n.compare(name, Qt::CaseInsensitive) == 0) return &v;
  return nullptr;
}

bool TRegistry::ValueExists(const QString& name) const {
  auto values = Load();
  return Find(values, name) != nullptr;
}

TRegDataType TRegistry::GetDataType(const QString& name) const {
  auto values = Load();
  const TValue* v = Find(values, name);
  return v != nullptr ? v->type : rdUnknown;
}

QStringList TRegistry::GetValueNames() const {
  QStringList names;
  for (const auto& [n, v] : Load()) names << n;
  return names;
}

QString TRegistry::ReadString(const QString& name) const {
  auto values = Load();
  const TValue* v = Find(values, name);
  if (v == nullptr) return QString();
  if (v->type != rdString && v->type != rdExpandString)
    throw ERegistryException("Invalid data type for " + Quoted(name));
  return v->text;
}

int TRegistry::ReadInteger(const QString& name) const {
  auto values = Load();
  const TValue* v = Find(values, name);
  if (v == nullptr) throw ERegistryException("Failed to get data for " + Quoted(name));
  if (v->type != rdInteger) throw ERegistryException("Invalid data type for " + Quoted(name));
  // QString::toInt answers 0 for text that is not a number.
  return v->text.toInt();
}

QByteArray TRegistry::ReadBinaryData(const QString& name) const {
  auto values = Load();
  const TValue* v = Find(values, name);
  if (v == nullptr) throw ERegistryException("Failed to get data for " + Quoted(name));
  if (v->type != rdBinary) throw ERegistryException("Invalid data type for " + Quoted(name));
  // Binary data is kept as hex text, the form WriteBinaryData stores.
  return QByteArray::fromHex(v->text.toLatin1());
}

void TRegistry::Write(const QString& name, TRegDataType type, const QString& text) {
  auto values = Load();
  for (auto it = values.begin(); it != values.end(); ++it) {
    // Removing a case-insensitive match first keeps one entry per name: writing "Width" over
    // "width" leaves only "Width", spelled as it was written last.
    if (it->first.compare(name, Qt::CaseInsensitive) == 0) {
      values.erase(it);
      break;
    }
  }
  values[name] = TValue{type, text};
  Save(values, name);
}

void TRegistry::WriteString(const QString& name, const QString& value) { Write(name, rdString, value); }
void TRegistry::WriteInteger(const QString& name, int value) { Write(name, rdInteger, QString::number(value)); }
void TRegistry::WriteBinaryData(const QString& name, const QByteArray& value) {
  Write(name, rdBinary, QString::fromLatin1(value.toHex()));
}

bool TRegistry::DeleteValue(const QString& name) {
  auto values = Load();
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (it->first.compare(name, Qt::CaseInsensitive) == 0) {
      values.erase(it);
      // The file is rewritten only when something was removed.
      Save(values, name);
      return true;
    }
  }
  return false;
}

}  // namespace desktop::ui
