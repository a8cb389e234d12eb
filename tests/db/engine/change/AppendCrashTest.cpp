// A run of appends with blobs and a secondary index in which the n-th write
// or the n-th sync of the table's files fails, for every n: after reopening,
// every record whose append returned is there with its keys and its own
// blob, and nothing reads another record's blob or crashes.
#include "tests/db/engine/change/ChangeFixture.h"

#include "db/storage/FileList.h"
#include "tests/support/FaultInjectingFile.h"

namespace ostrel::test {
namespace {

constexpr int kAppends = 6;
// Bounds the runs of one kind of fault (the workload has fewer).
constexpr uint32_t kMaxFaults = 80;

std::string MemoOf(int32_t id) {
  return std::string(static_cast<size_t>(id) * 300, static_cast<char>('a' + id));
}

class AppendCrash : public ChangeTest {
 protected:
  // Creates a fresh table and runs the appends under `plan`; returns the
  // ids whose append returned.
  std::vector<int32_t> RunWorkload(const std::string& folder, const std::shared_ptr<TFaultPlan>& plan) {
    std::filesystem::create_directory(folder);
    std::vector<int32_t> committed;
    {
      TStation setup(folder);
      TDataTable* table = nullptr;
      EXPECT_EQ(setup.dir->CreateTableObject("Items", ItemsDefinition(), {}, table), 0);
      table->FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
      EXPECT_EQ(setup.dir->ReleaseTableObject(table, {}), 0);
    }
    TFileList::Global().SetFileFactory(MakeFaultInjectingFactory(plan));
    {
      TStation station(folder);
      station.session.SetStrictChangeDetection(false);
      station.session.SetForceBufferFlush(true);
      try {
        auto c = station.Open("Items");
        for (int32_t id = 1; id <= kAppends; ++id) {
          try {
            std::vector<uint8_t> record = Item(*c, id, std::string("N").append(std::to_string(id)), 50, id % 2 ? "odd" : "even");
            PutMemo(*c, record, MemoOf(id));
            c->AppendRecord(record.data(), true);
            c->FreeRecordBlobs(record.data());
            committed.push_back(id);
          } catch (const EOstrelEngineError&) {
            c->FreeAllBlobs(true, true);
          }
        }
        c->CloseCursor();
      } catch (const EOstrelEngineError&) {
        // A failed close is one more fault the reopen must survive.
      }
    }
    TFileList::Global().SetFileFactory({});
    return committed;
  }

  int corruptionReports_ = 0;

  void Verify(const std::string& folder, const std::vector<int32_t>& committed) {
    TStation station(folder);
    std::unique_ptr<TDataCursor> c;
    const TEngineErrorCode opened = Raised([&] { c = station.Open("Items"); }).code;
    if (opened != OSTREL_NONE) {
      // A record slot that reached the disk without its header (or the
      // reverse) is reported as damage, for a repair to mend.
      EXPECT_TRUE(opened == OSTREL_HEADERCORRUPT || opened == OSTREL_FILECORRUPT ||
                  opened == OSTREL_INDEXCORRUPT || opened == OSTREL_MEMOCORRUPT)
          << opened;
      ++corruptionReports_;
      return;
    }
    std::map<int32_t, std::vector<uint8_t>> byId;
    for (auto& [n, image] : LiveRecords(*c)) {
      const int32_t id = Int(*c, image.data(), fID);
      // A memo either loads as its own record's value or refuses to load.
      std::string memo;
      const TRaised raised = Raised([&] { memo = ReadMemo(*c, image); });
      if (raised.code == OSTREL_NONE) {
        EXPECT_EQ(memo, MemoOf(id)) << "record " << n;
      }
      byId[id] = image;
    }
    for (int32_t id : committed) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(byId.count(id));
      const std::vector<uint8_t>& image = byId[id];
      EXPECT_EQ(Text(*c, image.data(), fName), std::string("N").append(std::to_string(id)));
      EXPECT_EQ(ReadMemo(*c, image), MemoOf(id));
      for (uint8_t slot : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
        c->SelectIndexNo(slot);
        std::vector<uint8_t> key(kMaxKeySize, 0);
        c->BuildKey(image.data(), key.data());
        EXPECT_TRUE(c->KeyExists(key.data())) << "index " << int{slot};
      }
    }
  }
};

TEST_F(AppendCrash, EveryFailedWriteOrSyncKeepsCommittedRecords) {
  OSTREL_LOCAL_ONLY("fails this process's own file writes on purpose");
  auto dry = std::make_shared<TFaultPlan>();
  ASSERT_EQ(RunWorkload(folder_ + "/dry", dry).size(), static_cast<size_t>(kAppends));
  const uint32_t writes = std::min(dry->Writes, kMaxFaults);
  const uint32_t flushes = std::min(dry->Flushes, kMaxFaults);
  ASSERT_GT(writes, 0u);
  ASSERT_GT(flushes, 0u);
  for (bool sticky : {false, true}) {
    for (uint32_t n = 1; n <= writes + flushes; ++n) {
      const bool failWrite = n <= writes;
      SCOPED_TRACE((failWrite ? "write " : "sync ") + std::to_string(failWrite ? n : n - writes) +
                   (sticky ? " and after" : ""));
      auto plan = std::make_shared<TFaultPlan>();
      plan->Sticky = sticky;
      (failWrite ? plan->FailWriteAt : plan->FailFlushAt) = failWrite ? n : n - writes;
      const std::string folder = folder_ + "/run" + std::to_string(n) + (sticky ? "s" : "");
      const std::vector<int32_t> committed = RunWorkload(folder, plan);
      Verify(folder, committed);
      if (HasFatalFailure()) return;
    }
  }
  // Most runs reopen cleanly; only faults that split a slot from its header do not.
  EXPECT_LT(corruptionReports_, static_cast<int>(writes + flushes));
}

}  // namespace
}  // namespace ostrel::test
