/*
 * Keeps a cursor's copy of the full-text parameters and keeps the full-text index keys in step
 * with record changes. Load reads the parameters once: a remote cursor asks its server, and a
 * local one walks the chain of parameter pages that starts at the text slot's first page, parsing
 * them with ParseTextIndexParams. Write and the repair steps put them back through
 * WriteTextIndexParams into that same chain, adding linked pages when more are needed.
 * TTextSlotScope makes the text slot current around page and key work, and TPageChain keeps one
 * page pinned at a time. Word upkeep builds a TFullTextWords from the parameters on every call,
 * splits each text and inserts or deletes one key per word, built by BuildFullTextKey. changed_
 * marks parameters that were set but not yet written, and loaded_ marks that Load has run.
 */
#include "db/engine/cursor/CursorTextParams.h"

#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "db/engine/cursor/CursorReadScope.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/FullTextIndex.h"
#include "db/engine/tables/FullTextParams.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/storage/BlobBuffer.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
#include "db/storage/IndexPage.h"
#include "db/storage/Record.h"

namespace ostrel {

namespace {

// Makes slot 32 current for the duration and restores the previous index,
// also when the work fails.
class TTextSlotScope {
 public:
  // The previous index number is taken before the switch, so the destructor can put it back
  // whichever way the scope ends.
  explicit TTextSlotScope(TDataCursor& cursor) : cursor_(cursor), previous_(cursor.CurrentIndexNo()) {
    cursor_.SelectIndexNo(kSysTextSlot);
  }
  ~TTextSlotScope() {
    try {
      // An exception that escaped a destructor during unwinding would end the program, so a failed
      // restore is swallowed.
      cursor_.SelectIndexNo(previous_);
    } catch (...) {
      // Restoring reads only descriptors the cursor used a moment ago.
    }
  }
  // A copy would restore the previous index a second time.
  TTextSlotScope(const TTextSlotScope&) = delete;
  TTextSlotScope& operator=(const TTextSlotScope&) = delete;

 private:
  TDataCursor& cursor_;
  uint8_t previous_;
};

// The pages a chain walk holds: every page is released when the walk ends.
class TPageChain {
 public:
  explicit TPageChain(TDataCursor& cursor) : cursor_(cursor) {}
  ~TPageChain() { Release(); }
  TPageChain(const TPageChain&) = delete;
  TPageChain& operator=(const TPageChain&) = delete;

  // Takes a pinned page as the chain's current one; false when the page was
  // seen before (a chain that loops).
  bool Take(TPage* page) {
    // The page held before is released first, so a chain pins at most one page. A page refused as
    // already seen still becomes current, and Release or the destructor unpins it.
    Release();
    current_ = page;
    // The set's insert reports false for a page number already in it.
    return seen_.insert(page->PageNumber()).second;
  }
  TPage* Current() const { return current_; }
  void Release() {
    // Release can be called more than once; the second call finds nullptr and does nothing.
    if (current_ != nullptr) cursor_.ReleasePage(current_);
    current_ = nullptr;
  }

 private:
  TDataCursor& cursor_;
  TPage* current_ = nullptr;
  std::set<uint32_t> seen_;
};

// Another process that keeps changing the index file makes every page read
// resynchronise; give up after this many tries instead of spinning forever.
constexpr int kParamPageReadTries = 64;

// A page of the parameter chain, asked again while the cursor resynchronises.
void GetPageOrTimeOut(TDataCursor& cursor, uint32_t number, TPage*& page) {
  // GetPage returns false when the cursor resynchronised, and the page is then asked for again.
  // tries counts those failures, so the 64th failure raises OSTREL_LOCKTIMEOUT.
  for (int tries = 0; !cursor.GetPage(number, page);) {
    if (++tries == kParamPageReadTries) cursor.RaiseIfError(OSTREL_LOCKTIMEOUT);
  }
}

bool IsMemo(const TFieldDesc& desc) {
  return desc.Type() == fldBlob && desc.SubType() == fsubMemo;
}

std::string_view TextOf(const uint8_t* value) {
  const char* text = reinterpret_cast<const char*>(value);
  // strnlen stops at the buffer's size, so a value that fills the whole buffer without a
  // terminator still gives a bounded view. The callers zero the buffer before each read.
  return {text, strnlen(text, kValueBufferSize)};
}

std::string_view DataOf(const TBlobBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.GetData()), buffer.Size()};
}

std::string_view OriginalOf(const TBlobBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.GetOriginalData()), buffer.OriginalSize()};
}

// The record number is read from the fixed link offset of the record image.
uint32_t RecordNumberOf(const uint8_t* image) {
  return LoadValue<uint32_t>(image + TRecordImage::kLink);
}

// The auto-increment number is read from its fixed offset in the image.
int32_t AutoIncOf(const uint8_t* image) {
  return LoadValue<int32_t>(image + TRecordImage::kAutoInc);
}

// The indexed fields of the full-text index, in key order.
std::vector<TFieldDesc> TextIndexFields(TDataCursor& cursor) {
  // Index fields that the data file has no descriptor for are skipped without an error.
  std::vector<TFieldDesc> fields;
  // Every record change asks, and most tables index no text: their text
  // slot is defined with no fields. The stored bytes tell it without a
  // copy of the descriptor.
  const uint8_t* stored = cursor.IndexDescBytes(kFullTextIndexSlot);
  // This test reads the stored bytes in place, so a text slot with no fields returns before
  // GetIndexDesc makes a full copy.
  if (stored == nullptr || stored[TIndexDesc::kFieldCount] == 0) return fields;
  const TIndexDesc desc = cursor.GetIndexDesc(kFullTextIndexSlot);
  if (!desc.Defined()) return fields;
  // At most kMaxFullTextFields fields are taken, however many the descriptor claims.
  const int count = std::min<int>(desc.FieldCount(), static_cast<int>(kMaxFullTextFields));
  for (int i = 0; i < count; ++i) {
    TFieldDesc field;
    if (cursor.DataFileObject().FindFieldDescByNumber(desc.FieldNumber(i), field)) fields.push_back(field);
  }
  return fields;
}

// Calls `each(fieldNumber, text)` for every full-text field of a record
// image being written: a string field's value (NULL skipped), and a memo's
// text from each modified open blob of that field — its new text, or the
// text it had before the change when `original` is set.
template <class Each>
void ForEachChangedText(TDataCursor& cursor, const uint8_t* image, bool original, Each each) {
  // The field list is read before the scope, so a table with no indexed text never switches index.
  const std::vector<TFieldDesc> fields = TextIndexFields(cursor);
  if (fields.empty()) return;
  // The scope lasts across every callback, so the InsertKey and DeleteKey calls the callbacks make
  // act on the text slot.
  TTextSlotScope scope(cursor);
  uint8_t value[kValueBufferSize];
  for (const TFieldDesc& desc : fields) {
    // The number handed on is the position while restructuring, else the field number. The blob
    // match below always uses the field number.
    const uint16_t number = cursor.Restructuring() ? desc.Position() : desc.FieldNumber();
    if (desc.Type() == fldString) {
      bool isNull = false;
      // Zeroing first guarantees the terminator that TextOf relies on, even for a short value.
      std::memset(value, 0, sizeof value);
      cursor.ReadFieldValue(desc, image, isNull, value);
      if (isNull) continue;
      each(number, TextOf(value));
    } else if (IsMemo(desc)) {
      // A memo contributes only through the open blobs that are modified. An unmodified memo gives
      // nothing, and two modified buffers of one field give two calls.
      for (TBlobBuffer* buffer : cursor.OpenBlobs()) {
        if (!buffer->Modified || buffer->FieldNumber != desc.FieldNumber()) continue;
        each(number, original ? OriginalOf(*buffer) : DataOf(*buffer));
      }
    }
  }
}

}  // namespace

TCursorTextParams::TCursorTextParams() {
  // A sorted list that ignores duplicates keeps one copy of a stop word that is added twice.
  stopWords_.Sorted = true;
  stopWords_.Duplicates = TDuplicates::dupIgnore;
}

void TCursorTextParams::Load(TDataCursor& cursor) {
  // loaded_ is set only after the read succeeds, so a read that raises leaves it false and the
  // next call tries again.
  if (loaded_) return;
  if (cursor.IsOpen() && cursor.Remote() != nullptr) {
    LoadFromServer(cursor);
  } else if (cursor.IsOpen()) {
    // Asked for from outside any read as well (the stop words of a table):
    // the read lock a page read takes is given back then.
    const TPrimitiveReadGuard readGuard(cursor);
    TTextSlotScope scope(cursor);
    ReadPages(cursor);
  }
  loaded_ = true;
}

void TCursorTextParams::Clear(TDataCursor& cursor) {
  // The collation ids come from the index that is current at the call. Under a TTextSlotScope,
  // that is the text slot.
  stopWords_.LanguageId = cursor.CurrentIndex().LanguageId;
  stopWords_.SortId = cursor.CurrentIndex().SortId;
  stopWords_.Clear();
  spaceChars_ = TCharSet{};
  includeChars_ = TCharSet{};
}

void TCursorTextParams::LoadFromServer(TDataCursor& cursor) {
  Clear(cursor);
  // A server too old to send parameters leaves empty, unchanged parameters.
  changed_ = false;
  // Older servers keep the parameters to themselves.
  if (cursor.GetServerVersion() < 30400) return;
  const TRemoteTextParams params = cursor.Remote()->LoadTextIndexParams();
  for (const std::string& word : params.StopWords) stopWords_.Add(word);
  spaceChars_ = params.SpaceChars;
  includeChars_ = params.IncludeChars;
}

std::vector<uint32_t> TCursorTextParams::ReadPages(TDataCursor& cursor) {
  Clear(cursor);
  std::vector<uint32_t> pages;
  TPage* first = nullptr;
  // A table without a parameter page gets the defaults, and the returned page list stays empty.
  if (!cursor.GetParamPage(first)) {
    GetDefaultTextIndexParams(stopWords_, spaceChars_, includeChars_);
    changed_ = false;
    return pages;
  }
  TPageChain chain(cursor);
  // The pinned page is released before the raise, so no page stays pinned past the error.
  const auto corrupt = [&] {
    chain.Release();
    cursor.RaiseIndexError(OSTREL_INDEXCORRUPT, kSysTextName);
  };
  // The first Take always succeeds, because the set of seen pages is still empty.
  chain.Take(first);
  pages.push_back(first->PageNumber());
  if (first->PageType() != ptParam) corrupt();
  // The callback hands out the data of the next page. It returns nullptr at a next link of 0, at a
  // page seen before (a loop) or at a page that is not a parameter page, and only a page that
  // passes is added to the list. Whether the data read so far is complete is decided by
  // ParseTextIndexParams's result.
  const TParamPageNext next = [&]() -> const uint8_t* {
    const uint32_t number = chain.Current()->NextPage();
    if (number == 0) return nullptr;
    TPage* page = nullptr;
    GetPageOrTimeOut(cursor, number, page);
    if (!chain.Take(page) || page->PageType() != ptParam) return nullptr;
    pages.push_back(number);
    return page->GetData();
  };
  TTextIndexParams params;
  // On a parse failure the parameters are left as Clear set them: no stop words and empty sets.
  if (!ParseTextIndexParams(first->GetData(), next, params)) corrupt();
  chain.Release();
  // The chain is released before the parsed values are taken over, so no page stays pinned during
  // Adopt.
  Adopt(params);
  changed_ = false;
  return pages;
}

void TCursorTextParams::Adopt(const TTextIndexParams& params) {
  // Only the stop words are cleared here; the list's LanguageId and SortId are kept.
  stopWords_.Clear();
  for (const std::string& word : params.StopWords) stopWords_.Add(word);
  spaceChars_ = params.SpaceChars;
  includeChars_ = params.IncludeChars;
}

std::vector<uint32_t> TCursorTextParams::ReloadPages(TDataCursor& cursor) {
  // ReadPages resets changed_ and replaces every list, so pending values are saved first and put
  // back afterwards. The pages returned are still those of the stored chain.
  const bool pending = changed_;
  const TTextIndexParams kept = Stored();
  std::vector<uint32_t> pages;
  {
    const TPrimitiveReadGuard readGuard(cursor);
    TTextSlotScope scope(cursor);
    pages = ReadPages(cursor);
  }
  loaded_ = true;
  if (pending) {
    Adopt(kept);
    changed_ = true;
  }
  return pages;
}

TTextIndexParams TCursorTextParams::Stored() const {
  TTextIndexParams params;
  // The stop words are copied in the list's sorted order.
  for (int i = 0; i < stopWords_.Count(); ++i) params.StopWords.push_back(stopWords_.Strings(i));
  params.SpaceChars = spaceChars_;
  params.IncludeChars = includeChars_;
  return params;
}

uint32_t TCursorTextParams::PageCount() const {
  // The write is simulated into scratch pages: it starts with one page, and each request for
  // another page adds one. For example, parameters that fit into the first page make no request,
  // so the count is 1.
  std::vector<std::vector<uint8_t>> pages(1, std::vector<uint8_t>(kIndexPageSize));
  ostrel::WriteTextIndexParams(Stored(), pages.front().data(), [&]() -> uint8_t* {
    pages.emplace_back(kIndexPageSize);
    return pages.back().data();
  });
  return static_cast<uint32_t>(pages.size());
}

void TCursorTextParams::WriteNewChain(TDataCursor& cursor) {
  const bool pending = changed_;
  // Clearing the stored first page means WriteChain's GetParamPage finds no page and allocates a
  // new first page, instead of reusing the old chain.
  cursor.IndexFileObject().SetParamPage(kSysTextSlot, 0);
  WriteChain(cursor);
  changed_ = pending;
}

void TCursorTextParams::Set(TDataCursor& cursor, const TLanguageStringList* stopWords,
                            const TCharSet& spaceChars, const TCharSet& includeChars) {
  stopWords_.Clear();
  stopWords_.LanguageId = cursor.CurrentIndex().LanguageId;
  stopWords_.SortId = cursor.CurrentIndex().SortId;
  if (stopWords != nullptr) {
    for (int i = 0; i < stopWords->Count(); ++i) stopWords_.Add(stopWords->Strings(i));
  }
  spaceChars_ = spaceChars;
  includeChars_ = includeChars;
  changed_ = true;
}

std::unique_ptr<TFullTextWords> TCursorTextParams::MakeWords(uint16_t languageId, uint16_t sortId) const {
  return std::make_unique<TFullTextWords>(languageId, sortId, stopWords_, spaceChars_, includeChars_);
}

void TCursorTextParams::Write(TDataCursor& cursor) {
  // A write happens only when the parameters are changed and the cursor is open.
  if (!changed_ || !cursor.IsOpen()) return;
  if (cursor.ReadOnly()) cursor.RaiseIfError(OSTREL_OSEACCES);
  // The write lock is released on both paths: on a failure the exception is re-thrown afterwards.
  // The index header is flushed so that a newly set first page number is stored.
  cursor.LockTableForWrite();
  try {
    WriteChain(cursor);
    cursor.FlushBuffers(TFlushFlag::IndexHeader);
  } catch (...) {
    cursor.UnlockTableForWrite();
    throw;
  }
  cursor.UnlockTableForWrite();
}

void TCursorTextParams::WriteChain(TDataCursor& cursor) {
  // The parameters are taken before the slot switch, because Stored reads only this object.
  const TTextIndexParams params = Stored();
  TTextSlotScope scope(cursor);
  TPageChain chain(cursor);
  TPage* first = nullptr;
  if (!cursor.GetParamPage(first)) {
    // A table without a chain gets a new first page, named through SetParamPage and typed as a
    // parameter page.
    cursor.AllocatePage(first);
    cursor.SetParamPage(first->PageNumber());
    first->SetPageType(ptParam);
    first->AllocRawBuffer();
  } else if (first->PageType() != ptParam) {
    // The page is not in the chain yet, so it is released here before the raise.
    cursor.ReleasePage(first);
    cursor.RaiseIndexError(OSTREL_INDEXCORRUPT, kSysTextName);
  }
  // Each page written is marked dirty so that the cache writes it back.
  first->SetDirty(true);
  chain.Take(first);

  // Each further page reuses the next page of the existing chain, or allocates a new page and
  // links it behind the current one. A page seen before raises OSTREL_INDEXCORRUPT, and the chain
  // still holds that page and releases it.
  const TParamPageAppend next = [&]() -> uint8_t* {
    TPage* current = chain.Current();
    TPage* page = nullptr;
    if (current->NextPage() != 0) {
      GetPageOrTimeOut(cursor, current->NextPage(), page);
      // This page is not taken into the chain yet, so it is released explicitly before the raise.
      if (page->PageType() != ptParam) {
        cursor.ReleasePage(page);
        cursor.RaiseIndexError(OSTREL_INDEXCORRUPT, kSysTextName);
      }
    } else {
      cursor.AllocatePage(page);
      page->SetPageType(ptParam);
      page->AllocRawBuffer();
      current->SetNextPage(page->PageNumber());
    }
    page->SetDirty(true);
    if (!chain.Take(page)) cursor.RaiseIndexError(OSTREL_INDEXCORRUPT, kSysTextName);
    return page->GetData();
  };
  ostrel::WriteTextIndexParams(params, first->GetData(), next);
}

std::unique_ptr<TFullTextWords> TCursorTextParams::Words(TDataCursor& cursor) {
  // The parameters are loaded once, and a fresh splitter is built in the cursor's current
  // collation on every call.
  Load(cursor);
  return MakeWords(cursor.CurrentIndex().LanguageId, cursor.CurrentIndex().SortId);
}

// ---- word upkeep ------------------------------------------------------------------

void TCursorTextParams::SplitWords(TDataCursor& cursor, const char* text, uint32_t length, bool star,
                                   TLanguageStringList& words) {
  Words(cursor)->Split({text, length}, star, words);
}

bool TCursorTextParams::IsTextIndexField(TDataCursor& cursor, uint16_t tableFieldNumber) {
  // The descriptor is read on each call, and only the first kMaxFullTextFields fields are
  // compared.
  const TIndexDesc desc = cursor.GetIndexDesc(kFullTextIndexSlot);
  if (!desc.Defined()) return false;
  for (int i = 0; i < desc.FieldCount() && i < static_cast<int>(kMaxFullTextFields); ++i) {
    if (desc.FieldNumber(i) == tableFieldNumber) return true;
  }
  return false;
}

void TCursorTextParams::AddFieldWords(TDataCursor& cursor, uint16_t field, const char* text,
                                      uint32_t recordNumber, int32_t autoInc, uint32_t length) {
  // The key buffer is zeroed once and reused for each word.
  uint8_t key[kMaxKeySize] = {};
  for (const std::string& word : Words(cursor)->IndexWords({text, length})) {
    BuildFullTextKey(field, word, autoInc, cursor.CurrentIndex().LanguageId, cursor.CurrentIndex().SortId,
                     key);
    // InsertKey acts on the current index, so the caller must have the text slot current.
    cursor.InsertKey(key, recordNumber);
  }
}

void TCursorTextParams::RemoveFieldWords(TDataCursor& cursor, uint16_t field, const char* text,
                                         int32_t autoInc, uint32_t length) {
  uint8_t key[kMaxKeySize] = {};
  for (const std::string& word : Words(cursor)->IndexWords({text, length})) {
    BuildFullTextKey(field, word, autoInc, cursor.CurrentIndex().LanguageId, cursor.CurrentIndex().SortId,
                     key);
    cursor.DeleteKey(key);
  }
}

bool TCursorTextParams::UpdateFieldWords(TDataCursor& cursor, uint16_t field, const char* newText,
                                         uint32_t recordNumber, int32_t oldAutoInc, int32_t newAutoInc,
                                         uint32_t oldLength, const char* oldText, uint32_t newLength) {
  const TFullTextWords::TWordChange change =
      Words(cursor)->Change({oldText, oldLength}, {newText, newLength}, oldAutoInc == newAutoInc);
  uint8_t key[kMaxKeySize] = {};
  // Removed words are deleted with the old auto-increment number, then added words are inserted
  // with the new one.
  for (const std::string& word : change.Removed) {
    BuildFullTextKey(field, word, oldAutoInc, cursor.CurrentIndex().LanguageId, cursor.CurrentIndex().SortId,
                     key);
    cursor.DeleteKey(key);
  }
  for (const std::string& word : change.Added) {
    BuildFullTextKey(field, word, newAutoInc, cursor.CurrentIndex().LanguageId, cursor.CurrentIndex().SortId,
                     key);
    cursor.InsertKey(key, recordNumber);
  }
  return !change.Removed.empty() || !change.Added.empty();
}

void TCursorTextParams::AddRecordWords(TDataCursor& cursor, const uint8_t* image) {
  // A new record's memos give their current text (original false).
  ForEachChangedText(cursor, image, false, [&](uint16_t number, std::string_view text) {
    AddFieldWords(cursor, number, text.data(), RecordNumberOf(image), AutoIncOf(image),
                  static_cast<uint32_t>(text.size()));
  });
}

void TCursorTextParams::AddStoredRecordWords(TDataCursor& cursor, const uint8_t* image) {
  const std::vector<TFieldDesc> fields = TextIndexFields(cursor);
  if (fields.empty()) return;
  TTextSlotScope scope(cursor);
  // OpenBlob and FreeBlob write into the record they are given, so they work on a copy of
  // RecordSize() bytes and the caller's image is left as it was.
  std::vector<uint8_t> copy(image, image + cursor.RecordSize());
  uint8_t value[kValueBufferSize];
  for (const TFieldDesc& desc : fields) {
    const uint16_t number = cursor.Restructuring() ? desc.Position() : desc.FieldNumber();
    if (desc.Type() == fldString) {
      bool isNull = false;
      std::memset(value, 0, sizeof value);
      cursor.ReadFieldValue(desc, copy.data(), isNull, value);
      if (isNull) continue;
      const std::string_view text = TextOf(value);
      AddFieldWords(cursor, number, text.data(), RecordNumberOf(image), AutoIncOf(image),
                    static_cast<uint32_t>(text.size()));
    } else if (IsMemo(desc)) {
      // A memo whose byte at the field's offset is zero is skipped.
      if (copy[desc.Offset()] == 0) continue;
      // This field number is the reverse of `number` above: the position unless restructuring, as
      // OpenBlob's table numbering needs it.
      const uint16_t field = cursor.Restructuring() ? desc.FieldNumber() : desc.Position();
      uint32_t size = 0;
      cursor.RaiseIfError(cursor.OpenBlob(field, copy.data(), false, size, true, true, 2));
      try {
        // After OpenBlob, the field's reference holds the buffer's handle. When FindOpenBlob finds
        // no buffer for it, no words are added.
        if (TBlobBuffer* buffer = cursor.FindOpenBlob(LoadValue<int32_t>(copy.data() + desc.Offset() + 1))) {
          const std::string_view text = DataOf(*buffer);
          AddFieldWords(cursor, number, text.data(), RecordNumberOf(image), AutoIncOf(image),
                        static_cast<uint32_t>(text.size()));
        }
      } catch (...) {
        // On a failure the blob is freed without checking the status, and the exception goes on.
        // On success the status of FreeBlob is raised.
        cursor.FreeBlob(field, copy.data(), true, true);
        throw;
      }
      cursor.RaiseIfError(cursor.FreeBlob(field, copy.data(), true, true));
    }
  }
}

bool TCursorTextParams::ChangeRecordWords(TDataCursor& cursor, const uint8_t* newBuffer,
                                          const uint8_t* oldImage) {
  const std::vector<TFieldDesc> fields = TextIndexFields(cursor);
  if (fields.empty()) return false;
  TTextSlotScope scope(cursor);
  bool changed = false;
  uint8_t oldValue[kValueBufferSize];
  uint8_t newValue[kValueBufferSize];
  for (const TFieldDesc& desc : fields) {
    const uint16_t number = cursor.Restructuring() ? desc.Position() : desc.FieldNumber();
    if (desc.Type() == fldString) {
      bool oldNull = false;
      bool newNull = false;
      std::memset(oldValue, 0, sizeof oldValue);
      std::memset(newValue, 0, sizeof newValue);
      cursor.ReadFieldValue(desc, oldImage, oldNull, oldValue);
      cursor.ReadFieldValue(desc, newBuffer, newNull, newValue);
      // Only two NULLs are skipped. With one side NULL, that side's zeroed buffer gives empty
      // text. For example, an old NULL and a new "a b" give a change that only adds words.
      if (oldNull && newNull) continue;
      const std::string_view oldText = TextOf(oldValue);
      const std::string_view newText = TextOf(newValue);
      // The record number is taken from the old image, and the two auto-increment numbers from
      // each image.
      changed |= UpdateFieldWords(
          cursor, number, newText.data(), RecordNumberOf(oldImage), AutoIncOf(oldImage), AutoIncOf(newBuffer),
          static_cast<uint32_t>(oldText.size()), oldText.data(), static_cast<uint32_t>(newText.size()));
    } else if (IsMemo(desc)) {
      // For a memo, the blob's original text is the old side and its data is the new side.
      for (TBlobBuffer* buffer : cursor.OpenBlobs()) {
        if (!buffer->Modified || buffer->FieldNumber != desc.FieldNumber()) continue;
        const std::string_view oldText = OriginalOf(*buffer);
        const std::string_view newText = DataOf(*buffer);
        changed |=
            UpdateFieldWords(cursor, number, newText.data(), RecordNumberOf(oldImage), AutoIncOf(oldImage),
                             AutoIncOf(newBuffer), static_cast<uint32_t>(oldText.size()), oldText.data(),
                             static_cast<uint32_t>(newText.size()));
      }
    }
  }
  return changed;
}

void TCursorTextParams::RemoveRecordWords(TDataCursor& cursor, const uint8_t* image) {
  // A deleted record's memos give the text they held before the change (original true).
  ForEachChangedText(cursor, image, true, [&](uint16_t number, std::string_view text) {
    RemoveFieldWords(cursor, number, text.data(), AutoIncOf(image), static_cast<uint32_t>(text.size()));
  });
}

bool TCursorTextParams::TextSearch(TDataCursor& cursor, uint16_t field, std::string_view search,
                                   std::string_view value) {
  (void)field;  // the words, not the field, decide
  // The field number is not used; the search depends only on the search text and the value.
  return Words(cursor)->Search(search, value);
}

int32_t TCursorTextParams::TextOccurs(TDataCursor& cursor, uint16_t field, std::string_view search,
                                      std::string_view value) {
  (void)field;
  return Words(cursor)->Occurs(search, value);
}

}  // namespace ostrel
