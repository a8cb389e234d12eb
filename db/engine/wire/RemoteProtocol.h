// The request codes, versions and timeouts of the remote mode, and the
// transport that moves one frame over a socket within its deadlines. Shared
// by the client session and the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/engine/wire/RemoteFrame.h"
#include "platform/os/TcpSocket.h"

namespace ostrel {

// The version this client announces and this server reports.
inline constexpr int64_t kRemoteClientVersion = 33000;
// What a server that reports no version is taken to be.
inline constexpr int64_t kRemoteOldestVersion = 30300;
// From this version on the client keeps open blob values itself; before it
// the server keeps them and every blob call is a request.
inline constexpr int64_t kRemoteBlobCopiesVersion = 31100;
// From this version on a flat filter tree carries argument lists; before it
// the linked layout.
inline constexpr int64_t kRemoteFlatArgsVersion = 30400;
inline constexpr uint16_t kRemoteDefaultPort = 12005;
inline constexpr uint32_t kRemoteConnectTimeoutMs = 10'000;
// Once the first bytes of a frame arrived, the rest must follow within this.
inline constexpr uint32_t kRemoteFrameTimeoutMs = 30'000;

enum TRemoteRequestCode : uint16_t {
  REQUEST_RECONNECT = 0,
  REQUEST_LOGIN = 1,
  REQUEST_LOGOUT = 2,
  REQUEST_SESSIONPARAMS = 3,
  REQUEST_GETTABLENAMES = 4,
  REQUEST_OPENDATADIR = 5,
  REQUEST_CLOSEDATADIR = 6,
  REQUEST_ADDPASSWORD = 7,
  REQUEST_DELPASSWORD = 8,
  REQUEST_DELALLPASSWORDS = 9,
  REQUEST_GETDBNAMES = 10,
  REQUEST_STARTTXN = 11,
  REQUEST_COMMITTXN = 12,
  REQUEST_ROLLBACKTXN = 13,
  REQUEST_CREATECURSOR = 14,
  REQUEST_OPENCURSOR = 15,
  REQUEST_CLOSECURSOR = 16,
  REQUEST_CLONECURSOR = 17,
  REQUEST_FREECURSOR = 18,
  REQUEST_SETINDEXNAME = 19,
  REQUEST_SETTOBEGIN = 20,
  REQUEST_SETTOEND = 21,
  REQUEST_SETTORECNO = 22,
  REQUEST_SETTOCURSOR = 23,
  REQUEST_GETCURRECORD = 24,
  REQUEST_CLONECURRECORD = 25,
  REQUEST_GETNEXTRECORD = 26,
  REQUEST_GETPRIORRECORD = 27,
  REQUEST_APPENDRECORD = 28,
  REQUEST_MODIFYRECORD = 29,
  REQUEST_DELETERECORD = 30,
  REQUEST_FLUSHBUFFERS = 31,
  REQUEST_FLUSHOSBUFFERS = 32,
  REQUEST_REFRESH = 33,
  REQUEST_SETTOBOOKMARK = 34,
  REQUEST_FIND = 35,
  REQUEST_SETRANGE = 36,
  REQUEST_RESETRANGE = 37,
  REQUEST_WRITEUNLOCKRECORD = 42,
  REQUEST_GETDATAHEADER = 45,
  REQUEST_TABLEEXISTS = 46,
  REQUEST_CREATETABLE = 48,
  REQUEST_RESTRUCTURETABLE = 49,
  REQUEST_EMPTYTABLE = 52,
  REQUEST_DELETETABLE = 53,
  REQUEST_RENAMETABLE = 54,
  REQUEST_ADDSECONDARYINDEX = 58,
  REQUEST_DELETEINDEX = 59,
  REQUEST_SUPPRESSAUTOINC = 61,
  REQUEST_OPENBLOB = 62,
  REQUEST_FREEBLOB = 63,
  REQUEST_FREEALLBLOBS = 64,
  REQUEST_GETBLOB = 65,
  REQUEST_PUTBLOB = 66,
  REQUEST_TRUNCATEBLOB = 67,
  REQUEST_GETBLOBSIZE = 68,
  REQUEST_ADDEXPRFILTER = 69,
  REQUEST_ADDCALLBACKFILTER = 70,
  REQUEST_DROPFILTER = 71,
  REQUEST_ACTIVATEFILTER = 72,
  REQUEST_DEACTIVATEFILTER = 73,
  REQUEST_CALLBACKRESPONSE = 75,
  REQUEST_CONNECTPARAMS = 82,
  REQUEST_TEXTINDEXPARAMS = 120,
  REQUEST_CANCELRECORD = 124,
};

// The constant's name ("REQUEST_LOGIN"); "" for 117 to 119 and above 138.
std::string GetRequestName(uint16_t code);

enum class TFrameIo : uint8_t { Ok, Timeout, Closed, Bad };

// Writes a whole frame within `timeoutMs`.
TFrameIo SendRemoteFrame(platform::os::TTcpSocket& socket, const std::vector<uint8_t>& frame,
                         uint32_t timeoutMs);
// Reads one frame: waits up to `waitMs` for its first bytes, then gives the
// rest kRemoteFrameTimeoutMs. The total is checked against [10, cap] before
// anything is allocated (Bad). Timeout only when nothing arrived; a frame cut
// short by the deadline or the peer is Closed.
TFrameIo ReceiveRemoteFrame(platform::os::TTcpSocket& socket, std::vector<uint8_t>& frame, uint32_t waitMs,
                            size_t cap = kRemoteFrameCap, uint32_t frameTimeoutMs = kRemoteFrameTimeoutMs);

}  // namespace ostrel
