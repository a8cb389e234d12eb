// TRemoteServer: the database server of remote mode (ostrel-server).
//
// It listens on one address (loopback by default), serves each connection on
// a thread of its own (at most MaxClients at once) and keeps one client
// session per connected client: a local TDataSession of its own and the
// handles of the directories the client opened. Only the configured
// databases can be opened, by name; table names never leave their folder.
//
// Sessions. CONNECTPARAMS makes a session with a random id; only RECONNECT,
// LOGIN, LOGOUT and CONNECTPARAMS are served before a login, and three
// refused logins end the connection. Before a login, frames are small, time
// is short and connections wait in a pool of their own (MaxWaiting places)
// apart from the MaxClients places of logged-in ones, so that connections
// that never log in cannot keep users out; refused logins and reconnects
// from one address slow down its further attempts (see TServerConfig).
// When a connection is lost without LOGOUT the session waits GraceMs for a
// RECONNECT from the same address and client identity (a still-open old
// link is dropped); after that it is freed, which rolls back an open
// transaction. Sessions waiting so are bounded per user, per address and in
// all, and give way when the process's open files run short. A link whose
// peer went away without a word is found by TCP keep-alive, or by the user
// timeout when a reply was on its way, and then counts as lost.
//
// Malformed frames (a total outside the cap, a half frame, bad items, a
// payload that does not inflate) end the connection without a reply. Error
// replies name a database, never the folder it lives in.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/engine/wire/RemoteFrame.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "platform/os/TcpSocket.h"
#include "server/UsersFile.h"

namespace ostrel::server {

struct TServerConfig {
  std::string ListenAddress = "127.0.0.1";
  uint16_t Port = 12005;
  // Database name (compared without regard to case) to its folder.
  std::map<std::string, std::string> Databases;
  size_t MaxClients = 64;
  uint32_t GraceMs = 60'000;
  // How long a connection waits for the rest of a started frame.
  uint32_t FrameTimeoutMs = 30'000;
  // Before a login a connection is held to little: frames of at most
  // kLoginFrameCap bytes and LoginTimeoutMs from its accept to a login (or a
  // resumed session). Such connections hold MaxWaiting places of their own
  // and never one of the MaxClients places; when they are all taken, a new
  // connection takes the place of the oldest that has said nothing for
  // kSilentShieldMs (from the address holding most places first). One that
  // has spoken keeps its place until its login is done or its time is up
  // (under load a login may take seconds); a frame lying unread on a link
  // counts as spoken. A new connection that has spoken may take the place
  // of a silent one still shielded (after kFirstFrameGraceMs); a silent
  // newcomer that finds no place is held back (up to MaxWaiting of them)
  // until it speaks or a place frees, and refused after kSilentShieldMs of
  // silence, so silent links never fill the listen queue. When no place
  // could go even to one that has spoken, new connections wait in the
  // listen queue (as deep as the system allows) until a place frees. A
  // dropped connection is told OSTREL_REMOTENOLOGIN with the reason, as is
  // one whose time ran out; a login when every client place is taken is
  // told OSTREL_REMOTEMAXCONNECT.
  // A logged-in session has the limits above.
  uint32_t LoginTimeoutMs = 30'000;
  size_t MaxWaiting = 16;
  // Guessing. Refused logins are counted per address and per user named
  // (refused reconnects, which guess a session number, per address). After
  // kFreeLoginFailures of an address or of a user, its attempts take turns:
  // each is checked at least LoginDelayMs after the one before (and after
  // the last failure), doubling with every further failure up to
  // kMaxLoginDelaySteps doublings; an attempt takes the later of its
  // address's and its user's turns. A right password clears only what it
  // proves: that user's failures from that address; a resumed session
  // clears nothing. An attempt whose turn lies further away than the longest
  // delay is refused at once (OSTREL_REMOTENOLOGIN, "too many attempts, try
  // again in N s") instead of queueing: so no attempt waits longer than that,
  // however many wait. Counts are forgotten kForgetLoginFailuresMs after
  // their last failure.
  uint32_t LoginDelayMs = 1'000;
  // The clock (milliseconds) the slow-down counts in and how its waits
  // sleep; empty: the monotonic clock and a real sleep. Tests give their
  // own, so that nothing they check is timed.
  std::function<uint64_t()> LoginClock;
  std::function<void(uint32_t)> LoginSleep;
  // TCP keep-alive on every client link: a link silent for KeepAliveIdleMs
  // is probed every KeepAliveIntervalMs, and KeepAliveProbes unanswered
  // probes end it as a dropped link (then GraceMs applies). A client machine
  // that lost its power or network sends no FIN: without the probes its
  // session, locks and transaction would stay for ever. 0 idle: no probes.
  uint32_t KeepAliveIdleMs = 20'000;
  uint32_t KeepAliveIntervalMs = 5'000;
  uint32_t KeepAliveProbes = 4;
  // How long a reply may stay unacknowledged before the link counts as
  // lost: keep-alive probes are not sent while a reply waits, and the
  // system's own retransmissions last about 15 minutes. The default gives
  // the same bound as the probes (20 s + 4 x 5 s). 0: the system's.
  uint32_t UserTimeoutMs = 40'000;
  // Sessions waiting for their client to come back (within GraceMs) are
  // bounded: when one more would exceed a bound, the one of that user,
  // address or server that has waited longest is freed. They are freed
  // the same way while the process holds more than half the files it may
  // open, so that sessions whose clients are there keep room for theirs.
  size_t MaxGracePerUser = 8;
  size_t MaxGracePerAddress = 16;
  size_t MaxGrace = 64;  // Receives one line per notable event; never a password.
  std::function<void(const std::string&)> Log;
  // The protocol version the server answers a connect with (30300 to the
  // client's own): clients then speak that version's forms, as they do to a
  // server of that age, and each session is served in the older of its
  // client's version and this one.
  int64_t ProtocolVersion = kRemoteClientVersion;
};

struct TClientSession;

// `text` with every served folder (database name -> folder ending in '/')
// hidden: a database named by its folder becomes its name, a path inside a
// folder becomes relative to it. Error replies go through it, so clients
// never learn the server's paths.
std::string HideServedFolders(std::string text, const std::map<std::string, std::string>& databases);

class TRemoteServer {
 public:
  static constexpr size_t kLoginFrameCap = size_t{16} << 10;
  static constexpr int kFreeLoginFailures = 3;
  static constexpr int kMaxLoginDelaySteps = 4;
  static constexpr uint64_t kForgetLoginFailuresMs = 15 * 60'000;
  // Most addresses, users and pairs of them remembered each.
  static constexpr size_t kRememberedLoginAddresses = 65'536;
  static constexpr uint64_t kSilentShieldMs = 250;
  static constexpr uint64_t kFirstFrameGraceMs = 50;
  // Files kept free of new connections (see AcceptLoop).
  static constexpr size_t kReservedFiles = 32;

  TRemoteServer(TServerConfig config, TUsersFile users);
  ~TRemoteServer();
  TRemoteServer(const TRemoteServer&) = delete;
  TRemoteServer& operator=(const TRemoteServer&) = delete;

  // Checks the databases (each folder must exist; its real path is kept),
  // listens and starts accepting. False with `error` on failure.
  bool Start(std::string& error);
  // The port listened on (the chosen one when the configuration said 0).
  uint16_t Port() const { return listener_.Port(); }
  // Stops accepting, ends every connection and frees every session.
  void Stop();
  // Sessions alive (attached or waiting for a reconnect).
  size_t SessionCount() const;

 private:
  struct TConnection {
    std::thread Thread;
    // Closed only when the connection is reaped, so that the accepting
    // thread may shut it down while its own thread runs.
    platform::os::TTcpSocket Socket;
    std::atomic<bool> Done{false};
    // The peer's address and when it was accepted.
    std::string Address;
    uint64_t AcceptedAt = 0;
    // Where it stands (kWaiting, kVerifying: its password is being checked,
    // kLoggedIn: it serves a logged-in session and holds a MaxClients place,
    // kDropped: the accepting thread took its place). Changed by compare and
    // swap: a connection is dropped only while merely waiting.
    static constexpr int kWaiting = 0, kVerifying = 1, kLoggedIn = 2, kDropped = 3;
    std::atomic<int> Stage{kWaiting};
    // Whether a whole frame has come from it (or bytes waited at its accept).
    std::atomic<bool> Spoke{false};
  };
  // The refused attempts of an address, of a user, or of a user from an
  // address (the count a right password clears; its NotBefore is unused).
  struct TLoginFailures {
    int Count = 0;
    // When the next attempt may be checked.
    uint64_t NotBefore = 0;
    // The last failure.
    uint64_t Last = 0;
  };
  using TFailureMap = std::map<std::string, TLoginFailures>;

  void AcceptLoop();
  // Tells a new connection why it is not served (`text`, the reply's last
  // item, for the client to show), and logs `why`.
  void Refuse(platform::os::TTcpSocket& client, uint16_t code, const std::string& address, const std::string& why,
              const std::string& text = {});
  // A waiting place for `newcomer`: a free one, or that of a connection
  // dropped for it (WaitingToDrop). False when none may go.
  bool TakeWaitingPlace(const TConnection& newcomer);
  // Starts the connection's thread and keeps it; false (the connection
  // closes) when no thread could be made.
  bool StartServing(std::unique_ptr<TConnection>& connection);
  // Connections held back from the listen queue (see AcceptLoop): those
  // that spoke or found a place are served, those silent too long refused.
  void ServeHeld(std::deque<std::unique_ptr<TConnection>>& held);
  // Connections that have not logged in (and were not dropped).
  size_t WaitingCount() const;
  // The waiting connection a new one may replace, or null.
  // `forSpoken`: the newcomer has spoken, so silent ones go even shielded.
  TConnection* WaitingToDrop(bool forSpoken) const;
  void Serve(TConnection& connection);
  // Takes one of the MaxClients places for a login; false when all are taken.
  bool TakeClientPlace();
  // Frees sessions waiting for their client beyond the bounds.
  void TrimGraceSessions();
  // Waits for the next turn of an attempt from `address` at `user` (empty:
  // a reconnect), the later of the two (at once while both have failed fewer
  // than kFreeLoginFailures times), or until Stop. Refuses it with
  // OSTREL_REMOTENOLOGIN when that turn is further than MaxLoginWait away.
  void WaitForLoginTurn(const std::string& address, const std::string& user);
  void LoginFailed(const std::string& address, const std::string& user);
  // A right password clears that user's failures from that address.
  void LoginSucceeded(const std::string& address, const std::string& user);
  // How far apart attempts are after `failures` failures.
  uint64_t LoginDelay(int failures) const;
  // The longest an attempt waits for its turn.
  uint64_t MaxLoginWait() const { return LoginDelay(kFreeLoginFailures + kMaxLoginDelaySteps); }
  uint64_t LoginNow() const;
  // Forgets counts whose last failure is older than kForgetLoginFailuresMs.
  void ForgetOldFailures(uint64_t now);
  void FreeExpiredSessions();
  void LogLine(const std::string& line) const;
  std::string FolderOf(const std::string& database) const;
  // `text` with every served folder hidden: a database named by its folder
  // becomes its name, a path inside a folder becomes relative to it. Error
  // replies go through it, so clients never learn the server's paths.
  std::string HidePaths(std::string text) const;

  TServerConfig config_;
  TUsersFile users_;
  platform::os::TTcpListener listener_;
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
  std::list<std::unique_ptr<TConnection>> connections_;
  // Connections serving a logged-in session (each holds a MaxClients place).
  std::atomic<size_t> clientPlaces_{0};
  mutable std::mutex sessionsMutex_;
  std::condition_variable sessionsChanged_;
  std::map<int32_t, std::shared_ptr<TClientSession>> sessions_;
  std::mutex failuresMutex_;
  // By address, by user, and by address and user ("address\nuser").
  TFailureMap addressFailures_;
  TFailureMap userFailures_;
  TFailureMap pairFailures_;
  // The real paths of the served folders, each ending in '/' (set by Start).
  std::vector<std::string> servedFolders_;

  friend class TConnectionHandler;
};

}  // namespace ostrel::server
