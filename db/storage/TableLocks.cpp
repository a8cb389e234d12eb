#include "db/storage/TableLocks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <vector>

#include "platform/os/ConfinedOpens.h"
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

// One wait budget for the queue byte and then the lock itself; the queue
// byte is held only while waiting.
bool RetryingInTurn(TFileHandler& file, const std::function<bool()>& attempt) {
  bool queued = false;
  const bool granted = Retrying([&] {
    if (!queued) queued = file.SetRangeLock(true, kQueueLockOffset, 1);
    return queued && attempt();
  });
  if (queued) file.SetRangeLock(false, kQueueLockOffset, 1);
  return granted;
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
  return RetryingInTurn(dataFile, [&] { return dataFile.SetRangeLock(true, kTableLockOffset, 1); });
}

bool TTableLocks::UnlockTable(TFileHandler& dataFile) {
  return dataFile.SetRangeLock(false, kTableLockOffset, 1);
}

bool TTableLocks::UnlockRecordRange(TFileHandler& dataFile) {
  return dataFile.SetRangeLock(false, kRecordRangeOffset, kRecordRangeLength);
}

bool TTableLocks::LockRecordRange(TFileHandler& dataFile, size_t heldRecords) {
  return dataFile.AbsorbRangeLocks(kRecordRangeOffset, kRecordRangeLength, heldRecords);
}

bool TTableLocks::UnlockRecordRangeKeeping(TFileHandler& dataFile, const std::vector<uint32_t>& kept) {
  std::vector<int64_t> bytes;
  bytes.reserve(kept.size());
  for (const uint32_t n : kept) {
    if (!ValidRecord(n)) return false;
    bytes.push_back(kRecordLockBase - n);
  }
  return dataFile.ReleaseRangeLockKeeping(kRecordRangeOffset, kRecordRangeLength, bytes);
}

bool TTableLocks::WriteLock(TFileHandler& file) {
  return RetryingInTurn(file, [&] { return file.SetRangeLock(true, kWriteLockOffset, kWriteLockLength); });
}

bool TTableLocks::WriteUnlock(TFileHandler& file) {
  return file.SetRangeLock(false, kWriteLockOffset, kWriteLockLength);
}

bool TTableLocks::ReadLock(TFileHandler& file, uint16_t& r) {
  const auto attempt = [&] {
    r = RandomReaderByte();
    return file.SetRangeLock(true, kReadLockBase - r, 1);
  };
  // A reader's byte is free but while a writer holds the table: the first
  // try goes without the policy's copy and the wait's machinery, and counts
  // as the policy's first attempt when the wait follows.
  if (attempt()) return true;
  platform::os::TRetryPolicy policy = platform::os::GetLockRetryPolicy();
  if (policy.attempts <= 1) return false;
  --policy.attempts;
  platform::os::WaitBetweenAttempts(policy);
  return platform::os::RetryUntil(policy, attempt);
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
  stage(steps.LinkFreedBlobs, steps.SyncBlobs);
  stage(steps.WriteIndex, steps.SyncIndex);
  return any;
}

// --- Header watch ----------------------------------------------------------------

namespace {
thread_local TStoredHeadersCheck* t_headersCheck = nullptr;
}  // namespace

TStoredHeadersCheck::TStoredHeadersCheck(const void* owner, TCheck check, void* context, TCheck writeClear)
    : owner_(owner), check_(check), context_(context), writeClear_(writeClear), previous_(t_headersCheck) {
  t_headersCheck = this;
}

TStoredHeadersCheck::~TStoredHeadersCheck() {
  t_headersCheck = previous_;
}

bool TStoredHeadersCheck::Unchanged(const void* owner) {
  const TStoredHeadersCheck* c = t_headersCheck;
  return c != nullptr && c->owner_ == owner && c->check_ != nullptr && c->check_(c->context_);
}

bool TStoredHeadersCheck::UnfinishedWriteClear(const void* owner) {
  const TStoredHeadersCheck* c = t_headersCheck;
  return c != nullptr && c->owner_ == owner && c->writeClear_ != nullptr && c->writeClear_(c->context_);
}

namespace {

constexpr size_t kWatchBytes = 4096;

// A mapping shows other processes' writes only where every writer goes
// through this machine's page cache. Files on network or user-space file
// systems (a data folder shared between workstations) are not watched, so
// their readers keep taking the lock and reading the headers.
bool SharesPageCache(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<uint64_t>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
      return false;
    default:
      return true;
  }
}

}  // namespace

namespace {

// Mappings of files whose watch was detached, kept for the next watch of the
// same file: a form that opens and closes a table pays for a lookup instead
// of a mapping and an unmapping (which makes the kernel flush the page
// tables of every processor). Each keeps its descriptor, so a file that was
// deleted meanwhile is noticed and let go rather than kept on the disk; and
// since the kept descriptor keeps the inode alive, no new file can carry its
// device and inode numbers while it is kept.
struct TIdleWatch {
  uint64_t Device;
  uint64_t Inode;
  int Descriptor;
  void* View;
};

constexpr size_t kIdleWatches = 8;

std::mutex& IdleWatchesLock() {
  static std::mutex lock;
  return lock;
}

std::vector<TIdleWatch>& IdleWatches() {
  static auto* idle = new std::vector<TIdleWatch>();
  return *idle;
}

void Release(const TIdleWatch& w) {
  ::munmap(w.View, kWatchBytes);
  ::close(w.Descriptor);
}

bool StillLinked(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && info.st_nlink > 0;
}

}  // namespace

bool THeaderWatch::Attach(const std::string& path) {
  Detach();
  // A kept mapping is found by the file's identity, which a look at the
  // path gives without opening the file (a shared cursor open attaches to
  // two or three files).
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 4) return false;
  if (TakeIdle(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino))) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Under a confinement the watch maps only a file the table could open.
  if (!platform::os::DescriptorConfined(fd) || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size < 4) {
    ::close(fd);
    return false;
  }
  const auto device = static_cast<uint64_t>(info.st_dev);
  const auto inode = static_cast<uint64_t>(info.st_ino);
  // Replaced between the look and the open: the file now there may be kept.
  if (TakeIdle(device, inode)) {
    ::close(fd);
    return true;
  }
  // Locks are taken on open file descriptions of their own, so this
  // descriptor releases none of them when it is closed.
  void* view = SharesPageCache(fd) ? ::mmap(nullptr, kWatchBytes, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (view == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  view_ = view;
  device_ = device;
  inode_ = inode;
  return true;
}

bool THeaderWatch::TakeIdle(uint64_t device, uint64_t inode) {
  std::lock_guard lock(IdleWatchesLock());
  auto& idle = IdleWatches();
  for (auto it = idle.begin(); it != idle.end(); ++it) {
    if (it->Device == device && it->Inode == inode) {
      fd_ = it->Descriptor;
      view_ = it->View;
      device_ = device;
      inode_ = inode;
      idle.erase(it);
      return true;
    }
  }
  return false;
}

void THeaderWatch::Detach() {
  if (view_ == nullptr) return;
  const TIdleWatch detached{device_, inode_, fd_, view_};
  view_ = nullptr;
  fd_ = -1;
  std::vector<TIdleWatch> released;
  {
    std::lock_guard lock(IdleWatchesLock());
    auto& idle = IdleWatches();
    // Files deleted since they were kept go now, as does the oldest one
    // when there is no room.
    for (auto it = idle.begin(); it != idle.end();) {
      if (StillLinked(it->Descriptor)) {
        ++it;
      } else {
        released.push_back(*it);
        it = idle.erase(it);
      }
    }
    if (StillLinked(detached.Descriptor)) {
      if (idle.size() >= kIdleWatches) {
        released.push_back(idle.front());
        idle.erase(idle.begin());
      }
      idle.push_back(detached);
    } else {
      released.push_back(detached);
    }
  }
  for (const TIdleWatch& w : released) Release(w);
}

uint32_t THeaderWatch::Stamp() const {
  if (view_ == nullptr) return 0;
  return __atomic_load_n(static_cast<const uint32_t*>(view_), __ATOMIC_ACQUIRE);
}

uint8_t THeaderWatch::ByteAt(size_t offset) const {
  if (view_ == nullptr || offset >= kWatchBytes) return 0;
  return __atomic_load_n(static_cast<const uint8_t*>(view_) + offset, __ATOMIC_ACQUIRE);
}

}  // namespace ostrel
