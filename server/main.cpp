// ostrel-server: serves configured database folders to remote engine
// sessions, adds users to its users file and checks a running server.
//
//   ostrel-server [serve] [--listen ADDRESS] [--port N] [--users FILE]
//                 [--database NAME=FOLDER]... [--max-clients N]
//                 [--protocol-version N]
//   ostrel-server adduser [--users FILE] NAME
//   ostrel-server check [--address ADDRESS] [--port N] [--user NAME] DATABASE
//
// Passwords are typed without echo, or taken from OSTREL_SERVER_PASSWORD
// for scripted set-up; they are never printed or logged.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/cursor/EngineStartup.h"
#include "db/engine/wire/RemoteConnection.h"
#include "platform/os/Process.h"
#include "server/RemoteServer.h"
#include "server/ServerLog.h"
#include "server/UsersFile.h"

namespace {

using ostrel::server::TRemoteServer;
using ostrel::server::TServerConfig;
using ostrel::server::TUsersFile;

// A relative path, so it is resolved against the working directory the server or adduser runs in.
constexpr const char* kDefaultUsersFile = "ostrel-server.users";

// Written only by the signal handler (sig_atomic_t is the type a handler may write) and polled by
// Serve's loop every 100 ms.
volatile sig_atomic_t stopRequested = 0;

void OnSignal(int) {
  stopRequested = 1;
}

// Exit code 2 marks bad arguments; the commands return 1 for failures at run time.
int Usage() {
  std::cerr << "usage: ostrel-server [serve] [--listen ADDRESS] [--port N] [--users FILE]\n"
               "                     [--database NAME=FOLDER]... [--max-clients N]\n"
               "                     [--protocol-version N]\n"
               "       ostrel-server adduser [--users FILE] NAME\n"
               "       ostrel-server check [--address ADDRESS] [--port N] [--user NAME] DATABASE\n";
  return 2;
}

// The whole text must be a decimal number no greater than `max`: "65536" with max 65535, "12x",
// "-1", " 5" and "" all fail.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

// The password from OSTREL_SERVER_PASSWORD, else typed without echo.
std::string ReadPassword(const std::string& prompt) {
  // The environment variable wins even when set to an empty string; no prompt is shown in that
  // case.
  if (const char* env = std::getenv("OSTREL_SERVER_PASSWORD"); env != nullptr) return env;
  std::cerr << prompt << std::flush;
  termios old{};
  // tcgetattr fails when stdin is not a terminal; echo is then left alone and the line is read as
  // it comes.
  const bool tty = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  // The saved settings are put back straight after reading, so echo returns even when the read
  // hits end of input.
  if (tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
  // The typed line's own newline was not echoed (nor shown for piped input).
  std::cerr << "\n";
  return password;
}

void Wipe(std::string& secret) {
  // Overwritten before clear() so the password's bytes do not stay in the string's buffer.
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

int AddUser(const std::vector<std::string>& args) {
  std::string users = kDefaultUsersFile;
  std::string name;
  for (size_t i = 0; i < args.size(); ++i) {
    // --users may be given more than once (the last one counts); the first argument that is not an
    // option is the name, and any second one or an unknown option prints the usage.
    if (args[i] == "--users" && i + 1 < args.size()) {
      users = args[++i];
    } else if (name.empty() && args[i].rfind("--", 0) != 0) {
      name = args[i];
    } else {
      return Usage();
    }
  }
  if (name.empty()) return Usage();
  std::string password = ReadPassword("Password for " + name + ": ");
  std::string error;
  const bool ok = TUsersFile::AddUser(users, name, password, error);
  Wipe(password);
  if (!ok) {
    std::cerr << "ostrel-server: " << error << "\n";
    return 1;
  }
  std::cout << "user " << name << " added to " << users << "\n";
  return 0;
}

// Whether `address` is this computer's own (the only place where the
// passwords, which travel unencrypted, stay off the network).
bool IsLoopbackAddress(const std::string& address) {
  std::string a = address;
  for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return a == "localhost" || a.rfind("127.", 0) == 0 || a == "::1" || a == "[::1]";
}

int Check(const std::vector<std::string>& args) {
  std::string address = "127.0.0.1";
  unsigned long port = ostrel::kRemoteDefaultPort;
  std::string user;
  std::string database;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--address" && i + 1 < args.size()) {
      address = args[++i];
    } else if (args[i] == "--port" && i + 1 < args.size()) {
      // Port 0 is refused here, while serve accepts it.
      if (!ParseNumber(args[++i], 65535, port) || port == 0) return Usage();
    } else if (args[i] == "--user" && i + 1 < args.size()) {
      user = args[++i];
    } else if (database.empty() && args[i].rfind("--", 0) != 0) {
      database = args[i];
    } else {
      return Usage();
    }
  }
  if (database.empty()) return Usage();
  if (user.empty()) {
    const char* env = std::getenv("USER");
    // Without --user, the name comes from $USER, or is empty when that is unset.
    user = env != nullptr ? env : "";
  }
  try {
    // A full login followed by opening and closing the named database, so success means the server
    // accepted this user and serves that database name.
    ostrel::CreateDefaultSession();
    ostrel::TDataSession session;
    session.SetRemote(true);
    session.RemoteAddress = address;
    session.RemotePort = static_cast<uint16_t>(port);
    session.RemoteUser = user;
    std::string password = ReadPassword("Password for " + user + ": ");
    session.SetRemotePassword(password);
    Wipe(password);
    session.ConnectToServer();
    session.Login();
    session.SendSessionParams();
    ostrel::TDataDirectory* directory = session.OpenDataDir(database, "");
    session.CloseDataDir(directory);
    session.Logout();
    std::cout << "connected to " << database << " at " << address << ":" << port << "\n";
    // The unencrypted-password warning is printed only after a check succeeds.
    if (!IsLoopbackAddress(address)) {
      std::cerr << "ostrel-server: warning: passwords travel unencrypted to " << address
                << "; use the server only on a trusted network\n";
    }
    return 0;
  } catch (const ostrel::EOstrelEngineError& e) {
    std::cerr << "ostrel-server: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "ostrel-server: " << e.what() << "\n";
  }
  return 1;
}

int Serve(const std::vector<std::string>& args) {
  TServerConfig config;
  std::string users = kDefaultUsersFile;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    unsigned long number = 0;
    if (args[i] == "--listen" && hasValue) {
      config.ListenAddress = args[++i];
    } else if (args[i] == "--port" && hasValue) {
      if (!ParseNumber(args[++i], 65535, number)) return Usage();
      config.Port = static_cast<uint16_t>(number);
    } else if (args[i] == "--users" && hasValue) {
      users = args[++i];
    } else if (args[i] == "--max-clients" && hasValue) {
      // Between 1 and 4096 clients.
      if (!ParseNumber(args[++i], 4096, number) || number == 0) return Usage();
      config.MaxClients = number;
    } else if (args[i] == "--protocol-version" && hasValue) {
      // Serves clients in an older version's forms, as a server of that age.
      if (!ParseNumber(args[++i], static_cast<unsigned long>(ostrel::kRemoteClientVersion), number) ||
          number < static_cast<unsigned long>(ostrel::kRemoteOldestVersion)) {
        return Usage();
      }
      config.ProtocolVersion = static_cast<int64_t>(number);
    } else if (args[i] == "--database" && hasValue) {
      const std::string& pair = args[++i];
      const size_t eq = pair.find('=');
      // Split at the first '=': "main=/srv/db" gives name "main" and folder "/srv/db", while "=x",
      // "main" and "main=" are refused; the folder may itself hold '=', and a repeated name
      // replaces the earlier folder.
      if (eq == 0 || eq == std::string::npos || eq + 1 == pair.size()) return Usage();
      config.Databases[pair.substr(0, eq)] = pair.substr(eq + 1);
    } else {
      return Usage();
    }
  }
  TUsersFile usersFile;
  std::string error;
  // A users file that cannot be read stops the server before it listens.
  if (!usersFile.Load(users, error)) {
    std::cerr << "ostrel-server: " << error << " (add one with: ostrel-server adduser NAME)\n";
    return 1;
  }
  struct stat info {};
  // Any group or other permission bit triggers the warning; if stat fails, nothing is printed.
  if (::stat(users.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
    std::cerr << "ostrel-server: warning: " << users << " is readable by others; chmod 600 it\n";
  }
  // Unlike IsLoopbackAddress, only a "127." prefix or exactly "::1" counts here, so "localhost" or
  // "[::1]" also print the warning.
  if (config.ListenAddress.rfind("127.", 0) != 0 && config.ListenAddress != "::1") {
    std::cerr << "ostrel-server: warning: passwords travel unencrypted; listen beyond loopback only on a "
                 "trusted network\n";
  }
  config.Log = ostrel::server::WholeLineLog(STDERR_FILENO, "ostrel-server: ");
  // Every session holds its tables' files: take all the system allows.
  rlimit files{};
  // The soft limit is raised to the hard limit only when it is lower; a failing setrlimit is
  // ignored.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::signal(SIGINT, OnSignal);
  ::signal(SIGTERM, OnSignal);
  ::signal(SIGPIPE, SIG_IGN);
  // Config and users are moved into the server and not used in this function afterwards.
  TRemoteServer server(std::move(config), std::move(usersFile));
  if (!server.Start(error)) {
    std::cerr << "ostrel-server: " << error << "\n";
    return 1;
  }
  // std::endl flushes the line, so a script waiting for it sees the real port the server reports,
  // which need not be the --port text.
  std::cout << "listening on port " << server.Port() << std::endl;
  while (stopRequested == 0) platform::os::SleepMilliseconds(100);
  // Reached once SIGINT or SIGTERM has set the flag; a signal that arrived during Start ends the
  // loop at once.
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string command = "serve";
  // A first argument that does not start with "--" names the command; otherwise every argument
  // goes to serve, so "ostrel-server --port 9000" serves, and an unknown command prints the usage.
  if (!args.empty() && args[0].rfind("--", 0) != 0) {
    command = args[0];
    args.erase(args.begin());
  }
  if (command == "serve") return Serve(args);
  if (command == "adduser") return AddUser(args);
  if (command == "check") return Check(args);
  return Usage();
}
