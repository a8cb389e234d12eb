// The parameter block of a statement as it travels to the server.
//
// Items, in order: the parameter count (16-bit), each 768-byte descriptor,
// then for each parameter its NULL indicator and value bytes as one item
// (value size + 1) and, for a BLOB parameter, its bytes as one more item.
// A BLOB's 8 value bytes carry its length and no address: the bytes are in
// the item that follows, and the receiver checks that the two agree.
#pragma once

#include <string>

#include "db/engine/wire/RemoteFrame.h"
#include "db/sql/ParamBlock.h"

namespace ostrel {

// Writes `block` (nullptr: no parameters, a count of 0).
void WriteParamBlock(TRemoteWriter& writer, const TParamBlock* block);

// Reads a block written by WriteParamBlock into a fresh block of its own
// layout (values packed in order, BLOB bytes in its list). A malformed item
// or a count above kMaxParamDescriptors makes `reader` fail. A value item
// whose size is not the descriptor's value size + 1, values beyond
// kMaxParamValueBytes or BLOB bytes whose length differs from the stated one
// leave the first such fault in `fault` ("Parameter n: ...") and the reading
// goes on, so the items after the block can still be read; the caller
// refuses the block then. The values themselves are checked when bound
// (CheckParamBlock).
TParamBlock ReadParamBlock(TRemoteReader& reader, std::string& fault);

}  // namespace ostrel
