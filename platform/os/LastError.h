// The operating-system error of the calling thread, as the engine's error
// context records it. Every failing call of the OS layer stores its errno
// here, so a later report is not misled by an errno that was clobbered in
// between (logging, destructors, allocation).
#pragma once

namespace platform::os {

// errno-style code of the calling thread's last failing OS-layer call; 0 when none.
int GetLastOsError();
void SetLastOsError(int code);

// The socket layer's own last error of the calling thread (the remote client sets it).
int GetLastSocketError();
void SetLastSocketError(int code);

}  // namespace platform::os
