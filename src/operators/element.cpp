// SPDX-License-Identifier: GPL-2.0-or-later
// Element mass weights, radius arrays and the element Laplacian and Helmholtz blocks.
#include "operators/element.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include "core/fatal.hpp"
#include "core/thread_failure.hpp"
#include "core/thread_sharing.hpp"
#include "mesh/mesh_data.hpp"
#include "numerics/first_alike.hpp"
#include "operators/spatial_derivs.hpp"

namespace dorun {

namespace {

const double kTol = double(1e-11f);
// gamma0 of the stiffly stable scheme by order 0..3.
constexpr double kTigamma0[4] = {0.0, 1.0, 1.5, 11.0 / 6.0};
constexpr double kTwoPi = 6.283185307179586;

void fill_radial(std::vector<double>& radius, std::vector<double>& one_on_r,
                 std::vector<char>& mask, int nglobal, std::span<const int> global_number,
                 std::span<const double> local_y, bool axisymmetric) {
  const int n = std::max(nglobal, 0);
  radius.assign(n, 0.0);
  one_on_r.assign(n, 1.0);
  mask.assign(n, 0);
  if (!axisymmetric) return;
  // Element by element, the last write of a shared number stands; the copies of one node
  // carry the same y.
  for (std::size_t p = 0; p < global_number.size(); ++p) radius[global_number[p]] = local_y[p];
  for (int m = 0; m < n; ++m) {
    mask[m] = radius[m] <= kTol;
    if (!mask[m]) one_on_r[m] = 1.0 / radius[m];
  }
}

// Element Laplacian sum_d D_d^T W_d D_d of element e into le (np x np, column-major);
// vals is scratch for derivative values formed on the way.
void element_laplacian(const SpatialDerivs& sd, int e, std::span<const double> we,
                       std::span<const double> radius, bool axisymmetric, std::vector<double>& le,
                       std::vector<double>& vals) {
  const int np = sd.nperel;
  std::fill(le.begin(), le.end(), 0.0);
  const std::size_t s = std::size_t(e) * np;
  const int ndir = sd.ndimension == 2 ? 2 : 3;
  for (int d = 0; d < ndir; ++d) {
    const CsrView m = sd.d_csr(d, e, vals);
    const bool with_r = axisymmetric && d < 2;
    for (int i = 0; i < np; ++i) {
      const int lo = m.rowindex[i], hi = m.rowindex[i + 1];
      for (int kb = lo; kb < hi; ++kb) {
        // Entry (i, b) of the weighted copy W_d D_d: (value * weight) * radius.
        double wv = m.val[kb] * we[s + i];
        if (with_r) wv = wv * radius[s + i];
        double* colb = le.data() + std::size_t(m.col[kb]) * np;
        for (int ka = lo; ka < hi; ++ka) colb[m.col[ka]] += m.val[ka] * wv;
      }
    }
  }
}

// Copies the (r0.., c0..) sub-block of the np x np matrix src into dst (rows x cols).
void copy_sub(const double* src, int np, int r0, int c0, int rows, int cols, double* dst) {
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r)
      dst[r + std::size_t(c) * rows] = src[(r0 + r) + std::size_t(c0 + c) * np];
}

// Adds t to the diagonal entry of element-local node i in the boundary or interior block
// of element e and field slot sl.
void add_diag(BlockArray& b_blk, BlockArray& i_blk, int nbperel, int e, int sl, int i, double t) {
  if (i < nbperel) {
    b_blk.block(e, sl)[i + std::size_t(i) * nbperel] += t;
  } else {
    const int ii = i - nbperel;
    i_blk.block(e, sl)[ii + std::size_t(ii) * i_blk.rows] += t;
  }
}

// Blocks left unbuilt (an operator shared with u) have no storage: nothing is copied.
// With `stored` (an element's own blocks are at stored[e] == e only) only those are.
void copy_blocks(const BlockArray& from, BlockArray& to, const std::vector<int>& stored = {}) {
  if (to.a.empty()) return;
  if (!stored.empty()) {
    const std::size_t size = from.block_size();
    for_static_blocks(from.nelem, true, [&](int e) {
      if (stored[std::size_t(e)] != e) return;
      for (int sl = 0; sl < from.nfields; ++sl)
        std::copy(from.block(e, sl), from.block(e, sl) + size, to.block(e, sl));
    });
    return;
  }
  // In pieces over the team: the arrays are large, and their pages are first written here.
  const std::int64_t n = std::int64_t(from.a.size()), piece = std::int64_t(1) << 16;
  for_static_blocks((n + piece - 1) / piece, true, [&](std::int64_t k) {
    std::copy(from.a.begin() + k * piece, from.a.begin() + std::min(n, (k + 1) * piece),
              to.a.begin() + k * piece);
  });
}

void set_counts(ElementOps& ops, const LeInput& in, int var, bool exists,
                bool (*axis_rule)(double)) {
  ops.nmh_fields[var].clear();
  ops.nmd_fields[var].clear();
  if (!exists) return;
  for (int k = ops.fields_startindex; k <= ops.nfields_reduced; ++k) {
    const double m = ops.mode_freqs[k - ops.fields_startindex];
    const BoundaryCounts& c = in.counts[var];
    const bool axis = in.axisymmetric && axis_rule(m);
    const int held = in.axisymmetric ? c.nheld_axisym : c.nheld_planar;
    // Azimuthal number 0 (the base flow, a perturbation or an SE/Fourier mode of that
    // number) solves v by itself; other numbers solve it combined with w.
    const int held_axis = !(std::fabs(m) > kTol) ? c.nheld_axis_mode0 : 0;
    ops.nmh_fields[var].push_back(axis ? c.nhomog_axis - held_axis : c.nhomog - held);
    ops.nmd_fields[var].push_back(axis ? c.ndirichlet_axis + held_axis : c.ndirichlet + held);
  }
}

void setup_fields(ElementOps& ops, const MeshData& mesh, const LeInput& in) {
  ops.isneedwvel = mesh.ndimension == 3 || in.floq_active || in.isfourier3d || in.wvel_active;
  ops.fields_startindex = 0;
  ops.nfields_reduced = 0;
  if (in.floq_active) ops.nfields_reduced = static_cast<int>(in.floq_modes.size());
  if (in.floq_active && in.perturbations_only) ops.fields_startindex = 1;
  if (in.isfourier3d) {
    ops.fields_startindex = 1;
    ops.nfields_reduced = in.nfourier_planes / 2 + 1;
  }
  ops.mode_freqs.assign(ops.nfields(), 0.0);
  if (in.floq_active)
    for (int k = 1; k <= ops.nfields_reduced; ++k)
      ops.mode_freqs[k - ops.fields_startindex] = in.floq_modes[k - 1];
  if (in.isfourier3d) {
    const int nm = in.nfourier_planes / 2 + 1;
    ops.sef_z_omegas.assign(nm, 0.0);
    for (int k = 0; k < nm; ++k) ops.sef_z_omegas[k] = double(k) * kTwoPi / in.sef_span;
    for (int k = 1; k <= ops.nfields_reduced; ++k) ops.mode_freqs[k - 1] = ops.sef_z_omegas[k - 1];
  }
  auto nonzero = +[](double m) { return std::fabs(m) > kTol; };
  auto always = +[](double) { return true; };
  auto not_one = +[](double m) { return std::fabs(m - 1.0) > kTol; };
  set_counts(ops, in, kVarP, true, nonzero);
  set_counts(ops, in, kVarU, true, nonzero);
  set_counts(ops, in, kVarV, true, always);
  set_counts(ops, in, kVarW, ops.isneedwvel, not_one);
  set_counts(ops, in, kVarS, in.scalar_active, nonzero);
}

// Off the axis form the v and w operators are copies of u's, so where their numbering
// and counts are u's too their condensed blocks and boundary systems would be u's again.
std::array<int, 5> shared_operators(const ElementOps& ops, const MeshData& mesh,
                                    const LeInput& in) {
  std::array<int, 5> system_of = {kVarP, kVarU, kVarV, kVarW, kVarS};
  const VarBmaps& vb = mesh.var_bmaps;
  const VarNumbering* num[5] = {&vb.p, &vb.u, &vb.v, &vb.w, &vb.s};
  for (int v : {kVarV, kVarW}) {
    const VarNumbering& a = *num[kVarU];
    const VarNumbering& b = *num[v];
    const bool present = v == kVarV || ops.isneedwvel;
    if (present && !in.axisymmetric && a.bmap == b.bmap && a.nbndry == b.nbndry &&
        a.nhomog == b.nhomog && ops.nmh_fields[v] == ops.nmh_fields[kVarU] &&
        ops.nmd_fields[v] == ops.nmd_fields[kVarU])
      system_of[v] = kVarU;
  }
  return system_of;
}

// Interior storage: the inverse arrays of an earlier preparation are taken back when
// their shape is the one needed now; any other shape is allocated afresh, so a changed
// field range never writes past old storage.
void take_interior(BlockArray& interior, BlockArray& inverse, bool needed, int ni, int ne, int nf) {
  if (needed && !inverse.a.empty() && inverse.rows == ni && inverse.cols == ni &&
      inverse.nelem == ne && inverse.nfields == nf)
    interior = std::move(inverse);
  inverse.release();
  if (needed)
    interior.reshape(ni, ni, ne, nf);
  else
    interior.release();
}

// Storage of every block the run needs, released for those it does not. reshape keeps
// storage of the same shape and reallocates any other.
void setup_storage(ElementOps& ops, const MeshData& mesh, const LeInput& in) {
  const int nb = mesh.nbperel, ni = mesh.niperel, ne = mesh.nelem, nf = ops.nfields();
  const bool v_built = !(in.skip_shared_blocks && ops.system_of[kVarV] != kVarV);
  const bool w_built = ops.isneedwvel && !(in.skip_shared_blocks && ops.system_of[kVarW] != kVarW);
  auto keep = [&](BlockArray& b, bool needed, int rows, int cols) {
    if (needed)
      b.reshape(rows, cols, ne, nf);
    else
      b.release();
  };
  keep(ops.le_b_fields_p, true, nb, nb);
  keep(ops.he_b_fields_u, true, nb, nb);
  keep(ops.he_b_fields_v, v_built, nb, nb);
  keep(ops.he_b_fields_w, w_built, nb, nb);
  keep(ops.he_b_fields_s, in.scalar_active, nb, nb);
  keep(ops.le_c_fields, ni > 0, nb, ni);
  keep(ops.le_ct_fields, ni > 0, ni, nb);
  take_interior(ops.le_i_fields_p, ops.invle_i_fields_p, ni > 0, ni, ne, nf);
  take_interior(ops.he_i_fields_u, ops.invhe_i_fields_u, ni > 0, ni, ne, nf);
  take_interior(ops.he_i_fields_v, ops.invhe_i_fields_v, ni > 0 && v_built, ni, ne, nf);
  take_interior(ops.he_i_fields_w, ops.invhe_i_fields_w, ni > 0 && w_built, ni, ne, nf);
  take_interior(ops.he_i_fields_s, ops.invhe_i_fields_s, ni > 0 && in.scalar_active, ni, ne, nf);
}

// Per-mode Laplacians of element e from its Laplacian le, split into the blocks.
void store_pressure_blocks(ElementOps& ops, const MeshData& mesh, int e,
                           const std::vector<double>& le, std::span<const double> we,
                           bool axisymmetric) {
  const int np = mesh.nperel, nb = mesh.nbperel, ni = mesh.niperel, nf = ops.nfields();
  const std::size_t s = std::size_t(e) * np;
  for (int sl = 0; sl < nf; ++sl) {
    copy_sub(le.data(), np, 0, 0, nb, nb, ops.le_b_fields_p.block(e, sl));
    if (ni > 0) {
      copy_sub(le.data(), np, nb, nb, ni, ni, ops.le_i_fields_p.block(e, sl));
      copy_sub(le.data(), np, 0, nb, nb, ni, ops.le_c_fields.block(e, sl));
      copy_sub(le.data(), np, nb, 0, ni, nb, ops.le_ct_fields.block(e, sl));
    }
  }
  for (int i = 0; i < np; ++i) {
    const double w = we[s + i];
    const double radius = mesh.geom.local_y.empty() ? 0.0 : mesh.geom.local_y[s + i];
    // On the axis (and below it) the mode term has no meaning: it is left out.
    if (axisymmetric && !(radius > kTol)) continue;
    for (int sl = 0; sl < nf; ++sl) {
      const double m = ops.mode_freqs[sl];
      const double t = axisymmetric ? (m * m) * w / radius : (m * m) * w;
      add_diag(ops.le_b_fields_p, ops.le_i_fields_p, nb, e, sl, i, t);
    }
  }
}

// Every element that stands for none takes the pressure boundary blocks of every slot
// from the element it copies; its interior and coupling blocks are read there
// (ElementOps::stored_of), their storage left unwritten (its pages never touched).
void copy_from_standing(ElementOps& ops, const MeshData& mesh, const std::vector<int>& from) {
  const int nf = ops.nfields();
  BlockArray& b = ops.le_b_fields_p;
  for_static_blocks(mesh.nelem, true, [&](int e) {
    const int r = from[std::size_t(e)];
    if (r == e) return;
    for (int sl = 0; sl < nf; ++sl)
      std::copy(b.block(r, sl), b.block(r, sl) + b.block_size(), b.block(e, sl));
  });
}

// One progress line per element, each on a line of its own; at a terminal the same text
// written over the last one instead, once per whole percent and at the end, so that a mesh
// of thousands of elements does not fill the screen.
void progress_lines(int nelem, bool in_place, std::ostream& out) {
  char buf[32];
  int shown = -1;
  for (int counter = 1; counter <= nelem; ++counter) {
    const double percent = double(counter) * 100.0 / double(nelem);
    if (in_place && counter < nelem && int(percent) == shown) continue;
    shown = int(percent);
    std::snprintf(buf, sizeof buf, "%6.2f", percent);
    out << (in_place ? "\r" : "") << "+        " << buf << "% complete     "
        << (in_place ? "" : "\n");
  }
  if (in_place && nelem > 0) out << '\n';
}

void helmholtz_u_s(ElementOps& ops, const MeshData& mesh, std::span<const double> we,
                   const LeInput& in, const std::vector<int>& from) {
  const int np = mesh.nperel, nb = mesh.nbperel;
  const bool interior = mesh.niperel > 0;
  copy_blocks(ops.le_b_fields_p, ops.he_b_fields_u);
  if (interior) copy_blocks(ops.le_i_fields_p, ops.he_i_fields_u, ops.stored_of);
  if (in.scalar_active) {
    copy_blocks(ops.le_b_fields_p, ops.he_b_fields_s);
    if (interior) copy_blocks(ops.le_i_fields_p, ops.he_i_fields_s, ops.stored_of);
  }
  for (int pass = 0; pass < (in.scalar_active ? 2 : 1); ++pass) {
    BlockArray& hb = pass == 0 ? ops.he_b_fields_u : ops.he_b_fields_s;
    BlockArray& hi = pass == 0 ? ops.he_i_fields_u : ops.he_i_fields_s;
    const double lam = pass == 0 ? ops.lambda : ops.lambda_s;
    for_static_blocks(mesh.nelem, true, [&](int e) {
      for (int i = 0; i < np; ++i) {
        // The weights and radii of the element whose blocks e's copy.
        const std::size_t p = std::size_t(from[std::size_t(e)]) * np + i;
        double t = lam * we[p];
        if (in.axisymmetric) {
          const double r = mesh.geom.local_y[p];
          t = pass == 0 ? (lam * r) * we[p] : (lam * we[p]) * r;
        }
        if (i >= nb && from[std::size_t(e)] != e) continue;  // an interior read elsewhere
        for (int sl = 0; sl < ops.nfields(); ++sl) add_diag(hb, hi, nb, e, sl, i, t);
      }
    });
  }
}

void helmholtz_v_w(ElementOps& ops, const MeshData& mesh, std::span<const double> we,
                   const LeInput& in, const std::vector<int>& from) {
  const int np = mesh.nperel, nb = mesh.nbperel;
  const bool interior = mesh.niperel > 0;
  const BlockArray& src_b = in.axisymmetric ? ops.le_b_fields_p : ops.he_b_fields_u;
  const BlockArray& src_i = in.axisymmetric ? ops.le_i_fields_p : ops.he_i_fields_u;
  copy_blocks(src_b, ops.he_b_fields_v);
  if (interior) copy_blocks(src_i, ops.he_i_fields_v, ops.stored_of);
  if (ops.isneedwvel) {
    copy_blocks(src_b, ops.he_b_fields_w);
    if (interior) copy_blocks(src_i, ops.he_i_fields_w, ops.stored_of);
  }
  if (!in.axisymmetric) return;
  for (int pass = 0; pass < (ops.isneedwvel ? 2 : 1); ++pass) {
    BlockArray& hb = pass == 0 ? ops.he_b_fields_v : ops.he_b_fields_w;
    BlockArray& hi = pass == 0 ? ops.he_i_fields_v : ops.he_i_fields_w;
    for_static_blocks(mesh.nelem, true, [&](int e) {
      for (int i = 0; i < np; ++i) {
        const std::size_t p = std::size_t(from[std::size_t(e)]) * np + i;
        const double r = mesh.geom.local_y[p];
        // Nodes on (or below) the axis get no term: 1/r is undefined there. Interior
        // nodes lie off the axis in a sound mesh; the test only keeps a faulty one finite.
        if (!(r > kTol)) continue;
        if (i >= nb && from[std::size_t(e)] != e) continue;  // an interior read elsewhere
        for (int sl = 0; sl < ops.nfields(); ++sl) {
          const double m = ops.mode_freqs[sl];
          const double c = pass == 0 ? 2.0 * m + 1.0 : 1.0 - 2.0 * m;
          add_diag(hb, hi, nb, e, sl, i, (c / r + r * ops.lambda) * we[p]);
        }
      }
    });
  }
}

}  // namespace

double element_storage_bytes(const MeshData& mesh, const LeInput& in) {
  ElementOps ops;
  setup_fields(ops, mesh, in);
  const std::array<int, 5> system_of = shared_operators(ops, mesh, in);
  const bool v_built = !(in.skip_shared_blocks && system_of[kVarV] != kVarV);
  const bool w_built = ops.isneedwvel && !(in.skip_shared_blocks && system_of[kVarW] != kVarW);
  const double nb = mesh.nbperel, ni = mesh.niperel;
  // Boundary and interior blocks of p and u, of v, w and s where built; coupling blocks.
  const double operators =
      2.0 + (v_built ? 1.0 : 0.0) + (w_built ? 1.0 : 0.0) + (in.scalar_active ? 1.0 : 0.0);
  const double per_element = operators * (nb * nb + ni * ni) + 2.0 * nb * ni;
  return 8.0 * per_element * double(mesh.nelem) * double(ops.nfields());
}

std::vector<int> same_elements(const SpatialDerivs& sd, std::span<const double> we,
                               std::span<const double> radius, bool axisymmetric) {
  const int ne = sd.nelem, np = sd.nperel, ndir = sd.ndimension == 2 ? 2 : 3;
  const std::size_t snp = std::size_t(std::max(np, 0));
  if (ne < 2 || np <= 0 || we.size() < snp * std::size_t(ne) ||
      (axisymmetric && radius.size() < snp * std::size_t(ne))) {
    std::vector<int> own(std::size_t(std::max(ne, 0)));
    for (int e = 0; e < ne; ++e) own[std::size_t(e)] = e;
    return own;
  }
  // An element's ingredients of one kind, and their bound: kSameBlockTolerance times
  // their largest magnitude.
  struct Part {
    std::span<const double> v;
    double limit;
  };
  std::vector<double> scratch_e[3], scratch_r[3];
  const auto parts = [&](int e, std::vector<double>* scratch) {
    std::array<Part, 5> p{};
    const auto bound = [](std::span<const double> v) {
      double m = 0.0;
      for (double x : v) m = std::max(m, std::abs(x));
      return kSameBlockTolerance * m;
    };
    for (int d = 0; d < ndir; ++d) {
      const std::span<const double> v = sd.d_csr(d, e, scratch[d]).val;
      p[std::size_t(d)] = {v, bound(v)};
    }
    const std::span<const double> w = we.subspan(std::size_t(e) * snp, snp);
    p[3] = {w, bound(w)};
    if (axisymmetric) {
      const std::span<const double> r = radius.subspan(std::size_t(e) * snp, snp);
      p[4] = {r, bound(r)};
    }
    return p;
  };
  const auto agree = [](const Part& a, const Part& b) {
    if (a.v.size() != b.v.size()) return false;
    for (std::size_t i = 0; i < a.v.size(); ++i)
      if (!(std::abs(a.v[i] - b.v[i]) <= b.limit)) return false;
    return true;
  };
  // Looked up by the sum of their mass weights; an element whose ingredients are not all
  // finite stands alone.
  std::array<Part, 5> pe{};
  return first_alike(
      ne,
      [&](int e) {
        pe = parts(e, scratch_e);
        double sum = 0.0;
        for (double w : pe[3].v) sum += std::abs(w);
        for (const Part& q : pe)
          if (!std::isfinite(q.limit)) return std::nan("");
        return sum;
      },
      [&](int, int r) {
        const std::array<Part, 5> pr = parts(r, scratch_r);
        for (std::size_t q = 0; q < pe.size(); ++q)
          if (!agree(pe[q], pr[q])) return false;
        return true;
      },
      [](int) {});
}

void make_we(std::vector<double>& we, const MeshData& mesh, std::span<const double> jacobians,
             std::ostream& out) {
  const int n = mesh.nqdpts, np = mesh.nperel;
  we.assign(static_cast<std::size_t>(std::max<std::int64_t>(mesh.nelemental, 0)), 0.0);
  const std::vector<double>& wi = mesh.wi;
  const int nk = mesh.ndimension == 2 ? 1 : n;
  for (int k = 0; k < nk; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const double w = mesh.ndimension == 2 ? wi[i] * wi[j] : (wi[i] * wi[j]) * wi[k];
        const int node = mesh.elem_num_map(i, j, k);
        for (int e = 0; e < mesh.nelem; ++e) {
          const std::size_t p = std::size_t(e) * np + node;
          we[p] = w * jacobians[p];
        }
      }
  out << "     Elemental mass matrices built.\n";
}

void make_radial_coordinate_matrices(RadialArrays& ra, const MeshData& mesh, bool axisymmetric,
                                     bool scalar_active) {
  const std::span<const double> y = mesh.geom.local_y;
  fill_radial(ra.radius_x, ra.one_on_r_and_zero_axis_x, ra.radial_mask_x, mesh.nglobal_x,
              mesh.global_number, y, axisymmetric);
  fill_radial(ra.radius_u, ra.one_on_r_and_zero_axis_u, ra.radial_mask_u, mesh.nglobal_u,
              mesh.global_number_u, y, axisymmetric);
  fill_radial(ra.radius_v, ra.one_on_r_and_zero_axis_v, ra.radial_mask_v, mesh.nglobal_v,
              mesh.global_number_v, y, axisymmetric);
  fill_radial(ra.radius_w, ra.one_on_r_and_zero_axis_w, ra.radial_mask_w, mesh.nglobal_w,
              mesh.global_number_w, y, axisymmetric);
  if (scalar_active)
    fill_radial(ra.radius_s, ra.one_on_r_and_zero_axis_s, ra.radial_mask_s, mesh.nglobal_s,
                mesh.global_number_s, y, axisymmetric);
}

std::array<BoundaryCounts, 5> boundary_counts_of(const MeshData& mesh) {
  const VarBmaps& vb = mesh.var_bmaps;
  const VarNumbering* f[5] = {&vb.p, &vb.u, &vb.v, &vb.w, &vb.s};
  std::array<BoundaryCounts, 5> c{};
  for (int i = 0; i < 5; ++i)
    c[i] = {f[i]->nhomog,       f[i]->ndirichlet,   f[i]->nhomog_axis,     f[i]->ndirichlet_axis,
            f[i]->nheld_planar, f[i]->nheld_axisym, f[i]->nheld_axis_mode0};
  return c;
}

bool le_input_ok(const LeInput& in, std::ostream& out) {
  if (!(std::isfinite(in.dt) && in.dt > 0.0)) {
    out << "The time step must be positive to build the Helmholtz operators";
    return false;
  }
  if (in.scalar_active && !(std::isfinite(in.scalar_diff) && in.scalar_diff > 0.0)) {
    out << "The scalar diffusivity must be positive to build the scalar Helmholtz operator";
    return false;
  }
  if (in.ti_order < 0 || in.ti_order > 3 || in.ti_order_s < 0 || in.ti_order_s > 3) {
    out << "Time-integration orders must lie between 1 and 3";
    return false;
  }
  if (in.isfourier3d && !(in.sef_span != 0.0 && std::isfinite(in.sef_span))) {
    out << "The SE/Fourier span must be nonzero";
    return false;
  }
  return true;
}

void make_le(ElementOps& ops, const MeshData& mesh, const SpatialDerivs& sd,
             std::span<const double> we, const LeInput& in, std::ostream& out) {
  std::ostringstream why;
  if (!le_input_ok(in, why)) fatal_report(out, why.str());
  setup_fields(ops, mesh, in);
  ops.system_of = shared_operators(ops, mesh, in);
  setup_storage(ops, mesh, in);
  ops.lambda = (kTigamma0[in.ti_order] * in.rkv) / in.dt;
  ops.lambda_s = in.scalar_active ? kTigamma0[in.ti_order_s] / (in.dt * in.scalar_diff) : 0.0;

  out << "       Constructing elemental Laplacians...\n\n";
  // Elements that stand for others build their blocks, the others take copies (each
  // element's own when not shared).
  std::vector<int> from;
  if (in.share_elements) from = same_elements(sd, we, mesh.geom.local_y, in.axisymmetric);
  if (from.empty())
    for (int e = 0; e < mesh.nelem; ++e) from.push_back(e);
  ops.stored_of.clear();
  if (in.share_elements && mesh.niperel > 0) ops.stored_of = from;
  // Every element writes its own blocks only: the elements are shared out over the team,
  // and the progress lines follow in element order. Each thread's work storage is taken
  // inside the region, so a failed allocation is carried out of it and thrown after it
  // (an exception leaving the region would end the program).
  ThreadFailure failure;
  run_region([&] {
    std::vector<double> le, vals;
    failure.run([&] { le.resize(std::size_t(mesh.nperel) * mesh.nperel); });
    for (int e : thread_block(mesh.nelem)) {
      if (from[std::size_t(e)] != e) continue;
      failure.run([&] {
        element_laplacian(sd, e, we, mesh.geom.local_y, in.axisymmetric, le, vals);
        store_pressure_blocks(ops, mesh, e, le, we, in.axisymmetric);
      });
    }
  });
  failure.rethrow();
  copy_from_standing(ops, mesh, from);
  progress_lines(mesh.nelem, in.progress_in_place, out);
  helmholtz_u_s(ops, mesh, we, in, from);
  helmholtz_v_w(ops, mesh, we, in, from);
  out << "       Static condensation matrices built.\n";
  out.flush();
}

}  // namespace dorun
