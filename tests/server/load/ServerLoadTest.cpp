// Many clients at once through one server: eight threads, each a remote
// session of its own, append records, raise one shared counter record under
// pessimistic locks and delete what they appended; the table then holds
// exactly what the successful operations left and its index agrees with its
// data when read locally. A client killed in the middle of a transaction
// leaves nothing behind: once its grace has passed the server rolls the
// transaction back and frees the record lock it held.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/DataSession.h"
#include "db/engine/EngineStartup.h"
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
// cancelling what it left) a bounded number of times before the deadline.
// True when it went through; any other engine error is a fault.
bool Persist(TTally& tally, TDataCursor& c, uint64_t deadline, const std::function<void()>& op) {
  for (int attempt = 0; attempt < 500 && platform::os::MonotonicMilliseconds() < deadline; ++attempt) {
    const TEngineErrorCode code = CodeOf(op);
    if (code == OSTREL_NONE) return true;
    if (!Conflict(code)) {
      ++tally.failed;
      ADD_FAILURE() << "engine error " << code;
      return false;
    }
    ++tally.refused;
    CodeOf([&] { c.CancelRecord(); });
    platform::os::SleepMilliseconds(1);
  }
  return false;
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

}  // namespace
}  // namespace ostrel::test
