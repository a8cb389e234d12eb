/*
 * Maintains an ownership tree and symmetric free-notification lists between components.
 * InsertComponent and RemoveComponent keep components_ and each child's owner_ in step.
 * FreeNotification and RemoveFreeNotification keep both partners' freeNotifies_ lists mirrored.
 * Destruction runs in three steps: it first tells partners it is going, then deletes owned
 * children last first, then leaves its own owner.
 */
#include "platform/data/Component.h"

#include <algorithm>

#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"

namespace platform::data {

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  state_ |= csDestroying;
  // Tell everyone who asked; they drop their references to us.
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    auto& theirs = other->freeNotifies_;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
    other->Notification(this, TOperation::opRemove);
  }
  // Free what we own, last first.
  while (!components_.empty()) {
    TComponent* child = components_.back();
    // The child's destructor calls RemoveComponent on this owner, which shrinks components_ and
    // ends the loop. Because csDestroying is already set, the owner sends no opRemove Notification
    // for it.
    delete child;  // its destructor removes it from components_
  }
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  if (owner_ != nullptr && !name.empty()) {
    TComponent* other = owner_->FindComponent(name);
    // A duplicate name raises before name_ changes, so the old name stays. Renaming to the current
    // name returned earlier without any check.
    if (other != nullptr && other != this) DatabaseErrorFmt(SDuplicateName, {name});
  }
  name_ = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (SameText(c->name_, name)) return c;
  }
  return nullptr;
}

void TComponent::BeginLoading() {
  state_ |= csLoading | csReading;
  for (TComponent* c : components_) c->BeginLoading();
}

void TComponent::EndLoading() {
  // It loops over a copy because a child's Loaded may add or remove components while the loop
  // runs.
  std::vector<TComponent*> children = components_;
  for (TComponent* c : children) c->EndLoading();
  // Loaded runs only where csLoading is set. A second EndLoading after loading has finished
  // therefore does not call it again.
  if (state_ & csLoading) Loaded();
}

void TComponent::SetDesigning(bool value) {
  if (value) {
    state_ |= csDesigning;
  } else {
    state_ &= ~static_cast<uint32_t>(csDesigning);
  }
  for (TComponent* c : components_) c->SetDesigning(value);
}

void TComponent::Loaded() {
  state_ &= ~static_cast<uint32_t>(csLoading | csReading);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // Dropping the registration here keeps this component from holding a pointer to one being freed.
  if (operation == TOperation::opRemove) RemoveFreeNotification(component);
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end()) {
    freeNotifies_.push_back(component);
  }
  auto& theirs = component->freeNotifies_;
  // The registration is added on both sides, each at most once, so later removal from either end
  // clears both.
  if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), component),
                      freeNotifies_.end());
  auto& theirs = component->freeNotifies_;
  theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
}

void TComponent::InsertComponent(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find(components_.begin(), components_.end(), component);
  if (it == components_.end()) return;
  components_.erase(it);
  component->owner_ = nullptr;
  // No opRemove is sent to an owner that is itself being destroyed.
  if (!(state_ & csDestroying)) Notification(component, TOperation::opRemove);
}

}  // namespace platform::data
