// A handler names one file of the engine and holds a handle into the file's
// shared object (TAbstractFile) in the process-wide registry. The data, index
// and blob files of a table descend from it; the engine also uses a bare
// handler to read a table's header without opening the table.
//
// Every failure raises an engine error through ReportEngineError with the
// handler's FileName as the table item of the context.
//
// Concurrency: a handler is used by one thread at a time. Several handlers
// (sessions, cursors) may share one file object; each has its own position,
// but a caller that needs a seek and the transfers after it to see one state
// of the file brackets them with EnterSection/LeaveSection (or a
// TFileSectionGuard). Never call registry operations (open, close, create,
// rename, delete, copy, FileExists) while holding a file section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/storage/AbstractFile.h"
#include "db/storage/FileList.h"

namespace ostrel {

class TFileHandler;

// Told before bytes reach a file: the owning table marks its files as being
// written first, so that a write cut short by a crash is found at the next
// open. The gate may write to a file itself; the handler keeps its position.
// The write covers `length` bytes from `offset`; a truncation is told with
// `truncation` (offset and length then say nothing).
class IFileWriteGate {
 public:
  virtual ~IFileWriteGate() = default;
  virtual void BeforeFileWrite(const TFileHandler& file, int64_t offset, int64_t length, bool truncation) = 0;
};

class TFileHandler {
 public:
  TFileHandler() = default;
  // Closes the handler when it is open.
  virtual ~TFileHandler();
  TFileHandler(const TFileHandler&) = delete;
  TFileHandler& operator=(const TFileHandler&) = delete;

  // Set before opening or creating.
  bool InMemory = false;   // the file lives in the registry's memory
  std::string FileName;    // full path, or the memory file's name
  bool Exclusive = false;  // ask for sole use of the file
  bool Temporary = false;  // a temporary file (deleted when an open of it closes)
  bool CreateNew = false;  // CreateFile refuses a file that exists (as for a temporary one)
  // With CreateNew: FileName is already the resolved path, its folder listed
  // just now (TFileList::CreateFile's nameResolved).
  bool NameResolved = false;
  // Asked before every write and truncation; none by default.
  IFileWriteGate* WriteGate = nullptr;

  // Outputs of opening.
  bool Opened() const { return opened_; }
  bool ReadOnly() const { return readOnly_; }  // only reading was possible
  bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
  int32_t HandleId() const { return handleId_; }
  TAbstractFile* FileObject() const { return fileObject_; }

  // Opens the file; nothing when already open. OSTREL_OSENOENT when it does
  // not exist, OSTREL_OSEACCES when it is held exclusively (or the handler asks
  // for sole use of a file in use), other OS failures as their mapped codes. A
  // disk file that cannot be opened for writing is opened read-only.
  virtual void Open();
  // Closes the handle; always leaves the handler closed. Raises nothing.
  virtual void Close();
  // Keeps the handle open for an idle table while the file counts as closed
  // by it (TFileList::ParkFile); false when the file cannot be parked. The
  // handler must hold no lock. Raises nothing.
  bool Park();
  // Takes the parked handle back with the Exclusive flag's share mode; false
  // when refused (the file is in use in a way that excludes it, or is no
  // longer the file the name reaches): the caller closes and opens anew.
  // Raises nothing.
  bool Unpark();
  bool Parked() const { return parked_; }
  // Creates the file new and empty, open for reading and writing and held
  // exclusively; OSTREL_OSEACCES when the file is open in the process.
  virtual void CreateFile();
  // Creates a new temporary file with a random name in `directory` (normally
  // the session's private temporary folder) and opens it; FileName receives
  // the name.
  void CreateTemporaryFile(const std::string& directory, const std::string& prefix,
                           const std::string& extension);
  // The open disk file is removed when its object closes, as a Temporary
  // file opened is (a temporary file created and kept open). Nothing for a
  // memory file or a closed handler.
  void DeleteFileAtClose();
  // Delete and rename work on closed handlers: OSTREL_OSEACCES while the file
  // is open in the process (or, on disk, in another process); a rename never
  // replaces an existing file. After a rename FileName is the new name.
  virtual void DeleteFile();
  virtual void RenameFile(const std::string& newName);
  // Copy the open file to a new file of the same kind, or another file of the
  // same kind over this one (see TFileList::CopyOut and CopyIn); nothing when
  // the handler is not open. `progressStep` 0 with no procedure reports nothing.
  virtual void CopyToFile(const std::string& destinationName, uint16_t progressStep = 0,
                          const TCopyProgressProc& progress = {});
  virtual void CopyFromFile(const std::string& sourceName, uint16_t progressStep = 0,
                            const TCopyProgressProc& progress = {});

  // Reads `count` bytes at the current position into `buffer` and returns the
  // bytes read. OSTREL_READERR when fewer came (unless allowShort) or the
  // handler is not open; with allowShort the short count (0, or -1 for a
  // failed disk read) is returned.
  virtual int32_t Read(void* buffer, uint32_t count, bool allowShort = false);
  // Writes `count` bytes at the current position; OSTREL_WRITEERR when the
  // handler is not open or fewer bytes were written. A count of 0 changes
  // nothing: cutting a file is Truncate.
  virtual void Write(const void* buffer, uint32_t count);
  // Sets the file's size to `size` (bytes beyond go, a larger size adds zero
  // bytes); OSTREL_WRITEERR when that fails or the handler is not open.
  // Virtual, as GetSize: a handler that holds bytes back (a data file's
  // held rows) writes them first, also when called through this class.
  virtual void Truncate(int64_t size);
  // Tells the write gate now of a write of `length` bytes at `offset` that
  // follows: a caller whose bytes carry what the gate sets (the data
  // header's image holds the unfinished-write byte) builds them after this.
  // The write itself passes the gate again, which then has nothing to do.
  void AnnounceWrite(int64_t offset, int64_t length);
  // Forces the file to disk; OSTREL_WRITEERR when that fails; nothing without
  // a file object.
  virtual void Flush();
  // Moves the position: origin 0 from the start, 1 from the current position,
  // 2 from the end. Returns the new position, 0 without a file object.
  int64_t Seek(uint16_t origin, int64_t offset);
  // The file's size, 0 without a file object; the position stays.
  virtual int64_t GetSize();
  // Locks (lock true) or unlocks a byte range of the file; false when refused
  // or without a file object. Locks belong to the file, not to the handler.
  bool SetRangeLock(bool lock, int64_t offset, int64_t length);
  // One lock over a range in place of the `heldInside` locks held in it, and
  // back, keeping the single bytes in `kept` (see TAbstractFile).
  bool AbsorbRangeLocks(int64_t offset, int64_t length, size_t heldInside);
  bool ReleaseRangeLockKeeping(int64_t offset, int64_t length, const std::vector<int64_t>& kept);
  // Whether the file exists (as a memory file or a disk file, by InMemory).
  bool FileExists();

  // The file object's re-entrant section (nothing without a file object).
  void EnterSection();
  void LeaveSection();

 protected:
  // Raises `code` with this handler's file name in the context.
  [[noreturn]] void Fail(int32_t code) const;
  // Told before this handler changes the file's bytes: a write of `length`
  // bytes at the current position, or (`whole`) a truncation or a copy over
  // the file. A handler that keeps the file's bytes in memory drops them.
  virtual void BeforeBytesChange(int64_t /*length*/, bool /*whole*/) {}

 private:
  void PassWriteGate(int64_t length, bool truncation);

  TAbstractFile* fileObject_ = nullptr;
  int32_t handleId_ = 0;
  bool readOnly_ = false;
  bool readOnlyAttribute_ = false;
  bool opened_ = false;
  bool parked_ = false;
};

// Holds a handler's file section for a scope.
class TFileSectionGuard {
 public:
  explicit TFileSectionGuard(TFileHandler& handler) : handler_(handler) { handler_.EnterSection(); }
  ~TFileSectionGuard() { handler_.LeaveSection(); }
  TFileSectionGuard(const TFileSectionGuard&) = delete;
  TFileSectionGuard& operator=(const TFileSectionGuard&) = delete;

 private:
  TFileHandler& handler_;
};

}  // namespace ostrel
