// mavrel-initdata as a person runs it: the refusals leave no data folder and
// exit 1; a good run seeds the grades, levels and first user in scrambled
// tables, and --demo adds samples.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/data/Field.h"
#include "tests/app/schema/SchemaFixture.h"

namespace mavrel::test {
namespace {

namespace fs = std::filesystem;

// Runs the tool with stdin from /dev/null (no terminal) and the password
// variable set unless `password` is null; answers its exit status.
int RunInitData(const std::vector<std::string>& args, const char* password) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (password != nullptr)
      ::setenv("MAVREL_INIT_PASSWORD", password, 1);
    else
      ::unsetenv("MAVREL_INIT_PASSWORD");
    ::unsetenv("MAVREL_HOME");
    std::vector<char*> argv{const_cast<char*>(MAVREL_INITDATA)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Count(ostrel::TOstrelTable& t) {
  int n = 0;
  for (t.First(); !t.Eof(); t.Next()) ++n;
  return n;
}

class InitDataTest : public TProgramFolderTest {
 protected:
  bool NoDataLeft() const {
    for (const auto& e : fs::directory_iterator(folder_))
      if (e.path().filename().string().find("Data") != std::string::npos) return false;
    return true;
  }
};

TEST_F(InitDataTest, RefusalsExitOneAndLeaveNoDataFolder) {
  struct TCase {
    const char* name;
    const char* password;
    std::function<void(const std::string& folder)> prepare;
  };
  const std::vector<TCase> cases = {
      {"empty password", "", {}},
      {"eleven characters", "abcdefghijk", {}},
      {"no terminal, no variable", nullptr, {}},
      // The files cannot be copied: a plain file stands where the Letters folder goes.
      {"failing write", "secret", [](const std::string& f) { std::ofstream(f + "/Letters") << "x"; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    if (c.prepare) c.prepare(folder_);
    EXPECT_EQ(RunInitData({folder_}, c.password), 1);
    EXPECT_TRUE(NoDataLeft());
  }

  // An existing folder (any letter case) is never touched.
  fs::remove_all(folder_);
  fs::create_directories(folder_ + "/data");
  std::ofstream(folder_ + "/data/Names.DAT") << "mine";
  EXPECT_EQ(RunInitData({folder_}, "secret"), 1);
  EXPECT_FALSE(fs::exists(folder_ + "/Data"));
  std::ifstream kept(folder_ + "/data/Names.DAT");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "mine");
}

TEST_F(InitDataTest, SeedsScrambledTablesAndTheFirstUser) {
  ASSERT_EQ(RunInitData({"--demo", folder_}, "pw"), 0);
  EXPECT_TRUE(fs::exists(folder_ + "/Data/ToDo.Txt"));
  EXPECT_TRUE(fs::exists(folder_ + "/Letters/SendSpec.Txt"));
  EXPECT_TRUE(fs::exists(folder_ + "/Logo.JPG"));  // every letterhead reads it
  EXPECT_TRUE(fs::is_directory(folder_ + "/Forms"));
  EXPECT_TRUE(fs::is_directory(folder_ + "/Images"));

  ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
  ostrel::TOstrelTable names;
  names.SetDatabaseName(Data());
  names.SetTableName("Names");
  EXPECT_ANY_THROW(names.Open()) << "scrambled without the table password";
  session.AddTablePassword(schema::kDefaultTablePassword);
  names.Open();
  EXPECT_EQ(Count(names), 7);
  names.First();
  EXPECT_EQ(names.FieldByName("Ref")->AsInteger(), 1);
  EXPECT_EQ(names.FieldByName("ID")->AsString(), "admin");
  EXPECT_EQ(names.FieldByName("Password")->AsString(), "pw");
  EXPECT_EQ(names.FieldByName("Grade")->AsInteger(), 1);
  EXPECT_EQ(names.FieldByName("Level")->AsInteger(), 1);
  // The demonstration users sign in with the password typed for the first
  // user; the contacts without an ID have none.
  for (names.Next(); !names.Eof(); names.Next())
    EXPECT_EQ(names.FieldByName("Password")->AsString(), names.FieldByName("ID")->AsString().empty() ? "" : "pw")
        << names.FieldByName("Surname")->AsString();
  names.Close();

  // Every sample document has a body its pane shows: rich text, plain for OTP.
  for (const char* table : {"QM", "Proc", "WI", "QP", "Forms", "OTP"}) {
    ostrel::TOstrelTable t;
    t.SetDatabaseName(Data());
    t.SetTableName(table);
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
      const std::string body = t.FieldByName("Doc")->AsString();
      EXPECT_NE(body.find(t.FieldByName("Title")->AsString()), std::string::npos) << table << ": " << body;
      EXPECT_EQ(body.rfind("{\\rtf1", 0) == 0, std::string(table) != "OTP") << table;
    }
    t.Close();
  }

  for (const auto& [table, rows] : std::vector<std::pair<std::string, int>>{
           {"Grade", 6}, {"Level", 4}, {"Diary", 5}, {"QM", 2}, {"Forms", 2}, {"CI", 1}, {"MR", 1}, {"Pres", 0}}) {
    ostrel::TOstrelTable t;
    t.SetDatabaseName(Data());
    t.SetTableName(table);
    t.Open();
    EXPECT_EQ(Count(t), rows) << table;
    t.Close();
  }
}

TEST_F(InitDataTest, PlainTablesOpenWithoutPassword) {
  ASSERT_EQ(RunInitData({"--plain", "--user", "boss", folder_}, "pw"), 0);
  ostrel::TOstrelTable names;
  names.SetDatabaseName(Data());
  names.SetTableName("Names");
  names.Open();
  EXPECT_EQ(Count(names), 1) << "no samples without --demo";
  EXPECT_EQ(names.FieldByName("ID")->AsString(), "boss");
  names.Close();
}

}  // namespace
}  // namespace mavrel::test
