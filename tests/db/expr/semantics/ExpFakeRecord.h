// A fixed record of typed columns for expression tests and the evaluation
// fuzzer: a column binder and a column-value procedure over it, and a
// compact rendering of evaluated values.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "db/expr/ExpEvaluate.h"
#include "db/expr/ExpNames.h"
#include "db/expr/ExpToken.h"
#include "db/expr/ExpValues.h"
#include "db/storage/FieldTypes.h"
#include "db/storage/FixedText.h"
#include "db/storage/ValueConversion.h"

namespace ostrel::testing {

// One column of the fake record. Its position in Columns gives its field number, and Text is
// converted to Type only when the value is read.
struct TFakeColumn {
  const char* Name;
  TFieldTypeCode Type;
  uint8_t SubType;
  int32_t Size;
  // Only the BCD column uses a nonzero scale; GetValue passes it to the conversion.
  uint8_t Scale;
  bool Null;
  std::string Text;  // the value in the engine's fixed text form
};

// The order of this list fixes each column's field number (index plus one). NULL columns carry
// empty text, which is never read because GetValue returns early for them.
inline std::vector<TFakeColumn> FakeColumns() {
  return {
      {"Name", fldString, 0, 21, 0, false, "Smith"},
      {"City", fldString, 0, 21, 0, false, "Paris"},
      {"Qty", fldInteger, 0, 4, 0, false, "5"},
      {"Small", fldSmallInt, 0, 2, 0, false, "-7"},
      {"Counter", fldWord, 0, 2, 0, false, "65535"},
      {"Big", fldLargeInt, 0, 8, 0, false, "9223372036854775807"},
      {"Price", fldFloat, 0, 8, 0, false, "1.5"},
      {"Amount", fldBcd, 0, 34, 2, false, "1.5"},
      {"Pay", fldFloat, 21, 8, 0, false, "2.25"},
      {"Born", fldDate, 0, 4, 0, false, "2003-01-31"},
      {"At", fldTime, 0, 4, 0, false, "10:30:15"},
      {"Stamp", fldTimeStamp, 0, 8, 0, false, "2003-01-31 10:30:15"},
      {"Active", fldBoolean, 0, 2, 0, false, "TRUE"},
      {"Notes", fldBlob, 22, 8, 0, false, "banana split"},
      {"Picture", fldBlob, 26, 8, 0, false, ""},
      {"Code", fldBytes, 0, 4, 0, false, "abcd"},
      {"NullInt", fldInteger, 0, 4, 0, true, ""},
      {"NullInt2", fldInteger, 0, 4, 0, true, ""},
      {"NullName", fldString, 0, 21, 0, true, ""},
      {"NullDate", fldDate, 0, 4, 0, true, ""},
      {"Seq", fldInteger, 29, 4, 0, false, "12"},
  };
}

// Serves both as the binder's owner during checks and as the value procedure's owner during
// evaluation, and it counts what evaluation reads.
struct TFakeRecord {
  std::vector<TFakeColumn> Columns = FakeColumns();
  int Reads = 0;  // column values handed out
  // One entry per value handed out, in read order, filled by GetValue.
  std::vector<std::string> ReadNames;

  // Names match case-insensitively, and the first matching column wins. A name qualified with any
  // table but "T" fails at once, without trying further columns. An unknown name also returns
  // false.
  static bool Bind(void* owner, TExpToken* node) {
    auto* self = static_cast<TFakeRecord*>(owner);
    for (size_t i = 0; i < self->Columns.size(); ++i) {
      const TFakeColumn& c = self->Columns[i];
      if (!SameNameNoCase(c.Name, node->ColumnName)) continue;
      if (!node->TableName.empty() && !SameNameNoCase(node->TableName, "T")) return false;
      // Numbers start at 1, so a FieldNumber of 0 means the node was never bound.
      node->FieldNumber = static_cast<uint16_t>(i + 1);
      node->DataType = c.Type;
      node->SubType = c.SubType;
      node->SetDataSize(c.Size);
      node->Scale = c.Scale;
      // The table qualifier is cleared once bound, so the node carries only the field number.
      node->TableName.clear();
      return true;
    }
    return false;
  }

  // The record pointer is ignored and values come from Columns at call time, so tests can change a
  // column before parsing. An unbound or out-of-range field number gives NULL without counting a
  // read.
  static void GetValue(void* owner, const void* /*record*/, TExpToken* node) {
    auto* self = static_cast<TFakeRecord*>(owner);
    if (node->FieldNumber == 0 || node->FieldNumber > self->Columns.size()) {
      node->IsNull = true;
      return;
    }
    const TFakeColumn& c = self->Columns[node->FieldNumber - 1];
    // Reads are counted before the NULL test, so reading a NULL column still shows in ReadNames.
    ++self->Reads;
    self->ReadNames.push_back(c.Name);
    node->IsNull = c.Null;
    if (c.Null) return;
    if (c.Type == fldString || c.Type == fldBlob) {
      node->SetStringValue(c.Text);
      return;
    }
    // Bytes are copied raw at the column size; Text must be no longer than Size, as "abcd" is for
    // the four-byte Code.
    if (c.Type == fldBytes) {
      node->SetDataSize(c.Size);
      std::memcpy(node->Value(), c.Text.data(), c.Text.size());
      return;
    }
    // The zeroed buffer ends the text with a zero, which the length passed as text size plus one
    // includes. ConvertFieldValue then rewrites the buffer in place as the column type. Text must
    // be shorter than kValueBufferSize.
    uint8_t buffer[kValueBufferSize] = {};
    std::memcpy(buffer, c.Text.data(), c.Text.size());
    ConvertFieldValue(fldString, static_cast<uint32_t>(c.Text.size() + 1), 0, buffer, c.Scale,
                      static_cast<uint32_t>(c.Size), c.Type);
    node->SetDataSize(c.Size);
    std::memcpy(node->Value(), buffer, static_cast<size_t>(c.Size));
  }

  // Both pointers refer to this record, so the record must outlive every evaluation that uses the
  // context.
  TExpEvalContext Context() {
    TExpEvalContext ctx;
    ctx.Record = this;
    ctx.Owner = this;
    ctx.GetColumnValue = &TFakeRecord::GetValue;
    return ctx;
  }
};

// "NULL" for NULL values, else the value in the engine's text form: texts in
// quotes, booleans TRUE/FALSE, BCD through currency.
inline std::string RenderValue(const TExpToken& v) {
  if (v.IsNull) return "NULL";
  switch (v.DataType) {
    case fldString:
    case fldBlob:
      return std::string("'").append(ExpText(v)) + "'";
    case fldBoolean:
      // Booleans are read as a two-byte value, and any nonzero value prints TRUE.
      return LoadValue<uint16_t>(v.Value()) ? "TRUE" : "FALSE";
    case fldSmallInt:
    case fldInteger:
    case fldWord:
    case fldLargeInt:
      return std::to_string(ExpIntValue(v));
    case fldFloat:
      return FloatToEngineText(LoadValue<double>(v.Value()));
    case fldBcd: {
      TCurrency c = 0;
      // A BCD value that does not convert to currency prints "bad bcd" instead of throwing.
      return TryBcdToCurrency(LoadValue<TBcd>(v.Value()), c) ? "bcd " + CurrencyToEngineText(c) : "bad bcd";
    }
    case fldDate:
      return DayNumberToEngineText(LoadValue<int32_t>(v.Value()));
    case fldTime:
      return MSecsToEngineText(LoadValue<int32_t>(v.Value()));
    case fldTimeStamp: {
      // The timestamp is a double count of milliseconds. Whole days become the date and the
      // remainder the time: for 2.5 days, Date is 2 and Time is half of kMSecsPerDay.
      const double ts = LoadValue<double>(v.Value());
      TTimeStamp s;
      s.Date = static_cast<int32_t>(ts / kMSecsPerDay);
      s.Time = static_cast<int32_t>(ts - static_cast<double>(s.Date) * kMSecsPerDay);
      return TimeStampToEngineText(s);
    }
    case fldUnknown:
      return "untyped";
    default:
      return "type " + std::to_string(v.DataType);
  }
}

}  // namespace ostrel::testing
