// SPDX-License-Identifier: GPL-2.0-or-later
// The commands of the solver initialisation: `init`, `chref` and `monitor`.
#include <malloc.h>
#include <omp.h>

#include <array>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "app/interrupts.hpp"
#include "app/run_commands.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "mesh/domain_interp.hpp"
#include "particles/ptcl_tracking.hpp"
#include "run/init_driver.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "stability/reconvel_checks.hpp"
#include "timeint/monitor.hpp"
#include "timeint/time_int.hpp"

namespace dorun {

namespace {

constexpr const char* kInsufficient =
    "     Error: Insufficient parameters input for MONITOR routine. No monitor file created.";

}  // namespace

void cmd_init(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (refuse_unread_item(ip, "init", 1)) return;
  if (run.mesh.nelem < 1 || run.mesh.nperel < 1) {
    out << "     Error: No mesh elements to build the solver on. Solution not initialized.\n";
    mark_failed(out);
    return;
  }
  // A macro file opened since a point was registered may carry the name of its file.
  for (const MonitorPoint& p : run.ti.monitors.points)
    if (run.input_files.refuse(p.filename, out, "Solution not initialized.")) return;
  if (!helmholtz_coefficients_fit(run, out) || !operators_fit(run, out)) return;
  const double start = omp_get_wtime();
  // Until every part is rebuilt the operators are not those of an init: an init that
  // cannot complete leaves the run refusing to step. The fields held stay until init
  // rewrites them (the modes of a `fourier` typed since are set up over them now), so that
  // an init that fails before leaves the flow to be saved.
  run.state.initialised = false;
  if (run.sef.next) release_held_fields(run);
  if (!set_up_next_fourier(ip)) {
    mark_failed(out);
    return;
  }
  // A solver half set up cannot be stepped: an interrupt lets init finish, and says so.
  const InterruptNote finishes(
      run.state.console_is_terminal
          ? "\n     Interrupted: \"INIT\" finishes first (a solver half set up could not be "
            "used); the\n       prompt comes back after it.\n"
          : "\n     Interrupted: \"INIT\" finishes first (a solver half set up could not be "
            "used); the\n       run ends after it.\n");
  init_for_stepping(run, out);
  fields_normalised(run.recon.checks, run.pert);  // INIT scales every perturbation field
  if (run.ptcls.injection_active || run.ptcls.num_ptcls() >= 1)
    track_particles_init(run.ptcls, run.state, run.mesh, fields_read_of(run), out);
  run.state.initialised = run.state.fields_held = true;
  run.state.held_set_up = run.state.set_up();
  run.state.changed_since_init.clear();
  // The preparations on several threads free their work storage in the threads' own heaps,
  // where the first step's storage, taken mostly by the main thread (the start's copies of
  // the levels), cannot reuse it: returned to the system here, it no longer adds to the
  // run's peak (64 MB after init on 8 threads of the 16 x 16 box at 9 nodes, 16 planes).
  if (omp_get_max_threads() > 1) malloc_trim(0);
  const double elapsed = omp_get_wtime() - start;
  out << "   Initialization completed in " << trim(neat_real_number(elapsed, 3, true))
      << " seconds.\n";
}

void reinit_restart_note(const RunState& st, std::ostream& out) {
  if (st.vel_loaded) return;
  out << "     The next \"INIT\" starts again from the initial field: to go on from the present "
         "flow,\n"
      << "     \"save\" it and \"load\" it back before that \"INIT\" (see \"help init\").\n";
}

void cmd_chref(Interpreter& ip) {
  Run& run = ip.run();
  LineReader& in = ip.input();
  std::ostream& out = ip.out();
  const int n = in.num_items();
  if (n == 1) {
    out << "     No velocity adjustment parameters provided - no adjustment made: type \"help "
           "chref\" for assistance.\n";
  } else {
    if (refuse_unread_item(ip, "chref", 4)) return;
    const double du = in.readf();
    const double dv = n >= 3 ? in.readf() : 0.0;
    const double dw = n >= 4 ? in.readf() : 0.0;
    if (run.state.isfourier3d || !run.flow.u.exists() || !run.flow.v.exists()) {
      // An SE/Fourier run holds its velocity as Fourier modes, not in these levels.
      out << "     Error: No velocity time levels to adjust in this run - no adjustment "
             "made.\n";
    } else {
      change_reference(run.flow, run.mesh, du, dv, dw);
      // The particles' velocity history sees the flow in the new frame too.
      shift_velocity_history(run.ptcls, du, dv, dw);
    }
  }
  out << "\n    **** NOTE: This feature has been superseded by the more powerful "
         "\"gvar_movref\" feature. ****\n\n";
}

void cmd_monitor(Interpreter& ip) {
  LineReader& in = ip.input();
  std::ostream& out = ip.out();
  Run& run = ip.run();
  MonitorTable& table = run.ti.monitors;
  if (in.num_items() < 2) {
    out << kInsufficient << "\n";
    return;
  }
  const std::string typed = in.reada();
  if (typed == "close" || typed == "CLOSE") {
    table.close_all();
    table.points.clear();
    out << "     Successfully closed existing monitor files.\n";
    return;
  }
  const MeshData& m = run.mesh;
  if (in.num_items() - m.ndimension < 2) {
    out << kInsufficient << "\n";
    return;
  }
  if (int(table.points.size()) >= MonitorTable::kMaxMonitors) {
    out << "     Error: The monitor table is full (" << MonitorTable::kMaxMonitors
        << " points). No monitor file created.\n";
    mark_failed(out);
    return;
  }
  const std::string name(trim(typed));
  if (run.input_files.refuse(name, out, "No monitor file created.")) return;
  for (const MonitorPoint& p : table.points)
    if (p.filename == name) {
      out << "     Error: Monitor file \"" << name
          << "\" is already used by another monitor point. No monitor file created.\n";
      mark_failed(out);
      return;
    }
  std::array<double, 3> phys{};
  for (int d = 0; d < m.ndimension; ++d) phys[d] = in.readf();
  // On a two-dimensional mesh a third coordinate is the plane that SE/Fourier runs record.
  double plane_z = 0.0;
  if (m.ndimension == 2 && in.num_items() >= 5) plane_z = in.readf();
  const NearestNode nn =
      get_closest_el_coord_from_phys(m.ndimension, m.nelem, m.nperel, m.geom.local_x,
                                     m.geom.local_y, m.geom.local_z, std::span<const double>(phys));
  MonitorPoint pt;
  pt.filename = name;
  pt.elem = nn.elem;
  pt.node = nn.node;
  pt.z = plane_z;
  table.points.push_back(std::move(pt));
  out << "     Setting up monitor file \"" << name << "\".\n";
  if (run.state.initialised) {
    out << "     Warning: Solution must be re-initialised to establish monitor file.\n";
    run.state.operators_stale("a monitor point has been added");
    reinit_restart_note(run.state, out);
  }
}

}  // namespace dorun
