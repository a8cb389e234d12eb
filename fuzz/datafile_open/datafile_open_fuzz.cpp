// A ".DAT" file is outside input: whatever its bytes, opening it, the repair
// check and reading its records end normally or with an engine error, never
// with a crash, another exception or a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/base/EngineErrors.h"
#include "db/storage/DataFile.h"
#include "tests/db/storage/datafile/DataFileTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  if (size > (1u << 20)) return 0;
  const std::string name = "fuzz:datafile_open/Items.DAT";
  ostrel::testing::SetMemoryFileBytes(name, std::string(reinterpret_cast<const char*>(data), size));
  {
    ostrel::testing::TFakeTable table;
    table.FakeSession.Settings.StrictChangeDetection = true;
    TDataFile file(table);
    file.InMemory = true;
    file.FileName = name;
    try {
      file.Open();
      try {
        file.VerifyHeader();
      } catch (const EOstrelEngineError&) {
      }
      // Names, texts and descriptors of whatever passed the checks.
      (void)file.GetDescription();
      (void)file.GetPassword();
      TFieldDesc desc;
      for (uint16_t i = 1; i <= file.GetFieldCount(); ++i) {
        if (!file.GetFieldDesc(i, desc)) std::abort();
        (void)desc.Name();
      }
      const uint32_t count = std::min<uint32_t>(file.GetPhysicalRecordCount(), 4096);
      for (uint32_t n = 1; n <= count; ++n) {
        TRecord* record = nullptr;
        file.GetRecord(nullptr, n, true, false, true, record);
        if (record == nullptr || record->RecordNumber() != n) std::abort();
        (void)record->IsDeleted();
        file.ReleaseRecord(record);
      }
    } catch (const EOstrelEngineError&) {
    }
    file.DiscardRecordCache();
  }
  TFileList::Global().DeleteFile(name, true);
  return 0;
}
