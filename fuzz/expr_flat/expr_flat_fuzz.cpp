// Loads arbitrary bytes as a flat expression tree, as one arrives from a
// server or a file, and checks that what loads saves and loads back the same.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/expr/ExpFlatForm.h"
#include "db/expr/ExpTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  TExpToken* node = nullptr;
  try {
    LoadExpTree(data, size, node);
  } catch (const EOstrelEngineError&) {
    if (node != nullptr) __builtin_trap();
    return 0;
  }
  TExpTreePtr tree(node);
  std::vector<uint8_t> first, second;
  SaveExpTree(tree.get(), first);
  TExpToken* again = nullptr;
  LoadExpTree(first.data(), first.size(), again);
  TExpTreePtr back(again);
  if (!SameExpTree(tree.get(), back.get())) __builtin_trap();
  SaveExpTree(back.get(), second);
  if (first != second) __builtin_trap();
  return 0;
}
