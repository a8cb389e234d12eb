#include "db/storage/TableLocks.h"

#include <mutex>
#include <random>

#include "platform/os/RetryPolicy.h"

namespace ostrel {
namespace {

std::mutex& GeneratorLock() {
  static std::mutex lock;
  return lock;
}

std::minstd_rand& Generator() {
  static std::minstd_rand generator{std::random_device{}()};
  return generator;
}

bool Retrying(const std::function<bool()>& attempt) {
  return platform::os::RetryUntil(platform::os::GetLockRetryPolicy(), attempt);
}

bool ValidRecord(uint32_t n) {
  return n >= 1 && n <= kMaxLockedRecord;
}

}  // namespace

bool TTableLocks::LockRecord(TFileHandler& dataFile, uint32_t n) {
  return ValidRecord(n) && dataFile.SetRangeLock(true, kRecordLockBase - n, 1);
}

bool TTableLocks::UnlockRecord(TFileHandler& dataFile, uint32_t n) {
  return ValidRecord(n) && dataFile.SetRangeLock(false, kRecordLockBase - n, 1);
}

bool TTableLocks::LockTable(TFileHandler& dataFile) {
  return Retrying([&] { return dataFile.SetRangeLock(true, kTableLockOffset, 1); });
}

bool TTableLocks::UnlockTable(TFileHandler& dataFile) {
  return dataFile.SetRangeLock(false, kTableLockOffset, 1);
}

bool TTableLocks::UnlockRecordRange(TFileHandler& dataFile) {
  return dataFile.SetRangeLock(false, kRecordRangeOffset, kRecordRangeLength);
}

bool TTableLocks::WriteLock(TFileHandler& file) {
  return Retrying([&] { return file.SetRangeLock(true, kWriteLockOffset, kWriteLockLength); });
}

bool TTableLocks::WriteUnlock(TFileHandler& file) {
  return file.SetRangeLock(false, kWriteLockOffset, kWriteLockLength);
}

bool TTableLocks::ReadLock(TFileHandler& file, uint16_t& r) {
  return Retrying([&] {
    r = RandomReaderByte();
    return file.SetRangeLock(true, kReadLockBase - r, 1);
  });
}

bool TTableLocks::ReadUnlock(TFileHandler& file, uint16_t r) {
  return r != 0 && file.SetRangeLock(false, kReadLockBase - r, 1);
}

uint16_t TTableLocks::RandomReaderByte() {
  std::lock_guard<std::mutex> guard(GeneratorLock());
  const auto value = static_cast<uint16_t>(Generator()() & 0xFFFF);
  return value == 0 ? 1 : value;
}

void TTableLocks::SeedReaderBytes(uint32_t seed) {
  std::lock_guard<std::mutex> guard(GeneratorLock());
  Generator().seed(seed == 0 ? 1 : seed);
}

bool DetectTableChanges(const TChangeDetectionSteps& steps) {
  bool changed = false;
  if (steps.IndexHeaderChanged && steps.IndexHeaderChanged()) {
    changed = true;
    if (steps.ClearPageCaches) steps.ClearPageCaches();
    if (steps.ReadDataHeader) steps.ReadDataHeader();
    if (steps.ClearRecordCache) steps.ClearRecordCache();
  } else if (steps.DataHeaderChanged && steps.DataHeaderChanged()) {
    changed = true;
    if (steps.ClearRecordCache) steps.ClearRecordCache();
  }
  if (steps.BlobHeaderChanged && steps.BlobHeaderChanged()) {
    changed = true;
    if (steps.ClearBlockCache) steps.ClearBlockCache();
  }
  return changed;
}

bool FlushTableFiles(const TTableFlushSteps& steps, bool forceToDisk) {
  bool any = false;
  auto stage = [&](const std::function<bool()>& write, const std::function<void()>& sync) {
    if (!write) return;
    const bool wrote = write();
    if (wrote && forceToDisk && sync) sync();
    any = any || wrote;
  };
  stage(steps.WriteBlobs, steps.SyncBlobs);
  stage(steps.WriteRecords, steps.SyncRecords);
  stage(steps.WriteIndex, steps.SyncIndex);
  return any;
}

}  // namespace ostrel
