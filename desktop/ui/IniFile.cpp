/*
 * Reads and edits a settings file as a list of text lines. Load decodes and splits the file,
 * FindSection and FindKey find a section's span and a key's line by case-insensitive name, and
 * Update applies an edit under the file's lock, saving only when the edit reports a change. Every
 * read loads the whole file again. Writes check names and value before taking the lock, so a
 * rejected write never touches the file.
 */
#include "desktop/ui/IniFile.h"

#include <QFile>
#include <optional>

#include "desktop/ui/AtomicFile.h"
#include "desktop/ui/TextCodec.h"

namespace desktop::ui {

namespace {

// "[name]" (blanks allowed around) gives the name.
std::optional<QString> SectionOf(const QString& line) {
  // "[ Main ]" gives "Main"; a lone "[" is too short to be a header, while "[]" gives an empty
  // name.
  QString t = line.trimmed();
  if (t.size() >= 2 && t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')))
    return t.mid(1, t.size() - 2).trimmed();
  return std::nullopt;
}

// "key=value" gives the key; comments and other lines give nothing.
std::optional<QString> KeyOf(const QString& line) {
  QString t = line.trimmed();
  if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('['))) return std::nullopt;
  // The first '=' splits the line, so "a=b=c" has key "a" and value "b=c".
  qsizetype eq = line.indexOf(QLatin1Char('='));
  if (eq < 0) return std::nullopt;
  return line.left(eq).trimmed();
}

QString ValueOf(const QString& line) {
  QString v = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
  // Only one enclosing pair is stripped, so ""x"" gives "x" with its quotes; a lone quote stays as
  // it is.
  if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) v = v.mid(1, v.size() - 2);
  return v;
}

bool Same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The lines of a section: [first, end) after its header; first = -1 when absent.
struct TSpan {
  // header is -1 for a missing section; end is the next header's index or the line count.
  qsizetype header = -1, end = -1;
};

TSpan FindSection(const QStringList& lines, const QString& section) {
  TSpan span;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    std::optional<QString> s = SectionOf(lines[i]);
    if (!s) continue;
    // The first header after the match ends the span, even one with the same name, so only the
    // first of duplicate sections is ever seen.
    if (span.header >= 0) {
      span.end = i;
      return span;
    }
    if (Same(*s, section)) span.header = i;
  }
  if (span.header >= 0) span.end = lines.size();
  return span;
}

qsizetype FindKey(const QStringList& lines, const TSpan& span, const QString& ident) {
  if (span.header < 0) return -1;
  for (qsizetype i = span.header + 1; i < span.end; ++i) {
    std::optional<QString> k = KeyOf(lines[i]);
    if (k && Same(*k, ident)) return i;
  }
  return -1;
}

std::optional<long long> ParseInteger(const QString& text) {
  QString t = text.trimmed();
  bool ok = false;
  long long v;
  // "$1F" and "0x1f" both read as hexadecimal 31; anything else is read as decimal.
  if (t.startsWith(QLatin1Char('$'))) {
    v = t.mid(1).toLongLong(&ok, 16);
  } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    v = t.mid(2).toLongLong(&ok, 16);
  } else {
    v = t.toLongLong(&ok, 10);
  }
  // "3000000000" parses but exceeds int, so ReadInteger and ReadBool fall back to their defaults.
  if (!ok || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return v;
}

void CheckName(const QString& name, const char* what) {
  // Blank names and line breaks are refused, as is '=' in a key, which the next read would take as
  // the end of the key.
  if (name.trimmed().isEmpty() || name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')) ||
      (std::string_view(what) == "key" && name.contains(QLatin1Char('='))) ||
      (std::string_view(what) == "section" && name.contains(QLatin1Char(']')))) {
    throw EIniFileException(std::string("Invalid settings ") + what + " name '" + name.toStdString() + "'");
  }
}

}  // namespace

QStringList TIniFile::Load() const {
  QFile file(fileName_);
  // A missing or unreadable file reads as no lines, so every read gives its default and the next
  // write starts from an empty list.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = file.readAll();
  QString text = FromAnsi(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  // CR LF must become one break before lone CRs are replaced, or each CR LF would leave an empty
  // line behind.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = text.split(QLatin1Char('\n'));
  // Text ending in a break splits into a last empty element; dropping it keeps each save from
  // adding a blank line.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

void TIniFile::Save(const QStringList& lines) {
  std::string bytes;
  for (const QString& line : lines) {
    bytes += ToAnsi(line);
    bytes += "\r\n";
  }
  if (!ReplaceFile(fileName_, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())))) {
    throw EIniFileException("Unable to write to " + fileName_.toStdString());
  }
}

QString TIniFile::ReadString(const QString& section, const QString& ident, const QString& defaultValue) const {
  QStringList lines = Load();
  qsizetype i = FindKey(lines, FindSection(lines, section), ident);
  return i >= 0 ? ValueOf(lines[i]) : defaultValue;
}

int TIniFile::ReadInteger(const QString& section, const QString& ident, int defaultValue) const {
  // An empty default stands for a missing key: ParseInteger rejects it, so defaultValue applies.
  std::optional<long long> v = ParseInteger(ReadString(section, ident, QString()));
  return v ? static_cast<int>(*v) : defaultValue;
}

bool TIniFile::ReadBool(const QString& section, const QString& ident, bool defaultValue) const {
  std::optional<long long> v = ParseInteger(ReadString(section, ident, QString()));
  return v ? *v != 0 : defaultValue;
}

void TIniFile::WriteString(const QString& section, const QString& ident, const QString& value) {
  CheckName(section, "section");
  CheckName(ident, "key");
  if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')))
    throw EIniFileException("A settings value cannot hold a line break ('" + ident.toStdString() + "')");
  if (!CanStoreAnsi(section) || !CanStoreAnsi(ident) || !CanStoreAnsi(value))
    throw EIniFileException("The settings file cannot hold the text of '" + ident.toStdString() + "'");
  Update([&](QStringList& lines) {
    TSpan span = FindSection(lines, section);
    QString line = ident + QLatin1Char('=') + value;
    if (span.header < 0) {
      // A missing section is appended at the end of the file, header first, then the key.
      lines << QLatin1Char('[') + section + QLatin1Char(']') << line;
    } else if (qsizetype i = FindKey(lines, span, ident); i >= 0) {
      // When the text is already equal, answering false skips the save. A spaced "a = 1" still
      // differs from "a=1" and is rewritten.
      if (lines[i] == line) return false;
      lines[i] = line;
    } else {
      // After the section's last non-blank line, so blank separators stay between sections.
      qsizetype at = span.end;
      while (at > span.header + 1 && lines[at - 1].trimmed().isEmpty()) --at;
      // With the header at 0, keys at 1 and 2, a blank at 3 and the next header at 4, end is 4, at
      // walks back to 3, and the key lands there.
      lines.insert(at, line);
    }
    return true;
  });
}

void TIniFile::WriteInteger(const QString& section, const QString& ident, int value) {
  WriteString(section, ident, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& ident, bool value) {
  WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString& section) const { return FindSection(Load(), section).header >= 0; }

bool TIniFile::ValueExists(const QString& section, const QString& ident) const {
  QStringList lines = Load();
  return FindKey(lines, FindSection(lines, section), ident) >= 0;
}

QStringList TIniFile::ReadSection(const QString& section) const {
  QStringList lines = Load(), keys;
  TSpan span = FindSection(lines, section);
  if (span.header < 0) return keys;
  for (qsizetype i = span.header + 1; i < span.end; ++i)
    if (std::optional<QString> k = KeyOf(lines[i])) keys << *k;
  return keys;
}

QStringList TIniFile::ReadSections() const {
  QStringList sections;
  for (const QString& line : Load())
    if (std::optional<QString> s = SectionOf(line)) sections << *s;
  return sections;
}

void TIniFile::EraseSection(const QString& section) {
  Update([&](QStringList& lines) {
    TSpan span = FindSection(lines, section);
    if (span.header < 0) return false;
    // Removes the header through the line before the next header, comments and blanks included.
    lines.erase(lines.begin() + span.header, lines.begin() + span.end);
    return true;
  });
}

void TIniFile::DeleteKey(const QString& section, const QString& ident) {
  Update([&](QStringList& lines) {
    qsizetype i = FindKey(lines, FindSection(lines, section), ident);
    if (i < 0) return false;
    // Only the first matching line goes; a duplicate key stays.
    lines.removeAt(i);
    return true;
  });
}

void TIniFile::Update(const std::function<bool(QStringList&)>& change) {
  // Another workstation may write its own keys at the same moment: the file
  // is read and replaced under its update lock, so neither change is lost.
  const TFileUpdateLock lock(fileName_);
  if (!lock.Held()) throw EIniFileException("Unable to lock " + fileName_.toStdString() + " for writing");
  QStringList lines = Load();
  if (change(lines)) Save(lines);
}

}  // namespace desktop::ui
