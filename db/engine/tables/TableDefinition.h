// The definition of a new table as the cursor's table creation assembles it
// and the shared table hands it, unchanged, to its three files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/storage/DataHeader.h"
#include "db/storage/IndexHeader.h"
#include "db/storage/TextUtils.h"

namespace ostrel {

struct TTableDefinition {
  // The field descriptors, in field order.
  std::vector<TFieldDesc> Fields;
  // The primary index first (an empty descriptor when the table has none),
  // then the secondary indexes.
  std::vector<TIndexDesc> Indexes;
  // The full-text index descriptor (slot 32); empty when there is none.
  TIndexDesc TextIndex;
  std::string Description;
  bool Encrypted = false;
  std::string Password;
  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  // 0 stands for the default of 512.
  uint16_t BlobBlockSize = 0;

  // What the cursor's table creation and restructuring read besides the
  // files' part above (the shared table ignores them).
  // An empty primary key is accepted and gives a table without primary index.
  bool AllowNoPrimaryKey = false;
  // Full-text parameters: a stop-word list given replaces the default (or,
  // when restructuring, the table's own); an empty character set keeps it.
  bool HasStopWords = false;
  std::vector<std::string> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  // Creation replaces an existing table of the name.
  bool Overwrite = false;
};

}  // namespace ostrel
