/*
 * Tests expression tree nodes, the node pool and the tree helpers. The TExpToken checks cover
 * value-buffer growth, argument slots and Assign. The pool checks cover recycling up to
 * kExpTokenPoolCapacity, the reset of taken nodes, the process-wide pool behind NewExpToken and
 * ReleaseExpToken, release of a batch, and threads taking and giving while that pool is freed and
 * created again. The tree checks parse SQL through ParseTree and exercise copying, comparison,
 * searches, rewrites and the depth limit. Tests that free the process pool record whether it
 * existed and restore that state at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExpTestSupport.h"
#include "db/expr/ExpFlatForm.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/storage/FieldTypes.h"
#include "db/storage/LibraryGlobals.h"

namespace ostrel::testing {
namespace {

// Parses as an SQL statement, with every flag by default. The caller owns the tree through
// TExpTreePtr, and unlike ParseAndDump, any text left after the expression goes unchecked.
TExpTreePtr ParseTree(std::string_view text, TParseFlags flags = kSqlFlags) {
  TParserSetup setup(true);
  setup.parser.SetText(text);
  setup.parser.NextToken();
  return TExpTreePtr(setup.parser.ParseExpression(flags));
}

TEST(ExpToken, FreshNodeAndSizes) {
  TExpToken node;
  EXPECT_EQ(node.ValueCapacity(), 256);
  EXPECT_EQ(node.EstimatedCount, -1);
  EXPECT_EQ(node.EstimatedCost, -1);
  node.SetDataSize(300);
  EXPECT_EQ(node.Size, 300);
  // SetDataSize(300) records Size 300 and grows the value buffer from 256 to 512 bytes; a smaller
  // size afterwards keeps 512.
  EXPECT_EQ(node.ValueCapacity(), 512);
  node.SetDataSize(10);  // never shrinks
  EXPECT_EQ(node.ValueCapacity(), 512);
  // SetArg at index 2 on an empty Args fills slots 0 and 1 with nullptr, giving ArgCount 3. GetArg
  // past the end returns nullptr.
  node.SetArg(2, &node);
  EXPECT_EQ(node.ArgCount(), 3u);
  EXPECT_EQ(node.GetArg(0), nullptr);
  EXPECT_EQ(node.GetArg(5), nullptr);
  // Args held the node itself; clearing it leaves the stack node unlinked when it is destroyed.
  node.Args.clear();
  node.SetColumnName(std::string(300, 'c'));
  // A 300-character name is cut to 255 characters.
  EXPECT_EQ(node.ColumnName.size(), 255u);
}

TEST(ExpToken, AssignSharesArgumentsAndSkipsTheThirdLink) {
  TExpToken source, copy, arg, third;
  source.Text = "f";
  source.Kind = etkFunction;
  source.SetStringValue(std::string(400, 'v'));
  source.Args = {&arg};
  source.Third = &third;
  source.ArgsOffset = 7;
  // Assign copies the text and kind, and copies the value at the source's larger capacity (400
  // bytes need more than 256). Args is taken as the same pointers, not as copies of the argument
  // nodes. Third stays null, and ArgsOffset is 0 instead of the source's 7.
  copy.Assign(source);
  EXPECT_EQ(copy.Text, "f");
  EXPECT_EQ(copy.ValueCapacity(), source.ValueCapacity());
  EXPECT_EQ(copy.StringValue(), std::string(400, 'v'));
  ASSERT_EQ(copy.ArgCount(), 1u);
  EXPECT_EQ(copy.GetArg(0), &arg);
  EXPECT_EQ(copy.Third, nullptr);
  EXPECT_EQ(copy.ArgsOffset, 0);
  // All links between the stack nodes are cleared before they go out of scope.
  copy.Args.clear();
  source.Args.clear();
  source.Third = nullptr;
}

TEST(ExpTokenPool, RecyclesUpToItsCapacityAndResetsTakenNodes) {
  TExpTokenStack pool;
  std::vector<TExpToken*> nodes;
  for (size_t i = 0; i < kExpTokenPoolCapacity + 10; ++i) nodes.push_back(pool.Take());
  // Before each node goes back, its text, column name, value size and content, and its links
  // (including ones to itself) are all dirtied. The checks on the node taken again then show what
  // Take resets.
  for (TExpToken* n : nodes) {
    n->Text = "used";
    n->SetColumnName("c");
    n->SetDataSize(1000);
    n->Value()[999] = 7;
    n->Left = n;
    n->Args.push_back(n);
    pool.Give(n);  // beyond the capacity nodes are freed
  }
  EXPECT_EQ(pool.Count(), kExpTokenPoolCapacity);
  TExpToken* again = pool.Take();
  EXPECT_EQ(pool.Count(), kExpTokenPoolCapacity - 1);
  EXPECT_TRUE(again->Text.empty());
  EXPECT_TRUE(again->ColumnName.empty());
  EXPECT_EQ(again->Left, nullptr);
  EXPECT_EQ(again->ArgCount(), 0u);
  EXPECT_EQ(again->ValueCapacity(), 256);
  // The capacity is back to 256 and every byte is zero, so the 7 written at offset 999 of the
  // grown buffer does not survive.
  for (int i = 0; i < again->ValueCapacity(); ++i) ASSERT_EQ(again->Value()[i], 0);
  pool.Give(again);
}

TEST(ExpTokenPool, LibraryGlobalsCreateAndFreeTheProcessPool) {
  // The pool is registered before CreateLibraryGlobals runs; the assert confirms the globals then
  // hold a process pool.
  RegisterExpTokenPool();
  CreateLibraryGlobals();
  ASSERT_NE(GetExpTokenPool(), nullptr);
  TExpToken* node = NewExpToken();
  // ReleaseExpToken takes the pointer by reference. It gives the node to the process pool, which
  // then holds 1, and sets the caller's pointer to null. A null pointer is also accepted.
  ReleaseExpToken(node);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(GetExpTokenPool()->Count(), 1u);
  TExpToken* nothing = nullptr;
  ReleaseExpToken(nothing);
  // Freeing the library globals frees the process pool, so GetExpTokenPool returns null
  // afterwards.
  FreeLibraryGlobals();
  EXPECT_EQ(GetExpTokenPool(), nullptr);
}

// A batch given back fills the process pool up to its capacity and frees the
// rest (LSan reports a node neither kept nor freed); without a pool every node
// is freed.
TEST(ExpTokenPool, ABatchGivenBackFillsThePoolToItsCapacityAndFreesTheRest) {
  // Each case frees and may recreate the process pool, so the state found here is restored after
  // the loop.
  const bool hadPool = GetExpTokenPool() != nullptr;
  // Worked row: with kExpTokenPoolCapacity - 3 nodes already pooled and a batch of 5, three nodes
  // fill the pool and the other two are freed. Without a pool all five are freed and the count
  // reads 0.
  const struct {
    bool pool;
    size_t pooledBefore;
    size_t batch;
    size_t pooledAfter;
  } cases[] = {
      {true, 0, 5, 5},
      {true, 0, kExpTokenPoolCapacity + 10, kExpTokenPoolCapacity},
      {true, kExpTokenPoolCapacity - 3, 5, kExpTokenPoolCapacity},
      {true, kExpTokenPoolCapacity, 1, kExpTokenPoolCapacity},
      {false, 0, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pool " << c.pool << ", " << c.pooledBefore << " pooled, " << c.batch
                                      << " given");
    FreeExpTokenPool();
    if (c.pool) CreateExpTokenPool();
    std::vector<TExpToken*> before(c.pooledBefore);
    // Taking pooledBefore nodes from the new pool and releasing them again leaves exactly that
    // many pooled.
    for (TExpToken*& n : before) n = NewExpToken();
    for (TExpToken*& n : before) ReleaseExpToken(n);
    std::vector<TExpToken*> batch(c.batch);
    for (TExpToken*& n : batch) {
      n = new TExpToken();  // not from the pool, which holds pooledBefore
      n->Text = "used";
      n->SetDataSize(1000);
      n->Value()[999] = 7;
    }
    ReleaseExpTokens(batch.data(), batch.size());
    EXPECT_EQ(GetExpTokenPool() != nullptr ? GetExpTokenPool()->Count() : 0u, c.pooledAfter);
    // The node taken after the batch must come back reset, whether it is one of the dirtied batch
    // nodes or a new allocation when no pool exists.
    TExpToken* again = NewExpToken();
    EXPECT_TRUE(again->Text.empty());
    EXPECT_EQ(again->ValueCapacity(), 256);
    ReleaseExpToken(again);
  }
  FreeExpTokenPool();
  if (hadPool) CreateExpTokenPool();
}

// Threads take nodes, link some into a tree and give them back (a tree at one
// go, the rest one by one) while the process pool is freed and created again
// and again, and likewise on a stand-alone pool of its own lock. Each taken
// node must be fresh and stay its taker's alone until given back. Meant to run
// under ASan (TSan is not set up here): a take or give that reached a pool
// being freed shows as a use after free, a node kept by a freed pool or
// neither kept nor freed as a leak, a node handed out twice as a foreign mark.
TEST(ExpTokenPool, ThreadsTakeAndGiveWhileThePoolIsCreatedAndFreed) {
  const bool hadPool = GetExpTokenPool() != nullptr;
  TExpTokenStack standAlone;
  const struct {
    const char* name;
    std::function<TExpToken*()> take;
    std::function<void(TExpToken*)> give;
    std::function<void(TExpToken*&)> giveTree;
    bool cyclePool;
  } cases[] = {
      {"process pool", [] { return NewExpToken(); }, [](TExpToken* n) { ReleaseExpToken(n); },
       [](TExpToken*& root) { FreeExpTree(root); }, true},
      {"stand-alone pool", [&] { return standAlone.Take(); }, [&](TExpToken* n) { standAlone.Give(n); },
       [&](TExpToken*& root) {
         // The stand-alone case gives back the five nodes linked under root one by one, then root
         // itself. It then nulls the caller's root through the reference.
         for (TExpToken* n : {root->Left, root->Right, root->Right->Left, root->Args[0], root->Args[1]})
           standAlone.Give(n);
         standAlone.Give(root);
         root = nullptr;
       },
       false},
  };
  constexpr int kThreads = 4;
  constexpr int kCycles = 2000;
  // A round uses eight nodes. held[0] to held[5] form one tree: root with Left, Right, Right->Left
  // and two Args. held[6] and held[7] go back singly.
  constexpr size_t kHeld = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CreateExpTokenPool();
    std::atomic<bool> stop{false};
    std::atomic<int> stale{0}, foreign{0}, rounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, mark = static_cast<uint8_t>(t + 1)] {
        std::vector<TExpToken*> held;
        while (!stop.load(std::memory_order_relaxed)) {
          for (size_t i = 0; i < kHeld; ++i) {
            TExpToken* n = c.take();
            if (!n->Text.empty() || n->Left != nullptr || n->ArgCount() != 0 || n->Value()[0] != 0) ++stale;
            n->Text = "held";
            n->Value()[0] = mark;
            held.push_back(n);
          }
          // The yield widens the window between marking the nodes and checking them, in which
          // another holder of the same node could overwrite the mark.
          std::this_thread::yield();
          for (TExpToken* n : held)
            if (n->Value()[0] != mark) ++foreign;
          TExpToken* root = held[0];
          root->Left = held[1];
          root->Right = held[2];
          held[2]->Left = held[3];
          root->Args = {held[4], held[5]};
          c.giveTree(root);
          for (size_t i = 6; i < kHeld; ++i) c.give(held[i]);
          held.clear();
          ++rounds;
        }
      });
    // The main thread runs kCycles iterations and cycles the process pool only in the process-pool
    // case, while the workers keep taking and giving nodes.
    for (int i = 0; i < kCycles; ++i) {
      if (c.cyclePool) {
        FreeExpTokenPool();
        std::this_thread::yield();
        CreateExpTokenPool();
      }
      // Only this thread frees the process pool, so it may look at it.
      EXPECT_LE(GetExpTokenPool()->Count(), kExpTokenPoolCapacity);
      EXPECT_LE(standAlone.Count(), kExpTokenPoolCapacity);
      std::this_thread::yield();
    }
    while (rounds.load() < kThreads * 100) std::this_thread::yield();
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(foreign.load(), 0);
  }
  FreeExpTokenPool();
  if (hadPool) CreateExpTokenPool();
}

TEST(ExpTree, CopyAndCompare) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"UPPER(a)", "UPPER(A)", true},
      {"a", "b", false},
      {"t.a", "T.A", true},
      {"t.a", "u.a", false},
      {"SUBSTRING(s FROM 1 FOR 2)", "SUBSTRING(s FROM 1)", false},
      {"a + 1", "a + 1", true},
      {"a + 1", "a + 2", false},
      {"a + 1", "1 + a", false},
      {"'x'", "'X'", false},
      {"a = ?", "a = ?", true},
      {"x IN (1, 2)", "x IN (1, 2, 3)", false},
      {"IF(a = 1, 'x', 'y')", "IF(a = 1, 'x', 'y')", true},
  };
  // SameExpTree ignores case in column, table and function names but not in string constants ('x'
  // vs 'X'). It also tells operand order and argument count apart. Every tree must dump the same
  // and compare the same after CopyExpTree.
  for (const auto& c : cases) {
    TExpTreePtr a = ParseTree(c.a), b = ParseTree(c.b);
    EXPECT_EQ(SameExpTree(a.get(), b.get()), c.same) << c.a << " vs " << c.b;
    TExpTreePtr copy(CopyExpTree(a.get()));
    EXPECT_EQ(DumpExp(copy.get()), DumpExp(a.get()));
    EXPECT_TRUE(SameExpTree(copy.get(), a.get())) << c.a;
  }
  // Two null trees are the same, a tree and null are not, and copying null gives null.
  EXPECT_TRUE(SameExpTree(nullptr, nullptr));
  TExpTreePtr one = ParseTree("a");
  EXPECT_FALSE(SameExpTree(one.get(), nullptr));
  EXPECT_EQ(CopyExpTree(nullptr), nullptr);
}

TEST(ExpTree, SearchesAndPredicates) {
  // AND nests to the left: the root is AND(AND(NOT(...), UPPER(c) = 'X'), TEXTSEARCH(...)). So
  // t->Left->Left is the NOT node, t->Left->Right->Left is the UPPER call, and t->Right is the
  // TEXTSEARCH call. FindFirstColumn reaches a, the leftmost column inside the NOT.
  // ContainsAggregate finds SUM(b) in the whole tree but nothing under t->Right.
  TExpTreePtr t = ParseTree("NOT (a = 1 OR SUM(b) > 2) AND UPPER(c) = 'X' AND TEXTSEARCH('w' IN m)");
  EXPECT_TRUE(IsAndExpression(t.get()));
  TExpToken* notNode = t->Left->Left;
  EXPECT_TRUE(IsOrExpression(notNode));
  EXPECT_FALSE(IsAndExpression(notNode));
  EXPECT_EQ(FindFirstColumn(t.get())->ColumnName, "a");
  EXPECT_TRUE(ContainsAggregate(t.get()));
  EXPECT_FALSE(ContainsAggregate(t->Right));
  EXPECT_TRUE(IsTextSearchCall(t->Right));
  TExpToken* upper = t->Left->Right->Left;
  EXPECT_TRUE(IsUpperCall(upper));
  EXPECT_TRUE(IsCaseFunctionOfColumn(upper));
  TExpTreePtr constants = ParseTree("UPPER('x') = 1 + 2");
  // UPPER of a constant is not a case function of a column. A tree of constants has no column, so
  // FindFirstColumn returns null.
  EXPECT_FALSE(IsCaseFunctionOfColumn(constants->Left));
  EXPECT_FALSE(ContainsColumn(constants.get()));
  EXPECT_EQ(FindFirstColumn(constants.get()), nullptr);

  // Parent links as the checker sets them: a comparison under OR under NOT.
  TExpToken* orNode = notNode->Left;
  orNode->Parent = notNode;
  orNode->Left->Parent = orNode;
  EXPECT_FALSE(IsUnderNot(orNode->Left->Left));  // a column: not binary
  // The comparison a = 1 reaches NOT through its OR parent. t->Right, which lies outside the NOT,
  // gives false, as does null.
  EXPECT_TRUE(IsUnderNot(orNode->Left));
  EXPECT_FALSE(IsUnderNot(t->Right));
  EXPECT_FALSE(IsUnderNot(nullptr));
}

TEST(ExpTree, Rewrites) {
  TExpTreePtr t = ParseTree("5 < x");
  // ReverseComparison puts x on the left and 5 on the right.
  ReverseComparison(t.get());
  EXPECT_EQ(DumpExp(t.get()), "(B.5 \"<\" t4 [x] 5:t6)");  // the text stays as written
  // MirrorCompareOp maps > to < and >= to <=, and leaves = and <> unchanged. A second call
  // restores the first operator.
  for (const auto& [from, to] :
       std::vector<std::pair<TExpOperator, TExpOperator>>{{eopGreater, eopLess},
                                                          {eopGreaterOrEqual, eopLessOrEqual},
                                                          {eopEqual, eopEqual},
                                                          {eopNotEqual, eopNotEqual}}) {
    TExpToken n;
    n.Operator = from;
    MirrorCompareOp(&n);
    EXPECT_EQ(n.Operator, to);
    MirrorCompareOp(&n);
    EXPECT_EQ(n.Operator, from);
  }

  TExpTreePtr both = ParseTree("(a = 1) OR (b = 2)");
  TExpToken* left = both->Left;
  TExpToken* right = both->Right;
  left->Parent = right->Parent = both.get();
  // With both Parent links set to the OR node, ExchangeExpNodes leaves the OR's Left and Right in
  // swapped places.
  ExchangeExpNodes(left, right);
  EXPECT_EQ(both->Left, right);
  EXPECT_EQ(both->Right, left);

  TExpToken* acc = nullptr;
  TExpTreePtr cond1 = ParseTree("a = 1"), cond2 = ParseTree("b = 2");
  // With a null accumulator, the first condition becomes the accumulator as it is. The second call
  // joins the accumulator and the new condition under AND, accumulator on the left. Ownership
  // passes into acc, hence release() here and the TExpTreePtr that takes acc at the end.
  CombineConditions(acc, cond1.release());
  TExpToken* second = cond2.release();
  CombineConditions(acc, second);
  TExpTreePtr combined(acc);
  EXPECT_EQ(DumpExp(combined.get()), "(B.10 \"AND\" t4 (B.3 \"=\" t4 [a] 1:t6) (B.3 \"=\" t4 [b] 2:t6))");
}

TEST(ExpTree, FreeWorksOnAnyDepthAndWalkersRefuseTooDeepTrees) {
  // The chain is the root plus 2000 unary links, 2001 nodes in all.
  TExpTreePtr deep(NewExpToken());
  TExpToken* tip = deep.get();
  for (int i = 0; i < 2000; ++i) {
    tip->Kind = etkUnary;
    tip->Left = NewExpToken();
    tip = tip->Left;
  }
  // The chain is deeper than the limit, so ExpTreeDepth reports kMaxExpTreeDepth + 1, and
  // CopyExpTree and ContainsAggregate refuse the tree with an engine error.
  EXPECT_EQ(ExpTreeDepth(deep.get()), kMaxExpTreeDepth + 1);
  EXPECT_THROW(CopyExpTree(deep.get()), EOstrelEngineError);
  EXPECT_THROW(ContainsAggregate(deep.get()), EOstrelEngineError);
  std::vector<uint8_t> buffer;
  EXPECT_GT(SaveExpTree(deep.get(), buffer), 0);  // the writer is iterative
  TExpToken* loaded = nullptr;
  // Loading the saved chain fails with an engine error, and the output pointer stays null.
  EXPECT_THROW(LoadExpTree(buffer.data(), buffer.size(), loaded), EOstrelEngineError);
  EXPECT_EQ(loaded, nullptr);
}  // deep is freed here without recursion

}  // namespace
}  // namespace ostrel::testing
