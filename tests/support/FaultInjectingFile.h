// File objects that fail on purpose, for crash and failure tests of the data,
// index and blob files: the n-th read, write or flush fails (or falls
// short), once or from then on, as a full or dying disk would.
//
// Install them through the registry's factory:
//   auto plan = std::make_shared<TFaultPlan>();
//   plan->FailWriteAt = 3;
//   TFileList::Global().SetFileFactory(MakeFaultInjectingFactory(plan));
// and restore the default with SetFileFactory({}) afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "db/storage/FileList.h"
#include "db/storage/MemoryFile.h"
#include "db/storage/PhysicalFile.h"

namespace ostrel {

struct TFaultPlan {
  // 1-based number of the write (count > 0) or flush that fails; 0 never.
  uint32_t FailWriteAt = 0;
  uint32_t FailFlushAt = 0;
  // 1-based number of the read (count > 0) that fails (reports -1), as a
  // disk error would; 0 never. Sticky applies to reads as well.
  uint32_t FailReadAt = 0;
  // When set, every write or flush after the first failure fails too.
  bool Sticky = false;
  // Bytes the failing write still stores before it stops (a short write, as
  // on a full disk); -1 stores nothing and reports -1.
  int32_t ShortWriteBytes = -1;
  // Only files whose name contains this text fail (empty: every file).
  std::string NameFilter;
  // Files open for reading only, as on a share mounted read-only: they say
  // so, without the read-only attribute.
  bool ReadingOnly = false;

  // Counters, shared by every file of the plan.
  uint32_t Writes = 0;
  uint32_t Flushes = 0;
  uint32_t Reads = 0;
  uint32_t FailedReads = 0;
  uint32_t FailedWrites = 0;
  uint32_t FailedFlushes = 0;
  std::mutex Mutex;
};

template <class TBase>
class TFaultInjecting : public TBase {
 public:
  template <class... TArgs>
  explicit TFaultInjecting(std::shared_ptr<TFaultPlan> plan, TArgs&&... args)
      : TBase(std::forward<TArgs>(args)...), plan_(std::move(plan)) {}

  int32_t Open() override {
    const int32_t id = TBase::Open();
    if (id > 0 && plan_->ReadingOnly && Applies()) this->ReadOnly = true;
    return id;
  }

  int32_t Write(int32_t id, const void* buffer, uint32_t count) override {
    if (count == 0 || !Applies()) return TBase::Write(id, buffer, count);
    bool fail;
    {
      std::lock_guard lock(plan_->Mutex);
      ++plan_->Writes;
      fail = plan_->Writes == plan_->FailWriteAt ||
             (plan_->Sticky && plan_->FailedWrites + plan_->FailedFlushes > 0);
      if (fail) ++plan_->FailedWrites;
    }
    if (!fail) return TBase::Write(id, buffer, count);
    if (plan_->ShortWriteBytes < 0) return -1;
    const uint32_t keep = std::min<uint32_t>(static_cast<uint32_t>(plan_->ShortWriteBytes), count - 1);
    return keep == 0 ? 0 : TBase::Write(id, buffer, keep);
  }

  int32_t Read(int32_t id, void* buffer, uint32_t count) override {
    if (count == 0 || !Applies()) return TBase::Read(id, buffer, count);
    bool fail;
    {
      std::lock_guard lock(plan_->Mutex);
      ++plan_->Reads;
      fail = plan_->Reads == plan_->FailReadAt || (plan_->Sticky && plan_->FailedReads > 0);
      if (fail) ++plan_->FailedReads;
    }
    return fail ? -1 : TBase::Read(id, buffer, count);
  }

  bool Flush(int32_t id) override {
    if (!Applies()) return TBase::Flush(id);
    bool fail;
    {
      std::lock_guard lock(plan_->Mutex);
      ++plan_->Flushes;
      fail = plan_->Flushes == plan_->FailFlushAt ||
             (plan_->Sticky && plan_->FailedWrites + plan_->FailedFlushes > 0);
      if (fail) ++plan_->FailedFlushes;
    }
    return fail ? false : TBase::Flush(id);
  }

 private:
  bool Applies() const {
    return plan_->NameFilter.empty() || this->FileName().find(plan_->NameFilter) != std::string::npos;
  }
  std::shared_ptr<TFaultPlan> plan_;
};

using TFaultInjectingPhysicalFile = TFaultInjecting<TPhysicalFile>;
using TFaultInjectingMemoryFile = TFaultInjecting<TMemoryFile>;

// A registry factory that makes fault-injecting disk and memory files, all
// following one plan.
TFileList::TFileFactory MakeFaultInjectingFactory(std::shared_ptr<TFaultPlan> plan);

}  // namespace ostrel
