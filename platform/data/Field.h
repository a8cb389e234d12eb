// TField: one column of a dataset as the program sees it, and TFields, the
// dataset's ordered list of them.
//
// A field reads and writes its value through its dataset in the field's
// native form (the bytes the record holds: see the typed fields in Fields.h)
// and converts between that form and strings, numbers, dates and variants.
// Data fields (kind fkData) map to a column of the dataset; calculated and
// lookup fields live in the calculated area of the record buffer at Offset().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/Component.h"
#include "platform/data/DbTypes.h"
#include "platform/data/Variant.h"

namespace platform::data {

class TDataSet;
class TField;

using TFieldNotifyEvent = std::function<void(TField* sender)>;
using TFieldGetTextEvent = std::function<void(TField* sender, std::string& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField* sender, const std::string& text)>;

class TField : public TComponent {
 public:
  explicit TField(TComponent* owner = nullptr);
  // Closes the dataset it belongs to and leaves its field list.
  ~TField() override;

  TDataSet* DataSet() const { return dataSet_; }
  // Moves the field to another dataset (or none). Both datasets must be closed.
  void SetDataSet(TDataSet* dataSet);

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& name);
  const std::string& DisplayLabel() const { return displayLabel_; }
  void SetDisplayLabel(const std::string& label);
  // The display label when set, else the field name.
  const std::string& DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  const std::string& Origin() const { return origin_; }
  void SetOrigin(const std::string& origin) { origin_ = origin; }

  TFieldType DataType() const { return dataType_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind);
  // The column number in the dataset (from 1) for data fields; -1 for
  // calculated and lookup fields; 0 while unbound.
  int FieldNo() const { return fieldNo_; }
  // The declared size (characters, bytes or decimal places); 0 for types without one.
  int Size() const { return size_; }
  virtual void SetSize(int size);
  // Bytes of the native value form.
  virtual int DataSize() const { return 0; }
  // Offset of the presence byte of a calculated or lookup field in the
  // calculated area of a record buffer.
  int Offset() const { return offset_; }
  // Position in the dataset's field list.
  int Index() const;

  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  int DisplayWidth() const;
  void SetDisplayWidth(int width) { displayWidth_ = width; }
  bool Calculated() const { return fieldKind_ == fkCalculated; }
  bool Lookup() const { return fieldKind_ == fkLookup; }
  virtual bool IsBlob() const { return false; }
  bool IsIndexField() const;
  // A data field that the dataset lets change now (a key field in set-key state).
  bool CanModify() const;

  // Lookup fields: KeyFields of this dataset are matched with LookupKeyFields
  // of LookupDataSet, and the value is LookupResultField of the match.
  TDataSet* LookupDataSet() const { return lookupDataSet_; }
  void SetLookupDataSet(TDataSet* dataSet);
  const std::string& KeyFields() const { return keyFields_; }
  void SetKeyFields(const std::string& v) { keyFields_ = v; }
  const std::string& LookupKeyFields() const { return lookupKeyFields_; }
  void SetLookupKeyFields(const std::string& v) { lookupKeyFields_ = v; }
  const std::string& LookupResultField() const { return lookupResultField_; }
  void SetLookupResultField(const std::string& v) { lookupResultField_ = v; }

  // The value in native form. GetData answers false for NULL; a null buffer
  // only asks whether a value is present. While OnValidate runs, the value
  // being validated is answered.
  bool GetData(void* buffer) const;
  // Stores a native value; null stores NULL. The dataset validates, checks
  // modifiability and sends the field-change event.
  void SetData(const void* buffer);

  virtual bool IsNull() const;
  virtual void Clear();

  std::string AsString() const { return GetAsString(); }
  void SetAsString(const std::string& v) { SetAsStringValue(v); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t v) { SetAsIntegerValue(v); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t v) { SetAsLargeIntValue(v); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double v) { SetAsFloatValue(v); }
  Currency AsCurrency() const { return GetAsCurrency(); }
  void SetAsCurrency(Currency v) { SetAsCurrencyValue(v); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool v) { SetAsBooleanValue(v); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime v) { SetAsDateTimeValue(v); }
  // Null for NULL; Empty and Null clear the field.
  TVariant Value() const { return GetAsVariant(); }
  void SetValue(const TVariant& v);
  TVariant AsVariant() const { return GetAsVariant(); }
  void SetAsVariant(const TVariant& v) { SetValue(v); }

  // Text for editing (DisplayText false) and for showing (true); OnGetText
  // replaces the field's own conversion.
  std::string Text() const;
  std::string DisplayText() const;
  // Sets the value from edited text: OnSetText when assigned, else the field's
  // own parsing (empty text clears the field).
  void SetText(const std::string& text);

  // The value as read for editing, and the value in the new-value state.
  TVariant OldValue() const;
  TVariant NewValue() const;
  void SetNewValue(const TVariant& v);

  // Asks the controls of the dataset to focus the control showing this field.
  void FocusControl();
  // Runs OnValidate for a value about to be stored (native form or null).
  void Validate(const void* buffer);
  // Runs OnChange (the dataset calls it for each field-change event).
  virtual void Change();

  const TFieldNotifyEvent& OnChange() const { return onChange_; }
  void SetOnChange(TFieldNotifyEvent e) { onChange_ = std::move(e); }
  const TFieldNotifyEvent& OnValidate() const { return onValidate_; }
  void SetOnValidate(TFieldNotifyEvent e) { onValidate_ = std::move(e); }
  const TFieldGetTextEvent& OnGetText() const { return onGetText_; }
  void SetOnGetText(TFieldGetTextEvent e) { onGetText_ = std::move(e); }
  const TFieldSetTextEvent& OnSetText() const { return onSetText_; }
  void SetOnSetText(TFieldSetTextEvent e) { onSetText_ = std::move(e); }

  // Drops per-record state when the dataset leaves an edit (blob changes).
  virtual void FreeBuffers() {}

 protected:
  void SetDataType(TFieldType type) { dataType_ = type; }
  [[noreturn]] void AccessError(const char* typeName) const;
  // The fields' conversions; the base raises "Cannot access field ... as type ...".
  virtual std::string GetAsString() const;
  virtual void SetAsStringValue(const std::string& v);
  virtual int32_t GetAsInteger() const;
  virtual void SetAsIntegerValue(int32_t v);
  virtual int64_t GetAsLargeInt() const { return GetAsInteger(); }
  virtual void SetAsLargeIntValue(int64_t v);
  virtual double GetAsFloat() const;
  virtual void SetAsFloatValue(double v);
  virtual Currency GetAsCurrency() const { return Currency::FromDouble(GetAsFloat()); }
  virtual void SetAsCurrencyValue(Currency v) { SetAsFloatValue(v.ToDouble()); }
  virtual bool GetAsBoolean() const;
  virtual void SetAsBooleanValue(bool v);
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTimeValue(TDateTime v);
  virtual TVariant GetAsVariant() const;
  // Stores a non-null variant.
  virtual void SetVarValue(const TVariant& v);
  virtual void GetText(std::string& text, bool displayText) const;
  virtual void SetTextValue(const std::string& text) { SetAsStringValue(text); }
  void CheckInactive() const;

 private:
  friend class TDataSet;

  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  std::string displayLabel_;
  std::string origin_;
  TFieldType dataType_ = ftUnknown;
  TFieldKind fieldKind_ = fkData;
  int fieldNo_ = 0;
  int size_ = 0;
  int offset_ = 0;
  bool required_ = false;
  bool readOnly_ = false;
  bool visible_ = true;
  int displayWidth_ = 0;
  TDataSet* lookupDataSet_ = nullptr;
  std::string keyFields_, lookupKeyFields_, lookupResultField_;
  // The value being validated (OnValidate reads it through GetData).
  const void* valueBuffer_ = nullptr;
  bool validating_ = false;
  TFieldNotifyEvent onChange_, onValidate_;
  TFieldGetTextEvent onGetText_;
  TFieldSetTextEvent onSetText_;

  void Notification(TComponent* component, TOperation operation) override;
};

// The fields of one dataset in order. The dataset adds and removes them; the
// list does not own them (their owner component does).
class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}
  int Count() const { return static_cast<int>(list_.size()); }
  TField* operator[](int index) const;
  TField* Fields(int index) const { return (*this)[index]; }
  // Case-insensitive; null when absent.
  TField* FindField(const std::string& name) const;
  // Raises "Field '%s' not found" (prefixed with the dataset's name).
  TField* FieldByName(const std::string& name) const;
  // The data field with that column number, or null.
  TField* FieldByNumber(int fieldNo) const;
  int IndexOf(const TField* field) const;
  TDataSet* DataSet() const { return dataSet_; }

 private:
  friend class TDataSet;
  friend class TField;
  void Add(TField* field);
  void Remove(TField* field);
  TDataSet* dataSet_;
  std::vector<TField*> list_;
};

}  // namespace platform::data
