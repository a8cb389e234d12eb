// TTableMaintenance: restructuring a table (in place, by an index rebuild,
// or by a copy into a new table), through the cursor's public interface.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/FullTextIndex.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/maintenance/TableCreateChecks.h"
#include "db/engine/maintenance/TableMaintenance.h"
#include "db/engine/tables/TableRestructure.h"
#include "db/storage/DataFile.h"
#include "db/storage/FileHandler.h"
#include "db/storage/IndexBulkBuild.h"
#include "db/storage/IndexFile.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/Record.h"
#include "db/storage/ValueConversion.h"

namespace ostrel {

namespace {

constexpr int kFetchTries = 64;

// Asks the question hook (unless answered for all). Without a hook, or once
// answered for all, the restructure goes on.
class TQuestioner {
 public:
  TQuestioner(TDataCursor& cursor, const TRestructureOptions& options) : cursor_(cursor), options_(options) {}
  // True to go on.
  bool Ask(TRestructureReason reason, std::string_view text) {
    if (!options_.Question || answeredForAll_) return true;
    bool proceed = true;
    options_.Question(cursor_, reason, answeredForAll_, proceed, text);
    return proceed;
  }

 private:
  TDataCursor& cursor_;
  const TRestructureOptions& options_;
  bool answeredForAll_ = false;
};

// Progress at the session's step, from 0; 100 once at the end.
class TProgress {
 public:
  TProgress(TDataCursor& cursor, const TRestructureOptions& options, uint32_t total)
      : cursor_(cursor),
        options_(options),
        total_(total),
        step_(std::max<uint16_t>(cursor.GetProgressStep(), 1)) {}
  void Record(uint32_t n) {
    if (!options_.Progress || total_ == 0) return;
    const int32_t percent = static_cast<int32_t>(uint64_t{n} * 100 / total_);
    if (percent >= last_ + step_) Report(percent);
  }
  void Finish() {
    if (last_ != 100) Report(100);
  }

 private:
  void Report(int32_t percent) {
    last_ = percent;
    if (options_.Progress) options_.Progress(cursor_, percent);
  }
  TDataCursor& cursor_;
  const TRestructureOptions& options_;
  uint32_t total_;
  int32_t step_;
  int32_t last_ = 0;
};

// A stored record's image, read in slot order; false for a deleted slot.
bool ReadStoredRecord(TDataCursor& cursor, uint32_t n, std::vector<uint8_t>& image) {
  TDataFile& data = cursor.DataFileObject();
  TRecord* record = nullptr;
  int tries = 0;
  while (!data.GetRecord(&cursor, n, true, false, true, record)) {
    if (++tries == kFetchTries) cursor.RaiseIfError(OSTREL_FILECORRUPT);
  }
  const bool deleted = record->IsDeleted();
  image.assign(record->GetImage(), record->GetImage() + data.GetRecordSize());
  data.ReleaseRecord(record);
  return !deleted;
}

TIndexDesc TextDescForCompare(TIndexDesc desc) {
  if (!desc.Defined()) {
    desc = TIndexDesc();
    desc.SetName(kSysTextName);
    desc.SetCompression(TKeyCompression::Full);
  }
  desc.SetKeySize(kTextIndexKeySize);
  return desc;
}

bool HasKeyFields(const TIndexDesc& desc) {
  return desc.FieldNumber(0) != 0;
}

// Renames a table's backup files back to their ordinary names (the undo of
// a replacement that failed after the old files became backups).
void RestoreBackupFiles(const std::string& base, bool inMemory) {
  const char* from[] = {".DBK", ".IBK", ".BBK"};
  const char* to[] = {".DAT", ".IDX", ".BLB"};
  for (int i = 0; i < 3; ++i) {
    TFileHandler file;
    file.InMemory = inMemory;
    file.FileName = base + from[i];
    if (!file.FileExists()) continue;
    try {
      file.RenameFile(base + to[i]);
    } catch (const std::exception&) {
    }
  }
}

void DeleteBackupFiles(const std::string& base, bool inMemory) {
  for (const char* ext : {".DBK", ".IBK", ".BBK"}) {
    TFileHandler file;
    file.InMemory = inMemory;
    file.FileName = base + ext;
    if (file.FileExists()) file.DeleteFile();
  }
}

// The value of one old field carried into one new field of the new record.
// False when it could not be carried (the new field is then left NULL).
bool CarryValue(const TFieldDesc& from, const uint8_t* oldImage, const TFieldDesc& to, uint8_t* newRecord) {
  uint8_t value[kValueBufferSize] = {};
  if (from.IsAutoInc()) {
    std::memcpy(value, oldImage + TRecordImage::kAutoInc, 4);
  } else {
    std::memcpy(value, oldImage + from.Offset() + 1, std::min<size_t>(from.DataSize(), kValueBufferSize));
  }
  const bool converted = from.Type() == to.Type() && from.DataSize() == to.DataSize() &&
                         from.DataDecimals() == to.DataDecimals();
  if (!converted && !ConvertFieldValue(from.Type(), from.DataSize(), from.DataDecimals(), value,
                                       to.DataDecimals(), to.DataSize(), to.Type())) {
    return false;
  }
  if (to.IsAutoInc()) {
    std::memcpy(newRecord + TRecordImage::kAutoInc, value, 4);
    return true;
  }
  uint8_t* field = newRecord + to.Offset();
  field[0] = 1;
  std::memcpy(field + 1, value, to.DataSize());
  // A string that was cut keeps its terminator inside the field.
  if (to.Type() == fldString && to.DataSize() > 0) field[to.DataSize()] = 0;
  return true;
}

void SetNull(const TFieldDesc& to, uint8_t* newRecord) {
  if (to.IsAutoInc()) return;
  std::memset(newRecord + to.Offset(), 0, size_t{to.DataSize()} + 1);
}

// ---- appending to the new table of a copy -------------------------------------------

// Appends the copied records to the new, empty table as AppendRecord would,
// building each index (and the record state index) bottom-up, page by page,
// for as long as its keys come in strictly ascending order, as they do when
// the records were entered in key order. Strictly ascending keys cannot
// repeat, so such an index needs no uniqueness search either. From an
// index's first key out of order on, its tree is finished as it stands and
// its later keys are checked and inserted one by one, as AppendRecord does;
// the other indexes go on being built in bulk. The unique checks run for
// every index before anything is written, in slot order, so a record is
// refused, and reported, exactly as AppendRecord would refuse it.
class TBulkAppender {
 public:
  explicit TBulkAppender(TDataCursor& target) : target_(target) {
    TIndexFile& index = target.IndexFileObject();
    std::vector<uint8_t> slots;
    if (!index.GetNoPrimaryIndex() && index.GetIndexDesc(0).Defined()) slots.push_back(0);
    for (int slot = 1; slot <= index.GetIndexCount(); ++slot) slots.push_back(static_cast<uint8_t>(slot));
    slots.push_back(kRecordStateIndexSlot);
    // Only an empty table built from nothing: no roots and no records.
    if (target.GetTableRecordCount() != 0 || target.DataFileObject().GetPhysicalRecordCount() != 0) return;
    for (uint8_t slot : slots) {
      if (index.GetRootPageNumber(slot) != 0 || index.CachedPageCount(slot) != 0) return;
    }
    for (uint8_t slot : slots) {
      TSlot& s = slots_.emplace_back();
      s.Number = slot;
      s.Builder = std::make_unique<TIndexBulkBuilder>(index, target, slot);
      s.Key.assign(kMaxKeySize, 0);
      s.KeySize = index.GetIndexDesc(slot).KeySize();
    }
    savedIndex_ = target.CurrentIndexNo();
    selected_ = savedIndex_;
    active_ = true;
  }

  bool Active() const { return active_; }
  // A failure after the record was partly taken in: the copy cannot go on.
  bool Broken() const { return broken_; }

  // Appends the record; false (nothing appended, bulk building over) when
  // it would take a slot that is not the next one. Validity errors and key
  // violations raise as from AppendRecord, before anything changed.
  bool Append(uint8_t* buffer) {
    target_.ValidateRecord(buffer);
    TDataFile& data = target_.DataFileObject();
    const uint32_t n = target_.GetFreeRecordNumber();
    if (n <= data.GetPhysicalRecordCount()) {
      broken_ = true;
      Finish();
      broken_ = false;
      return false;
    }
    const int32_t autoInc = LoadValue<int32_t>(buffer + TRecordImage::kAutoInc);
    for (TSlot& s : slots_) {
      // Only the key's own bytes are read by the index: the rest stays zero.
      std::fill_n(s.Key.begin(), s.KeySize, 0);
      bool accepted = false;
      if (s.Number == kRecordStateIndexSlot) {
        // The live flag and the auto-increment number in an order-keeping
        // form: the key ascends with the number.
        IntegerToKey(autoInc, s.Key.data() + 1);
        accepted = s.Builder != nullptr && (!anyAppended_ || autoInc > lastAutoInc_);
      } else {
        Select(s.Number);
        target_.BuildKey(buffer, s.Key.data());
        accepted = s.Builder != nullptr && s.Builder->Accepts(s.Key.data());
      }
      if (accepted) continue;
      if (s.Builder != nullptr) {
        broken_ = true;
        s.Builder->Finish();
        s.Builder.reset();
        inserting_ = true;
        broken_ = false;
      }
      Select(s.Number);
      if (target_.IsKeyViolation(s.Key.data())) target_.RaiseKeyViolation();
    }
    TRecord* record = nullptr;
    try {
      broken_ = true;
      int tries = 0;
      while (!data.AllocateRecord(&target_, record)) {
        if (++tries == kFetchTries) target_.RaiseIfError(OSTREL_FILECORRUPT);
      }
      if (record->RecordNumber() != n) target_.RaiseIfError(OSTREL_FILECORRUPT);
      for (TSlot& s : slots_) {
        if (s.Builder != nullptr) {
          s.Builder->Add(s.Key.data(), n);
        } else {
          Select(s.Number);
          target_.InsertKey(s.Key.data(), n);
        }
      }
      record->InitImage(false);
      if (autoInc > data.GetLastAutoInc()) data.SetLastAutoInc(autoInc);
      record->SetFieldData(buffer);
      record->SetAutoIncNumber(autoInc);
      target_.IncRecordCount();
      target_.ReleaseRecord(record);
      record = nullptr;
      lastAutoInc_ = autoInc;
      anyAppended_ = true;
      // Bulk-built pages do not pass through the page caches: those are
      // kept to their size only once keys are inserted.
      target_.FlushBuffers(TFlushFlags(TFlushFlag::DataHeader).With(TFlushFlag::IndexHeader, inserting_));
      broken_ = false;
    } catch (...) {
      if (record != nullptr) target_.ReleaseRecord(record);
      throw;
    }
    return true;
  }

  // Makes every index built so far the table's own.
  void Finish() {
    if (!active_) return;
    active_ = false;
    Select(savedIndex_);
    for (TSlot& s : slots_) {
      if (s.Builder != nullptr) s.Builder->Finish();
    }
    slots_.clear();
    target_.FlushBuffers(TFlushFlag::IndexHeader);
  }

 private:
  struct TSlot {
    uint8_t Number = 0;
    // Null once the slot's keys came out of order.
    std::unique_ptr<TIndexBulkBuilder> Builder;
    std::vector<uint8_t> Key;
    uint16_t KeySize = 0;
  };

  // The cursor stays on the last index it was switched to: a table whose
  // keys all come in order switches none per record when it has one index.
  void Select(uint8_t slot) {
    if (selected_ == slot) return;
    target_.SelectIndexNo(slot);
    selected_ = slot;
  }

  TDataCursor& target_;
  std::vector<TSlot> slots_;
  uint8_t savedIndex_ = 0;
  uint8_t selected_ = 0;
  int32_t lastAutoInc_ = 0;
  bool anyAppended_ = false;
  bool inserting_ = false;
  bool active_ = false;
  bool broken_ = false;
};

// ---- update in place --------------------------------------------------------------

// Descriptors and header values rewritten over the open table's own.
void UpdateInPlace(TDataCursor& cursor, const TTableDefinition& definition,
                   const TRestructureOptions& options) {
  TDataFile& data = cursor.DataFileObject();
  for (size_t i = 0; i < definition.Fields.size(); ++i) {
    data.UpdateFieldDesc(static_cast<uint16_t>(i + 1), definition.Fields[i]);
  }
  for (size_t slot = 0; slot < definition.Indexes.size(); ++slot) {
    cursor.UpdateIndexDesc(static_cast<uint8_t>(slot), definition.Indexes[slot]);
  }
  const int32_t lastAutoInc = std::max(options.LastAutoInc, data.GetLastAutoInc());
  data.UpdateTableInfo(definition.Password, definition.Description, lastAutoInc, definition.UserMajorVersion,
                       definition.UserMinorVersion);
  cursor.LoadFieldDescs();
}

// ---- rebuilding indexes -------------------------------------------------------------

// Empties and redefines the changed slots and builds their keys again from
// the records. False when the question hook stopped it: the index file is
// then back as it was.
bool RebuildChangedIndexes(TDataCursor& cursor, const TTableDefinition& definition,
                           const TRestructureOptions& options, std::array<bool, kIndexSlotCount> marked,
                           const TLanguageStringList& stopWords, const TCharSet& spaceChars,
                           const TCharSet& includeChars, TRestructureResult& result) {
  TIndexFile& index = cursor.IndexFileObject();
  TDataTable& table = cursor.SharedTable();
  cursor.BackupIndexFile();
  bool stopped = false;
  try {
    const uint8_t oldCount = index.GetIndexCount();
    const uint8_t newCount = static_cast<uint8_t>(definition.Indexes.size() - 1);
    for (int slot = oldCount; slot > newCount; --slot) cursor.DeleteIndexNo(static_cast<uint8_t>(slot), true);
    for (int slot = newCount; slot > oldCount; --slot) {
      cursor.SetIndexDesc(static_cast<uint8_t>(slot), definition.Indexes[slot]);
    }
    for (int slot = 0; slot <= std::min(oldCount, newCount); ++slot) {
      if (!marked[slot]) continue;
      cursor.DeleteIndexNo(static_cast<uint8_t>(slot), false);
      if (slot == 0) {
        // Emptying slot 0 left the table without primary index; a new
        // primary key takes it back.
        if (!HasKeyFields(definition.Indexes[0])) continue;
        index.SetNoPrimaryIndex(false);
      }
      cursor.SetIndexDesc(static_cast<uint8_t>(slot), definition.Indexes[slot]);
    }
    if (marked[kSysTextSlot]) {
      cursor.DeleteIndexNo(kSysTextSlot, false);
      cursor.SetIndexDesc(kSysTextSlot, TextDescForCompare(definition.TextIndex));
      cursor.SetTextIndexParams(&stopWords, spaceChars, includeChars);
      cursor.WriteTextIndexParams();
    }
    index.SetIndexCount(newCount);
    if (index.GetNoPrimaryIndex()) marked[0] = false;
    for (int slot = newCount + 1; slot < kSysDeletedSlot; ++slot) marked[slot] = false;
    for (int slot = 0; slot < kIndexSlotCount; ++slot) {
      if (marked[slot]) index.SetRebuildMark(slot, true);
    }
    const bool textMarked = marked[kSysTextSlot] && definition.TextIndex.Defined();
    marked[kSysTextSlot] = textMarked;

    const uint32_t slots = cursor.GetRecordSlotCount();
    TQuestioner questions(cursor, options);
    TProgress progress(cursor, options, slots);
    std::vector<std::pair<uint32_t, uint8_t>> discards;  // record, the index it broke
    const bool any = std::any_of(marked.begin(), marked.end(), [](bool b) { return b; });
    if (any && cursor.GetTableRecordCount() > 0) {
      std::vector<uint8_t> image;
      std::vector<uint8_t> key(kMaxKeySize);
      const uint8_t previous = cursor.CurrentIndexNo();
      for (uint32_t n = 1; n <= slots && !stopped; ++n) {
        if (!ReadStoredRecord(cursor, n, image)) {
          progress.Record(n);
          continue;
        }
        int failing = -1;
        try {
          // Every rebuilt unique index is asked before any key goes in, so a
          // record that is left out is in none of them.
          for (int slot = 0; slot < kSysDeletedSlot; ++slot) {
            if (!marked[slot]) continue;
            cursor.SelectIndexNo(static_cast<uint8_t>(slot));
            std::fill(key.begin(), key.end(), 0);
            cursor.BuildKey(image.data(), key.data());
            if (cursor.IsKeyViolation(key.data())) {
              failing = slot;
              cursor.RaiseIndexError(OSTREL_KEYVIOL, cursor.CurrentIndexName());
            }
          }
          for (int slot = 0; slot < kSysDeletedSlot; ++slot) {
            if (!marked[slot]) continue;
            cursor.SelectIndexNo(static_cast<uint8_t>(slot));
            std::fill(key.begin(), key.end(), 0);
            cursor.BuildKey(image.data(), key.data());
            cursor.InsertKey(key.data(), n);
          }
          cursor.SelectIndexNo(previous);
          if (marked[kSysTextSlot]) cursor.AddStoredRecordWords(image.data());
        } catch (const EOstrelEngineError& e) {
          cursor.SelectIndexNo(previous);
          const bool keyViolation = e.ErrorCode == OSTREL_KEYVIOL && failing >= 0;
          if (!questions.Ask(keyViolation ? TRestructureReason::KeyViolation : TRestructureReason::OtherError,
                             keyViolation ? e.ErrorIndex : std::string())) {
            stopped = true;
            break;
          }
          if (!keyViolation) throw;
          // Left out of every rebuilt index now; removed from the table only
          // when the rebuild is not stopped, so a stop leaves the records as
          // they were.
          discards.emplace_back(n, static_cast<uint8_t>(failing));
        }
        progress.Record(n);
      }
    }
    if (!stopped) {
      for (const auto& [n, failing] : discards) {
        TRecord* record = nullptr;
        int tries = 0;
        while (!cursor.GetRecord(n, record)) {
          if (++tries == kFetchTries) cursor.RaiseIfError(OSTREL_FILECORRUPT);
        }
        try {
          cursor.DiscardRecord(record, failing, marked);
        } catch (...) {
          cursor.ReleaseRecord(record);
          throw;
        }
        cursor.ReleaseRecord(record);
        ++result.DiscardedRecords;
      }
    }
    progress.Finish();
  } catch (...) {
    // Back to the index file as it was; the caches may hold its new pages.
    try {
      table.DiscardBuffers(false, false);
      cursor.RestoreIndexFile(false, true);
      table.DiscardBuffers(true, true);
    } catch (...) {
    }
    throw;
  }
  if (stopped) {
    table.DiscardBuffers(false, false);
    cursor.RestoreIndexFile(false, true);
    table.DiscardBuffers(true, true);
    result.Stopped = true;
    return false;
  }
  if (options.NoBackup) {
    cursor.FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader |
                        TFlushFlag::BlobHeader);
    cursor.RestoreIndexFile(true, true);
  }
  return true;
}

// ---- copying into a new table -----------------------------------------------------------

// Copies every record into a new table of the new definition in the same
// directory and puts it in the old table's place. Closes `cursor`.
void RestructureByCopy(TDataCursor& cursor, const TTableDefinition& definition,
                       const TRestructureOptions& options, TRestructureResult& result) {
  TDataDirectory& directory = cursor.Directory();
  TDataSession& session = cursor.DataSession();
  const std::string oldName = cursor.TableName();
  const bool inMemory = cursor.InMemory();
  const std::vector<TFieldDesc> oldFields = cursor.DataFileObject().FieldDescs();
  const int32_t wantedAutoInc = std::max(options.LastAutoInc, cursor.DataFileObject().GetLastAutoInc());
  const uint32_t slots = cursor.GetRecordSlotCount();

  // The new table takes the stop words and character sets the old one had
  // unless new ones are given.
  TTableDefinition newDefinition = definition;
  newDefinition.Overwrite = true;
  if (!newDefinition.HasStopWords) {
    const TLanguageStringList& own = cursor.GetStopWords();
    newDefinition.HasStopWords = true;
    for (int i = 0; i < own.Count(); ++i) newDefinition.StopWords.push_back(own.Strings(i));
  }
  if (newDefinition.SpaceChars == TCharSet{}) newDefinition.SpaceChars = cursor.GetSpaceChars();
  if (newDefinition.IncludeChars == TCharSet{}) newDefinition.IncludeChars = cursor.GetIncludeChars();

  TDataCursor target(directory);
  target.SetExclusive(true);
  target.SetInMemory(inMemory);
  const bool addedPassword = definition.Encrypted && !session.HasPassword(definition.Password);
  bool created = false;
  bool stopped = false;
  try {
    if (addedPassword) session.AddPassword(definition.Password);
    target.CreateTempTable(newDefinition);
    created = true;
    target.SetRestructuring(true);
    target.OpenCursor();
    target.SuppressAutoInc(true);
    target.SelectIndexNo(kNaturalOrder);
    const std::vector<TFieldDesc> newFields = target.DataFileObject().FieldDescs();

    TQuestioner questions(cursor, options);
    TProgress progress(cursor, options, slots);
    // Dropped fields are asked about once, before anything is copied.
    for (const TFieldDesc& from : oldFields) {
      if (FindFieldByNumber(newFields, from.FieldNumber()) == nullptr &&
          !questions.Ask(TRestructureReason::FieldDropped, from.Name())) {
        stopped = true;
      }
      if (stopped) break;
    }
    std::vector<uint8_t> image;
    std::vector<uint8_t> buffer(target.DataFileObject().GetRecordSize());
    std::vector<uint8_t> blob;
    const bool oldBlobs = cursor.DataFileObject().GetBlobFieldCount() > 0;
    // Blobs and full-text words have their own files and index: such
    // tables take the ordinary append.
    std::unique_ptr<TBulkAppender> bulk;
    if (!oldBlobs && target.DataFileObject().GetBlobFieldCount() == 0 && !newDefinition.TextIndex.Defined()) {
      bulk = std::make_unique<TBulkAppender>(target);
    }
    for (uint32_t n = 1; n <= slots && !stopped; ++n) {
      if (!ReadStoredRecord(cursor, n, image)) {
        progress.Record(n);
        continue;
      }
      target.InitRecord(buffer.data());
      std::memcpy(buffer.data() + TRecordImage::kAutoInc, image.data() + TRecordImage::kAutoInc, 4);
      for (size_t position = 0; position < oldFields.size() && !stopped; ++position) {
        const TFieldDesc& from = oldFields[position];
        const TFieldDesc* to = FindFieldByNumber(newFields, from.FieldNumber());
        if (to == nullptr) continue;
        const bool present = from.IsAutoInc() || image[from.Offset()] != 0;
        if (!present) continue;
        bool carried = false;
        if (from.Type() == fldBlob || to->Type() == fldBlob) {
          if (from.Type() == fldBlob && to->Type() == fldBlob) {
            uint32_t size = 0;
            TEngineErrorCode status =
                cursor.OpenBlob(static_cast<uint16_t>(position + 1), image.data(), true, size, true, true, 0);
            cursor.RaiseIfError(status);
            blob.assign(size, 0);
            uint32_t count = 0;
            if (size > 0) {
              status = cursor.GetBlob(static_cast<uint16_t>(position + 1), image.data(), true, count, size,
                                      blob.data(), 0);
              cursor.RaiseIfError(status);
            }
            uint32_t newSize = 0;
            cursor.RaiseIfError(
                target.OpenBlob(to->FieldNumber(), buffer.data(), true, newSize, true, true, 2));
            if (size > 0) {
              cursor.RaiseIfError(
                  target.PutBlob(to->FieldNumber(), buffer.data(), true, 0, size, blob.data()));
            }
            carried = true;
          }
        } else {
          carried = CarryValue(from, image.data(), *to, buffer.data());
        }
        if (!carried) {
          // Never garbage: a value that does not go over is stored as NULL.
          SetNull(*to, buffer.data());
          ++result.ValuesLost;
          if (!questions.Ask(TRestructureReason::ValueNotCarried, from.Name())) stopped = true;
        }
      }
      if (stopped) break;
      try {
        if (bulk == nullptr || !bulk->Active() || !bulk->Append(buffer.data())) {
          target.AppendRecord(buffer.data(), false);
        }
      } catch (const EOstrelEngineError& e) {
        if (bulk != nullptr && bulk->Broken()) throw;
        target.FreeAllBlobs(true, true);
        TRestructureReason reason = TRestructureReason::OtherError;
        std::string text;
        if (e.ErrorCode == OSTREL_KEYVIOL) {
          reason = TRestructureReason::KeyViolation;
          text = e.ErrorIndex;
        } else if (e.ErrorCode == OSTREL_MINVALERR || e.ErrorCode == OSTREL_MAXVALERR ||
                   e.ErrorCode == OSTREL_REQDERR) {
          reason = TRestructureReason::ValidityError;
          text = e.ErrorField;
        }
        if (!questions.Ask(reason, text)) stopped = true;
        ++result.DiscardedRecords;
      }
      if (oldBlobs) cursor.FreeAllBlobs(true, true);
      progress.Record(n);
    }
    if (bulk != nullptr) {
      if (!stopped) bulk->Finish();
      bulk.reset();
    }
    if (!stopped) {
      target.RenumberFields();
      if (target.DataFileObject().GetLastAutoInc() < wantedAutoInc) {
        target.DataFileObject().SetLastAutoInc(wantedAutoInc);
      }
    }
    target.CloseCursor(false);
    target.SetRestructuring(false);
    cursor.CloseCursor();

    if (stopped) {
      target.DeleteTable();
      created = false;
      result.Stopped = true;
    } else {
      // The old files become backups before the new ones take the name, so
      // the table's name never stands without files; a failed rename puts
      // the old files back.
      // Memory files are named as the table object names its backups.
      const std::string base = inMemory ? oldName : directory.Path() + oldName;
      cursor.RenameToBackup();
      try {
        target.RenameTable(oldName);
      } catch (...) {
        RestoreBackupFiles(base, inMemory);
        throw;
      }
      created = false;
      if (inMemory || options.NoBackup) DeleteBackupFiles(base, inMemory);
    }
    progress.Finish();
  } catch (...) {
    try {
      target.CloseCursor(false);
    } catch (...) {
    }
    target.SetRestructuring(false);
    if (created) {
      try {
        target.DeleteTable();
      } catch (...) {
      }
    }
    if (addedPassword) session.DelPassword(definition.Password);
    throw;
  }
  if (addedPassword) session.DelPassword(definition.Password);
}

}  // namespace

// ---- the decision and the driver ----------------------------------------------------

TRestructureResult TTableMaintenance::RestructureTable(const TTableDefinition& given,
                                                       const TRestructureOptions& options) {
  cursor_.RequireClosed();
  cursor_.RequireExclusive();
  cursor_.RequireWritable();
  TTableDefinition definition = given;
  cursor_.CheckTableDefs(definition);
  // A remote table is restructured by its server, which reports progress
  // and asks its questions through the callbacks of the request.
  if (cursor_.Remote() != nullptr) return cursor_.Remote()->RestructureTable(definition, options);
  if (cursor_.DataSession().IsRemote()) {
    ReportEngineError(OSTREL_REMOTEINVREQUEST,
                      {.Database = cursor_.GetDatabaseName(),
                       .Table = cursor_.TableName(),
                       .Text = "RestructureTable is not offered through the server"});
  }

  TRestructureResult result;
  cursor_.OpenCursor();
  try {
    TDataFile& data = cursor_.DataFileObject();
    TIndexFile& index = cursor_.IndexFileObject();
    const std::vector<TFieldDesc> oldFields = data.FieldDescs();
    const uint32_t oldBlockSize = data.GetBlobBlockSize();
    const uint32_t newBlockSize =
        definition.BlobBlockSize == 0 ? kDefaultBlobBlockSize : definition.BlobBlockSize;

    bool copy = definition.Encrypted != data.IsEncrypted() || newBlockSize != oldBlockSize ||
                definition.LanguageId != data.GetLanguageId() || definition.SortId != data.GetSortId() ||
                definition.Fields.size() != oldFields.size();
    for (size_t i = 0; !copy && i < oldFields.size(); ++i)
      copy = FieldDefChanged(oldFields[i], definition.Fields[i]);

    if (copy) {
      result.Path = TRestructurePath::Copy;
      RestructureByCopy(cursor_, definition, options, result);
      if (!result.Stopped) NotifyTableRestructured(cursor_.Directory(), cursor_.TableName(), result.Path);
      return result;
    }

    // The new full-text parameters: given ones, else the table's own.
    TLanguageStringList stopWords;
    stopWords.LanguageId = definition.LanguageId;
    stopWords.SortId = definition.SortId;
    stopWords.Sorted = true;
    if (definition.HasStopWords) {
      for (const std::string& word : definition.StopWords) stopWords.Add(word);
    } else {
      const TLanguageStringList& own = cursor_.GetStopWords();
      for (int i = 0; i < own.Count(); ++i) stopWords.Add(own.Strings(i));
    }
    const TCharSet spaceChars =
        definition.SpaceChars == TCharSet{} ? cursor_.GetSpaceChars() : definition.SpaceChars;
    const TCharSet includeChars =
        definition.IncludeChars == TCharSet{} ? cursor_.GetIncludeChars() : definition.IncludeChars;

    const TDefinitionContext context{cursor_.TableName(), cursor_.GetDatabaseName(), definition.LanguageId,
                                     definition.SortId};
    const uint8_t oldCount = index.GetIndexCount();
    const uint8_t newCount = static_cast<uint8_t>(definition.Indexes.size() - 1);
    const bool hadPrimary = !index.GetNoPrimaryIndex();
    std::array<bool, kIndexSlotCount> changed{};
    const bool paramsChanged =
        !SameWordLists(definition.LanguageId, definition.SortId, &stopWords, &cursor_.GetStopWords()) ||
        spaceChars != cursor_.GetSpaceChars() || includeChars != cursor_.GetIncludeChars();
    changed[0] = hadPrimary ? IndexDefChanged(definition.Indexes[0], index.GetIndexDesc(0), oldFields,
                                              definition.Fields, context)
                            : HasKeyFields(definition.Indexes[0]);
    for (int slot = 1; slot <= std::min(oldCount, newCount); ++slot) {
      changed[slot] = IndexDefChanged(definition.Indexes[slot], index.GetIndexDesc(slot), oldFields,
                                      definition.Fields, context);
    }
    for (int slot = oldCount + 1; slot <= newCount; ++slot) changed[slot] = true;
    changed[kSysTextSlot] =
        paramsChanged || IndexDefChanged(TextDescForCompare(definition.TextIndex),
                                         TextDescForCompare(index.GetIndexDesc(kSysTextSlot)), oldFields,
                                         definition.Fields, context);
    const bool rebuild =
        oldCount != newCount || std::any_of(changed.begin(), changed.end(), [](bool b) { return b; });

    if (rebuild) {
      result.Path = TRestructurePath::RebuildIndexes;
      if (!RebuildChangedIndexes(cursor_, definition, options, changed, stopWords, spaceChars, includeChars,
                                 result)) {
        cursor_.CloseCursor();
        return result;
      }
    }
    UpdateInPlace(cursor_, definition, options);
  } catch (...) {
    try {
      cursor_.CloseCursor();
    } catch (...) {
    }
    throw;
  }
  cursor_.CloseCursor();
  NotifyTableRestructured(cursor_.Directory(), cursor_.TableName(), result.Path);
  return result;
}

}  // namespace ostrel
