/*
 * Holds text-and-object items in a vector, optionally kept in the order of LocaleCompareStr under
 * LanguageId and SortId, ignoring case. Sort orders the vector with that comparison. Find and
 * FindPrefix run a halving search that assumes this order, and a sorted Add takes its insertion
 * place from Find. After the ids change or an item is inserted by index, Sort must run again
 * before any search.
 */
#include "db/storage/LanguageStringList.h"

#include <algorithm>
#include <stdexcept>

#include "db/storage/Locale.h"

namespace ostrel {

int TLanguageStringList::Add(std::string_view text, intptr_t object) {
  // Unsorted lists append without a search, so the Duplicates setting applies only while Sorted is
  // set.
  if (!Sorted) {
    items_.push_back(TItem{std::string(text), object});
    return Count() - 1;
  }
  int index = 0;
  // With dupAccept the search walks left to the first equal item, so a new duplicate goes in front
  // of its equals; with dupIgnore the index is the equal item found.
  if (Find(text, index)) {
    if (Duplicates == TDuplicates::dupIgnore) return index;
    if (Duplicates == TDuplicates::dupError)
      throw std::invalid_argument("String list does not allow duplicates");
  }
  Insert(index, text, object);
  return index;
}

void TLanguageStringList::Insert(int index, std::string_view text, intptr_t object) {
  if (index < 0 || index > Count()) throw std::out_of_range("List index out of bounds");
  items_.insert(items_.begin() + index, TItem{std::string(text), object});
}

void TLanguageStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
  items_.erase(items_.begin() + index);
}

void TLanguageStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [this](const TItem& a, const TItem& b) {
    return LocaleCompareStr(LanguageId, SortId, a.Text.c_str(), true, 0, b.Text.c_str()) < 0;
  });
}

bool TLanguageStringList::Search(std::string_view text, int low, size_t count, bool firstEqual,
                                 int& index) const {
  const std::string key(text);
  int high = Count() - 1;
  bool found = false;
  // An equal item sends the search left, so it ends on the first equal item. Example: in [a, b, b,
  // c], searching b with dupAccept ends with index 1.
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    const int c = LocaleCompareStr(LanguageId, SortId, items_[static_cast<size_t>(mid)].Text.c_str(), true,
                                   count, key.c_str());
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        // Setting low to mid, with high already mid - 1, ends the loop and leaves index on this
        // equal item.
        if (!firstEqual && Duplicates != TDuplicates::dupAccept) low = mid;
      }
    }
  }
  index = low;
  return found;
}

bool TLanguageStringList::Find(std::string_view text, int& index) const {
  return Search(text, 0, 0, false, index);
}

bool TLanguageStringList::FindPrefix(std::string_view text, int& index, size_t count) const {
  // Several words share a prefix: always go on to the first of them.
  return Search(text, std::max(index, 0), count, true, index);
}

int LanguageStringCompare(const TLanguageStringList& list, int index1, int index2) {
  return LocaleCompareStr(list.LanguageId, list.SortId, list.Strings(index1).c_str(), true, 0,
                          list.Strings(index2).c_str());
}

}  // namespace ostrel
