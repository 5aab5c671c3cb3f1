// SPDX-License-Identifier: GPL-2.0-or-later
// The stepping commands `step` and `stopcrit`.
#include <omp.h>

#include <cmath>
#include <ostream>
#include <string>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "app/run_commands.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "run/run.hpp"
#include "run/stepping.hpp"

namespace dorun {
namespace {

std::string shortf(double x, int digits) {
  return std::string(trim(neat_real_number(x, digits, true)));
}

}  // namespace

void cmd_step(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (!run.state.initialised) {
    out << "     Error! \"STEP\" command cannot be executed until solution initialized (use "
           "\"INIT\" command).\n";
    mark_failed(out);
    return;
  }
  int n = 1;
  if (ip.input().num_items() > 1) n = ip.input().readi();
  read_options(ip, "step", [](char) { return false; });  // names each further item
  if (n < 1) {
    out << "     Step count " << n << " is below 1: no step taken.\n";
    mark_failed(out);
    return;
  }
  run.state.keep_stepping = true;
  run.state.timers = StepTimers{};
  const double start = omp_get_wtime();
  const double t0 = run.state.t;
  out << '\n';
  // An interrupt (Ctrl-C) ends the steps at the next step boundary.
  const StepsEndOnInterrupt ends_steps(run.interrupt);
  try {
    step_with_particles(run, n, out);
  } catch (const UnusableValue& e) {
    // The step driver has put back the flow of the last whole step: the steps before
    // stay, the one that met the value is dropped.
    out << "     Error! " << e.what()
        << ": that step dropped, the flow kept at t = " << shortf(run.state.t, 10) << ".\n";
    mark_failed(out);
    return;
  }
  write_timing_stats(run, start, omp_get_wtime(), out);
  if (run.interrupt.requested.load())
    out << "     Interrupted: " << std::lround((run.state.t - t0) / run.state.dt) << " of " << n
        << " steps taken; the flow is kept at t = " << shortf(run.state.t, 10) << ".\n";
}

void cmd_stopcrit(Interpreter& ip) {
  if (refuse_unread_item(ip, "stopcrit", 2)) return;
  RunState& st = ip.run().state;
  st.stopcrit = ip.input().num_items() > 1 ? ip.input().readf() : 1e-12;
  st.stopcrit_suspension_told = false;  // a new criterion gets the note again
  if (st.stopcrit >= 0.0) {
    ip.out() << "     Time steps will cease if \"max_du\" falls below " << shortf(st.stopcrit, 7)
             << '\n';
  } else {
    ip.out() << "     A negative stopping criterion has been specified - time stepping will not "
                "be cessated.\n";
  }
}

}  // namespace dorun
