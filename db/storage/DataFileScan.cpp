// Reading runs of records into a caller's buffer for scans that only look at
// the images (filters evaluated record by record): no cache slot is taken
// and nothing is pinned, so a scan over a large table neither evicts the
// cache nor pays for its bookkeeping per record.
#include <algorithm>
#include <cstring>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/DataFile.h"
#include "db/storage/Scrambler.h"

namespace ostrel {

bool TDataFile::ReadRecordImages(IStorageCursor* cursor, uint32_t first, uint32_t count, uint8_t* buffer) {
  if (count == 0) return true;
  if (first == 0 || !Opened()) Raise(OSTREL_FILECORRUPT);
  const uint32_t next = header_.NextRecord();
  if (next == 0 || first >= next || count > next - first) Raise(OSTREL_FILECORRUPT);
  const size_t size = header_.RecordSize();
  const uint32_t last = first + count - 1;

  // The cached records of the run. Once random reads (point look-ups, or a
  // scan starting over from record 1) have left the cache out of number
  // order, putting it in order would sort every cached record for each run;
  // the shorter of the cache and the run's numbers is searched instead.
  std::vector<const TRecord*> cached;
  // Room for the cached records of a short run at once: grown by doubling,
  // a run of ten records took five allocations. (A long run with a few
  // records cached asks no more than the few.)
  cached.reserve(std::min<size_t>({count, cache_.Count(), 256}));
  const auto findCached = [&] {
    cached.clear();
    if (!cache_.InOrder()) {
      if (cache_.Count() <= count) {
        for (const TRecord* record : cache_.Unordered()) {
          if (record->Number >= first && record->Number <= last) cached.push_back(record);
        }
        return;
      }
      for (uint32_t n = first; n <= last; ++n) {
        if (const TRecord* record = cache_.Lookup(n)) cached.push_back(record);
      }
      return;
    }
    const auto items = cache_.Items();
    for (size_t i = cache_.LowerBound(first); i < items.size() && items[i]->Number <= last; ++i)
      cached.push_back(items[i]);
  };
  // Whether every record of the run is cached is worth asking only where
  // asking is cheap: a cache larger than the run and out of number order
  // would be looked up slot by slot twice (before and after the lock), so
  // such a run reads the file and lays the cached records over it.
  const bool lookupPerSlot = !cache_.InOrder() && cache_.Count() > count;
  if (!lookupPerSlot) findCached();

  if (lookupPerSlot || cached.size() < count) {
    // The same look as GetRecord's at a cache miss.
    if (cursor != nullptr && (!Settings().StrictChangeDetection || cursor->DefersReadLock()) &&
        cursor->LockTableForRead()) {
      return false;
    }
    // Clean cached records hold what the file holds (another process's
    // change drops them at the lock above), so only dirty ones are laid over
    // the file's bytes. Once the cache is seen clean, its look-ups slot by
    // slot stop until a record changes again. A cache found dirty is not
    // searched again before something is written back.
    if (lookupPerSlot && recordsDirtied_ && dirtySearchedAt_ != writeBacks_) {
      dirtySearchedAt_ = writeBacks_;
      if (!cache_.AnyDirty()) recordsDirtied_ = false;
    }
    const bool overlay = !lookupPerSlot || recordsDirtied_;
    if (overlay) {
      findCached();
    } else {
      cached.clear();
    }
    const int64_t offset =
        DataAreaOffset(header_.FieldCount()) + int64_t{first - 1} * static_cast<int64_t>(size);
    const auto bytes = static_cast<uint32_t>(size_t{count} * size);
    const int32_t read = ReadAt(offset, buffer, bytes, true);
    const uint32_t fromFile = read < 0 ? 0 : static_cast<uint32_t>(read) / static_cast<uint32_t>(size);
    // Records this transaction spilled are newer than the file's.
    const uint32_t loaded = spill_.Empty() ? fromFile : OverlaySpilled(first, count, fromFile, buffer);
    const auto held = [&](uint32_t k) { return k < loaded || spill_.Contains(first + k); };
    // Records past the stored end may exist only in this process's cache
    // (appended and not yet written back) or spill file; any other gap is a
    // short file.
    if (loaded < count) {
      if (!overlay) findCached();
      uint32_t covered = 0;
      for (const TRecord* record : cached) {
        if (record->Number >= first + loaded) ++covered;
      }
      for (uint32_t k = loaded; k < count; ++k) {
        if (spill_.Contains(first + k) && cache_.Lookup(first + k) == nullptr) ++covered;
      }
      if (covered != count - loaded) Raise(OSTREL_READERR);
    }
    // Every slot of the run passes here, most of them hidden from a
    // filtered walk: the plain case reads nothing that the images' bytes
    // could alias, so that it stays a few instructions a slot.
    if (!IsEncrypted() && spill_.Empty()) {
      uint8_t* image = buffer;
      const uint32_t end = first + loaded;
      for (uint32_t n = first; n != end; ++n, image += size) {
        // As TRecord::LoadImage: a live image carries its own number.
        if (image[TRecordImage::kDeletedFlag] == 0) StoreValue<uint32_t>(&image[TRecordImage::kLink], n);
      }
    } else {
      for (uint32_t k = 0; k < count; ++k) {
        if (!held(k)) continue;
        uint8_t* image = buffer + size_t{k} * size;
        if (IsEncrypted()) DecryptBuffer(image, static_cast<uint32_t>(size), FileSeeds());
        if (image[TRecordImage::kDeletedFlag] == 0)
          StoreValue<uint32_t>(&image[TRecordImage::kLink], first + k);
      }
    }
  }
  for (const TRecord* record : cached) {
    std::memcpy(buffer + size_t{record->Number - first} * size, record->GetImage(), size);
  }
  return true;
}

}  // namespace ostrel
