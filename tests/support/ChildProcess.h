// A forked second process for the tests that need another workstation: it has
// its own file descriptions, so its byte-range locks and caches are apart from
// the parent's, as on a second machine sharing the data folder.
//
// Fork before the parent opens the files the child will use, so that the
// child opens its own. Parent and child talk through one-byte messages; the
// child's body returns its exit code (0 for success; its own small numbers
// say which check failed). An exception escaping the body exits with 98.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace mavrel::test {

class TChildProcess {
 public:
  explicit TChildProcess(const std::function<int(TChildProcess&)>& body) {
    int down[2];
    int up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      in_ = down[0];
      out_ = up[1];
      int result = 99;
      try {
        result = body(*this);
      } catch (...) {
        result = 98;
      }
      ::_exit(result);
    }
    ::close(down[0]);
    ::close(up[1]);
    in_ = up[0];
    out_ = down[1];
    if (pid_ < 0) ADD_FAILURE() << "fork";
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  // Closes the parent's end first, so a child blocked in Receive() ends.
  ~TChildProcess() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    if (pid_ > 0 && !waited_) Wait();
    if (in_ >= 0) ::close(in_);
  }

  // One byte to the other side; false when it is gone.
  bool Send(char c) { return out_ >= 0 && ::write(out_, &c, 1) == 1; }
  // The other side's next byte; '\0' when it is gone.
  char Receive() {
    char c = 0;
    return Receive(c) ? c : '\0';
  }
  // The same for messages in which '\0' is a value: false when it is gone.
  bool Receive(char& c) { return ::read(in_, &c, 1) == 1; }
  // Parent side: the child's exit code, -1 when a signal ended it.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Parent side: ends the child at once (as a crash or a pulled cable would).
  void Kill(int signal = SIGKILL) { ::kill(pid_, signal); }
  pid_t Pid() const { return pid_; }
  // This side's ends of the pipes (a child that starts another program
  // hands them on).
  int InFd() const { return in_; }
  int OutFd() const { return out_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool waited_ = false;
};

// Runs `body` in a forked child and returns its exit code.
inline int RunInChild(const std::function<int()>& body) {
  TChildProcess child([&](TChildProcess&) { return body(); });
  return child.Wait();
}

}  // namespace mavrel::test
