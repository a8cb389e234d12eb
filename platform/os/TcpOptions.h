// Further settings of a connected TCP socket (kept apart from TcpSocket.h,
// which the engine's remote layer includes everywhere).
#pragma once

#include <cstdint>

#include "platform/os/TcpSocket.h"

namespace platform::os {

// The longest time sent data may stay unacknowledged before every transfer
// of `socket` fails (TCP_USER_TIMEOUT; 0: the system's retransmissions,
// about 15 minutes). Keep-alive probes are not sent while data waits for
// its acknowledgement, so a peer that vanished with a reply on its way is
// noticed only through this bound. The errno when refused, else 0.
int SetUserTimeout(TTcpSocket& socket, uint32_t timeoutMs);

// Ends the reading direction of `socket`: a receive blocked in another
// thread returns Closed, while that thread may still send a last word.
void ShutdownReading(TTcpSocket& socket);

}  // namespace platform::os
