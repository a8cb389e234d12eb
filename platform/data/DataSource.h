// Data sources and data links: how controls and other datasets follow a
// dataset.
//
// A TDataSource connects one dataset to any number of TDataLink objects. The
// dataset sends its data events (record scrolled, field changed, state
// changed, ...) to each data source, which passes them to its links and
// raises its own OnStateChange / OnDataChange / OnUpdateData events. A link
// sees its own window of BufferCount records inside the dataset's buffer
// window (a grid asks for as many as it shows rows).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/data/Component.h"
#include "platform/data/DbTypes.h"
#include "platform/data/LifeWatch.h"

namespace platform::data {

class TDataLink;
class TDataSet;
class TDataSource;
class TField;

using TDataSourceNotifyEvent = std::function<void(TDataSource* sender)>;
using TDataChangeEvent = std::function<void(TDataSource* sender, TField* field)>;
using TLinkNotifyEvent = std::function<void()>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  // Detaches from the dataset and from every link.
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  // Raises "Circular data links are not allowed." when the dataset follows
  // this source, directly or through other datasets.
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Edit() puts a browsing dataset into edit state only with AutoEdit (default true).
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool value) { autoEdit_ = value; }
  // The dataset's state as this source shows it (inactive when disabled).
  TDataSetState State() const { return state_; }
  void Edit();
  // Whether `dataSet` follows this source (directly or through a chain).
  bool IsLinkedTo(TDataSet* dataSet) const;

  void SetOnStateChange(TDataSourceNotifyEvent e) { onStateChange_ = std::move(e); }
  void SetOnDataChange(TDataChangeEvent e) { onDataChange_ = std::move(e); }
  void SetOnUpdateData(TDataSourceNotifyEvent e) { onUpdateData_ = std::move(e); }

  int LinkCount() const { return static_cast<int>(links_.size()); }
  TDataLink* Links(int index) const { return links_.at(static_cast<size_t>(index)); }

 private:
  friend class TDataSet;
  friend class TDataLink;

  void DataEvent(TDataEvent event, TField* field, int info);
  void UpdateState();
  void SetState(TDataSetState value);
  // False when this source was freed meanwhile.
  bool NotifyLinks(TDataEvent event, TField* field, int info);
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  bool autoEdit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
  TDataSourceNotifyEvent onStateChange_, onUpdateData_;
  TDataChangeEvent onDataChange_;
  // A link told of an event may free this source (its window closed).
  TLife life_;
};

// The base of everything that follows a data source. Derived links override
// the hooks (ActiveChanged, DataSetChanged, RecordChanged, ...).
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  // The source's dataset is open (not inactive).
  bool Active() const { return active_; }
  // The dataset is in an edit mode and the link is not read-only.
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  // The active record's position within this link's window (0 in set-key state).
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int value);
  // Records of this link's window that hold data.
  int RecordCount() const;
  // Puts the dataset into edit state through the source (AutoEdit); answers Editing.
  bool Edit();
  // Asks this link to write its pending value (UpdateData).
  void UpdateRecord();
  // The dataset this link drives, for circular-link checks (master links).
  virtual TDataSet* GetDetailDataSet() { return nullptr; }

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* /*field*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;

  void DataEvent(TDataEvent event, TField* field, int info);
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  void UpdateRange();

  TDataSource* dataSource_ = nullptr;
  int firstRecord_ = 0;
  int bufferCount_ = 1;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;

 protected:
  // A control told of an event may free itself and this link with it.
  TLife life_;
};

// A link to one field of the source's dataset, for data-aware controls.
class TFieldDataLink : public TDataLink {
 public:
  TField* Field() const { return field_; }
  const std::string& FieldName() const { return fieldName_; }
  // Binds by name; raises "Field '%s' not found" while the dataset is open and lacks it.
  void SetFieldName(const std::string& name);
  // The field can be changed now (not read-only, and the dataset allows it).
  bool CanModify() const;
  bool Edit();
  // Marks the control's value as changed (UpdateData will write it) / drops the change.
  void Modified() { modified_ = true; }
  void Reset();
  TComponent* Control() const { return control_; }
  void SetControl(TComponent* control) { control_ = control; }

  void SetOnDataChange(TLinkNotifyEvent e) { onDataChange_ = std::move(e); }
  void SetOnEditingChange(TLinkNotifyEvent e) { onEditingChange_ = std::move(e); }
  void SetOnUpdateData(TLinkNotifyEvent e) { onUpdateData_ = std::move(e); }
  void SetOnActiveChange(TLinkNotifyEvent e) { onActiveChange_ = std::move(e); }
  void SetOnFocusControl(std::function<void(TField*)> e) { onFocusControl_ = std::move(e); }
  bool FieldEditing() const { return fieldEditing_; }

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void FocusControl(TField* field) override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();
  void SetField(TField* field);
  void SetFieldEditing(bool value);

  TField* field_ = nullptr;
  std::string fieldName_;
  TComponent* control_ = nullptr;
  bool modified_ = false;
  bool fieldEditing_ = false;
  TLinkNotifyEvent onDataChange_, onEditingChange_, onUpdateData_, onActiveChange_;
  std::function<void(TField*)> onFocusControl_;
};

// A detail dataset's link to its master: nothing of its own but naming the
// detail dataset.
class TDetailDataLink : public TDataLink {
 public:
  TDataSet* GetDetailDataSet() override { return nullptr; }
};

// The link of a detail dataset to its master source. It keeps the master
// fields named in FieldNames and calls OnMasterChange when the master record
// changes (as a whole or in one of those fields) and OnMasterDisable when the
// master closes or the link loses its fields.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* dataSet) : dataSet_(dataSet) {}

  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::string& names);
  const std::vector<TField*>& Fields() const { return fields_; }
  TDataSet* GetDetailDataSet() override { return dataSet_; }

  void SetOnMasterChange(TLinkNotifyEvent e) { onMasterChange_ = std::move(e); }
  void SetOnMasterDisable(TLinkNotifyEvent e) { onMasterDisable_ = std::move(e); }

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* dataSet_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
  TLinkNotifyEvent onMasterChange_, onMasterDisable_;
};

}  // namespace platform::data
