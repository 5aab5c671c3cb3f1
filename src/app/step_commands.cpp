// The stepping commands `step` and `stopcrit`, the stepping entry that picks the time-step
// driver, and the timing report printed after the steps.
#include <omp.h>

#include <ostream>
#include <string>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "app/run_commands.hpp"
#include "app/track_command.hpp"
#include "core/io_helpers.hpp"
#include "core/run.hpp"
#include "fourier/se_fourier.hpp"
#include "timeint/ti_step.hpp"

namespace dorun {
namespace {

std::string shortf(double x, int digits) {
  return std::string(trim(neat_real_number(x, digits, true)));
}

}  // namespace

void do_steps(Run& run, int n, bool forward, std::ostream& out) {
  if (!run.state.keep_stepping) return;
  if (run.mesh.ndimension != 2) {
    time_step_3d(run, n, out);
    return;
  }
  if (run.state.isfourier3d) {
    time_step_fourier3d(run, n, out);
    return;
  }
  time_step_2d(run, n, forward, out);
}

void write_timing_stats(const Run& run, double start_time, double end_time, std::ostream& out) {
  const RunState& st = run.state;
  const StepTimers& tm = st.timers;
  const double d =
      (st.floq_active || st.isfourier3d || st.scalar_active) ? double(run.cfg.nthreads) : 1.0;
  out << "     Total time (incl. adv/press/diff): " << shortf(end_time - start_time, 5) << "s ("
      << shortf(tm.time_adv, 5) << "s / " << shortf(tm.time_press, 5) << "s / "
      << shortf(tm.time_diff, 5) << "s).\n";
  out << "     ";
  if (st.isfourier3d) out << "DFT: " << shortf(tm.time_dft, 5) << "s; ";
  out << "Sparse solves (press/diff): " << shortf(tm.time_solve_press / d, 5) << "s / "
      << shortf(tm.time_solve_diff / d, 5) << "s).\n";
  if (st.scalar_active) out << "     Scalar:    " << shortf(tm.time_scalar, 5) << "s.\n";
}

void cmd_step(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (!run.state.initialised) {
    out << "     Error! \"STEP\" command cannot be executed until solution initialized (use "
           "\"INIT\" command).\n";
    return;
  }
  int n = 1;
  if (ip.input().num_items() > 1) n = ip.input().readi();
  read_options(ip, "step", [](char) { return false; });  // names each further item
  if (n < 1) {
    out << "     Step count " << n << " is below 1: no step taken.\n";
    return;
  }
  run.state.keep_stepping = true;
  run.state.timers = StepTimers{};
  const double start = omp_get_wtime();
  out << '\n';
  step_with_particles(run, n, out);
  write_timing_stats(run, start, omp_get_wtime(), out);
}

void cmd_stopcrit(Interpreter& ip) {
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
