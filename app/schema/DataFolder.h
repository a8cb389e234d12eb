// The data folder of the program: creating a new one with the fourteen
// application tables and their first records, and checking that an opened
// one holds tables the program can work with.
//
// The program itself only opens its tables; a new folder is made by
// InitDataFolder (the mavrel-initdata tool), which never touches an existing
// table: the whole folder is built under a temporary name beside the target
// and renamed into place once complete, so a failure leaves no "Data" folder.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/schema/AppTables.h"
#include "db/engine/tables/TableDefinition.h"

namespace ostrel {
class TDataCursor;
class TDataDirectory;
}  // namespace ostrel

namespace mavrel::schema {

// The default of the "TablePassword" setting (section "Detail"). The
// scrambling it keys is obfuscation only, not confidentiality.
inline constexpr const char* kDefaultTablePassword = "velkun";
// The name of the data folder below the program folder unless the settings say otherwise.
inline constexpr const char* kDefaultDataFolderName = "Data";
// Longest user password the Names table holds.
inline constexpr size_t kMaxUserPasswordLength = 10;

class EDataFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The engine's definition of one application table: fields numbered in
// order, the primary index first. Encrypted with `tablePassword` unless empty.
ostrel::TTableDefinition EngineDefinition(const TAppTable& table, const std::string& tablePassword);

struct TInitOptions {
  std::string ProgramFolder;   // the folder that receives Data/, Letters/, Forms/, Images/
  std::string DataFolderName = kDefaultDataFolderName;
  std::string TablePassword = kDefaultTablePassword;  // empty: plain tables
  std::string FilesFolder;     // copied below ProgramFolder (files already there are kept); empty: none
  std::string UserID = "admin";
  std::string UserPassword;    // 1 to 10 characters
  bool Demo = false;           // sample contacts, diary days and documents
  double Today = 0;            // the day the seeds are dated (a TDateTime); 0: today
};

// Creates <ProgramFolder>/<DataFolderName> with the fourteen tables, the
// grades 1-6, the levels 1-4 and the first user (grade 1, level 1, Ref 1),
// an empty "ToDo.Txt", and copies FilesFolder. Raises EDataFolderError when
// the data folder already exists (in any letter case) or the password is
// unusable, and passes engine and file errors on; in every failure nothing
// named like the data folder is left behind. The component layer must be
// started (it is used to write the seeds).
void InitDataFolder(const TInitOptions& options);

// Compares the tables of an open engine directory with the definitions:
// every defined table must open, hold each defined field with its type,
// size and required flag (further fields are allowed), have a primary index
// and every named index of the definition. Answers one line per fault
// ("Names: field Tag missing"), empty when all is well. Encrypted tables open
// through the passwords of the directory's session.
std::vector<std::string> CheckDataFolder(ostrel::TDataDirectory& directory);

// The entry of `folder` whose name equals `name` without regard to case;
// `folder`/`name` when there is none. Names in the program's folders are
// matched this way so that files copied from elsewhere still open.
std::string FindNoCase(const std::string& folder, const std::string& name);

}  // namespace mavrel::schema
