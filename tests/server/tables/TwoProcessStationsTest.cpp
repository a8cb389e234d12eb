// Two workstations in two processes, each its own client of one
// ostrel-server over one folder: a record one of them locks is refused to
// the other until it is written back, and each sees what the other posted.
// The children report through their exit codes; every wait is bounded.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "tests/db/engine/change/ChangeFixture.h"
#include "tests/db/engine/support/TwoWay.h"

namespace ostrel::test {
namespace {

// The record helpers of the record-change tests, without their fixture.
struct TItemValues : ChangeTest {
  using ChangeTest::Int;
  using ChangeTest::Item;
  using ChangeTest::SetInt;
  using ChangeTest::Text;
};

constexpr int kWaitMs = 60'000;

// One direction of a step signal between the two children.
struct TSignal {
  int fds[2] = {-1, -1};
  TSignal() { EXPECT_EQ(::pipe(fds), 0); }
  ~TSignal() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void Send(char step) const {
    if (::write(fds[1], &step, 1) != 1) std::perror("signal");
  }
  bool Wait(char step) const {
    pollfd p{fds[0], POLLIN, 0};
    char got = 0;
    return ::poll(&p, 1, kWaitMs) == 1 && ::read(fds[0], &got, 1) == 1 && got == step;
  }
};

// In a child: a failed check ends it at once with the line that failed
// (never through the test program's exit path, which would stop the server).
#define CHILD_CHECK(condition)                                                        \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ::_exit(1);                                                                     \
    }                                                                                 \
  } while (0)

// Runs `body` in a forked child against the server on `port`, on the
// server's database "Test" of Items; its id.
pid_t Station(uint16_t port, const std::function<void(TDataCursor&)>& body) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  int code = 0;
  try {
    TDataSession session;
    // Every read looks for the other station's writes, as in the record
    // change suite.
    session.SetStrictChangeDetection(true);
    session.SetLockRetryCount(2);
    session.SetLockWaitTime(5);
    ConnectTestSession(session, port);
    TDataDirectory* dir = session.OpenDataDir("Test", "");
    {
      auto items = OpenCursor(*dir, "Items", false);
      body(*items);
    }
    session.CloseDataDir(dir);
    session.Logout();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "station failed: %s\n", e.what());
    code = 2;
  }
  ::_exit(code);
}

// The n-th record by ID, as the cursor reads it now.
std::vector<uint8_t> Nth(TDataCursor& c, int32_t n) {
  c.SetIndexName("");
  std::vector<uint8_t> record(c.GetRecordSize());
  CHILD_CHECK(c.SetToRecNo(n));
  CHILD_CHECK(c.GetCurRecord(record.data(), false) == 0);
  return record;
}

class TwoProcessStations : public TEngineTest {
 protected:
  TwoProcessStations() : TEngineTest("ostrel-two-process") {}
};

TEST_F(TwoProcessStations, RemoteStationsLockAndSeeEachOthersPostedChanges) {
  {
    auto local = NewStorageSession();
    TDataDirectory* dir = local->OpenDataDir("Setup", folder_);
    CreateFlushedTable(*dir, "Items", ItemsDefinition());
    local->CloseDataDir(dir);
  }
  const uint16_t port = TestServerFor(folder_).Port();
  ASSERT_NE(port, 0);
  const TSignal locked, tried, changed, done;

  const pid_t a = Station(port, [&](TDataCursor& c) {
    for (const auto& [id, name] : {std::pair{1, "Ann"}, std::pair{2, "Bob"}}) {
      std::vector<uint8_t> item = TItemValues::Item(c, id, name, 10 * id);
      c.AppendRecord(item.data(), false);
    }
    std::vector<uint8_t> ann = Nth(c, 1);
    CHILD_CHECK(c.GetCurRecord(ann.data(), true) == 0);
    locked.Send('L');
    CHILD_CHECK(tried.Wait('T'));
    TItemValues::SetInt(c, ann, fScore, 11);
    c.ModifyRecord(ann.data(), true, true);
    changed.Send('M');
    CHILD_CHECK(done.Wait('D'));
    CHILD_CHECK(TItemValues::Int(c, Nth(c, 1).data(), fScore) == 12);
    CHILD_CHECK(TItemValues::Text(c, Nth(c, 3).data(), fName) == "Cy");
    CHILD_CHECK(c.GetRecordCount() == 3);
  });
  const pid_t b = Station(port, [&](TDataCursor& c) {
    CHILD_CHECK(locked.Wait('L'));
    std::vector<uint8_t> ann = Nth(c, 1);
    CHILD_CHECK(TItemValues::Text(c, ann.data(), fName) == "Ann");
    CHILD_CHECK(c.GetRecordCount() == 2);
    CHILD_CHECK(Raised([&] { c.GetCurRecord(ann.data(), true); }).code == OSTREL_RECLOCKFAILED);
    TItemValues::SetInt(c, ann, fScore, 99);
    CHILD_CHECK(Raised([&] { c.ModifyRecord(ann.data(), true, true); }).code == OSTREL_RECLOCKFAILED);
    tried.Send('T');
    CHILD_CHECK(changed.Wait('M'));
    ann = Nth(c, 1);
    CHILD_CHECK(TItemValues::Int(c, ann.data(), fScore) == 11);
    CHILD_CHECK(c.GetCurRecord(ann.data(), true) == 0);
    TItemValues::SetInt(c, ann, fScore, 12);
    c.ModifyRecord(ann.data(), true, true);
    std::vector<uint8_t> cy = TItemValues::Item(c, 3, "Cy", 30);
    c.AppendRecord(cy.data(), false);
    done.Send('D');
  });
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const int codeA = WaitChild(a, 2 * kWaitMs);
  const int codeB = WaitChild(b, 2 * kWaitMs);
  for (pid_t child : {a, b}) {
    // A child that hangs is ended, not left behind.
    if (::waitpid(child, nullptr, WNOHANG) == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }
  EXPECT_EQ(codeA, 0);
  EXPECT_EQ(codeB, 0);
  StopTestServer(folder_);

  // What both posted is in the files.
  auto local = NewStorageSession();
  TDataDirectory* dir = local->OpenDataDir("Check", folder_);
  {
    auto items = OpenCursor(*dir, "Items", false);
    EXPECT_EQ(items->GetRecordCount(), 3);
  }
  local->CloseDataDir(dir);
}

}  // namespace
}  // namespace ostrel::test
