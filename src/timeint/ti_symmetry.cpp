// SPDX-License-Identifier: GPL-2.0-or-later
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
void expand(const SpatialDerivs& sd, int d, int e, std::vector<double>& dense,
            std::vector<double>& vals) {
  const CsrView a = sd.d_csr(d, e, vals);
  const std::size_t np = std::size_t(a.nrows);
  dense.assign(np * np, 0.0);
  for (std::size_t i = 0; i < np; ++i)
    for (int p = a.rowindex[i]; p < a.rowindex[i + 1]; ++p) dense[i + np * a.col[p]] = a.val[p];
}

// Entry (i, j) of a dense column-major element matrix of order np.
double dx_entry(const std::vector<double>& d, int np, int i, int j) {
  return d[std::size_t(i) + std::size_t(np) * j];
}

// Solves the column-major n x n system (its transpose with trans "T") in place; a failure of LAPACK
// stops the run. A right-hand side that holds a value that is not finite comes from a flow that has
// diverged: it is not solved (LAPACK would refuse a NaN as an illegal argument, and no
// solution of it means anything) and comes back as NaN throughout, so that the side's
// values carry the divergence to the step's check, which reports it after the step.
void dense_solve(int n, std::vector<double>& a, std::vector<double>& rhs, std::vector<int>& ipiv,
                 const char* trans = "N") {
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
  LAPACK_dgetrs(trans, &nn, &one, a.data(), &nn, ipiv.data(), rhs.data(), &nn, &info);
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
  std::vector<double>& prescribed = work.prescribed;
  prescribed.assign(glbl.begin() + num.nhomog, glbl.begin() + num.nbndry);
  const std::size_t nslots = std::size_t(m.nelem) * std::size_t(m.nbperel);
  if (entry_blocks(nslots, sy.elem_loop_parallel) == 1) {
    std::vector<double>& acc = work.acc;
    acc.assign(std::size_t(num.nbndry), 0.0);
    for (int e = 0; e < m.nelem; ++e) {
      const std::size_t off = std::size_t(e) * m.nperel;
      for (int k = 0; k < m.nbperel; ++k)
        acc[num.bmap[std::size_t(e) * m.nbperel + k]] += we[off + k] * local[off + k];
    }
    for (int g = 0; g < num.nbndry; ++g) glbl[g] = inv_mg[g] * acc[g];
  } else {
    ScatterInverse& inv = work.bndry_inverse[std::size_t(component)];
    inv.build_for(std::span<const int>(num.bmap).first(nslots), num.nbndry, m.numbering_generation);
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

// The 2Q side system of side s of element e, into sys: the side nodes (lhs), the element's
// other nodes (rhs_idx, whose values are held) and the matrix a (column-major, 2Q x 2Q)
// whose solution for the right-hand side (0, Dy u_held - Dx v_held) is the side's (u, v).
// False for a side along the axis of an axisymmetric run, which is left as it is.
bool side_system_2d(const SymmetryData& sy, int e, int s, const std::vector<double>& dx,
                    const std::vector<double>& dy, SymmetryWork& sys) {
  const MeshData& m = *sy.mesh;
  const int n = m.nqdpts, np = m.nperel, n2 = 2 * n;
  const std::size_t off = std::size_t(e) * np;
  std::vector<int>& lhs = sys.lhs;
  lhs.assign(n, 0);
  sys.rhs_idx.clear();
  std::vector<char>& on_side = sys.on_side;
  on_side.assign(std::size_t(np), 0);
  for (int k = 0; k < n; ++k) {
    lhs[k] = side_node(m.elem_num_map, s, k);
    on_side[lhs[k]] = 1;
  }
  if (sy.axisymmetric) {
    bool all_on_axis = true;
    for (int k = 0; k < n; ++k)
      if (!(m.geom.global_y[m.global_number[off + lhs[k]]] <= double(1e-11f))) all_on_axis = false;
    if (all_on_axis) return false;
  }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      if (!on_side[m.elem_num_map(i, j)]) sys.rhs_idx.push_back(m.elem_num_map(i, j));
  sys.a.assign(std::size_t(n2) * n2, 0.0);
  auto at = [&](int r, int c) -> double& { return sys.a[std::size_t(r) + std::size_t(n2) * c]; };
  const SymmetryNormals& nv = sy.normals;
  for (int k = 0; k < n; ++k) {
    const std::size_t ni = std::size_t(k) + std::size_t(nv.nqdpts) * (s + 4 * std::size_t(e));
    at(k, k) = nv.nx_2d[ni];
    at(k, n + k) = nv.ny_2d[ni];
  }
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < n; ++r) {
      at(n + c, r) = -dx_entry(dy, np, lhs[c], lhs[r]);
      at(n + c, n + r) = dx_entry(dx, np, lhs[c], lhs[r]);
    }
  return true;
}

// The 2Q side system of side s of element e, solved and written into the local copies;
// `transposed`: its transpose on adjoint local copies instead (the side's values were made
// from the held values through the side system, so their adjoints go back to those values
// through the transposed system, and the side's own adjoints are cleared).
void correct_side_2d(const SymmetryData& sy, int e, int s, const std::vector<double>& dx,
                     const std::vector<double>& dy, std::vector<double>& ul,
                     std::vector<double>& vl, SymmetryWork& sys, bool transposed) {
  const MeshData& m = *sy.mesh;
  const int n = m.nqdpts, np = m.nperel, n2 = 2 * n;
  const std::size_t off = std::size_t(e) * np;
  if (!side_system_2d(sy, e, s, dx, dy, sys)) return;
  std::vector<double>& b = sys.rhs;
  b.assign(std::size_t(n2), 0.0);
  std::vector<int>& ipiv = sys.ipiv;
  if (transposed) {
    for (int k = 0; k < n; ++k) {
      std::swap(b[k], ul[off + sys.lhs[k]]);
      std::swap(b[n + k], vl[off + sys.lhs[k]]);
    }
    dense_solve(n2, sys.a, b, ipiv, "T");
    for (int c = 0; c < n; ++c)
      for (int rr : sys.rhs_idx) {
        ul[off + rr] += dx_entry(dy, np, sys.lhs[c], rr) * b[n + c];
        vl[off + rr] -= dx_entry(dx, np, sys.lhs[c], rr) * b[n + c];
      }
    return;
  }
  for (int c = 0; c < n; ++c) {
    double su = 0.0, sv = 0.0;
    for (int rr : sys.rhs_idx) {
      su += dx_entry(dy, np, sys.lhs[c], rr) * ul[off + rr];
      sv += dx_entry(dx, np, sys.lhs[c], rr) * vl[off + rr];
    }
    b[n + c] = su - sv;
  }
  dense_solve(n2, sys.a, b, ipiv);
  for (int k = 0; k < n; ++k) {
    ul[off + sys.lhs[k]] = b[k];
    vl[off + sys.lhs[k]] = b[n + k];
  }
}

// The 3S face system of face f of element e, solved and written into the local copies.
void correct_face_3d(const SymmetryData& sy, int e, int f,
                     const std::array<std::vector<double>, 3>& d,
                     std::array<std::vector<double>, 3>& loc, SymmetryWork& work) {
  const MeshData& m = *sy.mesh;
  const int n = m.nqdpts, np = m.nperel, ns = n * n, n3 = 3 * ns;
  const std::size_t off = std::size_t(e) * np;
  std::vector<int>&lhs = work.lhs, &rhs_idx = work.rhs_idx;
  lhs.assign(std::size_t(ns), 0);
  rhs_idx.clear();
  std::vector<char>& on_face = work.on_side;
  on_face.assign(std::size_t(np), 0);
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
  std::vector<double>&a = work.a, &rhs = work.rhs;
  a.assign(std::size_t(n3) * n3, 0.0);
  rhs.assign(std::size_t(n3), 0.0);
  std::vector<int>& ipiv = work.ipiv;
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
                              std::array<std::vector<double>, 3>& loc, SymmetryWork& work) {
  const MeshData& m = *sy.mesh;
  const int n = m.nqdpts, np = m.nperel, ns = n * n;
  const std::size_t off = std::size_t(e) * np;
  const SymmetryNormals& nv = sy.normals;
  std::vector<int>& count = work.faces_at;
  count.assign(std::size_t(np), 0);
  std::vector<std::array<std::array<double, 3>, 2>>& nrm = work.face_normals;
  nrm.assign(std::size_t(np), {});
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

HeldUnknowns unknowns_held_on_sides(const VarNumbering& num, bool axisymmetric, bool radial,
                                    bool v_held_off_axis) {
  if (!axisymmetric) return {num.nhomog - num.nheld_planar, num.nhomog};
  if (!radial) return {num.nhomog - num.nheld_axisym, num.nhomog};
  if (!v_held_off_axis) return {};
  return {num.nhomog_axis - num.nheld_axis_mode0, num.nhomog_axis};
}

namespace {

// Whether the viscous solves hold at zero the velocity component normal to side s of
// element e (mesh/var_bmaps.hpp): at every node of the side that component's unknown is
// one the systems hold, or a prescribed one. Axisymmetric systems hold u's last free
// unknowns, and v's just ahead of the axis block (a perturbation's at every azimuthal
// number: by themselves at 0, through the held solve of v and w at the others).
bool normal_held(const SymmetryData& sy, int e, int s) {
  const MeshData& m = *sy.mesh;
  const SymmetryNormals& nv = sy.normals;
  const std::size_t n0 = std::size_t(nv.nqdpts) * (s + 4 * std::size_t(e));
  const bool along_x = std::fabs(nv.nx_2d[n0]) > std::fabs(nv.ny_2d[n0]);
  const VarNumbering& num = along_x ? m.var_bmaps.u : m.var_bmaps.v;
  const std::vector<int>& gnum = along_x ? m.global_number_u : m.global_number_v;
  const HeldUnknowns held = unknowns_held_on_sides(num, sy.axisymmetric, !along_x, true);
  const std::size_t off = std::size_t(e) * m.nperel;
  for (int k = 0; k < m.nqdpts; ++k) {
    const int g = gnum[off + side_node(m.elem_num_map, s, k)];
    if (!held.contains(g) && !(g >= num.nhomog && g < num.nbndry)) return false;
  }
  return true;
}

// The vertices of an element between two of its sides (the two sides, the vertex's
// node): one between two symmetry sides has two independent normals, so u = v = 0 there.
std::array<std::array<int, 3>, 4> corners_2d(const MeshData& m, int n1) {
  return {{{3, 0, m.elem_num_map(0, 0)},
           {0, 1, m.elem_num_map(0, n1)},
           {1, 2, m.elem_num_map(n1, n1)},
           {2, 3, m.elem_num_map(n1, 0)}}};
}

// The side systems of every element with symmetry sides, then its corners between two of
// them, on the local copies ul, vl; `transposed`: the transpose of the whole on adjoint
// local copies (the corners, then the sides from the last).
void correct_elements_2d(const SymmetryData& sy, std::vector<double>& ul, std::vector<double>& vl,
                         SymmetryWork& work, bool transposed) {
  const MeshData& m = *sy.mesh;
  std::vector<double>&dx = work.deriv[0], &dy = work.deriv[1];
  for (int e = 0; e < m.nelem; ++e) {
    std::array<bool, 4> symm{};
    bool any = false;
    for (int s = 0; s < 4; ++s) any = (symm[s] = symmetry_side(m, e, s)) || any;
    if (!any) continue;
    expand(*sy.sd, 0, e, dx, work.deriv_values);
    expand(*sy.sd, 1, e, dy, work.deriv_values);
    const std::size_t off = std::size_t(e) * m.nperel;
    const auto corners = [&] {
      for (const auto& c : corners_2d(m, m.nqdpts - 1))
        if (symm[c[0]] && symm[c[1]]) ul[off + c[2]] = vl[off + c[2]] = 0.0;
    };
    if (transposed) corners();
    for (int i = 0; i < 4; ++i) {
      const int s = transposed ? 3 - i : i;
      if (symm[s] && !(sy.natural_where_held && normal_held(sy, e, s)))
        correct_side_2d(sy, e, s, dx, dy, ul, vl, work, transposed);
    }
    if (!transposed) corners();
  }
}

}  // namespace

void reserve_like(SymmetryWork& w, const SymmetryWork& like) {
  const auto reserve = [](auto& v, const auto& l) {
    if (v.capacity() < l.capacity()) v.reserve(l.capacity());
  };
  for (std::size_t c = 0; c < 3; ++c) {
    reserve(w.local[c], like.local[c]);
    reserve(w.deriv[c], like.deriv[c]);
  }
  for (auto m : {&SymmetryWork::slots, &SymmetryWork::acc, &SymmetryWork::prescribed,
                 &SymmetryWork::deriv_values, &SymmetryWork::a, &SymmetryWork::rhs})
    reserve(w.*m, like.*m);
  for (auto m :
       {&SymmetryWork::lhs, &SymmetryWork::rhs_idx, &SymmetryWork::ipiv, &SymmetryWork::faces_at})
    reserve(w.*m, like.*m);
  reserve(w.on_side, like.on_side);
  reserve(w.face_normals, like.face_normals);
}

void held_symmetry_side_nodes(const SymmetryData& sy, std::vector<int>& x_nodes,
                              std::vector<int>& y_nodes) {
  x_nodes.clear();
  y_nodes.clear();
  const MeshData& m = *sy.mesh;
  if (!sy.natural_where_held || m.ndimension != 2) return;
  const SymmetryNormals& nv = sy.normals;
  for (int e = 0; e < m.nelem; ++e)
    for (int s = 0; s < 4; ++s) {
      if (!symmetry_side(m, e, s) || !normal_held(sy, e, s)) continue;
      const std::size_t n0 = std::size_t(nv.nqdpts) * (s + 4 * std::size_t(e));
      std::vector<int>& to = std::fabs(nv.nx_2d[n0]) > std::fabs(nv.ny_2d[n0]) ? x_nodes : y_nodes;
      for (int k = 0; k < m.nqdpts; ++k)
        to.push_back(e * m.nperel + side_node(m.elem_num_map, s, k));
    }
}

void symmetry_bndry_correction_2d(const SymmetryData& sy, std::span<double> u_glbl,
                                  std::span<double> v_glbl, SymmetryWork* given) {
  const MeshData& m = *sy.mesh;
  SymmetryWork own;
  SymmetryWork& work = given ? *given : own;
  std::vector<double>&ul = work.local[0], &vl = work.local[1];
  gather(sy, m.global_number_u, u_glbl, ul);
  gather(sy, m.global_number_v, v_glbl, vl);
  correct_elements_2d(sy, ul, vl, work, false);
  redistribute(sy, m.var_bmaps.u, sy.inv_mg_u, ul, u_glbl, work, 0);
  redistribute(sy, m.var_bmaps.v, sy.inv_mg_v, vl, v_glbl, work, 1);
}

void symmetry_bndry_correction_2d_adjoint(const SymmetryData& sy, std::span<double> u_glbl,
                                          std::span<double> v_glbl) {
  const MeshData& m = *sy.mesh;
  const int np = m.nperel, nb = m.nbperel;
  // With the mass weights M, the adjoint of the correction S is M^-1 S^T M: S^T is taken
  // stage by stage in the reverse order (the mean over element copies, the corners, the
  // side systems from the last, the gathering).
  struct Component {
    std::span<double> glbl;
    const VarNumbering& num;
    std::span<const int> gnum;
    std::span<const double> inv_mg;
    std::vector<double> local;
  };
  std::array<Component, 2> comp = {
      Component{u_glbl, m.var_bmaps.u, m.global_number_u, sy.inv_mg_u, {}},
      Component{v_glbl, m.var_bmaps.v, m.global_number_v, sy.inv_mg_v, {}}};
  for (Component& c : comp) {
    // The mean: each free boundary unknown is inv_mg times its weighted copies; the other
    // unknowns (prescribed and interior) keep their own values.
    c.local.assign(std::size_t(m.nelemental), 0.0);
    for (std::size_t g = 0; g < c.glbl.size(); ++g) c.glbl[g] /= c.inv_mg[g];
    for (int e = 0; e < m.nelem; ++e) {
      const std::size_t off = std::size_t(e) * np;
      for (int k = 0; k < nb; ++k) {
        const int g = c.num.bmap[std::size_t(e) * nb + k];
        if (g < c.num.nhomog) c.local[off + k] = sy.we[off + k] * c.inv_mg[g] * c.glbl[g];
      }
    }
    for (int g = 0; g < c.num.nhomog; ++g) c.glbl[g] = 0.0;
  }
  SymmetryWork work;
  correct_elements_2d(sy, comp[0].local, comp[1].local, work, true);
  for (Component& c : comp) {
    for (std::size_t l = 0; l < c.local.size(); ++l) c.glbl[c.gnum[l]] += c.local[l];
    for (std::size_t g = 0; g < c.glbl.size(); ++g) c.glbl[g] *= c.inv_mg[g];
  }
}

void symmetry_bndry_correction_3d(const SymmetryData& sy, std::span<double> u_glbl,
                                  std::span<double> v_glbl, std::span<double> w_glbl,
                                  SymmetryWork* given) {
  const MeshData& m = *sy.mesh;
  SymmetryWork own;
  SymmetryWork& work = given ? *given : own;
  std::array<std::vector<double>, 3>&loc = work.local, &d = work.deriv;
  gather(sy, m.global_number_u, u_glbl, loc[0]);
  gather(sy, m.global_number_v, v_glbl, loc[1]);
  gather(sy, m.global_number_w, w_glbl, loc[2]);
  for (int e = 0; e < m.nelem; ++e) {
    std::array<bool, 6> symm{};
    int count = 0;
    for (int f = 0; f < 6; ++f) count += (symm[f] = symmetry_side(m, e, f)) ? 1 : 0;
    if (count == 0) continue;
    for (int dir = 0; dir < 3; ++dir) expand(*sy.sd, dir, e, d[dir], work.deriv_values);
    for (int f = 0; f < 6; ++f)
      if (symm[f]) correct_face_3d(sy, e, f, d, loc, work);
    if (count >= 2) fix_edges_and_corners_3d(sy, e, symm, loc, work);
  }
  redistribute(sy, m.var_bmaps.u, sy.inv_mg_u, loc[0], u_glbl, work, 0);
  redistribute(sy, m.var_bmaps.v, sy.inv_mg_v, loc[1], v_glbl, work, 1);
  redistribute(sy, m.var_bmaps.w, sy.inv_mg_w, loc[2], w_glbl, work, 2);
}

}  // namespace dorun
