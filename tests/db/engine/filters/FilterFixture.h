// A small table of every indexed kind on real storage files, its twin
// without any index (where every filter is evaluated record by record), and
// helpers that read the records a filtered cursor visits.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/Filter.h"
#include "db/engine/tables/FullTextIndex.h"
#include "db/storage/FieldSizes.h"
#include "tests/db/engine/support/EngineTestSupport.h"

namespace ostrel::test {

// Items: ID integer (primary), Name string(8) case-sensitive, City
// string(8) case-insensitive, Score integer on a descending index, Price
// float, Born date, Flag boolean, Qty smallint first in a compound index
// with Name, Note string(40) in the full-text index, Memo without index.
enum ItemField : uint16_t { fID = 1, fName, fCity, fScore, fPrice, fBorn, fFlag, fQty, fNote, fMemo };

inline TTableDefinition ItemsDefinition(bool indexed) {
  std::vector<TFieldDesc> fields = {Field("ID", fldInteger),      Field("Name", fldString, 8),
                                    Field("City", fldString, 8),  Field("Score", fldInteger),
                                    Field("Price", fldFloat),     Field("Born", fldDate),
                                    Field("Flag", fldBoolean),    Field("Qty", fldSmallInt),
                                    Field("Note", fldString, 40), Field("Memo", fldString, 20)};
  NumberFields(fields);
  TTableDefinition definition;
  definition.Fields = fields;
  if (!indexed) {
    definition.Indexes.push_back(TIndexDesc());
    definition.AllowNoPrimaryKey = true;
    return definition;
  }
  definition.Indexes.push_back(IndexOn("", {fID}, true, 5));
  definition.Indexes.push_back(IndexOn("ByName", {fName}, false, 10 + 4));
  TIndexDesc city = IndexOn("ByCity", {fCity}, false, 10 + 4);
  city.SetCaseInsensitive(true);
  definition.Indexes.push_back(city);
  TIndexDesc score = IndexOn("ByScore", {fScore}, false, 5 + 4);
  score.SetDescending(true);
  definition.Indexes.push_back(score);
  definition.Indexes.push_back(IndexOn("ByPrice", {fPrice}, false, 9 + 4));
  TIndexDesc born = IndexOn("ByBorn", {fBorn}, false, 5 + 4);
  born.SetFieldDescending(0, true);
  definition.Indexes.push_back(born);
  definition.Indexes.push_back(IndexOn("ByFlag", {fFlag}, false, 3 + 4));
  definition.Indexes.push_back(IndexOn("ByQtyName", {fQty, fName}, false, 3 + 10 + 4));
  definition.TextIndex = IndexOn(kSysTextName, {fNote}, false, kFullTextKeySize);
  definition.TextIndex.SetCompression(TKeyCompression::Full);
  return definition;
}

// The values of one record; nullopt is NULL.
struct TItem {
  int32_t id = 0;
  std::optional<std::string> name, city;
  std::optional<int32_t> score;
  std::optional<double> price;
  std::optional<int32_t> born;  // day number
  std::optional<bool> flag;
  std::optional<int16_t> qty;
  std::optional<std::string> note, memo;
};

class FilterTest : public TStorageSessionTest {
 protected:
  FilterTest() : TStorageSessionTest("ostrel-filters") {}

  std::unique_ptr<TDataCursor> Open(const std::string& table, bool exclusive = true) {
    return OpenCursor(*dir_, table, exclusive);
  }

  static void SetText(TDataCursor& c, std::vector<uint8_t>& buffer, uint16_t field,
                      const std::optional<std::string>& text) {
    uint8_t bytes[kValueBufferSize] = {};
    if (text) std::memcpy(bytes, text->data(), text->size());
    c.SetTableFieldValue(field, buffer.data(), false, text ? bytes : nullptr);
  }
  template <class T>
  static void SetValue(TDataCursor& c, std::vector<uint8_t>& buffer, uint16_t field,
                       const std::optional<T>& v) {
    uint8_t bytes[kValueBufferSize] = {};
    if (v) std::memcpy(bytes, &*v, sizeof(T));
    c.SetTableFieldValue(field, buffer.data(), false, v ? bytes : nullptr);
  }
  static void Append(TDataCursor& c, const TItem& item) {
    std::vector<uint8_t> buffer(c.GetRecordSize());
    c.InitRecord(buffer.data());
    SetValue<int32_t>(c, buffer, fID, item.id);
    SetText(c, buffer, fName, item.name);
    SetText(c, buffer, fCity, item.city);
    SetValue(c, buffer, fScore, item.score);
    SetValue(c, buffer, fPrice, item.price);
    SetValue(c, buffer, fBorn, item.born);
    std::optional<uint16_t> flag;
    if (item.flag) flag = *item.flag ? 1 : 0;
    SetValue(c, buffer, fFlag, flag);
    SetValue(c, buffer, fQty, item.qty);
    SetText(c, buffer, fNote, item.note);
    SetText(c, buffer, fMemo, item.memo);
    c.AppendRecord(buffer.data(), true);
  }
  // Deletes the record with that number (natural order).
  static void DeleteNumber(TDataCursor& c, uint32_t n) {
    c.SetIndexNo(kNaturalOrder);
    c.SetToRecordNumber(static_cast<int32_t>(n));
    std::vector<uint8_t> buffer(c.GetRecordSize());
    ASSERT_EQ(c.GetCurRecord(buffer.data(), false), 0);
    c.DeleteRecord(buffer.data(), true);
  }
  // The record numbers the cursor may visit, checked against its count. A
  // remote cursor's visible set is the server's: it is read by a scan (which
  // leaves the cursor at the end).
  static std::set<int32_t> Visible(TDataCursor& c) {
    std::set<int32_t> result;
    if (c.Remote() != nullptr) {
      std::vector<uint8_t> buffer(c.GetRecordSize());
      c.SetToBegin();
      for (int guard = 0; guard < 1'000'000 && c.GetNextRecord(buffer.data()) == OSTREL_NONE; ++guard) {
        result.insert(static_cast<int32_t>(LoadValue<uint32_t>(&buffer[1])));
      }
    } else {
      int32_t r = 0, counter = 0;
      while (c.VisibleSet().FindNext(r, 1, counter)) result.insert(r);
    }
    EXPECT_EQ(static_cast<int32_t>(result.size()), c.GetRecordCount());
    return result;
  }
  // The record numbers passing a filter text, the filter dropped again.
  static std::set<int32_t> Passing(TDataCursor& c, const std::string& text,
                                   const TFilterOptions& options = {}) {
    TFilter* filter = c.AddFilter(text, options);
    c.ActivateFilter(filter);
    std::set<int32_t> result = Visible(c);
    c.DropFilter(filter);
    return result;
  }
};

}  // namespace ostrel::test
