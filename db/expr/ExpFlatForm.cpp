#include "db/expr/ExpFlatForm.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"

namespace ostrel {
namespace {

// ---- writing ----------------------------------------------------------------

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

class TFieldWriter {
 public:
  explicit TFieldWriter(uint8_t* at) : p_(at) {}
  void Bytes(const void* data, size_t n) {
    PutU32(p_, static_cast<uint32_t>(n));
    if (n > 0) std::memcpy(p_ + 4, data, n);
    p_ += 4 + n;
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    Bytes(b, 2);
  }
  void I32(int32_t v) {
    uint8_t b[4];
    PutU32(b, static_cast<uint32_t>(v));
    Bytes(b, 4);
  }
  uint8_t* Here() { return p_; }

 private:
  uint8_t* p_;
};

int32_t ValueBytes(const TExpToken& node) {
  return std::max<int32_t>(node.Size, 0);
}

size_t NodeSize(const TExpToken& node, bool linked) {
  return static_cast<size_t>(linked ? kFlatLinkedNodeFixedSize : kFlatNodeFixedSize) + node.Text.size() +
         node.ColumnName.size() + static_cast<size_t>(ValueBytes(node));
}

struct TWriteFrame {
  const TExpToken* node;
  size_t pos;
  int stage = 0;
  size_t nextArg = 0;
  int32_t leftOffset = 0;
  int32_t rightOffset = 0;
  int32_t thirdOffset = 0;
  int32_t argsOffset = 0;
  int32_t argCount = 0;
};

void WriteNode(const TWriteFrame& f, bool linked, std::vector<uint8_t>& buffer) {
  const TExpToken& n = *f.node;
  TFieldWriter w(buffer.data() + f.pos);
  w.Bytes(n.Text.data(), n.Text.size());
  w.U8(n.Kind);
  w.U8(n.Operator);
  w.U8(n.OptLevel);
  w.Bytes(n.ColumnName.data(), n.ColumnName.size());
  w.U16(n.FieldNumber);
  w.I32(ValueBytes(n));
  // The value field is always Size bytes; a buffer shorter than that (which
  // SetDataSize never leaves) is padded with zeros.
  const size_t size = static_cast<size_t>(ValueBytes(n));
  const size_t have = std::min(size, static_cast<size_t>(n.ValueCapacity()));
  PutU32(w.Here(), static_cast<uint32_t>(size));
  std::memcpy(w.Here() + 4, n.Value(), have);
  std::memset(w.Here() + 4 + have, 0, size - have);
  w = TFieldWriter(w.Here() + 4 + size);
  w.U8(n.IsNull ? 1 : 0);
  w.I32(n.PartialLength);
  w.U8(n.CaseInsensitive ? 1 : 0);
  w.U8(n.DataType);
  w.U8(n.SubType);
  w.U8(n.Scale);
  w.I32(f.leftOffset);
  w.I32(f.rightOffset);
  if (linked) {
    w.I32(f.thirdOffset);
  } else {
    w.I32(f.argCount);
    w.I32(f.argsOffset);
  }
}

int32_t SaveTree(const TExpToken* root, std::vector<uint8_t>& buffer, bool linked) {
  buffer.clear();
  if (root == nullptr) return 0;
  // Iterative depth-first write: each node's bytes are reserved first so its
  // children follow it, and filled in once all child offsets are known.
  std::vector<TWriteFrame> stack;
  auto begin = [&](const TExpToken* node) -> int32_t {
    const size_t pos = buffer.size();
    const size_t need = pos + NodeSize(*node, linked);
    if (need > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      ReportEngineError(OSTREL_INVALIDFILTER, {.Text = "Expression too large to send"});
    buffer.resize(need);
    stack.push_back(TWriteFrame{node, pos});
    return static_cast<int32_t>(pos);
  };
  begin(root);
  while (!stack.empty()) {
    const size_t top = stack.size() - 1;
    const TExpToken* node = stack[top].node;
    switch (stack[top].stage) {
      case 0:
        stack[top].stage = 1;
        if (node->Left != nullptr) {
          const int32_t at = begin(node->Left);
          stack[top].leftOffset = at;
        }
        break;
      case 1:
        stack[top].stage = 2;
        if (node->Right != nullptr) {
          const int32_t at = begin(node->Right);
          stack[top].rightOffset = at;
        }
        break;
      case 2:
        if (linked) {
          stack[top].stage = 3;
          if (node->Third != nullptr) {
            const int32_t at = begin(node->Third);
            stack[top].thirdOffset = at;
          }
          break;
        }
        while (stack[top].nextArg < node->Args.size() && node->Args[stack[top].nextArg] == nullptr)
          ++stack[top].nextArg;
        if (stack[top].nextArg < node->Args.size()) {
          const TExpToken* arg = node->Args[stack[top].nextArg++];
          const int32_t at = begin(arg);
          if (stack[top].argCount++ == 0) stack[top].argsOffset = at;
        } else {
          stack[top].stage = 3;
        }
        break;
      default:
        WriteNode(stack[top], linked, buffer);
        stack.pop_back();
        break;
    }
  }
  return static_cast<int32_t>(buffer.size());
}

// ---- reading ----------------------------------------------------------------

class TFlatReader {
 public:
  TFlatReader(const uint8_t* data, size_t length, TEngineErrorCode code, bool linked)
      : data_(data), length_(length), code_(code), linked_(linked) {}

  TExpToken* ReadTree(int depth) {
    if (depth > kMaxExpTreeDepth) Fail();
    TExpTreePtr node(NewExpToken());
    TExpToken& n = *node;
    n.ReadPos = static_cast<int32_t>(pos_);
    size_t len = FieldLength();
    n.Text.assign(reinterpret_cast<const char*>(data_ + pos_), len);
    pos_ += len;
    n.Kind = static_cast<TExpTokenKind>(U8());
    n.Operator = static_cast<TExpOperator>(U8());
    n.OptLevel = U8();
    len = FieldLength();
    if (len > kExpMaxNameLength) Fail();
    n.ColumnName.assign(reinterpret_cast<const char*>(data_ + pos_), len);
    pos_ += len;
    n.FieldNumber = static_cast<uint16_t>(Fixed(2));
    const int32_t size = static_cast<int32_t>(Fixed(4));
    if (size < 0) Fail();
    len = FieldLength();
    if (len != static_cast<size_t>(size)) Fail();
    n.SetDataSize(size);
    if (len > 0) std::memcpy(n.Value(), data_ + pos_, len);
    pos_ += len;
    n.IsNull = U8() != 0;
    n.PartialLength = static_cast<int32_t>(Fixed(4));
    n.CaseInsensitive = U8() != 0;
    n.DataType = U8();
    n.SubType = U8();
    n.Scale = U8();
    n.LeftOffset = static_cast<int32_t>(Fixed(4));
    n.RightOffset = static_cast<int32_t>(Fixed(4));
    int32_t argCount = 0;
    if (linked_) {
      n.ThirdOffset = static_cast<int32_t>(Fixed(4));
    } else {
      argCount = static_cast<int32_t>(Fixed(4));
      n.ArgsOffset = static_cast<int32_t>(Fixed(4));
    }
    if (argCount < 0) Fail();
    if (n.LeftOffset != 0) n.Left = ReadTree(depth + 1);
    if (n.RightOffset != 0) n.Right = ReadTree(depth + 1);
    if (n.ThirdOffset != 0) n.Third = ReadTree(depth + 1);
    if (n.ArgsOffset != 0 && argCount > 0) {
      // Every argument needs at least a node's fixed bytes: a count the rest
      // of the buffer cannot hold is refused before anything is allocated.
      if (static_cast<size_t>(argCount) > (length_ - pos_) / kFlatNodeFixedSize) Fail();
      n.Args.assign(static_cast<size_t>(argCount), nullptr);
      for (auto& arg : n.Args) arg = ReadTree(depth + 1);
    } else if (argCount > 0) {
      Fail();  // arguments announced but not written
    }
    return node.release();
  }

  size_t Position() const { return pos_; }

 private:
  [[noreturn]] void Fail() { ReportEngineError(code_, {.Text = "Invalid or truncated expression data"}); }

  size_t FieldLength() {
    if (length_ - pos_ < 4) Fail();
    const uint8_t* p = data_ + pos_;
    const uint32_t len = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    pos_ += 4;
    if (len > length_ - pos_) Fail();
    return len;
  }

  uint32_t Fixed(size_t width) {
    if (FieldLength() != width) Fail();
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += width;
    return v;
  }

  uint8_t U8() { return static_cast<uint8_t>(Fixed(1)); }

  const uint8_t* data_;
  size_t length_;
  size_t pos_ = 0;
  TEngineErrorCode code_;
  bool linked_;
};

int32_t LoadTree(const uint8_t* buffer, size_t length, TExpToken*& node, TEngineErrorCode code, bool linked) {
  if (buffer == nullptr) return 0;
  TFlatReader reader(buffer, length, code, linked);
  node = reader.ReadTree(1);
  return static_cast<int32_t>(reader.Position());
}

// ---- linking ------------------------------------------------------------------

[[noreturn]] void ReportTooDeep() {
  ReportEngineError(OSTREL_INVALIDFILTER, {.Text = "Expression nesting deeper than " +
                                                   std::to_string(kMaxExpTreeDepth) + " levels"});
}

// Puts value on host's right link; a subtree already there is freed (and
// counted as lost). With no host the value stays in the argument list and is
// freed with the leftovers.
void ChainRight(TExpToken* host, TExpToken* value, bool& lost) {
  if (host == nullptr) return;
  if (host->Right != value && host->Right != nullptr) {
    FreeExpTree(host->Right);
    lost = true;
  }
  host->Right = value;
}

// How a function or predicate carries its arguments in the linked shape.
enum class TLinkShape {
  Unchanged,   // COALESCE, IFNULL, TEXTSEARCH, TEXTOCCURS, LASTAUTOINC, IDENT_CURRENT, others
  One,         // left = argument 0 (rewritten)
  Chained,     // left = argument 0 (rewritten), right = argument 1, right's right = argument 2
  Replace,     // left = argument 2 (rewritten), right = argument 0, right's right = argument 1
  SecondFirst, // left = argument 1 (rewritten), right = argument 0
  Three,       // left, right, third = arguments 0, 1, 2, each rewritten
  Pair,        // left = argument 0 (rewritten), right = argument 1
  List,        // left = argument 0 (rewritten), the values chained on right links
};

TLinkShape LinkShapeOf(const TExpToken& node) {
  switch (node.Operator) {
    case eopSum:
    case eopRunSum:
    case eopCount:
    case eopMin:
    case eopMax:
    case eopAvg:
    case eopUpper:
    case eopLower:
    case eopLength:
    case eopAbs:
    case eopExtractYear:
    case eopExtractMonth:
    case eopExtractWeek:
    case eopExtractDay:
    case eopExtractDayOfWeek:
    case eopExtractDayOfYear:
    case eopExtractHour:
    case eopExtractMinute:
    case eopExtractSecond:
      return TLinkShape::One;
    case eopSubstring:
    case eopBetween:
    case eopNotBetween:
    case eopCast:
      return TLinkShape::Chained;
    case eopReplace:
      return TLinkShape::Replace;
    case eopPos:
    case eopOccurs:
    case eopTrimLeading:
    case eopTrimTrailing:
    case eopTrimBoth:
      return TLinkShape::SecondFirst;
    case eopIf:
      return TLinkShape::Three;
    case eopRound:
    case eopLike:
    case eopNotLike:
    case eopInSelect:
    case eopNotInSelect:
      return TLinkShape::Pair;
    case eopIn:
    case eopNotIn:
      return TLinkShape::List;
    default:
      return TLinkShape::Unchanged;
  }
}

// Walks a unary or binary node's operands with `walk`; true for a function
// or predicate, whose arguments the caller moves itself.
template <class TWalk>
bool TakesArguments(TExpToken* node, const TWalk& walk) {
  switch (node->Kind) {
    case etkUnary:
      walk(node->Left);
      return false;
    case etkBinary:
      walk(node->Left);
      walk(node->Right);
      return false;
    case etkFunction:
    case etkPredicate:
      return true;
    default:
      return false;
  }
}

void Link(TExpToken* node, int depth, bool& lost) {
  if (node == nullptr) return;
  if (depth > kMaxExpTreeDepth) ReportTooDeep();
  const auto arg = [node](size_t i) { return node->GetArg(i); };
  if (!TakesArguments(node, [&](TExpToken* operand) { Link(operand, depth + 1, lost); })) return;
  switch (LinkShapeOf(*node)) {
    case TLinkShape::One:
      node->Left = arg(0);
      Link(node->Left, depth + 1, lost);
      break;
    case TLinkShape::Chained:
      node->Left = arg(0);
      Link(node->Left, depth + 1, lost);
      node->Right = arg(1);
      if (arg(2) != nullptr) ChainRight(node->Right, arg(2), lost);
      break;
    case TLinkShape::Replace:
      node->Left = arg(2);
      Link(node->Left, depth + 1, lost);
      node->Right = arg(0);
      if (arg(1) != nullptr) ChainRight(node->Right, arg(1), lost);
      break;
    case TLinkShape::SecondFirst:
      node->Left = arg(1);
      Link(node->Left, depth + 1, lost);
      node->Right = arg(0);
      break;
    case TLinkShape::Three:
      node->Left = arg(0);
      node->Right = arg(1);
      node->Third = arg(2);
      Link(node->Left, depth + 1, lost);
      Link(node->Right, depth + 1, lost);
      Link(node->Third, depth + 1, lost);
      break;
    case TLinkShape::Pair:
      node->Left = arg(0);
      Link(node->Left, depth + 1, lost);
      node->Right = arg(1);
      break;
    case TLinkShape::List: {
      node->Left = arg(0);
      Link(node->Left, depth + 1, lost);
      TExpToken* host = node;
      for (size_t i = 1; i < node->Args.size(); ++i) {
        TExpToken* value = node->Args[i];
        if (value == nullptr) continue;
        ChainRight(host, value, lost);
        host = value;
      }
      break;
    }
    case TLinkShape::Unchanged:
      return;
  }
  // Any argument that found no place (more than the shape takes) is freed.
  for (TExpToken*& a : node->Args) {
    if (a != nullptr && a != node->Left && a != node->Right && a != node->Third) {
      bool chained = false;
      for (const TExpToken* r = node->Right; r != nullptr && !chained; r = r->Right) chained = (r == a);
      if (!chained) {
        FreeExpTree(a);
        lost = true;
      }
    }
    a = nullptr;
  }
  node->Args.clear();
}

// ---- unlinking -----------------------------------------------------------------

TExpToken* Take(TExpToken*& link) {
  TExpToken* taken = link;
  link = nullptr;
  return taken;
}

// Whether a value of a chain carries the next value on its right link: a
// binary node's right link is its own operand, so it ends the chain (the
// client never chains onto one).
bool CarriesChain(const TExpToken* host) {
  return host != nullptr && host->Kind != etkBinary;
}

void Unlink(TExpToken* node, int depth, TEngineErrorCode code) {
  if (node == nullptr) return;
  if (depth > kMaxExpTreeDepth) {
    ReportEngineError(code, {.Text = "Invalid or truncated expression data"});
  }
  if (!TakesArguments(node, [&](TExpToken* operand) { Unlink(operand, depth + 1, code); })) return;
  if (!node->Args.empty()) return;  // the linked layout carries no lists: already unlinked
  std::vector<TExpToken*> args;
  // Every node taken out of a link is owned here until it lands in the
  // node's arguments: a refusal part-way (a deeper tree, a gap) hands what
  // was taken to the node, so the caller's free of the tree reaches it.
  std::vector<TExpToken*> taken;
  struct TKeep {
    TExpToken* node;
    std::vector<TExpToken*>& taken;
    ~TKeep() {
      for (TExpToken* t : taken) node->Args.push_back(t);
    }
  } keep{node, taken};
  const auto own = [&](TExpToken*& link) {
    TExpToken* a = Take(link);
    if (a != nullptr) taken.push_back(a);
    return a;
  };
  // The argument that was rewritten, unlinked in its turn.
  const auto rewritten = [&](TExpToken*& link) {
    TExpToken* a = own(link);
    Unlink(a, depth + 1, code);
    return a;
  };
  const auto chained = [&](TExpToken* host) { return CarriesChain(host) ? own(host->Right) : nullptr; };
  switch (LinkShapeOf(*node)) {
    case TLinkShape::One:
      args = {rewritten(node->Left)};
      break;
    case TLinkShape::Chained: {
      TExpToken* first = rewritten(node->Left);
      TExpToken* second = own(node->Right);
      args = {first, second, chained(second)};
      break;
    }
    case TLinkShape::Replace: {
      TExpToken* third = rewritten(node->Left);
      TExpToken* first = own(node->Right);
      TExpToken* second = chained(first);
      args = {first, second, third};
      break;
    }
    case TLinkShape::SecondFirst: {
      TExpToken* second = rewritten(node->Left);
      args = {own(node->Right), second};
      break;
    }
    case TLinkShape::Three: {
      TExpToken* first = rewritten(node->Left);
      TExpToken* second = rewritten(node->Right);
      args = {first, second, rewritten(node->Third)};
      break;
    }
    case TLinkShape::Pair: {
      TExpToken* first = rewritten(node->Left);
      args = {first, own(node->Right)};
      break;
    }
    case TLinkShape::List: {
      args = {rewritten(node->Left)};
      // The values hang one on the other's right link, the first on the node's.
      TExpToken* value = own(node->Right);
      while (value != nullptr) {
        args.push_back(value);
        value = chained(value);
      }
      break;
    }
    case TLinkShape::Unchanged:
      return;
  }
  // Optional arguments at the end may be absent; a gap before a given one
  // is no tree the client could have written.
  while (!args.empty() && args.back() == nullptr) args.pop_back();
  taken.clear();
  node->Args = std::move(args);
  for (const TExpToken* a : node->Args) {
    if (a == nullptr) ReportEngineError(code, {.Text = "Invalid or truncated expression data"});
  }
}

}  // namespace

int32_t SaveExpTree(const TExpToken* node, std::vector<uint8_t>& buffer) {
  return SaveTree(node, buffer, false);
}

int32_t SaveExpTreeLinked(const TExpToken* node, std::vector<uint8_t>& buffer) {
  return SaveTree(node, buffer, true);
}

bool LinkExpTreeArgs(TExpToken* node) {
  bool lost = false;
  Link(node, 1, lost);
  // Argument lists left in place (COALESCE and the like, or any argument
  // that was not rewritten) are not written in the linked layout.
  std::vector<const TExpToken*> pending = {node};
  while (!pending.empty() && !lost) {
    const TExpToken* n = pending.back();
    pending.pop_back();
    if (n == nullptr) continue;
    for (const TExpToken* a : n->Args) lost = lost || a != nullptr;
    pending.insert(pending.end(), {n->Left, n->Right, n->Third});
  }
  return !lost;
}

void UnlinkExpTreeArgs(TExpToken* node, TEngineErrorCode code) {
  Unlink(node, 1, code);
}

int32_t LoadExpTree(const uint8_t* buffer, size_t length, TExpToken*& node, TEngineErrorCode code) {
  return LoadTree(buffer, length, node, code, false);
}

int32_t LoadExpTreeLinked(const uint8_t* buffer, size_t length, TExpToken*& node, TEngineErrorCode code) {
  return LoadTree(buffer, length, node, code, true);
}

}  // namespace ostrel
