/*
 * Builds the working copy of a checked tree that is evaluated record after record. OptimizeExpTree
 * starts TOptimizer::Copy at the root. Copy duplicates each node and hands comparisons, LIKE
 * predicates and IN or BETWEEN predicates to their own builders. Those builders copy operands that
 * refer to columns and replace the other operands with values evaluated once. Comparison and Like
 * may then turn the new node into a partial comparison, cutting a trailing wildcard run from the
 * constant's text. One optimizer's context and two flags serve every step of a single copy.
 */
#include "db/expr/ExpOptimize.h"

#include "db/expr/ExpTextFunctions.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpTypeRules.h"
#include "db/expr/ExpValues.h"
#include "db/storage/FieldTypes.h"

namespace ostrel {
namespace {

// UPPER or LOWER of one column, compared with a call of the same function.
bool SameCaseCall(const TExpToken* value, const TExpToken* other) {
  // Needs both sides to call the same function; the column is checked only on the left side.
  return IsCaseFunctionOfColumn(value) && other != nullptr && other->Kind == etkFunction &&
         other->Operator == value->Operator;
}

bool IsStringConstant(const TExpToken* node) {
  return node->Kind == etkConstant && node->DataType == fldString;
}

// Removes the run of `wildcard` at the end of a string constant's text and
// returns the length of what is left.
int32_t CutTrailing(TExpToken* constant, char wildcard) {
  std::string text(ExpText(*constant));
  while (!text.empty() && text.back() == wildcard) text.pop_back();
  SetExpText(*constant, text);
  return static_cast<int32_t>(text.size());
}

class TOptimizer {
 public:
  TOptimizer(const TExpEvalContext& ctx, bool wholeValue, bool caseInsensitive)
      : c_(ctx), whole_(wholeValue), ci_(caseInsensitive) {}

  TExpToken* Copy(const TExpToken* node, TExpToken* parent) {
    if (node == nullptr) return nullptr;
    // The copy is held here and released only once its children are attached.
    TExpTreePtr copy(NewExpToken());
    copy->Assign(*node);
    copy->Parent = parent;
    copy->Left = copy->Right = copy->Third = nullptr;
    // Sized like the source so that null argument slots keep their positions.
    copy->Args.assign(node->Args.size(), nullptr);
    if (node->Kind == etkBinary && IsComparisonOp(node->Operator)) {
      Comparison(node, copy.get());
    } else if (node->Kind == etkPredicate && (node->Operator == eopLike || node->Operator == eopNotLike)) {
      Like(node, copy.get());
    } else if (node->Kind == etkPredicate &&
               (node->Operator == eopIn || node->Operator == eopNotIn || node->Operator == eopBetween ||
                node->Operator == eopNotBetween)) {
      ValueList(node, copy.get());
    } else if (node->Kind == etkFunction) {
      for (size_t i = 0; i < node->Args.size(); ++i) {
        const TExpToken* arg = node->Args[i];
        if (arg == nullptr) continue;
        // A function argument without columns is evaluated in its own type, not converted to a
        // model's type.
        copy->Args[i] = ContainsColumn(arg) ? Copy(arg, copy.get()) : Constant(arg, copy.get());
      }
    } else {
      copy->Left = Copy(node->Left, copy.get());
      copy->Right = Copy(node->Right, copy.get());
      for (size_t i = 0; i < node->Args.size(); ++i) copy->Args[i] = Copy(node->Args[i], copy.get());
    }
    return copy.release();
  }

 private:
  const TExpEvalContext& c_;
  const bool whole_;
  const bool ci_;

  TExpToken* Constant(const TExpToken* node, TExpToken* parent) {
    // Evaluated with no current record, since the node refers to no column.
    TExpEvalContext noRecord = c_;
    noRecord.Record = nullptr;
    TExpToken* value = EvaluateExpTree(node, noRecord);
    value->Parent = parent;
    return value;
  }

  // An operand compared with `model`: copied when it refers to columns,
  // otherwise evaluated now and converted to the model's type.
  TExpToken* Operand(const TExpToken* model, const TExpToken* node, TExpToken* parent) {
    if (node == nullptr) return nullptr;
    if (ContainsColumn(node)) return Copy(node, parent);
    TExpToken* value = EvaluateConstantAs(model, node, c_);
    value->Parent = parent;
    return value;
  }

  void Comparison(const TExpToken* node, TExpToken* copy) {
    // Checked on the source operands before they are replaced by copies or values.
    if (SameCaseCall(node->Left, node->Right)) copy->CaseInsensitive = true;
    copy->Left = Copy(node->Left, copy);
    // The left operand is the model: a constant right side is converted to its type.
    copy->Right = Operand(node->Left, node->Right, copy);
    if (node->Operator != eopEqual && node->Operator != eopNotEqual) return;
    TExpToken* right = copy->Right;
    if (right == nullptr || !IsStringConstant(right)) return;
    // With caseInsensitive set, any string constant qualifies; otherwise the text must be a prefix
    // followed by a run of "*", such as "AB**".
    if (!ci_ && !IsPrefixPattern(ExpText(*right), '*')) return;
    copy->Kind = etkPartial;
    copy->CaseInsensitive = ci_;
    // For "AB**", wholeValue keeps the text and gives 0, while without wholeValue the text becomes
    // "AB" and the length is 2.
    copy->PartialLength = whole_ ? 0 : CutTrailing(right, '*');
  }

  void Like(const TExpToken* node, TExpToken* copy) {
    const TExpToken* value = node->GetArg(0);
    const TExpToken* pattern = node->GetArg(1);
    if (SameCaseCall(value, pattern)) copy->CaseInsensitive = true;
    copy->Args[0] = Copy(value, copy);
    if (node->Args.size() > 1) copy->Args[1] = Operand(value, pattern, copy);
    TExpToken* p = copy->GetArg(1);
    // A LIKE with other than two arguments stays a predicate.
    if (p == nullptr || copy->Args.size() != 2 || !IsStringConstant(p)) return;
    const std::string_view text = ExpText(*p);
    // For "ab%", the node becomes partial "=" of Args[0] with "ab" and a length of 2; "a_%" stays
    // a LIKE.
    if (!IsPrefixPattern(text, '%') || text.find('_') != std::string_view::npos) return;
    copy->Kind = etkPartial;
    const bool like = node->Operator == eopLike;
    copy->Operator = like ? eopEqual : eopNotEqual;
    copy->Text = like ? "=" : "<>";
    copy->Left = copy->Args[0];
    copy->Right = p;
    // The arguments now live in Left and Right; their Parent is still this copy.
    copy->Args.clear();
    copy->PartialLength = CutTrailing(p, '%');
  }

  void ValueList(const TExpToken* node, TExpToken* copy) {
    const TExpToken* tested = node->GetArg(0);
    bool caseCalls = IsCaseFunctionOfColumn(tested) && node->Args.size() > 1;
    // The mark needs every listed value to be a call of the same function.
    for (size_t i = 1; i < node->Args.size(); ++i)
      caseCalls = caseCalls && SameCaseCall(tested, node->Args[i]);
    if (caseCalls) copy->CaseInsensitive = true;
    copy->Args[0] = Copy(tested, copy);
    for (size_t i = 1; i < node->Args.size(); ++i) copy->Args[i] = Operand(tested, node->Args[i], copy);
  }
};

}  // namespace

TExpToken* OptimizeExpTree(const TExpToken* node, const TExpEvalContext& ctx, bool wholeValue,
                           bool caseInsensitive) {
  TOptimizer optimizer(ctx, wholeValue, caseInsensitive);
  return optimizer.Copy(node, nullptr);
}

}  // namespace ostrel
