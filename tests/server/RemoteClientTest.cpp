/*
 * Drives TDataSession and TRemoteConnection against a real server fixture, a lossy proxy and
 * scripted peers. The tests cover login outcomes, data directory lookup, transactions and how
 * errors name the server. They also cover what happens when a link is lost: a repeatable request
 * reconnects, resumes the same session id and is sent again, while a request that must not run
 * twice reports OSTREL_REMOTECOMMLOST. The scripted peers send malformed, oversized or missing
 * replies. Each of these must fail with a specific code within about 1.1 times the reply timeout.
 */
#include <atomic>
#include <fstream>

#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/wire/RemoteConnection.h"
#include "platform/data/DbUtils.h"
#include "platform/os/Process.h"
#include "tests/server/RemoteTestSupport.h"

namespace ostrel::test {
namespace {

using TScript = TScriptedServer::TScript;

// The default user and password are the ones the fixture's server accepts, as the "stored valid"
// login case shows.
void Point(TDataSession& s, uint16_t port, const std::string& user = "ann", const std::string& password = "secret") {
  s.SetRemote(true);
  s.RemoteAddress = "127.0.0.1";
  s.RemotePort = port;
  s.RemoteUser = user;
  s.SetRemotePassword(password);
}

TEST(RemoteSession, DirectoriesTransactionsAndTableExistence) {
  TServerFixture fx;
  TDataSession s;
  Point(s, fx.Port());
  s.ConnectToServer();
  EXPECT_EQ(s.ServerVersion(), 33000);
  s.Login();
  EXPECT_TRUE(s.LoggedIn());
  // After Login the connection holds no password. Later resumes must therefore work without one.
  EXPECT_FALSE(s.Connection().HasPassword()) << "the password is wiped once accepted";
  s.SendSessionParams();
  s.SetLockRetryCount(3);  // resent to the server while logged in
  s.AddPassword("table-secret");
  s.DelAllPasswords();
  EXPECT_EQ(s.PasswordCount(), 0u) << "a remote session keeps no table password";

  // Relative, absolute and colon-bearing names, and names the server does not serve, are all
  // refused, and none of them opens a directory.
  for (const char* name : {"../x", "/etc", "a:b", "Elsewhere"}) {
    EXPECT_EQ(CodeOf([&] { s.OpenDataDir(name, ""); }), OSTREL_REMOTENODB) << name;
  }
  EXPECT_EQ(s.DirectoryCount(), 0u);
  TDataDirectory* dir = s.OpenDataDir("mavrel", "");
  // The lookup ignores surrounding spaces and case. It returns the same object, with its reference
  // count raised to 2.
  EXPECT_EQ(s.OpenDataDir(" MAVREL ", ""), dir) << "found again by name";
  EXPECT_EQ(dir->RefCount(), 2);
  EXPECT_EQ(dir->GetDatabaseName(), "mavrel");

  EXPECT_FALSE(dir->TableExists("Names", false));
  // A .DAT file in the server's data folder is enough for TableExists, and the name is matched
  // without regard to case.
  std::ofstream(fx.Data / "Names.DAT") << "x";
  EXPECT_TRUE(dir->TableExists("names", false));
  EXPECT_EQ(CodeOf([&] { dir->TableExists("../users", false); }), OSTREL_OSEACCES);
  // A link that leads out of the database folder is refused.
  std::ofstream(fx.Folder.Path / "Out.DAT") << "x";
  // The link sits inside the data folder but points one level up, to the fixture's folder.
  std::filesystem::create_symlink(fx.Folder.Path / "Out.DAT", fx.Data / "Out.DAT");
  EXPECT_EQ(CodeOf([&] { dir->TableExists("Out", false); }), OSTREL_OSEACCES);

  dir->StartTransaction();
  EXPECT_TRUE(dir->InTransaction());
  dir->CommitTransaction();
  EXPECT_FALSE(dir->InTransaction());
  dir->StartTransaction();
  dir->RollbackTransaction();
  EXPECT_FALSE(dir->InTransaction());

  s.CloseDataDir(dir);
  // Two closes match the two opens, and only after both does the directory count drop to 0.
  s.CloseDataDir(dir);
  EXPECT_EQ(s.DirectoryCount(), 0u);
  s.Logout();
  EXPECT_FALSE(s.Connected());
}

TEST(RemoteSession, AnInternetSessionCompressesBothWays) {
  TServerFixture fx;
  TDataSession s;
  Point(s, fx.Port());
  // SetLAN(false) makes this an Internet session, which the test name says is compressed both
  // ways.
  s.SetLAN(false);
  s.ConnectToServer();
  s.Login();
  s.SendSessionParams();
  TDataDirectory* dir = s.OpenDataDir("Mavrel", "");
  std::ofstream(fx.Data / "Names.DAT") << "x";
  EXPECT_TRUE(dir->TableExists("Names", false));
  // An error reply must also decompress, so that its code can still be read.
  EXPECT_EQ(CodeOf([&] { s.OpenDataDir("Other", ""); }), OSTREL_REMOTENODB) << "error replies inflate too";
  s.CloseDataDir(dir);
  s.Logout();
}

TEST(RemoteSession, LoginOutcomes) {
  TServerFixture fx;
  struct TCase {
    const char* what;
    std::string user, password;
    std::vector<std::pair<std::string, std::string>> answers;  // the callback's answers in turn
    bool withCallback;
    TEngineErrorCode expected;  // OSTREL_NONE: logged in; 1: silent abort
    int asked;
  };
  const std::vector<TCase> cases = {
      {"stored valid", "ann", "secret", {}, true, OSTREL_NONE, 0},
      {"stored wrong, no callback", "ann", "nope", {}, false, OSTREL_REMOTEINVLOGIN, 0},
      {"nothing stored, no callback", "", "", {}, false, OSTREL_REMOTEINVLOGIN, 0},
      {"stored wrong, then asked", "ann", "nope", {{"ann", "secret"}}, true, OSTREL_NONE, 1},
      {"three wrong", "ann", "nope", {{"ann", "x"}, {"ann", "y"}, {"ann", "z"}}, true, OSTREL_REMOTEINVLOGIN, 2},
      {"declined", "", "", {}, true, 1, 1},
  };
  for (const TCase& c : cases) {
    TDataSession s;
    Point(s, fx.Port(), c.user, c.password);
    int asked = 0;
    if (c.withCallback) {
      // The callback gives its answers in turn. Once they run out it declines, and each call
      // counts, declines included.
      s.Connection().LoginCallback = [&](std::string& user, std::string& password) {
        if (asked >= static_cast<int>(c.answers.size())) {
          ++asked;
          return false;
        }
        user = c.answers[static_cast<size_t>(asked)].first;
        password = c.answers[static_cast<size_t>(asked)].second;
        ++asked;
        return true;
      };
    }
    s.ConnectToServer();
    TEngineErrorCode got = OSTREL_NONE;
    try {
      s.Login();
    } catch (const EOstrelEngineError& e) {
      got = e.ErrorCode;
    } catch (const platform::data::EAbort&) {
      got = 1;
    }
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
    EXPECT_EQ(s.LoggedIn(), c.expected == OSTREL_NONE) << c.what;
    // Logout is called after a failed login too, and each case gets a fresh session.
    s.Logout();
  }
}

// Errors name the server with its port: several servers may run on one
// machine. A remote session's refusal of local file work names the call.
TEST(RemoteSession, ErrorsNameTheServerWithItsPortAndTheRefusedCall) {
  // A port nobody listens on: a listener is opened and then destroyed, which frees its port.
  uint16_t closed = 0;
  {
    TTcpListener probe;
    ASSERT_TRUE(probe.Listen("127.0.0.1", 0));
    closed = probe.Port();
  }
  const struct {
    const char* address;
    const char* host;
    std::string text;
  } cases[] = {{"127.0.0.1", "", "127.0.0.1:" + std::to_string(closed)},
               {"::1", "", "[::1]:" + std::to_string(closed)},
               {"127.0.0.1", "localhost", "localhost:" + std::to_string(closed)}};
  for (const auto& c : cases) {
    TDataSession s;
    Point(s, closed);
    s.RemoteAddress = c.address;
    s.RemoteHost = c.host;
    // The 2000 ms reply timeout bounds how long each refused connect may take.
    s.ReplyTimeoutMs = 2000;
    try {
      s.ConnectToServer();
      ADD_FAILURE() << "connected to a closed port";
    } catch (const EOstrelEngineError& e) {
      EXPECT_EQ(e.ErrorCode, OSTREL_REMOTECONNECT);
      EXPECT_EQ(e.Info().Context[ctxServer], c.text);
      // The message quotes the server name in single quotes.
      EXPECT_NE(std::string(e.what()).find("'" + c.text + "'"), std::string::npos) << e.what();
    }
  }
  TDataSession remote;
  remote.SetRemote(true);
  try {
    remote.RequireLocal();
    ADD_FAILURE() << "local file work allowed on a remote session";
  } catch (const EOstrelEngineError& e) {
    EXPECT_EQ(e.ErrorCode, OSTREL_REMOTEINVREQUEST);
    // The refusal must come from the remote session, not the generic text for a build that lacks
    // the feature.
    EXPECT_EQ(std::string(e.what()).find("not available in this build"), std::string::npos);
  }
}

TEST(RemoteSession, ACutLinkResumesTheSessionAndLogoutToADeadServerReturns) {
  auto fx = std::make_unique<TServerFixture>();
  TDataSession s;
  Point(s, fx->Port());
  s.ConnectToServer();
  s.Login();
  TDataDirectory* dir = s.OpenDataDir("Mavrel", "");
  const int32_t id = s.Connection().SessionId();
  // The link dies while idle; the next (repeatable) request reconnects and
  // resumes the same session, with the password long wiped.
  s.Connection().Disconnect();
  EXPECT_FALSE(dir->TableExists("Names", false));
  EXPECT_EQ(s.Connection().SessionId(), id);
  EXPECT_EQ(fx->Server->SessionCount(), 1u);
  s.CloseDataDir(dir);

  fx.reset();  // the server goes away
  // Logout must return, and leave the session disconnected, even though the server is already
  // gone.
  s.Logout();
  EXPECT_FALSE(s.Connected());
}

TEST(RemoteSession, AResumeAfterTheGraceSaysTheSessionExpired) {
  std::atomic<int> refusedResumes{0};
  // The server gets 200 as its first argument and a log hook that counts the refused reconnects.
  TServerFixture fx(200, 64, {}, kRemoteClientVersion, [&refusedResumes](server::TServerConfig& config) {
    config.Log = [&refusedResumes](const std::string& line) {
      if (line.find("refused a reconnect") != std::string::npos) ++refusedResumes;
    };
  });
  TDataSession s;
  Point(s, fx.Port());
  s.ConnectToServer();
  s.Login();
  TDataDirectory* dir = s.OpenDataDir("Mavrel", "");
  s.Connection().Disconnect();
  // Waits up to 60 × 50 ms for the server to drop the session whose link was cut.
  for (int i = 0; i < 60 && fx.Server->SessionCount() > 0; ++i) platform::os::SleepMilliseconds(50);
  ASSERT_EQ(fx.Server->SessionCount(), 0u);
  try {
    dir->TableExists("Names", false);
    ADD_FAILURE() << "a resume after the grace succeeded";
  } catch (const EOstrelEngineError& e) {
    // Not "the login information provided is invalid": nothing was wrong with it.
    EXPECT_EQ(e.ErrorCode, OSTREL_REMOTESESSIONEXPIRED);
    // The whole message text is checked, with the server named as address and port.
    EXPECT_EQ(std::string(e.what()), "Ostrel Engine Error # 11278 The session with the database server at "
                                     "'127.0.0.1:" + std::to_string(fx.Port()) + "' has expired, please log in again");
  }
  EXPECT_FALSE(s.Connected());
  // Every later request says so too, without asking the server again: each
  // refused resume counts against the address's logins, so a program that
  // closes its tables before logging in again would slow its own login.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(CodeOf([&] { dir->TableExists("Names", false); }), OSTREL_REMOTESESSIONEXPIRED);
  EXPECT_EQ(refusedResumes.load(), 1);
  // A new session is not held back.
  const uint64_t start = platform::os::MonotonicMilliseconds();
  s.CloseDataDir(dir);
  s.ConnectToServer();
  // The password is set again, because the first login wiped it.
  s.SetRemotePassword("secret");
  s.Login();
  // The new login must finish within 2 s, which shows the refused resume did not hold it back.
  EXPECT_LT(platform::os::MonotonicMilliseconds() - start, 2'000u);
  dir = s.OpenDataDir("Mavrel", "");
  EXPECT_FALSE(dir->TableExists("Names", false));
  s.CloseDataDir(dir);
}

TEST(RemoteSession, AReplyLostOnTheWayResumesTheSessionOnTheServer) {
  TServerFixture fx;
  // The proxy sits between client and server. Arm makes it lose the exchange for the next request
  // of the given type, in the given mode.
  TLossyProxy proxy(fx.Port());
  TDataSession s;
  Point(s, proxy.Port());
  // Short enough for the stall, long enough for a busy machine.
  s.ReplyTimeoutMs = 2000;
  s.ConnectToServer();
  s.Login();
  TDataDirectory* dir = s.OpenDataDir("Mavrel", "");
  const int32_t id = s.Connection().SessionId();
  int lost = 0;
  // The server still holds the old link when the client comes back: it
  // hands the session over to the new one.
  for (const auto mode : {TLossyProxy::TMode::Cut, TLossyProxy::TMode::Stall}) {
    // Cut drops the link. Stall sends nothing back, so the client only gives up when
    // ReplyTimeoutMs runs out.
    proxy.Arm(REQUEST_TABLEEXISTS, mode);
    EXPECT_FALSE(dir->TableExists("Names", false)) << "a repeatable request is sent again";
    // Lost counts each exchange the proxy dropped, one more per mode.
    EXPECT_EQ(proxy.Lost(), ++lost);
    EXPECT_EQ(s.Connection().SessionId(), id);
    EXPECT_EQ(fx.Server->SessionCount(), 1u);
  }
  // A request that must not run twice reports the loss instead; the session
  // goes on, and the transaction the server did start is its to end.
  proxy.Arm(REQUEST_STARTTXN, TLossyProxy::TMode::Cut);
  TEngineErrorInfo lostStart;
  try {
    // A transaction start is not repeatable. The loss is therefore reported with
    // OSTREL_REMOTECOMMLOST instead of the request being sent again.
    dir->StartTransaction();
  } catch (const EOstrelEngineError& e) {
    lostStart = e.Info();
  }
  EXPECT_EQ(lostStart.Code, OSTREL_REMOTECOMMLOST) << lostStart.Context[ctxText];
  EXPECT_EQ(proxy.Lost(), ++lost);
  // After the reported loss the same session still serves requests.
  EXPECT_FALSE(dir->TableExists("Names", false));
  EXPECT_EQ(s.Connection().SessionId(), id);
  s.CloseDataDir(dir);
  s.Logout();
  // Polls for up to 40 × 50 ms until the server frees the session after the close and logout.
  for (int i = 0; i < 40 && fx.Server->SessionCount() > 0; ++i) platform::os::SleepMilliseconds(50);
  EXPECT_EQ(fx.Server->SessionCount(), 0u) << "closing and logging out free it, open transaction and all";
}

// --- The client against scripted peers --------------------------------------

TEST(RemoteClient, OldServerAndErrorRepliesWithoutTexts) {
  TScriptedServer peer({[](TTcpSocket& s) {
    // A greeting with false leads the client to report 30300 as the server version.
    TScriptedServer::Greet(s, false);
    TScriptedServer::Read(s);
    TScriptedServer::Answer(s, OSTREL_KEYVIOL);
    TScriptedServer::Read(s);
    TScriptedServer::Answer(s, OSTREL_KEYVIOL, [](TRemoteWriter& w) {
      // Six texts follow the status. The client takes the table from the third and the index from
      // the fifth.
      for (const char* t : {"ann", "Mavrel", "Names", "", "ByName", ""}) w.AddText(t);
    });
  }});
  TRemoteConnection c;
  c.Port = peer.Port();
  c.ConnectToServer();
  EXPECT_EQ(c.ServerVersion(), 30300) << "a server that reports no version";
  c.BeginRequest(REQUEST_DELALLPASSWORDS);
  c.CallServer(true);
  EXPECT_EQ(CodeOf([&] { c.CheckReplyStatus(); }), OSTREL_KEYVIOL) << "no texts, still its status";
  c.BeginRequest(REQUEST_DELALLPASSWORDS);
  c.CallServer(true);
  try {
    c.CheckReplyStatus();
    ADD_FAILURE();
  } catch (const EOstrelEngineError& e) {
    EXPECT_EQ(e.ErrorTable, "Names");
    EXPECT_EQ(e.ErrorIndex, "ByName");
    // Even on a scripted peer the error names the server as address and port.
    EXPECT_EQ(e.ErrorServer, "127.0.0.1:" + std::to_string(peer.Port())) << "named with its port";
  }
}

TEST(RemoteClient, ALostReplyIsResentOnlyForARepeatableRequest) {
  std::atomic<int> resent{0};
  // First link: greet, take one request and drop the link without a reply.
  const TScript dropAfterRequest = [](TTcpSocket& s) {
    TScriptedServer::Greet(s);
    TScriptedServer::Read(s);
  };
  const TScript resumeAndAnswer = [&](TTcpSocket& s) {
    TScriptedServer::Greet(s);
    if (TScriptedServer::Read(s) == REQUEST_TABLEEXISTS) {
      ++resent;
      TScriptedServer::Answer(s, 0, [](TRemoteWriter& w) { w.AddBool(true); });
    }
  };
  const TScript resumeOnly = [&](TTcpSocket& s) {
    TScriptedServer::Greet(s);
    if (TScriptedServer::Read(s) >= 0) ++resent;
  };
  // Each script serves one accepted link, in the order given.
  TScriptedServer peer({dropAfterRequest, resumeAndAnswer, dropAfterRequest, resumeOnly});
  TRemoteConnection c;
  c.Port = peer.Port();
  c.ConnectToServer();
  c.BeginRequest(REQUEST_TABLEEXISTS).AddInt32(1);
  // The first link drops after the request. CallServer(true) reconnects and sends the request
  // again to the second script, which answers true.
  c.CallServer(true);
  EXPECT_TRUE(c.Reply().ReadBool());
  EXPECT_EQ(resent, 1);

  c.Disconnect();
  c.ConnectToServer();
  c.BeginRequest(REQUEST_STARTTXN).AddInt32(1);
  // With false the request is not sent again. The third link drops, the client reports the outcome
  // as unknown, and the fourth script never reads a request.
  EXPECT_EQ(CodeOf([&] { c.CallServer(false); }), OSTREL_REMOTECOMMLOST) << "outcome unknown";
  EXPECT_FALSE(c.Connected());
  c.Disconnect();
  EXPECT_EQ(resent, 1) << "a transaction start is never sent twice";
}

TEST(RemoteClient, SilenceAndHostileRepliesAreRefusedInTime) {
  const TScript silent = [](TTcpSocket& s) { TScriptedServer::Read(s); platform::os::SleepMilliseconds(800); };
  const auto replyWith = [](std::vector<uint8_t> bytes) {
    return TScript([bytes](TTcpSocket& s) {
      TScriptedServer::Read(s);
      s.SendAll(bytes.data(), bytes.size(), 1000);
      platform::os::SleepMilliseconds(300);
    });
  };
  std::vector<uint8_t> longText = MakeFrame(0, [](TRemoteWriter& w) { w.AddInt32(1); });
  // 4 MiB of zeros compresses to a small frame. Loading it with a 1 MiB limit must fail, as the
  // last check shows.
  std::vector<uint8_t> bomb(4 << 20, 0);
  TRemoteWriter bombWriter;
  bombWriter.Begin(0);
  bombWriter.AddItem(bomb.data(), bomb.size());
  struct TCase {
    const char* what;
    TScript script;
    TEngineErrorCode expected;
  };
  const std::vector<TCase> cases = {
      {"silence", silent, OSTREL_REMOTECOMMLOST},
      {"total 0xFFFFFFF0", replyWith({0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0xE6, 0xFF, 0xFF, 0xFF}), OSTREL_UNCOMPRESS},
      {"total 9", replyWith({9, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), OSTREL_UNCOMPRESS},
      {"item length -1", replyWith({14, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), OSTREL_UNCOMPRESS},
      {"item past the end", replyWith({16, 0, 0, 0, 0, 0, 6, 0, 0, 0, 9, 0, 0, 0, 1, 2}), OSTREL_UNCOMPRESS},
  };
  // Each case gets its own peer and a 300 ms reply timeout. The connect and one read must fail
  // with the expected code.
  for (const TCase& c : cases) {
    TScriptedServer peer({c.script});
    TRemoteConnection conn;
    conn.Port = peer.Port();
    conn.ReplyTimeoutMs = 300;
    const uint64_t start = platform::os::MonotonicMilliseconds();
    TEngineErrorCode got = CodeOf([&] {
      conn.ConnectToServer();
      conn.Reply().ReadInt32();
    });
    const uint64_t took = platform::os::MonotonicMilliseconds() - start;
    EXPECT_EQ(got, c.expected) << c.what;
    // 1.1 times the reply timeout, plus room for the connect and for a busy
    // machine under the sanitizers; a second wait (a resend) would need 600.
    EXPECT_LT(took, 330u + 150u) << c.what << ": a wait ends within 1.1 times the reply timeout";
    // After any of these failures the connection is left closed.
    EXPECT_FALSE(conn.Connected()) << c.what << " " << got;
  }
  // A 300-byte text and a zlib bomb on an Internet link.
  TScriptedServer peer({[](TTcpSocket& s) {
    TScriptedServer::Greet(s);
    TScriptedServer::Read(s);
    // A 300-byte text item: reading it as text fails with OSTREL_UNCOMPRESS.
    std::vector<uint8_t> text(300, 'x');
    TScriptedServer::Answer(s, 0, [&](TRemoteWriter& w) { w.AddItem(text.data(), text.size()); });
    std::vector<uint8_t> frame;
    // The peer then waits for a frame, so its end of the link stays open while the client reads.
    ReceiveRemoteFrame(s, frame, 3000);
  }});
  TRemoteConnection conn;
  conn.Port = peer.Port();
  conn.ConnectToServer();
  conn.BeginRequest(REQUEST_DELALLPASSWORDS);
  conn.CallServer(true);
  EXPECT_EQ(CodeOf([&] { conn.Reply().ReadText(); }), OSTREL_UNCOMPRESS);
  TRemoteReader bombReader;
  // Finish(true) compresses the frame, and Load refuses it because it would inflate past the 1 <<
  // 20 byte limit.
  EXPECT_EQ(CodeOf([&] { bombReader.Load(bombWriter.Finish(true), true, 1 << 20); }), OSTREL_UNCOMPRESS);
}

}  // namespace
}  // namespace ostrel::test
