// The seam that runs an engine suite twice: as it is, on local sessions, and
// again with every session of the suite remote to an ostrel-server that the
// fixture starts on 127.0.0.1 over the test's own folder. The run is chosen
// by OSTREL_TEST_MODE ("remote" for the Internet form of the protocol, "lan"
// for its LAN form, "mixed" for a first station remote and a second one
// local on the same folder, "old" for a server answering as one of version
// 31000, which keeps open blob values itself, or of the older version the
// suite names; anything else, or nothing,
// runs locally); the build registers each suite under these names (see
// TwoWay.cmake).
//
// Set-up that reaches into files (creating tables, filling data files
// directly) goes through a local session on the same folder, as another
// workstation would; a test whose checks read file internals through the
// cursor under test is marked OSTREL_LOCAL_ONLY and skipped remotely.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/tables/DataSession.h"
#include "platform/os/Process.h"

namespace ostrel::test {

enum class TTestMode { Local, Remote, RemoteLan, Mixed, RemoteOld };

// The version the server of an "old" run answers as; a suite may name an
// older one (TwoWay.cmake's OLD_VERSION).
#ifdef OSTREL_OLD_SERVER_VERSION
inline constexpr const char* kOldServerVersion = OSTREL_OLD_SERVER_VERSION;
#else
inline constexpr const char* kOldServerVersion = "31000";
#endif

inline TTestMode TestMode() {
  const char* mode = std::getenv("OSTREL_TEST_MODE");
  if (mode == nullptr) return TTestMode::Local;
  if (std::strcmp(mode, "remote") == 0) return TTestMode::Remote;
  if (std::strcmp(mode, "lan") == 0) return TTestMode::RemoteLan;
  if (std::strcmp(mode, "mixed") == 0) return TTestMode::Mixed;
  if (std::strcmp(mode, "old") == 0) return TTestMode::RemoteOld;
  return TTestMode::Local;
}

inline bool RemoteRun() {
  return TestMode() != TTestMode::Local;
}

// Skips the rest of a test in the remote runs; `why` says what local-only
// thing it reaches.
#define OSTREL_LOCAL_ONLY(why) \
  if (::ostrel::test::RemoteRun()) GTEST_SKIP() << "local only: " << (why)

// Skips the rest of a test in the remote runs because the remote cursor does
// not do `what` yet; each one is a gap to close, not a local-only test.
#define OSTREL_REMOTE_GAP(what) \
  if (::ostrel::test::RemoteRun()) GTEST_SKIP() << "not remote yet: " << (what)

// The server program the build names; empty where the build named none.
inline std::string ServerProgram() {
#ifdef OSTREL_SERVER_PROGRAM
  return OSTREL_SERVER_PROGRAM;
#else
  return {};
#endif
}

constexpr const char* kTestServerUser = "ann";
constexpr const char* kTestServerPassword = "secret";

// A child process running `args` (args[0] the program) with `env` added to
// the environment; its standard output comes back through `output` when
// asked for. Returns the child's id, or -1.
inline pid_t SpawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          int* output) {
  int pipeFds[2] = {-1, -1};
  if (output != nullptr && ::pipe(pipeFds) != 0) return -1;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (output != nullptr) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
    }
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (output != nullptr) {
    ::close(pipeFds[1]);
    *output = pid > 0 ? pipeFds[0] : -1;
    if (pid < 0) ::close(pipeFds[0]);
  }
  return pid;
}

// Waits up to `ms` for the child; its exit code, -1 for a signal or when it
// did not end in time.
inline int WaitChild(pid_t pid, uint32_t ms) {
  const uint64_t deadline = platform::os::MonotonicMilliseconds() + ms;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (platform::os::MonotonicMilliseconds() > deadline) return -1;
    platform::os::SleepMilliseconds(10);
  }
}

// One users file (user ann, password "secret") for every server the test
// program starts; its folder goes with the program.
struct TTestUsers {
  std::string folder;
  std::string file;
  TTestUsers() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-users-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder = pattern;
    const std::string users = folder + "/users";
    const pid_t pid = SpawnProgram({ServerProgram(), "adduser", "--users", users, kTestServerUser},
                                   {std::string("OSTREL_SERVER_PASSWORD=") + kTestServerPassword}, nullptr);
    if (pid >= 0 && WaitChild(pid, 60'000) == 0) file = users;
  }
  ~TTestUsers() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

inline std::string TestUsersFile() {
  static const TTestUsers users;
  return users.file;
}

// An ostrel-server process serving `folder` as database "Test" on a port of
// its own choosing on 127.0.0.1; ended (and waited for) with the object.
class TTestServer {
 public:
  explicit TTestServer(const std::string& folder) {
    const std::string users = TestUsersFile();
    if (ServerProgram().empty() || users.empty()) {
      ADD_FAILURE() << "no server program or users file";
      return;
    }
    int out = -1;
    std::vector<std::string> args = {ServerProgram(), "serve", "--listen", "127.0.0.1", "--port", "0",
                                     "--users", users, "--database", "Test=" + folder};
    if (TestMode() == TTestMode::RemoteOld) args.insert(args.end(), {"--protocol-version", kOldServerVersion});
    pid_ = SpawnProgram(args, {}, &out);
    if (pid_ < 0) {
      ADD_FAILURE() << "cannot start the server";
      return;
    }
    // "listening on port N", within a generous deadline.
    std::string line;
    const uint64_t deadline = platform::os::MonotonicMilliseconds() + 60'000;
    while (line.find('\n') == std::string::npos && platform::os::MonotonicMilliseconds() < deadline) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[128];
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    ::close(out);
    const std::string prefix = "listening on port ";
    const size_t at = line.find(prefix);
    if (at != std::string::npos) port_ = static_cast<uint16_t>(std::atoi(line.c_str() + at + prefix.size()));
    if (port_ == 0) ADD_FAILURE() << "the server did not say its port: " << line;
  }
  ~TTestServer() { Stop(); }
  TTestServer(const TTestServer&) = delete;
  TTestServer& operator=(const TTestServer&) = delete;

  uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (WaitChild(pid_, 30'000) == -1) {
      ::kill(pid_, SIGKILL);
      WaitChild(pid_, 30'000);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// The servers of the running test, one per folder, started on first use.
inline std::map<std::string, std::unique_ptr<TTestServer>>& TestServers() {
  static std::map<std::string, std::unique_ptr<TTestServer>> servers;
  return servers;
}

inline TTestServer& TestServerFor(const std::string& folder) {
  std::unique_ptr<TTestServer>& server = TestServers()[folder];
  if (!server) server = std::make_unique<TTestServer>(folder);
  return *server;
}

// Ends the folder's server; sessions on it should be gone first.
inline void StopTestServer(const std::string& folder) {
  TestServers().erase(folder);
}

// Makes `session` a remote one on `port` (Internet or LAN form as the run
// asks), connects and logs in, then sends the settings made so far.
inline void ConnectTestSession(TDataSession& session, uint16_t port) {
  session.SetRemote(true);
  session.SetLAN(TestMode() == TTestMode::RemoteLan);
  session.RemoteAddress = "127.0.0.1";
  session.RemotePort = port;
  session.RemoteUser = kTestServerUser;
  session.SetRemotePassword(kTestServerPassword);
  session.ReplyTimeoutMs = 60'000;
  session.ConnectToServer();
  session.Login();
  session.SendSessionParams();
}

// The test folder as database `name` of `session`: opened locally, or, in a
// remote run, through the folder's server. A `second` station of a mixed
// run stays local.
inline TDataDirectory* OpenTestFolder(TDataSession& session, const std::string& name,
                                      const std::string& folder, bool second = false) {
  if (!RemoteRun() || (second && TestMode() == TTestMode::Mixed)) return session.OpenDataDir(name, folder);
  ConnectTestSession(session, TestServerFor(folder).Port());
  return session.OpenDataDir("Test", "");
}

}  // namespace ostrel::test
