// SPDX-License-Identifier: GPL-2.0-or-later
// Elemental interpolation, the isoparametric map, its inversion by a damped Newton
// iteration and the nearest element node.
#include "mesh/domain_interp.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

#include "mesh/mesh_data.hpp"
#include "mesh/small_buffer.hpp"
#include "numerics/interpolation.hpp"

namespace dorun {

namespace {

// Zero tolerance of the system (a single-precision literal compared as a double).
const double kTol = double(1e-11f);
// Newton convergence threshold on the largest step component.
const double kStepTol = double(1e-9f);
constexpr double kBndryTol = 1.00000000001;
constexpr int kMaxIts = 20;
constexpr int kDampedIts = 3;
// A candidate that used every iteration is still accepted when its residual is this small
// against the element's size.
constexpr double kCapResidual = 1e-8;
// Iterates may step past a side on their way to a point on or near it (on a curved side
// the first linearised step points outward; the inverse Jacobian is interpolated, not the
// map's exact one): only an excursion well beyond the side abandons the element, and a
// converged point within kSnap of a side lies on it.
constexpr double kLeaveTol = 0.25;
constexpr double kSnap = 1e-8;
// Bounding boxes of the fallback search are widened by this fraction of their extent, so
// curved sides bulging past their nodes stay inside.
constexpr double kBoxMargin = 0.05;

// Interpolant of nodal values v (gathered through the map) at coord.
double interp_lattice(const ElementLattice& lat, const double* coord, const double* v) {
  const int n = lat.n;
  const std::size_t nface = static_cast<std::size_t>(n) * n;
  const std::span<const double> xa = lat.xi.first(n);
  SmallBuffer<256> face(nface);
  SmallBuffer<64> edge(n);
  if (lat.ndimension == 2) {
    for (std::size_t k = 0; k < nface; ++k) face[k] = v[lat.num_map[k]];
  } else {
    const std::size_t ncube = nface * n;
    SmallBuffer<2048> cube(ncube);
    for (std::size_t k = 0; k < ncube; ++k) cube[k] = v[lat.num_map[k]];
    polint_cube_vals_scal_x(xa, std::span<const double>(cube.data(), ncube), n, n, coord[2],
                            std::span<double>(face.data(), nface));
  }
  polint_mat_vals_scal_x(xa, std::span<const double>(face.data(), nface), n, coord[1],
                         std::span<double>(edge.data(), n));
  return polint_scalar(xa, std::span<const double>(edge.data(), n), coord[0]);
}

bool finite3(const std::array<double, 3>& a, int nd) {
  for (int i = 0; i < nd; ++i)
    if (!std::isfinite(a[i])) return false;
  return true;
}

// Squared diagonal of the bounding box of element e's nodes.
double elem_size2(const SearchMesh& m, int e) {
  const int np = m.lat.nperel();
  const std::size_t s = static_cast<std::size_t>(e) * np;
  const int nd = m.lat.ndimension == 2 ? 2 : 3;
  const std::span<const double> c[3] = {m.loc_x, m.loc_y, m.loc_z};
  double d2 = 0.0;
  for (int j = 0; j < nd; ++j) {
    const auto [lo, hi] = std::minmax_element(c[j].begin() + s, c[j].begin() + s + np);
    d2 += (*hi - *lo) * (*hi - *lo);
  }
  return d2;
}

// Parametric position (entry d along index d) of local node `node`.
std::array<double, 3> node_para(const ElementLattice& lat, int node) {
  const int n = lat.n;
  const int nr = lat.ndimension == 2 ? 1 : n;
  for (int r = 0; r < nr; ++r)
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < n; ++p)
        if (lat.num_map[p + n * (q + n * r)] == node)
          return {lat.xi[p], lat.xi[q], lat.ndimension == 2 ? 0.0 : lat.xi[r]};
  return {0.0, 0.0, 0.0};
}

enum class Outcome { kAccepted, kLeft, kDiverged, kFailed };

// A converged iterate: inside the element (with the usual 1e-11 tolerance, unchanged),
// on a side to within rounding (moved onto it, when snap), or outside.
Outcome settle_on_element(std::array<double, 3>& xi, int nd, bool snap) {
  const bool out =
      nd == 2 ? is_bndry_intersect(xi[0], xi[1]) : is_bndry_intersect(xi[0], xi[1], xi[2]);
  if (!out) return Outcome::kAccepted;
  if (!snap) return Outcome::kLeft;
  for (int i = 0; i < nd; ++i) {
    if (std::fabs(xi[i]) > 1.0 + kSnap) return Outcome::kLeft;
    if (std::fabs(xi[i]) > kBndryTol) xi[i] = std::copysign(1.0, xi[i]);
  }
  return Outcome::kAccepted;
}

struct NewtonMode {
  int damped_its = kDampedIts;  ///< leading iterations whose step is halved
  bool snap = true;             ///< a converged point just beyond a side is moved onto it
};

// Damped Newton iteration for the parametric coordinates of phys in element e from xi;
// basis is the lattice's (its point is overwritten).
Outcome newton(const SearchMesh& m, LatticeBasis& basis, int e, const double* phys,
               std::array<double, 3>& xi, NewtonMode mode = {}) {
  const int nd = m.lat.ndimension == 2 ? 2 : 3;
  const int np = m.lat.nperel();
  const std::size_t s = static_cast<std::size_t>(e) * np;
  const std::span<const double> loc[3] = {m.loc_x.subspan(s, np), m.loc_y.subspan(s, np),
                                          nd == 3 ? m.loc_z.subspan(s, np) : m.loc_z};
  // Row d of the inverse Jacobian belongs to coordinate d: along p (geometric xi2), along
  // q (xi1), along r (xi3).
  const int row_metric[3] = {1, 0, 2};
  double conv = std::numeric_limits<double>::max();
  for (int its = 1; its <= kMaxIts; ++its) {
    basis.at(xi);
    double inv_jac[3][3];
    for (int i = 0; i < nd; ++i)
      for (int j = 0; j < nd; ++j) inv_jac[i][j] = basis.of(m.z[row_metric[i]][j].subspan(s, np));
    double xp[3] = {0.0, 0.0, 0.0};
    for (int j = 0; j < nd; ++j) xp[j] = basis.of(loc[j]);
    const double old_conv = conv;
    conv = 0.0;
    for (int j = 0; j < nd; ++j) conv += (xp[j] - phys[j]) * (xp[j] - phys[j]);
    double diff[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < nd; ++i)
      for (int j = 0; j < nd; ++j) diff[i] += inv_jac[i][j] * (phys[j] - xp[j]);
    if (its <= mode.damped_its)
      for (int i = 0; i < nd; ++i) diff[i] *= 0.5;
    for (int i = 0; i < nd; ++i) xi[i] += diff[i];
    // A degenerate element (non-finite metrics) can never locate anything.
    if (!finite3(xi, nd)) return Outcome::kFailed;
    double far = 0.0;
    for (int i = 0; i < nd; ++i) far = std::max(far, std::fabs(xi[i]));
    if (far > 1.0 + kLeaveTol) return Outcome::kLeft;
    if (conv > old_conv) return Outcome::kDiverged;
    double big = 0.0;
    for (int i = 0; i < nd; ++i) big = std::max(big, std::fabs(diff[i]));
    if (big < kStepTol) return settle_on_element(xi, nd, mode.snap);
  }
  // Out of iterations: success only if the point really is where the iterate maps.
  basis.at(xi);
  double r2 = 0.0;
  for (int j = 0; j < nd; ++j) {
    const double xp = basis.of(loc[j]);
    r2 += (xp - phys[j]) * (xp - phys[j]);
  }
  if (r2 > kCapResidual * kCapResidual * elem_size2(m, e)) return Outcome::kFailed;
  return settle_on_element(xi, nd, mode.snap);
}

}  // namespace

ElementLattice lattice_of(const MeshData& mesh) {
  ElementLattice lat;
  lat.ndimension = mesh.ndimension;
  lat.n = mesh.nqdpts;
  lat.num_map = mesh.elem_num_map.map;
  lat.xi = mesh.xi;
  return lat;
}

LatticeBasis::LatticeBasis(const ElementLattice& lat)
    : lat_(lat),
      n_(std::size_t(std::max(lat.n, 0))),
      bary_(n_),
      b1_(3 * n_),
      w_(std::size_t(lat.nperel())) {
  for (std::size_t k = 0; k < n_; ++k) {
    double prod = 1.0;
    for (std::size_t j = 0; j < n_; ++j)
      if (j != k) prod *= lat.xi[k] - lat.xi[j];
    bary_[k] = 1.0 / prod;
  }
}

void LatticeBasis::basis_1d(double x, double* out) const {
  double sum = 0.0;
  for (std::size_t k = 0; k < n_; ++k) {
    const double dx = x - lat_.xi[k];
    if (dx == 0.0) {  // at a lattice point the basis is the unit vector
      std::fill(out, out + n_, 0.0);
      out[k] = 1.0;
      return;
    }
    out[k] = bary_[k] / dx;
    sum += out[k];
  }
  for (std::size_t k = 0; k < n_; ++k) out[k] /= sum;
}

void LatticeBasis::at(std::span<const double> coord) {
  const int nd = lat_.ndimension == 2 ? 2 : 3;
  for (int d = 0; d < nd; ++d) basis_1d(coord[std::size_t(d)], b1_.data() + std::size_t(d) * n_);
  const std::size_t n = n_, nr = nd == 2 ? 1 : n;
  for (std::size_t r = 0; r < nr; ++r) {
    const double br = nd == 2 ? 1.0 : b1_[2 * n + r];
    for (std::size_t q = 0; q < n; ++q) {
      const double bqr = b1_[n + q] * br;
      for (std::size_t p = 0; p < n; ++p)
        w_[std::size_t(lat_.num_map[p + n * (q + n * r)])] = b1_[p] * bqr;
    }
  }
}

double LatticeBasis::of(std::span<const double> vals) const {
  const std::size_t np = std::size_t(lat_.nperel());
  double s = 0.0;
  for (std::size_t i = 0; i < np; ++i) s += w_[i] * vals[i];
  return s;
}

std::complex<double> LatticeBasis::of(std::span<const std::complex<double>> vals) const {
  const std::size_t np = std::size_t(lat_.nperel());
  double re = 0.0, im = 0.0;
  for (std::size_t i = 0; i < np; ++i) {
    re += w_[i] * vals[i].real();
    im += w_[i] * vals[i].imag();
  }
  return {re, im};
}

double gen_elemental_interp(const ElementLattice& lat, std::span<const double> el_coord,
                            std::span<const double> vals) {
  double c[3] = {el_coord[0], el_coord[1], lat.ndimension == 2 ? 0.0 : el_coord[2]};
  return interp_lattice(lat, c, vals.data());
}

double elemental_interp(const MeshData& mesh, std::span<const double> el_coord,
                        std::span<const double> vals) {
  return gen_elemental_interp(lattice_of(mesh), el_coord, vals);
}

std::array<double, 3> get_x_phys_from_para(const ElementLattice& lat, int el,
                                           std::span<const double> loc_x,
                                           std::span<const double> loc_y,
                                           std::span<const double> loc_z,
                                           std::span<const double> para) {
  const std::size_t s = static_cast<std::size_t>(el) * lat.nperel();
  const double c[3] = {para[0], para[1], lat.ndimension == 2 ? 0.0 : para[2]};
  std::array<double, 3> x{0.0, 0.0, 0.0};
  x[0] = interp_lattice(lat, c, loc_x.data() + s);
  x[1] = interp_lattice(lat, c, loc_y.data() + s);
  if (lat.ndimension != 2) x[2] = interp_lattice(lat, c, loc_z.data() + s);
  return x;
}

bool is_bndry_intersect(double c1, double c2) {
  return std::fabs(c1) > kBndryTol || std::fabs(c2) > kBndryTol;
}

bool is_bndry_intersect(double c1, double c2, double c3) {
  return is_bndry_intersect(c1, c2) || std::fabs(c3) > kBndryTol;
}

SearchMesh search_mesh_of(const MeshData& mesh) {
  SearchMesh m;
  m.lat = lattice_of(mesh);
  m.nelem = mesh.nelem;
  m.loc_x = mesh.geom.local_x;
  m.loc_y = mesh.geom.local_y;
  m.z[0][0] = mesh.geom.z1d1;
  m.z[0][1] = mesh.geom.z1d2;
  m.z[1][0] = mesh.geom.z2d1;
  m.z[1][1] = mesh.geom.z2d2;
  if (mesh.ndimension == 3) {
    m.loc_z = mesh.geom.local_z;
    m.z[0][2] = mesh.geom.z1d3;
    m.z[1][2] = mesh.geom.z2d3;
    m.z[2][0] = mesh.geom.z3d1;
    m.z[2][1] = mesh.geom.z3d2;
    m.z[2][2] = mesh.geom.z3d3;
  }
  return m;
}

double search_band(const SearchMesh& m) {
  const int nd = m.lat.ndimension == 2 ? 2 : 3;
  const std::size_t total = static_cast<std::size_t>(std::max(m.nelem, 0)) * m.lat.nperel();
  const std::span<const double> c[3] = {m.loc_x, m.loc_y, m.loc_z};
  double extent2 = 0.0;
  for (int j = 0; j < nd; ++j) {
    if (total == 0) break;
    const auto [lo, hi] = std::minmax_element(c[j].begin(), c[j].begin() + total);
    extent2 += (*hi - *lo) * (*hi - *lo);
  }
  return kTol * extent2;
}

bool in_widened_box(const SearchMesh& m, int e, std::span<const double> phys) {
  const int nd = m.lat.ndimension == 2 ? 2 : 3;
  const int np = m.lat.nperel();
  const std::size_t s = static_cast<std::size_t>(e) * np;
  const std::span<const double> c[3] = {m.loc_x, m.loc_y, m.loc_z};
  for (int j = 0; j < nd; ++j) {
    const auto [a, b] = std::minmax_element(c[j].begin() + s, c[j].begin() + s + np);
    const double margin = kBoxMargin * (*b - *a);
    if (!(phys[j] >= *a - margin && phys[j] <= *b + margin)) return false;
  }
  return true;
}

LocatedPoint locate_among(const SearchMesh& m, std::span<const double> phys,
                          std::span<const std::size_t> cand, std::span<const int> boxed,
                          std::ostream* warn) {
  LocatedPoint res;
  const int nd = m.lat.ndimension == 2 ? 2 : 3;
  const int np = m.lat.nperel();
  // The elements tried are few (those of the nearest nodes): a list, not a mesh-sized
  // array, keeps a query's cost independent of the mesh.
  std::vector<int> tried;
  std::array<double, 3> xi{0.0, 0.0, 0.0};
  LatticeBasis basis(m.lat);
  for (const std::size_t pos : cand) {
    const int e = static_cast<int>(pos / np);
    tried.push_back(e);
    xi = node_para(m.lat, static_cast<int>(pos % np));
    const Outcome o = newton(m, basis, e, phys.data(), xi);
    if (o == Outcome::kAccepted) {
      res.elem = e;
      res.para = xi;
      return res;
    }
    if (o == Outcome::kDiverged && warn) {
      // Points are located on several threads at once; a named critical section would take
      // its lock from LLVM's OpenMP runtime, on the heap, at its first entry.
      static std::mutex console;
      const std::lock_guard<std::mutex> hold(console);
      *warn << "     Warning: Divergence detected in physical to parametric coordinate "
               "conversion routine.\n";
    }
  }

  // The nearest nodes may all belong to elements that do not hold the point (a point near
  // a side whose neighbour has a closer node): try every element whose widened bounding
  // box holds it, from its own nearest node.
  const std::span<const double> c[3] = {m.loc_x, m.loc_y, m.loc_z};
  for (const int e : boxed) {
    if (std::find(tried.begin(), tried.end(), e) != tried.end()) continue;
    if (!in_widened_box(m, e, phys)) continue;
    const std::size_t s = static_cast<std::size_t>(e) * np;
    std::size_t near = s;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = s; i < s + np; ++i) {
      double d2 = 0.0;
      for (int j = 0; j < nd; ++j) d2 += (c[j][i] - phys[j]) * (c[j][i] - phys[j]);
      if (d2 < best) {
        best = d2;
        near = i;
      }
    }
    xi = node_para(m.lat, static_cast<int>(near - s));
    if (newton(m, basis, e, phys.data(), xi) == Outcome::kAccepted) {
      res.elem = e;
      res.para = xi;
      return res;
    }
  }
  res.para = finite3(xi, nd) ? xi : std::array<double, 3>{0.0, 0.0, 0.0};
  return res;
}

LocatedPoint locate_in_element(const SearchMesh& m, std::span<const double> phys, int elem,
                               const std::array<double, 3>& start) {
  const int nd = m.lat.ndimension == 2 ? 2 : 3;
  LocatedPoint res;
  if (elem < 0 || elem >= m.nelem) return res;
  for (int j = 0; j < nd; ++j)
    if (!std::isfinite(phys[j]) || !std::isfinite(start[j])) return res;
  // Undamped from a start near the point; no snapping, so an accepted point really lies
  // in this element and a point just beyond its side is left to the full search.
  LatticeBasis basis(m.lat);
  std::array<double, 3> xi{start[0], start[1], nd == 2 ? 0.0 : start[2]};
  if (newton(m, basis, elem, phys.data(), xi, {.damped_its = 0, .snap = false}) ==
      Outcome::kAccepted) {
    res.elem = elem;
    res.para = xi;
  }
  return res;
}

LocatedPoint find_para_coords(const SearchMesh& m, std::span<const double> phys, int exclude_elem,
                              std::ostream* warn) {
  const int nd = m.lat.ndimension == 2 ? 2 : 3;
  for (int j = 0; j < nd; ++j)
    if (!std::isfinite(phys[j])) return {};
  const int np = m.lat.nperel();
  const std::size_t total = static_cast<std::size_t>(m.nelem) * np;
  const bool excl = exclude_elem >= 0 && exclude_elem < m.nelem;
  const std::span<const double> c[3] = {m.loc_x, m.loc_y, m.loc_z};

  // Squared distances and their minimum.
  std::vector<double> dist(total);
  for (std::size_t i = 0; i < total; ++i) {
    double d2 = 0.0;
    for (int j = 0; j < nd; ++j) d2 += (c[j][i] - phys[j]) * (c[j][i] - phys[j]);
    dist[i] = d2;
  }
  if (excl)
    std::fill(dist.begin() + static_cast<std::ptrdiff_t>(exclude_elem) * np,
              dist.begin() + static_cast<std::ptrdiff_t>(exclude_elem + 1) * np,
              std::numeric_limits<double>::max());
  const double dmin = total ? *std::min_element(dist.begin(), dist.end())
                            : std::numeric_limits<double>::quiet_NaN();

  // Nodes as near as the nearest within a band relative to the mesh's size (an absolute
  // band would take in every node of a mesh measured in small units), nearest first, ties
  // to the lowest position.
  const double band = search_band(m);
  std::vector<std::pair<double, std::size_t>> near;
  if (std::isfinite(dmin))
    for (std::size_t i = 0; i < total; ++i)
      if (std::fabs(dist[i] - dmin) <= band &&
          !(excl && i / np == static_cast<std::size_t>(exclude_elem)))
        near.emplace_back(dist[i], i);
  std::sort(near.begin(), near.end());
  std::vector<std::size_t> cand;
  for (const auto& nd_pos : near) cand.push_back(nd_pos.second);
  std::vector<int> boxed;
  for (int e = 0; e < m.nelem; ++e)
    if (!(excl && e == exclude_elem)) boxed.push_back(e);
  return locate_among(m, phys, cand, boxed, warn);
}

NearestNode get_closest_el_coord_from_phys(int ndimension, int nelem, int nperel,
                                           std::span<const double> loc_x,
                                           std::span<const double> loc_y,
                                           std::span<const double> loc_z,
                                           std::span<const double> phys, int exclude_elem) {
  const std::size_t total = static_cast<std::size_t>(nelem) * nperel;
  const bool excl = exclude_elem >= 0 && exclude_elem < nelem;
  double best = std::numeric_limits<double>::infinity();
  std::size_t bp = 0;
  for (std::size_t i = 0; i < total; ++i) {
    double d =
        (loc_x[i] - phys[0]) * (loc_x[i] - phys[0]) + (loc_y[i] - phys[1]) * (loc_y[i] - phys[1]);
    if (ndimension == 3) d += (loc_z[i] - phys[2]) * (loc_z[i] - phys[2]);
    if (excl && i / nperel == static_cast<std::size_t>(exclude_elem))
      d = std::numeric_limits<double>::max();
    if (d < best) {
      best = d;
      bp = i;
    }
  }
  return {static_cast<int>(bp / nperel), static_cast<int>(bp % nperel)};
}

}  // namespace dorun
