// SPDX-License-Identifier: GPL-2.0-or-later
// Re-interpolation to another element order and from another mesh.
#include "output/field_reinterp.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ostream>

#include "core/thread_sharing.hpp"
#include "mesh/metrics_2d.hpp"
#include "mesh/metrics_3d.hpp"
#include "mesh/point_locator.hpp"
#include "numerics/gll.hpp"
#include "numerics/interpolation.hpp"

namespace dorun {

namespace {

// Zero tolerance of the system (a single-precision literal compared as a double).
const double kTol = double(1e-11f);

}  // namespace

OrderReinterp::OrderReinterp(const ElementLattice& new_lat, int old_n)
    : new_lat_(new_lat), old_n_(old_n) {
  std::vector<double> old_xi(std::size_t(old_n), 0.0);
  calc_gll_pts(old_xi);
  make_elem_num_map(old_map_, new_lat.ndimension, old_n);
  const int nn = new_lat.n;
  matrix_.assign(std::size_t(nn) * old_n, 0.0);
  std::vector<double> unit(std::size_t(old_n), 0.0);
  for (int i = 0; i < old_n; ++i) {
    std::fill(unit.begin(), unit.end(), 0.0);
    unit[i] = 1.0;
    for (int j = 0; j < nn; ++j)
      matrix_[std::size_t(j) * old_n + i] = std::fabs(old_xi[i] - new_lat.xi[j]) < kTol
                                                ? 1.0
                                                : polint_scalar(old_xi, unit, new_lat.xi[j]);
  }
}

void OrderReinterp::apply(std::span<const double> old_vect, std::span<double> new_vect,
                          int num_elems) const {
  const int no = old_n_, nn = new_lat_.n;
  const bool three = new_lat_.ndimension == 3;
  const int ro = three ? no : 1, rn = three ? nn : 1;
  const std::size_t old_per = std::size_t(no) * no * ro, new_per = std::size_t(nn) * nn * rn;
  const double* mat = matrix_.data();
  // Line product: out[j] = sum over i ascending of M(j, i) in[i * stride].
  auto line = [&](const double* in, std::size_t in_stride, double* out, std::size_t out_stride) {
    for (int j = 0; j < nn; ++j) {
      double s = 0.0;
      for (int i = 0; i < no; ++i) s += mat[std::size_t(j) * no + i] * in[i * in_stride];
      out[j * out_stride] = s;
    }
  };
  run_region([&] {
    // Tensor blocks indexed (p, q, r) at p + extent_p * (q + extent_q * r).
    std::vector<double> t0(old_per), t1(std::size_t(nn) * no * ro), t2(std::size_t(nn) * nn * ro),
        t3(new_per);
    for (int e : thread_block(num_elems)) {
      const double* ov = old_vect.data() + std::size_t(e) * old_per;
      for (std::size_t k = 0; k < old_per; ++k) t0[k] = ov[old_map_.map[k]];
      // First index: (no, no, ro) -> (nn, no, ro).
      for (int r = 0; r < ro; ++r)
        for (int q = 0; q < no; ++q)
          line(&t0[std::size_t(no) * (q + std::size_t(no) * r)], 1,
               &t1[std::size_t(nn) * (q + std::size_t(no) * r)], 1);
      // Second index: -> (nn, nn, ro).
      for (int r = 0; r < ro; ++r)
        for (int p = 0; p < nn; ++p)
          line(&t1[p + std::size_t(nn) * no * r], nn, &t2[p + std::size_t(nn) * nn * r], nn);
      // Third index (3D): -> (nn, nn, nn).
      if (three) {
        for (int q = 0; q < nn; ++q)
          for (int p = 0; p < nn; ++p)
            line(&t2[p + std::size_t(nn) * q], std::size_t(nn) * nn, &t3[p + std::size_t(nn) * q],
                 std::size_t(nn) * nn);
      }
      const std::vector<double>& res = three ? t3 : t2;
      double* nv = new_vect.data() + std::size_t(e) * new_per;
      for (std::size_t k = 0; k < new_per; ++k) nv[new_lat_.num_map[k]] = res[k];
    }
  });
}

void reinterpolate_el_vect(std::span<const double> old_vect, std::span<double> new_vect,
                           const ElementLattice& new_lat, int num_elems, int old_n) {
  OrderReinterp(new_lat, old_n).apply(old_vect, new_vect, num_elems);
}

MeshReinterp::MeshReinterp(const StoredMesh& old, const TargetNodes& target, std::ostream* warn) {
  const int nd = old.ndimension == 2 ? 2 : 3;
  const int n = old.n;
  old_xi_.assign(std::size_t(n), 0.0);
  std::vector<double> wi(static_cast<std::size_t>(n)), dij(static_cast<std::size_t>(n) * n);
  get_gll_pts(old_xi_, wi, dij);
  make_elem_num_map(old_map_, nd, n);
  old_lat_.ndimension = nd;
  old_lat_.n = n;
  old_lat_.num_map = old_map_.map;
  old_lat_.xi = old_xi_;
  const std::size_t total = std::size_t(old.nelem) * old_lat_.nperel();

  // The stored elements' inverse metrics, needed only while the nodes are located.
  const int nmetric = nd == 2 ? 4 : 9;
  std::vector<std::vector<double>> d(nmetric, std::vector<double>(total)),
      z(nmetric, std::vector<double>(total));
  std::vector<double> jac(total);
  SearchMesh sm;
  sm.lat = old_lat_;
  sm.nelem = old.nelem;
  sm.loc_x = old.x;
  sm.loc_y = old.y;
  if (nd == 2) {
    make_phys_para_mappings_2d(old.nelem, n, dij, old_map_.map, old.x, old.y, d[0], d[1], d[2],
                               d[3]);
    make_jac_para_phys_2d(d[0], d[1], d[2], d[3], jac, z[0], z[1], z[2], z[3]);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) sm.z[i][j] = z[2 * i + j];
  } else {
    sm.loc_z = old.z;
    make_phys_para_mappings_3d(old.nelem, n, dij, old_map_.map, old.x, old.y, old.z,
                               Metrics3dOut{d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8]});
    make_jac_para_phys_3d(d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8],
                          Inverse3dOut{jac, z[0], z[1], z[2], z[3], z[4], z[5], z[6], z[7], z[8]});
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) sm.z[i][j] = z[3 * i + j];
  }

  const PointLocator locator(sm);
  const std::int64_t count = std::int64_t(target.nelem) * target.nperel;
  elem_.assign(std::size_t(count), -1);
  para_.assign(std::size_t(count), {0.0, 0.0, 0.0});
  std::atomic<std::int64_t> missed{0};
  for_static_blocks(count, true, [&](std::int64_t k) {
    const double p[3] = {target.x[k], target.y[k], nd == 3 ? target.z[k] : 0.0};
    const LocatedPoint lp = locator.locate(std::span<const double>(p, nd), warn);
    elem_[k] = lp.elem;
    para_[k] = lp.para;
    if (!lp.found()) missed.fetch_add(1, std::memory_order_relaxed);
  });
  unlocated_ = missed.load();
}

void MeshReinterp::apply(std::span<const double> old_vect, std::span<double> new_vect) const {
  const std::size_t np = std::size_t(old_lat_.nperel());
  const std::int64_t count = std::int64_t(elem_.size());
  for_static_blocks(count, true, [&](std::int64_t k) {
    const int e = elem_[k];
    new_vect[k] =
        e < 0 ? 0.0
              : gen_elemental_interp(old_lat_, para_[k], old_vect.subspan(std::size_t(e) * np, np));
  });
}

std::vector<std::int64_t> MeshReinterp::unlocated_positions() const {
  std::vector<std::int64_t> at;
  at.reserve(std::size_t(unlocated_));
  for (std::size_t k = 0; k < elem_.size(); ++k)
    if (elem_[k] < 0) at.push_back(std::int64_t(k));
  return at;
}

}  // namespace dorun
