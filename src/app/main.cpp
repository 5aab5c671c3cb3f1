// Program entry: threads' environment, runtime and floating-point mode, banner, start-up, command
// loop. A fatal stop (its message already printed) ends the run with status 1.
#include <unistd.h>

#include <iostream>
#include <memory>

#include "app/interpreter.hpp"
#include "app/program_entry.hpp"
#include "app/startup.hpp"
#include "core/fatal.hpp"
#include "core/run.hpp"

int main(int argc, char** argv) {
  (void)argc;
  // Before anything starts a thread: the runtime's settings come from the environment.
  dorun::settle_thread_environment(argv);
  try {
    dorun::start_runtime();
    auto run = std::make_unique<dorun::Run>();
    run->state.console_is_terminal = ::isatty(STDIN_FILENO) == 1;
    dorun::print_banner(std::cout);
    dorun::startup(*run, std::cin);
    dorun::Interpreter interpreter(*run, std::cin, std::cout);
    return interpreter.read_commands();
  } catch (const dorun::Fatal&) {
    std::cout.flush();
    return 1;
  }
}
