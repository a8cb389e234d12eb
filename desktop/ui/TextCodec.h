// Text at the edge between the controls and the data: the data holds
// Windows-1252 bytes, the controls hold Unicode. Every conversion goes
// through this one ICU converter, so what a control shows is what the record
// stores and lengths of stored text count bytes.
#pragma once

#include <QString>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace desktop::ui {

// Raised when text holds a character the code page cannot store.
class ETextConvertError : public std::runtime_error {
 public:
  explicit ETextConvertError(const std::string& message) : std::runtime_error(message) {}
};

// Windows-1252 bytes to Unicode (every byte maps to a character).
QString FromAnsi(std::string_view bytes);
// Unicode to Windows-1252; nullopt when any character has no byte.
std::optional<std::string> TryToAnsi(const QString& text);
// As TryToAnsi, but raises ETextConvertError naming the first character refused.
std::string ToAnsi(const QString& text);
// Whether every character of `text` can be stored.
bool CanStoreAnsi(const QString& text);

}  // namespace desktop::ui
