#include "db/engine/cursor/CrashRecovery.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataTable.h"
#include "db/storage/DataFile.h"
#include "db/storage/DataHeader.h"
#include "db/storage/IndexFile.h"
#include "db/storage/BlobFile.h"
#include "db/storage/Record.h"

namespace ostrel {
namespace {

constexpr int kRecordReadTries = 64;

// Slot n's image; true when it holds a live record.
bool ReadLiveImage(TDataCursor& cursor, uint32_t n, std::vector<uint8_t>& image) {
  TRecord* record = nullptr;
  int tries = 0;
  while (!cursor.DataFileObject().GetRecord(&cursor, n, true, false, true, record)) {
    if (++tries == kRecordReadTries) cursor.RaiseIfError(OSTREL_FILECORRUPT);
  }
  const bool live = !record->IsDeleted();
  std::copy_n(record->GetImage(), image.size(), image.begin());
  cursor.ReleaseRecord(record);
  return live;
}

// A memo the crash left unreadable (its blocks were never written, or were
// taken by another value) keeps its record: the record goes without the
// memo's words, as the memo itself refuses to load.
void AddWordsOf(TDataCursor& cursor, const std::vector<uint8_t>& image) {
  try {
    cursor.AddStoredRecordWords(image.data());
  } catch (const EOstrelEngineError& e) {
    if (e.ErrorCode != OSTREL_KEYORRECDELETED && e.ErrorCode != OSTREL_MEMOCORRUPT &&
        e.ErrorCode != OSTREL_ENDOFBLOB)
      throw;
  }
}

// The chain of deleted slots that appends take first. A change cut short can
// leave the header's head or a slot's link written without the record the
// other names: a slot an append took still at the head, or a deleted slot's
// link pointing to a slot taken since. Appends meet such a chain as damaged
// and refuse, for good, so the repair makes it agree with the records as it
// makes the indexes agree: a chain that runs through deleted slots only is
// kept, with the deleted slots it does not reach put in front (space a dead
// change lost); any other is made anew of every deleted slot.
class TDeletedChainMend {
 public:
  explicit TDeletedChainMend(uint32_t slots) : deleted_(size_t{slots} + 1, false) {}

  void NoteDeleted(uint32_t slot, const std::vector<uint8_t>& image) {
    deleted_[slot] = true;
    links_[slot] = LoadValue<uint32_t>(image.data() + TRecordImage::kLink);
  }

  void Mend(TDataCursor& cursor) {
    TDataFile& data = cursor.DataFileObject();
    const uint32_t slots = static_cast<uint32_t>(deleted_.size() - 1);
    std::vector<bool> onChain(deleted_.size(), false);
    uint32_t head = data.Header().DeletedHead();
    for (uint32_t n = head; n != 0; n = links_[n]) {
      if (n > slots || !deleted_[n] || onChain[n]) {
        std::fill(onChain.begin(), onChain.end(), false);
        head = 0;
        break;
      }
      onChain[n] = true;
    }
    // From the last slot down, so the lowest slot is taken first.
    for (uint32_t n = slots; n >= 1; --n) {
      if (!deleted_[n] || onChain[n]) continue;
      if (links_[n] != head) {
        TRecord* record = nullptr;
        int tries = 0;
        while (!data.GetRecord(&cursor, n, false, false, true, record)) {
          if (++tries == kRecordReadTries) cursor.RaiseIfError(OSTREL_FILECORRUPT);
        }
        record->SetNextDeleted(head);
        cursor.ReleaseRecord(record);
      }
      head = n;
    }
    data.SetDeletedHead(head);
  }

 private:
  std::vector<bool> deleted_;
  std::unordered_map<uint32_t, uint32_t> links_;  // deleted slots only
};

// Whether a descriptor can serve a rebuild: a key size a page can hold, a
// known compression and key fields the table has. (The index file checks
// the same when an index is defined; a damaged file can hold anything.)
bool Rebuildable(TDataCursor& cursor, const TIndexDesc& desc) {
  if (desc.KeySize() == 0 || desc.KeySize() > kMaxKeySize || desc.CompressionByte() > 3) return false;
  if (desc.FieldCount() > kMaxKeyFields) return false;
  std::vector<uint8_t> field(kFieldDescSize);
  for (int i = 0; i < desc.FieldCount(); ++i) {
    const uint16_t number = desc.FieldNumber(i);
    if (number == 0 || !cursor.SharedTable().GetFieldDesc(number, field.data())) return false;
  }
  return true;
}

// Whether a slot holds an index at all, usable or not: a definition left
// with fields or pages but a damaged key size is one.
bool Holds(const TIndexDesc& desc) {
  return desc.Defined() || desc.FieldCount() != 0 || desc.RootPage() != 0 || desc.ParamPage() != 0;
}

// Rebuilds every index that can be; returns the names of those that could
// not (their descriptors are damaged: they are left empty, as the emptied
// file has them).
std::vector<std::string> RebuildAll(TDataCursor& cursor) {
  TIndexFile& index = cursor.IndexFileObject();
  // A file that says it has a primary index but defines none (one made
  // anew because it was missing) fails every later open's check: the
  // records go in natural order, as the deleted-records rebuild of an open
  // leaves them.
  if (!index.GetNoPrimaryIndex() && !Holds(index.GetIndexDesc(0))) index.SetNoPrimaryIndex(true);
  std::vector<std::string> damaged;
  std::vector<uint8_t> slots;
  if (!index.GetNoPrimaryIndex() && Holds(index.GetIndexDesc(0))) {
    if (Rebuildable(cursor, index.GetIndexDesc(0))) {
      slots.push_back(0);
    } else {
      damaged.push_back("Primary");
    }
  }
  for (int slot = 1; slot <= index.GetIndexCount(); ++slot) {
    if (Rebuildable(cursor, index.GetIndexDesc(slot))) {
      slots.push_back(static_cast<uint8_t>(slot));
    } else {
      damaged.push_back(index.GetIndexDesc(slot).Name());
    }
  }
  const TIndexDesc textDesc = index.GetIndexDesc(kSysTextSlot);
  const bool text = textDesc.Defined() && Rebuildable(cursor, textDesc);
  if (Holds(textDesc) && !text) damaged.push_back(kSysTextName);

  // The parameters are read from the pages the file names now, before
  // anything is written.
  const bool params = text || !Holds(textDesc);
  std::vector<uint32_t> oldChain;
  if (params) oldChain = cursor.ReloadTextIndexParamsForRepair();
  // Emptied in the cache only: the old pages stay on the file until the
  // new ones are counted past them (SettleLength at the end).
  index.EmptyFile(true);
  if (params) {
    // A repair cut short is repaired again by the next open, which reads
    // the parameters where this one leaves them: they go first, to pages
    // the old chain does not use (the pages before them stay unused until
    // the next emptying), and the header naming them is written before any
    // page of the rebuilt trees. Cut short before that header, the file
    // still names the old chain, untouched.
    const uint32_t pages = cursor.TextIndexParamPageCount();
    uint32_t start = 1;
    for (bool moved = true; moved;) {
      moved = false;
      for (uint32_t page : oldChain) {
        if (page >= start && page < start + pages) {
          start = page + 1;
          moved = true;
        }
      }
    }
    index.SetNextPageNumber(kSysTextSlot, start);
    cursor.WriteTextIndexParamsForRepair();
  }
  cursor.SharedTable().WriteRepairCheckpoint();

  // The blob fields' offsets: the first blocks of the live records' values
  // tell which blob blocks are in use.
  const bool blobs = cursor.SharedTable().HasBlobFile();
  std::vector<uint16_t> blobOffsets;
  for (uint16_t position = 1; blobs && position <= cursor.DataFileObject().GetFieldCount(); ++position) {
    TFieldDesc desc;
    if (cursor.DataFileObject().GetFieldDesc(position, desc) && desc.Type() == fldBlob)
      blobOffsets.push_back(desc.Offset());
  }
  std::vector<uint32_t> valueFirstBlocks;

  const uint8_t previous = cursor.CurrentIndexNo();
  std::vector<uint8_t> image(cursor.DataFileObject().GetRecordSize());
  std::vector<uint8_t> key(kMaxKeySize);
  const uint32_t count = cursor.GetRecordSlotCount();
  // A table without a primary index appends at the end only: its chain is
  // never followed.
  const bool chained = !index.GetNoPrimaryIndex();
  TDeletedChainMend chain(chained ? count : 0);
  for (uint32_t n = 1; n <= count; ++n) {
    const bool live = ReadLiveImage(cursor, n, image);
    cursor.SelectIndexNo(kSysDeletedSlot);
    std::fill(key.begin(), key.end(), 0);
    cursor.BuildDeletedKey(image.data(), key.data());
    cursor.InsertKey(key.data(), n);
    if (!live) {
      if (chained) chain.NoteDeleted(n, image);
      continue;
    }
    for (const uint16_t offset : blobOffsets) {
      // The presence byte, then the first block (the stamp follows).
      if (image[offset] != 0) valueFirstBlocks.push_back(LoadValue<uint32_t>(image.data() + offset + 1));
    }
    cursor.IncRecordCount();
    for (uint8_t slot : slots) {
      cursor.SelectIndexNo(slot);
      std::fill(key.begin(), key.end(), 0);
      cursor.BuildKey(image.data(), key.data());
      // Records the header counts were all committed once; two with one
      // unique key mean a damage no rebuild can decide.
      if (cursor.IsKeyViolation(key.data())) cursor.RaiseIndexError(OSTREL_INDEXCORRUPT, cursor.CurrentIndexName());
      cursor.InsertKey(key.data(), n);
    }
    if (text) AddWordsOf(cursor, image);
  }
  if (chained) chain.Mend(cursor);
  cursor.SelectIndexNo(previous);
  index.SettleLength();
  // Blocks a change that died freed or took, before the records or the
  // free chain named them again, are gathered: written by the repair's
  // flush, blocks before the header.
  if (blobs) cursor.BlobFileObject().GatherUnreachedBlocks(valueFirstBlocks);
  return damaged;
}

}  // namespace

void RebuildIndexesAfterCrash(TDataCursor& cursor) {
  TDataTable& table = cursor.SharedTable();
  if (!table.RecoveryPending()) return;
  std::vector<std::string> damaged;
  try {
    damaged = RebuildAll(cursor);
    table.FinishRecovery();
  } catch (...) {
    try {
      table.AbandonRecovery();
    } catch (...) {
    }
    throw;
  }
  if (damaged.empty()) return;
  // The records and every other index are whole again and the table opens
  // as before the crash; the user learns which index stays unusable and
  // what brings it back.
  std::string names;
  for (const std::string& name : damaged) names += (names.empty() ? "\"" : ", \"") + name + "\"";
  ReportEngineError(
      OSTREL_INDEXCORRUPT,
      {.Database = cursor.GetDatabaseName(),
       .Table = cursor.TableName(),
       .Index = damaged.front(),
       .Text = "the repair after an interrupted change could not rebuild the index " + names +
               " of this table: its definition is damaged. The records and the other indexes are "
               "repaired; open the table again to use them, and delete and define that index again"});
}

}  // namespace ostrel
