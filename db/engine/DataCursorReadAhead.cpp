// TDataCursor: which records a cache miss may read ahead for the cursor.
#include "db/engine/CursorPagePin.h"
#include "db/engine/DataCursor.h"
#include "db/storage/IndexFile.h"
#include "db/storage/IndexPage.h"

namespace ostrel {

void TDataCursor::CollectRecordsAhead(uint32_t maximum, bool forward, std::vector<uint32_t>& out) {
  out.clear();
  if (maximum == 0 || remote_ || bof_ || eof_ || gapSide_ != 0 || currentRecord_ == 0) return;
  const TRecordsBitmap& visible = sets_.Visible();
  if (IsNaturalOrder()) {
    // Without a filter the walk reads consecutive slots, which group reads
    // already take together.
    if (!navigateByBitmap_) return;
    int32_t r = BitmapPosition();
    int32_t ordinal = ordinal_;
    while (out.size() < maximum && (forward ? visible.FindNext(r, 1, ordinal) : visible.FindPrior(r, 1, ordinal)))
      out.push_back(static_cast<uint32_t>(r));
    return;
  }
  const uint32_t pageNumber = path_.CurrentPage();
  const uint32_t slot = path_.CurrentKey();
  if (pageNumber == 0 || !IndexFileObject().IsValidPageNumber(pageNumber)) return;
  TPagePin pin(*this);
  if (!GetPage(pageNumber, pin.page) || pin.page == nullptr) {
    pin.page = nullptr;
    return;
  }
  const TPage& page = *pin.page;
  const uint32_t keys = page.KeyCount();
  // Only where the path still leads to the cursor's own entry; a compressed
  // leaf holds no keys to compare with the range.
  if (!page.IsLeaf() || page.IsCompressedLeaf() || slot < 1 || slot > keys ||
      page.GetEntryRef(slot) != currentRecord_)
    return;
  const uint8_t* bound = nullptr;
  if (rangeActive_) bound = forward ? upperKey_.data() : lowerKey_.data();
  for (uint32_t s = slot; out.size() < maximum;) {
    if (forward ? s >= keys : s <= 1) break;
    s = forward ? s + 1 : s - 1;
    // Keys only grow (shrink) along the walk: past the range's far end
    // nothing more is read.
    if (bound != nullptr) {
      const int side = CompareKeys(page.GetKey(s), bound, index_.KeySize);
      if (forward ? side > 0 : side < 0) break;
    }
    const uint32_t ref = page.GetEntryRef(s);
    if (navigateByBitmap_ && !visible.GetBit(static_cast<int32_t>(ref))) continue;
    out.push_back(ref);
  }
}

}  // namespace ostrel
