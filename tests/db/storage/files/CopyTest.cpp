// Copies between files: progress, lengths, and failures that must not pass
// for success.
#include <gtest/gtest.h>

#include <vector>

#include "db/storage/FileHandler.h"
#include "tests/db/storage/files/StorageTestSupport.h"
#include "tests/support/FaultInjectingFile.h"

namespace ostrel {
namespace {

using testing::Raised;
using testing::TTestDir;

// Each test runs twice, once with disk files under dir_ and once with memory files, as the bool
// parameter that InMemory returns selects.
class CopyTest : public ::testing::TestWithParam<bool> {
 protected:
  bool InMemory() const { return GetParam(); }
  std::string Name(const std::string& name) const {
    // Memory files take their name from testing::MemoryName and disk files a path in the test's
    // own directory, so one test body serves both kinds.
    return InMemory() ? testing::MemoryName(name) : dir_ / name;
  }
  // Creates `name` with `size` bytes (byte i is i * 7 mod 251), left open in `h`.
  void Make(TFileHandler& h, const std::string& name, uint32_t size) {
    // InMemory and FileName must be set before CreateFile opens the new file; no Seek follows the
    // Write, so the handler is left at byte `size`.
    h.InMemory = InMemory();
    h.FileName = Name(name);
    h.CreateFile();
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 251);
    h.Write(bytes.data(), size);
  }
  // Must repeat Make's byte formula exactly, since a copy is compared against it byte for byte.
  static std::vector<uint8_t> Expected(uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 251);
    return bytes;
  }
  // Opens a second handler by name, so the file must not still be held by the handler that created
  // it; hence the Close before some calls.
  std::vector<uint8_t> Contents(const std::string& name) {
    TFileHandler h;
    h.InMemory = InMemory();
    h.FileName = Name(name);
    h.Open();
    std::vector<uint8_t> bytes(static_cast<size_t>(h.GetSize()));
    h.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
  }
  // The fault factory is global and would leak into later tests, so it is reset; memory files
  // outlive their handlers in the global list, so the two shared names are deleted by hand.
  void TearDown() override {
    TFileList::Global().SetFileFactory({});
    if (InMemory()) {
      for (const char* n : {"src.DAT", "dst.DAT"}) TFileList::Global().DeleteFile(Name(n), true);
    }
  }
  TTestDir dir_;
};

TEST_P(CopyTest, CopyOutReportsProgressInSteps) {
  TFileHandler source;
  Make(source, "src.DAT", 150000);
  // A position away from both ends: the copy still takes the whole file from byte 0, and the
  // caller's position comes back afterwards.
  source.Seek(0, 1234);
  std::vector<int> heard;
  source.CopyToFile(Name("dst.DAT"), 10, [&](int percent) { heard.push_back(percent); });
  // The expected percentages match 65536-byte chunks, truncated: 65536 * 100 / 150000 = 43, 131072
  // * 100 / 150000 = 87, and the last 18928 bytes give 100.
  EXPECT_EQ(heard, (std::vector<int>{43, 87, 100}));
  EXPECT_EQ(source.Seek(1, 0), 1234) << "the source position is kept";
  EXPECT_EQ(Contents("dst.DAT"), Expected(150000));
  // Step 0 hears every chunk; an empty source copies to an empty file.
  TFileHandler empty;
  Make(empty, "e.DAT", 0);
  heard.clear();
  empty.CopyToFile(Name("e2.DAT"), 0, [&](int percent) { heard.push_back(percent); });
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(Contents("e2.DAT").empty());
  // TearDown deletes only src.DAT and dst.DAT, so these memory files go here; the source is closed
  // first because an open file cannot be deleted.
  if (InMemory()) {
    empty.Close();
    TFileList::Global().DeleteFile(Name("e.DAT"), true);
    TFileList::Global().DeleteFile(Name("e2.DAT"), true);
  }
}

TEST_P(CopyTest, CopyInLeavesTheTargetExactlyAsLongAsTheSource) {
  {
    // The source handler is destroyed at the end of this block, which closes it; CopyFromFile
    // refuses a source still open in the process.
    TFileHandler source;
    Make(source, "src.DAT", 1000);
  }
  TFileHandler target;
  // The target starts five times longer than the source, so the copy must cut it to 1000 bytes,
  // not just overwrite its front.
  Make(target, "dst.DAT", 5000);
  target.CopyFromFile(Name("src.DAT"));
  EXPECT_EQ(target.GetSize(), 1000);
  // Closed before Contents, because a handler that created a file holds it alone until it closes.
  target.Close();
  EXPECT_EQ(Contents("dst.DAT"), Expected(1000));
}

TEST_P(CopyTest, CopyInRefusesASourceOpenInTheProcess) {
  TFileHandler source, target;
  Make(source, "src.DAT", 10);
  Make(target, "dst.DAT", 10);
  auto e = Raised([&] { target.CopyFromFile(Name("src.DAT")); });
  EXPECT_EQ(e.ErrorCode, OSTREL_OSEACCES);
  // The error names the target handler's own file, not the source being copied in.
  EXPECT_EQ(e.ErrorTable, target.FileName);
  EXPECT_EQ(Raised([&] { source.CopyToFile(target.FileName); }).ErrorCode, OSTREL_OSEACCES)
      << "the destination is in use";
  // Only named, never opened.
  TFileHandler closed;
  closed.FileName = Name("src.DAT");
  EXPECT_NO_THROW(closed.CopyToFile(Name("x.DAT"))) << "a closed handler copies nothing";
  EXPECT_FALSE(TFileList::Global().FileExists(Name("x.DAT"), InMemory()));
}

TEST_P(CopyTest, AShortWriteIsAWriteErrorAndLeavesNoCopy) {
  TFileHandler source;
  Make(source, "src.DAT", 200000);
  auto plan = std::make_shared<TFaultPlan>();
  plan->FailWriteAt = 2;
  plan->ShortWriteBytes = 100;  // the disk fills up in the second chunk
  // Only files whose name matches take the faults, so the source is left alone.
  plan->NameFilter = "dst.DAT";
  TFileList::Global().SetFileFactory(MakeFaultInjectingFactory(plan));
  std::vector<int> heard;
  auto e = Raised([&] { source.CopyToFile(Name("dst.DAT"), 1, [&](int p) { heard.push_back(p); }); });
  EXPECT_EQ(e.ErrorCode, OSTREL_WRITEERR);
  EXPECT_EQ(plan->FailedWrites, 1u);
  // The first 65536-byte chunk landed and reported 65536 * 100 / 200000 = 32; the short second
  // write raises before any further report.
  EXPECT_EQ(heard, (std::vector<int>{32}));
  // A failed copy removes its partial destination instead of leaving a short file that could pass
  // for a finished copy.
  EXPECT_FALSE(TFileList::Global().FileExists(Name("dst.DAT"), InMemory()));
}

TEST_P(CopyTest, AFailedFlushIsAWriteError) {
  TFileHandler source;
  Make(source, "src.DAT", 10);
  auto plan = std::make_shared<TFaultPlan>();
  // The first flush the plan sees fails; CopyToFile must surface it as OSTREL_WRITEERR instead of
  // finishing.
  plan->FailFlushAt = 1;
  TFileList::Global().SetFileFactory(MakeFaultInjectingFactory(plan));
  EXPECT_EQ(Raised([&] { source.CopyToFile(Name("dst.DAT")); }).ErrorCode, OSTREL_WRITEERR);
  EXPECT_EQ(plan->FailedFlushes, 1u);
}

TEST_P(CopyTest, FaultPlanFailsTheNthWriteOnceOrForGood) {
  auto plan = std::make_shared<TFaultPlan>();
  plan->FailWriteAt = 2;
  TFileList::Global().SetFileFactory(MakeFaultInjectingFactory(plan));
  TFileHandler h;
  Make(h, "dst.DAT", 1);  // write 1
  // Write 2 is the planned failure.
  EXPECT_EQ(Raised([&] { h.Write("b", 1); }).ErrorCode, OSTREL_WRITEERR);
  EXPECT_NO_THROW(h.Write("c", 1)) << "a one-off failure";
  h.Write("", 0);
  EXPECT_EQ(plan->Writes, 3u) << "empty writes are not counted";
  // Sticky turns the one-off failure into a lasting one: every later write fails, and flushes fail
  // with them.
  plan->Sticky = true;
  EXPECT_EQ(Raised([&] { h.Write("d", 1); }).ErrorCode, OSTREL_WRITEERR);
  EXPECT_EQ(Raised([&] { h.Flush(); }).ErrorCode, OSTREL_WRITEERR) << "a dead disk";
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, CopyTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

}  // namespace
}  // namespace ostrel
