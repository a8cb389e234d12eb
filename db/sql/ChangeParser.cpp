// The INSERT, UPDATE and DELETE grammars.
#include "db/expr/ExpNames.h"
#include "db/expr/ExpressionParser.h"
#include "db/sql/DataQuery.h"
#include "db/sql/QueryStatement.h"
#include "db/storage/FieldTypes.h"
#include "db/storage/TextUtils.h"

namespace ostrel {
namespace {

// The largest value an int32_t holds; ParseCommitOptions reads the interval against it so the cast
// to CommitInterval always fits.
constexpr int64_t kMax32 = 2147483647;

// A target written as a string constant names a column: the node becomes a
// column reference and keeps the constant's type in its saved slots.
void TakeTarget(TUpdateField& field, TExpToken* node) {
  // Only a string constant that is not a parameter marker is turned into a column reference; any
  // other node is left as it is. For example, the target "Last Name" becomes a column named Last
  // Name.
  if (node->Kind == etkConstant && node->DataType == fldString && !node->IsParameter) {
    // The constant's type, subtype, size and scale are copied before Kind changes, since the node
    // describes a column from then on.
    node->SavedType = node->DataType;
    node->SavedSubType = node->SubType;
    node->SavedSize = node->Size;
    node->SavedScale = node->Scale;
    node->FromString = true;
    node->Kind = etkColumn;
    node->SetColumnName(node->StringValue());
  }
  // The field takes the node's column and table names for every node, turned or not.
  field.ColumnName = node->ColumnName;
  field.CorrelationName = node->TableName;
}

}  // namespace

void TDataQuery::ParseInsert() {
  // Each of the three change parsers sets RequestLive before anything else.
  RequestLive = true;
  // Steps past INSERT.
  Next();
  if (!Word("INTO")) Fail("INTO keyword expected, instead found '");
  Next();
  bool inMemory = false;
  // A non-empty first message requires a name token even before MEMORY, so a missing table name
  // raises the first message.
  const std::string name =
      ParseTableReference("Table name expected after INTO keyword, instead found '", inMemory,
                          "Table name expected after INTO clause, instead found '");
  TSourceTable& table = NewSourceTable(inMemory);
  table.SetTableName(name);
  // A name token right after the table name is its correlation name unless it starts the source.
  // For example, INSERT INTO t x VALUES (1) gives t the correlation name x.
  if (Name() && !Word("VALUES") && !Word("SELECT")) {
    table.SetCorrelationName(TokenText());
    Next();
  }

  // With no column list, one update field named "*" stands for all the target's columns.
  auto allColumns = [this] {
    UpdateFields.push_back(std::make_unique<TUpdateField>(*this));
    UpdateFields.back()->ColumnName.assign(1, '*');
  };
  bool sourceInParentheses = false;
  // A "(" opens either a column list or a parenthesized SELECT; the SELECT word is left current
  // for the nested parse.
  if (Symbol('(')) {
    Next();
    if (Word("SELECT")) {
      allColumns();
      sourceInParentheses = true;
    } else {
      for (;;) {
        UpdateFields.push_back(std::make_unique<TUpdateField>(*this));
        TUpdateField& field = *UpdateFields.back();
        // MarkPosition before the parse and GetMarkedText after it keep the column's source text
        // in Text.
        P().MarkPosition();
        // Flags 0 here, while the values pass pfParameters.
        field.Expression.reset(ParseClause(0, 0, "table column", "Table column name is empty"));
        field.Text = P().GetMarkedText();
        TakeTarget(field, field.Expression.get());
        // The list ends at the first item not followed by ","; a ")" must then close it.
        if (!Symbol(',')) break;
        Next();
      }
      if (!Symbol(')')) Fail("Right parentheses expected after list of table columns, instead found '");
      Next();
    }
  } else {
    allColumns();
  }

  // VALUES is only looked for when no "(SELECT" was read. In that case the current token is still
  // SELECT, so control goes to the else branch.
  if (!sourceInParentheses && Word("VALUES")) {
    Next();
    if (!Symbol('(')) Fail("Left parentheses expected after VALUES keyword, instead found '");
    Next();
    for (;;) {
      // One value per item; the number of values is not checked against the columns here.
      UpdateValues.push_back(std::make_unique<TUpdateValue>(*this));
      TUpdateValue& value = *UpdateValues.back();
      P().MarkPosition();
      value.Expression.reset(ParseClause(0, pfParameters, "value expression", "Value expression is empty"));
      value.Text = P().GetMarkedText();
      if (!Symbol(',')) break;
      Next();
    }
    if (!Symbol(')')) Fail("Right parentheses expected after list of values, instead found '");
    Next();
  } else {
    // Without VALUES the source must be a SELECT.
    if (!Word("SELECT")) Fail("VALUES or SELECT  keyword expected, instead found '");
    HasSourceQuery = true;
    // The statement holds the source query; SourceQuery only points at it.
    TDataQuery& source = Statement.AddQuery();
    source.RequestLive = true;
    SourceQuery = &source;
    // The nested parse is one nesting level deeper, as a sub-query and not a union member,
    // starting at the SELECT word.
    ParseNested(source, true, false, nullptr);
    // Only the "(SELECT ...)" form needs the closing parenthesis.
    if (sourceInParentheses) {
      if (!Symbol(')')) Fail("Right parentheses expected after SELECT statement, instead found '");
      Next();
    }
  }

  // The options come in a fixed order: NOAUTOINC, then COMMIT, then the end. For example, COMMIT
  // FLUSH NOAUTOINC fails at the end check.
  if (Word("NOAUTOINC")) {
    NoAutoInc = true;
    Next();
  }
  ParseCommitOptions();
  ParseEndOfStatement();
}

void TDataQuery::ParseUpdate() {
  RequestLive = true;
  Next();
  // The same message serves both checks, and since it is non-empty, a name token is required
  // before MEMORY too.
  const char* nameMessage = "Table name expected, instead found '";
  bool inMemory = false;
  const std::string name = ParseTableReference(nameMessage, inMemory, nameMessage);
  TSourceTable& target = NewSourceTable(inMemory);
  target.SetTableName(name);
  // After AS a name must follow. Without AS, any name token except SET is taken as the correlation
  // name.
  if (Word("AS")) {
    Next();
    if (!Name()) Fail("Symbol or string expected after AS keyword, instead found '");
    target.SetCorrelationName(TokenText());
    Next();
  } else if (Name() && !Word("SET")) {
    target.SetCorrelationName(TokenText());
    Next();
  }
  if (!Word("SET")) Fail("SET keyword expected, instead found '");
  Next();

  for (;;) {
    // Fields and values are pushed in pairs, so UpdateFields[i] is assigned UpdateValues[i].
    UpdateFields.push_back(std::make_unique<TUpdateField>(*this));
    TUpdateField& field = *UpdateFields.back();
    P().MarkPosition();
    // A primary, so that the "=" after it is not read as a comparison.
    field.Expression.reset(ParseClause(1, 0, "table column", "Table column name is empty"));
    field.Text = P().GetMarkedText();
    TakeTarget(field, field.Expression.get());
    // Every assignment needs "=". For example, in SET a = 1, b = 2, the item b pairs with the
    // value 2.
    if (!Symbol('=')) Fail("Assignment (=) operator expected after column name, instead found '");
    Next();
    UpdateValues.push_back(std::make_unique<TUpdateValue>(*this));
    TUpdateValue& value = *UpdateValues.back();
    P().MarkPosition();
    value.Expression.reset(ParseClause(0, pfParameters, "value expression", "Value expression is empty"));
    value.Text = P().GetMarkedText();
    if (!Symbol(',')) break;
    Next();
  }

  // In the FROM list, the first item must name the target table again, and the other items join
  // it.
  if (Word("FROM")) {
    Next();
    // Counts the "(" written before the first item; CheckJoinParens checks them once the list
    // ends.
    joinParens_ = 0;
    // The first item names the target again.
    const char* mismatch =
        "The first source table specified in FROM clause must match the table being updated in the UPDATE "
        "statement";
    while (Symbol('(')) {
      ++joinParens_;
      Next();
    }
    // MEMORY written here is accepted only when the target was a MEMORY table.
    if (Word("MEMORY")) {
      if (!target.InMemory) FailText(mismatch);
      Next();
    }
    const char* fromMessage = "Table name expected after FROM keyword, instead found '";
    if (!Name()) Fail(fromMessage);
    // The name, or folder\name, is read as ParseTableReference reads it, but no new source table
    // is made.
    std::string written = TokenText();
    Next();
    if (Symbol('\\')) {
      Next();
      if (!Name()) Fail(fromMessage);
      written += '\\';
      written += TokenText();
      Next();
    }
    CheckTableReference(written);
    // Only the base name that ExtractBaseName gives is compared with the target's name, without
    // regard to case. A mismatch raises the mismatch text with no found token.
    if (!SameNameNoCase(ExtractBaseName(written, ".DAT"), target.TableName)) FailText(mismatch);
    // These words can follow the item, so none of them is taken as a correlation name. NOAUTOINC
    // is listed because UPDATE accepts it after the FROM list.
    const std::vector<std::string_view> stopWords = {"LEFT",  "RIGHT",     "INNER",  "JOIN",
                                                     "WHERE", "NOAUTOINC", "COMMIT", "NOJOINOPTIMIZE"};
    bool named = false;
    if (Word("AS")) {
      Next();
      if (!Name()) Fail("Symbol or string expected after AS keyword, instead found '");
      named = true;
    } else if (Name() && !IsOneOf(stopWords)) {
      named = true;
    }
    // A written alias must equal the target's correlation name. For example, UPDATE t a SET ...
    // FROM t a passes and FROM t b raises. With no alias nothing is compared.
    if (named) {
      if (!SameNameNoCase(TokenText(), target.CorrelationName)) FailText(mismatch);
      Next();
    }
    CheckCorrelationName(target);
    ParseJoins();
    // Each item after a "," is a further source table and marks the query as joined.
    while (Symbol(',')) {
      HasJoins = true;
      Next();
      ParseFromItem(stopWords);
    }
    CheckJoinParens(stopWords);
  }

  // After the FROM list come WHERE, NOAUTOINC, COMMIT and NOJOINOPTIMIZE, in that order, then the
  // end.
  ParseWhere();
  if (Word("NOAUTOINC")) {
    NoAutoInc = true;
    Next();
  }
  ParseCommitOptions();
  if (Word("NOJOINOPTIMIZE")) {
    NoJoinOptimize = true;
    Next();
  }
  ParseEndOfStatement();
}

void TDataQuery::ParseDelete() {
  RequestLive = true;
  Next();
  if (!Word("FROM")) Fail("FROM keyword expected, instead found '");
  Next();
  // Counts the "(" written before FROM items, as in UPDATE.
  joinParens_ = 0;
  // Unlike UPDATE's list, this one has no NOAUTOINC, because DELETE does not accept it.
  const std::vector<std::string_view> stopWords = {"LEFT",  "RIGHT",  "INNER",         "JOIN",
                                                   "WHERE", "COMMIT", "NOJOINOPTIMIZE"};
  // At least one item is read; each further item after "," marks the query as joined.
  for (;;) {
    ParseFromItem(stopWords);
    if (!Symbol(',')) break;
    HasJoins = true;
    Next();
  }
  CheckJoinParens(stopWords);
  ParseWhere();
  ParseCommitOptions();
  if (Word("NOJOINOPTIMIZE")) {
    NoJoinOptimize = true;
    Next();
  }
  ParseEndOfStatement();
}

void TDataQuery::ParseCommitOptions() {
  // With no COMMIT word, no commit option changes.
  if (!Word("COMMIT")) return;
  Next();
  if (Word("INTERVAL")) {
    Next();
    const char* message = "Integer value expected after INTERVAL keyword, instead found '";
    // The cap is the int32_t maximum. For example, 2147483648 raises the INTERVAL message.
    const int64_t interval = ReadInteger(message, kMax32);
    // An interval of 0 rows would never commit.
    if (interval == 0) Fail(message);
    CommitInterval = static_cast<int32_t>(interval);
    CommitIntervalGiven = true;
    // Steps past the integer token.
    Next();
    // FLUSH may follow INTERVAL. For example, COMMIT INTERVAL 100 FLUSH sets CommitInterval to
    // 100, CommitIntervalGiven and CommitFlush.
    if (Word("FLUSH")) {
      CommitFlush = true;
      Next();
    }
    return;
  }
  // COMMIT alone, with neither INTERVAL nor FLUSH, raises.
  if (!Word("FLUSH")) Fail("INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '");
  CommitFlush = true;
  Next();
}

}  // namespace ostrel
