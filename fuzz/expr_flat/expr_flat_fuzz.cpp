// Loads arbitrary bytes as a flat expression tree, as one arrives from a
// server or a file, and checks that what loads saves and loads back the same.
// The same bytes are also read in the linked layout, as the server reads a
// filter from a client of a server before 30400, and given their argument
// lists back; what that gives must save and load back the same too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/expr/ExpFlatForm.h"
#include "db/expr/ExpTree.h"

namespace {

using namespace ostrel;

// Saves the tree and loads it back: the same tree, the same bytes again.
void CheckRoundTrip(const TExpToken* tree) {
  std::vector<uint8_t> first, second;
  SaveExpTree(tree, first);
  TExpToken* again = nullptr;
  LoadExpTree(first.data(), first.size(), again);
  TExpTreePtr back(again);
  if (!SameExpTree(tree, back.get())) __builtin_trap();
  SaveExpTree(back.get(), second);
  if (first != second) __builtin_trap();
}

void CheckLinked(const uint8_t* data, size_t size) {
  TExpToken* node = nullptr;
  try {
    LoadExpTreeLinked(data, size, node);
  } catch (const EOstrelEngineError&) {
    if (node != nullptr) __builtin_trap();
    return;
  }
  TExpTreePtr tree(node);
  try {
    UnlinkExpTreeArgs(tree.get());
  } catch (const EOstrelEngineError&) {
    return;  // the tree is freed whatever shape the refusal left it in
  }
  // Links that no argument took (a third link on another node) are not
  // part of the current layout: compare what it carries.
  std::vector<uint8_t> flat;
  SaveExpTree(tree.get(), flat);
  TExpToken* loaded = nullptr;
  LoadExpTree(flat.data(), flat.size(), loaded);
  TExpTreePtr carried(loaded);
  CheckRoundTrip(carried.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckLinked(data, size);
  TExpToken* node = nullptr;
  try {
    LoadExpTree(data, size, node);
  } catch (const EOstrelEngineError&) {
    if (node != nullptr) __builtin_trap();
    return 0;
  }
  TExpTreePtr tree(node);
  CheckRoundTrip(tree.get());
  return 0;
}
