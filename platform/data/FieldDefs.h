// Field and index definitions: what a dataset's columns and indexes are,
// independent of the field objects that show them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/DbTypes.h"

namespace platform::data {

class TComponent;
class TDataSet;
class TField;

class TFieldDef {
 public:
  TFieldDef() = default;
  TFieldDef(std::string name, TFieldType type, int size, bool required, int fieldNo)
      : Name(std::move(name)), DataType(type), Size(size), Required(required), FieldNo(fieldNo) {}

  // Creates the field object of this definition for `dataSet`, owned by `owner`.
  TField* CreateField(TComponent* owner, TDataSet* dataSet) const;

  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;       // characters, bytes or decimal places
  int Precision = 0;  // digits of a BCD column
  bool Required = false;
  int FieldNo = 0;  // column number from 1
  bool InternalCalcField = false;
  TFieldAttributes Attributes;
};

// Creates an unbound field object of the default class for a data type.
// Raises EDatabaseError for types without a field class.
TField* CreateFieldForType(TFieldType type, TComponent* owner);

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataSet) : dataSet_(dataSet) {}

  // While updating (nested), changes do not tell the dataset (DefChanged);
  // a dataset reading its own definitions wraps the reading in these.
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate() { --updateCount_; }

  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& operator[](int index) { return *items_.at(static_cast<size_t>(index)); }
  const TFieldDef& operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  // Adds a definition numbered after the last one.
  TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  // Adds an empty definition numbered after the last one.
  TFieldDef& AddFieldDef();
  void Clear();
  // Case-insensitive; -1 / null when absent; Find raises "Field '%s' not found".
  int IndexOf(const std::string& name) const;
  TFieldDef* FindDef(const std::string& name);
  TFieldDef& Find(const std::string& name);
  void Assign(const TFieldDefs& other);

  // False once the definitions may no longer match the dataset.
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  // Reads the definitions from the dataset when they are out of date.
  void Update();
  TDataSet* DataSet() const { return dataSet_; }

 private:
  TDataSet* dataSet_;
  void Changed();
  std::vector<std::unique_ptr<TFieldDef>> items_;
  bool updated_ = false;
  int updateCount_ = 0;
};

class TIndexDef {
 public:
  TIndexDef() = default;
  TIndexDef(std::string name, std::string fields, TIndexOptions options)
      : Name(std::move(name)), Fields(std::move(fields)), Options(options) {}

  std::string Name;
  std::string Fields;  // ";"-separated field names
  TIndexOptions Options;
  std::string Expression;
  std::string DescFields;
  std::string CaseInsFields;
  std::string Source;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* dataSet) : dataSet_(dataSet) {}

  // While updating (nested), changes do not tell the dataset (DefChanged);
  // a dataset reading its own definitions wraps the reading in these.
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate() { --updateCount_; }

  int Count() const { return static_cast<int>(items_.size()); }
  TIndexDef& operator[](int index) { return *items_.at(static_cast<size_t>(index)); }
  const TIndexDef& operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  TIndexDef& AddIndexDef();
  void Clear();
  int IndexOf(const std::string& name) const;
  // Raises "Index '%s' not found".
  TIndexDef& Find(const std::string& name);
  void Assign(const TIndexDefs& other);

  // The first index (neither descending nor an expression, and case-insensitive
  // when asked) whose field list equals `fields` (case-insensitive), else the
  // first whose list begins with `fields` followed by ";" or its end; null when
  // none. Brings the definitions up to date first.
  TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
  // As GetIndexForFields (case-sensitive index), raising "No index for fields '%s'".
  TIndexDef& FindIndexForFields(const std::string& fields);

  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  // Asks the dataset to refresh its index definitions (it decides whether they are stale).
  void Update();
  TDataSet* DataSet() const { return dataSet_; }

 private:
  TDataSet* dataSet_;
  void Changed();
  std::vector<std::unique_ptr<TIndexDef>> items_;
  bool updated_ = false;
  int updateCount_ = 0;
};

}  // namespace platform::data
