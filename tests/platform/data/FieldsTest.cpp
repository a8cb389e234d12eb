// Each field class stores exactly the engine's value forms: the bytes a field
// writes into a record are compared with the storage layer's own encodings.
#include <gtest/gtest.h>

#include <cstring>

#include "db/storage/FixedText.h"
#include "db/storage/ValueConversion.h"
#include "tests/platform/data/TestDataSet.h"

namespace platform::data {
namespace {

using testing::TTestDataSet;
using Bytes = std::vector<uint8_t>;

// Copies the object representation of v into a byte vector of sizeof v bytes, in host byte order.
// Raw<int16_t>(-2) gives two bytes, so expected images can be compared directly with StoredBytes.
template <class T>
Bytes Raw(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Encodes the date with the storage layer's own routine into its 32-bit day number. EXPECT_TRUE
// records a failed encode without stopping the test, and day then stays 0.
Bytes StorageDay(int y, int m, int d) {
  int32_t day = 0;
  EXPECT_TRUE(ostrel::TryEncodeDate(y, m, d, day));
  return Raw(day);
}

// Builds the 32-bit time value through the storage layer's own encoder, so the expected bytes
// never depend on the field's arithmetic.
Bytes StorageTime(int h, int n, int s, int ms) {
  int32_t t = 0;
  EXPECT_TRUE(ostrel::TryEncodeTime(h, n, s, ms, t));
  return Raw(t);
}

// Parses the text with the engine's parser and forms a double as the day number times 86,400,000
// (milliseconds per day) plus the time part. This is the expected image of a date-time column.
Bytes StorageStamp(const char* text) {
  ostrel::TTimeStamp st;
  EXPECT_TRUE(ostrel::TryEngineStrToDateTime(text, st));
  return Raw(static_cast<double>(st.Date) * 86400000.0 + st.Time);
}

// The currency argument carries four implied decimals, as the cases show: -27000 is -2.7 and
// 12345700 is 1234.57. It is converted into the engine's BCD struct at the given number of places,
// and the whole struct is copied.
Bytes StorageBcd(int decimals, int64_t currency) {
  ostrel::TBcd bcd;
  EXPECT_TRUE(ostrel::CurrencyToBcd(decimals, bcd, currency));
  Bytes b(sizeof bcd);
  std::memcpy(b.data(), &bcd, sizeof bcd);
  return b;
}

// One row of the table below: the column's type and declared size, how to set it, the exact stored
// bytes and the text AsString must give back.
struct FieldCase {
  const char* name;
  TFieldType type;
  // Declared size for string, BCD and byte columns, and 0 where the type alone fixes the width.
  int size;
  std::function<void(TField*)> set;
  Bytes stored;      // the engine's stored form
  std::string text;  // AsString read back
};

// Each case gets a fresh one-column dataset, so no state leaks between cases.
TEST(FieldNativeForms, EveryFieldClassWritesTheEngineForm) {
  // String and fixed-char columns store size+1 bytes with a zero terminator: size 5 gives 6 bytes,
  // and "abcdefg" is cut to "abcde". Byte columns store exactly their size. Boolean true is the
  // 16-bit word 1. Currency{125000} lands as the double 12.5. The time text drops its
  // milliseconds.
  const FieldCase cases[] = {
      {"string cut to size", ftString, 5, [](TField* f) { f->SetAsString("abcdefg"); },
       Bytes{'a', 'b', 'c', 'd', 'e', 0}, "abcde"},
      {"fixed char", ftFixedChar, 4, [](TField* f) { f->SetAsString("ab"); }, Bytes{'a', 'b', 0, 0, 0}, "ab"},
      {"smallint", ftSmallint, 0, [](TField* f) { f->SetAsInteger(-2); }, Raw<int16_t>(-2), "-2"},
      {"word", ftWord, 0, [](TField* f) { f->SetAsString("65535"); }, Raw<uint16_t>(65535), "65535"},
      {"integer", ftInteger, 0, [](TField* f) { f->SetAsFloat(-70000.4); }, Raw<int32_t>(-70000), "-70000"},
      {"auto-inc", ftAutoInc, 0, [](TField* f) { f->SetAsInteger(41); }, Raw<int32_t>(41), "41"},
      {"largeint", ftLargeint, 0, [](TField* f) { f->SetAsLargeInt(int64_t{1} << 40); },
       Raw<int64_t>(int64_t{1} << 40), "1099511627776"},
      {"boolean true is 1", ftBoolean, 0, [](TField* f) { f->SetAsString("t"); }, Raw<uint16_t>(1), "True"},
      {"boolean false", ftBoolean, 0, [](TField* f) { f->SetAsBoolean(false); }, Raw<uint16_t>(0), "False"},
      {"float", ftFloat, 0, [](TField* f) { f->SetAsString("-2.7"); }, Raw<double>(-2.7), "-2.7"},
      {"currency is a double", ftCurrency, 0, [](TField* f) { f->SetAsCurrency(Currency{125000}); },
       Raw<double>(12.5), "12.5"},
      {"bcd two places", ftBCD, 2, [](TField* f) { f->SetAsFloat(-2.7); }, StorageBcd(2, -27000), "-2.7"},
      {"bcd rounds to its places", ftBCD, 2, [](TField* f) { f->SetAsString("1234.567"); },
       StorageBcd(2, 12345700), "1234.57"},
      {"bcd zero", ftBCD, 4, [](TField* f) { f->SetAsInteger(0); }, StorageBcd(4, 0), "0"},
      {"date is a day number", ftDate, 0, [](TField* f) { f->SetAsDateTime(EncodeDate(2003, 7, 9)); },
       StorageDay(2003, 7, 9), "09/07/2003"},
      {"date from text", ftDate, 0, [](TField* f) { f->SetAsString("31/12/1899"); }, StorageDay(1899, 12, 31),
       "31/12/1899"},
      {"time is milliseconds", ftTime, 0, [](TField* f) { f->SetAsString("13:05:07.005"); },
       StorageTime(13, 5, 7, 5), "13:05:07"},
      {"date-time", ftDateTime, 0,
       [](TField* f) { f->SetAsDateTime(EncodeDate(2003, 7, 9) + EncodeTime(8, 0, 0, 0)); },
       StorageStamp("2003-07-09 08:00"), "09/07/2003 08:00:00"},
      {"date-time at midnight shows the date", ftDateTime, 0, [](TField* f) { f->SetAsString("01/02/2024"); },
       StorageStamp("2024-02-01"), "01/02/2024"},
      {"bytes padded", ftBytes, 3, [](TField* f) { f->SetAsString("ab"); }, Bytes{'a', 'b', 0},
       std::string("ab\0", 3)},
      {"varbytes cut", ftVarBytes, 2, [](TField* f) { f->SetValue(TVariant::FromBytes("xyz")); },
       Bytes{'x', 'y'}, "xy"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDataSet ds;
    ds.AddColumn("V", c.type, c.size);
    ds.Open();
    TField* f = ds.FieldByName("V");
    // DataSize must already match the stored width before any value is set, for example 6 for the
    // size-5 string.
    EXPECT_EQ(f->DataSize(), static_cast<int>(c.stored.size()));
    ds.Append();
    // The setter runs after Append, in insert state; SetFieldData raises a not-editing error in
    // browse state.
    c.set(f);
    ds.Post();
    // StoredBytes reads the posted row with the presence byte skipped.
    EXPECT_EQ(ds.StoredBytes(0, "V"), c.stored);
    EXPECT_EQ(f->AsString(), c.text);
    // The value read back converts to the same bytes again.
    TVariant v = f->Value();
    // Round trip: the variant read back is written again after Clear. It must reproduce identical
    // bytes, so a rounded BCD such as 1234.57 stays 1234.57.
    ds.Edit();
    f->Clear();
    EXPECT_TRUE(f->IsNull());
    f->SetValue(v);
    ds.Post();
    EXPECT_EQ(ds.StoredBytes(0, "V"), c.stored);
  }
}

// Each of the four blob types stores its value in the dataset's side table through a 4-byte blob
// number. The 7-byte value carries an embedded NUL to show that nothing stops at zero.
TEST(FieldNativeForms, BlobFieldsTravelThroughStreams) {
  for (TFieldType type : {ftBlob, ftMemo, ftFmtMemo, ftGraphic}) {
    SCOPED_TRACE(FieldTypeName(type));
    TTestDataSet ds;
    ds.AddColumn("B", type);
    ds.Open();
    auto* f = dynamic_cast<TBlobField*>(ds.FieldByName("B"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->BlobType(), type);
    ds.Append();
    f->SetAsString(std::string("bin\0ary", 7));
    // SetAsString marks the blob modified until Post clears the flag.
    EXPECT_TRUE(f->Modified());
    ds.Post();
    EXPECT_FALSE(f->Modified());
    EXPECT_EQ(ds.BlobText(0, "B"), std::string("bin\0ary", 7));
    EXPECT_EQ(f->BlobSize(), 7);
    TMemoryStream out;
    f->SaveToStream(out);
    EXPECT_EQ(out.Bytes(), std::string("bin\0ary", 7));
    // A read stream leaves the value alone; a write stream replaces it.
    ds.Edit();
    // The read stream is a temporary that is destroyed at once. A read stream never sets its
    // modified flag, so its destructor stores nothing and the 7 bytes remain.
    ds.CreateBlobStream(f, bmRead);
    EXPECT_EQ(f->AsString().size(), 7u);
    // A write stream starts truncated. When the temporary is destroyed at the end of this
    // statement, "new" is stored under a fresh blob number.
    ds.CreateBlobStream(f, bmWrite)->WriteString("new");
    ds.Post();
    EXPECT_EQ(ds.BlobText(0, "B"), "new");
    // DisplayText shows a type tag, not the content; formatted memo and graphic use the
    // upper-cased type name.
    EXPECT_EQ(
        f->DisplayText(),
        type == ftMemo ? "(MEMO)" : (type == ftBlob ? "(BLOB)" : "(" + UpperCase(FieldTypeName(type)) + ")"));
    ds.Edit();
    f->Clear();
    ds.Post();
    EXPECT_TRUE(f->IsNull());
  }
}

// Parsing and DisplayText follow the global ShortDateFormat. Under the day-first default,
// "03/04/2025" reads as 3 April.
TEST(FieldText, DatesFollowTheDateFormatSetting) {
  TTestDataSet ds;
  ds.AddColumn("D", ftDate);
  ds.Open();
  TField* f = ds.FieldByName("D");
  ds.Append();
  f->SetAsString("03/04/2025");
  EXPECT_EQ(f->AsDateTime(), EncodeDate(2025, 4, 3));
  // The global setting is saved and restored, because later tests in the process read the same
  // format settings.
  TFormatSettings saved = FormatSettings();
  FormatSettings().ShortDateFormat = "mm/dd/yyyy";
  EXPECT_EQ(f->DisplayText(), "04/03/2025");
  f->SetAsString("12/25/2024");
  EXPECT_EQ(f->AsDateTime(), EncodeDate(2024, 12, 25));
  FormatSettings() = saved;
  EXPECT_EQ(f->DisplayText(), "25/12/2024");
  // DisplayFormat changes DisplayText only; Text keeps the short form used for editing.
  static_cast<TDateTimeField*>(f)->SetDisplayFormat("dddd d mmmm yyyy");
  EXPECT_EQ(f->DisplayText(), "Wednesday 25 December 2024");
  EXPECT_EQ(f->Text(), "25/12/2024");  // editing keeps the short form
  // 31 February fails the date check and raises instead of rolling over into March.
  EXPECT_THROW(f->SetAsString("31/02/2024"), EConvertError);
  f->SetText("");
  EXPECT_TRUE(f->IsNull());
  EXPECT_EQ(f->DisplayText(), "");
}

// The message lambda returns what() from any std::exception, or "no error" when nothing is thrown,
// so each expectation pins the exact wording.
TEST(FieldText, ConversionErrorsAndRanges) {
  TTestDataSet ds;
  ds.SetName("T");
  ds.AddColumn("S", ftSmallint);
  ds.AddColumn("B", ftBoolean);
  ds.AddColumn("F", ftFloat);
  ds.AddColumn("N", ftString, 3);
  ds.Open();
  ds.Append();
  auto message = [](const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // Smallint accepts -32768 to 32767, so 40000 is rejected before storing.
  EXPECT_EQ(message([&] { ds.FieldByName("S")->SetAsInteger(40000); }),
            "40000 is not a valid value for field 'S'. The allowed range is -32768 to 32767");
  EXPECT_EQ(message([&] { ds.FieldByName("S")->SetAsString("12x"); }),
            "'12x' is not a valid integer value for field 'S'");
  EXPECT_EQ(message([&] { ds.FieldByName("B")->SetAsString("maybe"); }),
            "'maybe' is not a valid boolean value for field 'B'");
  // The comma is not accepted as a decimal separator under the format settings in effect.
  EXPECT_EQ(message([&] { ds.FieldByName("F")->SetAsString("1,5"); }),
            "'1,5' is not a valid floating point value for field 'F'");
  EXPECT_EQ(message([&] { ds.FieldByName("B")->AsDateTime(); }), "Cannot access field 'B' as type DateTime");
  auto* b = static_cast<TBooleanField*>(ds.FieldByName("B"));
  // DisplayValues is "true text;false text". "Y" matches "y" regardless of case, and AsString
  // gives back the text as configured.
  b->SetDisplayValues("y;n");
  b->SetAsString("Y");
  EXPECT_TRUE(b->AsBoolean());
  EXPECT_EQ(b->AsString(), "y");
  auto* fl = static_cast<TFloatField*>(ds.FieldByName("F"));
  fl->SetAsFloat(1234.5);
  // Until an EditFormat is set, Text uses the DisplayFormat too; after "0.0", Text shows 1234.5.
  fl->SetDisplayFormat("#,##0.00");
  EXPECT_EQ(fl->DisplayText(), "1,234.50");
  EXPECT_EQ(fl->Text(), "1,234.50");
  fl->SetEditFormat("0.0");
  EXPECT_EQ(fl->Text(), "1234.5");
  // N is a size-3 string, so 12345 is converted to text and cut to "123".
  ds.FieldByName("N")->SetAsInteger(12345);
  EXPECT_EQ(ds.FieldByName("N")->AsString(), "123");
}

}  // namespace
}  // namespace platform::data
