/*
 * The fake table files keep each file's header as a raw 4-byte counter at offset 0, read and
 * written by a seek followed by a read or write. The data file also holds the record count at
 * offset 4 and the blob field count at offset 8.
 */
#include "tests/db/engine/tables/FakeTableFiles.h"

namespace ostrel::test {

uint32_t TFakeTableFiles::ReadU32(TFileHandler& file, int64_t offset) {
  uint32_t value = 0;
  file.Seek(0, offset);
  file.Read(&value, sizeof(value));
  return value;
}

void TFakeTableFiles::WriteU32(TFileHandler& file, int64_t offset, uint32_t value) {
  file.Seek(0, offset);
  file.Write(&value, sizeof(value));
}

// Returns true once for each new stored value and adopts it: cached 3 and stored 4 gives true,
// then false until the next write.
bool TFakeTableFiles::Changed(TFileHandler& file, uint32_t& counter) {
  const uint32_t stored = ReadU32(file, 0);
  if (stored == counter) return false;
  counter = stored;
  return true;
}

void TFakeTableFiles::CreateEmptyIndex() {
  index_.CreateFile();
  WriteU32(index_, 0, 0);
  index_.Close();
}

void TFakeTableFiles::CreateFiles(const TTableDefinition& definition) {
  // A nonzero blob block size gives one blob field, and only then is a blob file made.
  blobFields_ = definition.BlobBlockSize != 0 ? 1 : 0;
  data_.CreateFile();
  WriteU32(data_, 0, 0);
  WriteU32(data_, 4, 0);
  WriteU32(data_, 8, blobFields_);
  index_.CreateFile();
  WriteU32(index_, 0, 0);
  if (blobFields_ > 0) {
    blob_.CreateFile();
    WriteU32(blob_, 0, 0);
  }
  dataCounter_ = indexCounter_ = blobCounter_ = 0;
  records_ = 0;
}

bool TFakeTableFiles::DataHeaderChanged() {
  if (!Changed(data_, dataCounter_)) return false;
  ReadDataHeader();
  return true;
}

void TFakeTableFiles::ReadDataHeader() {
  dataCounter_ = ReadU32(data_, 0);
  records_ = ReadU32(data_, 4);
  blobFields_ = static_cast<uint16_t>(ReadU32(data_, 8));
}

// The counter rises before it is stored, so every write leaves a value that another handle's
// Changed sees as new.
bool TFakeTableFiles::WriteRecords(bool forceHeader) {
  if (!dataDirty_ && !forceHeader) return false;
  WriteU32(data_, 0, ++dataCounter_);
  WriteU32(data_, 4, records_);
  dataDirty_ = false;
  ++calls.recordWrites;
  return true;
}

bool TFakeTableFiles::WriteIndex(bool forceHeader) {
  if (!indexDirty_ && !forceHeader) return false;
  WriteU32(index_, 0, ++indexCounter_);
  indexDirty_ = false;
  ++calls.indexWrites;
  return true;
}

bool TFakeTableFiles::WriteBlobs(bool forceHeader) {
  if (!blobDirty_ && !forceHeader) return false;
  WriteU32(blob_, 0, ++blobCounter_);
  blobDirty_ = false;
  ++calls.blobWrites;
  return true;
}

}  // namespace ostrel::test
