// A whole table is outside input: the data, index and blob files of a table
// opened through a cursor. Whatever their bytes, opening it, reading every
// record in natural order and in every index order, and reading every memo
// end normally or with an engine error: never a crash, a hang, another
// exception or gigabytes allocated.
//
// Input: two 32-bit little-endian lengths, then the data file's bytes, the
// index file's bytes and the rest as the blob file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
#include "fuzz/EngineFuzzSupport.h"

namespace {

using namespace ostrel;

// Records read over all orders, and bytes read from memos, per input.
constexpr int kMaxSteps = 2000;
constexpr uint32_t kMaxMemoBytes = 1u << 20;

void ReadMemos(TDataCursor& c, std::vector<uint8_t>& record, uint32_t& memoBytes) {
  TFieldDesc desc;
  for (uint16_t field = 1; field <= c.GetFieldCount(); ++field) {
    if (!c.DataFileObject().GetFieldDesc(field, desc) || desc.Type() != fldBlob) continue;
    uint32_t size = 0;
    try {
      if (c.OpenBlob(field, record.data(), false, size, false, true, 1) != 0) continue;
      const uint32_t length = std::min(size, kMaxMemoBytes - std::min(memoBytes, kMaxMemoBytes));
      std::vector<uint8_t> bytes(length);
      uint32_t count = 0;
      c.GetBlob(field, record.data(), true, count, length, bytes.data(), 0);
      if (count > length) std::abort();
      memoBytes += length;
      c.FreeBlob(field, record.data(), false, true);
    } catch (const EOstrelEngineError&) {
    }
  }
}

void ReadEverything(TDataCursor& c) {
  std::vector<uint8_t> record(c.GetRecordSize());
  int steps = 0;
  uint32_t memoBytes = 0;
  std::vector<uint8_t> orders = {kNaturalOrder};
  const uint8_t indexes = c.IndexFileObject().GetIndexCount();
  for (uint8_t n = 0; n <= indexes; ++n) orders.push_back(n);
  for (uint8_t order : orders) {
    try {
      c.SetIndexNo(order);
      c.SetToBegin();
      while (steps++ < kMaxSteps && c.GetNextRecord(record.data()) == 0) ReadMemos(c, record, memoBytes);
    } catch (const EOstrelEngineError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  if (size < 8 || size > (4u << 20)) return 0;
  TDataDirectory& directory = fuzz::MemoryDirectory();
  uint32_t dataLength = 0, indexLength = 0;
  std::memcpy(&dataLength, data, 4);
  std::memcpy(&indexLength, data + 4, 4);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 8, size - 8);
  dataLength = std::min<uint32_t>(dataLength, static_cast<uint32_t>(rest.size()));
  indexLength = std::min<uint32_t>(indexLength, static_cast<uint32_t>(rest.size() - dataLength));
  const char* names[] = {"FuzzT.DAT", "FuzzT.IDX", "FuzzT.BLB"};
  fuzz::PutMemoryFile(names[0], rest.substr(0, dataLength));
  fuzz::PutMemoryFile(names[1], rest.substr(dataLength, indexLength));
  fuzz::PutMemoryFile(names[2], rest.substr(dataLength + indexLength));
  {
    TDataCursor c(directory);
    c.SetTableName("FuzzT");
    c.SetInMemory(true);
    c.SetExclusive(true);
    try {
      c.OpenCursor();
      ReadEverything(c);
    } catch (const EOstrelEngineError&) {
    }
    try {
      c.CloseCursor();
    } catch (const EOstrelEngineError&) {
    }
  }
  for (const char* name : names) TFileList::Global().DeleteFile(name, true);
  return 0;
}
