// The checks a table definition passes before a table is created or
// restructured, and the comparisons that decide how much a restructure must
// redo.
//
// The checks validate and normalise in place: names are trimmed and cut,
// declared sizes and decimals cleared where the type has none, data sizes and
// record offsets derived, index key sizes computed. Each raises the first
// error it finds through ReportEngineError with the table and database names
// of the context (and the field or index name where one is at fault), before
// anything is written anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/tables/TableDefinition.h"
#include "db/storage/DataHeader.h"
#include "db/storage/IndexHeader.h"

namespace ostrel {

// Longest table password (characters, after trimming).
inline constexpr size_t kMaxTablePasswordLength = 15;
// Smallest blob block a table may use.
inline constexpr uint16_t kMinBlobBlockSize = 64;
// Most indexes of a definition, the primary one included.
inline constexpr size_t kMaxDefinitionIndexes = 32;
// Key size of the full-text index.
inline constexpr uint16_t kTextIndexKeySize = 68;

// Whom a definition error names.
struct TDefinitionContext {
  std::string Table;
  std::string Database;
  // Language of the table: field names are compared in its collation.
  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
};

// The whole definition: OSTREL_INVALIDPASSWORD (encrypted with an empty or
// over-long password), OSTREL_CANNOTLOADLDDRV (locale not installed),
// OSTREL_FLDLIMIT (over 1024 fields), OSTREL_INDEXLIMIT (over 32 indexes),
// OSTREL_BLOBLIMIT (blob block below 64 bytes; 0 stands for 512), then the
// fields (computed fields refused, offsets computed) and the indexes.
void CheckTableDefs(TTableDefinition& definition, const TDefinitionContext& context);

// Validates and normalises field descriptors, in order, naming the faulty
// field: OSTREL_INVALIDFIELDNAME (empty, bad first character, duplicate name
// without regard to case), OSTREL_INVALIDFLDTYPE (duplicate number, unknown
// type, size outside 1..250 for strings, bytes and varbytes, a computed field
// where none is allowed), OSTREL_INVALIDVCHKSTRUCT (a default, minimum or
// maximum text that is not a literal of the type). With `computeOffsets` the
// record offsets are laid out (the auto-increment field at 5, every other
// stored field from 9 on).
void CheckFieldDefs(bool computedAllowed, std::vector<TFieldDesc>& fields, bool computeOffsets,
                    const TDefinitionContext& context);

// Validates and completes index descriptors against checked fields: the
// primary (indexes[0], when present) is made unique and loses its name; each
// secondary needs a valid name (OSTREL_INVALIDINDEXNAME) of its own
// (OSTREL_INDEXEXISTS); key fields must be listed without gaps and exist
// (OSTREL_INVALIDIDXDESC, the field number as text) and not be blobs
// (OSTREL_SEARCHCOLREQD); the key must fit (OSTREL_INVALIDKEY). Key size,
// field count and cleared page references are stored. With
// `allowNoPrimaryKey` a primary key field that does not exist ends the key,
// and an empty primary key gives a table without primary index. A full-text
// descriptor with key fields gets its system name, full compression and key
// size 68; its fields must be strings or memos (OSTREL_SEARCHCOLREQD).
void CheckIndexDefs(bool allowNoPrimaryKey, std::vector<TIndexDesc>& indexes, TIndexDesc& textIndex,
                    const std::vector<TFieldDesc>& fields, const TDefinitionContext& context);

// Whether a field's values must be converted when the field goes from `from`
// to `to`: number, type, subtype, data size, data decimals, required flag or
// character case differ, or the default, minimum or maximum texts differ
// beyond letter case.
bool FieldDefChanged(const TFieldDesc& from, const TFieldDesc& to);

// Whether an index must be rebuilt: key size, key field count or the option
// bytes (descending, case, unique, compression) differ, or a key field is
// another one or a changed one. `oldFields` and `newFields` are found by
// field number; a key field the new list lacks raises OSTREL_OUTOFRANGE.
bool IndexDefChanged(const TIndexDesc& newDesc, const TIndexDesc& oldDesc,
                     const std::vector<TFieldDesc>& oldFields, const std::vector<TFieldDesc>& newFields,
                     const TDefinitionContext& context);

// The descriptor with that field number, or null.
const TFieldDesc* FindFieldByNumber(const std::vector<TFieldDesc>& fields, uint16_t number);

}  // namespace ostrel
