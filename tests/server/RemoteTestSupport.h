// What the remote-mode tests stand on: a temporary folder, a real server on
// a loopback port of its own, raw frames for talking to it by hand, and a
// scripted fake server for the client's view of odd peers.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/wire/RemoteFrame.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "platform/os/Process.h"
#include "platform/os/TcpSocket.h"
#include "server/RemoteServer.h"
#include "server/UsersFile.h"
#include "tests/db/engine/support/EngineTestSupport.h"

namespace ostrel::test {

using platform::os::TIoStatus;
using platform::os::TTcpListener;
using platform::os::TTcpSocket;

struct TTempFolder {
  std::filesystem::path Path;
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-remote-XXXXXX").string();
    Path = ::mkdtemp(pattern.data());
  }
  ~TTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
};

// A real server on 127.0.0.1 with database "Mavrel" and user ann/secret.
struct TServerFixture {
  TTempFolder Folder;
  std::filesystem::path Data;
  std::unique_ptr<server::TRemoteServer> Server;
  std::vector<std::string> Log;
  server::TServerConfig Config;

  // `data` is the folder served as "Mavrel" (a new empty one when not given);
  // `version` the protocol version the server answers as; `adjust` may
  // change the rest of the configuration before the server starts.
  explicit TServerFixture(uint32_t graceMs = 60'000, size_t maxClients = 64, std::filesystem::path data = {},
                          int64_t version = kRemoteClientVersion,
                          const std::function<void(server::TServerConfig&)>& adjust = {}) {
    Data = data.empty() ? Folder.Path / "data" : std::move(data);
    std::filesystem::create_directories(Data);
    const std::string users = (Folder.Path / "users").string();
    std::string error;
    EXPECT_TRUE(server::TUsersFile::AddUser(users, "ann", "secret", error)) << error;
    server::TUsersFile file;
    EXPECT_TRUE(file.Load(users, error));
    server::TServerConfig config;
    config.Port = 0;
    config.Databases["Mavrel"] = Data.string();
    config.GraceMs = graceMs;
    config.MaxClients = maxClients;
    config.FrameTimeoutMs = 500;
    // Tests that refuse logins on purpose are not slowed down by each other.
    config.LoginDelayMs = 100;
    config.ProtocolVersion = version;
    if (adjust) adjust(config);
    Config = config;
    Server = std::make_unique<server::TRemoteServer>(std::move(config), std::move(file));
    EXPECT_TRUE(Server->Start(error)) << error;
  }
  uint16_t Port() const { return Server->Port(); }
  // Stops the server and starts it again on the same port, folder and
  // users, as an administrator restarts it: it knows none of the sessions
  // of before, and their clients are told so when they come back.
  void Restart() {
    const uint16_t port = Port();
    Server.reset();
    std::string error;
    server::TUsersFile file;
    EXPECT_TRUE(file.Load((Folder.Path / "users").string(), error)) << error;
    server::TServerConfig config = Config;
    config.Port = port;
    Server = std::make_unique<server::TRemoteServer>(std::move(config), std::move(file));
    EXPECT_TRUE(Server->Start(error)) << error;
  }
};

// The clock of a server's login slow-down, moved by the test: a wait of the
// server moves it on by as much (so a slowed attempt costs no real time and
// the test reads how long it waited), unless Frozen, when the server's
// waits last until the test moves it on or thaws it. Install it before the
// server starts; it must outlive the server.
struct TLoginClock {
  std::atomic<uint64_t> Now{1'000'000'000};
  std::atomic<bool> Frozen{false};
  void Install(server::TServerConfig& config) {
    config.LoginClock = [this] { return Now.load(); };
    config.LoginSleep = [this](uint32_t ms) {
      if (Frozen) {
        platform::os::SleepMilliseconds(1);
      } else {
        Now += ms;
      }
    };
  }
};

// A connection to 127.0.0.1:`port` from the loopback address `source`, so
// that one test can play several client machines.
inline std::unique_ptr<TTcpSocket> ConnectFrom(const char* source, uint16_t port) {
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

// Makes `session` a remote one signed in as ann/secret to the server on
// 127.0.0.1 at `port`.
inline void SignInRemote(TDataSession& session, uint16_t port, uint32_t replyTimeoutMs = 20'000) {
  UseStorageFiles(session);
  session.SetRemote(true);
  session.RemotePort = port;
  session.RemoteUser = "ann";
  session.SetRemotePassword("secret");
  session.ReplyTimeoutMs = replyTimeoutMs;
  session.ConnectToServer();
  session.Login();
}

// One frame with `code` and the items `build` adds.
inline std::vector<uint8_t> MakeFrame(uint16_t code, const std::function<void(TRemoteWriter&)>& build = {}) {
  TRemoteWriter w;
  w.Begin(code);
  if (build) build(w);
  return w.Finish(false);
}

// A raw client speaking frames by hand.
struct TRawClient {
  TTcpSocket Socket;
  TRemoteReader Reply;
  explicit TRawClient(uint16_t port) { EXPECT_EQ(Socket.Connect("127.0.0.1", port, 2000), TIoStatus::Ok); }
  // From the loopback address `source` (another client machine).
  TRawClient(uint16_t port, const char* source) : Socket(std::move(*ConnectFrom(source, port))) {}
  // The reason (the last text) of the error reply just read.
  std::string ReplyText() {
    std::string text;
    for (int i = 0; i < 6 && !Reply.AtEnd(); ++i) text = Reply.ReadText();
    return text;
  }
  // Sends and returns the reply's status; -1 when the server hung up.
  int Call(const std::vector<uint8_t>& frame) {
    if (SendRemoteFrame(Socket, frame, 2000) != TFrameIo::Ok) return -1;
    std::vector<uint8_t> in;
    if (ReceiveRemoteFrame(Socket, in, 3000) != TFrameIo::Ok) return -1;
    Reply.Load(std::move(in), false);
    return Reply.Code();
  }
  int32_t Connect(const std::string& identity = "PC1", int64_t version = kRemoteClientVersion) {
    EXPECT_EQ(Call(MakeFrame(REQUEST_CONNECTPARAMS, [&](TRemoteWriter& w) {
                w.AddInt64(version);
                w.AddBool(true);
                w.AddText(identity);
                w.AddInt32(1);
              })),
              0);
    return Reply.ReadInt32();
  }
  int Login(const std::string& user, const std::string& password) {
    return Call(MakeFrame(REQUEST_LOGIN, [&](TRemoteWriter& w) {
      w.AddText(user);
      w.AddText(password);
    }));
  }
  int Reconnect(int32_t id, const std::string& identity = "PC1", int64_t version = 33000) {
    return Call(MakeFrame(REQUEST_RECONNECT, [&](TRemoteWriter& w) {
      w.AddInt64(version);
      w.AddInt32(id);
      w.AddBool(true);
      w.AddText(identity);
      w.AddInt32(1);
    }));
  }
  // True when the server closed the connection.
  bool HungUp() {
    uint8_t byte = 0;
    return Socket.ReceiveAll(&byte, 1, 3000) == TIoStatus::Closed;
  }
};

// A frame-aware relay between clients and a real server that can lose a
// reply: armed with a request code, it passes that request on, then either
// drops the reply and cuts the client's link (Cut) or holds the reply back
// and keeps the link open (Stall). Either way the server's side of that
// connection stays open, as when a client's network goes away unseen.
// `onRequest`, when given, sees every request frame before it is passed on.
class TLossyProxy {
 public:
  enum class TMode { Cut, Stall };
  using TObserver = std::function<void(const std::vector<uint8_t>& frame)>;
  explicit TLossyProxy(uint16_t serverPort, TObserver onRequest = {})
      : serverPort_(serverPort), onRequest_(std::move(onRequest)) {
    EXPECT_TRUE(listener_.Listen("127.0.0.1", 0));
    thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~TLossyProxy() {
    stop_ = true;
    listener_.Shutdown();
    thread_.join();
    for (std::thread& t : relays_) t.join();
  }
  uint16_t Port() const { return listener_.Port(); }
  void Arm(uint16_t code, TMode mode) {
    mode_ = mode;
    armed_ = code;
  }
  // Requests whose replies were lost so far.
  int Lost() const { return lost_; }
  int Connections() const { return connections_; }

 private:
  void AcceptLoop() {
    while (!stop_) {
      TTcpSocket client;
      if (listener_.Accept(client, 100) != TIoStatus::Ok) continue;
      ++connections_;
      relays_.emplace_back([this, c = std::move(client)]() mutable { Relay(std::move(c)); });
    }
  }
  void Relay(TTcpSocket client) {
    TTcpSocket server;
    if (server.Connect("127.0.0.1", serverPort_, 2000) != TIoStatus::Ok) return;
    bool dropReply = false;
    bool stalled = false;
    bool lingering = false;
    std::vector<uint8_t> frame;
    // Bounded: the relay ends with either side or the proxy.
    while (!stop_) {
      TFrameIo io = ReceiveRemoteFrame(client, frame, 20);
      if (io == TFrameIo::Ok && !stalled) {
        if (onRequest_) onRequest_(frame);
        TRemoteHeader header;
        if (DecodeRemoteHeader(frame.data(), header) && armed_ != 0 && header.Code == armed_) {
          armed_ = 0;
          dropReply = true;
        }
        if (SendRemoteFrame(server, frame, 2000) != TFrameIo::Ok) return;
      } else if (io != TFrameIo::Timeout && io != TFrameIo::Ok) {
        break;
      }
      io = ReceiveRemoteFrame(server, frame, 20);
      if (io == TFrameIo::Ok) {
        if (dropReply) {
          dropReply = false;
          lingering = true;
          ++lost_;
          if (mode_ == TMode::Cut) {
            client.Shutdown();
            break;
          }
          stalled = true;
          continue;
        }
        if (SendRemoteFrame(client, frame, 2000) != TFrameIo::Ok) break;
      } else if (io != TFrameIo::Timeout) {
        break;
      }
    }
    // After a loss the server's side stays open: it learns of it only from
    // the client's reconnect.
    while (lingering && !stop_) platform::os::SleepMilliseconds(20);
  }

  uint16_t serverPort_;
  TObserver onRequest_;
  TTcpListener listener_;
  std::thread thread_;
  std::vector<std::thread> relays_;
  std::atomic<bool> stop_{false};
  std::atomic<uint16_t> armed_{0};
  std::atomic<TMode> mode_{TMode::Cut};
  std::atomic<int> lost_{0};
  std::atomic<int> connections_{0};
};

// A fake server: each accepted connection runs the next script in turn.
class TScriptedServer {
 public:
  using TScript = std::function<void(TTcpSocket&)>;
  explicit TScriptedServer(std::vector<TScript> scripts) : scripts_(std::move(scripts)) {
    EXPECT_TRUE(listener_.Listen("127.0.0.1", 0));
    thread_ = std::thread([this] {
      for (TScript& script : scripts_) {
        TTcpSocket client;
        TIoStatus status = TIoStatus::Timeout;
        for (int i = 0; i < 50 && status == TIoStatus::Timeout && !stop_; ++i) status = listener_.Accept(client, 100);
        if (status != TIoStatus::Ok) return;
        script(client);
        ++served_;
      }
    });
  }
  ~TScriptedServer() {
    stop_ = true;
    listener_.Shutdown();
    thread_.join();
  }
  uint16_t Port() const { return listener_.Port(); }
  int Served() const { return served_; }

  // Reads one request; its code, or -1 when the client went away.
  static int Read(TTcpSocket& s, TRemoteReader* into = nullptr) {
    std::vector<uint8_t> frame;
    if (ReceiveRemoteFrame(s, frame, 3000) != TFrameIo::Ok) return -1;
    TRemoteReader local;
    TRemoteReader& r = into != nullptr ? *into : local;
    r.Load(std::move(frame), false);
    return r.Code();
  }
  static void Answer(TTcpSocket& s, uint16_t status, const std::function<void(TRemoteWriter&)>& build = {}) {
    SendRemoteFrame(s, MakeFrame(status, build), 2000);
  }
  // Answers CONNECTPARAMS (with or without a version) or RECONNECT.
  static void Greet(TTcpSocket& s, bool withVersion = true) {
    const int code = Read(s);
    Answer(s, 0, [&](TRemoteWriter& w) {
      if (code == REQUEST_CONNECTPARAMS) {
        w.AddInt32(77);
        if (withVersion) w.AddInt64(33000);
      }
    });
  }

 private:
  TTcpListener listener_;
  std::vector<TScript> scripts_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
};

// Serves a scripted session's own requests (connect, login, session
// parameters, the directory, whose handle is `directoryHandle`) and returns
// the first other request's code, read into `r`; -1 when the client went
// away. The greeting reports `version`.
inline int ServeScriptedSession(TTcpSocket& s, TRemoteReader& r, int64_t version, int32_t directoryHandle) {
  for (int guard = 0; guard < 10; ++guard) {
    const int code = TScriptedServer::Read(s, &r);
    switch (code) {
      case REQUEST_CONNECTPARAMS:
        TScriptedServer::Answer(s, 0, [&](TRemoteWriter& w) {
          w.AddInt32(77);
          w.AddInt64(version);
        });
        break;
      case REQUEST_LOGIN:
      case REQUEST_SESSIONPARAMS:
        TScriptedServer::Answer(s, 0);
        break;
      case REQUEST_OPENDATADIR:
        TScriptedServer::Answer(s, 0, [&](TRemoteWriter& w) { w.AddInt32(directoryHandle); });
        break;
      default:
        return code;
    }
  }
  return -1;
}

// The items of the request read into `r`, each as its 4-byte length and its
// bytes, as they travelled.
inline std::vector<uint8_t> RequestItems(const TRemoteReader& r) {
  std::vector<uint8_t> bytes;
  TRemoteReader copy = r;
  while (!copy.AtEnd()) {
    const std::span<const uint8_t> item = copy.NextItem();
    const uint32_t n = static_cast<uint32_t>(item.size());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
    bytes.insert(bytes.end(), item.begin(), item.end());
  }
  return bytes;
}

}  // namespace ostrel::test
