/*
 * Wraps POSIX TCP client sockets and listeners so that every wait is bounded by one deadline,
 * computed once from the caller's timeout. Sends and receives never block in the kernel call: they
 * pass MSG_DONTWAIT, and on EAGAIN PollUntil waits for readiness with whatever time is left, so a
 * transfer made of many partial moves still ends at that single deadline. Failures become
 * TIoStatus values, with the errno kept in lastError_; errnos that mean the connection is gone map
 * to Closed rather than Error. TTcpListener hands each accepted descriptor to a TTcpSocket, which
 * then owns and closes it.
 */
#include "platform/os/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os/Process.h"

namespace platform::os {
namespace {

// Milliseconds left until `deadline` (0 when it passed).
int Remaining(uint64_t deadline) {
  const uint64_t now = MonotonicMilliseconds();
  // A passed deadline gives 0, which makes poll return at once, so a caller's timeout of 0 amounts
  // to a single readiness check.
  if (now >= deadline) return 0;
  const uint64_t left = deadline - now;
  // Caps the wait so the cast to int, the type of poll's timeout, stays in range; a deadline 5000
  // ms ahead yields 5000.
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

// Polls `fd` for `events` until the deadline; EINTR resumes with the time left.
// Returns >0 ready, 0 timeout, <0 error (errno set).
int PollUntil(int fd, short events, uint64_t deadline, short* revents) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, Remaining(deadline));
    // After EINTR the time left is recomputed from the fixed deadline, so signals neither shorten
    // nor extend the total wait.
    if (n < 0 && errno == EINTR) continue;
    // revents is written only when something is ready; on timeout or error the caller's initial
    // value stays.
    if (n > 0 && revents != nullptr) *revents = p.revents;
    return n;
  }
}

// SendAll and ReceiveAll report these errnos as Closed instead of Error.
bool IsClosedErrno(int err) {
  return err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ESHUTDOWN || err == ECONNABORTED;
}

}  // namespace

TTcpSocket::~TTcpSocket() {
  Close();
}

TTcpSocket::TTcpSocket(TTcpSocket&& other) noexcept : fd_(other.fd_), lastError_(other.lastError_) {
  // The moved-from socket is left with fd_ = -1, so its destructor's Close does not touch the
  // descriptor this object now owns.
  other.fd_ = -1;
}

TTcpSocket& TTcpSocket::operator=(TTcpSocket&& other) noexcept {
  // Without the self-check, a self-move would close the very descriptor it then keeps.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    lastError_ = other.lastError_;
    other.fd_ = -1;
  }
  return *this;
}

TIoStatus TTcpSocket::Connect(std::string_view host, uint16_t port, uint32_t timeoutMs) {
  // Any earlier connection is dropped first, so a failed Connect leaves the socket not open.
  Close();
  // The deadline is taken before name resolution, so time spent in getaddrinfo and in every
  // address tried all counts against timeoutMs.
  const uint64_t deadline = MonotonicMilliseconds() + timeoutMs;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string hostText(host);
  const std::string portText = std::to_string(port);
  const int rc = ::getaddrinfo(hostText.c_str(), portText.c_str(), &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means the real cause is in errno; any other resolver code is kept negated.
    lastError_ = rc == EAI_SYSTEM ? errno : -rc;
    return TIoStatus::Error;
  }
  TIoStatus result = TIoStatus::Error;
  // This fallback survives only if no address is tried at all; each failed attempt overwrites it,
  // so afterwards lastError_ holds the last address's failure.
  lastError_ = ECONNREFUSED;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // Non-blocking, so connect returns EINPROGRESS and the wait can be bounded by poll; the flag
    // stays on the kept descriptor.
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      lastError_ = errno;
      continue;
    }
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        short revents = 0;
        const int n = PollUntil(fd, POLLOUT, deadline, &revents);
        // A timeout ends the whole Connect rather than moving to the next address, because the
        // shared deadline has passed.
        if (n == 0) {
          ::close(fd);
          lastError_ = ETIMEDOUT;
          result = TIoStatus::Timeout;
          break;
        }
        socklen_t len = sizeof err;
        // Writability alone does not mean success: SO_ERROR holds the outcome of the asynchronous
        // connect (0 on success), while a poll failure keeps poll's own errno.
        err = n < 0 ? errno : 0;
        if (n > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    // Any failure moves on to the next resolved address; for example, a refused IPv6 address is
    // followed by an IPv4 one that may answer.
    if (err != 0) {
      ::close(fd);
      lastError_ = err;
      continue;
    }
    // Turns off Nagle's coalescing so small messages go out at once; if setting it fails, the
    // connection is still used.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    lastError_ = 0;
    result = TIoStatus::Ok;
    break;
  }
  ::freeaddrinfo(list);
  return result;
}

TIoStatus TTcpSocket::SendAll(const void* data, size_t size, uint32_t timeoutMs) {
  // An unopened socket reports Closed without changing lastError_.
  if (fd_ < 0) return TIoStatus::Closed;
  const uint64_t deadline = MonotonicMilliseconds() + timeoutMs;
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL makes a vanished peer come back as EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // Partial writes advance and loop: 10000 bytes accepted as 6000 and then 4000 take two
      // passes.
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    // A send that returns 0 with bytes still left is treated like EPIPE, meaning the connection is
    // gone.
    const int err = n < 0 ? errno : EPIPE;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      lastError_ = err;
      return IsClosedErrno(err) ? TIoStatus::Closed : TIoStatus::Error;
    }
    short revents = 0;
    // Only EAGAIN reaches this wait; revents is not examined, so an error condition shows up as
    // the errno of the next send.
    const int r = PollUntil(fd_, POLLOUT, deadline, &revents);
    if (r == 0) {
      // Bytes already sent stay sent; Timeout does not say how many went out.
      lastError_ = ETIMEDOUT;
      return TIoStatus::Timeout;
    }
    if (r < 0) {
      lastError_ = errno;
      return TIoStatus::Error;
    }
  }
  return TIoStatus::Ok;
}

TIoStatus TTcpSocket::ReceiveAll(void* data, size_t size, uint32_t timeoutMs, size_t* received) {
  size_t got = 0;
  // Reset before any check, so a caller sees 0 even after an early Closed.
  if (received != nullptr) *received = 0;
  if (fd_ < 0) return TIoStatus::Closed;
  const uint64_t deadline = MonotonicMilliseconds() + timeoutMs;
  auto* p = static_cast<uint8_t*>(data);
  // With size 0 the loop never runs and Ok is returned without reading.
  while (got < size) {
    // Asks only for what is still missing, so bytes beyond size stay queued for the next call.
    const ssize_t n = ::recv(fd_, p + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<size_t>(n);
      if (received != nullptr) *received = got;
      continue;
    }
    // recv returning 0 is the peer's orderly close; it is reported as Closed even when part of the
    // data arrived, and *received tells how much.
    if (n == 0) {
      lastError_ = ECONNRESET;
      return TIoStatus::Closed;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      lastError_ = err;
      return IsClosedErrno(err) ? TIoStatus::Closed : TIoStatus::Error;
    }
    // Hang-up or error flags also wake poll; the next recv then returns 0 or the error, and that
    // decides the status.
    const int r = PollUntil(fd_, POLLIN, deadline, nullptr);
    if (r == 0) {
      lastError_ = ETIMEDOUT;
      return TIoStatus::Timeout;
    }
    if (r < 0) {
      lastError_ = errno;
      return TIoStatus::Error;
    }
  }
  return TIoStatus::Ok;
}

TIoStatus TTcpSocket::WaitReadable(uint32_t timeoutMs) {
  if (fd_ < 0) return TIoStatus::Closed;
  short revents = 0;
  const int r = PollUntil(fd_, POLLIN, MonotonicMilliseconds() + timeoutMs, &revents);
  if (r == 0) return TIoStatus::Timeout;
  if (r < 0) {
    lastError_ = errno;
    return TIoStatus::Error;
  }
  // Woken without POLLIN means only error or hang-up flags were set, so this is Closed; an orderly
  // close by the peer still sets POLLIN, so it gives Ok and the following receive sees it.
  if ((revents & POLLIN) != 0) return TIoStatus::Ok;
  return TIoStatus::Closed;
}

bool TTcpSocket::SetKeepAlive(uint32_t idleMs, uint32_t intervalMs, uint32_t probes) {
  if (fd_ < 0) {
    lastError_ = EBADF;
    return false;
  }
  // The kernel options take whole seconds, so milliseconds are rounded up with a floor of 1: 1500
  // becomes 2, and 0 becomes 1.
  const auto seconds = [](uint32_t ms) { return static_cast<int>(std::max<uint32_t>(1, (ms + 999) / 1000)); };
  const int on = 1;
  const int idle = seconds(idleMs);
  const int interval = seconds(intervalMs);
  const int count = static_cast<int>(std::max<uint32_t>(1, probes));
  // Evaluation stops at the first refused option, so options set before it stay in effect when
  // false is returned.
  if (::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

void TTcpSocket::Shutdown() {
  // Unlike Close, this keeps fd_ open, so the descriptor number stays valid for a thread blocked
  // on it until Close or the destructor releases it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TTcpSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::string TTcpSocket::PeerAddress() const {
  if (fd_ < 0) return {};
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  // Zero-filled, so an unexpected address family or a failed inet_ntop yields an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
  }
  return text;
}

TTcpListener::~TTcpListener() {
  Close();
}

bool TTcpListener::Listen(std::string_view address, uint16_t port, int backlog) {
  // Listening again drops the previous socket first.
  Close();
  const std::string text(address);
  sockaddr_storage addr{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  // Only numeric addresses are accepted, tried as IPv4 and then IPv6; a host name fails with
  // EINVAL and no lookup is made.
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    // bind gets the size of the concrete family, not of the whole storage.
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else {
    lastError_ = EINVAL;
    return false;
  }
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    lastError_ = errno;
    return false;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, backlog) != 0) {
    lastError_ = errno;
    ::close(fd);
    return false;
  }
  socklen_t got = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &got);
  port_ = ntohs(addr.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  fd_ = fd;
  return true;
}

TIoStatus TTcpListener::Accept(TTcpSocket& client, uint32_t timeoutMs) {
  if (fd_ < 0) return TIoStatus::Closed;
  short revents = 0;
  const int r = PollUntil(fd_, POLLIN, MonotonicMilliseconds() + timeoutMs, &revents);
  if (r == 0) return TIoStatus::Timeout;
  if (r < 0) {
    lastError_ = errno;
    return TIoStatus::Error;
  }
  // Woken without POLLIN, as after Shutdown, means only error or hang-up flags were set, which
  // maps to Closed.
  if ((revents & POLLIN) == 0) return TIoStatus::Closed;
  // The client descriptor gets close-on-exec but stays blocking; TTcpSocket transfers pass
  // MSG_DONTWAIT, so they do not block on it.
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    lastError_ = errno;
    // EINVAL means the socket no longer listens, for example when it was shut down between poll
    // and accept4.
    return errno == EINVAL ? TIoStatus::Closed : TIoStatus::Error;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The move assignment closes whatever client held before and hands it the new descriptor.
  client = TTcpSocket(fd);
  return TIoStatus::Ok;
}

void TTcpListener::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TTcpListener::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace platform::os
