// The table component over an ostrel-server on the loopback against the same
// component on the folder itself: a scan from First to Eof of a table of
// 100,000 records of about 100 bytes (an integer primary key, a 24-character
// name, a 50-character payload) reading its three fields, record by record
// and with a block read of 100 records (what a grid's buffers ask) and of
// 400 records (replies of about 72 KB), 10,000 appends through Append/Post,
// and 10,000 Locate calls on the primary key in a fixed pseudo-random order.
// Each is printed in microseconds per record (per append, per lookup) both
// ways with the ratio remote / local. A raw echo of one small frame over the
// loopback (a thread that sends every frame back) is the unit for the
// lookups: a lookup costs at least one round trip, so the figure to watch is
// the remote lookup in echoes.
//
// The same measures run over a second session in the Internet mode (every
// frame compressed), printed beside the LAN mode with the ratio Internet /
// LAN (target <= 1.5). Every figure runs in rounds that alternate between
// the local, LAN and Internet modes, each mode first in turn
// (OSTREL_BENCH_ROUNDS=n, default 5), and is printed as min / median of its
// rounds.
//
// The server runs in this process on its own threads, over the same folder;
// both sides use the engine's default settings.
//
// Under callgrind each measured figure is dumped on its own ("local scan",
// "Internet lookup", ...), client and server threads together, so the
// instructions of one operation can be set side by side:
//   OSTREL_BENCH_ROUNDS=1 valgrind --tool=callgrind bench_remote_vs_local 5000
//
//   bench_remote_vs_local [records]   (default 100000)
#include <stdlib.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/AlternatingRounds.h"
#include "db/components/ComponentHandlers.h"
#include "db/components/OstrelDatabase.h"
#include "db/components/OstrelSession.h"
#include "db/components/OstrelSessionList.h"
#include "db/components/OstrelTable.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/engine/wire/RemoteFrame.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "platform/data/Component.h"
#include "platform/data/Fields.h"
#include "platform/os/TcpSocket.h"
#include "server/RemoteServer.h"
#include "server/UsersFile.h"

namespace {

using namespace ostrel;
using platform::os::TIoStatus;
using platform::os::TTcpListener;
using platform::os::TTcpSocket;

constexpr int kAppends = 10000;
constexpr int kLookups = 10000;
constexpr int kEchoes = 10000;
constexpr int kBlockRecords = 100;
constexpr int kLargeBlockRecords = 400;
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-password";

using namespace ostrel::bench;

double Seconds(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds, and under callgrind the instructions of `body` alone in a dump
// named `label`.
double Measured(const std::string& label, const std::function<void()>& body) {
#ifdef CALLGRIND_DUMP_STATS_AT
  CALLGRIND_ZERO_STATS;
  const double seconds = Seconds(body);
  CALLGRIND_DUMP_STATS_AT(label.c_str());
  return seconds;
#else
  (void)label;
  return Seconds(body);
#endif
}

// The mode's name in the callgrind dumps.
std::string ModeOf(const std::string& session) {
  return session.empty() ? "local" : session == "Remote" ? "LAN" : session;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_remote_vs_local: %s\n", what.c_str());
  std::exit(1);
}

std::string NameOf(int id) {
  char text[32];
  std::snprintf(text, sizeof text, "Name%08d", id);
  return text;
}

std::string PayloadOf(int id) {
  char text[64];
  std::snprintf(text, sizeof text, "payload of record %d, some more text to fill", id);
  return text;
}

// Microseconds per round trip of one small frame to a thread that sends each
// frame straight back.
double EchoMicroseconds() {
  TTcpListener listener;
  if (!listener.Listen("127.0.0.1", 0)) Fail("cannot listen for the echo");
  std::thread echo([&] {
    TTcpSocket peer;
    if (listener.Accept(peer, 10'000) != TIoStatus::Ok) return;
    std::vector<uint8_t> frame;
    while (ReceiveRemoteFrame(peer, frame, 10'000) == TFrameIo::Ok) {
      if (SendRemoteFrame(peer, frame, 10'000) != TFrameIo::Ok) return;
    }
  });
  TTcpSocket client;
  if (client.Connect("127.0.0.1", listener.Port(), 10'000) != TIoStatus::Ok) Fail("cannot reach the echo");
  TRemoteWriter writer;
  writer.Begin(REQUEST_GETCURRECORD);
  writer.AddInt32(1);
  const std::vector<uint8_t> request = writer.Finish(false);
  std::vector<uint8_t> reply;
  const double seconds = Seconds([&] {
    for (int i = 0; i < kEchoes; ++i) {
      if (SendRemoteFrame(client, request, 10'000) != TFrameIo::Ok ||
          ReceiveRemoteFrame(client, reply, 10'000) != TFrameIo::Ok) {
        Fail("echo lost");
      }
    }
  });
  client.Close();
  echo.join();
  return seconds * 1e6 / kEchoes;
}

// The three fields; the primary index on ID.
void DefineTable(TOstrelTable& t) {
  t.FieldDefs().Add("ID", platform::data::ftInteger, 0, true);
  t.FieldDefs().Add("Name", platform::data::ftString, 24);
  t.FieldDefs().Add("Payload", platform::data::ftString, 50);
  t.IndexDefs().Add("", "ID",
                    platform::data::TIndexOptions{platform::data::ixPrimary, platform::data::ixUnique});
}

void AppendRow(TOstrelTable& t, int id) {
  t.Append();
  t.FieldByName("ID")->SetAsInteger(id);
  t.FieldByName("Name")->SetAsString(NameOf(id));
  t.FieldByName("Payload")->SetAsString(PayloadOf(id));
  t.Post();
}

struct TFigures {
  double scan = 0;       // microseconds per record
  double blockScan = 0;  // the same with a block read
  double largeBlockScan = 0;
  double append = 0;     // per append
  double lookup = 0;     // per Locate
};

// The scans and the lookups on the table "Bench" of the database `database`
// of session `session`.
TFigures MeasureReads(platform::data::TComponent& owner, const std::string& session,
                      const std::string& database, int records) {
  TFigures f;
  auto* table = new TOstrelTable(&owner);
  table->SetSessionName(session);
  table->SetDatabaseName(database);
  table->SetTableName("Bench");
  table->Open();
  platform::data::TField* id = table->FieldByName("ID");
  platform::data::TField* name = table->FieldByName("Name");
  platform::data::TField* payload = table->FieldByName("Payload");
  int64_t sum = 0;
  size_t bytes = 0;
  const auto scan = [&](int block) {
    int seen = 0;
    const double seconds = Measured(ModeOf(session) + " scan " + std::to_string(block), [&] {
      table->First();
      if (block > 0) table->SetBlockReadSize(block);
      while (!table->Eof()) {
        sum += id->AsInteger();
        bytes += name->AsString().size() + payload->AsString().size();
        ++seen;
        table->Next();
      }
      if (block > 0) table->SetBlockReadSize(0);
    });
    if (seen != records) Fail("the scan saw " + std::to_string(seen) + " records");
    return seconds * 1e6 / records;
  };
  f.scan = scan(0);
  f.blockScan = scan(kBlockRecords);
  f.largeBlockScan = scan(kLargeBlockRecords);
  uint32_t state = 12345;
  int found = 0;
  f.lookup = Measured(ModeOf(session) + " lookup", [&] {
               for (int i = 0; i < kLookups; ++i) {
                 state = state * 1103515245u + 12345u;
                 const int key = 1 + static_cast<int>((state >> 8) % static_cast<uint32_t>(records));
                 if (table->Locate("ID", key, {}) && id->AsInteger() == key) ++found;
               }
             }) *
             1e6 / kLookups;
  if (found != kLookups) Fail("only " + std::to_string(found) + " lookups found their record");
  table->Close();
  if (sum == 0 || bytes == 0) Fail("nothing read");
  return f;
}

// Microseconds per append of kAppends records to the table `adds`, their
// keys from `firstId` on.
double MeasureAppends(platform::data::TComponent& owner, const std::string& session,
                      const std::string& database, const std::string& adds, int firstId) {
  auto* target = new TOstrelTable(&owner);
  target->SetSessionName(session);
  target->SetDatabaseName(database);
  target->SetTableName(adds);
  target->Open();
  const int before = target->RecordCount();
  const double append = Measured(ModeOf(session) + " append", [&] {
                          for (int i = firstId; i < firstId + kAppends; ++i) AppendRow(*target, i);
                        }) *
                        1e6 / kAppends;
  if (target->RecordCount() != before + kAppends) Fail("appends lost");
  target->Close();
  return append;
}

// The requests that `action` sends, by name, counted through the session's
// trace (untimed: tracing costs time of its own).
std::vector<std::string> TracedRequests(TOstrelSession& session, const std::function<void()>& action) {
  std::vector<std::string> sent;
  session.OnRemoteTrace = [&sent](TOstrelSession*, const std::string& line) {
    const std::string prefix = "Send request - Code: ";
    if (line.rfind(prefix, 0) != 0) return;
    const size_t end = line.find(' ', prefix.size());
    std::string name = line.substr(prefix.size(), end - prefix.size());
    if (name.rfind("REQUEST_", 0) == 0) name.erase(0, 8);
    sent.push_back(name);
  };
  session.SetRemoteTrace(true);
  action();
  session.SetRemoteTrace(false);
  session.OnRemoteTrace = nullptr;
  return sent;
}

// The requests of one Locate and of one append, each after one of its kind
// (the table open and positioned).
struct TRequestsPer {
  std::vector<std::string> lookup, append;
};

TRequestsPer RequestsPerOperation(platform::data::TComponent& owner, TOstrelSession& session, int records) {
  TRequestsPer out;
  auto* table = new TOstrelTable(&owner);
  table->SetSessionName("Remote");
  table->SetDatabaseName("Served");
  table->SetTableName("Bench");
  table->Open();
  if (!table->Locate("ID", 1, {})) Fail("the first traced lookup failed");
  const int key = records / 2 + 1;
  bool found = false;
  out.lookup = TracedRequests(session, [&] {
    found = table->Locate("ID", key, {}) && table->FieldByName("ID")->AsInteger() == key;
  });
  table->Close();
  if (!found) Fail("the traced lookup failed");

  auto* target = new TOstrelTable(&owner);
  target->SetSessionName("Remote");
  target->SetDatabaseName("Served");
  target->SetTableName("AddsRemote");
  target->Open();
  // Keys below those of the measured appends (1 on).
  AppendRow(*target, 0);
  out.append = TracedRequests(session, [&] { AppendRow(*target, -1); });
  target->Close();
  return out;
}

void PrintRequests(const char* what, const std::vector<std::string>& sent) {
  std::printf("%-22s %10zu  ", what, sent.size());
  for (const std::string& code : sent) std::printf(" %s", code.c_str());
  std::printf("\n");
}

void Print(const char* what, const std::vector<TFigures>& base, const std::vector<TFigures>& other,
           double TFigures::*figure) {
  const auto get = [figure](const TFigures& f) { return f.*figure; };
  PrintComparison(what, SpreadOf(other, get), SpreadOf(base, get), "us", 0, 2);
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (records <= 0) Fail("usage: bench_remote_vs_local [records]");
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-remote-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Fail("no temporary folder");
  const std::filesystem::path root = pattern;
  const std::filesystem::path data = root / "data";
  std::filesystem::create_directories(data);

  SetPasswordDialogHandler({});
  StartComponentLayer();
  auto owner = std::make_unique<platform::data::TComponent>();

  // The tables, made and filled on the folder itself.
  for (const char* name : {"Bench", "AddsLocal", "AddsRemote", "AddsInternet"}) {
    auto* t = new TOstrelTable(owner.get());
    t->SetDatabaseName(data.string());
    t->SetTableName(name);
    DefineTable(*t);
    t->CreateTableFromDefs();
  }
  {
    auto* t = new TOstrelTable(owner.get());
    t->SetDatabaseName(data.string());
    t->SetTableName("Bench");
    t->SetExclusive(true);
    t->Open();
    for (int i = 1; i <= records; ++i) AppendRow(*t, i);
    t->Close();
  }

  std::string error;
  const std::string users = (root / "users").string();
  if (!server::TUsersFile::AddUser(users, kUser, kPassword, error)) Fail(error);
  server::TUsersFile usersFile;
  if (!usersFile.Load(users, error)) Fail(error);
  server::TServerConfig config;
  config.ListenAddress = "127.0.0.1";
  config.Port = 0;
  config.Databases["Bench"] = data.string();
  server::TRemoteServer server(std::move(config), std::move(usersFile));
  if (!server.Start(error)) Fail(error);

  auto* session = new TOstrelSession(owner.get());
  session->SetSessionName("Remote");
  session->SetSessionType(stRemote);
  session->SetRemoteAddress("127.0.0.1");
  session->SetRemotePort(server.Port());
  session->SetRemoteUser(kUser);
  session->SetRemotePassword(kPassword);
  session->SetActive(true);
  auto* database = new TOstrelDatabase(owner.get());
  database->SetSessionName("Remote");
  database->SetDatabaseName("Served");
  database->SetDirectory("");
  database->SetRemoteDatabase("Bench");
  database->Open();

  auto* internet = new TOstrelSession(owner.get());
  internet->SetSessionName("Internet");
  internet->SetSessionType(stRemote);
  internet->SetRemoteType(rtInternet);
  internet->SetRemoteAddress("127.0.0.1");
  internet->SetRemotePort(server.Port());
  internet->SetRemoteUser(kUser);
  internet->SetRemotePassword(kPassword);
  internet->SetActive(true);
  auto* internetDatabase = new TOstrelDatabase(owner.get());
  internetDatabase->SetSessionName("Internet");
  internetDatabase->SetDatabaseName("ServedNet");
  internetDatabase->SetDirectory("");
  internetDatabase->SetRemoteDatabase("Bench");
  internetDatabase->Open();

  const double echo = EchoMicroseconds();
  const int rounds = RoundCount(5);
  std::vector<TFigures> local, remote, net;
  const auto mode = [&](std::vector<TFigures>& figures, const std::string& sessionName,
                        const std::string& databaseName, const std::string& adds) {
    return [&figures, &owner, sessionName, databaseName, adds, records] {
      TFigures f = MeasureReads(*owner, sessionName, databaseName, records);
      f.append = MeasureAppends(*owner, sessionName, databaseName, adds,
                                1 + static_cast<int>(figures.size()) * kAppends);
      figures.push_back(f);
    };
  };
  Alternate(rounds, {mode(local, "", data.string(), "AddsLocal"), mode(remote, "Remote", "Served", "AddsRemote"),
                     mode(net, "Internet", "ServedNet", "AddsInternet")});
  const TRequestsPer per = RequestsPerOperation(*owner, *session, records);

  std::printf("%d records, %d appends, %d lookups; microseconds per operation\n", records, kAppends,
              kLookups);
  PrintComparisonHeader("remote (LAN mode) against local", "remote", "local", rounds);
  Print("scan (per record)", local, remote, &TFigures::scan);
  Print("scan, block read", local, remote, &TFigures::blockScan);
  Print("scan, block of 400", local, remote, &TFigures::largeBlockScan);
  Print("append", local, remote, &TFigures::append);
  Print("lookup (Locate)", local, remote, &TFigures::lookup);
  const TSpread remoteLookup = SpreadOf(remote, [](const TFigures& f) { return f.lookup; });
  std::printf("raw loopback echo      %10.2f\n", echo);
  std::printf("remote lookup / echo   %10.2f / %.2f  (min / median; target <= 2)\n", remoteLookup.min / echo,
              remoteLookup.median / echo);
  PrintRequests("requests per lookup", per.lookup);
  PrintRequests("requests per append", per.append);
  std::printf("targets: scan and append ratios <= 3\n\n");
  PrintComparisonHeader("Internet mode against LAN mode", "Internet", "LAN", rounds);
  Print("scan (per record)", remote, net, &TFigures::scan);
  Print("scan, block read", remote, net, &TFigures::blockScan);
  Print("scan, block of 400", remote, net, &TFigures::largeBlockScan);
  Print("append", remote, net, &TFigures::append);
  Print("lookup (Locate)", remote, net, &TFigures::lookup);
  std::printf("target: Internet / LAN <= 1.5\n");

  internetDatabase->Close();
  internet->SetActive(false);
  database->Close();
  session->SetActive(false);
  owner.reset();
  StopComponentLayer();
  server.Stop();
  StopEngine();
  std::filesystem::remove_all(root);
  return 0;
}
