// SPDX-License-Identifier: GPL-2.0-or-later
// The dorun binary run as a user at a terminal runs it: its standard input, output and
// error on a pseudo-terminal (so that the program sees a terminal), the console lines
// typed into it as fast as it reads them, and everything it writes collected.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dorun::test {

struct TerminalRun {
  int status = -1;  ///< exit status; 124 past the time limit, 128 + n for signal n
  std::string out;  ///< what the program wrote, line ends as written ("\n")
};

/// Runs the binary in dir with `threads` OpenMP threads, types `console` into its terminal
/// and waits for its end, for at most limit_seconds. The terminal does not echo typed lines
/// unless `echo`: a terminal as a user has it, where the prompt edits the line. With
/// address_space > 0 the program runs under that address-space limit (bytes). `env` adds to
/// its environment (after OMP_NUM_THREADS, which it may replace).
inline TerminalRun run_on_terminal(
    const std::filesystem::path& dir, const std::string& console, int limit_seconds,
    int threads = 2, bool echo = false, double address_space = 0.0,
    const std::vector<std::pair<std::string, std::string>>& env = {}) {
  TerminalRun r;
  // The terminal is made without echo before the program starts: cleared after the fork, it
  // raced with the program's own reading of the terminal's mode at its start, which it puts
  // back after every line it reads (so typed-ahead lines were echoed into the output).
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    r.out = "openpty failed";
    return r;
  }
  termios mode{};
  if (!echo && tcgetattr(slave, &mode) == 0) {
    mode.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(slave, TCSANOW, &mode);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(master);
    close(slave);
    r.out = "fork failed";
    return r;
  }
  if (pid == 0) {
    close(master);
    if (login_tty(slave) != 0) _exit(127);
    const rlimit as{rlim_t(address_space), rlim_t(address_space)};
    if (address_space > 0.0 && setrlimit(RLIMIT_AS, &as) != 0) _exit(127);
    if (chdir(dir.c_str()) != 0 ||
        setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1) != 0)
      _exit(127);
    for (const auto& [name, value] : env)
      if (setenv(name.c_str(), value.c_str(), 1) != 0) _exit(127);
    execl(DORUN_BINARY, DORUN_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // Typing and reading go together: a terminal holds only a few kilobytes of typed
  // lines, and the program stops writing while its output is not read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  std::size_t typed = 0;
  bool timed_out = false;
  for (char buf[65536];;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, short(POLLIN | (typed < console.size() ? POLLOUT : 0)), 0};
    if (poll(&p, 1, int(left)) <= 0) continue;
    if ((p.revents & POLLOUT) != 0) {
      const ssize_t n = write(master, console.data() + typed, console.size() - typed);
      if (n > 0) typed += std::size_t(n);
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        r.out.append(buf, std::size_t(n));
      } else if (n == 0 || errno != EAGAIN) {
        break;  // the program has ended and closed the terminal
      }
    }
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  close(master);
  std::erase(r.out, '\r');  // the terminal turns every line end into CR LF
  r.status = timed_out         ? 124
             : WIFEXITED(ws)   ? WEXITSTATUS(ws)
             : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws)
                               : -1;
  return r;
}

}  // namespace dorun::test
