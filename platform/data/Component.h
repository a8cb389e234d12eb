// The component base: a named object that may own other components, frees
// what it owns when it goes, and tells interested components when it is
// freed. Datasets, fields, data sources and the engine's components derive
// from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::data {

enum class TOperation { opInsert, opRemove };

// Component state flags (a set held in one word).
enum TComponentStateFlag : uint32_t {
  csLoading = 1u << 0,     // the component's properties are being read
  csReading = 1u << 1,     // a stream is being read into it
  csDesigning = 1u << 2,   // a designer holds it (never set by the program itself)
  csDestroying = 1u << 3,  // its destructor is running
};

class TComponent {
 public:
  // Creates a component owned by `owner` (may be null). An owned component is
  // freed by its owner's destructor unless it was deleted before.
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();

  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  // Renames the component. Raises EDatabaseError when the owner already owns
  // another component of that name (case-insensitive); an empty name is allowed.
  virtual void SetName(const std::string& name);

  int64_t Tag() const { return tag_; }
  void SetTag(int64_t tag) { tag_ = tag; }

  // The owned components, in the order they were inserted.
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
  // The owned component of that name (case-insensitive), or null.
  TComponent* FindComponent(const std::string& name) const;

  // Loading state: BeginLoading marks this component (and what it owns) as
  // being read from a form; EndLoading clears the marks and calls Loaded on
  // each, owned components first.
  void BeginLoading();
  void EndLoading();

  uint32_t ComponentState() const { return state_; }
  bool HasState(TComponentStateFlag flag) const { return (state_ & flag) != 0; }
  void SetDesigning(bool value);

  // Asks to be told (Notification with opRemove) when `component` is freed.
  // The registration is mutual and ends when either is freed.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

 protected:
  // Called after loading ends; the base clears csLoading and csReading.
  virtual void Loaded();
  // Told when a component it owns was inserted or removed, and when a
  // component it asked about (FreeNotification) is being freed.
  virtual void Notification(TComponent* component, TOperation operation);
  // Marks the start of destruction; derived destructors call it first so that
  // virtual work during teardown can test csDestroying.
  void Destroying() { state_ |= csDestroying; }

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* owner_ = nullptr;
  std::string name_;
  int64_t tag_ = 0;
  uint32_t state_ = 0;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
};

}  // namespace platform::data
