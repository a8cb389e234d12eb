// Query parameters: TParam (one named, typed value) and TParams (the ordered
// collection a query builds from the ":name" markers of its SQL text).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/DbTypes.h"
#include "platform/data/Variant.h"

namespace platform::data {

class TComponent;
class TField;

class TParam {
 public:
  TParam() = default;
  TParam(std::string name, TFieldType type, TParamType paramType = ptInput)
      : name_(std::move(name)), dataType_(type), paramType_(paramType) {}

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  TFieldType DataType() const { return dataType_; }
  // Changing the type keeps the value (converted on use).
  void SetDataType(TFieldType type) { dataType_ = type; }
  TParamType ParamType() const { return paramType_; }
  void SetParamType(TParamType type) { paramType_ = type; }
  // Set when a value has been given (a value-setter or Bound = true).
  bool Bound() const { return bound_; }
  void SetBound(bool value) { bound_ = value; }
  bool IsNull() const { return value_.IsNullOrEmpty(); }
  // Makes the value Null (type and Bound are kept).
  void Clear() { value_ = TVariant::Null(); }

  // The value as a variant (Null when none). Setting an untyped parameter
  // takes the variant's type; Empty unbinds it.
  const TVariant& Value() const { return value_; }
  void SetValue(const TVariant& v);

  // Each setter also sets the data type named and binds the parameter.
  void SetAsString(const std::string& v) { Set(ftString, TVariant(v)); }
  void SetAsFixedChar(const std::string& v) { Set(ftFixedChar, TVariant(v)); }
  void SetAsMemo(const std::string& v) { Set(ftMemo, TVariant(v)); }
  void SetAsBlob(const std::string& v) { Set(ftBlob, TVariant::FromBytes(v)); }
  void SetAsInteger(int32_t v) { Set(ftInteger, TVariant(static_cast<int>(v))); }
  void SetAsSmallInt(int16_t v) { Set(ftSmallint, TVariant::Smallint(v)); }
  void SetAsWord(uint16_t v) { Set(ftWord, TVariant::Word(v)); }
  void SetAsLargeInt(int64_t v) { Set(ftLargeint, TVariant(v)); }
  void SetAsFloat(double v) { Set(ftFloat, TVariant(v)); }
  void SetAsCurrency(Currency v) { Set(ftCurrency, TVariant(v)); }
  void SetAsBCD(Currency v) { Set(ftBCD, TVariant(v)); }
  void SetAsBoolean(bool v) { Set(ftBoolean, TVariant(v)); }
  void SetAsDate(TDateTime v) { Set(ftDate, TVariant::FromDate(v)); }
  void SetAsTime(TDateTime v) { Set(ftTime, TVariant::FromTime(v)); }
  void SetAsDateTime(TDateTime v) { Set(ftDateTime, TVariant::FromDateTime(v)); }

  // Null reads as "", 0 and False.
  std::string AsString() const { return IsNull() ? std::string() : value_.AsString(); }
  int32_t AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
  int64_t AsLargeInt() const { return IsNull() ? 0 : value_.AsInt64(); }
  double AsFloat() const { return IsNull() ? 0 : value_.AsFloat(); }
  Currency AsCurrency() const { return IsNull() ? Currency{} : value_.AsCurrency(); }
  bool AsBoolean() const { return IsNull() ? false : value_.AsBoolean(); }
  TDateTime AsDateTime() const { return IsNull() ? 0 : value_.AsDateTime(); }

  // Copies name, types, value and Bound.
  void Assign(const TParam& other);
  // Takes a field's type, name and value (auto-increment becomes integer).
  void AssignField(const TField* field);
  // Takes a field's type and the given value.
  void AssignFieldValue(const TField* field, const TVariant& value);

  // Bytes of the native value form: text length + 1 for strings and memos;
  // 2 boolean, smallint, word; 4 integer, date, time; 8 float, currency,
  // date-time, largeint; 34 BCD; the byte count for bytes and blobs; 0 for
  // an untyped parameter.
  int GetDataSize() const;
  // Writes the native form (as fields store it; BCD with 4 places) into
  // `buffer`, which holds GetDataSize() bytes. A Null value writes zeros.
  void GetData(void* buffer) const;
  // Reads a native value of the parameter's type.
  void SetData(const void* buffer);

 private:
  void Set(TFieldType type, TVariant v) {
    dataType_ = type;
    value_ = std::move(v);
    bound_ = true;
  }

  std::string name_;
  TFieldType dataType_ = ftUnknown;
  TParamType paramType_ = ptUnknown;
  TVariant value_ = TVariant::Null();
  bool bound_ = false;
};

class TParams {
 public:
  // `owner` names the component in "Parameter '%s' not found" messages.
  explicit TParams(const TComponent* owner = nullptr) : owner_(owner) {}
  TParams(const TParams& other) : owner_(other.owner_) { Assign(other); }
  TParams& operator=(const TParams& other) {
    Assign(other);
    return *this;
  }

  int Count() const { return static_cast<int>(items_.size()); }
  TParam& operator[](int index) { return *items_.at(static_cast<size_t>(index)); }
  const TParam& operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  TParam& AddParam(const std::string& name = "");
  TParam& CreateParam(TFieldType type, const std::string& name, TParamType paramType);
  void Clear() { items_.clear(); }
  void Delete(int index);

  // The first parameter of that name (case-insensitive), or null.
  TParam* FindParam(const std::string& name);
  // As FindParam; raises "Parameter '%s' not found".
  TParam& ParamByName(const std::string& name);
  // The named parameters in order (names separated by ";").
  std::vector<TParam*> GetParamList(const std::string& names);

  // Replaces this collection with copies of `other`'s parameters.
  void Assign(const TParams& other);
  // For each of this collection's parameters, takes the value of the first
  // parameter of `other` with the same name, if any.
  void AssignValues(const TParams& other);
  // Same count and, position by position, same name, types, value and binding.
  bool IsEqual(const TParams& other) const;

  // Turns each ":name" marker of an SQL text into "?" and answers the new
  // text; with doCreate the collection is cleared and gets one (untyped)
  // parameter per marker, in order. A name runs to the next blank, tab,
  // line break, ",", ";" or ")" and may be quoted (:"Order Date"); "::" is
  // one literal colon; markers inside '...' or "..." literals are text.
  std::string ParseSQL(const std::string& sql, bool doCreate);

 private:
  const TComponent* owner_;
  std::vector<std::unique_ptr<TParam>> items_;
};

}  // namespace platform::data
