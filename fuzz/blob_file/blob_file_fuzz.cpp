// Reads, frees and writes blobs of an arbitrary ".BLB" image: every outcome
// must be a value or an engine error, never a crash or an endless walk.
// Input: 2 bytes block size (little-endian), 1 byte flags (bit 0 encrypted),
// then the file image.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/BlobBuffer.h"
#include "db/storage/BlobFile.h"
#include "db/storage/FileList.h"
#include "tests/db/storage/blob/BlobFakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  if (size < 3) return 0;
  const uint16_t blockSize = static_cast<uint16_t>(data[0] | (data[1] << 8));
  const std::string name = "mem:fuzz/blob_file.BLB";
  {
    TFileHandler image;
    image.InMemory = true;
    image.FileName = name;
    image.CreateFile();
    if (size > 3) image.Write(data + 3, static_cast<uint32_t>(size - 3));
  }
  ostrel::testing::TFakeTable table;
  table.Encrypted = (data[2] & 1) != 0;
  {
    TBlobFile file(table);
    file.InMemory = true;
    file.FileName = name;
    file.BlockSize = blockSize;
    ostrel::testing::TFakeCursor cursor(table, &file);
    try {
      file.Open();
      const uint32_t blocks = file.GetBlockCount();
      for (uint32_t first = 1; first <= blocks && first <= 8; ++first) {
        uint32_t stamp = 0;
        try {
          TBlobBlock* b = nullptr;
          if (file.GetBlock(&cursor, first, b, 1, false)) {
            stamp = b->GetOwner();
            file.ReleaseBlock(b);
          }
          TBlobBuffer buffer(&cursor);
          buffer.FirstBlock = first;
          buffer.Stamp = stamp;
          buffer.ReadBlob();
        } catch (const EOstrelEngineError&) {
        }
        try {
          uint32_t chain = first;
          file.FreeBlob(&cursor, chain, (first & 1) != 0, stamp);
        } catch (const EOstrelEngineError&) {
        }
      }
      TBlobBuffer fresh(&cursor);
      fresh.Stamp = 1234;
      fresh.SetSize(700);
      fresh.WriteBlob();
      file.FlushBlocks();
      file.WriteHeader(false);
      fresh.ReadBlob();
    } catch (const EOstrelEngineError&) {
    }
  }
  TFileList::Global().DeleteFile(name, true);
  return 0;
}
