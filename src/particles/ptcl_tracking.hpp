// SPDX-License-Identifier: GPL-2.0-or-later
// Passive tracer particles in two- and three-dimensional spectral-element runs.
//
// A tracking step moves the particles from the time they are at to the flow's time, over
// the flow steps taken since (ntrack_steps of them, or fewer at the end of a stepping
// command, so that positions written after a command are at the flow's time), by the
// classical fourth-order Runge-Kutta rule. The velocity at the stage times comes from the
// polynomial in time through the flow's current velocity and the velocity history, levels
// held one interval tau = dt * ntrack_steps apart from the particles' time back: particles
// set up anew hold the flow's velocity at their start and gather one level per step up to
// three, so the first steps use the levels held so far at lower order in time (where the
// interval is one or two flow steps long, the flow's own older levels fill the history's
// missing ones), as the flow's multistep scheme starts.
// Inside its element a particle moves in the element's parametric coordinates,
// d xi_k / dt = sum_b (d xi_k / d x_b) u_b; a particle with a stage point outside its
// element takes the step in physical space instead, every stage evaluating the velocity
// in the element that holds its point (found by point location; across periodic
// boundaries on the partner side), so crossing elements keeps the fourth order. A particle
// whose stage point or end point lies outside the domain is removed.
// Optional diffusion adds Gaussian steps of variance 2 nu t / Sc in each direction over
// the step's time t before the advection; in axisymmetric runs the step is taken in three
// dimensions about the axis (a third draw across the meridional plane), so the radius
// becomes sqrt((r + dy)^2 + dz^2) and no particle is lost at the axis. A diffusing particle
// that leaves the domain through a wall is removed.
#pragma once

#include <algorithm>
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "config/ti_vect.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"
#include "output/tec_field.hpp"
#include "particles/ptcl_tracking_data.hpp"

namespace dorun {

struct SeFourier;
struct FlowVectors;
struct Operators;
struct MeshData;
struct RunState;
struct InputFiles;
class LineReader;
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

/// The velocity levels of one tracking step, one a node time each (flow steps before now):
/// level 0 is the flow's velocity now; levels j >= 1 are the history's, the first at the
/// particles' time, `steps` before now, and the others one interval (ntrack_steps) apart
/// before it. Where the history holds fewer than three, a level of the flow's own (one or
/// two flow steps back, while the flow's levels hold its history) that falls at the time
/// of the next missing one takes its place, as in a step of one or two flow steps. source[j]
/// says where level j comes from: 0 now, 1..3 history level source - 1, -1 and -2 the
/// flow's level one and two steps back.
struct StepTimes {
  int nlev = 1;
  int from_history = 0;  ///< levels taken from the history (the others are the flow's)
  std::array<double, 4> t{};
  std::array<int, 4> source{};
};

/// The levels of a step of `steps` flow steps with levels_held (0..3) history levels and
/// flow_levels (0..2) older levels of the flow that hold its history.
StepTimes step_times(int levels_held, int flow_levels, int steps, int ntrack_steps);

/// The weights of a step's levels at its three Runge-Kutta times: w[st][j] is the weight
/// of level j at the start of the step (st 0), its middle (1) and its end, now (2): the
/// Lagrange polynomial through the nlev levels (at most four).
struct StageWeights {
  int nlev = 1;
  std::array<std::array<double, 4>, 3> w{};
};

StageWeights stage_weights(const StepTimes& times, int steps);

/// The stage weights of a step of the history alone (no level of the flow's own).
StageWeights stage_weights(int levels_held, int steps, int ntrack_steps);

/// The weights of a step's levels at q intervals before now (to renew the history).
std::array<double, 4> history_weights(const StepTimes& times, int ntrack_steps, int q);
std::array<double, 4> history_weights(int levels_held, int steps, int ntrack_steps, int q);

/// The flow's older levels (one and two steps back, at most two) that hold its history,
/// for the levels of a tracking step.
int flow_history_levels(const RunState& state);

/// ALLOCATE_VEL_FIELD_STORAGE: a zero velocity history and zero parametric velocities
/// sized for the run; prints one empty line. Changes no counter.
void allocate_vel_field_storage(const RunState& state, const MeshData& mesh, const SeFourier& sef,
                                Particles& p, std::ostream& out);

/// TRACK_PARTICLES_INIT: storage, an empty history (no levels held), the adjacency, and
/// injection armed to inject on the first step.
void track_particles_init(Particles& p, const RunState& state, const MeshData& mesh,
                          const FieldsRead& fields, std::ostream& out);

/// Whether the stored velocity storage fits the run's current sizes.
bool vel_storage_fits(const RunState& state, const MeshData& mesh, const SeFourier& sef,
                      const Particles& p);

/// The velocity history seen in a frame moving at (-du, -dv, -dw): du, dv and dw added to
/// every value of its u, v and w levels, as a change of reference adds them to the flow's.
void shift_velocity_history(Particles& p, double du, double dv, double dw);

// Stepping.

/// TRACK_STEP: one particle tracking step over the `steps` flow steps taken since the
/// particles' time (ntrack_steps, or fewer at the end of a stepping command), then an
/// empty line.
void track_step(Particles& p, const RunState& state, const MeshData& mesh, const Operators& ops,
                const FieldsRead& fields, int steps, std::ostream& out);

/// The velocity levels of a step of a two- or three-dimensional run, per component: level
/// 0 the flow's velocity now, level j >= 1 history level j - 1.
struct StepLevels {
  std::array<std::array<const double*, 4>, 3> comp{};
};

/// The levels of a step (w only on hexahedral meshes), by their sources.
StepLevels step_levels(const Particles& p, const MeshData& mesh, const FlowVectors& flow,
                       const StepTimes& times);

/// ADVECT_PTCLS_SE: the Runge-Kutta step of every particle over tot_dt (parallel over
/// particles, static schedule): in its element with the parametric velocities u_xi of the
/// step, or, for a particle with a stage point outside its element, in physical space
/// with the levels weighted by sw at every stage, located by locator. keep[i] becomes 0
/// for a particle that left the domain.
void advect_ptcls_se(const MeshData& mesh, Particles& p, const PointLocator& locator,
                     const StepLevels& lv, const StageWeights& sw, double tot_dt,
                     std::span<char> keep);

/// The parametric velocities at the step's start, middle and end (u_xi[0..2]) from the
/// levels weighted by sw.
void make_parametric_velocities(const MeshData& mesh, Particles& p, const StepLevels& lv,
                                const StageWeights& sw);

/// Ages a four-level velocity history by moving its blocks (the oldest block becomes the
/// newest) and refills the newest level from newest.
template <class T, class Iter>
void age_history(std::array<std::vector<T>, 4>& h, Iter newest) {
  std::rotate(h.begin(), h.begin() + 3, h.end());
  std::copy(newest, newest + std::ptrdiff_t(h[0].size()), h[0].begin());
}

/// After a tracking step of `steps` flow steps through the levels lev (their times in
/// `times`; lev[0] the velocity now, the others the history's or the flow's): the history
/// made to hold the velocity now (newest) and, one interval apart before it, the levels
/// the step's levels span (from their polynomial in time when the step was not one
/// interval long, or took a level of the flow's). Returns the levels now held (at most
/// three).
template <class T>
int renew_history(std::array<std::vector<T>, 4>& h, const std::array<const T*, 4>& lev,
                  const StepTimes& times, int steps, int ntrack_steps) {
  const int held = times.nlev - 1;
  if ((steps == ntrack_steps && times.from_history == held) || held == 0) {
    age_history(h, lev[0]);
    return std::min(held + 1, 3);
  }
  // Level q (1, 2) of the new history lies q intervals before now, inside the span of the
  // step's levels while q * ntrack_steps <= the oldest level's time.
  double oldest = 0.0;
  for (int j = 0; j < times.nlev; ++j) oldest = std::min(oldest, times.t[std::size_t(j)]);
  std::array<std::vector<T>, 2> level;
  int now_held = 1;
  for (int q = 1; q <= 2; ++q) {
    if (double(q) * double(ntrack_steps) > -oldest) break;
    const std::array<double, 4> w = history_weights(times, ntrack_steps, q);
    std::vector<T>& out = level[std::size_t(q - 1)];
    out.resize(h[0].size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      T v = lev[0][i] * w[0];
      for (int j = 1; j <= held; ++j) v = v + lev[std::size_t(j)][i] * w[std::size_t(j)];
      out[i] = v;
    }
    now_held = q + 1;
  }
  std::copy(lev[0], lev[0] + std::ptrdiff_t(h[0].size()), h[0].begin());
  for (int q = 1; q < now_held; ++q) h[std::size_t(q)].swap(level[std::size_t(q - 1)]);
  return now_held;
}

/// The injection of a tracking step: when due, one particle per injection point appended
/// (identifiers above every one handed out so far); otherwise, in a step of a whole
/// interval (whole), the count advanced. False when the step is to end, waiting for
/// particles (with the message saying so).
bool track_inject_stage(Particles& p, bool whole, std::ostream& out);

/// The element holding physical point x (nd coordinates), tried shifted by each periodic
/// offset when the point lies beyond the domain (it left through a periodic boundary);
/// warnings of the location go to out when given. The element of near (a located point
/// close to x, such as the particle's previous stage point) is tried first.
LocatedPoint locate_in_domain(const PointLocator& locator, const Particles& p,
                              std::array<double, 3> x, int nd, std::ostream* out,
                              const LocatedPoint& near = {});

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
  /// the step) at x in element e; one_on_r becomes the factor turning w into the rate
  /// of the third coordinate (1, or 1/r off the axis and 0 on it in axisymmetric runs).
  std::array<double, 3> rates(int lvl, int e, const std::array<double, 3>& x,
                              double& one_on_r) const;
};

/// The SE/Fourier rate source of the particles in the flow.
SefRateSource sef_rate_source(const Particles& p, const RunState& state, const MeshData& mesh,
                              const Operators& ops, const SeFourier& sef);

/// The velocity-mode levels of an SE/Fourier step, per component (u, v, w): level 0 the
/// flow's modes now, level j >= 1 history level j - 1 (rows unknowns per mode).
struct SefStepLevels {
  std::array<std::array<const std::complex<double>*, 4>, 3> comp{};
  std::array<std::size_t, 3> rows{};
};

/// The levels of an SE/Fourier step, by their sources.
SefStepLevels sef_step_levels(const Particles& p, const MeshData& mesh, const SeFourier& sef,
                              const StepTimes& times);

/// The parametric velocity modes of every element node at the step's start, middle and
/// end (uf_xi[0..2]) from the levels weighted by sw.
void make_parametric_velocities_sef(const MeshData& mesh, Particles& p, int nm,
                                    const SefStepLevels& lv, const StageWeights& sw);

/// ADVANCE_PTCLS_SEF: the Runge-Kutta step of every particle over tot_dt (parallel over
/// particles, static schedule), the third coordinate brought back into [0, span]: in its
/// element with the rates of src, or, for a particle with a stage point outside its
/// element, in three-dimensional Cartesian space (about the axis in axisymmetric runs,
/// so a particle may pass through it) with the levels weighted by sw at every stage.
/// keep[i] becomes 0 for a particle that left the domain.
void advance_ptcls_sef(const SefRateSource& src, Particles& p, const PointLocator& locator,
                       const SefStepLevels& lv, const StageWeights& sw, double tot_dt,
                       std::span<char> keep);

/// The out-of-plane coordinate z brought into [0, span] (kept when already there).
double wrap_span(double z, double span);

/// TRACK_STEP_SEF: the SE/Fourier tracking step over `steps` flow steps: injection, the
/// parametric velocity modes, the Runge-Kutta advection, the removal of lost particles and
/// the renewed velocity-mode history. No diffusion.
void track_step_sef(Particles& p, const RunState& state, const MeshData& mesh, const Operators& ops,
                    const SeFourier& sef, int steps, std::ostream& out);

// Seeding and injection.

/// TRACK_SEED: replaces the particles by the cell centres, spacing apart, that lie in
/// the mesh. A spacing that is not positive, gives more cells than can be counted, or
/// places no particle in the mesh is refused with a message (false) and nothing changes.
bool track_seed(Particles& p, const RunState& state, const MeshData& mesh, const SeFourier& sef,
                double spacing, std::ostream& out);

/// TRACK_INJECT: reads injection points from file_name (with the reader in) and locates
/// them in the mesh.
void track_inject(Particles& p, const MeshData& mesh, LineReader& in, const std::string& file_name,
                  std::ostream& out);

/// TRACK_INJECT_STOP.
void track_inject_stop(Particles& p);

// Output.

/// Physical position of particle i (z from the element in 3D, 0 in 2D).
std::array<double, 3> ptcl_position(const MeshData& mesh, const Particles& p, int i);

// TRACK_SAMPLE, the flow at every particle: particles/track_sample.hpp.

/// TRACK_SAVE_OLD: identifiers and positions as a text table, refused for a name that
/// input_files protects.
void track_save_old(const Particles& p, const MeshData& mesh, const RunState& state,
                    const InputFiles& input_files, const std::string& file_name, std::ostream& out);

/// TEC_PTCLS: the particle positions and identifiers as a Tecplot point file (numbered
/// files count on in p).
void tec_ptcls(Particles& p, const MeshData& mesh, const RunState& state,
               const InputFiles& input_files, const std::string& file_name, bool text,
               bool numbered, std::ostream& out);

/// The particle density at the plotting points (tx, ty[, tz]): at each, a sum of Gaussian
/// kernels on the particles divided by sigma^2 (sigma^3 in 3D), sigma being 0.16667 times
/// the summed distances to its three nearest plotting points. Empty without particles.
std::vector<float> particle_density(const Particles& p, const MeshData& mesh,
                                    std::span<const float> tx, std::span<const float> ty,
                                    std::span<const float> tz);

/// particle_density of these particles as the Tecplot writer's hook, empty without
/// particles. It refers to p and mesh, which must outlive it.
ParticleDensity particle_density_hook(const Particles& p, const MeshData& mesh);

// Restart files.

/// TRACK_RESTART_FILE_SAVE: refused for a name that input_files protects.
void track_restart_file_save(Particles& p, const RunState& state, const MeshData& mesh,
                             const SeFourier& sef, const InputFiles& input_files,
                             const std::string& file_name, bool numbered, std::ostream& out);

/// TRACK_RESTART_FILE_LOAD: a file that does not fit the run, or is short or corrupt,
/// changes nothing.
void track_restart_file_load(Particles& p, const RunState& state, const MeshData& mesh,
                             const SeFourier& sef, const std::string& file_name, std::ostream& out);

}  // namespace dorun
