#include "db/sql/JoinPlan.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/expr/ExpValidate.h"
#include "db/sql/JoinRun.h"
#include "db/sql/QueryRun.h"
#include "db/sql/QueryStatement.h"
#include "db/engine/tables/EnginePaths.h"

namespace ostrel {

namespace {

constexpr const char* kClause = "WHERE or JOIN clause";

[[noreturn]] void TooDeep(const TDataQuery& q) {
  RaiseQueryError(q, std::string(kClause) + " is nested too deeply");
}

[[noreturn]] void OptimizationError(const TDataQuery& q) { RaiseQueryError(q, "Internal join optimization error"); }

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

bool IsComparison(const TExpToken* node) {
  if (node == nullptr || (node->Kind != etkBinary && node->Kind != etkPartial)) return false;
  return node->Operator >= eopEqual && node->Operator <= eopLessOrEqual;
}

bool IsAnd(const TExpToken* node) { return node != nullptr && node->Kind == etkBinary && node->Operator == eopAnd; }

// The place in the list of the table whose column the node reads
// (SourceTables.size() when none).
size_t PlaceOfColumn(const TDataQuery& q, const TExpToken* node) {
  const auto& tables = q.SourceTables;
  if (node->SourceTable != nullptr)
    for (size_t i = 0; i < tables.size(); ++i)
      if (tables[i]->Cursor.get() == node->SourceTable) return i;
  for (size_t i = 0; i < tables.size(); ++i)
    if (SameTextNoCase(tables[i]->CorrelationName, node->TableName)) return i;
  return tables.size();
}

// The places in the list of the tables the tree reads, each once.
void CollectTables(const TDataQuery& q, const TExpToken* node, std::vector<size_t>& out, int depth) {
  if (node == nullptr) return;
  if (depth > kMaxExpTreeDepth) TooDeep(q);
  if (node->Kind == etkColumn) {
    if (const size_t at = PlaceOfColumn(q, node);
        at < q.SourceTables.size() && std::find(out.begin(), out.end(), at) == out.end())
      out.push_back(at);
    return;
  }
  if (node->Kind == etkSubSelect) return;
  CollectTables(q, node->Left, out, depth + 1);
  CollectTables(q, node->Right, out, depth + 1);
  for (const TExpToken* arg : node->Args) CollectTables(q, arg, out, depth + 1);
}

TJoinType TypeOfKind(TJoinKind kind) {
  switch (kind) {
    case jkLeft: return jtLeftOuter;
    case jkRight: return jtRightOuter;
    default: return jtInner;
  }
}

// The table the ON condition compares the joined table with.
TSourceTable* OtherTable(const TDataQuery& q, TExpToken* node, const TSourceTable& joined, int depth) {
  if (node == nullptr) return nullptr;
  if (depth > kMaxExpTreeDepth) TooDeep(q);
  if (node->Kind == etkBinary && (node->Operator == eopAnd || node->Operator == eopOr)) {
    TSourceTable* l = OtherTable(q, node->Left, joined, depth + 1);
    TSourceTable* r = OtherTable(q, node->Right, joined, depth + 1);
    if (l != nullptr && r != nullptr) return l->JoinLevel >= r->JoinLevel ? l : r;
    return l != nullptr ? l : r;
  }
  if (node->Kind == etkUnary && node->Operator == eopNot) return OtherTable(q, node->Left, joined, depth + 1);
  if (!IsComparison(node) || !ContainsColumn(node->Left) || !ContainsColumn(node->Right)) return nullptr;
  std::vector<TSourceTable*> side = ConditionTables(q, node->Left);
  if (side.size() == 1 && side.front() == &joined) {
    ReverseComparison(node);
    side = ConditionTables(q, node->Left);
  }
  for (TSourceTable* t : side)
    if (t != &joined) return t;
  return nullptr;
}

// A ends up at B through joins that carry conditions.
bool Reaches(const TSourceTable& a, const TSourceTable& b, int depth) {
  if (depth > static_cast<int>(a.Query.SourceTables.size())) return false;
  for (const auto& j : a.Joins) {
    if (j->Type == jtLinkOnly) continue;
    if (&j->Target == &b || Reaches(j->Target, b, depth + 1)) return true;
  }
  return false;
}

size_t IndexOf(const TDataQuery& q, const TSourceTable& t) {
  for (size_t i = 0; i < q.SourceTables.size(); ++i)
    if (q.SourceTables[i].get() == &t) return i;
  OptimizationError(q);
}

// Gives the node back and puts `keep` in its place.
void ReplaceNode(TExpToken*& slot, TExpToken* keep) {
  TExpToken* node = slot;
  if (keep != nullptr) keep->Parent = node->Parent;
  node->Left = node->Right = nullptr;
  ReleaseExpToken(node);
  slot = keep;
}

// A WHERE comparison between columns of two tables, checked to read one
// table on each side; those tables, left and right.
std::pair<TSourceTable*, TSourceTable*> CheckJoinComparison(TDataQuery& q, const TExpToken* node) {
  const std::vector<TSourceTable*> left = ConditionTables(q, node->Left);
  const std::vector<TSourceTable*> right = ConditionTables(q, node->Right);
  if (left.size() > 1 || right.size() > 1)
    RaiseQueryError(q, "The join condition cannot contain multiple table correlation names in either the left or "
                       "right operand in WHERE or JOIN clause");
  if (left.empty() || right.empty())
    RaiseQueryError(q, "Internal join error attempting to validate table correlation names involved in join");
  return {left.front(), right.front()};
}

// Moves the comparison into the join plan; a and b are the tables of its
// left and right sides (as CheckJoinComparison gave them).
void PlaceJoinComparison(TDataQuery& q, TExpToken* node, TSourceTable* a, TSourceTable* b) {
  if (a->JoinLevel > b->JoinLevel) {
    ReverseComparison(node);
    std::swap(a, b);
  }
  node->Parent = nullptr;
  if (a->HasJoin(jtInner, *b)) {
    a->AddJoin(jtInner, node, *b);
  } else if (a->HasJoin(jtLeftOuter, *b) || b->HasJoin(jtLeftOuter, *a)) {
    AndCondition(q, q.JoinConditions, node);
    q.HasJoinConditions = true;
  } else if (b->HasJoin(jtInner, *a)) {
    ReverseComparison(node);
    b->AddJoin(jtInner, node, *a);
  } else if (TJoin* lead = JoinTo(q, jtInner, *b); lead != nullptr) {
    if (Reaches(*a, *b, 0)) {
      AndCondition(q, lead->Condition, node);
    } else if (IsJoinTarget(q, jtInner, *a)) {
      AndCondition(q, q.JoinConditions, node);
      q.HasJoinConditions = true;
    } else if (q.Kind == skSelect || a != q.FirstSourceTable()) {
      ReverseComparison(node);
      std::swap(a, b);
      b->JoinLevel = static_cast<uint16_t>(a->JoinLevel + 1);
      b->SetJoinLevels();
      a->AddJoin(jtInner, node, *b);
    } else {
      TExpTreePtr held(node);
      TurnJoinChain(q, jtInner, *b);
      RenumberJoinLevels(q);
      a->AddJoin(jtInner, held.release(), *b);
    }
  } else {
    a->AddJoin(jtInner, node, *b);
  }
}

// True when the node left WHERE (its slot is then empty or holds what
// stayed).
bool Extract(TDataQuery& q, TExpToken*& slot, int depth) {
  TExpToken* node = slot;
  if (node == nullptr) return false;
  if (depth > kMaxExpTreeDepth) TooDeep(q);
  if (IsAnd(node)) {
    const bool left = Extract(q, node->Left, depth + 1);
    const bool right = Extract(q, node->Right, depth + 1);
    if (node->Left == nullptr && node->Right == nullptr) {
      ReplaceNode(slot, nullptr);
      return true;
    }
    if (left) ReplaceNode(slot, node->Right);
    else if (right) ReplaceNode(slot, node->Left);
    return false;
  }
  if (ConditionTables(q, node).size() <= 1) return false;
  const bool joinComparison = IsComparison(node) && ContainsColumn(node->Left) && ContainsColumn(node->Right);
  std::pair<TSourceTable*, TSourceTable*> sides;
  if (joinComparison) sides = CheckJoinComparison(q, node);
  slot = nullptr;
  if (joinComparison) {
    PlaceJoinComparison(q, node, sides.first, sides.second);
  } else {
    // OR, NOT, functions and predicates over several tables are tested whole
    // on the joined rows.
    if (IsComparison(node) && !ContainsColumn(node->Left)) ReverseComparison(node);
    AndCondition(q, q.JoinConditions, node);
    q.HasJoinConditions = true;
  }
  return true;
}

// The AND operands of a tree, each detached; the AND nodes go back.
void TakeConjuncts(TExpToken* node, std::vector<TExpToken*>& out, int depth) {
  if (node == nullptr) return;
  // Too deep to take apart: it goes on whole, and the next walk over it
  // refuses it (the tree is owned by then).
  if (!IsAnd(node) || depth > kMaxExpTreeDepth) {
    node->Parent = nullptr;
    out.push_back(node);
    return;
  }
  TExpToken* left = node->Left;
  TExpToken* right = node->Right;
  node->Left = node->Right = nullptr;
  ReleaseExpToken(node);
  TakeConjuncts(left, out, depth + 1);
  TakeConjuncts(right, out, depth + 1);
}

// A comparison of the target's column with one column value of one other
// table: what a join filter serves for each outer row.
bool IsJoinComparison(const TDataQuery& q, const TExpToken* node, const TSourceTable& target) {
  if (!IsComparison(node) || !ContainsColumn(node->Left) || !ContainsColumn(node->Right)) return false;
  const std::vector<TSourceTable*> left = ConditionTables(q, node->Left);
  const std::vector<TSourceTable*> right = ConditionTables(q, node->Right);
  if (left.size() != 1 || right.size() != 1 || left.front() == right.front()) return false;
  return left.front() == &target || right.front() == &target;
}

void ReverseComparisonsOf(const TDataQuery& q, TExpToken* node, int depth) {
  if (node == nullptr) return;
  if (depth > kMaxExpTreeDepth) TooDeep(q);
  if (IsComparison(node)) {
    ReverseComparison(node);
    return;
  }
  if (node->Kind == etkUnary && node->Operator == eopNot) ReverseComparisonsOf(q, node->Left, depth + 1);
  else if (node->Kind == etkBinary) {
    ReverseComparisonsOf(q, node->Left, depth + 1);
    ReverseComparisonsOf(q, node->Right, depth + 1);
  }
}

// 1-based position of the last join of `table` whose target the condition
// reads; 0 when none.
size_t LastJoinReferringTo(const TDataQuery& q, const TSourceTable& table, const TExpToken* condition) {
  const std::vector<TSourceTable*> read = ConditionTables(q, condition);
  size_t last = 0;
  for (size_t i = 0; i < table.Joins.size(); ++i)
    if (std::find(read.begin(), read.end(), &table.Joins[i]->Target) != read.end()) last = i + 1;
  return last;
}

// Every table but the leading one is the target of exactly one join and the
// walk from the leading table reaches it.
void CheckJoinTree(const TDataQuery& q) {
  std::vector<const TSourceTable*> reached = {q.FirstSourceTable()};
  for (size_t i = 0; i < reached.size(); ++i) {
    for (const auto& j : reached[i]->Joins) {
      if (std::find(reached.begin(), reached.end(), &j->Target) != reached.end()) OptimizationError(q);
      reached.push_back(&j->Target);
    }
  }
  if (reached.size() != q.SourceTables.size()) OptimizationError(q);
}

void Preorder(TSourceTable& t, std::vector<TSourceTable*>& out, size_t guard) {
  if (guard > t.Query.SourceTables.size()) return;
  out.push_back(&t);
  for (auto& join : t.Joins) Preorder(join->Target, out, guard + 1);
}

// The table's place in the walk order (order.size() when absent).
size_t IndexIn(const std::vector<TSourceTable*>& order, const TSourceTable& t) {
  return static_cast<size_t>(std::find(order.begin(), order.end(), &t) - order.begin());
}

// The tables a join's subtree needs: its condition, and the residuals and
// join conditions of every table below it.
std::vector<TSourceTable*> SubtreeReads(const TDataQuery& q, const TJoin& join) {
  std::vector<TSourceTable*> below;
  Preorder(join.Target, below, 0);
  std::vector<TSourceTable*> reads = ConditionTables(q, join.Condition.get());
  for (TSourceTable* u : below) {
    for (TSourceTable* r : ConditionTables(q, u->ResidualCondition.get())) reads.push_back(r);
    for (auto& inner : u->Joins)
      for (TSourceTable* r : ConditionTables(q, inner->Condition.get())) reads.push_back(r);
  }
  return reads;
}

bool ReadsSubtree(const std::vector<TSourceTable*>& reads, TSourceTable& top) {
  std::vector<TSourceTable*> below;
  Preorder(top, below, 0);
  for (TSourceTable* r : reads)
    if (std::find(below.begin(), below.end(), r) != below.end()) return true;
  return false;
}

// Conjuncts of `tree` that read a table outside `before`, moved to
// JoinConditions (allowed: the tree belongs to an inner join) or refused.
void MoveLateReads(TDataQuery& q, TExpTreePtr& tree, const std::vector<TSourceTable*>& before, bool inner) {
  if (!tree) return;
  const auto late = [&](const TExpToken* node) {
    for (TSourceTable* r : ConditionTables(q, node))
      if (std::find(before.begin(), before.end(), r) == before.end()) return true;
    return false;
  };
  if (!late(tree.get())) return;
  if (!inner) OptimizationError(q);
  std::vector<TExpToken*> parts;
  TakeConjuncts(tree.release(), parts, 1);
  try {
    for (TExpToken*& part : parts) {
      TExpTreePtr held(part);
      part = nullptr;
      if (late(held.get())) {
        q.HasJoinConditions = true;
        AndCondition(q, q.JoinConditions, held.release());
      } else {
        AndCondition(q, tree, held.release());
      }
    }
  } catch (...) {
    for (TExpToken*& part : parts) FreeExpTree(part);
    throw;
  }
}

// A join goes after the siblings whose tables it reads (as far as the reads
// allow an order).
void OrderSiblings(TDataQuery& query) {
  for (auto& t : query.SourceTables) {
    auto& joins = t->Joins;
    // A lone join has no sibling to go after (its subtree's reads, which
    // cost the tables below it, are not worth gathering then).
    if (joins.size() < 2) continue;
    for (size_t pass = 0; pass < joins.size() * joins.size(); ++pass) {
      bool moved = false;
      for (size_t i = 0; i < joins.size() && !moved; ++i) {
        const std::vector<TSourceTable*> reads = SubtreeReads(query, *joins[i]);
        for (size_t j = i + 1; j < joins.size() && !moved; ++j) {
          if (!ReadsSubtree(reads, joins[j]->Target)) continue;
          if (ReadsSubtree(SubtreeReads(query, *joins[j]), joins[i]->Target)) continue;
          std::unique_ptr<TJoin> later = std::move(joins[j]);
          joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(j));
          joins.insert(joins.begin() + static_cast<std::ptrdiff_t>(i), std::move(later));
          moved = true;
        }
      }
      if (!moved) break;
    }
  }
}

// The join that leads to the table, or nil for the leading table.
TJoin* JoinInto(const TDataQuery& q, const TSourceTable& u) {
  for (auto& t : q.SourceTables)
    for (auto& j : t->Joins)
      if (&j->Target == &u) return j.get();
  return nullptr;
}

// The table's rows are decided by an outer join on its way from the leading
// table (it is the target of a left outer join or lies below one).
bool BelowOuterJoin(const TDataQuery& q, const TSourceTable& u) {
  // Each step up searches every join; a query without an outer join (a
  // comma join of many tables) has none to find.
  const bool anyOuter = std::any_of(q.SourceTables.begin(), q.SourceTables.end(), [](const auto& t) {
    return std::any_of(t->Joins.begin(), t->Joins.end(),
                       [](const auto& j) { return j->Type == jtLeftOuter; });
  });
  if (!anyOuter) return false;
  const TSourceTable* t = &u;
  for (size_t guard = 0; guard <= q.SourceTables.size(); ++guard) {
    const TJoin* in = JoinInto(q, *t);
    if (in == nullptr) return false;
    if (in->Type == jtLeftOuter) return true;
    t = &in->Source;
  }
  return false;
}

// Moving a table below the table it is compared with (the rearrangement of
// WHERE extraction) leaves its link to the table written after it pointing
// back up the list, and that table without the link that chained it in
// (the link into the moved table goes with pruning). The list order is the
// join order: a link never leads back, and a table that no join reaches any
// more is chained from the nearest table before it whose rows no outer join
// decides, so that it still multiplies every row as a comma join does.
void MendLinks(TDataQuery& q) {
  auto& tables = q.SourceTables;
  for (auto& t : tables) {
    const uint16_t level = t->JoinLevel;
    std::erase_if(t->Joins, [level](const std::unique_ptr<TJoin>& j) {
      return j->Type == jtLinkOnly && j->Target.JoinLevel <= level;
    });
  }
  for (size_t i = 1; i < tables.size(); ++i) {
    if (JoinInto(q, *tables[i]) != nullptr) continue;
    size_t from = i - 1;
    while (from > 0 && BelowOuterJoin(q, *tables[from])) --from;
    tables[from]->Joins.push_back(std::make_unique<TJoin>(*tables[from], jtLinkOnly, *tables[i], nullptr));
  }
}

// An outer join whose condition reads a table that the walk positions after
// the join's source (its condition compares the target with one table and
// tests a column of another, which an inner join elsewhere also reads) can
// find its rows, or give its NULL row, only once that table holds its row.
// Such a join moves under the last table it reads, which keeps its meaning:
// its target's rows depend on nothing but what the condition reads. True
// when a join moved.
bool HangOuterJoinsBelowTheirReads(TDataQuery& query) {
  bool any = false;
  for (size_t guard = 0; guard < query.SourceTables.size(); ++guard) {
    std::vector<TSourceTable*> order;
    Preorder(*query.FirstSourceTable(), order, 0);
    bool moved = false;
    for (size_t i = 0; i < order.size() && !moved; ++i) {
      TSourceTable& u = *order[i];
      TJoin* in = JoinInto(query, u);
      if (in == nullptr || in->Type != jtLeftOuter) continue;
      std::vector<TSourceTable*> reads = ConditionTables(query, in->Condition.get());
      for (TSourceTable* r : ConditionTables(query, u.ResidualCondition.get())) reads.push_back(r);
      size_t last = 0;
      for (TSourceTable* r : reads) last = std::max<size_t>(last, IndexIn(order, *r));
      if (last <= i || last >= order.size() || ReadsSubtree({order[last]}, u)) continue;
      TSourceTable& source = in->Source;
      TSourceTable& below = *order[last];
      auto at = std::find_if(source.Joins.begin(), source.Joins.end(), [&](const auto& j) { return j.get() == in; });
      if (at == source.Joins.end()) OptimizationError(query);
      std::unique_ptr<TJoin> old = std::move(*at);
      source.Joins.erase(at);
      below.Joins.push_back(std::make_unique<TJoin>(below, old->Type, u, old->Condition.release()));
      moved = any = true;
    }
    if (!moved) break;
  }
  return any;
}

// The joins from `top` down to `u`; false when u is not below top.
bool PathDown(TSourceTable& top, const TSourceTable& u, std::vector<TJoin*>& path, size_t guard) {
  if (&top == &u) return true;
  if (guard > top.Query.SourceTables.size()) return false;
  for (auto& j : top.Joins) {
    path.push_back(j.get());
    if (PathDown(j->Target, u, path, guard + 1)) return true;
    path.pop_back();
  }
  return false;
}

// Turns the joins of a path around, so that the table at its foot heads the
// tables above it: each join goes first among its former target's joins.
void TurnPath(const TDataQuery& q, const std::vector<TJoin*>& path) {
  for (size_t i = path.size(); i-- > 0;) {
    TSourceTable& source = path[i]->Source;
    TSourceTable& target = path[i]->Target;
    auto at = std::find_if(source.Joins.begin(), source.Joins.end(),
                           [&](const auto& j) { return j.get() == path[i]; });
    if (at == source.Joins.end()) OptimizationError(q);
    std::unique_ptr<TJoin> old = std::move(*at);
    source.Joins.erase(at);
    auto reversed = std::make_unique<TJoin>(target, old->Type, source, old->Condition.release());
    ReverseComparisonsOf(q, reversed->Condition.get(), 1);
    target.Joins.insert(target.Joins.begin(), std::move(reversed));
  }
}

// A comparison of JoinConditions between a column of u and one of v, where
// u lies in tables that a link (no condition) brings in: the walk would take
// every row of those tables for each row before them and throw most away
// once both u and v hold rows. Instead u heads those tables (their inner
// joins turned towards it) and an inner join from v to u on the comparison
// replaces the link, so each row of v finds its partners in u through the
// join's filter. Only inner joins and links are involved, where the tree's
// shape does not change which joined rows there are. True when the
// comparison went to that join.
bool AttachBelow(TDataQuery& q, TExpTreePtr& condition, TSourceTable& u, TSourceTable& v,
                 const std::vector<TSourceTable*>& order) {
  // The head of u's tables: up its inner joins to the link that brings it.
  TSourceTable* head = &u;
  TJoin* link = nullptr;
  for (size_t guard = 0; guard <= q.SourceTables.size() && link == nullptr; ++guard) {
    TJoin* in = JoinInto(q, *head);
    if (in == nullptr || (in->Type != jtInner && in->Type != jtLinkOnly)) return false;
    if (in->Type == jtLinkOnly) link = in;
    else head = &in->Source;
  }
  if (link == nullptr || BelowOuterJoin(q, *head)) return false;
  std::vector<TSourceTable*> below;
  Preorder(*head, below, 0);
  if (std::find(below.begin(), below.end(), &v) != below.end()) return false;
  for (TSourceTable* t : below)
    for (const auto& j : t->Joins)
      if (j->Type != jtInner && j->Type != jtLinkOnly) return false;
  // Below an outer join's target the join would let that join's rows depend
  // on u's: it then stays where the link was, which the walk must reach
  // after v.
  const bool fromV = !BelowOuterJoin(q, v);
  if (!fromV && IndexIn(order, v) > IndexIn(order, *head)) return false;
  std::vector<TJoin*> path;
  if (!PathDown(*head, u, path, 0)) return false;
  TSourceTable& source = link->Source;
  auto at = std::find_if(source.Joins.begin(), source.Joins.end(), [&](const auto& j) { return j.get() == link; });
  if (at == source.Joins.end()) OptimizationError(q);
  TurnPath(q, path);
  if (fromV) {
    source.Joins.erase(at);
    v.Joins.push_back(std::make_unique<TJoin>(v, jtInner, u, condition.release()));
  } else {
    *at = std::make_unique<TJoin>(source, jtInner, u, condition.release());
  }
  return true;
}

// The later of the comparison's tables in the walk is tried first.
bool AttachByComparison(TDataQuery& q, TExpTreePtr& condition) {
  const TExpToken* node = condition.get();
  if (!IsComparison(node) || !ContainsColumn(node->Left) || !ContainsColumn(node->Right)) return false;
  const std::vector<TSourceTable*> left = ConditionTables(q, node->Left);
  const std::vector<TSourceTable*> right = ConditionTables(q, node->Right);
  if (left.size() != 1 || right.size() != 1 || left.front() == right.front()) return false;
  std::vector<TSourceTable*> order;
  Preorder(*q.FirstSourceTable(), order, 0);
  TSourceTable* u = left.front();
  TSourceTable* v = right.front();
  if (IndexIn(order, *u) >= order.size() || IndexIn(order, *v) >= order.size()) return false;
  if (IndexIn(order, *u) < IndexIn(order, *v)) std::swap(u, v);
  return AttachBelow(q, condition, *u, *v, order) || AttachBelow(q, condition, *v, *u, order);
}

}  // namespace

namespace {

// Takes the query's join conditions apart at their ANDs and hands each part
// to `place`, which puts it back somewhere (or leaves it to be freed); a
// throw frees the parts not yet handed over.
template <class F>
void EachJoinConjunct(TDataQuery& query, F&& place) {
  std::vector<TExpToken*> parts;
  TakeConjuncts(query.JoinConditions.release(), parts, 1);
  try {
    for (TExpToken*& part : parts) {
      TExpTreePtr held(part);
      part = nullptr;
      place(held);
    }
  } catch (...) {
    for (TExpToken*& part : parts) FreeExpTree(part);
    throw;
  }
}

}  // namespace

void AttachLinkedTables(TDataQuery& query) {
  if (query.Kind != skSelect || !query.HasJoinConditions || !query.JoinConditions || query.SourceTables.size() < 3)
    return;
  EachJoinConjunct(query, [&](TExpTreePtr& held) {
    if (!AttachByComparison(query, held)) AndCondition(query, query.JoinConditions, held.release());
  });
  CheckJoinTree(query);
}

void OrderJoinReads(TDataQuery& query) {
  OrderSiblings(query);
  if (HangOuterJoinsBelowTheirReads(query)) OrderSiblings(query);
  // What still reads a table the walk reaches later leaves an inner join for
  // the joined rows' test.
  std::vector<TSourceTable*> order;
  Preorder(*query.FirstSourceTable(), order, 0);
  for (size_t i = 0; i < order.size(); ++i) {
    TSourceTable& u = *order[i];
    const std::vector<TSourceTable*> before(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    TJoin* in = JoinInto(query, u);
    if (in == nullptr) continue;
    const bool inner = in->Type != jtLeftOuter;
    MoveLateReads(query, in->Condition, before, inner);
    MoveLateReads(query, u.ResidualCondition, before, inner);
  }
}

void StepJoinConditions(TDataQuery& query) {
  if (!query.HasJoinConditions || !query.JoinConditions || query.SourceTables.size() < 3) return;
  std::vector<TSourceTable*> order;
  Preorder(*query.FirstSourceTable(), order, 0);
  EachJoinConjunct(query, [&](TExpTreePtr& held) {
    size_t last = 0;
    const std::vector<TSourceTable*> reads = ConditionTables(query, held.get());
    for (TSourceTable* r : reads) last = std::max(last, IndexIn(order, *r));
    // The walk's last table tests it on the joined row anyway; a row that
    // an outer join decides must reach the joined row to be judged (a
    // refusal at its step would give the outer join's NULL row instead).
    if (reads.size() < 2 || last + 1 >= order.size() || BelowOuterJoin(query, *order[last])) {
      AndCondition(query, query.JoinConditions, held.release());
    } else {
      AndCondition(query, order[last]->StepCondition, held.release());
    }
  });
}

void UnstepJoinConditions(TDataQuery& query) {
  for (auto& t : query.SourceTables)
    if (t->StepCondition) AndCondition(query, query.JoinConditions, t->StepCondition.release());
}

std::vector<TSourceTable*> ConditionTables(const TDataQuery& query, const TExpToken* node) {
  // Gathered as places in the list, which sort without a search of the list
  // for each comparison, in a buffer the thread keeps (conditions are read
  // for their tables many times over while a plan is made): the answer is
  // then the one allocation.
  thread_local std::vector<size_t> places;
  places.clear();
  CollectTables(query, node, places, 1);
  std::sort(places.begin(), places.end());
  std::vector<TSourceTable*> tables;
  tables.reserve(places.size());
  for (const size_t at : places) tables.push_back(query.SourceTables[at].get());
  return tables;
}

void AndCondition(const TDataQuery& query, TExpTreePtr& target, TExpToken* condition) {
  if (condition == nullptr) return;
  condition->Parent = nullptr;
  TExpToken* acc = target.release();
  CombineConditions(acc, condition);
  target.reset(acc);
  if (acc != condition) {
    acc->Left->Parent = acc;
    acc->Right->Parent = acc;
    if (ExpTreeDepth(acc) > kMaxExpTreeDepth) TooDeep(query);
  }
}

void BindJoinTree(TDataQuery& query, TExpToken* tree) {
  if (tree == nullptr) return;
  TExpCheckContext ctx;
  ctx.Code = OSTREL_SQLPARSE;
  ctx.DatabaseName = query.Statement.Directory().GetDatabaseName();
  ctx.NamesFromStrings = true;
  ctx.EqualsTrue = true;
  ctx.Bind = &BindQueryRowColumn;
  ctx.Owner = &query;
  ctx.Context = kClause;
  ValidateExpTree(ctx, nullptr, tree);
  if (tree->DataType != fldBoolean) RaiseQueryError(query, std::string(kClause) + " must be a boolean expression");
}

void LinkNeighbours(TDataQuery& query) {
  auto& tables = query.SourceTables;
  for (size_t i = 0; i < tables.size(); ++i) tables[i]->JoinLevel = static_cast<uint16_t>(i + 1);
  for (size_t i = 0; i + 1 < tables.size(); ++i) tables[i]->AddJoin(jtLinkOnly, nullptr, *tables[i + 1]);
}

void AddJoinClauses(TDataQuery& query) {
  for (auto& clause : query.JoinExpressions) {
    TSourceTable& joined = *clause->Table;
    TSourceTable* other = OtherTable(query, clause->Condition.get(), joined, 1);
    if (other == nullptr)
      RaiseQueryError(query, "Internal join error - JOIN clause expression for table " +
                                 Quoted(joined.CorrelationName) + " is invalid");
    if (other->JoinLevel >= joined.JoinLevel)
      RaiseQueryError(query, "Internal join error - table correlation name " + Quoted(other->CorrelationName) +
                                 " in JOIN clause expression is invalid");
    other->AddJoin(TypeOfKind(clause->JoinKind), clause->Condition.release(), joined);
  }
}

void TurnRightJoins(TDataQuery& query) {
  // Looked for once before the search of every table's way in (which costs
  // the number of tables squared, and most queries have no right join).
  const bool anyRight = std::any_of(query.SourceTables.begin(), query.SourceTables.end(), [](const auto& t) {
    return std::any_of(t->Joins.begin(), t->Joins.end(),
                       [](const auto& j) { return j->Type == jtRightOuter; });
  });
  if (!anyRight) return;
  for (;;) {
    TJoin* right = nullptr;
    for (auto& t : query.SourceTables)
      if ((right = JoinTo(query, jtRightOuter, *t)) != nullptr) break;
    if (right == nullptr) return;
    if ((query.Kind == skUpdate || query.Kind == skDelete) && &right->Source == query.FirstSourceTable())
      RaiseQueryError(query, "Internal join error - table correlation name " +
                                 Quoted(right->Source.CorrelationName) + " cannot be the target of a RIGHT OUTER JOIN");
    TurnJoinChain(query, jtRightOuter, right->Target);
    RenumberJoinLevels(query);
  }
}

void ExtractJoins(TDataQuery& query) {
  if (!query.HasWhere || !query.WhereTree) return;
  TExpToken* where = query.WhereTree.release();
  try {
    Extract(query, where, 1);
  } catch (...) {
    query.WhereTree.reset(where);
    throw;
  }
  query.WhereTree.reset(where);
  if (where == nullptr) query.HasWhere = false;
  else where->Parent = nullptr;
}

void SortSourceTables(TDataQuery& query) {
  std::stable_sort(query.SourceTables.begin(), query.SourceTables.end(),
                   [](const auto& a, const auto& b) { return a->JoinLevel < b->JoinLevel; });
  RenumberJoinLevels(query);
}

void RenumberJoinLevels(TDataQuery& query) {
  for (size_t i = 0; i < query.SourceTables.size(); ++i)
    query.SourceTables[i]->JoinLevel = static_cast<uint16_t>(i + 1);
}

void PruneJoins(TDataQuery& query) {
  // The joins with a condition into each table, counted once (not a search
  // of every join for each join): only links are dropped below, so the
  // counts hold throughout.
  std::vector<const TSourceTable*> typedInto;
  for (auto& t : query.SourceTables)
    for (auto& j : t->Joins)
      if (j->Type != jtLinkOnly) typedInto.push_back(&j->Target);
  std::sort(typedInto.begin(), typedInto.end(), std::less<const TSourceTable*>());
  for (auto& table : query.SourceTables) {
    auto& joins = table->Joins;
    for (size_t i = joins.size(); i-- > 0;) {
      TJoin& join = *joins[i];
      const auto [from, to] = std::equal_range(typedInto.begin(), typedInto.end(), &join.Target,
                                               std::less<const TSourceTable*>());
      const bool otherTyped = static_cast<size_t>(to - from) > (join.Type != jtLinkOnly ? 1u : 0u);
      if (otherTyped) {
        if (join.Type != jtLinkOnly)
          RaiseQueryError(query, "Internal join error - table correlation name " + Quoted(join.Target.CorrelationName) +
                                     " is target of multiple " + "join conditions in WHERE or JOIN clause");
        joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (join.Type == jtLinkOnly && join.Target.JoinLevel == 1) {
        joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

void SplitJoinConditions(TDataQuery& query) {
  for (auto& table : query.SourceTables) {
    for (auto& join : table->Joins) {
      if (join->Type == jtLinkOnly || !join->Condition) continue;
      std::vector<TExpToken*> parts;
      TakeConjuncts(join->Condition.release(), parts, 1);
      TExpTreePtr keep;
      size_t next = 0;
      try {
        for (; next < parts.size(); ++next) {
          TExpTreePtr held(parts[next]);
          parts[next] = nullptr;
          const size_t spanned = ConditionTables(query, held.get()).size();
          const bool joinComparison = spanned > 1 && IsJoinComparison(query, held.get(), join->Target);
          TExpToken* part = held.release();
          if (spanned <= 1) {
            if (join->Type == jtInner) {
              AndCondition(query, query.WhereTree, part);
              query.HasWhere = true;
            } else {
              AndCondition(query, keep, part);
            }
          } else if (joinComparison) {
            AndCondition(query, keep, part);
          } else {
            AndCondition(query, join->Target.ResidualCondition, part);
          }
        }
      } catch (...) {
        for (TExpToken*& part : parts) FreeExpTree(part);
        join->Condition = std::move(keep);
        throw;
      }
      join->Condition = std::move(keep);
    }
  }
}

void PlanJoins(TDataQuery& query) {
  if (query.HasWhere) BindJoinTree(query, query.WhereTree.get());
  for (auto& clause : query.JoinExpressions) BindJoinTree(query, clause->Condition.get());
  LinkNeighbours(query);
  AddJoinClauses(query);
  TurnRightJoins(query);
  ExtractJoins(query);
  SortSourceTables(query);
  PruneJoins(query);
  MendLinks(query);
  CheckJoinTree(query);
  SplitJoinConditions(query);
}

TJoin* JoinTo(const TDataQuery& query, TJoinType type, const TSourceTable& table, bool linksToo) {
  for (auto& t : query.SourceTables)
    for (auto& j : t->Joins)
      if (&j->Target == &table && (j->Type == type || (linksToo && j->Type == jtLinkOnly))) return j.get();
  return nullptr;
}

bool IsJoinTarget(const TDataQuery& query, TJoinType type, const TSourceTable& table) {
  for (auto& t : query.SourceTables)
    for (auto& j : t->Joins)
      if (&j->Target == &table && j->Type == type) return true;
  return false;
}

TSourceTable* JoinSource(const TDataQuery& query, TJoinType type, const TSourceTable& table) {
  for (auto& t : query.SourceTables)
    for (auto& j : t->Joins)
      if (&j->Target == &table && j->Type == type) return t.get();
  return nullptr;
}

TSourceTable* JoinRoot(const TDataQuery& query, const TSourceTable& table) {
  const TSourceTable* t = &table;
  for (size_t guard = 0; guard <= query.SourceTables.size(); ++guard) {
    TSourceTable* up = JoinSource(query, jtInner, *t);
    if (up == nullptr) break;
    t = up;
  }
  return const_cast<TSourceTable*>(t);
}

namespace {

void TurnChain(TDataQuery& query, TJoinType type, TSourceTable& table, size_t depth);

}  // namespace

void TurnJoinChain(TDataQuery& query, TJoinType type, TSourceTable& table) { TurnChain(query, type, table, 0); }

namespace {

void TurnChain(TDataQuery& query, TJoinType type, TSourceTable& table, size_t depth) {
  // A chain is never longer than the list of tables; a longer one is a loop.
  if (depth > query.SourceTables.size()) OptimizationError(query);
  TJoin* join = JoinTo(query, type, table, type == jtInner);
  if (join == nullptr) return;
  TSourceTable& source = join->Source;
  TurnChain(query, type, source, depth + 1);
  auto at = std::find_if(source.Joins.begin(), source.Joins.end(), [&](const auto& j) { return j.get() == join; });
  if (at == source.Joins.end()) OptimizationError(query);
  const bool sourceHadMore = source.Joins.size() > 1;
  std::unique_ptr<TJoin> old = std::move(*at);
  source.Joins.erase(at);
  const TJoinType turned = old->Type == jtRightOuter ? jtLeftOuter : old->Type;
  auto reversed = std::make_unique<TJoin>(table, turned, source, old->Condition.release());
  if (turned != jtLinkOnly) ReverseComparisonsOf(query, reversed->Condition.get(), 1);
  const size_t place = LastJoinReferringTo(query, table, reversed->Condition.get());
  table.Joins.insert(table.Joins.begin() + static_cast<std::ptrdiff_t>(place), std::move(reversed));
  auto& list = query.SourceTables;
  const size_t s = IndexOf(query, source);
  const size_t t = IndexOf(query, table);
  if (sourceHadMore) {
    std::unique_ptr<TSourceTable> moved = std::move(list[t]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(t));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(IndexOf(query, source)), std::move(moved));
  } else {
    std::swap(list[s], list[t]);
  }
}

}  // namespace

bool CanImproveJoinOrder(const TDataQuery& query) {
  if (query.NoJoinOptimize) return false;
  for (auto& t : query.SourceTables)
    if (t->ResidualCondition) return false;
  return true;
}

TSourceTable* ChooseLeadingTable(TDataQuery& query) {
  if (!CanImproveJoinOrder(query) || query.SourceTables.size() < 2) return nullptr;
  const bool change = query.Kind == skUpdate || query.Kind == skDelete;
  TSourceTable* first = query.FirstSourceTable();
  // The join into each table, found once, and the table's way up to the
  // leading table, worked out once for all the tables below it: the walks
  // up the chains are then a step a table, not a search of every join, and
  // no table is climbed from twice (with many tables the choice would cost
  // their number cubed, or squared at every run). The way reaches the
  // leading table through inner joins and links alone, or not; its root is
  // the first table on it (the table itself included) that a link brings
  // in, else the leading table.
  struct TUp {
    const TJoin* Join = nullptr;
    int8_t Reaches = -1;  // not worked out yet
    const TSourceTable* Root = nullptr;
  };
  std::unordered_map<const TSourceTable*, TUp> into;
  into.reserve(query.SourceTables.size() * 2);
  for (auto& t : query.SourceTables)
    for (auto& j : t->Joins) into.emplace(&j->Target, TUp{j.get()});
  const auto joinInto = [&](const TSourceTable& t) -> const TJoin* {
    const auto at = into.find(&t);
    return at == into.end() ? nullptr : at->second.Join;
  };
  std::vector<std::pair<const TSourceTable*, TUp*>> climbed;
  const auto wayUp = [&](const TSourceTable& from) -> TUp {
    climbed.clear();
    const TSourceTable* u = &from;
    TUp found{nullptr, 0, nullptr};  // a way that ends short of the leading table
    for (size_t guard = 0; guard <= query.SourceTables.size(); ++guard) {
      if (u == first) {
        found = {nullptr, 1, first};
        break;
      }
      const auto at = into.find(u);
      if (at == into.end()) break;
      TUp& up = at->second;
      if (up.Reaches >= 0) {
        found = up;
        break;
      }
      climbed.emplace_back(u, &up);
      if (up.Join->Type != jtInner && up.Join->Type != jtLinkOnly) break;
      u = &up.Join->Source;
    }
    // Down again: a table a link brings in roots the tables below it.
    for (size_t i = climbed.size(); i-- > 0;) {
      TUp& up = *climbed[i].second;
      if (found.Reaches == 1 && up.Join->Type != jtInner) found.Root = climbed[i].first;
      up.Reaches = found.Reaches;
      up.Root = found.Root;
    }
    return found;
  };
  TSourceTable* chosen = nullptr;
  int32_t fewest = 0;
  for (auto& t : query.SourceTables) {
    if (change && t.get() == first) continue;
    const TJoin* in = joinInto(*t);
    if (in == nullptr || in->Type != jtInner) continue;
    const TJoin* aboveSource = joinInto(in->Source);
    if (aboveSource != nullptr && aboveSource->Type == jtLeftOuter) continue;
    // Turning the chain must reach the leading table through inner joins and
    // links only: a chain that passes the target of an outer join would give
    // that table a second join. With UPDATE and DELETE the chain of inner
    // joins may not start at the statement's target.
    const TUp way = wayUp(*t);
    if (way.Reaches != 1) continue;
    if (change && way.Root == first) continue;
    const int32_t count = t->Cursor->GetRecordCount();
    if (chosen == nullptr || count < fewest) {
      chosen = t.get();
      fewest = count;
    }
  }
  if (chosen == nullptr || fewest >= first->Cursor->GetRecordCount()) return nullptr;
  return chosen;
}

TSourceTable* ChooseSearchedLead(TDataQuery& query) {
  // Only a SELECT finds a join's rows by a key search (PlanKeySeek).
  if (query.Kind != skSelect || !CanImproveJoinOrder(query) || query.SourceTables.size() < 2) return nullptr;
  TSourceTable* first = query.FirstSourceTable();
  // Each table's join into it and its way up to the leading table. The way
  // runs through inner joins alone: each turns round, and the tables below
  // keep their joins (a link or an outer join on the way would change which
  // rows there are). A table's way is worked out once, from the way of the
  // table above it, and each join on it is judged once: climbing from every
  // table would cost the number of tables squared on a long chain.
  struct TUp {
    const TJoin* Join = nullptr;
    int8_t Reaches = -1;  // not worked out yet
    int Gain = 0;         // key searches gained by turning the joins up to the leading table
  };
  std::unordered_map<const TSourceTable*, TUp> into;
  into.reserve(query.SourceTables.size() * 2);
  for (auto& t : query.SourceTables)
    for (auto& j : t->Joins) into.emplace(&j->Target, TUp{j.get()});
  // Whether a key search finds the rows of the join's source were it turned
  // round, less whether it finds those of its target as it stands.
  const auto gainOf = [&](const TJoin& j) {
    if (!j.Condition) return 0;
    TKeySearchPart part;
    const int asIs = FindKeySearchPart(query, j.Condition.get(), j.Target, part) ? 1 : 0;
    const int turned = FindKeySearchPart(query, j.Condition.get(), j.Source, part) ? 1 : 0;
    return turned - asIs;
  };
  std::vector<TUp*> climbed;
  const auto wayOf = [&](const TSourceTable& from) {
    climbed.clear();
    bool reaches = false;
    int gain = 0;
    const TSourceTable* u = &from;
    for (size_t guard = 0; guard <= query.SourceTables.size(); ++guard) {
      if (u == first) {
        reaches = true;
        break;
      }
      const auto at = into.find(u);
      if (at == into.end()) break;
      TUp& up = at->second;
      if (up.Reaches >= 0) {
        reaches = up.Reaches == 1;
        gain = up.Gain;
        break;
      }
      climbed.push_back(&up);
      if (up.Join->Type != jtInner) break;
      u = &up.Join->Source;
    }
    // Down again, each table's gain that of the table above and its join's.
    for (size_t i = climbed.size(); i-- > 0;) {
      TUp& up = *climbed[i];
      if (reaches) gain += gainOf(*up.Join);
      up.Reaches = reaches ? 1 : 0;
      up.Gain = gain;
    }
    return std::pair{reaches, gain};
  };
  TSourceTable* chosen = nullptr;
  int gained = 0;
  int32_t firstCount = -1;
  for (auto& t : query.SourceTables) {
    if (t.get() == first) continue;
    const auto [reaches, gain] = wayOf(*t);
    if (!reaches || gain <= gained) continue;
    if (firstCount < 0) firstCount = first->Cursor->GetRecordCount();
    if (t->Cursor->GetRecordCount() != firstCount) continue;
    chosen = t.get();
    gained = gain;
  }
  return chosen;
}

void LetTableLead(TDataQuery& query, TSourceTable& table) {
  TurnJoinChain(query, jtInner, table);
  RenumberJoinLevels(query);
  CheckJoinTree(query);
}

bool ImproveJoinOrder(TDataQuery& query) {
  TSourceTable* chosen = ChooseLeadingTable(query);
  if (chosen == nullptr) return false;
  LetTableLead(query, *chosen);
  return true;
}

}  // namespace ostrel
