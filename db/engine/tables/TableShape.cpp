#include "db/engine/tables/TableShape.h"

#include <algorithm>
#include <utility>

namespace ostrel {

namespace {

// `b` is a descriptor's kIndexDescSize bytes.
bool SameIndexBytes(const TIndexDesc& a, const uint8_t* b) {
  constexpr size_t kTreeFirst = TIndexDesc::kRootPage;
  constexpr size_t kTreeEnd = TIndexDesc::kNoCounts;
  return std::equal(a.Bytes.begin(), a.Bytes.begin() + kTreeFirst, b) &&
         std::equal(a.Bytes.begin() + kTreeEnd, a.Bytes.end(), b + kTreeEnd);
}

}  // namespace

bool SameIndexDefinition(const TIndexDesc& a, const TIndexDesc& b) {
  return SameIndexBytes(a, b.Bytes.data());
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
  return FindIndex(slot, generation, desc.Bytes.data());
}

const TTableShape::TIndexEntry* TTableShape::FindIndex(uint8_t slot, uint64_t generation,
                                                       const uint8_t* descBytes) const {
  if (generation == 0 || slot >= indexes_.size()) return nullptr;
  const TIndexEntry& entry = indexes_[slot];
  if (entry.Generation != generation || !SameIndexBytes(entry.Desc, descBytes)) return nullptr;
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
