// What the server holds a connection to before it has logged in, on a real
// server over the loopback: idle connections neither fill the server nor
// stay, a frame announced large before a login ends the connection at once
// (and a frame's buffer grows only as its bytes arrive), wrong passwords
// from one address slow its further logins down, and a password is never
// cut short at a NUL.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/Process.h"
#include "tests/server/RemoteTestSupport.h"

namespace ostrel::test {
namespace {


// A connection to 127.0.0.1:`port` from the loopback address `source`, so
// that one test can play two client machines.
std::unique_ptr<TTcpSocket> ConnectFrom(const char* source, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  return std::make_unique<TTcpSocket>(fd);
}

// The server's answer before any request, or -1 when it said nothing
// within `waitMs` (or hung up without a word).
int Greeting(TTcpSocket& socket, uint32_t waitMs) {
  std::vector<uint8_t> in;
  if (ReceiveRemoteFrame(socket, in, waitMs) != TFrameIo::Ok) return -1;
  TRemoteReader reply;
  reply.Load(std::move(in), false);
  return reply.Code();
}

// Connects from 127.0.0.1 and logs in as ann/secret, waiting as long as a
// patient client would; the last status, -1 when the link failed.
int ConnectAndLogIn(TTcpSocket& socket, uint16_t port, const std::string& identity) {
  if (socket.Connect("127.0.0.1", port, 5000) != TIoStatus::Ok) return -1;
  const auto call = [&](const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> reply;
    if (SendRemoteFrame(socket, frame, 5000) != TFrameIo::Ok || ReceiveRemoteFrame(socket, reply, 10'000) != TFrameIo::Ok) {
      return -1;
    }
    TRemoteReader r;
    r.Load(std::move(reply), false);
    return static_cast<int>(r.Code());
  };
  const int code = call(MakeFrame(REQUEST_CONNECTPARAMS, [&](TRemoteWriter& w) {
    w.AddInt64(kRemoteClientVersion);
    w.AddBool(true);
    w.AddText(identity);
    w.AddInt32(1);
  }));
  if (code != 0) return code;
  return call(MakeFrame(REQUEST_LOGIN, [](TRemoteWriter& w) {
    w.AddText("ann");
    w.AddText("secret");
  }));
}

// True when the server closed the link within `waitMs`.
bool ClosedWithin(TTcpSocket& socket, uint32_t waitMs) {
  uint8_t byte = 0;
  return socket.ReceiveAll(&byte, 1, waitMs) == TIoStatus::Closed;
}

TEST(RemoteLoginGuards, IdleConnectionsNeitherFillTheServerNorStay) {
  TServerFixture fx(60'000, 8, {}, kRemoteClientVersion, [](server::TServerConfig& config) {
    config.LoginTimeoutMs = 1'500;
    config.MaxWaiting = 4;
  });
  // Another machine opens twice the server's clients and sends nothing.
  std::vector<std::unique_ptr<TTcpSocket>> idle;
  for (int i = 0; i < 16; ++i) idle.push_back(ConnectFrom("127.0.0.2", fx.Port()));

  // A real client logs in while they wait.
  TRawClient real(fx.Port());
  EXPECT_NE(real.Connect("PC1"), 0);
  EXPECT_EQ(real.Login("ann", "secret"), 0);

  // Every one of them ends, told why: its place went to a newer one, or
  // its login time was up. The logged-in one stays.
  for (auto& socket : idle) EXPECT_EQ(Greeting(*socket, 6'000), OSTREL_REMOTENOLOGIN);
  EXPECT_EQ(real.Call(MakeFrame(REQUEST_OPENDATADIR, [](TRemoteWriter& w) { w.AddText("Mavrel"); })), 0);
  TRawClient next(fx.Port());
  EXPECT_NE(next.Connect("PC2"), 0) << "the address may connect again";
}

// Five machines keep 16 silent links each open, reopening every one the
// server drops, against a server of 8 client places and 8 places for
// connections that have not logged in: every user with the right password
// gets in, and the dropped links are told why.
TEST(RemoteLoginGuards, SilentLinksFromManyAddressesKeepNoUserOut) {
  TServerFixture fx(60'000, 8, {}, kRemoteClientVersion, [](server::TServerConfig& config) {
    config.LoginTimeoutMs = 20'000;
    config.MaxWaiting = 8;
  });
  std::atomic<bool> stop{false};
  std::atomic<int> toldNoLogin{0};
  std::atomic<int> reopened{0};
  std::vector<std::thread> attackers;
  for (int machine = 2; machine <= 6; ++machine) {
    attackers.emplace_back([&, machine] {
      const std::string source = "127.0.0." + std::to_string(machine);
      std::vector<std::unique_ptr<TTcpSocket>> links;
      for (int i = 0; i < 16; ++i) links.push_back(ConnectFrom(source.c_str(), fx.Port()));
      while (!stop) {
        for (auto& link : links) {
          if (link->WaitReadable(0) != TIoStatus::Ok) continue;
          if (Greeting(*link, 100) == OSTREL_REMOTENOLOGIN) ++toldNoLogin;
          link = ConnectFrom(source.c_str(), fx.Port());
          ++reopened;
        }
        platform::os::SleepMilliseconds(10);
      }
    });
  }
  platform::os::SleepMilliseconds(500);
  // Eight users log in meanwhile, each in its own time.
  std::atomic<int> in{0};
  std::vector<TTcpSocket> users(8);
  std::vector<std::thread> logins;
  for (int i = 0; i < 8; ++i) {
    logins.emplace_back([&, i] {
      platform::os::SleepMilliseconds(static_cast<uint32_t>(100 * i));
      if (ConnectAndLogIn(users[static_cast<size_t>(i)], fx.Port(), "PC" + std::to_string(i)) == 0) ++in;
    });
  }
  for (std::thread& t : logins) t.join();
  stop = true;
  for (std::thread& t : attackers) t.join();
  EXPECT_EQ(in.load(), 8) << "every user got in";
  EXPECT_GT(reopened.load(), 0);
  EXPECT_GT(toldNoLogin.load(), 0) << "a dropped link is told why";
  // The client places are full now: the next login hears that reason.
  TRawClient late(fx.Port());
  std::vector<uint8_t> busy;
  ASSERT_EQ(ReceiveRemoteFrame(late.Socket, busy, 3000), TFrameIo::Ok);
  late.Reply.Load(std::move(busy), false);
  EXPECT_EQ(late.Reply.Code(), OSTREL_REMOTEMAXCONNECT);
}

// Clients that start together on one machine all get in, however few the
// places for connections that have not logged in yet.
TEST(RemoteLoginGuards, ClientsStartingTogetherOnOneMachineAllGetIn) {
  TServerFixture fx(60'000, 64, {}, kRemoteClientVersion,
                    [](server::TServerConfig& config) { config.MaxWaiting = 4; });
  constexpr int kClients = 16;
  std::atomic<int> in{0};
  std::vector<int> codes(kClients, -2);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      TTcpSocket socket;
      codes[i] = ConnectAndLogIn(socket, fx.Port(), "PC" + std::to_string(i));
      if (codes[i] == 0) ++in;
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(in.load(), kClients) << ::testing::PrintToString(codes);
}

// A refused reconnect counts as a refused login (a session number can be
// guessed); a name or password too long for anybody is refused as a login,
// with a reply; the right password clears its address's failures.
TEST(RemoteLoginGuards, ReconnectsAreSlowedAndTheRightPasswordClearsTheCount) {
  TServerFixture fx(60'000, 64, {}, kRemoteClientVersion,
                    [](server::TServerConfig& config) { config.LoginDelayMs = 1'000; });
  const std::string longText(300, 'a');
  const struct {
    const char* what;
    std::string user;
    std::string password;
  } tooLong[] = {{"user", longText, "secret"}, {"password", "ann", longText}};
  TRawClient c(fx.Port());
  c.Connect();
  for (const auto& t : tooLong) EXPECT_EQ(c.Login(t.user, t.password), OSTREL_REMOTEINVLOGIN) << t.what;

  // One more failure, a guessed session: the address's next attempt waits.
  {
    TRawClient guess(fx.Port());
    EXPECT_EQ(guess.Reconnect(12345), OSTREL_REMOTESESSIONEXPIRED);
  }
  const auto timed = [](const std::function<int()>& attempt, uint64_t& ms) {
    const uint64_t start = platform::os::MonotonicMilliseconds();
    const int code = attempt();
    ms = platform::os::MonotonicMilliseconds() - start;
    return code;
  };
  uint64_t ms = 0;
  TRawClient again(fx.Port());
  std::vector<uint8_t> in;
  ASSERT_EQ(SendRemoteFrame(again.Socket, MakeFrame(REQUEST_RECONNECT, [](TRemoteWriter& w) {
                              w.AddInt64(33000);
                              w.AddInt32(54321);
                              w.AddBool(true);
                              w.AddText("PC1");
                              w.AddInt32(1);
                            }),
                            2000),
            TFrameIo::Ok);
  EXPECT_EQ(timed([&] { return ReceiveRemoteFrame(again.Socket, in, 5'000) == TFrameIo::Ok ? 0 : -1; }, ms), 0);
  EXPECT_GE(ms, 700u) << "a reconnect after three failures waits its turn";

  // The right password (after its turn) clears the count: the next login
  // is answered at once.
  TRawClient right(fx.Port());
  right.Connect("PC2");
  ASSERT_EQ(SendRemoteFrame(right.Socket, MakeFrame(REQUEST_LOGIN, [](TRemoteWriter& w) {
                              w.AddText("ann");
                              w.AddText("secret");
                            }),
                            2000),
            TFrameIo::Ok);
  ASSERT_EQ(ReceiveRemoteFrame(right.Socket, in, 8'000), TFrameIo::Ok);
  TRawClient next(fx.Port());
  next.Connect("PC3");
  EXPECT_EQ(timed([&] { return next.Login("ann", "secret"); }, ms), 0);
  // Not cleared, it would wait its turn: 2 s after the last one.
  EXPECT_LT(ms, 1'500u) << "no wait after a right password";
}

TEST(RemoteLoginGuards, ALargeFrameBeforeLoginEndsTheConnectionAtOnce) {
  std::mutex mutex;
  std::vector<std::string> log;
  TServerFixture fx(60'000, 64, {}, kRemoteClientVersion, [&](server::TServerConfig& config) {
    // Long enough that a server waiting for the frame's rest would still
    // hold the link when the test stops looking.
    config.FrameTimeoutMs = 20'000;
    config.LoginTimeoutMs = 20'000;
    config.Log = [&](const std::string& line) {
      std::lock_guard lock(mutex);
      log.push_back(line);
    };
  });
  const std::vector<std::pair<const char*, uint32_t>> cases = {{"64 MiB", (64u << 20) - 16},
                                                                {"1 MiB", 1u << 20}};
  for (const auto& [what, total] : cases) {
    SCOPED_TRACE(what);
    for (bool connected : {false, true}) {
      TRawClient c(fx.Port());
      if (connected) c.Connect();
      const uint8_t head[6] = {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8),
                               static_cast<uint8_t>(total >> 16), static_cast<uint8_t>(total >> 24), REQUEST_LOGIN, 0};
      ASSERT_EQ(c.Socket.SendAll(head, sizeof head, 1000), TIoStatus::Ok);
      EXPECT_TRUE(ClosedWithin(c.Socket, 3'000));
    }
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.rfind("refused an oversized frame", 0) == 0; }),
            4);
}

TEST(RemoteLoginGuards, AFramesBufferGrowsAsItsBytesArrive) {
  TTcpListener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
  TTcpSocket client;
  ASSERT_EQ(client.Connect("127.0.0.1", listener.Port(), 2000), TIoStatus::Ok);
  TTcpSocket served;
  ASSERT_EQ(listener.Accept(served, 2000), TIoStatus::Ok);
  // 32 MiB announced, 1 KiB sent.
  const uint32_t total = 32u << 20;
  std::vector<uint8_t> bytes(1024, 7);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(total >> (8 * i));
  ASSERT_EQ(client.SendAll(bytes.data(), bytes.size(), 1000), TIoStatus::Ok);
  std::vector<uint8_t> frame;
  EXPECT_EQ(ReceiveRemoteFrame(served, frame, 1000, kRemoteFrameCap, 300), TFrameIo::Closed);
  EXPECT_LT(frame.capacity(), size_t{1} << 20);
}

TEST(RemoteLoginGuards, WrongPasswordsFromOneAddressSlowItsLoginsDown) {
  TServerFixture fx(60'000, 64, {}, kRemoteClientVersion,
                    [](server::TServerConfig& config) { config.LoginDelayMs = 1'000; });
  // Three wrong guesses end a connection; they cost nothing more.
  {
    TRawClient c(fx.Port());
    c.Connect();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Login("ann", "guess" + std::to_string(i)), OSTREL_REMOTEINVLOGIN);
  }
  // The fourth waits a second after the third, the next two seconds after
  // the fourth: even the right password is answered only then.
  TRawClient right(fx.Port());
  right.Connect();
  EXPECT_EQ(right.Login("ann", "guess3"), OSTREL_REMOTEINVLOGIN);
  ASSERT_EQ(SendRemoteFrame(right.Socket, MakeFrame(REQUEST_LOGIN, [](TRemoteWriter& w) {
                              w.AddText("ann");
                              w.AddText("secret");
                            }),
                            2000),
            TFrameIo::Ok);
  std::vector<uint8_t> in;
  EXPECT_EQ(ReceiveRemoteFrame(right.Socket, in, 1'500), TFrameIo::Timeout) << "answered before its turn";
  ASSERT_EQ(ReceiveRemoteFrame(right.Socket, in, 8'000), TFrameIo::Ok);
  right.Reply.Load(std::move(in), false);
  EXPECT_EQ(right.Reply.Code(), 0) << "slowed down, not locked out";

  // Another machine is not held back by them.
  auto other = ConnectFrom("127.0.0.2", fx.Port());
  ASSERT_EQ(SendRemoteFrame(*other, MakeFrame(REQUEST_CONNECTPARAMS, [](TRemoteWriter& w) {
                              w.AddInt64(kRemoteClientVersion);
                              w.AddBool(true);
                              w.AddText("PC2");
                              w.AddInt32(1);
                            }),
                            2000),
            TFrameIo::Ok);
  EXPECT_EQ(Greeting(*other, 3000), 0);
}

TEST(RemoteLoginGuards, APasswordIsNeverCutShortAtANul) {
  TServerFixture fx;
  TRawClient c(fx.Port());
  c.Connect();
  EXPECT_EQ(c.Login("ann", std::string("secret\0anything", 15)), OSTREL_REMOTEINVLOGIN);
  EXPECT_EQ(c.Login("ann", "secret"), 0);
  std::string error;
  EXPECT_FALSE(server::TUsersFile::AddUser((fx.Folder.Path / "users").string(), "bob", std::string("a\0b", 3), error));
}

}  // namespace
}  // namespace ostrel::test
