// SPDX-License-Identifier: GPL-2.0-or-later
// How one pass of the pressure and viscous substeps answers the open sides' term q
// (timeint/open_sides.hpp): the pass is affine in q (linear for a perturbation), and so is q of its
// new level, q_new = a + W q, W (nq x nq) fixed by the step's order, dt, viscosity and mesh
// (and a perturbation's wavenumber and component set). A step makes one pass with q from its
// estimate, then takes the fixed point q* = q + (I - W)^-1 (q_new - q) and changes its new
// level by the pass's known answer to q* - q in the elements with open sides, the only ones
// q reads. Shared by the base flow's step (timeint/ti_step_base.cpp) and the perturbation's
// (stability/ti_step_pert.cpp), whose transposed step also takes the change's transpose.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace dorun {

/// W of a pass, taken as (I - W)^-1, and the change per unit q of u, v, w, p at the unknowns
/// of the elements with open sides; with the key it was made for.
struct OpenSideInfluence {
  int order = 0;
  double dt = 0.0, rkv = 0.0;
  std::uint64_t generation = 0;  ///< the mesh numbering's
  double wavenumber = 0.0;       ///< a perturbation field's (0 for the base flow)
  int part = 0;                  ///< a perturbation field's component set
  /// The unknowns of u, v, w, p in the elements with open sides (ascending; none for a
  /// component the level does not hold).
  std::array<std::vector<int>, 4> local;
  std::vector<double> fix;                    ///< (I - W)^-1, nq x nq by columns
  std::array<std::vector<double>, 4> change;  ///< column j: the local unknowns' change for q_j

  /// Whether it was made for the key of `key` (order, dt, viscosity, numbering, wavenumber
  /// and set).
  bool made_for(const OpenSideInfluence& key) const {
    return order == key.order && dt == key.dt && rkv == key.rkv && generation == key.generation &&
           wavenumber == key.wavenumber && part == key.part;
  }
};

/// One part whose influence passes make (the parts of one pass do not couple through it):
/// `out`, its key set; the q its passes take; the new level's u, v, w, p (empty where not
/// held) and their numberings; and how q of the new level is taken (into the vector given;
/// it may overwrite `q`).
struct OpenSideInfluencePart {
  OpenSideInfluence* out = nullptr;
  std::span<double> q;
  std::array<std::span<double>, 4> level;
  std::array<std::span<const int>, 4> numbering;
  std::function<void(std::vector<double>&)> level_q;
};

/// The unknowns of one field in the elements `elems` of np nodes each (numbering: its
/// element-local to global map), ascending, each once.
void open_side_element_unknowns(std::span<const int> elems, std::size_t np,
                                std::span<const int> numbering, std::vector<int>& out);

/// The influence of every part, from the passes with each unit q (in every part at once)
/// less the pass without q (exact to round-off, the pass being affine in q), each pass
/// starting from the same inputs (`pass` restores them). elems: the elements with open
/// sides, of np nodes each.
void make_open_side_influences(std::span<const int> elems, std::size_t np,
                               std::span<OpenSideInfluencePart> parts,
                               const std::function<void()>& pass);

/// y = m x, m nr x nc by columns, each y[i] summed in ascending j (the same bits in every
/// compiled copy).
void dense_apply(const double* m, std::size_t nr, std::size_t nc, const double* x, double* y);

struct OpenSideFixWork {
  std::vector<double> dq, sum;
};

/// The level's change towards the fixed point: with qa the q the pass took and qn that of
/// its new level, dq = (I - W)^-1 (qn - qa) and level += change dq at the local unknowns.
/// qn becomes qn - qa.
void add_open_side_fixed_point(const OpenSideInfluence& x, std::span<const double> qa,
                               std::span<double> qn, const std::array<std::span<double>, 4>& level,
                               OpenSideFixWork& w);

/// Its transpose: given the adjoints y of the level's u, v, w, p (in the mass-matrix inner
/// product, inv_mass the inverse assembled mass of each; empty where not held), the adjoint
/// of qn - qa in the plain one, g = (I - W)^-T change^T M y.
void open_side_fixed_point_transposed(const OpenSideInfluence& x,
                                      const std::array<std::span<const double>, 4>& y,
                                      const std::array<std::span<const double>, 4>& inv_mass,
                                      OpenSideFixWork& w, std::vector<double>& g);

}  // namespace dorun
