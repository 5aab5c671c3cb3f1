// The most a perturbation's energy can grow about a base flow (the Reynolds-Orr bound):
// pressure and viscosity only dissipate, and the base flow's advection of the perturbation
// only moves its energy, so that the energy E = |u'|^2 (+ |s'|^2) grows at most as
//   dE/dt <= 2 max_x mu(x) E,
// mu the largest eigenvalue, node by node, of the production terms: -S for the velocity (S
// the symmetric part of the base flow's velocity gradient, with the curvature terms of
// cylindrical coordinates in axisymmetric runs), plus half the base flow's divergence for
// the discrete flow's advection, plus the quasi-two-dimensional friction where it feeds
// energy in; with a scalar, its coupling to the velocity through the buoyancy b and the base
// scalar's gradient, |b| + |grad S|, between them. The Coriolis term does no work. Over an
// interval the amplitude of any perturbation (and so every multiplier of the evolution
// operator, the square of every singular value for forward-then-adjoint integration, whose
// adjoint has the same bound) grows at most by exp(integral of max mu dt).
#pragma once

#include <span>

namespace dorun {

struct Run;

/// max_x mu(x), the friction left out, of the base flow whose velocity gradients the
/// perturbation step reads (run.flow.dudx_el3 ...), with the velocity v (w with swirl, empty
/// otherwise) and the scalar s (empty without one) in their own numberings. Serial; the same
/// value on any thread count.
double perturbation_energy_rate(const Run& run, std::span<const double> v,
                                std::span<const double> w, std::span<const double> s);

/// The share of the quasi-two-dimensional friction -c u' at the run's time: -c where c is
/// negative, 0 otherwise (and without the friction).
double friction_energy_rate(const Run& run);

}  // namespace dorun
