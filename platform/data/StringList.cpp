/*
 * Keeps an ordered list of text lines and calls an optional change callback after each edit.
 * Between BeginUpdate and EndUpdate, notifications are held back and merged into a single callback
 * once the outermost update ends.
 */
#include "platform/data/StringList.h"

namespace platform::data {

void TStringList::Add(const std::string& line) {
  lines_.push_back(line);
  Changed();
}

void TStringList::Clear() {
  // Clearing a list that is already empty sends no notification.
  if (lines_.empty()) return;
  lines_.clear();
  Changed();
}

std::string TStringList::Text() const {
  std::string out;
  for (const std::string& l : lines_) {
    out += l;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(const std::string& text) {
  lines_.clear();
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines_.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  // A last line with no line break is kept only if it is non-empty, so "a\r\nb" and "a\r\nb\r\n"
  // both give two lines, and Text() output reads back as the same lines.
  if (!cur.empty()) lines_.push_back(cur);
  Changed();
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  lines_ = other.lines_;
  Changed();
}

void TStringList::EndUpdate() {
  // An EndUpdate with no open update is ignored, and the callback runs only if something changed
  // during the update.
  if (updateCount_ > 0 && --updateCount_ == 0 && pending_) {
    pending_ = false;
    if (onChange_) onChange_();
  }
}

void TStringList::Changed() {
  if (updateCount_ > 0) {
    pending_ = true;
  } else if (onChange_) {
    onChange_();
  }
}

}  // namespace platform::data
