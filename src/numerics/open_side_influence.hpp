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

#include <algorithm>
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
/// False where some part's I - W is singular or too ill-conditioned to take its fixed
/// point (that part's `fix` is then empty): its step takes the two passes.
bool make_open_side_influences(std::span<const int> elems, std::size_t np,
                               std::span<OpenSideInfluencePart> parts,
                               const std::function<void()>& pass);

/// One part of make_open_side_influences_of, of values T (real, or the complex values of a
/// SE/Fourier mode): as OpenSideInfluencePart, with the levels' local unknowns given
/// (`local`) and a level null where it is not held.
template <class T>
struct OpenSideInfluencePassPart {
  OpenSideInfluence* out = nullptr;
  std::span<T> q;
  std::array<T*, 4> level{};
  const std::array<std::vector<int>, 4>* local = nullptr;
  std::function<void(std::vector<T>&)> level_q;
};

/// fix = (I - W) in, (I - W)^-1 out; false (fix emptied) where I - W is singular or its
/// reciprocal condition number is below kOpenSideMinRcond.
bool invert_open_side_fix(std::size_t nq, std::vector<double>& fix);

/// The smallest reciprocal condition number of I - W whose fixed point a step takes: below
/// it the fixed point's change would carry less than about six correct digits.
inline constexpr double kOpenSideMinRcond = 1e-10;

/// make_open_side_influences on parts of values T, stored(field, value) the real part of a
/// change kept (field 0 .. 3 u, v, w, p, 4 q); out->local is left to the caller. False as
/// make_open_side_influences.
template <class T, class Stored>
bool make_open_side_influences_of(std::span<const OpenSideInfluencePassPart<T>> parts,
                                  const std::function<void()>& pass, Stored&& stored) {
  const std::size_t n = parts.size();
  std::vector<std::vector<T>> qa(n), qn(n);
  std::vector<std::array<std::vector<T>, 4>> base(n);
  for (const OpenSideInfluencePassPart<T>& p : parts) std::fill(p.q.begin(), p.q.end(), T(0.0));
  pass();
  std::size_t most = 0;
  for (std::size_t a = 0; a < n; ++a) {
    const OpenSideInfluencePassPart<T>& p = parts[a];
    OpenSideInfluence& x = *p.out;
    const std::size_t nq = p.q.size();
    most = std::max(most, nq);
    p.level_q(qa[a]);
    for (std::size_t k = 0; k < 4; ++k) {
      const std::vector<int>& li = (*p.local)[k];
      x.change[k].clear();
      if (!p.level[k]) continue;
      base[a][k].resize(li.size());
      for (std::size_t i = 0; i < li.size(); ++i) base[a][k][i] = p.level[k][std::size_t(li[i])];
      x.change[k].assign(li.size() * nq, 0.0);
    }
    x.fix.assign(nq * nq, 0.0);
  }
  for (std::size_t j = 0; j < most; ++j) {
    for (const OpenSideInfluencePassPart<T>& p : parts) {
      std::fill(p.q.begin(), p.q.end(), T(0.0));
      if (j < p.q.size()) p.q[j] = T(1.0);
    }
    pass();
    for (std::size_t a = 0; a < n; ++a) {
      const OpenSideInfluencePassPart<T>& p = parts[a];
      OpenSideInfluence& x = *p.out;
      const std::size_t nq = p.q.size();
      if (j >= nq) continue;
      p.level_q(qn[a]);
      for (std::size_t k = 0; k < 4; ++k) {
        if (!p.level[k]) continue;
        const std::vector<int>& li = (*p.local)[k];
        const std::size_t nl = li.size();
        for (std::size_t i = 0; i < nl; ++i)
          x.change[k][j * nl + i] = stored(int(k), p.level[k][std::size_t(li[i])] - base[a][k][i]);
      }
      for (std::size_t i = 0; i < nq; ++i)
        x.fix[j * nq + i] = (i == j ? 1.0 : 0.0) - stored(4, qn[a][i] - qa[a][i]);
    }
  }
  bool all = true;
  for (const OpenSideInfluencePassPart<T>& p : parts)
    all = invert_open_side_fix(p.q.size(), p.out->fix) && all;
  return all;
}

/// y = m x, m nr x nc by columns, each y[i] summed in ascending j (the same bits in every
/// compiled copy).
void dense_apply(const double* m, std::size_t nr, std::size_t nc, const double* x, double* y);

}  // namespace dorun
