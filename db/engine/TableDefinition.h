// The definition of a new table as the cursor's table creation assembles it
// and the shared table hands it, unchanged, to its three files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/storage/DataHeader.h"
#include "db/storage/IndexHeader.h"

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
};

}  // namespace ostrel
