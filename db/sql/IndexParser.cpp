// The CREATE INDEX, DROP TABLE, DROP INDEX and transaction grammars.
#include "db/expr/ExpressionParser.h"
#include "db/sql/DataQuery.h"
#include "db/sql/QueryStatement.h"

namespace ostrel {

void TDataQuery::ParseCreateIndex() {
  // The entry is added before parsing so the helpers below fill it in place; the reference stays
  // valid as the vector grows because it holds pointers.
  CreateIndexes.push_back(std::make_unique<TCreateIndex>(*this));
  TCreateIndex& index = *CreateIndexes.back();
  // Runs before INDEX is checked, so any flags it takes come ahead of the INDEX keyword.
  ParseIndexFlags(index);
  if (!Word("INDEX")) Fail("INDEX keyword expected, instead found '");
  Next();
  if (Word("IF")) {
    Next();
    if (!Word("NOT")) Fail("NOT keyword expected after IF keyword, instead found '");
    Next();
    if (!Word("EXISTS")) Fail("EXISTS keyword expected after NOT keyword, instead found '");
    Next();
    IfNotExists = true;
  }
  if (!Name()) Fail("Index name expected after INDEX keyword, instead found '");
  // Names longer than kExpMaxNameLength are cut to that length, not refused.
  index.Name = TokenText().substr(0, kExpMaxNameLength);
  Next();
  if (!Word("ON")) Fail("ON keyword expected after index name, instead found '");
  Next();
  const char* nameMessage = "Table name expected after ON keyword, instead found '";
  bool inMemory = false;
  TableName = ParseTableReference(nameMessage, inMemory, nameMessage);
  InMemory = inMemory;
  ParseIndexColumns(index, true);
  ParseCompression(index);
  ParseEndOfStatement();
}

void TDataQuery::ParseDropTable() {
  Next();
  if (Word("IF")) {
    Next();
    if (!Word("EXISTS")) Fail("EXISTS keyword expected after IF keyword, instead found '");
    Next();
    IfExists = true;
  }
  const char* nameMessage = "Table name expected after DROP TABLE keywords, instead found '";
  bool inMemory = false;
  TableName = ParseTableReference(nameMessage, inMemory, nameMessage);
  InMemory = inMemory;
  ParseEndOfStatement();
}

void TDataQuery::ParseDropIndex() {
  Next();
  if (Word("IF")) {
    Next();
    if (!Word("EXISTS")) Fail("EXISTS keyword expected after IF keyword, instead found '");
    Next();
    IfExists = true;
  }
  const char* nameMessage = "Table name expected after DROP INDEX keywords, instead found '";
  if (!Name()) Fail(nameMessage);
  // MEMORY may sit between the optional IF EXISTS and the name, setting InMemory.
  if (Word("MEMORY")) {
    InMemory = true;
    Next();
  }
  if (!Name()) Fail(nameMessage);
  // Taken before readIndexName, because the first name is also the start of the index name
  // expression; it is used only when a backslash follows.
  const std::string folder = TokenText();
  auto readIndexName = [this] {
    TExpTreePtr node(ParseClause(1, 0, "index name expression", "Index name expression is empty"));
    // The expression reads as table.index: its table part names the table and its column part
    // names the index.
    TableName = node->TableName.substr(0, kExpMaxNameLength);
    IndexName = node->ColumnName.substr(0, kExpMaxNameLength);
  };
  readIndexName();
  if (Symbol('\\')) {
    Next();
    if (!Name()) Fail(nameMessage);
    readIndexName();
    // With a backslash the first name was a folder, so for example folder and table give
    // "folder\table".
    TableName = folder + "\\" + TableName;
  }
  CheckTableReference(TableName);
  ParseEndOfStatement();
}

void TDataQuery::ParseTransaction() {
  Next();
  if (Kind == skRollback || Kind == skCommit) {
    if (Word("WORK")) Next();
  }
  // FLUSH counts only after COMMIT and any WORK, so "COMMIT WORK FLUSH" sets CommitFlush while
  // "ROLLBACK FLUSH" leaves FLUSH for ParseEndOfStatement.
  if (Kind == skCommit && Word("FLUSH")) {
    CommitFlush = true;
    Next();
  }
  ParseEndOfStatement();
}

}  // namespace ostrel
