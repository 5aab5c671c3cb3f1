// SPDX-License-Identifier: GPL-2.0-or-later
// The held viscous solve of v and w (see held_wall.hpp).
#include "stability/held_wall.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "mesh/var_bmaps.hpp"
#include "numerics/dense_inverse.hpp"

namespace dorun {

namespace {

constexpr const char* kHeldWallFailure =
    "       Error! Failure in the held radial velocity solve on symmetry sides...";

// v = (d + s) / 2 and w = (s - d) / 2 (w sign +1) of the solved difference and sum.
void from_difference_and_sum(const HeldWall& h, std::span<const double> d,
                             std::span<const double> s, double* v, double* w) {
  for (std::size_t i = 0; i < h.w_of_v.size(); ++i)
    v[i] = 0.5 * (d[i] + (h.w_of_v[i] >= 0 ? s[std::size_t(h.w_of_v[i])] : 0.0));
  for (std::size_t i = 0; i < h.v_of_w.size(); ++i)
    w[i] = 0.5 * (s[i] - (h.v_of_w[i] >= 0 ? d[std::size_t(h.v_of_w[i])] : 0.0));
}

}  // namespace

HeldWall& held_wall_for(std::vector<HeldWall>& kept, const HeldWallKey& key, const IndxMaps& indx,
                        int first, int end, std::size_t nv, std::size_t nw,
                        const CombinedSolve& solve) {
  for (HeldWall& h : kept)
    if (h.key == key) return h;
  if (kept.size() >= kHeldWallKept) kept.erase(kept.begin());
  HeldWall& h = kept.emplace_back();
  h.key = key;
  h.held.clear();
  for (int g = first; g < end; ++g) h.held.push_back(g);
  h.w_of_v.assign(nv, -1);
  h.v_of_w.assign(nw, -1);
  for (std::size_t j = 0; j < indx.indx_x_to_v.size(); ++j) {
    h.w_of_v[std::size_t(indx.indx_x_to_v[j])] = indx.indx_x_to_w[j];
    h.v_of_w[std::size_t(indx.indx_x_to_w[j])] = indx.indx_x_to_v[j];
  }
  const std::size_t n = h.held.size();
  h.zv.assign(n * nv, 0.0);
  h.zw.assign(n * nw, 0.0);
  std::vector<double> d(kHeldWallBatch * nv), s(kHeldWallBatch * nw);
  std::array<std::span<double>, kHeldWallBatch> dc, sc;
  for (std::size_t j0 = 0; j0 < n; j0 += kHeldWallBatch) {
    const std::size_t nb = std::min(kHeldWallBatch, n - j0);
    std::fill(d.begin(), d.end(), 0.0);
    std::fill(s.begin(), s.end(), 0.0);
    for (std::size_t b = 0; b < nb; ++b) {
      // The unit v at the held unknown, w zero: v - w and v + w both take it.
      dc[b] = std::span(d).subspan(b * nv, nv);
      sc[b] = std::span(s).subspan(b * nw, nw);
      const int g = h.held[j0 + b];
      dc[b][std::size_t(g)] = 1.0;
      if (h.w_of_v[std::size_t(g)] >= 0) sc[b][std::size_t(h.w_of_v[std::size_t(g)])] = 1.0;
    }
    solve(std::span(dc).first(nb), std::span(sc).first(nb));
    for (std::size_t b = 0; b < nb; ++b)
      from_difference_and_sum(h, dc[b], sc[b], h.zv.data() + (j0 + b) * nv,
                              h.zw.data() + (j0 + b) * nw);
  }
  h.c_inv.assign(n * n, 0.0);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) h.c_inv[i + n * j] = h.zv[j * nv + std::size_t(h.held[i])];
  if (n > 0) lapack_matrix_invert(int(n), h.c_inv, kHeldWallFailure);
  return h;
}

void apply_held_wall(HeldWall& h, double ws, std::span<double> v, std::span<double> w) {
  const std::size_t n = h.held.size(), nv = v.size(), nw = w.size();
  h.y.assign(n, 0.0);
  h.lambda.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) h.y[i] = v[std::size_t(h.held[i])];
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) h.lambda[i] += h.c_inv[i + n * j] * h.y[j];
  for (std::size_t j = 0; j < n; ++j) {
    const double l = h.lambda[j];
    const double* zv = h.zv.data() + j * nv;
    const double* zw = h.zw.data() + j * nw;
    for (std::size_t i = 0; i < nv; ++i) v[i] -= zv[i] * l;
    for (std::size_t i = 0; i < nw; ++i) w[i] -= ws * zw[i] * l;
  }
  // Held exactly, not to rounding.
  for (std::size_t i = 0; i < n; ++i) v[std::size_t(h.held[i])] = 0.0;
}

void apply_held_wall_transposed(HeldWall& h, double ws, std::span<const double> inv_mg_v,
                                std::span<const double> inv_mg_w, std::span<double> av,
                                std::span<double> aw) {
  const std::size_t n = h.held.size(), nv = av.size(), nw = aw.size();
  // The zeroing of the held values last: their adjoints carry nothing back.
  for (std::size_t i = 0; i < n; ++i) av[std::size_t(h.held[i])] = 0.0;
  h.y.assign(n, 0.0);
  h.lambda.assign(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    const double* zv = h.zv.data() + j * nv;
    const double* zw = h.zw.data() + j * nw;
    double t = 0.0;
    for (std::size_t i = 0; i < nv; ++i) t += zv[i] * (av[i] / inv_mg_v[i]);
    for (std::size_t i = 0; i < nw; ++i) t += ws * zw[i] * (aw[i] / inv_mg_w[i]);
    h.y[j] = t;
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) h.lambda[i] += h.c_inv[j + n * i] * h.y[j];
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t g = std::size_t(h.held[i]);
    av[g] -= inv_mg_v[g] * h.lambda[i];
  }
}

}  // namespace dorun
