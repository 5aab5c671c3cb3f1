// SPDX-License-Identifier: GPL-2.0-or-later
// The interrupt handler: it only stores (lock-free atomics, which a signal handler may)
// and writes with write(2); the commands and the command loop read the request at their
// own boundaries.
#include "app/interrupts.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dorun {
namespace {

constexpr long long kSecondNs = 1000000000LL;

std::atomic<std::atomic<bool>*> interrupt_target{nullptr};
std::atomic<long long> last_interrupt_ns{-1};
std::atomic<bool> last_was_waiting{false};
std::atomic<bool> console_waiting{false};
std::atomic<bool> line_interrupt{false};
std::atomic<const char*> pending_note{nullptr};
std::atomic<bool> ends_line{false};
// The thread that reads the console: an interrupt taken by another thread (a member of a
// team) is passed on to it, so that its read of the terminal is the one that ends.
std::atomic<long> session_thread{0};
termios session_terminal_mode{};
std::atomic<bool> terminal_mode_saved{false};
struct sigaction before_scope {};

long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kSecondNs + now.tv_nsec;
}

long this_thread() {
  return static_cast<long>(::syscall(SYS_gettid));
}

void on_interrupt(int) {
  const int saved_errno = errno;
  if (const long reader = session_thread.load(); reader != 0 && this_thread() != reader) {
    ::syscall(SYS_tgkill, static_cast<long>(::getpid()), reader, static_cast<long>(SIGINT));
    errno = saved_errno;
    return;
  }
  const long long now = monotonic_ns();
  const bool waiting = console_waiting.load();
  const long long before = last_interrupt_ns.exchange(now);
  const bool before_waiting = last_was_waiting.exchange(waiting);
  std::atomic<bool>* target = interrupt_target.load();
  if (target == nullptr || (before >= 0 && now - before < kSecondNs && !before_waiting)) {
    // The terminal as the session found it, whatever an editor had made of it; the signal
    // is blocked while this runs: raised now, it ends the program on return.
    if (terminal_mode_saved.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &session_terminal_mode);
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
    return;
  }
  line_interrupt.store(true);
  if (const char* note = pending_note.exchange(nullptr); note != nullptr) {
    for (std::size_t done = 0, n = std::strlen(note); done < n;) {
      const ssize_t w = ::write(STDOUT_FILENO, note + done, n - done);
      if (w <= 0) break;
      done += std::size_t(w);
    }
  }
  target->store(true);
  errno = saved_errno;
}

// restart: reads and writes under way go on after the handler; without it a blocking read
// ends (EINTR).
void install(bool restart, struct sigaction* before) {
  struct sigaction act {};
  act.sa_handler = on_interrupt;
  sigemptyset(&act.sa_mask);
  act.sa_flags = restart ? SA_RESTART : 0;
  ::sigaction(SIGINT, &act, before);
}

struct sigaction before_session {};

}  // namespace

InterruptScope::InterruptScope(std::atomic<bool>& requested) {
  requested.store(false);
  interrupt_target.store(&requested);
  install(true, &before_scope);
}

InterruptScope::~InterruptScope() {
  ::sigaction(SIGINT, &before_scope, nullptr);
  interrupt_target.store(nullptr);
}

SessionInterrupts::SessionInterrupts(std::atomic<bool>& requested) {
  requested.store(false);
  terminal_mode_saved.store(::tcgetattr(STDIN_FILENO, &session_terminal_mode) == 0);
  session_thread.store(this_thread());
  interrupt_target.store(&requested);
  install(true, &before_session);
}

SessionInterrupts::~SessionInterrupts() {
  ::sigaction(SIGINT, &before_session, nullptr);
  interrupt_target.store(nullptr);
  session_thread.store(0);
  terminal_mode_saved.store(false);
}

ConsoleWait::ConsoleWait() : active_(session_thread.load() != 0) {
  if (!active_) return;
  console_waiting.store(true);
  install(false, nullptr);
}

ConsoleWait::~ConsoleWait() {
  if (!active_) return;
  install(true, nullptr);
  console_waiting.store(false);
}

bool take_line_interrupt() {
  return line_interrupt.exchange(false);
}

InterruptNote::InterruptNote(const char* note) {
  pending_note.store(note);
}

InterruptNote::~InterruptNote() {
  pending_note.store(nullptr);
}

InterruptEndsLine::InterruptEndsLine() {
  ends_line.store(true);
}

InterruptEndsLine::~InterruptEndsLine() {
  ends_line.store(false);
}

bool interrupt_ends_line() {
  return ends_line.load();
}

}  // namespace dorun
