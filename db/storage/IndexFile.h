// The index file of a table (".IDX"): a 4096-byte header with 33 index
// descriptor slots, and the 4096-byte B-tree pages of all the table's indexes
// behind one page cache per slot.
//
// Page caches. The slots' caches draw their pages from one budget, the
// session's index buffer bytes for the whole table, so a table with many
// indexes takes no more memory than one with a single index; where the table
// shares one budget between its records and its index pages
// (CacheBudget.h), that budget is the index pages' share of it. The budget
// counts what the page objects really take (TPage::MemoryBytes: about 4 KiB
// a page, more for a compressed leaf unpacked to full keys). When the budget
// is spent the least recently used clean, unpinned page of any slot makes
// room; one use order runs over the pages of all the slots. Changed pages
// that reach the old end of that order are written back together (all of
// them when no page is clean) outside a transaction; inside one they may not
// reach the file (other processes read it, and a crash must find the last
// commit), so the changed pages of the ordinary indexes move to a private
// spill file (SpillFile.h)
// and are read back from it on a miss until the commit writes them or the
// rollback drops them. Only pinned pages, and dirty pages of temporary
// indexes inside a transaction, let the caches grow past the budget; the
// next trim brings them back.
//
// Slots: 0 the primary index, 1..30 secondary indexes (their number is the
// index count), 31 the system index "Sys Deleted", 32 the full-text index
// "Sys Text". Page n lies at n x 4096; page numbers come from one counter
// (header +9) shared by all indexes, each index keeps its own root, free-page
// chain and first parameter page. Temporary indexes keep their pages in a
// separate temporary file (same layout, no header, its counter in memory)
// and are left out of every header write.
//
// Every failure raises through ReportEngineError with the table and database
// names of the owning table; descriptor errors also name the index ("Primary"
// for slot 0) and the offending field. Descriptor checks all run before
// anything changes, so a refused definition leaves the header as it was.
//
// Concurrency: one table uses its index file at a time, under the table
// engine's locks; a seek and its transfer run inside the file's section.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/CacheBudget.h"
#include "db/storage/FileHandler.h"
#include "db/storage/IndexHeader.h"
#include "db/storage/IndexPage.h"
#include "db/storage/NumberedCache.h"
#include "db/storage/Scrambler.h"
#include "db/storage/SpillFile.h"
#include "db/storage/StorageHost.h"

namespace ostrel {

class TIndexFile : public TFileHandler, public ICacheBudgetMember {
 public:
  // Counters of the page caches; zeroed at open and close.
  struct TStatistics {
    uint64_t CacheHits = 0;
    uint64_t PageReads = 0;
    uint64_t CompletedReads = 0;
    uint64_t WriteRuns = 0;
  };

  // A local table gets the page pool and 33 caches that share a budget of
  // index buffer bytes; a remote table's index file has neither
  // and serves only the counters read from the server.
  explicit TIndexFile(IStorageTable& table);
  ~TIndexFile() override;

  // Opens the file (nothing when open) and reads the header: OSTREL_OLDVERSION
  // unless version 5; OSTREL_HEADERCORRUPT for an index count above 32 or a
  // descriptor whose key size, compression or field count is out of range.
  // The file is closed again when the header is refused.
  void Open() override;
  // Drops the temporary indexes (deleting their file) and every cached page,
  // dirty ones included, then closes the file.
  void Close() override;
  // Creates the file: version 5, next page 1, "Sys Deleted" in slot 31 (key
  // size 5, no compression), "Sys Text" in slot 32 (key size 68, full
  // compression), no records. The header is dirty and reaches the file with
  // the next WriteHeader.
  void CreateFile() override;
  // Cuts the file after the header and resets the page counter, the record
  // count and every slot's root, free chain and parameter page; the change
  // counter keeps counting. Cached pages of the ordinary indexes are dropped.
  // `keepLength`: the pages past the header stay on the file until
  // SettleLength (as TDataFile::EmptyFile's; pages are only read below the
  // page counter, so the old ones are never looked at).
  void EmptyFile(bool keepLength = false);
  // After an EmptyFile that kept the length: cuts the file after the last
  // page the header counts when the old pages reach past it.
  void SettleLength();

  // Header.
  void ReadHeader();
  // The header held is the one CreateFile made, as written, with nothing
  // defined or built since: no index, no page, no record, the primary index
  // neither defined nor declared absent. No table's finished index file
  // has it (the repair check refuses it); a missing index file made anew
  // has it until its deleted-records index is rebuilt.
  bool HeaderAsCreated() const;
  // Re-reads the stored header; when its change counter differs from the one
  // in memory the stored image is taken over (temporary descriptors are
  // kept, appended after the stored indexes) and the result is true.
  bool HeaderChanged();
  // Writes the header when `force` or dirty (change counter + 1); temporary
  // descriptors are left out. Sets the table-changed flag; true when written.
  bool WriteHeader(bool force);
  // Change counter + 1, header dirty, table changed.
  void MarkHeaderChanged();
  bool HeaderDirty() const { return header_.Dirty(); }
  int32_t GetChangeCount() const { return header_.ChangeCount(); }
  uint32_t GetRecordCount() const { return header_.RecordCount(); }
  void SetRecordCount(uint32_t count);
  void IncRecordCount();
  void DecRecordCount();
  uint8_t GetIndexCount() const { return header_.IndexCount(); }
  void SetIndexCount(uint8_t count);
  bool GetNoPrimaryIndex() const { return header_.NoPrimaryIndex(); }
  // Setting the flag clears slot 0.
  void SetNoPrimaryIndex(bool value);
  uint32_t GetLastPageNumber() const { return header_.NextPage() - 1; }

  // Per slot (0..32). Setters dirty the header only when the value changes.
  uint32_t GetRootPageNumber(int slot) const { return header_.SlotU32(slot, TIndexDesc::kRootPage); }
  void SetRootPage(int slot, uint32_t page);
  uint32_t GetParamPageNumber(int slot) const { return header_.SlotU32(slot, TIndexDesc::kParamPage); }
  void SetParamPage(int slot, uint32_t page);
  uint32_t GetFreePageHead(int slot) const { return header_.SlotU32(slot, TIndexDesc::kFreePageHead); }
  void SetFreePageHead(int slot, uint32_t page);
  // The free chain's head, or the next page number when the chain is empty.
  uint32_t GetFreePageNumber(int slot) const;
  // The temporary file's counter for a temporary index (never dirties the
  // header), else the header's.
  uint32_t GetNextPageNumber(int slot) const;
  void SetNextPageNumber(int slot, uint32_t page);
  bool IsTemporarySlot(int slot) const { return header_.SlotByte(slot, TIndexDesc::kTemporary) != 0; }
  // Writes a page image built outside the caches to the slot's own file (the
  // temporary file for a temporary index).
  void WriteBuiltPage(int slot, uint32_t pageNumber, const uint8_t* image);
  // Whether a page a bottom-up build finished may stay in the slot's cache,
  // dirty, instead of being written at once: the file is this process's
  // alone and goes when it closes (a temporary table's, outside a
  // transaction), so its pages are written only when the cache drops them,
  // as any change of such a table. The build then makes no file write for
  // a tree of one page (a short result's record-state index).
  bool KeepsBuiltPages(int slot) const {
    return Exclusive && Temporary && !IsTemporarySlot(slot) && !table_.InTransaction();
  }
  // Lists a page a build finished (KeepsBuiltPages) in the slot's cache.
  void CacheBuiltPage(int slot, TPage* page);
  // Before a bottom-up build of a slot without a tree: writes back the dirty
  // pages of the slot's kind and drops the slot's cached pages (the freed
  // pages of its last tree among them), so that no older image in a cache
  // can later overwrite a page written past it.
  void ReleaseSlotPagesForBuild(int slot);
  // The head of the slot's free chain, read from its file and taken off the
  // chain, for a bottom-up build; 0 when the chain is empty.
  uint32_t TakeFreePageForBuild(int slot);
  // 0, or 1..next page - 1.
  bool IsValidPageNumber(uint32_t page) const;
  // Pages the file holds (free ones included): a bound for any walk.
  uint32_t GetPageCount() const { return header_.NextPage() > 1 ? header_.NextPage() - 1 : 0; }

  // Descriptors.
  TIndexDesc GetIndexDesc(int slot) const { return header_.Slot(slot); }
  // The same descriptor's bytes in place (kIndexDescSize), for the checks
  // every record change makes, which a copy of the descriptor would cost.
  const uint8_t* IndexDescBytes(int slot) const { return header_.SlotBytes(slot); }
  std::array<uint16_t, kMaxKeyFields> GetKeyFieldNumbers(int slot) const;
  // Fills a slot from a definition (root 0; free chain and parameter page
  // stay). Header dirty.
  void SetIndexDesc(int slot, const TIndexDesc& definition);
  // Takes only the name and the field numbers (a restructured table). Header dirty.
  void UpdateIndexDesc(int slot, const TIndexDesc& definition);
  // The rebuild mark of a slot (set by a restructure on the slots it
  // rebuilds; SetIndexDesc clears it). Header dirty.
  bool GetRebuildMark(int slot) const { return header_.SlotByte(slot, TIndexDesc::kRebuildMark) != 0; }
  void SetRebuildMark(int slot, bool value);
  // Defines slot 0. OSTREL_PRIMARYKEYREDEFINE when it has a key,
  // OSTREL_INDEXLIMIT for more than 16 key fields, OSTREL_INVALIDIDXDESC for a
  // key size outside 1..526, a compression above 3 or a key field number the
  // table lacks, OSTREL_SEARCHCOLREQD for a BLOB key field. No key fields set
  // the no-primary-index flag instead.
  void DefinePrimaryIndex(const TIndexDesc& definition);
  // Appends a secondary index in slot count + 1 and returns the slot.
  // OSTREL_INDEXLIMIT (30 indexes, more than 16 key fields),
  // OSTREL_INDEXNAMEREQUIRED, OSTREL_INVALIDINDEXNAME (first character),
  // OSTREL_INDEXEXISTS (trimmed, without regard to case), OSTREL_INVALIDIDXDESC
  // (as for the primary index), OSTREL_SEARCHCOLREQD, in that order. A
  // temporary index gets the temporary file (created on first use in the
  // session's temporary folder). The new slot keeps the free chain it holds:
  // the chain of the index deleted last.
  int AddIndexDesc(const TIndexDesc& definition);
  // Slot 0: sets the no-primary-index flag. A secondary slot with `remove`:
  // the slots after it move down one and the removed descriptor (with its
  // free chain) lands just past the new count. Header dirty.
  void DeleteIndexDesc(int slot, bool remove);
  // Zeroes the definition, root and flags; free chain and parameter page stay.
  static void ClearIndexDesc(TIndexDesc& desc);
  // The name of slot 0 (empty) or of slot 1..count, without regard to case.
  bool IndexNameExists(std::string_view name) const;
  // Removes every temporary descriptor and its cached pages, and deletes the
  // temporary file.
  void DropTemporaryIndexes();
  // The repair check: OSTREL_OLDVERSION, else OSTREL_HEADERCORRUPT for a
  // descriptor of slots 0..count or of slot 32 that is inconsistent with the
  // table's fields or the page counter.
  void VerifyHeader();

  // Pages; the cursor's current index names the slot.
  // Pins and returns the page. False (page null) when a cache miss made the
  // cursor find another process's change (it has resynchronised). Page 0
  // and a page whose image is damaged raise OSTREL_INDEXCORRUPT; a new page
  // past the limits OSTREL_TABLEFULL. `fresh`: a page read from the file gets
  // only its header (pages taken off the free chain).
  bool GetPage(IStorageCursor& cursor, uint32_t pageNumber, TPage*& page, bool fresh);
  // Page `pageNumber` pinned only when the cursor's index holds it in its
  // cache: no read, no lock, never an error. For a guess at a page that may
  // no longer belong to the index (a path kept from an earlier search).
  bool GetCachedPage(IStorageCursor& cursor, uint32_t pageNumber, TPage*& page);
  // GetPage that raises OSTREL_INDEXCORRUPT instead of returning false, for
  // the tree changes, which run under the write lock.
  TPage* GetPageForChange(IStorageCursor& cursor, uint32_t pageNumber);
  // Unpins; null allowed.
  void ReleasePage(TPage* page);
  // The slot's root pinned; false with changed false for an empty index,
  // false with changed true when the cursor resynchronised.
  bool GetRootPage(IStorageCursor& cursor, TPage*& page, bool& changed);
  // The first parameter page pinned (retried until it is obtained); false
  // when the slot has none.
  bool GetParamPage(IStorageCursor& cursor, TPage*& page, bool& changed);
  // A pinned, cleared page of the slot: the free chain's head, else a new
  // page. OSTREL_INDEXCORRUPT when it cannot be obtained.
  void AllocatePage(IStorageCursor& cursor, TPage*& page);
  // Puts a page (pinned by the caller) at the head of its slot's free chain:
  // no keys, no sibling links, the next link chaining the free pages.
  void FreePage(IStorageCursor& cursor, TPage* page);
  // Scratch pages from and back to the pool.
  TPage* NewPageObject();
  void FreePageObject(TPage*& page);
  // Writes back the dirty unpinned pages of the ordinary (false) or
  // temporary (true) indexes in runs of consecutive numbers; true when
  // anything was written. For the ordinary indexes outside a transaction the
  // pages spilled by the transaction go first (the cached ones are newer).
  // A failed write leaves the pages dirty and the spilled ones held.
  bool FlushPages(bool temporary);
  // Drops the cached pages of the ordinary or temporary indexes, dirty ones
  // included (the table flushes first when they are to be kept); for the
  // ordinary ones the spilled pages too.
  void ClearPageCaches(bool temporary);
  // Shrinks the caches to the budget, dropping the least recently used clean
  // unpinned pages: where the old end holds none, its oldest changed pages
  // are made clean first as at a miss, and the whole cache only when that
  // finds none (written back outside a transaction, spilled inside one).
  void TrimPageCaches();
  size_t CachedPageCount(int slot) const { return caches_.empty() ? 0 : caches_[slot].Count(); }
  // Pages held by all the slots' caches together, and the changed ones
  // among them (not yet written back or spilled).
  size_t CachedPageTotal() const;
  size_t ChangedPageTotal() const;
  // The bytes the cached pages take, and the budget of all the caches
  // together (the index buffer bytes).
  size_t CachedBytes() const { return cachedBytes_; }
  size_t BudgetBytes() const { return cacheTarget_; }
  // From now on the page caches draw on `budget`, shared with the table's
  // record cache (see CacheBudget.h), starting with a share of the session's
  // index buffer bytes; BudgetBytes is that share. Null: those bytes alone.
  // The budget outlives the file or is set to null first.
  void SetCacheBudget(TCacheBudget* budget);
  size_t SpareShareBytes() const override;
  bool OldestUse(uint32_t& stamp) const override;
  size_t GiveShare(size_t bytes, size_t floor) override;
  // CachedBytes counted afresh from the pages (a check of the bookkeeping).
  size_t CountCachedBytes() const;
  // A cached page whose buffer changed size: the cache counts its new size.
  void RechargePage(TPage& page);
  // Pages of this transaction held in the spill file.
  uint32_t SpilledPageCount() const { return spill_.Count(); }

  // Remote tables: one reply item into the change counter or the record count.
  void ReadRemoteChangeCount();
  // Remote tables: the whole header image (the index descriptors with it)
  // from one reply item, checked as a file's header is against the data
  // file's descriptors; a short, foreign or damaged image raises
  // OSTREL_HEADERCORRUPT (OSTREL_OLDVERSION) and leaves the header as it was.
  void ReadRemoteHeader();
  void ReadRemoteRecordCount();
  void ReadRemoteRecordCountFromCursor(IStorageCursor& cursor);

  // For the pages.
  bool Encrypted() const;
  TSeedPair Seeds() const;
  IStorageTable& Table() { return table_; }
  const TIndexHeader& Header() const { return header_; }
  const TStatistics& Statistics() const { return stats_; }
  // The temporary-index file, null until the first temporary index.
  const TFileHandler* TemporaryFile() const { return tempFile_.get(); }
  // Raises `code` with the table and database names (and the index and
  // field names when given).
  [[noreturn]] void Fail(TEngineErrorCode code, std::string_view index = {},
                         std::string_view field = {}) const;

 private:
  // Where the file ended before an EmptyFile that kept its length (-1: at
  // the header's page counter).
  int64_t keptEnd_ = -1;
  void MarkDirty() { header_.SetDirty(true); }
  // The header's descriptors checked for ranges that pages rely on.
  void CheckDescriptors(const TIndexHeader& header) const;
  // The definition's key fields checked against the table (BLOB fields,
  // missing fields) before anything changes.
  void CheckKeyFields(const TIndexDesc& definition, std::string_view indexName) const;
  void CheckDefinition(const TIndexDesc& definition, std::string_view indexName) const;
  // Copies a definition into a slot as SetIndexDesc does, without dirtying.
  void FillSlot(int slot, const TIndexDesc& definition);
  TIndexHeader BuildHeaderImage() const;
  // Takes a stored header image, keeping this file's temporary indexes.
  void AdoptHeader(const TIndexHeader& stored);
  // Slot s (1..30) takes the descriptor and cached pages of slot order[s-1]
  // (-1: an empty slot).
  void MoveSlots(const std::vector<int>& order);
  bool Local() const { return !caches_.empty(); }
  // A page object for the slot's cache, not yet in its lists: a new one while
  // the budget allows, else the least recently used clean page of any slot.
  // `loadsImage`: the caller loads a stored image into it at once, which
  // writes every entry byte, so an evicted page's entries are not cleared first.
  TPage* GetCacheSlot(int slot, bool loadsImage = false);
  // Raises the share by bytes taken from the shared budget; true when a page
  // now fits.
  bool TakeShare();
  // The least recently used clean unpinned page of all the caches and its
  // slot, or null: the first such page from the old end of the use order.
  // `passed`: the pages before it (dirty or pinned). Looks at no more than
  // `limit` pages (null when they are all dirty or pinned).
  TPage* FindPageVictim(int& slot, size_t& passed, size_t limit = SIZE_MAX) const;
  // Makes pages clean without touching the file: inside a transaction the
  // dirty unpinned pages of the ordinary indexes go to the spill file, else
  // they are written back. True when any page became clean.
  bool CleanPages();
  // CleanPages for the dirty unpinned pages of the ordinary indexes among
  // the `count` least recently used; false when none was cleaned (also
  // outside a transaction while spilled pages wait for the file).
  bool CleanOldestPages(size_t count);
  // Sorts the listed pages (flushList_) by number; then writes them to the
  // file in runs of consecutive numbers (answering the runs), or spills them.
  // Either makes them clean and empties the list; a failed run stays dirty.
  void SortListedPages();
  size_t WriteListedPages(TFileHandler& file, bool temporary);
  void SpillListedPages();
  // Writes the spill file's pages to the index file and forgets them.
  void WriteSpilledPages();
  // The use order of the cached pages of all the slots, most recent first:
  // a page joins it at the head when cached, moves there when handed out,
  // and leaves it when it leaves its slot's cache.
  void Touch(TPage* page) {
    if (lruHead_ == page) return;
    UnlinkUse(page);
    LinkUse(page);
  }
  void LinkUse(TPage* page);
  void UnlinkUse(TPage* page);
  // `loadsImage` as for GetCacheSlot.
  TPage* NewCachedPage(int slot, bool loadsImage = false);
  // Lists a page in the slot's cache and counts its bytes, or stops counting
  // them (the caller removes the page from its cache).
  void CachePage(int slot, TPage* page);
  void Uncharge(TPage* page);
  // Drops every page of a cache that is not the slot's (one taken out of
  // the slots) into the pool.
  void DropCache(TNumberedCache<TPage>& cache);
  TPage* ReadPage(int slot, uint32_t pageNumber, bool fresh);
  void DropSlotCache(int slot);
  bool SlotIsOfKind(int slot, bool temporary) const;
  void EnsureTemporaryFile();
  void CloseTemporaryFile();

  IStorageTable& table_;
  TIndexHeader header_;
  std::unique_ptr<TPageStack> pool_;
  std::vector<TNumberedCache<TPage>> caches_;
  // Bytes.
  size_t cacheTarget_ = 0;
  // The budget in force: cacheTarget_, raised only while pinned pages leave
  // nothing to evict.
  size_t budget_ = 0;
  size_t cachedBytes_ = 0;
  TCacheBudget* shared_ = nullptr;
  // What the last ask of the budget left for the next (a full page cache
  // asks at every miss).
  TCacheBudget::TAskState askState_;
  TPage* lruHead_ = nullptr;  // most recently used
  TPage* lruTail_ = nullptr;  // least recently used
  TSpillFile spill_;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> writeBuffer_;
  std::vector<TPage*> flushList_;
  // Every search starts at its index's root, and finding the root in the
  // slot's cache cost as much as the rest of its fetch: the root each slot
  // handed out last is kept with the count of cache exits at that time. While
  // no page has left any cache since (and no cache changed slots), the page
  // is still the slot's cached page of its number, the one a lookup would
  // find; any exit (eviction, a dropped cache, a header taken over, an index
  // removed or rebuilt) makes every kept root a guess no longer used.
  struct TKeptRoot {
    TPage* Page = nullptr;
    uint64_t Exits = 0;
  };
  std::array<TKeptRoot, kIndexSlotCount> keptRoots_{};
  uint64_t cacheExits_ = 1;
  TStatistics stats_;
  std::unique_ptr<TFileHandler> tempFile_;
  uint32_t tempNextPage_ = 1;
};

}  // namespace ostrel
