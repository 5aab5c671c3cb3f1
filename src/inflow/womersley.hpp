// SPDX-License-Identifier: GPL-2.0-or-later
// Pulsatile pipe inflow after Womersley (J. Physiol. 127, 1955): the axial velocity of
// fully developed flow in a rigid pipe of diameter D driven by the periodic kinematic
// pressure gradient G(t) = Re sum_k c_k exp(i w_k t), w_k = (k - 1) w:
//   u(r, t) = c_1 rkv (R^2 - r^2) / 4
//           + Re sum_{k>=2} (c_k / (i w_k)) (1 - J0(L_k r / R) / J0(L_k)) exp(i w_k t),
// with R = D / 2, L_k = i^{3/2} a_k and the Womersley number a_k = R sqrt(w_k rkv). With
// velocity coefficients the c_k are the area-mean velocity of each harmonic instead: the
// steady part is 2 c_1 (1 - r^2 / R^2) and harmonic k is driven by
//   g_k = i w_k c_k J0(L_k) / (J0(L_k) - (2 / L_k) J1(L_k)).
// The Bessel functions are evaluated in scaled form (inflow/bessel.hpp), so any Womersley
// number is safe. What does not depend on t is cached per boundary node at set-up and
// again whenever the viscosity changes.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace dorun {

class LineReader;
struct MeshData;
struct RunState;
struct TimeLevels;

struct WomersleyData {
  int nmodes = 0;
  std::vector<std::complex<double>> fourier_coeffs;  // c_k as read
  std::vector<double> omegas;                        // w_k = (k - 1) w
  std::vector<double> alphas;                        // a_k at rkv_alphas
  double diameter = 1.0;
  bool velocity_mode = false;
  double rkv_alphas = 0.0;                  // the rkv the Womersley numbers and the cache belong to
  int nnodes = 0;                           // 0: no profile imposed
  std::vector<int> bndry_nodes;             // u unknowns (0-based) receiving the profile
  std::vector<double> bndry_rs;             // their radius (the y coordinate)
  std::vector<std::complex<double>> cache;  // per node, harmonics 2..N: the t-free factor
};

/// The complex amplitude of harmonic k (0-based, k >= 1) at radius r: the profile adds
/// Re(amplitude exp(i w_k t)).
std::complex<double> womersley_harmonic(const WomersleyData& w, int k, double r);

/// The steady part of the profile at radius r (pressure mode: with the given rkv).
double womersley_steady(const WomersleyData& w, double r, double rkv);

/// CALC_WOMERSLEY: the axial velocity at radius r and time t.
double calc_womersley(const WomersleyData& w, double r, double t, double rkv);

/// Sets the Womersley numbers for rkv and rebuilds the per-node cache.
void womersley_set_rkv(WomersleyData& w, double rkv);

/// INIT_WOMERSLEY: reads the coefficient file, derives frequencies and Womersley numbers,
/// selects the u Dirichlet unknowns with y < D/2 and caches their factors. A missing,
/// unreadable or short file and input with which the profile is undefined (N < 1, w = 0
/// with harmonics, w rkv < 0, D <= 0) get the boxed report and throw InputError, the
/// profile left as it was (the run ends unless the command was typed at a terminal, as
/// state tells). The file is read through input; the profile replaces womersley only once
/// it is complete.
void init_womersley(WomersleyData& womersley, LineReader& input, const MeshData& mesh,
                    const RunState& state, const std::string& file, double d, double omega,
                    bool velocity, std::ostream& out);

/// The profile at time t: set(unknown, value) for every Womersley unknown of u (0-based).
/// A viscosity rkv other than the one the cache was built for rebuilds it first, since it
/// changes the Womersley numbers, not only the steady term.
template <class Set>
void womersley_values(WomersleyData& w, double t, double rkv, Set&& set) {
  if (rkv != w.rkv_alphas) womersley_set_rkv(w, rkv);
  const int nh = w.nmodes - 1;
  std::vector<std::complex<double>> phase(std::max(nh, 0));
  for (int k = 1; k < w.nmodes; ++k)
    phase[k - 1] = std::exp(std::complex<double>(0.0, 1.0) * (w.omegas[k] * t));
  for (int j = 0; j < w.nnodes; ++j) {
    double v = womersley_steady(w, w.bndry_rs[j], rkv);
    for (int k = 0; k < nh; ++k) v += (w.cache[std::size_t(j) * nh + k] * phase[k]).real();
    set(w.bndry_nodes[j], v);
  }
}

/// The profile at time t into the u estimate of a step (the driver's hook).
void impose_womersley(WomersleyData& w, double t, double rkv, std::vector<double>& u_est);

/// The profile into the three starting levels of u of a two-dimensional run, each at the
/// time it stands for (t, t - dt, t - 2 dt of state), as time-dependent boundary functions
/// are: levels left at the initial field there would make the first steps start the flow
/// abruptly, and the time derivative of the boundary values those steps take would be a
/// jump of the whole profile over one step. (SE/Fourier runs start their modes with
/// womersley_start_modes.)
void womersley_start_levels(WomersleyData& w, const MeshData& mesh, const RunState& state,
                            TimeLevels& u);

}  // namespace dorun
