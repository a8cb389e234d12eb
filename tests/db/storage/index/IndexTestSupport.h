// Fakes of the engine services the index file calls, and a small B-tree
// driver that plays the cursor's part (descend, insert, delete) with a full
// structural check of the tree, shared by the index tests and benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/IndexFile.h"
#include "tests/db/storage/support/StorageFakes.h"
#include "tests/support/EngineErrors.h"

namespace ostrel::indextest {

// The code of the engine error `action` raised, 0 when it raised none.
inline TEngineErrorCode Raised(const std::function<void()>& action) {
  return mavrel::test::EngineErrorCodeOf(action);
}

using testing::TFakeSession;

class TFakeTable : public testing::TFakeTableBase {
 public:
  TFakeTable() {
    DatabaseName = "Test";
    FakeSession.TempDir = std::filesystem::temp_directory_path().string() + "/";
  }

  std::map<uint16_t, std::vector<uint8_t>> Fields;  // number -> 768-byte descriptor

  // Adds a field with that number, type and declared size.
  void AddField(uint16_t number, const std::string& name, uint8_t type, uint8_t size, uint8_t subType = 0) {
    std::vector<uint8_t> d(kFieldDescSize, 0);
    std::memcpy(d.data(), &number, 2);
    d[2] = static_cast<uint8_t>(name.size());
    std::memcpy(d.data() + 3, name.data(), name.size());
    d[kFieldDescTypeOffset] = type;
    d[kFieldDescSubTypeOffset] = subType;
    d[kFieldDescSizeOffset] = size;
    SetFieldDataSize(d.data());
    Fields[number] = d;
  }

  bool GetFieldDesc(uint16_t number, void* descriptor) override {
    auto it = Fields.find(number);
    if (it == Fields.end()) return false;
    std::memcpy(descriptor, it->second.data(), kFieldDescSize);
    return true;
  }
  uint16_t GetFieldCount() const override { return static_cast<uint16_t>(Fields.size()); }
};

// Compares keys bytewise (reversed when Descending); keeps the path.
class TFakeCursor : public testing::TFakeCursorBase {
 public:
  explicit TFakeCursor(TFakeTable& table) : TFakeCursorBase(table) {}

  struct TLevel {
    uint32_t Page = 0;
    uint32_t Pos = 0;
  };
  std::vector<TLevel> Path;
  uint32_t Depth = 0;
  uint8_t Slot = 1;
  bool Descending = false;
  // What the cursor tells a page search about its key order.
  TKeyOrder Order = TKeyOrder::Other;
  // Cache misses answer "another process changed the table" when this
  // returns true.
  std::function<bool()> ReportChange;

  uint8_t CurrentIndexSlot() const override { return Slot; }
  uint32_t GetPathKeyNo() const override { return Path[Depth - 1].Pos; }
  void SetPathKeyNo(uint32_t position) override { Path[Depth - 1].Pos = position; }
  uint32_t GetPathPageNo() const override { return Depth >= 2 ? Path[Depth - 2].Page : 0; }
  void PopPathLevel() override {
    if (Depth > 1) --Depth;
  }
  uint32_t GetPathDepth() const override { return Depth; }
  void SetPathDepth(uint32_t depth) override { Depth = depth; }
  int CompareKeys(const void* a, const void* b, uint32_t length) override {
    const int c = std::memcmp(a, b, length);
    const int s = c < 0 ? -1 : (c > 0 ? 1 : 0);
    return Descending ? -s : s;
  }
  TKeyOrder CurrentKeyOrder() const override { return Order; }
  bool LockTableForRead() override { return ReportChange && ReportChange(); }
};

// A descriptor for tests: key size, compression, unique, and a name.
inline TIndexDesc MakeDesc(const std::string& name, uint16_t keySize, TKeyCompression compression,
                           bool unique, bool noCounts = false) {
  TIndexDesc d;
  d.SetName(name);
  d.SetKeySize(keySize);
  d.SetCompression(compression);
  d.SetUnique(unique);
  d.SetNoCounts(noCounts);
  d.SetFieldCount(1);
  d.SetFieldNumber(0, 1);
  return d;
}

// Plays the cursor's part on one index of an open index file.
class TTreeDriver {
 public:
  TTreeDriver(TIndexFile& file, TFakeCursor& cursor) : file_(file), cursor_(cursor) {}

  int Compare(const std::string& a, const std::string& b) const {
    return cursor_.CompareKeys(a.data(), b.data(), static_cast<uint32_t>(a.size()));
  }

  // Inserts the key with its record number; the key must not be present.
  void Insert(const std::string& key, uint32_t record) {
    const uint32_t root = file_.GetRootPageNumber(cursor_.Slot);
    if (root == 0) {
      TPage* page = nullptr;
      file_.AllocatePage(cursor_, page);
      page->SetPageType(ptRootLeaf);
      file_.SetRootPage(cursor_.Slot, page->PageNumber());
      cursor_.Path.assign(1, {page->PageNumber(), 0});
      cursor_.Depth = 1;
      Guard(page, [&] { page->InsertKey(cursor_, Bytes(key), record, 1); });
      return;
    }
    TPage* leaf = Descend(key, [&](TPage* p, uint32_t& pos) { p->FindInsertPos(cursor_, Bytes(key), pos); });
    Guard(leaf, [&] { leaf->InsertKey(cursor_, Bytes(key), record, 1); });
  }

  // Deletes the key; false when it is not there.
  bool Delete(const std::string& key) {
    if (file_.GetRootPageNumber(cursor_.Slot) == 0) return false;
    bool found = false;
    TPage* leaf =
        Descend(key, [&](TPage* p, uint32_t& pos) { found = p->FindKey(cursor_, Bytes(key), pos); });
    if (!found) {
      file_.ReleasePage(leaf);
      return false;
    }
    Guard(leaf, [&] { leaf->DeleteKey(cursor_); });
    return true;
  }

  // Looks the key up; its record number when found.
  bool Find(const std::string& key, uint32_t& record) {
    if (file_.GetRootPageNumber(cursor_.Slot) == 0) return false;
    uint32_t n = file_.GetRootPageNumber(cursor_.Slot);
    while (true) {
      TPage* p = Get(n);
      uint32_t pos = 0;
      const bool found = p->FindKey(cursor_, Bytes(key), pos);
      n = p->GetEntryRef(pos);
      const bool leaf = p->IsLeaf();
      file_.ReleasePage(p);
      if (leaf) {
        record = n;
        return found;
      }
    }
  }

  // The 1-based position of the key in index order (0 when absent), by counts.
  uint32_t Ordinal(const std::string& key) {
    if (file_.GetRootPageNumber(cursor_.Slot) == 0) return 0;
    uint32_t count = 0;
    bool found = false;
    uint32_t n = file_.GetRootPageNumber(cursor_.Slot);
    while (true) {
      TPage* p = Get(n);
      uint32_t pos = 0;
      found = p->FindKeyCounted(cursor_, Bytes(key), false, pos, count);
      const bool leaf = p->IsLeaf();
      n = p->GetEntryRef(pos);
      file_.ReleasePage(p);
      if (leaf) break;
    }
    return found ? count + 1 : 0;
  }

  // Checks the whole tree against the sorted keys and record numbers;
  // returns an empty text or the first fault found. `otherPages`: pages of
  // the file that other indexes hold.
  std::string Check(const std::vector<std::pair<std::string, uint32_t>>& expected, uint32_t otherPages = 0) {
    faults_.str("");
    leafDepth_ = 0;
    keys_.clear();
    levels_.clear();
    reachable_.clear();
    const uint32_t root = file_.GetRootPageNumber(cursor_.Slot);
    if (root == 0) {
      if (!expected.empty()) return "empty index but keys expected";
    } else {
      std::string first;
      const uint32_t total = Walk(root, 1, true, first);
      if (total != expected.size()) Fault("root total " + std::to_string(total));
      if (keys_.size() != expected.size()) {
        Fault("key count " + std::to_string(keys_.size()) + " != " + std::to_string(expected.size()));
      } else {
        for (size_t i = 0; i < keys_.size(); ++i) {
          if (keys_[i] != expected[i]) {
            Fault("key " + std::to_string(i) + " differs");
            break;
          }
        }
      }
      // Sibling links at every level, symmetric and ending in 0.
      for (const auto& [depth, pages] : levels_) {
        for (size_t i = 0; i < pages.size(); ++i) {
          TPage* p = Get(pages[i]);
          const uint32_t wantPrev = i == 0 ? 0 : pages[i - 1];
          const uint32_t wantNext = i + 1 == pages.size() ? 0 : pages[i + 1];
          if (p->PrevPage() != wantPrev || p->NextPage() != wantNext) {
            Fault("links of page " + std::to_string(pages[i]) + " at depth " + std::to_string(depth));
          }
          file_.ReleasePage(p);
        }
      }
    }
    // Every page is in the tree or on the free chain, once.
    std::set<uint32_t> seen(reachable_.begin(), reachable_.end());
    if (seen.size() != reachable_.size()) Fault("page reached twice");
    uint32_t n = file_.GetFreePageHead(cursor_.Slot);
    while (n != 0 && faults_.str().empty()) {
      if (!seen.insert(n).second) {
        Fault("free page " + std::to_string(n) + " in use or chained twice");
        break;
      }
      TPage* p = Get(n);
      n = p->NextPage();
      file_.ReleasePage(p);
    }
    if (faults_.str().empty() && seen.size() + otherPages != file_.GetNextPageNumber(cursor_.Slot) - 1) {
      Fault("pages lost: " + std::to_string(seen.size()) + " of " +
            std::to_string(file_.GetNextPageNumber(cursor_.Slot) - 1));
    }
    return faults_.str();
  }

  uint32_t Depth() {
    uint32_t depth = 0;
    uint32_t n = file_.GetRootPageNumber(cursor_.Slot);
    while (n != 0) {
      ++depth;
      TPage* p = Get(n);
      n = p->IsLeaf() ? 0 : p->GetEntryRef(1);
      file_.ReleasePage(p);
    }
    return depth;
  }

  TPage* Get(uint32_t n) {
    TPage* p = nullptr;
    while (!file_.GetPage(cursor_, n, p, false)) {
    }
    return p;
  }

  static const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

 private:
  // Runs a change on a pinned page and unpins it, also on failure.
  template <class F>
  void Guard(TPage* page, F&& change) {
    try {
      change();
    } catch (...) {
      file_.ReleasePage(page);
      throw;
    }
    file_.ReleasePage(page);
  }

  // Walks from the root to the leaf for the key, filling the cursor's path;
  // `leafPos` sets the leaf position. Returns the pinned leaf.
  template <class F>
  TPage* Descend(const std::string& key, F&& leafPos) {
    while (true) {
      cursor_.Path.clear();
      uint32_t n = file_.GetRootPageNumber(cursor_.Slot);
      bool restarted = false;
      while (true) {
        TPage* p = nullptr;
        if (!file_.GetPage(cursor_, n, p, false)) {
          restarted = true;
          break;
        }
        cursor_.Path.push_back({n, 0});
        cursor_.Depth = static_cast<uint32_t>(cursor_.Path.size());
        uint32_t pos = 0;
        if (p->IsLeaf()) {
          leafPos(p, pos);
          cursor_.Path.back().Pos = pos;
          return p;
        }
        p->FindChildPos(cursor_, Bytes(key), pos);
        cursor_.Path.back().Pos = pos;
        n = p->GetEntryRef(pos);
        file_.ReleasePage(p);
      }
      if (!restarted) break;
    }
    return nullptr;
  }

  void Fault(const std::string& text) {
    if (faults_.str().empty()) faults_ << text;
  }

  // Checks the subtree of page n at that depth; returns its key total and
  // sets `first` to its first key.
  uint32_t Walk(uint32_t n, uint32_t depth, bool isRoot, std::string& first) {
    reachable_.push_back(n);
    levels_[depth].push_back(n);
    TPage* p = Get(n);
    const uint32_t count = p->KeyCount();
    const std::string where = "page " + std::to_string(n) + ": ";
    if (count == 0) Fault(where + "no keys");
    const uint8_t type = p->PageType();
    if (isRoot ? (type != ptRoot && type != ptRootLeaf) : (type != ptInterior && type != ptLeaf)) {
      Fault(where + "type " + std::to_string(type));
    }
    if (isRoot && type == ptRoot && count < 2) Fault(where + "root with one child");
    // The first and last leaf may hold less: a key coming in at either end
    // of the index moves on alone when its leaf splits.
    const bool edgeLeaf = p->IsLeaf() && (p->PrevPage() == 0 || p->NextPage() == 0);
    if (!isRoot && !edgeLeaf && !p->IsCompressedLeaf() && count < p->GetMaxKeys() / 2)
      Fault(where + "less than half full");
    if (p->IsOverfull()) Fault(where + "overfull");
    const size_t k = p->KeySize();
    std::vector<std::string> entries;
    for (uint32_t i = 1; i <= count; ++i)
      entries.emplace_back(reinterpret_cast<const char*>(p->GetKey(i)), k);
    for (uint32_t i = 1; i < count; ++i) {
      if (Compare(entries[i - 1], entries[i]) >= 0) Fault(where + "keys out of order");
    }
    if (count > 0) first = entries[0];
    uint32_t total = 0;
    if (p->IsLeaf()) {
      if (!levels_.empty() && leafDepth_ != 0 && leafDepth_ != depth) Fault(where + "leaf depth differs");
      leafDepth_ = depth;
      for (uint32_t i = 1; i <= count; ++i) keys_.emplace_back(entries[i - 1], p->GetEntryRef(i));
      total = count;
    } else {
      std::vector<std::pair<uint32_t, uint32_t>> children;
      for (uint32_t i = 1; i <= count; ++i) children.emplace_back(p->GetEntryRef(i), p->GetEntryKeyCount(i));
      const bool counts = p->KeepsCounts();
      file_.ReleasePage(p);
      p = nullptr;
      for (uint32_t i = 1; i <= count; ++i) {
        std::string childFirst;
        const uint32_t sub = Walk(children[i - 1].first, depth + 1, false, childFirst);
        if (childFirst != entries[i - 1])
          Fault(where + "entry " + std::to_string(i) + " key is not its child's first");
        if (counts && sub != children[i - 1].second) {
          Fault(where + "entry " + std::to_string(i) + " count " + std::to_string(children[i - 1].second) +
                " != " + std::to_string(sub));
        }
        total += sub;
      }
    }
    file_.ReleasePage(p);
    return total;
  }

  TIndexFile& file_;
  TFakeCursor& cursor_;
  std::ostringstream faults_;
  std::vector<std::pair<std::string, uint32_t>> keys_;
  std::map<uint32_t, std::vector<uint32_t>> levels_;
  std::vector<uint32_t> reachable_;
  uint32_t leafDepth_ = 0;
};

}  // namespace ostrel::indextest
