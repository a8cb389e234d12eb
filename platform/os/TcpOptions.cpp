/*
 * Applies TCP options to a socket's descriptor, doing nothing (or returning EBADF) when the socket
 * has no descriptor.
 */
#include "platform/os/TcpOptions.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform::os {

int SetUserTimeout(TTcpSocket& socket, uint32_t timeoutMs) {
  if (socket.Descriptor() < 0) return EBADF;
  // The option takes an unsigned int, so the value is passed as one.
  const unsigned int value = timeoutMs;
  return ::setsockopt(socket.Descriptor(), IPPROTO_TCP, TCP_USER_TIMEOUT, &value, sizeof value) == 0 ? 0 : errno;
}

void ShutdownReading(TTcpSocket& socket) {
  if (socket.Descriptor() >= 0) ::shutdown(socket.Descriptor(), SHUT_RD);
}

}  // namespace platform::os
