#include "db/engine/CursorTextParams.h"

#include <set>

#include "db/engine/CursorReadScope.h"
#include "db/engine/DataCursor.h"
#include "db/engine/FullTextIndex.h"
#include "db/engine/FullTextParams.h"
#include "db/storage/IndexFile.h"
#include "db/storage/IndexPage.h"

namespace ostrel {

namespace {

// Makes slot 32 current for the duration and restores the previous index,
// also when the work fails.
class TTextSlotScope {
 public:
  explicit TTextSlotScope(TDataCursor& cursor) : cursor_(cursor), previous_(cursor.CurrentIndexNo()) {
    cursor_.SelectIndexNo(kSysTextSlot);
  }
  ~TTextSlotScope() {
    try {
      cursor_.SelectIndexNo(previous_);
    } catch (...) {
      // Restoring reads only descriptors the cursor used a moment ago.
    }
  }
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
    Release();
    current_ = page;
    return seen_.insert(page->PageNumber()).second;
  }
  TPage* Current() const { return current_; }
  void Release() {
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
  for (int tries = 0; !cursor.GetPage(number, page);) {
    if (++tries == kParamPageReadTries) cursor.RaiseIfError(OSTREL_LOCKTIMEOUT);
  }
}

}  // namespace

TCursorTextParams::TCursorTextParams() {
  stopWords_.Sorted = true;
  stopWords_.Duplicates = TDuplicates::dupIgnore;
}

void TCursorTextParams::Load(TDataCursor& cursor) {
  if (loaded_) return;
  if (cursor.IsOpen()) {
    // Asked for from outside any read as well (the stop words of a table):
    // the read lock a page read takes is given back then.
    const TPrimitiveReadGuard readGuard(cursor);
    TTextSlotScope scope(cursor);
    ReadPages(cursor);
  }
  loaded_ = true;
}

void TCursorTextParams::ReadPages(TDataCursor& cursor) {
  stopWords_.LanguageId = cursor.CurrentIndex().LanguageId;
  stopWords_.SortId = cursor.CurrentIndex().SortId;
  stopWords_.Clear();
  spaceChars_ = TCharSet{};
  includeChars_ = TCharSet{};
  TPage* first = nullptr;
  if (!cursor.GetParamPage(first)) {
    GetDefaultTextIndexParams(stopWords_, spaceChars_, includeChars_);
    changed_ = false;
    return;
  }
  TPageChain chain(cursor);
  const auto corrupt = [&] {
    chain.Release();
    cursor.RaiseIndexError(OSTREL_INDEXCORRUPT, kSysTextName);
  };
  chain.Take(first);
  if (first->PageType() != ptParam) corrupt();
  const TParamPageNext next = [&]() -> const uint8_t* {
    const uint32_t number = chain.Current()->NextPage();
    if (number == 0) return nullptr;
    TPage* page = nullptr;
    GetPageOrTimeOut(cursor, number, page);
    if (!chain.Take(page) || page->PageType() != ptParam) return nullptr;
    return page->GetData();
  };
  TTextIndexParams params;
  if (!ParseTextIndexParams(first->GetData(), next, params)) corrupt();
  chain.Release();
  for (const std::string& word : params.StopWords) stopWords_.Add(word);
  spaceChars_ = params.SpaceChars;
  includeChars_ = params.IncludeChars;
  changed_ = false;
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
  if (!changed_ || !cursor.IsOpen()) return;
  if (cursor.ReadOnly()) cursor.RaiseIfError(OSTREL_OSEACCES);
  TTextIndexParams params;
  for (int i = 0; i < stopWords_.Count(); ++i) params.StopWords.push_back(stopWords_.Strings(i));
  params.SpaceChars = spaceChars_;
  params.IncludeChars = includeChars_;

  cursor.LockTableForWrite();
  try {
    {
      TTextSlotScope scope(cursor);
      TPageChain chain(cursor);
      TPage* first = nullptr;
      if (!cursor.GetParamPage(first)) {
        cursor.AllocatePage(first);
        cursor.SetParamPage(first->PageNumber());
        first->SetPageType(ptParam);
        first->AllocRawBuffer();
      } else if (first->PageType() != ptParam) {
        cursor.ReleasePage(first);
        cursor.RaiseIndexError(OSTREL_INDEXCORRUPT, kSysTextName);
      }
      first->SetDirty(true);
      chain.Take(first);

      const TParamPageAppend next = [&]() -> uint8_t* {
        TPage* current = chain.Current();
        TPage* page = nullptr;
        if (current->NextPage() != 0) {
          GetPageOrTimeOut(cursor, current->NextPage(), page);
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
    cursor.FlushBuffers(TFlushFlag::IndexHeader);
  } catch (...) {
    cursor.UnlockTableForWrite();
    throw;
  }
  cursor.UnlockTableForWrite();
}

}  // namespace ostrel
