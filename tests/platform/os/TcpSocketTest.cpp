/*
 * Checks TTcpSocket and TTcpListener over loopback. Each test builds a listener on a port the
 * system picks, one connected client and the server end accepted from it. The tests cover large
 * transfers, deadlines and peer closes, which come back as statuses rather than signals. They also
 * check that Shutdown wakes a call that is blocked in another thread. Every blocking call takes a
 * timeout in milliseconds and returns a TIoStatus.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

#include "platform/os/Process.h"
#include "platform/os/TcpSocket.h"

namespace platform::os {
namespace {

// A listener on a free loopback port with one accepted client.
struct TLoopbackPair {
  TTcpListener listener;
  TTcpSocket client;
  TTcpSocket server;
  TLoopbackPair() {
    // Port 0 lets the system choose a free port, which Port() then reports.
    EXPECT_TRUE(listener.Listen("127.0.0.1", 0));
    EXPECT_NE(listener.Port(), 0);
    EXPECT_EQ(client.Connect("127.0.0.1", listener.Port(), 2000), TIoStatus::Ok);
    EXPECT_EQ(listener.Accept(server, 2000), TIoStatus::Ok);
  }
};

TEST(TcpSocket, MovesLargeBuffersBothWays) {
  TLoopbackPair pair;
  std::vector<uint8_t> out(3 * 1024 * 1024);
  // The byte pattern repeats with a short period, so a lost, doubled or reordered chunk shows up
  // in the final compare.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
  // 3 MiB is more than the socket buffers hold, so the send must run on its own thread while this
  // one receives.
  std::thread writer([&] { EXPECT_EQ(pair.client.SendAll(out.data(), out.size(), 5000), TIoStatus::Ok); });
  std::vector<uint8_t> in(out.size());
  EXPECT_EQ(pair.server.ReceiveAll(in.data(), in.size(), 5000), TIoStatus::Ok);
  writer.join();
  EXPECT_EQ(in, out);
  EXPECT_EQ(pair.server.PeerAddress(), "127.0.0.1");
}

TEST(TcpSocket, DeadlinesEndSilentWaits) {
  TLoopbackPair pair;
  uint8_t byte = 0;
  const uint64_t start = MonotonicMilliseconds();
  EXPECT_EQ(pair.server.ReceiveAll(&byte, 1, 150), TIoStatus::Timeout);
  EXPECT_EQ(pair.server.WaitReadable(50), TIoStatus::Timeout);
  const uint64_t took = MonotonicMilliseconds() - start;
  // The two waits add up to 150 + 50 = 200 ms; the lower bound of 190 leaves room for clock
  // granularity.
  EXPECT_GE(took, 190u);
  EXPECT_LT(took, 2000u);

  TTcpListener idle;
  ASSERT_TRUE(idle.Listen("127.0.0.1", 0));
  TTcpSocket none;
  EXPECT_EQ(idle.Accept(none, 50), TIoStatus::Timeout);
  // An Accept that timed out leaves the target socket unopened.
  EXPECT_FALSE(none.IsOpen());
}

TEST(TcpSocket, PeerCloseIsClosedNotASignal) {
  // A write to a vanished peer must come back as a status; SIGPIPE would end
  // the process.
  TLoopbackPair pair;
  pair.server.Close();
  uint8_t byte = 0;
  // It is preset to a nonzero value, so the check proves ReceiveAll writes 0 on a close.
  size_t got = 9;
  EXPECT_EQ(pair.client.ReceiveAll(&byte, 1, 1000, &got), TIoStatus::Closed);
  EXPECT_EQ(got, 0u);
  std::vector<uint8_t> chunk(1 << 16);
  TIoStatus status = TIoStatus::Ok;
  // The first sends can still land in the local buffer, so the loop goes on, up to 64 chunks of 64
  // KiB, until the close comes back.
  for (int i = 0; i < 64 && status == TIoStatus::Ok; ++i) status = pair.client.SendAll(chunk.data(), chunk.size(), 1000);
  EXPECT_EQ(status, TIoStatus::Closed);
  // A socket that was never opened also reports Closed.
  EXPECT_EQ(TTcpSocket().SendAll(chunk.data(), 1, 10), TIoStatus::Closed);
}

TEST(TcpSocket, HalfMessageThenCloseReportsWhatArrived) {
  TLoopbackPair pair;
  const uint8_t three[3] = {1, 2, 3};
  ASSERT_EQ(pair.client.SendAll(three, 3, 1000), TIoStatus::Ok);
  pair.client.Close();
  uint8_t in[10] = {};
  size_t got = 0;
  EXPECT_EQ(pair.server.ReceiveAll(in, sizeof in, 1000, &got), TIoStatus::Closed);
  // The three bytes that came before the close are reported through got, even though the call
  // asked for ten.
  EXPECT_EQ(got, 3u);
}

TEST(TcpSocket, ShutdownWakesBlockedCallsAndRefusedConnectFails) {
  TLoopbackPair pair;
  std::thread waker([&] {
    SleepMilliseconds(50);
    pair.server.Shutdown();
    pair.listener.Shutdown();
  });
  uint8_t byte = 0;
  EXPECT_EQ(pair.server.ReceiveAll(&byte, 1, 5000), TIoStatus::Closed);
  TTcpSocket other;
  // Any result but Timeout shows that the listener's Shutdown woke the blocked Accept well before
  // its 5000 ms deadline.
  EXPECT_NE(pair.listener.Accept(other, 5000), TIoStatus::Timeout);
  waker.join();

  // A port nobody listens on: find one by closing a listener.
  uint16_t port = 0;
  {
    TTcpListener gone;
    ASSERT_TRUE(gone.Listen("127.0.0.1", 0));
    // The port is freed when gone is destroyed at the end of the block, so nothing listens there
    // afterwards.
    port = gone.Port();
  }
  TTcpSocket refused;
  EXPECT_EQ(refused.Connect("127.0.0.1", port, 1000), TIoStatus::Error);
  EXPECT_FALSE(refused.IsOpen());
  TTcpListener bad;
  // A host string that does not parse makes Listen return false.
  EXPECT_FALSE(bad.Listen("not-an-address", 0));
}

}  // namespace
}  // namespace platform::os
