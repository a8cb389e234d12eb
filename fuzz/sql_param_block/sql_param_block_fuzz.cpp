// Parameter blocks come from the query component and from remote clients:
// any block given to a prepared two-marker statement either binds and runs
// or raises an engine error, and never reads outside what it was given.
//
// Input: the stated parameter count (1 byte), the number of descriptors
// (1 byte, 0..3), per descriptor its type, subtype, value size and value
// offset (2 bytes), then the value buffer. One 8-byte BLOB is in the list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "db/sql/ParamBlock.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlEngine.h"
#include "fuzz/EngineFuzzSupport.h"

namespace {

using namespace ostrel;

constexpr int kSampleRecords = 12;

ostrel::TQueryStatement& PreparedStatement() {
  static std::unique_ptr<TQueryStatement> statement = [] {
    TDataDirectory& directory = fuzz::MemoryDirectory();
    StartSqlEngine();
    TDataCursor c(directory);
    c.SetTableName("Sample");
    c.SetInMemory(true);
    c.SetExclusive(true);
    c.CreateTable(fuzz::SampleDefinition());
    c.OpenCursor();
    for (int32_t i = 1; i <= kSampleRecords; ++i) fuzz::AppendSampleRecord(c, i);
    c.CloseCursor();
    auto s = std::make_unique<TQueryStatement>(directory);
    s->SetRequestLive(true);
    s->Prepare("SELECT ID, Name FROM MEMORY Sample WHERE ID = ? OR Name = ?");
    return s;
  }();
  return *statement;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  TQueryStatement& statement = PreparedStatement();
  TParamBlock block;
  block.Count = data[0];
  const size_t descriptors = data[1] % 4;
  size_t at = 2;
  for (size_t i = 0; i < descriptors && at + 5 <= size; ++i, at += 5) {
    TFieldDesc desc;
    desc.SetFieldNumber(static_cast<uint16_t>(i + 1));
    desc.SetType(data[at]);
    desc.SetSubType(data[at + 1]);
    desc.Bytes[88] = data[at + 2];
    desc.Bytes[kParamValueOffsetAt] = data[at + 3];
    desc.Bytes[kParamValueOffsetAt + 1] = data[at + 4];
    block.Descriptors.push_back(desc);
  }
  if (at < size) block.Values.assign(data + at, data + size);
  block.Blobs.push_back({'b', 'l', 'o', 'b', 'd', 'a', 't', 'a'});
  try {
    TDataCursor* result = statement.Execute(&block);
    if (result == nullptr) __builtin_trap();
  } catch (const EOstrelEngineError&) {
  }
  return 0;
}
