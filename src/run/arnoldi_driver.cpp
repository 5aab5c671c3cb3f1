// SPDX-License-Identifier: GPL-2.0-or-later
// The Arnoldi stability driver: one reverse-communication step of every perturbation field
// per call, the per-field restart files, the checks that stop the analysis of a field its
// time step integrates unstably, and the eigenvalue and eigenvector output of a converged
// field.
#include "run/arnoldi_driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "config/pert_vect.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "numerics/blas_threads.hpp"
#include "output/restart_writer.hpp"
#include "output/tec_field.hpp"
#include "particles/ptcl_tracking.hpp"
#include "run/run.hpp"
#include "run/step_driver.hpp"
#include "run/views.hpp"
#include "stability/arnoldi_question.hpp"
#include "stability/arnoldi_reports.hpp"
#include "stability/arnoldi_restart.hpp"
#include "stability/arnoldi_vectors.hpp"
#include "stability/floquet.hpp"
#include "stability/transient_svd.hpp"

namespace dorun {
namespace {

constexpr int kMaxUpdateIterations = 1000000;

std::string field_prefix(const std::string& prefix, int k) {
  return std::string(trim(prefix)) + "field" + int_to_str_leading_zeros(2, k) + "_";
}

std::string four_digits(int j) {
  return int_to_str_leading_zeros(4, j);
}

// The question a later call of field k's iteration asks (with this call's settings), to be
// compared with the one the iteration was begun with. A base flow that is stepped (or a
// scalar that is, beside a reconstruction) moves on between calls: its fields are those
// the iteration was begun with.
ArnoldiQuestion question_of_later_call(const Run& run, int k, int nev, int ncv, int tol_exp,
                                       std::array<int, 2> interval, const ArnoldiQuestion& asked) {
  ArnoldiQuestion now =
      arnoldi_question(run.state, run.mesh, problem_of(run), run.womersley, run.recon,
                       fields_read_of(run), k, nev, ncv, tol_exp, interval);
  if (!run.state.freeze_active)
    for (QuestionItem& it : now)
      if (const std::string* was = question_value(asked, it.name);
          was && it.name == kQuestionBaseFlowFields)
        it.value = *was;
  return now;
}

// What a discrete integration may exceed the energy bound by (the bound holds for the
// flow's own equations): the first steps of every integration are of lower order (half
// steps of order 1, then a step of order 2), whose explicit advection amplifies a resolved
// mode by a little; a step unstable for the perturbation exceeds it by far more.
constexpr double kBoundAllowance = 1.01;

// The most one integration of the last interval can grow any perturbation by, with the
// allowance; infinite when no interval was integrated in this run.
double allowed_growth(const ArnoldiDriverState& d) {
  const double e = d.last_growth_exponent;
  return std::isnan(e) ? HUGE_VAL : std::exp(e) * kBoundAllowance;
}

std::string three_digits(double x) {
  std::ostringstream s;
  s << std::setprecision(3) << x;
  return s.str();
}

// The closing lines of a stopped analysis.
void print_stopped(int k, std::ostream& out) {
  out << "       the time step is likely unstable for the perturbation (reduce DT, or take more\n"
      << "       steps per integration: each starts at lower order). The stability analysis of\n"
      << "       field " << k
      << " is stopped; its Arnoldi restart file is kept as it was before this\n"
      << "       integration.\n";
}

// A resolved mode has almost no energy in the two highest polynomial degrees (below a
// hundredth even at 5 nodes per side); one that grows at the element scale, as an unstable
// time step's does, has a large share there. Meshes of fewer nodes per side have too few
// degrees to tell the two apart.
constexpr double kElementScaleShare = 0.2;
constexpr int kElementScaleMinNodes = 6;

// The closing text of a growth the steps do not resolve.
void print_unresolved(double growth, int steps, std::ostream& out) {
  out << "       faster than the time step resolves (e^" << three_digits(std::log(growth) / steps)
      << " per step of the " << steps << ", more than e^0.5):\n";
}

// The growth of field k over the integration of `steps` steps that turned x into y, in the
// energy norm; true (after the message) when it is not finite, more than any perturbation
// of the base flow can grow by over the interval, or faster than the steps resolve. No
// fixed factor per integration decides: a mode of the flow may grow by e^66 over an
// interval (convection far above onset), well within the bound, and is integrated. Where
// the bound is too loose to tell (long intervals, strong shear), growth at the element
// scale is what the converged modes are checked for (converged_to_unstable_step): the
// renormalised iteration converges to the fastest-growing vector, and a random start's
// energy at the element scale, large at first, says nothing of a growth there.
bool grew_unstably(const Run& run, int k, std::span<const double> x, std::span<const double> y,
                   int steps, std::ostream& out) {
  const auto energy = [&](std::span<const double> z) {
    return arnoldi_vector_energy(run.mesh, run.ops, run.state.axisymmetric, run.arnoldi.blocks, z);
  };
  const double growth = std::sqrt(energy(y) / energy(x)), allowed = allowed_growth(run.arnoldi);
  const bool bounded = std::isfinite(growth) && growth <= allowed;
  if (bounded && !unresolved_in_time(growth, steps)) return false;
  out << "     Error: Perturbation field " << k << " grew by a factor of " << three_digits(growth)
      << " over one integration,";
  if (!std::isfinite(growth)) {
    out << " and stopped being\n       finite:\n";
  } else if (!bounded) {
    out << " more than\n       any perturbation of the base flow can (at most "
        << three_digits(allowed / kBoundAllowance) << ", by its energy bound):\n";
  } else {
    out << "\n";
    print_unresolved(growth, steps, out);
  }
  print_stopped(k, out);
  return true;
}

// A finished iteration whose converged multipliers no perturbation of the base flow can
// reach over the interval of `steps` steps, or the steps do not resolve, or whose growing
// mode grows at the element scale: true after
// the message. Checked on a copy, so that the run can still be saved and extracted as it
// stands.
bool converged_to_unstable_step(const Run& run, int k, const stability::ArnoldiRun& r, int steps,
                                std::ostream& out) {
  const double allowed = allowed_growth(run.arnoldi);
  stability::ArnoldiRun probe = r;
  std::vector<ArnoldiMode> modes;
  int ierr = 0;
  if (!extract_modes(probe, modes, ierr)) return false;  // reported by the output
  const std::size_t n = std::size_t(probe.n);
  // The modes (a pair by its first member) largest first: the solver's order depends on the
  // start, and the one named must not.
  std::vector<std::size_t> order;
  for (std::size_t j = 0; j < modes.size(); ++j) {
    order.push_back(j);
    if (modes[j].im > 0.0 && j + 1 < modes.size()) ++j;
  }
  const auto modulus = [&](std::size_t j) { return std::hypot(modes[j].re, modes[j].im); };
  std::ranges::stable_sort(order, std::ranges::greater{}, modulus);
  for (const std::size_t j : order) {
    const double mu = modulus(j);
    const bool pair = modes[j].im > 0.0 && j + 1 < modes.size();
    const std::span<const double> a(probe.v.data() + j * n, n);
    const std::span<const double> b = pair ? std::span<const double>(a.data() + n, n) : a;
    if (mu > allowed) {
      out << "     Error: Perturbation field " << k << " has converged to the multiplier "
          << three_digits(mu) << " over one\n"
          << "       integration, more than any perturbation of the base flow can reach (at "
             "most "
          << three_digits(allowed / kBoundAllowance) << ",\n"
          << "       by its energy bound):\n";
      print_stopped(k, out);
      return true;
    }
    if (unresolved_in_time(mu, steps)) {
      out << "     Error: Perturbation field " << k << " has converged to the multiplier "
          << three_digits(mu) << " over one\n"
          << "       integration, growing\n";
      print_unresolved(mu, steps, out);
      print_stopped(k, out);
      return true;
    }
    if (mu > 1.0 && run.mesh.nqdpts >= kElementScaleMinNodes) {
      const double share = pair
                               ? high_degree_fraction(run.mesh, run.ops, run.arnoldi.blocks, {a, b})
                               : high_degree_fraction(run.mesh, run.ops, run.arnoldi.blocks, {a});
      if (share > kElementScaleShare) {
        out << "     Error: Perturbation field " << k << " has converged to a mode of multiplier "
            << three_digits(mu) << " that\n"
            << "       grows at the element scale: " << three_digits(100.0 * share)
            << " % of its energy lies in the two highest\n"
            << "       polynomial degrees of the elements, where a resolved mode has almost "
               "none:\n";
        print_stopped(k, out);
        return true;
      }
    }
  }
  return false;
}

// Tests at which the wanted values' greatest Log(residual) has not fallen by kStallFall below
// its least value, after which the iteration is said to have stalled. The neutral mode of
// the cylinder wake (wavenumber 0, Re 259, 10 nodes per side) held its level for four tests
// and then converged at pass 62; a leading complex pair beside a real value of nearly the
// same |mu| with too small an -ncv holds it for as long as the run goes on.
constexpr int kStallTests = 5;
constexpr double kStallFall = 0.1;

// After a call of the iteration that tested its values: a line, once, when the residual has
// stayed level over kStallTests tests, and what to try.
void note_stall(ArnoldiStallWatch& w, const stability::ArnoldiRun& r, std::ostream& out) {
  if (!r.state.naup2.tested || r.finished()) return;
  const double level = r.state.naup2.tested_level;
  if (w.level_tests < 0 || level < w.least - kStallFall) {
    w.least = level;
    w.level_tests = 0;
    return;
  }
  if (++w.level_tests < kStallTests || w.said) return;
  w.said = true;
  char least[32];
  std::snprintf(least, sizeof least, "%.2f", w.least);
  out << "       Note: Log(residual) has not fallen below " << least << " over the last "
      << w.level_tests
      << " tests: the iteration makes\n       no headway. A leading complex pair beside a "
         "real value of nearly the same |mu| needs\n       room: raise -ncv, or take the pair "
         "in with -nev 2.\n";
}

// --- Output of a converged field --------------------------------------------------

// The restart and Tecplot writers of a perturbation field, which read the whole run (the
// base flow the field is written with, the Tecplot numbering, the particles' density).
PertFieldFiles pert_field_files(Run& run) {
  const bool text = run.arnoldi.tecp_text;
  return {[&run](int k, const std::string& name, std::ostream& out) {
            SaveArgs args;
            args.file_name = name;
            args.floq_mode = k;
            return save_new(run.state, run.mesh, fields_read_of(run), run.saveload, run.input_files,
                            args, out);
          },
          [&run, text](int k, const std::string& name, std::ostream& out) {
            return tec_bin_perturbation(run.state, mesh_ops_of(run), fields_read_of(run),
                                        run.functions, run.usrvars, run.tec, run.input_files, k,
                                        name, particle_density_hook(run.ptcls, run.mesh), out,
                                        text);
          },
          text};
}

// The restart and Tecplot files of one eigenvector column: the vector in every stored
// level, the pressure (not part of the Arnoldi vector) zero; false when either failed.
bool write_eigenvector_files(Run& run, const PertFieldFiles& files, int k, const std::string& fp,
                             int j, std::span<const double> x, std::ostream& out) {
  for (int lev = 1; lev <= 3; ++lev)
    scatter_arnoldi_vector(run.pert, run.mesh, run.arnoldi.blocks, k, x, lev);
  std::fill(run.pert.pp_g.col(k).begin(), run.pert.pp_g.col(k).end(), 0.0);
  const bool saved = files.save(k, fp + "save_eig" + four_digits(j) + ".dat", out);
  return files.tecp(k, files.tecp_name(fp + "tecp_eig" + four_digits(j) + ".plt"), out) && saved;
}

// What the converged eigenvalues of field k are, for the heading of their table: over a
// forward and an adjoint integration (tg, or transgrowth with arnoldi) the energy growth G
// over tau, the forward interval; otherwise the multipliers of one forward integration,
// from whose modes svd forms the singular values.
std::string eigenvalue_meaning(const Run& run, int k) {
  const std::array<int, 2> steps = question_interval_steps(run.arnoldi.asked[std::size_t(k - 1)]);
  const auto tau = [&](double t) { return std::string(trim(neat_real_number(t, 10, true))); };
  if (steps[1] > 0) return "the energy growth G over tau = " + tau(run.state.dt * steps[0]);
  if (run.arnoldi.svd.mode)
    return "multipliers over one integration, tau = " + tau(run.arnoldi.svd.tau) +
           ", whose modes give the singular values";
  return "multipliers over one integration";
}

// Extracts the converged modes of field k, prints and writes them; after a failed
// extraction the report is printed and nothing is written. False when a file asked for
// was not written (each failure has its message).
bool write_modes(Run& run, int k, const std::string& fp, stability::ArnoldiRun& r,
                 std::ostream& out) {
  const int n = r.n;
  std::vector<ArnoldiMode> modes;
  int ierr = 0;
  if (!extract_modes(r, modes, ierr)) {
    errorreport_dneupd(ierr, out);
    out << "     WARNING: Output may be incorrect as a result of this error - attempting to "
           "proceed anyway.\n";
    out << "     No eigenvalues or eigenvectors of perturbation field " << k
        << " are written: the extraction did not deliver them.\n";
    return true;
  }
  // The singular value decomposition takes the modal basis whole, round-off values too.
  if (!run.arnoldi.svd.mode) drop_roundoff_modes(k, modes, out);
  const int count = int(modes.size());
  print_eigenvalues(k, modes, eigenvalue_meaning(run, k), out);
  if (std::size_t(k) <= run.arnoldi.projections.size())
    if (const ProjectionTally& p = run.arnoldi.projections[std::size_t(k - 1)]; p.short_of_tol > 0)
      out << "     Note: These are not the flow's growths: " << p.short_of_tol << " of the "
          << p.made << " projections of field " << k
          << "\n       onto the fields free of divergence stopped short of their tolerance (see "
             "the\n       warning at the end of the analysis).\n";
  if (count == 0) {
    out << "     No converged eigenvalues of perturbation field " << k << " to write.\n";
    return true;
  }

  if (run.arnoldi.svd.mode) {
    std::vector<std::complex<double>> d_z;
    for (const ArnoldiMode& md : modes) d_z.emplace_back(md.re, md.im);
    return compute_svd(run.state, mesh_ops_of(run), run.pert, run.arnoldi.svd, run.arnoldi.blocks,
                       run.input_files, pert_field_files(run), k, d_z,
                       {r.v.data(), std::size_t(n) * std::size_t(count)}, n, fp, out);
  }

  // Unit energy: a real mode's vector; for a pair, its real and imaginary parts together.
  for (int j = 0; j < count; ++j) {
    std::span<double> a(r.v.data() + std::size_t(j) * n, std::size_t(n));
    double e =
        arnoldi_vector_energy(run.mesh, run.ops, run.state.axisymmetric, run.arnoldi.blocks, a);
    const bool pair_first = modes[j].im > 0.0 && j + 1 < count;
    std::span<double> b;
    if (pair_first) {
      b = {r.v.data() + std::size_t(j + 1) * n, std::size_t(n)};
      e += arnoldi_vector_energy(run.mesh, run.ops, run.state.axisymmetric, run.arnoldi.blocks, b);
    }
    if (e > 0.0) {
      const double s = 1.0 / std::sqrt(e);
      for (double& x : a) x *= s;
      for (double& x : b) x *= s;
    }
    if (pair_first) ++j;
  }

  const FieldBackup saved = backup_field(run.pert, run.arnoldi.blocks, k);
  const PertFieldFiles files = pert_field_files(run);
  bool ok = true;
  for (int j = 0; j < count; ++j)
    ok &= write_eigenvector_files(run, files, k, fp, j + 1,
                                  {r.v.data() + std::size_t(j) * n, std::size_t(n)}, out);
  restore_field(run.pert, run.arnoldi.blocks, k, saved);
  // Over a forward and an adjoint integration the eigenvalues are the energy growths G,
  // which the table's heading names as the console's does.
  const bool growth = question_interval_steps(run.arnoldi.asked[std::size_t(k - 1)])[1] > 0;
  return write_eigenvalue_table(run.input_files, fp + "eigenvalues.dat", modes, out,
                                growth ? "G over tau (real part)" : "Real part") &&
         ok;
}

void output_modes(Run& run, int k, const std::string& fp, stability::ArnoldiRun& r,
                  std::ostream& out) {
  if (!write_modes(run, k, fp, r, out)) run.arnoldi.unwritten[std::size_t(k - 1)] = 1;
}

}  // namespace

bool arnoldi(Run& run, int tol_exp, int nev, int ncv, const std::string& prefix, bool& first_call,
             std::ostream& out, std::optional<std::array<int, 2>> steps) {
  PertFields& pf = run.pert;
  ArnoldiDriverState& d = run.arnoldi;
  // Each vector it hands out is integrated from one level (forward, and back where the
  // interval has adjoint steps), its Krylov space of ncv of them: as many starts at least,
  // which the start-up steps' operators are weighed against.
  const int starts_a_vector = steps && (*steps)[1] > 0 ? 2 : 1;
  run.ops.start_steps_ahead = std::max(run.ops.start_steps_ahead, starts_a_vector * ncv);
  // The vector kernels' regions take the steps' team (on vectors too short for it, one
  // thread).
  const BlasThreads team(next_step_threads(run));
  const int nf = pf.nfields();
  const bool first = first_call || int(d.runs.size()) != nf;
  first_call = false;
  if (first) {
    d.blocks = arnoldi_blocks(run.mesh, run.state);
    check_field_storage(run.pert, run.mesh, d.blocks, out);
    d.n = 0;
    for (const ArnoldiBlock& b : d.blocks) d.n += b.size;
    d.runs.assign(std::size_t(nf), {});
    d.asked.assign(std::size_t(nf), {});
    d.unstable.assign(std::size_t(nf), 0);
    d.unwritten.assign(std::size_t(nf), 0);
    d.without_restart.assign(std::size_t(nf), 0);
    d.stall.assign(std::size_t(nf), {});
    d.projections.assign(std::size_t(nf), {});
  }
  if (!settle_arnoldi_sizes(nev, ncv, d.n, out))
    fatal_report(out, "No Arnoldi iteration fits the perturbation fields");
  // A hand-driven operator application is what was stepped since the previous call; the
  // steps before a first call integrate no vector the iteration handed out.
  const std::array<int, 2> interval = steps   ? *steps
                                      : first ? std::array<int, 2>{}
                                              : d.steps_since_call;
  // Without an integration since the previous call the fields still hold the vectors that
  // call handed out: taken as their own images they would give the eigenvalue 1. A driver's
  // application cut short (a step that failed ended its command part way, the steps before
  // it kept) is no image either: the vector is handed out again.
  // After a call that did not complete, the vector is handed out again too, whatever was
  // stepped since.
  const std::array<int, 2> stepped = d.steps_since_call;
  const bool after_unfinished = d.call_unfinished;
  const bool cut_short = steps && stepped != std::array<int, 2>{} && stepped != *steps;
  const bool integrated = stepped != std::array<int, 2>{} && !cut_short && !after_unfinished;
  d.steps_since_call = {};
  d.call_unfinished = true;
  // The fields it hands vectors to, put back should the call not complete (a failure in a
  // later field, say): the command that failed leaves every field as it found it, and the
  // call after it hands the vectors out again from the iteration's state.
  HeldFields handed(pf, d.blocks);
  if (integrated) d.last_growth_exponent = d.growth_exponent;
  d.growth_exponent = 0.0;
  for (int k = 1; k <= nf; ++k) {
    const std::string skipping = "     ====================   Skipping field " + std::to_string(k) +
                                 " as it has already converged   ====================\n";
    if (d.unstable[k - 1]) {
      out << "     ====================   Skipping field " << k
          << ": its analysis was stopped (unstable time step)   ====================\n";
      continue;
    }
    if (pf.isfloqfieldfinished[k - 1]) {
      out << skipping;
      continue;
    }
    out << "     ====================   Arnoldi processing for perturbation field " << k
        << " (wavenumber " << trim(neat_real_number(pf.floq_modes[k - 1], 17, true))
        << ")   ====================\n";
    const std::string fp = field_prefix(prefix, k);
    const std::string restart = fp + "arnoldi_restart.dat";
    stability::ArnoldiRun& r = d.runs[k - 1];
    ArnoldiQuestion& asked = d.asked[k - 1];
    auto start_afresh = [&] {
      r = {};
      d.stall[k - 1] = {};
      d.projections[k - 1] = {};
      r.begin(d.n, nev, ncv, "LM", std::pow(10.0, tol_exp), kMaxUpdateIterations,
              gather_arnoldi_vector(run.pert, run.mesh, run.arnoldi.blocks, k));
    };
    if (first) {
      start_afresh();
      asked = arnoldi_question(run.state, run.mesh, problem_of(run), run.womersley, run.recon,
                               fields_read_of(run), k, nev, ncv, tol_exp, interval);
    }
    bool loaded = false;
    // A file this run could not write holds some other iteration (another analysis, or an
    // earlier call): the one held here goes on.
    if (std::error_code ec; !d.without_restart[k - 1] && std::filesystem::exists(restart, ec)) {
      if (first) {
        loaded = resume_restart(restart, d, k, r, out);
      } else {
        load_restart(restart, d, r, out);
        loaded = true;
      }
    }
    // A resumed iteration hands out its pending request again: the integration the
    // interrupted run was doing is redone.
    bool pending = first && loaded;
    if (!first) {
      // The settings of this call against those the iteration was begun with: a change
      // between calls (another interval, NEV, dt, base flow, ...) begins the iteration of
      // the question now asked, from the field as it stands.
      const ArnoldiQuestion now =
          question_of_later_call(run, k, nev, ncv, tol_exp, interval, asked);
      if (const std::string* v = question_value(now, kQuestionInterval);
          v && !question_value(asked, kQuestionInterval))
        set_question_interval(asked, *v);
      if (const std::vector<std::string> diffs = question_differences(asked, now); !diffs.empty()) {
        print_other_question(restart, k, diffs, out);
        start_afresh();
        asked = now;
      } else if (after_unfinished && (r.ido == 1 || r.ido == -1)) {
        out << "     The previous Arnoldi call did not complete: field " << k
            << " is handed its vector again.\n";
        pending = true;
      } else if (cut_short && (r.ido == 1 || r.ido == -1)) {
        out << "     The perturbation fields were integrated over " << stepped[0] << " forward and "
            << stepped[1] << " adjoint steps instead of " << interval[0] << " and " << interval[1]
            << ": field " << k << " is handed its vector again.\n";
        pending = true;
      } else if (!integrated && (r.ido == 1 || r.ido == -1)) {
        out << "     The perturbation fields were not integrated since the previous Arnoldi "
               "call: field "
            << k << " keeps the vector it was handed.\n";
        pending = true;
      }
    }
    if (r.finished()) {
      out << skipping;
      pf.isfloqfieldfinished[k - 1] = 1;
      if (first) output_modes(run, k, fp, r, out);
      continue;
    }
    if (!pending) {
      if (r.ido == 1 || r.ido == -1) {
        const std::vector<double> y =
            gather_arnoldi_vector(run.pert, run.mesh, run.arnoldi.blocks, k);
        // Every application starts from a unit vector, so the renormalised iteration would
        // hide a step that is unstable for the field: its growth is checked here.
        if (grew_unstably(run, k, r.x(), y, interval[0] + interval[1], out)) {
          d.unstable[k - 1] = 1;
          pf.isfloqfieldfinished[k - 1] = 1;
          continue;
        }
        std::copy(y.begin(), y.end(), r.y().begin());
      }
      r.state.naup2.tested = false;
      r.step(out);
      errorreport_dnaupd(r.info, r.iparam[4], out);
      note_stall(d.stall[k - 1], r, out);
      if (r.ido == 99 && converged_to_unstable_step(run, k, r, interval[0] + interval[1], out)) {
        d.unstable[k - 1] = 1;
        pf.isfloqfieldfinished[k - 1] = 1;
        continue;
      }
      if (!d.without_restart[k - 1] && !save_restart(run.input_files, restart, d, asked, r, out)) {
        d.without_restart[k - 1] = 1;
        out << "     The analysis of field " << k
            << " goes on without its restart file: a later run cannot resume it.\n";
      }
    }
    if (r.ido == 1 || r.ido == -1) {
      // Into every stored level: the step's pressure boundary flux extrapolates from the
      // older levels at full order, so a vector with a history of some other state would be
      // integrated with that state's boundary terms.
      handed.keep(k);
      for (int lev = 1; lev <= 3; ++lev)
        scatter_arnoldi_vector(run.pert, run.mesh, run.arnoldi.blocks, k, r.x(), lev);
      // The application starts from the vector alone: its first steps raise the order.
      pf.levels_held[std::size_t(k - 1)] = 1;
      if (std::size_t(k) <= pf.levels_held_s.size()) pf.levels_held_s[std::size_t(k - 1)] = 1;
      out << "     Arnoldi vector " << r.state.naitr.j << " of " << r.state.naup2.kplusp
          << " of field " << k
          << " goes to the integration; the next convergence test follows "
             "vector "
          << r.state.naup2.kplusp << ".\n";
    } else if (r.ido == 99) {
      pf.isfloqfieldfinished[k - 1] = 1;
      output_modes(run, k, fp, r, out);
    } else {
      fatal_report(out, "The Arnoldi solver asked for request " + std::to_string(r.ido) +
                            ", which a standard problem with exact shifts never makes");
    }
  }
  d.call_unfinished = false;
  handed.complete();
  for (int k = 1; k <= nf; ++k)
    if (!pf.isfloqfieldfinished[k - 1]) return false;
  // What each field cost: a converged field is no longer integrated.
  out << "     Time steps integrated in this run:";
  for (int k = 1; k <= nf; ++k)
    out << (k > 1 ? "," : "") << " field " << k << " " << pf.steps_taken[std::size_t(k - 1)];
  out << ".\n";
  for (int k = 1; k <= nf; ++k)
    if (d.unstable[k - 1])
      fatal_report(out, "The stability analysis ended with perturbation field " +
                            std::to_string(k) +
                            " stopped: the time step is likely unstable for the perturbation");
  // Modes whose files are not all on disk have not been output: the run ends as failed.
  for (int k = 1; k <= nf; ++k)
    if (d.unwritten[k - 1])
      fatal_report(out,
                   "The stability analysis ended with files of the modes of perturbation "
                   "field " +
                       std::to_string(k) + " not written (see the messages above)");
  out << "\n     ==========   Dorun will now terminate as all stability modes have been output  "
         " ==========\n\n";
  return true;
}

}  // namespace dorun
