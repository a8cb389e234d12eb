// Blocking TCP sockets with deadlines, for the remote client and the server.
//
// Every transfer takes a timeout in milliseconds and returns a status instead
// of raising: the engine above turns a status into its own error. Writes never
// raise SIGPIPE (a peer that went away is TIoStatus::Closed). Descriptors are
// opened close-on-exec. A socket is used by one thread at a time; Shutdown may
// be called from another thread to wake a blocked transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::os {

enum class TIoStatus : uint8_t {
  Ok,       // everything asked for was moved
  Timeout,  // the deadline passed first (a part may have moved)
  Closed,   // the peer closed or reset the connection, or the socket is not open
  Error,    // any other failure; LastError() tells the errno
};

class TTcpSocket {
 public:
  TTcpSocket() = default;
  // Takes over a connected descriptor.
  explicit TTcpSocket(int fd) : fd_(fd) {}
  ~TTcpSocket();
  TTcpSocket(TTcpSocket&& other) noexcept;
  TTcpSocket& operator=(TTcpSocket&& other) noexcept;
  TTcpSocket(const TTcpSocket&) = delete;
  TTcpSocket& operator=(const TTcpSocket&) = delete;

  // Connects to `host` (a name or a numeric address) at `port`, trying each
  // address the name resolves to until one answers within `timeoutMs` in
  // all. Ok, Timeout or Error (LastError: the errno, or EAI_* negated for a
  // name that does not resolve).
  TIoStatus Connect(std::string_view host, uint16_t port, uint32_t timeoutMs);

  bool IsOpen() const { return fd_ >= 0; }
  // Writes all `size` bytes unless the deadline passes first.
  TIoStatus SendAll(const void* data, size_t size, uint32_t timeoutMs);
  // Reads exactly `size` bytes unless the deadline passes or the peer closes
  // first; `received` tells how many arrived.
  TIoStatus ReceiveAll(void* data, size_t size, uint32_t timeoutMs, size_t* received = nullptr);
  // Waits until data (or the peer's close) can be read: Ok, Timeout, Closed.
  TIoStatus WaitReadable(uint32_t timeoutMs);
  // TCP keep-alive: a link silent for `idleMs` is probed every `intervalMs`
  // (each rounded up to whole seconds), and after `probes` unanswered probes
  // every transfer fails, as when the peer had closed. This is how a peer
  // whose machine went away without a word (no FIN ever comes) is noticed.
  // False, with errno in LastError(), when the system refuses.
  bool SetKeepAlive(uint32_t idleMs, uint32_t intervalMs, uint32_t probes);
  // Ends both directions without closing the descriptor: a transfer blocked
  // in another thread returns Closed.
  void Shutdown();
  void Close();
  // The numeric address of the peer ("" when not connected).
  std::string PeerAddress() const;
  int LastError() const { return lastError_; }
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  int lastError_ = 0;
};

class TTcpListener {
 public:
  TTcpListener() = default;
  ~TTcpListener();
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;

  // Binds the numeric IPv4 or IPv6 `address` at `port` (0: the system picks
  // one; Port() tells it) and listens. False with LastError() on failure.
  bool Listen(std::string_view address, uint16_t port, int backlog = 64);
  uint16_t Port() const { return port_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Waits up to `timeoutMs` for a client. Ok fills `client`; Timeout; Closed
  // when the listener was shut down; Error.
  TIoStatus Accept(TTcpSocket& client, uint32_t timeoutMs);
  // Wakes a blocked Accept (it returns Closed) and stops listening.
  void Shutdown();
  void Close();
  int LastError() const { return lastError_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  int lastError_ = 0;
};

}  // namespace platform::os
