#include "platform/os/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/os/ConfinedOpens.h"
#include "platform/os/LastError.h"
#include "platform/os/OsError.h"

namespace platform::os {
namespace {

// The two reserved bytes of the share modes (see File.h). A shared open holds
// a read lock on kShareByte; an exclusive writable open a write lock on it. A
// descriptor opened read-only cannot hold a write lock, so an exclusive
// read-only open holds read locks on both bytes and makes sure no other open
// holds either; shared opens look at kExclusiveByte after taking their lock.
// Each side takes its own lock before it looks at the other's, so of two racing
// opens at least one sees the other (both may refuse, never both succeed).
constexpr off_t kShareByte = INT64_MAX - 1;
constexpr off_t kExclusiveByte = INT64_MAX - 2;

TFileObserver g_observer = nullptr;
void* g_observerContext = nullptr;

void Observe(TFileEvent::TKind kind, const std::string& path, int64_t offset, int64_t length) {
  if (g_observer == nullptr) return;
  TFileEvent event;
  event.Kind = kind;
  event.Path = &path;
  event.Offset = offset;
  event.Length = length;
  g_observer(event, g_observerContext);
}

bool SetLock(int fd, short type, off_t start, off_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;  // never 0: 0 would mean "to the end of the file and beyond"
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when an open file description other than fd's holds any lock there.
bool OthersHold(int fd, off_t start) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: assume held
  return fl.l_type != F_UNLCK;
}

// Windows locks are per handle, exclusive, never merged and never split; Linux
// OFD locks belong to an open file description and silently merge adjacent or
// overlapping ranges taken through the same description. So every lock is
// first entered in this process-wide table, which refuses any overlap
// (whoever holds the other range, including the same handle) and unlocks only
// exact entries; only then is the OFD lock taken, which keeps other processes
// (and other descriptions of this process) out as another workstation would
// be. Since the table never lets two ranges of one description overlap, an
// exact unlock releases exactly the bytes that were locked (the kernel splits
// a merged run as needed).
//
// A transaction may hold a lock on every record it touched, hundreds of
// thousands of them, so each file's ranges are kept ordered by start: the
// ranges never overlap, so their ends ascend too, and the only range that can
// overlap a new one is the last one starting at or before its end. Locking
// and unlocking cost a logarithm of the number held, not a walk over them.
struct TLockEntry {
  const TFile* owner;
  int64_t length;
};

using TFileLocks = std::map<int64_t, TLockEntry>;  // by first byte

struct TIdentityLess {
  bool operator()(const TFileIdentity& a, const TFileIdentity& b) const {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  }
};

std::mutex& LockTableMutex() {
  static std::mutex mutex;
  return mutex;
}

using TLockTable = std::map<TFileIdentity, TFileLocks, TIdentityLess>;

// How many files' lists have left the lock table (each erase of one, and a
// forked child's clearing): a list kept by FileList is the table's own
// while this has not moved. Read and written holding LockTableMutex().
uint64_t g_listsRemoved = 0;

TLockTable& LockTable() {
  static auto* table = new TLockTable();
  // A forked child holds none of its parent's ranges: they were taken through
  // the parent's descriptions, and the kernel keeps the child off them.
  static uint32_t generation = ForkGeneration();
  if (generation != ForkGeneration()) {
    table->clear();
    ++g_listsRemoved;
    generation = ForkGeneration();
  }
  return *table;
}

// Removes a file's list from the table.
void EraseFileList(TLockTable::iterator file) {
  LockTable().erase(file);
  ++g_listsRemoved;
}

void EraseFileList(const TFileIdentity& identity) {
  if (LockTable().erase(identity) != 0) ++g_listsRemoved;
}

// The table's list of a file's ranges, made when missing. The lists found
// last are kept by file, a few files to a slot, for as long as no list has
// left the table since: a lock and an unlock at each read searched the
// whole table (every open file) for it otherwise.
TFileLocks& FileList(const TFileIdentity& identity) {
  struct TKept {
    TFileIdentity identity;
    uint64_t removed = 0;
    TFileLocks* list = nullptr;
  };
  static std::array<TKept, 64> kept;
  TLockTable& table = LockTable();  // a forked child's clearing first
  TKept& k = kept[(identity.inode * 0x9E3779B97F4A7C15u + identity.device) >> 58];
  if (k.list == nullptr || k.removed != g_listsRemoved || !(k.identity == identity)) {
    k.list = &table[identity];
    k.identity = identity;
    k.removed = g_listsRemoved;
  }
  return *k.list;
}

// Entries given back by unlocks, for the next locks to reuse: a read lock
// taken and given back at every read would otherwise allocate and free one
// each time. Used holding LockTableMutex().
std::vector<TFileLocks::node_type>& SpareEntries() {
  static auto* spares = new std::vector<TFileLocks::node_type>();
  return *spares;
}
constexpr size_t kMaxSpareEntries = 64;

void AddEntry(TFileLocks& locks, int64_t offset, const TFile* owner, int64_t length) {
  auto& spares = SpareEntries();
  if (spares.empty()) {
    locks.emplace(offset, TLockEntry{owner, length});
    return;
  }
  TFileLocks::node_type node = std::move(spares.back());
  spares.pop_back();
  node.key() = offset;
  node.mapped() = TLockEntry{owner, length};
  locks.insert(std::move(node));
}

void RemoveEntry(TFileLocks& locks, TFileLocks::iterator entry) {
  auto& spares = SpareEntries();
  if (spares.size() >= kMaxSpareEntries) {
    locks.erase(entry);
    return;
  }
  spares.push_back(locks.extract(entry));
}

// The entry of exactly [offset, offset + length - 1] held by `owner` in the
// table's ranges of `identity`; false when there is none. Call it holding
// LockTableMutex().
bool FindExactLock(const TFileIdentity& identity, const void* owner, int64_t offset, int64_t length,
                   TLockTable::iterator& file, TFileLocks::iterator& entry) {
  file = LockTable().find(identity);
  if (file == LockTable().end()) return false;
  entry = file->second.find(offset);
  return entry != file->second.end() && entry->second.owner == owner && entry->second.length == length;
}

// True when a range of `locks` shares a byte with [start, end].
bool Overlaps(const TFileLocks& locks, int64_t start, int64_t end) {
  auto after = locks.upper_bound(end);
  if (after == locks.begin()) return false;
  const auto& [first, entry] = *std::prev(after);
  return first + entry.length - 1 >= start;
}

bool ValidLockRange(int64_t offset, int64_t length) {
  return offset >= 0 && length >= 1 && offset <= kMaxLockOffset - length;
}

// A read-only descriptor cannot hold a write lock; its read lock still
// conflicts with every writable handle's lock.
short LockType(TFileAccess access) {
  return access == TFileAccess::Read ? F_RDLCK : F_WRLCK;
}

bool Fail(int err) {
  SetLastOsError(err);
  errno = err;
  return false;
}

thread_local const std::vector<std::string>* confinedFolders = nullptr;

bool InsideOrAt(const std::string& path, const std::string& folder, bool orAt) {
  if (path.size() == folder.size()) return orAt && path == folder;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path[folder.size()] == '/' || folder == "/");
}

// Whether the descriptor reaches something inside the confined folders (or
// is one of them, when `orAt`).
bool Confined(int fd, bool orAt) {
  const std::string real = RealPathOfDescriptor(fd);
  if (real.empty()) return false;
  for (const std::string& folder : *confinedFolders) {
    if (!folder.empty() && InsideOrAt(real, folder, orAt)) return true;
  }
  return false;
}

// Under a confinement, a file with more than one name (a hard link, made
// by hand or by a backup tool) is refused: its other name may lie outside
// the folders, and whatever is written through this one lands there too.
bool HasOtherNames(const struct stat& st) {
  return confinedFolders != nullptr && st.st_nlink > 1;
}

// Opens `path` under the thread's confinement: its folder is opened first
// and checked, the name is then opened inside that very folder (with
// `flags`), and the file reached is checked too. -1 with errno set.
int OpenConfined(const std::string& path, int flags, mode_t mode) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    errno = EACCES;
    return -1;
  }
  int dir;
  do {
    dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (dir < 0 && errno == EINTR);
  if (dir < 0) return -1;
  if (!Confined(dir, true)) {
    ::close(dir);
    errno = EACCES;
    return -1;
  }
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  const int err = errno;
  ::close(dir);
  if (fd < 0) {
    errno = err;
    return -1;
  }
  if (!Confined(fd, false)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

int OpenFile(const std::string& path, int flags, mode_t mode) {
  if (confinedFolders != nullptr) return OpenConfined(path, flags, mode);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

TFile::~TFile() {
  // A handle that never opened leaves the last error alone: a caller that
  // failed to create a file still reads why (EEXIST) after dropping it.
  if (IsOpen()) Close();
}

void TFile::Reset() {
  fd_ = -1;
  access_ = TFileAccess::Read;
  deleteOnClose_ = false;
  path_.clear();
  identity_ = {};
}

bool TFile::TakeShareLock(TFileShare share) {
  if (share == TFileShare::Shared) {
    if (!SetLock(fd_, F_RDLCK, kShareByte, 1)) return Fail(kSharingViolation);
    if (OthersHold(fd_, kExclusiveByte)) return Fail(kSharingViolation);
    return true;
  }
  if (access_ == TFileAccess::ReadWrite) {
    if (!SetLock(fd_, F_WRLCK, kShareByte, 1)) return Fail(kSharingViolation);
    return true;
  }
  if (!SetLock(fd_, F_RDLCK, kExclusiveByte, 1) || OthersHold(fd_, kExclusiveByte) ||
      OthersHold(fd_, kShareByte) || !SetLock(fd_, F_RDLCK, kShareByte, 1)) {
    return Fail(kSharingViolation);
  }
  return true;
}

bool TFile::Open(const std::string& path, TFileAccess access, TFileShare share, bool deleteOnClose) {
  if (IsOpen()) return Fail(EBADF);
  const int flags = (access == TFileAccess::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = OpenFile(path, flags, 0);
  if (fd < 0) return Fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(err);
  }
  if (!S_ISREG(st.st_mode) || HasOtherNames(st)) {  // folders, devices and pipes are no table files
    ::close(fd);
    return Fail(EACCES);
  }
  // The status flags are those of the open (F_SETFL takes no other kind):
  // no need to ask for them first.
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  access_ = access;
  identity_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  generation_ = ForkGeneration();
  if (!TakeShareLock(share)) {
    const int err = GetLastOsError();
    ::close(fd_);
    Reset();
    return Fail(err);
  }
  path_ = path;
  deleteOnClose_ = deleteOnClose;
  return true;
}

bool TFile::Create(const std::string& path, bool exclusiveCreate) {
  if (IsOpen()) return Fail(EBADF);
  // An exclusive creation only ever opens the regular file it makes (a pipe
  // or anything else at the path refuses it), so it needs no O_NONBLOCK,
  // which would have to be cleared again.
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | (exclusiveCreate ? 0 : O_NONBLOCK);
  if (exclusiveCreate) flags |= O_EXCL | O_NOFOLLOW;
  // Confined, a link at the end of the path is never followed: it could
  // make or empty a file wherever it points. A new file is made exclusively
  // (nothing can be slipped in under its name meanwhile); an existing one
  // is opened as it is, and emptied below only when it has no other name.
  int fd = -1;
  if (confinedFolders != nullptr) {
    flags |= O_NOFOLLOW;
    fd = OpenFile(path, flags | O_EXCL, exclusiveCreate ? 0600 : 0666);
    if (fd < 0 && errno == EEXIST && !exclusiveCreate) fd = OpenFile(path, flags & ~O_CREAT, 0);
  } else {
    fd = OpenFile(path, flags, exclusiveCreate ? 0600 : 0666);
  }
  if (fd < 0) return Fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || HasOtherNames(st)) {
    ::close(fd);
    return Fail(EACCES);
  }
  if (!exclusiveCreate) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  access_ = TFileAccess::ReadWrite;
  identity_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  generation_ = ForkGeneration();
  // The share lock comes before the truncation: a file in use elsewhere keeps its contents.
  // An empty file is left as it is: emptying it would mark it on ext4 as a file being
  // replaced, whose data its last close then writes out at once, even for a temporary
  // file deleted unread (a result table's two files cost a millisecond or more that way).
  // A file made new here was empty at the first look and is no other
  // open's: its size is not asked again.
  int err = 0;
  if (!TakeShareLock(TFileShare::Exclusive)) {
    err = kSharingViolation;
  } else if (!exclusiveCreate) {
    if (::fstat(fd_, &st) != 0) {
      err = errno;
    } else if (st.st_size != 0 && ::ftruncate(fd_, 0) != 0) {
      err = errno;
    }
  }
  if (err != 0) {
    ::close(fd_);
    Reset();
    return Fail(err);
  }
  path_ = path;
  return true;
}

bool TFile::ReleaseShareLock() {
  if (!IsOpen()) return Fail(EBADF);
  return SetLock(fd_, F_UNLCK, kExclusiveByte, 2);
}

bool TFile::RetakeShareLock(TFileShare share) {
  if (!IsOpen()) return Fail(EBADF);
  if (TakeShareLock(share)) return true;
  // A refused exclusive request may have taken one of the two bytes first.
  const int err = GetLastOsError();
  SetLock(fd_, F_UNLCK, kExclusiveByte, 2);
  return Fail(err);
}

bool TFile::Close() {
  if (!IsOpen()) return Fail(EBADF);
  {
    std::lock_guard lock(LockTableMutex());
    auto it = LockTable().find(identity_);
    if (it != LockTable().end()) {
      std::erase_if(it->second, [this](const auto& e) { return e.second.owner == this; });
      if (it->second.empty()) EraseFileList(it);
    }
  }
  // An inherited temporary file is the parent's to delete.
  if (deleteOnClose_ && !Inherited()) ::unlink(path_.c_str());
  // The kernel drops this description's OFD locks (share byte included) here.
  const bool ok = ::close(fd_) == 0 || errno == EINTR;
  const int err = errno;
  Reset();
  return ok ? true : Fail(err);
}

int64_t TFile::ReadAt(int64_t offset, void* buffer, size_t count) {
  if (!IsOpen()) return Fail(EBADF), -1;
  if (offset < 0) return Fail(EINVAL), -1;
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t chunk = std::min<size_t>(count - done, 1u << 30);
    const ssize_t n = ::pread(fd_, out + done, chunk, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno), -1;
    }
    if (n == 0) break;  // end of file
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t TFile::WriteAt(int64_t offset, const void* buffer, size_t count) {
  if (!IsOpen()) return Fail(EBADF), -1;
  if (offset < 0 || count > static_cast<size_t>(INT64_MAX - offset)) return Fail(EINVAL), -1;
  const auto* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t chunk = std::min<size_t>(count - done, 1u << 30);
    const ssize_t n = ::pwrite(fd_, in + done, chunk, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) {  // the disk took nothing and said nothing: treat it as full
      Fail(ENOSPC);
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  Observe(TFileEvent::Write, path_, offset, static_cast<int64_t>(count));
  return static_cast<int64_t>(done);
}

bool TFile::Truncate(int64_t size) {
  if (!IsOpen()) return Fail(EBADF);
  if (size < 0) return Fail(EINVAL);
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return Fail(errno);
  }
  Observe(TFileEvent::Truncate, path_, size, 0);
  return true;
}

bool TFile::Flush() {
  if (!IsOpen()) return Fail(EBADF);
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return Fail(errno);
  }
  Observe(TFileEvent::Sync, path_, 0, 0);
  return true;
}

bool TFile::FlushData() {
  if (!IsOpen()) return Fail(EBADF);
  while (::fdatasync(fd_) != 0) {
    if (errno != EINTR) return Fail(errno);
  }
  Observe(TFileEvent::Sync, path_, 0, 0);
  return true;
}

void SetFileObserver(TFileObserver observer, void* context) {
  g_observer = observer;
  g_observerContext = context;
}

int64_t TFile::Size() const {
  struct stat st {};
  if (!IsOpen() || ::fstat(fd_, &st) != 0) return Fail(IsOpen() ? errno : EBADF), -1;
  return static_cast<int64_t>(st.st_size);
}

bool TFile::LockRange(int64_t offset, int64_t length) {
  if (!IsOpen()) return Fail(EBADF);
  if (!ValidLockRange(offset, length)) return Fail(EINVAL);
  const int64_t end = offset + length - 1;
  std::lock_guard lock(LockTableMutex());
  TFileLocks& entries = FileList(identity_);
  if (Overlaps(entries, offset, end)) return Fail(EAGAIN);
  if (!SetLock(fd_, LockType(access_), offset, length)) {
    const int err = (errno == EACCES || errno == EAGAIN) ? EAGAIN : errno;
    if (entries.empty()) EraseFileList(identity_);
    return Fail(err);
  }
  AddEntry(entries, offset, this, length);
  return true;
}

bool TFile::UnlockRange(int64_t offset, int64_t length) {
  if (!IsOpen()) return Fail(EBADF);
  std::lock_guard lock(LockTableMutex());
  TFileLocks& entries = FileList(identity_);
  const auto e = entries.find(offset);
  if (e == entries.end() || e->second.owner != this || e->second.length != length) return Fail(ENOLCK);
  if (!SetLock(fd_, F_UNLCK, offset, length)) return Fail(errno);
  // The file's (now perhaps empty) list stays until the file closes: a read
  // lock taken and given back at every read would otherwise make and free
  // it each time.
  RemoveEntry(entries, e);
  return true;
}

bool TFile::AbsorbRange(int64_t offset, int64_t length, size_t heldInside) {
  if (!IsOpen()) return Fail(EBADF);
  if (!ValidLockRange(offset, length)) return Fail(EINVAL);
  const int64_t end = offset + length - 1;
  std::lock_guard lock(LockTableMutex());
  auto& entries = LockTable()[identity_];
  const auto first = entries.lower_bound(offset);
  const auto last = entries.upper_bound(end);
  // Ranges of one description cannot be told apart by the kernel, so the
  // count is what proves that no other user of this handle holds a byte.
  bool refused = Overlaps(entries, offset, offset) && (first == entries.end() || first->first != offset);
  size_t inside = 0;
  for (auto it = first; it != last && !refused; ++it, ++inside) {
    refused = it->second.owner != this || it->first + it->second.length - 1 > end;
  }
  // The kernel checks the whole range against other descriptions before it
  // changes anything, so a refusal leaves this handle's locks as they were.
  if (refused || inside != heldInside || !SetLock(fd_, LockType(access_), offset, length)) {
    const int err = refused || inside != heldInside || errno == EACCES || errno == EAGAIN ? EAGAIN : errno;
    if (entries.empty()) EraseFileList(identity_);
    return Fail(err);
  }
  entries.erase(first, last);
  entries.emplace(offset, TLockEntry{this, length});
  return true;
}

bool TFile::ReleaseRangeKeeping(int64_t offset, int64_t length, const std::vector<int64_t>& kept) {
  if (!IsOpen()) return Fail(EBADF);
  const int64_t end = offset + length - 1;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] < offset || kept[i] > end || (i > 0 && kept[i] <= kept[i - 1])) return Fail(EINVAL);
  }
  std::lock_guard lock(LockTableMutex());
  TLockTable::iterator it;
  TFileLocks::iterator e;
  if (!FindExactLock(identity_, this, offset, length, it, e)) return Fail(ENOLCK);
  auto& entries = it->second;
  // Only the gaps are unlocked: a kept byte is never free for a moment.
  int64_t from = offset;
  auto unlockUpTo = [&](int64_t stop) { return stop <= from || SetLock(fd_, F_UNLCK, from, stop - from); };
  for (const int64_t byte : kept) {
    if (!unlockUpTo(byte)) return Fail(errno);
    from = byte + 1;
  }
  if (!unlockUpTo(end + 1)) return Fail(errno);
  entries.erase(e);
  for (const int64_t byte : kept) entries.emplace(byte, TLockEntry{this, 1});
  if (entries.empty()) EraseFileList(it);
  return true;
}

bool FileIdentityOf(const std::string& path, TFileIdentity& identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(errno);
  identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

TConfinedOpens::TConfinedOpens(const std::vector<std::string>* folders) : previous_(confinedFolders) {
  confinedFolders = folders;
}

TConfinedOpens::~TConfinedOpens() {
  confinedFolders = previous_;
}

bool DescriptorConfined(int fd) {
  return confinedFolders == nullptr || Confined(fd, false);
}

std::string RealPathOfDescriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  // An unlinked file, a pipe or a socket: not a path anybody may open.
  if (path.empty() || path[0] != '/') return {};
  return path;
}

}  // namespace platform::os
