// What the SELECT execution tests stand on: the storage session of the
// engine fixtures with the SQL engine started, the emp and dept tables made
// through the cursor API, statements run to rows of text, and the error a
// statement raised.
#pragma once

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/sql/ParamBlock.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlEngine.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/FixedText.h"
#include "db/storage/ValueConversion.h"
#include "tests/db/engine/support/EngineTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {

// A value of a fixture row: text, a number, or NULL.
struct TCell {
  enum { kNull, kText, kInt, kBcd, kBlob } Kind = kNull;
  std::string Text;
  int32_t Int = 0;
  TCurrency Currency = 0;
  uint8_t Decimals = 0;
  TCell() = default;
  TCell(const char* text) : Kind(kText), Text(text) {}
  TCell(int32_t value) : Kind(kInt), Int(value) {}
  // A BCD value of `decimals` places given in ten-thousandths.
  static TCell Bcd(TCurrency value, uint8_t decimals) {
    TCell c;
    c.Kind = kBcd;
    c.Currency = value;
    c.Decimals = decimals;
    return c;
  }
  static TCell Blob(std::string bytes) {
    TCell c;
    c.Kind = kBlob;
    c.Text = std::move(bytes);
    return c;
  }
};

using TRows = std::vector<std::vector<std::string>>;

class TSqlExecTest : public TStorageSessionTest {
 protected:
  TSqlExecTest() : TStorageSessionTest("sqlexec") {}

  void SetUp() override {
    TStorageSessionTest::SetUp();
    if (HasFatalFailure()) return;
    StartSqlEngine();
  }

  // Runs the statements, in order, in another process with a session and
  // caches of its own on this test's folder: another workstation's change
  // between two steps of the test. 0 when every statement ran.
  int RunSqlInChild(const std::vector<std::string>& statements) {
    const std::string folder = folder_;
    return mavrel::test::RunInChild([&] {
      auto session = MainSession();
      TDataDirectory* dir = session->OpenDataDir("Child", folder);
      for (const std::string& sql : statements) {
        TQueryStatement change(*dir);
        change.Prepare(sql);
        change.Execute(nullptr, false);
      }
      session->CloseDataDir(dir);
      return 0;
    });
  }

  // Appends rows to an open cursor; cells in field order.
  static void AppendRows(TDataCursor& cursor, const std::vector<std::vector<TCell>>& rows) {
    std::vector<uint8_t> buffer(cursor.GetRecordSize() + 16, 0);
    for (const auto& row : rows) {
      cursor.InitRecord(buffer.data());
      for (size_t i = 0; i < row.size(); ++i) {
        const auto n = static_cast<uint16_t>(i + 1);
        const TCell& c = row[i];
        if (c.Kind == TCell::kNull) {
          cursor.SetFieldValue(n, buffer.data(), false, false, nullptr);
        } else if (c.Kind == TCell::kBcd) {
          TBcd bcd;
          ASSERT_TRUE(CurrencyToBcd(c.Decimals, bcd, c.Currency));
          cursor.SetFieldValue(n, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&bcd));
        } else if (c.Kind == TCell::kBlob) {
          uint32_t size = 0;
          ASSERT_EQ(cursor.OpenBlob(n, buffer.data(), false, size, true, false, 2), 0);
          ASSERT_EQ(cursor.PutBlob(n, buffer.data(), false, 0, static_cast<uint32_t>(c.Text.size()),
                                   reinterpret_cast<const uint8_t*>(c.Text.data())),
                    0);
        } else if (c.Kind == TCell::kText) {
          cursor.SetFieldValue(n, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(c.Text.c_str()));
        } else {
          cursor.SetFieldValue(n, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&c.Int));
        }
      }
      cursor.AppendRecord(buffer.data(), false);
    }
  }

  // emp(id integer primary, name string(10), dept string(1), sal integer)
  // and dept(code string(1), title string(10)).
  void MakeEmpAndDept() {
    TTableDefinition emp = Definition({Field("id", fldInteger), Field("name", fldString, 10),
                                       Field("dept", fldString, 1), Field("sal", fldInteger)});
    emp.Indexes[0] = IndexOn("", {1}, true, 5);
    CreateTable("emp", emp);
    auto e = OpenCursor(*dir_, "emp", false);
    AppendRows(*e, {{1, "Ann", "A", 100}, {2, "bob", "B", 200}, {3, "Cid", "A", 150}, {4, "Dee", "C", TCell()},
                    {5, "Bob", "B", 120}});
    e->CloseCursor();
    TTableDefinition dept = Definition({Field("code", fldString, 1), Field("title", fldString, 10)});
    dept.AllowNoPrimaryKey = true;
    CreateTable("dept", dept);
    auto d = OpenCursor(*dir_, "dept", false);
    AppendRows(*d, {{"A", "Audit"}, {"B", "Build"}, {"X", "Extra"}});
    d->CloseCursor();
  }

  // An index of the definition over field numbers, its key size worked out.
  static TIndexDesc KeyOn(const TTableDefinition& definition, const std::string& name,
                          const std::vector<uint16_t>& fields, bool unique, bool caseInsensitive = false,
                          const std::vector<bool>& fieldDescending = {}) {
    TIndexDesc index = IndexOn(name, fields, unique);
    uint32_t keySize = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i < fieldDescending.size()) index.SetFieldDescending(static_cast<int>(i), fieldDescending[i]);
      keySize += static_cast<uint32_t>(GetFieldKeySize(definition.Fields[fields[i] - 1].Data())) + 1;
    }
    index.SetCaseInsensitive(caseInsensitive);
    index.SetKeySize(static_cast<uint16_t>(keySize + (unique ? 0 : 4)));
    return index;
  }

  static std::string FormatValue(const TFieldDesc& desc, const uint8_t* value) {
    char text[64] = {};
    switch (desc.Type()) {
      case fldString: return reinterpret_cast<const char*>(value);
      case fldSmallInt: return std::to_string(LoadValue<int16_t>(value));
      case fldWord: return std::to_string(LoadValue<uint16_t>(value));
      case fldBoolean: return LoadValue<uint16_t>(value) ? "true" : "false";
      case fldInteger: case fldDate: case fldTime: return std::to_string(LoadValue<int32_t>(value));
      case fldLargeInt: return std::to_string(LoadValue<int64_t>(value));
      case fldFloat: case fldTimeStamp: {
        const double d = LoadValue<double>(value);
        auto r = std::to_chars(text, text + sizeof text, d, std::chars_format::fixed, 1);
        return std::string(text, r.ptr);
      }
      case fldBcd: {
        TBcd bcd;
        std::memcpy(&bcd, value, sizeof bcd);
        TCurrency currency = 0;
        return TryBcdToCurrency(bcd, currency) ? CurrencyToEngineText(currency) : "?";
      }
      case fldBytes: {
        std::string hex;
        for (uint8_t i = 0; i < desc.DataSize() && i < kValueBufferSize; ++i) {
          static const char digits[] = "0123456789abcdef";
          hex += digits[value[i] >> 4];
          hex += digits[value[i] & 15];
        }
        return hex;
      }
      default: return "?";
    }
  }

  // A blob field's whole value (list numbering), read on a copy of the record.
  static std::string BlobText(TDataCursor& cursor, uint16_t n, const std::vector<uint8_t>& record) {
    std::vector<uint8_t> copy = record;
    uint32_t size = 0;
    if (cursor.OpenBlob(n, copy.data(), false, size, false, false, 1) != 0) return "?";
    std::string text(size, '\0');
    uint32_t count = 0;
    if (size > 0) cursor.GetBlob(n, copy.data(), false, count, size, reinterpret_cast<uint8_t*>(text.data()), 0);
    cursor.FreeBlob(n, copy.data(), false, false);
    return text;
  }

  // Every visible field of every record, from the cursor's beginning.
  static TRows ReadRows(TDataCursor& cursor) {
    TRows rows;
    std::vector<uint8_t> buffer(std::max<size_t>(cursor.RecordSize(), 1), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      std::vector<std::string> row;
      for (uint16_t n = 1; n <= cursor.CursorFieldCount(); ++n) {
        const TFieldDesc desc = cursor.GetFieldDesc(n);
        if (desc.Bytes[TFieldDesc::kHidden] != 0) continue;
        uint8_t value[kValueBufferSize + 8] = {};
        bool isNull = true;
        cursor.GetFieldValue(n, buffer.data(), isNull, value);
        if (desc.Type() == fldBlob && !isNull) row.push_back(BlobText(cursor, n, buffer));
        else row.push_back(isNull ? "NULL" : FormatValue(desc, value));
      }
      rows.push_back(row);
    }
    return rows;
  }

  static std::vector<std::string> Names(TDataCursor& cursor) {
    std::vector<std::string> names;
    for (uint16_t n = 1; n <= cursor.CursorFieldCount(); ++n) {
      const TFieldDesc desc = cursor.GetFieldDesc(n);
      if (desc.Bytes[TFieldDesc::kHidden] == 0) names.push_back(desc.Name());
    }
    return names;
  }

  std::unique_ptr<TQueryStatement> Statement(const std::string& sql, bool live = false) {
    auto statement = std::make_unique<TQueryStatement>(*dir_);
    statement->SetRequestLive(live);
    statement->Prepare(sql);
    return statement;
  }

  // The rows of the statement's result; the error text prefixed with "!"
  // when it raised.
  TRows Run(const std::string& sql, bool live = false, const TParamBlock* params = nullptr) {
    try {
      auto statement = Statement(sql, live);
      TDataCursor* result = statement->Execute(params);
      if (result == nullptr) return {};
      return ReadRows(*result);
    } catch (const EOstrelEngineError& e) {
      return {{"!" + e.ErrorText}};
    }
  }
};

}  // namespace ostrel::test
