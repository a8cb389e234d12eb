// TTableShape: what every cursor of one table object decodes from the
// table's descriptors when it opens or changes index (its field list, each
// index slot's decoded descriptor and key fields), kept with the table
// object so that the next cursor copies it instead of decoding it again.
//
// Every entry carries the data file's descriptor generation
// (TDataFile::DescsGeneration) it was built from and is used only while the
// file still has it: a restructure, a re-read of the descriptors or a file
// opened anew makes every entry stale without anyone forgetting it. An index
// slot's entry is also compared with the slot's descriptor as it stands, so
// an index added, dropped or redefined is decoded again.
//
// Belongs to one table object and is used under the same rules as the table
// object itself (one session at a time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/tables/CursorIndex.h"
#include "db/storage/DataHeader.h"
#include "db/storage/IndexHeader.h"

namespace ostrel {

class TTableShape {
 public:
  // A cursor's field list as it loads it for the table: the descriptors with
  // the cursor's qualified names, and what they say of checks to run.
  struct TFieldList {
    uint64_t Generation = 0;
    // What the names in the list depend on.
    std::string TableName;
    std::string DatabaseName;
    bool ResultSet = false;
    bool SourceTable = false;
    // The count the list was built for (the header's).
    uint16_t FieldCount = 0;
    std::vector<TFieldDesc> Fields;
    bool HasValidity = false;
    bool HasDefaults = false;
    bool HasAutoInc = false;
    bool HasComputed = false;
  };

  // One index slot's descriptor and what was decoded from it.
  struct TIndexEntry {
    uint64_t Generation = 0;
    TIndexDesc Desc;
    TCursorIndex Decoded;
  };

  // The field list kept for exactly these names and generation, or nullptr.
  // Generation 0 (descriptors never read) matches nothing.
  const TFieldList* FindFieldList(uint64_t generation, uint16_t fieldCount, std::string_view tableName,
                                  std::string_view databaseName, bool resultSet, bool sourceTable) const;
  // Keeps `list` in place of the one kept before.
  void KeepFieldList(TFieldList list);

  // The decoded slot `slot` (< kIndexSlotCount) when it was built from this
  // generation and a descriptor with the same definition as `desc`, else
  // nullptr.
  const TIndexEntry* FindIndex(uint8_t slot, uint64_t generation, const TIndexDesc& desc) const;
  // The same against a slot's stored descriptor bytes (kIndexDescSize).
  const TIndexEntry* FindIndex(uint8_t slot, uint64_t generation, const uint8_t* descBytes) const;
  // Keeps what was decoded for slot `slot` (< kIndexSlotCount).
  const TIndexEntry& KeepIndex(uint8_t slot, uint64_t generation, const TIndexDesc& desc, TCursorIndex decoded);

 private:
  TFieldList fieldList_;
  std::vector<TIndexEntry> indexes_;  // empty or kIndexSlotCount entries
};

// Whether two descriptors define the same index. The root page, the free
// page chain, the rebuild mark and the parameter page change as the tree
// grows and shrinks; nothing decoded from a descriptor depends on them.
bool SameIndexDefinition(const TIndexDesc& a, const TIndexDesc& b);

}  // namespace ostrel
