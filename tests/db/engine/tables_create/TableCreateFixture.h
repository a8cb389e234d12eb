// A default engine session on a fresh folder, with helpers that build table
// definitions and cursors for the table-creation and restructuring tests.
// In a remote run the cursors under test belong to a session of the
// folder's server; what the tests read back from the files (records in slot
// order, closed tables' headers) is read through the default session, a
// local workstation on the same folder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/engine/tables/TableDefinition.h"
#include "db/storage/DataFile.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/Record.h"
#include "tests/db/engine/support/EngineTestSupport.h"

namespace ostrel::test {

// A field with its number given (the table creation lays the fields out).
inline TFieldDesc Field(uint16_t number, const std::string& name, TFieldTypeCode type, uint8_t size = 0,
                        uint8_t subType = 0) {
  TFieldDesc f = Field(name, type, size, subType);
  f.SetFieldNumber(number);
  return f;
}

inline TIndexDesc Index(const std::string& name, std::vector<uint16_t> fields, bool unique = false) {
  TIndexDesc d;
  d.SetName(name);
  d.SetUnique(unique);
  for (size_t i = 0; i < fields.size(); ++i) d.SetFieldNumber(static_cast<int>(i), fields[i]);
  return d;
}

// ID integer (primary key), Name string(20), Amount float.
inline TTableDefinition PeopleDefinition() {
  TTableDefinition d;
  d.Fields = {Field(1, "ID", fldInteger), Field(2, "Name", fldString, 20), Field(3, "Amount", fldFloat)};
  d.Indexes = {Index("", {1})};
  return d;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct TRow {
  int32_t Id;
  std::string Name;
  double Amount;
};

// A record's field as text ("" for NULL), read from the stored image.
inline std::string ValueText(const TFieldDesc& f, const uint8_t* image) {
  if (f.IsAutoInc()) return std::to_string(LoadValue<int32_t>(image + 5));
  if (image[f.Offset()] == 0) return "";
  const uint8_t* v = image + f.Offset() + 1;
  switch (f.Type()) {
    case fldInteger:
      return std::to_string(LoadValue<int32_t>(v));
    case fldSmallInt:
      return std::to_string(LoadValue<int16_t>(v));
    case fldFloat:
      return std::to_string(static_cast<int64_t>(LoadValue<double>(v)));
    case fldString:
      return std::string(reinterpret_cast<const char*>(v),
                         strnlen(reinterpret_cast<const char*>(v), f.DataSize()));
    default:
      return "?";
  }
}

class TableCreateTest : public TEngineTest {
 protected:
  TableCreateTest() : TEngineTest("ostrel-create") {}

  void SetUp() override {
    TEngineTest::SetUp();
    if (HasFatalFailure()) return;
    TDataSession& local = GetCurrentSession();
    local.SetPrivateDir(folder_ + "/private");
    std::filesystem::create_directories(folder_ + "/private");
    localDir_ = local.OpenDataDir("Test", folder_);
    session_ = &local;
    dir_ = localDir_;
    if (RemoteRun()) {
      remote_ = std::make_unique<TDataSession>();
      dir_ = OpenTestFolder(*remote_, "Test", folder_);
      session_ = remote_.get();
    }
  }
  void TearDown() override {
    if (remote_) remote_->CloseDataDir(dir_);
    remote_.reset();
    GetCurrentSession().CloseDataDir(localDir_);
    TEngineTest::TearDown();
  }
  // A closed cursor on the table, exclusive unless said otherwise.
  std::unique_ptr<TDataCursor> Cursor(const std::string& table, bool exclusive = true) {
    return NewCursor(*dir_, table, exclusive);
  }
  // A closed cursor of the local workstation (the one under test in a
  // local run), for reading back what is in the files.
  std::unique_ptr<TDataCursor> LocalCursor(const std::string& table, bool exclusive = false) {
    return NewCursor(*localDir_, table, exclusive);
  }
  void Create(const std::string& table, const TTableDefinition& definition) {
    Cursor(table)->CreateTable(definition);
  }
  // People with the given rows; Name is not unique.
  void MakePeople(const std::vector<TRow>& rows, TTableDefinition d = PeopleDefinition(),
                  const std::string& table = "People") {
    Create(table, d);
    auto c = Cursor(table);
    c->OpenCursor();
    const auto fields = c->FieldDescs();
    std::vector<uint8_t> buffer(c->RecordSize());
    for (const TRow& r : rows) {
      c->InitRecord(buffer.data());
      uint8_t* id = buffer.data() + fields[0].Offset();
      id[0] = 1;
      StoreValue<int32_t>(id + 1, r.Id);
      uint8_t* name = buffer.data() + fields[1].Offset();
      name[0] = 1;
      std::memset(name + 1, 0, fields[1].DataSize());
      std::memcpy(name + 1, r.Name.data(), r.Name.size());
      uint8_t* amount = buffer.data() + fields[2].Offset();
      amount[0] = 1;
      StoreValue<double>(amount + 1, r.Amount);
      c->AppendRecord(buffer.data(), false);
    }
    c->CloseCursor();
  }
  // Every live record as "field=value" texts in slot order.
  std::vector<std::string> Rows(const std::string& table = "People") {
    auto c = LocalCursor(table);
    c->OpenCursor();
    std::vector<std::string> rows;
    const auto fields = c->DataFileObject().FieldDescs();
    ForEachLiveRecord(*c, [&](uint32_t, const TRecord& r) {
      std::string row;
      for (const auto& f : fields) {
        if (!row.empty()) row += ' ';
        row += f.Name();
        row += '=';
        row += ValueText(f, r.GetImage());
      }
      rows.push_back(row);
    });
    c->CloseCursor();
    return rows;
  }
  // A table password for the session under test and the local workstation.
  void AddPassword(const std::string& password) {
    session_->AddPassword(password);
    if (remote_) GetCurrentSession().AddPassword(password);
  }
  bool Exists(const std::string& file) const { return std::filesystem::exists(Path(file)); }

  // The session and folder under test: local, or the server's in a remote run.
  TDataSession* session_ = nullptr;
  TDataDirectory* dir_ = nullptr;
  TDataDirectory* localDir_ = nullptr;
  std::unique_ptr<TDataSession> remote_;
};

}  // namespace ostrel::test
