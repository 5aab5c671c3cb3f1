// SPDX-License-Identifier: GPL-2.0-or-later
// The most a perturbation's energy can grow about a base flow, a bound from the energy
// balance of the perturbation, the Reynolds-Orr equation of [1]: pressure and viscosity
// only dissipate, and the base flow's advection of the perturbation only moves its energy
// about the domain (but see below for what it carries in), so that the energy
// E = |u'|^2 (+ |s'|^2) grows at most as
//   dE/dt <= 2 max_x mu(x) E,
// mu the largest eigenvalue, node by node, of the production terms: -S for the velocity (S
// the symmetric part of the base flow's velocity gradient, with the curvature terms of
// cylindrical coordinates in axisymmetric runs), plus half the base flow's divergence for
// the discrete flow's advection, plus the quasi-two-dimensional friction where it feeds
// energy in; with a scalar, its coupling to the velocity through the buoyancy b and the
// base scalar's gradient, |b| + |grad S|, between them. The Coriolis term does no work.
//
// Where the flow that carries the perturbation (the base flow, relative to the `rotate`
// frame in it; reversed for the adjoint) enters through a side at which the perturbation is
// free (an outlet or a natural condition), it brings energy in: advection adds the boundary
// integral of -(U.n) |u'|^2 / 2 to dE/dt / 2, which no interior rate bounds (the boundary
// term that the equation of [1] drops for perturbations that vanish on the boundary or are
// periodic). Each component of the perturbation takes the smaller of two bounds of that
// share of the rate:
// - nodal: the skew-symmetric advection changes the nodal energy by exactly the boundary
//   sum of the net inflow weight f_g at each free unknown times u'_g^2, so the rate is at
//   most half the largest f_g / m_g, m_g the unknown's assembled mass weight;
// - trace: with the component's diffusivity D (1/RKV for the velocity, the scalar's own),
//   the value on the side of each line of nodes leaving an inflow side is bounded by the
//   field and its derivative over the half of the line next to the side, u(side)^2 <=
//   (1 + 1/delta) int u^2 dxi + delta int u_xi^2 dxi, delta chosen so that the viscous
//   dissipation takes the derivative part: a (1 + a / (2 D G)) / (2 M) for the line, a the
//   inflow weight at its side node, M and G the least of J and of J / |dx/dxi|^2 along it
//   (times r in axisymmetric runs). For a rectangle that is |U.n| / h + |U.n|^2 / (4 D), h
//   its width across the side; inflow through sides of both directions of an element adds
//   the two, the dissipation shared between them.
// Both hold for the semi-discrete equations on straight-sided elements; curved elements,
// the other advection forms and the explicit steps add a small share (the Arnoldi driver's
// allowance).
//
// Over an interval the amplitude of any perturbation (and so every multiplier of the
// evolution operator, the square of every singular value for forward-then-adjoint
// integration) grows at most by exp(integral of the rate dt).
//
// References:
// [1] Schmid, P. J. and Henningson, D. S. 2001 Stability and Transition in Shear Flows.
//     Springer.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "core/owner_views.hpp"
#include "core/run_state.hpp"

namespace dorun {

struct ConfigData;
struct RunState;
struct FunctionStore;

/// The work storage of perturbation_energy_rate, kept by the caller that forms the bound at
/// every step: grown by the first call, reused by the next ones.
struct EnergyBoundWork {
  /// Of one component's inflow (u, v, w, s, formed side by side): the net inflow and the
  /// assembled mass of each free unknown; per element and side the largest a / (2 M) and
  /// a^2 / (4 M G) of its lines, and whether a line of the element leaves an inflow side.
  struct Component {
    struct Side {
      double mass = 0.0, stiff = 0.0;
    };
    std::vector<double> inflow, mass;
    std::vector<std::array<Side, 4>> sides;
    std::vector<char> has;
  };
  std::vector<double> block_most;  ///< the largest rate of each block of elements
  std::vector<double> grad;        ///< per block: the scalar's derivatives on one element
  std::array<Component, 4> component;
};

/// max_x mu(x) of the Reynolds-Orr bound [1], the friction left out, of the base flow whose
/// velocity gradients the perturbation step reads (run.flow.dudx_el3 ...), with the base velocity
/// u, v (w with swirl, empty otherwise) and the scalar s (empty without one) in their own
/// numberings, plus the rate of the energy the flow carries in through the boundaries: the base
/// flow's own (relative to the `rotate` frame), reversed for the adjoint (forward false). Its
/// passes over the elements and the components go over the threads (largest values, taken
/// in any order), so the value is the same on any thread count.
double perturbation_energy_rate(const RunState& state, const MeshOps& mesh_ops,
                                const ConfigData& cfg, const FieldsRead& fields,
                                std::span<const double> u, std::span<const double> v,
                                std::span<const double> w, std::span<const double> s, bool forward,
                                EnergyBoundWork& work);

/// The share of the quasi-two-dimensional friction -c u' at the run's time: -c where c is
/// negative, 0 otherwise (and without the friction).
double friction_energy_rate(const RunState& state, const FunctionStore& functions);

}  // namespace dorun
