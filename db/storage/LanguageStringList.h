// A string list sorted and searched in a table's collation, without regard to
// case: the word lists of the full-text index (stop words, extracted words).
//
// Each item is a text with an integer object (a count or a position). The
// owner sets LanguageId and SortId before sorting or searching; Sort, Find,
// FindPrefix and the sorted Add compare with LocaleCompareStr under those ids,
// case-insensitively. Not thread-safe: one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TLanguageStringList {
 public:
  struct TItem {
    std::string Text;
    intptr_t Object = 0;
  };

  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  // While set, Add inserts at the item's place in the order.
  bool Sorted = false;
  // What a sorted Add does with a text already present (equal in the collation):
  // dupIgnore returns the present item's index, dupAccept adds it, dupError
  // throws std::invalid_argument.
  TDuplicates Duplicates = TDuplicates::dupIgnore;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int index) const { return items_.at(static_cast<size_t>(index)).Text; }
  intptr_t Objects(int index) const { return items_.at(static_cast<size_t>(index)).Object; }
  void SetObject(int index, intptr_t object) { items_.at(static_cast<size_t>(index)).Object = object; }
  size_t Capacity() const { return items_.capacity(); }
  void SetCapacity(size_t capacity) { items_.reserve(capacity); }

  // Appends (unsorted) or inserts at the sorted place; returns the index.
  int Add(std::string_view text, intptr_t object = 0);
  void Insert(int index, std::string_view text, intptr_t object = 0);
  void Delete(int index);
  void Clear() { items_.clear(); }

  // Sorts the items in the list's collation (stable).
  void Sort();

  // Halving search of a sorted list: true when an item equals the text; `index`
  // receives the first equal item (or, with duplicates refused, the equal item
  // found) or the insertion place.
  bool Find(std::string_view text, int& index) const;
  // The same search starting at `index`, comparing only the first `count`
  // bytes (0: whole texts): true and the first word that starts with the
  // prefix, else false and the insertion place.
  bool FindPrefix(std::string_view text, int& index, size_t count) const;

 private:
  bool Search(std::string_view text, int low, size_t count, bool firstEqual, int& index) const;
  std::vector<TItem> items_;
};

// The sort comparison of the list: items index1 and index2 compared in the
// list's collation without regard to case.
int LanguageStringCompare(const TLanguageStringList& list, int index1, int index2);

}  // namespace ostrel
