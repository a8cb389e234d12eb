#include "db/storage/IndexFile.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "db/storage/FieldSizes.h"
#include "db/storage/FieldTypes.h"
#include "db/storage/KeyEncoding.h"

namespace ostrel {

namespace {

constexpr uint32_t kMaxPageNumber = 2000000000u;
constexpr int64_t kMaxIndexFileSize = 4000000000LL;
// The least a cached page takes: the object and a full page of entries.
constexpr size_t kLeastPageBytes = sizeof(TPage) + kPageDataSize;
constexpr int kParamPageTries = 1000;
// Changed pages a miss may pass at the old end of the use order before the
// oldest ones are written back together.
constexpr size_t kDirtyTailPages = 16;

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<uint8_t>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

uint8_t FoldCase(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(static_cast<uint8_t>(a[i])) != FoldCase(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

std::string FieldName(const uint8_t* desc) {
  const size_t n = std::min<size_t>(desc[2], 30);
  return std::string(reinterpret_cast<const char*>(desc + 3), n);
}

// New order of slots 1..30 that leaves out the slots `drop` selects among
// 1..count: the kept ones, then the slots past the count (so a dropped
// descriptor kept just past the count stays there), then empty slots (-1).
template <class F>
std::vector<int> CompactedOrder(int count, F&& drop, int& newCount) {
  std::vector<int> order;
  for (int s = 1; s <= count; ++s) {
    if (!drop(s)) order.push_back(s);
  }
  newCount = static_cast<int>(order.size());
  for (int s = count + 1; s <= kMaxSecondaryIndexes; ++s) order.push_back(s);
  while (order.size() < static_cast<size_t>(kMaxSecondaryIndexes)) order.push_back(-1);
  return order;
}

void ReorderDescriptors(TIndexHeader& h, const std::vector<int>& order) {
  const TIndexHeader old = h;
  for (int s = 1; s <= kMaxSecondaryIndexes; ++s) {
    const int from = order[s - 1];
    h.SetSlot(s, from < 0 ? TIndexDesc() : old.Slot(from));
  }
}

}  // namespace

TIndexFile::TIndexFile(IStorageTable& table) : table_(table) {
  if (!table.IsRemote()) {
    pool_ = std::make_unique<TPageStack>(this);
    caches_.resize(kIndexSlotCount);
    cacheTarget_ = std::max<size_t>(1, table.Session().StorageSettings().IndexBufferBytes);
    budget_ = cacheTarget_;
    for (auto& c : caches_) c.SetCapacity(cacheTarget_ / kIndexPageSize);
  }
}

TIndexFile::~TIndexFile() {
  SetCacheBudget(nullptr);
  Close();
  for (int s = 0; s < static_cast<int>(caches_.size()); ++s) DropSlotCache(s);
}

void TIndexFile::Fail(TEngineErrorCode code, std::string_view index, std::string_view field) const {
  ReportEngineError(
      code,
      {.Database = table_.GetDatabaseName(), .Table = table_.TableName(), .Field = field, .Index = index});
}

bool TIndexFile::Encrypted() const {
  return table_.IsEncrypted();
}
TSeedPair TIndexFile::Seeds() const {
  return table_.Session().StorageSettings().ScramblerSeeds.File;
}

// ---- files ----

void TIndexFile::Open() {
  if (Opened()) return;
  TFileHandler::Open();
  try {
    ReadHeader();
    if (header_.Version() != kIndexFileVersion) Fail(OSTREL_OLDVERSION);
    if (header_.IndexCount() > kIndexSlotCount - 1) Fail(OSTREL_HEADERCORRUPT);
    CheckDescriptors(header_);
  } catch (...) {
    TFileHandler::Close();
    throw;
  }
  stats_ = {};
}

void TIndexFile::Close() {
  if (!Opened()) return;
  try {
    DropTemporaryIndexes();
  } catch (...) {
    // Closing always succeeds; a temporary file that cannot be deleted is left.
  }
  for (int s = 0; s < static_cast<int>(caches_.size()); ++s) DropSlotCache(s);
  spill_.Close();
  budget_ = cacheTarget_;
  stats_ = {};
  TFileHandler::Close();
}

namespace {

// The header of a file just created, before anything is defined in it.
TIndexHeader NewFileHeader() {
  TIndexHeader header;
  header.SetVersion(kIndexFileVersion);
  header.SetNextPage(1);
  TIndexDesc deleted;
  deleted.SetName(kSysDeletedName);
  deleted.SetKeySize(5);
  deleted.SetCompression(TKeyCompression::None);
  header.SetSlot(kSysDeletedSlot, deleted);
  TIndexDesc text;
  text.SetName(kSysTextName);
  text.SetKeySize(68);
  text.SetCompression(TKeyCompression::Full);
  header.SetSlot(kSysTextSlot, text);
  header.SetRecordCount(0);
  return header;
}

}  // namespace

void TIndexFile::CreateFile() {
  TFileHandler::CreateFile();
  for (int s = 0; s < static_cast<int>(caches_.size()); ++s) DropSlotCache(s);
  header_ = NewFileHeader();
  MarkDirty();
}

bool TIndexFile::HeaderAsCreated() const {
  // Most headers differ here already.
  if (header_.NoPrimaryIndex() || header_.IndexCount() != 0 || header_.RecordCount() != 0 ||
      header_.Slot(0).Defined()) {
    return false;
  }
  const TIndexHeader fresh = NewFileHeader();
  // The change counter and the dirty byte are whatever the writes made them.
  const auto* a = header_.Bytes.data();
  const auto* b = fresh.Bytes.data();
  constexpr size_t kFrom = TIndexHeader::kChangeCount + 4;
  constexpr size_t kDirty = TIndexHeader::kDirty;
  return std::memcmp(a + kFrom, b + kFrom, kDirty - kFrom) == 0 &&
         std::memcmp(a + kDirty + 1, b + kDirty + 1, kIndexHeaderSize - kDirty - 1) == 0;
}

void TIndexFile::EmptyFile(bool keepLength) {
  if (keepLength) {
    const int64_t end = int64_t{std::max<uint32_t>(header_.NextPage(), 1)} * int64_t{kIndexPageSize};
    keptEnd_ = std::max(keptEnd_, end);
  } else {
    {
      TFileSectionGuard guard(*this);
      Truncate(kIndexHeaderSize);
    }
    keptEnd_ = -1;
    if (table_.Session().StorageSettings().ForceBufferFlush && !Temporary) Flush();
  }
  ClearPageCaches(false);
  header_.SetVersion(kIndexFileVersion);
  header_.SetNextPage(1);
  header_.SetRecordCount(0);
  for (int s = 0; s < kIndexSlotCount; ++s) {
    header_.SetSlotU32(s, TIndexDesc::kRootPage, 0);
    header_.SetSlotU32(s, TIndexDesc::kFreePageHead, 0);
    header_.SetSlotU32(s, TIndexDesc::kParamPage, 0);
  }
  MarkDirty();
}

void TIndexFile::SettleLength() {
  if (keptEnd_ < 0) return;
  const int64_t end = int64_t{std::max<uint32_t>(header_.NextPage(), 1)} * int64_t{kIndexPageSize};
  if (keptEnd_ > end) {
    TFileSectionGuard guard(*this);
    Truncate(end);
  }
  keptEnd_ = -1;
}

// ---- header ----

void TIndexFile::CheckDescriptors(const TIndexHeader& h) const {
  for (int s = 0; s < kIndexSlotCount; ++s) {
    const TIndexDesc d = h.Slot(s);
    if (d.KeySize() > kMaxKeySize || d.CompressionByte() > 3 || d.FieldCount() > kMaxKeyFields) {
      Fail(OSTREL_HEADERCORRUPT);
    }
  }
}

void TIndexFile::ReadHeader() {
  TIndexHeader stored;
  {
    TFileSectionGuard guard(*this);
    Seek(0, 0);
    Read(stored.Bytes.data(), kIndexHeaderSize);
  }
  if (Encrypted()) DecryptBuffer(stored.Bytes.data(), kIndexHeaderSize, Seeds());
  AdoptHeader(stored);
  header_.SetDirty(false);
}

void TIndexFile::AdoptHeader(const TIndexHeader& stored) {
  // Our temporary indexes are not in any stored header: carry them over,
  // with their cached pages, after the stored indexes.
  struct TKept {
    TIndexDesc Desc;
    TNumberedCache<TPage> Cache;
  };
  std::vector<TKept> temps;
  ++cacheExits_;
  const int count = std::min<int>(header_.IndexCount(), kMaxSecondaryIndexes);
  for (int s = 1; s <= count; ++s) {
    if (!IsTemporarySlot(s)) continue;
    TKept k{header_.Slot(s), {}};
    if (Local()) std::swap(k.Cache, caches_[s]);
    temps.push_back(std::move(k));
  }
  header_ = stored;
  for (TKept& k : temps) {
    const int slot = header_.IndexCount() + 1;
    if (slot > kMaxSecondaryIndexes) {
      if (Local()) DropCache(k.Cache);
      continue;
    }
    header_.SetIndexCount(static_cast<uint8_t>(slot));
    header_.SetSlot(slot, k.Desc);
    if (Local()) {
      DropSlotCache(slot);
      std::swap(caches_[slot], k.Cache);
      for (TPage* p : caches_[slot].Items()) p->slot_ = static_cast<uint8_t>(slot);
    }
  }
}

bool TIndexFile::HeaderChanged() {
  TIndexHeader stored;
  {
    TFileSectionGuard guard(*this);
    Seek(0, 0);
    Read(stored.Bytes.data(), kIndexHeaderSize);
  }
  if (Encrypted()) DecryptBuffer(stored.Bytes.data(), kIndexHeaderSize, Seeds());
  if (stored.ChangeCount() == header_.ChangeCount()) return false;
  CheckDescriptors(stored);
  AdoptHeader(stored);
  // The stored image carries the writer's dirty byte: a header just read is
  // clean here, or the next flush would write it back without the write
  // lock, over the next writer's header and with that writer's count.
  header_.SetDirty(false);
  return true;
}

TIndexHeader TIndexFile::BuildHeaderImage() const {
  TIndexHeader image = header_;
  if (image.SlotByte(0, TIndexDesc::kTemporary) != 0) image.SetSlot(0, TIndexDesc());
  const int count = image.IndexCount();
  if (count > kMaxSecondaryIndexes) return image;
  int newCount = 0;
  const auto order = CompactedOrder(
      count, [this](int s) { return IsTemporarySlot(s); }, newCount);
  if (newCount != count) {
    ReorderDescriptors(image, order);
    image.SetIndexCount(static_cast<uint8_t>(newCount));
  }
  return image;
}

bool TIndexFile::WriteHeader(bool force) {
  if (!force && !header_.Dirty()) return false;
  header_.SetChangeCount(static_cast<int32_t>(static_cast<uint32_t>(header_.ChangeCount()) + 1));
  TIndexHeader image = BuildHeaderImage();
  if (Encrypted()) EncryptBuffer(image.Bytes.data(), kIndexHeaderSize, Seeds());
  {
    TFileSectionGuard guard(*this);
    Seek(0, 0);
    Write(image.Bytes.data(), kIndexHeaderSize);
  }
  table_.SetTableChanged();
  header_.SetDirty(false);
  return true;
}

void TIndexFile::MarkHeaderChanged() {
  header_.SetChangeCount(static_cast<int32_t>(static_cast<uint32_t>(header_.ChangeCount()) + 1));
  MarkDirty();
  table_.SetTableChanged();
}

void TIndexFile::SetRecordCount(uint32_t count) {
  if (count == header_.RecordCount()) return;
  header_.SetRecordCount(count);
  MarkDirty();
}

void TIndexFile::IncRecordCount() {
  header_.SetRecordCount(header_.RecordCount() + 1);
  MarkDirty();
}

void TIndexFile::DecRecordCount() {
  if (header_.RecordCount() > 0) header_.SetRecordCount(header_.RecordCount() - 1);
  MarkDirty();
}

void TIndexFile::SetIndexCount(uint8_t count) {
  if (count == header_.IndexCount()) return;
  header_.SetIndexCount(count);
  MarkDirty();
}

void TIndexFile::SetNoPrimaryIndex(bool value) {
  if (value == header_.NoPrimaryIndex()) return;
  header_.SetNoPrimaryIndexByte(value);
  if (value) {
    TIndexDesc d = header_.Slot(0);
    ClearIndexDesc(d);
    header_.SetSlot(0, d);
  }
  MarkDirty();
}

void TIndexFile::SetRootPage(int slot, uint32_t page) {
  if (GetRootPageNumber(slot) == page) return;
  header_.SetSlotU32(slot, TIndexDesc::kRootPage, page);
  MarkDirty();
}

void TIndexFile::SetParamPage(int slot, uint32_t page) {
  if (GetParamPageNumber(slot) == page) return;
  header_.SetSlotU32(slot, TIndexDesc::kParamPage, page);
  MarkDirty();
}

void TIndexFile::SetFreePageHead(int slot, uint32_t page) {
  if (GetFreePageHead(slot) == page) return;
  header_.SetSlotU32(slot, TIndexDesc::kFreePageHead, page);
  MarkDirty();
}

uint32_t TIndexFile::GetFreePageNumber(int slot) const {
  const uint32_t head = GetFreePageHead(slot);
  return head != 0 ? head : GetNextPageNumber(slot);
}

uint32_t TIndexFile::GetNextPageNumber(int slot) const {
  return IsTemporarySlot(slot) ? tempNextPage_ : header_.NextPage();
}

void TIndexFile::SetNextPageNumber(int slot, uint32_t page) {
  if (IsTemporarySlot(slot)) {
    tempNextPage_ = page;
    return;
  }
  if (header_.NextPage() == page) return;
  header_.SetNextPage(page);
  MarkDirty();
}

bool TIndexFile::IsValidPageNumber(uint32_t page) const {
  if (page == 0) return true;
  const uint32_t next = header_.NextPage();
  return next != 1 && page >= 1 && page <= next - 1;
}

// ---- descriptors ----

std::array<uint16_t, kMaxKeyFields> TIndexFile::GetKeyFieldNumbers(int slot) const {
  std::array<uint16_t, kMaxKeyFields> numbers{};
  const TIndexDesc d = header_.Slot(slot);
  for (int i = 0; i < kMaxKeyFields; ++i) numbers[i] = d.FieldNumber(i);
  return numbers;
}

void TIndexFile::ClearIndexDesc(TIndexDesc& d) {
  const uint32_t freeHead = d.FreePageHead();
  const uint32_t param = d.ParamPage();
  const uint8_t reserved95 = d.Bytes[95];
  d.Bytes.fill(0);
  d.SetFreePageHead(freeHead);
  d.SetParamPage(param);
  d.Bytes[95] = reserved95;
}

void TIndexFile::FillSlot(int slot, const TIndexDesc& def) {
  TIndexDesc d = header_.Slot(slot);
  d.SetName(def.Name());
  d.SetKeySize(def.KeySize());
  d.SetDescending(def.Descending());
  d.SetCaseInsensitive(def.CaseInsensitive());
  d.SetUnique(def.Unique());
  d.SetNoCounts(def.NoCounts());
  d.Bytes[TIndexDesc::kCompression] = def.CompressionByte();
  d.SetFieldCount(def.FieldCount());
  std::memcpy(&d.Bytes[TIndexDesc::kFieldDescending], &def.Bytes[TIndexDesc::kFieldDescending], 16);
  std::memcpy(&d.Bytes[TIndexDesc::kFieldNumbers], &def.Bytes[TIndexDesc::kFieldNumbers], 32);
  d.SetRootPage(0);
  d.Bytes[TIndexDesc::kRebuildMark] = 0;
  d.SetTemporary(def.Temporary());
  std::memset(&d.Bytes[TIndexDesc::kReservedTail], 0, kIndexDescSize - TIndexDesc::kReservedTail);
  header_.SetSlot(slot, d);
}

void TIndexFile::SetIndexDesc(int slot, const TIndexDesc& definition) {
  FillSlot(slot, definition);
  MarkDirty();
}

void TIndexFile::SetRebuildMark(int slot, bool value) {
  TIndexDesc d = header_.Slot(slot);
  d.Bytes[TIndexDesc::kRebuildMark] = value ? 1 : 0;
  header_.SetSlot(slot, d);
  MarkDirty();
}

void TIndexFile::UpdateIndexDesc(int slot, const TIndexDesc& definition) {
  TIndexDesc d = header_.Slot(slot);
  d.SetName(definition.Name());
  std::memcpy(&d.Bytes[TIndexDesc::kFieldNumbers], &definition.Bytes[TIndexDesc::kFieldNumbers], 32);
  header_.SetSlot(slot, d);
  MarkDirty();
}

void TIndexFile::CheckKeyFields(const TIndexDesc& def, std::string_view indexName) const {
  uint8_t field[kFieldDescSize];
  for (int i = 0; i < def.FieldCount(); ++i) {
    const uint16_t number = def.FieldNumber(i);
    std::memset(field, 0, sizeof field);
    if (number == 0 || !table_.GetFieldDesc(number, field)) Fail(OSTREL_INVALIDIDXDESC, indexName);
    if (field[kFieldDescTypeOffset] == fldBlob) Fail(OSTREL_SEARCHCOLREQD, indexName, FieldName(field));
  }
}

void TIndexFile::CheckDefinition(const TIndexDesc& def, std::string_view indexName) const {
  // A key that no page can hold would make the whole file unreadable later.
  if (def.KeySize() == 0 || def.KeySize() > kMaxKeySize || def.CompressionByte() > 3) {
    Fail(OSTREL_INVALIDIDXDESC, indexName);
  }
  CheckKeyFields(def, indexName);
}

void TIndexFile::DefinePrimaryIndex(const TIndexDesc& def) {
  if (header_.Slot(0).KeySize() != 0) Fail(OSTREL_PRIMARYKEYREDEFINE, "Primary");
  if (def.FieldCount() > kMaxKeyFields) Fail(OSTREL_INDEXLIMIT, "Primary");
  if (def.FieldCount() == 0) {
    SetNoPrimaryIndex(true);
    MarkDirty();
    return;
  }
  CheckDefinition(def, "Primary");
  header_.SetNoPrimaryIndexByte(false);
  FillSlot(0, def);
  TIndexDesc d = header_.Slot(0);
  d.SetName("");
  d.SetUnique(true);
  d.SetTemporary(false);
  header_.SetSlot(0, d);
  MarkDirty();
}

int TIndexFile::AddIndexDesc(const TIndexDesc& def) {
  const std::string name = def.Name();
  if (header_.IndexCount() >= kMaxSecondaryIndexes || def.FieldCount() > kMaxKeyFields) {
    Fail(OSTREL_INDEXLIMIT, name);
  }
  if (name.empty()) Fail(OSTREL_INDEXNAMEREQUIRED);
  if (!IsNameStartChar(static_cast<uint8_t>(name[0]))) Fail(OSTREL_INVALIDINDEXNAME, name);
  for (int s = 1; s <= header_.IndexCount(); ++s) {
    if (SameName(Trimmed(header_.Slot(s).Name()), Trimmed(name))) Fail(OSTREL_INDEXEXISTS, name);
  }
  CheckDefinition(def, name);
  // A remote table's pages are the server's, in the server's own file: a
  // file made here would be left in this session's folder, as nothing here
  // ever closes a remote table's index file.
  if (def.Temporary() && Local()) EnsureTemporaryFile();
  const int slot = header_.IndexCount() + 1;
  // A deleted index's freed pages may still be dirty in this slot's cache, and
  // the slot's free chain runs through their links: write them before the
  // cache goes, or the chain would lead to pages never written.
  if (Local() && caches_[slot].AnyDirty()) FlushPages(!SlotIsOfKind(slot, false));
  DropSlotCache(slot);
  header_.SetIndexCount(static_cast<uint8_t>(slot));
  FillSlot(slot, def);
  MarkDirty();
  return slot;
}

void TIndexFile::MoveSlots(const std::vector<int>& order) {
  ReorderDescriptors(header_, order);
  ++cacheExits_;
  if (!Local()) return;
  std::vector<TNumberedCache<TPage>> old(kMaxSecondaryIndexes + 1);
  for (int s = 1; s <= kMaxSecondaryIndexes; ++s) std::swap(old[s], caches_[s]);
  for (int s = 1; s <= kMaxSecondaryIndexes; ++s) {
    const int from = order[s - 1];
    if (from < 0) {
      caches_[s].SetCapacity(cacheTarget_ / kIndexPageSize);
      continue;
    }
    std::swap(caches_[s], old[from]);
    for (TPage* p : caches_[s].Items()) p->slot_ = static_cast<uint8_t>(s);
  }
  // Caches of slots that were emptied had no pages (the caller dropped them).
  for (auto& c : old) DropCache(c);
}

void TIndexFile::DeleteIndexDesc(int slot, bool remove) {
  if (slot == 0) {
    SetNoPrimaryIndex(true);
    MarkDirty();
    return;
  }
  const int count = header_.IndexCount();
  if (remove && slot >= 1 && slot <= count && count <= kMaxSecondaryIndexes) {
    std::vector<int> order;
    for (int s = 1; s <= count; ++s) {
      if (s != slot) order.push_back(s);
    }
    order.push_back(slot);
    for (int s = count + 1; s <= kMaxSecondaryIndexes; ++s) order.push_back(s);
    MoveSlots(order);
    header_.SetIndexCount(static_cast<uint8_t>(count - 1));
  }
  MarkDirty();
}

bool TIndexFile::IndexNameExists(std::string_view name) const {
  if (SameName(header_.Slot(0).Name(), name)) return true;
  const int count = std::min<int>(header_.IndexCount(), kIndexSlotCount - 1);
  for (int s = 1; s <= count; ++s) {
    if (SameName(header_.Slot(s).Name(), name)) return true;
  }
  return false;
}

void TIndexFile::DropTemporaryIndexes() {
  if (IsTemporarySlot(0)) {
    DropSlotCache(0);
    header_.SetSlot(0, TIndexDesc());
  }
  const int count = header_.IndexCount();
  if (count <= kMaxSecondaryIndexes) {
    bool any = false;
    for (int s = 1; s <= count; ++s) {
      if (IsTemporarySlot(s)) {
        DropSlotCache(s);
        any = true;
      }
    }
    if (any) {
      int newCount = 0;
      const auto order = CompactedOrder(
          count, [this](int s) { return IsTemporarySlot(s); }, newCount);
      MoveSlots(order);
      header_.SetIndexCount(static_cast<uint8_t>(newCount));
    }
  }
  CloseTemporaryFile();
}

void TIndexFile::VerifyHeader() {
  if (header_.Version() != kIndexFileVersion) Fail(OSTREL_OLDVERSION);
  const int count = header_.IndexCount();
  if (count > kMaxSecondaryIndexes) Fail(OSTREL_HEADERCORRUPT);
  const bool noPrimary = header_.NoPrimaryIndex();
  auto verify = [&](int slot) {
    const TIndexDesc d = header_.Slot(slot);
    const std::string name = d.Name();
    if (slot == 0) {
      if (!name.empty() || (!noPrimary && !d.Unique())) Fail(OSTREL_HEADERCORRUPT);
    } else if (slot <= kMaxSecondaryIndexes) {
      const std::string_view trimmed = Trimmed(name);
      if (trimmed.empty() || !IsNameStartChar(FoldCase(static_cast<uint8_t>(trimmed[0])))) {
        Fail(OSTREL_HEADERCORRUPT, name);
      }
      for (int other = 1; other <= count; ++other) {
        if (other != slot && SameName(Trimmed(header_.Slot(other).Name()), trimmed)) {
          Fail(OSTREL_HEADERCORRUPT, name);
        }
      }
    }
    if (d.FieldCount() > kMaxKeyFields) Fail(OSTREL_HEADERCORRUPT, name);
    for (int i = 0; i < kMaxKeyFields - 1; ++i) {
      if (d.FieldNumber(i) == 0 && d.FieldNumber(i + 1) != 0) Fail(OSTREL_HEADERCORRUPT, name);
    }
    size_t keySize = 0;
    uint8_t field[kFieldDescSize];
    for (int i = 0; i < kMaxKeyFields && d.FieldNumber(i) != 0; ++i) {
      std::memset(field, 0, sizeof field);
      if (!table_.GetFieldDesc(d.FieldNumber(i), field)) {
        if (slot == 0 && noPrimary) break;
        Fail(OSTREL_HEADERCORRUPT, name);
      }
      const uint8_t type = field[kFieldDescTypeOffset];
      if (type == fldBlob && slot != kSysTextSlot) Fail(OSTREL_HEADERCORRUPT, name, FieldName(field));
      if (slot == kSysTextSlot &&
          !(type == fldString || (type == fldBlob && field[kFieldDescSubTypeOffset] == fsubMemo))) {
        Fail(OSTREL_HEADERCORRUPT, name, FieldName(field));
      }
      keySize += GetFieldKeySize(field) + 1;
    }
    // No key fields: allowed for a table without primary index and for a
    // table without full-text index.
    const bool mayBeEmpty = (slot == 0 && noPrimary) || slot == kSysTextSlot;
    if (keySize > kMaxKeyFieldsSize || (keySize == 0 && !mayBeEmpty)) Fail(OSTREL_HEADERCORRUPT, name);
    if (!IsValidPageNumber(d.RootPage()) || !IsValidPageNumber(d.FreePageHead()) ||
        !IsValidPageNumber(d.ParamPage())) {
      Fail(OSTREL_HEADERCORRUPT, name);
    }
  };
  for (int s = 0; s <= count; ++s) verify(s);
  verify(kSysTextSlot);
}

// ---- pages ----

bool TIndexFile::SlotIsOfKind(int slot, bool temporary) const {
  if (slot > kMaxSecondaryIndexes) return !temporary;
  return IsTemporarySlot(slot) == temporary;
}

void TIndexFile::DropSlotCache(int slot) {
  if (!Local()) return;
  DropCache(caches_[slot]);
}

void TIndexFile::DropCache(TNumberedCache<TPage>& cache) {
  // Emptying the table drops the caches of every slot, most of them empty.
  if (cache.Empty()) return;
  cache.TakeAll([this](TPage* p) {
    UnlinkUse(p);
    Uncharge(p);
    p->ClearRefs();
    pool_->Push(p);
  });
}

void TIndexFile::CachePage(int slot, TPage* page) {
  caches_[slot].Insert(page);
  page->charged_ = page->MemoryBytes();
  cachedBytes_ += page->charged_;
  LinkUse(page);
}

void TIndexFile::SetCacheBudget(TCacheBudget* budget) {
  if (shared_ != nullptr) shared_->Leave(this);
  shared_ = Local() ? budget : nullptr;
  askState_ = {};
  if (shared_ == nullptr) return;
  shared_->Join(this);
  cacheTarget_ = std::max<size_t>(1, table_.Session().StorageSettings().IndexBufferBytes);
  budget_ = std::max(budget_, cacheTarget_);
}

size_t TIndexFile::SpareShareBytes() const {
  return Spare(cacheTarget_, cachedBytes_);
}

bool TIndexFile::OldestUse(uint32_t& stamp) const {
  return StampOf(lruTail_, stamp);
}

size_t TIndexFile::GiveShare(size_t bytes, size_t floor) {
  const size_t given = Shrink(cacheTarget_, bytes, floor);
  TrimPageCaches();
  budget_ = std::max(cachedBytes_, cacheTarget_);
  return given;
}

bool TIndexFile::TakeShare() {
  if (shared_ == nullptr) return false;
  const size_t got = shared_->Take(*this, 4 * kIndexPageSize, &askState_);
  if (got == 0) return false;
  cacheTarget_ += got;
  budget_ = std::max(budget_, cacheTarget_);
  return cachedBytes_ + kLeastPageBytes <= budget_;
}

void TIndexFile::LinkUse(TPage* page) {
  if (shared_ != nullptr) page->LastUse = shared_->Stamp();
  page->lruNewer_ = nullptr;
  page->lruOlder_ = lruHead_;
  if (lruHead_ != nullptr) lruHead_->lruNewer_ = page;
  lruHead_ = page;
  if (lruTail_ == nullptr) lruTail_ = page;
}

void TIndexFile::UnlinkUse(TPage* page) {
  if (page->lruNewer_ != nullptr) page->lruNewer_->lruOlder_ = page->lruOlder_;
  if (page->lruOlder_ != nullptr) page->lruOlder_->lruNewer_ = page->lruNewer_;
  if (lruHead_ == page) lruHead_ = page->lruOlder_;
  if (lruTail_ == page) lruTail_ = page->lruNewer_;
  page->lruOlder_ = page->lruNewer_ = nullptr;
}

void TIndexFile::Uncharge(TPage* page) {
  // Every page that leaves a cache passes here (RechargePage too, which only
  // costs the kept roots a lookup).
  ++cacheExits_;
  cachedBytes_ -= std::min(cachedBytes_, page->charged_);
  page->charged_ = 0;
}

void TIndexFile::RechargePage(TPage& page) {
  Uncharge(&page);
  page.charged_ = page.MemoryBytes();
  cachedBytes_ += page.charged_;
}

TPage* TIndexFile::NewCachedPage(int slot, bool loadsImage) {
  TPage* p = pool_->Pop(!loadsImage);
  try {
    p->Bind(static_cast<uint8_t>(slot), header_.Slot(slot), loadsImage);
  } catch (...) {
    p->ClearRefs();
    pool_->Push(p);
    throw;
  }
  return p;
}

size_t TIndexFile::CachedPageTotal() const {
  size_t total = 0;
  for (const auto& cache : caches_) total += cache.Count();
  return total;
}

size_t TIndexFile::ChangedPageTotal() const {
  size_t total = 0;
  for (const auto& cache : caches_) {
    for (const TPage* p : cache.Unordered()) total += p->Dirty ? 1 : 0;
  }
  return total;
}

size_t TIndexFile::CountCachedBytes() const {
  size_t total = 0;
  for (const auto& cache : caches_) {
    for (const TPage* p : cache.Unordered()) total += p->MemoryBytes();
  }
  return total;
}

TPage* TIndexFile::FindPageVictim(int& slot, size_t& passed, size_t limit) const {
  passed = 0;
  for (TPage* p = lruTail_; p != nullptr && passed < limit; p = p->lruNewer_, ++passed) {
    if (!p->Dirty && !p->Pinned()) {
      slot = p->Slot();
      return p;
    }
  }
  slot = -1;
  return nullptr;
}

bool TIndexFile::CleanPages() {
  if (!table_.InTransaction()) {
    const bool ordinary = FlushPages(false);
    const bool temporary = FlushPages(true);
    return ordinary || temporary;
  }
  // A memory table's file is as much memory as its cache: nothing to gain.
  if (InMemory || header_.IndexCount() > kIndexSlotCount - 1) return false;
  flushList_.clear();
  for (int s = 0; s < kIndexSlotCount; ++s) {
    if (SlotIsOfKind(s, false)) caches_[s].CollectDirty(flushList_, [](const TPage&) { return true; });
  }
  if (flushList_.empty()) return false;
  SortListedPages();
  SpillListedPages();
  return true;
}

bool TIndexFile::CleanOldestPages(size_t count) {
  if (header_.IndexCount() > kIndexSlotCount - 1) return false;
  const bool inTransaction = table_.InTransaction();
  if (inTransaction && InMemory) return false;
  // Spilled pages must reach the file before any newer image of theirs:
  // the whole write-back keeps that order.
  if (!inTransaction && !spill_.Empty()) return false;
  flushList_.clear();
  size_t looked = 0;
  for (TPage* p = lruTail_; p != nullptr && looked < count; p = p->lruNewer_, ++looked) {
    if (p->Dirty && !p->Pinned() && SlotIsOfKind(p->Slot(), false)) flushList_.push_back(p);
  }
  if (flushList_.empty()) return false;
  SortListedPages();
  if (inTransaction) {
    SpillListedPages();
  } else {
    WriteListedPages(*this, false);
  }
  return true;
}

void TIndexFile::SortListedPages() {
  std::sort(flushList_.begin(), flushList_.end(),
            [](const TPage* a, const TPage* b) { return a->Number < b->Number; });
}

void TIndexFile::SpillListedPages() {
  const std::string directory = table_.Session().GetTempDirectory();
  // In pieces of at most 64 pages, as at a write-back.
  ForEachJoinedSpan(flushList_, 0, 64, 2, [&](size_t first, size_t end, bool) {
    const size_t count = end - first;
    // Every byte of each image is written: the buffer only grows.
    if (writeBuffer_.size() < count * kIndexPageSize) writeBuffer_.resize(count * kIndexPageSize);
    for (size_t j = 0; j < count; ++j)
      flushList_[first + j]->StoreToBuffer(writeBuffer_.data() + j * kIndexPageSize);
    try {
      spill_.Write(directory, flushList_[first]->Number, writeBuffer_.data(), static_cast<uint32_t>(count),
                   kIndexPageSize);
    } catch (...) {
      for (size_t j = 0; j < count; ++j) flushList_[first + j]->Dirty = true;
      throw;
    }
    return true;
  });
  flushList_.clear();
}

void TIndexFile::WriteSpilledPages() {
  spill_.ForEachRun(size_t{64} * kIndexPageSize, [&](uint32_t first, const uint8_t* images, uint32_t count) {
    TFileSectionGuard guard(*this);
    Seek(0, static_cast<int64_t>(first) * kIndexPageSize);
    Write(images, count * kIndexPageSize);
    table_.SetTableChanged();
    ++stats_.WriteRuns;
  });
  spill_.Clear();
}

TPage* TIndexFile::GetCacheSlot(int slot, bool loadsImage) {
  // A new page only while a whole one fits: a cache that went past its
  // budget by the last page would give one back at the next trim and take a
  // new one at the next miss, clearing and allocating a page each time.
  if (cachedBytes_ + kLeastPageBytes <= budget_ || TakeShare()) return NewCachedPage(slot, loadsImage);
  int from = -1;
  size_t passed = 0;
  // Changed pages gather at the old end of the use order, and every miss
  // would walk past them all to a clean page used more recently: the oldest
  // are written back (spilled in a transaction) together, and the least
  // recently used page leaves. The walk stops where that write-back starts:
  // when every cached page is changed (appends of random keys change every
  // leaf they reach) it would otherwise go through the whole cache, a cache
  // miss per page, once per written batch.
  TPage* victim = FindPageVictim(from, passed, kDirtyTailPages);
  if (victim == nullptr) {
    if (passed >= kDirtyTailPages) CleanOldestPages(4 * kDirtyTailPages);
    victim = FindPageVictim(from, passed);
  }
  if (victim == nullptr && CleanPages()) victim = FindPageVictim(from, passed);
  if (victim == nullptr) {
    // Only pinned pages (or a transaction's changes to temporary indexes)
    // are left. Grow in proportion, so the failed search over every cached
    // page is not repeated every few pages; a trim restores the budget.
    budget_ = cachedBytes_ + std::max<size_t>(4 * kLeastPageBytes, cachedBytes_ / 8);
    return NewCachedPage(slot, loadsImage);
  }
  if (!caches_[from].Remove(victim)) Fail(OSTREL_INDEXCORRUPT);
  UnlinkUse(victim);
  Uncharge(victim);
  victim->Reset(!loadsImage);
  try {
    victim->Bind(static_cast<uint8_t>(slot), header_.Slot(slot), loadsImage);
  } catch (...) {
    pool_->Push(victim);
    throw;
  }
  return victim;
}

TPage* TIndexFile::ReadPage(int slot, uint32_t pageNumber, bool fresh) {
  ++stats_.PageReads;
  const bool temporary = IsTemporarySlot(slot);
  TFileHandler* file = temporary ? tempFile_.get() : this;
  if (file == nullptr) Fail(OSTREL_INDEXCORRUPT);
  const bool allowShort =
      temporary ? table_.TableChanged() : ((Exclusive || table_.InTransaction()) && table_.TableChanged());
  readBuffer_.resize(kIndexPageSize);
  int32_t got = 0;
  if (!temporary && spill_.Read(pageNumber, readBuffer_.data())) {
    // Changed by this transaction and moved out of the cache.
    got = static_cast<int32_t>(kIndexPageSize);
  } else {
    TFileSectionGuard guard(*file);
    file->Seek(0, static_cast<int64_t>(pageNumber) * kIndexPageSize);
    got = file->Read(readBuffer_.data(), kIndexPageSize, allowShort);
  }
  if (got < static_cast<int32_t>(kIndexPageSize)) {
    std::fill(readBuffer_.begin() + std::max(got, 0), readBuffer_.end(), 0);
  }
  TPage* page = GetCacheSlot(slot, true);
  page->Number = pageNumber;
  try {
    page->LoadFromBuffer(readBuffer_.data(), fresh);
  } catch (...) {
    pool_->Push(page);
    throw;
  }
  CachePage(slot, page);
  ++stats_.CompletedReads;
  return page;
}

bool TIndexFile::GetPage(IStorageCursor& cursor, uint32_t pageNumber, TPage*& page, bool fresh) {
  page = nullptr;
  const int slot = cursor.CurrentIndexSlot();
  if (!Local() || slot >= kIndexSlotCount || pageNumber == 0) Fail(OSTREL_INDEXCORRUPT);
  if (pageNumber == GetNextPageNumber(slot)) {
    if (pageNumber > kMaxPageNumber ||
        (static_cast<int64_t>(pageNumber) + 1) * static_cast<int64_t>(kIndexPageSize) > kMaxIndexFileSize) {
      Fail(OSTREL_TABLEFULL);
    }
    TPage* p = GetCacheSlot(slot);
    p->Number = pageNumber;
    CachePage(slot, p);
    SetNextPageNumber(slot, pageNumber + 1);
    p->AddRef();
    page = p;
    return true;
  }
  // The page used last is asked for again at once by many steps; the slot's
  // own use order is not kept (the file's is).
  TPage* p = lruHead_ != nullptr && lruHead_->Number == pageNumber && lruHead_->Slot() == slot
                 ? lruHead_
                 : caches_[slot].Lookup(pageNumber);
  if (p != nullptr) {
    ++stats_.CacheHits;
    Touch(p);
  } else {
    if ((!table_.Session().StorageSettings().StrictChangeDetection || cursor.DefersReadLock()) &&
        cursor.LockTableForRead()) {
      return false;
    }
    p = ReadPage(slot, pageNumber, fresh);
  }
  if (p->Number != pageNumber) Fail(OSTREL_INDEXCORRUPT);
  p->AddRef();
  page = p;
  return true;
}

bool TIndexFile::GetCachedPage(IStorageCursor& cursor, uint32_t pageNumber, TPage*& page) {
  page = nullptr;
  const int slot = cursor.CurrentIndexSlot();
  if (!Local() || slot >= kIndexSlotCount || pageNumber == 0) return false;
  TPage* p = lruHead_ != nullptr && lruHead_->Number == pageNumber && lruHead_->Slot() == slot
                 ? lruHead_
                 : caches_[slot].Lookup(pageNumber);
  if (p == nullptr || p->Number != pageNumber) return false;
  ++stats_.CacheHits;
  Touch(p);
  p->AddRef();
  page = p;
  return true;
}

TPage* TIndexFile::GetPageForChange(IStorageCursor& cursor, uint32_t pageNumber) {
  TPage* page = nullptr;
  if (!GetPage(cursor, pageNumber, page, false)) Fail(OSTREL_INDEXCORRUPT);
  return page;
}

void TIndexFile::ReleasePage(TPage* page) {
  if (page != nullptr) page->Release();
}

bool TIndexFile::GetRootPage(IStorageCursor& cursor, TPage*& page, bool& changed) {
  page = nullptr;
  changed = false;
  const int slot = cursor.CurrentIndexSlot();
  const uint32_t root = GetRootPageNumber(slot);
  if (root == 0) return false;
  const bool keeps = slot >= 0 && slot < kIndexSlotCount;
  if (keeps) {
    // A cache hit as GetPage's, without the lookup (the page number checked
    // as GetPage checks it: the next page number is a new page's).
    const TKeptRoot& kept = keptRoots_[static_cast<size_t>(slot)];
    if (kept.Exits == cacheExits_ && kept.Page->Number == root && root != GetNextPageNumber(slot)) {
      ++stats_.CacheHits;
      Touch(kept.Page);
      kept.Page->AddRef();
      page = kept.Page;
      return true;
    }
  }
  if (!GetPage(cursor, root, page, false)) {
    changed = true;
    return false;
  }
  if (keeps) keptRoots_[static_cast<size_t>(slot)] = {page, cacheExits_};
  return true;
}

bool TIndexFile::GetParamPage(IStorageCursor& cursor, TPage*& page, bool& changed) {
  page = nullptr;
  changed = false;
  for (int tries = 0; tries < kParamPageTries; ++tries) {
    // The cursor may have resynchronised: read the slot's page anew each time.
    const uint32_t first = GetParamPageNumber(cursor.CurrentIndexSlot());
    if (first == 0) return false;
    if (GetPage(cursor, first, page, false)) return true;
    changed = true;
  }
  Fail(OSTREL_INDEXCORRUPT);
}

void TIndexFile::AllocatePage(IStorageCursor& cursor, TPage*& page) {
  page = nullptr;
  const int slot = cursor.CurrentIndexSlot();
  if (slot >= kIndexSlotCount) Fail(OSTREL_INDEXCORRUPT);
  const uint32_t number = GetFreePageNumber(slot);
  const bool fromChain = GetFreePageHead(slot) != 0;
  TPage* p = nullptr;
  if (!GetPage(cursor, number, p, true)) Fail(OSTREL_INDEXCORRUPT);
  if (fromChain) {
    const uint32_t next = p->NextPage();
    // A chain that leads back to itself would hand the page out twice.
    if (next == number) {
      ReleasePage(p);
      Fail(OSTREL_INDEXCORRUPT);
    }
    SetFreePageHead(slot, next);
  }
  p->Bind(static_cast<uint8_t>(slot), header_.Slot(slot));
  p->Clear();
  page = p;
}

void TIndexFile::FreePage(IStorageCursor& cursor, TPage* page) {
  (void)cursor;
  if (page == nullptr) return;
  const int slot = page->Slot();
  page->SetPrevPage(0);
  page->SetNextPage(GetFreePageHead(slot));
  page->SetKeyCount(0);
  page->packedSize_ = 0;
  page->free_ = true;
  page->Dirty = true;
  SetFreePageHead(slot, page->Number);
}

TPage* TIndexFile::NewPageObject() {
  if (!Local()) Fail(OSTREL_INDEXCORRUPT);
  return pool_->Pop();
}

void TIndexFile::WriteBuiltPage(int slot, uint32_t pageNumber, const uint8_t* image) {
  TFileHandler* file = this;
  if (IsTemporarySlot(slot)) {
    EnsureTemporaryFile();
    file = tempFile_.get();
  }
  TFileSectionGuard guard(*file);
  file->Seek(0, static_cast<int64_t>(pageNumber) * kIndexPageSize);
  file->Write(image, static_cast<uint32_t>(kIndexPageSize));
}

void TIndexFile::CacheBuiltPage(int slot, TPage* page) {
  page->SetDirty(true);
  CachePage(slot, page);
}

void TIndexFile::ReleaseSlotPagesForBuild(int slot) {
  FlushPages(IsTemporarySlot(slot));
  DropSlotCache(slot);
}

uint32_t TIndexFile::TakeFreePageForBuild(int slot) {
  const uint32_t head = GetFreePageHead(slot);
  if (head == 0) return 0;
  TFileHandler* file = IsTemporarySlot(slot) ? tempFile_.get() : this;
  if (file == nullptr || head >= GetNextPageNumber(slot)) Fail(OSTREL_INDEXCORRUPT);
  readBuffer_.resize(kIndexPageSize);
  {
    TFileSectionGuard guard(*file);
    file->Seek(0, static_cast<int64_t>(head) * kIndexPageSize);
    if (file->Read(readBuffer_.data(), kIndexPageSize, false) != static_cast<int32_t>(kIndexPageSize))
      Fail(OSTREL_INDEXCORRUPT);
  }
  TPage* page = NewPageObject();
  uint32_t next = 0;
  try {
    page->Bind(static_cast<uint8_t>(slot), header_.Slot(slot));
    page->LoadFromBuffer(readBuffer_.data(), true);
    next = page->NextPage();
  } catch (...) {
    FreePageObject(page);
    throw;
  }
  FreePageObject(page);
  // A chain that leads back to itself would hand the page out twice.
  if (next == head) Fail(OSTREL_INDEXCORRUPT);
  SetFreePageHead(slot, next);
  return head;
}

void TIndexFile::FreePageObject(TPage*& page) {
  if (!Local()) {
    delete page;
    page = nullptr;
    return;
  }
  pool_->Push(page);
}

bool TIndexFile::FlushPages(bool temporary) {
  if (!Local() || header_.IndexCount() > kIndexSlotCount - 1) return false;
  TFileHandler* file = temporary ? tempFile_.get() : this;
  if (file == nullptr) return false;
  // What this transaction spilled reaches the file with its commit, before
  // the cached pages, which may be newer images of the same numbers.
  const bool spilled = !temporary && !spill_.Empty() && !table_.InTransaction();
  if (spilled) WriteSpilledPages();
  flushList_.clear();
  for (int s = 0; s < kIndexSlotCount; ++s) {
    if (!caches_[s].Empty() && SlotIsOfKind(s, temporary))
      caches_[s].CollectDirty(flushList_, [](const TPage&) { return true; });
  }
  if (flushList_.empty()) return spilled;
  SortListedPages();
  const size_t runs = WriteListedPages(*file, temporary);
  return runs > 0 || spilled;
}

size_t TIndexFile::WriteListedPages(TFileHandler& file, bool temporary) {
  // Runs are written in pieces of at most 64 pages, so that the buffer does
  // not grow to the size of the whole cache (it is kept).
  const size_t runs = ForEachJoinedSpan(flushList_, 0, 64, 2, [&](size_t first, size_t end, bool) {
    const size_t count = end - first;
    // Every byte of each image is written: the buffer only grows.
    if (writeBuffer_.size() < count * kIndexPageSize) writeBuffer_.resize(count * kIndexPageSize);
    for (size_t j = 0; j < count; ++j)
      flushList_[first + j]->StoreToBuffer(writeBuffer_.data() + j * kIndexPageSize);
    try {
      TFileSectionGuard guard(file);
      file.Seek(0, static_cast<int64_t>(flushList_[first]->Number) * kIndexPageSize);
      file.Write(writeBuffer_.data(), static_cast<uint32_t>(count * kIndexPageSize));
    } catch (...) {
      // Not on disk: the pages stay dirty so nothing is lost.
      for (size_t j = 0; j < count; ++j) flushList_[first + j]->Dirty = true;
      throw;
    }
    // A spilled image of a page written now is older: it must not follow.
    if (!temporary && !spill_.Empty()) {
      for (size_t j = 0; j < count; ++j) spill_.Forget(flushList_[first + j]->Number);
    }
    table_.SetTableChanged();
    ++stats_.WriteRuns;
    return true;
  });
  flushList_.clear();
  return runs;
}

void TIndexFile::ClearPageCaches(bool temporary) {
  if (!Local() || header_.IndexCount() > kIndexSlotCount - 1) return;
  // Most slots have nothing cached: those are passed over without a call.
  for (int s = 0; s < kIndexSlotCount; ++s) {
    if (!caches_[s].Empty() && SlotIsOfKind(s, temporary)) DropCache(caches_[s]);
  }
  if (!temporary) spill_.Clear();
}

void TIndexFile::TrimPageCaches() {
  if (!Local() || header_.IndexCount() > kIndexSlotCount - 1) return;
  bool cleaned = false;
  while (cachedBytes_ > cacheTarget_) {
    int from = -1;
    size_t passed = 0;
    // As at a miss: when the old end is all changed pages (appends of
    // random keys change every page they reach) the oldest of them are
    // written back together, not the whole cache for the few pages a trim
    // drops (the written pages that stay would be changed and written again).
    TPage* victim = FindPageVictim(from, passed, kDirtyTailPages);
    if (victim == nullptr && passed >= kDirtyTailPages && CleanOldestPages(4 * kDirtyTailPages)) continue;
    if (victim == nullptr) victim = FindPageVictim(from, passed);
    if (victim == nullptr) {
      if (cleaned) break;
      cleaned = true;
      if (!CleanPages()) break;
      continue;
    }
    caches_[from].Remove(victim);
    UnlinkUse(victim);
    Uncharge(victim);
    victim->ClearRefs();
    pool_->Push(victim);
  }
  budget_ = std::max(cachedBytes_, cacheTarget_);
}

// ---- temporary file ----

void TIndexFile::EnsureTemporaryFile() {
  if (tempFile_ != nullptr) return;
  auto file = std::make_unique<TFileHandler>();
  file->InMemory = false;
  file->Exclusive = true;
  file->CreateTemporaryFile(table_.Session().GetTempDirectory(), "", ".IDX");
  tempFile_ = std::move(file);
  tempNextPage_ = 1;
}

void TIndexFile::CloseTemporaryFile() {
  if (tempFile_ == nullptr) return;
  tempFile_->Close();
  try {
    if (tempFile_->FileExists()) tempFile_->DeleteFile();
  } catch (...) {
    tempFile_.reset();
    tempNextPage_ = 1;
    throw;
  }
  tempFile_.reset();
  tempNextPage_ = 1;
}

// ---- remote ----

void TIndexFile::ReadRemoteChangeCount() {
  int32_t value = 0;
  table_.ReadReplyItem(&value, sizeof value);
  header_.SetChangeCount(value);
}

void TIndexFile::ReadRemoteHeader() {
  TIndexHeader image;
  if (table_.ReadReplyItem(image.Bytes.data(), kIndexHeaderSize) != kIndexHeaderSize) Fail(OSTREL_HEADERCORRUPT);
  const TIndexHeader previous = header_;
  header_ = image;
  header_.SetDirty(false);
  try {
    VerifyHeader();
  } catch (...) {
    header_ = previous;
    throw;
  }
}

void TIndexFile::ReadRemoteRecordCount() {
  uint32_t value = 0;
  table_.ReadReplyItem(&value, sizeof value);
  header_.SetRecordCount(value);
}

void TIndexFile::ReadRemoteRecordCountFromCursor(IStorageCursor& cursor) {
  uint32_t value = 0;
  cursor.ReadSavedReplyItem(&value, sizeof value);
  header_.SetRecordCount(value);
}

}  // namespace ostrel
