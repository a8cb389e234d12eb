// A remote statement against a scripted server: the request bytes, the
// callbacks that arrive before the final reply (password, progress with its
// abort flag, statement notes that the client's directory follows, notes it
// ignores), and replies it must refuse before it uses them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/wire/RemoteStatementProtocol.h"
#include "db/sql/ParamBlock.h"
#include "db/sql/QueryStatement.h"
#include "tests/server/RemoteTestSupport.h"

namespace ostrel::test {
namespace {

constexpr int32_t kDirectoryHandle = 7;
constexpr int32_t kStatementHandle = 3;

int ServeSession(TTcpSocket& s, TRemoteReader& r, int64_t version = 33000) {
  return ServeScriptedSession(s, r, version, kDirectoryHandle);
}

// Answers CREATESTMT; returns the next request's code.
int ServeCreate(TTcpSocket& s, TRemoteReader& r, int64_t version = 33000) {
  if (ServeSession(s, r, version) != REQUEST_CREATESTMT) return -1;
  TScriptedServer::Answer(s, 0, [](TRemoteWriter& w) { w.AddInt32(kStatementHandle); });
  return TScriptedServer::Read(s, &r);
}

void Callback(TTcpSocket& s, uint16_t kind, const std::function<void(TRemoteWriter&)>& items = {}) {
  TScriptedServer::Answer(s, OSTREL_REMOTECALLBACK, [&](TRemoteWriter& w) {
    w.AddUInt16(kind);
    if (items) items(w);
  });
}

// Answers the statement's free, then reads the session's logout.
void EndSession(TTcpSocket& s) {
  TScriptedServer::Read(s);
  TScriptedServer::Answer(s, 0);
  TScriptedServer::Read(s);
}

// The status items: kind, live result, source cursor, select-all.
void Status(TRemoteWriter& w, uint8_t kind) {
  w.AddUInt8(kind);
  w.AddBool(false);
  w.AddBool(false);
  w.AddBool(false);
}

void PrepareReply(TTcpSocket& s, uint8_t kind) {
  TScriptedServer::Answer(s, 0, [&](TRemoteWriter& w) {
    Status(w, kind);
    w.AddInt32(0);
  });
}

// Time, rows and the last statement's status (not a SELECT).
void ExecuteReply(TTcpSocket& s, int32_t rows, uint8_t kind) {
  TScriptedServer::Answer(s, 0, [&](TRemoteWriter& w) {
    const double time = 0.25;
    w.AddItem(&time, sizeof time);
    w.AddInt32(rows);
    Status(w, kind);
  });
}

struct TClient {
  explicit TClient(uint16_t port, uint32_t replyTimeoutMs = 10'000) {
    SignInRemote(session, port, replyTimeoutMs);
    dir = session.OpenDataDir("Mavrel", "");
  }
  TDataSession session;
  TDataDirectory* dir = nullptr;
};

std::vector<uint8_t> Payload(const TRemoteReader& r) {
  return RequestItems(r);
}

TEST(StatementCalls, RequestItemsAreTheGoldenOnes) {
  std::vector<std::vector<uint8_t>> seen;
  TScriptedServer peer({[&](TTcpSocket& s) {
    TRemoteReader r;
    if (ServeSession(s, r) != REQUEST_CREATESTMT) return;
    seen.push_back(Payload(r));
    TScriptedServer::Answer(s, 0, [](TRemoteWriter& w) { w.AddInt32(kStatementHandle); });
    if (TScriptedServer::Read(s, &r) != REQUEST_PREPARESTMT) return;
    seen.push_back(Payload(r));
    PrepareReply(s, 2);
    if (TScriptedServer::Read(s, &r) != REQUEST_EXECUTESTMT) return;
    seen.push_back(Payload(r));
    ExecuteReply(s, 1, 2);
    if (TScriptedServer::Read(s, &r) != REQUEST_FREESTMT) return;
    seen.push_back(Payload(r));
    TScriptedServer::Answer(s, 0);
    TScriptedServer::Read(s);  // logout
  }});
  {
    TClient client(peer.Port());
    {
      TQueryStatement statement(*client.dir);
      statement.SetMaxRowCount(5);
      statement.Prepare("x;");
      TParamBlock params;
      params.AddInteger(258);
      EXPECT_EQ(statement.Execute(&params, false), nullptr);
      EXPECT_EQ(statement.RowsAffected(), 1);
      EXPECT_EQ(statement.ExecutionTime(), 0.25);
    }
    client.session.Logout();
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (std::vector<uint8_t>{4, 0, 0, 0, 7, 0, 0, 0}));
  EXPECT_EQ(seen[1], (std::vector<uint8_t>{4, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 'x', ';',
                                           1, 0, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0}));
  // Handle, the count (16-bit), one 768-byte descriptor, the indicator and
  // value (1 + 4 bytes), the progress flag.
  ASSERT_EQ(seen[2].size(), 8u + 6u + 4u + 768u + 9u + 5u);
  EXPECT_EQ(std::vector<uint8_t>(seen[2].begin(), seen[2].begin() + 14),
            (std::vector<uint8_t>{4, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0}));
  EXPECT_EQ(std::vector<uint8_t>(seen[2].end() - 14, seen[2].end()),
            (std::vector<uint8_t>{5, 0, 0, 0, 1, 2, 1, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(seen[3], (std::vector<uint8_t>{4, 0, 0, 0, 3, 0, 0, 0}));
}

TEST(StatementCalls, CallbacksAreAnsweredAndNotesFollowedBeforeTheFinalReply) {
  std::vector<std::vector<uint8_t>> answers;
  TScriptedServer peer({[&](TTcpSocket& s) {
    TRemoteReader r;
    if (ServeCreate(s, r) != REQUEST_PREPARESTMT) return;
    PrepareReply(s, 10);
    if (TScriptedServer::Read(s, &r) != REQUEST_EXECUTESTMT) return;
    Callback(s, cbStatementPassword);  // no password routine: answered false
    if (TScriptedServer::Read(s, &r) == REQUEST_CALLBACKRESPONSE) answers.push_back({r.ReadUInt8()});
    Callback(s, cbStatementNote, [](TRemoteWriter& w) { w.AddUInt16(5); });  // read and ignored
    Callback(s, 99);                                                        // not a statement's: ignored
    Callback(s, cbStatementProgress, [](TRemoteWriter& w) {
      w.AddUInt16(40);
      w.AddUInt8(0);
    });
    if (TScriptedServer::Read(s, &r) == REQUEST_CALLBACKRESPONSE) answers.push_back({r.ReadUInt8()});
    Callback(s, cbStatementStatus, [](TRemoteWriter& w) { Status(w, 10); });  // START TRANSACTION ran
    ExecuteReply(s, 3, 2);
    EndSession(s);
  }});
  TClient client(peer.Port());
  {
    TQueryStatement statement(*client.dir);
    std::vector<uint16_t> reports;
    statement.SetProgressCallback(&reports, [](void* log, TQueryStatement&, uint16_t percent, uint8_t& abort) {
      static_cast<std::vector<uint16_t>*>(log)->push_back(percent);
      abort = 1;
      return true;
    });
    statement.Prepare("START TRANSACTION; INSERT INTO T SELECT * FROM U");
    EXPECT_EQ(statement.Kind(), 10);
    EXPECT_EQ(statement.Execute(nullptr, true), nullptr);
    EXPECT_EQ(statement.RowsAffected(), 3);
    EXPECT_EQ(statement.Kind(), 2);
    EXPECT_EQ(reports, std::vector<uint16_t>{40});
  }
  // The server's START TRANSACTION is mirrored here, without a request.
  EXPECT_TRUE(client.dir->InTransaction());
  EXPECT_EQ(answers, (std::vector<std::vector<uint8_t>>{{0}, {1}}));
  client.dir->RollbackTransaction(true);
  client.session.Logout();
}

TEST(StatementCalls, OlderServersGetTheParametersInARequestOfTheirOwn) {
  std::vector<int> codes;
  TScriptedServer peer({[&](TTcpSocket& s) {
    TRemoteReader r;
    if (ServeCreate(s, r, 30800) != REQUEST_PREPARESTMT) return;
    // Before 32800 no parameter count, before 30900 no parameters with the
    // execute request.
    TScriptedServer::Answer(s, 0, [](TRemoteWriter& w) { Status(w, 2); });
    for (int i = 0; i < 2; ++i) {
      codes.push_back(TScriptedServer::Read(s, &r));
      if (codes.back() == REQUEST_SETSTMTPARAMS) {
        TScriptedServer::Answer(s, 0);
      } else {
        ExecuteReply(s, 0, 2);
      }
    }
    EndSession(s);
  }});
  TClient client(peer.Port());
  {
    TQueryStatement statement(*client.dir);
    statement.Prepare("DELETE FROM T");
    statement.Execute(nullptr, false);
  }
  EXPECT_EQ(codes, (std::vector<int>{REQUEST_SETSTMTPARAMS, REQUEST_EXECUTESTMT}));
  client.session.Logout();
}

// Replies that do not fit are refused before anything of them is used.
TEST(StatementCalls, HostileRepliesAreRefused) {
  struct TCase {
    const char* what;
    std::function<void(TTcpSocket&)> execute;  // answers EXECUTESTMT
    uint16_t error;
  };
  const TCase cases[] = {
      {"a kind past COMMIT", [](TTcpSocket& s) { ExecuteReply(s, 0, 40); }, OSTREL_UNCOMPRESS},
      {"a short time item",
       [](TTcpSocket& s) {
         TScriptedServer::Answer(s, 0, [](TRemoteWriter& w) {
           w.AddInt32(0);
           w.AddInt32(0);
           Status(w, 2);
         });
       },
       OSTREL_UNCOMPRESS},
      {"a SELECT result that is no result set",
       [](TTcpSocket& s) {
         TScriptedServer::Answer(s, 0, [](TRemoteWriter& w) {
           const double time = 0;
           w.AddItem(&time, sizeof time);
           w.AddInt32(0);
           Status(w, 1);
           w.AddInt32(12);
           w.AddText("T");
           for (int i = 0; i < 4; ++i) w.AddBool(false);  // exclusive .. result set
           w.AddBool(true);
         });
       },
       OSTREL_UNCOMPRESS},
      {"a flood of notes",
       [](TTcpSocket& s) {
         for (uint32_t i = 0; i <= 10'000; ++i) Callback(s, cbStatementNote, [](TRemoteWriter& w) { w.AddUInt16(1); });
         ExecuteReply(s, 0, 2);
       },
       OSTREL_REMOTECALLBACKERR},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TScriptedServer peer({[&](TTcpSocket& s) {
      TRemoteReader r;
      if (ServeCreate(s, r) != REQUEST_PREPARESTMT) return;
      PrepareReply(s, 2);
      if (TScriptedServer::Read(s, &r) != REQUEST_EXECUTESTMT) return;
      c.execute(s);
      // The statement is freed, then the session logs out.
      for (int guard = 0; guard < 3; ++guard) {
        const int code = TScriptedServer::Read(s, &r);
        if (code <= 0 || code == REQUEST_LOGOUT) break;
        TScriptedServer::Answer(s, 0);
      }
    }});
    // A client out of step with its peer drops the link; freeing the
    // statement then finds no server to reconnect to and must not wait long.
    TClient client(peer.Port(), 3000);
    uint16_t error = 0;
    {
      TQueryStatement statement(*client.dir);
      statement.Prepare("x");
      try {
        statement.Execute(nullptr, false);
      } catch (const EOstrelEngineError& e) {
        error = e.ErrorCode;
      }
    }
    EXPECT_EQ(error, c.error);
    client.session.Logout();
  }
}

}  // namespace
}  // namespace ostrel::test
