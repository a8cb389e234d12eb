#include "platform/data/DbUtils.h"
#include "platform/os/Process.h"
#include "tests/db/components/session/SessionFixture.h"
#include "tests/server/RemoteTestSupport.h"

namespace ostrel::test {
namespace {

class RemoteComponentTest : public TSessionTest {};

TEST_F(RemoteComponentTest, ARemoteSessionLogsInThroughOnRemoteLoginAndOutWhenStopped) {
  TServerFixture fx;
  TOstrelSession& session = NewSession("Remote");
  session.SetSessionType(stRemote);
  session.SetRemoteAddress("127.0.0.1");
  session.SetRemotePort(fx.Port());
  session.SetRemoteUser("ann");
  int asked = 0;
  session.OnRemoteLogin = [&](TOstrelSession*, std::string& user, std::string& password, bool& go) {
    ++asked;
    EXPECT_EQ(user, "ann");
    password = "secret";
    go = true;
  };
  session.SetActive(true);
  EXPECT_EQ(asked, 1);
  ASSERT_NE(session.EngineSession(), nullptr);
  EXPECT_TRUE(session.EngineSession()->LoggedIn());
  EXPECT_EQ(fx.Server->SessionCount(), 1u);
  session.SetActive(false);
  for (int i = 0; i < 40 && fx.Server->SessionCount() > 0; ++i) platform::os::SleepMilliseconds(50);
  EXPECT_EQ(fx.Server->SessionCount(), 0u) << "logged out, not left for a reconnect";

  // A declined prompt leaves the session stopped, silently.
  session.OnRemoteLogin = [](TOstrelSession*, std::string&, std::string&, bool& go) { go = false; };
  EXPECT_THROW(session.SetActive(true), platform::data::EAbort);
  EXPECT_FALSE(session.Active());
}

}  // namespace
}  // namespace ostrel::test
