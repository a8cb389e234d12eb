// A fresh program folder per test with the component layer started, and a
// way to read a table's fields back from the engine in the short notation of
// the golden lists ("DocCode S15", "Surname S30!", "Day M").
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/schema/DataFolder.h"
#include "db/components/OstrelDatabase.h"
#include "db/components/OstrelSession.h"
#include "db/components/OstrelSessionList.h"
#include "db/components/OstrelTable.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/FieldTypes.h"

namespace mavrel::test {

class TProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mavrel-schema-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ostrel::StartComponentLayer();
  }
  void TearDown() override {
    ostrel::StopComponentLayer();
    ostrel::StopEngine();
    std::filesystem::remove_all(folder_);
  }

  std::string Data() const { return folder_ + "/Data"; }

  schema::TInitOptions Options(const std::string& password = "secret") const {
    schema::TInitOptions o;
    o.ProgramFolder = folder_;
    o.UserPassword = password;
    return o;
  }

  static std::string Notation(const ostrel::TFieldDesc& d) {
    std::string kind;
    switch (d.Type()) {
      case ostrel::fldString: kind = "S" + std::to_string(d.Size()); break;
      case ostrel::fldSmallInt: kind = "I"; break;
      case ostrel::fldFloat: kind = "F"; break;
      case ostrel::fldDate: kind = "D"; break;
      case ostrel::fldTime: kind = "T"; break;
      case ostrel::fldBlob:
        kind = d.SubType() == ostrel::fsubMemo ? "M" : d.SubType() == ostrel::fsubFmtMemo ? "R" : "G";
        break;
      default: kind = "?" + std::to_string(d.Type());
    }
    return d.Name() + " " + kind + (d.Required() ? "!" : "");
  }

  // The fields of a table in `folder` as the engine reads them, in order.
  static std::vector<std::string> EngineFields(const std::string& folder, const std::string& table) {
    std::vector<std::string> out;
    ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
    ostrel::TOstrelDatabase& database = session.AcquireDatabase(folder);
    {
      ostrel::TDataCursor cursor(*database.DataDirectory());
      cursor.SetTableName(table);
      cursor.OpenCursor();
      for (uint16_t n = 1; n <= cursor.GetFieldCount(); ++n) out.push_back(Notation(cursor.GetFieldDesc(n)));
      cursor.CloseCursor();
    }
    session.ReleaseDatabase(&database);
    return out;
  }

  std::string folder_;
};

}  // namespace mavrel::test
