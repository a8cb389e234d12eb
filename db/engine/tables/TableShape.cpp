#include "db/engine/tables/TableShape.h"

#include <algorithm>
#include <utility>

namespace ostrel {

bool SameIndexDefinition(const TIndexDesc& a, const TIndexDesc& b) {
  constexpr size_t kTreeFirst = TIndexDesc::kRootPage;
  constexpr size_t kTreeEnd = TIndexDesc::kNoCounts;
  return std::equal(a.Bytes.begin(), a.Bytes.begin() + kTreeFirst, b.Bytes.begin()) &&
         std::equal(a.Bytes.begin() + kTreeEnd, a.Bytes.end(), b.Bytes.begin() + kTreeEnd);
}

const TTableShape::TFieldList* TTableShape::FindFieldList(uint64_t generation, uint16_t fieldCount,
                                                          std::string_view tableName, std::string_view databaseName,
                                                          bool resultSet, bool sourceTable) const {
  const TFieldList& f = fieldList_;
  if (generation == 0 || f.Generation != generation || f.FieldCount != fieldCount || f.ResultSet != resultSet ||
      f.SourceTable != sourceTable || f.TableName != tableName || f.DatabaseName != databaseName) {
    return nullptr;
  }
  return &f;
}

void TTableShape::KeepFieldList(TFieldList list) {
  fieldList_ = std::move(list);
}

const TTableShape::TIndexEntry* TTableShape::FindIndex(uint8_t slot, uint64_t generation,
                                                       const TIndexDesc& desc) const {
  if (generation == 0 || slot >= indexes_.size()) return nullptr;
  const TIndexEntry& entry = indexes_[slot];
  if (entry.Generation != generation || !SameIndexDefinition(entry.Desc, desc)) return nullptr;
  return &entry;
}

const TTableShape::TIndexEntry& TTableShape::KeepIndex(uint8_t slot, uint64_t generation, const TIndexDesc& desc,
                                                       TCursorIndex decoded) {
  if (indexes_.empty()) indexes_.resize(kIndexSlotCount);
  TIndexEntry& entry = indexes_.at(slot);
  entry.Generation = generation;
  entry.Desc = desc;
  entry.Decoded = std::move(decoded);
  return entry;
}

}  // namespace ostrel
