// The ui tests' dataset: the data layer's vector dataset with numbered
// records that a scroll bar can jump to (RecNo), a bulk loader for large
// tables and a count of the records it fetched.
#pragma once

#include <cstring>
#include <string>

#include "tests/platform/data/TestDataSet.h"

namespace desktop::ui::testing {

class TVectorDataSet : public platform::data::testing::TTestDataSet {
 public:
  using TTestDataSet::TTestDataSet;

  // Records read from the "table" (every GetRecord that delivered one).
  long fetches = 0;

  // The usual two columns: ID (integer) and Name (text of `nameSize`).
  void AddIdAndName(int nameSize = 20) {
    AddColumn("ID", platform::data::ftInteger);
    AddColumn("Name", platform::data::ftString, nameSize);
    nameSize_ = nameSize;
  }

  // Appends `count` records (ID i, Name "Name i") straight into the table of
  // an open dataset built by AddIdAndName, then goes to the first record.
  void Load(int count) {
    std::vector<uint8_t> image(static_cast<size_t>(5 + 1 + nameSize_ + 1), 0);
    for (int i = 1; i <= count; ++i) {
      std::fill(image.begin(), image.end(), 0);
      image[0] = 1;
      std::memcpy(&image[1], &i, 4);
      std::string name = "Name " + std::to_string(i);
      image[5] = 1;
      std::memcpy(&image[6], name.data(), std::min<size_t>(name.size(), static_cast<size_t>(nameSize_)));
      InternalAddRecord(image.data(), true);
    }
    First();
  }

 protected:
  platform::data::TGetResult GetRecord(platform::data::TRecordBuffer buffer, platform::data::TGetMode mode,
                                       bool doCheck) override {
    platform::data::TGetResult r = TTestDataSet::GetRecord(buffer, mode, doCheck);
    if (r == platform::data::grOK) ++fetches;
    return r;
  }

  void SetRecNo(int value) override {
    CheckBrowseMode();
    int n = static_cast<int>(Rows().size());
    if (n == 0) return;
    value = std::clamp(value, 1, n);
    if (value == RecNo()) return;
    DoBeforeScroll();
    int32_t id = Rows()[static_cast<size_t>(value - 1)].id;
    InternalGotoBookmark(&id);
    Resync(platform::data::TResyncMode{platform::data::rmExact, platform::data::rmCenter});
    DoAfterScroll();
  }

 private:
  int nameSize_ = 20;
};

}  // namespace desktop::ui::testing
