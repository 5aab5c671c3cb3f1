// SPDX-License-Identifier: GPL-2.0-or-later
// The part of a perturbation field's velocity that is free of divergence.
//
// The transient growth of an incompressible flow is the largest energy ratio over initial
// fields free of divergence. The discrete propagator accepts any field, and the first step
// of a splitting scheme removes a field's divergence by a projection that is not
// orthogonal in the energy inner product (its pressure condition and the scalar's
// coupling read the field before the projection): with the exact transpose of that
// propagator, the largest ratio over all fields exceeds the one over fields free of
// divergence, and its optimal is such a field of large divergence, which no flow holds.
// The projection here keeps the iteration on fields free of divergence: the
// energy-orthogonal projection onto the null space of the discrete divergence of the
// pressure substep (the mass-weighted du/dx + dv/dy + i m w at every pressure unknown
// that is not a Dirichlet value; in axisymmetric runs r du/dx + d(r v)/dr + i m w),
//     P x = x - M^-1 D^T l,   (D M^-1 D^T) l = D x,
// with M the assembled masses of the velocity unknowns (the energy inner product,
// r-weighted in axisymmetric runs, where the axis, which carries no energy, keeps its
// values and its divergence is not held), the Dirichlet values held at zero, and the
// velocity through symmetry sides too where the viscous solves hold it at zero
// (timeint/ti_symmetry.hpp); the system is solved by conjugate gradients, preconditioned
// by the inverse of the system with a small shift on its diagonal (it is singular), made
// once for a mesh and wavenumber and kept: the complete factor of the saddle point
// [-E D; D^T M] that the shifted system is the Schur complement of, where it holds at most
// 1024 entries per element node (and an eighth of the run's memory), else an incomplete
// Cholesky factor of the system on its own pattern (or, where that breaks down, the element
// sums of its diagonal); the rows of pressure unknowns whose divergence reads no velocity
// the projection may change, which are empty, are left out of both. P is self-adjoint in the energy
// inner product, so P L* L P keeps the symmetry of L* L.
#pragma once

#include <cstdint>
#include <memory>

#include "config/pert_vect.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"

namespace dorun {

struct ElementDerivatives;

/// The residual, relative to the divergence it removes, at which the conjugate gradients
/// of a projection end (they end too after ten passes per pressure unknown, on a curvature
/// that is not positive, or once their residual has grown far past its best).
inline constexpr double kSolenoidalTol = 1e-13;

/// How a projection ended.
struct SolenoidalProjection {
  int passes = 0;             ///< conjugate-gradient passes, of every component set
  bool short_of_tol = false;  ///< stopped (pass limit, curvature, drift) above the tolerance
  double residual = 0.0;      ///< the residual kept, relative to the divergence removed
};

/// The factorised systems of a run's projections, kept between them (one per wavenumber,
/// shared by both component sets) for the numberings of one `init`: a later `init`, which
/// makes new numberings, has them made anew.
struct SolenoidalFactors;
/// Which factor the factors kept may hold: the complete one where it holds at most
/// complete_per_node entries per element node (and its values fill at most an eighth of the
/// memory the run may hold); above that the incomplete one where `incomplete`, else (and
/// where the incomplete one breaks down) the element sums of the system's diagonal.
struct SolenoidalFactorCap {
  std::int64_t complete_per_node = 1024;
  bool incomplete = true;
};
std::shared_ptr<SolenoidalFactors> make_solenoidal_factors(SolenoidalFactorCap cap = {});
/// The entries the factors kept hold, over all wavenumbers (complete or incomplete).
std::int64_t solenoidal_factor_entries(const SolenoidalFactors& factors);
/// Gives up the factors whose ordering fell back (DirectSolver::ordering_fell_back): the
/// next projection makes them again, with the ordering asked for if it then succeeds.
void give_up_fallback_factors(SolenoidalFactors& factors);

/// Replaces the velocity of field k (1-based; each of its component sets, in every level)
/// by its energy-orthogonal projection onto the fields free of divergence; the scalar is
/// kept. A projection stopped short of the tolerance (above it, and above the rounding of
/// the divergence's terms) is not linear in the field: the caller says so. most_passes > 0
/// sets the passes allowed to each component set (ten per pressure unknown otherwise).
/// The system's factor is taken from `factors` (and kept there) when given, else made for
/// this call alone.
SolenoidalProjection project_solenoidal(const RunState& state, const MeshSolve& mesh_solve,
                                        PertFields& pert, int k, const ElementDerivatives& d,
                                        int most_passes = 0, SolenoidalFactors* factors = nullptr);

}  // namespace dorun
