// SPDX-License-Identifier: GPL-2.0-or-later
// The stability commands that call the Arnoldi driver: `arnoldi` (one call by hand), the
// drivers `lsa` (eigenmodes of the forward evolution operator), `svd` (the same modes, then
// the optimal growth within their span) and `tg` (eigenmodes of the forward-then-adjoint
// operator: optimal transient growth), and `transgrowth` (one forward and adjoint pair, for
// use with `arnoldi` or `stab` in a loop). Each reads its options and refuses what cannot
// run; the loops are run/stability_drivers', and a command whose analysis has finished ends
// the program.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "app/interrupts.hpp"
#include "app/run_commands.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/memory_limit.hpp"
#include "run/arnoldi_driver.hpp"
#include "run/run.hpp"
#include "run/stability_drivers.hpp"
#include "stability/arnoldi_vectors.hpp"
#include "stability/reconvel_checks.hpp"
#include "stability/ti_step_pert.hpp"

namespace dorun {
namespace {

// -Nsteps is the integration length between Arnoldi calls: none is no integration at all.
bool nsteps_refused(int nsteps, std::ostream& out) {
  if (nsteps >= 1) return false;
  out << "     Error! The number of steps between Arnoldi calls (-Nsteps) must be 1 or more, not "
      << nsteps << ". Solver not initiated...\n";
  mark_failed(out);
  return true;
}

// The defaults that replace unusable settings. NEV and NCV are left as given: they are
// settled together, with a warning when they move, by the rule every Arnoldi command
// shares (settle_arnoldi_sizes).
void settle_driver_settings(DriverSettings& s, const std::string& default_prefix) {
  if (trim(s.prefix).empty()) s.prefix = default_prefix;
  if (s.tol_exp >= 0) s.tol_exp = -7;
  if (s.nsteps < 1) s.nsteps = 1000;
}

// Each growth time of `svd` is held as a value and written as a row of the table of G(t)
// (two 25-character fields and the line's end): a count whose table the machine could not
// even hold is refused before the iteration starts.
bool growth_times_fit(long long count, std::ostream& out) {
  constexpr double kBytesPerTime = 8.0 + 51.0;
  if (count <= std::numeric_limits<int>::max() && fits_in_memory(double(count), kBytesPerTime))
    return true;
  const MemoryShortfall s = memory_shortfall(double(count) * kBytesPerTime);
  out << "     Error! \"-times\" asks for " << count
      << " growth times: their values and the rows of the table of G(t) come to " << s.need
      << " GB, " << memory_exceeded_text(s) << ". SVD solver not initiated...\n";
  mark_failed(out);
  return false;
}

// Each field's iteration holds ncv Arnoldi vectors of length n and work matrices of order
// ncv: refused, before the first of them is made, when the machine cannot hold them.
bool arnoldi_storage_fits(const Run& run, int ncv, int n, std::ostream& out) {
  const double per_field = double(ncv) * (double(n) + 3.0 * ncv + 6.0);
  if (fits_in_memory(per_field * run.pert.nfields(), 8.0)) return true;
  const MemoryShortfall s = memory_shortfall(per_field * run.pert.nfields() * 8.0);
  out << "     Error: " << ncv << " Arnoldi vectors of " << n << " values per iteration need "
      << memory_exceeded_text(s) << ". No Arnoldi iteration performed...\n";
  mark_failed(out);
  return false;
}

// NEV and NCV settled for the Arnoldi vector's length, and their storage bounded.
bool settle_arnoldi_settings(const Run& run, int& nev, int& ncv, std::ostream& out) {
  const int n = arnoldi_vector_length(run.mesh, run.state);
  return settle_arnoldi_sizes(nev, ncv, n, out) && arnoldi_storage_fits(run, ncv, n, out);
}

bool settle_for_vector_length(const Run& run, DriverSettings& s, std::ostream& out) {
  return settle_arnoldi_settings(run, s.nev, s.ncv, out);
}

// "-t" followed by an integer is the tolerance exponent (-tol); without one, or as
// "-text", it asks for the Tecplot files in the text layout, as TECP -t does.
bool integer_follows(const LineReader& in) {
  const std::string next = in.item_text(in.item() + 1);
  const std::size_t digits = !next.empty() && (next[0] == '-' || next[0] == '+') ? 1 : 0;
  return digits < next.size() && next.find_first_not_of("0123456789", digits) == std::string::npos;
}

bool asks_for_text(const std::string& word, const LineReader& in) {
  return word.starts_with("-tex") || (word == "-t" && !integer_follows(in));
}

// Reads the options of `lsa` and `tg`: -prefix, -nev, -ncv, -Nsteps, -tol and -text.
DriverSettings read_driver_options(Interpreter& ip, std::string_view command,
                                   const std::string& default_prefix) {
  DriverSettings s;
  s.prefix = default_prefix;
  LineReader& in = ip.input();
  read_options(ip, command, [&](char c) {
    const std::string word = locase(in.item_text(in.item()));
    switch (c) {
      case 'p':
        s.prefix = in.reada(80);
        return true;
      case 't':
        if (asks_for_text(word, in))
          s.text = true;
        else
          s.tol_exp = in.readi();
        return true;
      case 'n':
        if (word.size() < 3) return false;
        if (word[2] == 'e')
          s.nev = in.readi();
        else if (word[2] == 'c')
          s.ncv = in.readi();
        else if (word[2] == 's')
          s.nsteps = in.readi();
        else
          return false;
        return true;
      default:
        return false;
    }
  });
  s.refused = nsteps_refused(s.nsteps, ip.out());
  settle_driver_settings(s, default_prefix);
  return s;
}

// The checks `tg` and `transgrowth` share after their own: a base flow that can be run
// backwards in time and a planar or axisymmetric mesh.
// `command` is the command's name as its messages give it (TG, TRANSGROWTH).
bool tg_base_flow_usable(const Run& run, const char* command, std::ostream& out) {
  if (!run.state.freeze_active && !run.state.reconvel_active) {
    out << "     Error! Either FREEZE or RECONLOAD must be used with " << command
        << " - no transient growth calculations performed.\n";
    mark_failed(out);
    return false;
  }
  if (run.mesh.ndimension != 2) {
    out << "     Error! Computation not two-dimensional - no transient growth calculations "
           "performed.\n";
    mark_failed(out);
    return false;
  }
  return true;
}

// The adjoint integration of `tg` and `transgrowth`, and the growth `svd` reports beside
// it, need an adjoint boundary condition on every side; a side without one is refused,
// by name, before any integration.
bool adjoint_sides_supported(const Run& run, const std::string& not_run, std::ostream& out) {
  // The transpose of the forward steps needs no boundary condition of its own.
  const char* untransposed = transposed_adjoint_unsupported(run.state, run.mesh);
  if (*untransposed == '\0') return true;
  const std::string side = adjoint_unsupported_side(run.mesh, run.normals);
  if (side.empty()) return true;
  out << "     Error! The adjoint equations have no boundary condition on " << side
      << ": a velocity component normal to it is free while the pressure there is not held "
         "(Dirichlet or outlet), and the transpose of the forward steps is not built for "
      << untransposed << ". " << not_run << "\n";
  mark_failed(out);
  return false;
}

// Fields made before swirl or a scalar was switched on do not fit the vectors of the
// analysis: refused before anything is integrated, so that the flow and the fields stay as
// they are.
bool fields_fit_the_layout(const Run& run, std::string_view word, std::ostream& out) {
  if (field_storage_fits(run.pert, run.mesh, arnoldi_blocks(run.mesh, run.state))) return true;
  out << "     Error! " << kFieldsBeforeSwirl << ": \"" << word << "\" not run.\n";
  mark_failed(out);
  return false;
}

// A first Arnoldi call starts each field's iteration from the field as it stands: from a
// field that is zero throughout (loaded so, or scaled to nothing) the iteration has no
// direction to start in. Refused before anything is set up or integrated.
bool start_vectors_nonzero(const Run& run, std::string_view word, std::ostream& out) {
  const PertFields& pf = run.pert;
  if (!run.state.arnoldi_first_call && run.arnoldi.runs.size() == std::size_t(pf.nfields()))
    return true;
  const ArnoldiBlocks blocks = arnoldi_blocks(run.mesh, run.state);
  for (int k = 1; k <= pf.nfields(); ++k) {
    if (pf.isfloqfieldfinished[std::size_t(k - 1)]) continue;
    const std::vector<double> x = gather_arnoldi_vector(pf, run.mesh, blocks, k);
    if (std::any_of(x.begin(), x.end(), [](double v) { return v != 0.0; })) continue;
    out << "     Error! Perturbation field " << k
        << " is zero throughout: an Arnoldi iteration cannot start from it. Load a start into "
           "it (\"load -k "
        << k
        << " -f ...\"), or make the fields anew with \"PERT\" and \"INIT\", which start them "
           "from random noise: \""
        << word << "\" not run.\n";
    mark_failed(out);
    return false;
  }
  return true;
}

// Said at once when an interrupt comes while a driver integrates: it goes on to its next
// Arnoldi call first.
constexpr const char* kDriverStops =
    "\n     Interrupted: the analysis stops after the integration under way and the Arnoldi "
    "call\n       that follows it, its restart files kept.\n";

// An analysis ended by an interrupt after its Arnoldi call: the restart files hold each
// field's iteration, with the vector it hands out next.
void analysis_interrupted(const Run& run, const DriverSettings& s, std::ostream& out) {
  out << "     Interrupted: the analysis stops after its Arnoldi call, before the next "
         "integration; the flow is kept at t = "
      << trim(neat_real_number(run.state.t, 10, true)) << ". Its restart files (\""
      << trim(s.prefix) << "field01_arnoldi_restart.dat\", ...) resume it.\n";
}

}  // namespace

void cmd_arnoldi(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  LineReader& in = ip.input();
  if (in.num_items() < 3) {
    out << "     Error: Insufficient parameters for \"ARNOLDI\". See \"HELP ARNOLDI\" for "
           "details.\n";
    mark_failed(out);
    return;
  }
  if (!run.state.floq_active) {
    out << "     Error: No perturbation fields are active (use \"PERT\"). No Arnoldi iteration "
           "performed...\n";
    mark_failed(out);
    return;
  }
  if (refuse_unread_item(ip, "arnoldi", 5) || !fields_fit_the_layout(run, "ARNOLDI", out) ||
      !start_vectors_nonzero(run, "ARNOLDI", out))
    return;
  int nev = in.readi(), ncv = in.readi();
  std::string prefix;
  if (in.num_items() > 3) prefix = in.reada(80);
  int tol_exp = -7;
  if (in.num_items() > 4) tol_exp = in.readi();
  // A Ritz vector counts as converged once its residual is below the tolerance times its
  // Ritz value: from a tolerance of 1 on, the first vectors would pass for eigenvectors.
  if (tol_exp >= 0) {
    out << "     Error! The tolerance exponent of \"ARNOLDI\" must be negative, not " << tol_exp
        << ": with a tolerance of 1e" << tol_exp
        << " any vector passes for an eigenvector. No Arnoldi iteration performed...\n";
    return mark_failed(out);
  }
  run.arnoldi.tecp_text = false;
  if (!settle_arnoldi_settings(run, nev, ncv, out)) return mark_failed(out);
  out << "     Performing an Arnoldi iteration to find " << nev << " eigenvalues with " << ncv
      << " Arnoldi vectors per iteration.\n"
      << "       The convergence tolerance is 1e" << tol_exp << ".\n";
  // The interval this call receives: the forward steps since the previous call (none before
  // the first, whose steps integrate no vector the iteration handed out).
  const bool first =
      run.state.arnoldi_first_call || run.arnoldi.runs.size() != std::size_t(run.pert.nfields());
  check_recon_interval(run.recon.checks, run.recon.loaded, run.state,
                       first ? 0 : run.arnoldi.steps_since_call[0], true, out);
  if (arnoldi(run, tol_exp, nev, ncv, prefix, run.state.arnoldi_first_call, out)) {
    ip.request_exit();
    return;
  }
}

void cmd_lsa(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (!run.state.floq_active) {
    out << "     Error: No perturbation fields are active (use \"PERT\"). LSA solver not "
           "initiated...\n";
    mark_failed(out);
    return;
  }
  if (!fields_fit_the_layout(run, "LSA", out) || !start_vectors_nonzero(run, "LSA", out)) return;
  DriverSettings s = read_driver_options(ip, "lsa", "lsa_");
  if (!settle_for_vector_length(run, s, out)) return mark_failed(out);
  if (s.refused) return mark_failed(out);
  check_recon_interval(run.recon.checks, run.recon.loaded, run.state, s.nsteps, false, out);
  run.arnoldi.tecp_text = s.text;
  const InterruptNote stops(kDriverStops);
  if (forward_arnoldi_loop(run, s,
                           " towards the computation of eigenmodes of a linear stability analysis",
                           "     LSA solver: ", out))
    ip.request_exit();
  else
    analysis_interrupted(run, s, out);
}

void cmd_svd(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  LineReader& in = ip.input();
  if (!run.state.floq_active) {
    out << "     Error: No perturbation fields are active (use \"PERT\"). SVD solver not "
           "initiated...\n";
    mark_failed(out);
    return;
  }
  if (!fields_fit_the_layout(run, "SVD", out) || !start_vectors_nonzero(run, "SVD", out)) return;
  SvdSettings svd = run.arnoldi.svd;
  svd.mode = true;
  svd.num_tau = 1;
  svd.tau_linear = true;
  svd.save = svd.tecp = svd.vizmat = false;
  bool times_given = false;
  long long times_count = 1;
  DriverSettings s;
  s.prefix = "svd_";
  read_options(ip, "svd", [&](char c) {
    const std::string word = locase(in.item_text(in.item()));
    const char third = word.size() > 2 ? word[2] : ' ';
    switch (c) {
      case 'p':
        s.prefix = in.reada(80);
        return true;
      case 'n':
        if (third == 'e')
          s.nev = in.readi();
        else if (third == 'c')
          s.ncv = in.readi();
        else if (third == 's')
          s.nsteps = in.readi();
        else
          return false;
        return true;
      case 's':
        svd.save = true;
        return true;
      case 't':
        if (asks_for_text(word, in)) {
          svd.tecp = s.text = true;
        } else if (word == "-t") {
          s.tol_exp = in.readi();
        } else if (third == 'e') {
          svd.tecp = true;
        } else if (third == 'i') {
          const int count = in.readi();
          svd.tau_linear = count > 0;
          times_count = std::llabs(static_cast<long long>(count));  // -2^31 has no int magnitude
          svd.tau_start = in.readf();
          svd.tau_end = in.readf();
          times_given = true;
        } else if (third == 'o') {
          s.tol_exp = in.readi();
        } else {
          return false;
        }
        return true;
      case 'v':
        svd.vizmat = true;
        return true;
      case 'f':
        svd.norm_u = svd.norm_v = svd.norm_w = svd.norm_s = false;
        while (in.item() < in.num_items()) {
          const std::string comp = in.readl();
          if (!comp.empty() && comp[0] == '-') {
            in.reread(-1);  // the option is read next
            break;
          }
          const char first = comp.empty() ? ' ' : comp[0];
          if (first == 'u') svd.norm_u = true;
          if (first == 'v') svd.norm_v = true;
          if (first == 'w') svd.norm_w = true;
          if (first == 's') svd.norm_s = true;
        }
        return true;
      default:
        return false;
    }
  });
  if (nsteps_refused(s.nsteps, out)) return mark_failed(out);
  if (times_given && svd.tau_end < svd.tau_start) {
    out << "     Error! \"-times\" must not end (" << neat_real_number(svd.tau_end, 7, true)
        << ") before it starts (" << neat_real_number(svd.tau_start, 7, true)
        << "): SVD solver not initiated...\n";
    mark_failed(out);
    return;
  }
  if (times_given && svd.tau_start < 0.0) {
    // Growth is measured from the initial perturbation on: G(t) has no meaning for t < 0.
    out << "     Error! \"-times\" must not start (" << neat_real_number(svd.tau_start, 7, true)
        << ") before time 0: SVD solver not initiated...\n";
    mark_failed(out);
    return;
  }
  if (times_given && times_count == 0) {
    out << "     Error! \"-times\" asks for no growth times: SVD solver not initiated...\n";
    mark_failed(out);
    return;
  }
  if (!growth_times_fit(times_count, out)) return mark_failed(out);
  svd.num_tau = int(times_count);
  if (times_given && !svd.tau_linear && !(svd.tau_start > 0.0 && svd.tau_end > 0.0)) {
    out << "     Error! Logarithmically spaced growth times need positive first and last "
           "times: SVD solver not initiated...\n";
    mark_failed(out);
    return;
  }
  if (!adjoint_sides_supported(run, "SVD solver not initiated...", out)) return;
  settle_driver_settings(s, "svd_");
  if (!settle_for_vector_length(run, s, out)) return mark_failed(out);
  svd.tau = run.state.dt * s.nsteps;
  if (!times_given) svd.tau_start = svd.tau_end = svd.tau;
  run.arnoldi.svd = svd;
  run.arnoldi.tecp_text = s.text;
  check_recon_interval(run.recon.checks, run.recon.loaded, run.state, s.nsteps, false, out);
  const InterruptNote stops(kDriverStops);
  if (forward_arnoldi_loop(
          run, s, " towards the computation of eigenmodes for a transient growth SVD calculation",
          "     SVD solver: ", out))
    ip.request_exit();
  else
    analysis_interrupted(run, s, out);
}

void cmd_tg(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (!run.state.floq_active) {
    out << "     Error: No perturbation fields are active (use \"PERT\"). Transient growth "
           "solver not initiated...\n";
    mark_failed(out);
    return;
  }
  if (!tg_base_flow_usable(run, "TG", out)) return mark_failed(out);
  if (!adjoint_sides_supported(run, "Transient growth solver not initiated...", out)) return;
  if (!start_vectors_nonzero(run, "TG", out)) return;
  DriverSettings s = read_driver_options(ip, "tg", "tg_");
  if (!settle_for_vector_length(run, s, out)) return mark_failed(out);
  if (s.refused) return mark_failed(out);
  check_recon_interval(run.recon.checks, run.recon.loaded, run.state, s.nsteps, false, out);
  run.arnoldi.tecp_text = s.text;
  const InterruptNote stops(kDriverStops);
  if (transient_growth_loop(run, s, out))
    ip.request_exit();
  else
    analysis_interrupted(run, s, out);
}

void cmd_transgrowth(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  LineReader& in = ip.input();
  if (in.num_items() < 2) {
    out << "     Error! \"TRANSGROWTH\" requires an integer number of time integration steps to "
           "be supplied.\n";
    mark_failed(out);
    return;
  }
  if (!run.state.initialised) {
    out << "     Error! Solution not initialized - no transient growth calculations "
           "performed.\n";
    mark_failed(out);
    return;
  }
  if (!tg_base_flow_usable(run, "TRANSGROWTH", out)) return mark_failed(out);
  if (!run.state.floq_active) {
    out << "     Error! No active perturbation fields - no transient growth calculations "
           "performed.\n";
    mark_failed(out);
    return;
  }
  if (!adjoint_sides_supported(run, "No transient growth calculations performed.", out)) return;
  if (refuse_unread_item(ip, "transgrowth", 2)) return;
  int nsteps = in.readi();
  if (nsteps < 1) nsteps = 1;
  check_recon_interval(run.recon.checks, run.recon.loaded, run.state, nsteps, true, out);
  if (!transgrowth(run, nsteps, out))
    out << "     Interrupted: \"TRANSGROWTH\" stopped at a step boundary; the perturbation "
           "fields, the base\n       flow and the time are put back as they were before it (t = "
        << trim(neat_real_number(run.state.t, 10, true))
        << "), and the Arnoldi restart files as the\n       last ARNOLDI call left them.\n";
}

}  // namespace dorun
