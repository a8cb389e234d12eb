// TOstrelTable::CreateTableFromDefs: a table from the component's field and
// index definitions.
#include "db/components/OstrelTable.h"
#include "db/components/TableDefConversions.h"
#include "db/engine/tables/TableDefinition.h"
#include "platform/data/DbUtils.h"
#include "platform/data/Field.h"

namespace ostrel {

using namespace platform::data;

// With no FieldDefs, they are filled from the data fields (lookup and calculated ones skipped) and
// stay filled after the call.
void TOstrelTable::CreateTableFromDefs() {
  CheckInactive();
  if (FieldDefs().Count() == 0) {
    for (int i = 0; i < FieldCount(); ++i) {
      TField* field = Fields()[i];
      if (field->FieldKind() != fkData) continue;
      FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
    }
  }
  if (tableName_.empty()) DatabaseError(SMissingTableName, this);
  // Refuse what the descriptor slots cannot hold before anything is written:
  // slot 31 keeps the deleted-records index and slot 32 the text index.
  if (FieldDefs().Count() > kMaxTableFieldDefs) {
    DatabaseErrorFmt(STooManyFieldDefs, {tableName_, kMaxTableFieldDefs}, this);
  }
  bool hasPrimary = false;
  for (int i = 0; i < indexDefs_.Count(); ++i) {
    if (indexDefs_[i].Options.Contains(ixPrimary)) hasPrimary = true;
    if (CountListNames(indexDefs_[i].Fields) > kMaxIndexDefFields) {
      DatabaseErrorFmt(STooManyIndexFields, {indexDefs_[i].Name, kMaxIndexDefFields}, this);
    }
  }
  // A primary index takes one extra slot: kMaxSecondaryIndexes secondary slots plus slot 0.
  const int maxIndexDefs = hasPrimary ? kMaxSecondaryIndexes + 1 : kMaxSecondaryIndexes;
  if (indexDefs_.Count() > maxIndexDefs) DatabaseErrorFmt(STooManyIndexDefs, {tableName_, maxIndexDefs}, this);

  TDataSetFlagScope flag(*this, dfTableLevel);
  std::unique_ptr<TDataCursor> cursor = NewTableCursor(true);
  cursor->SetReadOnly(false);

  TTableDefinition definition;
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const TFieldDef& def = FieldDefs()[i];
    TFieldDesc desc = FieldDefToDesc(def.Name, def.DataType, def.Size);
    // Field numbers are 1-based in definition order.
    desc.SetFieldNumber(static_cast<uint16_t>(i + 1));
    desc.SetRequired(def.Required);
    definition.Fields.push_back(desc);
  }

  // The primary index goes first, the others keep their order.
  for (int i = 1; i < indexDefs_.Count(); ++i) {
    if (!indexDefs_[i].Options.Contains(ixPrimary)) continue;
    TIndexDefs reordered(nullptr);
    reordered.AddIndexDef() = indexDefs_[i];
    for (int j = 0; j < indexDefs_.Count(); ++j) {
      if (j != i) reordered.AddIndexDef() = indexDefs_[j];
    }
    indexDefs_.Assign(reordered);
    break;
  }
  // Without a primary first, an empty descriptor takes slot 0 so the other indexes start at slot
  // 1, as UpdateIndexDefs numbers them.
  if (indexDefs_.Count() == 0 || !indexDefs_[0].Options.Contains(ixPrimary)) {
    definition.Indexes.emplace_back();
  }
  for (int i = 0; i < indexDefs_.Count(); ++i) {
    const TIndexDef& def = indexDefs_[i];
    definition.Indexes.push_back(
        IndexDefToDesc(def.Name, def.Options, def.Fields, FieldDefs(), TKeyCompression::None, this));
  }
  // The text index is described apart from the numbered indexes and uses full key compression.
  definition.TextIndex = IndexDefToDesc(kSysTextName, {}, {}, FieldDefs(), TKeyCompression::Full, this);

  definition.LanguageId = 0;
  definition.SortId = 0;
  definition.UserMajorVersion = 1;
  definition.UserMinorVersion = 0;
  definition.BlobBlockSize = 512;
  definition.AllowNoPrimaryKey = true;
  definition.Overwrite = false;
  cursor->CreateTable(definition);
}

}  // namespace ostrel
