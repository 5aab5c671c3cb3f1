// Program entry: runtime and floating-point mode, banner, start-up, command loop (the
// threads' settings are in place before main: app/runtime_environment.cpp). A fatal stop
// (its message already printed) ends the run with status 1. Without a configuration file
// in the working directory the command loop starts at once: `help` and `exit` need none.
#include <unistd.h>

#include <iostream>
#include <memory>

#include "app/interpreter.hpp"
#include "app/program_entry.hpp"
#include "app/startup.hpp"
#include "core/fatal.hpp"
#include "run/run.hpp"

int main() {
  try {
    dorun::start_runtime();
    auto run = std::make_unique<dorun::Run>();
    run->state.console_is_terminal = ::isatty(STDIN_FILENO) == 1;
    dorun::print_banner(std::cout);
    dorun::Interpreter interpreter(*run, std::cin, std::cout);
    if (dorun::configuration_file_present()) {
      if (!dorun::startup(*run, std::cin)) return 0;  // ended at the file-name prompt
    } else {
      interpreter.defer_startup(std::cin);
    }
    return interpreter.read_commands();
  } catch (const dorun::Fatal&) {
    std::cout.flush();
    return 1;
  }
}
