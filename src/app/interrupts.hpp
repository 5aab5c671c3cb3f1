// Ctrl-C while a command runs. The interrupt (SIGINT) asks the command to end early: the
// `step` command at its next step boundary, a stability analysis before its next
// integration, any other command at its end; the flow is kept as it then stands. A second
// interrupt within a second ends the program as the signal does by default, and so does
// one at the prompt, where no command runs.
#pragma once

#include <atomic>

namespace dorun {

/// While it lives, an interrupt sets `requested` instead of ending the program.
class InterruptScope {
 public:
  explicit InterruptScope(std::atomic<bool>& requested);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

}  // namespace dorun
