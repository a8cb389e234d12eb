// Page-level behaviour: searches, counts, bitmaps, the split point, stored
// images and the refusal of damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/db/storage/index/IndexTestSupport.h"

namespace ostrel::indextest {
namespace {

std::string Key4(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

class TRecordSet : public IStorageRecordSet {
 public:
  std::set<int32_t> Bits;
  void SetBit(int32_t r) override { Bits.insert(r); }
};

// A leaf of 4-byte keys with the given values and record numbers.
void Fill(TPage& page, const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  page.Bind(1, MakeDesc("K", 4, TKeyCompression::None, true));
  page.Clear();
  page.SetPageType(ptRootLeaf);
  uint32_t pos = 0;
  for (auto [key, ref] : entries) {
    const std::string k = Key4(key);
    page.InsertEntry(TTreeDriver::Bytes(k), pos);
    page.SetEntryRef(pos, ref);
  }
}

TEST(IndexPageTest, SearchPositions) {
  TFakeTable table;
  TFakeCursor cursor(table);
  TPage page;
  Fill(page, {{10, 1}, {20, 2}, {30, 3}});
  struct TCase {
    uint32_t Key;
    uint32_t FindKeyPos;
    bool Found;
    uint32_t InsertPos;
    uint32_t Lower;
    uint32_t Upper;
    uint32_t AfterPos;
  };
  const TCase cases[] = {
      {5, 1, false, 0, 1, 1, 1}, {10, 1, true, 1, 1, 1, 2}, {15, 1, false, 1, 2, 1, 2},
      {20, 2, true, 2, 2, 2, 3}, {30, 3, true, 3, 3, 3, 3}, {35, 3, false, 3, 3, 3, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    const std::string k = Key4(c.Key);
    const uint8_t* key = TTreeDriver::Bytes(k);
    uint32_t pos = 99, count = 0;
    EXPECT_EQ(page.FindKey(cursor, key, pos), c.Found);
    EXPECT_EQ(pos, c.FindKeyPos);
    page.FindInsertPos(cursor, key, pos);
    EXPECT_EQ(pos, c.InsertPos);
    count = 0;
    page.FindLowerBound(cursor, count, key, pos);
    EXPECT_EQ(pos, c.Lower);
    EXPECT_EQ(count, c.Lower - 1);
    count = 0;
    page.FindUpperBound(cursor, count, key, pos);
    EXPECT_EQ(pos, c.Upper);
    count = 100;
    EXPECT_EQ(page.FindKeyCounted(cursor, key, true, pos, count), c.Found);
    EXPECT_EQ(pos, c.AfterPos);
    EXPECT_EQ(count, 100 + c.AfterPos - 1);
  }
  TPage empty;
  Fill(empty, {});
  uint32_t pos;
  const std::string k = Key4(1);
  EXPECT_EQ(Raised([&] { empty.FindKey(cursor, TTreeDriver::Bytes(k), pos); }), OSTREL_INDEXCORRUPT);
}

// A page search that compares byte-ordered keys itself finds what the
// cursor's comparison finds, for every key size around the short-key
// words (1 to 20 bytes) and both directions; bytes 0x00, 0x7f, 0x80 and
// 0xff catch a signed or misordered comparison. Each entry layout (a leaf,
// a compressed leaf, a page with children) puts other bytes right after
// the key: references and counts of 0xff bytes catch a comparison that
// reads past the key, and the searched key alone in a buffer of its size
// one that reads past it there.
TEST(IndexPageTest, ByteOrderedSearchesAgreeWithTheCursorsComparison) {
  const uint8_t alphabet[] = {0x00, 0x7f, 0x80, 0xff};
  struct TLayout {
    const char* Name;
    uint8_t PageType;
    TKeyCompression Compression;
  };
  const TLayout layouts[] = {{"leaf", ptRootLeaf, TKeyCompression::None},
                             {"compressed leaf", ptLeaf, TKeyCompression::Full},
                             {"children", ptRoot, TKeyCompression::None}};
  std::mt19937 random(7);
  TFakeTable table;
  for (const TLayout& layout : layouts) {
    for (uint16_t size = 1; size <= 20; ++size) {
      for (const bool descending : {false, true}) {
        SCOPED_TRACE(::testing::Message() << layout.Name << " " << size << (descending ? " descending" : ""));
        const auto randomKey = [&] {
          std::string k(size, '\0');
          for (char& c : k) c = static_cast<char>(alphabet[random() % 4]);
          return k;
        };
        std::set<std::string> sorted;
        for (int i = 0; i < 40; ++i) sorted.insert(randomKey());
        std::vector<std::string> keys(sorted.begin(), sorted.end());
        if (descending) std::reverse(keys.begin(), keys.end());
        TPage page;
        page.Bind(1, MakeDesc("K", size, layout.Compression, true));
        page.Clear();
        page.SetPageType(layout.PageType);
        uint32_t pos = 0;
        for (const std::string& k : keys) {
          page.InsertEntry(TTreeDriver::Bytes(k), pos);
          page.SetEntryRef(pos, 0xFFFFFFF0u | pos);
          if (!page.IsLeaf()) page.SetEntryKeyCount(pos, 0xFFFFFF00u | pos);
        }
        TFakeCursor reference(table), bytes(table);
        reference.Descending = bytes.Descending = descending;
        bytes.Order = descending ? TKeyOrder::BytesReversed : TKeyOrder::Bytes;
        for (int probe = 0; probe < 60; ++probe) {
          const std::string k = probe < 20 ? keys[static_cast<size_t>(probe) % keys.size()] : randomKey();
          const std::vector<uint8_t> alone(k.begin(), k.end());
          const uint8_t* key = alone.data();
          uint32_t want = 0, got = 0, wantCount = 0, gotCount = 0;
          EXPECT_EQ(page.FindKey(bytes, key, got), page.FindKey(reference, key, want));
          EXPECT_EQ(got, want);
          page.FindInsertPos(reference, key, want);
          page.FindInsertPos(bytes, key, got);
          EXPECT_EQ(got, want);
          page.FindLowerBound(reference, wantCount, key, want);
          page.FindLowerBound(bytes, gotCount, key, got);
          EXPECT_EQ(got, want);
          page.FindUpperBound(reference, wantCount, key, want);
          page.FindUpperBound(bytes, gotCount, key, got);
          EXPECT_EQ(got, want);
          for (const bool after : {false, true}) {
            EXPECT_EQ(page.FindKeyCounted(bytes, key, after, got, gotCount),
                      page.FindKeyCounted(reference, key, after, want, wantCount));
            EXPECT_EQ(got, want);
          }
          EXPECT_EQ(gotCount, wantCount);
        }
      }
    }
  }
}

TEST(IndexPageTest, RangeScanFromTheLowKey) {
  TFakeTable table;
  TFakeCursor cursor(table);
  TPage page;
  Fill(page, {{10, 1}, {20, 2}, {30, 3}, {40, 4}});
  struct TCase {
    uint32_t Low, High;
    bool Exact;
    bool Result;
    uint32_t Pos;
    uint32_t Count;
  };
  const TCase cases[] = {
      {20, 40, false, true, 2, 1},   // equal to the low key
      {25, 40, false, false, 2, 1},  // first entry after the low key: step back
      {25, 40, true, false, 3, 2},   // exact: stop on it
      {5, 40, false, false, 1, 0},   // before every entry
      {50, 60, false, false, 4, 3},  // the last entry stops the scan
      {25, 15, false, false, 1, 0},  // an entry after the high key
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Low) + ".." + std::to_string(c.High));
    const std::string lo = Key4(c.Low), hi = Key4(c.High);
    uint32_t pos = 0, count = 0;
    EXPECT_EQ(
        page.FindKeyInRange(cursor, TTreeDriver::Bytes(lo), c.Exact, pos, count, TTreeDriver::Bytes(hi)),
        c.Result);
    EXPECT_EQ(pos, c.Pos);
    EXPECT_EQ(count, c.Count);
  }
}

TEST(IndexPageTest, ConsecutiveRecordsAndBitmapRanges) {
  TFakeTable table;
  TFakeCursor cursor(table);
  TPage page;
  Fill(page, {{10, 7}, {20, 8}, {30, 9}, {40, 11}, {50, 12}});
  EXPECT_EQ(page.CountConsecutiveRecords(10, true, 1), 3u);
  EXPECT_EQ(page.CountConsecutiveRecords(2, true, 1), 2u);
  EXPECT_EQ(page.CountConsecutiveRecords(10, false, 3), 3u);
  EXPECT_EQ(page.CountConsecutiveRecords(10, true, 4), 2u);
  EXPECT_EQ(page.CountConsecutiveRecords(10, false, 4), 1u);
  EXPECT_EQ(Raised([&] { page.CountConsecutiveRecords(10, true, 6); }), OSTREL_INDEXCORRUPT);

  TRecordSet set;
  uint32_t pos = 2;
  const std::string high = Key4(40), beyond = Key4(99);
  EXPECT_FALSE(page.AddRangeToBitmap(cursor, TTreeDriver::Bytes(high), pos, set));
  EXPECT_EQ(set.Bits, (std::set<int32_t>{8, 9, 11}));
  EXPECT_EQ(pos, 5u);
  EXPECT_TRUE(page.AddRangeToBitmap(cursor, TTreeDriver::Bytes(beyond), pos, set));
  EXPECT_EQ(set.Bits, (std::set<int32_t>{8, 9, 11, 12}));
  EXPECT_EQ(pos, 6u);
}

// A unique index with 10-byte keys and no compression holds 291 keys per
// leaf; the 292nd splits it into two leaves of 146 under a new root.
TEST(IndexPageTest, FullLeafSplitsInHalfUnderANewRoot) {
  TFakeTable table;
  table.AddField(1, "Code", 1, 20);
  TIndexFile file(table);
  file.InMemory = true;
  file.FileName = "mem:index-split";
  file.CreateFile();
  file.AddIndexDesc(MakeDesc("K", 10, TKeyCompression::None, true));
  TFakeCursor cursor(table);
  TTreeDriver tree(file, cursor);
  std::vector<std::pair<std::string, uint32_t>> keys;
  for (uint32_t i = 1; i <= 292; ++i) {
    // The key that overfills the page lands inside it, not at an end.
    std::string k = Key4(i == 292 ? 100 * 3 + 1 : i * 3) + std::string(6, 'x');
    tree.Insert(k, i);
    keys.emplace_back(k, i);
    if (i == 291) {
      EXPECT_EQ(tree.Depth(), 1u);
      TPage* root = tree.Get(file.GetRootPageNumber(1));
      EXPECT_EQ(root->GetMaxKeys(), 291u);
      file.ReleasePage(root);
    }
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(tree.Check(keys), "");
  TPage* root = tree.Get(file.GetRootPageNumber(1));
  EXPECT_EQ(root->PageType(), ptRoot);
  EXPECT_EQ(root->GetMaxKeys(), 226u);
  ASSERT_EQ(root->KeyCount(), 2u);
  EXPECT_EQ(root->GetEntryKeyCount(1), 146u);
  EXPECT_EQ(root->GetEntryKeyCount(2), 146u);
  file.ReleasePage(root);
}

// Keys that keep coming in at one end of the index fill the pages they
// leave behind; the tree stays sound while they are deleted again.
TEST(IndexPageTest, KeysComingInAtAnEndFillThePagesBehindThem) {
  struct TCase {
    const char* what;
    TKeyCompression compression;
    bool ascending;  // else every key comes in before all others
  };
  for (const TCase& c : {TCase{"fixed size, ascending", TKeyCompression::None, true},
                         TCase{"fixed size, descending", TKeyCompression::None, false},
                         TCase{"compressed, ascending", TKeyCompression::Full, true},
                         TCase{"compressed, descending", TKeyCompression::Full, false}}) {
    SCOPED_TRACE(c.what);
    TFakeTable table;
    table.AddField(1, "Code", 1, 20);
    TIndexFile file(table);
    file.InMemory = true;
    file.FileName = "mem:index-edge-splits";
    file.CreateFile();
    file.AddIndexDesc(MakeDesc("K", 10, c.compression, true));
    TFakeCursor cursor(table);
    TTreeDriver tree(file, cursor);
    constexpr uint32_t kKeys = 3000;
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (uint32_t i = 1; i <= kKeys; ++i) {
      const uint32_t value = c.ascending ? i : kKeys + 1 - i;
      std::string k = Key4(value * 7) + std::string(6, 'x');
      tree.Insert(k, i);
      keys.emplace_back(k, i);
    }
    std::sort(keys.begin(), keys.end());
    ASSERT_EQ(tree.Check(keys), "");

    // Every leaf but the one the keys came in at is full: a split moved the
    // new key on alone (or left it alone in front).
    uint32_t n = file.GetRootPageNumber(1);
    for (TPage* p = tree.Get(n); !p->IsLeaf(); p = tree.Get(n)) {
      n = p->GetEntryRef(1);
      file.ReleasePage(p);
    }
    std::vector<uint32_t> counts;
    uint32_t maxKeys = 0;
    while (n != 0) {
      TPage* p = tree.Get(n);
      counts.push_back(p->KeyCount());
      maxKeys = p->GetMaxKeys();
      n = p->NextPage();
      file.ReleasePage(p);
    }
    ASSERT_GT(counts.size(), 3u);
    const size_t open = c.ascending ? counts.size() - 1 : 0;
    for (size_t i = 0; i < counts.size(); ++i) {
      if (i == open) continue;
      if (c.compression == TKeyCompression::None) {
        EXPECT_EQ(counts[i], maxKeys) << "leaf " << i;
      } else {
        // Packed by bytes: a full page has no room for one more key of
        // this kind, at least as many as the fixed-size entries hold.
        EXPECT_GE(counts[i], 4083u / 14u) << "leaf " << i;
      }
    }

    std::mt19937 rng(7);
    std::shuffle(keys.begin(), keys.end(), rng);
    while (!keys.empty()) {
      for (int i = 0; i < 250 && !keys.empty(); ++i) {
        ASSERT_TRUE(tree.Delete(keys.back().first));
        keys.pop_back();
      }
      std::vector<std::pair<std::string, uint32_t>> sorted = keys;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(tree.Check(sorted), "");
    }
  }
}

TEST(IndexPageTest, StoredImagesRoundTrip) {
  for (bool encrypted : {false, true}) {
    for (int comp = 0; comp < 4; ++comp) {
      SCOPED_TRACE(std::to_string(comp) + (encrypted ? " encrypted" : ""));
      TFakeTable table;
      table.Encrypted = encrypted;
      TIndexFile file(table);
      TPage page(&file);
      const TIndexDesc desc = MakeDesc("K", 12, static_cast<TKeyCompression>(comp), false);
      page.Bind(1, desc);
      page.Clear();
      page.SetPageType(ptLeaf);
      page.SetPrevPage(3);
      page.SetNextPage(9);
      uint32_t pos = 0;
      for (uint32_t i = 0; i < 100; ++i) {
        std::string k = Key4(i / 4) + std::string(4, static_cast<char>(i % 3 == 0 ? 0 : 'q')) + Key4(i);
        page.InsertEntry(TTreeDriver::Bytes(k), pos);
        page.SetEntryRef(pos, 1000 + i);
      }
      page.ComputeCompression();
      std::vector<uint8_t> image(kIndexPageSize);
      page.StoreToBuffer(image.data());
      if (encrypted) {
        EXPECT_NE(image[0], ptLeaf);
      } else {
        EXPECT_EQ(image[0], ptLeaf);
        EXPECT_EQ(image[1] | image[2] << 8, 100);
        EXPECT_EQ(image[11] | image[12] << 8, comp == 0 ? 0 : page.PackedSize());
      }
      TPage back(&file);
      back.Bind(1, desc);
      back.LoadFromBuffer(image.data(), false);
      ASSERT_EQ(back.KeyCount(), 100u);
      EXPECT_EQ(back.PrevPage(), 3u);
      EXPECT_EQ(back.NextPage(), 9u);
      for (uint32_t i = 1; i <= 100; ++i) {
        ASSERT_EQ(std::memcmp(back.GetKey(i), page.GetKey(i), 12), 0) << i;
        ASSERT_EQ(back.GetEntryRef(i), page.GetEntryRef(i));
      }
    }
  }
}

// Pages are held in their stored form: a full page costs about its 4 KiB
// in memory, not a decoded copy twice that size, and the entries of a page
// that turns from leaf into interior (or back) keep their keys and records.
TEST(IndexPageTest, AFullPageTakesAboutItsStoredSizeAndKeepsItsEntriesAcrossTypes) {
  struct TCase {
    uint8_t Type;
    size_t StoredEntry;  // key + record number (+ count on an interior page)
  };
  for (const TCase& c : {TCase{ptLeaf, 16}, TCase{ptInterior, 20}}) {
    SCOPED_TRACE(static_cast<int>(c.Type));
    TFakeTable table;
    TIndexFile file(table);
    TPage page(&file);
    const TIndexDesc desc = MakeDesc("K", 12, TKeyCompression::None, false);
    page.Bind(1, desc);
    page.Clear();
    page.SetPageType(c.Type);
    const uint32_t full = static_cast<uint32_t>(kPageDataSize / c.StoredEntry);
    uint32_t pos = 0;
    for (uint32_t i = 0; i < full; ++i) {
      page.InsertEntry(TTreeDriver::Bytes(Key4(i) + std::string(8, 'k')), pos);
      page.SetEntryRef(pos, 1000 + i);
      page.SetEntryKeyCount(pos, 7);
    }
    std::vector<uint8_t> image(kIndexPageSize);
    page.StoreToBuffer(image.data());
    TPage back(&file);
    back.Bind(1, desc);
    back.LoadFromBuffer(image.data(), false);
    ASSERT_EQ(back.KeyCount(), full);
    EXPECT_LE(back.MemoryBytes(), sizeof(TPage) + kPageDataSize + c.StoredEntry);
    EXPECT_EQ(back.GetTotalKeys(), c.Type == ptLeaf ? full : 7 * full);
    // The other kind of page: keys and records stay, counts start afresh.
    back.SetPageType(c.Type == ptLeaf ? ptInterior : ptLeaf);
    for (uint32_t i = 1; i <= full; ++i) {
      ASSERT_EQ(std::memcmp(back.GetKey(i), page.GetKey(i), 12), 0) << i;
      ASSERT_EQ(back.GetEntryRef(i), 1000 + i - 1) << i;
      ASSERT_EQ(back.GetEntryKeyCount(i), c.Type == ptLeaf ? 0u : 1u) << i;
    }
  }
}

TEST(IndexPageTest, ParameterPageKeepsItsData) {
  TPage page;
  page.Bind(kSysTextSlot, MakeDesc("T", 68, TKeyCompression::Full, false));
  page.Clear();
  page.SetPageType(ptParam);
  page.AllocRawBuffer();
  for (size_t i = 0; i < kPageDataSize; ++i) page.GetData()[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> image(kIndexPageSize);
  page.StoreToBuffer(image.data());
  EXPECT_EQ(image[1] | image[2] << 8, 0);
  EXPECT_EQ(std::memcmp(image.data() + kPageHeaderSize, page.GetData(), kPageDataSize), 0);
  TPage back;
  back.Bind(kSysTextSlot, MakeDesc("T", 68, TKeyCompression::Full, false));
  back.LoadFromBuffer(image.data(), false);
  EXPECT_EQ(std::memcmp(back.GetData(), page.GetData(), kPageDataSize), 0);
}

TEST(IndexPageTest, AReusedPageObjectKeepsNothingOfItsEarlierImage) {
  // The cache hands a page object that held another page (of any index) to
  // the next read: entries past the new key count must read as empty, for a
  // stored-form leaf and for a compressed one (whose entries are unpacked
  // over the old bytes), also after a damaged image was refused on the way.
  // A new page object's buffer is pooled memory that held other pages: only
  // the bytes an image fills are left uncleared.
  const TIndexDesc narrow = MakeDesc("K", 4, TKeyCompression::None, true);
  const TIndexDesc wide = MakeDesc("W", 12, TKeyCompression::Full, false);
  auto imageOf = [](TPage& page) {
    std::vector<uint8_t> image(kIndexPageSize);
    page.StoreToBuffer(image.data());
    return image;
  };
  std::vector<std::pair<uint32_t, uint32_t>> many;
  for (uint32_t i = 1; i <= 400; ++i) many.emplace_back(i * 3, 7000 + i);
  TPage source;
  Fill(source, many);
  const std::vector<uint8_t> bigNarrow = imageOf(source);
  Fill(source, {{5, 1}, {6, 2}, {9, 3}});
  const std::vector<uint8_t> small = imageOf(source);
  const auto fillWide = [&](uint32_t count) {
    source.Bind(1, wide);
    source.Clear();
    source.SetPageType(ptRootLeaf);
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const std::string k = Key4(i) + std::string(4, 'x') + Key4(~i);
      source.InsertEntry(TTreeDriver::Bytes(k), pos);
      source.SetEntryRef(pos, 100 + i);
    }
    source.ComputeCompression();
    return imageOf(source);
  };
  const std::vector<uint8_t> bigWide = fillWide(150);
  const std::vector<uint8_t> smallWide = fillWide(3);
  // A compressed image whose second entry runs past its packed size.
  std::vector<uint8_t> damagedWide = bigWide;
  {
    TPageHeader h = TPageHeader::Read(damagedWide.data());
    h.PackedSize = 20;
    h.Write(damagedWide.data());
  }

  struct TCase {
    const char* name;
    std::function<void(TPage&)> before;
  };
  const auto load = [](TPage& p, const TIndexDesc& desc, std::vector<uint8_t> image) {
    p.Bind(1, desc);
    p.LoadFromBuffer(image.data(), false);
  };
  const std::vector<TCase> cases = {
      {"a longer page of the same index", [&](TPage& p) { load(p, narrow, bigNarrow); }},
      {"a page of an index with wider keys", [&](TPage& p) { load(p, wide, bigWide); }},
      {"nothing: a new page object, on pooled memory that held other bytes",
       [](TPage&) {
         // The next blocks of the buffer sizes a short page takes (both
         // strides) hold bytes of no page.
         for (size_t bytes : {kPageDataSize + 8, kPageDataSize + 18}) {
           void* block = AllocatePooled(bytes);
           std::memset(block, 0xEE, bytes);
           FreePooled(block, bytes);
         }
       }},
      {"a damaged image refused by a new page object",
       [&](TPage& p) { EXPECT_EQ(Raised([&] { load(p, wide, damagedWide); }), OSTREL_INDEXCORRUPT); }},
      {"a longer page, then a damaged one refused",
       [&](TPage& p) {
         load(p, wide, bigWide);
         p.Reset(false);
         EXPECT_EQ(Raised([&] { load(p, wide, damagedWide); }), OSTREL_INDEXCORRUPT);
       }},
      {"raw parameter data",
       [&](TPage& p) {
         p.Bind(kSysTextSlot, MakeDesc("T", 4, TKeyCompression::Full, false));
         p.Clear();
         p.SetPageType(ptParam);
         p.AllocRawBuffer();
         std::fill(p.GetData(), p.GetData() + kPageDataSize, uint8_t{0xAB});
       }},
  };
  struct TTarget {
    const char* name;
    const TIndexDesc* desc;
    const std::vector<uint8_t>* image;
    uint32_t keySize;
    uint32_t firstRef;  // the reference of the image's first entry
  };
  const TTarget targets[] = {{"a short stored-form leaf", &narrow, &small, 4, 1},
                             {"a short compressed leaf", &wide, &smallWide, 12, 100}};
  for (const TTarget& t : targets) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(t.name) + " over " + c.name);
      TPage page;
      c.before(page);
      page.Reset(false);
      load(page, *t.desc, *t.image);
      ASSERT_EQ(page.KeyCount(), 3u);
      EXPECT_EQ(page.GetEntryRef(1), t.firstRef);
      EXPECT_EQ(page.GetEntryRef(3), t.firstRef + 2);
      page.SetKeyCount(400);
      for (uint32_t i = 4; i <= 400; ++i) {
        ASSERT_EQ(std::string(t.keySize, '\0'), std::string(reinterpret_cast<const char*>(page.GetKey(i)), t.keySize))
            << i;
        ASSERT_EQ(page.GetEntryRef(i), 0u) << i;
      }
    }
  }
}

TEST(IndexPageTest, DamagedImagesAreRefused) {
  auto image = [](uint8_t type, uint16_t count, uint16_t packed, std::vector<uint8_t> entries) {
    std::vector<uint8_t> img(kIndexPageSize, 0);
    TPageHeader h;
    h.PageType = type;
    h.KeyCount = count;
    h.PackedSize = packed;
    h.Write(img.data());
    std::copy(entries.begin(), entries.end(), img.begin() + kPageHeaderSize);
    return img;
  };
  struct TCase {
    const char* Name;
    TKeyCompression Compression;
    std::vector<uint8_t> Image;
  };
  const std::vector<TCase> cases = {
      {"unknown type", TKeyCompression::None, image(7, 0, 0, {})},
      {"too many fixed entries", TKeyCompression::None, image(ptLeaf, 292, 0, {})},
      {"too many interior entries", TKeyCompression::None, image(ptInterior, 227, 0, {})},
      {"packed size past the page", TKeyCompression::DupByte, image(ptLeaf, 1, 4084, {})},
      {"first entry with a prefix", TKeyCompression::DupByte, image(ptLeaf, 1, 15, {3})},
      {"entries past the packed size", TKeyCompression::DupByte, image(ptLeaf, 2, 15, {})},
      {"packed size beyond the entries", TKeyCompression::DupByte, image(ptLeaf, 1, 20, {})},
      {"trailing count beyond the key", TKeyCompression::TrailByte, image(ptLeaf, 1, 5, {11})},
      {"count that no page holds", TKeyCompression::Full, image(ptLeaf, 65535, 4083, {})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPage page;
    page.Bind(1, MakeDesc("K", 10, c.Compression, true));
    std::vector<uint8_t> img = c.Image;
    EXPECT_EQ(Raised([&] { page.LoadFromBuffer(img.data(), false); }), OSTREL_INDEXCORRUPT);
  }
}

}  // namespace
}  // namespace ostrel::indextest
