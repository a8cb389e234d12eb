// Whether an object outlived a call it made.
//
// A data source tells its links, a link tells its control, and a control may
// let the window's events run while it shows a long value: one of them may
// free the control (and its link), the window, or the data source. The
// object making the call then must not touch itself afterwards. It holds a
// TLife member; a TLifeWatch on the stack around the call says afterwards
// whether the object is still there. Watches nest (a call within a call),
// cost no allocation, and are for the object's own thread.
#pragma once

namespace platform::data {

class TLifeWatch;

class TLife {
 public:
  TLife() = default;
  ~TLife();
  TLife(const TLife&) = delete;
  TLife& operator=(const TLife&) = delete;

 private:
  friend class TLifeWatch;
  TLifeWatch* watches_ = nullptr;  // the innermost watch; each links to the one around it
};

class TLifeWatch {
 public:
  explicit TLifeWatch(TLife& life) : life_(&life), outer_(life.watches_) { life.watches_ = this; }
  ~TLifeWatch() {
    if (life_ != nullptr) life_->watches_ = outer_;
  }
  TLifeWatch(const TLifeWatch&) = delete;
  TLifeWatch& operator=(const TLifeWatch&) = delete;

  // The object was freed since the watch began.
  bool Ended() const { return life_ == nullptr; }

 private:
  friend class TLife;
  TLife* life_;
  TLifeWatch* outer_;
};

inline TLife::~TLife() {
  for (TLifeWatch* watch = watches_; watch != nullptr; watch = watch->outer_) watch->life_ = nullptr;
}

}  // namespace platform::data
