// Table components of a remote session: a logged-in session "Remote" whose
// database "Served" is the server's "Mavrel", beside the local components
// of the test folder that the server serves.
#pragma once

#include <string>

#include "db/components/OstrelDatabase.h"
#include "db/components/OstrelSession.h"
#include "tests/db/components/table/TableFixture.h"
#include "tests/server/RemoteTestSupport.h"

namespace ostrel::test {

class TRemoteTableTest : public TTableTest {
 protected:
  TOstrelSession& Connect(uint16_t port) {
    TOstrelSession& session = NewSession("Remote");
    session.SetSessionType(stRemote);
    session.SetRemoteAddress("127.0.0.1");
    session.SetRemotePort(port);
    session.SetRemoteUser("ann");
    session.OnRemoteLogin = [](TOstrelSession*, std::string&, std::string& password, bool& go) {
      password = "secret";
      go = true;
    };
    session.SetActive(true);
    TOstrelDatabase& database = NewDatabase("Served", "Remote");
    database.SetDirectory("");
    database.SetRemoteDatabase("Mavrel");
    database.Open();
    remote_ = &session;
    return session;
  }
  TOstrelDatabase& Served() { return *remote_->FindDatabase("Served"); }
  TOstrelTable& RemoteTable(const std::string& name) {
    auto* table = new TOstrelTable(form_.get());
    table->SetSessionName("Remote");
    table->SetDatabaseName("Served");
    table->SetTableName(name);
    return *table;
  }

  TOstrelSession* remote_ = nullptr;
};

}  // namespace ostrel::test
