// Clients that vanish, on a real server: a link whose peer went away with a
// reply on its way is given up within the user timeout (packets dropped
// for real in a network of the test's own, where the machine allows one),
// and sessions left waiting for their clients are bounded and give way when
// the server's files run short.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlEngine.h"
#include "platform/os/Process.h"
#include "tests/db/engine/change/ChangeFixture.h"
#include "tests/server/RemoteTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

using mavrel::test::RunInChild;
using mavrel::test::TChildProcess;

// A connection to 127.0.0.1:`port` from the loopback address `source`.
std::unique_ptr<TTcpSocket> ConnectFrom(const std::string& source, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ADD_FAILURE() << "cannot connect from " << source;
  }
  return std::make_unique<TTcpSocket>(fd);
}

// Sends `frame` and returns the reply's status (-1: none within `waitMs`).
int Call(TTcpSocket& socket, const std::vector<uint8_t>& frame, uint32_t waitMs = 5000) {
  std::vector<uint8_t> in;
  if (SendRemoteFrame(socket, frame, 2000) != TFrameIo::Ok || ReceiveRemoteFrame(socket, in, waitMs) != TFrameIo::Ok) {
    return -1;
  }
  TRemoteReader reply;
  reply.Load(std::move(in), false);
  return reply.Code();
}

std::vector<uint8_t> ConnectFrame(const std::string& identity) {
  return MakeFrame(REQUEST_CONNECTPARAMS, [&](TRemoteWriter& w) {
    w.AddInt64(kRemoteClientVersion);
    w.AddBool(true);
    w.AddText(identity);
    w.AddInt32(1);
  });
}

std::vector<uint8_t> LoginFrame(const std::string& password) {
  return MakeFrame(REQUEST_LOGIN, [&](TRemoteWriter& w) {
    w.AddText("ann");
    w.AddText(password);
  });
}

// The server's end of the link whose client end is `client` (in this
// process), or -1.
int ServerEndOf(const TTcpSocket& client, uint16_t serverPort) {
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  if (::getsockname(client.Descriptor(), reinterpret_cast<sockaddr*>(&mine), &length) != 0) return -1;
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t a = sizeof local;
    socklen_t b = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) != 0 || local.sin_family != AF_INET ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) != 0) {
      continue;
    }
    if (ntohs(local.sin_port) == serverPort && peer.sin_port == mine.sin_port) return fd;
  }
  return -1;
}

TEST(RemoteVanishedClient, EveryAcceptedLinkIsProbedAndBoundsItsUnacknowledgedReplies) {
  TServerFixture fx(60'000, 64, {}, kRemoteClientVersion, [](server::TServerConfig& config) {
    config.KeepAliveIdleMs = 3'000;
    config.KeepAliveIntervalMs = 1'000;
    config.KeepAliveProbes = 2;
    config.UserTimeoutMs = 7'000;
  });
  TRawClient client(fx.Port());
  client.Connect();
  const int fd = ServerEndOf(client.Socket, fx.Port());
  ASSERT_GE(fd, 0);
  const struct {
    const char* what;
    int level;
    int name;
    int expected;
  } options[] = {{"keep-alive", SOL_SOCKET, SO_KEEPALIVE, 1},
                 {"idle", IPPROTO_TCP, TCP_KEEPIDLE, 3},
                 {"interval", IPPROTO_TCP, TCP_KEEPINTVL, 1},
                 {"probes", IPPROTO_TCP, TCP_KEEPCNT, 2},
                 {"user timeout", IPPROTO_TCP, TCP_USER_TIMEOUT, 7'000}};
  for (const auto& o : options) {
    int value = -1;
    socklen_t length = sizeof value;
    ASSERT_EQ(::getsockopt(fd, o.level, o.name, &value, &length), 0) << o.what;
    EXPECT_EQ(value, o.expected) << o.what;
  }
  EXPECT_EQ(server::TServerConfig{}.UserTimeoutMs, 40'000u) << "the default bound equals the probes' 20 s + 4 x 5 s";
}

// Sets the loopback interface of the current network namespace up or down.
bool SetLoopback(bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags = static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
    ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return ok;
}

// A logged-in client whose request is answered after a wait, and whose
// packets are all dropped while the answer is on its way (the loopback of a
// private network namespace goes down): keep-alive probes are not sent
// while the answer waits for its acknowledgement, so only the user timeout
// ends the link; then the grace runs and the session is freed.
TEST(RemoteVanishedClient, AClientGoneWithAReplyInFlightIsFreedWithinTheUserTimeout) {
  enum : int { kFreed = 0, kNotFreed = 1, kSetUp = 2, kNoNamespace = 77 };
  // kSetUp + n: step n of the setting up failed.
  const int result = RunInChild([]() -> int {
    if (::unshare(CLONE_NEWNET) != 0 || !SetLoopback(true)) return kNoNamespace;
    TServerFixture fx(300, 64, {}, kRemoteClientVersion, [](server::TServerConfig& config) {
      // The probes alone would find an idle vanished client in 2 s.
      config.KeepAliveIdleMs = 1'000;
      config.KeepAliveIntervalMs = 1'000;
      config.KeepAliveProbes = 1;
      config.UserTimeoutMs = 1'500;
      config.LoginDelayMs = 1'500;
    });
    auto victim = ConnectFrom("127.0.0.2", fx.Port());
    if (Call(*victim, ConnectFrame("PC1")) != 0 || Call(*victim, LoginFrame("secret")) != 0) return kSetUp + 1;
    // Three refused logins from its address: its next login waits its turn.
    {
      auto guesser = ConnectFrom("127.0.0.2", fx.Port());
      if (Call(*guesser, ConnectFrame("PC2")) != 0) return kSetUp + 2;
      for (int i = 0; i < 3; ++i) Call(*guesser, LoginFrame("guess"));
    }
    for (int i = 0; i < 50 && fx.Server->SessionCount() != 1; ++i) platform::os::SleepMilliseconds(20);
    if (fx.Server->SessionCount() != 1) return kSetUp + 3;
    if (SendRemoteFrame(*victim, LoginFrame("secret"), 2000) != TFrameIo::Ok) return kSetUp + 4;
    platform::os::SleepMilliseconds(300);
    // The request is in; its answer comes after the turn, into the void.
    if (!SetLoopback(false)) return kSetUp + 5;
    for (int i = 0; i < 100 && fx.Server->SessionCount() != 0; ++i) platform::os::SleepMilliseconds(100);
    return fx.Server->SessionCount() == 0 ? kFreed : kNotFreed;
  });
  if (result == kNoNamespace) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(result, kFreed) << "the session outlived the user timeout and its grace (2 setting up)";
}

// Each bound on sessions waiting for their clients, with the logged-in
// sessions of one user dropped one after another from several addresses:
// the oldest waiting ones go first, the newest can still be resumed.
TEST(RemoteVanishedClient, SessionsWaitingForTheirClientsAreBounded) {
  const struct {
    const char* what;
    size_t perUser, perAddress, all;
    bool oneAddress;
    size_t kept;
  } cases[] = {{"per user", 2, 99, 99, false, 2}, {"per address", 99, 3, 99, true, 3}, {"in all", 99, 99, 3, false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TServerFixture fx(60'000, 64, {}, kRemoteClientVersion, [&](server::TServerConfig& config) {
      config.MaxGracePerUser = c.perUser;
      config.MaxGracePerAddress = c.perAddress;
      config.MaxGrace = c.all;
    });
    std::vector<std::pair<std::string, int32_t>> dropped;
    for (int i = 0; i < 6; ++i) {
      const std::string source = c.oneAddress ? "127.0.0.2" : "127.0.0." + std::to_string(2 + i);
      auto link = ConnectFrom(source, fx.Port());
      std::vector<uint8_t> in;
      ASSERT_EQ(SendRemoteFrame(*link, ConnectFrame("PC1"), 2000), TFrameIo::Ok);
      ASSERT_EQ(ReceiveRemoteFrame(*link, in, 3000), TFrameIo::Ok);
      TRemoteReader reply;
      reply.Load(std::move(in), false);
      const int32_t id = reply.ReadInt32();
      ASSERT_EQ(Call(*link, LoginFrame("secret")), 0);
      dropped.emplace_back(source, id);
      link.reset();
      for (int wait = 0; wait < 50 && fx.Server->SessionCount() > std::min<size_t>(i + 1, c.kept); ++wait) {
        platform::os::SleepMilliseconds(20);
      }
      EXPECT_LE(fx.Server->SessionCount(), c.kept) << "after " << i + 1;
    }
    // The newest is resumed; the oldest was freed.
    auto newest = ConnectFrom(dropped.back().first, fx.Port());
    EXPECT_EQ(Call(*newest, MakeFrame(REQUEST_RECONNECT, [&](TRemoteWriter& w) {
                w.AddInt64(33000);
                w.AddInt32(dropped.back().second);
                w.AddBool(true);
                w.AddText("PC1");
                w.AddInt32(1);
              })),
              0);
    auto oldest = ConnectFrom(dropped.front().first, fx.Port());
    EXPECT_EQ(Call(*oldest, MakeFrame(REQUEST_RECONNECT, [&](TRemoteWriter& w) {
                w.AddInt64(33000);
                w.AddInt32(dropped.front().second);
                w.AddBool(true);
                w.AddText("PC1");
                w.AddInt32(1);
              })),
              OSTREL_REMOTESESSIONEXPIRED);
  }
}

// A server under a low open-file limit: one user opens many sessions with
// tables and drops them all at once. The sessions left waiting give way, and
// another user's tables open at once, not a minute later.
TEST(RemoteVanishedClient, AbandonedSessionsLeaveFilesForLiveOnes) {
  // Tables are made locally first, as a server would find them.
  CreateDefaultSession();
  StartSqlEngine();
  TTempFolder root;
  const std::string data = (root.Path / "data").string();
  std::filesystem::create_directories(data);
  {
    TStation station(data);
    for (const char* text : {"CREATE TABLE T (ID INTEGER, Name CHAR(20), Memo BLOB, PRIMARY KEY (ID))",
                             "CREATE TABLE U (ID INTEGER, Name CHAR(20), Memo BLOB, PRIMARY KEY (ID))",
                             "INSERT INTO T (ID, Name) VALUES (1, 'x')"}) {
      TQueryStatement s(*station.dir);
      s.Prepare(text);
      s.Execute(nullptr);
    }
  }
  TChildProcess server([&](TChildProcess& self) {
    const rlimit files{128, 128};
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) return 2;
    TServerFixture fx(60'000, 64, data);
    const uint16_t port = fx.Port();
    self.Send(static_cast<char>(port & 0xFF));
    self.Send(static_cast<char>(port >> 8));
    // Serves until the test is done.
    char c = 0;
    while (self.Receive(c)) {
    }
    return 0;
  });
  char low = 0;
  char high = 0;
  ASSERT_TRUE(server.Receive(low) && server.Receive(high));
  const uint16_t port = static_cast<uint16_t>(static_cast<uint8_t>(low) | (static_cast<uint8_t>(high) << 8));

  // The attacker: a process of its own that ends without a word.
  const int opened = RunInChild([port] {
    int sessions = 0;
    for (int i = 0; i < 30; ++i) {
      try {
        auto* session = new TDataSession();
        SignInRemote(*session, port, 2000);
        TDataDirectory* dir = session->OpenDataDir("Mavrel", "");
        for (const char* table : {"T", "U"}) OpenCursor(*dir, table, false).release();
        ++sessions;
      } catch (const EOstrelEngineError&) {
        // The server's files ran out: the attack goes on regardless.
      }
    }
    ::_exit(sessions > 0 ? 0 : 1);
    return 1;
  });
  ASSERT_EQ(opened, 0);
  platform::os::SleepMilliseconds(500);

  TDataSession user;
  SignInRemote(user, port);
  TDataDirectory* dir = user.OpenDataDir("Mavrel", "");
  for (const char* table : {"T", "U"}) {
    SCOPED_TRACE(table);
    EXPECT_NO_THROW({
      auto cursor = OpenCursor(*dir, table, false);
      cursor->SetToBegin();
    });
  }
  user.Logout();
}

}  // namespace
}  // namespace ostrel::test
