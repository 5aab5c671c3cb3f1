// Passive tracer particles in two- and three-dimensional spectral-element runs.
//
// A particle is moved once per tracking step, over tau = dt * ntrack_steps, by the
// classical fourth-order Runge-Kutta rule in the parametric coordinates of its element,
// d xi_k / dt = sum_b (d xi_k / d x_b) u_b. The velocity at the start of the interval is the
// newest of four flow levels sampled one interval apart; the middle and the end come from
// the cubic through the four levels (weights -5/16, 21/16, -35/16, 35/16 and -1, 4, -6, 4).
// A particle whose Runge-Kutta point leaves its element is followed instead along straight
// parametric segments with the start-of-interval velocity, from element to element through
// the side adjacency (2D) or by locating the crossing point (3D), until the interval is
// used up or it leaves the domain; periodic boundaries pass it on to the partner side.
// Optional diffusion adds Gaussian steps of variance 2 nu tau / Sc in each direction before
// the advection; in axisymmetric runs the step is taken in three dimensions about the axis
// (a third draw across the meridional plane), so the radius becomes
// sqrt((r + dy)^2 + dz^2) and no particle is lost at the axis.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "particles/ptcl_tracking_data.hpp"

namespace dorun {

struct Run;
struct MeshData;
class PointLocator;

// Set-up.

/// BUILD_BNDRY_ADJACENCY_INFO: the neighbour of every side (2D) or face (3D) and, for
/// sides, the coordinate conversion. Sides are matched by their vertex numbers through a
/// sorted table, which picks the lowest-numbered other element and, within it, the
/// lowest-numbered side whose distinct vertex numbers all occur in this side's. A side on
/// a boundary whose velocity is periodic that has no such neighbour is paired with the
/// periodic side facing it across x (vertices at the same y and z, within 1e-6 of the
/// shortest periodic side), so particles cross to the partner side instead of leaving.
void build_bndry_adjacency_info(const MeshData& mesh, Particles& p);

/// BUILD_TEMPORAL_INTERP_COEFFS: the cubic extrapolation weights to +tau/2 and +tau from
/// levels at -3 tau, -2 tau, -tau, 0 (tau must not be 0).
void build_temporal_interp_coeffs(double dt, int ntrack_steps, Particles& p);

/// ALLOCATE_VEL_FIELD_STORAGE: a zero velocity history and zero parametric velocities
/// sized for the run; prints one empty line. Changes no counter.
void allocate_vel_field_storage(const Run& run, Particles& p, std::ostream& out);

/// TRACK_PARTICLES_INIT: storage, an empty history (no levels gathered), the adjacency,
/// the weights, and injection armed to inject on the first step with a full history.
void track_particles_init(Run& run, std::ostream& out);

/// Whether the stored velocity storage fits the run's current sizes.
bool vel_storage_fits(const Run& run, const Particles& p);

// Stepping.

/// TRACK_STEP: one particle tracking step, then an empty line.
void track_step(Run& run, std::ostream& out);

/// Outcome of one guided search.
struct GuidedResult {
  int elem = -1;  ///< element reached (0-based), -1 when the particle left the domain
  std::array<double, 3> xi{0.0, 0.0, 0.0};
  bool capped = false;  ///< the pass limit stopped the particle where it was
};

/// GUIDED_SEARCH: follows a particle from element elem at parametric point start over the
/// interval tot_dt with the start-of-interval parametric velocities, from element to
/// element. candidate holds the caller's outside point, returned unchanged in xi when the
/// particle leaves through its first side. locator is needed on three-dimensional meshes.
GuidedResult guided_search(const MeshData& mesh, const Particles& p, const PointLocator* locator,
                           int elem, const std::array<double, 3>& start,
                           const std::array<double, 3>& candidate, double tot_dt,
                           std::ostream* out);

/// ADVECT_PTCLS_SE: the Runge-Kutta step of every particle (parallel over particles,
/// static schedule). keep[i] becomes 0 for a particle that left the domain. Returns the
/// number of particles stopped by the guided search's pass limit.
int advect_ptcls_se(const MeshData& mesh, Particles& p, const PointLocator* locator, double tot_dt,
                    std::span<char> keep, std::ostream* out);

/// The parametric velocities of the newest level (N1) and their extrapolations (N2, N3).
void make_parametric_velocities(const MeshData& mesh, Particles& p);

/// The passes after which a guided search stops a particle where it is: a pass that
/// consumes no time can repeat (a particle pinned in a corner between two elements).
int guided_pass_limit(int nelem);

/// The result of a guided search stopped by its pass limit at xi in element elem.
inline GuidedResult capped_result(int elem, const std::array<double, 3>& xi) {
  return {elem, xi, true};
}

/// Ages a four-level velocity history by moving its blocks (the oldest block becomes the
/// newest) and refills the newest level from newest.
template <class T, class Iter>
void age_history(std::array<std::vector<T>, 4>& h, Iter newest) {
  std::rotate(h.begin(), h.begin() + 3, h.end());
  std::copy(newest, newest + std::ptrdiff_t(h[0].size()), h[0].begin());
}

/// Counts one more gathered velocity level while fewer than three earlier ones are held,
/// saying so: false until the history is complete and particles can move.
bool velocity_levels_complete(Particles& p, std::ostream& out);

/// The injection of a tracking step with a full history: when due, one particle per
/// injection point appended (identifiers above every one handed out so far); otherwise
/// the count advanced. False when the step is to end, waiting for particles (with the
/// message saying so).
bool track_inject_stage(Particles& p, std::ostream& out);

/// Keeps the particles whose flag is set, in order.
void compact_ptcls(Particles& p, std::span<const char> keep);

// SE/Fourier runs. The third particle coordinate is the out-of-plane position (the azimuth
// of an axisymmetric run), periodic over the span; the in-plane parametric rates and w are
// held as mode coefficients at every element node and summed at the particle's position.

/// What the rates of SE/Fourier particles are evaluated from: the mesh lattice, the mode
/// wavenumbers and span, and (axisymmetric runs) the radius at every element node.
struct SefRateSource {
  const MeshData* mesh = nullptr;
  const Particles* p = nullptr;
  std::span<const double> omegas;
  double span = 0.0;
  int nm = 1;
  bool axisymmetric = false;

  /// GET_PTCL_VEL_SEF: (d xi1/dt, d xi2/dt, w) of level lvl (0 start, 1 middle, 2 end of
  /// the interval) at x in element e; one_on_r becomes the factor turning w into the rate
  /// of the third coordinate (1, or 1/r off the axis and 0 on it in axisymmetric runs).
  std::array<double, 3> rates(int lvl, int e, const std::array<double, 3>& x,
                              double& one_on_r) const;
};

/// The SE/Fourier rate source of the current run.
SefRateSource sef_rate_source(const Run& run);

/// The parametric velocity modes of every element node from the four stored velocity-mode
/// levels: newest (N1), and extrapolated half (N2) and a whole (N3) interval on.
void make_parametric_velocities_sef(const MeshData& mesh, Particles& p, int nm);

/// GUIDED_SEARCH_SEF: follows a particle from element elem and start over tot_dt with the
/// start-of-interval rates, straight in parametric space within each element, across
/// sides by the adjacency; in a full-circle axisymmetric run a side on the axis turns the
/// particle by pi and keeps it in its element. The third coordinate is not wrapped.
GuidedResult guided_search_sef(const SefRateSource& src, int elem,
                               const std::array<double, 3>& start,
                               const std::array<double, 3>& candidate, double tot_dt);

/// ADVANCE_PTCLS_SEF: the Runge-Kutta step of every particle over dt * ntrack_steps
/// (parallel over particles, static schedule), the third coordinate brought back into
/// [0, span]. keep[i] becomes 0 for a particle that left the domain. Returns the number
/// stopped by the guided search's pass limit.
int advance_ptcls_sef(const SefRateSource& src, Particles& p, double dt, int ntrack_steps,
                      std::span<char> keep);

/// The out-of-plane coordinate z brought into [0, span] (kept when already there).
double wrap_span(double z, double span);

/// TRACK_STEP_SEF: the SE/Fourier tracking step: the velocity-mode history aged and
/// refilled, and once four levels are held, injection, the parametric velocity modes, the
/// Runge-Kutta advection and the removal of lost particles. No diffusion.
void track_step_sef(Run& run, std::ostream& out);

// Seeding and injection.

/// TRACK_SEED: replaces the particles by the cell centres, spacing apart, that lie in
/// the mesh. A spacing that is not positive, or gives more cells than can be counted, is
/// refused with a message (false) and nothing changes.
bool track_seed(Run& run, double spacing, std::ostream& out);

/// TRACK_INJECT: reads injection points from file_name and locates them.
void track_inject(Run& run, const std::string& file_name, std::ostream& out);

/// TRACK_INJECT_STOP.
void track_inject_stop(Particles& p);

// Output.

/// Physical position of particle i (z from the element in 3D, 0 in 2D).
std::array<double, 3> ptcl_position(const MeshData& mesh, const Particles& p, int i);

/// TRACK_SAVE_OLD: identifiers and positions as a text table.
void track_save_old(const Run& run, const std::string& file_name, std::ostream& out);

/// TRACK_SAMPLE: the flow at every particle, appended to a point sample table.
void track_sample(Run& run, const std::string& file_name, std::ostream& out);

/// TEC_PTCLS: the particle positions and identifiers as a Tecplot point file.
void tec_ptcls(Run& run, const std::string& file_name, bool text, bool numbered, std::ostream& out);

/// The particle density at the plotting points (tx, ty[, tz]): at each, a sum of Gaussian
/// kernels on the particles divided by sigma^2 (sigma^3 in 3D), sigma being 0.16667 times
/// the summed distances to its three nearest plotting points. Empty without particles.
std::vector<float> particle_density(const Run& run, std::span<const float> tx,
                                    std::span<const float> ty, std::span<const float> tz);

// Restart files.

/// TRACK_RESTART_FILE_SAVE.
void track_restart_file_save(Run& run, const std::string& file_name, bool numbered,
                             std::ostream& out);

/// TRACK_RESTART_FILE_LOAD: a file that does not fit the run, or is short or corrupt,
/// changes nothing.
void track_restart_file_load(Run& run, const std::string& file_name, std::ostream& out);

}  // namespace dorun
