/*
 * Implements the typed fields, each turning its stored native form (read and written through
 * GetData and SetData) into the common accessors for text, integers, floats, booleans, date-times
 * and variants, and back. The integer and date-time families keep range checks, parsing and
 * formatting in their base class. Their subclasses override at most the native read and write
 * hooks and DataSize. Numeric fields build their text through FormatFloat, a pattern formatter
 * with positive, negative and zero sections. Blob fields pass every read and write to the owning
 * dataset's blob streams, so most of their methods need DataSet() to be set.
 */
#include "platform/data/Fields.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"

namespace platform::data {

// ---- TStringField ----

TStringField::TStringField(TComponent* owner) : TField(owner) {
  SetDataType(ftString);
  // The default width is 20 characters, so DataSize reports 21 bytes to leave room for the
  // terminating zero.
  TField::SetSize(20);
}

void TStringField::SetSize(int size) {
  if (size < 1) DatabaseError("Invalid field size", this);
  TField::SetSize(size);
}

std::string TStringField::GetAsString() const {
  // The zeroed buffer is DataSize()+1 bytes and strnlen stops at Size(), so text that fills the
  // whole slot still yields at most Size characters.
  std::vector<char> buf(static_cast<size_t>(DataSize()) + 1, '\0');
  // NULL reads as empty text, so this cannot tell NULL from ""; GetAsVariant checks IsNull first
  // for that reason.
  if (!GetData(buf.data())) return "";
  std::string s(buf.data(), strnlen(buf.data(), static_cast<size_t>(Size())));
  // For fixed-char fields the trailing blanks go, e.g. "ab   " in a width-5 column reads as "ab".
  return FixedChar() ? TrimRight(s) : s;
}

void TStringField::SetAsStringValue(const std::string& v) {
  // With n capped at Size and the zeroed buffer Size+1 bytes long, the stored text is always
  // followed by at least one zero byte.
  std::vector<char> buf(static_cast<size_t>(DataSize()), '\0');
  // Longer text is cut, so "abcdef" assigned to a width-4 field stores "abcd".
  size_t n = std::min(v.size(), static_cast<size_t>(Size()));
  // Text stops at an embedded zero, as the stored form does.
  n = strnlen(v.data(), n);
  std::memcpy(buf.data(), v.data(), n);
  SetData(buf.data());
}

int32_t TStringField::GetAsInteger() const {
  std::string s = GetAsString();
  int32_t v;
  // Text that does not parse raises SInvalidIntegerValue, quoting the text and the field's display
  // name.
  if (!TryStrToInt(s, v)) DatabaseErrorFmt(SInvalidIntegerValue, {s, DisplayName()});
  return v;
}

int64_t TStringField::GetAsLargeInt() const {
  std::string s = GetAsString();
  int64_t v;
  if (!TryStrToInt64(s, v)) DatabaseErrorFmt(SInvalidIntegerValue, {s, DisplayName()});
  return v;
}

double TStringField::GetAsFloat() const {
  std::string s = GetAsString();
  double v;
  if (!TryStrToFloat(s, v)) DatabaseErrorFmt(SInvalidFloatValue, {s, DisplayName()});
  return v;
}

void TStringField::SetAsFloatValue(double v) {
  // The number is stored as its FloatToStr text, so the width limit of SetAsStringValue also
  // applies to that text.
  SetAsStringValue(FloatToStr(v));
}

bool TStringField::GetAsBoolean() const {
  std::string s = GetAsString();
  // Only the first character decides: "Yes", "true" and "T" give true, and anything else,
  // including empty text or NULL, gives false.
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

TDateTime TStringField::GetAsDateTime() const {
  return StrToDateTime(GetAsString());
}

TVariant TStringField::GetAsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(GetAsString());
}

// ---- Integer fields ----

TIntegerField::TIntegerField(TComponent* owner)
    : TIntegerField(owner, ftInteger, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {}

// lo and hi are the type's own limits, which StoreValue uses when MinValue and MaxValue are both
// zero.
TIntegerField::TIntegerField(TComponent* owner, TFieldType type, int64_t lo, int64_t hi)
    : TNumericField(owner), typeMin_(lo), typeMax_(hi) {
  SetDataType(type);
}

// The base storage is 32 bits, widened here to 64 so that every caller works in one type;
// subclasses override this and WriteValue for their own widths.
bool TIntegerField::ReadValue(int64_t& out) const {
  int32_t v = 0;
  if (!GetData(&v)) return false;
  out = v;
  return true;
}

void TIntegerField::WriteValue(int64_t v) {
  // Narrowing to the 32-bit native form relies on StoreValue's range check running first.
  auto n = static_cast<int32_t>(v);
  SetData(&n);
}

void TIntegerField::StoreValue(int64_t v) {
  int64_t lo = typeMin_, hi = typeMax_;
  // A custom range applies only when at least one bound is non-zero, so a range of exactly 0..0
  // falls back to the type's range.
  if (minValue_ != 0 || maxValue_ != 0) {
    lo = minValue_;
    hi = maxValue_;
  }
  // Example: a smallint field with no custom range rejects 40000 because it is above 32767; the
  // message gives the value, the field name and the bounds in force.
  if (v < lo || v > hi) {
    DatabaseErrorFmt(SFieldRangeError,
                     {std::to_string(v), DisplayName(), std::to_string(lo), std::to_string(hi)});
  }
  WriteValue(v);
}

std::string TIntegerField::GetAsString() const {
  int64_t v;
  return ReadValue(v) ? std::to_string(v) : "";
}

void TIntegerField::SetAsStringValue(const std::string& v) {
  // Empty text clears to NULL, but text of blanks only is not treated as empty here, whereas the
  // float, BCD and date fields trim it first.
  if (v.empty()) {
    Clear();
    return;
  }
  int64_t n;
  if (!TryStrToInt64(v, n)) DatabaseErrorFmt(SInvalidIntegerValue, {v, DisplayName()});
  StoreValue(n);
}

int32_t TIntegerField::GetAsInteger() const {
  int64_t v;
  // NULL reads as 0 here, while GetAsString gives empty text.
  if (!ReadValue(v)) return 0;
  // Among the shown subclasses, only a largeint field stores more than 32 bits; reading 5000000000
  // from one as Integer raises the access error.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    AccessError("Integer");
  return static_cast<int32_t>(v);
}

int64_t TIntegerField::GetAsLargeInt() const {
  int64_t v;
  return ReadValue(v) ? v : 0;
}

void TIntegerField::SetAsFloatValue(double v) {
  // The check keeps the value within the span a 64-bit integer can hold before the cast below, and
  // NaN fails because every comparison with it is false. The message gives the type's bounds, not
  // any custom MinValue or MaxValue.
  if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18)) {
    DatabaseErrorFmt(SFieldRangeError,
                     {FloatToStr(v), DisplayName(), std::to_string(typeMin_), std::to_string(typeMax_)});
  }
  // std::round sends halves away from zero, so 2.5 stores 3 and -2.5 stores -3, after which
  // StoreValue applies the usual range check.
  StoreValue(static_cast<int64_t>(std::round(v)));
}

TVariant TIntegerField::GetAsVariant() const {
  int64_t v;
  if (!ReadValue(v)) return TVariant::Null();
  // The variant's kind follows the declared type: smallint and word give 16-bit variants, while
  // integer and auto-inc both take the default int case.
  switch (DataType()) {
    case ftSmallint:
      return TVariant::Smallint(static_cast<int16_t>(v));
    case ftWord:
      return TVariant::Word(static_cast<uint16_t>(v));
    case ftLargeint:
      return TVariant(v);
    default:
      return TVariant(static_cast<int>(v));
  }
}

void TIntegerField::SetVarValue(const TVariant& v) {
  StoreValue(v.AsInt64());
}

void TIntegerField::GetText(std::string& text, bool displayText) const {
  int64_t v;
  if (!ReadValue(v)) {
    text.clear();
    return;
  }
  // With no pattern the plain decimal text is used; otherwise the value is formatted as a double,
  // e.g. "#,##0" turns 1234567 into 1,234,567 with a comma separator.
  const std::string& fmt = FormatFor(displayText);
  text = fmt.empty() ? std::to_string(v) : FormatFloat(fmt, static_cast<double>(v));
}

// The bounds match the 16-bit signed native form.
TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint, -32768, 32767) {}

// The short is sign-extended into the 64-bit result, whereas TWordField zero-extends its unsigned
// word.
bool TSmallintField::ReadValue(int64_t& out) const {
  int16_t v = 0;
  if (!GetData(&v)) return false;
  out = v;
  return true;
}

void TSmallintField::WriteValue(int64_t v) {
  auto n = static_cast<int16_t>(v);
  SetData(&n);
}

// 0..65535 matches the unsigned 16-bit native form, so StoreValue refuses a negative assignment.
TWordField::TWordField(TComponent* owner) : TIntegerField(owner, ftWord, 0, 65535) {}

bool TWordField::ReadValue(int64_t& out) const {
  uint16_t v = 0;
  if (!GetData(&v)) return false;
  out = v;
  return true;
}

void TWordField::WriteValue(int64_t v) {
  auto n = static_cast<uint16_t>(v);
  SetData(&n);
}

// Same 32-bit storage and range as TIntegerField; only the declared type differs.
TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner) {
  SetDataType(ftAutoInc);
}

// With no custom range the check cannot fail, because the bounds are the full int64_t range.
TLargeintField::TLargeintField(TComponent* owner)
    : TIntegerField(owner, ftLargeint, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()) {}

bool TLargeintField::ReadValue(int64_t& out) const {
  int64_t v = 0;
  if (!GetData(&v)) return false;
  out = v;
  return true;
}

void TLargeintField::WriteValue(int64_t v) {
  SetData(&v);
}

// ---- TFloatField ----

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner) {
  SetDataType(ftFloat);
}

double TFloatField::GetAsFloat() const {
  double v = 0;
  // NULL reads as 0.
  return GetData(&v) ? v : 0;
}

void TFloatField::SetAsFloatValue(double v) {
  // As with integers, the bounds apply only when either one is non-zero.
  if ((minValue_ != 0 || maxValue_ != 0) && (v < minValue_ || v > maxValue_)) {
    DatabaseErrorFmt(SFieldRangeError,
                     {FloatToStr(v), DisplayName(), FloatToStr(minValue_), FloatToStr(maxValue_)});
  }
  SetData(&v);
}

std::string TFloatField::GetAsString() const {
  double v = 0;
  return GetData(&v) ? FloatToStr(v) : "";
}

void TFloatField::SetAsStringValue(const std::string& v) {
  // Blank or all-space text clears the field to NULL.
  if (Trim(v).empty()) {
    Clear();
    return;
  }
  double d;
  std::string t = v;
  // For a currency field the first currency symbol and every thousands separator are removed, so
  // "$1,234.50" parses as 1234.5 when the symbol is "$" and the separator ","; other fields parse
  // the text unchanged.
  if (!FormatSettings().CurrencyString.empty()) {
    size_t p = t.find(FormatSettings().CurrencyString);
    if (p != std::string::npos && IsCurrency()) t.erase(p, FormatSettings().CurrencyString.size());
  }
  std::string plain;
  for (char c : t)
    if (c != FormatSettings().ThousandSeparator || !IsCurrency()) plain += c;
  // The error quotes the text as given, not the stripped copy.
  if (!TryStrToFloat(plain, d)) DatabaseErrorFmt(SInvalidFloatValue, {v, DisplayName()});
  // Going through SetAsFloatValue applies the MinValue/MaxValue check.
  SetAsFloatValue(d);
}

int32_t TFloatField::GetAsInteger() const {
  // Rounding comes before the range test, so 2147483647.4 is accepted and 2147483647.6 is not.
  double v = std::round(GetAsFloat());
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    AccessError("Integer");
  return static_cast<int32_t>(v);
}

int64_t TFloatField::GetAsLargeInt() const {
  double v = std::round(GetAsFloat());
  // Same bound as the integer setter: the rounded value must fit a 64-bit integer before the cast.
  if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18)) AccessError("Largeint");
  return static_cast<int64_t>(v);
}

TVariant TFloatField::GetAsVariant() const {
  double v = 0;
  if (!GetData(&v)) return TVariant::Null();
  return TVariant(v);
}

// Rounds to precision significant digits with to_chars, then parses the result back and passes it
// through FloatToStr so the layout matches the plain form; e.g. 1/3 at precision 4 becomes 0.3333.
static std::string PrecisionText(double v, int precision) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
  std::string s(buf, r.ptr);
  // Same shape as the plain form (exponent "E").
  return FloatToStr(std::strtod(s.c_str(), nullptr));
}

void TFloatField::GetText(std::string& text, bool displayText) const {
  double v = 0;
  if (!GetData(&v)) {
    text.clear();
    return;
  }
  // Order of choice: an explicit pattern, then currency display text, then currency edit text with
  // two decimals, then precision-limited plain text.
  const std::string& fmt = FormatFor(displayText);
  if (!fmt.empty()) {
    text = FormatFloat(fmt, v);
  } else if (currency_ && displayText) {
    // The magnitude is formatted and the sign placed in front of the symbol, so -1234.5 with "$"
    // shows -$1,234.50.
    std::string s = FormatFloat("#,##0.00", std::fabs(v));
    text = (v < 0 ? "-" : "") + FormatSettings().CurrencyString + s;
  } else if (currency_) {
    text = FormatFloat("0.00", v);
  } else {
    text = PrecisionText(v, precision_);
  }
}

TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) {
  SetDataType(ftCurrency);
  // Currency changes only the text forms; the value is still a double.
  SetCurrency(true);
}

// ---- TBCDField ----

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner) {
  SetDataType(ftBCD);
  // Size is the number of decimal places, 4 by default.
  TField::SetSize(4);
}

Currency TBCDField::GetAsCurrency() const {
  TBcd bcd;
  // NULL reads as a zero currency.
  if (!GetData(&bcd)) return Currency{0};
  Currency c;
  if (!BCDToCurr(bcd, c)) DatabaseErrorFmt(SFieldValueError, {DisplayName()});
  return c;
}

void TBCDField::SetAsCurrencyValue(Currency v) {
  TBcd bcd;
  // The value is packed with 32 digits of precision and Size() decimal places; a failed conversion
  // raises SFieldValueError.
  if (!CurrToBCD(v, bcd, 32, Size())) DatabaseErrorFmt(SFieldValueError, {DisplayName()});
  SetData(&bcd);
}

std::string TBCDField::GetAsString() const {
  // Checked first because GetAsCurrency returns 0 for NULL, which would otherwise print as a
  // value.
  if (IsNull()) return "";
  return CurrToStr(GetAsCurrency());
}

void TBCDField::SetAsStringValue(const std::string& v) {
  if (Trim(v).empty()) {
    Clear();
    return;
  }
  Currency c;
  if (!TryStrToCurr(v, c)) DatabaseErrorFmt(SInvalidFloatValue, {v, DisplayName()});
  SetAsCurrencyValue(c);
}

int32_t TBCDField::GetAsInteger() const {
  int64_t v = GetAsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    AccessError("Integer");
  return static_cast<int32_t>(v);
}

int64_t TBCDField::GetAsLargeInt() const {
  // Goes through a currency variant, so any fraction is handled however TVariant::AsInt64 handles
  // it.
  return TVariant(GetAsCurrency()).AsInt64();
}

TVariant TBCDField::GetAsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(GetAsCurrency());
}

void TBCDField::GetText(std::string& text, bool displayText) const {
  if (IsNull()) {
    text.clear();
    return;
  }
  const std::string& fmt = FormatFor(displayText);
  // The double is used only for the pattern and display forms; the edit form keeps CurrToStr's
  // text.
  double v = GetAsCurrency().ToDouble();
  if (!fmt.empty()) {
    text = FormatFloat(fmt, v);
  } else if (currency_ && displayText) {
    text = (v < 0 ? "-" : "") + FormatSettings().CurrencyString + FormatFloat("#,##0.00", std::fabs(v));
  } else {
    text = CurrToStr(GetAsCurrency());
  }
}

// ---- TBooleanField ----

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) {
  SetDataType(ftBoolean);
}

void TBooleanField::SetDisplayValues(const std::string& v) {
  // Text before the first ';' is the true label and the rest the false label: "Yes;No" gives Yes
  // and No, "On" gives On and an empty false label, and "" or ";" revert to True and False.
  size_t p = v.find(';');
  std::string t = p == std::string::npos ? v : v.substr(0, p);
  std::string f = p == std::string::npos ? "" : v.substr(p + 1);
  if (t.empty() && f.empty()) {
    t = "True";
    f = "False";
  }
  displayValues_ = v;
  trueText_ = t;
  falseText_ = f;
  // Labels change the shown text, so an attached dataset gets a layout-change event.
  if (DataSet() != nullptr) DataSet()->DataEvent(deLayoutChange);
}

bool TBooleanField::GetAsBoolean() const {
  uint16_t v = 0;
  // Any non-zero stored word counts as true, though the setter writes only 0 or 1.
  return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBooleanValue(bool v) {
  uint16_t n = v ? 1 : 0;
  SetData(&n);
}

std::string TBooleanField::GetAsString() const {
  uint16_t v = 0;
  if (!GetData(&v)) return "";
  return v != 0 ? trueText_ : falseText_;
}

void TBooleanField::SetAsStringValue(const std::string& v) {
  std::string t = Trim(v);
  if (t.empty()) {
    Clear();
    return;
  }
  auto prefixOf = [&](const std::string& full) {
    // Case-insensitive prefix match: with True/False, "t", "TR" and "true" set true and "f" sets
    // false, while an empty label never matches. The true label is tried first, so with
    // "Yes;Yellow" the input "Ye" means true.
    return !full.empty() && t.size() <= full.size() && SameText(full.substr(0, t.size()), t);
  };
  if (prefixOf(trueText_)) {
    SetAsBooleanValue(true);
  } else if (prefixOf(falseText_)) {
    SetAsBooleanValue(false);
  } else {
    // Anything else, such as "maybe", raises SInvalidBoolValue.
    DatabaseErrorFmt(SInvalidBoolValue, {v, DisplayName()});
  }
}

TVariant TBooleanField::GetAsVariant() const {
  uint16_t v = 0;
  if (!GetData(&v)) return TVariant::Null();
  return TVariant(v != 0);
}

// ---- Date-time fields ----

TDateTimeField::TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner) {
  SetDataType(type);
}

// The stored double is milliseconds on the day-number scale; MSecsToTimeStamp splits it into day
// and time before conversion.
bool TDateTimeField::ReadDateTime(TDateTime& out) const {
  double ms = 0;
  if (!GetData(&ms)) return false;
  out = TimeStampToDateTime(MSecsToTimeStamp(ms));
  return true;
}

void TDateTimeField::WriteDateTime(TDateTime v) {
  double ms = TimeStampToMSecs(DateTimeToTimeStamp(v));
  SetData(&ms);
}

TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime v = 0;
  return ReadDateTime(v) ? v : 0;
}

void TDateTimeField::SetAsDateTimeValue(TDateTime v) {
  WriteDateTime(v);
}

std::string TDateTimeField::GetAsString() const {
  std::string text;
  // The string form is the edit text (displayText false), so DisplayFormat never affects it.
  GetText(text, false);
  return text;
}

void TDateTimeField::SetAsStringValue(const std::string& v) {
  if (Trim(v).empty()) {
    Clear();
    return;
  }
  // Parsing follows the declared type, so a date field is parsed with StrToDate and a time field
  // with StrToTime.
  switch (DataType()) {
    case ftDate:
      SetAsDateTimeValue(StrToDate(v));
      break;
    case ftTime:
      SetAsDateTimeValue(StrToTime(v));
      break;
    default:
      SetAsDateTimeValue(StrToDateTime(v));
      break;
  }
}

TVariant TDateTimeField::GetAsVariant() const {
  TDateTime v;
  if (!ReadDateTime(v)) return TVariant::Null();
  switch (DataType()) {
    case ftDate:
      return TVariant::FromDate(v);
    case ftTime:
      return TVariant::FromTime(v);
    default:
      return TVariant::FromDateTime(v);
  }
}

void TDateTimeField::GetText(std::string& text, bool displayText) const {
  TDateTime v;
  if (!ReadDateTime(v)) {
    text.clear();
    return;
  }
  const TFormatSettings& fs = FormatSettings();
  // DisplayFormat applies only to display text; edit text always uses the type's default layout.
  if (displayText && !displayFormat_.empty()) {
    text = FormatDateTime(displayFormat_, v);
    return;
  }
  switch (DataType()) {
    case ftDate:
      text = FormatDateTime(fs.ShortDateFormat, v);
      break;
    case ftTime:
      text = FormatDateTime(fs.LongTimeFormat, v);
      break;
    default:
      text = FormatDateTime("c", v);
      break;
  }
}

TDateField::TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}

bool TDateField::ReadDateTime(TDateTime& out) const {
  int32_t day = 0;
  if (!GetData(&day)) return false;
  // Only the day number is stored and the time part is zero, so any time of day written is lost.
  out = TimeStampToDateTime(TTimeStamp{0, day});
  return true;
}

void TDateField::WriteDateTime(TDateTime v) {
  // Only the Date part of the timestamp is kept.
  int32_t day = DateTimeToTimeStamp(v).Date;
  SetData(&day);
}

TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}

bool TTimeField::ReadDateTime(TDateTime& out) const {
  int32_t ms = 0;
  if (!GetData(&ms)) return false;
  // Milliseconds become a fraction of a day: 43,200,000 ms (noon) reads as 0.5.
  out = static_cast<double>(ms) / MSecsPerDay;
  return true;
}

void TTimeField::WriteDateTime(TDateTime v) {
  // Only the Time part is kept, so the date portion of v is discarded.
  int32_t ms = DateTimeToTimeStamp(v).Time;
  SetData(&ms);
}

// ---- Binary fields ----

TBinaryField::TBinaryField(TComponent* owner, TFieldType type) : TField(owner) {
  SetDataType(type);
  // Default width of 16 bytes.
  TField::SetSize(16);
}

std::string TBinaryField::GetAsString() const {
  // The whole fixed-size buffer is returned, zero bytes included, so a non-NULL value always has
  // DataSize characters.
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buf.data())) return "";
  return buf;
}

void TBinaryField::SetAsStringValue(const std::string& v) {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  // Short input is zero-padded and long input cut: "ab" into 4 bytes stores a, b, 0, 0.
  std::memcpy(buf.data(), v.data(), std::min(v.size(), buf.size()));
  SetData(buf.data());
}

TVariant TBinaryField::GetAsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant::FromBytes(GetAsString());
}

void TBinaryField::SetVarValue(const TVariant& v) {
  // Byte variants are taken as bytes; any other kind goes through its string form.
  SetAsStringValue(v.Type() == TVarType::Bytes ? v.AsBytes() : v.AsString());
}

// ---- Blob fields ----

TBlobField::TBlobField(TComponent* owner) : TBlobField(owner, ftBlob) {}

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner) {
  SetDataType(type);
}

void TBlobField::SetBlobType(TFieldType type) {
  // The type changes only after CheckInactive.
  CheckInactive();
  SetDataType(type);
}

int64_t TBlobField::BlobSize() {
  if (DataSet() == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  // The size is measured by opening a read stream on the current value.
  auto s = DataSet()->CreateBlobStream(this, bmRead);
  return s->Size();
}

std::string TBlobField::GetAsString() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  return DataSet()->GetBlobValue(const_cast<TBlobField*>(this));
}

void TBlobField::SetAsStringValue(const std::string& v) {
  if (DataSet() == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  auto s = DataSet()->CreateBlobStream(this, bmWrite);
  s->WriteString(v);
}

bool TBlobField::IsNull() const {
  // Once an edit has written the blob, nullness comes from the dataset's current blob stream,
  // where an empty blob counts as NULL; otherwise the base rule applies.
  if (modified_) {
    auto s = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    return s->Size() == 0;
  }
  return TField::IsNull();
}

void TBlobField::Clear() {
  if (DataSet() == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  // Clearing opens a write stream and writes nothing; what that leaves is up to the dataset's blob
  // stream.
  DataSet()->CreateBlobStream(this, bmWrite);
}

void TBlobField::FreeBuffers() {
  // Only an edit that wrote the blob needs the dataset to close it, and the flag is reset for the
  // next edit.
  if (modified_) {
    if (DataSet() != nullptr) DataSet()->CloseBlob(this);
    modified_ = false;
  }
}

void TBlobField::LoadFromStream(TStream& stream) {
  if (DataSet() == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  auto s = DataSet()->CreateBlobStream(this, bmWrite);
  s->CopyFrom(stream, 0);
}

void TBlobField::SaveToStream(TStream& stream) {
  if (DataSet() == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  stream.WriteString(DataSet()->GetBlobValue(this));
}

void TBlobField::LoadFromFile(const std::string& path) {
  // The file passes through a memory stream, so all of it is held in memory at once.
  TMemoryStream m;
  m.LoadFromFile(path);
  LoadFromStream(m);
}

void TBlobField::SaveToFile(const std::string& path) {
  TMemoryStream m;
  SaveToStream(m);
  m.SaveToFile(path);
}

TVariant TBlobField::GetAsVariant() const {
  if (IsNull()) return TVariant::Null();
  // Memo types give a text variant; other blobs give bytes.
  if (DataType() == ftMemo || DataType() == ftFmtMemo) return TVariant(GetAsString());
  return TVariant::FromBytes(GetAsString());
}

void TBlobField::GetText(std::string& text, bool displayText) const {
  // The edit text of a memo is its content; every other case shows the type name in parentheses.
  if (!displayText && (DataType() == ftMemo || DataType() == ftFmtMemo)) {
    text = GetAsString();
    return;
  }
  // A plain blob shows "(BLOB)", other types their upper-cased type name.
  std::string name = DataType() == ftBlob ? "BLOB" : UpperCase(FieldTypeName(DataType()));
  bool null = IsNull();
  text = "(" + name + ")";
  // A NULL value shows in lower case, so "(MEMO)" becomes "(memo)".
  if (null) {
    for (char& c : text) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  }
}

// ---- FormatFloat ----

static std::string GroupThousands(const std::string& digits) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    out += digits[static_cast<size_t>(i)];
    // The separator goes wherever the count of digits still to come is a positive multiple of
    // three: "1234567" becomes "1,234,567" and "123" is unchanged.
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out += FormatSettings().ThousandSeparator;
  }
  return out;
}

// Splits the pattern into sections, picks one by sign, counts its placeholders, rounds to the
// fraction places and writes the number where the first placeholder stood, with the pattern's
// literal text around it.
std::string FormatFloat(std::string_view format, double value) {
  // Split the sections.
  std::vector<std::string> sections;
  {
    std::string cur;
    char quote = 0;
    // Quotes are tracked so a ';' inside "..." or '...' stays literal; the quote marks stay in the
    // section for the later passes.
    for (char c : format) {
      if (quote) {
        if (c == quote) quote = 0;
        cur += c;
      } else if (c == '"' || c == '\'') {
        quote = c;
        cur += c;
      } else if (c == ';') {
        sections.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    sections.push_back(cur);
  }
  std::string fmt = sections[0];
  bool useAbs = false;
  // A non-empty negative section formats the magnitude and supplies its own sign: -5 with "0;(0)"
  // gives (5).
  if (value < 0 && sections.size() >= 2 && !sections[1].empty()) {
    fmt = sections[1];
    useAbs = true;
  }
  // Count placeholders.
  int intZeros = 0, fracZeros = 0, fracHashes = 0;
  bool point = false, thousands = false, anyDigit = false;
  {
    char quote = 0;
    for (char c : fmt) {
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '.') {
        point = true;
      } else if (c == ',') {
        thousands = true;
      } else if (c == '0') {
        anyDigit = true;
        (point ? fracZeros : intZeros)++;
      } else if (c == '#') {
        anyDigit = true;
        if (point) fracHashes++;
      }
    }
  }
  if (fmt.empty() || !anyDigit) {
    if (fmt.empty()) return FloatToStr(value);
  }
  // Every fraction placeholder, '0' or '#', counts toward the rounding places; trailing zeros in
  // '#' positions are trimmed later.
  int decimals = fracZeros + fracHashes;
  double v = useAbs ? std::fabs(value) : value;
  if (sections.size() >= 3 && !sections[2].empty()) {
    // The zero section is chosen when the value rounds to zero at this precision. The counts from
    // the section chosen above stay in force, so 0.004 with "0.00;;zero" prints just "zero".
    if (std::round(std::fabs(value) * std::pow(10.0, decimals)) == 0) {
      fmt = sections[2];
      v = 0;
    }
  }
  bool neg = v < 0;
  double scale = std::pow(10.0, decimals);
  // Halves round away from zero.
  double mag = std::round(std::fabs(v) * scale) / scale;
  char buf[400];
  // Fixed notation with exactly `decimals` fraction digits, so fp starts with that many before
  // trimming.
  auto r = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::fixed, decimals);
  std::string num(buf, r.ptr);
  std::string ip = num, fp;
  size_t dot = num.find('.');
  if (dot != std::string::npos) {
    ip = num.substr(0, dot);
    fp = num.substr(dot + 1);
  }
  // Optional fraction digits drop their trailing zeros.
  while (static_cast<int>(fp.size()) > fracZeros && !fp.empty() && fp.back() == '0') fp.pop_back();
  // With no '0' before the point a zero integer part vanishes: 0.5 with "#.##" gives ".5".
  if (ip == "0" && intZeros == 0) ip.clear();
  while (static_cast<int>(ip.size()) < intZeros) ip.insert(ip.begin(), '0');
  // Padding comes first, so the leading zeros are grouped too: 42 with "0,000" pads to 0042 and
  // groups to 0,042.
  if (thousands) ip = GroupThousands(ip);
  std::string number = ip;
  if (!fp.empty()) number += FormatSettings().DecimalSeparator + fp;
  // The minus sign is added only when a digit other than zero remains, so -0.001 with "0.00"
  // prints 0.00, not -0.00.
  if (neg && (number.find_first_not_of("0.,") != std::string::npos)) number.insert(number.begin(), '-');
  // Rebuild: literals before the first placeholder, the number, literals after the last.
  std::string out;
  // The number goes in once, at the first placeholder; later placeholders are skipped and other
  // characters copied, so 3 with "Total: 0.00 EUR" gives "Total: 3.00 EUR".
  bool placed = false;
  char quote = 0;
  for (char c : fmt) {
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        out += c;
      }
      continue;
    }
    // Quote marks are dropped and the text between them is copied as is, so placeholder characters
    // inside quotes print literally.
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '0' || c == '#' || c == '.' || c == ',') {
      if (!placed) {
        out += number;
        placed = true;
      }
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace platform::data
