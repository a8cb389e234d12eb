// The to-do list's file, "Data/ToDo.Txt": Windows-1252 text that every
// workstation of the office shares. Reading stops at a Ctrl-Z, as such files
// were ended. A save reads the file again and writes it under the file's
// update lock, so of two workstations saving at the same moment the second
// sees the first one's list and keeps it.
#pragma once

#include <QString>
#include <optional>

namespace mavrel {

// The text of the to-do file up to a Ctrl-Z; none when there is no file.
// Raises std::runtime_error when the file is there but cannot be read.
std::optional<QString> ReadToDoFile(const QString& path);

struct TToDoSaved {
  // What the file holds now (and the list should show).
  QString Text;
  // Another workstation had saved since `stored` was read, and this one's
  // additions were put after its list: nothing of either is lost.
  bool Merged = false;
  // Another workstation had saved since `stored` was read and nothing was
  // typed here: its list was taken and the file left alone.
  bool Reloaded = false;
};

// Saves a workstation's list. `stored` is what it last read from or wrote
// to the file; `mine` what its memo holds, `edited` whether the user
// changed it since (an unedited memo writes back exactly `stored`). Raises
// std::runtime_error when the file cannot be locked, read or written; the
// file is then as before.
TToDoSaved SaveToDoFile(const QString& path, const QString& stored, const QString& mine, bool edited);

}  // namespace mavrel
