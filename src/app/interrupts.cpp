// The interrupt handler of a running command: it only stores (a lock-free atomic, which a
// signal handler may), and the command reads the request at its own boundaries.
#include "app/interrupts.hpp"

#include <signal.h>
#include <time.h>

namespace dorun {
namespace {

std::atomic<std::atomic<bool>*> interrupt_target{nullptr};
std::atomic<long long> last_interrupt_ns{-1};
struct sigaction before_command {};

long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void on_interrupt(int) {
  const long long now = monotonic_ns();
  const long long before = last_interrupt_ns.exchange(now);
  std::atomic<bool>* target = interrupt_target.load();
  if (target == nullptr || (before >= 0 && now - before < 1000000000LL)) {
    // The signal is blocked while this runs: raised now, it ends the program on return.
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
    return;
  }
  target->store(true);
}

}  // namespace

InterruptScope::InterruptScope(std::atomic<bool>& requested) {
  requested.store(false);
  interrupt_target.store(&requested);
  struct sigaction act {};
  act.sa_handler = on_interrupt;
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;  // reads and writes under way go on
  ::sigaction(SIGINT, &act, &before_command);
}

InterruptScope::~InterruptScope() {
  ::sigaction(SIGINT, &before_command, nullptr);
  interrupt_target.store(nullptr);
}

}  // namespace dorun
