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

#include <complex>
#include <iosfwd>
#include <string>
#include <vector>

namespace dorun {

struct Run;
struct ModeArray;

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
/// profile left as it was (the run ends unless the command was typed at a terminal).
void init_womersley(Run& run, const std::string& file, double d, double omega, bool velocity,
                    std::ostream& out);

/// The profile at the new time into the u estimate of a step (the driver's hook).
void impose_womersley(Run& run, std::vector<double>& u_est);

/// The profile at the new time into the u modes of an SE/Fourier step: mode 0 of every
/// Womersley unknown takes the value and the other modes 0, so that every plane has it.
void impose_womersley_modes(Run& run, ModeArray& u);

/// The profile into the three starting levels of u (the modes of an SE/Fourier run, as
/// impose_womersley_modes sets them) of a two-dimensional run, each at
/// the time it stands for (t, t - dt, t - 2 dt), as time-dependent boundary functions are:
/// levels left at the initial field there would make the first steps start the flow
/// abruptly, and the time derivative of the boundary values those steps take would be a
/// jump of the whole profile over one step.
void womersley_start_levels(Run& run);

}  // namespace dorun
