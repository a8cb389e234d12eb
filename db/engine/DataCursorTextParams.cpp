// TDataCursor: the full-text parameters and their parameter pages.
#include <set>

#include "db/engine/DataCursor.h"
#include "db/engine/DataTable.h"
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
  // Destructors must not throw, and this one can run while an exception is already unwinding, so a
  // failed restore is swallowed rather than ending the program.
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

}  // namespace

void TDataCursor::LoadTextIndexParams() {
  // The flag is set even when the cursor is closed and nothing was read, so later getters return
  // the members as they stand without touching the file.
  if (textParamsLoaded_) return;
  if (open_) {
    TTextSlotScope scope(*this);
    ReadTextParamPages();
  }
  textParamsLoaded_ = true;
}

void TDataCursor::ReadTextParamPages() {
  // Retries GetPage until it succeeds; the kParamPageReadTries-th failed read raises the lock
  // timeout.
  const auto GetPageOrTimeOut = [this](uint32_t number, TPage*& page) {
    for (int tries = 0; !GetPage(number, page);) {
      if (++tries == kParamPageReadTries) RaiseIfError(OSTREL_LOCKTIMEOUT);
    }
  };
  // The members are emptied before any read, so a read that raises leaves an empty list and empty
  // sets, never half of the old values. The stop-word list takes the cursor's language and sort
  // ids before the words go in.
  stopWords_.LanguageId = languageId_;
  stopWords_.SortId = sortId_;
  stopWords_.Clear();
  spaceChars_ = TCharSet{};
  includeChars_ = TCharSet{};

  TPage* first = nullptr;
  if (!GetParamPage(first)) {
    GetDefaultTextIndexParams(stopWords_, spaceChars_, includeChars_);
    // The defaults are not marked as changed, so WriteTextIndexParams does not write them back.
    textParamsChanged_ = false;
    return;
  }
  // If anything raises while the chain holds a page, the chain's destructor releases that page.
  TPageChain chain(*this);
  // Releases the held page before raising the index-corrupt error.
  const auto corrupt = [&] {
    chain.Release();
    RaiseIndexError(OSTREL_INDEXCORRUPT, kSysTextName);
  };
  // The first page cannot have been seen before, so Take's result is not checked here.
  chain.Take(first);
  if (first->PageType() != ptParam) corrupt();

  // The parser calls this for the data of the next page. It returns null when the chain ends (next
  // page 0), when a page repeats, or when a page is not a parameter page. Each call's Take
  // releases the page whose data the parser received before.
  const TParamPageNext next = [&]() -> const uint8_t* {
    const uint32_t number = chain.Current()->NextPage();
    if (number == 0) return nullptr;
    TPage* page = nullptr;
    GetPageOrTimeOut(number, page);
    if (!chain.Take(page) || page->PageType() != ptParam) return nullptr;
    return page->GetData();
  };
  TTextIndexParams params;
  if (!ParseTextIndexParams(first->GetData(), next, params)) corrupt();
  // The last page is released before the members are filled.
  chain.Release();

  for (const std::string& word : params.StopWords) stopWords_.Add(word);
  spaceChars_ = params.SpaceChars;
  includeChars_ = params.IncludeChars;
  textParamsChanged_ = false;
}

const TLanguageStringList& TDataCursor::GetStopWords() {
  LoadTextIndexParams();
  return stopWords_;
}

TCharSet TDataCursor::GetSpaceChars() {
  LoadTextIndexParams();
  return spaceChars_;
}

TCharSet TDataCursor::GetIncludeChars() {
  LoadTextIndexParams();
  return includeChars_;
}

void TDataCursor::SetTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
  stopWords_.Clear();
  stopWords_.LanguageId = languageId_;
  stopWords_.SortId = sortId_;
  if (stopWords != nullptr) {
    // A null list leaves the stop words empty. Nothing is written here: the changed flag makes
    // WriteTextIndexParams store the values.
    for (int i = 0; i < stopWords->Count(); ++i) stopWords_.Add(stopWords->Strings(i));
  }
  spaceChars_ = spaceChars;
  includeChars_ = includeChars;
  textParamsChanged_ = true;
}

void TDataCursor::WriteTextIndexParams() {
  const auto GetPageOrTimeOut = [this](uint32_t number, TPage*& page) {
    for (int tries = 0; !GetPage(number, page);) {
      if (++tries == kParamPageReadTries) RaiseIfError(OSTREL_LOCKTIMEOUT);
    }
  };
  // Nothing to do when no values were set since the last load or write, or when the cursor is
  // closed. A read-only cursor raises an access error instead.
  if (!textParamsChanged_ || !open_) return;
  if (readOnly_) RaiseIfError(OSTREL_OSEACCES);
  TTextIndexParams params;
  for (int i = 0; i < stopWords_.Count(); ++i) params.StopWords.push_back(stopWords_.Strings(i));
  params.SpaceChars = spaceChars_;
  params.IncludeChars = includeChars_;

  LockTableForWrite();
  try {
    {
      TTextSlotScope scope(*this);
      TPageChain chain(*this);
      TPage* first = nullptr;
      // Without a parameter page, a new one is allocated, its number is stored as the parameter
      // page, and it gets the parameter type and a raw buffer.
      if (!GetParamPage(first)) {
        AllocatePage(first);
        SetParamPage(first->PageNumber());
        first->SetPageType(ptParam);
        first->AllocRawBuffer();
      } else if (first->PageType() != ptParam) {
        // The page is not in the chain yet, so it is released by hand before the raise.
        ReleasePage(first);
        RaiseIndexError(OSTREL_INDEXCORRUPT, kSysTextName);
      }
      first->SetDirty(true);
      chain.Take(first);

      // The writer calls this when its data outgrows the current page. The existing next page is
      // reused when there is one; otherwise a new page is allocated and linked from the current
      // page. Each page is marked dirty, and a page met twice raises index-corrupt.
      const TParamPageAppend next = [&]() -> uint8_t* {
        TPage* current = chain.Current();
        TPage* page = nullptr;
        if (current->NextPage() != 0) {
          GetPageOrTimeOut(current->NextPage(), page);
          if (page->PageType() != ptParam) {
            ReleasePage(page);
            RaiseIndexError(OSTREL_INDEXCORRUPT, kSysTextName);
          }
        } else {
          AllocatePage(page);
          page->SetPageType(ptParam);
          page->AllocRawBuffer();
          current->SetNextPage(page->PageNumber());
        }
        page->SetDirty(true);
        if (!chain.Take(page)) RaiseIndexError(OSTREL_INDEXCORRUPT, kSysTextName);
        return page->GetData();
      };
      // The ostrel:: prefix calls the free function, not this member of the same name.
      ostrel::WriteTextIndexParams(params, first->GetData(), next);
    }
    FlushBuffers(TFlushFlag::IndexHeader);
  } catch (...) {
    // The table lock is released on both the failing and the normal path. Here the exception is
    // rethrown unchanged.
    UnlockTableForWrite();
    throw;
  }
  UnlockTableForWrite();
}

}  // namespace ostrel
