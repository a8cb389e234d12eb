/*
 * Runs aggregate columns of a copied result. Field values are decoded into a wide number (64-bit
 * integer or double), combined, and encoded back into the field's own type. AddAggregateColumns
 * must run first: it appends the hidden accumulator and AVG count fields whose numbers
 * StoreAggregateBytes, MergeGroupRow and FinishGroup later read through AccumulatorField and
 * AverageCountField. A source row's contribution is stored in a fresh record, MergeGroupRow folds
 * records into the group record, and FinishGroup turns the hidden totals into the visible column
 * values.
 */
#include "db/sql/QueryAggregates.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/expr/ExpToken.h"
#include "db/sql/DataQuery.h"
#include "db/sql/QueryRun.h"
#include "db/storage/FieldTypes.h"
#include "db/storage/Locale.h"
#include "db/storage/ValueConversion.h"

namespace ostrel {

namespace {

// One number of a record or a node, kept wide.
struct TNumber {
  // A default TNumber{} is NULL; the aggregates use it to write NULL.
  bool IsNull = true;
  bool IsFloat = false;
  int64_t Int = 0;
  double Float = 0;
  double AsFloat() const { return IsFloat ? Float : static_cast<double>(Int); }
};


// Any type not listed below decodes as NULL, so texts and bytes never take part in arithmetic.
TNumber DecodeNumber(uint8_t type, const uint8_t* value) {
  TNumber n;
  n.IsNull = false;
  switch (type) {
    case fldSmallInt: n.Int = LoadValue<int16_t>(value); break;
    case fldWord: case fldBoolean: n.Int = LoadValue<uint16_t>(value); break;
    case fldInteger: case fldDate: case fldTime: n.Int = LoadValue<int32_t>(value); break;
    case fldLargeInt: n.Int = LoadValue<int64_t>(value); break;
    case fldFloat: case fldTimeStamp:
      n.IsFloat = true;
      n.Float = LoadValue<double>(value);
      break;
    // A BCD becomes currency in Int, an integer of ten-thousandths; a BCD that does not convert
    // reads as NULL.
    case fldBcd: {
      // Totals of BCD values run as currency (ten-thousandths).
      TBcd bcd;
      std::memcpy(&bcd, value, sizeof bcd);
      TCurrency currency = 0;
      if (!TryBcdToCurrency(bcd, currency)) n.IsNull = true;
      n.Int = currency;
      break;
    }
    default: n.IsNull = true; break;
  }
  return n;
}

// False when a BCD of that scale cannot hold the currency value.
bool EncodeNumber(uint8_t type, const TNumber& n, uint8_t* value, uint8_t scale) {
  switch (type) {
    case fldBcd: {
      TBcd bcd;
      // A float total is truncated to whole ten-thousandths by the cast; the scale is the field's
      // decimals.
      if (!CurrencyToBcd(scale, bcd, n.IsFloat ? static_cast<TCurrency>(n.Float) : n.Int)) return false;
      std::memcpy(value, &bcd, sizeof bcd);
      break;
    }
    case fldSmallInt: StoreValue(value, static_cast<int16_t>(n.Int)); break;
    case fldWord: case fldBoolean: StoreValue(value, static_cast<uint16_t>(n.Int)); break;
    case fldInteger: case fldDate: case fldTime: StoreValue(value, static_cast<int32_t>(n.Int)); break;
    case fldLargeInt: StoreValue(value, n.Int); break;
    // fldFloat, fldTimeStamp and any other type are stored as a double.
    default: StoreValue(value, n.AsFloat()); break;
  }
  return true;
}

TNumber ReadNumber(TDataCursor& c, uint16_t field, const uint8_t* record) {
  const TFieldDesc& desc = c.FieldDescOf(field);
  // Zeroed room for a BCD plus 8 bytes, enough for every type DecodeNumber reads.
  uint8_t value[sizeof(TBcd) + 8] = {};
  bool isNull = true;
  c.ReadFieldValue(desc, record, isNull, value);
  if (isNull) return {};
  TNumber n = DecodeNumber(desc.Type(), value);
  return n;
}

// The message names the column by its output name.
[[noreturn]] void RaiseTotalOutOfRange(const TResultField& f) {
  ReportEngineError(OSTREL_OUTOFRANGE, {.Field = f.OutputName,
                                        .Text = "The total of column '" + f.OutputName +
                                                "' lies outside the range of its type"});
}

void WriteNumber(TDataCursor& c, uint16_t field, uint8_t* record, const TNumber& n,
                 const TResultField* owner = nullptr) {
  // NULL is written as a NULL field with no value bytes.
  if (n.IsNull) {
    c.SetFieldValue(field, record, false, false, nullptr);
    return;
  }
  uint8_t value[sizeof(TBcd) + 8] = {};
  const TFieldDesc& desc = c.FieldDescOf(field);
  // Only a BCD encoding can fail; with an owner the message names the result column, otherwise
  // only the field's name.
  if (!EncodeNumber(desc.Type(), n, value, desc.Decimals())) {
    if (owner != nullptr) RaiseTotalOutOfRange(*owner);
    ReportEngineError(OSTREL_OUTOFRANGE, {.Field = desc.Name()});
  }
  c.WriteFieldValue(desc, record, false, false, value);
}

// Currency divided by a count, rounded to the nearest ten-thousandth with
// halves to the even one.
TCurrency DivideCurrency(TCurrency sum, int64_t count) {
  // Example: 7 / 2 gives quotient 3, remainder 1; twice the remainder equals the count and 3 is
  // odd, so 4. 5 / 2 stays 2. -7 / 2 truncates to -3 with remainder -1 and becomes -4. The count
  // must be above 0.
  TCurrency quotient = sum / count;
  const TCurrency remainder = sum % count;
  const TCurrency twice = (remainder < 0 ? -remainder : remainder) * 2;
  if (twice > count || (twice == count && (quotient % 2) != 0)) quotient += sum < 0 ? -1 : 1;
  return quotient;
}

// The field that runs the column's value: its accumulator, else the column.
uint16_t RunningField(const TResultField& f) {
  // A column without accumulator runs its value in itself.
  return f.AccumulatorField != 0 ? f.AccumulatorField : f.ResultFieldNumber;
}

// NULL is the identity: a NULL operand returns the other one. A float operand makes the sum a
// float; two integers that overflow 64 bits raise for the column.
TNumber Add(const TResultField& f, const TNumber& a, const TNumber& b) {
  if (a.IsNull) return b;
  if (b.IsNull) return a;
  TNumber sum = a;
  if (a.IsFloat || b.IsFloat) {
    sum.IsFloat = true;
    sum.Float = a.AsFloat() + b.AsFloat();
  } else if (__builtin_add_overflow(a.Int, b.Int, &sum.Int)) {
    RaiseTotalOutOfRange(f);
  }
  return sum;
}

// Compared as doubles when either side is a float, else as 64-bit integers.
bool Less(const TNumber& a, const TNumber& b) {
  if (a.IsFloat || b.IsFloat) return a.AsFloat() < b.AsFloat();
  return a.Int < b.Int;
}

// MIN and MAX of texts and fixed bytes keep the value itself: it has no
// number to run in.
bool KeepsRawValue(const TResultField& f) {
  // Only MIN and MAX over fldString or fldBytes results keep raw values.
  return (f.AggregateKind == akMin || f.AggregateKind == akMax) &&
         (f.ResultType == fldString || f.ResultType == fldBytes);
}

// Merges the row's MIN or MAX value into the group's: texts in the query's
// collation, bytes bytewise; a NULL never wins over a value.
void MergeRawValue(TDataQuery& q, const TResultField& f, const uint8_t* row, uint8_t* group) {
  // A NULL group takes the row's value; an equal value keeps the group's.
  TDataCursor& c = *q.ResultCursor;
  uint8_t rowValue[kValueBufferSize + 8] = {};
  uint8_t groupValue[kValueBufferSize + 8] = {};
  bool rowNull = true;
  bool groupNull = true;
  c.GetFieldValue(f.ResultFieldNumber, row, rowNull, rowValue);
  if (rowNull) return;
  c.GetFieldValue(f.ResultFieldNumber, group, groupNull, groupValue);
  if (!groupNull) {
    int order = 0;
    if (f.ResultType == fldString) {
      order = LocaleCompareStr(q.LanguageId, q.SortId, reinterpret_cast<const char*>(rowValue), false, 0,
                               reinterpret_cast<const char*>(groupValue));
    } else {
      // Bytes are compared over the field's data size, capped at the buffer.
      const size_t size = std::min<size_t>(c.GetFieldDesc(f.ResultFieldNumber).DataSize(), kValueBufferSize);
      order = std::memcmp(rowValue, groupValue, size);
    }
    // For MIN the group stays when the row sorts at or after it, for MAX when at or before it, so
    // ties keep the earlier value.
    if (f.AggregateKind == akMin ? order >= 0 : order <= 0) return;
  }
  c.SetFieldValue(f.ResultFieldNumber, group, false, false, rowValue);
}

}  // namespace

// Hidden fields are numbered after those already in `fields` and named prefix plus number, e.g.
// the fifth field becomes "Sys__Sum__5".
void AddAggregateColumns(TDataQuery& q, std::vector<TFieldDesc>& fields) {
  const auto add = [&](const std::string& prefix, uint8_t type, bool hidden) {
    TFieldDesc desc;
    const auto number = static_cast<uint16_t>(fields.size() + 1);
    desc.SetType(type);
    desc.SetFieldNumber(number);
    desc.SetName(prefix + std::to_string(number));
    desc.Bytes[TFieldDesc::kHidden] = hidden ? 1 : 0;
    fields.push_back(desc);
    return number;
  };
  // Counters and field links are reset, so a second call rebuilds them from scratch.
  q.AverageCountFields = 0;
  for (auto& field : q.ResultFields) {
    TResultField& f = *field;
    f.AccumulatorField = 0;
    f.AverageCountField = 0;
    // Plain columns and COUNT need no hidden field.
    if (f.AggregateKind == akNone || f.AggregateKind == akCount) continue;
    const bool sum = f.AggregateKind == akSum || f.AggregateKind == akRunSum;
    const bool bcdTotal = f.ResultType == fldBcd && (sum || f.AggregateKind == akAvg);
    // Integer SUM and RUNSUM, and BCD SUM, RUNSUM and AVG, run in a hidden 64-bit field; a BCD
    // runs there as currency.
    if ((sum && f.ResultType == fldInteger) || bcdTotal) f.AccumulatorField = add("Sys__Sum__", fldLargeInt, true);
    if (f.AggregateKind == akAvg) {
      // AVG of dates or times sums in a hidden float field; every AVG gets its own count field.
      if (f.ResultType == fldDate || f.ResultType == fldTime) f.AccumulatorField = add("Sys__Sum__", fldFloat, true);
      f.AverageCountField = add("Sys__Avg__Count", fldInteger, true);
      ++q.AverageCountFields;
    }
  }
}

void StoreAggregateValue(TDataQuery& q, const TResultField& f, const TExpToken* value, uint8_t* record) {
  StoreAggregateBytes(q, f, value->IsNull, value->DataType, value->Value(), record);
}

void StoreAggregateBytes(TDataQuery& q, const TResultField& f, bool isNull, uint8_t type, const uint8_t* value,
                         uint8_t* record) {
  TDataCursor& c = *q.ResultCursor;
  const TNumber v = isNull ? TNumber{} : DecodeNumber(type, value);
  // Each row adds 1 to the AVG count for a value, 0 for NULL.
  if (f.AverageCountField != 0) WriteNumber(c, f.AverageCountField, record, TNumber{false, false, v.IsNull ? 0 : 1, 0});
  if (f.AggregateKind == akCount) {
    // COUNT counts values of any type, so only the NULL flag matters: a text
    // or boolean value has no number to decode.
    WriteNumber(c, f.ResultFieldNumber, record, isNull && !f.CountAll ? TNumber{} : TNumber{false, false, 1, 0});
    return;
  }
  if (KeepsRawValue(f)) {
    // A raw value is kept only when its type is the result type; any other type stores NULL.
    c.SetFieldValue(f.ResultFieldNumber, record, false, false, isNull || type != f.ResultType ? nullptr : value);
    return;
  }
  // When an accumulator runs the total, the visible column stays NULL until FinishGroup writes it.
  WriteNumber(c, f.ResultFieldNumber, record, f.AccumulatorField != 0 ? TNumber{} : v);
  if (f.AccumulatorField != 0) WriteNumber(c, f.AccumulatorField, record, v);
}

void MergeGroupRow(TDataQuery& q, bool first, uint8_t* a, uint8_t* b) {
  TDataCursor& c = *q.ResultCursor;
  for (auto& field : q.ResultFields) {
    const TResultField& f = *field;
    if (f.AggregateKind == akNone) continue;
    // MIN, MAX, SUM and the rest are read from and written to this field.
    const uint16_t running = RunningField(f);
    if (!first && KeepsRawValue(f)) {
      MergeRawValue(q, f, a, b);
      continue;
    }
    if (!first) {
      const TNumber row = ReadNumber(c, running, a);
      // The counts are added before the NULL check below, but a NULL row contributed a count of 0.
      if (f.AverageCountField != 0)
        WriteNumber(c, f.AverageCountField, b,
                    Add(f, ReadNumber(c, f.AverageCountField, b), ReadNumber(c, f.AverageCountField, a)));
      // A NULL row changes nothing more.
      if (row.IsNull) continue;
      const TNumber group = ReadNumber(c, running, b);
      TNumber next = group;
      switch (f.AggregateKind) {
        // A NULL group takes the row's value outright.
        case akMin: next = group.IsNull || Less(row, group) ? row : group; break;
        case akMax: next = group.IsNull || Less(group, row) ? row : group; break;
        // SUM, RUNSUM, AVG and COUNT all add the row into the group.
        default: next = Add(f, group, row); break;
      }
      // Passing the column makes a BCD total that does not fit raise with the column's name.
      WriteNumber(c, running, b, next, &f);
      continue;
    }
    // A group started by a row whose COUNT is NULL begins at 0.
    if (f.AggregateKind == akCount && ReadNumber(c, running, b).IsNull)
      WriteNumber(c, running, b, TNumber{false, false, 0, 0});
    // RUNSUM carries on: a new group record adds the previous group's running total, except on the
    // first call after GroupingStarted was set.
    if (f.AggregateKind == akRunSum && !q.GroupingStarted && a != b)
      WriteNumber(c, running, b, Add(f, ReadNumber(c, running, b), ReadNumber(c, running, a)));
  }
  // Cleared after every call, so every later group start carries the RUNSUM on.
  q.GroupingStarted = false;
}

void FinishGroup(TDataQuery& q, uint8_t* group) {
  TDataCursor& c = *q.ResultCursor;
  for (auto& field : q.ResultFields) {
    const TResultField& f = *field;
    switch (f.AggregateKind) {
      case akCount:
        // A COUNT still NULL at the end of a group becomes 0.
        if (ReadNumber(c, f.ResultFieldNumber, group).IsNull)
          WriteNumber(c, f.ResultFieldNumber, group, TNumber{false, false, 0, 0});
        break;
      case akSum:
      case akRunSum:
        if (f.AccumulatorField != 0) {
          const TNumber total = ReadNumber(c, f.AccumulatorField, group);
          // Integer totals must fit 32 bits, e.g. 2147483648 raises; BCD totals are checked when
          // encoded.
          if (!total.IsNull && f.ResultType != fldBcd &&
              (total.Int < std::numeric_limits<int32_t>::min() || total.Int > std::numeric_limits<int32_t>::max()))
            RaiseTotalOutOfRange(f);
          WriteNumber(c, f.ResultFieldNumber, group, total, &f);
        }
        break;
      case akAvg: {
        const TNumber count = ReadNumber(c, f.AverageCountField, group);
        const TNumber sum = ReadNumber(c, RunningField(f), group);
        TNumber average;
        // A NULL sum or a count of 0 leaves the average NULL.
        if (!sum.IsNull && !count.IsNull && count.Int > 0) {
          average.IsNull = false;
          const double quotient = sum.AsFloat() / static_cast<double>(count.Int);
          if (f.ResultType == fldBcd) {
            // A BCD average divides the currency with rounding, e.g. 125000 over 2 gives 62500.
            average.Int = DivideCurrency(sum.Int, count.Int);
          } else if (f.ResultType == fldDate || f.ResultType == fldTime) {
            // Averages of dates and times are truncated toward zero.
            average.Int = static_cast<int64_t>(quotient);
          } else {
            average.IsFloat = true;
            average.Float = quotient;
          }
        }
        WriteNumber(c, f.ResultFieldNumber, group, average, &f);
        break;
      }
      default: break;
    }
  }
}

}  // namespace ostrel
