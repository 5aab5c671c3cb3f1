// SPDX-License-Identifier: GPL-2.0-or-later
// The interval and step of a stability analysis against the loaded reconstruction.
#include "stability/reconvel_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

#include "core/io_helpers.hpp"

namespace dorun {
namespace {

std::string num(double x) {
  return std::string(trim(neat_real_number(x, 10, true)));
}

bool differ(double a, double b) {
  return std::abs(a - b) > kReconTimeRoundOff * std::max(std::abs(a), std::abs(b));
}

// A value the advice asks for (a step to set): its ten decimals when they read back well
// inside the round-off of the comparison, else every digit it needs (ten decimals of the
// cylinder wake's step T/2048, 0.0024899185, are 2e-8 from it, and set so it would be
// refused again).
std::string advised(double x) {
  const std::string s = num(x);
  const double back = std::strtod(s.c_str(), nullptr);
  return std::abs(back - x) <= 1e-3 * kReconTimeRoundOff * std::abs(x) ? s : exact_real_number(x);
}

// The whole number of steps of dt that spans tau, or 0 when none does.
long long whole_steps(double tau, double dt) {
  if (!(dt > 0.0) || !(tau > 0.0)) return 0;
  const double m = std::round(tau / dt);
  if (m < 1.0 || m > 1e15 || differ(m * dt, tau)) return 0;
  return static_cast<long long>(m);
}

}  // namespace

void check_recon_interval(ReconChecks& said, const ReconLoaded& rec, const RunState& state,
                          long long nsteps, bool hand_driven, std::ostream& out) {
  if (!state.reconvel_active || state.freeze_active) return;
  const double dt = state.dt, tau = rec.tau;
  const bool fourier = rec.scheme == 0, step_known = !std::isnan(rec.dt);
  // The steps of the snapshots' own step that span the period, none when no whole number does.
  const long long snap_steps = fourier && step_known ? whole_steps(tau, rec.dt) : 0;
  const bool step_differs = step_known && differ(dt, rec.dt);
  auto say = [&](const std::string& block) {
    if (hand_driven && said.said.find(block) != std::string::npos) return;
    if (hand_driven) said.said += block;
    out << block;
  };
  if (fourier && nsteps > 0 && differ(double(nsteps) * dt, tau)) {
    std::ostringstream s;
    s << "     Warning: The interval of " << nsteps << " steps of dt = " << num(dt) << " is "
      << num(double(nsteps) * dt) << " time units,\n"
      << "       not the period " << num(tau)
      << " the base flow is reconstructed over (RECONLOAD -t):\n"
      << "       the multipliers found are not those of its period. ";
    if (snap_steps > 0 && !step_differs) {
      s << snap_steps << " steps of this dt span it.\n";
    } else if (snap_steps > 0) {
      s << snap_steps << " steps of the\n       snapshots' step dt = " << num(rec.dt)
        << " span it.\n";
    } else if (const long long m = whole_steps(tau, dt); m > 0) {
      s << m << " steps of this dt span it.\n";
    } else {
      s << "No whole number of steps of\n       dt = " << num(dt) << " spans it (" << num(tau / dt)
        << " steps); dt = " << advised(tau / double(nsteps)) << " spans it in "
        << nsteps
        // The snapshots' step spans it no better: the base flow must be run at that dt.
        << (step_known ? ",\n       with snapshots taken at that step.\n" : ".\n");
    }
    say(s.str());
  }
  if (step_differs) {
    std::ostringstream s;
    // Steps that differ beyond round-off in a digit past the tenth are printed whole.
    const bool alike = num(dt) == num(rec.dt);
    s << "     Warning: The time step dt = " << (alike ? exact_real_number(dt) : num(dt))
      << " is not the step dt = " << (alike ? exact_real_number(rec.dt) : num(rec.dt))
      << "\n       the snapshots were taken with (RECONSTORE): the period of the base flow "
         "depends\n       on its step, so the flow rebuilt from them is not the flow of this "
         "step.\n       Set dt = "
      << advised(rec.dt);
    if (!fourier)
      s << ".\n";
    else if (snap_steps > 0)
      s << ": " << snap_steps << " of its steps span the period " << num(tau) << ".\n";
    else
      s << ", and take the snapshots again at a step that divides the period " << num(tau)
        << "\n       (" << num(tau / rec.dt) << " of their steps).\n";
    say(s.str());
  }
  if (!step_known && rec.step_recorded)
    say("     Note: The snapshots were taken at more than one time step: the step of the\n"
        "       analysis is not checked against theirs.\n");
  else if (!step_known)
    say("     Note: The snapshot file records no single time step of its snapshots (it was\n"
        "       written before snapshot files held one): the step of the analysis is not\n"
        "       checked against theirs.\n");
}

long long steps_since_normalised(const ReconChecks& checks, const PertFields& pert) {
  long long most = 0;
  for (std::size_t k = 0; k < pert.steps_taken.size(); ++k) {
    const long long at = k < checks.steps_at_norm.size() ? checks.steps_at_norm[k] : 0;
    most = std::max(most, pert.steps_taken[k] - at);
  }
  return std::max(most - checks.adjoint_steps, 0LL);
}

void fields_normalised(ReconChecks& checks, const PertFields& pert) {
  checks.steps_at_norm = pert.steps_taken;
  checks.adjoint_steps = 0;
}

}  // namespace dorun
