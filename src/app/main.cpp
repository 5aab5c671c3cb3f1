// SPDX-License-Identifier: GPL-2.0-or-later
// Program entry: runtime and floating-point mode, banner, start-up, command loop (the
// threads' settings are in place before main: app/runtime_environment.cpp). A fatal stop
// (its message already printed) ends the run with status 1, an interrupted script with
// status 130. Without a configuration file in the working directory the command loop
// starts at once: `help` and `exit` need none.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "app/interpreter.hpp"
#include "app/line_editor.hpp"
#include "app/program_entry.hpp"
#include "app/runtime_reserve.hpp"
#include "app/startup.hpp"
#include "app/thread_environment.hpp"
#include "core/fatal.hpp"
#include "core/memory_limit.hpp"
#include "numerics/blas_buffers.hpp"
#include "run/run.hpp"

int main() {
  try {
#if defined(DORUN_RUNTIME_RESERVE)
    dorun::keep_runtime_reserve();
#endif
    const dorun::ThreadOverrides overrides = dorun::keep_every_thread_started();
    dorun::start_runtime();
    const dorun::ThreadSettings& threads = dorun::program_thread_settings();
    if (threads.limit > 0.0) {
      dorun::map_blas_buffers();
      const dorun::MappedBytes held = dorun::mapped_now();
      dorun::set_held_by_libraries(held.size, held.data);
    }
    auto run = std::make_unique<dorun::Run>();
    run->state.console_is_terminal = ::isatty(STDIN_FILENO) == 1;
    run->state.output_is_terminal = ::isatty(STDOUT_FILENO) == 1;
    dorun::print_banner(std::cout);
    if (threads.fitted < threads.requested) dorun::print_thread_note(std::cout, threads);
    dorun::print_flattened_list_note(std::cout, threads);
    dorun::print_thread_overrides(std::cout, overrides);
#if defined(DORUN_LLVM_OPENMP)
    dorun::print_unreserved_note(std::cout, dorun::runtime_places_threads());
#endif
    // At a terminal the console is read through a line editor, everywhere.
    const auto editor = dorun::LineEditor::open_at_terminal();
    std::istream& console = editor ? editor->console() : std::cin;
    dorun::Interpreter interpreter(*run, console, std::cout);
    if (editor)
      interpreter.prompt_through([&editor](std::string_view p) { editor->set_prompt(p); });
    if (dorun::configuration_file_present()) {
      if (!dorun::startup(*run, console)) return 0;  // ended at the file-name prompt
    } else {
      interpreter.defer_startup(console);
    }
    return interpreter.read_commands();
  } catch (const dorun::Interrupted&) {
    std::cout.flush();
    return 130;
  } catch (const dorun::Fatal&) {
    std::cout.flush();
    return 1;
  } catch (const std::exception& e) {
    // Memory that ran out where nothing could take the failure back (a script's command, or
    // the start): said without asking for more.
    std::cout << "\n     ***** ERROR! ";
    if (!dorun::write_resource_failure(std::cout, e)) throw;
    std::cout << " *****\n     *****        Dorun terminating. *****\n\n" << std::flush;
    return 1;
  }
}
