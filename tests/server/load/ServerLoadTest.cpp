// Many clients at once through one server: eight threads, each a remote
// session of its own, append records, raise one shared counter record under
// pessimistic locks and delete what they appended; the table then holds
// exactly what the successful operations left and its index agrees with its
// data when read locally. Sixteen sessions appending at once (as clients
// that keep their table open, open it per record, post as a dataset does,
// or send SQL statements) leave the stored counts, every index and the
// record-state keys in agreement with the records. A client killed in the middle of a
// transaction leaves nothing behind: once its grace has passed the server
// rolls the transaction back and frees the record lock it held; so does a
// client whose machine vanishes without a word, found by keep-alive.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/engine/tables/FullTextIndex.h"
#include "db/sql/QueryStatement.h"
#include "platform/os/Process.h"
#include "tests/db/engine/cursor/CursorFixture.h"
#include "tests/server/RemoteTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 30;
constexpr uint64_t kWatchdogMs = 120'000;
constexpr int32_t kCounterId = 0;

// Load: ID integer (primary), Value integer.
TTableDefinition LoadDefinition() {
  TTableDefinition definition = Definition({Field("ID", fldInteger), Field("Value", fldInteger)});
  definition.Indexes[0] = IndexOn("", {1}, true, 5);
  return definition;
}

void PutInt(TDataCursor& c, uint8_t* record, uint16_t field, int32_t v) {
  uint8_t value[kValueBufferSize] = {};
  StoreValue<int32_t>(value, v);
  c.SetTableFieldValue(field, record, false, value);
}

int32_t GetInt(TDataCursor& c, const uint8_t* record, uint16_t field) {
  uint8_t value[kValueBufferSize] = {};
  bool isNull = false;
  c.GetTableFieldValue(field, record, isNull, value);
  return isNull ? INT32_MIN : LoadValue<int32_t>(value);
}

// Positions on the record with that ID, read into `record`; false when absent.
bool Seek(TDataCursor& c, int32_t id, std::vector<uint8_t>& record) {
  std::vector<uint8_t> probe(c.RecordSize());
  c.InitRecord(probe.data());
  PutInt(c, probe.data(), 1, id);
  return c.FindKey(false, probe.data(), record.data(), 1, false, 0);
}

// A remote session of its own on the server's "Mavrel", lock waits short.
struct TClient {
  explicit TClient(uint16_t port) {
    ConnectTestSession(session, port);
    session.SetLockProtocol(lpPessimistic);
    session.SetLockRetryCount(2);
    session.SetLockWaitTime(5);
    dir = session.OpenDataDir("Mavrel", "");
  }
  ~TClient() { session.Logout(); }
  TDataSession session;
  TDataDirectory* dir = nullptr;
};

// Makes the Load table with its counter record (Value 0) on the folder.
void MakeLoadTable(const std::string& folder) {
  // The collation maps come with the engine's default session, which a test
  // that fills its folder before any server runs has not made yet.
  CreateDefaultSession();
  auto session = NewStorageSession();
  TDataDirectory* dir = session->OpenDataDir("Setup", folder);
  CreateFlushedTable(*dir, "Load", LoadDefinition());
  auto c = OpenCursor(*dir, "Load", false);
  std::vector<uint8_t> record(c->RecordSize());
  c->InitRecord(record.data());
  PutInt(*c, record.data(), 1, kCounterId);
  PutInt(*c, record.data(), 2, 0);
  c->AppendRecord(record.data(), false);
}

struct TTally {
  std::atomic<int> appended{0};
  std::atomic<int> raised{0};
  std::atomic<int> deleted{0};
  std::atomic<int> refused{0};  // conflicts, retried
  std::atomic<int> failed{0};   // anything else: a fault
};

// A lock another session holds, or a record another session changed between
// the unlocked read and the locked one: the caller reads again.
bool Conflict(TEngineErrorCode code) {
  return code == OSTREL_LOCKED || code == OSTREL_RECLOCKFAILED || code == OSTREL_LOCKTIMEOUT ||
         code == OSTREL_KEYORRECDELETED;
}

// Runs `op` until it goes through, retrying a lock conflict (after
// cancelling what it left on `c`, if any) a bounded number of times before
// the deadline. True when it went through; any other engine error is a fault.
bool Persist(TTally& tally, TDataCursor* c, uint64_t deadline, const std::function<void()>& op) {
  for (int attempt = 0; attempt < 500 && platform::os::MonotonicMilliseconds() < deadline; ++attempt) {
    const TEngineErrorCode code = CodeOf(op);
    if (code == OSTREL_NONE) return true;
    if (!Conflict(code)) {
      ++tally.failed;
      ADD_FAILURE() << "engine error " << code;
      return false;
    }
    ++tally.refused;
    if (c != nullptr) CodeOf([&] { c->CancelRecord(); });
    platform::os::SleepMilliseconds(1);
  }
  return false;
}

bool Persist(TTally& tally, TDataCursor& c, uint64_t deadline, const std::function<void()>& op) {
  return Persist(tally, &c, deadline, op);
}

// Runs one SQL statement on the directory (through the server for a remote
// one).
void RunStatement(TDataDirectory& dir, const std::string& text) {
  TQueryStatement statement(dir);
  statement.Prepare(text);
  statement.Execute(nullptr);
}

void Work(uint16_t port, int thread, uint64_t deadline, TTally& tally) {
  TClient client(port);
  auto c = OpenCursor(*client.dir, "Load", false);
  std::vector<uint8_t> record(c->RecordSize());
  for (int round = 0; round < kRounds && platform::os::MonotonicMilliseconds() < deadline; ++round) {
    const int32_t id = 1000 * (thread + 1) + round;
    if (Persist(tally, *c, deadline, [&] {
          c->InitRecord(record.data());
          PutInt(*c, record.data(), 1, id);
          PutInt(*c, record.data(), 2, thread);
          c->AppendRecord(record.data(), false);
        })) {
      ++tally.appended;
    }
    // The counter: read under its record lock, raised, written and unlocked.
    if (Persist(tally, *c, deadline, [&] {
          if (!Seek(*c, kCounterId, record)) throw std::runtime_error("the counter vanished");
          const uint16_t status = c->GetCurRecord(record.data(), true);
          if (status != OSTREL_NONE) throw std::runtime_error("counter read " + std::to_string(status));
          PutInt(*c, record.data(), 2, GetInt(*c, record.data(), 2) + 1);
          c->ModifyRecord(record.data(), true, false);
        })) {
      ++tally.raised;
    }
    // Every other round deletes the record it appended.
    if (round % 2 == 1 && Persist(tally, *c, deadline, [&] {
          if (!Seek(*c, id, record)) throw std::runtime_error("record " + std::to_string(id) + " vanished");
          c->DeleteRecord(record.data(), false);
        })) {
      ++tally.deleted;
    }
  }
}

TEST(ServerLoad, EightSessionsAppendRaiseACounterAndDeleteWithoutLosingAnything) {
  TServerFixture fx;
  MakeLoadTable(fx.Data.string());
  TTally tally;
  const uint64_t deadline = platform::os::MonotonicMilliseconds() + kWatchdogMs;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        Work(fx.Port(), t, deadline, tally);
      } catch (const std::exception& e) {
        ++tally.failed;
        ADD_FAILURE() << "thread " << t << ": " << e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_LT(platform::os::MonotonicMilliseconds(), deadline) << "the watchdog ran out";
  EXPECT_EQ(tally.failed, 0);
  // Every operation went through in the end (a conflict is retried until it
  // does).
  EXPECT_EQ(tally.appended, kThreads * kRounds);
  EXPECT_EQ(tally.raised, kThreads * kRounds);
  EXPECT_EQ(tally.deleted, kThreads * kRounds / 2);

  // Read back locally: the counts, the counter, and the index against the
  // data.
  fx.Server->Stop();
  auto session = NewStorageSession();
  TDataDirectory* dir = session->OpenDataDir("Check", fx.Data.string());
  auto c = OpenCursor(*dir, "Load", true);
  const int live = 1 + tally.appended - tally.deleted;
  EXPECT_EQ(c->GetRecordCount(), live);
  std::vector<uint8_t> record(c->RecordSize());
  ASSERT_TRUE(Seek(*c, kCounterId, record));
  EXPECT_EQ(GetInt(*c, record.data(), 2), tally.raised.load());
  EXPECT_EQ(LeafScan(*c).size(), static_cast<size_t>(live));
  int natural = 0;
  c->SetIndexNo(kNaturalOrder);
  c->SetToBegin();
  for (int guard = 0; guard <= live && c->GetNextRecord(record.data()) == OSTREL_NONE; ++guard) {
    const int32_t id = GetInt(*c, record.data(), 1);
    if (id != kCounterId) {
      // Odd rounds deleted their record, even rounds kept theirs.
      EXPECT_EQ((id % 1000) % 2, 0) << id;
      EXPECT_EQ(GetInt(*c, record.data(), 2), id / 1000 - 1) << id;
    }
    ++natural;
  }
  EXPECT_EQ(natural, live);
}

// Busy: ID integer (primary), Value integer with a non-unique index on it.
TTableDefinition BusyDefinition() {
  TTableDefinition definition = Definition({Field("ID", fldInteger), Field("Value", fldInteger)});
  definition.Indexes[0] = IndexOn("", {1}, true, 5);
  definition.Indexes.push_back(IndexOn("ByValue", {2}, false, 5 + 4));
  return definition;
}

// The keys of index slot `n` (every key checked against its page's counts).
size_t KeysOf(TDataCursor& c, uint8_t n) {
  c.SelectIndexNo(n);
  return LeafScan(c).size();
}

// Sixteen sessions of one server append to one table at once, without
// transactions, 40 records each once all are connected, through cursors or
// SQL statements; every fourth record is deleted again, so slots are freed
// and reused. Afterwards, read locally, the stored record count, every index
// and the record-state keys agree with the records that are there, and with
// what the clients were told went through.
TEST(ServerLoad, SixteenSessionsAppendingAtOnceKeepCountsAndIndexesWhole) {
  constexpr int kClients = 16;
  constexpr int kPerClient = 40;
  TServerFixture fx;
  {
    CreateDefaultSession();
    auto session = NewStorageSession();
    TDataDirectory* dir = session->OpenDataDir("Setup", fx.Data.string());
    CreateFlushedTable(*dir, "Busy", BusyDefinition());
  }
  TTally tally;
  const uint64_t start = platform::os::MonotonicMilliseconds();
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      try {
        TClient client(fx.Port());
        // The clients differ as programs do: some keep their table open,
        // some open it for each record (it goes idle between), some post as
        // a dataset does (repositioning) under strict change detection, and
        // some only send SQL statements, counting the rows after each
        // change: each statement opens the table, which goes idle when it
        // ends, after a read that saw the others' writes.
        const int kind = t % 4;
        if (kind == 2) client.session.SetStrictChangeDetection(true);
        std::unique_ptr<TDataCursor> c;
        if (kind != 3) c = OpenCursor(*client.dir, "Busy", false);
        std::vector<uint8_t> record(c ? c->RecordSize() : 0);
        // All start together (logging in takes a while on a busy machine).
        ++ready;
        while (ready < kClients && platform::os::MonotonicMilliseconds() < start + kWatchdogMs) {
          platform::os::SleepMilliseconds(1);
        }
        for (int i = 0; i < kPerClient && platform::os::MonotonicMilliseconds() < start + kWatchdogMs; ++i) {
          const int32_t id = 100'000 * (t + 1) + i;
          if (kind == 3) {
            const std::string key = std::to_string(id);
            if (!Persist(tally, nullptr, start + kWatchdogMs, [&] {
                  RunStatement(*client.dir,
                               "INSERT INTO Busy (ID, Value) VALUES (" + key + ", " + std::to_string(i % 7) + ")");
                })) {
              continue;
            }
            ++tally.appended;
            RunStatement(*client.dir, "SELECT COUNT(*) FROM Busy");
            if (i % 4 == 3 && Persist(tally, nullptr, start + kWatchdogMs,
                                      [&] { RunStatement(*client.dir, "DELETE FROM Busy WHERE ID = " + key); })) {
              ++tally.deleted;
              RunStatement(*client.dir, "SELECT COUNT(*) FROM Busy");
            }
            continue;
          }
          if (kind == 1) {
            c.reset();
            c = OpenCursor(*client.dir, "Busy", false);
          }
          if (!Persist(tally, *c, start + kWatchdogMs, [&] {
                c->InitRecord(record.data());
                PutInt(*c, record.data(), 1, id);
                PutInt(*c, record.data(), 2, i % 7);
                if (kind == 2) c->SetToEnd();
                c->AppendRecord(record.data(), kind == 2);
                if (kind == 2) c->GetRecordCount();
              })) {
            continue;
          }
          ++tally.appended;
          if (i % 4 == 3 && Persist(tally, *c, start + kWatchdogMs, [&] {
                if (!Seek(*c, id, record))
                  throw std::runtime_error("record " + std::to_string(id) + " vanished");
                c->DeleteRecord(record.data(), false);
              })) {
            ++tally.deleted;
          }
        }
      } catch (const std::exception& e) {
        ++tally.failed;
        ADD_FAILURE() << "client " << t << ": " << e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_LT(platform::os::MonotonicMilliseconds(), start + kWatchdogMs) << "the watchdog ran out";
  EXPECT_EQ(tally.failed, 0);
  EXPECT_EQ(tally.appended, kClients * kPerClient);
  fx.Server->Stop();

  auto session = NewStorageSession();
  TDataDirectory* dir = session->OpenDataDir("Check", fx.Data.string());
  auto c = OpenCursor(*dir, "Busy", true);
  c->SharedTable().VerifyFiles();
  const uint32_t expected = static_cast<uint32_t>(tally.appended - tally.deleted);
  uint32_t live = 0;
  ForEachLiveRecord(*c, [&](uint32_t, const TRecord&) { ++live; });
  EXPECT_EQ(live, expected);
  EXPECT_EQ(c->GetTableRecordCount(), live);
  EXPECT_EQ(KeysOf(*c, 0), live) << "primary index";
  EXPECT_EQ(KeysOf(*c, 1), live) << "ByValue";
  // One record-state key per slot, live or deleted.
  EXPECT_EQ(KeysOf(*c, kRecordStateIndexSlot), c->GetRecordSlotCount()) << "record-state index";
  c->SetIndexNo(kNaturalOrder);
  EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(live));
}

// A client process that starts a transaction, raises the counter under its
// lock and appends a record, then dies without a word: while it lives its
// lock holds; once the server's grace for it has passed, nothing it did is
// left and the counter can be locked again.
TEST(ServerLoad, AClientKilledInATransactionIsRolledBackAndItsLockFreed) {
  TTempFolder folder;
  const std::string data = (folder.Path / "data").string();
  std::filesystem::create_directories(data);
  MakeLoadTable(data);
  // Forked before the server's threads exist; it learns the port through
  // the pipe.
  mavrel::test::TChildProcess child([](mavrel::test::TChildProcess& self) {
    char low = 0;
    char high = 0;
    if (!self.Receive(low) || !self.Receive(high)) return 1;
    const auto port = static_cast<uint16_t>(static_cast<uint8_t>(low) | static_cast<uint8_t>(high) << 8);
    TClient client(port);
    auto c = OpenCursor(*client.dir, "Load", false);
    std::vector<uint8_t> record(c->RecordSize());
    client.dir->StartTransaction();
    if (!Seek(*c, kCounterId, record) || c->GetCurRecord(record.data(), true) != OSTREL_NONE) return 2;
    PutInt(*c, record.data(), 2, 999);
    c->ModifyRecord(record.data(), false, false);
    c->InitRecord(record.data());
    PutInt(*c, record.data(), 1, 77);
    c->AppendRecord(record.data(), false);
    self.Send('r');
    // Waits to be killed (bounded all the same).
    self.Receive();
    return 3;
  });
  TServerFixture fx(300, 64, data);
  const uint16_t port = fx.Port();
  ASSERT_TRUE(child.Send(static_cast<char>(port & 0xff)));
  ASSERT_TRUE(child.Send(static_cast<char>(port >> 8)));
  ASSERT_EQ(child.Receive(), 'r');

  TClient other(port);
  auto c = OpenCursor(*other.dir, "Load", false);
  std::vector<uint8_t> record(c->RecordSize());
  ASSERT_TRUE(Seek(*c, kCounterId, record));
  EXPECT_TRUE(Conflict(CodeOf([&] { c->GetCurRecord(record.data(), true); })));
  child.Kill();
  EXPECT_EQ(child.Wait(), -1);

  // Bounded: the grace is 300 ms; a generous deadline for a loaded machine.
  const uint64_t deadline = platform::os::MonotonicMilliseconds() + 60'000;
  TEngineErrorCode code = OSTREL_LOCKED;
  while (Conflict(code) && platform::os::MonotonicMilliseconds() < deadline) {
    platform::os::SleepMilliseconds(50);
    ASSERT_TRUE(Seek(*c, kCounterId, record));
    code = CodeOf([&] { ASSERT_EQ(c->GetCurRecord(record.data(), true), OSTREL_NONE); });
  }
  ASSERT_EQ(code, OSTREL_NONE) << "the dead client's lock was never freed";
  EXPECT_EQ(GetInt(*c, record.data(), 2), 0);
  c->CancelRecord();
  EXPECT_FALSE(Seek(*c, 77, record));
  EXPECT_EQ(c->GetRecordCount(), 1);
}

// This process's TCP socket from local port `local` (any when 0) to peer
// port `peer`; -1 when there is none.
int FindSocket(uint16_t local, uint16_t peer) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in mine{};
    sockaddr_in theirs{};
    socklen_t mineSize = sizeof mine;
    socklen_t theirsSize = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineSize) != 0 || mine.sin_family != AF_INET ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0) {
      continue;
    }
    if ((local == 0 || ntohs(mine.sin_port) == local) && ntohs(theirs.sin_port) == peer) return fd;
  }
  return -1;
}

int SocketOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

// A client whose machine goes away without a word (no FIN ever reaches the
// server) while it holds a record lock: the server's keep-alive probes find
// the link dead, the session is rolled back and freed after its grace, and
// the lock can be taken again. The client's socket is made to vanish in
// repair mode, which closes it without sending anything; where the system
// does not allow that (it needs CAP_NET_ADMIN) only the probes' settings
// on the server's side of the link are checked.
TEST(ServerLoad, AClientThatVanishesWithoutAWordIsRolledBackAndItsLockFreed) {
  TTempFolder folder;
  const std::string data = (folder.Path / "data").string();
  std::filesystem::create_directories(data);
  MakeLoadTable(data);
  TServerFixture fx(300, 64, data, kRemoteClientVersion, [](server::TServerConfig& config) {
    config.KeepAliveIdleMs = 1'000;
    config.KeepAliveIntervalMs = 1'000;
    config.KeepAliveProbes = 1;
  });
  const uint16_t port = fx.Port();

  auto gone = std::make_unique<TClient>(port);
  auto held = OpenCursor(*gone->dir, "Load", false);
  std::vector<uint8_t> record(held->RecordSize());
  ASSERT_TRUE(Seek(*held, kCounterId, record));
  ASSERT_EQ(held->GetCurRecord(record.data(), true), OSTREL_NONE);

  const int link = FindSocket(0, port);
  ASSERT_GE(link, 0);
  TClient other(port);
  auto c = OpenCursor(*other.dir, "Load", false);
  ASSERT_TRUE(Seek(*c, kCounterId, record));
  EXPECT_TRUE(Conflict(CodeOf([&] { c->GetCurRecord(record.data(), true); })));
  sockaddr_in mine{};
  socklen_t mineSize = sizeof mine;
  ASSERT_EQ(::getsockname(link, reinterpret_cast<sockaddr*>(&mine), &mineSize), 0);
  const int served = FindSocket(port, ntohs(mine.sin_port));
  ASSERT_GE(served, 0);
  EXPECT_EQ(SocketOption(served, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(SocketOption(served, IPPROTO_TCP, TCP_KEEPIDLE), 1);
  EXPECT_EQ(SocketOption(served, IPPROTO_TCP, TCP_KEEPCNT), 1);

  const int on = 1;
  if (::setsockopt(link, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0) {
    GTEST_SKIP() << "a socket cannot vanish silently here (errno " << errno << ")";
  }
  // The descriptor now names an unconnected socket; the connection it named
  // is gone without a FIN. The stand-in keeps its port, so that no new
  // connection of this test takes it over (which would reset the old one
  // at the server, as the vanished machine never would).
  const int stand = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stand, 0);
  ASSERT_EQ(::dup2(stand, link), link);
  ::close(stand);
  // The kernel shares a client port between connections to different
  // peers: another program's connection (a test running beside this one)
  // may hold it already, and the bind then fails. This test opens no new
  // connection from here on, so the stand-in is a precaution only.
  if (::bind(link, reinterpret_cast<const sockaddr*>(&mine), sizeof mine) != 0) {
    ASSERT_EQ(errno, EADDRINUSE);
  }

  // Bounded: a probe after a second, the grace 300 ms; generous for a
  // loaded machine.
  const uint64_t deadline = platform::os::MonotonicMilliseconds() + 20'000;
  TEngineErrorCode code = OSTREL_LOCKED;
  while (Conflict(code) && platform::os::MonotonicMilliseconds() < deadline) {
    platform::os::SleepMilliseconds(100);
    ASSERT_TRUE(Seek(*c, kCounterId, record));
    code = CodeOf([&] { ASSERT_EQ(c->GetCurRecord(record.data(), true), OSTREL_NONE); });
  }
  ASSERT_EQ(code, OSTREL_NONE) << "the vanished client's lock was never freed";
  c->CancelRecord();
  held.reset();
  gone.reset();
}

}  // namespace
}  // namespace ostrel::test
