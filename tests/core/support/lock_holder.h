// Another process that holds the lock on a file or folder, as a second running
// instance of the program would while it writes there: util-linux's flock(1)
// takes the lock and keeps it while its child waits on a pipe. kill() ends it
// as a crash or `kill -9` would.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace pellum::testing {

class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& path) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // A group of its own, so that kill() ends the shell that inherits the lock too.
      ::setpgid(0, 0);
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execlp("flock", "flock", "--exclusive", "--nonblock", path.c_str(), "sh", "-c", "echo locked; exec cat >/dev/null",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    char mark[7] = {};
    std::size_t got = 0;
    while (got < 6) {
      const ssize_t n = ::read(from_child[0], mark + got, 6 - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(from_child[0]);
    locked_ = std::string(mark, got) == "locked";
    EXPECT_TRUE(locked_) << "flock(1) could not take the lock on " << path;
  }
  ~LockHolder() { kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  [[nodiscard]] bool locked() const { return locked_; }

  // Ends the holder at once and waits for it: the kernel drops its lock.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool locked_ = false;
};

}  // namespace pellum::testing
