// SPDX-License-Identifier: GPL-2.0-or-later
// Grids of a point locator: the node grid, and the boxes of the elements, widened as the
// fallback search widens them, registered in every cell they meet.
#include "mesh/point_locator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorun {

namespace {

// Bounding boxes are widened by this fraction of their extent (the fallback's margin;
// a box registered a little wider only costs an exact test more).
constexpr double kBoxMargin = 0.05;

struct Box {
  double lo[3], hi[3];
  bool ok;
};

Box widened_box(const SearchMesh& m, int e, int nd) {
  const int np = m.lat.nperel();
  const std::size_t s = std::size_t(e) * np;
  const std::span<const double> c[3] = {m.loc_x, m.loc_y, m.loc_z};
  Box b{{0, 0, 0}, {0, 0, 0}, true};
  for (int j = 0; j < nd; ++j) {
    const auto [a, z] = std::minmax_element(c[j].begin() + s, c[j].begin() + s + np);
    const double margin = 2.0 * kBoxMargin * (*z - *a);
    b.lo[j] = *a - margin;
    b.hi[j] = *z + margin;
    b.ok = b.ok && std::isfinite(b.lo[j]) && std::isfinite(b.hi[j]);
  }
  return b;
}

}  // namespace

PointLocator::PointLocator(const SearchMesh& mesh)
    : mesh_(mesh),
      nodes_(mesh.lat.ndimension, mesh.nelem, mesh.lat.nperel(), mesh.loc_x, mesh.loc_y,
             mesh.loc_z),
      band_(search_band(mesh)),
      nd_(mesh.lat.ndimension == 2 ? 2 : 3) {
  const int nelem = std::max(mesh.nelem, 0);
  std::vector<Box> boxes(std::size_t(nelem), Box{});
  double lo[3], hi[3];
  for (int d = 0; d < 3; ++d) {
    lo[d] = std::numeric_limits<double>::infinity();
    hi[d] = -lo[d];
  }
  for (int e = 0; e < nelem; ++e) {
    boxes[e] = widened_box(mesh, e, nd_);
    if (!boxes[e].ok) continue;  // an element with a non-finite node locates nothing
    for (int d = 0; d < nd_; ++d) {
      lo[d] = std::min(lo[d], boxes[e].lo[d]);
      hi[d] = std::max(hi[d], boxes[e].hi[d]);
    }
  }
  for (int d = 0; d < 3; ++d) {
    reach_lo_[d] = lo[d];
    reach_hi_[d] = hi[d];
  }
  // About one element per cell.
  const double per_dim = std::pow(double(std::max(nelem, 1)), 1.0 / nd_);
  for (int d = 0; d < nd_; ++d) {
    n_[d] = std::max(1, std::min(int(std::ceil(per_dim)), 1 << 16));
    lo_[d] = lo[d];
    h_[d] = (hi[d] - lo[d]) / n_[d];
    if (!(h_[d] > 0.0) || !std::isfinite(h_[d])) {
      n_[d] = 1;
      h_[d] = 1.0;
      lo_[d] = std::isfinite(lo[d]) ? lo[d] : 0.0;
    }
  }
  auto cell_range = [&](const Box& b, int d, int& a, int& z) {
    a = std::clamp(int(std::floor((b.lo[d] - lo_[d]) / h_[d])), 0, n_[d] - 1);
    z = std::clamp(int(std::floor((b.hi[d] - lo_[d]) / h_[d])), 0, n_[d] - 1);
  };
  const std::size_t ncells = std::size_t(n_[0]) * n_[1] * n_[2];
  start_.assign(ncells + 1, 0);
  // Two passes over the boxes: count per cell, then fill in element order, so every cell
  // lists its elements ascending.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::size_t> fill;
    if (pass == 1) {
      for (std::size_t c = 0; c < ncells; ++c) start_[c + 1] += start_[c];
      elems_.resize(start_[ncells]);
      fill.assign(start_.begin(), start_.end() - 1);
    }
    for (int e = 0; e < nelem; ++e) {
      if (!boxes[e].ok) continue;
      int a[3] = {0, 0, 0}, z[3] = {0, 0, 0};
      for (int d = 0; d < nd_; ++d) cell_range(boxes[e], d, a[d], z[d]);
      for (int k = a[2]; k <= z[2]; ++k)
        for (int j = a[1]; j <= z[1]; ++j)
          for (int i = a[0]; i <= z[0]; ++i) {
            const std::size_t c = (std::size_t(k) * n_[1] + j) * n_[0] + i;
            if (pass == 0)
              ++start_[c + 1];
            else
              elems_[fill[c]++] = e;
          }
    }
  }
}

LocatedPoint PointLocator::locate(std::span<const double> phys, int exclude_elem,
                                  std::ostream* warn) const {
  for (int d = 0; d < nd_; ++d)
    if (!std::isfinite(phys[d])) return {};
  const std::size_t np = std::size_t(mesh_.lat.nperel());
  const bool excl = exclude_elem >= 0 && exclude_elem < mesh_.nelem;
  std::vector<std::size_t> cand;
  for (const auto& dn : nodes_.nearest_within(phys, band_))
    if (!excl || dn.second / np != std::size_t(exclude_elem)) cand.push_back(dn.second);
  std::size_t c = 0;
  bool inside = true;
  for (int d = nd_ - 1; d >= 0; --d) {
    const double k = std::floor((phys[d] - lo_[d]) / h_[d]);
    inside = inside && k >= 0 && k < n_[d];
    c = c * n_[d] + std::size_t(std::clamp(k, 0.0, double(n_[d] - 1)));
  }
  // A point outside every registered box has no fallback element.
  std::span<const int> boxed =
      inside ? std::span<const int>(elems_.data() + start_[c], start_[c + 1] - start_[c])
             : std::span<const int>();
  std::vector<int> kept;
  if (excl) {
    for (int e : boxed)
      if (e != exclude_elem) kept.push_back(e);
    boxed = kept;
  }
  return locate_among(mesh_, phys, cand, boxed, warn);
}

bool PointLocator::within_reach(std::span<const double> phys) const {
  for (int d = 0; d < nd_; ++d)
    if (!(phys[d] >= reach_lo_[d] && phys[d] <= reach_hi_[d])) return false;
  return true;
}

LocatedPoint PointLocator::locate_in_near(std::span<const double> phys,
                                          const LocatedPoint& near) const {
  return near.found() ? locate_in_element(mesh_, phys, near.elem, near.para) : LocatedPoint{};
}

LocatedPoint PointLocator::locate_near(std::span<const double> phys, const LocatedPoint& near,
                                       std::ostream* warn) const {
  const LocatedPoint lp = locate_in_near(phys, near);
  return lp.found() ? lp : locate(phys, -1, warn);
}

}  // namespace dorun
