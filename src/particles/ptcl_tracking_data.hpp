// SPDX-License-Identifier: GPL-2.0-or-later
// The state of passive tracer particle tracking: the particles, the injection points, the
// counters and switches of the `track` command, the velocity history sampled once per
// tracking step, the parametric velocities derived from it and the element adjacency.
//
// Particles are held as an element and parametric coordinates in it (entry 0 along the
// first tensor index of the numbering map, entry 1 along the second, entry 2 along the
// third). Elements are 0-based in memory and 1-based in files and messages.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

#include "particles/random_stream.hpp"

namespace dorun {

/// One side (2D) or face (3D) of an element: the element on the other side (0-based, -1 on
/// the domain boundary) and, for sides, the signed 1-based coordinate numbers that map this
/// element's parametric coordinates onto the neighbour's at the shared side. On a periodic
/// boundary the element on the other side is the one holding the partner side, shift_x
/// (partner minus this side) away along the periodic direction x.
struct BndryAdjacency {
  int adj_elem = -1;
  std::array<int, 3> conv{0, 0, 0};
  double shift_x = 0.0;
};

struct Particles {
  // Settings and counters of the `track` command and the particle step.
  int ntrack_steps = 10;
  int ninject_steps = 5;
  bool tracking_active = false;  ///< `track seed` or `track inject` has been given
  bool injection_active = false;
  int inject_step_counter = 0;
  /// Velocity levels held in the history (0..3): the velocity at the particles' time and
  /// the ones before it, an interval apart.
  int num_vel_fields_stored = 0;
  int steps_since_track_step = 0;
  int restart_seq_num = 1;  ///< next numbered particle restart file
  int tec_seq_num = 1;      ///< next numbered particle Tecplot file
  double sc_number = 0.0;
  bool diffusion_on = false;
  double diff_sigma = 0.0;
  /// Highest identifier handed out so far: new particles are numbered above it, so an
  /// identifier never names two particles of one run.
  int max_id = 0;

  // Particles, one entry each; xi3 exists in every run (zero where unused).
  std::vector<double> xi1, xi2, xi3;
  std::vector<int> elem;  ///< 0-based
  std::vector<int> id;
  int num_ptcls() const { return static_cast<int>(elem.size()); }

  // Injection points.
  std::vector<double> inj_xi1, inj_xi2, inj_xi3;
  std::vector<int> inj_elem;  ///< 0-based
  int num_injectors() const { return static_cast<int>(inj_elem.size()); }

  // Velocity history: level 0 at the particles' time, 1 an interval tau before it, 2 two
  // intervals before (the fourth block is spare); num_vel_fields_stored of them are held.
  // Global numbering of each field; w only on three-dimensional meshes.
  bool storage_exists = false;
  std::int64_t storage_nelemental = 0;
  int storage_ndimension = 0;
  std::array<std::vector<double>, 4> u_hist, v_hist, w_hist;
  /// Parametric velocities u_xi[level][dir] of the latest step (level 0 its start, 1 its
  /// middle, 2 its end), element-local, nelemental entries each.
  std::array<std::array<std::vector<double>, 3>, 3> u_xi;

  // SE/Fourier runs hold the same history and parametric velocities as mode coefficients
  // (mode k of a field of n rows at k * n): the history per global unknown of u, v and w,
  // uf_xi[level][dir] per element-local node, dir 2 being w itself (no metric, no radius).
  int storage_sef_modes = 0;  ///< modes of the SE/Fourier storage; 0 for the real storage
  std::array<std::vector<std::complex<double>>, 4> uf_hist, vf_hist, wf_hist;
  std::array<std::array<std::vector<std::complex<double>>, 3>, 3> uf_xi;

  int nbndries = 4;                             ///< sides (4) or faces (6) per element
  std::vector<BndryAdjacency> adjacent_bndrys;  ///< element e, side s at e * nbndries + s
  /// The distinct x offsets between paired periodic sides (none without periodic sides):
  /// a point that leaves the domain through a periodic boundary is found again shifted by
  /// one of them.
  std::vector<double> periodic_shifts;

  std::optional<RandomStream> rng;  ///< created by the first diffusion step, never re-seeded
};

}  // namespace dorun
