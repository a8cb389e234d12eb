// Statement parsing: each text to its dumped query or its exact message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sql/QueryDump.h"
#include "db/sql/QueryStatement.h"
#include "tests/db/engine/support/EngineTestSupport.h"

namespace ostrel::test {
namespace {

// Each test runs in a storage session fixture named sqlparse, which provides dir_, the folder
// object every TQueryStatement here is built on.
class TSqlParseTest : public TStorageSessionTest {
 protected:
  TSqlParseTest() : TStorageSessionTest("sqlparse") {}

  // The dump of the master query, or "!" and the message (with the code in
  // front when it is not OSTREL_SQLPARSE).
  std::string Parse(const std::string& text) {
    // A new statement per call keeps one case's markers, queries or errors from reaching the next.
    TQueryStatement statement(*dir_);
    return Parse(statement, text);
  }
  // This overload lets a test parse several texts through one statement and then inspect its
  // markers, queries and kind.
  std::string Parse(TQueryStatement& statement, const std::string& text) {
    try {
      statement.ParseText(text);
    } catch (const EOstrelEngineError& e) {
      // Errors other than a parse error come out as their code and the error's table text instead
      // of the message. This is the form the folder tests match with "!11013 ".
      if (e.ErrorCode != OSTREL_SQLPARSE) return std::string("!").append(std::to_string(e.ErrorCode)) + " " + e.ErrorTable;
      return "!" + e.ErrorText;
    }
    // On success only the master query is dumped; sub-selects appear in it as numbered references
    // such as (SELECT #1).
    return DumpQuery(*statement.MasterQuery());
  }
};

// One row of a table test: the statement text and either its dump or "!" followed by the expected
// message.
struct TCase {
  const char* text;
  const char* expected;
};

// Some CREATE TABLE rules these cases show: a table-level DESCRIPTION or USER VERSION may follow a
// column after a comma, but not a PRIMARY KEY. LAST AUTOINC is accepted after a column definition
// or a PRIMARY KEY, and refuses 3000000000 or an expression such as 1 + 1. A second USER MINOR
// VERSION is refused. STOP WORDS split the joined string on single spaces, so 'a  b' + ' c' gives
// an empty word between a and b.
TEST_F(TSqlParseTest, Statements) {
  // The dump lists the statement kind, its flags, then its clauses. A source table prints as
  // folder:name, with . for the statement's own folder, and a column of a named table prints as
  // [t|c]. The one accepted full chain shows the trailing clauses in the order TOP, WITH LOCKS,
  // LANGUAGE, SORT, ENCRYPTED, NOJOINOPTIMIZE. A single SELECT with TOP after NOJOINOPTIMIZE, or
  // ORDER BY after TOP, is refused with the end-of-statement message.
  const std::vector<TCase> cases = {
      // dispatch, end of statement, names
      {"(SELECT a FROM t)", "SELECT; Parenthesized; Fields=[[a] AS a]; From=[.:t]"},
      {"(INSERT INTO t VALUES (1))", "!SELECT keyword expected, instead found 'INSERT'"},
      {"CREATE UNIQUE INDEX ix ON t (a)", "CREATE INDEX; Table='t'; Keys=[ix unique (a)]"},
      {"CREATE NOCASE INDEX ix ON t (a)", "CREATE INDEX; Table='t'; Keys=[ix nocase (a)]"},
      {"CREATE VIEW v",
       "!TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, instead found "
       "'VIEW'"},
      {"ALTER VIEW v", "!TABLE keyword expected, instead found 'VIEW'"},
      {"DROP VIEW v", "!TABLE or INDEX keyword expected, instead found 'VIEW'"},
      {"START WORK", "!TRANSACTION keyword expected, instead found 'WORK'"},
      {"select distinct a from t where a = 1 order by a desc nocase",
       "SELECT; Distinct; OrderByNoCase; Fields=[[a] AS a]; From=[.:t]; Where=(B.3 \"=\" [a] 1:t6); "
       "OrderBy=[a DESC]"},
      {"SELECT a FROM t;", "SELECT; Fields=[[a] AS a]; From=[.:t]"},
      {"SELECT a FROM t x y", "!End of SELECT statement expected, instead found 'y'"},
      {"", "!SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ''"},
      {"GRANT ALL",
       "!SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'GRANT'"},
      {"SELECT [a b] FROM [select] AS \"from\"", "SELECT; Fields=[[a b] AS a b]; From=[.:select AS from]"},
      {"SELECT a FROM 'my table' WHERE [where] = 1",
       "SELECT; Fields=[[a] AS a]; From=[.:my table]; Where=(B.3 \"=\" [where] 1:t6)"},
      {"SELECT a FROM ''", "SELECT; Fields=[[a] AS a]; From=[.:]"},
      {"SELECT a FROM t, t", "!Duplicate table correlation name 't' found in source tables"},
      {"SELECT a FROM t x, u X", "!Duplicate table correlation name 'X' found in source tables"},
      // SELECT
      {"SELECT ALL DISTINCT a FROM t", "SELECT; Distinct; Fields=[[a] AS a]; From=[.:t]"},
      {"SELECT DISTINCT ALL FROM t", "SELECT; Distinct; Fields=[[ALL] AS ALL]; From=[.:t]"},
      {"SELECT a b, c AS d, e x.y FROM t",
       "SELECT; Fields=[[a] AS b (alias), [c] AS d (alias), [e] AS y (alias)]; From=[.:t]"},
      {"SELECT a AS 5 FROM t", "!Symbol or string expected after AS keyword, instead found '5'"},
      {"SELECT a x. FROM t", "!FROM keyword expected, instead found 't'"},
      {"SELECT * FROM t", "SELECT; SelectAll; Fields=[[*]]; From=[.:t]"},
      {"SELECT *, a FROM t", "SELECT; Fields=[[*], [a] AS a]; From=[.:t]"},
      {"SELECT t.* FROM t", "SELECT; SelectAll; Fields=[[t|*]]; From=[.:t]"},
      {"SELECT t.*, a FROM t", "SELECT; Fields=[[t|*], [a] AS a]; From=[.:t]"},
      {"SELECT SUM(MAX(a)) FROM t", "!Aggregate functions cannot be nested"},
      {"SELECT a + SUM(b) FROM t", "!Aggregate functions cannot be used within expressions"},
      {"SELECT SUM(a + b), COUNT(*), AVG(t.c) AS m, MIN(d) FROM t",
       "SELECT; HasAverage; HasExpressionColumns; Fields=[(F.23 \"SUM\" (B.17 \"+\" [a] [b])) agg1 expr, "
       "(F.25 \"COUNT\" [*]) agg6, (F.28 \"AVG\" [t|c]) agg5 AS m (alias), (F.26 \"MIN\" [d]) agg3]; "
       "From=[.:t]"},
      {"SELECT a FROM t WHERE a IN (SELECT b INTO x FROM u)",
       "!The INTO clause can only be used with the master query"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c = ?) AND d NOT IN (SELECT e FROM v)",
       "SELECT; Fields=[[a] AS a]; From=[.:t]; Where=(B.10 \"AND\" (P.34 \"IN\" [a] (SELECT #1)) (P.45 \"NOT "
       "IN\" [d] (SELECT #2)))"},
      {"SELECT a INTO MEMORY FROM t", "SELECT; InMemory; Fields=[[a] AS a]; From=[.:t]"},
      {"SELECT a INTO r FROM t", "SELECT; Table='r'; Fields=[[a] AS a]; From=[.:t]"},
      {"SELECT a INTO sub\\r FROM t", "SELECT; Table='sub\\r'; Fields=[[a] AS a]; From=[.:t]"},
      {"SELECT a INTO 5 FROM t", "!Result table name expected in INTO clause, instead found '5'"},
      {"SELECT a t", "!FROM keyword expected, instead found ''"},
      {"SELECT a FROM t FULL", "SELECT; Fields=[[a] AS a]; From=[.:t AS FULL]"},
      {"SELECT a FROM t JOIN u ON t.a = u.a FULL",
       "!Full outer joins are currently not supported in SQL SELECT statements"},
      {"SELECT a FROM (t JOIN u ON t.a = u.a) JOIN v ON v.b = u.b",
       "SELECT; HasJoins; Fields=[[a] AS a]; From=[.:t, .:u, .:v]; Joins=[1 u ON (B.3 \"=\" [t|a] [u|a]), 1 "
       "v ON (B.3 \"=\" [v|b] [u|b])]"},
      {"SELECT a FROM (t JOIN u ON t.a = u.a", "!Mismatched join parentheses"},
      {"SELECT a FROM (t)", "!End of SELECT statement expected, instead found ')'"},
      {"SELECT a FROM ((t)", "!End of SELECT statement expected, instead found ')'"},
      {"(SELECT a FROM (t)", "!Mismatched join parentheses"},
      {"SELECT a FROM x WHERE a IN (SELECT a FROM (t)", "!Mismatched join parentheses"},
      {"DELETE FROM (t", "!Mismatched join parentheses"},
      // A "(" that no join follows leaves a token the statement has no place
      // for to the end-of-statement check, which names it; a clause that
      // follows still finds the "(" unclosed.
      {"SELECT a FROM (t AS x FOO)", "!End of SELECT statement expected, instead found 'FOO'"},
      {"SELECT a FROM (t x FOO", "!End of SELECT statement expected, instead found 'FOO'"},
      {"SELECT a FROM (t AS x 5)", "!End of SELECT statement expected, instead found '5'"},
      {"SELECT a FROM u, (t AS x FOO)", "!End of SELECT statement expected, instead found 'FOO'"},
      {"(SELECT a FROM (t AS x FOO))", "!Right parentheses expected after SELECT statement, instead found 'FOO'"},
      {"DELETE FROM (t AS x FOO)", "!End of DELETE statement expected, instead found 'FOO'"},
      {"SELECT a FROM (t AS x WHERE a = 1", "!Mismatched join parentheses"},
      {"SELECT a FROM (t AS x ORDER BY a", "!Mismatched join parentheses"},
      {"SELECT a FROM (t AS x;", "!Mismatched join parentheses"},
      {"DELETE FROM (t AS x WHERE a = 1", "!Mismatched join parentheses"},
      {"SELECT a FROM t LEFT JOIN u ON 1 = 1 LEFT OUTER JOIN v ON 1 = 1 RIGHT OUTER JOIN w ON 1 = 1 "
       "INNER JOIN x ON 1 = 1 JOIN y AS z ON 1 = 1",
       "SELECT; HasJoins; Fields=[[a] AS a]; From=[.:t, .:u, .:v, .:w, .:x, .:y AS z]; Joins=[2 u ON (B.3 "
       "\"=\" 1:t6 1:t6), 2 v ON (B.3 \"=\" 1:t6 1:t6), 3 w ON (B.3 \"=\" 1:t6 1:t6), 1 x ON (B.3 \"=\" 1:t6 "
       "1:t6), 1 z ON (B.3 \"=\" 1:t6 1:t6)]"},
      {"SELECT a FROM t INNER u ON 1 = 1", "!JOIN keyword expected after INNER keyword, instead found 'u'"},
      {"SELECT a FROM t LEFT OUTER u ON 1 = 1",
       "!JOIN keyword expected after LEFT or OUTER keyword, instead found 'u'"},
      {"SELECT a FROM t RIGHT u ON 1 = 1",
       "!JOIN keyword expected after RIGHT or OUTER keyword, instead found 'u'"},
      {"SELECT a FROM t JOIN u WHERE 1 = 1", "!ON keyword expected in JOIN clause, instead found '1'"},
      {"SELECT a FROM t JOIN ON 1 = 1", "!ON keyword expected in JOIN clause, instead found '1'"},
      {"SELECT a FROM t ORDER BY a UNION SELECT b FROM u",
       "!You cannot use an ORDER BY clause within a UNIONed query"},
      {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1",
       "SELECT; RequestLive; Fields=[[a] AS a]; From=[.:t]; OrderBy=[1]; Union={SELECT; UnionMember; "
       "RequestLive; Fields=[[b] AS b]; From=[.:u]}"},
      {"SELECT a FROM t UNION ALL SELECT b FROM u UNION (SELECT c FROM v)",
       "SELECT; RequestLive; Fields=[[a] AS a]; From=[.:t]; UnionAll={SELECT; UnionMember; RequestLive; "
       "Fields=[[b] AS b]; From=[.:u]; Union={SELECT; Parenthesized; UnionMember; RequestLive; Fields=[[c] "
       "AS c]; From=[.:v]}}"},
      {"SELECT a FROM t TOP x", "!Integer value expected after TOP keyword, instead found 'x'"},
      {"SELECT a FROM t TOP 5 ORDER BY a", "!End of SELECT statement expected, instead found 'ORDER'"},
      {"SELECT a FROM t LANGUAGE 'Klingon'",
       "!Invalid language constant 'Klingon' specified after LANGUAGE keyword"},
      {"SELECT a FROM t LANGUAGE 'German (Standard)' SORT 'German Phone Book Order'",
       "SELECT; Language=1031; Sort=1; Fields=[[a] AS a]; From=[.:t]"},
      {"SELECT a FROM t LANGUAGE 'ANSI Standard' SORT 'German Phone Book Order'",
       "!Invalid sort constant 'German Phone Book Order' specified after SORT keyword"},
      {"SELECT a FROM t NOJOINOPTIMIZE TOP 5", "!End of SELECT statement expected, instead found 'TOP'"},
      {"SELECT a FROM t TOP 5 WITH LOCKS LANGUAGE 'ANSI Standard' SORT 'Default Order' ENCRYPTED WITH pw "
       "NOJOINOPTIMIZE",
       "SELECT; WithLocks; NoJoinOptimize; Top=5; Language=0; Sort=0; Encrypted=password set; Fields=[[a] AS "
       "a]; From=[.:t]"},
      {"SELECT a FROM t WITH NOLOCKS", "!LOCKS keyword expected after WITH keyword, instead found 'NOLOCKS'"},
      {"SELECT a FROM t ENCRYPTED WITH ''", "SELECT; Encrypted=no password; Fields=[[a] AS a]; From=[.:t]"},
      {"SELECT a, COUNT(*) FROM t GROUP BY t.a, 2 HAVING COUNT(*) > 1",
       "SELECT; Fields=[[a] AS a, (F.25 \"COUNT\" [*]) agg6]; From=[.:t]; GroupBy=[t.a, 2]; Having=(B.5 "
       "\">\" (F.25 \"COUNT\" [*]) 1:t6)"},
      {"SELECT a FROM t GROUP BY a HAVING * > 1", "!* (all columns) symbol is not allowed in HAVING clause"},
      {"SELECT a, COUNT(*) FROM t GROUP BY t.a, 2 HAVING SUM(b) > 1",
       "SELECT; Fields=[[a] AS a, (F.25 \"COUNT\" [*]) agg6]; From=[.:t]; GroupBy=[t.a, 2]; Having=(B.5 "
       "\">\" (F.23 \"SUM\" [b]) 1:t6)"},
      {"SELECT a FROM t GROUP a", "!BY keyword expected after GROUP keyword, instead found 'a'"},
      {"SELECT a FROM t GROUP BY 1.5",
       "!Column name or column number expected in GROUP BY clause, instead found '1.5'"},
      {"SELECT a FROM t ORDER BY 'x' ASC, 2 DESCENDING, u.b",
       "SELECT; Fields=[[a] AS a]; From=[.:t]; OrderBy=[x, 2 DESC, u.b]"},
      {"SELECT a FROM t ORDER a", "!BY keyword expected after ORDER keyword, instead found 'a'"},
      {"SELECT a FROM t ORDER BY +",
       "!Column name or column number expected in ORDER BY clause, instead found '+'"},
      {"SELECT a FROM t WHERE", "!Unknown or unexpected symbol '' found in WHERE clause"},
      {"SELECT a FROM t HAVING a LIKE 'x'",
       "!Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in HAVING clause"},
      {"SELECT a FROM t WHERE a = ? AND b LIKE 'x%' AND c IS NULL",
       "SELECT; Fields=[[a] AS a]; From=[.:t]; Where=(B.10 \"AND\" (B.10 \"AND\" (B.3 \"=\" [a] ?) (P.32 "
       "\"LIKE\" [b] x%:t1)) (B.3 \"IS NULL\" [c] NULL:t0))"},
      // INSERT, UPDATE, DELETE
      {"INSERT INTO t VALUES (1, 'a')", "INSERT; RequestLive; From=[.:t]; Targets=[*]; Values=[1:t6, a:t1]"},
      {"INSERT INTO t (a, 'b c') VALUES (1, ?)",
       "INSERT; RequestLive; From=[.:t]; Targets=[[a], [b c]]; Values=[1:t6, ?]"},
      {"INSERT INTO t x VALUES (1)", "INSERT; RequestLive; From=[.:t AS x]; Targets=[*]; Values=[1:t6]"},
      {"INSERT INTO t AS x VALUES (1)", "!VALUES or SELECT  keyword expected, instead found 'x'"},
      {"INSERT INTO t SELECT * FROM u",
       "INSERT; RequestLive; From=[.:t]; Targets=[*]; Source={SELECT; SubQuery; RequestLive; SelectAll; "
       "Fields=[[*]]; From=[.:u]}"},
      {"INSERT INTO t SELECT a FROM u NOAUTOINC COMMIT INTERVAL 10",
       "INSERT; RequestLive; NoAutoInc; CommitInterval=10; From=[.:t]; Targets=[*]; Source={SELECT; "
       "SubQuery; RequestLive; Fields=[[a] AS a]; From=[.:u]}"},
      {"INSERT t VALUES (1)", "!INTO keyword expected, instead found 't'"},
      {"INSERT INTO 5 VALUES (1)", "!Table name expected after INTO clause, instead found '5'"},
      {"INSERT INTO MEMORY 5 VALUES (1)", "!Table name expected after INTO keyword, instead found '5'"},
      {"INSERT INTO t (a VALUES (1)",
       "!Right parentheses expected after list of table columns, instead found 'VALUES'"},
      {"INSERT INTO t VALUES 1", "!Left parentheses expected after VALUES keyword, instead found '1'"},
      {"INSERT INTO t VALUES (1", "!Right parentheses expected after list of values, instead found ''"},
      {"INSERT INTO t VALUES (1) COMMIT FLUSH NOAUTOINC",
       "!End of INSERT statement expected, instead found 'NOAUTOINC'"},
      {"UPDATE t SET a = a + 1, b = 'x'",
       "UPDATE; RequestLive; From=[.:t]; Targets=[[a], [b]]; Values=[(B.17 \"+\" [a] 1:t6), x:t1]"},
      {"UPDATE t SET a = b FROM t, u WHERE t.k = u.k",
       "UPDATE; RequestLive; HasJoins; From=[.:t, .:u]; Where=(B.3 \"=\" [t|k] [u|k]); Targets=[[a]]; "
       "Values=[[b]]"},
      {"UPDATE t SET a = 1 FROM u",
       "!The first source table specified in FROM clause must match the table being updated in the UPDATE "
       "statement"},
      {"UPDATE t SET a = 1 FROM 't.DAT'", "UPDATE; RequestLive; From=[.:t]; Targets=[[a]]; Values=[1:t6]"},
      {"UPDATE t SET a = 1 FROM sub\\t", "UPDATE; RequestLive; From=[.:t]; Targets=[[a]]; Values=[1:t6]"},
      {"UPDATE t SET a = 1 FROM MEMORY t",
       "!The first source table specified in FROM clause must match the table being updated in the UPDATE "
       "statement"},
      {"UPDATE t x SET a = 1 FROM t y",
       "!The first source table specified in FROM clause must match the table being updated in the UPDATE "
       "statement"},
      {"UPDATE t x SET a = 1 FROM t x", "UPDATE; RequestLive; From=[.:t AS x]; Targets=[[a]]; Values=[1:t6]"},
      {"UPDATE t SET a 1", "!Assignment (=) operator expected after column name, instead found '1'"},
      {"UPDATE t a = 1", "!SET keyword expected, instead found '='"},
      {"UPDATE t SET a = 1 NOJOINOPTIMIZE COMMIT FLUSH",
       "!End of UPDATE statement expected, instead found 'COMMIT'"},
      {"UPDATE t SET a = 1 NOAUTOINC COMMIT FLUSH NOJOINOPTIMIZE",
       "UPDATE; RequestLive; NoJoinOptimize; NoAutoInc; CommitFlush; From=[.:t]; Targets=[[a]]; "
       "Values=[1:t6]"},
      {"DELETE FROM t WHERE a = 1 COMMIT INTERVAL 100 FLUSH",
       "DELETE; RequestLive; CommitFlush; CommitInterval=100; From=[.:t]; Where=(B.3 \"=\" [a] 1:t6)"},
      {"DELETE FROM t COMMIT",
       "!INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found ''"},
      {"DELETE t", "!FROM keyword expected, instead found 't'"},
      {"DELETE FROM t x, u JOIN v ON u.a = v.a WHERE 1 = 1 NOJOINOPTIMIZE",
       "DELETE; RequestLive; HasJoins; NoJoinOptimize; From=[.:t AS x, .:u, .:v]; Joins=[1 v ON (B.3 \"=\" "
       "[u|a] [v|a])]; Where=(B.3 \"=\" 1:t6 1:t6)"},
      // CREATE and ALTER TABLE
      {"CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL DEFAULT 'x', PRIMARY KEY (a) COMPRESS FULL "
       "DESCRIPTION 'demo')",
       "CREATE TABLE; Table='t'; Description='demo'; Columns=[a t6.0(4,0), b t1.0(21,0) notnull default "
       "'x']; Keys=[(a) compress 3]"},
      {"CREATE TABLE t (a INTEGER DESCRIPTION 'x')",
       "CREATE TABLE; Table='t'; Columns=[a t6.0(4,0) desc 'x']"},
      {"CREATE TABLE t (a INTEGER, DESCRIPTION 'x')",
       "CREATE TABLE; Table='t'; Description='x'; Columns=[a t6.0(4,0)]"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a), DESCRIPTION 'x')",
       "!Right parentheses expected after CREATE TABLE statement, instead found ','"},
      {"CREATE TABLE t (a)", "!SQL data type keyword expected, instead found ')' in table column"},
      {"CREATE TABLE t (a INTEGER DEFAULT xyz)",
       "!Default expression expected after DEFAULT keyword, instead found 'xyz'"},
      {"CREATE TABLE t (a VARCHAR(5) DEFAULT \"x\")",
       "!Default expression expected after DEFAULT keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER DEFAULT -5 MIN 1 MAXIMUM 9 CHARCASE UPPER)",
       "CREATE TABLE; Table='t'; Columns=[a t6.0(4,0) default '-5' min '1' max '9' charcase 2]"},
      {"CREATE TABLE t (a INTEGER MIN x)",
       "!Minimum expression expected after MIN or MINIMUM keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER MAX x)",
       "!Maximum expression expected after MAX or MAXIMUM keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER NOT 5)", "!NULL keyword expected after NOT keyword, instead found '5'"},
      {"CREATE TABLE t (a VARCHAR(5) CHARCASE BIG)",
       "!UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found 'BIG'"},
      {"CREATE TABLE t ('b c' DECIMAL(10,2), d BLOB(1, 2), e CHAR(3))",
       "CREATE TABLE; Table='t'; Columns=[b c t8.0(34,2), d t3.23(0,0), e t1.0(4,0)]"},
      {"CREATE TABLE t (a INTEGER, USER MINOR VERSION 2 USER MAJOR VERSION 3)",
       "CREATE TABLE; Table='t'; UserMajorVersion=3; UserMinorVersion=2; Columns=[a t6.0(4,0)]"},
      {"CREATE TABLE t (a INTEGER, USER MINOR VERSION 2 USER MAJOR VERSION 3 USER MINOR VERSION 4)",
       "!Right parentheses expected after CREATE TABLE statement, instead found 'USER'"},
      {"CREATE TABLE t (a INTEGER, USER MIDDLE VERSION 2)",
       "!MAJOR or MINOR keyword expected after USER keyword, instead found 'MIDDLE'"},
      {"CREATE TABLE t (a INTEGER, USER MAJOR 2)",
       "!VERSION keyword expected after MAJOR keyword, instead found '2'"},
      {"CREATE TABLE t (a INTEGER, LAST AUTOINC 100)",
       "!Right parentheses expected after CREATE TABLE statement, instead found '100'"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) LAST AUTOINC 100)",
       "CREATE TABLE; Table='t'; LastAutoInc=100; Columns=[a t6.0(4,0)]; Keys=[(a)]"},
      {"CREATE TABLE t (a INTEGER LAST AUTOINC +100)",
       "CREATE TABLE; Table='t'; LastAutoInc=100; Columns=[a t6.0(4,0)]"},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY (a) LAST AUTOINC -7)",
       "CREATE TABLE; Table='t'; LastAutoInc=-7; Columns=[a t6.0(4,0)]; Keys=[(a)]"},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY (a) LAST AUTOINC x)",
       "!Integer constant expected after AUTOINC keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY (a) LAST AUTOINC 1 + 1)",
       "!Right parentheses expected after CREATE TABLE statement, instead found '+'"},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY (a) LAST AUTOINC 3000000000)",
       "!Integer constant expected after AUTOINC keyword, instead found '3000000000'"},
      {"CREATE TABLE t (a INTEGER, LAST AUTO 1)",
       "!SQL data type keyword expected, instead found 'AUTO' in table column"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (t.a))",
       "!Invalid use of table correlation name 't' specified in indexed columns"},
      {"CREATE TABLE t (a INTEGER, b INTEGER, CONSTRAINT pk UNIQUE DESC NOCASE PRIMARY KEY (a, t.b))",
       "!Invalid use of table correlation name 't' specified in indexed columns"},
      {"CREATE TABLE t (a INTEGER, CONSTRAINT pk KEY (a))", "!PRIMARY keyword expected, instead found 'KEY'"},
      {"CREATE TABLE t (a INTEGER, PRIMARY (a))",
       "!KEY keyword expected after PRIMARY keyword, instead found '('"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY a)", "!Left parentheses expected, instead found 'a'"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS SOME)",
       "!FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found 'SOME'"},
      {"CREATE TABLE t (a VARCHAR(20), b VARCHAR(20), TEXT INDEX (a, b) STOP WORDS 'the and' SPACE CHARS ' "
       "-' "
       "INCLUDE CHARS '_')",
       "CREATE TABLE; Table='t'; Columns=[a t1.0(21,0), b t1.0(21,0)]; TextIndex=(a,b); "
       "StopWords=['the','and']; SpaceChars=' -'; IncludeChars='_'"},
      {"CREATE TABLE t (a VARCHAR(20), TEXT INDEX (a) STOP WORDS 'a  b' + ' c')",
       "CREATE TABLE; Table='t'; Columns=[a t1.0(21,0)]; TextIndex=(a); StopWords=['a','','b','c']"},
      {"CREATE TABLE t (a INTEGER, STOP WORDS 'x')",
       "!SQL data type keyword expected, instead found 'WORDS' in table column"},
      {"CREATE TABLE t (a INTEGER, TEXT (a))",
       "!INDEX keyword expected after TEXT keyword, instead found '('"},
      {"CREATE TABLE t (a INTEGER, TEXT INDEX a)",
       "!Left parentheses expected after TEXTINDEX keyword, instead found 'a'"},
      {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) STOP 'x')",
       "!WORDS keyword expected after STOP keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER, BLOB BLOCK SIZE 1024 LANGUAGE 'ANSI Standard' ENCRYPTED WITH 'pw')",
       "CREATE TABLE; Table='t'; Language=0; Encrypted=password set; BlobBlockSize=1024; Columns=[a "
       "t6.0(4,0)]"},
      {"CREATE TABLE t (a INTEGER, BLOB SIZE 1)",
       "!BLOCK keyword expected after BLOB keyword, instead found 'SIZE'"},
      {"CREATE TABLE t (a INTEGER, BLOB BLOCK 1)",
       "!SIZE keyword expected after BLOCK keyword, instead found '1'"},
      {"CREATE TABLE t (a INTEGER, BLOB BLOCK SIZE x)",
       "!Integer value expected after SIZE keyword, instead found 'x'"},
      {"CREATE TABLE IF NOT EXISTS MEMORY t (a INTEGER)",
       "CREATE TABLE; InMemory; IfNotExists; Table='t'; Columns=[a t6.0(4,0)]"},
      {"CREATE TABLE IF EXISTS t (a INTEGER)",
       "!NOT keyword expected after IF keyword, instead found 'EXISTS'"},
      {"CREATE TABLE IF NOT t (a INTEGER)", "!EXISTS keyword expected after NOT keyword, instead found 't'"},
      {"CREATE TABLE t a INTEGER",
       "!Left parentheses expected before list of table columns, instead found 'a'"},
      {"CREATE TABLE t (a INTEGER, NOBACKUP)",
       "!SQL data type keyword expected, instead found ')' in table column"},
      {"CREATE TABLE (a INTEGER)", "!Table name expected after CREATE TABLE keywords, instead found '('"},
      {"ALTER TABLE t ADD c INTEGER, DROP d, REDEFINE e f VARCHAR(10) AT 2",
       "ALTER TABLE; Table='t'; Columns=[add c t6.0(4,0), drop d, redefine e->f t1.0(11,0) at 2]"},
      {"ALTER TABLE t REDEFINE COLUMN e VARCHAR(20) DESCRIPTION 'x' NOT NULL DEFAULT 'y' CHARCASE LOWER",
       "ALTER TABLE; Table='t'; Columns=[redefine e t1.0(21,0) desc 'x' notnull default 'y' charcase 1]"},
      {"ALTER TABLE t REDEFINE e AT x", "!Integer value expected after AT keyword, instead found 'x'"},
      {"ALTER TABLE t DROP PRIMARY KEY", "ALTER TABLE; Table='t'; Keys=[drop ()]"},
      {"ALTER TABLE t DROP CONSTRAINT pk PRIMARY KEY, ADD PRIMARY KEY (a)",
       "ALTER TABLE; Table='t'; Keys=[drop (), add (a)]"},
      {"ALTER TABLE t DROP CONSTRAINT pk KEY", "!PRIMARY keyword expected, instead found 'KEY'"},
      {"ALTER TABLE t ADD PRIMARY KEY (a)", "ALTER TABLE; Table='t'; Keys=[add (a)]"},
      {"ALTER TABLE t REDEFINE UNIQUE PRIMARY KEY (a, b)",
       "ALTER TABLE; Table='t'; Keys=[redefine unique (a,b)]"},
      {"ALTER TABLE t NOBACKUP", "ALTER TABLE; NoBackup; Table='t'"},
      {"ALTER TABLE t ADD c", "!SQL data type keyword expected, instead found '' in table column"},
      {"ALTER TABLE t DESCRIPTION 'x' USER MAJOR VERSION 2 NOBACKUP",
       "ALTER TABLE; NoBackup; Table='t'; Description='x'; UserMajorVersion=2"},
      {"ALTER TABLE t ADD c INTEGER,", "ALTER TABLE; Table='t'; Columns=[add c t6.0(4,0)]"},
      // CREATE INDEX, DROP, transactions
      {"CREATE UNIQUE DESC NOCASE INDEX ix ON t (a, b) COMPRESS DUPBYTE",
       "CREATE INDEX; Table='t'; Keys=[ix unique desc nocase (a,b) compress 1]"},
      {"CREATE ASCENDING INDEX ix ON t (a) COMPRESS TRAILBYTE",
       "CREATE INDEX; Table='t'; Keys=[ix (a) compress 2]"},
      {"CREATE INDEX IF NOT EXISTS ix ON MEMORY t (a)",
       "CREATE INDEX; InMemory; IfNotExists; Table='t'; Keys=[ix (a)]"},
      {"CREATE INDEX ix t (a)", "!ON keyword expected after index name, instead found 't'"},
      {"CREATE INDEX ON t (a)", "!ON keyword expected after index name, instead found 't'"},
      {"CREATE UNIQUE ix ON t (a)", "!INDEX keyword expected, instead found 'ix'"},
      {"CREATE INDEX ix ON t (u.a)",
       "!Invalid use of table correlation name 'u' specified in indexed columns"},
      {"CREATE INDEX ix ON t (a) COMPRESS",
       "!FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found ''"},
      {"CREATE INDEX ix ON t (a) x", "!End of CREATE INDEX statement expected, instead found 'x'"},
      {"DROP TABLE IF EXISTS t", "DROP TABLE; IfExists; Table='t'"},
      {"DROP TABLE IF t", "!EXISTS keyword expected after IF keyword, instead found 't'"},
      {"DROP TABLE MEMORY sub\\t", "DROP TABLE; InMemory; Table='sub\\t'"},
      {"DROP TABLE 5", "!Table name expected after DROP TABLE keywords, instead found '5'"},
      {"DROP INDEX t.ix", "DROP INDEX; Table='t'; Index='ix'"},
      {"DROP INDEX IF EXISTS MEMORY ix", "DROP INDEX; InMemory; IfExists; Index='ix'"},
      {"DROP INDEX sub\\t.ix", "DROP INDEX; Table='sub\\t'; Index='ix'"},
      {"DROP INDEX sub\\5", "!Table name expected after DROP INDEX keywords, instead found '5'"},
      {"COMMIT WORK FLUSH", "COMMIT; CommitFlush"},
      {"COMMIT", "COMMIT"},
      {"ROLLBACK WORK", "ROLLBACK"},
      {"ROLLBACK FLUSH", "!End of ROLLBACK statement expected, instead found 'FLUSH'"},
      {"START TRANSACTION", "START TRANSACTION"},
      {"start transaction;", "START TRANSACTION"},
      {"START TRANSACTION WORK", "!End of START TRANSACTION statement expected, instead found 'WORK'"},
  };
  // More cases show words read by position. ALL after DISTINCT becomes a column and FULL after a
  // table becomes an alias, while FULL after a join is refused. Duplicate correlation names are
  // compared ignoring case, as t x, u X shows. UPDATE ... FROM must start with the updated table:
  // 't.DAT' and sub\t match t, while MEMORY t or a different alias does not. Among the modifiers,
  // NOAUTOINC comes before COMMIT, and COMMIT before NOJOINOPTIMIZE.
  for (const TCase& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.text;
}

// One row per rule the parser adds to the grammar as written.
TEST_F(TSqlParseTest, RulesBeyondTheGrammar) {
  // A TOP after the last UNION member, or after a parenthesized last member, limits the whole
  // union and dumps as UnionTop on the master. A TOP on an earlier member, or inside the
  // parentheses, stays on that member. At the end of a union, TOP and ORDER BY are accepted in
  // either order but each only once. A single SELECT in Statements refuses ORDER BY after TOP.
  const std::vector<TCase> cases = {
      // a UNION joins SELECTs only
      {"SELECT a FROM t UNION DELETE FROM t", "!SELECT keyword expected, instead found 'DELETE'"},
      {"SELECT a FROM t UNION (DELETE FROM t)", "!SELECT keyword expected, instead found 'DELETE'"},
      // INSERT INTO t (SELECT ...) takes its ")"
      {"INSERT INTO t (SELECT a FROM u)",
       "INSERT; RequestLive; From=[.:t]; Targets=[*]; Source={SELECT; SubQuery; RequestLive; Fields=[[a] AS "
       "a]; From=[.:u]}"},
      {"INSERT INTO t (SELECT a FROM u UNION SELECT b FROM v) NOAUTOINC",
       "INSERT; RequestLive; NoAutoInc; From=[.:t]; Targets=[*]; Source={SELECT; SubQuery; RequestLive; "
       "Fields=[[a] AS a]; From=[.:u]; Union={SELECT; UnionMember; RequestLive; Fields=[[b] AS b]; "
       "From=[.:v]}}"},
      {"INSERT INTO t (SELECT a FROM u",
       "!Right parentheses expected after SELECT statement, instead found ''"},
      // TOP of a member and of the whole union
      {"SELECT a FROM t TOP 3 UNION SELECT b FROM u",
       "SELECT; RequestLive; Top=3; Fields=[[a] AS a]; From=[.:t]; Union={SELECT; UnionMember; RequestLive; "
       "Fields=[[b] AS b]; From=[.:u]}"},
      {"SELECT a FROM t UNION SELECT b FROM u TOP 5",
       "SELECT; RequestLive; UnionTop=5; Fields=[[a] AS a]; From=[.:t]; Union={SELECT; UnionMember; "
       "RequestLive; Fields=[[b] AS b]; From=[.:u]}"},
      {"SELECT a FROM t UNION SELECT b FROM u TOP 2 UNION SELECT c FROM v TOP 5",
       "SELECT; RequestLive; UnionTop=5; Fields=[[a] AS a]; From=[.:t]; Union={SELECT; UnionMember; "
       "RequestLive; Top=2; Fields=[[b] AS b]; From=[.:u]; Union={SELECT; UnionMember; RequestLive; "
       "Fields=[[c] AS c]; From=[.:v]}}"},
      {"SELECT a FROM t UNION (SELECT b FROM u TOP 5)",
       "SELECT; RequestLive; Fields=[[a] AS a]; From=[.:t]; Union={SELECT; Parenthesized; UnionMember; "
       "RequestLive; Top=5; Fields=[[b] AS b]; From=[.:u]}"},
      {"SELECT a FROM t UNION (SELECT b FROM u) TOP 5",
       "SELECT; RequestLive; UnionTop=5; Fields=[[a] AS a]; From=[.:t]; Union={SELECT; Parenthesized; "
       "UnionMember; RequestLive; Fields=[[b] AS b]; From=[.:u]}"},
      {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 TOP 5",
       "SELECT; RequestLive; UnionTop=5; Fields=[[a] AS a]; From=[.:t]; OrderBy=[1]; Union={SELECT; "
       "UnionMember; RequestLive; Fields=[[b] AS b]; From=[.:u]}"},
      {"SELECT a FROM t UNION SELECT b FROM u TOP 5 ORDER BY 1",
       "SELECT; RequestLive; UnionTop=5; Fields=[[a] AS a]; From=[.:t]; OrderBy=[1]; Union={SELECT; "
       "UnionMember; RequestLive; Fields=[[b] AS b]; From=[.:u]}"},
      {"SELECT a FROM t UNION SELECT b FROM u TOP 5 ORDER BY 1 TOP 6",
       "!End of SELECT statement expected, instead found 'TOP'"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM v TOP 1)",
       "SELECT; Fields=[[a] AS a]; From=[.:t]; Where=(P.34 \"IN\" [a] (SELECT #1))"},
      // numbers that do not fit their field
      {"CREATE TABLE t (a INTEGER, BLOB BLOCK SIZE 65535)",
       "CREATE TABLE; Table='t'; BlobBlockSize=65535; Columns=[a t6.0(4,0)]"},
      {"CREATE TABLE t (a INTEGER, BLOB BLOCK SIZE 65536)",
       "!Integer value expected after SIZE keyword, instead found '65536'"},
      {"CREATE TABLE t (a INTEGER, USER MAJOR VERSION 70000)",
       "!Integer value expected after VERSION keyword, instead found '70000'"},
      {"ALTER TABLE t REDEFINE a AT 65536",
       "!Integer value expected after AT keyword, instead found '65536'"},
      {"SELECT a FROM t ORDER BY 65535", "SELECT; Fields=[[a] AS a]; From=[.:t]; OrderBy=[65535]"},
      {"SELECT a FROM t ORDER BY 65537",
       "!Column name or column number expected in ORDER BY clause, instead found '65537'"},
      {"SELECT a FROM t GROUP BY 99999999999999999999",
       "!Column name or column number expected in GROUP BY clause, instead found '99999999999999999999'"},
      {"SELECT a FROM t TOP 2147483647", "SELECT; Top=2147483647; Fields=[[a] AS a]; From=[.:t]"},
      {"SELECT a FROM t TOP 2147483648",
       "!Integer value expected after TOP keyword, instead found '2147483648'"},
      {"DELETE FROM t COMMIT INTERVAL 0",
       "!Integer value expected after INTERVAL keyword, instead found '0'"},
      {"DELETE FROM t COMMIT INTERVAL 4294967296",
       "!Integer value expected after INTERVAL keyword, instead found '4294967296'"},
      {"DELETE FROM t COMMIT INTERVAL 1", "DELETE; RequestLive; CommitInterval=1; From=[.:t]"},
      // a message longer than 255 bytes is cut
      {"SELECT a FROM t x "
       "'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaa"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaaaaa"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaaZZ'",
       "!End of SELECT statement expected, instead found "
       "'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaa"},
  };
  // The numeric limits these cases pin: BLOB BLOCK SIZE and an ORDER BY column number accept
  // 65535. BLOCK SIZE refuses 65536 and ORDER BY refuses 65537. TOP accepts 2147483647 and refuses
  // one more, and COMMIT INTERVAL refuses 0 and 4294967296 but accepts 1. An out-of-range number
  // is reported like a missing integer. The last case shows a message cut at 255 bytes, so the
  // token's ZZ and closing quote never appear.
  for (const TCase& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.text;
}

// Sixteen key columns are the most a key holds, wherever it is written.
TEST_F(TSqlParseTest, KeyColumnLimit) {
  // Builds "c1, c2, ..., cn" as the key column list for n columns.
  auto columns = [](int n) {
    std::string list;
    for (int i = 1; i <= n; ++i) list += (i > 1 ? ", c" : "c") + std::to_string(i);
    return list;
  };
  // Each form marks with % where the list goes, covering a CREATE TABLE primary key, CREATE INDEX,
  // ALTER TABLE ADD PRIMARY KEY and a TEXT INDEX. The listed columns are not declared in the
  // table, and the sixteen-column forms still parse.
  const std::vector<std::string> forms = {
      "CREATE TABLE t (a INTEGER, PRIMARY KEY (%))",
      "CREATE INDEX ix ON t (%)",
      "ALTER TABLE t ADD PRIMARY KEY (%)",
      "CREATE TABLE t (a VARCHAR(9), TEXT INDEX (%))",
  };
  for (const std::string& form : forms) {
    const size_t at = form.find('%');
    // The % is replaced by cutting the form around it, so the text keeps both the prefix and the
    // closing parentheses after the list.
    const std::string sixteen = form.substr(0, at) + columns(16) + form.substr(at + 1);
    const std::string seventeen = form.substr(0, at) + columns(17) + form.substr(at + 1);
    // Sixteen columns only have to avoid an error; their dump is not compared.
    EXPECT_NE(Parse(sixteen).substr(0, 1), "!") << sixteen;
    // Seventeen columns give the same message in every form, the text index included.
    EXPECT_EQ(Parse(seventeen), "!Maximum number of columns (16) in index exceeded") << seventeen;
  }
}

// Table references stay inside the statement's folder.
TEST_F(TSqlParseTest, TableReferencesStayInTheirFolder) {
  // Each refused reference leaves the statement's folder: a parent step, an absolute path, a drive
  // prefix, a path climbing out past sub, and a quoted .. joined after a folder. The forms cover
  // each clause here that takes a table name, including the INTO target and UPDATE ... FROM.
  const std::vector<std::string> refused = {"'../x'", "'/x/y'", "'C:\\x'", "'sub\\..\\..\\x'", "sub\\'..'"};
  const std::vector<std::string> forms = {
      "SELECT a FROM %",
      "SELECT a FROM x JOIN % ON 1 = 1",
      "SELECT a INTO % FROM t",
      "INSERT INTO % VALUES (1)",
      "UPDATE % SET a = 1",
      "DELETE FROM %",
      "CREATE TABLE % (a INTEGER)",
      "ALTER TABLE % NOBACKUP",
      "DROP TABLE %",
      "CREATE INDEX ix ON % (a)",
      "UPDATE t SET a = 1 FROM %",
  };
  for (const std::string& form : forms) {
    const size_t at = form.find('%');
    for (const std::string& name : refused) {
      const std::string text = form.substr(0, at) + name + form.substr(at + 1);
      // Only the prefix is compared: the error carries code 11013 rather than the parse code, and
      // the table text after it is not checked here.
      EXPECT_EQ(Parse(text).substr(0, 7), "!11013 ") << text;
    }
    // A reference into a subfolder is accepted in every form, so the refusals come from the path
    // and not from the clause.
    const std::string inside = form.substr(0, at) + "sub\\t" + form.substr(at + 1);
    EXPECT_NE(Parse(inside).substr(0, 1), "!") << inside;
  }
  EXPECT_EQ(Parse("SELECT a FROM sub\\t, 'sub/deeper\\u.dat'"),
            "SELECT; HasJoins; Fields=[[a] AS a]; From=[./sub:t, ./sub/deeper:u]");
  // A plain folder before the table is kept in the table text.
  EXPECT_EQ(Parse("DROP INDEX folder\\t.ix"), "DROP INDEX; Table='folder\\t'; Index='ix'");
  // A quoted piece before \t is taken as a folder part, so these three are refused and the error's
  // table text shows the joined path.
  EXPECT_EQ(Parse("DROP INDEX '..'\\t.ix"), "!11013 ..\\t");
  EXPECT_EQ(Parse("DROP INDEX '/x'\\t.ix"), "!11013 /x\\t");
  EXPECT_EQ(Parse("DROP INDEX 'C:'\\t.ix"), "!11013 C:\\t");
  // A quoted table part is a name: its folder is not kept.
  EXPECT_EQ(Parse("DROP INDEX '../x'.ix"), "DROP INDEX; Table='x'; Index='ix'");

  // A local caller that named the folder on purpose may leave it.
  dir_->SetAllowOutsidePaths(true);
  // Once dir_ allows outside paths, references of the kind refused above keep their folders, /x
  // and .., in the dump. The flag is set on this test's own fixture only, since each test gets a
  // new fixture.
  EXPECT_EQ(Parse("SELECT a FROM '/x/y' JOIN '../z' ON 1 = 1"),
            "SELECT; HasJoins; Fields=[[a] AS a]; From=[/x:y, ..:z]; Joins=[1 z ON (B.3 \"=\" 1:t6 1:t6)]");
}

// While an ENCRYPTED clause is read, no token of it reaches a message.
TEST_F(TSqlParseTest, PasswordsNeverShown) {
  // Once ENCRYPTED has been read, every token a message would quote is shown as '*****'. This
  // includes unterminated quoted or bracketed text and tokens after the password, and covers
  // CREATE TABLE and ALTER TABLE as well. The last case shows quoting return to normal after
  // NOJOINOPTIMIZE, which names 'x'.
  const std::vector<TCase> cases = {
      {"SELECT a FROM t ENCRYPTED secret",
       "!WITH keyword expected after ENCRYPTED keyword, instead found '*****'"},
      {"SELECT a FROM t ENCRYPTED WITH my secret",
       "!End of SELECT statement expected, instead found '*****'"},
      {"SELECT a FROM t ENCRYPTED WITH 'secret", "!Missing single quote after '*****' in SQL statement"},
      {"SELECT a FROM t ENCRYPTED WITH [secret", "!Missing right bracket after '*****' in SQL statement"},
      {"SELECT a FROM t ENCRYPTED WITH secret 'secret",
       "!Missing single quote after '*****' in SQL statement"},
      {"CREATE TABLE t (a INTEGER, ENCRYPTED WITH my secret)",
       "!Right parentheses expected after CREATE TABLE statement, instead found '*****'"},
      {"ALTER TABLE t ENCRYPTED WITH my secret",
       "!End of ALTER TABLE statement expected, instead found '*****'"},
      {"SELECT a FROM t ENCRYPTED WITH secret",
       "SELECT; Encrypted=password set; Fields=[[a] AS a]; From=[.:t]"},
      {"SELECT a FROM t ENCRYPTED WITH secret x", "!End of SELECT statement expected, instead found '*****'"},
      {"SELECT a FROM t ENCRYPTED WITH secret NOJOINOPTIMIZE x",
       "!End of SELECT statement expected, instead found 'x'"},
  };
  for (const TCase& c : cases) {
    const std::string result = Parse(c.text);
    EXPECT_EQ(result, c.expected) << c.text;
    // Besides the exact message, no result may contain the word secret anywhere, including a
    // successful dump.
    EXPECT_EQ(result.find("secret"), std::string::npos) << c.text;
  }
  // The last-error info keeps the statement text as context. The last case's text contains secret,
  // so this checks that the text kept there does not show it either.
  EXPECT_EQ(GetLastErrorInfo().Context[ctxText].find("secret"), std::string::npos);
}

// Deep or long texts end in an error, never in a crash or a runaway.
TEST_F(TSqlParseTest, NestingLimits) {
  // Builds a chain of levels sub-selects, each in the WHERE of the one before, and closes them all
  // at the end; nested(n) holds n + 1 queries.
  auto nested = [](int levels) {
    std::string text = "SELECT a FROM t";
    for (int i = 0; i < levels; ++i) text += " WHERE a IN (SELECT a FROM t";
    return text + std::string(static_cast<size_t>(levels), ')');
  };
  // unions(n) holds n + 1 SELECTs joined by UNION.
  auto unions = [](int members) {
    std::string text = "SELECT a FROM t";
    for (int i = 0; i < members; ++i) text += " UNION SELECT a FROM t";
    return text;
  };
  // The limit counts queries in one statement. nested(255) and unions(255) hold 256 and pass.
  // nested(256) holds 257 and unions(300) holds 301, and both are refused with the same message.
  const std::string tooMany = "!Maximum number of queries (256) in SQL statement exceeded";
  EXPECT_NE(Parse(nested(255)).substr(0, 1), "!");
  EXPECT_EQ(Parse(nested(256)), tooMany);
  EXPECT_NE(Parse(unions(255)).substr(0, 1), "!");
  EXPECT_EQ(Parse(unions(300)), tooMany);
  // Parentheses and nested statements count as levels together.
  std::string deep = "SELECT a FROM t WHERE " + std::string(200, '(') + "a IN (SELECT a FROM t WHERE " +
                     std::string(60, '(') + "a = 1" + std::string(60, ')') + ")" + std::string(200, ')');
  // 200 parentheses, the IN sub-select and 60 more parentheses together pass 256 levels, though
  // neither run of parentheses does alone. The message names a WHERE clause as the place the limit
  // was crossed.
  EXPECT_EQ(Parse(deep), "!Expression nesting deeper than 256 levels in WHERE clause");
  // Each UNION member is one level deeper than the one before it.
  std::string unionInParens = "SELECT a FROM t WHERE " + std::string(240, '(') + "a IN (SELECT a FROM t";
  // Ten UNION members under 240 parentheses still fit.
  for (int i = 0; i < 10; ++i) unionInParens += " UNION SELECT a FROM t";
  EXPECT_NE(Parse(unionInParens + ")" + std::string(240, ')')).substr(0, 1), "!");
  // Ten more push the last members past 256 levels, and the message then names a member's source
  // column expression.
  for (int i = 0; i < 10; ++i) unionInParens += " UNION SELECT a FROM t";
  EXPECT_EQ(Parse(unionInParens + ")" + std::string(240, ')')),
            "!Expression nesting deeper than 256 levels in source column expression");

  // A hundred thousand '(' before t test each entry point against a run far past the limit, and
  // every case must return its clause's own message. An empty prefix fails at dispatch before any
  // nesting is read, and FROM reports mismatched join parentheses instead of a nesting error.
  const std::string parens(100000, '(');
  const std::vector<TCase> cases = {
      {"", "!SELECT keyword expected, instead found '('"},
      {"SELECT ", "!Expression nesting deeper than 256 levels in source column expression"},
      {"SELECT a FROM ", "!Mismatched join parentheses"},
      {"SELECT a FROM t WHERE ", "!Expression nesting deeper than 256 levels in WHERE clause"},
      {"INSERT INTO t VALUES ", "!Expression nesting deeper than 256 levels in value expression"},
      {"CREATE TABLE t (a VARCHAR(", "!Expression nesting deeper than 256 levels in table column"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Parse(c.text + parens + "t"), c.expected) << c.text;
}

// Parameter markers in text order; a failed parse leaves none.
TEST_F(TSqlParseTest, MarkersAndStatementsOfOneText) {
  // One statement is reused across parses so its markers and queries can be inspected after each.
  TQueryStatement statement(*dir_);
  EXPECT_EQ(
      Parse(statement, "SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?)").substr(0, 6),
      "SELECT");
  // Markers are gathered from the master query and the sub-select, two in all, and the statement
  // holds two queries. ASSERT stops the test if the marker count is off.
  ASSERT_EQ(statement.Markers().size(), 2u);
  EXPECT_EQ(statement.Queries().size(), 2u);
  EXPECT_TRUE(statement.AtEndOfText());

  // A parse that fails after reading markers leaves the statement with none, whether the parse
  // before it succeeded or failed.
  EXPECT_EQ(Parse(statement, "SELECT a FROM t WHERE a = ? AND b = ? x"),
            "!End of SELECT statement expected, instead found 'x'");
  EXPECT_TRUE(statement.Markers().empty());
  EXPECT_EQ(Parse(statement, "INSERT INTO t VALUES (?, ?, ?) junk"),
            "!End of INSERT statement expected, instead found 'junk'");
  EXPECT_TRUE(statement.Markers().empty());

  // ParseText reads only the first of the two statements. The markers counted are that INSERT's
  // one, and AtEndOfText stays false while the DELETE remains.
  EXPECT_EQ(Parse(statement, "INSERT INTO t VALUES (?); delete from t where a = ?;"),
            "INSERT; RequestLive; From=[.:t]; Targets=[*]; Values=[?]");
  EXPECT_EQ(statement.Markers().size(), 1u);
  EXPECT_EQ(statement.Kind(), skInsert);
  // ASSERT keeps ParseNextStatement from running when no statement is left.
  ASSERT_FALSE(statement.AtEndOfText());
  // ParseNextStatement reads the DELETE, replacing kind, markers and queries with its own: one
  // marker and one query.
  statement.ParseNextStatement();
  EXPECT_EQ(statement.Kind(), skDelete);
  EXPECT_EQ(statement.Markers().size(), 1u);
  EXPECT_EQ(statement.Queries().size(), 1u);
  EXPECT_TRUE(statement.AtEndOfText());
}

}  // namespace
}  // namespace ostrel::test
