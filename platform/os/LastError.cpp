/*
 * Stores each thread's last OS and socket error codes in thread-local variables, so threads never
 * overwrite each other's codes.
 */
#include "platform/os/LastError.h"

namespace platform::os {
namespace {
thread_local int lastOsError = 0;
thread_local int lastSocketError = 0;
}  // namespace

int GetLastOsError() { return lastOsError; }
void SetLastOsError(int code) { lastOsError = code; }
int GetLastSocketError() { return lastSocketError; }
void SetLastSocketError(int code) { lastSocketError = code; }

}  // namespace platform::os
