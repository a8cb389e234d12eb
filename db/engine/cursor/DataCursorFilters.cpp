// TDataCursor: the filter list, the visible, range and live sets, and
// record-by-record evaluation of filters.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "db/engine/cursor/CursorReadScope.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/Filter.h"
#include "db/engine/cursor/FilterOptimizer.h"
#include "db/engine/cursor/IndexScan.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/expr/ExpEvaluate.h"
#include "db/expr/ExpOptimize.h"
#include "db/expr/ExpTextFunctions.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpValidate.h"
#include "db/expr/ExpValues.h"
#include "db/expr/ExpressionParser.h"
#include "db/storage/DataFile.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/Record.h"

namespace ostrel {

namespace {

constexpr const char* kFilterContext = "filter expression";

// Sets a flag for a scope.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

// Gives a pinned record back on every path.
class TPinnedRecord {
 public:
  explicit TPinnedRecord(TDataCursor& cursor) : cursor_(cursor) {}
  ~TPinnedRecord() {
    if (record != nullptr) cursor_.ReleaseRecord(record);
  }
  TPinnedRecord(const TPinnedRecord&) = delete;
  TPinnedRecord& operator=(const TPinnedRecord&) = delete;
  TRecord* record = nullptr;

 private:
  TDataCursor& cursor_;
};

bool BindFilterColumnThunk(void* owner, TExpToken* node) {
  return static_cast<TDataCursor*>(owner)->BindFilterColumn(node);
}

void ColumnValueThunk(void* owner, const void* record, TExpToken* node) {
  static_cast<TDataCursor*>(owner)->ColumnValue(static_cast<const uint8_t*>(record), node);
}

bool IsComparison(const TExpToken* node) {
  return node != nullptr && node->Kind == etkBinary && node->Operator >= eopEqual &&
         node->Operator <= eopLessOrEqual;
}

// "5 < X" becomes "X > 5" wherever a condition stands (under NOT, AND, OR),
// so that the column comes first and an index can answer it. The mirrored
// comparison gives the same result for every record.
void OrientComparisons(TExpToken* node) {
  if (node == nullptr) return;
  if (IsComparison(node)) {
    if (!ContainsColumn(node->Left) && ContainsColumn(node->Right)) ReverseComparison(node);
    return;
  }
  if (node->Kind == etkUnary && node->Operator == eopNot) {
    OrientComparisons(node->Left);
  } else if (node->Kind == etkBinary && (node->Operator == eopAnd || node->Operator == eopOr)) {
    OrientComparisons(node->Left);
    OrientComparisons(node->Right);
  }
}

// Column nodes that name `from` as their source name `to` instead (a
// clone's copy of a filter tree).
void RebindSources(TExpToken* node, void* from, void* to) {
  if (node == nullptr) return;
  if (node->SourceTable == from) node->SourceTable = to;
  RebindSources(node->Left, from, to);
  RebindSources(node->Right, from, to);
  for (TExpToken* arg : node->Args) RebindSources(arg, from, to);
}

// A filter tree of comparisons between a numeric, date or time column and
// a constant of the column's type, under AND, OR and NOT, tested straight
// on the record image: evaluating the general tree costs a node from the
// pool per node and record. The rules are the evaluator's: "=" of two NULLs
// is TRUE and of one NULL FALSE ("<>" the opposite); an ordering with a NULL
// side is FALSE; NaN compares with nothing.
//
// Under language 0, where a character equals only itself, a text column's
// LIKE with a constant pattern and its leading-part comparison ("=" or "<>"
// over the first characters, case kept) are tested on the image's bytes
// too: LIKE of NULL is FALSE (NOT LIKE TRUE); the comparison treats NULL as
// "=" does.
class TRecordPredicate {
 public:
  // False when some part of the tree takes another shape. `languageId`:
  // the language the evaluator would compare texts under.
  bool Compile(TDataCursor& cursor, const TExpToken* node, uint16_t languageId) {
    nodes_.clear();
    bytewiseText_ = languageId == 0;
    return Add(cursor, node, 0) >= 0;
  }
  bool Test(const uint8_t* image) const {
    // A single comparison, the usual filter, goes straight to its test.
    const TNode& root = nodes_.front();
    return root.kind == kLeaf ? root.test(root, image) : Eval(0, image);
  }

 private:
  enum TKind : uint8_t { kLeaf, kAnd, kOr, kNot };
  struct TNode;
  using TLeafTest = bool (*)(const TNode&, const uint8_t*);
  struct TNode {
    TKind kind = kLeaf;
    int left = -1, right = -1;
    TExpOperator op = eopNone;
    uint16_t offset = 0;  // the field's NULL byte
    size_t at = 0;        // its value
    bool autoInc = false;
    bool constNull = false;
    bool ifNull = false;  // the result for a NULL field
    int64_t integer = 0;
    double real = 0;
    TLeafTest test = nullptr;  // the comparison for the field's type
    // Texts: the constant (pattern or compared text), the field's data size,
    // the characters a leading-part comparison looks at (0: all) and
    // whether the LIKE is negated.
    std::string text;
    size_t length = 0;
    size_t partial = 0;
    bool negate = false;
  };

  static std::string_view FieldText(const TNode& n, const uint8_t* image) {
    const auto* value = reinterpret_cast<const char*>(image + n.at);
    return {value, strnlen(value, n.length)};
  }

  static bool LikeTest(const TNode& n, const uint8_t* image) {
    if ((image[n.offset] & 1) == 0) return n.ifNull;
    return MatchLikePattern(0, 0, FieldText(n, image), n.text) != n.negate;
  }

  // A pattern of a literal head and then only "%" (the usual 'ab%'): the
  // head's bytes compared in place, where the value need not be measured
  // nor the pattern taken apart. The head holds no NUL and fits the field,
  // so bytes equal through its length are a value that starts with it.
  static bool PrefixLikeTest(const TNode& n, const uint8_t* image) {
    if ((image[n.offset] & 1) == 0) return n.ifNull;
    const uint8_t* value = image + n.at;
    const auto* head = reinterpret_cast<const uint8_t*>(n.text.data());
    const size_t size = n.text.size();
    for (size_t i = 0; i < size; ++i)
      if (value[i] != head[i]) return n.negate;
    return !n.negate;
  }

  static bool PartialTest(const TNode& n, const uint8_t* image) {
    const bool isNull = (image[n.offset] & 1) == 0;
    bool same = false;
    if (isNull || n.constNull) {
      same = isNull == n.constNull;
    } else {
      const std::string_view value = FieldText(n, image);
      const std::string_view constant = n.text;
      same = n.partial > 0 ? value.substr(0, n.partial) == constant.substr(0, n.partial) : value == constant;
    }
    return (n.op == eopEqual) == same;
  }

  // A string field of the table, for the text leaves; false otherwise.
  bool TextField(TDataCursor& cursor, const TExpToken* column, TNode& n) const {
    if (!bytewiseText_ || column == nullptr || column->Kind != etkColumn) return false;
    TFieldDesc desc;
    if (!cursor.GetTableFieldDescByNumber(column->FieldNumber, desc) || desc.Type() != fldString)
      return false;
    n.offset = desc.Offset();
    n.at = n.offset + 1u;
    n.length = std::min<size_t>(desc.DataSize(), kValueBufferSize);
    return true;
  }

  int AddLike(TDataCursor& cursor, const TExpToken* node, int index) {
    const TExpToken* pattern = node->GetArg(1);
    TNode n;
    if (node->ArgCount() != 2 || !TextField(cursor, node->GetArg(0), n) || pattern == nullptr ||
        pattern->Kind != etkConstant || pattern->IsNull || pattern->DataType != fldString)
      return -1;
    n.test = LikeTest;
    n.text = std::string(ExpText(*pattern));
    n.negate = node->Operator == eopNotLike;
    n.ifNull = n.negate;
    if (IsPrefixPattern(n.text, '%')) {
      const size_t head = n.text.find('%');
      if (head <= n.length && n.text.find_first_of(std::string_view("_\0", 2)) > head) {
        n.text.resize(head);
        n.test = PrefixLikeTest;
      }
    }
    nodes_[static_cast<size_t>(index)] = std::move(n);
    return index;
  }

  int AddPartial(TDataCursor& cursor, const TExpToken* node, int index) {
    const TExpToken* constant = node->Right;
    TNode n;
    if ((node->Operator != eopEqual && node->Operator != eopNotEqual) || node->CaseInsensitive ||
        !TextField(cursor, node->Left, n) || constant == nullptr || constant->Kind != etkConstant ||
        (!constant->IsNull && constant->DataType != fldString))
      return -1;
    n.test = PartialTest;
    n.op = node->Operator;
    n.constNull = constant->IsNull;
    if (!n.constNull) n.text = std::string(ExpText(*constant));
    n.partial = static_cast<size_t>(std::max<int32_t>(node->PartialLength, 0));
    nodes_[static_cast<size_t>(index)] = std::move(n);
    return index;
  }

  template <class T>
  static bool Holds(TExpOperator op, T a, T b) {
    switch (op) {
      case eopEqual:
        return a == b;
      case eopNotEqual:
        return a != b;
      case eopGreater:
        return a > b;
      case eopLess:
        return a < b;
      case eopGreaterOrEqual:
        return a >= b;
      default:
        return a <= b;
    }
  }

  // A field of type T against the constant: "=" of two NULLs is TRUE and of
  // one NULL FALSE ("<>" the opposite); an ordering with a NULL side is
  // FALSE (Compile takes no NULL constant for those); NaN compares with
  // nothing.
  template <class T>
  static bool LeafTest(const TNode& n, const uint8_t* image) {
    if (!n.autoInc && (image[n.offset] & 1) == 0) return n.ifNull;
    if (n.constNull) return n.op == eopNotEqual;
    const T value = LoadValue<T>(image + n.at);
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(value) || std::isnan(n.real)) return false;
      return Holds<double>(n.op, value, n.real);
    } else {
      return Holds<int64_t>(n.op, static_cast<int64_t>(value), n.integer);
    }
  }

  int Add(TDataCursor& cursor, const TExpToken* node, int depth) {
    if (node == nullptr || depth > kMaxExpTreeDepth) return -1;
    const int index = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
    if (node->Kind == etkUnary && node->Operator == eopNot) {
      nodes_[static_cast<size_t>(index)].kind = kNot;
      const int left = Add(cursor, node->Left, depth + 1);
      nodes_[static_cast<size_t>(index)].left = left;
      return left < 0 ? -1 : index;
    }
    if (node->Kind == etkBinary && (node->Operator == eopAnd || node->Operator == eopOr)) {
      nodes_[static_cast<size_t>(index)].kind = node->Operator == eopAnd ? kAnd : kOr;
      const int left = Add(cursor, node->Left, depth + 1);
      if (left < 0) return -1;
      const int right = Add(cursor, node->Right, depth + 1);
      nodes_[static_cast<size_t>(index)].left = left;
      nodes_[static_cast<size_t>(index)].right = right;
      return right < 0 ? -1 : index;
    }
    if (node->Kind == etkPredicate && (node->Operator == eopLike || node->Operator == eopNotLike))
      return AddLike(cursor, node, index);
    if (node->Kind == etkPartial) return AddPartial(cursor, node, index);
    if (!IsComparison(node) || node->Left == nullptr || node->Right == nullptr) return -1;
    const TExpToken* column = node->Left;
    const TExpToken* constant = node->Right;
    if (column->Kind != etkColumn || constant->Kind != etkConstant) return -1;
    TFieldDesc desc;
    if (!cursor.GetTableFieldDescByNumber(column->FieldNumber, desc)) return -1;
    TNode n;
    const TFieldTypeCode type = desc.Type();
    switch (type) {
      case fldSmallInt:
        n.test = LeafTest<int16_t>;
        break;
      case fldWord:
        n.test = LeafTest<uint16_t>;
        break;
      case fldLargeInt:
        n.test = LeafTest<int64_t>;
        break;
      case fldFloat:
      case fldTimeStamp:
        n.test = LeafTest<double>;
        break;
      case fldInteger:
      case fldDate:
      case fldTime:
        n.test = LeafTest<int32_t>;
        break;
      default:
        return -1;
    }
    n.op = node->Operator;
    n.offset = desc.Offset();
    n.autoInc = desc.IsAutoInc();
    n.at = n.autoInc ? static_cast<size_t>(TRecordImage::kAutoInc) : n.offset + 1u;
    n.constNull = constant->IsNull;
    if (n.constNull) {
      if (n.op != eopEqual && n.op != eopNotEqual) return -1;
      n.ifNull = n.op == eopEqual;
    } else {
      if (constant->DataType != type) return -1;
      Load(type, constant->Value(), n.integer, n.real);
      n.ifNull = n.op == eopNotEqual;
    }
    nodes_[static_cast<size_t>(index)] = n;
    return index;
  }

  static void Load(TFieldTypeCode type, const uint8_t* value, int64_t& integer, double& real) {
    switch (type) {
      case fldSmallInt:
        integer = LoadValue<int16_t>(value);
        break;
      case fldWord:
        integer = LoadValue<uint16_t>(value);
        break;
      case fldLargeInt:
        integer = LoadValue<int64_t>(value);
        break;
      case fldFloat:
      case fldTimeStamp:
        real = LoadValue<double>(value);
        break;
      default:
        integer = LoadValue<int32_t>(value);
        break;
    }
  }

  bool Eval(int i, const uint8_t* image) const {
    const TNode& n = nodes_[static_cast<size_t>(i)];
    switch (n.kind) {
      case kAnd:
        return Eval(n.left, image) && Eval(n.right, image);
      case kOr:
        return Eval(n.left, image) || Eval(n.right, image);
      case kNot:
        return !Eval(n.left, image);
      case kLeaf:
        break;
    }
    return n.test(n, image);
  }

  std::vector<TNode> nodes_;
  bool bytewiseText_ = false;
};

}  // namespace

// ---- the list ---------------------------------------------------------------------------------------

TFilter* TDataCursor::AddFilter(std::string_view text, const TFilterOptions& options,
                                TFilterCallback callback, void* userData, TExpToken* tree) {
  // A tree handed over belongs to the filter from here on, also on failure.
  TExpTreePtr given(options.OwnsTree ? tree : nullptr);
  if (sets_.Filters().size() >= kMaxCursorFilters) RaiseIfError(OSTREL_INTERNALLIMIT);
  TFilterOptions stored = options;
  std::unique_ptr<TFilter> filter;
  if (!text.empty() || tree != nullptr) {
    TExpTreePtr owned;
    if (!text.empty()) {
      if (text.size() > kMaxFilterTextLength)
        RaiseIfError(OSTREL_INVALIDFILTER, "filter expression is too long");
      TExpressionParser parser(this);
      parser.ErrorCode = OSTREL_INVALIDFILTER;
      parser.TableName = tableName_;
      parser.DatabaseName = GetDatabaseName();
      parser.ContextName = kFilterContext;
      parser.SetText(text);
      if (parser.NextToken() == ptcEnd) RaiseIfError(OSTREL_INVALIDFILTER, "filter expression is empty");
      TExpTreePtr parsed(parser.ParseExpression(pfFilter));
      // Text after a complete expression would be silently ignored.
      if (!parser.IsSymbol(ptcEnd)) parser.RaiseFound("End of filter expression expected, instead found '");
      ValidateExpTree(OSTREL_INVALIDFILTER, GetDatabaseName(), tableName_, false, true, BindFilterColumnThunk,
                      this, nullptr, parsed.get(), kFilterContext);
      if (parsed->DataType != fldBoolean) {
        RaiseIfError(OSTREL_INVALIDFILTER, "filter expression must be a boolean expression");
      }
      OrientComparisons(parsed.get());
      TExpEvalContext ctx;
      ctx.Owner = this;
      ctx.LanguageId = index_.LanguageId;
      ctx.SortId = index_.SortId;
      ctx.GetColumnValue = ColumnValueThunk;
      owned.reset(OptimizeExpTree(parsed.get(), ctx, options.NoPartialCompare, options.CaseInsensitive));
      stored.OwnsTree = true;
    } else {
      if (ExpTreeDepth(tree) > kMaxExpTreeDepth) {
        RaiseIfError(OSTREL_INVALIDFILTER, "filter expression is nested too deeply");
      }
      if (options.OwnsTree) owned.reset(given.release());
    }
    TExpToken* root = owned ? owned.get() : tree;
    filter = std::make_unique<TFilter>(*this, nullptr, nullptr, stored, root);
    (void)owned.release();  // the filter owns it now (when it owns trees)
  } else if (callback != nullptr) {
    filter = std::make_unique<TFilter>(*this, callback, userData, stored, nullptr);
  } else {
    RaiseIfError(OSTREL_INVALIDFILTER, "filter expression is invalid");
  }
  if (remote_) remote_->AddFilter(*filter);
  // Filters with AfterOthers stay at the end; the others go before them.
  auto place = sets_.Filters().end();
  if (!filter->Options().AfterOthers) {
    place = std::find_if(sets_.Filters().begin(), sets_.Filters().end(),
                         [](const TFilter* f) { return f->Options().AfterOthers; });
  }
  sets_.Filters().insert(place, filter.get());
  return filter.release();
}

void TDataCursor::DropFilter(TFilter* filter) {
  bool found = false;
  int32_t handle = 0;
  if (filter != nullptr) {
    const auto it = std::find(sets_.Filters().begin(), sets_.Filters().end(), filter);
    if (it != sets_.Filters().end()) {
      found = true;
      handle = filter->RemoteHandle();
      sets_.Filters().erase(it);
      delete filter;
    }
  } else {
    // A remote cursor asks the server all the same: its list may hold
    // filters this side never heard of.
    if (sets_.Filters().empty() && !remote_) {
      UpdateBitmapMode();
      return;
    }
    for (TFilter* f : sets_.Filters()) delete f;
    sets_.Filters().clear();
  }
  UpdateBitmapMode();
  if (filter != nullptr && !found) RaiseIfError(OSTREL_NOSUCHFILTER);
  if (!open_) return;
  // A remote cursor's position is the server's: its reply sets it.
  if (remote_) return remote_->DropFilter(handle);
  TLockedReadScope scope(*this);
  CombineFilters();
  Reposition();
}

void TDataCursor::ActivateFilter(TFilter* filter) {
  if (filter != nullptr) {
    if (std::find(sets_.Filters().begin(), sets_.Filters().end(), filter) == sets_.Filters().end()) {
      UpdateBitmapMode();
      RaiseIfError(OSTREL_NOSUCHFILTER);
    }
    filter->SetActive(true);
  } else {
    for (TFilter* f : sets_.Filters()) f->SetActive(true);
  }
  UpdateBitmapMode();
  if (!open_) return;
  if (remote_) return remote_->SetFilterActive(filter != nullptr ? filter->RemoteHandle() : 0, true);
  TLockedReadScope scope(*this);
  if (filter != nullptr) {
    BuildFilterBitmap(filter);
  } else {
    RebuildFilterBitmaps();
  }
  CombineFilters();
  Reposition();
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
  if (filter != nullptr) {
    if (std::find(sets_.Filters().begin(), sets_.Filters().end(), filter) == sets_.Filters().end()) {
      UpdateBitmapMode();
      RaiseIfError(OSTREL_NOSUCHFILTER);
    }
    filter->SetActive(false);
  } else {
    for (TFilter* f : sets_.Filters()) f->SetActive(false);
  }
  UpdateBitmapMode();
  if (!open_) return;
  if (remote_) return remote_->SetFilterActive(filter != nullptr ? filter->RemoteHandle() : 0, false);
  TLockedReadScope scope(*this);
  CombineFilters();
  Reposition();
}

void TDataCursor::ReplaceFilterExpression(TExpToken* tree, TFilter* filter) {
  if (tree == nullptr) return;
  TLockedReadScope scope(*this);
  if (std::find(sets_.Filters().begin(), sets_.Filters().end(), filter) == sets_.Filters().end() ||
      !filter->Active()) {
    RaiseIfError(OSTREL_NOSUCHFILTER);
  }
  filter->ReplaceTree(tree);
  BuildFilterBitmap(filter);
  CombineFilters();
  Reposition();
}

void TDataCursor::CopyFiltersTo(TDataCursor& clone) {
  for (const TFilter* f : sets_.Filters()) {
    TFilterOptions options = f->Options();
    TFilter* copy = nullptr;
    if (f->IsCallback()) {
      copy = clone.AddFilter({}, options, f->Callback(), f->UserData(), nullptr);
    } else {
      options.OwnsTree = true;
      TExpToken* tree = CopyExpTree(f->Tree());
      RebindSources(tree, this, &clone);
      copy = clone.AddFilter({}, options, nullptr, nullptr, tree);
    }
    if (f->Active()) clone.ActivateFilter(copy);
  }
}

void TDataCursor::CopyFilterListTo(TDataCursor& clone) const {
  for (const TFilter* f : sets_.Filters()) {
    TFilterOptions options = f->Options();
    options.OwnsTree = f->Tree() != nullptr;
    TExpToken* tree = f->Tree() != nullptr ? CopyExpTree(f->Tree()) : nullptr;
    auto copy = std::make_unique<TFilter>(clone, f->Callback(), f->UserData(), options, tree);
    copy->SetActive(f->Active());
    clone.sets_.Filters().push_back(copy.release());
  }
  clone.UpdateBitmapMode();
}

void TDataCursor::UpdateBitmapMode() {
  const bool anyActive = std::any_of(sets_.Filters().begin(), sets_.Filters().end(),
                                     [](const TFilter* f) { return f->Active(); });
  navigateByBitmap_ = anyActive || (open_ && IsNaturalOrder());
  if (!navigateByBitmap_) {
    // Unbuilt, but their memory stays with the cursor (and goes back to the
    // pool with it): a filter set and dropped again and again would
    // otherwise allocate and fault in a table's worth of bits each time.
    sets_.Visible().Empty();
    sets_.Range().Empty();
    sets_.Live().Empty();
  }
}

// ---- the sets ---------------------------------------------------------------------------------------

namespace {

// Sizes the visible set to the record slots and builds the range and live
// sets; false when there are no slots (every set then has size 0).
bool PrepareSets(TDataCursor& cursor, TIndexScan& scan, bool& restart) {
  const uint32_t slots = cursor.GetRecordSlotCount();
  cursor.VisibleSet().SetSize(static_cast<int32_t>(slots));
  if (slots == 0) {
    cursor.RangeSet().SetSize(0);
    cursor.LiveSet().SetSize(0);
    return false;
  }
  // The live set first: the walks of the range and of the filters hold
  // the records their entries name against it.
  scan.BuildLiveSet(restart);
  if (!restart) scan.BuildRangeSet(restart);
  return true;
}

// The filter's candidates (range AND live, and the earlier active filters
// for a filter that comes after the others), then its own pass.
void BuildOneFilter(TDataCursor& cursor, TFilter& filter, bool& restart) {
  TRecordsBitmap& bitmap = filter.Bitmap();
  // A unique key's equality needs no candidates: copying the live set (a
  // table's worth of words) would cost more than the seek.
  if (TFilterOptimizer(cursor).BuildKeyEqualityBitmap(filter, bitmap, cursor.VisibleSet().Size(), restart)) return;
  bitmap.Assign(cursor.LiveSet());
  if (cursor.RangeActive() && cursor.RangeSet().Size() > 0) bitmap.AndWith(cursor.RangeSet());
  if (filter.OptimizationLevel() != 2 && filter.Options().AfterOthers) {
    for (TFilter* other : cursor.Filters()) {
      if (other == &filter) break;
      if (other->Active()) bitmap.AndWith(other->Bitmap());
    }
  }
  filter.FilterBitmap(bitmap, restart);
}

}  // namespace

void TDataCursor::BuildFilterBitmap(TFilter* filter) {
  if (sets_.Building() || inRangeBounds_ || filter == nullptr || !filter->Active()) return;
  if (sets_.Visible().Size() == 0) {
    RebuildFilterBitmaps();
    return;
  }
  TFlagScope guard(sets_.BuildingFlag());
  // The scans read index pages and records: inside a read bracket, so the
  // lock a cache miss takes is given back (callers may hold none).
  TReadLockRelease release(*this);
  TIndexScan scan(*this);
  for (;;) {
    bool restart = false;
    if (!PrepareSets(*this, scan, restart)) return;
    if (!restart) BuildOneFilter(*this, *filter, restart);
    if (!restart) return;
  }
}

void TDataCursor::RebuildFilterBitmaps() {
  if (sets_.Building() || inRangeBounds_) return;
  TFlagScope guard(sets_.BuildingFlag());
  // Opening in natural order builds the live set here with no bracket of
  // its own around it: the lock a cache miss takes must be given back.
  TReadLockRelease release(*this);
  TIndexScan scan(*this);
  while (navigateByBitmap_) {
    bool restart = false;
    if (!PrepareSets(*this, scan, restart)) return;
    for (size_t i = 0; i < sets_.Filters().size() && !restart; ++i) {
      if (sets_.Filters()[i]->Active()) BuildOneFilter(*this, *sets_.Filters()[i], restart);
    }
    if (!restart) return;
  }
}

bool TDataCursor::RebuildFilterBitmapsOnly() {
  if (sets_.Building() || inRangeBounds_ || !navigateByBitmap_) return false;
  const uint32_t slots = GetRecordSlotCount();
  const bool ranged = rangeActive_ && !IsNaturalOrder();
  if (slots == 0 || slots > static_cast<uint32_t>(INT32_MAX)) return false;
  const auto size = static_cast<int32_t>(slots);
  if (sets_.Visible().Size() != size || sets_.Live().Size() != size || sets_.Range().Size() != (ranged ? size : 0))
    return false;
  {
    TFlagScope guard(sets_.BuildingFlag());
    TReadLockRelease release(*this);
    bool restart = false;
    for (size_t i = 0; i < sets_.Filters().size() && !restart; ++i) {
      if (sets_.Filters()[i]->Active()) BuildOneFilter(*this, *sets_.Filters()[i], restart);
    }
    if (restart) return false;
  }
  CombineFilters();
  return true;
}

void TDataCursor::CombineFilters() {
  // Which active filters hold records against key ranges, said again for
  // the filters as they stand now (one made inactive holds none), and the
  // one that does when it is alone.
  {
    TFilter* only = nullptr;
    size_t checked = 0;
    for (TFilter* f : std::as_const(sets_).Filters()) {
      if (!f->Active() || f->RangeChecks().empty()) continue;
      only = f;
      ++checked;
    }
    sets_.NoteRangeChecked(checked > 0, checked == 1 ? only : nullptr);
  }
  if (sets_.Building() || inRangeBounds_ || !navigateByBitmap_) return;
  if (sets_.Visible().Size() <= 0) {
    filteredCount_ = 0;
    return;
  }
  if (sets_.Live().Size() != sets_.Visible().Size() ||
      (rangeActive_ && sets_.Range().Size() != sets_.Visible().Size())) {
    // The sets were never built for this size: build them first.
    RebuildFilterBitmaps();
    if (sets_.Visible().Size() <= 0) {
      filteredCount_ = 0;
      return;
    }
  }
  // Each set is read once: the first AND is taken while copying the live
  // set, the last one counts the members in the same pass. (Combined at
  // every run of a statement: the operands are walked, not gathered.)
  const TRecordsBitmap* first = rangeActive_ && sets_.Range().Size() > 0 ? &sets_.Range() : nullptr;
  int32_t count = 0;
  for (TFilter* f : std::as_const(sets_).Filters()) {
    if (!f->Active()) continue;
    if (first == nullptr) {
      first = &f->Bitmap();
      continue;
    }
    if (first != &sets_.Visible()) {
      count = sets_.Visible().AssignAndCount(sets_.Live(), *first);
      first = &sets_.Visible();
    }
    count = sets_.Visible().AndWithCount(f->Bitmap());
  }
  if (first == nullptr) {
    sets_.Visible().Assign(sets_.Live());
    filteredCount_ = std::as_const(sets_).Filters().empty() && !rangeActive_ ? static_cast<int32_t>(GetTableRecordCount())
                                                              : sets_.Visible().CountSet();
    return;
  }
  if (first != &sets_.Visible()) count = sets_.Visible().AssignAndCount(sets_.Live(), *first);
  filteredCount_ = count;
}

void TDataCursor::RefreshRecordBits(uint32_t recordNumber, const uint8_t* image) {
  if (!navigateByBitmap_) return;
  const auto slots = static_cast<int32_t>(GetRecordSlotCount());
  if (slots <= 0) {
    sets_.Visible().SetSize(0);
    sets_.Range().SetSize(0);
    sets_.Live().SetSize(0);
    return;
  }
  if (sets_.Live().Size() != sets_.Visible().Size() || sets_.Visible().Size() == 0) {
    // Sets not built yet (or built for another table state): build them.
    RebuildFilterBitmaps();
    CombineFilters();
    return;
  }
  const auto r = static_cast<int32_t>(recordNumber);
  sets_.Visible().SetSize(slots);
  if (rangeActive_ && !IsNaturalOrder()) {
    sets_.Range().SetSize(slots);
    std::vector<uint8_t> key(kMaxKeySize, 0);
    BuildKey(image, key.data());
    if (CompareKeys(key.data(), lowerKey_.data(), index_.KeySize) >= 0 &&
        CompareKeys(key.data(), upperKey_.data(), index_.KeySize) <= 0) {
      sets_.Range().SetBit(r);
    } else {
      sets_.Range().ClearBit(r);
    }
  } else {
    sets_.Range().SetSize(0);
  }
  sets_.Live().SetSize(slots);
  sets_.Live().SetBit(r);
  bool visible = true;
  if (rangeActive_ && !IsNaturalOrder()) visible = sets_.Range().GetBit(r);
  for (TFilter* f : std::as_const(sets_).Filters()) {
    if (!f->Active()) continue;
    f->UpdateFilterRecord(recordNumber, image);
    visible = visible && f->Bitmap().GetBit(r);
  }
  // The one record's place in the visible set, without recombining.
  if (visible != sets_.Visible().GetBit(r)) {
    if (visible) {
      sets_.Visible().SetBit(r);
      ++filteredCount_;
    } else {
      sets_.Visible().ClearBit(r);
      --filteredCount_;
    }
  }
}

void TDataCursor::ClearRecordBits(uint32_t recordNumber) {
  if (!navigateByBitmap_ || sets_.Visible().Size() <= 0) return;
  const auto r = static_cast<int32_t>(recordNumber);
  if (rangeActive_) sets_.Range().ClearBit(r);
  sets_.Live().ClearBit(r);
  for (TFilter* f : std::as_const(sets_).Filters()) {
    if (f->Active()) f->ClearFilterRecord(recordNumber);
  }
  if (sets_.Visible().GetBit(r)) {
    sets_.Visible().ClearBit(r);
    --filteredCount_;
  }
}

// ---- record by record -------------------------------------------------------------------------------

void TDataCursor::EvaluateRecords(TRecordsBitmap& bitmap, const TExpToken* tree, bool& restart,
                                  TFilterCallback callback, void* userData, uint8_t mode, const TFilter* checked) {
  TDataFile& data = DataFileObject();
  const bool andMode = mode == kEvaluateAndMode;
  if (!andMode || (checked != nullptr && checked->RangeChecks().empty())) checked = nullptr;
  if (callback != nullptr) {
    // A callback sees the cached record itself (it may navigate or read
    // through the cursor meanwhile), pinned while it runs.
    const auto test = [&](int32_t r) {
      TPinnedRecord pin(*this);
      if (!data.GetRecord(this, static_cast<uint32_t>(r), true, false, true, pin.record)) {
        pin.record = nullptr;
        restart = true;
        return;
      }
      if (!andMode && pin.record->IsDeleted()) return;
      sets_.CountRecordReads(1);
      TestRecord(pin.record->GetImage(), static_cast<uint32_t>(r), callback, userData, tree, bitmap);
    };
    if (andMode) {
      int32_t r = 0;
      int32_t counter = 0;
      while (!restart && bitmap.FindNext(r, 1, counter)) test(r);
      return;
    }
    bitmap.SetAll();
    for (int32_t r = 1; r <= bitmap.Size() && !restart; ++r) test(r);
    return;
  }
  if (tree == nullptr) {
    if (!andMode) bitmap.SetAll();
    return;
  }

  // An expression only looks at the images: they are read in runs straight
  // into a buffer (cached and changed records taken from the cache), without
  // a cache slot or a pin per record. Candidates close together are read in
  // one transfer with the records between them; far apart ones one by one.
  TRecordPredicate predicate;
  const bool direct = predicate.Compile(*this, tree, index_.LanguageId);
  const size_t recordSize = std::max<size_t>(data.GetRecordSize(), 1);
  constexpr size_t kRunBytes = size_t{256} << 10;
  constexpr size_t kGapBytes = size_t{8} << 10;
  const auto runRecords = static_cast<int32_t>(std::max<size_t>(1, kRunBytes / recordSize));
  const auto gapRecords = static_cast<int32_t>(std::max<size_t>(1, kGapBytes / recordSize));
  // Grown to the longest run read: a few candidates far apart need a few
  // records' room, not the whole run's.
  std::vector<uint8_t> buffer;
  const int32_t size = bitmap.Size();
  if (!andMode) bitmap.SetAll();

  IStorageCursor* checker = this;
  int32_t next = 1;  // the first record not looked at yet
  while (!restart && next <= size) {
    // The run: from the next candidate on, as long as the candidates follow
    // closely and the run fits the buffer.
    int32_t first = next;
    int32_t last = 0;
    if (andMode) {
      int32_t counter = 0;
      first = next - 1;
      if (!bitmap.FindNext(first, 1, counter)) break;
      // Word by word: when the gap read through spans a word, only a
      // word's lowest member can open a gap; else member by member.
      last = first;
      const auto limit =
          static_cast<int32_t>(std::min<int64_t>(size, static_cast<int64_t>(first) + runRecords - 1));
      for (int32_t w = first >> 5;; ++w) {
        const int32_t base = w * 32 + 1;  // the record of bit 0
        if (base > limit) break;
        uint32_t bits = bitmap.Word(w);
        if (first >= base) bits &= first - base >= 31 ? 0u : ~0u << (first - base + 1);
        if (limit < base + 31) bits &= ~0u >> (base + 31 - limit);
        bool gap = false;
        if (gapRecords >= 32 && bits != 0) {
          gap = base + std::countr_zero(bits) - last > gapRecords;
          if (!gap) last = base + 31 - std::countl_zero(bits);
        } else {
          for (; bits != 0 && !gap; bits &= bits - 1) {
            const int32_t r = base + std::countr_zero(bits);
            gap = r - last > gapRecords;
            if (!gap) last = r;
          }
        }
        if (gap || base + 31 - last > gapRecords) break;
      }
    } else {
      last = static_cast<int32_t>(std::min<int64_t>(size, static_cast<int64_t>(first) + runRecords - 1));
    }
    const size_t bytes = static_cast<size_t>(last - first + 1) * recordSize;
    if (buffer.size() < bytes) buffer.resize(bytes);
    if (!data.ReadRecordImages(checker, static_cast<uint32_t>(first), static_cast<uint32_t>(last - first + 1),
                               buffer.data())) {
      restart = true;
      return;
    }
    // Once this cursor holds the table's read lock no other process can
    // change the table: the change check of further reads finds nothing.
    if (HoldsReadLock()) checker = nullptr;
    // The candidates a bitmap word at a time; the failing ones leave the
    // bitmap together.
    uint64_t reads = 0;
    const int32_t lastWord = (last - 1) / 32;
    for (int32_t w = (first - 1) / 32; w <= lastWord; ++w) {
      uint32_t bits = andMode ? bitmap.Word(w) : ~0u;
      const int32_t base = w * 32 + 1;  // the record of bit 0
      if (first > base) bits &= ~0u << (first - base);
      if (last < base + 31) bits &= ~0u >> (base + 31 - last);
      uint32_t failing = 0;
      while (bits != 0) {
        const int bit = std::countr_zero(bits);
        bits &= bits - 1;
        const int32_t m = base + bit;
        const uint8_t* image = buffer.data() + static_cast<size_t>(m - first) * recordSize;
        if (!andMode && image[TRecordImage::kDeletedFlag] != 0) continue;
        ++reads;
        if (checked != nullptr) {
          if (const std::string* index = RangeMisfitOf(*checked, image)) {
            // Passed by an entry within a range its key lies outside of:
            // damage, unless another user's change came between the pages
            // and this read (the read lock finds it, and the build starts
            // again).
            const std::string name = *index;
            if (!HoldsReadLock() && LockTableForRead()) {
              restart = true;
              return;
            }
            RaiseIndexError(OSTREL_INDEXCORRUPT, name);
          }
        }
        if (direct) {
          if (!predicate.Test(image)) failing |= 1u << bit;
        } else {
          TestRecord(image, static_cast<uint32_t>(m), nullptr, nullptr, tree, bitmap);
        }
      }
      if (failing != 0) bitmap.AndWord(w, ~failing);
    }
    sets_.CountRecordReads(reads);
    next = last + 1;
  }
}

void TDataCursor::TestRecord(const uint8_t* image, uint32_t recordNumber, TFilterCallback callback,
                             void* userData, const TExpToken* tree, TRecordsBitmap& bitmap) {
  const auto r = static_cast<int32_t>(recordNumber);
  if (callback != nullptr) {
    if (!callback(userData, *this, image, recordNumber)) bitmap.ClearBit(r);
    return;
  }
  if (tree == nullptr) return;
  TExpEvalContext ctx;
  ctx.Record = image;
  ctx.Owner = this;
  ctx.LanguageId = index_.LanguageId;
  ctx.SortId = index_.SortId;
  ctx.GetColumnValue = ColumnValueThunk;
  TExpToken* result = EvaluateExpTree(tree, ctx);
  const bool passes = LoadValue<uint16_t>(result->Value()) != 0;
  ReleaseExpToken(result);
  if (!passes) bitmap.ClearBit(r);
}

bool TDataCursor::ColumnValue(const uint8_t* image, TExpToken* node) {
  if (node->SourceTable == nullptr) node->SourceTable = this;
  node->IsNull = true;
  TFieldDesc desc;
  if (!GetTableFieldDescByNumber(node->FieldNumber, desc))
    RaiseFieldError(OSTREL_OUTOFRANGE, node->ColumnName);
  bool isNull = true;
  if (desc.Type() == fldBlob) {
    uint8_t reference[kValueBufferSize] = {};
    ReadFieldValue(desc, image, isNull, reference);
    if (isNull) return true;
    // Opening a blob writes its handle into the record: work on a copy.
    std::vector<uint8_t> scratch(image, image + GetRecordSize());
    const uint16_t field = desc.FieldNumber();
    uint32_t size = 0;
    RaiseIfError(OpenBlob(field, scratch.data(), false, size, false, true, 1));
    struct TBlobClose {
      TDataCursor& cursor;
      uint16_t field;
      uint8_t* record;
      ~TBlobClose() { cursor.FreeBlob(field, record, false, true); }
    } close{*this, field, scratch.data()};
    const bool memo = desc.SubType() == fsubMemo;
    node->SetDataSize(static_cast<int32_t>(size + (memo ? 1 : 0)));
    std::memset(node->Value(), 0, static_cast<size_t>(node->ValueCapacity()));
    uint32_t count = 0;
    const uint16_t status = GetBlob(field, scratch.data(), true, count, size, node->Value(), 0);
    if (status != OSTREL_ENDOFBLOB) RaiseIfError(status);
    node->IsNull = false;
    return true;
  }
  node->SetDataSize(std::max<int32_t>(desc.DataSize(), 1));
  ReadFieldValue(desc, image, isNull, node->Value());
  if (desc.Type() == fldString) {
    const char* text = reinterpret_cast<const char*>(node->Value());
    node->Size = static_cast<int32_t>(strnlen(text, static_cast<size_t>(desc.DataSize()))) + 1;
  }
  node->IsNull = isNull;
  return true;
}

bool TDataCursor::BindFilterColumn(TExpToken* node) {
  TFieldDesc desc;
  if (!GetTableFieldDescByName(node->ColumnName, desc)) return false;
  node->FieldNumber = desc.FieldNumber();
  node->TableName.clear();
  node->DataType = desc.Type();
  node->SubType = desc.SubType();
  node->Size = desc.DataSize();
  node->Scale = desc.DataDecimals();
  node->SourceTable = this;
  return true;
}

}  // namespace ostrel
