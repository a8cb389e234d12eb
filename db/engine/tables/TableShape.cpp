#include "db/engine/tables/TableShape.h"

#include <cstring>
#include <utility>

namespace ostrel {

namespace {

// The eight bytes at p, in whatever order: only compared for equality.
uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// `b` is a descriptor's kIndexDescSize bytes. Every switch of a cursor's
// index compares a whole descriptor: as words, differences gathered without
// a branch or a library call (the last word of each part overlaps the one
// before it, which changes nothing in an equality).
bool SameIndexBytes(const TIndexDesc& a, const uint8_t* b) {
  constexpr size_t kTreeFirst = TIndexDesc::kRootPage;
  constexpr size_t kTreeEnd = TIndexDesc::kNoCounts;
  static_assert(kTreeFirst >= 8 && kIndexDescSize - kTreeEnd >= 8 && sizeof a.Bytes == kIndexDescSize);
  const uint8_t* x = a.Bytes.data();
  uint64_t differ = Word(x + kTreeFirst - 8) ^ Word(b + kTreeFirst - 8);
  for (size_t i = 0; i + 8 <= kTreeFirst; i += 8) differ |= Word(x + i) ^ Word(b + i);
  differ |= Word(x + kIndexDescSize - 8) ^ Word(b + kIndexDescSize - 8);
  for (size_t i = kTreeEnd; i + 8 <= kIndexDescSize; i += 8) differ |= Word(x + i) ^ Word(b + i);
  return differ == 0;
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
