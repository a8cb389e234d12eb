/*
 * Helpers of query blocks: naming a result field, comparing order numbers, filling a created field
 * from its name node, and listing an index's column names.
 */
#include "db/sql/QueryBlocks.h"

#include "db/storage/FieldTypes.h"

namespace ostrel {

void TResultField::SetName(std::string_view name) {
  // A repeated name changes nothing; the name is cut to kExpMaxNameLength, and the output name is
  // set only once and never from "*".
  if (name == SourceColumnName) return;
  SourceColumnName.assign(name.substr(0, kExpMaxNameLength));
  if (OutputName.empty() && name != "*") OutputName = SourceColumnName;
}

int CompareOrderNumbers(uint16_t a, uint16_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

void TCreateField::TakeFromNameNode(uint16_t fieldNumber) {
  const TExpToken* node = NameNode.get();
  if (node == nullptr) return;
  Name = node->ColumnName;
  FieldNumber = fieldNumber;
  Type = node->DataType;
  SubType = node->SubType;
  // A string's size leaves out the terminating zero, e.g. node size 11 gives 10.
  if (Type == fldString)
    Size = static_cast<uint8_t>(node->Size > 0 ? node->Size - 1 : 0);
  else if (Type == fldBytes || Type == fldVarBytes)
    Size = static_cast<uint8_t>(node->Size);
  if (Type == fldBcd) Scale = node->Scale;
  // On a redefine the node's name becomes NewName and the left child's name is the field being
  // changed.
  if (IsRedefine && node->Left != nullptr) {
    NewName = Name;
    Name = node->Left->ColumnName;
  }
}

void TCreateIndex::BuildColumnNames() {
  ColumnNames.clear();
  for (const TExpTreePtr& column : Columns) {
    // A string constant column names the index column by its text.
    if (column->Kind == etkConstant && column->DataType == fldString)
      ColumnNames.push_back(column->StringValue());
    else
      ColumnNames.push_back(column->ColumnName);
  }
}

}  // namespace ostrel
