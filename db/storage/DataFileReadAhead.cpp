// Reading ahead at a record cache miss: a walk along an index (or through a
// sparse filter) names records all over the file, and each miss of a shared
// table takes and gives back the table read lock. Reading the records the
// walk names next, under the one lock the miss took, lets the walk's next
// reads find them in the cache with no lock of their own.
#include <algorithm>
#include <cstdint>

#include "db/storage/DataFile.h"

namespace ostrel {

namespace {
// Records read ahead at one miss: at first a few, since a walk may stop
// soon (a grid shows a page of rows); twice as many each time the walk used
// most of the last batch, up to about a leaf's entries and never more than
// a quarter of the cache, so that a batch cannot evict itself or the
// records the cursor read just before.
constexpr uint32_t kFirstRecordsAhead = 16;
constexpr uint32_t kMaxRecordsAhead = 256;
}  // namespace

void TDataFile::ReadRecordsAhead(IStorageCursor& cursor, uint32_t recordNumber, bool forward) {
  const auto maximum = static_cast<uint32_t>(std::min<size_t>(kMaxRecordsAhead, cache_.Capacity() / 4));
  if (maximum < 2) return;
  std::vector<uint32_t>& numbers = aheadNumbers_;
  // Records the caller has asked for already are read in one go: the
  // growing batches are for a walk that may stop soon, and each further
  // miss would take the lock again (and read a block for its one record).
  // The guess's bookkeeping stays as it was.
  if (!forward || !cursor.CollectWantedRecords(maximum, numbers)) {
    const uint32_t used = stats_.CacheHits - aheadHitsMark_;
    const uint32_t batch = aheadWanted_ != 0 && used >= aheadWanted_ / 2
                               ? std::min(std::max(aheadWanted_ * 2, kFirstRecordsAhead), maximum)
                               : std::min(kFirstRecordsAhead, maximum);
    cursor.CollectRecordsAhead(batch, forward, numbers);
    if (numbers.size() > batch) numbers.resize(batch);
    aheadWanted_ = static_cast<uint32_t>(numbers.size());
    aheadHitsMark_ = stats_.CacheHits;
  }
  if (numbers.size() > maximum) numbers.resize(maximum);
  if (numbers.empty()) return;
  // Only stored records the cache lacks: a number past the stored slots is
  // a damaged index, which the read of that record itself reports.
  const uint32_t slots = GetPhysicalRecordCount();
  std::erase_if(numbers, [&](uint32_t n) {
    return n == 0 || n > slots || n == recordNumber || cache_.Lookup(n) != nullptr;
  });
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  // In slot order: records that share a block (with each other or with the
  // missed record) in one read of the block, which keeps their neighbours
  // for the walk's next batches; other consecutive slots in one read.
  // (Each number's block worked out once: numbers holds no 0.)
  const bool byBlocks = blocks_.Enabled();
  const uint32_t perBlock = byBlocks ? blocks_.SlotsPerBlock() : 1;
  const uint32_t missedBlock = recordNumber != 0 ? (recordNumber - 1) / perBlock : UINT32_MAX;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i + 1;
    if (byBlocks) {
      const uint32_t block = (numbers[i] - 1) / perBlock;
      while (j < numbers.size() && (numbers[j] - 1) / perBlock == block) ++j;
      const size_t sharing = j - i + (block == missedBlock ? 1 : 0);
      if (sharing >= 2 && RecordFromBlock(numbers[i], true, true) != nullptr) {
        // Taking a cache slot may have dropped the block (a write-back over
        // it): a record it no longer answers is read alone.
        for (size_t k = i + 1; k < j; ++k) {
          if (RecordFromBlock(numbers[k], false, true) == nullptr) ReadRecordGroup(numbers[k], 1, true);
        }
        stats_.RecordsReadAhead += static_cast<uint32_t>(j - i);
        i = j;
        continue;
      }
      j = i + 1;
    }
    while (j < numbers.size() && numbers[j] == numbers[j - 1] + 1 && j - i < readGroup_) ++j;
    ReadRecordGroup(numbers[i], static_cast<uint32_t>(j - i), true);
    stats_.RecordsReadAhead += static_cast<uint32_t>(j - i);
    i = j;
  }
}

}  // namespace ostrel
