// The flat form of an expression tree: the whole tree written into one
// contiguous buffer, so that it can travel to a database server (expression
// filters) and come back from one (computed field defaults).
//
// A node is a run of fields, each a 4-byte little-endian length and that many
// bytes: text, kind, operator, optimisation level, column name, field number
// (2), size (4), value (size bytes), NULL flag, partial length (4),
// case-insensitive flag, type, subtype, scale, left offset (4), right offset
// (4), then in the current layout the argument count (4) and the offset of the
// first argument (4), and in the linked layout (servers below version 30400)
// the third offset (4). Offsets count from the start of the buffer; the root
// is at 0, so 0 means "none". A node is followed by its left subtree, its right
// subtree, then its arguments (or its third subtree) one after another.
//
// The table name, the parameter and from-string flags, the saved fields, the
// source-table and sub-query references and the optimiser fields other than
// the level are not carried. Value bytes are copied without conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/expr/ExpToken.h"

namespace ostrel {

// Fixed bytes of a node in each layout, besides its text, column name and value.
inline constexpr int32_t kFlatNodeFixedSize = 106;
inline constexpr int32_t kFlatLinkedNodeFixedSize = 98;

// Writes the tree in the current layout into buffer (replacing its contents)
// and returns the number of bytes written; nullptr writes nothing and returns
// 0. Null entries of an argument list are not written (the count written is
// that of the others).
int32_t SaveExpTree(const TExpToken* node, std::vector<uint8_t>& buffer);

// The same in the linked layout: the left, right and third links are written,
// argument lists are not. Pass the tree through LinkExpTreeArgs first.
int32_t SaveExpTreeLinked(const TExpToken* node, std::vector<uint8_t>& buffer);

// Builds a new tree of pool nodes from a buffer of `length` bytes in the
// current layout, stores it in node and returns the bytes read. A nullptr
// buffer leaves node untouched and returns 0. Every length and count is checked
// against the buffer: a field that does not fit, a fixed field of the wrong
// width, a column name over 255 bytes, a value length other than the size, an
// argument count the rest of the buffer cannot hold or a tree deeper than
// kMaxExpTreeDepth raises `code` (nothing is read beyond the buffer, no node is
// kept, node is left untouched). Parent links are not restored.
int32_t LoadExpTree(const uint8_t* buffer, size_t length, TExpToken*& node,
                    TEngineErrorCode code = OSTREL_INVALIDFILTER);

// The same for a buffer in the linked layout, with the same checks: the
// left, right and third links are read, and the tree keeps the linked shape
// (pass it through UnlinkExpTreeArgs).
int32_t LoadExpTreeLinked(const uint8_t* buffer, size_t length, TExpToken*& node,
                          TEngineErrorCode code = OSTREL_INVALIDFILTER);

// Rewrites the tree in place into the shape the linked layout can carry:
// arguments move into the left, right and third links and the argument lists
// are emptied (COALESCE, IFNULL, TEXTSEARCH, TEXTOCCURS, LASTAUTOINC and
// IDENT_CURRENT keep theirs). Where a value is chained onto the right link of
// another argument (SUBSTRING, REPLACE, CAST, BETWEEN, IN lists) any subtree
// that link held is freed, since the linked shape has no room for it.
// Returns false when the linked layout would not carry the whole tree: a
// subtree was freed so, or an argument list is left (one kept as above, or
// that of an argument in a place that is not rewritten), which the layout
// does not write. Such a tree must not be sent: it would mean something else.
bool LinkExpTreeArgs(TExpToken* node);

// The inverse of LinkExpTreeArgs on a tree of the linked shape (as
// LoadExpTreeLinked reads it): each function and predicate takes its
// arguments back from its links, so the tree evaluates as the one the client
// linked. A chain of values ends at a binary node, whose right link is its
// own operand. An argument missing before one that is given raises `code`.
void UnlinkExpTreeArgs(TExpToken* node, TEngineErrorCode code = OSTREL_INVALIDFILTER);

}  // namespace ostrel
