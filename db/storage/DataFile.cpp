// The data file's header, descriptors, checks and remote header. The record
// cache is in DataFileRecords.cpp.
#include "db/storage/DataFile.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/FixedText.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/Locale.h"
#include "db/storage/Scrambler.h"

namespace ostrel {
namespace {

constexpr double kLastUpdateBias = 693594.0;

// Days from 1 January 1970 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Shifts the year so that it starts in March and the leap day falls last: for 1 January 1970 y
  // becomes 1969, era 4, yoe 369, doy (153*10+2)/5 = 306, doe 135080, and 4*146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The local date and time as days since 30 December 1899.
double LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // Whole days are the difference of two day numbers, so the 1970 origin of DaysFromCivil cancels
  // out; the time of day is added as a fraction, so noon adds 0.5.
  const int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                     static_cast<unsigned>(local.tm_mday)) -
                       DaysFromCivil(1899, 12, 30);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ts.tv_nsec / 1e9;
  return static_cast<double>(days) + seconds / 86400.0;
}

// Strips every byte up to and including the space (control bytes too) from both ends; an all-blank
// string gives an empty one.
std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

}  // namespace

TDataFile::TDataFile(IStorageTable& table) : table_(table), pool_(this) {}

// The cache budget is set to null before Close runs.
TDataFile::~TDataFile() {
  SetCacheBudget(nullptr);
  Close();
}

// Every error from this file goes through here, carrying the database and table names with the
// code.
void TDataFile::Raise(uint16_t code, std::string_view text) const {
  ReportEngineError(code, {.Database = GetDatabaseName(), .Table = GetTableName(), .Text = text});
}

// A set clock_ takes the place of the system's local time, for every stamp this file writes.
double TDataFile::Now() const {
  return clock_ ? clock_() : LocalNow();
}

// --- File transfers ------------------------------------------------------------

int32_t TDataFile::ReadAt(int64_t offset, void* buffer, uint32_t count, bool allowShort) {
  if (!Opened()) Raise(OSTREL_READERR);
  TFileSectionGuard guard(*this);
  // Held bytes go to the file first, so a read of the bytes just appended sees them rather than
  // stale or missing data.
  if (!held_.empty()) WriteHeldBytes();
  int32_t n = 0;
  try {
    Seek(0, offset);
    n = TFileHandler::Read(buffer, count, true);
  } catch (const EOstrelEngineError& e) {
    Raise(e.ErrorCode);
  }
  // A negative count is always an error; a short count is one unless the caller allowed it.
  if (n < 0 || (static_cast<uint32_t>(n) != count && !allowShort)) Raise(OSTREL_READERR);
  return n;
}

void TDataFile::WriteAt(int64_t offset, const void* buffer, uint32_t count) {
  if (!Opened()) Raise(OSTREL_WRITEERR);
  TFileSectionGuard guard(*this);
  // Flushing held bytes before any direct write keeps the file's byte order: a write at another
  // offset never lands before older held bytes.
  if (!held_.empty()) WriteHeldBytes();
  try {
    Seek(0, offset);
    TFileHandler::Write(buffer, count);
  } catch (const EOstrelEngineError& e) {
    Raise(e.ErrorCode);
  }
}

void TDataFile::HoldWrite(int64_t offset, const void* buffer, uint32_t count) {
  // Bytes are held only for an exclusive, temporary, on-disk file outside a transaction, and only
  // while they extend the held run without a gap and stay within kMaxHeldBytes. Example: with 200
  // bytes held from offset 1000, a write at 1200 is appended, but one at 1300 goes through
  // WriteAt, which writes the 200 held bytes first.
  const bool holds = Exclusive && Temporary && !InMemory && !InTransaction() && Opened() &&
                     (held_.empty() || offset == heldOffset_ + static_cast<int64_t>(held_.size())) &&
                     held_.size() + count <= kMaxHeldBytes;
  if (!holds) {
    WriteAt(offset, buffer, count);
    return;
  }
  if (held_.empty()) heldOffset_ = offset;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  held_.insert(held_.end(), bytes, bytes + count);
}

bool TDataFile::WriteHeldBytes() {
  if (held_.empty()) return false;
  // Taken out first: the write below passes ReadAt's and WriteAt's look at
  // held bytes, and a failed one leaves them held for the next try.
  std::vector<uint8_t> bytes;
  bytes.swap(held_);
  try {
    WriteAt(heldOffset_, bytes.data(), static_cast<uint32_t>(bytes.size()));
  } catch (...) {
    bytes.swap(held_);
    throw;
  }
  // The emptied vector goes back as held_, so the next run of held writes reuses its capacity.
  bytes.clear();
  held_.swap(bytes);
  return true;
}

void TDataFile::Truncate(int64_t size) {
  // Truncation, size, flush and copy all need the held bytes on disk first, or they would act on a
  // file missing its last writes.
  WriteHeldBytes();
  TFileHandler::Truncate(size);
}

int64_t TDataFile::GetSize() {
  WriteHeldBytes();
  return TFileHandler::GetSize();
}

void TDataFile::Flush() {
  WriteHeldBytes();
  TFileHandler::Flush();
}

void TDataFile::CopyToFile(const std::string& destinationName, uint16_t progressStep,
                           const TCopyProgressProc& progress) {
  WriteHeldBytes();
  TFileHandler::CopyToFile(destinationName, progressStep, progress);
}

void TDataFile::CopyFromFile(const std::string& sourceName, uint16_t progressStep,
                             const TCopyProgressProc& progress) {
  // The file's content is replaced, so held bytes for the old content are dropped unwritten.
  held_.clear();
  TFileHandler::CopyFromFile(sourceName, progressStep, progress);
}

void TDataFile::FlushToDiskIfForced() {
  // A temporary table (a copied result, a scratch table) is gone after a
  // crash whatever reached the disk: its writes are never synced.
  if (!Settings().ForceBufferFlush || Temporary) return;
  try {
    TFileHandler::Flush();
  } catch (const EOstrelEngineError& e) {
    Raise(e.ErrorCode);
  }
}

uint8_t* TDataFile::WriteBuffer(size_t size) {
  // Grows only, in multiples of 4096 (a request for 5000 gives 8192), so repeated writes of
  // similar size allocate once; a larger request may move the buffer.
  if (writeBuffer_.size() < size) writeBuffer_.resize((size + 4095) / 4096 * 4096);
  return writeBuffer_.data();
}

void TDataFile::ReleaseScratchBuffers() {
  // Swapping with an empty vector frees the capacity, which clear alone would keep.
  std::vector<uint8_t>().swap(readBuffer_);
  std::vector<uint8_t>().swap(writeBuffer_);
}

uint8_t* TDataFile::ReadBuffer(size_t size) {
  if (readBuffer_.size() < size) readBuffer_.resize((size + 4095) / 4096 * 4096);
  return readBuffer_.data();
}

// --- Files -----------------------------------------------------------------------

void TDataFile::Open() {
  if (Opened()) return;
  // Descriptors are cleared and their generation bumped before the open, so nothing decoded from
  // an earlier file survives it.
  readGroup_ = 1;
  descs_.clear();
  NoteDescsChanged();
  try {
    TFileHandler::Open();
  } catch (const EOstrelEngineError& e) {
    // A failure from the file handler is raised again here so that it carries this table's names.
    Raise(e.ErrorCode);
  }
  // Each check relies on the one before (version before counts, counts before reading that many
  // descriptors, descriptors before the layout check); any failure closes the handler and leaves
  // no descriptors, so the object is never half open.
  try {
    ReadHeader();
    CheckVersion();
    CheckHeaderCounts(header_);
    ReadFieldDescs();
    CheckLayout(header_, descs_);
    SetUpCache();
  } catch (...) {
    descs_.clear();
    NoteDescsChanged();
    TFileHandler::Close();
    throw;
  }
}

void TDataFile::Close() {
  if (Opened()) {
    if (!ReadOnly()) {
      // Held bytes are records from before any transaction began.
      try {
        // A failed write is swallowed: Close must go on to release the file either way.
        WriteHeldBytes();
      } catch (const EOstrelEngineError&) {
      }
    }
    held_.clear();
    // Records are flushed before the descriptors and the header, so the header, with its change
    // count, is the last thing written; inside a transaction nothing is written here.
    if (!InTransaction() && !ReadOnly()) {
      try {
        FlushRecords();
        WriteFieldDescs();
        WriteHeader(false);
      } catch (const EOstrelEngineError&) {
        // Closing cannot fail; what did not reach the file is reported by the
        // checks of the next open.
      }
    }
    DiscardRecordCache();
    spill_.Close();
    descs_.clear();
    NoteDescsChanged();
  }
  TFileHandler::Close();
}

void TDataFile::InitNewFile(uint16_t languageId, uint16_t sortId, uint16_t userMajor, uint16_t userMinor,
                            bool encrypted, std::string_view password, std::string_view description,
                            uint16_t blobBlockSize, const std::vector<TFieldDesc>& descs) {
  // The record size is the image header plus, for each stored field, its data size and one more
  // byte. Example: stored fields of 4 and 8 bytes add 5 and 9.
  if (descs.size() > kMaxFieldCount) Raise(OSTREL_FLDLIMIT);
  std::vector<TFieldDesc> fields = descs;
  uint32_t blobFields = 0;
  uint32_t recordSize = TRecordImage::kHeaderSize;
  for (TFieldDesc& d : fields) {
    d.ClearMemoryOnly();
    if (d.Type() == fldBlob && ++blobFields > kMaxBlobFieldCount) Raise(OSTREL_BLOBLIMIT);
    if (d.IsStoredInRecord()) recordSize += uint32_t{d.DataSize()} + 1;
  }
  if (recordSize > kMaxRecordSize) Raise(OSTREL_RECTOOBIG);

  TDataHeader h;
  h.SetLanguageId(languageId);
  h.SetSortId(sortId);
  h.SetUserMajor(userMajor);
  h.SetUserMinor(userMinor);
  h.SetEncrypted(encrypted);
  h.SetFieldCount(static_cast<uint16_t>(fields.size()));
  h.SetBlobBlockSize(blobBlockSize);
  h.SetBlobFieldCount(static_cast<uint16_t>(blobFields));
  h.SetVersion(kDataFileVersion);
  h.SetDeletedHead(0);
  h.SetNextRecord(1);
  h.SetLastAutoInc(0);
  h.SetRecordSize(static_cast<uint16_t>(recordSize));
  h.SetChangeCount(0);
  // The layout is checked before the open file is closed, so bad input leaves the current file
  // untouched.
  CheckLayout(h, fields);

  if (Opened()) Close();
  // header_ is set before StoreText, whose encryption follows this header's encrypted flag.
  header_ = h;
  descs_ = std::move(fields);
  NoteDescsChanged();
  StoreText(TDataHeader::kPassword, TDataHeader::kPasswordLength, encrypted ? password : std::string_view{});
  StoreText(TDataHeader::kDescription, TDataHeader::kDescriptionLength, description);
  // Both are dirty, so the header and descriptors reach the file at the next WriteHeader,
  // WriteFieldDescs or Close.
  descsDirty_ = true;
  headerDirty_ = true;
  try {
    TFileHandler::CreateFile();
  } catch (const EOstrelEngineError& e) {
    Raise(e.ErrorCode);
  }
  SetUpCache();
}

void TDataFile::EmptyFile(bool keepLength) {
  if (!Opened()) Raise(OSTREL_WRITEERR);
  held_.clear();
  // With keepLength the file keeps its bytes; keptEnd_ remembers the furthest end so far, for
  // SettleLength to cut later.
  if (keepLength) {
    const int64_t end = DataAreaOffset(header_.FieldCount()) +
                        int64_t{GetPhysicalRecordCount()} * int64_t{header_.RecordSize()};
    keptEnd_ = std::max(keptEnd_, end);
  } else {
    try {
      Truncate(DataAreaOffset(header_.FieldCount()));
    } catch (const EOstrelEngineError& e) {
      Raise(e.ErrorCode);
    }
    // -1 means no kept length is pending.
    keptEnd_ = -1;
    FlushToDiskIfForced();
  }
  // The counters restart as for a new file: no deleted chain and record 1 next.
  header_.SetChangeCount(0);
  header_.SetDeletedHead(0);
  header_.SetNextRecord(1);
  header_.SetLastAutoInc(0);
  headerDirty_ = true;
}

// --- Header --------------------------------------------------------------------

void TDataFile::ReadHeader() {
  TDataHeader h;
  ReadAt(0, h.Data(), kDataHeaderSize, false);
  header_ = h;
  headerDirty_ = false;
}

// Reads the stored header fresh and adopts it only when another writer changed it.
bool TDataFile::HeaderChanged() {
  TDataHeader stored;
  ReadAt(0, stored.Data(), kDataHeaderSize, false);
  return AdoptChangedHeader(stored);
}

bool TDataFile::PeekHeader() {
  // peeked_ keeps the image, so one read serves both this check of the unfinished-write byte and a
  // later PeekedHeaderChanged or AdoptPeekedHeader.
  ReadAt(0, peeked_.Data(), kDataHeaderSize, false);
  return peeked_.Bytes[TDataHeader::kUnfinishedWrite] != 0;
}

bool TDataFile::PeekedHeaderChanged() {
  return AdoptChangedHeader(peeked_);
}

void TDataFile::AdoptPeekedHeader() {
  header_ = peeked_;
  headerDirty_ = false;
}

bool TDataFile::AdoptChangedHeader(const TDataHeader& stored) {
  // An unchanged change count means the header in memory is current.
  if (stored.ChangeCount() == header_.ChangeCount()) return false;
  // A changed header may move counters but never the layout: another version, record size or field
  // count is corruption.
  if (stored.Version() != kDataFileVersion || stored.RecordSize() != header_.RecordSize() ||
      stored.FieldCount() != header_.FieldCount()) {
    Raise(OSTREL_HEADERCORRUPT);
  }
  CheckHeaderCounts(stored);
  header_ = stored;
  headerDirty_ = false;
  return true;
}

bool TDataFile::WriteHeader(bool force) {
  if (!force && !headerDirty_) return false;
  // The gate marks the change first, and the mark lives in this very
  // header: an image taken before it would write the byte back as 0 when
  // the header is the change's first write, and a crash in the rest of the
  // change would go unnoticed.
  if (Opened()) AnnounceWrite(0, kDataHeaderSize);
  TDataHeader image = header_;
  // Incremented as unsigned, so the count wraps from the largest int32 to the smallest without
  // signed overflow.
  image.SetChangeCount(static_cast<int32_t>(static_cast<uint32_t>(image.ChangeCount()) + 1));
  StoreValue<int32_t>(image.Data() + TDataHeader::kMarker, kDataHeaderMarker);
  StoreValue<int32_t>(image.Data() + TDataHeader::kZero, 0);
  image.SetLastUpdate(Now() - kLastUpdateBias);
  // The image is built before headerDirty_ is cleared, so this byte records whether the header had
  // unsaved changes; a forced write of a clean header stores 0.
  image.Bytes[TDataHeader::kDirtyByte] = headerDirty_ ? 1 : 0;
  WriteAt(0, image.Data(), kDataHeaderSize);
  // header_ takes the written image, so memory matches disk, new change count and stamp included.
  header_ = image;
  headerDirty_ = false;
  table_.SetTableChanged();
  FlushToDiskIfForced();
  return true;
}

void TDataFile::MarkHeaderChanged() {
  // Only in memory: the bumped count reaches the file with the next WriteHeader, which bumps it
  // once more.
  header_.SetChangeCount(static_cast<int32_t>(static_cast<uint32_t>(header_.ChangeCount()) + 1));
  headerDirty_ = true;
  table_.SetTableChanged();
}

bool TDataFile::UnfinishedWriteOnDisk() {
  uint8_t flag = 0;
  // Read from the disk itself, not header_, since another writer may have set the byte.
  ReadAt(TDataHeader::kUnfinishedWrite, &flag, 1, false);
  return flag != 0;
}

void TDataFile::SetUnfinishedWrite(bool on) {
  const uint8_t flag = on ? 1 : 0;
  WriteAt(TDataHeader::kUnfinishedWrite, &flag, 1);
  // Mirrored into header_ so that a later WriteHeader writes the same byte back.
  header_.Bytes[TDataHeader::kUnfinishedWrite] = flag;
}

void TDataFile::SettleLength() {
  if (keptEnd_ < 0) return;
  // The end the header's records need. Example: data area at 1000, 10 records of 50 bytes, end
  // 1500; a keptEnd_ of 2000 is cut to 1500.
  const int64_t end = DataAreaOffset(header_.FieldCount()) +
                      int64_t{GetPhysicalRecordCount()} * int64_t{header_.RecordSize()};
  if (keptEnd_ > end) {
    try {
      Truncate(end);
    } catch (const EOstrelEngineError& e) {
      Raise(e.ErrorCode);
    }
  }
  keptEnd_ = -1;
}

bool TDataFile::TrimToHeader() {
  // Measured from NextRecord, the slots the header counts.
  const int64_t end = DataAreaOffset(header_.FieldCount()) +
                      int64_t{header_.NextRecord() - 1} * int64_t{header_.RecordSize()};
  keptEnd_ = -1;
  if (GetSize() <= end) return false;
  // Cached records may lie past the new end, so the record cache goes before the bytes do.
  DiscardRecordCache();
  try {
    Truncate(end);
  } catch (const EOstrelEngineError& e) {
    Raise(e.ErrorCode);
  }
  return true;
}

void TDataFile::GetHeader(void* buffer) const {
  std::memcpy(buffer, header_.Data(), kDataHeaderSize);
}

void TDataFile::ReadFieldDescs() {
  const uint32_t count = header_.FieldCount();
  const uint32_t size = count * uint32_t{kFieldDescSize};
  std::vector<TFieldDesc> fields(count);
  if (size > 0) {
    uint8_t* area = ReadBuffer(size);
    ReadAt(kDataHeaderSize, area, size, false);
    // The descriptor area is stored encrypted when the file is; the bytes past kMemoryOnly are
    // cleared after the copy.
    if (IsEncrypted()) DecryptBuffer(area, size, FileSeeds());
    for (uint32_t i = 0; i < count; ++i) {
      std::memcpy(fields[i].Data(), area + size_t{i} * kFieldDescSize, kFieldDescSize);
      fields[i].ClearMemoryOnly();
    }
  }
  descs_ = std::move(fields);
  NoteDescsChanged();
  descsDirty_ = false;
}

bool TDataFile::WriteFieldDescs() {
  if (!descsDirty_) return false;
  const uint32_t size = static_cast<uint32_t>(descs_.size() * kFieldDescSize);
  uint8_t* area = WriteBuffer(size);
  for (size_t i = 0; i < descs_.size(); ++i) {
    uint8_t* d = area + i * kFieldDescSize;
    // Only the bytes before kMemoryOnly are stored; the rest of each stored descriptor is zero.
    std::memcpy(d, descs_[i].Data(), TFieldDesc::kMemoryOnly);
    std::memset(d + TFieldDesc::kMemoryOnly, 0, kFieldDescSize - TFieldDesc::kMemoryOnly);
  }
  if (IsEncrypted()) EncryptBuffer(area, size, FileSeeds());
  WriteAt(kDataHeaderSize, area, size);
  FlushToDiskIfForced();
  descsDirty_ = false;
  return true;
}

void TDataFile::CheckVersion() const {
  if (header_.Version() != kDataFileVersion) Raise(OSTREL_OLDVERSION);
}

void TDataFile::CheckHeaderCounts(const TDataHeader& h) const {
  const uint32_t next = h.NextRecord();
  // Every count must be in range: NextRecord at least 1, at most kMaxRecordCount slots, and the
  // deleted chain's head below NextRecord.
  if (h.FieldCount() > kMaxFieldCount || h.RecordSize() < TRecordImage::kHeaderSize ||
      h.BlobFieldCount() > std::min<uint32_t>(kMaxBlobFieldCount, h.FieldCount()) || next < 1 ||
      next - 1 > kMaxRecordCount || h.DeletedHead() >= next) {
    Raise(OSTREL_HEADERCORRUPT);
  }
}

void TDataFile::CheckLayout(const TDataHeader& h, const std::vector<TFieldDesc>& descs) const {
  CheckHeaderCounts(h);
  if (descs.size() != h.FieldCount()) Raise(OSTREL_HEADERCORRUPT);
  const uint32_t recordSize = h.RecordSize();
  uint32_t blobFields = 0;
  for (const TFieldDesc& d : descs) {
    const TFieldTypeCode type = d.Type();
    if (!IsKnownFieldType(type)) Raise(OSTREL_HEADERCORRUPT);
    if (HasDeclaredSize(type) && d.Size() > TFieldDesc::kMaxDeclaredSize) Raise(OSTREL_HEADERCORRUPT);
    if (type == fldBcd && d.Decimals() > 32) Raise(OSTREL_HEADERCORRUPT);
    // A descriptor whose stored data size differs from the one its type and size give is corrupt.
    TFieldDesc expected = d;
    expected.ComputeDataSize();
    if (expected.DataSize() != d.DataSize()) Raise(OSTREL_HEADERCORRUPT);
    const uint8_t* b = d.Data();
    // Each text's length byte must fit its field.
    if (b[TFieldDesc::kName] > TFieldDesc::kNameLength ||
        b[TFieldDesc::kDescription] > TFieldDesc::kTextLength ||
        b[TFieldDesc::kMinValue] > TFieldDesc::kTextLength ||
        b[TFieldDesc::kMaxValue] > TFieldDesc::kTextLength ||
        b[TFieldDesc::kDefaultValue] > TFieldDesc::kTextLength) {
      Raise(OSTREL_HEADERCORRUPT);
    }
    if (type == fldBlob) ++blobFields;
    if (d.IsAutoInc()) {
      if (d.Offset() != TRecordImage::kAutoInc) Raise(OSTREL_HEADERCORRUPT);
    } else if (!d.Computed()) {
      // The field's byte plus its data must end within the record. Example: offset 10 and data
      // size 4 end at 15, so a record size of 14 is corrupt.
      const uint32_t end = uint32_t{d.Offset()} + 1 + d.DataSize();
      if (d.Offset() < TRecordImage::kFirstField || end > recordSize) Raise(OSTREL_HEADERCORRUPT);
    }
  }
  if (blobFields > kMaxBlobFieldCount) Raise(OSTREL_HEADERCORRUPT);
}

// Stricter than CheckLayout: names and numbers unique, offsets contiguous, and the file's length
// matching the header.
void TDataFile::VerifyHeader() {
  CheckVersion();
  const uint16_t lang = header_.LanguageId();
  const uint16_t sort = header_.SortId();
  if (lang != 0) CheckLanguageDriver(lang, sort, GetTableName(), GetDatabaseName());
  uint32_t offset = TRecordImage::kFirstField;
  // How many fields share each name (as the table's language compares names,
  // ignoring case) and each field number: one pass over the fields instead
  // of comparing every pair, which a wide table paid at each first open.
  std::unordered_map<std::string, uint32_t> nameUses;
  std::unordered_map<uint16_t, uint32_t> numberUses;
  std::vector<const std::string*> nameKeys(descs_.size());
  for (size_t i = 0; i < descs_.size(); ++i) {
    const std::string name = Trimmed(descs_[i].Name());
    // Names are keyed by the language's equality key, so names that the language compares as equal
    // count as one.
    auto [at, added] = nameUses.try_emplace(LocaleEqualityKey(lang, sort, name.c_str(), true), 0);
    ++at->second;
    // A pointer to the map's own key stays valid as the map grows, since unordered_map never moves
    // its elements on rehash.
    nameKeys[i] = &at->first;
    ++numberUses[descs_[i].FieldNumber()];
  }
  // Data sizes may be recomputed below.
  NoteDescsChanged();
  for (size_t i = 0; i < descs_.size(); ++i) {
    TFieldDesc& d = descs_[i];
    const uint8_t oldSize = d.DataSize(), oldDecimals = d.DataDecimals();
    d.ComputeDataSize();
    // A recomputed size or scale is written back at the next WriteFieldDescs.
    if (d.DataSize() != oldSize || d.DataDecimals() != oldDecimals) descsDirty_ = true;

    if (d.Data()[TFieldDesc::kName] > TFieldDesc::kNameLength) Raise(OSTREL_HEADERCORRUPT);
    std::string upper = d.Name();
    LocaleUpperCaseBytes(lang, sort, upper.data(), upper.size());
    if (upper.empty() || !IsNameStartChar(static_cast<uint8_t>(upper[0]))) Raise(OSTREL_HEADERCORRUPT);
    // Another field of the same name or number.
    if (nameUses[*nameKeys[i]] > 1 || numberUses[d.FieldNumber()] > 1) Raise(OSTREL_HEADERCORRUPT);
    const TFieldTypeCode type = d.Type();
    if (!IsKnownFieldType(type)) Raise(OSTREL_HEADERCORRUPT);
    // Types without a declared size must store size 0.
    if (HasDeclaredSize(type) ? d.Size() > TFieldDesc::kMaxDeclaredSize : d.Size() != 0) {
      Raise(OSTREL_HEADERCORRUPT);
    }
    if (!IsValidFieldText(d.DefaultValue(), type) || !IsValidFieldText(d.MinValue(), type) ||
        !IsValidFieldText(d.MaxValue(), type)) {
      Raise(OSTREL_HEADERCORRUPT);
    }
    if (d.Decimals() != 0 && type != fldBcd) Raise(OSTREL_HEADERCORRUPT);
    if (d.IsAutoInc()) {
      if (d.Offset() != TRecordImage::kAutoInc) Raise(OSTREL_HEADERCORRUPT);
    } else {
      // Stored fields lie back to back from the first field's offset; a computed field must sit at
      // the running offset but takes no bytes. Example: fields of data size 4 and 8 from offset 10
      // lie at 10 and 15, ending at 24.
      if (d.Offset() != offset) Raise(OSTREL_HEADERCORRUPT);
      if (!d.Computed()) offset += uint32_t{d.DataSize()} + 1;
    }
    // Field numbers run 1, 2, 3 in position order.
    if (d.FieldNumber() != i + 1) Raise(OSTREL_HEADERCORRUPT);
  }
  const uint32_t recordSize = header_.RecordSize();
  // The record ends exactly where the last stored field does.
  if (recordSize != offset) Raise(OSTREL_HEADERCORRUPT);
  const int64_t base = DataAreaOffset(header_.FieldCount());
  const int64_t size = GetSize();
  // The data area must hold whole slots. Example: base 1000, record size 50, file size 1500 gives
  // 10 slots, so NextRecord must be 11.
  if (size < base || (size - base) % recordSize != 0) Raise(OSTREL_HEADERCORRUPT);
  const int64_t slots = (size - base) / recordSize;
  if (int64_t{header_.NextRecord()} - 1 != slots || header_.DeletedHead() > slots)
    Raise(OSTREL_HEADERCORRUPT);
}

// --- Accessors ---------------------------------------------------------------------

void TDataFile::SetLastAutoInc(int32_t value) {
  if (header_.LastAutoInc() == value) return;
  header_.SetLastAutoInc(value);
  headerDirty_ = true;
}

uint32_t TDataFile::GetBlobBlockSize() const {
  const uint32_t stored = header_.StoredBlobBlockSize();
  // A stored 0 means the default block size.
  return stored == 0 ? kDefaultBlobBlockSize : stored;
}

uint32_t TDataFile::GetPhysicalRecordCount() const {
  const uint32_t next = header_.NextRecord();
  // A NextRecord of 0 counts no records.
  return next == 0 ? 0 : next - 1;
}

void TDataFile::StoreText(size_t offset, size_t maxLength, std::string_view text) {
  uint8_t* field = header_.Data() + offset;
  WriteShortString(field, maxLength, text);
  // Only the text's bytes are encrypted; its length byte at field[0] stays plain.
  if (IsEncrypted()) EncryptBuffer(field + 1, field[0], TextSeeds());
}

std::string TDataFile::LoadText(size_t offset, size_t maxLength) const {
  std::string text = ReadShortString(header_.Data() + offset, maxLength);
  if (IsEncrypted()) DecryptBuffer(text.data(), static_cast<uint32_t>(text.size()), TextSeeds());
  return text;
}

std::string TDataFile::GetDescription() const {
  return LoadText(TDataHeader::kDescription, TDataHeader::kDescriptionLength);
}

std::string TDataFile::GetPassword() const {
  if (!IsEncrypted()) return {};
  return LoadText(TDataHeader::kPassword, TDataHeader::kPasswordLength);
}

void TDataFile::UpdateTableInfo(std::string_view password, std::string_view description, int32_t lastAutoInc,
                                uint16_t userMajor, uint16_t userMinor) {
  StoreText(TDataHeader::kPassword, TDataHeader::kPasswordLength,
            IsEncrypted() ? password : std::string_view{});
  StoreText(TDataHeader::kDescription, TDataHeader::kDescriptionLength, description);
  header_.SetLastAutoInc(lastAutoInc);
  header_.SetUserMajor(userMajor);
  header_.SetUserMinor(userMinor);
  headerDirty_ = true;
}

int32_t TDataFile::NextAutoInc() {
  header_.SetLastAutoInc(AutoIncSuccessor(header_.LastAutoInc()));
  headerDirty_ = true;
  return header_.LastAutoInc();
}

int32_t TDataFile::NextBlobVersion() {
  header_.SetBlobCounter(AutoIncSuccessor(header_.BlobCounter()));
  headerDirty_ = true;
  return header_.BlobCounter();
}

// --- Field descriptors -------------------------------------------------------------

void TDataFile::NoteDescsChanged() {
  // Process-wide, so that a file object made anew (or another table's) never
  // repeats a value a cache of decoded descriptors was built from.
  static std::atomic<uint64_t> generations{0};
  descsGeneration_ = generations.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool TDataFile::GetFieldDesc(uint16_t position, TFieldDesc& desc) const {
  if (position < 1 || position > descs_.size()) return false;
  desc = descs_[position - 1];
  return true;
}

bool TDataFile::FindFieldDescByNumber(uint16_t number, TFieldDesc& desc) const {
  for (size_t i = 0; i < descs_.size(); ++i) {
    if (descs_[i].FieldNumber() != number) continue;
    desc = descs_[i];
    desc.SetPosition(static_cast<uint16_t>(i + 1));
    return true;
  }
  return false;
}

uint16_t TDataFile::GetFieldIndex(std::string_view name) const {
  const std::string wanted(name);
  const uint16_t language = GetLanguageId();
  const uint16_t sort = GetSortId();
  // A cache of name look-ups, valid only for the current descriptor generation and the language
  // and sort it was built under; any change of these empties it.
  TNameAnswers& answers = nameAnswers_;
  {
    std::lock_guard lock(answers.Lock);
    if (answers.Generation != descsGeneration_ || answers.LanguageId != language || answers.SortId != sort) {
      answers.Positions.clear();
      answers.Generation = descsGeneration_;
      answers.LanguageId = language;
      answers.SortId = sort;
    }
    const auto known = answers.Positions.find(wanted);
    // The lock is released before the scan, so the comparisons run without it.
    if (known != answers.Positions.end()) return known->second;
  }
  uint16_t position = 0;
  // The first field whose name compares equal wins.
  for (size_t i = 0; i < descs_.size() && position == 0; ++i) {
    const std::string own = descs_[i].Name();
    if (LocaleCompareStr(language, sort, own.c_str(), true, 0, wanted.c_str()) == 0)
      position = static_cast<uint16_t>(i + 1);
  }
  std::lock_guard lock(answers.Lock);
  // Stored only if nothing changed during the scan, so an answer from old descriptors is never
  // cached.
  if (answers.Generation == descsGeneration_ && answers.LanguageId == language && answers.SortId == sort) {
    // Names asked that no field has are kept too; a bound keeps them few.
    constexpr size_t kMostNames = 4096;
    if (answers.Positions.size() >= kMostNames) answers.Positions.clear();
    // Keys are the exact text asked, so differently cased spellings of one name take separate
    // entries; a miss is cached as position 0.
    answers.Positions.emplace(wanted, position);
  }
  return position;
}

bool TDataFile::FindFieldDescByName(std::string_view name, TFieldDesc& desc) const {
  const uint16_t position = GetFieldIndex(name);
  if (position == 0) return false;
  desc = descs_[position - 1];
  desc.SetPosition(position);
  return true;
}

bool TDataFile::UpdateFieldDesc(uint16_t position, const TFieldDesc& desc) {
  // Only names, numbers, texts and flags change; type, size and offset stay as stored, so the
  // record layout is kept.
  if (position < 1 || position > descs_.size()) return false;
  TFieldDesc& d = descs_[position - 1];
  // Bumped before the change, so cached name answers are dropped.
  NoteDescsChanged();
  d.SetFieldNumber(desc.FieldNumber());
  d.SetName(desc.Name());
  d.SetSubType(desc.SubType());
  d.SetDescription(desc.Description());
  d.SetRequired(desc.Required());
  d.SetMinValue(desc.MinValue());
  d.SetMaxValue(desc.MaxValue());
  d.SetDefaultValue(desc.DefaultValue());
  descsDirty_ = true;
  return true;
}

// --- Remote tables -------------------------------------------------------------------

void TDataFile::ReadRemoteHeader() {
  TDataHeader h;
  // A remote header passes the same version and count checks as one read from a file.
  if (table_.ReadReplyItem(h.Data(), kDataHeaderSize) != kDataHeaderSize) Raise(OSTREL_HEADERCORRUPT);
  if (h.Version() != kDataFileVersion) Raise(OSTREL_OLDVERSION);
  CheckHeaderCounts(h);
  std::vector<TFieldDesc> fields(h.FieldCount());
  for (TFieldDesc& d : fields) {
    if (table_.ReadReplyItem(d.Data(), kFieldDescSize) != kFieldDescSize) Raise(OSTREL_HEADERCORRUPT);
    d.ClearMemoryOnly();
  }
  // Nothing is adopted until header and descriptors all pass.
  CheckLayout(h, fields);
  header_ = h;
  descs_ = std::move(fields);
  NoteDescsChanged();
  headerDirty_ = false;
  descsDirty_ = false;
}

void TDataFile::ReadRemoteCountersFrom(const std::function<uint32_t(void*, uint32_t)>& readItem) {
  uint32_t count = 0;
  int32_t lastAutoInc = 0;
  double lastUpdate = 0;
  // Count, last autoincrement value and last update arrive in that order; a short item or a count
  // over the limit is corrupt.
  if (readItem(&count, sizeof count) != sizeof count ||
      readItem(&lastAutoInc, sizeof lastAutoInc) != sizeof lastAutoInc ||
      readItem(&lastUpdate, sizeof lastUpdate) != sizeof lastUpdate || count > kMaxRecordCount) {
    Raise(OSTREL_HEADERCORRUPT);
  }
  // The count is of records, so the next slot is count + 1.
  header_.SetNextRecord(count + 1);
  header_.SetLastAutoInc(lastAutoInc);
  // The same bias as in WriteHeader is taken off the update stamp.
  header_.SetLastUpdate(lastUpdate - kLastUpdateBias);
}

void TDataFile::ReadRemoteCounters() {
  // Counters from the current reply.
  ReadRemoteCountersFrom([this](void* buffer, uint32_t size) { return table_.ReadReplyItem(buffer, size); });
}

void TDataFile::ReadRemoteCountersFromCursor(IStorageCursor& cursor) {
  // Counters from a reply the cursor saved earlier.
  ReadRemoteCountersFrom(
      [&cursor](void* buffer, uint32_t size) { return cursor.ReadSavedReplyItem(buffer, size); });
}

}  // namespace ostrel
