// SPDX-License-Identifier: GPL-2.0-or-later
// Storage of the perturbation fields of the global linear stability analysis.
//
// A perturbation field k (1 .. nfloq_modes; field 0 is the base flow) varies out of the
// plane as exp(i m z) (planar) or exp(i m theta) (axisymmetric), m = floq_modes[k - 1].
// Its components are held in two sets: the first set (u, v real parts and the imaginary
// part of w: up, vp, wp_imag) always, and the second (up_imag, vp_imag, wp) only when the
// swirl velocity w was computed at the `pert` that created the storage. Each component
// array is rows x nfloq_modes, column k - 1 holding field k, on four time levels that
// rotate by exchanging storage blocks; the pressures have one level.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "numerics/open_side_influence.hpp"
#include "numerics/open_side_influences.hpp"

namespace dorun {

struct MeshData;

/// One component of every perturbation field: rows x ncols values, field k in column
/// k - 1 (contiguous).
struct PertArray {
  int rows = 0, ncols = 0;
  std::vector<double> a;

  void create(int r, int c);
  /// Column of field k (1-based).
  std::span<double> col(int k) { return {a.data() + std::size_t(k - 1) * rows, std::size_t(rows)}; }
  std::span<const double> col(int k) const {
    return {a.data() + std::size_t(k - 1) * rows, std::size_t(rows)};
  }
};

/// Four time levels of one component; g[3] is _G3 (newest), g[0] _G0 (oldest).
struct PertLevels {
  std::array<PertArray, 4> g;
  void create(int rows, int ncols);
  /// The level exchange of a step: _G3 takes the block of _G0, _G2 that of _G3, and so on.
  void rotate();
};

/// All perturbation storage, created anew by every `pert` (realloc_floq_vectors).
struct PertFields {
  bool allocated = false;
  std::vector<double> floq_modes;  ///< wavenumber of field k at k - 1
  int npert_set2_u = 0, npert_set2_v = 0, npert_set2_w = 0, npert_set2_p = 0, npert_set2_s = 0;
  PertLevels up, vp, wp_imag, sp;            ///< first component set
  PertLevels up_imag, vp_imag, wp, sp_imag;  ///< second component set (swirl)
  PertArray pp_g, pp_imag_g;
  std::vector<char> isfloqloaded, isfloqscalarloaded, isfloqfieldfinished;
  /// Time steps field k has been advanced by in this run (at k - 1): a finished field's
  /// count stays where it was.
  std::vector<long long> steps_taken;
  /// steps_taken of field k when it was last scaled to the reference norm (init, `stab`).
  std::vector<long long> steps_at_scaling;
  bool scalar_flags_exist = false;
  /// Levels of field k's velocity (scalar) history at k - 1 (see timeint/level_history.hpp):
  /// 1 for a field made or given a new vector, one more after each of its steps, up to 3.
  std::vector<int> levels_held, levels_held_s;
  /// The new level of a start's whole first step, each velocity component's full array in
  /// the order up, vp, wp_imag, up_imag, vp_imag, wp (the second set's empty without
  /// swirl), held while the start's half steps run: the first half step's pressure
  /// condition takes its viscous term from it. Empty at other times.
  std::array<std::vector<double>, 6> start_whole;
  /// The explicit terms of that whole step in the same layout, kept where the base flow is
  /// frozen (start_keeps_explicit): the first half step, of order 1 from the same level
  /// about the same flow, has the same terms and takes them from here.
  std::array<std::vector<double>, 6> start_explicit;
  bool start_keeps_explicit = false;
  /// Solid-body velocity of the `rotate` frame at every u and v unknown (empty until
  /// calc_rotation_vectors has run).
  std::vector<double> rotate_u, rotate_v;
  /// How one pass of field k's projection answers its open sides' terms, per component set,
  /// order and dt (at k - 1; stability/pert_stage_open.cpp): each field's task makes and
  /// reads its own, the forward and transposed steps alike; with the forward steps counted
  /// per key (numerics/open_side_influences.hpp).
  std::vector<OpenSideInfluences> open_influences;
  /// The ways field k's whole steps took since its start from one level (at k - 1), which
  /// the transposed steps of that integration replay; undone with the levels.
  std::vector<OpenSideWays> open_ways;
  /// A stability analysis runs (run/stability_drivers.cpp): a side waiting for its build
  /// keeps the two passes, so that every integration of the analysis applies one operator.
  bool open_builds_held = false;

  int nfields() const { return static_cast<int>(floq_modes.size()); }
};

/// REALLOC_FLOQ_VECTORS: creates every perturbation array for the wavenumbers in
/// pf.floq_modes (second set sized only when wvel_active; scalar arrays with the scalar
/// numbering's rows, none without a scalar) with all flags false. Values are zero.
void realloc_floq_vectors(PertFields& pf, const MeshData& mesh, bool wvel_active,
                          bool scalar_active);

}  // namespace dorun
