// The component layer started on a fresh folder: a form-like owner for the
// components a test makes, helpers for sessions and databases, and an
// encrypted table to open through a session's password request. The layer
// is stopped (every session freed) and the engine unit stopped afterwards.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "db/base/EngineErrors.h"
#include "db/components/ComponentHandlers.h"
#include "db/components/OstrelDatabase.h"
#include "db/components/OstrelSession.h"
#include "db/components/OstrelSessionList.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/cursor/EngineStartup.h"
#include "platform/data/Component.h"
#include "platform/data/DatabaseError.h"
#include "tests/db/engine/support/EngineTestSupport.h"

namespace ostrel::test {

// The message of the database error `f` raised (engine errors included);
// empty when it raised none.
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::data::EDatabaseError& e) {
    return e.what();
  }
  return {};
}

class TSessionTest : public TFolderTest {
 protected:
  TSessionTest() : TFolderTest("ostrel-components") {}

  void SetUp() override {
    TFolderTest::SetUp();
    if (HasFatalFailure()) return;
    SetPasswordDialogHandler({});
    SetRemoteLoginHandler({});
    StartComponentLayer();
    form_ = std::make_unique<platform::data::TComponent>();
  }
  void TearDown() override {
    form_.reset();
    StopComponentLayer();
    StopEngine();
    SetPasswordDialogHandler({});
    SetRemoteLoginHandler({});
    TFolderTest::TearDown();
  }

  TOstrelSession& Default() { return *GetDefaultSession(); }

  // A session owned by the form with that session name.
  TOstrelSession& NewSession(const std::string& sessionName) {
    auto* session = new TOstrelSession(form_.get());
    session->SetSessionName(sessionName);
    return *session;
  }

  // A database owned by the form, named, on the test folder.
  TOstrelDatabase& NewDatabase(const std::string& name, const std::string& sessionName = {}) {
    auto* database = new TOstrelDatabase(form_.get());
    if (!sessionName.empty()) database->SetSessionName(sessionName);
    database->SetDatabaseName(name);
    database->SetDirectory(folder_);
    return *database;
  }

  // An encrypted table (ID integer, primary key) in the test folder, made
  // through the session; the session's passwords are left as they were.
  void CreateEncryptedTable(TOstrelSession& session, const std::string& table, const std::string& password) {
    TOstrelDatabase& database = session.AcquireDatabase(folder_);
    {
      TTableDefinition definition = Definition({Field("ID", fldInteger)});
      definition.Indexes[0] = IndexOn("", {1}, true);
      definition.Encrypted = true;
      definition.Password = password;
      NewCursor(*database.DataDirectory(), table, true)->CreateTable(definition);
    }
    session.ReleaseDatabase(&database);
  }

  // Opens the table through the session (its password request answers the
  // cursor); the engine error code, OSTREL_NONE when it opened.
  TEngineErrorCode OpenThrough(TOstrelSession& session, const std::string& table) {
    TOstrelDatabase& database = session.AcquireDatabase(folder_);
    auto cursor = NewCursor(*database.DataDirectory(), table, false);
    cursor->SetPasswordCallback(&session, &TOstrelSession::PasswordRequest);
    const TEngineErrorCode code = CodeOf([&] { cursor->OpenCursor(); });
    cursor.reset();
    session.ReleaseDatabase(&database);
    return code;
  }

  std::unique_ptr<platform::data::TComponent> form_;
};

}  // namespace ostrel::test
