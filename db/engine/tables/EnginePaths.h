// Folder and table-name helpers of the engine.
//
// Folders and table names arrive in the Windows form the program and its
// peers use ("Data\Names", "C:\Mavrel\Data\") as well as in the native form.
// The engine keeps folders in the native form with a trailing "/", accepts
// "\" as a separator on input, and compares folders without regard to ASCII
// case (a folder named twice in different letter case is one folder; the
// file layer finds the file whatever the case of its name).
//
// Table names stay inside their folder: a name that climbs out of it ("..")
// or names a folder of its own (an absolute path, a drive form "X:") is
// refused unless the caller is local and named that folder on purpose.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// Blanks and control characters removed at both ends.
std::string TrimText(std::string_view text);
// The same as a view into the text (nothing copied).
std::string_view TrimTextView(std::string_view text);

// True when the two texts are equal without regard to ASCII case.
bool SameTextNoCase(std::string_view a, std::string_view b);

// True when the text ends in "/" or "\".
bool HasTrailingDelimiter(std::string_view path);

// The path trimmed, every "\" turned into "/", and a trailing "/" added when
// missing. An empty (or all-blank) path stays empty.
std::string NormalizeFolder(std::string_view path);

// True when both paths name one folder as NormalizeFolder writes them,
// without regard to ASCII case: the same as comparing the two normalized
// forms with SameTextNoCase, without building them (a statement compares its
// table's folder with its own on every preparation).
bool SameFolder(std::string_view a, std::string_view b);

// The name with `extension` (".DAT", ".IDX" ...) put in place: a name that
// already ends in ".DAT" (any case) has that replaced, any other name gets the
// extension appended. The name is trimmed first.
std::string WithTableExtension(std::string_view name, std::string_view extension);

// True when the name carries a folder of its own: it is empty or contains
// ":" or "\" (the Windows forms), or it is an absolute native path.
bool NameCarriesFolder(std::string_view name);

// True when the (trimmed) table name stays inside its database folder: not
// empty, not absolute, no drive form, no part that is "..", and not ending in
// a separator (which names a folder, no table). Parts before the last name
// folders below the database folder ("sub/Items", "sub\Items"); "." parts
// and doubled separators name nothing more.
bool TableNameStaysInside(std::string_view name);

// The name a table given as `name` goes by: trimmed, without ".DAT" (any
// case), and for a name that stays inside its folder, "\" turned into "/"
// with "." parts and doubled separators dropped, so that every spelling of
// one table is one name. A name that does not stay inside comes back as
// written (trimmed), for the check to refuse it by that name.
std::string TableNameInFolder(std::string_view name);

// The native form of a table name inside a folder: "\" turned into "/".
std::string NativeTableName(std::string_view name);

}  // namespace ostrel
