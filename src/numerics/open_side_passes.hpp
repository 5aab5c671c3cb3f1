// SPDX-License-Identifier: GPL-2.0-or-later
// The open sides' fixed point found by passes, for a side whose influence
// (numerics/open_side_influence.hpp) would take more storage than a run can give it and
// whose two passes were found unstable (numerics/open_side_influences.hpp). A pass is
// affine in the side's q, and so is q of its new level, Q(q) = a + W q; the fixed point q*
// = Q(q*) solves (I - W) x = Q(q0) - q0 for x = q* - q0 from any q0. The Krylov method
// GMRES [1] solves it with one product (I - W) v a pass: W v = Q(q0 + s v) - Q(q0), scaled
// by s, the size of the first residual, so that the passes' q stay near the estimate's and
// their round-off that of the correction. W's eigenvalues lie in [-1, 0] on every side
// measured (timeint/open_sides.hpp), so I - W's lie in [1, 2], and the residual falls by
// a factor of about 0.2 a pass. A step so costs two passes more than the iterations: the
// first from the estimate, and the last with q* itself, whose new level is the fixed
// point's.
//
// Everything here is sequential and of the side's size (nq values): the same bits on every
// thread count.
//
// [1] Y. Saad and M. H. Schultz, GMRES: a generalized minimal residual algorithm for
//     solving nonsymmetric linear systems, SIAM J. Sci. Stat. Comput. 7 (1986) 856-869.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

namespace dorun {

/// The iterations stop once the residual is this share of the first, or after
/// kOpenSidePassesMax of them: the fixed point to about the rounding of its correction.
inline constexpr double kOpenSidePassesTol = 1e-11;
inline constexpr int kOpenSidePassesMax = 40;

/// The work of one owner's iterations (reused from step to step).
template <class T>
struct OpenSidePassesWork {
  std::vector<std::vector<T>> v;  ///< the Krylov basis
  std::vector<T> h;               ///< the Hessenberg matrix, (m + 1) x m by columns
  std::vector<T> g, sn, y;        ///< the rotated residual, the rotations' sines, the solution
  std::vector<double> cs;         ///< the rotations' cosines
  std::vector<T> z, qz;           ///< a pass's q and q of its new level
};

namespace open_side_passes_detail {

template <class T>
T conj_of(T x) {
  if constexpr (std::is_same_v<T, double>)
    return x;
  else
    return std::conj(x);
}

template <class T>
double dot_real_norm(std::span<const T> x) {
  double s = 0.0;
  for (const T& a : x) s += std::norm(a);
  return std::sqrt(s);
}

}  // namespace open_side_passes_detail

/// The fixed point q* of Q from q0 (the estimate's q) and q1 = Q(q0) (its first pass's),
/// pass(q, out) making a pass with q and writing Q(q) into out. Returns the passes made.
template <class T, class Pass>
int open_side_fixed_point_by_passes(std::span<const T> q0, std::span<const T> q1, Pass&& pass,
                                    std::vector<T>& q_star, OpenSidePassesWork<T>& w) {
  using open_side_passes_detail::conj_of;
  using open_side_passes_detail::dot_real_norm;
  const std::size_t n = q0.size();
  q_star.assign(q0.begin(), q0.end());
  w.z.resize(n);
  const std::size_t m = std::size_t(kOpenSidePassesMax);
  if (w.v.size() < m + 1) w.v.resize(m + 1);
  w.h.assign((m + 1) * m, T(0.0));
  w.g.assign(m + 1, T(0.0));
  w.sn.assign(m, T(0.0));
  w.cs.assign(m, 0.0);
  // The residual of the fixed point at q0, the first basis vector.
  std::vector<T>& v0 = w.v[0];
  v0.resize(n);
  for (std::size_t i = 0; i < n; ++i) v0[i] = q1[i] - q0[i];
  const double beta = dot_real_norm<T>(v0);
  if (!(beta > 0.0) || !std::isfinite(beta)) return 0;
  for (T& a : v0) a /= beta;
  w.g[0] = T(beta);
  const double scale = beta;
  std::size_t k = 0;  // the basis vectors used
  int passes = 0;
  const auto H = [&](std::size_t i, std::size_t j) -> T& { return w.h[j * (m + 1) + i]; };
  while (k < m) {
    const std::size_t j = k;
    // (I - W) v_j from a pass with q0 + s v_j: W v_j = (Q(q0 + s v_j) - q1) / s.
    const std::vector<T>& vj = w.v[j];
    for (std::size_t i = 0; i < n; ++i) w.z[i] = q0[i] + scale * vj[i];
    pass(std::span<const T>(w.z), w.qz);
    ++passes;
    std::vector<T>& a = w.v[j + 1];
    a.resize(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = vj[i] - (w.qz[i] - q1[i]) / scale;
    // Modified Gram-Schmidt against the basis.
    for (std::size_t i = 0; i <= j; ++i) {
      T d = T(0.0);
      for (std::size_t r = 0; r < n; ++r) d += conj_of(w.v[i][r]) * a[r];
      H(i, j) = d;
      for (std::size_t r = 0; r < n; ++r) a[r] -= d * w.v[i][r];
    }
    const double next = dot_real_norm<T>(a);
    H(j + 1, j) = T(next);
    if (next > 0.0)
      for (T& x : a) x /= next;
    // The rotations so far on the new column, then the one that zeroes its last entry.
    for (std::size_t i = 0; i < j; ++i) {
      const T hi = H(i, j), hn = H(i + 1, j);
      H(i, j) = w.cs[i] * hi + w.sn[i] * hn;
      H(i + 1, j) = -conj_of(w.sn[i]) * hi + w.cs[i] * hn;
    }
    const T a0 = H(j, j);
    const double r = std::hypot(std::abs(a0), next);
    if (!(r > 0.0) || !std::isfinite(r)) break;
    if (std::abs(a0) == 0.0) {
      w.cs[j] = 0.0;
      w.sn[j] = T(1.0);
    } else {
      w.cs[j] = std::abs(a0) / r;
      w.sn[j] = (a0 / std::abs(a0)) * (next / r);
    }
    H(j, j) = w.cs[j] * a0 + w.sn[j] * T(next);
    H(j + 1, j) = T(0.0);
    const T gj = w.g[j];
    w.g[j] = w.cs[j] * gj;
    w.g[j + 1] = -conj_of(w.sn[j]) * gj;
    k = j + 1;
    if (!(std::abs(w.g[k]) > kOpenSidePassesTol * beta) || !(next > 0.0)) break;
  }
  // x = V y, H y = g (upper triangular).
  w.y.assign(k, T(0.0));
  for (std::size_t i = k; i-- > 0;) {
    T s = w.g[i];
    for (std::size_t c = i + 1; c < k; ++c) s -= H(i, c) * w.y[c];
    w.y[i] = s / H(i, i);
  }
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t r = 0; r < n; ++r) q_star[r] += w.y[i] * w.v[i][r];
  return passes;
}

}  // namespace dorun
