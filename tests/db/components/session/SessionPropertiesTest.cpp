// The session's property table: live settings reach the engine session only
// while active and only when they differ; remote settings change only while
// inactive; ProgressSteps above 100 is ignored.
#include <functional>
#include <string>
#include <vector>

#include "tests/db/components/session/SessionFixture.h"

namespace ostrel::test {
namespace {

constexpr const char* kActiveSession = "Cannot perform this operation on an active session.";

class SessionPropertiesTest : public TSessionTest {};

struct TLiveCase {
  const char* name;
  std::function<void(TOstrelSession&)> set;
  // Whether the engine session holds the value `set` wrote.
  std::function<bool(const TDataSession&)> reached;
  // Writes the engine session behind the component's back, so that a write
  // of the component's unchanged value can be seen not to reach it.
  std::function<void(TDataSession&)> disturb;
  // Writes the component's current (default) value again.
  std::function<void(TOstrelSession&)> rewrite;
  std::function<bool(const TDataSession&)> disturbed;
};

std::vector<TLiveCase> LiveCases(const std::string& folder) {
  return {
      {"ForceBufferFlush", [](auto& s) { s.SetForceBufferFlush(true); },
       [](auto& e) { return e.ForceBufferFlush(); }, [](auto& e) { e.SetForceBufferFlush(true); },
       [](auto& s) { s.SetForceBufferFlush(false); }, [](auto& e) { return e.ForceBufferFlush(); }},
      {"StrictChangeDetection", [](auto& s) { s.SetStrictChangeDetection(true); },
       [](auto& e) { return e.StrictChangeDetection(); }, [](auto& e) { e.SetStrictChangeDetection(true); },
       [](auto& s) { s.SetStrictChangeDetection(false); }, [](auto& e) { return e.StrictChangeDetection(); }},
      {"LockRetryCount", [](auto& s) { s.SetLockRetryCount(3); }, [](auto& e) { return e.LockRetryCount() == 3; },
       [](auto& e) { e.SetLockRetryCount(9); }, [](auto& s) { s.SetLockRetryCount(15); },
       [](auto& e) { return e.LockRetryCount() == 9; }},
      {"LockWaitTime", [](auto& s) { s.SetLockWaitTime(7); }, [](auto& e) { return e.LockWaitTime() == 7; },
       [](auto& e) { e.SetLockWaitTime(9); }, [](auto& s) { s.SetLockWaitTime(100); },
       [](auto& e) { return e.LockWaitTime() == 9; }},
      {"LockProtocol", [](auto& s) { s.SetLockProtocol(lpOptimistic); },
       [](auto& e) { return e.LockProtocol() == lpOptimistic; }, [](auto& e) { e.SetLockProtocol(lpOptimistic); },
       [](auto& s) { s.SetLockProtocol(lpPessimistic); }, [](auto& e) { return e.LockProtocol() == lpOptimistic; }},
      {"ProgressSteps", [](auto& s) { s.SetProgressSteps(3); }, [](auto& e) { return e.ProgressSteps() == 3; },
       [](auto& e) { e.SetProgressSteps(50); }, [](auto& s) { s.SetProgressSteps(20); },
       [](auto& e) { return e.ProgressSteps() == 50; }},
      {"PrivateDir", [folder](auto& s) { s.SetPrivateDir(folder); },
       [folder](auto& e) { return e.PrivateDirectory() == folder + "/"; },
       [folder](auto& e) { e.SetPrivateDir(folder + "/other"); }, [](auto& s) { s.SetPrivateDir(""); },
       [folder](auto& e) { return e.PrivateDirectory() == folder + "/other/"; }},
  };
}

TEST_F(SessionPropertiesTest, LiveSettingsReachTheEngineSessionOnlyWhileActiveAndWhenTheyDiffer) {
  for (const TLiveCase& c : LiveCases(folder_)) {
    SCOPED_TRACE(c.name);
    TOstrelSession& session = NewSession(std::string("Live") + c.name);
    // Inactive: stored, carried into the engine session by the start.
    c.set(session);
    session.SetActive(true);
    EXPECT_TRUE(c.reached(*session.EngineSession()));
    session.SetActive(false);

    TOstrelSession& other = NewSession(std::string("Other") + c.name);
    other.SetActive(true);
    TDataSession& engine = *other.EngineSession();
    c.disturb(engine);
    c.rewrite(other);  // unchanged on the component: the engine is left alone
    EXPECT_TRUE(c.disturbed(engine));
    c.set(other);  // a change: passed on
    EXPECT_TRUE(c.reached(engine));
    delete &session;
    delete &other;
  }
}

TEST_F(SessionPropertiesTest, RemoteSettingsChangeOnlyWhileInactiveAndKeepTheirValue) {
  struct TCase {
    const char* name;
    std::function<void(TOstrelSession&)> set;
    std::function<bool(const TOstrelSession&)> changed;
  };
  const std::vector<TCase> cases = {
      {"SessionType", [](auto& s) { s.SetSessionType(stRemote); },
       [](auto& s) { return s.SessionType() == stRemote; }},
      {"RemoteType", [](auto& s) { s.SetRemoteType(rtInternet); },
       [](auto& s) { return s.RemoteType() == rtInternet; }},
      {"RemoteHost", [](auto& s) { s.SetRemoteHost("server"); }, [](auto& s) { return s.RemoteHost() == "server"; }},
      {"RemoteAddress", [](auto& s) { s.SetRemoteAddress("10.0.0.9"); },
       [](auto& s) { return s.RemoteAddress() == "10.0.0.9"; }},
      {"RemotePort", [](auto& s) { s.SetRemotePort(4000); }, [](auto& s) { return s.RemotePort() == 4000; }},
      {"RemoteService", [](auto& s) { s.SetRemoteService("svc"); },
       [](auto& s) { return s.RemoteService() == "svc"; }},
      {"RemoteUser", [](auto& s) { s.SetRemoteUser("alice"); }, [](auto& s) { return s.RemoteUser() == "alice"; }},
      {"RemotePassword", [](auto& s) { s.SetRemotePassword("pw"); },
       [](auto& s) { return s.RemotePassword() == "pw"; }},
  };
  TOstrelSession& session = NewSession("Remote");
  session.SetActive(true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageOf([&] { c.set(session); }), kActiveSession);
    EXPECT_FALSE(c.changed(session));
  }
  session.SetActive(false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageOf([&] { c.set(session); }), "");
    EXPECT_TRUE(c.changed(session));
  }
  EXPECT_EQ(session.RemoteAddress(), "10.0.0.9");
}

TEST_F(SessionPropertiesTest, DefaultsPlainStoresAndIgnoredWrites) {
  TOstrelSession& session = NewSession("Plain");
  EXPECT_EQ(session.EngineVersion(), "3.30");
  EXPECT_TRUE(session.KeepConnections());
  EXPECT_EQ(session.LockRetryCount(), 15);
  EXPECT_EQ(session.LockWaitTime(), 100);
  EXPECT_EQ(session.ProgressSteps(), 20);
  EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(session.RemotePort(), 12005);
  EXPECT_EQ(session.AutoSessionNumber(), -1);

  session.SetProgressSteps(101);  // inactive: ignored
  EXPECT_EQ(session.ProgressSteps(), 20);
  session.SetActive(true);
  // No PrivateDir chosen: temporary files stay in the engine's private folder.
  EXPECT_FALSE(session.EngineSession()->PrivateDirectory().empty());
  session.SetProgressSteps(101);  // active: ignored, the engine keeps its value
  EXPECT_EQ(session.ProgressSteps(), 20);
  EXPECT_EQ(session.EngineSession()->ProgressSteps(), 20);
  session.SetProgressSteps(100);
  EXPECT_EQ(session.EngineSession()->ProgressSteps(), 100);

  // Plain stores and the trace flag work on an active session.
  session.SetKeepConnections(false);
  EXPECT_FALSE(session.KeepConnections());
  session.SetRemoteTrace(true);
  EXPECT_TRUE(session.EngineSession()->RemoteTrace);

  // The buffer settings travel with the start.
  session.SetActive(false);
  session.DataBufferBytes = 4096;
  session.MaxBufferedBlobBlocks = 16;
  session.SetActive(true);
  EXPECT_EQ(session.EngineSession()->DataBufferBytes(), 4096u);
  EXPECT_EQ(session.EngineSession()->MaxBufferedBlobBlocks(), 16u);
}

}  // namespace
}  // namespace ostrel::test
