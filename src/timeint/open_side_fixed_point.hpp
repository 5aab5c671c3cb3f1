// SPDX-License-Identifier: GPL-2.0-or-later
// The open sides' fixed point of a step at the run's order (open_sides.hpp), for the real
// levels of the base flow and the perturbation fields and the complex ones of the SE/Fourier
// modes (numerics/open_side_influence.hpp holds the influence they are made from). A pass of
// the pressure and viscous substeps is affine in the side's q, and so is q of its new level:
// q_new = a + W q, W fixed by the step's order, dt, viscosity and mesh (and a mode's
// wavenumber). The step makes one pass with q from its estimate, takes q* = q + (I - W)^-1
// (q_new - q) and adds to the new level, in the elements with open sides (the only ones q
// reads), its known answer to q* - q; the levels the next steps extrapolate from then carry
// q*. The perturbation's transposed step takes the transpose.
//
// W and the answers are real: a mode's held pressure, its u, v and q answer a real q in
// phase, its w (reached through i kappa p) a quarter period apart, which the modes' steps
// keep as the imaginary part (`turn`). Stored so, the answer of a complex q costs two real
// products and half the storage of complex ones.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "numerics/open_side_influence.hpp"

namespace dorun {

struct MeshData;

/// y = m x (numerics/open_side_influence.hpp) of a complex x, its sums formed in `planar`
/// (2 nr values).
void dense_apply(const double* m, std::size_t nr, std::size_t nc, const std::complex<double>* x,
                 std::complex<double>* __restrict y, double* __restrict planar);

/// The work of a step's fixed point: q's change over the pass and its product with
/// (I - W)^-1, and the level's change at the local unknowns of each field.
template <class T>
struct OpenSideFixedPointWork {
  std::vector<T> qn, dq;
  std::array<std::vector<T>, 4> local_change;
  std::vector<double> planar;  ///< a complex product's sums
};

/// That of the real levels (the base flow's, the perturbation fields').
using OpenSideFixWork = OpenSideFixedPointWork<double>;

/// y = m x by dense_apply, with ws's storage for the sums of a complex x.
template <class T>
void dense_apply_with(const double* m, std::size_t nr, std::size_t nc, const T* x, T* y,
                      OpenSideFixedPointWork<T>& ws) {
  if constexpr (std::is_same_v<T, double>) {
    dense_apply(m, nr, nc, x, y);
  } else {
    ws.planar.resize(std::max(ws.planar.size(), 2 * nr));
    dense_apply(m, nr, nc, x, y, ws.planar.data());
  }
}

/// The unknowns of u, v, (w,) p in the elements `elems` (ascending, each once).
void open_side_unknowns(const MeshData& mesh, std::span<const int> elems, bool with_w,
                        std::array<std::vector<int>, 4>& local);

/// The fixed point of a pass made with q_est that left q_new at its new level: the levels
/// lev[k] (u, v, w, p; null where not changed) change at their local unknowns by
/// turn(field, the change's sum), the change dq = (I - W)^-1 (q_new - q_est) in ws.dq.
template <class T, class Turn>
void open_side_fixed_point(const OpenSideInfluence& inf, std::span<const T> q_est,
                           std::span<const T> q_new, const std::array<std::vector<int>, 4>& local,
                           const std::array<T*, 4>& lev, Turn&& turn,
                           OpenSideFixedPointWork<T>& ws) {
  const std::size_t nq = q_est.size();
  ws.qn.resize(nq);
  ws.dq.resize(nq);
  for (std::size_t i = 0; i < nq; ++i) ws.qn[i] = q_new[i] - q_est[i];
  dense_apply_with(inf.fix.data(), nq, nq, ws.qn.data(), ws.dq.data(), ws);
  for (std::size_t k = 0; k < 4; ++k) {
    if (!lev[k] || local[k].empty()) continue;
    const std::vector<int>& li = local[k];
    const std::size_t nl = li.size();
    std::vector<T>& sum = ws.local_change[k];
    sum.resize(nl);
    dense_apply_with(inf.change[k].data(), nl, nq, ws.dq.data(), sum.data(), ws);
    T* x = lev[k];
    for (std::size_t i = 0; i < nl; ++i) x[std::size_t(li[i])] += turn(int(k), sum[i]);
  }
}

/// Its transpose: given the adjoints y of the levels' u, v, w, p (in the mass-matrix inner
/// product, inv_mass the inverse assembled mass of each; empty where not held), the adjoint
/// g of q_new - q_est in the plain one (bilinear for complex values), g = (I - W)^-T
/// change^T turn(M y); turn is its own transpose (a product with a number).
template <class T, class Turn>
void open_side_fixed_point_transposed(const OpenSideInfluence& inf,
                                      const std::array<std::vector<int>, 4>& local,
                                      const std::array<std::span<const T>, 4>& y,
                                      const std::array<std::span<const double>, 4>& inv_mass,
                                      Turn&& turn, OpenSideFixedPointWork<T>& ws,
                                      std::vector<T>& g) {
  const std::size_t nq = std::size_t(std::lround(std::sqrt(double(inf.fix.size()))));
  ws.dq.assign(nq, T(0.0));
  for (std::size_t k = 0; k < 4; ++k) {
    const std::vector<int>& li = local[k];
    const std::size_t nl = li.size();
    if (nl == 0 || y[k].empty()) continue;
    std::vector<T>& my = ws.local_change[k];
    my.resize(nl);
    for (std::size_t i = 0; i < nl; ++i)
      my[i] = turn(int(k), y[k][std::size_t(li[i])] / inv_mass[k][std::size_t(li[i])]);
    for (std::size_t j = 0; j < nq; ++j) {
      const double* col = inf.change[k].data() + j * nl;
      T s = 0.0;
      for (std::size_t i = 0; i < nl; ++i) s += col[i] * my[i];
      ws.dq[j] += s;
    }
  }
  g.assign(nq, T(0.0));
  for (std::size_t i = 0; i < nq; ++i) {
    const double* col = inf.fix.data() + i * nq;
    T s = 0.0;
    for (std::size_t j = 0; j < nq; ++j) s += col[j] * ws.dq[j];
    g[i] = s;
  }
}

/// The real levels' fixed point (the base flow's, a perturbation field's), at the
/// influence's own unknowns; lev's spans empty where not held.
inline void add_open_side_fixed_point(const OpenSideInfluence& inf, std::span<const double> q_est,
                                      std::span<const double> q_new,
                                      const std::array<std::span<double>, 4>& lev,
                                      OpenSideFixWork& ws) {
  std::array<double*, 4> to{};
  for (std::size_t k = 0; k < 4; ++k) to[k] = lev[k].empty() ? nullptr : lev[k].data();
  open_side_fixed_point<double>(
      inf, q_est, q_new, inf.local, to, [](int, double v) { return v; }, ws);
}

/// Its transpose (open_side_fixed_point_transposed) at the influence's own unknowns.
inline void open_side_fixed_point_transposed(const OpenSideInfluence& inf,
                                             const std::array<std::span<const double>, 4>& y,
                                             const std::array<std::span<const double>, 4>& inv_mass,
                                             OpenSideFixWork& ws, std::vector<double>& g) {
  open_side_fixed_point_transposed<double>(
      inf, inf.local, y, inv_mass, [](int, double v) { return v; }, ws, g);
}

}  // namespace dorun
