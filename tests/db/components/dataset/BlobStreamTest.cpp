// Blob streams and whole-blob reads: positions and ends, write mode, limits,
// streams that outlive the dataset's open state, values another workstation
// rewrote, and a damaged revision stamp.
#include <fstream>

#include "db/components/ComponentExceptions.h"

#include "tests/db/components/dataset/DataSetFixture.h"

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

}  // namespace
}  // namespace ostrel::test
