// The CREATE TABLE and ALTER TABLE grammars and the key and option parts
// they share with CREATE INDEX.
#include <cstring>

#include "db/expr/ExpEvaluate.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpValidate.h"
#include "db/expr/ExpressionParser.h"
#include "db/sql/DataQuery.h"
#include "db/sql/QueryStatement.h"
#include "db/storage/FieldTypes.h"

namespace ostrel {
namespace {

// Upper bound passed to ReadInteger for values stored in 16 bits (column position, blob block
// size, user versions), so the later uint16_t casts cannot wrap.
constexpr int64_t kMax16 = 65535;

// Words that end the column list of CREATE TABLE.
const std::vector<std::string_view> kColumnListEnd = {
    "CONSTRAINT", "PRIMARY", "UNIQUE",      "ASC",  "ASCENDING", "DESC",      "DESCENDING",
    "NOCASE",     "TEXT",    "DESCRIPTION", "BLOB", "LANGUAGE",  "ENCRYPTED", "USER"};
// Words that start a key item.
const std::vector<std::string_view> kKeyStart = {"CONSTRAINT", "PRIMARY", "UNIQUE",     "ASC",
                                                 "ASCENDING",  "DESC",    "DESCENDING", "NOCASE"};

// A value read from a pool node, freed afterwards.
struct TValueNode {
  TExpToken* Node = nullptr;
  // Releases the pool node on each return path of ParseCharText, including the early ones.
  ~TValueNode() { ReleaseExpToken(Node); }
};

}  // namespace

// Grammar: CREATE TABLE [IF NOT EXISTS] name ( columns [, key item] options ). The table options
// sit inside the parentheses, before the closing ')'.
void TDataQuery::ParseCreateTable() {
  Next();
  if (Word("IF")) {
    Next();
    if (!Word("NOT")) Fail("NOT keyword expected after IF keyword, instead found '");
    Next();
    if (!Word("EXISTS")) Fail("EXISTS keyword expected after NOT keyword, instead found '");
    Next();
    IfNotExists = true;
  }
  const char* nameMessage = "Table name expected after CREATE TABLE keywords, instead found '";
  bool inMemory = false;
  TableName = ParseTableReference(nameMessage, inMemory, nameMessage);
  InMemory = inMemory;
  if (!Symbol('(')) Fail("Left parentheses expected before list of table columns, instead found '");
  Next();

  // An empty list '()' adds no fields. A key or option word also ends the list, which is how 'a
  // INTEGER, PRIMARY KEY (a)' moves on to the key.
  while (!Symbol(')') && !IsOneOf(kColumnListEnd)) {
    CreateFields.push_back(std::make_unique<TCreateField>(*this));
    TCreateField& field = *CreateFields.back();
    ParseColumnDefinition(field, true);
    if (!Symbol(',')) ParseColumnAttributes(field, false);
    // A column not followed by a comma ends the list, so whatever follows must be the single key
    // item, an option or ')'.
    if (!Symbol(',')) break;
    Next();
  }

  // Only one key item is accepted; a second one is left for ParseTableOptions and then fails the
  // ')' check.
  if (IsOneOf(kKeyStart)) {
    CreateIndexes.push_back(std::make_unique<TCreateIndex>(*this));
    ParseKeyItem(*CreateIndexes.back());
  }
  ParseTableOptions(false);
  if (!Symbol(')')) Fail("Right parentheses expected after CREATE TABLE statement, instead found '");
  Next();
  ParseEndOfStatement();
}

void TDataQuery::ParseKeyItem(TCreateIndex& index) {
  // The constraint name is skipped without checking its token kind.
  if (Word("CONSTRAINT")) {
    // The constraint's name is read and not kept.
    Next();
    Next();
  }
  // UNIQUE, ASC/DESC and NOCASE come before PRIMARY KEY, so 'UNIQUE PRIMARY KEY (a)' parses while
  // 'UNIQUE (a)' fails at the PRIMARY check.
  ParseIndexFlags(index);
  if (!Word("PRIMARY")) Fail("PRIMARY keyword expected, instead found '");
  Next();
  if (!Word("KEY")) Fail("KEY keyword expected after PRIMARY keyword, instead found '");
  Next();
  ParseIndexColumns(index, true);
  ParseCompression(index);
}

// Attributes are accepted only in this fixed order: AT (ALTER only), DESCRIPTION, NOT NULL,
// DEFAULT, MIN, MAX, CHARCASE. A word out of order is left for the caller. Each *Given flag
// records that the clause appeared, apart from its value.
void TDataQuery::ParseColumnAttributes(TCreateField& field, bool alter) {
  if (alter && Word("AT")) {
    Next();
    field.Position = static_cast<uint16_t>(
        ReadInteger("Integer value expected after AT keyword, instead found '", kMax16));
    field.PositionGiven = true;
    Next();
  }
  if (Word("DESCRIPTION")) {
    Next();
    // The description token's text is taken as it is, whatever its kind, and cut to
    // kExpMaxNameLength.
    field.Description = TokenText().substr(0, kExpMaxNameLength);
    field.DescriptionGiven = true;
    Next();
  }
  if (Word("NOT")) {
    Next();
    if (!Word("NULL")) Fail("NULL keyword expected after NOT keyword, instead found '");
    Next();
    field.NotNull = true;
    field.NotNullGiven = true;
  }
  if (Word("DEFAULT")) {
    Next();
    field.DefaultValue = ParseColumnValue(0);
    field.DefaultGiven = true;
  }
  if (Word("MIN") || Word("MINIMUM")) {
    Next();
    field.MinValue = ParseColumnValue(1);
    field.MinGiven = true;
  }
  if (Word("MAX") || Word("MAXIMUM")) {
    Next();
    field.MaxValue = ParseColumnValue(2);
    field.MaxGiven = true;
  }
  if (Word("CHARCASE")) {
    Next();
    if (Word("UPPER"))
      field.CharCase = kCharCaseUpper;
    else if (Word("LOWER"))
      field.CharCase = kCharCaseLower;
    else if (Word("NOCHANGE"))
      field.CharCase = kCharCaseNoChange;
    else
      Fail("UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found '");
    field.CharCaseGiven = true;
    Next();
  }
}

void TDataQuery::ParseColumnDefinition(TCreateField& field, bool typeRequired) {
  TExpressionParser& p = P();
  p.MarkPosition();
  // A name node from an earlier call (REDEFINE old new) is kept and attached below the new name as
  // its Left child.
  TExpTreePtr kept = std::move(field.NameNode);
  TExpTreePtr node(ParseClause(1, 0, "table column", "Table column name is empty"));
  // A quoted, non-parameter string is turned into a column node named by its text, so quoted
  // column names work.
  if (node->Kind == etkConstant && node->DataType == fldString && !node->IsParameter) {
    node->Kind = etkColumn;
    node->SetColumnName(node->StringValue());
  } else if (node->Kind != etkColumn) {
    FailText("Table column name is empty");
  }
  // The type fields are cleared so that only ParseDataType below sets them.
  node->DataType = fldUnknown;
  node->SubType = 0;
  node->Size = 0;
  node->Scale = 0;
  if (kept) {
    kept->Parent = node.get();
    node->Left = kept.release();
  }
  field.NameNode = std::move(node);
  TExpToken* name = field.NameNode.get();
  // Restores the parser's context name on every exit from this method, however it leaves.
  struct TRestore {
    TExpressionParser& p;
    ~TRestore() { p.ContextName = "SQL statement"; }
  } restore{p};
  p.ContextName = "table column";
  // When the type is optional, ParseDataType may find none; the arguments are applied only when a
  // type was read.
  if (p.ParseDataType(name, 0, !typeRequired))
    ApplyDataTypeArgs(OSTREL_SQLPARSE, p.DatabaseName, TableName, name, "table column");
  // The marked text runs from the name through the type.
  field.Text = p.GetMarkedText();
}

// Returns one token's text, or a sign joined to the next token without a space: '- 5' gives '-5'.
// The result is cut to kExpMaxNameLength.
std::string TDataQuery::ParseColumnValue(int which) {
  const bool word = IsOneOf({"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "TRUE", "FALSE"});
  const bool literal = Symbol(ptcSingleQuoted) || Symbol(ptcInteger) || Symbol(ptcFloat);
  const bool sign = Symbol('-') || Symbol('+');
  if (!word && !literal && !sign) {
    static const char* const kMessages[] = {
        "Default expression expected after DEFAULT keyword, instead found '",
        "Minimum expression expected after MIN or MINIMUM keyword, instead found '",
        "Maximum expression expected after MAX or MAXIMUM keyword, instead found '"};
    // `which` picks the message for DEFAULT (0), MIN (1) or MAX (2); an out-of-range value falls
    // back to 0.
    Fail(kMessages[which < 0 || which > 2 ? 0 : which]);
  }
  std::string value;
  if (sign) {
    value = TokenText();
    Next();
  }
  value += TokenText();
  Next();
  return value.substr(0, kExpMaxNameLength);
}

void TDataQuery::ParseIndexFlags(TCreateIndex& index) {
  if (Word("UNIQUE")) {
    index.Unique = true;
    Next();
  }
  // Absent ASC/DESC leaves index.Descending as it was.
  if (Word("ASC") || Word("ASCENDING")) {
    index.Descending = false;
    Next();
  } else if (Word("DESC") || Word("DESCENDING")) {
    index.Descending = true;
    Next();
  }
  if (Word("NOCASE")) {
    index.CaseInsensitive = true;
    Next();
  }
}

void TDataQuery::ParseIndexColumns(TCreateIndex& index, bool checkTablePart) {
  if (!Symbol('(')) Fail("Left parentheses expected, instead found '");
  Next();
  for (;;) {
    // A key descriptor holds 16 field numbers; a 17th would run past them.
    if (index.Columns.size() >= kMaxIndexColumns)
      FailText("Maximum number of columns (16) in index exceeded");
    P().MarkPosition();
    TExpTreePtr column(ParseClause(1, 0, "index column", "Index column name is empty"));
    index.Text = P().GetMarkedText();
    // Key columns (checkTablePart) may not be qualified by a table name such as 't.a'; text index
    // columns are not checked.
    if (checkTablePart && !column->TableName.empty())
      FailText("Invalid use of table correlation name '" + column->TableName +
               "' specified in indexed columns");
    index.Columns.push_back(std::move(column));
    if (!Symbol(',')) break;
    Next();
  }
  if (!Symbol(')')) Fail("Right parentheses expected, instead found '");
  Next();
  // Column names are built once, after the whole list is read.
  index.BuildColumnNames();
}

void TDataQuery::ParseCompression(TCreateIndex& index) {
  // Without COMPRESS, index.Compression keeps its prior value.
  if (!Word("COMPRESS")) return;
  Next();
  if (Word("FULL"))
    index.Compression = kCompressFull;
  else if (Word("DUPBYTE"))
    index.Compression = kCompressDupByte;
  else if (Word("TRAILBYTE"))
    index.Compression = kCompressTrailByte;
  else if (Word("NONE"))
    index.Compression = kCompressNone;
  else
    Fail("FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found '");
  Next();
}

// Parses a constant expression and validates it with no cursor. NULL gives an empty string; a
// string is cut to kExpMaxNameLength. Any other type is converted into a string node one byte
// longer than that limit.
std::string TDataQuery::ParseCharText(const char* context, const char* emptyMessage) {
  TExpTreePtr tree(ParseClause(3, 0, context, emptyMessage));
  ValidateExpTree(OSTREL_SQLPARSE, P().DatabaseName, TableName, false, false, nullptr, nullptr, nullptr,
                  tree.get(), context);
  TValueNode value;
  value.Node = EvaluateExpTree(tree.get(), TExpEvalContext{});
  if (value.Node->IsNull) return std::string();
  if (value.Node->DataType == fldString) return value.Node->StringValue().substr(0, kExpMaxNameLength);
  TValueNode text;
  text.Node = NewExpToken();
  text.Node->Kind = etkConstant;
  text.Node->DataType = fldString;
  text.Node->Size = static_cast<int32_t>(kExpMaxNameLength + 1);
  text.Node->SetDataSize(text.Node->Size);
  AssignConvertedValue(text.Node, value.Node);
  return text.Node->IsNull ? std::string() : text.Node->StringValue();
}

// TEXT INDEX (columns) [STOP WORDS text] [SPACE CHARS text] [INCLUDE CHARS text], in that order.
void TDataQuery::ParseTextIndex() {
  if (!Word("TEXT")) return;
  TextIndex = std::make_unique<TCreateIndex>(*this);
  Next();
  if (!Word("INDEX")) Fail("INDEX keyword expected after TEXT keyword, instead found '");
  Next();
  if (!Symbol('(')) Fail("Left parentheses expected after TEXTINDEX keyword, instead found '");
  Next();
  for (;;) {
    if (TextIndex->Columns.size() >= kMaxIndexColumns)
      FailText("Maximum number of columns (16) in index exceeded");
    P().MarkPosition();
    TextIndex->Columns.emplace_back(ParseClause(1, 0, "index column", "Index column name is empty"));
    TextIndex->Text = P().GetMarkedText();
    if (!Symbol(',')) break;
    Next();
  }
  if (!Symbol(')')) Fail("Right parentheses expected after TEXT INDEX clause, instead found '");
  Next();
  TextIndex->BuildColumnNames();

  if (Word("STOP")) {
    Next();
    if (!Word("WORDS")) Fail("WORDS keyword expected after STOP keyword, instead found '");
    Next();
    const std::string words = ParseCharText("stop words", "Stop words are empty");
    // Earlier stop words are replaced, not merged.
    StopWords.clear();
    size_t start = 0;
    // The text is split on single spaces: 'the and' gives 'the' (blank at 3), then 'and' from 4 to
    // the end. Doubled spaces yield empty words, and empty text yields one empty word.
    for (;;) {
      const size_t blank = words.find(' ', start);
      StopWords.push_back(
          words.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
    StopWordsGiven = true;
  }
  auto charSet = [this](TCharSet& set) {
    set = StrToCharSet(ParseCharText("character set", "Character set is empty"));
  };
  if (Word("SPACE")) {
    Next();
    if (!Word("CHARS")) Fail("CHARS keyword expected after SPACE keyword, instead found '");
    Next();
    charSet(SpaceChars);
  }
  if (Word("INCLUDE")) {
    Next();
    if (!Word("CHARS")) Fail("CHARS keyword expected after INCLUDE keyword, instead found '");
    Next();
    charSet(IncludeChars);
  }
}

// Options in fixed order: text index, DESCRIPTION, BLOB BLOCK SIZE, locale, encryption, up to two
// USER clauses, LAST AUTOINC, then NOBACKUP (ALTER only).
void TDataQuery::ParseTableOptions(bool withNoBackup) {
  ParseTextIndex();
  if (Word("DESCRIPTION")) {
    Next();
    Description = TokenText().substr(0, kExpMaxNameLength);
    DescriptionGiven = true;
    Next();
  }
  if (Word("BLOB")) {
    Next();
    if (!Word("BLOCK")) Fail("BLOCK keyword expected after BLOB keyword, instead found '");
    Next();
    if (!Word("SIZE")) Fail("SIZE keyword expected after BLOCK keyword, instead found '");
    Next();
    BlobBlockSize = static_cast<uint16_t>(
        ReadInteger("Integer value expected after SIZE keyword, instead found '", kMax16));
    BlobBlockSizeGiven = true;
    Next();
  }
  ParseLocale();
  ParseEncryption();
  // At most two USER clauses, in either order; the same one given twice overwrites the first. A
  // third is left for the caller.
  for (int i = 0; i < 2 && Word("USER"); ++i) {
    Next();
    const char* versionMessage = "Integer value expected after VERSION keyword, instead found '";
    if (Word("MAJOR")) {
      Next();
      if (!Word("VERSION")) Fail("VERSION keyword expected after MAJOR keyword, instead found '");
      Next();
      UserMajorVersion = static_cast<uint16_t>(ReadInteger(versionMessage, kMax16));
      UserMajorVersionGiven = true;
      Next();
    } else if (Word("MINOR")) {
      Next();
      if (!Word("VERSION")) Fail("VERSION keyword expected after MINOR keyword, instead found '");
      Next();
      UserMinorVersion = static_cast<uint16_t>(ReadInteger(versionMessage, kMax16));
      UserMinorVersionGiven = true;
      Next();
    } else {
      Fail("MAJOR or MINOR keyword expected after USER keyword, instead found '");
    }
  }
  if (Word("LAST")) {
    Next();
    if (!Word("AUTOINC")) Fail("AUTOINC keyword expected after LAST keyword, instead found '");
    Next();
    P().MarkPosition();
    TExpTreePtr number(
        ParseClause(2, 0, "next auto-increment number", "Next auto-increment number is empty"));
    const std::string text = P().GetMarkedText();
    const TExpToken* constant = number.get();
    bool negate = false;
    // One leading minus or plus is unwrapped; '-10' reads the constant 10 with negate set, giving
    // -10. A nested sign leaves a unary node, which fails the check below.
    if (constant->Kind == etkUnary &&
        (constant->Operator == eopNegate || constant->Operator == eopPlusSign)) {
      negate = constant->Operator == eopNegate;
      constant = constant->Left;
    }
    if (constant == nullptr || constant->Kind != etkConstant || constant->DataType != fldInteger ||
        constant->IsParameter || constant->IsNull)
      FailText("Integer constant expected after AUTOINC keyword, instead found '" + text + "'");
    int32_t value = 0;
    // The constant's value bytes are copied as a 32-bit integer.
    std::memcpy(&value, constant->Value(), sizeof value);
    LastAutoInc = negate ? -value : value;
  }
  if (withNoBackup && Word("NOBACKUP")) {
    NoBackup = true;
    Next();
  }
}

// Grammar: ALTER TABLE name, then comma-separated items: DROP [CONSTRAINT name] PRIMARY KEY, DROP
// [COLUMN] name, ADD|REDEFINE key item, or ADD|REDEFINE [COLUMN] definition. Table options follow,
// with NOBACKUP allowed.
void TDataQuery::ParseAlterTable() {
  Next();
  const char* nameMessage = "Table name expected after ALTER TABLE keywords, instead found '";
  bool inMemory = false;
  TableName = ParseTableReference(nameMessage, inMemory, nameMessage);
  InMemory = inMemory;

  while (IsOneOf({"ADD", "REDEFINE", "DROP"})) {
    if (Word("DROP")) {
      Next();
      if (Word("CONSTRAINT") || Word("PRIMARY")) {
        CreateIndexes.push_back(std::make_unique<TCreateIndex>(*this));
        TCreateIndex& key = *CreateIndexes.back();
        key.IsDrop = true;
        if (Word("CONSTRAINT")) {
          Next();
          Next();
        }
        if (!Word("PRIMARY")) Fail("PRIMARY keyword expected, instead found '");
        Next();
        if (!Word("KEY")) Fail("KEY keyword expected after PRIMARY keyword, instead found '");
        Next();
      } else {
        if (Word("COLUMN")) Next();
        CreateFields.push_back(std::make_unique<TCreateField>(*this));
        TCreateField& field = *CreateFields.back();
        field.IsDrop = true;
        // A dropped column needs only its name; a type is optional.
        ParseColumnDefinition(field, false);
      }
    } else {
      const bool add = Word("ADD");
      Next();
      if (IsOneOf(kKeyStart)) {
        CreateIndexes.push_back(std::make_unique<TCreateIndex>(*this));
        TCreateIndex& key = *CreateIndexes.back();
        key.IsAdd = add;
        key.IsRedefine = !add;
        ParseKeyItem(key);
      } else {
        if (Word("COLUMN")) Next();
        CreateFields.push_back(std::make_unique<TCreateField>(*this));
        TCreateField& field = *CreateFields.back();
        field.IsAdd = add;
        field.IsRedefine = !add;
        // ADD requires a data type; REDEFINE may omit it.
        ParseColumnDefinition(field, add);
        // After a REDEFINE name, a further token that is not an attribute word or a separator is
        // read as the column's new name and type. For example, 'REDEFINE a b INTEGER' keeps 'a'
        // under 'b'.
        if (!add && !TokenText().empty() && !Symbol(';') && !Symbol(',') && !Symbol(ptcEnd) &&
            !IsOneOf({"AT", "DESCRIPTION", "NOT", "DEFAULT", "MIN", "MINIMUM", "MAX", "MAXIMUM", "CHARCASE"}))
          ParseColumnDefinition(field, false);
        if (!Symbol(',')) ParseColumnAttributes(field, true);
      }
    }
    if (!Symbol(',')) break;
    Next();
  }

  ParseTableOptions(true);
  ParseEndOfStatement();
}

}  // namespace ostrel
