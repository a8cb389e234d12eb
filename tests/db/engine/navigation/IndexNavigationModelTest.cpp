// Random positioning, searches, ranges and moves in index order, checked
// step by step against a sorted vector of the same rows: ordinals, record
// numbers, counts and the BOF/EOF flags, on unique and non-unique,
// ascending and descending indexes of tables with and without a locale.
#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "db/storage/Locale.h"
#include "tests/db/engine/navigation/NavigationFixture.h"

namespace ostrel::navtest {
namespace {

struct TConfig {
  const char* Name;
  bool Unique;
  bool Descending;
  uint16_t Language;
  // Searches count the ordinal on their way down (as a dataset's cursor does).
  bool CountOnSearch = false;
};

std::ostream& operator<<(std::ostream& os, const TConfig& c) {
  return os << c.Name;
}

// Long enough that a few hundred keys need a three-level tree.
constexpr uint8_t kNameSize = 120;
constexpr uint32_t kNameKeyText = kNameSize + 1;
constexpr int kRows = 1200;

struct TRow {
  std::string Name;
  int32_t AutoInc = 0;
  uint32_t Record = 0;
};

// The rows in index order, the range as a slice of them, and where the
// cursor should stand.
class TModel {
 public:
  explicit TModel(const TConfig& config) : config_(config) {}

  int CmpName(const std::string& a, const std::string& b) const {
    if (config_.Language == 0) {
      const int c = a.compare(b);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return LocaleCompareStr(config_.Language, 0, a.c_str(), false, 0, b.c_str());
  }
  // Names in the index's order.
  int IdxCmpName(const std::string& a, const std::string& b) const {
    return config_.Descending ? -CmpName(a, b) : CmpName(a, b);
  }
  int IdxCmpRow(const TRow& x, const TRow& y) const {
    int c = CmpName(x.Name, y.Name);
    if (c == 0 && !config_.Unique) c = x.AutoInc < y.AutoInc ? -1 : (x.AutoInc > y.AutoInc ? 1 : 0);
    return config_.Descending ? -c : c;
  }
  void Sort() {
    std::sort(Rows.begin(), Rows.end(), [&](const TRow& x, const TRow& y) { return IdxCmpRow(x, y) < 0; });
    Begin = 0;
    End = static_cast<int>(Rows.size());
  }
  int Count() const { return End - Begin; }
  void SetEmpty() {
    Index = -1;
    Bof = Eof = true;
  }
  void StandAt(int i, bool bof = false, bool eof = false) {
    Index = i;
    Bof = bof;
    Eof = eof;
  }
  // The first row of the range for which `pred` holds, or -1.
  template <class Pred>
  int FirstWhere(Pred&& pred) const {
    for (int i = Begin; i < End; ++i) {
      if (pred(Rows[i])) return i;
    }
    return -1;
  }
  // Where a nearest search lands: the first row of the range not below the
  // key, else the last row (a search never leaves EOF behind).
  template <class NotBelow>
  void Nearest(NotBelow&& notBelow) {
    if (Count() == 0) return SetEmpty();
    const int i = FirstWhere(notBelow);
    StandAt(i >= 0 ? i : End - 1);
  }
  // After a range change: back to the row the cursor stood on or the next
  // one (the last when none follows); a crack is kept next to that row,
  // which the cursor still names. An empty cursor had no row: it starts
  // again before the first.
  void Reposition(const TRow* old, bool wasBof, bool wasEof) {
    if (Count() == 0) return SetEmpty();
    if (old == nullptr) return StandAt(Begin, true, false);
    int i = FirstWhere([&](const TRow& r) { return IdxCmpRow(r, *old) >= 0; });
    if (i < 0) i = End - 1;
    StandAt(i, wasBof, wasEof && !wasBof);
  }
  void Move(int n) {
    if (Count() == 0) return SetEmpty();
    int target = Index < 0 ? (n > 0 ? Begin - 1 + n : End + n) : Index + n;
    if (target >= End) return StandAt(End - 1, false, true);
    if (target < Begin) return StandAt(Begin, true, false);
    StandAt(target);
  }

  const TConfig& config_;
  std::vector<TRow> Rows;
  int Begin = 0;
  int End = 0;
  int Index = -1;
  bool Bof = true;
  bool Eof = true;
};

class IndexNavigationModel : public NavigationTest, public ::testing::WithParamInterface<TConfig> {
 protected:
  void Load() {
    const TConfig& config = GetParam();
    TTableDefinition definition =
        Definition({Field("ID", fldInteger), Field("Name", fldString, kNameSize)}, config.Language);
    definition.Indexes.push_back(IndexOn(definition, "ByName", {2}, config.Unique, config.Descending));
    CreateTable("Items", definition);

    std::mt19937 rng(1234u + static_cast<unsigned>(config.Unique) * 7u +
                     static_cast<unsigned>(config.Descending) * 13u + config.Language);
    std::set<std::string> used;
    auto cursor = OpenForFill("Items");
    cursor->SetIndexName("ByName");
    for (int i = 1; i <= kRows; ++i) {
      std::string name;
      do {
        name = RandomName(rng);
      } while (config.Unique && !used.insert(name).second);
      TRow row;
      row.Name = name;
      row.Record = Append(*cursor, [&](uint8_t* image) {
        PutInt(*cursor, image, 1, i);
        PutText(*cursor, image, 2, name);
        row.AutoInc = LoadValue<int32_t>(image + TRecordImage::kAutoInc);
      });
      model_.Rows.push_back(row);
    }
    Flush(*cursor);
    cursor->CloseCursor();
    model_.Sort();
  }

  // Mixed case, so that byte order and the locale's order differ.
  static std::string RandomName(std::mt19937& rng) {
    static const char kLetters[] = "AaBbCc";
    std::string name(1 + rng() % 5, ' ');
    for (char& c : name) c = kLetters[rng() % 6];
    return name;
  }

  std::string PickName(std::mt19937& rng) {
    if (rng() % 10 < 7) return model_.Rows[rng() % model_.Rows.size()].Name;
    return RandomName(rng);
  }

  // A record buffer whose Name is `name`.
  std::vector<uint8_t> RecordWith(const std::string& name) {
    std::vector<uint8_t> record(cursor_->GetRecordSize(), 0);
    PutText(*cursor_, record.data(), 2, name);
    return record;
  }

  // The cursor's state against the model's.
  void Check(const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(cursor_->GetRecordCount(), model_.Count());
    ASSERT_EQ(cursor_->Bof(), model_.Bof);
    ASSERT_EQ(cursor_->Eof(), model_.Eof);
    if (model_.Index < 0) {
      ASSERT_EQ(cursor_->GetRecNo(), 0);
      ASSERT_EQ(cursor_->GetCurrentRecordNumber(), 0u);
      return;
    }
    ASSERT_EQ(cursor_->GetRecNo(), model_.Index - model_.Begin + 1);
    ASSERT_EQ(cursor_->GetCurrentRecordNumber(), model_.Rows[model_.Index].Record)
        << "expected name " << model_.Rows[model_.Index].Name;
    // The key the cursor keeps (its bookmark) is the row's key, byte for
    // byte: a search or step that left a byte of it unwritten shows here
    // (debug builds fill the searches' key buffers with a marker byte). A
    // remote cursor's bookmark is the server's token, not a key: the server's
    // own local cursor is checked by the local runs.
    if (cursor_->IsRemote()) return;
    const TRow& row = model_.Rows[model_.Index];
    std::vector<uint8_t> record = RecordWith(row.Name);
    StoreValue<int32_t>(record.data() + TRecordImage::kAutoInc, row.AutoInc);
    std::vector<uint8_t> key(kMaxKeySize);
    cursor_->BuildKey(record.data(), key.data());
    key.resize(cursor_->IndexKeySize());
    std::vector<uint8_t> bookmark;
    cursor_->GetBookmark(bookmark);
    ASSERT_EQ(bookmark, key) << "expected name " << row.Name;
  }

  // Walks the whole range both ways with the record reads.
  void CheckWalk() {
    std::vector<uint8_t> buffer(cursor_->GetRecordSize());
    cursor_->SetToBegin();
    std::vector<uint32_t> seen;
    while (cursor_->GetNextRecord(buffer.data()) == OSTREL_NONE)
      seen.push_back(LoadValue<uint32_t>(&buffer[1]));
    std::vector<uint32_t> want;
    for (int i = model_.Begin; i < model_.End; ++i) want.push_back(model_.Rows[i].Record);
    ASSERT_EQ(seen, want);
    if (model_.Count() == 0) {
      model_.SetEmpty();
    } else {
      model_.StandAt(model_.End - 1, false, true);
    }
    Check("after the forward walk");
    cursor_->SetToEnd();
    seen.clear();
    while (cursor_->GetPriorRecord(buffer.data()) == OSTREL_NONE)
      seen.push_back(LoadValue<uint32_t>(&buffer[1]));
    std::reverse(want.begin(), want.end());
    ASSERT_EQ(seen, want);
    if (model_.Count() > 0) model_.StandAt(model_.Begin, true, false);
    Check("after the backward walk");
    ASSERT_NO_FATAL_FAILURE(CheckKeyWalks());
  }

  // The keys of the range, a batch of `batch` at a time (one by one for 0).
  std::vector<std::vector<uint8_t>> WalkKeys(uint32_t batch) {
    const size_t keySize = cursor_->IndexKeySize();
    std::vector<uint8_t> keys(keySize * std::max<uint32_t>(batch, 1));
    std::vector<std::vector<uint8_t>> out;
    cursor_->SetToBegin();
    for (;;) {
      uint32_t count = batch;
      const uint16_t status = batch == 0 ? cursor_->GetNextKey(keys.data()) : cursor_->GetNextKeys(count, keys.data());
      if (status != OSTREL_NONE) {
        EXPECT_EQ(status, OSTREL_EOF);
        break;
      }
      if (batch == 0) count = 1;
      EXPECT_GE(count, 1u);
      for (uint32_t i = 0; i < count; ++i)
        out.emplace_back(keys.begin() + static_cast<std::ptrdiff_t>(i * keySize),
                         keys.begin() + static_cast<std::ptrdiff_t>((i + 1) * keySize));
    }
    return out;
  }

  // Key walks in batches give the keys of the one-by-one walk, one per row
  // of the range, and leave the cursor where that walk does.
  void CheckKeyWalks() {
    // Keys are read from the index file itself: local cursors only.
    if (cursor_->IsRemote()) return;
    const std::vector<std::vector<uint8_t>> single = WalkKeys(0);
    ASSERT_EQ(single.size(), static_cast<size_t>(model_.Count()));
    for (const uint32_t batch : {1u, 3u, 64u}) {
      SCOPED_TRACE("batch " + std::to_string(batch));
      ASSERT_EQ(WalkKeys(batch), single);
      if (model_.Count() > 0) model_.StandAt(model_.End - 1, false, true);
      Check("after the key walk");
      if (model_.Count() > 0) {
        // A batch from the middle goes on from the key the cursor stands on.
        cursor_->SetToBegin();
        std::vector<uint8_t> keys(cursor_->IndexKeySize() * batch);
        uint32_t count = batch;
        ASSERT_EQ(cursor_->GetNextKeys(count, keys.data()), OSTREL_NONE);
        ASSERT_EQ(count, std::min<uint32_t>(batch, static_cast<uint32_t>(model_.Count())));
        model_.StandAt(model_.Begin + static_cast<int>(count) - 1);
        Check("after one batch");
      }
    }
    // Under a filter that hides about half the keys, scattered along the
    // index, the leaf walk skips the hidden ones as the steps do.
    TFilter* filter = cursor_->AddFilter("ID > " + std::to_string(kRows / 2), {});
    cursor_->ActivateFilter(filter);
    const std::vector<std::vector<uint8_t>> filtered = WalkKeys(0);
    if (single.size() >= 16) {
      EXPECT_LT(filtered.size(), single.size());
    }
    for (const uint32_t batch : {1u, 3u, 64u}) EXPECT_EQ(WalkKeys(batch), filtered) << "batch " << batch;
    cursor_->DropFilter(filter);
    cursor_->SetToBegin();
    if (model_.Count() > 0) model_.StandAt(model_.Begin, true, false);
  }

  TModel model_{GetParam()};
  void TearDown() override {
    cursor_.reset();
    NavigationTest::TearDown();
  }
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_P(IndexNavigationModel, RandomOperationsFollowTheSortedModel) {
  const TConfig& config = GetParam();
  ASSERT_NO_FATAL_FAILURE(Load());
  cursor_ = Open("Items");
  cursor_->SetIndexName("ByName");
  cursor_->SetCountOrdinalOnSearch(config.CountOnSearch);
  uint8_t map[256];
  std::memcpy(map, cursor_->CollationMap(), 256);
  const char highPad = static_cast<char>(config.Language == 0 ? 0xFF : map[255]);
  const char lowPad = static_cast<char>(config.Language == 0 ? 0x00 : map[0]);

  cursor_->SetToBegin();
  model_.StandAt(0, true, false);
  ASSERT_NO_FATAL_FAILURE(Check("open"));
  ASSERT_NO_FATAL_FAILURE(CheckWalk());

  std::mt19937 rng(99u + config.Language + (config.Unique ? 1u : 0u) + (config.Descending ? 2u : 0u));
  std::vector<uint8_t> buffer(cursor_->GetRecordSize());
  for (int step = 0; step < 700; ++step) {
    std::ostringstream what;
    what << "step " << step << ": ";
    const int op = static_cast<int>(rng() % 100);
    if (op < 15) {
      const int k = static_cast<int>(rng() % (model_.Count() + 3)) - 1;
      what << "SetToRecNo " << k;
      const bool landed = cursor_->SetToRecNo(k);
      bool want = false;
      if (model_.Count() == 0) {
        model_.SetEmpty();
      } else if (k < 1) {
        model_.StandAt(model_.Begin, true, false);
      } else if (k > model_.Count()) {
        model_.StandAt(model_.End - 1, false, true);
      } else {
        model_.StandAt(model_.Begin + k - 1);
        want = true;
      }
      ASSERT_EQ(landed, want) << what.str();
    } else if (op < 30) {
      static const int kSteps[] = {1, -1, 1, -1, 2, -3, 5, -7, 40, -40, 5000, -5000};
      const int n = kSteps[rng() % 12];
      // MoveBy is a local cursor's own step; a remote one moves by reads.
      if (cursor_->Remote() != nullptr) continue;
      what << "MoveBy " << n;
      cursor_->MoveBy(n);
      model_.Move(n);
    } else if (op < 45) {
      const bool forward = rng() % 2 == 0;
      // A step over one key's entries stops, at the next key, where the
      // first key field changes (a local cursor's own step).
      const bool ofKey = forward && cursor_->Remote() == nullptr && rng() % 3 == 0;
      const bool onRow = model_.Count() > 0 && !model_.Bof && !model_.Eof && model_.Index >= 0;
      const std::string from = onRow ? model_.Rows[model_.Index].Name : std::string();
      what << (ofKey ? "GetNextRecordOfKey" : (forward ? "GetNextRecord" : "GetPriorRecord"));
      // A key that ends at the cursor's entry, as far as its leaf shows,
      // holds no later row; the look moves nothing (the step checks that).
      if (ofKey && onRow && cursor_->KeyEndsAtCurrent(1) && model_.Index + 1 < model_.End) {
        ASSERT_NE(model_.CmpName(model_.Rows[model_.Index + 1].Name, from), 0) << what.str() << " (key ends)";
      }
      const uint16_t status = ofKey     ? cursor_->GetNextRecordOfKey(buffer.data(), 1)
                              : forward ? cursor_->GetNextRecord(buffer.data())
                                        : cursor_->GetPriorRecord(buffer.data());
      uint16_t want = OSTREL_NONE;
      if (model_.Count() == 0) {
        model_.SetEmpty();
        want = forward ? OSTREL_EOF : OSTREL_BOF;
      } else if (forward) {
        if (model_.Bof) {
          model_.StandAt(model_.Begin);
        } else if (model_.Index == model_.End - 1) {
          model_.StandAt(model_.End - 1, false, true);
          want = OSTREL_EOF;
        } else {
          model_.StandAt(model_.Index + 1);
        }
      } else {
        if (model_.Eof) {
          model_.StandAt(model_.End - 1);
        } else if (model_.Index == model_.Begin) {
          model_.StandAt(model_.Begin, true, false);
          want = OSTREL_BOF;
        } else {
          model_.StandAt(model_.Index - 1);
        }
      }
      if (ofKey && onRow && want == OSTREL_NONE && model_.CmpName(model_.Rows[model_.Index].Name, from) != 0)
        want = OSTREL_EOF;
      ASSERT_EQ(status, want) << what.str();
      if (status == OSTREL_NONE) {
        ASSERT_EQ(LoadValue<uint32_t>(&buffer[1]), model_.Rows[model_.Index].Record);
      }
    } else if (op < 65) {
      // Whole-key search: exact on a unique index, all key fields (any
      // auto-increment suffix) on a non-unique one.
      const std::string name = PickName(rng);
      const bool nearest = rng() % 2 == 0;
      what << "FindKey " << name << (nearest ? " nearest" : "");
      const std::vector<uint8_t> record = RecordWith(name);
      const bool found = cursor_->FindKey(false, record.data(), nullptr, config.Unique ? 1 : 0, nearest, 0);
      const int hit = model_.FirstWhere([&](const TRow& r) { return model_.CmpName(r.Name, name) == 0; });
      if (model_.Count() == 0) {
        model_.SetEmpty();
      } else if (!config.Unique || nearest || hit >= 0) {
        model_.Nearest([&](const TRow& r) { return model_.IdxCmpName(r.Name, name) >= 0; });
      } else if (model_.Eof && !model_.Bof) {
        model_.StandAt(model_.End - 1);
      }
      ASSERT_EQ(found, hit >= 0) << what.str();
    } else if (op < 75) {
      // Partial search over the first p characters of the name.
      const std::string given = PickName(rng);
      const uint8_t p = static_cast<uint8_t>(1 + rng() % 3);
      what << "FindKey partial " << int{p} << " of " << given;
      const std::vector<uint8_t> record = RecordWith(given);
      const bool found = cursor_->FindKey(false, record.data(), nullptr, 0, true, p);
      std::string padded = given.substr(0, p);
      if (given.size() >= p) {
        const char pad = config.Descending ? highPad : lowPad;
        if (pad != 0) padded.append(kNameKeyText - p, pad);
      }
      model_.Nearest([&](const TRow& r) { return model_.IdxCmpName(r.Name, padded) >= 0; });
      const bool want =
          model_.Index >= 0 && LocaleCompareStr(config.Language, 0, model_.Rows[model_.Index].Name.c_str(),
                                                false, p, given.c_str()) == 0;
      ASSERT_EQ(found, want) << what.str();
    } else if (op < 88) {
      const bool openLow = rng() % 7 == 0;
      const bool openHigh = rng() % 7 == 0;
      const std::string low = PickName(rng);
      const std::string high = rng() % 4 == 0 ? low : PickName(rng);
      what << "SetRange " << (openLow ? "(open)" : low) << " .. " << (openHigh ? "(open)" : high);
      const std::vector<uint8_t> lowRecord = RecordWith(low);
      const std::vector<uint8_t> highRecord = RecordWith(high);
      const TRow old = model_.Index >= 0 ? model_.Rows[model_.Index] : TRow{};
      const bool wasBof = model_.Bof, wasEof = model_.Eof;
      const uint16_t fields = config.Unique ? 1 : 0;
      cursor_->SetRange(false, openLow ? nullptr : lowRecord.data(), fields,
                        openHigh ? nullptr : highRecord.data(), fields);
      model_.Begin = 0;
      model_.End = 0;
      bool started = false;
      for (int i = 0; i < static_cast<int>(model_.Rows.size()); ++i) {
        const TRow& r = model_.Rows[i];
        const bool in = (openLow || model_.IdxCmpName(r.Name, low) >= 0) &&
                        (openHigh || model_.IdxCmpName(r.Name, high) <= 0);
        if (in && !started) model_.Begin = i, started = true;
        if (in) model_.End = i + 1;
      }
      if (!started) model_.Begin = model_.End = 0;
      model_.Reposition(model_.Index >= 0 ? &old : nullptr, wasBof || model_.Index < 0, wasEof && !wasBof);
    } else if (op < 93) {
      what << "ResetRange";
      const TRow old = model_.Index >= 0 ? model_.Rows[model_.Index] : TRow{};
      const bool wasBof = model_.Bof, wasEof = model_.Eof;
      cursor_->ResetRange();
      model_.Begin = 0;
      model_.End = static_cast<int>(model_.Rows.size());
      model_.Reposition(model_.Index >= 0 ? &old : nullptr, wasBof || model_.Index < 0, wasEof && !wasBof);
    } else {
      what << "walk";
      ASSERT_NO_FATAL_FAILURE(CheckWalk()) << what.str();
    }
    ASSERT_NO_FATAL_FAILURE(Check(what.str()));
  }
  cursor_->CloseCursor();
}

const TConfig kConfigs[] = {
    {"UniqueAscendingBytes", true, false, 0},
    {"UniqueDescendingBytes", true, true, 0},
    {"DuplicatesAscendingBytes", false, false, 0},
    {"DuplicatesDescendingBytes", false, true, 0},
    {"UniqueAscendingLocale", true, false, 1033},
    {"UniqueDescendingLocale", true, true, 1033},
    {"DuplicatesAscendingLocale", false, false, 1033},
    {"DuplicatesDescendingLocale", false, true, 1033},
    {"UniqueAscendingBytesCounted", true, false, 0, true},
    {"DuplicatesDescendingLocaleCounted", false, true, 1033, true},
};

INSTANTIATE_TEST_SUITE_P(Indexes, IndexNavigationModel, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<TConfig>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace ostrel::navtest
