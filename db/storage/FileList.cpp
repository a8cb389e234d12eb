/*
 * Keeps one shared file object per disk or memory file and routes every create, open, close, park,
 * rename, delete and copy through it while holding the recursive lock `section_`. `files_` owns
 * the registered objects. `detached_` owns objects that were let go of but still have parked
 * handles, until CloseFile releases their last one. Each disk lookup first calls LetGoOfInherited,
 * so a forked child never matches objects inherited from its parent. The copy and temporary-file
 * operations call CreateFile, OpenFile, CloseFile and DeleteFile while already holding the lock,
 * which works only because `section_` is recursive.
 */
#include "db/storage/FileList.h"

#include <algorithm>
#include <cerrno>

#include "db/base/EngineErrors.h"
#include "db/storage/MemoryFile.h"
#include "db/storage/MemoryNamespace.h"
#include "db/storage/PhysicalFile.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "platform/os/LastError.h"
#include "platform/os/Process.h"
#include "platform/os/TempFiles.h"

namespace ostrel {
namespace {

// Bytes read per step in Transfer; a read that returns fewer than this many bytes ends the copy.
constexpr uint32_t kCopyChunk = 65536;

// A memory file's name as the registry compares it.
std::string MemoryKey(const std::string& name) {
  // Trims every leading and trailing byte at or below a blank, turns "\" into "/" and lowercases
  // ASCII letters, so " Tmp\\A.DB " and "tmp/a.db" give the same key. Find puts both the wanted
  // name and each registered name through this.
  size_t first = 0;
  size_t last = name.size();
  while (first < last && static_cast<unsigned char>(name[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(name[last - 1]) <= ' ') --last;
  std::string key = name.substr(first, last - first);
  for (char& c : key) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace

TFileList::TFileList() = default;
TFileList::~TFileList() = default;

TFileList& TFileList::Global() {
  // Never destroyed: objects that close their files during process exit must
  // still find the registry.
  static TFileList* const list = new TFileList();
  return *list;
}

// Counts only `files_`; objects waiting in `detached_` for their parked handles to close are not
// included.
size_t TFileList::Count() {
  std::lock_guard lock(section_);
  return files_.size();
}

void TFileList::SetFileFactory(TFileFactory factory) {
  std::lock_guard lock(section_);
  factory_ = std::move(factory);
}

// Called with `section_` held. An in-memory object is stamped with the calling thread's namespace
// here, so later lookups by Find from that namespace match it and lookups from other namespaces do
// not.
std::unique_ptr<TAbstractFile> TFileList::Make(const std::string& name, const std::string& path,
                                               bool inMemory) {
  std::unique_ptr<TAbstractFile> file;
  if (factory_) {
    file = factory_(name, path, inMemory);
  } else if (inMemory) {
    file = std::make_unique<TMemoryFile>(name);
  } else {
    file = std::make_unique<TPhysicalFile>(name, path);
  }
  if (file && inMemory) file->MemoryNamespace = CurrentMemoryNamespace();
  return file;
}

// Callers hold `section_`. Memory names are found by a linear scan comparing MemoryKey within the
// current namespace. Disk names are matched by file identity when the path exists, and by resolved
// path string when it does not.
TAbstractFile* TFileList::Find(const std::string& name, bool inMemory, const std::string& path) {
  if (inMemory) {
    const std::string key = MemoryKey(name);
    const TMemoryNamespace space = CurrentMemoryNamespace();
    for (auto& f : files_) {
      if (f->InMemory() && f->MemoryNamespace == space && MemoryKey(f->FileName()) == key) return f.get();
    }
    return nullptr;
  }
  // Inherited objects are moved out of `files_` before the scan, so a forked child opens its own
  // descriptors instead of reusing the parent's.
  LetGoOfInherited();
  platform::os::TFileIdentity identity;
  // Whether the path exists now decides the rule below: an identity match for an existing file, a
  // path-string match for a file that is gone.
  const bool exists = platform::os::FileIdentityOf(path, identity);
  for (auto& f : files_) {
    if (f->InMemory()) continue;
    auto* disk = dynamic_cast<TPhysicalFile*>(f.get());
    if (disk == nullptr) continue;
    // An object of parked handles only stands for whatever its name reaches
    // no longer when that is gone (deleted by another process meanwhile),
    // and never for the same file reached by another name: its handles
    // would open under the old name, which a rename of the file or its
    // folder (while its table was idle) no longer reaches.
    const bool onlyParked = disk->OpenCount() > 0 && disk->ActiveCount() == 0;
    // For an existing file, only an object with open handles and the same identity matches; if all
    // its handles are parked, the path must also be the same spelling. For a missing file, the
    // path must match and at least one handle must be in use or none open.
    if (exists ? (disk->OpenCount() > 0 && disk->Identity() == identity && (!onlyParked || disk->Path() == path))
               : (disk->Path() == path && !onlyParked)) {
      return f.get();
    }
  }
  return nullptr;
}

// Matches by resolved path string alone, without asking the file system, applying the same
// parked-handle rule as Find.
TAbstractFile* TFileList::FindRegisteredPath(const std::string& path) {
  LetGoOfInherited();
  for (auto& f : files_) {
    if (f->InMemory()) continue;
    auto* disk = dynamic_cast<TPhysicalFile*>(f.get());
    // As Find for a name whose file is gone: parked handles stand for it no longer.
    const bool onlyParked = disk != nullptr && disk->OpenCount() > 0 && disk->ActiveCount() == 0;
    if (disk != nullptr && disk->Path() == path && !onlyParked) return f.get();
  }
  return nullptr;
}

// Takes the lock itself because FindRegisteredPath expects its caller to hold it.
bool TFileList::DiskObjectRegisteredAt(const std::string& path) {
  std::lock_guard lock(section_);
  return FindRegisteredPath(path) != nullptr;
}

void TFileList::LetGoOfInherited() {
  // A forked child inherits the parent's registry with its descriptors, whose
  // open file descriptions (and so byte-range locks) stay shared with the
  // parent: opened through them, the two processes' locks would not keep
  // them apart. The child opens its own instead. Objects with parked handles
  // only close the inherited descriptor now; others keep it for whatever
  // still holds them, and close it with their last handle.
  const uint32_t generation = platform::os::ForkGeneration();
  // The sweep runs once per fork generation: a child whose generation differs from the stored one
  // sweeps, and later calls return at once.
  if (generation == generation_) return;
  generation_ = generation;
  for (auto it = files_.begin(); it != files_.end();) {
    auto* disk = (*it)->InMemory() ? nullptr : dynamic_cast<TPhysicalFile*>(it->get());
    if (disk == nullptr || !disk->Inherited()) {
      ++it;
      continue;
    }
    // An object with a handle in use keeps its inherited descriptor for that holder. Either way it
    // moves to `detached_`, where CloseFile still finds it when its handles close.
    if (disk->ActiveCount() == 0) disk->Detach();
    detached_.push_back(std::move(*it));
    it = files_.erase(it);
  }
}

// Erasing destroys the owned object, so `file` must not be used after this call.
void TFileList::Unregister(TAbstractFile* file) {
  std::erase_if(files_, [file](const std::unique_ptr<TAbstractFile>& f) { return f.get() == file; });
}

int32_t TFileList::CreateFile(const std::string& name, bool inMemory, bool temporary,
                              TAbstractFile*& fileObject, bool createNew, bool nameResolved) {
  std::lock_guard lock(section_);
  fileObject = nullptr;
  // Skipping resolution is honoured only for a new disk file; in every other case the name is
  // resolved and looked up by Find.
  const bool resolved = nameResolved && createNew && !inMemory;
  const std::string path = inMemory ? std::string() : resolved ? name : ResolveDiskFileName(name);
  // A file made new needs no look at what stands at the path: whatever
  // does refuses the exclusive creation.
  TAbstractFile* existing = resolved ? FindRegisteredPath(path) : Find(name, inMemory, path);
  // An object already registered for the name makes an exclusive creation fail, with EEXIST
  // reported as the OS error.
  if (existing != nullptr && createNew) {
    platform::os::SetLastOsError(EEXIST);
    return -OSTREL_OSEACCES;
  }
  // With only parked handles, the object is moved to `detached_` and `existing` becomes null, so
  // the code below makes a fresh object. With a handle in use, the creation is refused.
  if (existing != nullptr && !LetGoOfParked(existing)) return -OSTREL_OSEACCES;
  // Reached for a registered object with no handles, such as a closed memory file, which is
  // recreated in place rather than replaced.
  if (existing != nullptr) {
    existing->Exclusive = true;
    existing->Temporary = temporary;
    const int32_t result = existing->CreateFile();
    if (result > 0) fileObject = existing;
    return result;
  }
  std::unique_ptr<TAbstractFile> file = Make(name, path, inMemory);
  file->Exclusive = true;
  file->Temporary = temporary;
  file->CreateNew = createNew;
  const int32_t result = file->CreateFile();
  // CreateNew is cleared once the creation has run, so the flag does not stay on the object for
  // later operations.
  file->CreateNew = false;
  // A failed new object is destroyed here and never registered.
  if (result < 0) return result;
  fileObject = file.get();
  files_.push_back(std::move(file));
  return result;
}

int32_t TFileList::OpenFile(const std::string& name, bool inMemory, bool temporary, bool exclusive,
                            bool& readOnly, bool& readOnlyAttribute, TAbstractFile*& fileObject) {
  std::lock_guard lock(section_);
  fileObject = nullptr;
  const std::string path = inMemory ? std::string() : ResolveDiskFileName(name);
  TAbstractFile* file = Find(name, inMemory, path);
  if (file != nullptr) {
    // While any handle is in use, an open succeeds only if neither the holder nor the caller wants
    // sole use. The share flags are taken from the caller only when nobody uses the file.
    if (file->ActiveCount() > 0) {
      if (file->Exclusive || exclusive) return -OSTREL_OSEACCES;
    } else {
      file->Exclusive = exclusive;
      file->Temporary = temporary;
    }
    const int32_t result = file->Open();
    if (result < 0) return result;
    readOnly = file->ReadOnly;
    readOnlyAttribute = file->ReadOnlyAttribute;
    fileObject = file;
    return result;
  }
  // A memory file exists only as a registered object; there is nothing on disk to open in its
  // place.
  if (inMemory) return -OSTREL_OSENOENT;  // an in-memory file must be created first
  std::unique_ptr<TAbstractFile> created = Make(name, path, inMemory);
  created->Exclusive = exclusive;
  created->Temporary = temporary;
  const int32_t result = created->Open();
  // The read-only flags are reported even when the open fails, before the object is dropped.
  readOnly = created->ReadOnly;
  readOnlyAttribute = created->ReadOnlyAttribute;
  if (result < 0) return result;
  fileObject = created.get();
  files_.push_back(std::move(created));
  return result;
}

// Looks in `files_` first and then in `detached_`. A disk object leaves the registry with its last
// handle, while a memory object stays registered at zero handles so its contents survive.
int32_t TFileList::CloseFile(TAbstractFile* fileObject, bool inMemory, int32_t handleId) {
  std::lock_guard lock(section_);
  const auto same = [&](const std::unique_ptr<TAbstractFile>& f) {
    return f.get() == fileObject && f->InMemory() == inMemory;
  };
  auto it = std::find_if(files_.begin(), files_.end(), same);
  if (it == files_.end()) {
    // A parked handle of an object let go of (see LetGoOfParked).
    auto gone = std::find_if(detached_.begin(), detached_.end(), same);
    // An object in `detached_` with no open handles has nothing left to close.
    if (gone == detached_.end() || (*gone)->OpenCount() == 0) return -OSTREL_OSENOENT;
    fileObject->Close(handleId);
    if (fileObject->OpenCount() == 0) detached_.erase(gone);
    return 0;
  }
  if ((*it)->OpenCount() == 0) return -OSTREL_OSENOENT;
  fileObject->Close(handleId);
  if (fileObject->OpenCount() == 0 && !inMemory) files_.erase(it);
  return 0;
}

// Callers hold `section_` and pass an object registered in `files_`, whose entry is moved into
// `detached_`. Detach releases the OS handle while the parked handle ids stay valid for CloseFile.
bool TFileList::LetGoOfParked(TAbstractFile*& file) {
  if (file->OpenCount() == 0) return true;
  if (file->ActiveCount() > 0) return false;
  auto it = std::find_if(files_.begin(), files_.end(),
                         [file](const std::unique_ptr<TAbstractFile>& f) { return f.get() == file; });
  file->Detach();
  detached_.push_back(std::move(*it));
  files_.erase(it);
  file = nullptr;
  return true;
}

int32_t TFileList::ParkFile(TAbstractFile* fileObject, int32_t handleId) {
  std::lock_guard lock(section_);
  if (std::none_of(files_.begin(), files_.end(),
                   [fileObject](const std::unique_ptr<TAbstractFile>& f) { return f.get() == fileObject; })) {
    return -OSTREL_OSENOENT;
  }
  // A memory file has no share mode to give up, and letting go of one would
  // lose its contents.
  if (fileObject->InMemory()) return -OSTREL_OSEACCES;
  // Parking is refused for memory files before the object's own Park is called.
  return fileObject->Park(handleId);
}

int32_t TFileList::UnparkFile(TAbstractFile* fileObject, int32_t handleId, bool exclusive) {
  std::lock_guard lock(section_);
  // After a fork, an inherited object has left `files_`, so unparking it fails with
  // -OSTREL_OSENOENT below and the caller opens anew.
  LetGoOfInherited();
  if (std::none_of(files_.begin(), files_.end(),
                   [fileObject](const std::unique_ptr<TAbstractFile>& f) { return f.get() == fileObject; })) {
    return -OSTREL_OSENOENT;
  }
  // Same share rule as OpenFile: the share mode is adopted only when no other handle is in use.
  if (fileObject->ActiveCount() > 0) {
    if (fileObject->Exclusive || exclusive) return -OSTREL_OSEACCES;
  } else {
    fileObject->Exclusive = exclusive;
  }
  return fileObject->Unpark(handleId);
}

// A name without a registered object is renamed through a temporary TPhysicalFile that is never
// registered.
int32_t TFileList::RenameFile(const std::string& name, bool inMemory, const std::string& newName) {
  std::lock_guard lock(section_);
  const std::string path = inMemory ? std::string() : ResolveDiskFileName(name);
  TAbstractFile* file = Find(name, inMemory, path);
  if (file != nullptr && !LetGoOfParked(file)) return -OSTREL_OSEACCES;
  if (file != nullptr) {
    if (inMemory) {
      // An in-memory rename may not land on another registered memory file; renaming a file to a
      // name it already reaches is allowed.
      TAbstractFile* target = Find(newName, true, {});
      if (target != nullptr && target != file) return -OSTREL_OSEACCES;  // never two files of one name
    }
    return file->RenameFile(newName);
  }
  if (inMemory) return -OSTREL_OSENOENT;
  TPhysicalFile closed(name, path);
  return closed.RenameFile(newName);
}

int32_t TFileList::DeleteFile(const std::string& name, bool inMemory) {
  std::lock_guard lock(section_);
  const std::string path = inMemory ? std::string() : ResolveDiskFileName(name);
  TAbstractFile* file = Find(name, inMemory, path);
  if (file != nullptr && !LetGoOfParked(file)) return -OSTREL_OSEACCES;
  if (file != nullptr) {
    // The object is unregistered whatever the delete returns, so a failed delete still frees it.
    const int32_t result = file->DeleteFile();
    Unregister(file);
    return result;
  }
  if (inMemory) return -OSTREL_OSENOENT;
  TPhysicalFile closed(name, path);
  return closed.DeleteFile();
}

// The trailing zero check comes before the lock, so namespace 0 never touches the registry.
size_t TFileList::DeleteMemoryNamespace(TMemoryNamespace space) {
  if (space == 0) return 0;
  std::lock_guard lock(section_);
  size_t stillOpen = 0;
  std::erase_if(files_, [&](const std::unique_ptr<TAbstractFile>& f) {
    if (!f->InMemory() || f->MemoryNamespace != space) return false;
    if (f->OpenCount() > 0) {
      ++stillOpen;  // a handle still reaches it: freeing it would leave the handle dangling
      return false;
    }
    return true;
  });
  return stillOpen;
}

bool TFileList::FileExists(const std::string& name, bool inMemory) {
  std::lock_guard lock(section_);
  const std::string path = inMemory ? std::string() : ResolveDiskFileName(name);
  if (Find(name, inMemory, path) != nullptr) return true;
  // For disk names, falls back to the file system when no registered object matches; memory names
  // exist only if registered.
  return !inMemory && platform::os::FileExists(path);
}

// Progress example with step 10 and a 100000-byte source: the first chunk reaches 65% and is
// reported, and the second reaches 100% (at least 75) and is reported too. A source of size 0
// counts as 100% after any chunk.
int32_t TFileList::Transfer(TAbstractFile* from, int32_t fromId, TAbstractFile* to, int32_t toId,
                            uint16_t step, const TCopyProgressProc& progress) {
  std::vector<uint8_t> buffer(kCopyChunk);
  const int64_t size = from->GetSize();
  // The value returned here is the position restored on the source after the loop, on success and
  // failure alike.
  const int64_t saved = from->Seek(fromId, 1, 0);
  from->Seek(fromId, 0, 0);
  to->Seek(toId, 0, 0);
  int64_t total = 0;
  uint32_t lastPercent = 0;
  int32_t result = 0;
  for (;;) {
    const int32_t n = from->Read(fromId, buffer.data(), kCopyChunk);
    if (n < 0) {
      result = -OSTREL_READERR;
      break;
    }
    if (n == 0) break;
    if (to->Write(toId, buffer.data(), static_cast<uint32_t>(n)) != n) {
      result = -OSTREL_WRITEERR;
      break;
    }
    total += n;
    if (progress) {
      const uint32_t percent =
          size > 0 ? static_cast<uint32_t>(std::min<int64_t>(100, total * 100 / size)) : 100;
      if (percent >= lastPercent + step) {
        progress(static_cast<int>(percent));
        lastPercent = percent;
      }
    }
    // A short read is taken as the end of the source, so no further read is made.
    if (static_cast<uint32_t>(n) < kCopyChunk) break;
  }
  from->Seek(fromId, 0, saved);
  // Cutting to the copied length drops any old tail of a destination that was longer, as with
  // CopyIn over an existing file.
  if (result == 0 && to->Truncate(total) != 0) result = -OSTREL_WRITEERR;
  if (result == 0 && !to->Flush(toId)) result = -OSTREL_WRITEERR;
  return result;
}

int32_t TFileList::CopyOut(TAbstractFile* fileObject, int32_t handleId, uint16_t progressStep,
                           const TCopyProgressProc& progress, const std::string& destinationName,
                           bool destinationInMemory) {
  // The nested CreateFile, CloseFile and DeleteFile calls take `section_` again, which the
  // recursive mutex allows.
  std::lock_guard lock(section_);
  TAbstractFile* destination = nullptr;
  const int32_t id = CreateFile(destinationName, destinationInMemory, false, destination);
  if (id < 0) return id;
  const int32_t result = Transfer(fileObject, handleId, destination, id, progressStep, progress);
  CloseFile(destination, destinationInMemory, id);
  if (result < 0) DeleteFile(destinationName, destinationInMemory);  // no half copy that looks whole
  return result;
}

int32_t TFileList::CopyIn(TAbstractFile* fileObject, int32_t handleId, uint16_t progressStep,
                          const TCopyProgressProc& progress, const std::string& sourceName,
                          bool sourceInMemory) {
  std::lock_guard lock(section_);
  TAbstractFile* source = nullptr;
  bool readOnly = false;
  bool readOnlyAttribute = false;
  // The source is opened for sole use, so an open handle on it anywhere in the process refuses the
  // copy.
  const int32_t id = OpenFile(sourceName, sourceInMemory, false, true, readOnly, readOnlyAttribute, source);
  if (id < 0) return id;
  const int32_t result = Transfer(source, id, fileObject, handleId, progressStep, progress);
  CloseFile(source, sourceInMemory, id);
  return result;
}

int32_t TFileList::CreateTemporaryFile(const std::string& directory, const std::string& prefix,
                                       const std::string& extension, bool inMemory, std::string& name,
                                       TAbstractFile*& fileObject) {
  std::lock_guard lock(section_);
  std::string folder = directory;
  // A separator is added only when the directory is not empty and does not already end in one.
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  int32_t result = -OSTREL_OSUNKNOWN;
  // Gives up after 100 names; the result of the last attempt is then returned.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = folder + platform::os::RandomFileName(prefix, extension);
    // A registered memory file with this name is skipped, because CreateFile would otherwise empty
    // and reuse it.
    if (inMemory && Find(candidate, true, {}) != nullptr) continue;
    result = CreateFile(candidate, inMemory, /*temporary=*/true, fileObject);
    // A name taken on disk is retried with a fresh random name, as long as attempts remain.
    if (result == -OSTREL_OSUNKNOWN && platform::os::GetLastOsError() == EEXIST) continue;
    if (result > 0) name = std::move(candidate);
    return result;
  }
  return result;
}

bool EngineFileExists(const std::string& name, bool inMemory) {
  return TFileList::Global().FileExists(name, inMemory);
}

}  // namespace ostrel
