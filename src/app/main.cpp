// Program entry: runtime and floating-point mode, banner, start-up, command loop (the
// threads' settings are in place before main: app/runtime_environment.cpp). A fatal stop
// (its message already printed) ends the run with status 1.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>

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
    try {
      if (!dorun::startup(*run, std::cin)) return 0;  // ended at the file-name prompt
    } catch (const dorun::Fatal&) {
      throw;
    } catch (const std::exception& e) {
      const std::string why = dorun::resource_failure_text(e);
      if (why.empty()) throw;
      dorun::fatal_report(std::cout, "Start-up stopped: " + why);
    }
    dorun::Interpreter interpreter(*run, std::cin, std::cout);
    return interpreter.read_commands();
  } catch (const dorun::Fatal&) {
    std::cout.flush();
    return 1;
  }
}
