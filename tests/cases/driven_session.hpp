// SPDX-License-Identifier: GPL-2.0-or-later
// The dorun binary driven as a user drives it: its standard input on a pseudo-terminal or a
// pipe, typed to and read step by step, interrupted (Ctrl-C) at chosen moments.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace dorun::test {

// The binary in dir with its standard input on a terminal (at_terminal) or a pipe, and its
// output collected from a terminal or a pipe likewise; typed to and read step by step. The
// terminal echoes typed lines only with `echo` (the prompt then edits the line).
class Driven {
 public:
  using Clock = std::chrono::steady_clock;

  Driven(const std::filesystem::path& dir, bool at_terminal, bool echo = false) {
    int in_w = -1;
    if (at_terminal) {
      int slave = -1;
      termios mode{};
      if (openpty(&fd_, &slave, nullptr, nullptr, nullptr) != 0) return;
      if (!echo && tcgetattr(slave, &mode) == 0) {
        mode.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(slave, TCSANOW, &mode);
      }
      pid_ = fork();
      if (pid_ == 0) {
        ::close(fd_);
        if (login_tty(slave) != 0) _exit(127);
        exec_in(dir);
      }
      ::close(slave);
      in_ = fd_;
    } else {
      int to_child[2], from_child[2];
      if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
      pid_ = fork();
      if (pid_ == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        dup2(from_child[1], 2);
        for (int f : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(f);
        exec_in(dir);
      }
      ::close(to_child[0]);
      ::close(from_child[1]);
      in_w = to_child[1];
      fd_ = from_child[0];
      in_ = in_w;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Driven() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0 && in_ != fd_) ::close(in_);
    if (fd_ >= 0) ::close(fd_);
  }

  void type(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
      if (n > 0) done += std::size_t(n);
    }
  }
  // Reads until what has been read holds `what` after position `from`, or the time is up.
  bool wait_for(const std::string& what, std::size_t from = 0, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (out_.find(what, from) == std::string::npos) {
      if (Clock::now() > end || !read_some(200)) return false;
    }
    return true;
  }
  void interrupt() { kill(pid_, SIGINT); }
  // Reads to the end of the program; its exit status, or 128 + n when signal n ended it.
  int finish(int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end && read_some(200)) {
    }
    int ws = 0;
    while (waitpid(pid_, &ws, WNOHANG) == 0) {
      if (Clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &ws, 0);
        return status_ = 124;
      }
      usleep(10000);
    }
    return status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  bool exited_normally() const { return status_ >= 0 && status_ != 124; }
  const std::string& out() const { return out_; }

 private:
  [[noreturn]] static void exec_in(const std::filesystem::path& dir) {
    if (chdir(dir.c_str()) == 0 && setenv("OMP_NUM_THREADS", "2", 1) == 0)
      execl(DORUN_BINARY, DORUN_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  // False at the end of the output.
  bool read_some(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != '\r') out_ += buf[i];
      return true;
    }
    return n < 0 && errno == EAGAIN;
  }

  pid_t pid_ = -1;
  int fd_ = -1, in_ = -1;
  int status_ = -1;
  std::string out_;
};

}  // namespace dorun::test
