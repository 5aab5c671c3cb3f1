// Symmetry-boundary correction (see ti_symmetry.hpp for the method).
#include "timeint/ti_symmetry.hpp"

#include <lapack.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "mesh/bndry_id.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/nml_vect.hpp"
#include "numerics/dense_inverse.hpp"
#include "operators/spatial_derivs.hpp"

namespace dorun {

namespace {

constexpr const char* kSymmetrySolveFailure =
    "       Error! Failure in symmetry boundary correction solve...";

// Is side (face) s of element e on a boundary whose u-velocity condition is symmetry?
bool symmetry_side(const MeshData& m, int e, int s) {
  const int b = m.msh_elems[e].bndry[s];
  if (b < 1 || b >= int(m.bndry_id.size())) return false;
  return this_id(BcField::u, BcCond::symmetry, m.bndry_id[b]);
}

// Dense column-major copy of element e's derivative matrix along d: D(i, j) at i + j * np.
void expand(const SpatialDerivs& sd, int d, int e, std::vector<double>& dense) {
  std::vector<double> vals;
  const CsrView a = sd.d_csr(d, e, vals);
  const std::size_t np = std::size_t(a.nrows);
  dense.assign(np * np, 0.0);
  for (std::size_t i = 0; i < np; ++i)
    for (int p = a.rowindex[i]; p < a.rowindex[i + 1]; ++p) dense[i + np * a.col[p]] = a.val[p];
}

// Solves the column-major n x n system in place; a failure of LAPACK stops the run. A
// right-hand side that holds a value that is not finite comes from a flow that has
// diverged: it is not solved (LAPACK would refuse a NaN as an illegal argument, and no
// solution of it means anything) and comes back as NaN throughout, so that the side's
// values carry the divergence to the step's check, which reports it after the step.
void dense_solve(int n, std::vector<double>& a, std::vector<double>& rhs, std::vector<int>& ipiv) {
  if (!std::all_of(rhs.begin(), rhs.end(), [](double x) { return std::isfinite(x); })) {
    std::fill(rhs.begin(), rhs.end(), std::numeric_limits<double>::quiet_NaN());
    return;
  }
  ipiv.resize(n);
  // The matrix is made of normals and derivative weights, finite by construction, and the
  // right-hand side is checked above: the plain routines, without scans of their own.
  const lapack_int nn = n, one = 1;
  lapack_int info = 0;
  LAPACK_dgetrf(&nn, &nn, a.data(), &nn, ipiv.data(), &info);
  if (info != 0) error_dgetrf(int(info), kSymmetrySolveFailure);
  LAPACK_dgetrs("N", &nn, &one, a.data(), &nn, ipiv.data(), rhs.data(), &nn, &info);
  if (info != 0) error_dgetrs(int(info), kSymmetrySolveFailure);
}

// Gathers a global field into element-local copies.
void gather(const SymmetryData& sy, std::span<const int> gnum, std::span<const double> glbl,
            std::vector<double>& local) {
  local.resize(std::size_t(sy.mesh->nelemental));
  for_entry_blocks(local.size(), sy.elem_loop_parallel, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) local[i] = glbl[gnum[i]];
  });
}

// Rewrites every element-boundary unknown of one component as the WE-weighted mean of its
// element copies, then puts the prescribed (Dirichlet) values back. Over threads, the
// weighted copies go to slots in boundary-map order and every unknown sums its slots in
// ascending position: the order of the serial loop, so the same bits on any team.
void redistribute(const SymmetryData& sy, const VarNumbering& num, std::span<const double> inv_mg,
                  const std::vector<double>& local, std::span<double> glbl, SymmetryWork& work,
                  int component) {
  const MeshData& m = *sy.mesh;
  const std::span<const double> we = sy.we;
  const std::vector<double> prescribed(glbl.begin() + num.nhomog, glbl.begin() + num.nbndry);
  const std::size_t nslots = std::size_t(m.nelem) * std::size_t(m.nbperel);
  if (entry_blocks(nslots, sy.elem_loop_parallel) == 1) {
    std::vector<double> acc(std::size_t(num.nbndry), 0.0);
    for (int e = 0; e < m.nelem; ++e) {
      const std::size_t off = std::size_t(e) * m.nperel;
      for (int k = 0; k < m.nbperel; ++k)
        acc[num.bmap[std::size_t(e) * m.nbperel + k]] += we[off + k] * local[off + k];
    }
    for (int g = 0; g < num.nbndry; ++g) glbl[g] = inv_mg[g] * acc[g];
  } else {
    ScatterInverse& inv = work.bndry_inverse[std::size_t(component)];
    inv.build_for(std::span<const int>(num.bmap).first(nslots), num.nbndry);
    work.slots.resize(nslots);
    const std::size_t nb = std::size_t(m.nbperel), np = std::size_t(m.nperel);
    for_entry_blocks(nslots, true, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t p = lo; p < hi; ++p) {
        const std::size_t i = (p / nb) * np + p % nb;
        work.slots[p] = we[i] * local[i];
      }
    });
    for_entry_blocks(std::size_t(num.nbndry), true, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t g = lo; g < hi; ++g) glbl[g] = inv_mg[g] * inv.sum(work.slots, int(g));
    });
  }
  for (int g = num.nhomog; g < num.nbndry; ++g) glbl[g] = prescribed[g - num.nhomog];
}

// Removes from (u, v, w) its components along the (non-parallel) normals n1 and n2.
void remove_two_normals(const std::array<double, 3>& n1, const std::array<double, 3>& n2, double& u,
                        double& v, double& w) {
  auto dot = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };
  std::array<double, 3> e1 = n1;
  const double l1 = std::sqrt(dot(e1, e1));
  for (double& x : e1) x /= l1;
  std::array<double, 3> e2 = n2;
  const double c = dot(e2, e1);
  for (int i = 0; i < 3; ++i) e2[i] -= c * e1[i];
  const double l2 = std::sqrt(dot(e2, e2));
  for (double& x : e2) x /= l2;
  std::array<double, 3> x{u, v, w};
  const double a1 = dot(x, e1), a2 = dot(x, e2);
  for (int i = 0; i < 3; ++i) x[i] -= a1 * e1[i] + a2 * e2[i];
  u = x[0];
  v = x[1];
  w = x[2];
}

// The 2Q side system of side s of element e, solved and written into the local copies.
void correct_side_2d(const SymmetryData& sy, int e, int s, const std::vector<double>& dx,
                     const std::vector<double>& dy, std::vector<double>& ul,
                     std::vector<double>& vl) {
  const MeshData& m = *sy.mesh;
  const int n = m.nqdpts, np = m.nperel, n2 = 2 * n;
  const std::size_t off = std::size_t(e) * np;
  std::vector<int> lhs(n), rhs_idx;
  std::vector<char> on_side(np, 0);
  for (int k = 0; k < n; ++k) {
    lhs[k] = side_node(m.elem_num_map, s, k);
    on_side[lhs[k]] = 1;
  }
  if (sy.axisymmetric) {
    bool all_on_axis = true;
    for (int k = 0; k < n; ++k)
      if (!(m.geom.global_y[m.global_number[off + lhs[k]]] <= double(1e-11f))) all_on_axis = false;
    if (all_on_axis) return;
  }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      if (!on_side[m.elem_num_map(i, j)]) rhs_idx.push_back(m.elem_num_map(i, j));
  std::vector<double> a(std::size_t(n2) * n2, 0.0), b(n2, 0.0);
  std::vector<int> ipiv;
  auto at = [&](int r, int c) -> double& { return a[std::size_t(r) + std::size_t(n2) * c]; };
  const SymmetryNormals& nv = sy.normals;
  for (int k = 0; k < n; ++k) {
    const std::size_t ni = std::size_t(k) + std::size_t(nv.nqdpts) * (s + 4 * std::size_t(e));
    at(k, k) = nv.nx_2d[ni];
    at(k, n + k) = nv.ny_2d[ni];
  }
  auto D = [np](const std::vector<double>& d, int i, int j) {
    return d[std::size_t(i) + std::size_t(np) * j];
  };
  for (int c = 0; c < n; ++c) {
    for (int r = 0; r < n; ++r) {
      at(n + c, r) = -D(dy, lhs[c], lhs[r]);
      at(n + c, n + r) = D(dx, lhs[c], lhs[r]);
    }
    double su = 0.0, sv = 0.0;
    for (int rr : rhs_idx) {
      su += D(dy, lhs[c], rr) * ul[off + rr];
      sv += D(dx, lhs[c], rr) * vl[off + rr];
    }
    b[n + c] = su - sv;
  }
  dense_solve(n2, a, b, ipiv);
  for (int k = 0; k < n; ++k) {
    ul[off + lhs[k]] = b[k];
    vl[off + lhs[k]] = b[n + k];
  }
}

// The 3S face system of face f of element e, solved and written into the local copies.
void correct_face_3d(const SymmetryData& sy, int e, int f,
                     const std::array<std::vector<double>, 3>& d,
                     std::array<std::vector<double>, 3>& loc) {
  const MeshData& m = *sy.mesh;
  const int n = m.nqdpts, np = m.nperel, ns = n * n, n3 = 3 * ns;
  const std::size_t off = std::size_t(e) * np;
  std::vector<int> lhs(ns), rhs_idx;
  std::vector<char> on_face(np, 0);
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) {
      lhs[a + b * n] = face_node(m.elem_num_map, f, a, b);
      on_face[lhs[a + b * n]] = 1;
    }
  for (int r = 0; r < n; ++r)
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < n; ++p)
        if (!on_face[m.elem_num_map(p, q, r)]) rhs_idx.push_back(m.elem_num_map(p, q, r));
  const SymmetryNormals& nv = sy.normals;
  std::vector<double> a(std::size_t(n3) * n3, 0.0), rhs(n3, 0.0);
  std::vector<int> ipiv;
  auto at = [&](int r, int c) -> double& { return a[std::size_t(r) + std::size_t(n3) * c]; };
  auto D = [np, &d](int dir, int i, int j) { return d[dir][std::size_t(i) + std::size_t(np) * j]; };
  for (int k = 0; k < ns; ++k) {
    const std::size_t vi = std::size_t(k) + std::size_t(ns) * (f + 6 * std::size_t(e));
    at(k, k) = nv.nx_3d[vi];
    at(k, ns + k) = nv.ny_3d[vi];
    at(k, 2 * ns + k) = nv.nz_3d[vi];
    const std::array<std::array<double, 3>, 2> t = {
        std::array<double, 3>{nv.t1x_3d[vi], nv.t1y_3d[vi], nv.t1z_3d[vi]},
        std::array<double, 3>{nv.t2x_3d[vi], nv.t2y_3d[vi], nv.t2z_3d[vi]}};
    for (int tt = 0; tt < 2; ++tt) {
      const double tx = t[tt][0], ty = t[tt][1], tz = t[tt][2];
      const int row = (tt + 1) * ns + k;
      // The tangential component t . curl(u) at face node k, split into the face
      // unknowns (matrix) and the held values (right-hand side, opposite sign).
      for (int mm = 0; mm < ns; ++mm) {
        const int lk = lhs[k], lm = lhs[mm];
        at(row, mm) = ty * D(2, lk, lm) - tz * D(1, lk, lm);
        at(row, ns + mm) = tz * D(0, lk, lm) - tx * D(2, lk, lm);
        at(row, 2 * ns + mm) = tx * D(1, lk, lm) - ty * D(0, lk, lm);
      }
      double au = 0.0, av = 0.0, aw = 0.0;
      for (int rn : rhs_idx) {
        const int lk = lhs[k];
        au += (tz * D(1, lk, rn) - ty * D(2, lk, rn)) * loc[0][off + rn];
        av += (tx * D(2, lk, rn) - tz * D(0, lk, rn)) * loc[1][off + rn];
        aw += (ty * D(0, lk, rn) - tx * D(1, lk, rn)) * loc[2][off + rn];
      }
      rhs[row] = (au + av) + aw;
    }
  }
  dense_solve(n3, a, rhs, ipiv);
  for (int k = 0; k < ns; ++k)
    for (int c = 0; c < 3; ++c) loc[c][off + lhs[k]] = rhs[c * ns + k];
}

// Nodes of element e on two symmetry faces keep only the velocity along the edge; nodes
// on three faces are set to zero.
void fix_edges_and_corners_3d(const SymmetryData& sy, int e, const std::array<bool, 6>& symm,
                              std::array<std::vector<double>, 3>& loc) {
  const MeshData& m = *sy.mesh;
  const int n = m.nqdpts, np = m.nperel, ns = n * n;
  const std::size_t off = std::size_t(e) * np;
  const SymmetryNormals& nv = sy.normals;
  std::vector<int> count(np, 0);
  std::vector<std::array<std::array<double, 3>, 2>> nrm(np);
  for (int f = 0; f < 6; ++f) {
    if (!symm[f]) continue;
    for (int b = 0; b < n; ++b)
      for (int a = 0; a < n; ++a) {
        const int l = face_node(m.elem_num_map, f, a, b);
        const std::size_t vi = std::size_t(a + b * n) + std::size_t(ns) * (f + 6 * std::size_t(e));
        if (count[l] < 2) nrm[l][count[l]] = {nv.nx_3d[vi], nv.ny_3d[vi], nv.nz_3d[vi]};
        ++count[l];
      }
  }
  for (int l = 0; l < np; ++l) {
    if (count[l] == 2) {
      remove_two_normals(nrm[l][0], nrm[l][1], loc[0][off + l], loc[1][off + l], loc[2][off + l]);
    } else if (count[l] >= 3) {
      for (int c = 0; c < 3; ++c) loc[c][off + l] = 0.0;
    }
  }
}

}  // namespace

void symmetry_bndry_correction_2d(const SymmetryData& sy, std::span<double> u_glbl,
                                  std::span<double> v_glbl, SymmetryWork* given) {
  const MeshData& m = *sy.mesh;
  const int n = m.nqdpts, n1 = n - 1;
  SymmetryWork own;
  SymmetryWork& work = given ? *given : own;
  std::vector<double>&ul = work.local[0], &vl = work.local[1];
  std::vector<double> dx, dy;
  gather(sy, m.global_number_u, u_glbl, ul);
  gather(sy, m.global_number_v, v_glbl, vl);
  for (int e = 0; e < m.nelem; ++e) {
    std::array<bool, 4> symm{};
    bool any = false;
    for (int s = 0; s < 4; ++s) any = (symm[s] = symmetry_side(m, e, s)) || any;
    if (!any) continue;
    expand(*sy.sd, 0, e, dx);
    expand(*sy.sd, 1, e, dy);
    for (int s = 0; s < 4; ++s)
      if (symm[s]) correct_side_2d(sy, e, s, dx, dy, ul, vl);
    // A vertex between two symmetry sides has two independent normals: u = v = 0.
    const std::array<std::array<int, 3>, 4> corners = {{{3, 0, m.elem_num_map(0, 0)},
                                                        {0, 1, m.elem_num_map(0, n1)},
                                                        {1, 2, m.elem_num_map(n1, n1)},
                                                        {2, 3, m.elem_num_map(n1, 0)}}};
    const std::size_t off = std::size_t(e) * m.nperel;
    for (const auto& c : corners)
      if (symm[c[0]] && symm[c[1]]) ul[off + c[2]] = vl[off + c[2]] = 0.0;
  }
  redistribute(sy, m.var_bmaps.u, sy.inv_mg_u, ul, u_glbl, work, 0);
  redistribute(sy, m.var_bmaps.v, sy.inv_mg_v, vl, v_glbl, work, 1);
}

void symmetry_bndry_correction_3d(const SymmetryData& sy, std::span<double> u_glbl,
                                  std::span<double> v_glbl, std::span<double> w_glbl,
                                  SymmetryWork* given) {
  const MeshData& m = *sy.mesh;
  SymmetryWork own;
  SymmetryWork& work = given ? *given : own;
  std::array<std::vector<double>, 3>& loc = work.local;
  std::array<std::vector<double>, 3> d;
  gather(sy, m.global_number_u, u_glbl, loc[0]);
  gather(sy, m.global_number_v, v_glbl, loc[1]);
  gather(sy, m.global_number_w, w_glbl, loc[2]);
  for (int e = 0; e < m.nelem; ++e) {
    std::array<bool, 6> symm{};
    int count = 0;
    for (int f = 0; f < 6; ++f) count += (symm[f] = symmetry_side(m, e, f)) ? 1 : 0;
    if (count == 0) continue;
    for (int dir = 0; dir < 3; ++dir) expand(*sy.sd, dir, e, d[dir]);
    for (int f = 0; f < 6; ++f)
      if (symm[f]) correct_face_3d(sy, e, f, d, loc);
    if (count >= 2) fix_edges_and_corners_3d(sy, e, symm, loc);
  }
  redistribute(sy, m.var_bmaps.u, sy.inv_mg_u, loc[0], u_glbl, work, 0);
  redistribute(sy, m.var_bmaps.v, sy.inv_mg_v, loc[1], v_glbl, work, 1);
  redistribute(sy, m.var_bmaps.w, sy.inv_mg_w, loc[2], w_glbl, work, 2);
}

}  // namespace dorun
