// Deleting, renaming and emptying tables through the server: the server
// refuses what a local caller would be refused (a table open elsewhere, a
// name that leads out of the folder), and the calls that only a table's
// own files can answer are refused on a remote cursor rather than doing
// nothing.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "tests/db/engine/change/ChangeFixture.h"
#include "tests/server/RemoteTestSupport.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// A session of the server's database "Mavrel".
struct TRemoteClient {
  explicit TRemoteClient(uint16_t port) {
    SignInRemote(session, port);
    dir = session.OpenDataDir("Mavrel", "");
  }
  ~TRemoteClient() { session.Logout(); }
  TDataSession session;
  TDataDirectory* dir = nullptr;
};

bool TableFiles(const fs::path& folder, const std::string& name) {
  return fs::exists(folder / (name + ".DAT")) && fs::exists(folder / (name + ".IDX"));
}

TEST(RemoteTableMaintenance, DeleteAndRenameRefuseATableInUseOrANameLeadingOut) {
  TServerFixture fx;
  const fs::path data = fx.Data;
  TStation local(data.string());
  CreateFlushedTable(*local.dir, "Items", ItemsDefinition());
  fs::create_directory(fx.Folder.Path / "outside");
  fs::create_directory_symlink(fx.Folder.Path / "outside", data / "link");
  TRemoteClient a(fx.Port());
  TRemoteClient b(fx.Port());
  auto items = NewCursor(*a.dir, "Items", false);

  // Open in another session of the server, or at a workstation on the folder.
  for (TDataDirectory* holder : {b.dir, local.dir}) {
    SCOPED_TRACE(holder == b.dir ? "another client" : "a local workstation");
    auto open = OpenCursor(*holder, "Items", false);
    EXPECT_EQ(CodeOf([&] { items->DeleteTable(); }), OSTREL_OSEACCES);
    EXPECT_EQ(CodeOf([&] { items->RenameTable("Staff"); }), OSTREL_OSEACCES);
    EXPECT_TRUE(TableFiles(data, "Items"));
  }

  for (const char* outside : {"../Staff", "/tmp/Staff", "link/Staff"}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(CodeOf([&] { items->RenameTable(outside); }), OSTREL_OSEACCES);
    EXPECT_TRUE(TableFiles(data, "Items"));
  }
  EXPECT_TRUE(fs::is_empty(fx.Folder.Path / "outside"));

  items->RenameTable("Staff");
  EXPECT_FALSE(fs::exists(data / "Items.DAT"));
  EXPECT_TRUE(TableFiles(data, "Staff"));
  auto staff = NewCursor(*a.dir, "Staff", false);
  staff->DeleteTable();
  EXPECT_FALSE(fs::exists(data / "Staff.DAT"));
  EXPECT_FALSE(fs::exists(data / "Staff.IDX"));
  // A table that is not there: the server says so, nothing is made.
  EXPECT_NE(CodeOf([&] { staff->DeleteTable(); }), OSTREL_NONE);
}

TEST(RemoteTableMaintenance, CallsOnTheTablesOwnFilesAreRefusedOnARemoteCursor) {
  TServerFixture fx;
  TStation local(fx.Data.string());
  CreateFlushedTable(*local.dir, "Items", ItemsDefinition());
  const std::string before = FileBytes((fx.Data / "Items.DAT").string());
  TRemoteClient a(fx.Port());
  auto closed = NewCursor(*a.dir, "Items", true);
  auto open = NewCursor(*a.dir, "Items", true);
  const struct {
    const char* call;
    std::function<void()> run;
  } cases[] = {
      {"RenameToBackup", [&] { closed->RenameToBackup(); }},
      {"SortRecords",
       [&] {
         TSortResult result;
         open->SortRecords({}, result);
       }},
      {"UpdateTableInfo", [&] { open->UpdateTableInfo("", "changed", 99, 1, 2); }},
      {"BackupIndexFile", [&] { open->BackupIndexFile(); }},
      {"RestoreIndexFile", [&] { open->RestoreIndexFile(false, true); }},
  };
  open->OpenCursor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const TRaised raised = Raised(c.run);
    EXPECT_EQ(raised.code, OSTREL_REMOTEINVREQUEST);
    EXPECT_NE(raised.text.find(c.call), std::string::npos) << raised.text;
  }
  open->CloseCursor();
  EXPECT_EQ(FileBytes((fx.Data / "Items.DAT").string()), before);
  EXPECT_FALSE(fs::exists(fx.Data / "Items.DBK"));
  EXPECT_FALSE(fs::exists(fx.Data / "Items.IBK"));
}

bool AskedForAPassword(void* asked, TDataCursor&) {
  ++*static_cast<int*>(asked);
  return false;
}

TEST(RemoteTableMaintenance, DeleteAndRenameSendTheirItemsAndAnswerThePasswordQuestion) {
  std::vector<std::vector<uint8_t>> seen;
  std::vector<int> codes;
  TScriptedServer peer({[&](TTcpSocket& s) {
    TRemoteReader r;
    if (ServeScriptedSession(s, r, 33000, 7) != REQUEST_CREATECURSOR) return;
    TScriptedServer::Answer(s, 0, [](TRemoteWriter& w) { w.AddInt32(9); });
    for (int i = 0; i < 2; ++i) {
      codes.push_back(TScriptedServer::Read(s, &r));
      seen.push_back(RequestItems(r));
      if (i == 0) {
        // The table is encrypted: the server asks inside the call.
        TScriptedServer::Answer(s, OSTREL_REMOTECALLBACK, [](TRemoteWriter& w) { w.AddUInt16(0); });
        codes.push_back(TScriptedServer::Read(s, &r));
        seen.push_back(RequestItems(r));
      }
      TScriptedServer::Answer(s, 0);
    }
    TScriptedServer::Read(s);  // the cursor freed
    TScriptedServer::Answer(s, 0);
    TScriptedServer::Read(s);  // logout
  }});
  int asked = 0;
  {
    TDataSession session;
    SignInRemote(session, peer.Port(), 10'000);
    TDataDirectory* dir = session.OpenDataDir("Mavrel", "");
    {
      auto items = NewCursor(*dir, "Items", false);
      items->SetPasswordCallback(&asked, AskedForAPassword);
      items->DeleteTable();
      items->RenameTable("Staff");
    }
    session.Logout();
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(codes, (std::vector<int>{REQUEST_DELETETABLE, REQUEST_CALLBACKRESPONSE, REQUEST_RENAMETABLE}));
  ASSERT_EQ(seen.size(), 3u);
  // Handle, table name, in-memory flag; a rename's new name.
  const std::vector<uint8_t> named = {4, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0, 'I', 't', 'e', 'm', 's', 1, 0, 0, 0, 0};
  EXPECT_EQ(seen[0], named);
  EXPECT_EQ(seen[1], (std::vector<uint8_t>{1, 0, 0, 0, 0}));  // no password
  std::vector<uint8_t> renamed = named;
  const std::vector<uint8_t> newName = {5, 0, 0, 0, 'S', 't', 'a', 'f', 'f'};
  renamed.insert(renamed.end(), newName.begin(), newName.end());
  EXPECT_EQ(seen[2], renamed);
}

}  // namespace
}  // namespace ostrel::test
