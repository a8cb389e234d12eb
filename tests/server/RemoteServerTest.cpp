/*
 * Tests the remote server through its own pieces and over real loopback connections. It covers the
 * users file, whole lines in the shared log, login rules, error texts that hide served folders,
 * malformed frames, the connection cap, protocol versions, overlong names, and resuming a session
 * within its grace. Each server test starts its own TServerFixture, which serves "Mavrel" and
 * knows user ann/secret. Each then talks to it in raw frames through TRawClient.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "platform/os/Process.h"
#include "server/ServerLog.h"
#include "tests/server/RemoteTestSupport.h"

namespace ostrel::test {
namespace {

// AddUser must leave the file readable by its owner alone, with one name:hash line per user and no
// plain password in it.
TEST(UsersFile, SaltedHashesInAPrivateFileAndTamperingRefused) {
  TTempFolder folder;
  const std::string path = (folder.Path / "users").string();
  std::string error;
  ASSERT_TRUE(server::TUsersFile::AddUser(path, "ann", "secret", error)) << error;
  ASSERT_TRUE(server::TUsersFile::AddUser(path, "bob", "secret", error)) << error;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string ann, bob;
  std::getline(in, ann);
  std::getline(in, bob);
  // rfind at position 0 checks that the line starts with the name, a colon and the expected scheme
  // tag.
  EXPECT_EQ(ann.rfind("ann:$y$", 0), 0u);
  EXPECT_EQ(ann.find("secret"), std::string::npos);
  // substr(4) drops "ann:" and "bob:", which are both four characters, so equal passwords must
  // still give different hashes.
  EXPECT_NE(ann.substr(4), bob.substr(4)) << "each hash has its own salt";

  server::TUsersFile users;
  ASSERT_TRUE(users.Load(path, error));
  EXPECT_TRUE(users.Verify("ann", "secret"));
  EXPECT_FALSE(users.Verify("ann", "Secret"));
  EXPECT_FALSE(users.Verify("carl", "secret"));
  // An empty name, a colon (the field separator) or a newline in a name would break the line
  // format, so each is refused.
  for (const char* name : {"", "a:b", "a\nb"}) EXPECT_FALSE(server::TUsersFile::AddUser(path, name, "x", error));

  // A changed hash, an old weak scheme or a bare password never match.
  std::string tampered = ann;
  // Flipping the last character changes the hash without changing its format.
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  // Rewrites the whole file with three kinds of bad line, then reloads it, so every Verify below
  // reads the tampered entries.
  std::ofstream(path) << tampered << "\nbob:$1$abc$xyz\ncarl:secret\n";
  ASSERT_TRUE(users.Load(path, error));
  EXPECT_FALSE(users.Verify("ann", "secret"));
  EXPECT_FALSE(users.Verify("bob", "secret"));
  EXPECT_FALSE(users.Verify("carl", "secret"));
}

// Connection threads log at once: every line arrives whole.
TEST(ServerLog, LinesOfConcurrentThreadsStayWhole) {
  TTempFolder folder;
  const std::string path = (folder.Path / "log").string();
  // O_APPEND makes each write land at the end of the file, whichever thread writes it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    // Every line carries this prefix, which the reader below checks at the start of each line.
    const auto log = server::WholeLineLog(fd, "ostrel-server: ");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&log, t] {
        // Each line is unique through its thread and line number, and its 200-character tail shows
        // when a line was cut or merged.
        for (int i = 0; i < 300; ++i) log("thread " + std::to_string(t) + " line " + std::to_string(i) + std::string(200, 'x'));
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  ::close(fd);
  std::ifstream in(path);
  std::set<std::string> seen;
  for (std::string line; std::getline(in, line);) {
    ASSERT_EQ(line.rfind("ostrel-server: thread ", 0), 0u) << line;
    // The last 200 characters must be all 'x', so no other line's text has been spliced into this
    // one.
    ASSERT_EQ(line.substr(line.size() - 200), std::string(200, 'x')) << line;
    seen.insert(line);
  }
  // 8 threads × 300 lines = 2400 distinct lines. Any lost, split or joined line would make the
  // count smaller.
  EXPECT_EQ(seen.size(), 8u * 300u);
}

TEST(RemoteServer, LoginRulesAndRequestsBeforeLogin) {
  TServerFixture fx;
  // Client c never sends CONNECTPARAMS, so its first request comes before any session exists.
  TRawClient c(fx.Port());
  EXPECT_EQ(c.Call(MakeFrame(REQUEST_OPENDATADIR, [](TRemoteWriter& w) { w.AddText("Mavrel"); })),
            OSTREL_REMOTENOTAUTH)
      << "nothing but the connection and login requests before a session exists";
  TRawClient d(fx.Port());
  const int32_t id = d.Connect();
  EXPECT_NE(id, 0);
  // After the session id, the connect reply carries a 64-bit value that must read 33000.
  EXPECT_EQ(d.Reply.ReadInt64(), 33000);
  EXPECT_EQ(d.Call(MakeFrame(REQUEST_OPENDATADIR, [](TRemoteWriter& w) { w.AddText("Mavrel"); })),
            OSTREL_REMOTENOTAUTH);
  // The three refusals count together: two with a wrong password and one for an unknown user. The
  // fixture's 100 ms login delay keeps this quick.
  EXPECT_EQ(d.Login("ann", "nope"), OSTREL_REMOTEINVLOGIN);
  EXPECT_EQ(d.Login("carl", "secret"), OSTREL_REMOTEINVLOGIN);
  EXPECT_EQ(d.Login("ann", "nope"), OSTREL_REMOTEINVLOGIN);
  EXPECT_TRUE(d.HungUp()) << "three refused logins end the connection";

  TRawClient e(fx.Port());
  e.Connect("PC2");
  EXPECT_EQ(e.Login("ann", "secret"), 0);
  // Code 500 is not a request the server knows.
  EXPECT_EQ(e.Call(MakeFrame(500)), OSTREL_REMOTEINVREQUEST) << "an unknown request is answered, not run";
  // A known request sent with none of its items is refused the same way.
  EXPECT_EQ(e.Call(MakeFrame(REQUEST_GETTABLENAMES)), OSTREL_REMOTEINVREQUEST);
  // Handle 99 was never handed out, because this client has opened no directory.
  EXPECT_EQ(e.Call(MakeFrame(REQUEST_STARTTXN, [](TRemoteWriter& w) { w.AddInt32(99); })),
            OSTREL_REMOTEINVREQUEST)
      << "an unknown directory handle";
}

TEST(RemoteServer, ErrorRepliesNameTheDatabaseNotItsFolder) {
  TServerFixture fx;
  TRawClient c(fx.Port());
  c.Connect();
  ASSERT_EQ(c.Login("ann", "secret"), 0);
  // The request names the database in lower case. The error texts below must still give it as
  // configured, "Mavrel".
  ASSERT_EQ(c.Call(MakeFrame(REQUEST_OPENDATADIR, [](TRemoteWriter& w) { w.AddText("mavrel"); })), 0);
  const int32_t handle = c.Reply.ReadInt32();
  ASSERT_EQ(c.Call(MakeFrame(REQUEST_TABLEEXISTS,
                             [&](TRemoteWriter& w) {
                               w.AddInt32(handle);
                               // A name that climbs out of the folder is refused with an access
                               // error, not looked up.
                               w.AddText("../secret");
                               w.AddBool(false);
                             })),
            OSTREL_OSEACCES);
  std::vector<std::string> texts;
  // The error reply carries six texts in context order from 1, so the context constants minus one
  // index them.
  for (int i = 0; i < 6; ++i) texts.push_back(c.Reply.ReadText());
  EXPECT_EQ(texts[ctxDatabase - 1], "Mavrel");
  EXPECT_EQ(texts[ctxTable - 1], "../secret");
  const std::string folder = std::filesystem::canonical(fx.Data).string();
  // No text may hold the real path of the served folder.
  for (const std::string& text : texts) EXPECT_EQ(text.find(folder), std::string::npos) << text;
}

TEST(RemoteServer, ServedFoldersAreHiddenLongestFirst) {
  // "/srv/Data" is a prefix of "/srv/Data2". If the shorter one were replaced first, "/srv/Data2/"
  // would come out as "Mavrel2/" and not "Other".
  const std::map<std::string, std::string> dbs{{"Mavrel", "/srv/Data/"}, {"Other", "/srv/Data2/"}};
  const struct {
    const char* text;
    const char* hidden;
  } cases[] = {
      {"/srv/Data", "Mavrel"},
      {"/srv/Data2/", "Other"},
      {"/srv/Data/Names.DAT", "Names.DAT"},
      {"/srv/Data2/Names.DAT", "Names.DAT"},
      {"cannot open /srv/Data2", "cannot open Other"},
      {"no folder here", "no folder here"},
  };
  // A folder followed by a file name becomes just the file name, and a bare folder becomes its
  // database name.
  for (const auto& c : cases) EXPECT_EQ(ostrel::server::HideServedFolders(c.text, dbs), c.hidden) << c.text;
}

TEST(RemoteServer, MalformedFramesEndTheConnection) {
  TServerFixture fx;
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"oversized total", {0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0xE6, 0xFF, 0xFF, 0xFF}},
      {"total 9", {9, 0, 0, 0, 82, 0, 0, 0, 0, 0}},
      {"item past the end", {18, 0, 0, 0, 82, 0, 8, 0, 0, 0, 9, 0, 0, 0, 1, 2, 3, 4}},
      {"extra item", MakeFrame(REQUEST_LOGOUT, [](TRemoteWriter& w) { w.AddUInt8(1); })},
      {"half frame", {40, 0, 0, 0, 82, 0}},
  };
  // Each malformed case uses a fresh connection, and the server must close it without a reply the
  // test waits for.
  for (const auto& [what, bytes] : cases) {
    TRawClient c(fx.Port());
    ASSERT_EQ(c.Socket.SendAll(bytes.data(), bytes.size(), 1000), TIoStatus::Ok);
    EXPECT_TRUE(c.HungUp()) << what;
  }
  TRawClient after(fx.Port());
  // After all these cut links, a new connection is still accepted.
  EXPECT_NE(after.Connect(), 0) << "the server serves on";
}

TEST(RemoteServer, ConnectionsBeyondTheCapAreToldSoAndTheSlotIsReusable) {
  // A grace of 60 s and room for only two clients.
  TServerFixture fx(60'000, 2);
  auto first = std::make_unique<TRawClient>(fx.Port());
  TRawClient second(fx.Port());
  EXPECT_NE(first->Connect("PC1"), 0);
  EXPECT_NE(second.Connect("PC2"), 0);
  EXPECT_EQ(first->Login("ann", "secret"), 0);
  EXPECT_EQ(second.Login("ann", "secret"), 0);
  TRawClient third(fx.Port());
  std::vector<uint8_t> busy;
  // The third client has sent nothing, yet it receives a frame: the refusal comes unasked.
  ASSERT_EQ(ReceiveRemoteFrame(third.Socket, busy, 3000), TFrameIo::Ok) << "answered before any request";
  third.Reply.Load(std::move(busy), false);
  EXPECT_EQ(third.Reply.Code(), OSTREL_REMOTEMAXCONNECT);
  EXPECT_TRUE(third.HungUp());
  EXPECT_EQ(second.Call(MakeFrame(REQUEST_OPENDATADIR, [](TRemoteWriter& w) { w.AddText("Mavrel"); })), 0)
      << "those within the cap are served on";

  // A client that leaves frees its place for the next.
  first.reset();
  int code = -1;
  // The server frees the slot on its own time, so the test tries up to 40 times, 50 ms apart
  // (about 2 s), until a connect and a login both succeed.
  for (int i = 0; i < 40 && code != 0; ++i) {
    TRawClient next(fx.Port());
    std::vector<uint8_t> in;
    if (SendRemoteFrame(next.Socket, MakeFrame(REQUEST_CONNECTPARAMS, [](TRemoteWriter& w) {
                          w.AddInt64(33000);
                          w.AddBool(true);
                          w.AddText("PC3");
                          w.AddInt32(1);
                        }),
                        2000) == TFrameIo::Ok &&
        ReceiveRemoteFrame(next.Socket, in, 3000) == TFrameIo::Ok) {
      next.Reply.Load(std::move(in), false);
      if (next.Reply.Code() == 0) code = next.Login("ann", "secret");
    }
    // Waits only after a failed try, so a success ends the loop at once.
    if (code != 0) platform::os::SleepMilliseconds(50);
  }
  EXPECT_EQ(code, 0);
}

// A connect or reconnect announcing a version no client ever spoke is
// refused and ends the link, even for a session that may be resumed.
TEST(RemoteServer, ProtocolVersionsBeforeTheOldestAreRefused) {
  TServerFixture fx;
  int32_t id = 0;
  {
    TRawClient c(fx.Port());
    // The scope ends the link without a logout, leaving a session that may be resumed.
    id = c.Connect("PC1");
    ASSERT_EQ(c.Login("ann", "secret"), 0);
  }
  // Covers negative, zero, and the version just below the oldest accepted one.
  for (const int64_t version : {int64_t{-1}, int64_t{0}, kRemoteOldestVersion - 1}) {
    SCOPED_TRACE(version);
    TRawClient connect(fx.Port());
    EXPECT_EQ(connect.Call(MakeFrame(REQUEST_CONNECTPARAMS, [&](TRemoteWriter& w) {
                w.AddInt64(version);
                w.AddBool(true);
                w.AddText("PC2");
                w.AddInt32(1);
              })),
              OSTREL_REMOTEVERSION);
    EXPECT_TRUE(connect.HungUp());
    TRawClient resume(fx.Port());
    // A reconnect is refused at the same version, so a known session id gives no way around the
    // check.
    EXPECT_EQ(resume.Reconnect(id, "PC1", version), OSTREL_REMOTEVERSION);
    EXPECT_TRUE(resume.HungUp());
  }
  TRawClient resume(fx.Port());
  // The refused attempts must not have dropped the session, which still resumes at the oldest
  // version.
  EXPECT_EQ(resume.Reconnect(id, "PC1", kRemoteOldestVersion), 0) << "the session was left alone";
}

// A name longer than any name may be, in any request that names a
// database, table or index, is answered as SQL answers it (no such thing),
// and the link serves on.
TEST(RemoteServer, OverlongNamesAreAnsweredInEveryRequest) {
  TServerFixture fx;
  TRawClient c(fx.Port());
  c.Connect();
  ASSERT_EQ(c.Login("ann", "secret"), 0);
  // Sent whole: AddText would cut it as a client does.
  const std::string longName(300, 'n');
  // AddItem sends all 300 bytes as one item, past the 255-character limit.
  const auto addLong = [&](TRemoteWriter& w) { w.AddItem(longName.data(), longName.size()); };
  ASSERT_EQ(c.Call(MakeFrame(REQUEST_OPENDATADIR, [](TRemoteWriter& w) { w.AddText("Mavrel"); })), 0);
  const int32_t dir = c.Reply.ReadInt32();
  ASSERT_EQ(c.Call(MakeFrame(REQUEST_CREATECURSOR, [&](TRemoteWriter& w) { w.AddInt32(dir); })), 0);
  const int32_t cursor = c.Reply.ReadInt32();
  // The position items shared by the two index requests: the cursor, an empty item and two flags.
  const auto position = [&](TRemoteWriter& w) {
    w.AddInt32(cursor);
    w.AddItem(nullptr, 0);
    w.AddBool(true);
    w.AddBool(false);
  };
  const struct {
    const char* what;
    std::vector<uint8_t> frame;
    int code;
  } cases[] = {
      {"open a database", MakeFrame(REQUEST_OPENDATADIR, [&](TRemoteWriter& w) { addLong(w); }),
       OSTREL_REMOTENODB},
      {"table exists", MakeFrame(REQUEST_TABLEEXISTS, [&](TRemoteWriter& w) {
         w.AddInt32(dir);
         addLong(w);
         w.AddBool(false);
       }),
       OSTREL_OSENOENT},
      {"open a cursor", MakeFrame(REQUEST_OPENCURSOR, [&](TRemoteWriter& w) {
         w.AddInt32(cursor);
         addLong(w);
         w.AddBool(false);
         w.AddBool(false);
         w.AddBool(false);
       }),
       OSTREL_OSENOENT},
      {"data header", MakeFrame(REQUEST_GETDATAHEADER, [&](TRemoteWriter& w) {
         w.AddInt32(cursor);
         addLong(w);
         w.AddBool(false);
         w.AddBool(true);
       }),
       OSTREL_OSENOENT},
      {"delete a table", MakeFrame(REQUEST_DELETETABLE, [&](TRemoteWriter& w) {
         w.AddInt32(cursor);
         addLong(w);
         w.AddBool(false);
       }),
       OSTREL_OSENOENT},
      {"rename to a long name", MakeFrame(REQUEST_RENAMETABLE, [&](TRemoteWriter& w) {
         w.AddInt32(cursor);
         w.AddText("T");
         w.AddBool(false);
         addLong(w);
       }),
       OSTREL_OSENOENT},
      {"choose an index", MakeFrame(REQUEST_SETINDEXNAME, [&](TRemoteWriter& w) {
         position(w);
         addLong(w);
       }),
       OSTREL_INVALIDINDEXNAME},
      {"delete an index", MakeFrame(REQUEST_DELETEINDEX, [&](TRemoteWriter& w) {
         position(w);
         addLong(w);
         w.AddBool(false);
       }),
       OSTREL_INVALIDINDEXNAME},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(c.Call(t.frame), t.code) << t.what;
    // Every case must give the same reason text, whatever its code.
    EXPECT_EQ(c.ReplyText(), "the name is longer than 255 characters") << t.what;
  }
  EXPECT_EQ(c.Call(MakeFrame(REQUEST_TABLEEXISTS, [&](TRemoteWriter& w) {
              w.AddInt32(dir);
              w.AddText("Names");
              w.AddBool(false);
            })),
            0)
      << "the link serves on";
}

TEST(RemoteServer, ReconnectOnlyFromTheSameClientWithinTheGrace) {
  // A grace of 400 ms, short enough for the session to lapse within the test.
  TServerFixture fx(400);
  int32_t id = 0;
  {
    TRawClient c(fx.Port());
    id = c.Connect("PC1");
    ASSERT_EQ(c.Login("ann", "secret"), 0);
  }
  TRawClient other(fx.Port());
  EXPECT_EQ(other.Reconnect(id, "PC9"), OSTREL_REMOTEINVLOGIN) << "another identity";
  TRawClient wrong(fx.Port());
  // id ^ 1 flips the lowest bit, giving an id that differs from the real session's.
  EXPECT_EQ(wrong.Reconnect(id ^ 1, "PC1"), OSTREL_REMOTESESSIONEXPIRED) << "an unknown id";
  {
    TRawClient same(fx.Port());
    ASSERT_EQ(same.Reconnect(id, "PC1"), 0);
    // A second resume while the first link is still open drops the old link.
    TRawClient again(fx.Port());
    EXPECT_EQ(again.Reconnect(id, "PC1"), 0);
    EXPECT_TRUE(same.HungUp());
  }
  // Two resumes of one session still leave one session.
  EXPECT_EQ(fx.Server->SessionCount(), 1u);
  // After the grace the session is gone and cannot be resumed.
  for (int i = 0; i < 40 && fx.Server->SessionCount() > 0; ++i) platform::os::SleepMilliseconds(50);
  EXPECT_EQ(fx.Server->SessionCount(), 0u) << "a vanished client's session is freed";
  TRawClient late(fx.Port());
  EXPECT_EQ(late.Reconnect(id, "PC1"), OSTREL_REMOTESESSIONEXPIRED);
}

}  // namespace
}  // namespace ostrel::test
