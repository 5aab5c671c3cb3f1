// SPDX-License-Identifier: GPL-2.0-or-later
// Perturbation-field commands: `pert` (and its old name `floq`) establishes the
// perturbation fields of a stability analysis, `stab` reports their Floquet multipliers.
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "app/run_commands.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "stability/floquet.hpp"
#include "stability/reconvel_checks.hpp"

namespace dorun {
namespace {

// Far beyond any wavenumber a mesh resolves (a wavelength below 1e-99): its square, which
// the operators hold beside the mesh's own entries, leaves the factorisations, which
// multiply entries, room within the range of doubles (a planar case fails from 1e155 on).
constexpr double kMaxWavenumber = 1e100;

std::string right_in(std::string_view s, std::size_t width) {
  std::string r(s);
  return r.size() >= width ? r : std::string(width - r.size(), ' ') + r;
}

}  // namespace

void cmd_pert(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  RunState& st = run.state;
  if (run.mesh.ndimension != 2) {
    out << "     Error: Perturbation fields cannot be established in three-dimensional "
           "computations.\n";
    mark_failed(out);
    return;
  }
  if (st.isfourier3d) {
    out << "     Error: Cannot call PERT if an SE/Fourier computation is initialized (do not "
           "call FOURIER if using PERT).\n";
    mark_failed(out);
    return;
  }
  const int items = ip.input().num_items();
  if (items <= 1) {
    out << "     Error: No spanwise/azimuthal perturbation field wavenumbers specified. No "
           "fields established (see \"HELP PERT\").\n";
    mark_failed(out);
    return;
  }
  // Every wavenumber is read before anything changes: a bad one leaves the run as it was.
  std::vector<double> modes(std::size_t(items - 1), 0.0);
  for (double& m : modes) m = ip.input().readf();
  for (const double m : modes) {
    if (std::fabs(m) <= kMaxWavenumber) continue;
    out << "     Error: The wavenumber " << trim(neat_real_number(m, 17, true))
        << " is beyond 1e100, far past any a mesh resolves: its operators cannot be built. No "
           "fields established (see \"HELP PERT\").\n";
    mark_failed(out);
    return;
  }
  if (st.initialised) {
    out << "     Warning: Solution must be re-initialized (use \"INIT\") prior to time "
           "stepping.\n";
    reinit_restart_note(st, out);
  }
  // The new fields are made before anything changes: storage that cannot be had leaves the
  // run as it was.
  PertFields next;
  next.floq_modes = std::move(modes);
  realloc_floq_vectors(next, run.mesh, st.wvel_active, st.scalar_active);
  // The fields of the last init stay held, readable and savable with their wavenumbers,
  // until the next init makes the new ones.
  if (st.fields_held && !run.held_pert) run.held_pert = std::move(run.pert);
  run.pert = std::move(next);
  st.set_up_changed("perturbation fields have been set up");
  st.nfloq_modes = items - 1;
  st.floq_active = st.nfloq_modes > 0;
  const PertFields& pf = run.pert;
  out << "     Perturbation field:              Wavenumber:              Wavelength:\n";
  for (int k = 1; k <= st.nfloq_modes; ++k) {
    const double m = pf.floq_modes[k - 1];
    out << right_in(std::to_string(k), 24) << right_in(trim(neat_real_number(m, 17, true)), 25)
        << right_in(trim(neat_real_number(6.283185307179586 / m, 17, true)), 25) << '\n';
  }
  st.arnoldi_first_call = true;
}

void cmd_floq(Interpreter& ip) {
  ip.out() << "     #\n"
           << "     ##### Note: The command \"FLOQ\" has been renamed \"PERT\" (for PERTurbation "
              "field) #####\n"
           << "     #\n";
  cmd_pert(ip);
}

void cmd_stab(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (!run.state.floq_active) {
    out << "     Warning: No active perturbation fields - no multipliers calculated. See "
           "\"HELP PERT\" for assistance.\n";
    return;
  }
  if (!run.state.fields_readable()) {
    out << "     Error: Solution not initialized (use \"INIT\"). No Floquet multipliers "
           "calculated...\n";
    mark_failed(out);
    return;
  }
  if (refuse_unread_item(ip, "stab", 2)) return;
  std::string name = "floq_mult.dat";
  if (ip.input().num_items() > 1) name = ip.input().reada(80);
  // The multipliers are the growth since the fields were last normalised.
  ReconChecks& checks = run.recon.checks;
  check_recon_interval(checks, run.recon.loaded, run.state,
                       steps_since_normalised(checks, run.pert), true, out);
  get_floq_multipliers(run.state, mesh_ops_of(run), run.pert, run.input_files, name, out);
  fields_normalised(checks, run.pert);
}

}  // namespace dorun
