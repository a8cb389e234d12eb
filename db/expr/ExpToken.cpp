/*
 * Implements the expression-tree node: making it fresh, copying it field by field, comparing it,
 * and reaching its value buffer. The value lives in a private byte vector that grows in steps of
 * kExpValueStep through RoundToStep and shrinks back only in Reset. Size records how many of those
 * bytes count. SetStringValue and StringValue treat the buffer as a NUL-terminated string, and
 * SameNode compares it bytewise for constants.
 */
#include "db/expr/ExpToken.h"

#include <algorithm>
#include <cstring>

#include "db/expr/ExpNames.h"

namespace ostrel {
namespace {

// Rounds n up to a whole number of steps and counts anything below 1 as 1, so the buffer is never
// empty: 0 and 251 both give 256, and 257 gives 512.
size_t RoundToStep(int32_t n) {
  const int64_t need = std::max<int64_t>(n, 1);
  return static_cast<size_t>((need + kExpValueStep - 1) / kExpValueStep * kExpValueStep);
}

}  // namespace

TExpToken::TExpToken() : value_(RoundToStep(kExpInitialValueSize), 0) {}

void TExpToken::Reset() {
  Text.clear();
  Kind = etkNone;
  Operator = eopNone;
  OptLevel = 0;
  OptFlag = 0;
  EstimatedCount = -1;
  EstimatedCost = -1;
  AndDepth = 0;
  ColumnName.clear();
  FieldNumber = 0;
  TableName.clear();
  SourceTable = nullptr;
  SubQuery = nullptr;
  IsNull = false;
  IsParameter = false;
  PartialLength = 0;
  CaseInsensitive = false;
  DataType = 0;
  SubType = 0;
  Size = 0;
  Scale = 0;
  FromString = false;
  SavedType = 0;
  SavedSubType = 0;
  SavedSize = 0;
  SavedScale = 0;
  Parent = nullptr;
  Left = nullptr;
  Right = nullptr;
  Third = nullptr;
  Args.clear();
  LeftOffset = RightOffset = ThirdOffset = ArgsOffset = 0;
  WritePos = ReadPos = 0;
  // assign keeps the old capacity, so shrink_to_fit is what asks for a grown buffer's memory back.
  value_.assign(RoundToStep(kExpInitialValueSize), 0);
  value_.shrink_to_fit();
}

void TExpToken::Assign(const TExpToken& source) {
  if (&source == this) return;
  Text = source.Text;
  Kind = source.Kind;
  Operator = source.Operator;
  OptLevel = source.OptLevel;
  OptFlag = source.OptFlag;
  EstimatedCount = source.EstimatedCount;
  EstimatedCost = source.EstimatedCost;
  AndDepth = source.AndDepth;
  ColumnName = source.ColumnName;
  FieldNumber = source.FieldNumber;
  TableName = source.TableName;
  SourceTable = source.SourceTable;
  SubQuery = source.SubQuery;
  IsNull = source.IsNull;
  IsParameter = source.IsParameter;
  PartialLength = source.PartialLength;
  CaseInsensitive = source.CaseInsensitive;
  DataType = source.DataType;
  SubType = source.SubType;
  Size = source.Size;
  Scale = source.Scale;
  FromString = source.FromString;
  SavedType = source.SavedType;
  SavedSubType = source.SavedSubType;
  SavedSize = source.SavedSize;
  SavedScale = source.SavedScale;
  Parent = source.Parent;
  Left = source.Left;
  Right = source.Right;
  // Only the argument pointers are copied; CopyNode replaces them right after Assign.
  Args = source.Args;
  value_ = source.value_;
}

void TExpToken::SetDataSize(int32_t n) {
  if (n < 0) n = 0;
  // An equal size returns before any resize. A smaller n only lowers Size and leaves the buffer's
  // length and bytes as they are.
  if (n == Size) return;
  // Growth rounds up to a step: from a 256-byte buffer, n = 300 resizes to 512, and the added
  // bytes are zero.
  if (static_cast<size_t>(n) > value_.size()) value_.resize(RoundToStep(n), 0);
  Size = n;
}

void TExpToken::SetArg(size_t i, TExpToken* node) {
  // Example: i = 3 on an empty list makes four entries, the first three nullptr.
  if (i >= Args.size()) Args.resize(i + 1, nullptr);
  Args[i] = node;
}

bool TExpToken::SameNode(const TExpToken& other) const {
  if (Kind != other.Kind || Operator != other.Operator) return false;
  if (!SameNameNoCase(ColumnName, other.ColumnName) || !SameNameNoCase(TableName, other.TableName))
    return false;
  if (IsParameter != other.IsParameter || PartialLength != other.PartialLength ||
      CaseInsensitive != other.CaseInsensitive || DataType != other.DataType || SubType != other.SubType ||
      Size != other.Size || Scale != other.Scale)
    return false;
  // Value bytes are compared only for constants. Size has already matched above, so both sides
  // compare the same count, and a Size of 0 compares nothing.
  if (Kind == etkConstant) {
    if (IsNull != other.IsNull) return false;
    if (Size > 0 && std::memcmp(value_.data(), other.value_.data(), static_cast<size_t>(Size)) != 0)
      return false;
  }
  return true;
}

void TExpToken::SetStringValue(std::string_view text) {
  // Size counts the terminator: "abc" sets 4.
  SetDataSize(static_cast<int32_t>(text.size() + 1));
  if (!text.empty()) std::memcpy(value_.data(), text.data(), text.size());
  // The terminator is written explicitly because a buffer reused at the same Size keeps its older
  // bytes.
  value_[text.size()] = 0;
}

std::string TExpToken::StringValue() const {
  // Reads at most Size bytes and never past the buffer, and a negative Size reads none. Without a
  // NUL inside the limit, all limit bytes are returned.
  const size_t limit = std::min(value_.size(), static_cast<size_t>(std::max(Size, 0)));
  const auto* begin = reinterpret_cast<const char*>(value_.data());
  const void* nul = std::memchr(begin, 0, limit);
  return std::string(begin, nul ? static_cast<const char*>(nul) - begin : limit);
}

void TExpToken::SetColumnName(std::string_view name) {
  ColumnName.assign(name.substr(0, std::min(name.size(), kExpMaxNameLength)));
}

void TExpToken::SetTableName(std::string_view name) {
  TableName.assign(name.substr(0, std::min(name.size(), kExpMaxNameLength)));
}

}  // namespace ostrel
