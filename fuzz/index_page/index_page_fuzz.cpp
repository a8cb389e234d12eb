// Index pages come from files that may be damaged: loading any image either
// succeeds with a page that searches, stores and loads back to the same
// entries, or raises the index-corrupt error, and never touches memory
// outside the page.
//
// Input: byte 0 picks the key size (1..64), byte 1 the compression (bits 0-1),
// uniqueness (bit 2), the no-counts flag (bit 3) and a type override (bits
// 4-6); the rest is the stored page image (cut or zero-padded to 4096 bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/IndexPage.h"
#include "tests/db/storage/index/IndexTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  if (size < 2) return 0;
  const uint16_t keySize = static_cast<uint16_t>(1 + data[0] % 64);
  const uint8_t flags = data[1];
  std::vector<uint8_t> image(kIndexPageSize, 0);
  std::memcpy(image.data(), data + 2, std::min(size - 2, kIndexPageSize));
  const uint8_t typeOverride = (flags >> 4) & 7;
  if (typeOverride != 0) image[0] = static_cast<uint8_t>(typeOverride - 1);

  TIndexDesc desc = indextest::MakeDesc("F", keySize, static_cast<TKeyCompression>(flags & 3),
                                        (flags & 4) != 0, (flags & 8) != 0);
  indextest::TFakeTable table;
  indextest::TFakeCursor cursor(table);
  TPage page;
  page.Bind(1, desc);
  try {
    page.LoadFromBuffer(image.data(), false);
  } catch (const EOstrelEngineError& e) {
    if (e.ErrorCode != OSTREL_INDEXCORRUPT) std::abort();
    return 0;
  }
  if (page.PageType() == ptParam) return 0;
  const uint32_t count = page.KeyCount();
  // Searches over whatever order the entries are in stay within the page.
  std::vector<uint8_t> probe(keySize, 0);
  for (int round = 0; round < 3 && count > 0; ++round) {
    if (round == 1) std::memcpy(probe.data(), page.GetKey((count + 1) / 2), keySize);
    if (round == 2) std::memset(probe.data(), 0xFF, keySize);
    uint32_t pos = 0, total = 0;
    page.FindKey(cursor, probe.data(), pos);
    if (pos < 1 || pos > count) std::abort();
    page.FindInsertPos(cursor, probe.data(), pos);
    if (pos > count) std::abort();
    page.FindLowerBound(cursor, total, probe.data(), pos);
    page.FindUpperBound(cursor, total, probe.data(), pos);
    page.FindKeyCounted(cursor, probe.data(), true, pos, total);
    if (pos < 1 || pos > count) std::abort();
    page.CountConsecutiveRecords(count, true, 1);
  }
  // What loaded stores and loads back to the same entries.
  page.ComputeCompression();
  std::vector<uint8_t> again(kIndexPageSize);
  try {
    page.StoreToBuffer(again.data());
  } catch (const EOstrelEngineError& e) {
    // Recompressed entries can need more room than the stored (weaker)
    // counts did only if the stored page was not packed by us.
    if (e.ErrorCode != OSTREL_INDEXCORRUPT) std::abort();
    return 0;
  }
  TPage back;
  back.Bind(1, desc);
  back.LoadFromBuffer(again.data(), false);
  if (back.KeyCount() != count) std::abort();
  for (uint32_t i = 1; i <= count; ++i) {
    if (std::memcmp(back.GetKey(i), page.GetKey(i), keySize) != 0) std::abort();
    if (back.GetEntryRef(i) != page.GetEntryRef(i)) std::abort();
    if (back.GetEntryKeyCount(i) != page.GetEntryKeyCount(i)) std::abort();
  }
  return 0;
}
