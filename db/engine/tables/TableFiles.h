// ITableFiles: what a shared table needs of its three files.
//
// TDataTable drives its data, index and blob files only through this
// interface, so that the table's own logic (opening order, locks,
// transactions, change detection, flush points) does not depend on how the
// files keep their headers and caches. TStorageTableFiles is the production
// form on TDataFile, TIndexFile and TBlobFile; tests may supply smaller files.
//
// The table sets FileName, InMemory, Exclusive and Temporary on the three
// handlers before it opens or creates them, opens and closes them through the
// handlers' virtual Open/Close, and takes every byte-range lock on the
// handlers through TTableLocks. Everything else is below. Every method raises
// engine errors as the file operation it stands for does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/storage/FileHandler.h"

namespace ostrel {

struct TTableDefinition;  // TableDefinition.h

class ITableFiles {
 public:
  virtual ~ITableFiles() = default;

  // The three handlers.
  virtual TFileHandler& Data() = 0;
  virtual TFileHandler& Index() = 0;
  virtual TFileHandler& Blob() = 0;

  // Creates a new, empty index file (no indexes), writes its header and
  // closes it again (used when a table's index file is missing).
  virtual void CreateEmptyIndex() = 0;
  // The index header held is still the one CreateEmptyIndex wrote: nothing
  // has been built in the file since it was made.
  virtual bool IndexAsCreated() const { return false; }
  // The index file (not open) holds no byte at all.
  virtual bool IndexFileEmpty() { return false; }
  // Gives the blob file the table's block size before it is opened or created.
  virtual void SetBlobBlockSize(uint32_t blockSize) = 0;
  // Creates the three files of a new table from the definition: the data file
  // with its header and descriptors, the index file with the primary,
  // secondary and full-text index descriptors, and the blob file when the
  // table has blob fields. The files are left open.
  virtual void CreateFiles(const TTableDefinition& definition) = 0;

  // Header values.
  virtual uint16_t FieldCount() const = 0;
  virtual uint16_t BlobFieldCount() const = 0;
  virtual uint32_t BlobBlockSize() const = 0;  // 512 when stored as 0
  virtual uint32_t PhysicalRecordCount() const = 0;
  virtual bool IsEncrypted() const = 0;
  virtual bool NoPrimaryIndex() const = 0;
  virtual void SetRecordCount(uint32_t count) = 0;
  // The 768-byte descriptor of the field with that number, its position at
  // offset 357; false when there is none.
  virtual bool GetFieldDescByNumber(uint16_t fieldNumber, void* descriptor) = 0;

  // Change detection: re-read a header when its change counter moved.
  virtual bool DataHeaderChanged() = 0;
  virtual bool IndexHeaderChanged() = 0;
  virtual bool BlobHeaderChanged() = 0;
  // Unconditional re-reads of the headers.
  virtual void ReadDataHeader() = 0;
  virtual void ReadIndexHeader() = 0;
  virtual void ReadBlobHeader() = 0;

  // Caches. The clear operations drop cached entries (changes included: the
  // table calls them only when nothing of its own is pending or when it means
  // to discard); `temporary` picks the pages of the temporary indexes.
  virtual void ClearRecordCache() = 0;
  virtual void ClearPageCaches(bool temporary) = 0;
  virtual void ClearBlockCache() = 0;
  virtual void TrimRecordCache() = 0;
  virtual void TrimPageCaches() = 0;
  virtual void TrimBlockCache() = 0;

  // Write-back. Each returns whether anything was written.
  virtual bool WriteRecords(bool forceHeader) = 0;  // dirty records, header, descriptors
  virtual bool WriteIndex(bool forceHeader) = 0;    // ordinary pages, then the header
  virtual bool WriteIndexPages() { return false; }  // the ordinary pages alone
  virtual bool WriteBlobs(bool forceHeader) = 0;    // dirty blocks, then the header
  virtual bool LinkFreedBlobs() { return false; }   // after the records (TBlobFile::LinkFreedBlocks)
  virtual void FlushTemporaryPages() = 0;           // pages of the temporary indexes
  virtual void MarkDataHeaderChanged() = 0;
  virtual void MarkIndexHeaderChanged() = 0;
  virtual void MarkBlobHeaderChanged() = 0;

  // Maintenance.
  virtual void EmptyFiles(bool withBlob) = 0;
  // EmptyFiles without cutting the data and index files (their EmptyFile
  // with keepLength); SettleLengths cuts them afterwards where the old
  // bytes reach past the headers. For files nobody else opens meanwhile.
  virtual void EmptyFilesKeepingLength(bool withBlob) { EmptyFiles(withBlob); }
  virtual void SettleLengths() {}
  // `rereadDescs`: the field descriptors are read again first, as another
  // process may have restructured the table since they were read.
  virtual void VerifyData(bool rereadDescs) = 0;
  virtual void VerifyIndex() = 0;
  virtual void VerifyBlob() = 0;

  // Whether the files may stay open while no cursor has the table (nothing
  // of a cursor's own, such as temporary indexes, is left in them).
  virtual bool CanStayOpenIdle() const { return false; }
  // About how many bytes the caches hold (records, index pages counted as
  // the page cache's budget counts them, blob blocks).
  virtual size_t CachedBytes() const { return 0; }

  // Crash safety (files that cannot outlive a crash need none of it).
  // The data header's unfinished-write byte as the file holds it.
  virtual bool UnfinishedWriteOnDisk() { return false; }
  // A reopen of files nobody else can write meanwhile reads the data header
  // once: PeekDataHeader answers UnfinishedWriteOnDisk, and the two below
  // stand for DataHeaderChanged and ReadDataHeader on that image.
  virtual bool PeekDataHeader() { return UnfinishedWriteOnDisk(); }
  virtual bool PeekedDataHeaderChanged() { return DataHeaderChanged(); }
  virtual void AdoptPeekedDataHeader() { ReadDataHeader(); }
  // Writes that byte alone.
  virtual void SetUnfinishedWrite(bool /*on*/) {}
  // Cuts the data file and the blob file after what their headers count.
  virtual void TrimToHeaders(bool /*withBlob*/) {}
};

}  // namespace ostrel
