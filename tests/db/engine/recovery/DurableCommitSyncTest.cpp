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

}  // namespace
}  // namespace ostrel::test
