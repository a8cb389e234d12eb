// TVariant: the loosely typed value that fields, parameters, Locate and
// Lookup exchange. It is Empty (never assigned), Null (a missing value), a
// scalar (boolean, integers, float, currency, BCD, date, time, date-time,
// text, bytes) or an array of variants (several key values at once).
//
// Conversions follow the class library: numbers and dates to text through
// the process-wide format settings; text to numbers accepts "." (and the
// settings' decimal separator); a Null (or array) converted to a scalar
// raises EConvertError "Could not convert variant of type (Null) into type
// (...)"; an Empty converts to 0, False or "".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/data/Bcd.h"
#include "platform/data/DateTime.h"

namespace platform::data {

enum class TVarType {
  Empty,
  Null,
  Boolean,
  Smallint,
  Integer,
  Word,
  LargeInt,
  Float,
  Currency,
  Bcd,
  Date,
  Time,
  DateTime,
  String,
  Bytes,
  Array
};

const char* VarTypeName(TVarType type);

class TVariant {
 public:
  TVariant() = default;
  TVariant(bool v) : type_(TVarType::Boolean), i_(v ? 1 : 0) {}
  TVariant(int v) : type_(TVarType::Integer), i_(v) {}
  TVariant(int64_t v) : type_(TVarType::LargeInt), i_(v) {}
  TVariant(double v) : type_(TVarType::Float), d_(v) {}
  TVariant(Currency v) : type_(TVarType::Currency), i_(v.Scaled) {}
  TVariant(const TBcd& v) : type_(TVarType::Bcd), bcd_(v) {}
  TVariant(const char* v) : type_(TVarType::String), s_(v) {}
  TVariant(std::string v) : type_(TVarType::String), s_(std::move(v)) {}
  TVariant(std::initializer_list<TVariant> items) : type_(TVarType::Array), arr_(items) {}

  static TVariant Null();
  static TVariant Smallint(int16_t v);
  static TVariant Word(uint16_t v);
  static TVariant FromDate(TDateTime v);
  static TVariant FromTime(TDateTime v);
  static TVariant FromDateTime(TDateTime v);
  static TVariant FromBytes(std::string bytes);
  static TVariant Array(std::vector<TVariant> items);

  TVarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == TVarType::Empty; }
  bool IsNull() const { return type_ == TVarType::Null; }
  bool IsNullOrEmpty() const { return IsEmpty() || IsNull(); }
  bool IsArray() const { return type_ == TVarType::Array; }
  bool IsNumeric() const;
  bool IsDateTime() const;

  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  bool AsBoolean() const;
  Currency AsCurrency() const;
  TBcd AsBcd(int decimals = 4) const;
  TDateTime AsDateTime() const;
  // The bytes of a Bytes or String value.
  const std::string& AsBytes() const;

  int ArrayCount() const { return static_cast<int>(arr_.size()); }
  const TVariant& operator[](int index) const { return arr_.at(static_cast<size_t>(index)); }
  const std::vector<TVariant>& Items() const { return arr_; }

  // Same kind and same value (arrays element by element). Null equals Null.
  friend bool operator==(const TVariant& a, const TVariant& b);

 private:
  [[noreturn]] void CastError(TVarType to) const;

  TVarType type_ = TVarType::Empty;
  int64_t i_ = 0;
  double d_ = 0;
  TBcd bcd_{};
  std::string s_;
  std::vector<TVariant> arr_;
};

// Number <-> text in the fixed forms ("." point; general format with up to
// 15 significant digits).
std::string FloatToStr(double value);
bool TryStrToFloat(std::string_view text, double& out);
bool TryStrToInt(std::string_view text, int32_t& out);
bool TryStrToInt64(std::string_view text, int64_t& out);

}  // namespace platform::data
