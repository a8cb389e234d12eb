// What TDataCursor::RestructureTable takes besides the new definition, and
// what it reports back.
//
// A restructure gives a table a new definition while keeping its records, by
// the least work that the change needs:
//   in place  only names, descriptions, user versions, password text or the
//             last auto-increment value changed: the descriptors and header
//             values are rewritten, data and index pages stay as they are;
//   rebuild   indexes or full-text parameters changed: the changed indexes
//             are emptied and rebuilt in the table's own index file, which is
//             first copied to ".IBK" so a stop can put it back;
//   copy      fields, encryption, blob block size or locale changed: every
//             record is copied into a new table built from the definition in
//             the session's temporary folder, which replaces the old table
//             only when the copy has finished. The old files stay as the
//             backup files (".DBK", ".IBK", ".BBK") unless told otherwise.
// A restructure that stops or fails leaves the table as it was.
//
// In the new definition each field's number says which old field it
// continues: the same number carries the old values over (converted when the
// type or size changed), a new number adds a field, an old number no new
// field has drops the field. Afterwards the fields are numbered by position
// again.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace ostrel {

class TDataCursor;
class TDataDirectory;

enum class TRestructureReason : uint8_t {
  OtherError = 0,      // text empty
  KeyViolation = 1,    // text: the index name
  ValidityError = 2,   // text: the field name
  FieldDropped = 3,    // text: the field name
  ValueNotCarried = 4  // a value does not convert, or a blob cannot go over; text: the field name
};

enum class TRestructurePath : uint8_t { InPlace, RebuildIndexes, Copy };

struct TRestructureOptions {
  // The table's last auto-increment value is at least this afterwards; -1
  // keeps the table's own.
  int32_t LastAutoInc = -1;
  // Delete the old files at the end instead of keeping them as backups.
  bool NoBackup = false;
  // Flags only a server uses; the local restructure passes them over.
  uint8_t ServerFlag1 = 0;
  uint8_t ServerFlag2 = 0;
  // Progress in percent (0..100), at the session's progress step.
  std::function<void(TDataCursor& cursor, int32_t percent)> Progress;
  // Asked about each problem (unless answered for all): set `proceed` false
  // to stop (the table stays as it was), `answeredForAll` to be asked no
  // more. Without a hook every problem is passed over: what cannot be
  // carried over is left out and counted.
  std::function<void(TDataCursor& cursor, TRestructureReason reason, bool& answeredForAll, bool& proceed,
                     std::string_view text)>
      Question;
};

struct TRestructureResult {
  TRestructurePath Path = TRestructurePath::InPlace;
  // The restructure was stopped (question hook): nothing changed.
  bool Stopped = false;
  // Records left out because they broke a unique index or a validity check.
  uint32_t DiscardedRecords = 0;
  // Values stored as NULL because they did not convert (or blobs that could
  // not go into the new field's type).
  uint32_t ValuesLost = 0;
};

// What a restructure must tell the filters. A filter keeps what it derived
// from its table's fields and indexes (bound field numbers, the index an
// optimised scan uses, bitmaps sized by record slots); a restructure changes
// all of these. The filter code installs one listener here and drops or
// rebinds what it kept for the table. Called once after every restructure
// that changed the table (never after a stop or a failure), with the
// directory, the table name and the path taken. Thread-safe; an empty
// listener removes it.
using TRestructureListener =
    std::function<void(TDataDirectory& directory, std::string_view tableName, TRestructurePath path)>;
void SetRestructureListener(TRestructureListener listener);
// Calls the listener, when one is installed.
void NotifyTableRestructured(TDataDirectory& directory, std::string_view tableName, TRestructurePath path);

}  // namespace ostrel
