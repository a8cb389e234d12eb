#include <string>
#include <vector>

#include "platform/data/DbUtils.h"
#include "platform/os/Process.h"
#include "tests/db/components/session/SessionFixture.h"
#include "tests/server/RemoteTestSupport.h"

namespace ostrel::test {
namespace {

class RemoteComponentTest : public TSessionTest {
 protected:
  // A stopped remote session for ann at 127.0.0.1:`port`.
  TOstrelSession& RemoteSession(uint16_t port) {
    TOstrelSession& session = NewSession("Remote");
    session.SetSessionType(stRemote);
    session.SetRemoteAddress("127.0.0.1");
    session.SetRemotePort(port);
    session.SetRemoteUser("ann");
    return session;
  }
};

TEST_F(RemoteComponentTest, ARemoteSessionLogsInThroughOnRemoteLoginAndOutWhenStopped) {
  TServerFixture fx;
  TOstrelSession& session = RemoteSession(fx.Port());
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

// After a refused password the login is asked for again, and the session
// says why (the dialog shows it); three refusals end the start. A new
// start asks first without a reason.
TEST_F(RemoteComponentTest, ARefusedPasswordIsSaidAsSuchWhenTheLoginIsAskedAgain) {
  TServerFixture fx;
  TOstrelSession& session = RemoteSession(fx.Port());
  std::vector<std::string> reasons;
  std::vector<std::string> passwords = {"wrong1", "wrong2", "wrong3"};
  session.OnRemoteLogin = [&](TOstrelSession* s, std::string&, std::string& password, bool& go) {
    reasons.push_back(s->RemoteLoginRefusal());
    password = passwords[reasons.size() - 1];
    go = true;
  };
  EXPECT_THROW(session.SetActive(true), EOstrelEngineError);
  const std::string wrong = "The user name or password was wrong.";
  EXPECT_EQ(reasons, (std::vector<std::string>{"", wrong, wrong}));
  reasons.clear();
  passwords = {"secret"};
  session.SetActive(true);
  EXPECT_EQ(reasons, std::vector<std::string>{""});
  EXPECT_TRUE(session.EngineSession()->LoggedIn());
  session.SetActive(false);
}

}  // namespace
}  // namespace ostrel::test
