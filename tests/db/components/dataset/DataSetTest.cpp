// The dataset over a cursor: field definitions, navigation in natural and
// index order and in a range, record numbers, bookmarks, reads of an empty
// dataset, read failures, and block reads.
#include <climits>

#include "tests/support/FaultInjectingFile.h"
#include "db/storage/FileList.h"
#include "platform/data/DataSource.h"
#include "tests/db/components/dataset/DataSetFixture.h"

namespace ostrel::test {
namespace {

using namespace platform::data;

TEST_F(DataSetTest, FieldDefinitionsFollowTheTypeTable) {
  struct Case {
    const char* name;
    TFieldTypeCode type;
    uint8_t subType, size, decimals;
    TFieldType expected;
    int size_, precision;
  };
  // Each case gives an engine type, subtype, size and decimals, and the definition the dataset
  // must derive from them. An unknown blob subtype such as 23 falls back to ftBlob. The BCD case
  // reports its 4 decimals as Size and a precision of 32 despite the engine size of 20.
  const Case cases[] = {
      {"S", fldString, 0, 12, 0, ftString, 12, 0},
      {"FC", fldString, fsubFixed, 5, 0, ftFixedChar, 5, 0},
      {"D", fldDate, 0, 0, 0, ftDate, 0, 0},
      {"B", fldBlob, 0, 0, 0, ftBlob, 0, 0},
      {"M", fldBlob, fsubMemo, 0, 0, ftMemo, 0, 0},
      {"FM", fldBlob, fsubFmtMemo, 0, 0, ftFmtMemo, 0, 0},
      {"G", fldBlob, fsubGraphic, 0, 0, ftGraphic, 0, 0},
      {"TB", fldBlob, fsubTypedBinary, 0, 0, ftTypedBinary, 0, 0},
      {"B23", fldBlob, 23, 0, 0, ftBlob, 0, 0},
      {"Bo", fldBoolean, 0, 0, 0, ftBoolean, 0, 0},
      {"Sm", fldSmallInt, 0, 0, 0, ftSmallint, 0, 0},
      {"I", fldInteger, 0, 0, 0, ftInteger, 0, 0},
      {"A", fldInteger, fsubAutoInc, 0, 0, ftAutoInc, 0, 0},
      {"Fl", fldFloat, 0, 0, 0, ftFloat, 0, 0},
      {"C", fldFloat, fsubMoney, 0, 0, ftCurrency, 0, 0},
      {"N", fldBcd, 0, 20, 4, ftBCD, 4, 32},
      {"By", fldBytes, 0, 8, 0, ftBytes, 8, 0},
      {"T", fldTime, 0, 0, 0, ftTime, 0, 0},
      {"TS", fldTimeStamp, 0, 0, 0, ftDateTime, 0, 0},
      {"W", fldWord, 0, 0, 0, ftWord, 0, 0},
      {"VB", fldVarBytes, 0, 30, 0, ftVarBytes, 30, 0},
      {"L", fldLargeInt, 0, 0, 0, ftLargeint, 0, 0},
      {"U", 13, 0, 0, 0, ftUnknown, 0, 0},  // no data type: no definition
  };
  std::vector<TFieldDesc> descs;
  for (const Case& k : cases) {
    TFieldDesc d = Field(k.name, k.type, k.size, k.subType);
    d.SetDecimals(k.decimals);
    // Only the date field is marked required, so the check below shows Required being carried over
    // field by field.
    d.SetRequired(k.type == fldDate);
    descs.push_back(d);
  }
  NumberFields(descs);
  TTestDataSet& ds = Items();
  // OnCursor swaps the table's own field list for these descriptions, and FieldDefs().Update reads
  // them without leaving the dataset open, as the next line asserts.
  ds.OnCursor = [&](TDataCursor& c) { c.SetFieldDescs(descs); };
  ds.FieldDefs().Update();
  ASSERT_FALSE(ds.Active());
  // Type 13 produces no definition, so there is one fewer definition than cases, and the loop
  // stops before that last case.
  ASSERT_EQ(ds.FieldDefs().Count(), static_cast<int>(std::size(cases)) - 1);
  for (size_t i = 0; i + 1 < std::size(cases); ++i) {
    const TFieldDef& def = ds.FieldDefs()[static_cast<int>(i)];
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(def.Name, cases[i].name);
    EXPECT_EQ(def.DataType, cases[i].expected);
    EXPECT_EQ(def.Size, cases[i].size_);
    EXPECT_EQ(def.Precision, cases[i].precision);
    // The dropped case is last, so field numbers still run 1..N with no gap.
    EXPECT_EQ(def.FieldNo, static_cast<int>(i) + 1);
    EXPECT_EQ(def.Required, cases[i].type == fldDate);
  }
}

TEST_F(DataSetTest, CollidingNamesGetSuffixesAndHiddenColumnsNoDefinition) {
  // The names collide case-insensitively. The second Total becomes Total_1, so TOTAL finds TOTAL_1
  // taken and becomes TOTAL_2, and the real Total_1 then becomes Total_1_1. The hidden Count gets
  // no definition, which is why field number 3 is missing below.
  std::vector<TFieldDesc> descs = {Field("Total", fldInteger), Field("Total", fldInteger),
                                   Field("Count", fldInteger), Field("TOTAL", fldString, 4),
                                   Field("Total_1", fldInteger)};
  descs[2].Data()[TFieldDesc::kHidden] = 1;
  NumberFields(descs);
  TTestDataSet& ds = Items();
  ds.OnCursor = [&](TDataCursor& c) { c.SetFieldDescs(descs); };
  ds.FieldDefs().Update();
  std::vector<std::string> names;
  std::vector<int> numbers;
  for (int i = 0; i < ds.FieldDefs().Count(); ++i) {
    names.push_back(ds.FieldDefs()[i].Name);
    numbers.push_back(ds.FieldDefs()[i].FieldNo);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Total", "Total_1", "TOTAL_2", "Total_1_1"}));
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 4, 5}));
}

TEST_F(DataSetTest, OpensWithFieldsLayoutAndOrigins) {
  Fill(3);
  TTestDataSet& ds = Items();
  ds.Open();
  ASSERT_EQ(ds.FieldCount(), 5);
  // The memo and graphic subtypes produce the specialised field classes.
  EXPECT_NE(dynamic_cast<TMemoField*>(ds.FieldByName("Memo")), nullptr);
  EXPECT_NE(dynamic_cast<TGraphicField*>(ds.FieldByName("Pic")), nullptr);
  EXPECT_EQ(ds.FieldByName("Name")->Origin(), "Items.Name");
  EXPECT_TRUE(ds.IsSequenced());
  EXPECT_EQ(ds.EngineRecordSize(), ds.Cursor()->GetRecordSize());
  // Record image, record information (5 bytes), bookmark (the primary key: 5).
  EXPECT_EQ(ds.RecordBufferSize(), ds.EngineRecordSize() + 5 + 5);
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(Id(ds), 1);
  // ID 1's name is 1000 + 7919 % 1000 = 1919.
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Name1919");
  EXPECT_EQ(ds.FieldByName("Score")->AsInteger(), 10);
  EXPECT_TRUE(ds.CanModify());
  ds.Close();
  // Close drops the cursor together with the fields built from it.
  EXPECT_EQ(ds.Cursor(), nullptr);
  EXPECT_EQ(ds.FieldCount(), 0);
  // Descriptions become display labels while AutoDisplayLabels is set; natural
  // order is not sequenced.
  ds.OnCursor = [](TDataCursor& c) {
    std::vector<TFieldDesc> descs = c.FieldDescs();
    descs[fScore - 1].SetDescription("Points");
    c.SetFieldDescs(descs);
    // Switching to natural order on the cursor is what makes the dataset report itself unsequenced
    // below.
    c.SetIndexNo(kNaturalOrder);
  };
  ds.Open();
  EXPECT_FALSE(ds.IsSequenced());
  // The description only becomes the display name once AutoDisplayLabels is set, and a field
  // without a description keeps its own name.
  EXPECT_EQ(ds.FieldByName("Score")->DisplayName(), "Score");
  ds.SetAutoDisplayLabels(true);
  EXPECT_EQ(ds.FieldByName("Score")->DisplayName(), "Points");
  EXPECT_EQ(ds.FieldByName("Name")->DisplayName(), "Name");
}

TEST_F(DataSetTest, NavigatesAndNumbersRecordsInEveryOrderAndBufferCount) {
  Fill(25);
  {
    // Record 3 deleted and its slot taken by a new ID 100: natural order
    // differs from the primary index.
    TTestDataSet& ds = Items();
    ds.Open();
    // Record 3 is ID 3. The appended ID 100 reuses its slot in natural order (expected[2] is
    // checked below), and the name Name1500 falls inside the ByName range used later.
    ds.SetRecNoValue(3);
    ds.Delete();
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(100);
    ds.FieldByName("Name")->SetAsString("Name1500");
    ds.Post();
    ds.Close();
  }
  struct Case {
    const char* index;  // "*": natural order
    int buffers;
    bool range;
  };
  // Natural, primary and ByName order, each with one and with ten record buffers, plus a range on
  // the primary index and on ByName.
  for (const Case& k : {Case{"*", 1, false}, Case{"*", 10, false}, Case{"", 1, false}, Case{"", 10, false},
                        Case{"ByName", 1, false}, Case{"ByName", 10, false}, Case{"", 10, true},
                        Case{"ByName", 1, true}}) {
    SCOPED_TRACE(std::string(k.index) + " buffers " + std::to_string(k.buffers) + (k.range ? " range" : ""));
    const bool natural = std::string(k.index) == "*";
    TTestDataSet& ds = Items(natural ? "" : k.index);
    if (natural) ds.OnCursor = [](TDataCursor& c) { c.SetIndexNo(kNaturalOrder); };
    if (k.range) {
      ds.OnCursor = [&](TDataCursor& c) {
        c.SetIndexName(k.index);
        std::vector<uint8_t> lo(c.GetRecordSize()), hi(c.GetRecordSize());
        c.InitRecord(lo.data());
        c.InitRecord(hi.data());
        uint8_t v[kValueBufferSize] = {};
        if (std::string(k.index).empty()) {
          StoreValue<int32_t>(v, 5);
          c.SetFieldValue(fID, lo.data(), false, false, v);
          StoreValue<int32_t>(v, 14);
          c.SetFieldValue(fID, hi.data(), false, false, v);
        } else {
          // Nine bytes copy the eight characters and the terminating zero.
          std::memcpy(v, "Name1300", 9);
          c.SetFieldValue(fName, lo.data(), false, false, v);
          std::memcpy(v, "Name1700", 9);
          c.SetFieldValue(fName, hi.data(), false, false, v);
        }
        // The expected list below counts both bounds as inside, so the range is inclusive at each
        // end.
        c.SetRange(false, lo.data(), 1, hi.data(), 1);
      };
    }
    ds.Open();
    ds.UseBuffers(k.buffers);
    // The order the cursor itself visits.
    std::vector<int> expected;
    {
      // A second cursor without a range walks the same order, and filtering by the bounds gives
      // the reference order and count.
      auto c = OpenCursor(*a_->dir, "Items", false);
      if (natural) {
        c->SetIndexNo(kNaturalOrder);
      } else {
        c->SetIndexName(k.index);
      }
      std::vector<uint8_t> r(c->GetRecordSize());
      while (c->GetNextRecord(r.data()) == 0) {
        const int id = LoadValue<int32_t>(r.data() + c->FieldDescs()[0].Offset() + 1);
        const std::string name(reinterpret_cast<const char*>(r.data() + c->FieldDescs()[1].Offset() + 1));
        const bool inside = !k.range || (std::string(k.index).empty() ? id >= 5 && id <= 14
                                                                      : name >= "Name1300" && name <= "Name1700");
        if (inside) expected.push_back(id);
      }
    }
    ASSERT_EQ(ds.RecordCount(), static_cast<int>(expected.size()));
    std::vector<int> seen;
    std::vector<int> recNos;
    ds.First();
    EXPECT_TRUE(ds.Bof());
    while (!ds.Eof()) {
      seen.push_back(Id(ds));
      recNos.push_back(ds.RecNo());
      ds.Next();
    }
    EXPECT_EQ(seen, expected);
    if (natural) {
      EXPECT_EQ(expected[2], 100);
    }
    // Record numbers run 1..N in visit order, within a range too.
    for (size_t i = 0; i < recNos.size(); ++i) EXPECT_EQ(recNos[i], static_cast<int>(i) + 1);
    // Backwards from the end.
    std::vector<int> back;
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    while (!ds.Bof()) {
      back.push_back(Id(ds));
      ds.Prior();
    }
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, expected);
    // SetRecNo lands on the record with that number.
    for (int n : {static_cast<int>(expected.size()), 1, 7, 3}) {
      ds.SetRecNoValue(n);
      EXPECT_EQ(ds.RecNo(), n);
      EXPECT_EQ(Id(ds), expected[static_cast<size_t>(n - 1)]);
    }
    // From record 3 (the last jump), moving by two reports 2 steps and lands on record 5.
    EXPECT_EQ(ds.MoveBy(2), 2);
    EXPECT_EQ(ds.RecNo(), 5);
    EXPECT_EQ(Id(ds), expected[4]);
    ds.Close();
  }
}

TEST_F(DataSetTest, BookmarksReturnCompareAndNoticeDeletedRecords) {
  Fill(12);
  for (const char* index : {"", "ByName"}) {
    SCOPED_TRACE(index);
    TTestDataSet& ds = Items(index);
    ds.Open();
    ds.UseBuffers(10);
    ds.SetRecNoValue(4);
    const int fourth = Id(ds);
    TBookmark b4 = ds.GetBookmark();
    ds.SetRecNoValue(9);
    TBookmark b9 = ds.GetBookmark();
    const int ninth = Id(ds);
    ASSERT_FALSE(b4.empty());
    EXPECT_EQ(ds.CompareBookmarks(b4, b9), -1);
    EXPECT_EQ(ds.CompareBookmarks(b9, b4), 1);
    EXPECT_EQ(ds.CompareBookmarks(b4, b4), 0);
    // Two empty bookmarks compare equal, and an empty one sorts after any valid bookmark.
    EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);
    EXPECT_EQ(ds.CompareBookmarks(b4, {}), -1);
    EXPECT_EQ(ds.CompareBookmarks({}, b4), 1);
    ds.GotoBookmark(b4);
    EXPECT_EQ(Id(ds), fourth);
    EXPECT_TRUE(ds.BookmarkValid(b9));
    // Deleted, the ninth record's bookmark names nothing.
    ds.GotoBookmark(b9);
    ASSERT_EQ(Id(ds), ninth);
    ds.Delete();
    EXPECT_FALSE(ds.BookmarkValid(b9));
    EXPECT_TRUE(ds.BookmarkValid(b4));
    EXPECT_EQ(ds.RecordCount(), std::string(index).empty() ? 11 : 10);
    ds.Close();
  }
}

TEST_F(DataSetTest, AnEmptyDatasetReadsNullAndAnswersEofWithoutRaising) {
  TTestDataSet& ds = Items();
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  // With no records there is no active buffer, yet the field reads below return null or empty
  // instead of raising.
  EXPECT_EQ(ds.GetActiveRecordBuffer(), nullptr);
  EXPECT_TRUE(ds.FieldByName("ID")->IsNull());
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "");
  EXPECT_TRUE(ds.FieldByName("ID")->Value().IsNull());
  EXPECT_EQ(ds.RecNo(), 0);
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_EQ(Memo(ds), "");
  std::vector<uint8_t> blob;
  EXPECT_EQ(ds.GetBlobFieldData(fMemo, blob), 0);
  // At the end of a table with records, reading on answers EOF quietly.
  ds.Close();
  Fill(2);
  ds.Open();
  ds.Last();
  std::vector<uint8_t> spare(static_cast<size_t>(ds.RecordBufferSize()));
  // A second read past the end answers grEOF again rather than raising.
  EXPECT_EQ(ds.GetRecord(spare.data(), gmNext, true), grEOF);
  EXPECT_EQ(ds.GetRecord(spare.data(), gmNext, true), grEOF);
  ds.First();
  EXPECT_EQ(ds.GetRecord(spare.data(), gmPrior, true), grBOF);
}

TEST_F(DataSetTest, AReadFailureDuringNextRaisesAnEngineErrorNamingTheTable) {
  Fill(3000);
  // The filled table stays open while idle: the faulty files must be opened afresh.
  a_->dir->ForgetIdleTables();
  auto plan = std::make_shared<TFaultPlan>();
  plan->NameFilter = ".DAT";
  TFileList::Global().SetFileFactory(MakeFaultInjectingFactory(plan));
  // The destructor puts the default file factory back on every exit from the test, failed
  // assertions included.
  struct TRestore {
    ~TRestore() { TFileList::Global().SetFileFactory({}); }
  } restore;
  TTestDataSet& ds = Items();
  ds.Open();
  ds.Next();
  {
    std::lock_guard lock(plan->Mutex);
    // The next read fails, and Sticky makes every read after it fail too. The plan is changed
    // under its mutex because the faulty files use it.
    plan->FailReadAt = plan->Reads + 1;
    plan->Sticky = true;
  }
  // Reads fail from now on: the scan ends in an engine error of the table,
  // and so does every later read.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      while (!ds.Eof()) ds.Next();
      FAIL() << "no error";
    } catch (const EOstrelEngineError& e) {
      EXPECT_NE(e.ErrorCode, OSTREL_NONE);
      EXPECT_EQ(e.ErrorTable, "Items");
    }
  }
  EXPECT_GT(plan->FailedReads, 0u);
}

// A dataset with one calculated field (Score * 2) for block reads.
struct TCalcItems {
  explicit TCalcItems(TTestDataSet& ds) {
    double_ = new TIntegerField(&ds);
    double_->SetFieldName("Double");
    double_->SetFieldKind(fkCalculated);
    double_->SetDataSet(&ds);
    // The calculated field must be filled on block reads just as it is on ordinary reads.
    ds.SetOnCalcFields([](TDataSet* d) {
      d->FieldByName("Double")->SetAsInteger(d->FieldByName("Score")->AsInteger() * 2);
    });
  }
  TIntegerField* double_;
};

TEST_F(DataSetTest, BlockReadsVisitWhatNextVisits) {
  Fill(23);
  for (const char* index : {"", "ByName"}) {
    // Size 1 reads one record per block, 7 and 10 do not divide the 22 records visited, and 23
    // exceeds them. In the two largest sizes, size times record size passes INT_MAX.
    for (int size : {1, 7, 10, 23, 1000000000, INT_MAX}) {
      SCOPED_TRACE(std::string(index) + " block " + std::to_string(size));
      TTestDataSet& ds = Items(index);
      TCalcItems calc(ds);
      // Persistent fields are declared for every column so the calculated Double sits beside them.
      // Name gets the table's size of 20.
      for (const char* name : {"ID", "Name", "Score", "Memo", "Pic"}) {
        TField* f = CreateFieldForType(name == std::string("Name")   ? ftString
                                       : name == std::string("Memo") ? ftMemo
                                       : name == std::string("Pic")  ? ftGraphic
                                                                     : ftInteger,
                                       &ds);
        if (std::string(name) == "Name") f->SetSize(20);
        f->SetFieldName(name);
        f->SetDataSet(&ds);
      }
      ds.Open();
      struct Row {
        int id, doubled;
        std::string name;
        bool operator==(const Row&) const = default;
      };
      std::vector<Row> expected;
      ds.First();
      // The reference scan skips ID-order's first record too, giving 22 rows that start mid-table.
      ds.Next();  // the block starts at the current record
      while (!ds.Eof()) {
        expected.push_back({Id(ds), ds.FieldByName("Double")->AsInteger(), ds.FieldByName("Name")->AsString()});
        ds.Next();
      }
      ds.First();
      ds.Next();
      ds.SetBlockReadSize(size);
      EXPECT_EQ(ds.State(), dsBlockRead);
      std::vector<Row> seen;
      while (!ds.Eof()) {
        seen.push_back({Id(ds), ds.FieldByName("Double")->AsInteger(), ds.FieldByName("Name")->AsString()});
        ds.Next();
        // Stops a runaway scan: 30 is above the 22 rows expected.
        ASSERT_LE(seen.size(), 30u);
      }
      EXPECT_EQ(seen, expected);
      // Past the 32-bit range (the largest integer too) the block takes 64 KB.
      const int64_t bytes = int64_t{size} * ds.EngineRecordSize();
      // The block holds size records unless size times record size passes INT_MAX, in which case
      // it holds 65536 / record size.
      EXPECT_EQ(ds.BlockCapacity(), bytes > INT_MAX ? 65536 / ds.EngineRecordSize() : size);
      ds.SetBlockReadSize(0);
      EXPECT_EQ(ds.State(), dsBrowse);
      // Ending the block read leaves the dataset on the last record read.
      EXPECT_EQ(Id(ds), expected.back().id);
      ds.Close();
    }
  }
}

TEST_F(DataSetTest, EndingABlockReadMidwayShowsTheRecordReached) {
  Fill(20);
  TTestDataSet& ds = Items();
  ds.Open();
  ds.SetBlockReadSize(7);
  // Nine steps from ID 1 reach ID 10.
  for (int i = 0; i < 9; ++i) ds.Next();
  EXPECT_EQ(Id(ds), 10);
  // A new size starts its block at the record shown.
  ds.SetBlockReadSize(3);
  EXPECT_EQ(Id(ds), 10);
  ds.Next();
  ds.Next();
  ds.Next();
  ds.Next();
  EXPECT_EQ(Id(ds), 14);
  ds.SetBlockReadSize(5);
  ds.SetBlockReadSize(9);
  EXPECT_EQ(Id(ds), 14);
  for (int i = 0; i < 4; ++i) ds.Next();
  EXPECT_EQ(Id(ds), 18);
  // Four steps from ID 18 run past ID 20, so Eof is set while ID 20 stays shown.
  for (int i = 0; i < 4; ++i) ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Id(ds), 20);
  ds.SetBlockReadSize(0);
  EXPECT_EQ(Id(ds), 20);
  // Block reading starts at ID 9. After one step the block is ended on ID 10, and an ordinary Next
  // continues from there to 11.
  ds.SetRecNoValue(9);
  ds.SetBlockReadSize(7);
  ds.Next();
  EXPECT_EQ(Id(ds), 10);
  ds.SetBlockReadSize(0);
  EXPECT_EQ(Id(ds), 10);
  ds.Next();
  EXPECT_EQ(Id(ds), 11);
  // With more than one buffer a block read is not taken.
  ds.UseBuffers(5);
  // With five buffers the request is ignored: the state stays browse and the size reads back 0.
  ds.SetBlockReadSize(7);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.BlockReadSize(), 0);
}

TEST_F(DataSetTest, FlushCursorBuffersNeedsAnOpenDataset) {
  Fill(2);
  TTestDataSet& ds = Items();
  // On a closed dataset the flush raises EDatabaseError.
  EXPECT_THROW(ds.FlushCursorBuffers(), EDatabaseError);
  ds.Exclusive = true;
  ds.Open();
  ds.Edit();
  ds.FieldByName("Score")->SetAsInteger(77);
  ds.Post();
  ds.FlushCursorBuffers();
  ds.Close();
  ds.Open();
  // After the flush the reopened dataset reads the posted 77 from the table.
  EXPECT_EQ(ds.FieldByName("Score")->AsInteger(), 77);
}

}  // namespace
}  // namespace ostrel::test
