// The syncs of a durable change, watched at the OS layer: what reaches the
// disk before the unfinished-write byte is synced can never be a byte a
// stored header or index refers to, and a durable append of one record syncs
// the data file once and the index file once.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/File.h"
#include "tests/db/engine/change/ChangeFixture.h"

namespace ostrel::test {
namespace {

// Plain: ID integer (primary), Name string(20) with a unique index; no blob.
TTableDefinition PlainDefinition() {
  std::vector<TFieldDesc> fields = {Field("ID", fldInteger), Field("Name", fldString, 20)};
  NumberFields(fields);
  TTableDefinition definition;
  definition.Fields = fields;
  definition.Indexes.push_back(IndexOn("", {1}, true, 5));
  definition.Indexes.push_back(IndexOn("ByName", {2}, true, 22));
  return definition;
}

struct TEvent {
  platform::os::TFileEvent::TKind kind;
  std::string file;  // the extension
  int64_t offset;
  int64_t length;
};

// Records what reaches the OS for the table's files while it lives.
class TFileTrace {
 public:
  TFileTrace() { platform::os::SetFileObserver(&TFileTrace::Take, this); }
  ~TFileTrace() { platform::os::SetFileObserver(nullptr, nullptr); }
  std::vector<TEvent> events;

  int Syncs(const std::string& file) const {
    int n = 0;
    for (const TEvent& e : events) n += e.kind == platform::os::TFileEvent::Sync && e.file == file;
    return n;
  }

 private:
  static void Take(const platform::os::TFileEvent& e, void* context) {
    const std::filesystem::path path(*e.Path);
    if (path.stem() != "Plain") return;
    static_cast<TFileTrace*>(context)->events.push_back({e.Kind, path.extension().string(), e.Offset, e.Length});
  }
};

class DurableCommit : public ChangeTest {
 protected:
  void SetUp() override {
    ChangeTest::SetUp();
    if (HasFatalFailure()) return;
    CreateTable("Plain", PlainDefinition());
    a_->session.SetForceBufferFlush(true);
    c_ = a_->Open("Plain");
    for (int32_t id = 1; id <= 20; ++id) Append(id);
  }
  void TearDown() override {
    if (c_) c_->CloseCursor();
    c_.reset();
    ChangeTest::TearDown();
  }
  void Append(int32_t id) {
    std::vector<uint8_t> record(c_->GetRecordSize());
    c_->InitRecord(record.data());
    SetInt(*c_, record, 1, id);
    SetText(*c_, record, 2, "N" + std::to_string(id));
    c_->AppendRecord(record.data(), false);
  }
  int64_t DataSize() const { return static_cast<int64_t>(std::filesystem::file_size(folder_ + "/Plain.DAT")); }

  // Before the data file's first sync, only the data header (one sector)
  // and slots past the file's end as it was may be written; nothing of the
  // index.
  static void ExpectNothingReferencedBeforeTheMarkIsSynced(const std::vector<TEvent>& events, int64_t sizeBefore,
                                                          const std::string& what) {
    for (const TEvent& e : events) {
      if (e.kind == platform::os::TFileEvent::Sync && e.file == ".DAT") return;
      if (e.kind == platform::os::TFileEvent::Sync) continue;
      EXPECT_EQ(e.file, ".DAT") << what << ": " << e.file << " written before the mark was synced";
      EXPECT_NE(e.kind, platform::os::TFileEvent::Truncate) << what;
      const bool header = e.offset + e.length <= 127;
      EXPECT_TRUE(header || e.offset >= sizeBefore)
          << what << ": bytes " << e.offset << "+" << e.length << " of " << sizeBefore << " before the sync";
    }
    ADD_FAILURE() << what << ": the data file was never synced";
  }

  std::unique_ptr<TDataCursor> c_;
};

TEST_F(DurableCommit, AnAppendSyncsTheDataAndTheIndexOnce) {
  for (int32_t id = 21; id <= 23; ++id) {
    const int64_t size = DataSize();
    TFileTrace trace;
    Append(id);
    EXPECT_EQ(trace.Syncs(".DAT"), 1) << id;
    EXPECT_EQ(trace.Syncs(".IDX"), 1) << id;
    ExpectNothingReferencedBeforeTheMarkIsSynced(trace.events, size, "append " + std::to_string(id));
  }
}

// Changes to slots a header counts keep the mark on the disk before them.
TEST_F(DurableCommit, ChangesToCountedSlotsComeAfterTheSyncedMark) {
  {
    const int64_t size = DataSize();
    TFileTrace trace;
    std::vector<uint8_t> record = Goto(*c_, 5);
    SetText(*c_, record, 2, "changed");
    c_->ModifyRecord(record.data(), true, false);
    ExpectNothingReferencedBeforeTheMarkIsSynced(trace.events, size, "modify");
  }
  {
    const int64_t size = DataSize();
    TFileTrace trace;
    std::vector<uint8_t> record = Goto(*c_, 7);
    c_->DeleteRecord(record.data(), false);
    ExpectNothingReferencedBeforeTheMarkIsSynced(trace.events, size, "delete");
  }
  {
    // The deleted slot is taken again.
    const int64_t size = DataSize();
    TFileTrace trace;
    Append(100);
    ExpectNothingReferencedBeforeTheMarkIsSynced(trace.events, size, "append into a freed slot");
  }
  EXPECT_EQ(c_->GetTableRecordCount(), 20u);
}

// Notes: ID integer (primary), Memo (a memo blob).
TTableDefinition NotesDefinition() {
  std::vector<TFieldDesc> fields = {Field("ID", fldInteger), Field("Memo", fldBlob)};
  fields[1].SetSubType(fsubMemo);
  NumberFields(fields);
  TTableDefinition definition;
  definition.Fields = fields;
  definition.Indexes.push_back(IndexOn("", {1}, true, 5));
  return definition;
}

// Blocks a memo change takes off the free chain are overwritten only once
// the stored header has left them out of the chain, and, when the change is
// durable, only once that header is on the disk: neither a writer killed at
// a block's write nor a power loss after it may leave the free chain running
// through a block that holds the new value's bytes and links. Watched at
// every write of a block: the chain as the file holds it then (a kill) and
// as it stood at the file's last sync (a power loss, durable changes only).
// The values are written by a flush, or by a full block cache in the middle
// of a value larger than the cache.
TEST_F(ChangeTest, BlocksTakenOffTheFreeChainAreOverwrittenOnlyOnceTheStoredChainLetThemGo) {
  struct Case {
    const char* what;
    bool durable;
    size_t memoBytes;
  };
  const Case cases[] = {
      {"a flush", false, 3000},
      {"a flush, durable", true, 3000},
      {"a full cache", false, 60000},
      {"a full cache, durable", true, 60000},
  };
  int table = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "Notes" + std::to_string(++table);
    CreateTable(name, NotesDefinition());
    a_->session.SetForceBufferFlush(c.durable);
    auto cursor = a_->Open(name);
    const auto append = [&](int32_t id, const std::string& memo) {
      std::vector<uint8_t> record(cursor->GetRecordSize());
      cursor->InitRecord(record.data());
      SetInt(*cursor, record, 1, id);
      PutMemo(*cursor, record, memo, 2);
      cursor->AppendRecord(record.data(), false);
    };
    // Six values of 30,000 bytes, three of them deleted: their blocks make
    // the free chain the change then takes from.
    for (int32_t id = 1; id <= 6; ++id) append(id, std::string(30000, static_cast<char>('a' + id)));
    for (int32_t id = 1; id <= 3; ++id) {
      std::vector<uint8_t> record = Goto(*cursor, static_cast<uint32_t>(id));
      cursor->DeleteRecord(record.data(), false);
    }
    cursor->FlushOSBuffers();
    const std::string path = folder_ + "/" + name + ".BLB";
    const TStoredFreeChain before = StoredFreeChain(FileBytes(path));
    ASSERT_TRUE(before.sound);
    ASSERT_GT(before.blocks.size(), c.memoBytes / 494 + 1);

    struct TWatch {
      std::string path;
      bool durable;
      std::string synced;
      int blockWrites = 0;
      std::vector<std::string> faults;
      static void Take(const platform::os::TFileEvent& e, void* context) {
        auto& w = *static_cast<TWatch*>(context);
        if (*e.Path != w.path) return;
        if (e.Kind == platform::os::TFileEvent::Sync) w.synced = FileBytes(w.path);
        if (e.Kind != platform::os::TFileEvent::Write || e.Offset < 512) return;
        const std::string now = FileBytes(w.path);
        const TStoredFreeChain current = StoredFreeChain(now);
        const TStoredFreeChain lastSynced = StoredFreeChain(w.synced);
        for (int64_t at = e.Offset; at < e.Offset + e.Length; at += 512) {
          const auto block = static_cast<uint32_t>((at - 512) / 512 + 1);
          ++w.blockWrites;
          if (current.Holds(block)) w.faults.push_back("block " + std::to_string(block) + " on the chain as written");
          if (w.durable && lastSynced.Holds(block))
            w.faults.push_back("block " + std::to_string(block) + " on the chain as last synced");
        }
      }
    } watch{path, c.durable, FileBytes(path), 0, {}};
    platform::os::SetFileObserver(&TWatch::Take, &watch);
    std::vector<uint8_t> record = Goto(*cursor, 4);
    const std::string memo(c.memoBytes, 'z');
    PutMemo(*cursor, record, memo, 2);
    cursor->ModifyRecord(record.data(), true, false);
    append(7, std::string(c.memoBytes / 2, 'y'));
    platform::os::SetFileObserver(nullptr, nullptr);
    EXPECT_GT(watch.blockWrites, 0);
    EXPECT_EQ(watch.faults, std::vector<std::string>{});
    EXPECT_EQ(ReadMemo(*cursor, Goto(*cursor, 4), 2), memo);
    const TStoredFreeChain after = StoredFreeChain(FileBytes(path));
    EXPECT_TRUE(after.sound);
    EXPECT_EQ(after.blockCount, before.blockCount) << "the freed blocks were reused";
    cursor->CloseCursor();
  }
}

}  // namespace
}  // namespace ostrel::test
