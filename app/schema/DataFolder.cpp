/*
 * Turns the definitions of AppTables.h into engine tables, both to create a new data folder and to
 * check an existing one. InitDataFolder validates its options, then builds every table and the
 * seed rows in a hidden temporary sibling folder. It copies the program's files and renames the
 * sibling into place only at the end; TRemoveOnFailure deletes the sibling if anything throws
 * before that rename. EngineDefinition and Descriptor translate field kinds and comma-separated
 * key lists into engine descriptors. CheckDataFolder reuses Descriptor to compare an opened folder
 * with the same definitions and answers each difference as text.
 */
#include "app/schema/DataFolder.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>

#include "app/schema/Seeds.h"
#include "db/base/EngineErrors.h"
#include "db/components/OstrelDatabase.h"
#include "db/components/OstrelSession.h"
#include "db/components/OstrelSessionList.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/FieldTypes.h"
#include "platform/data/DateTime.h"

namespace mavrel::schema {
namespace fs = std::filesystem;

namespace {

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Empty parts are dropped: "A,,B" gives A and B, and "" gives nothing.
std::vector<std::string> SplitFields(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const size_t end = comma == std::string::npos ? list.size() : comma;
    if (end > start) out.push_back(list.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Only string fields carry a size, and it is narrowed to uint8_t, so a string size must stay
// within 255. The three memo-like kinds all become blobs, told apart by subtype.
ostrel::TFieldDesc Descriptor(const TAppField& f, uint16_t number) {
  ostrel::TFieldDesc d;
  d.SetName(f.Name);
  d.SetFieldNumber(number);
  d.SetRequired(f.Required);
  switch (f.Kind) {
    case TFieldKind::String:
      d.SetType(ostrel::fldString);
      d.SetSize(static_cast<uint8_t>(f.Size));
      break;
    case TFieldKind::SmallInt: d.SetType(ostrel::fldSmallInt); break;
    case TFieldKind::Float: d.SetType(ostrel::fldFloat); break;
    case TFieldKind::Date: d.SetType(ostrel::fldDate); break;
    case TFieldKind::Time: d.SetType(ostrel::fldTime); break;
    case TFieldKind::Memo:
      d.SetType(ostrel::fldBlob);
      d.SetSubType(ostrel::fsubMemo);
      break;
    case TFieldKind::FmtMemo:
      d.SetType(ostrel::fldBlob);
      d.SetSubType(ostrel::fsubFmtMemo);
      break;
    case TFieldKind::Graphic:
      d.SetType(ostrel::fldBlob);
      d.SetSubType(ostrel::fsubGraphic);
      break;
  }
  return d;
}

// The exact-case name's 1-based position, matching the numbers EngineDefinition assigns, or 0 when
// the name is absent.
int FieldNumber(const TAppTable& table, const std::string& name) {
  for (size_t i = 0; i < table.Fields.size(); ++i)
    if (table.Fields[i].Name == name) return static_cast<int>(i + 1);
  return 0;
}

// A sibling of `target` that does not exist yet, for building in.
fs::path TemporaryBeside(const fs::path& target) {
  std::random_device random;
  // Example: for /p/Data a candidate is /p/.Data-new-482913. create_directory answers false
  // without an error when the name is taken, which leads to another attempt; a real error throws
  // at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = target.parent_path() / std::string(".")
                                                    .append(target.filename().string())
                                                    .append("-new-")
                                                    .append(std::to_string(random() % 1000000));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) return candidate;
    if (ec) throw EDataFolderError("Cannot create a folder in " + target.parent_path().string() + ": " + ec.message());
  }
  throw EDataFolderError("Cannot find a free temporary name beside " + target.string());
}

// Copies the files of `from` below `to`; files already present are kept.
void CopyFiles(const fs::path& from, const fs::path& to) {
  if (from.empty()) return;
  if (!fs::is_directory(from)) throw EDataFolderError("The program's files are missing: " + from.string());
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path relative = fs::relative(entry.path(), from);
    fs::path target = to;
    // Each component is resolved against what already exists, ignoring case, so an existing
    // "letters" folder receives the files of "Letters".
    for (const auto& part : relative) target = FindNoCase(target.string(), part.string());
    std::error_code ec;
    if (entry.is_directory()) {
      fs::create_directories(target, ec);
      if (ec || !fs::is_directory(target))
        throw EDataFolderError("Cannot create " + target.string() + (ec ? ": " + ec.message() : ""));
    } else if (!fs::exists(target)) {
      fs::copy_file(entry.path(), target, ec);
      if (ec) throw EDataFolderError("Cannot copy to " + target.string() + ": " + ec.message());
    }
  }
}

// Deletes `path` recursively on destruction unless it was cleared; errors are ignored, so the
// destructor never throws.
struct TRemoveOnFailure {
  fs::path path;
  ~TRemoveOnFailure() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

// Fields are numbered from 1 in their listed order, and each index's field names become those
// numbers. Indexes keep the order of TAppTable.Indexes, so the primary index comes first.
ostrel::TTableDefinition EngineDefinition(const TAppTable& table, const std::string& tablePassword) {
  ostrel::TTableDefinition definition;
  for (size_t i = 0; i < table.Fields.size(); ++i)
    definition.Fields.push_back(Descriptor(table.Fields[i], static_cast<uint16_t>(i + 1)));
  for (const TAppIndex& index : table.Indexes) {
    ostrel::TIndexDesc d;
    d.SetName(index.Name);
    const std::vector<std::string> fields = SplitFields(index.Fields);
    for (size_t i = 0; i < fields.size(); ++i)
      d.SetFieldNumber(static_cast<int>(i), static_cast<uint16_t>(FieldNumber(table, fields[i])));
    d.SetFieldCount(static_cast<uint8_t>(fields.size()));
    d.SetUnique(index.Unique);
    definition.Indexes.push_back(d);
  }
  definition.Description = table.Name;
  if (!tablePassword.empty()) {
    definition.Encrypted = true;
    definition.Password = tablePassword;
  }
  return definition;
}

// The exact name wins; otherwise the first entry that matches ignoring case. If neither exists or
// the folder cannot be read, the answer is still folder/name, so callers can create it.
std::string FindNoCase(const std::string& folder, const std::string& name) {
  std::error_code ec;
  const fs::path exact = fs::path(folder) / name;
  if (fs::exists(exact, ec)) return exact.string();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (SameText(it->path().filename().string(), name)) return it->path().string();
  return exact.string();
}

void InitDataFolder(const TInitOptions& options) {
  if (options.UserPassword.empty()) throw EDataFolderError("The password is empty.");
  if (options.UserPassword.size() > kMaxUserPasswordLength)
    throw EDataFolderError("The password is longer than " + std::to_string(kMaxUserPasswordLength) +
                           " characters.");
  if (options.UserID.empty() || options.UserID.size() > 10)
    throw EDataFolderError("The user ID must have 1 to 10 characters.");
  const fs::path program(options.ProgramFolder);
  std::error_code ec;
  fs::create_directories(program, ec);
  if (!fs::is_directory(program)) throw EDataFolderError("Cannot create the folder " + program.string());
  const fs::path target = FindNoCase(program.string(), options.DataFolderName);
  // is_symlink also catches a link whose target is missing, which `exists` alone would report as
  // absent.
  if (fs::exists(target, ec) || fs::is_symlink(target, ec))
    throw EDataFolderError("The data folder " + target.string() + " already exists; nothing was changed.");

  // The temporary folder sits beside the requested name in the program folder, so the final rename
  // stays within one directory.
  TRemoveOnFailure building{TemporaryBeside(program / options.DataFolderName)};
  // A zero Today means the current date, and floor keeps only its whole-day part.
  const double today = options.Today != 0 ? options.Today : std::floor(platform::data::Date());
  {
    ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
    ostrel::TOstrelDatabase& database = session.AcquireDatabase(building.path.string());
    try {
      for (const TAppTable& table : AppTables()) {
        ostrel::TDataCursor cursor(*database.DataDirectory());
        cursor.SetTableName(table.Name);
        cursor.SetExclusive(true);
        cursor.CreateTable(EngineDefinition(table, options.TablePassword));
      }
    } catch (...) {
      session.ReleaseDatabase(&database);
      throw;
    }
    session.ReleaseDatabase(&database);
    // The password is registered with the session after the tables exist and before the seeds are
    // written into them.
    if (!options.TablePassword.empty()) session.AddTablePassword(options.TablePassword);
    WriteSeeds(building.path.string(), options, today);
  }
  {
    std::ofstream todo(building.path / "ToDo.Txt", std::ios::binary);
    todo.close();
    // The check comes after close, so it also catches a file that never opened, since a failed
    // open leaves the stream failed.
    if (!todo) throw EDataFolderError("Cannot write " + (building.path / "ToDo.Txt").string());
  }
  // The program files and the three document folders go into the program folder, not the data
  // folder.
  CopyFiles(options.FilesFolder, program);
  for (const char* folder : {"Letters", "Forms", "Images"}) {
    const fs::path path = FindNoCase(program.string(), folder);
    fs::create_directories(path, ec);
    if (!fs::is_directory(path)) throw EDataFolderError("Cannot create the folder " + path.string());
  }
  // The rename comes last, so the data folder appears only once it is complete. If the rename
  // fails, `building` still removes the temporary folder.
  fs::rename(building.path, target, ec);
  if (ec) throw EDataFolderError("Cannot rename the new data folder to " + target.string() + ": " + ec.message());
  // Clearing the path stops the destructor from deleting the folder that was just moved into
  // place.
  building.path.clear();
}

// An empty answer means the folder matches. Extra fields in the file, and the fields of each
// index, are not compared.
std::vector<std::string> CheckDataFolder(ostrel::TDataDirectory& directory) {
  std::vector<std::string> faults;
  for (const TAppTable& table : AppTables()) {
    ostrel::TDataCursor cursor(directory);
    cursor.SetTableName(table.Name);
    try {
      // A table that fails to open is reported with the engine's message, and its remaining checks
      // are skipped.
      cursor.OpenCursor();
    } catch (const std::exception& e) {
      faults.push_back(table.Name + ": " + e.what());
      continue;
    }
    const uint16_t count = cursor.GetFieldCount();
    for (const TAppField& field : table.Fields) {
      // Field number 0 does no harm here, because only type, subtype, size and required are
      // compared.
      const ostrel::TFieldDesc want = Descriptor(field, 0);
      bool found = false;
      for (uint16_t n = 1; n <= count && !found; ++n) {
        const ostrel::TFieldDesc have = cursor.GetFieldDesc(n);
        if (!SameText(have.Name(), field.Name)) continue;
        found = true;
        // Size counts only for strings, because Descriptor sets no size for the other kinds.
        if (have.Type() != want.Type() || have.SubType() != want.SubType() ||
            (field.Kind == TFieldKind::String && have.Size() != want.Size()) || have.Required() != field.Required)
          faults.push_back(table.Name + ": field " + field.Name + " differs from its definition");
      }
      if (!found) faults.push_back(table.Name + ": field " + field.Name + " missing");
    }
    if (cursor.NoPrimaryIndex()) faults.push_back(table.Name + ": no primary index");
    const uint8_t secondaries = cursor.GetSecondaryIndexCount();
    for (const TAppIndex& index : table.Indexes) {
      if (index.Name.empty()) continue;
      bool found = false;
      // Secondary slots are numbered from 1, and only index names are compared, ignoring case.
      for (uint8_t slot = 1; slot <= secondaries && !found; ++slot)
        found = SameText(cursor.GetIndexDesc(slot).Name(), index.Name);
      if (!found) faults.push_back(table.Name + ": index " + index.Name + " missing");
    }
    cursor.CloseCursor();
  }
  return faults;
}

}  // namespace mavrel::schema
