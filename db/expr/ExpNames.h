// Name comparison shared by the expression nodes and the tokenizer.
#pragma once

#include <string_view>

namespace ostrel {

// True when two column, table or key words are equal without regard to case,
// with the engine's case mapping for names.
bool SameNameNoCase(std::string_view a, std::string_view b);

}  // namespace ostrel
