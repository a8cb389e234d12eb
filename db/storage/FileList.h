// The process-wide registry of the engine's files. Every file, on disk or in
// memory, is one file object in the process however many sessions, tables and
// cursors open it; the registry creates, finds and frees these objects and
// decides who may share a file.
//
// A name reaches a registered object of its kind (disk or memory; the two
// kinds never match each other):
//  - disk files by the file the name resolves to (ResolveDiskFileName, then
//    device and inode when the file exists), so two spellings of one file
//    share one object and two different files never do;
//  - memory files by the name with blanks and control characters trimmed,
//    "\" and "/" alike, compared without regard to ASCII case, within the
//    calling thread's memory namespace (MemoryNamespace.h): a file of
//    another namespace is never found, so the same name may live in each.
//
// Objects: a disk file object is registered while it has open handles and is
// freed with its last one; a memory file object stays registered, contents
// included, until DeleteFile removes it (an in-memory table survives being
// closed).
//
// Every operation runs under the registry's lock from start to end (copies
// included), and returns a handle id (>= 1), 0 for success, or an engine error
// code negated; the registry never raises. A file object's own section is
// taken inside the registry's lock, never the other way round: code that holds
// a file object's section must not call the registry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/AbstractFile.h"
#include "db/storage/MemoryNamespace.h"

namespace ostrel {

// Progress of a copy: the percentage reached (0 to 100).
using TCopyProgressProc = std::function<void(int percent)>;

class TFileList {
 public:
  // Makes the object of a new file (a TMemoryFile when inMemory, else a
  // TPhysicalFile for the resolved path); replaceable so that tests can
  // register fault-injecting files.
  using TFileFactory = std::function<std::unique_ptr<TAbstractFile>(const std::string& name,
                                                                    const std::string& path, bool inMemory)>;

  TFileList();
  // Frees every object still registered, memory files and their contents too.
  ~TFileList();
  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;

  // The one registry of the process.
  static TFileList& Global();

  // Creates a new, empty file held exclusively and opens a handle on it:
  // -OSTREL_OSEACCES when the file is open in the process; a registered memory file
  // without handles is emptied and reused. A temporary disk file must not
  // exist yet, nor any file with createNew (the registry's own included:
  // -OSTREL_OSEACCES with the last OS error EEXIST). `nameResolved`, with
  // createNew for a disk file: the name is the path ResolveDiskFileName
  // gives, its folder listed just now without a match (a new table's files,
  // TDataDirectory::MakeTempTableName), so it is not resolved again; only a
  // registered object of that very path refuses it before the exclusive
  // creation does.
  int32_t CreateFile(const std::string& name, bool inMemory, bool temporary, TAbstractFile*& fileObject,
                     bool createNew = false, bool nameResolved = false);
  // Whether a disk file object is registered for that resolved path (one
  // whose file may since have gone from the disk).
  bool DiskObjectRegisteredAt(const std::string& path);

  // Opens a handle on the file: -OSTREL_OSEACCES when it is held exclusively or the
  // caller asks for sole use while it has open handles; -OSTREL_OSENOENT for a memory
  // file that was never created; OS failures as their mapped codes. readOnly
  // and readOnlyAttribute receive the object's flags.
  int32_t OpenFile(const std::string& name, bool inMemory, bool temporary, bool exclusive, bool& readOnly,
                   bool& readOnlyAttribute, TAbstractFile*& fileObject);

  // Closes a handle on that very object: -OSTREL_OSENOENT when it is not registered or
  // has no open handles. A disk file object goes with its last handle.
  int32_t CloseFile(TAbstractFile* fileObject, bool inMemory, int32_t handleId);

  // Parks the handle (see TAbstractFile::Park): it stays open, and the file
  // counts as closed by it. -OSTREL_OSENOENT when the object is not registered.
  int32_t ParkFile(TAbstractFile* fileObject, int32_t handleId);
  // Takes a parked handle back as an open with that share mode would:
  // -OSTREL_OSEACCES when an open in use refuses it (or it asks for sole use
  // while another handle is in use), -OSTREL_OSENOENT when the registry let
  // go of the object or the name reaches another file now. Refused, the
  // handle stays parked: the caller closes it and opens anew.
  int32_t UnparkFile(TAbstractFile* fileObject, int32_t handleId, bool exclusive);

  // Renames a closed file: -OSTREL_OSEACCES while it has open handles, -OSTREL_OSENOENT for an
  // unknown memory file; on disk the target must not exist.
  int32_t RenameFile(const std::string& name, bool inMemory, const std::string& newName);

  // Deletes a closed file: -OSTREL_OSEACCES while it has open handles, -OSTREL_OSENOENT for an
  // unknown memory file.
  int32_t DeleteFile(const std::string& name, bool inMemory);

  // Removes every in-memory file of `space` that has no open handle (its
  // contents go with it); returns how many were left because a handle still
  // reaches them. `space` 0 is the process's own and is never what a caller
  // means here: nothing is removed for it.
  size_t DeleteMemoryNamespace(TMemoryNamespace space);

  // A registered object of that name, or (disk kind) a regular file on disk.
  bool FileExists(const std::string& name, bool inMemory);

  // Copies the open file behind (fileObject, handleId) from its start into a
  // new file of the given kind (created as CreateFile does). Every read and
  // write is checked: a failed read gives -OSTREL_READERR, a write that falls
  // short -OSTREL_WRITEERR, and a failed copy leaves no destination behind. The
  // destination ends exactly as long as the source and flushed. The progress
  // procedure (when set) hears the percentage after a chunk whenever it is at
  // least `progressStep` above the last one it heard (100 at the end). The
  // source handle's position is kept.
  int32_t CopyOut(TAbstractFile* fileObject, int32_t handleId, uint16_t progressStep,
                  const TCopyProgressProc& progress, const std::string& destinationName,
                  bool destinationInMemory);

  // Copies another file over the open file behind (fileObject, handleId) from
  // its start, then cuts it to the source's length and flushes it. The source
  // is opened exclusively (-OSTREL_OSEACCES when it is open anywhere in the process).
  // Failures as for CopyOut.
  int32_t CopyIn(TAbstractFile* fileObject, int32_t handleId, uint16_t progressStep,
                 const TCopyProgressProc& progress, const std::string& sourceName, bool sourceInMemory);

  // Creates a new temporary file with a random name (prefix, 12 hexadecimal
  // digits, extension) in `directory`, retrying with another name when one
  // exists; `name` receives the name. Returns a handle id as CreateFile does.
  int32_t CreateTemporaryFile(const std::string& directory, const std::string& prefix,
                              const std::string& extension, bool inMemory, std::string& name,
                              TAbstractFile*& fileObject);

  // Create, rename and delete count only handles in use: an object whose
  // handles are all parked is let go of first (its OS handle closed, the
  // object kept, unregistered, until its parked handles close), so an idle
  // table never stands in anyone's way.

  // Number of registered objects.
  size_t Count();
  // Installs a factory for new file objects; an empty one restores the default.
  void SetFileFactory(TFileFactory factory);

 private:
  TAbstractFile* Find(const std::string& name, bool inMemory, const std::string& path);
  // The disk object of that resolved path, found without asking the file
  // system (for a file that is not there).
  TAbstractFile* FindRegisteredPath(const std::string& path);
  // Lets go of the disk objects a forked child inherited (see Find).
  void LetGoOfInherited();
  std::unique_ptr<TAbstractFile> Make(const std::string& name, const std::string& path, bool inMemory);
  void Unregister(TAbstractFile* file);
  // True when `file` may be replaced: it has no open handle, or only parked
  // ones, in which case it is let go of and `file` becomes null.
  bool LetGoOfParked(TAbstractFile*& file);
  int32_t Transfer(TAbstractFile* from, int32_t fromId, TAbstractFile* to, int32_t toId, uint16_t step,
                   const TCopyProgressProc& progress);

  std::recursive_mutex section_;
  std::vector<std::unique_ptr<TAbstractFile>> files_;
  std::vector<std::unique_ptr<TAbstractFile>> detached_;  // let go of, parked handles left
  TFileFactory factory_;
  uint32_t generation_ = 0;  // the fork generation whose inherited objects were let go of
};

// Whether a file exists, asked through the process's registry.
bool EngineFileExists(const std::string& name, bool inMemory);

}  // namespace ostrel
