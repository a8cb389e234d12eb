// What the server holds a connection to before it has logged in, on a real
// server over the loopback: idle connections neither fill the server nor
// stay, a frame announced large before a login ends the connection at once
// (and a frame's buffer grows only as its bytes arrive), wrong passwords
// from one address slow its further logins down, and a password is never
// cut short at a NUL.
#include <sched.h>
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
// patient client would; the last status, -1 when the link failed. With
// `reopenWhenUnheard`, a link refused before the server read a word of it
// (its place went to another, or no place was free) is opened again: a
// process starved of the processor between its connect and its first frame
// looks to the server like a silent link, and such a refusal costs no
// login attempt.
int ConnectAndLogIn(TTcpSocket& socket, uint16_t port, const std::string& identity, bool reopenWhenUnheard = false) {
  constexpr int kOpenings = 20;
  for (int opening = 1;; ++opening) {
    socket = TTcpSocket();
    if (socket.Connect("127.0.0.1", port, 5000) != TIoStatus::Ok) return -1;
    const auto call = [&](const std::vector<uint8_t>& frame) {
      std::vector<uint8_t> reply;
      if (SendRemoteFrame(socket, frame, 5000) != TFrameIo::Ok ||
          ReceiveRemoteFrame(socket, reply, 60'000) != TFrameIo::Ok) {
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
    if (code == OSTREL_REMOTENOLOGIN && reopenWhenUnheard && opening < kOpenings) {
      platform::os::SleepMilliseconds(static_cast<uint32_t>(20 * opening));
      continue;
    }
    if (code != 0) return code;
    return call(MakeFrame(REQUEST_LOGIN, [](TRemoteWriter& w) {
      w.AddText("ann");
      w.AddText("secret");
    }));
  }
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
// places for connections that have not logged in yet and however busy the
// machine: 16 clients for 4 places, and 64 and 128 for the usual 16 on two
// cores kept busy (where a login takes longer than any shield), each
// started twice. A client starved between its connect and its first frame
// may be refused unheard, as a silent link is; it opens its link again.
TEST(RemoteLoginGuards, ClientsStartingTogetherOnOneMachineAllGetIn) {
  const struct {
    int clients;
    size_t places;
    bool busy;
  } cases[] = {{16, 4, false}, {64, 16, true}, {128, 16, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.clients << " clients, " << c.places << " places");
    // Two cores for the server, the clients and two threads that spin.
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    if (c.busy) {
      ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    if (c.busy) {
      for (int i = 0; i < 2; ++i) {
        spinners.emplace_back([&] {
          while (!stop) {
          }
        });
      }
    }
    {
      TServerFixture fx(60'000, 256, {}, kRemoteClientVersion,
                        [&](server::TServerConfig& config) { config.MaxWaiting = c.places; });
      for (int round = 0; round < 2; ++round) {
        std::atomic<int> in{0};
        std::vector<int> codes(static_cast<size_t>(c.clients), -2);
        std::vector<TTcpSocket> sockets(static_cast<size_t>(c.clients));
        std::vector<std::thread> clients;
        for (int i = 0; i < c.clients; ++i) {
          clients.emplace_back([&, i] {
            const auto n = static_cast<size_t>(i);
            codes[n] = ConnectAndLogIn(sockets[n], fx.Port(), "PC" + std::to_string(i), true);
            if (codes[n] == 0) ++in;
          });
        }
        for (std::thread& t : clients) t.join();
        EXPECT_EQ(in.load(), c.clients) << "round " << round << ": " << ::testing::PrintToString(codes);
      }
    }
    stop = true;
    for (std::thread& t : spinners) t.join();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  }
}

// A connection that is speaking its login keeps its place, however long it
// takes, while newcomers wait for one; only a silent connection gives way.
TEST(RemoteLoginGuards, AConnectionSpeakingItsLoginKeepsItsPlace) {
  TServerFixture fx(60'000, 64, {}, kRemoteClientVersion, [](server::TServerConfig& config) {
    config.MaxWaiting = 2;
    config.LoginTimeoutMs = 20'000;
  });
  // Two clients have connected and said who they are, and are slow to send
  // their password (a person at a dialog, a machine under load).
  TRawClient first(fx.Port());
  TRawClient second(fx.Port());
  EXPECT_NE(first.Connect("PC1"), 0);
  EXPECT_NE(second.Connect("PC2"), 0);
  platform::os::SleepMilliseconds(1'500);
  // A newcomer that speaks at once waits for a place.
  std::atomic<int> newcomer{-2};
  std::thread late([&] {
    TTcpSocket socket;
    newcomer = ConnectAndLogIn(socket, fx.Port(), "PC3");
  });
  platform::os::SleepMilliseconds(500);
  EXPECT_EQ(first.Login("ann", "secret"), 0) << "its place was given away";
  EXPECT_EQ(second.Login("ann", "secret"), 0) << "its place was given away";
  late.join();
  EXPECT_EQ(newcomer.load(), 0) << "the newcomer gets the first place that frees";
}

// Adds `user` to the fixture's users file and restarts its server, which
// reads the file at start.
void AddUserAndRestart(TServerFixture& fx, const std::string& user, const std::string& password) {
  std::string error;
  ASSERT_TRUE(server::TUsersFile::AddUser((fx.Folder.Path / "users").string(), user, password, error)) << error;
  fx.Restart();
}

// How long (on the test's login clock) one attempt took to be answered,
// with the answer's status in `code`.
uint64_t Waited(TLoginClock& clock, const std::function<int()>& attempt, int& code) {
  const uint64_t start = clock.Now;
  code = attempt();
  return clock.Now - start;
}

// A refused reconnect counts as a refused login (a session number can be
// guessed); a name or password too long for anybody is refused as a login,
// with a reply; the right password clears only its own user's failures
// from its address, not the address's refused reconnects.
TEST(RemoteLoginGuards, ReconnectsAreSlowedAndTheRightPasswordClearsOnlyItsOwnFailures) {
  TLoginClock clock;
  TServerFixture fx(60'000, 64, {}, kRemoteClientVersion, [&](server::TServerConfig& config) {
    config.LoginDelayMs = 1'000;
    clock.Install(config);
  });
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
  int code = 0;
  TRawClient again(fx.Port());
  EXPECT_GE(Waited(clock, [&] { return again.Reconnect(54321); }, code), 1'000u)
      << "a reconnect after three failures waits its turn";
  EXPECT_EQ(code, OSTREL_REMOTESESSIONEXPIRED);

  // Wrong passwords at ann, then the right one: ann's failures go, the
  // address's guessed sessions stay counted.
  TRawClient right(fx.Port());
  right.Connect("PC2");
  EXPECT_EQ(right.Login("ann", "wrong"), OSTREL_REMOTEINVLOGIN);
  EXPECT_EQ(right.Login("ann", "secret"), 0);
  TRawClient next(fx.Port());
  next.Connect("PC3");
  EXPECT_GE(Waited(clock, [&] { return next.Login("ann", "secret"); }, code), 1'000u)
      << "the right password proved nothing of the guessed sessions";
  EXPECT_EQ(code, 0);
}

// Guesses at bob's password (or at session numbers) from one machine, with
// successes in between: the guesser's own account from the same machine
// (ann, by password or by resuming its session), or bob from his own
// machine. No success speeds the guessing up: after the free ones, every
// guess waits at least the slow-down's first delay, at bob's password and
// at session numbers alike.
TEST(RemoteLoginGuards, NoSuccessSpeedsUpGuessesAtAnotherUserOrAtSessions) {
  enum class TGuess { Password, Session };
  enum class TBetween { OwnLoginHere, OwnSessionHere, VictimElsewhere };
  const char* const kGuesser = "127.0.0.2";
  const char* const kVictim = "127.0.0.3";
  for (const TGuess guess : {TGuess::Password, TGuess::Session}) {
    for (const TBetween between : {TBetween::OwnLoginHere, TBetween::OwnSessionHere, TBetween::VictimElsewhere}) {
      SCOPED_TRACE(::testing::Message() << (guess == TGuess::Password ? "password" : "session") << " guesses, "
                                        << static_cast<int>(between));
      TLoginClock clock;
      TServerFixture fx(60'000, 64, {}, kRemoteClientVersion, [&](server::TServerConfig& config) {
        config.LoginDelayMs = 1'000;
        clock.Install(config);
      });
      AddUserAndRestart(fx, "bob", "bobs-secret");
      // The guesser's own session, left to be resumed.
      int32_t own = 0;
      {
        TRawClient c(fx.Port(), kGuesser);
        own = c.Connect("PCX");
        ASSERT_EQ(c.Login("ann", "secret"), 0);
      }
      const auto succeed = [&] {
        int code = -2;
        if (between == TBetween::OwnLoginHere) {
          TRawClient c(fx.Port(), kGuesser);
          c.Connect("PCX");
          code = c.Login("ann", "secret");
        } else if (between == TBetween::OwnSessionHere) {
          TRawClient c(fx.Port(), kGuesser);
          code = c.Reconnect(own, "PCX");
        } else {
          TRawClient c(fx.Port(), kVictim);
          c.Connect("PCB");
          code = c.Login("bob", "bobs-secret");
        }
        EXPECT_EQ(code, 0) << "the success itself";
      };
      int guesses = 0;
      for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 2; ++i, ++guesses) {
          TRawClient c(fx.Port(), kGuesser);
          int code = 0;
          uint64_t waited = 0;
          if (guess == TGuess::Password) {
            c.Connect("PCX");
            waited = Waited(clock, [&] { return c.Login("bob", "guess" + std::to_string(guesses)); }, code);
            EXPECT_EQ(code, OSTREL_REMOTEINVLOGIN);
          } else {
            waited = Waited(clock, [&] { return c.Reconnect(1'000 + guesses, "PCX"); }, code);
            EXPECT_EQ(code, OSTREL_REMOTESESSIONEXPIRED);
          }
          if (guesses >= server::TRemoteServer::kFreeLoginFailures) {
            EXPECT_GE(waited, 1'000u) << "guess " << guesses << " came at full speed";
          }
        }
        succeed();
      }
    }
  }
}

// However many attempts of one address wait, none waits longer than the
// longest delay (16 s here): those past it are refused at once, told when
// to come back, the right user of that address too; then they come in turn.
TEST(RemoteLoginGuards, NoAttemptWaitsLongerThanTheLongestDelay) {
  TLoginClock clock;
  TServerFixture fx(60'000, 64, {}, kRemoteClientVersion, [&](server::TServerConfig& config) {
    config.LoginDelayMs = 1'000;
    config.MaxWaiting = 64;
    clock.Install(config);
  });
  const char* const kGuesser = "127.0.0.2";
  for (int i = 0; i < server::TRemoteServer::kFreeLoginFailures; ++i) {
    TRawClient c(fx.Port(), kGuesser);
    c.Connect();
    EXPECT_EQ(c.Login("ann", "free" + std::to_string(i)), OSTREL_REMOTEINVLOGIN);
  }
  // Time stands still: each waiting attempt holds its turn.
  clock.Frozen = true;
  constexpr int kLinks = 24;
  std::vector<int> codes(kLinks, -2);
  std::vector<std::string> texts(kLinks);
  std::atomic<int> answered{0};
  std::vector<std::thread> links;
  for (int i = 0; i < kLinks; ++i) {
    links.emplace_back([&, i] {
      TRawClient c(fx.Port(), kGuesser);
      c.Connect("PC" + std::to_string(i));
      // Waiting for its turn, as long as the test keeps the clock still.
      std::vector<uint8_t> in;
      if (SendRemoteFrame(c.Socket, MakeFrame(REQUEST_LOGIN, [&](TRemoteWriter& w) {
                            w.AddText("ann");
                            w.AddText("guess" + std::to_string(i));
                          }),
                          2000) == TFrameIo::Ok &&
          ReceiveRemoteFrame(c.Socket, in, 60'000) == TFrameIo::Ok) {
        c.Reply.Load(std::move(in), false);
        codes[i] = c.Reply.Code();
        texts[i] = c.ReplyText();
      }
      ++answered;
    });
  }
  // 16 hold turns 1 s apart; the rest are answered at once.
  const int kWaiting = 16;
  for (int i = 0; i < 400 && answered < kLinks - kWaiting; ++i) platform::os::SleepMilliseconds(25);
  EXPECT_EQ(answered.load(), kLinks - kWaiting);
  TRawClient right(fx.Port(), kGuesser);
  right.Connect("PCR");
  EXPECT_EQ(right.Login("ann", "secret"), OSTREL_REMOTENOLOGIN) << "the queue is full for everybody";
  EXPECT_EQ(right.ReplyText(), "too many attempts, try again in 17 s");
  clock.Frozen = false;
  for (std::thread& t : links) t.join();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), OSTREL_REMOTENOLOGIN), kLinks - kWaiting);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), OSTREL_REMOTEINVLOGIN), kWaiting);
  for (int i = 0; i < kLinks; ++i) {
    if (codes[i] == OSTREL_REMOTENOLOGIN) {
      EXPECT_EQ(texts[i].rfind("too many attempts, try again in ", 0), 0u) << texts[i];
    }
  }
  // Each further attempt waits up to 16 s, and gets in.
  TRawClient later(fx.Port(), kGuesser);
  later.Connect("PCL");
  int code = 0;
  EXPECT_LE(Waited(clock, [&] { return later.Login("ann", "secret"); }, code), 16'000u);
  EXPECT_EQ(code, 0);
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
