// The typed field classes. Each one's native form (what GetData/SetData
// carry and what the record image holds) is the engine's stored form:
//   string, fixed char   Size + 1 bytes, zero-terminated text
//   smallint / word      16-bit signed / unsigned
//   integer, auto-inc    32-bit signed
//   largeint             64-bit signed
//   boolean              16-bit, 0 false, 1 true
//   float, currency      64-bit IEEE double
//   BCD                  34-byte TBcd, Size() decimal places
//   date                 32-bit day number (1 January of year 1 = 1)
//   time                 32-bit milliseconds since midnight
//   date-time            double: day number * 86,400,000 + milliseconds
//   bytes, varbytes      Size raw bytes
//   blob, memo, formatted memo, graphic: read and written through blob streams
#pragma once

#include <string>

#include "platform/data/Field.h"
#include "platform/data/Stream.h"

namespace platform::data {

// Text. Assignments longer than Size are cut to Size bytes.
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner = nullptr);
  int DataSize() const override { return Size() + 1; }
  void SetSize(int size) override;
  // Fixed-character fields read without trailing blanks.
  bool FixedChar() const { return DataType() == ftFixedChar; }
  void SetFixedChar(bool value) { SetDataType(value ? ftFixedChar : ftString); }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& v) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t v) override { SetAsStringValue(std::to_string(v)); }
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double v) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool v) override { SetAsStringValue(v ? "T" : "F"); }
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime v) override { SetAsStringValue(DateTimeToStr(v)); }
  TVariant GetAsVariant() const override;
  void SetVarValue(const TVariant& v) override { SetAsStringValue(v.AsString()); }
};

class TFixedCharField : public TStringField {
 public:
  explicit TFixedCharField(TComponent* owner = nullptr) : TStringField(owner) { SetFixedChar(true); }
};

// Numbers: DisplayFormat and EditFormat are float format patterns
// ("#,##0.00"; sections for positive;negative;zero).
class TNumericField : public TField {
 public:
  explicit TNumericField(TComponent* owner = nullptr) : TField(owner) {}
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& f) { displayFormat_ = f; }
  const std::string& EditFormat() const { return editFormat_; }
  void SetEditFormat(const std::string& f) { editFormat_ = f; }

 protected:
  // The pattern for the text wanted, or "" for the plain form.
  const std::string& FormatFor(bool displayText) const {
    return displayText || editFormat_.empty() ? displayFormat_ : editFormat_;
  }

 private:
  std::string displayFormat_, editFormat_;
};

// Whole numbers in a range; MinValue/MaxValue (both 0: the type's range)
// narrow it. Out of range: "%s is not a valid value for field '%s'. The
// allowed range is %s to %s".
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* owner = nullptr);
  int DataSize() const override { return 4; }
  int64_t MinValue() const { return minValue_; }
  int64_t MaxValue() const { return maxValue_; }
  void SetMinValue(int64_t v) { minValue_ = v; }
  void SetMaxValue(int64_t v) { maxValue_ = v; }

 protected:
  TIntegerField(TComponent* owner, TFieldType type, int64_t lo, int64_t hi);
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& v) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t v) override { StoreValue(v); }
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t v) override { StoreValue(v); }
  double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
  void SetAsFloatValue(double v) override;
  bool GetAsBoolean() const override { return GetAsLargeInt() != 0; }
  void SetAsBooleanValue(bool v) override { StoreValue(v ? 1 : 0); }
  TVariant GetAsVariant() const override;
  void SetVarValue(const TVariant& v) override;
  void GetText(std::string& text, bool displayText) const override;
  // Reads the native value; false for NULL.
  virtual bool ReadValue(int64_t& out) const;
  // Range-checks and stores.
  void StoreValue(int64_t v);
  virtual void WriteValue(int64_t v);

 private:
  int64_t typeMin_, typeMax_;
  int64_t minValue_ = 0, maxValue_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner = nullptr);
  int DataSize() const override { return 2; }

 protected:
  bool ReadValue(int64_t& out) const override;
  void WriteValue(int64_t v) override;
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner = nullptr);
  int DataSize() const override { return 2; }

 protected:
  bool ReadValue(int64_t& out) const override;
  void WriteValue(int64_t v) override;
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner = nullptr);
};

class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(TComponent* owner = nullptr);
  int DataSize() const override { return 8; }

 protected:
  bool ReadValue(int64_t& out) const override;
  void WriteValue(int64_t v) override;
};

// Floating point; Precision (default 15) significant digits in the plain
// text form; Currency shows money.
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* owner = nullptr);
  int DataSize() const override { return 8; }
  int Precision() const { return precision_; }
  void SetPrecision(int p) { precision_ = p < 2 ? 2 : (p > 15 ? 15 : p); }
  bool IsCurrency() const { return currency_; }
  void SetCurrency(bool v) { currency_ = v; }
  double MinValue() const { return minValue_; }
  double MaxValue() const { return maxValue_; }
  void SetMinValue(double v) { minValue_ = v; }
  void SetMaxValue(double v) { maxValue_ = v; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& v) override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  void SetAsIntegerValue(int32_t v) override { SetAsFloatValue(v); }
  void SetAsLargeIntValue(int64_t v) override { SetAsFloatValue(static_cast<double>(v)); }
  double GetAsFloat() const override;
  void SetAsFloatValue(double v) override;
  TVariant GetAsVariant() const override;
  void SetVarValue(const TVariant& v) override { SetAsFloatValue(v.AsFloat()); }
  void GetText(std::string& text, bool displayText) const override;

 private:
  int precision_ = 15;
  bool currency_ = false;
  double minValue_ = 0, maxValue_ = 0;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner = nullptr);
};

// Packed decimal with Size() decimal places (default 4) and Precision digits.
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* owner = nullptr);
  int DataSize() const override { return 34; }
  int Precision() const { return precision_; }
  void SetPrecision(int p) { precision_ = p; }
  bool IsCurrency() const { return currency_; }
  void SetCurrency(bool v) { currency_ = v; }

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& v) override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  void SetAsIntegerValue(int32_t v) override { SetAsCurrencyValue(Currency{int64_t{v} * 10000}); }
  double GetAsFloat() const override { return GetAsCurrency().ToDouble(); }
  void SetAsFloatValue(double v) override { SetAsCurrencyValue(Currency::FromDouble(v)); }
  Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(Currency v) override;
  TVariant GetAsVariant() const override;
  void SetVarValue(const TVariant& v) override { SetAsCurrencyValue(v.AsCurrency()); }
  void GetText(std::string& text, bool displayText) const override;

 private:
  int precision_ = 32;
  bool currency_ = false;
};

// Booleans; DisplayValues "True;False" by default gives the texts for true and false.
class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner = nullptr);
  int DataSize() const override { return 2; }
  const std::string& DisplayValues() const { return displayValues_; }
  void SetDisplayValues(const std::string& v);

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& v) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool v) override;
  int32_t GetAsInteger() const override { return GetAsBoolean() ? 1 : 0; }
  void SetAsIntegerValue(int32_t v) override { SetAsBooleanValue(v != 0); }
  TVariant GetAsVariant() const override;
  void SetVarValue(const TVariant& v) override { SetAsBooleanValue(v.AsBoolean()); }

 private:
  std::string displayValues_ = "True;False";
  std::string trueText_ = "True", falseText_ = "False";
};

// Date-time values; DisplayFormat (date-time format) for showing. Without it a
// date shows in the short date format, a time in the long time format and a
// date-time as both (the time left out at midnight).
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner = nullptr);
  int DataSize() const override { return 8; }
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& f) { displayFormat_ = f; }

 protected:
  TDateTimeField(TComponent* owner, TFieldType type);
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& v) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloatValue(double v) override { SetAsDateTimeValue(v); }
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime v) override;
  TVariant GetAsVariant() const override;
  void SetVarValue(const TVariant& v) override { SetAsDateTimeValue(v.AsDateTime()); }
  void GetText(std::string& text, bool displayText) const override;
  // Native form <-> date-time; false for NULL.
  virtual bool ReadDateTime(TDateTime& out) const;
  virtual void WriteDateTime(TDateTime v);

 private:
  std::string displayFormat_;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner = nullptr);
  int DataSize() const override { return 4; }

 protected:
  bool ReadDateTime(TDateTime& out) const override;
  void WriteDateTime(TDateTime v) override;
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner = nullptr);
  int DataSize() const override { return 4; }

 protected:
  bool ReadDateTime(TDateTime& out) const override;
  void WriteDateTime(TDateTime v) override;
};

// Raw bytes of a fixed size.
class TBinaryField : public TField {
 public:
  int DataSize() const override { return Size(); }

 protected:
  TBinaryField(TComponent* owner, TFieldType type);
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& v) override;
  TVariant GetAsVariant() const override;
  void SetVarValue(const TVariant& v) override;
};

class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(TComponent* owner = nullptr) : TBinaryField(owner, ftBytes) {}
};

class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(TComponent* owner = nullptr) : TBinaryField(owner, ftVarBytes) {}
};

// Blob fields: the value travels through the dataset's blob streams. Modified
// is set when a write stream changed the value of the current edit and
// cleared when the edit ends (FreeBuffers asks the dataset to close the blob).
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner = nullptr);
  bool IsBlob() const override { return true; }
  TFieldType BlobType() const { return DataType(); }
  void SetBlobType(TFieldType type);
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  int64_t BlobSize();

  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path);

  bool IsNull() const override;
  void Clear() override;
  void FreeBuffers() override;

 protected:
  TBlobField(TComponent* owner, TFieldType type);
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& v) override;
  TVariant GetAsVariant() const override;
  void SetVarValue(const TVariant& v) override { SetAsStringValue(v.AsString()); }
  void GetText(std::string& text, bool displayText) const override;

 private:
  bool modified_ = false;
};

// Memo text shows as "(MEMO)" (or "(memo)" when empty); the edit text is the memo itself.
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner = nullptr) : TBlobField(owner, ftMemo) {}
};

class TFmtMemoField : public TBlobField {
 public:
  explicit TFmtMemoField(TComponent* owner = nullptr) : TBlobField(owner, ftFmtMemo) {}
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner = nullptr) : TBlobField(owner, ftGraphic) {}
};

// Formats a number with a float pattern: "0" digit, "#" optional digit, "."
// decimal point, "," thousands, "E+00" not supported, quoted literals kept;
// sections "positive;negative;zero".
std::string FormatFloat(std::string_view format, double value);

}  // namespace platform::data
