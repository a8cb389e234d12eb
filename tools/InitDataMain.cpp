// mavrel-initdata: makes the data folder of a new Mavrel installation.
//
//   mavrel-initdata [--demo] [--plain] [--user ID] [--files DIR] [FOLDER]
//
// FOLDER is the program folder (default: $MAVREL_HOME). The first user's
// password is typed twice without echo, or taken from MAVREL_INIT_PASSWORD
// for scripted set-ups. Exit status 0 when the folder was made, 1 when
// anything was refused or failed (nothing is left behind then), 2 for a bad
// command line.
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "app/schema/DataFolder.h"
#include "db/components/OstrelSessionList.h"

namespace {

using mavrel::schema::TInitOptions;

int Usage() {
  std::cerr << "usage: mavrel-initdata [--demo] [--plain] [--user ID] [--files DIR] [FOLDER]\n"
               "  FOLDER   the program folder that receives Data/ (default: $MAVREL_HOME)\n"
               "  --demo   add sample contacts, diary days and documents; its users sign in with\n"
               "           the first user's password\n"
               "  --plain  store the tables unscrambled (no table password)\n"
               "  --user   the first user's sign-in ID (default: admin)\n"
               "  --files  the folder whose Letters/ and Logo.JPG are copied in (default: the built-in one)\n"
               "The first user's password is asked twice, or read from MAVREL_INIT_PASSWORD.\n";
  return 2;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The "TablePassword" of section "Detail" in the folder's settings file, so
// a folder set up with its own table password gets tables the program opens.
std::string TablePasswordSetting(const std::string& folder) {
  std::ifstream in(mavrel::schema::FindNoCase(folder, "mavrel.INI"));
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
    } else if (SameText(section, "Detail")) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos && SameText(Trim(line.substr(0, eq)), "TablePassword")) {
        std::string value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
      }
    }
  }
  return mavrel::schema::kDefaultTablePassword;
}

// One line from the terminal with echo off; false at end of input.
bool ReadHidden(const char* prompt, std::string& out) {
  std::cerr << prompt << std::flush;
  termios old{};
  const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (tty) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  std::cerr << "\n";
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return ok;
}

// The first user's password, or an empty string after saying why there is none.
bool AskPassword(const std::string& user, std::string& password) {
  if (const char* given = std::getenv("MAVREL_INIT_PASSWORD")) {
    password = given;
    return true;
  }
  if (!isatty(STDIN_FILENO)) {
    std::cerr << "mavrel-initdata: no terminal to ask the password on; set MAVREL_INIT_PASSWORD.\n";
    return false;
  }
  std::string again;
  const std::string prompt = "Password for the first user '" + user + "' (1 to 10 characters): ";
  if (!ReadHidden(prompt.c_str(), password) || !ReadHidden("Type it again: ", again)) {
    std::cerr << "mavrel-initdata: no password given.\n";
    return false;
  }
  if (password != again) {
    std::cerr << "mavrel-initdata: the two passwords differ.\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TInitOptions options;
  options.FilesFolder = MAVREL_FILES_DIR;
  bool plain = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--demo") {
      options.Demo = true;
    } else if (arg == "--plain") {
      plain = true;
    } else if ((arg == "--user" || arg == "--files") && i + 1 < argc) {
      (arg == "--user" ? options.UserID : options.FilesFolder) = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else if (!arg.empty() && arg[0] != '-' && options.ProgramFolder.empty()) {
      options.ProgramFolder = arg;
    } else {
      return Usage();
    }
  }
  if (options.ProgramFolder.empty()) {
    const char* home = std::getenv("MAVREL_HOME");
    if (home == nullptr || *home == '\0') return Usage();
    options.ProgramFolder = home;
  }
  options.TablePassword = plain ? std::string() : TablePasswordSetting(options.ProgramFolder);
  const std::string existing = mavrel::schema::FindNoCase(options.ProgramFolder, options.DataFolderName);
  if (access(existing.c_str(), F_OK) == 0) {
    std::cerr << "mavrel-initdata: " << existing << " already exists; nothing was changed.\n";
    return 1;
  }

  if (!AskPassword(options.UserID, options.UserPassword)) return 1;
  try {
    ostrel::TComponentLayerScope components;
    mavrel::schema::InitDataFolder(options);
  } catch (const std::exception& e) {
    std::cerr << "mavrel-initdata: " << e.what() << "\n";
    return 1;
  }
  std::cout << "Made " << mavrel::schema::FindNoCase(options.ProgramFolder, options.DataFolderName)
            << (options.Demo ? " with sample data" : "") << "; sign in as '" << options.UserID << "'.\n";
  return 0;
}
