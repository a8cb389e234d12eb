// TRegistry: the current user's registry as the program uses it, kept in
// files. A key such as "\Software\Corvane\Mavrel" is the folder
// $XDG_CONFIG_HOME/Corvane/Mavrel (~/.config when the variable is unset);
// its values live in the file "key.reg" there, one typed value per line, so
// a value read as the wrong kind is refused as the registry refuses it.
//
// Writes rewrite the file at once through a temporary file renamed over the
// old one; a failed write raises ERegistryException and keeps the old file.
#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <stdexcept>
#include <string>

namespace desktop::ui {

class ERegistryException : public std::runtime_error {
 public:
  explicit ERegistryException(const std::string& message) : std::runtime_error(message) {}
};

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class TRegistry {
 public:
  TRegistry() = default;
  ~TRegistry() { CloseKey(); }
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // Opens a key: absolute when it starts with "\", else below the open key.
  // Missing keys are created when `canCreate`, else the answer is false.
  // Raises ERegistryException for names that would leave the registry
  // folder ("..", ".", empty parts) and when a key cannot be created.
  bool OpenKey(const QString& key, bool canCreate);
  bool KeyExists(const QString& key) const;
  void CloseKey();
  // The open key's path ("" when none).
  const QString& CurrentPath() const { return currentPath_; }

  bool ValueExists(const QString& name) const;
  TRegDataType GetDataType(const QString& name) const;
  QStringList GetValueNames() const;
  // A missing string value reads as ""; a value of another kind raises
  // "Invalid data type for '<name>'".
  QString ReadString(const QString& name) const;
  // A missing value raises "Failed to get data for '<name>'"; another kind
  // raises "Invalid data type for '<name>'".
  int ReadInteger(const QString& name) const;
  bool ReadBool(const QString& name) const { return ReadInteger(name) != 0; }
  QByteArray ReadBinaryData(const QString& name) const;

  void WriteString(const QString& name, const QString& value);
  void WriteInteger(const QString& name, int value);
  void WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }
  void WriteBinaryData(const QString& name, const QByteArray& value);
  // Answers whether the value existed.
  bool DeleteValue(const QString& name);

  // The folder that holds the keys: $XDG_CONFIG_HOME or ~/.config.
  static QString RootFolder();

 private:
  struct TValue {
    TRegDataType type = rdUnknown;
    QString text;
  };
  // The folder of a key path relative to the root; raises for unsafe names.
  static QString FolderOf(const QString& absoluteKey);
  QString Resolve(const QString& key) const;
  void CheckOpen() const;
  std::map<QString, TValue> Load() const;
  void Save(const std::map<QString, TValue>& values, const QString& failing) const;
  const TValue* Find(const std::map<QString, TValue>& values, const QString& name) const;
  void Write(const QString& name, TRegDataType type, const QString& text);

  QString currentPath_;
  QString currentFile_;
};

}  // namespace desktop::ui
