#include "db/engine/CrashRecovery.h"

#include <algorithm>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataTable.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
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

void RebuildAll(TDataCursor& cursor) {
  TIndexFile& index = cursor.IndexFileObject();
  // The parameter pages go with the emptied file; they are written again.
  cursor.LoadTextIndexParams();
  const TLanguageStringList stopWords = cursor.GetStopWords();
  const TCharSet spaceChars = cursor.GetSpaceChars();
  const TCharSet includeChars = cursor.GetIncludeChars();
  index.EmptyFile();

  std::vector<uint8_t> slots;
  if (!index.GetNoPrimaryIndex() && index.GetIndexDesc(0).Defined()) slots.push_back(0);
  for (int slot = 1; slot <= index.GetIndexCount(); ++slot) slots.push_back(static_cast<uint8_t>(slot));
  const bool text = index.GetIndexDesc(kSysTextSlot).Defined();

  const uint8_t previous = cursor.CurrentIndexNo();
  std::vector<uint8_t> image(cursor.DataFileObject().GetRecordSize());
  std::vector<uint8_t> key(kMaxKeySize);
  const uint32_t count = cursor.GetRecordSlotCount();
  for (uint32_t n = 1; n <= count; ++n) {
    const bool live = ReadLiveImage(cursor, n, image);
    cursor.SelectIndexNo(kSysDeletedSlot);
    std::fill(key.begin(), key.end(), 0);
    cursor.BuildDeletedKey(image.data(), key.data());
    cursor.InsertKey(key.data(), n);
    if (!live) continue;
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
  cursor.SelectIndexNo(previous);
  cursor.SetTextIndexParams(&stopWords, spaceChars, includeChars);
  cursor.WriteTextIndexParams();
}

}  // namespace

void RebuildIndexesAfterCrash(TDataCursor& cursor) {
  TDataTable& table = cursor.SharedTable();
  if (!table.RecoveryPending()) return;
  try {
    RebuildAll(cursor);
    table.FinishRecovery();
  } catch (...) {
    try {
      table.AbandonRecovery();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace ostrel
