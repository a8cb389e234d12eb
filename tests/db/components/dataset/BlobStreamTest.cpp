// Blob streams and whole-blob reads: positions and ends, write mode, limits,
// streams that outlive the dataset's open state, values another workstation
// rewrote (also while this one reads), a damaged revision stamp, and the
// field's own reads (its text, SaveToStream) in the edit, old-value and
// filter states.
#include <sys/mman.h>

#include <atomic>
#include <fstream>
#include <new>

#include "db/components/ComponentExceptions.h"

#include "tests/db/components/dataset/DataSetFixture.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

using namespace platform::data;

std::string ReadAll(TStream& s, int64_t chunk) {
  std::string out;
  std::vector<char> buffer(static_cast<size_t>(chunk));
  for (;;) {
    const int64_t n = s.Read(buffer.data(), chunk);
    if (n == 0) break;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  return out;
}

TEST_F(DataSetTest, StreamsReadWriteSeekAndTruncate) {
  Fill(3);
  TTestDataSet& ds = Items();
  ds.Open();
  ds.Last();
  TField* memo = ds.FieldByName("Memo");
  {
    // Reading past the end gives what remains, then 0, without an error.
    auto s = ds.CreateBlobStream(memo, bmRead);
    EXPECT_EQ(s->Size(), 6);
    char buffer[4];
    EXPECT_EQ(s->Read(buffer, 4), 4);
    EXPECT_EQ(s->Read(buffer, 4), 2);
    EXPECT_EQ(std::string(buffer, 2), " 3");
    EXPECT_EQ(s->Read(buffer, 4), 0);
    // Seeking from the end with offset 0 gives the size; past the end reads nothing.
    EXPECT_EQ(s->Seek(0, TSeekOrigin::soEnd), 6);
    EXPECT_EQ(s->Seek(10, TSeekOrigin::soCurrent), 16);
    EXPECT_EQ(s->Read(buffer, 4), 0);
    EXPECT_EQ(s->Seek(-2, TSeekOrigin::soEnd), 4);
    EXPECT_EQ(s->Read(buffer, 4), 2);
    // A read stream writes nothing outside an edit.
    EXPECT_THROW(ds.CreateBlobStream(memo, bmWrite), EDatabaseError);
  }
  ds.Edit();
  {
    // Write mode empties the value until written.
    auto s = ds.CreateBlobStream(memo, bmWrite);
    EXPECT_EQ(s->Size(), 0);
  }
  EXPECT_EQ(Memo(ds), "");
  {
    auto s = ds.CreateBlobStream(memo, bmReadWrite);
    s->WriteString("hello world");
    s->SetPosition(3);
    static_cast<TOstrelBlobStream&>(*s).Truncate();
    EXPECT_EQ(s->Size(), 3);
    // A position past 32 bits reads nothing and refuses writes.
    s->SetPosition(int64_t{5} << 30);
    char c = 0;
    EXPECT_EQ(s->Read(&c, 1), 0);
    EXPECT_EQ(CodeOf([&] { s->Write("x", 1); }), OSTREL_BLOBLIMIT);
    EXPECT_EQ(s->Size(), 3);
  }
  // The field is modified and the blob stays open: a new stream reads what was written.
  EXPECT_TRUE(static_cast<TBlobField*>(memo)->Modified());
  {
    auto s = ds.CreateBlobStream(memo, bmRead);
    EXPECT_EQ(ReadAll(*s, 2), "hel");
  }
  ds.Post();
  EXPECT_FALSE(static_cast<TBlobField*>(memo)->Modified());
  EXPECT_TRUE(ds.Cursor()->OpenBlobs().empty());
  ds.Close();
  ds.Open();
  ds.Last();
  EXPECT_EQ(Memo(ds), "hel");
}

TEST_F(DataSetTest, AMemoWrittenThroughAStreamSurvivesAReopen) {
  Fill(1);
  std::string big(100000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i * 7 % 26);
  TTestDataSet& ds = Items();
  ds.Open();
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(2);
  {
    auto s = ds.CreateBlobStream(ds.FieldByName("Memo"), bmWrite);
    for (size_t at = 0; at < big.size(); at += 30000) s->WriteString(big.substr(at, 30000));
  }
  ds.Post();
  EXPECT_TRUE(ds.Cursor()->OpenBlobs().empty());
  ds.Close();
  TTestDataSet& again = Items();
  again.Open();
  again.Last();
  ASSERT_EQ(Id(again), 2);
  auto s = again.CreateBlobStream(again.FieldByName("Memo"), bmRead);
  EXPECT_EQ(ReadAll(*s, 4096), big);
  std::vector<uint8_t> data;
  EXPECT_EQ(again.GetBlobFieldData(fMemo, data), static_cast<int>(big.size()));
  EXPECT_EQ(data.size(), big.size() + big.size() / 4);
  EXPECT_EQ(std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(big.size())), big);
}

TEST_F(DataSetTest, StreamsWithoutARecordOrAfterCloseDoNothing) {
  TTestDataSet& ds = Items();
  ds.Open();
  // No current record: nothing to bind to.
  auto empty = ds.CreateBlobStream(ds.FieldByName("Memo"), bmRead);
  char c = 0;
  EXPECT_EQ(empty->Read(&c, 1), 0);
  EXPECT_EQ(empty->Size(), 0);
  ds.Close();
  Fill(3);
  ds.Open();
  ds.Last();
  auto live = ds.CreateBlobStream(ds.FieldByName("Memo"), bmRead);
  EXPECT_EQ(live->Size(), 6);
  // A stream whose record buffer is rebuilt (another index) lets go of it.
  auto rebuilt = ds.CreateBlobStream(ds.FieldByName("Memo"), bmRead);
  ds.SelectIndex("ByName");
  EXPECT_FALSE(static_cast<TOstrelBlobStream&>(*rebuilt).Opened());
  EXPECT_TRUE(ds.Cursor()->OpenBlobs().empty());
  EXPECT_EQ(rebuilt->Read(&c, 1), 0);
  rebuilt.reset();
  ds.SelectIndex("");
  ds.Last();
  live = ds.CreateBlobStream(ds.FieldByName("Memo"), bmRead);
  EXPECT_EQ(live->Size(), 6);
  ds.Close();
  // The dataset detached both; they read nothing and write nothing.
  EXPECT_EQ(live->Read(&c, 1), 0);
  EXPECT_EQ(live->Write("x", 1), 0);
  EXPECT_EQ(live->Size(), 0);
  live.reset();
  empty.reset();
}

TEST_F(DataSetTest, ARewrittenMemoIsReadAfterOneRefresh) {
  Fill(3);
  TTestDataSet& mine = Items();
  TTestDataSet& theirs = Items(B());
  mine.Open();
  theirs.Open();
  mine.Last();
  theirs.Last();
  ASSERT_EQ(Memo(mine), "memo 3");
  theirs.Edit();
  theirs.FieldByName("Memo")->SetAsString("rewritten by the other workstation");
  theirs.Post();
  std::vector<uint8_t> data;
  const int size = mine.GetBlobFieldData(fMemo, data);
  EXPECT_EQ(std::string(data.begin(), data.begin() + size), "rewritten by the other workstation");
  theirs.Edit();
  theirs.FieldByName("Memo")->SetAsString("and again");
  theirs.Post();
  auto s = mine.CreateBlobStream(mine.FieldByName("Memo"), bmRead);
  EXPECT_EQ(ReadAll(*s, 100), "and again");
}

TEST_F(DataSetTest, ADamagedRevisionStampRaisesNamingTheFieldWithoutLooping) {
  Fill(3);
  // Find record 3's memo revision in the data file and change it.
  {
    auto c = OpenCursor(*a_->dir, "Items", false);
    const uint16_t nameOffset = c->FieldDescs()[fName - 1].Offset();
    const uint16_t memoOffset = c->FieldDescs()[fMemo - 1].Offset();
    c->CloseCursor();
    // Damage from outside the engine moves no change counter: the table must
    // not stay open idle across it.
    a_->dir->ForgetIdleTables();
    const std::string path = Path("Items.DAT");
    std::string bytes = FileBytes(path);
    const std::string name = "Name" + std::to_string(1000 + (3 * 7919) % 1000);
    const size_t at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    const size_t record = at - nameOffset - 1;
    bytes[record + memoOffset + 5] = static_cast<char>(bytes[record + memoOffset + 5] ^ 0x5A);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  TTestDataSet& ds = Items();
  ds.Open();
  ds.Last();
  ASSERT_EQ(Id(ds), 3);
  std::vector<uint8_t> data;
  TRaised raised = Raised([&] { ds.GetBlobFieldData(fMemo, data); });
  EXPECT_EQ(raised.code, OSTREL_KEYORRECDELETED);
  EXPECT_EQ(raised.field, "Memo");
  raised = Raised([&] { ds.CreateBlobStream(ds.FieldByName("Memo"), bmRead); });
  EXPECT_EQ(raised.code, OSTREL_KEYORRECDELETED);
  EXPECT_EQ(raised.field, "Memo");
  EXPECT_TRUE(ds.Cursor()->OpenBlobs().empty());
}

TEST_F(DataSetTest, AFailingChangeNoticeOfAStreamGoesToTheExceptionHandler) {
  Fill(1);
  std::vector<std::string> handled;
  TComponentExceptionHandler previous = SetComponentExceptionHandler(
      [&](std::exception_ptr e) { handled.push_back(ComponentExceptionMessage(e)); });
  TTestDataSet& ds = Items();
  ds.Open();
  ds.FieldByName("Memo")->SetOnChange([](TField*) { throw EDatabaseError("change refused"); });
  ds.Edit();
  {
    auto s = ds.CreateBlobStream(ds.FieldByName("Memo"), bmWrite);
    s->WriteString("text");
  }
  SetComponentExceptionHandler(previous);
  EXPECT_EQ(handled, (std::vector<std::string>{"change refused"}));
  EXPECT_EQ(Memo(ds), "text");
  ds.Post();
}

// A value of `size` bytes that differs from every other size's.
std::string Sized(size_t size, char base = 'a') {
  std::string value(size, '\0');
  for (size_t i = 0; i < size; ++i) value[i] = static_cast<char>(base + (i * 7 + size) % 26);
  return value;
}

// Blocks hold 494 bytes of a value: the sizes around one and two blocks'
// worth, and a long chain. The field's text, SaveToStream (at the target's
// position), the whole-value read and a stream give the same bytes, from
// the edit not yet posted, from the cache and from the file, and leave
// nothing open.
TEST_F(DataSetTest, TheFieldsOwnReadsGiveTheWholeValueAtEveryBlockBoundary) {
  Fill(1);
  TTestDataSet& ds = Items();
  ds.Open();
  TBlobField* memo = nullptr;
  const auto same = [&](const std::string& value, const char* where) {
    SCOPED_TRACE(where);
    memo = static_cast<TBlobField*>(ds.FieldByName("Memo"));
    EXPECT_EQ(memo->AsString(), value);
    TMemoryStream saved;
    saved.WriteString("head:");
    memo->SaveToStream(saved);
    EXPECT_EQ(saved.Bytes(), "head:" + value);
    std::vector<uint8_t> data;
    ASSERT_EQ(ds.GetBlobFieldData(fMemo, data), static_cast<int>(value.size()));
    EXPECT_EQ(std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(value.size())), value);
    auto s = ds.CreateBlobStream(memo, bmRead);
    EXPECT_EQ(s->ReadAll(), value);
  };
  std::string previous;
  for (const size_t size : {size_t{100000}, size_t{0}, size_t{1}, size_t{492}, size_t{493}, size_t{494},
                            size_t{495}, size_t{988}, size_t{989}, size_t{70000}}) {
    SCOPED_TRACE(size);
    const std::string value = Sized(size);
    ds.Edit();
    ds.FieldByName("Memo")->SetAsString(value);
    same(value, "the edit, not yet posted");
    const TVariant old = memo->OldValue();
    EXPECT_EQ(old.IsNull() ? std::string() : old.AsString(), previous);
    previous = value;
    ds.Post();
    EXPECT_TRUE(ds.Cursor()->OpenBlobs().empty());
    same(value, "posted");
    ds.Close();
    a_->dir->ForgetIdleTables();
    ds.Open();
    same(value, "reopened");
    EXPECT_TRUE(ds.Cursor()->OpenBlobs().empty());
  }
}

// In the old-value state the field reads the value as it was before the
// edit, in the filter state the record being filtered, whatever the edit
// buffer holds; a cancelled edit reads the stored value again.
TEST_F(DataSetTest, OldValuesAndFiltersReadTheirOwnRecordsMemo) {
  Fill(6);
  TTestDataSet& ds = Items();
  ds.Open();
  ds.Last();
  auto* memo = static_cast<TBlobField*>(ds.FieldByName("Memo"));
  ASSERT_EQ(memo->AsString(), "memo 6");
  ds.Edit();
  memo->SetAsString(Sized(3000));
  EXPECT_EQ(memo->AsString(), Sized(3000));
  EXPECT_EQ(memo->OldValue().AsString(), "memo 6");
  EXPECT_EQ(memo->AsString(), Sized(3000)) << "the old value's read left the edit's open value as it was";
  ds.Cancel();
  EXPECT_EQ(memo->AsString(), "memo 6");
  EXPECT_TRUE(ds.Cursor()->OpenBlobs().empty());
  ds.Close();

  std::vector<std::string> seen;
  ds.SetOnFilterRecordValue([&](TDataSet* filtered, bool& accept) {
    seen.push_back(filtered->FieldByName("Memo")->AsString());
    accept = seen.back() == "memo 3";
  });
  ds.SetFilteredValue(true);
  ds.Open();
  EXPECT_EQ(Scan(ds), (std::vector<int>{3}));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "memo 6"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), ""), seen.end());
  EXPECT_TRUE(ds.Cursor()->OpenBlobs().empty());
}

// Another workstation (a second process) rewrites a memo of many blocks
// over its own blocks. Between reads: each read gives the new version, by
// every way of reading. While this one reads: a read gives one whole
// version or fails as a changed record, never the head of one version with
// the tail of another.
TEST_F(DataSetTest, AMemoAnotherProcessRewritesReadsAsOneWholeVersion) {
  const auto version = [](int n) { return Sized(20000 + static_cast<size_t>(n % 3) * 1500, n % 2 ? 'A' : 'a'); };
  Fill(1);
  {
    TTestDataSet& first = Items();
    first.Open();
    first.Edit();
    first.FieldByName("Memo")->SetAsString(version(0));
    first.Post();
    first.Close();
  }
  void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* done = new (shared) std::atomic<int>(0);
  // Both wait for each other's locks as in real use.
  const auto patient = [](TDataSession& session) {
    session.SetLockRetryCount(100);
    session.SetLockWaitTime(2);
    session.SetLockSleep({});
  };
  mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
    TStation theirs(folder_);
    patient(theirs.session);
    TTestDataSet ds(*theirs.dir, "Items");
    ds.Open();
    const auto rewrite = [&](int n) {
      ds.Edit();
      ds.FieldByName("Memo")->SetAsString(version(n));
      ds.Post();
    };
    int n = 1;
    for (char c = parent.Receive(); c == 'w'; c = parent.Receive()) {
      rewrite(n++);
      parent.Send('k');
    }
    // Racing: rewrites until this many succeeded (one refused by the
    // reader's lock is tried again).
    for (int written = 0; written < 60;) {
      try {
        rewrite(n++);
        ++written;
      } catch (const std::exception&) {
        ds.Cancel();
      }
    }
    done->store(1);
    return 0;
  });

  patient(a_->session);
  TTestDataSet& ds = Items();
  ds.Open();
  auto* memo = static_cast<TBlobField*>(ds.FieldByName("Memo"));
  ASSERT_EQ(memo->AsString(), version(0));
  for (int n = 1; n <= 4; ++n) {
    ASSERT_TRUE(child.Send('w'));
    ASSERT_EQ(child.Receive(), 'k');
    const std::string expected = version(n);
    switch (n % 4) {
      case 0:
        EXPECT_EQ(memo->AsString(), expected);
        break;
      case 1: {
        TMemoryStream saved;
        memo->SaveToStream(saved);
        EXPECT_EQ(saved.Bytes(), expected);
        break;
      }
      case 2: {
        std::vector<uint8_t> data;
        const int size = ds.GetBlobFieldData(fMemo, data);
        EXPECT_EQ(std::string(data.begin(), data.begin() + size), expected);
        break;
      }
      default: {
        auto s = ds.CreateBlobStream(memo, bmRead);
        EXPECT_EQ(s->ReadAll(), expected);
      }
    }
  }
  ASSERT_TRUE(child.Send('r'));
  int whole = 0;
  for (int reads = 0; (done->load() == 0 || reads < 20) && reads < 100000; ++reads) {
    std::string value;
    try {
      value = reads % 2 == 0 ? memo->AsString() : ds.CreateBlobStream(memo, bmRead)->ReadAll();
    } catch (const std::exception&) {
      continue;  // a record changed too often or a lock not had: no value, no mix
    }
    bool known = false;
    for (int n = 0; n < 6 && !known; ++n) known = value == version(n);
    EXPECT_TRUE(known) << "read " << reads << ": " << value.size() << " bytes starting " << value.substr(0, 8);
    if (!known) break;
    ++whole;
  }
  EXPECT_GT(whole, 0);
  EXPECT_EQ(child.Wait(), 0);
  ::munmap(shared, sizeof(std::atomic<int>));
}

}  // namespace
}  // namespace ostrel::test
