// SPDX-License-Identifier: GPL-2.0-or-later
// Perturbation fields of the global linear stability analysis of a two-dimensional base
// flow [1]: starting state, the perturbation-field norm and the Floquet multipliers by
// repeated normalisation (the power method over one period of the base flow). The fields'
// storage is in config/pert_vect.hpp.
//
// References:
// [1] Barkley, D. and Henderson, R. D. 1996 Three-dimensional Floquet stability analysis of
//     the wake of a circular cylinder. J. Fluid Mech. 322, 215-241.
#pragma once

#include <cmath>
#include <iosfwd>
#include <span>
#include <string>

#include "config/pert_vect.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {

struct PertFields;
struct MeshData;
struct RunState;
struct InputFiles;

/// The reference norm every field is scaled to.
inline constexpr double kFloqRefNorm = 0.01;

/// The time scheme integrates a growth of rate sigma with its step dt as a growth of rate
/// sigma (1 - 0.04) at sigma dt = 1/2 (a real rate, order 3), and ever less faithfully
/// beyond: a field growing by more than e^(1/2) per step grows faster than the step
/// resolves, whether the growth is the flow's or (as for an explicit advection step beyond
/// its limit, whose modes need not sit at the element scale) the step's own. No fixed
/// growth over an interval says so: a mode of the flow may grow by many orders over one.
inline constexpr double kResolvedGrowthPerStep = 0.5;

/// True when a growth by `growth` over `steps` steps (none: unknown) is more than the steps
/// resolve.
inline bool unresolved_in_time(double growth, long long steps) {
  return steps > 0 && std::log(growth) > kResolvedGrowthPerStep * double(steps);
}

/// The perturbation-field norm of field k: the element quadrature of |u'| at _G3 (the
/// modulus with its second-set partner under swirl; times 2 pi r in axisymmetric runs).
double floq_norm(const RunState& state, const MeshOps& mesh_ops, PertFields& pert, int k);

/// INIT_FLOQ_VECTORS: starting state of every field at init (loaded or random, cleared at
/// Dirichlet unknowns, on the axis and, at zero wavenumber without swirl, in w'; scaled to
/// the reference norm) and zero pressures; one report line per field (and per scalar
/// perturbation).
void init_floq_vectors(const RunState& state, const MeshOps& mesh_ops, PertFields& pert,
                       std::ostream& out);

/// CALC_ROTATION_VECTORS: rotate_u = -omega (y - y0) at every u unknown and rotate_v =
/// omega (x - x0) at every v unknown, from the frame of the `rotate` command (where several
/// element nodes share an unknown, the last in element then local-node order stands); one
/// console line.
void calc_rotation_vectors(PertFields& pert, const MeshData& mesh, const RunState& state,
                           std::ostream& out);

/// The frame velocity to subtract from a frozen planar base flow, or empty spans when the
/// perturbation fields are not computed in the `rotate` frame (or the vectors were never
/// built, which counts as no frame velocity).
struct RotatingFrame {
  std::span<const double> u, v;
  bool active() const { return !u.empty(); }
};
RotatingFrame rotating_frame(const PertFields& pert, const MeshData& mesh, const RunState& state);

/// GET_FLOQ_MULTIPLIERS: the growth of every field's norm since its last normalisation
/// (over one period of the base flow, the leading Floquet multiplier's modulus [1]), the fields
/// scaled back to the reference norm, one row appended to file_name (created with its header when
/// new) and one console line per field.
void get_floq_multipliers(const RunState& state, const MeshOps& mesh_ops, PertFields& pert,
                          const InputFiles& input_files, const std::string& file_name,
                          std::ostream& out);

}  // namespace dorun
