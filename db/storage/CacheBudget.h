// One memory budget for the caches of a table: its record cache and its index
// page cache draw on the sum of the session's data and index buffer bytes,
// and the bytes move to where they are used.
//
// A fixed split wastes memory whenever a table's use is lopsided: updates by
// key in random order reach few records twice but every index page many
// times, so the index pages that did not fit were read and written back
// again and again while the record cache held records nobody came back to.
//
// Each member holds a share of the total (the shares always add up to it)
// and keeps its own cache within its share as before. A member whose cache is
// full and misses asks the budget for more (Take): it gets bytes another
// member's share holds unused, or else the other member gives back bytes by
// evicting when its least recently used object was used before the asker's
// own (one use clock stamps the objects of all the members). Otherwise the
// asker evicts its own, as without a budget. No share goes below a floor, so
// a scan through one cache never starves the other.
//
// Not thread-safe: a table's files are used under the table's own locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/storage/NumberedCache.h"

namespace ostrel {

// A cache that draws on a TCacheBudget.
class ICacheBudgetMember {
 public:
  // The bytes of its share that its cached objects do not take.
  virtual size_t SpareShareBytes() const = 0;
  // The use stamp of its least recently used cached object; false when it
  // caches nothing.
  virtual bool OldestUse(uint32_t& stamp) const = 0;
  // Gives up to `bytes` of its share back (never below `floor`), evicting
  // (written back first where changed) what no longer fits. Returns the bytes
  // its share shrank by.
  virtual size_t GiveShare(size_t bytes, size_t floor) = 0;

 protected:
  ~ICacheBudgetMember() = default;
  // The parts the members share: the unused bytes of a share, the stamp of
  // the least recently used object (null: none), and a share shrunk by up
  // to `bytes` but not below `floor` (answering by how much).
  static size_t Spare(size_t share, size_t used) { return share > used ? share - used : 0; }
  static bool StampOf(const TCacheEntry* oldest, uint32_t& stamp) {
    if (oldest == nullptr) return false;
    stamp = oldest->LastUse;
    return true;
  }
  static size_t Shrink(size_t& share, size_t bytes, size_t floor) {
    const size_t given = std::min(bytes, share > floor ? share - floor : 0);
    share -= given;
    return given;
  }
};

class TCacheBudget {
 public:
  explicit TCacheBudget(size_t totalBytes) : total_(totalBytes) {}
  TCacheBudget(const TCacheBudget&) = delete;
  TCacheBudget& operator=(const TCacheBudget&) = delete;

  size_t TotalBytes() const { return total_; }
  // No member's share shrinks below this when another asks.
  size_t FloorBytes() const { return total_ / kFloorShare; }

  // A member leaves before it is destroyed.
  void Join(ICacheBudgetMember* member) { members_.push_back(member); }
  void Leave(ICacheBudgetMember* member) {
    members_.erase(std::remove(members_.begin(), members_.end(), member), members_.end());
  }

  // The next use stamp (for the object just used).
  uint32_t Stamp() { return ++clock_; }
  uint32_t* Clock() { return &clock_; }
  // Whether stamp `a` is older than `b` (the clock may wrap).
  static bool Older(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

  // What an ask that got nothing tells the same member's next asks (Take).
  struct TAskState {
    // The oldest object another member held when the ask got nothing.
    uint32_t FailedAgainst = 0;
    // Asks answered 0 since, without a look at the members.
    uint32_t Held = 0;
    bool Failed = false;
  };

  // Bytes of share that `asker` gets for its next `bytes`: what another
  // member holds unused, else what another gives back by evicting objects
  // used before the asker's own least recently used one (any, when the
  // asker caches nothing). 0: the asker evicts its own.
  //
  // With `state` (a member that asks at every miss): after an ask that got
  // nothing because no other member's objects were used before the asker's
  // own, the next asks get 0 at once until the asker's own least recently
  // used object was used after the oldest object another member held then.
  // Another member's oldest object only gets newer (used again, or
  // evicted), so until then every such ask would end with nothing too,
  // after a look at every member (about 450 instructions a record cache
  // miss). Bytes another member comes to hold unused meanwhile are looked
  // for again every kHeldAsks asks.
  size_t Take(const ICacheBudgetMember& asker, size_t bytes, TAskState* state = nullptr) {
    uint32_t ownOldest = 0;
    const bool hasOwn = asker.OldestUse(ownOldest);
    if (state != nullptr && state->Failed) {
      if (hasOwn && !Older(state->FailedAgainst, ownOldest) && state->Held < kHeldAsks) {
        ++state->Held;
        return 0;
      }
      state->Failed = false;
    }
    ICacheBudgetMember* oldest = nullptr;
    uint32_t oldestStamp = 0;
    for (ICacheBudgetMember* m : members_) {
      if (m == &asker) continue;
      if (m->SpareShareBytes() >= bytes) return Given(m->GiveShare(bytes, FloorBytes()), state);
      uint32_t stamp = 0;
      if (m->OldestUse(stamp) && (oldest == nullptr || Older(stamp, oldestStamp))) {
        oldest = m;
        oldestStamp = stamp;
      }
    }
    if (oldest != nullptr && hasOwn && !Older(oldestStamp, ownOldest)) {
      if (state != nullptr) *state = {oldestStamp, 0, true};
      return 0;
    }
    if (oldest == nullptr) return 0;
    return Given(oldest->GiveShare(bytes, FloorBytes()), state);
  }

 private:
  // Each share keeps at least this part of the total.
  static constexpr size_t kFloorShare = 16;
  // Asks answered 0 in a row, at most, without a look at the members.
  static constexpr uint32_t kHeldAsks = 256;

  // A member asked gave nothing (its share at its floor): the next asks
  // would end there too until its share grows again, which the held asks'
  // limit waits for.
  size_t Given(size_t given, TAskState* state) const {
    if (given == 0 && state != nullptr) *state = {clock_, 0, true};
    return given;
  }

  size_t total_;
  uint32_t clock_ = 0;
  std::vector<ICacheBudgetMember*> members_;
};

}  // namespace ostrel
