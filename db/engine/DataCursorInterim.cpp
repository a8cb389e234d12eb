// Least forms of cursor operations that belong to other parts of the cursor
// (navigation, records, fields, blobs, record change, filters), just enough
// for opening, index maintenance and key operations. Each is replaced by its
// full form in that part's own source file; delete the body here in the same
// change. See DataCursor.h ("[interim]").
#include <algorithm>
#include <cstring>

#include "db/engine/DataCursor.h"
#include "db/engine/DataTable.h"
#include "db/storage/DataFile.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/IndexFile.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/Record.h"

namespace ostrel {

}  // namespace ostrel
