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

#include <array>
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
