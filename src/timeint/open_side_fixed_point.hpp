// SPDX-License-Identifier: GPL-2.0-or-later
// The open sides' fixed point of a step at the run's order (open_sides.hpp) for the
// complex values of the SE/Fourier modes' steps (numerics/open_side_influence.hpp holds the
// influence they share with the base flow's and the perturbations' steps). A pass of the pressure
// and viscous substeps is affine in the side's q, and so is q of its new level: q_new = a + W q, W
// fixed by the step's order, dt, viscosity and mesh (and a mode's wavenumber). The step
// makes one pass with q from its estimate, takes q* = q + (I - W)^-1 (q_new - q) and adds
// to the new level, in the elements with open sides (the only ones q reads), its known
// answer to q* - q; the levels the next steps extrapolate from then carry q*.
//
// W and the answers are real: a mode's held pressure, its u, v and q answer a real q in
// phase, its w (reached through i kappa p) a quarter period apart, which the modes' steps
// keep as the imaginary part. Stored so, the answer of a complex q costs two real products
// and half the storage of complex ones.
#pragma once

#include <algorithm>
#include <array>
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
/// lev[k] change at their local unknowns by turn(field, the change's sum).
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
    if (!lev[k]) continue;
    const std::vector<int>& li = local[k];
    const std::size_t nl = li.size();
    std::vector<T>& sum = ws.local_change[k];
    sum.resize(nl);
    dense_apply_with(inf.change[k].data(), nl, nq, ws.dq.data(), sum.data(), ws);
    T* x = lev[k];
    for (std::size_t i = 0; i < nl; ++i) x[std::size_t(li[i])] += turn(int(k), sum[i]);
  }
}

}  // namespace dorun
