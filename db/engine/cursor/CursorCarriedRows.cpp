// TCursorCarriedRows: writing a temporary index's records in its order, and
// reading them back a window at a time.
#include "db/engine/cursor/CursorCarriedRows.h"

#include <algorithm>
#include <cstring>

#include "db/engine/cursor/CursorPosition.h"
#include "db/storage/StorageHost.h"

namespace ostrel {

namespace {

void PutWord(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
uint32_t Word(const uint8_t* at) {
  uint32_t value = 0;
  std::memcpy(&value, at, 4);
  return value;
}

}  // namespace

bool TCursorCarriedRows::Build(TDataFile& data, IStorageCursor& reader, uint8_t slot,
                               const std::vector<uint32_t>& records, size_t windowRecords,
                               const std::string& directory) {
  Clear();
  const size_t size = data.GetRecordSize();
  const uint32_t slots = data.GetPhysicalRecordCount();
  if (size == 0 || records.empty() || windowRecords == 0 || records.size() > UINT32_MAX) return false;
  const auto count = static_cast<uint32_t>(records.size());
  const auto window = static_cast<uint32_t>(std::min<size_t>(windowRecords, count));
  const uint32_t windows = (count - 1) / window + 1;
  const size_t entry = kEntryHead + size;

  // Where each slot's record goes: its entry's place in the index's order.
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> place(size_t{slots} + 1, kNone);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t n = records[k];
    if (n == 0 || n > slots || place[n] != kNone) return false;
    place[n] = k;
  }

  // The copies only spare reads: a temporary file that cannot be made or
  // written leaves the walk to read the data file, never fails the index.
  bool failed = false;
  const auto guarded = [&](const auto& act) {
    if (failed) return;
    try {
      act();
    } catch (...) {
      failed = true;
    }
  };
  guarded([&] {
    auto file = std::make_unique<TFileHandler>();
    file->InMemory = false;
    file->Exclusive = true;
    file->CreateTemporaryFile(directory, "", ".TMP");
    file_ = std::move(file);
  });
  if (failed) {
    Clear();
    return false;
  }
  // Each window's entries gather in a buffer of their own and go to the
  // window's part of the file when it fills: the file is written in long
  // runs although the slots come in file order.
  const size_t perWindow = std::max(entry, kBuildBufferBytes / windows / entry * entry);
  std::vector<uint8_t> buffers(perWindow * windows);
  std::vector<uint32_t> buffered(windows, 0);
  std::vector<uint32_t> written(windows, 0);
  const auto bufferEntries = static_cast<uint32_t>(perWindow / entry);
  const auto flush = [&](uint32_t w) {
    if (buffered[w] == 0) return;
    guarded([&] {
      TFileSectionGuard guard(*file_);
      file_->Seek(0, static_cast<int64_t>((uint64_t{w} * window + written[w]) * entry));
      file_->Write(buffers.data() + w * perWindow, static_cast<uint32_t>(buffered[w] * entry));
    });
    written[w] += buffered[w];
    buffered[w] = 0;
  };
  const uint64_t generation = data.ImageGeneration();
  const int32_t changeCount = data.GetChangeCount();
  const auto perRead = static_cast<uint32_t>(std::max<size_t>(1, kReadBytes / size));
  bool kept = false;
  try {
    uint8_t* images = read_.Reserve(size_t{perRead} * size);
    for (uint32_t first = 1; first <= slots && !failed;) {
      const uint32_t n = std::min(perRead, slots - first + 1);
      // The data file's own failures are the table's: they go to the caller.
      if (!data.ReadRecordImages(&reader, first, n, images)) break;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = place[first + i];
        if (k == kNone) continue;
        const uint32_t w = k / window;
        uint8_t* at = buffers.data() + w * perWindow + size_t{buffered[w]} * entry;
        PutWord(at, first + i);
        PutWord(at + 4, k - w * window);
        std::memcpy(at + kEntryHead, images + size_t{i} * size, size);
        if (++buffered[w] == bufferEntries) flush(w);
      }
      first += n;
      if (first > slots) kept = true;
    }
  } catch (...) {
    Clear();
    throw;
  }
  if (kept) {
    for (uint32_t w = 0; w < windows; ++w) flush(w);
    for (uint32_t w = 0; w < windows; ++w) kept = kept && written[w] == std::min(window, count - w * window);
    // Images of two states of the table are no picture of either.
    kept = kept && !failed && generation == data.ImageGeneration() && changeCount == data.GetChangeCount();
  }
  if (!kept) {
    Clear();
    return false;
  }
  slot_ = slot;
  generation_ = generation;
  changeCount_ = changeCount;
  recordSize_ = size;
  count_ = count;
  window_ = window;
  read_ = TPooledBuffer{};
  return true;
}

bool TCursorCarriedRows::Load(uint32_t w) {
  loaded_ = UINT32_MAX;
  next_ = 0;
  const uint32_t first = w * window_;
  const uint32_t count = std::min(window_, count_ - first);
  const size_t entry = kEntryHead + recordSize_;
  entries_.assign(count, 0);
  uint8_t* images = images_.Reserve(size_t{count} * recordSize_);
  const auto perRead = static_cast<uint32_t>(std::max<size_t>(1, kReadBytes / entry));
  uint8_t* span = read_.Reserve(size_t{perRead} * entry);
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(perRead, count - done);
    const auto bytes = static_cast<uint32_t>(n * entry);
    int32_t got = 0;
    {
      TFileSectionGuard guard(*file_);
      file_->Seek(0, static_cast<int64_t>((uint64_t{first} + done) * entry));
      got = file_->Read(span, bytes, true);
    }
    if (got != static_cast<int32_t>(bytes)) return false;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* at = span + size_t{i} * entry;
      const uint32_t place = Word(at + 4);
      if (place >= count || entries_[place] != 0) return false;
      entries_[place] = Word(at);
      std::memcpy(images + size_t{place} * recordSize_, at + kEntryHead, recordSize_);
    }
    done += n;
  }
  loaded_ = w;
  return true;
}

const uint8_t* TCursorCarriedRows::Image(const TDataFile& data, IStorageCursor& reader, bool look, uint32_t n,
                                         int32_t ordinal, bool& restart) {
  restart = false;
  if (file_ == nullptr || n == 0) return nullptr;
  if (!Valid(data)) {
    // Out of date for good: nothing will make them the file's again.
    Clear();
    return nullptr;
  }
  // The walk's next entry, in the window at hand.
  if (loaded_ != UINT32_MAX && next_ < entries_.size() && entries_[next_] == n)
    return images_.data() + size_t{next_++} * recordSize_;
  // Elsewhere: where the entry's place in the index says, or, with no
  // count kept, the next window's first entry when the walk used this one up.
  uint32_t place = 0;
  if (ordinal > 0 && static_cast<uint32_t>(ordinal) <= count_) {
    place = static_cast<uint32_t>(ordinal) - 1;
  } else if (ordinal == kUnknownOrdinal && loaded_ != UINT32_MAX && next_ == entries_.size() &&
             uint64_t{loaded_ + 1} * window_ < count_) {
    place = (loaded_ + 1) * window_;
  } else {
    return nullptr;
  }
  const uint32_t w = place / window_;
  if (w != loaded_) {
    // Read instead of the data file: the same look for other users'
    // changes first.
    if (look && reader.LockTableForRead()) {
      restart = true;
      Clear();
      return nullptr;
    }
    if (!Valid(data)) {
      Clear();
      return nullptr;
    }
    bool loaded = false;
    try {
      loaded = Load(w);
    } catch (...) {
      // A copy that cannot be read is no fault of the table's: the walk
      // reads the data file.
    }
    if (!loaded) {
      Clear();
      return nullptr;
    }
  }
  const uint32_t k = place - w * window_;
  if (entries_[k] != n) {
    // The index no longer has the build's order: not asked again.
    Clear();
    return nullptr;
  }
  next_ = k + 1;
  return images_.data() + size_t{k} * recordSize_;
}

void TCursorCarriedRows::Clear() noexcept {
  if (file_ != nullptr) {
    try {
      file_->Close();
      if (file_->FileExists()) file_->DeleteFile();
    } catch (...) {
      // A temporary file that cannot be deleted is left for the folder's clean-up.
    }
    file_.reset();
  }
  slot_ = 0;
  generation_ = 0;
  changeCount_ = 0;
  recordSize_ = 0;
  count_ = 0;
  window_ = 0;
  loaded_ = UINT32_MAX;
  next_ = 0;
  TPooledVector<uint32_t>().swap(entries_);
  images_ = TPooledBuffer{};
  read_ = TPooledBuffer{};
}

}  // namespace ostrel
