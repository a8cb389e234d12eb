// TStringList: an ordered list of text lines with a change event, as query
// components keep their SQL text.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::data {

class TStringList {
 public:
  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int index) const { return lines_.at(static_cast<size_t>(index)); }
  void Add(const std::string& line);
  void Clear();
  // The lines joined, each followed by CR LF.
  std::string Text() const;
  // Splits at CR LF, LF or CR; a final line break adds no empty line.
  void SetText(const std::string& text);
  // Replaces the lines with `other`'s (one change event).
  void Assign(const TStringList& other);
  bool Equals(const TStringList& other) const { return lines_ == other.lines_; }

  // OnChange runs after each change, or once at the outermost EndUpdate when
  // something changed meanwhile.
  void SetOnChange(std::function<void()> e) { onChange_ = std::move(e); }
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();

 private:
  void Changed();
  std::vector<std::string> lines_;
  std::function<void()> onChange_;
  int updateCount_ = 0;
  bool pending_ = false;
};

}  // namespace platform::data
