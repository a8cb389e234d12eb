/*
 * Names request codes for messages and moves whole frames over a TCP socket. SendRemoteFrame
 * writes a finished frame with one timeout. ReceiveRemoteFrame first waits for data, then reads
 * the 4-byte total and checks only that against the cap; the rest of the header is left to
 * DecodeRemoteHeader. Socket statuses are mapped to TFrameIo, and Bad marks a total outside its
 * range.
 */
#include "db/engine/wire/RemoteProtocol.h"

#include <algorithm>
#include <array>

#include "platform/os/Process.h"

namespace ostrel {
namespace {

using platform::os::TIoStatus;

// Indexed by request code. Empty entries are codes with no name, and GetRequestName returns an
// empty string for them.
constexpr std::array<const char*, 139> kRequestNames = {
    "RECONNECT", "LOGIN", "LOGOUT", "SESSIONPARAMS", "GETTABLENAMES", "OPENDATADIR", "CLOSEDATADIR",
    "ADDPASSWORD", "DELPASSWORD", "DELALLPASSWORDS", "GETDBNAMES", "STARTTXN", "COMMITTXN", "ROLLBACKTXN",
    "CREATECURSOR", "OPENCURSOR", "CLOSECURSOR", "CLONECURSOR", "FREECURSOR", "SETINDEXNAME", "SETTOBEGIN",
    "SETTOEND", "SETTORECNO", "SETTOCURSOR", "GETCURRECORD", "CLONECURRECORD", "GETNEXTRECORD",
    "GETPRIORRECORD", "APPENDRECORD", "MODIFYRECORD", "DELETERECORD", "FLUSHBUFFERS", "FLUSHOSBUFFERS",
    "REFRESH", "SETTOBOOKMARK", "FIND", "SETRANGE", "RESETRANGE", "TABLEISLOCKED", "RECORDISLOCKED",
    "WRITELOCKTABLE", "WRITEUNLOCKTABLE", "WRITEUNLOCKRECORD", "LOCKSEMAPHORE", "UNLOCKSEMAPHORE",
    "GETDATAHEADER", "TABLEEXISTS", "PROGRESSCALLBACK", "CREATETABLE", "RESTRUCTURETABLE", "REPAIRTABLE",
    "UPGRADETABLE", "EMPTYTABLE", "DELETETABLE", "RENAMETABLE", "OPTIMIZETABLE", "COPYTABLE",
    "ADDPRIMARYINDEX", "ADDSECONDARYINDEX", "DELETEINDEX", "DELETEALLINDEXES", "SUPPRESSAUTOINC", "OPENBLOB",
    "FREEBLOB", "FREEALLBLOBS", "GETBLOB", "PUTBLOB", "TRUNCATEBLOB", "GETBLOBSIZE", "ADDEXPRFILTER",
    "ADDCALLBACKFILTER", "DROPFILTER", "ACTIVATEFILTER", "DEACTIVATEFILTER", "GETFILTEROPTIMIZELEVEL",
    "CALLBACKRESPONSE", "CREATESTMT", "PREPARESTMT", "SETSTMTPARAMS", "EXECUTESTMT", "FREESTMT", "SAVERESULT",
    "CONNECTPARAMS", "BEGINBUFFERLOAD", "ENDBUFFERLOAD", "BEGINBUFFERSAVE", "ENDBUFFERSAVE", "GETUSERNAMES",
    "ADDUSER", "MODIFYUSER", "DELETEUSER", "GETUSER", "ADDDB", "MODIFYDB", "DELETEDB", "GETDB",
    "GETDBUSERNAMES", "ADDDBUSER", "MODIFYDBUSER", "DELETEDBUSER", "GETDBUSER", "MODIFYCONFIG", "GETCONFIG",
    "GETLOG", "STARTSERVER", "STOPSERVER", "GETUPTIME", "GETMEMORYUSAGE", "GETMAINPORT", "GETADMINPORT",
    "GETSESSIONS", "GETCONNECTEDSESSIONS", "GETSESSIONINFO", "DISCONNECTSESSION", "REMOVESESSION",
    "IMPORTTABLE", "EXPORTTABLE", "", "", "", "TEXTINDEXPARAMS", "BACKUPTABLE", "RESTORETABLE",
    "READRECORDBLOCK", "CANCELRECORD", "GETMAINADDRESS", "GETADMINADDRESS", "GETSERVERNAME", "SETTORECBUF",
    "READNEXTRECORDBLOCK", "READPRIORRECORDBLOCK", "READFIRSTRECORDBLOCK", "READLASTRECORDBLOCK",
    "READABSOLUTERECORDBLOCK", "READBOOKMARKRECORDBLOCK", "REFRESHRECORDBLOCK", "ADDRECORDBLOCK",
    "UPDATERECORDBLOCK", "DELETERECORDBLOCK"};

// The first step a frame's buffer grows by beyond its header.
constexpr size_t kFirstStep = size_t{64} << 10;

// Any status other than Ok or Timeout counts as a closed link.
TFrameIo FromStatus(TIoStatus status) {
  switch (status) {
    case TIoStatus::Ok:
      return TFrameIo::Ok;
    case TIoStatus::Timeout:
      return TFrameIo::Timeout;
    default:
      return TFrameIo::Closed;
  }
}

}  // namespace

std::string GetRequestName(uint16_t code) {
  // Code 14 gives "REQUEST_CREATECURSOR"; code 139 or higher, or an empty entry, gives an empty
  // string.
  if (code >= kRequestNames.size() || kRequestNames[code][0] == '\0') return {};
  return std::string("REQUEST_") + kRequestNames[code];
}

TFrameIo SendRemoteFrame(platform::os::TTcpSocket& socket, const std::vector<uint8_t>& frame,
                         uint32_t timeoutMs) {
  return FromStatus(socket.SendAll(frame.data(), frame.size(), timeoutMs));
}

TFrameIo ReceiveRemoteFrame(platform::os::TTcpSocket& socket, std::vector<uint8_t>& frame, uint32_t waitMs,
                            size_t cap, uint32_t frameTimeoutMs) {
  // The frame is emptied first, so callers see no stale bytes on any failure path.
  frame.clear();
  const TIoStatus first = socket.WaitReadable(waitMs);
  if (first != TIoStatus::Ok) return FromStatus(first);
  uint8_t head[4];
  size_t got = 0;
  const TIoStatus status = socket.ReceiveAll(head, 4, frameTimeoutMs, &got);
  // A timeout with nothing read means the peer sent nothing and is reported as Timeout. A timeout
  // after part of the length, or any other failure, is reported as Closed.
  if (status != TIoStatus::Ok) return got == 0 && status == TIoStatus::Timeout ? TFrameIo::Timeout : TFrameIo::Closed;
  const uint32_t total = PeekRemoteTotal(head);
  if (total < kRemoteHeaderSize || total > cap) return TFrameIo::Bad;
  // The frame grows as its bytes arrive (a step at most as large as what
  // came already): a peer that announces a large frame and sends little
  // costs little memory. The whole frame shares one deadline.
  const uint64_t deadline = platform::os::MonotonicMilliseconds() + frameTimeoutMs;
  frame.assign(head, head + 4);
  size_t have = 4;
  while (have < total) {
    // The first step is 64 KB, after which each step equals the bytes already held, so the buffer
    // about doubles: 4, then 65,540, then 131,080, never past the announced total.
    const size_t step = std::min<size_t>(total - have, std::max<size_t>(have, kFirstStep));
    const uint64_t now = platform::os::MonotonicMilliseconds();
    frame.resize(have + step);
    // The remaining time is recomputed on each step from the shared deadline. Once it has passed,
    // no read is made.
    const TIoStatus rest =
        now >= deadline ? TIoStatus::Timeout
                        : socket.ReceiveAll(frame.data() + have, step, static_cast<uint32_t>(deadline - now));
    if (rest != TIoStatus::Ok) {
      // Any failure mid-frame, including the deadline, clears the frame and reports Closed, since
      // the stream can no longer be kept in step.
      frame.clear();
      return TFrameIo::Closed;
    }
    have += step;
  }
  return TFrameIo::Ok;
}

}  // namespace ostrel
