// SPDX-License-Identifier: GPL-2.0-or-later
// Spectral-element/Fourier ("SE/Fourier") runs: a two-dimensional mesh extended out of
// plane (z, or the azimuth of an axisymmetric run) by Fourier modes, every field held as
// complex mode coefficients per global unknown (Karniadakis, Int. J. Numer. Meth. Fluids
// 9, 1989; Blackburn and Sherwin, J. Comput. Phys. 197, 2004).
//
// Mode k (0-based) of a field is the coefficient of exp(+i k 2 pi z / span), in the
// normalisation of a forward transform scaled by 1/L over the L = nplanes_adv planes at
// z_p = p span / L: mode 0 is the spanwise mean. M = nfourier_planes / 2 + 1 modes are
// stored; the coefficients of negative wavenumbers are the conjugates and are not kept.
//
// Here: the settings and transforms that `fourier` makes, the mode storage of the four
// time levels of u, v, w (and the scalar) and of the pressure, the starting modes that
// `init` gives them, the nonlinear term by the transform method, the noise of `rand`, and the
// substeps of each mode (sef_modes.cpp) that the time step driver loops over.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/owner_views.hpp"
#include "core/thread_sharing.hpp"
#include "fourier/sef_fft.hpp"
#include "fourier/sef_mode_gradients.hpp"
#include "fourier/span_dft.hpp"
#include "numerics/open_side_influences.hpp"
#include "numerics/shifted_solve.hpp"
#include "numerics/static_condensation.hpp"
#include "timeint/open_side_fixed_point.hpp"
#include "timeint/open_sides.hpp"
#include "timeint/ti_symmetry.hpp"

namespace dorun {

struct FlowVectors;
struct FnRole;
struct FunctionStore;
struct RunState;
struct StepTimers;
struct WomersleyData;

/// One complex mode array: n unknowns by m modes, one contiguous column per mode.
struct ModeArray {
  int n = 0, m = 0;
  bool present = false;
  std::vector<Complex> a;

  /// Creates it with zeros (any earlier contents are dropped).
  void create(int n_, int m_);
  void release();
  Complex* col(int k) { return a.data() + std::size_t(k) * std::size_t(n); }
  const Complex* col(int k) const { return a.data() + std::size_t(k) * std::size_t(n); }
  std::span<Complex> column(int k) { return {col(k), std::size_t(n)}; }
  std::span<const Complex> column(int k) const { return {col(k), std::size_t(n)}; }
};

/// The real parts of mode 0 of every unknown: the spanwise mean of the field.
std::vector<double> sef_mean_mode(const ModeArray& f);

/// The real field of the modes of unknown j at out-of-plane position z (kappa[k] the
/// wavenumber of mode k): Re c_0 + 2 sum_k Re(c_k exp(i kappa_k z)), every mode above the
/// mean standing for itself and its conjugate (the stored modes stay below the Nyquist
/// wavenumber of the transform planes).
double sef_value_at(const ModeArray& f, int j, std::span<const double> kappa, double z);

/// The four time levels of one field: g[3] newest (_G3) .. g[0] oldest (_G0).
struct ModeLevels {
  std::array<ModeArray, 4> g;
  bool exists() const { return g[3].present; }
  /// Ages the levels: _G3 becomes _G2 .. _G1 becomes _G0, the old _G0 block the new _G3.
  /// Only the storage blocks move; no value is copied.
  void rotate();
};

/// The transforms of one `fourier` command, for the plane count of that moment.
struct SefTransforms {
  PlaneTransform u, v, w, s, x;
  LineTransform line;
};

/// Work arrays of the nonlinear term, kept between calls (cleared where it matters at
/// every call): mode coefficients and plane values of the fields, their derivatives and products.
struct SefAdvectionWork {
  /// Quantities by field f (0 u, 1 v, 2 w, 3 s): [f][q], q = 0 the field, 3 d/dz, on the
  /// planes without the field's mean (mode 0), which is held once in mean[f] (q = 0 the
  /// values, 1 d/dx, 2 d/dy). The products of each field take the place of its d/dz on
  /// the planes, which only they read. The in-plane derivatives of one plane at a time go
  /// to grad, a share of it per thread (room for the sums of three fields where one
  /// sweep of the elements forms u, v and w together). The spectra (coef) only where the
  /// library transforms (spans longer than the direct transforms serve).
  std::array<std::array<std::vector<Complex>, 4>, 4> coef;
  std::array<std::array<std::vector<double>, 4>, 4> planes;
  std::array<std::array<std::vector<double>, 3>, 4> mean;
  std::vector<double> grad;
  /// By field: the marks of the first entry naming each unknown of its numbering (every
  /// init empties them).
  std::array<FirstEntryMarks, 4> first;
  /// The estimated costs of the tasks to the planes, and each thread's share of them.
  std::vector<double> task_cost;
  std::vector<StaticShare> share;
  SpanDft dft;  ///< the direct transforms, made for the planes and modes of the last call
};

/// Most complex columns one operator of a mode solves at once (u, v and w of a plain run).
inline constexpr int kMaxSolveColumns = 3;

/// Private work of one thread of the mode loop, reused for every mode it owns.
struct SefModeWork {
  std::vector<Complex> adv_u, adv_v, adv_w, adv_s;  ///< explicit right-hand sides
  /// Where the mode's explicit right-hand sides of u, v and w are read: adv_u .. adv_w, or
  /// the nonlinear terms themselves where nothing is added to them.
  const Complex *rhs_u = nullptr, *rhs_v = nullptr, *rhs_w = nullptr;
  std::vector<Complex> ugi, vgi, wgi, sgi;      ///< intermediate fields
  std::vector<Complex> rhs;                     ///< one solve's weighted rhs
  std::vector<Complex> vt, wt, vt_out, wt_out;  ///< coupled v-w variables
  std::array<std::vector<Complex>, 8> el;       ///< element vectors
  std::vector<double> sym_u, sym_v;             ///< symmetry correction, one part
  std::vector<double> sym_re_u, sym_re_v;       ///< symmetry correction, real parts
  SymmetryWork sym;                             ///< the correction's own
  /// The solve columns, each complex column as its real then its imaginary parts, solved
  /// in place; in the pressure substep also its curl-curl terms and gradient.
  std::vector<Complex> cols;
  std::vector<double> part_rhs0;  ///< the columns' first right-hand sides (shifted solves)
  /// Open sides: q - d of every entry, the element work it is formed in, and the
  /// intermediate fields before the pressure substep, which a second pass starts from again.
  std::vector<Complex> open_qd, open_ugi, open_vgi, open_wgi;
  OpenSideScratchOf<Complex> open_scratch;
  /// A one-pass step's: q - d of the estimate, and its fixed point's work.
  std::vector<Complex> open_qe;
  OpenSideFixedPointWork<Complex> open_fp;
  OpenSideHeld<Complex> open_held;  ///< what an influence's build puts back
  StatCondWork sc;
  ShiftedSolveWork shift;

  /// The columns' storage as real values.
  double* reals() { return reinterpret_cast<double*>(cols.data()); }
};

/// The open sides' fixed point of the modes' steps at the run's order
/// (timeint/open_side_fixed_point.hpp), kept between step commands (emptied by init).
struct SefOpenSideFixedPoint {
  std::uint64_t generation = 0;           ///< the mesh numbering's that `local` is of
  std::array<std::vector<int>, 4> local;  ///< u, v, w, p unknowns of the open sides' elements
  /// By mode: the influences of the run's last two step sizes (each mode's task makes and
  /// reads its own), and the passes of the pressure and viscous substeps its last step made.
  struct Mode {
    OpenSideInfluences kept{2};
    int passes = 0;
    OpenSideInfluence refused;  ///< the key of a build whose I - W failed (order 0: none)
    /// What its two passes at the run's order showed of W (numerics/open_side_influences.hpp),
    /// where `watched`, and the q of their first pass's level.
    OpenSideTwoPassSign sign;
    bool watched = false;
    std::vector<Complex> q1, q2;
  };
  std::vector<Mode> modes;
  /// The steps counted per key and the way they take, one for all modes
  /// (numerics/open_side_influences.hpp; its influences are the modes').
  OpenSideInfluences ways{0};
};

/// The settings of a `fourier` command, as its options left them.
struct FourierSettings {
  int nfourier_planes = 4;
  double span = 6.283185307179586;
  double filter_dist = -1.0;
  bool two_thirds = false;
};

/// The SE/Fourier state of a run. The switches isfourier3d and nfourier_planes are run
/// scalars (RunState); the rest is here.
struct SeFourier {
  int nplanes_adv = 3;           ///< SEF_NPLANES_ADV: planes of the nonlinear term, L
  double span = 0.0;             ///< SEF_SPAN
  bool two_thirds = false;       ///< SEF_TWO_THIRDS
  double filter_dist = -1.0;     ///< SEF_FILTER_DIST: advection ramp filter radius (> 0: on)
  ModeLevels u, v, w, s;         ///< UF_G0..3, VF_G.., WF_G.., SF_G.. (s with a scalar only)
  ModeArray pf;                  ///< PF_G
  std::vector<double> z_coords;  ///< SEF_Z_COORDS, entries 0..L: entry p = span (p - 1) / L
  SefTransforms fft;
  SefAdvectionWork adv;
  /// The mode loop's work of each thread, kept between step commands (emptied by init):
  /// freed at the end of a command, it stayed in the heaps of the threads that had
  /// grown it, where the next command's threads, which take other tasks, could not reuse
  /// it (3 to 5 MB more at each of the first commands on 8 threads of the 16 x 16 box at
  /// 9 nodes, 16 planes).
  std::vector<SefModeWork> mode_work;
  SefOpenSideFixedPoint open_fixed_point;
  // A `fourier` typed while a flow of these modes is held: the held modes stay as they are,
  // savable and measurable, and the next init sets these settings up.
  std::optional<FourierSettings> next;

  int nmodes(int nfourier_planes) const { return nfourier_planes / 2 + 1; }
};

/// SEF_NPLANES_ADV of the settings: NF + 2, or 3 (NF / 2) + 1 under the two-thirds rule.
/// The stored modes reach K = NF / 2, so a product of two of them reaches 2K; on L planes
/// it folds back to 2K - L, which misses every stored mode only when L > 3K (on 3K planes
/// the product of two modes K would land on mode K itself). In 64 bits, so that callers
/// can refuse what does not fit.
std::int64_t sef_nplanes_adv(int nfourier_planes, bool two_thirds);

/// Bytes the modes of nfourier_planes hold once `fourier` has set them up: the four levels
/// of every velocity component (and the scalar) and the pressure, complex values on every
/// unknown, and the share of the `planes` planes of the advection term on which each
/// field's values, z derivative and product are taken.
double sef_storage_bytes(const MeshData& m, bool with_scalar, int nfourier_planes,
                         std::int64_t planes);

/// SEF_INIT_DFT_DESCRIPTOR: makes the transforms of every numbering (the scalar's with a
/// scalar) for L = sef.nplanes_adv. False when FFTW could not plan one of them.
bool sef_init_dft_descriptor(SeFourier& sef, const MeshData& m, const RunState& st);

/// SEF_INIT_FOURIER_COMPUTATION: creates the level-0 mode arrays anew, creates levels 1..3
/// and the pressure where they do not exist (carrying a present two-dimensional field into
/// mode 0 and releasing it, unless keep_flat: a flow held from an init stays readable as it
/// is until the next init), widens kept arrays that have fewer modes than the current
/// setting (their modes kept), and places the planes.
void sef_init_fourier_computation(SeFourier& sef, FlowVectors& fv, const MeshData& m,
                                  const RunState& st, bool keep_flat = false);

/// INITIALIZE_FLOW_VECTORS_FOURIER3D: the starting modes of `init` (from the initial-field
/// functions sampled on the planes at t, t - dt, t - 2 dt, zeros, or as loaded), level 0
/// cleared, then the Dirichlet modes of every field (static values on all three levels,
/// time-dependent ones at each level's time).
void initialize_flow_vectors_fourier3d(const RunState& state, const MeshData& mesh,
                                       const Problem& problem, WomersleyData& womersley,
                                       SeFourier& sef);

/// The Dirichlet modes of the three newest levels and of the pressure as `init` imposes them
/// (static values on every level, time-dependent ones at t, t - dt, t - 2 dt, the inflow
/// profile's): for levels built at t by other means, the history of a start.
void impose_initial_dirichlet_modes(const RunState& state, const MeshData& mesh,
                                    const Problem& problem, WomersleyData& womersley,
                                    SeFourier& sef);

/// The base flow's and scalar's counts of the levels that hold a history
/// (timeint/level_history.hpp), from the mode levels: the newest levels that differ from
/// each other at some mode of an unknown that is not a Dirichlet unknown.
void count_mode_levels(RunState& state, const MeshData& mesh, const SeFourier& sef);

/// Samples function `handle` at (t, x, y) on the planes and stores its modes 0..M-1 in
/// out (M entries). plane_values is L scratch values, coefs L/2 + 1. A value that cannot
/// be used (a domain error, not finite) throws UnusableValue naming role.
void sef_sample_modes(const SeFourier& sef, const FunctionStore& functions, const RunState& st,
                      int handle, double t, double x, double y, std::span<double> plane_values,
                      std::span<Complex> coefs, std::span<Complex> out, const FnRole& role);

/// The same for a command, which refuses what it cannot use: false, after "     Error: "
/// with the reason and `consequence` on os, when a value cannot be used. out holds at most
/// L/2 + 1 modes.
bool sef_command_modes(const SeFourier& sef, const FunctionStore& functions, const RunState& st,
                       int handle, double t, double x, double y, std::span<Complex> out,
                       const FnRole& role, std::string_view consequence, std::ostream& os);

/// SEF_RAND: adds uniform noise in [-l, l) to the real and (above mode 0) imaginary parts
/// of the newest velocity (and scalar) modes at every unknown but the Dirichlet ones:
/// all modes with l = level (H - k) / H for mode k (H = NF / 2), or mode chosen_mode alone
/// with l = level. The generator is seeded from the clock at every call.
void sef_rand(SeFourier& sef, const MeshData& mesh, RunState& st, double level, int chosen_mode);

/// ADVECTION_RHS_SE_FOURIER: the negated convective terms -(u.grad)f of u, v, w (and the
/// scalar when fs is given) for every mode, formed as products on the planes with the
/// coefficients zero beyond the stored modes; cylindrical form in axisymmetric runs. Adds the
/// transform time to the step's DFT timer. Main thread only.
void advection_rhs_se_fourier(const RunState& state, StepTimers& timers, const MeshOps& mesh_ops,
                              SeFourier& sef, const ModeArray& u, const ModeArray& v,
                              const ModeArray& w, ModeArray& fu, ModeArray& fv, ModeArray& fw,
                              const ModeArray* s = nullptr, ModeArray* fs = nullptr);

}  // namespace dorun
