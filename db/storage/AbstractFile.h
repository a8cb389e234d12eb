// One file of the process as the engine sees it, shared by every handler
// (table, cursor, session) that has it open. The process-wide file registry
// (TFileList) creates, finds and frees these objects; handlers reach them
// through TFileHandler.
//
// Each open handler holds a handle id (1, 2, 3 ... in the order of opening,
// never reused within one object) with its own position. Every operation runs
// inside the object's re-entrant section; a caller that needs a seek and the
// transfers that depend on it to stay together holds the section across them
// (TFileHandler::EnterSection). The registry's lock is always taken before an
// object's section, never while holding one.
//
// Operations return statuses, never raise: handle ids >= 1, 0 for success, and
// engine error codes negated; TFileHandler turns failures into engine errors.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {

struct TFileHandleEntry {
  int32_t Id;
  int64_t Position;
  bool Parked;  // kept open by an idle table; counts for no share mode
};

struct TFileLockEntry {
  int64_t Start;
  int64_t End;  // Start + Length - 1
  int64_t Length;
};

class TAbstractFile {
 public:
  explicit TAbstractFile(std::string fileName);
  virtual ~TAbstractFile();
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  // True for in-memory files: the registry keeps the two kinds apart.
  virtual bool InMemory() const = 0;

  // Index of the open handle with that id, -1 when none.
  int FindHandle(int32_t id) const;
  // The file's size.
  virtual int64_t GetSize();

  // Opens a new handle at position 0 and returns its id (or a negated error).
  virtual int32_t Open();
  // Makes the file new and empty and opens a handle on it.
  virtual int32_t CreateFile();
  // Closes a handle; an id that is not open does nothing.
  virtual void Close(int32_t id);
  // Renames the file (no handle may be open); 0 or a negated error.
  virtual int32_t RenameFile(const std::string& newName);
  // Deletes the file (no handle may be open); 0 or a negated error.
  virtual int32_t DeleteFile();

  // Reads up to `count` bytes at the handle's position and advances it by the
  // bytes read: fewer only at the end of the file, 0 for an id that is not
  // open or a position outside the file, -1 when the disk fails.
  virtual int32_t Read(int32_t id, void* buffer, uint32_t count) = 0;
  // Writes `count` bytes at the handle's position and advances it. Returns
  // `count`, fewer when the disk filled up, -1 on failure (also for a
  // negative position or an id that is not open). A count of 0 changes nothing.
  virtual int32_t Write(int32_t id, const void* buffer, uint32_t count) = 0;
  // Sets the file's size: bytes beyond it go, a larger size adds zero bytes.
  // Handle positions stay. 0 or a negated error.
  virtual int32_t Truncate(int64_t size) = 0;
  // Forces written data to the disk; true on success.
  virtual bool Flush(int32_t id);
  // Moves the handle's position: origin 0 from the start, 1 from the position,
  // 2 from the end; another origin leaves it. Returns the position (0 for an
  // id that is not open).
  int64_t Seek(int32_t id, uint16_t origin, int64_t offset);

  // Byte-range locks of the file (not of a handle): refuses a range that
  // overlaps one already locked; unlocks only an exactly locked range.
  virtual bool LockRange(int64_t offset, int64_t length);
  virtual bool UnlockRange(int64_t offset, int64_t length);
  // One lock over a range in place of the `heldInside` small ones held in it,
  // and back (the single bytes in `kept`, ascending, stay locked). Only files
  // whose locks cost the system something per lock widen them: here both
  // refuse, and the caller goes on with its small locks.
  virtual bool AbsorbRange(int64_t offset, int64_t length, size_t heldInside);
  virtual bool ReleaseRangeKeeping(int64_t offset, int64_t length, const std::vector<int64_t>& kept);

  // The object's re-entrant section.
  void EnterSection() { Section.lock(); }
  void LeaveSection() { Section.unlock(); }

  const std::string& FileName() const { return fileName_; }
  uint16_t OpenCount() const { return static_cast<uint16_t>(handles_.size()); }
  // Handles in use: the open ones that are not parked.
  uint16_t ActiveCount() const;

  // Parking keeps a handle (and the object) open for an idle table that may
  // be opened again soon, while the file counts as closed by it: with every
  // handle parked the object gives up its share mode (ReleaseOpenMode), so
  // other opens, here or in other processes, see no open-mode lock of it.
  // The handle must hold no byte-range lock. 0, or a negated error for an id
  // that is not open.
  int32_t Park(int32_t id);
  // Takes a parked handle back into use. With no other handle in use the
  // object first takes its share mode again as `Exclusive` says
  // (ResumeOpenMode), and a refusal (another open holds the file, or the
  // name no longer reaches this file) leaves the handle parked.
  int32_t Unpark(int32_t id);
  // Whether the registry let go of this object while all its handles were
  // parked (the file was deleted, renamed or created anew in this process):
  // the parked handles can only be closed.
  bool Detached() const { return detached_; }
  // Lets go of the file for good, keeping the object for its parked handles.
  virtual void Detach() { detached_ = true; }
  // An open disk file is removed when its last handle closes, as a
  // Temporary one opened is; nothing for a memory file.
  virtual void DeleteAtClose() {}
  bool Exclusive = false;
  bool ReadOnly = false;
  bool ReadOnlyAttribute = false;
  bool Temporary = false;
  // The next creation refuses a file that exists already (as a temporary
  // one always does) instead of emptying it.
  bool CreateNew = false;
  // The in-memory namespace the file belongs to (see MemoryNamespace.h); 0
  // for disk files and the process's own in-memory files.
  uint64_t MemoryNamespace = 0;

 protected:
  // Adds a handle entry with the next id.
  int32_t AddHandle();
  TFileHandleEntry* Handle(int32_t id);
  void SetFileName(std::string name) { fileName_ = std::move(name); }
  // The share mode of a file whose handles are all parked: given up, and
  // taken back (0 or a negated error). Nothing for memory files.
  virtual void ReleaseOpenMode() {}
  virtual int32_t ResumeOpenMode() { return 0; }

  std::recursive_mutex Section;
  int64_t Size = 0;  // the logical size of an in-memory file

 private:
  std::string fileName_;
  std::multimap<int64_t, TFileLockEntry> locks_;  // by Start; zero-length ranges may repeat one
  std::vector<TFileHandleEntry> handles_;
  int32_t nextHandleId_ = 0;
  bool detached_ = false;
};

}  // namespace ostrel
