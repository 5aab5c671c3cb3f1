// SPDX-License-Identifier: GPL-2.0-or-later
// Extremum search by Newton refinement of turning-point candidates.
//
// The expression s is collocated at the element nodes and projected onto the continuous
// space: every geometry node gets the mass-weighted mean (sum W f) / (sum W) of the values
// its elements computed. Inside each element s is a tensor-product polynomial of the
// parametric coordinates; a node is a candidate maximum (minimum) when all pure
// parametric second derivatives there are <= 0 (>= 0) and their squared sum exceeds the
// cutoff. From a candidate, Newton's method on grad s = 0 (the parametric Hessian
// interpolated at every iterate) runs until the squared step is at most 1e-8, the iterate
// leaves the element, or 10000 steps pass. All derivatives are parametric, on [-1, 1].
#include "output/extrema.hpp"

#include <lapack.h>

#include <array>
#include <cmath>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/ti_vect.hpp"
#include "core/fatal.hpp"
#include "core/fortran_format.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/node_grid.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "output/field_view.hpp"
#include "output/result_table.hpp"
#include "output/sef_norms.hpp"
#include "output/sef_sampling.hpp"
#include "output/strain_rate.hpp"
#include "output/user_expression.hpp"
#include "parser/math_parser.hpp"
#include "parser/user_vars.hpp"

namespace dorun {

namespace {

// The variables of a search expression, in the order of their values.
constexpr std::string_view minmax_variable_list =
    "t x y z p rkv sr u v w dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz";
constexpr int n_minmax_vars = 19;
constexpr std::size_t sr_var = 6;  // its place in the list

constexpr double newton_tol = 1e-8;           // bound on the squared parametric step
constexpr double inside_tol = 1.00000000001;  // parametric coordinates beyond: outside
constexpr int max_newton_steps = 10000;
constexpr double duplicate_tol = 0.001;  // per coordinate, physical units

using Vec = std::vector<double>;

// Element-local flow values and velocity gradients of the searched field.
struct FlowAtNodes {
  Vec u, v, w, p;
  std::array<std::array<Vec, 3>, 3> grad;  // grad[i][j] = d u_i / d x_j

  explicit FlowAtNodes(std::size_t n) : u(n), v(n), w(n), p(n) {
    for (auto& row : grad)
      for (auto& g : row) g.assign(n, 0.0);
  }
};

// The nodal values of the field being searched and the numberings they are held in: each
// field's own (the base flow, a perturbation field) or the geometry numbering (the values
// on one plane of an SE/Fourier run). An absent w (swirl switched on without a new init)
// has never been solved and counts as zero.
struct FieldView {
  std::span<const double> u, v, w, p;
  std::span<const int> gnum_u, gnum_v, gnum_w, gnum_p;
};

// The newest level of field k (the base flow or a perturbation field); a perturbation
// field is searched by its first component set, w being its imaginary part.
FieldView field_view_of(const RunState& state, const MeshData& mesh, const FieldsRead& fields,
                        int k) {
  const MeshData& m = mesh;
  const FieldLevelView f = newest_field_level(state, mesh, fields, k);
  return {f.u,
          f.v,
          f.w,
          f.p,
          m.global_number_u,
          m.global_number_v,
          m.global_number_w,
          m.global_number_p};
}

std::span<const double> block(const Vec& a, int e, int nperel) {
  return std::span<const double>(a).subspan(std::size_t(e) * nperel, nperel);
}
std::span<double> block(Vec& a, int e, int nperel) {
  return std::span<double>(a).subspan(std::size_t(e) * nperel, nperel);
}

// Values and in-element gradients of the field at every element node.
void fill_flow_at_nodes(const MeshData& mesh, const Operators& ops, const FieldView& fv,
                        bool is3vectors, FlowAtNodes& fl) {
  const MeshData& m = mesh;
  const SpatialDerivs& sd = ops.derivs;
  const int np = m.nperel;
  const std::span<const double> w = is3vectors ? fv.w : std::span<const double>();
  const auto at = [](std::span<const double> a, std::span<const int> gnum, std::size_t i) {
    return a.empty() ? 0.0 : a[gnum[i]];
  };
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t b = std::size_t(e) * np;
    for (std::size_t n = b; n < b + np; ++n) {
      fl.u[n] = at(fv.u, fv.gnum_u, n);
      fl.v[n] = at(fv.v, fv.gnum_v, n);
      fl.w[n] = at(w, fv.gnum_w, n);
      fl.p[n] = at(fv.p, fv.gnum_p, n);
    }
    const std::array<const Vec*, 3> comp = {&fl.u, &fl.v, &fl.w};
    for (int i = 0; i < 2; ++i) {
      ddx_real(sd, e, block(*comp[i], e, np), block(fl.grad[i][0], e, np));
      ddy_real(sd, e, block(*comp[i], e, np), block(fl.grad[i][1], e, np));
    }
    if (!is3vectors) continue;
    ddx_real(sd, e, block(fl.w, e, np), block(fl.grad[2][0], e, np));
    ddy_real(sd, e, block(fl.w, e, np), block(fl.grad[2][1], e, np));
    if (m.ndimension == 3)
      for (int i = 0; i < 3; ++i) ddz(sd, e, block(*comp[i], e, np), block(fl.grad[i][2], e, np));
  }
}

// The SE/Fourier flow on the transform planes at the geometry nodes (plane p of node g at
// p * nglobal_x + g): u, v, w, p, and the out-of-plane derivatives of the velocity.
struct SefPlanes {
  std::array<Vec, 4> f;   // u, v, w, p
  std::array<Vec, 3> dz;  // du/dz, dv/dz, dw/dz
};

// i kappa_k times every mode k: the out-of-plane derivative of a field.
ModeArray times_i_kappa(const Operators& ops, const ModeArray& f) {
  ModeArray d;
  d.create(f.n, f.m);
  const std::vector<double>& kappa = ops.elem.sef_z_omegas;
  for (int k = 0; k < f.m && std::size_t(k) < kappa.size(); ++k) {
    const Complex ik(0.0, kappa[std::size_t(k)]);
    for (int j = 0; j < f.n; ++j) d.col(k)[j] = ik * f.col(k)[j];
  }
  return d;
}

SefPlanes sef_planes_of(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef) {
  const MeshData& mesh = mesh_ops.mesh;
  const IndxMaps& ix = mesh.var_bmaps.indx;
  const std::array<const ModeArray*, 4> modes = {&sef.u.g[3], &sef.v.g[3], &sef.w.g[3], &sef.pf};
  const std::array<const std::vector<int>*, 4> to = {&ix.indx_x_to_u, &ix.indx_x_to_v,
                                                     &ix.indx_x_to_w, &ix.indx_x_to_p};
  SefPlanes planes;
  for (int c = 0; c < 4; ++c) {
    if (!modes[c]->present) continue;
    sef_modes_to_planes(sef, state, sef.fft.x, *modes[c], *to[c], planes.f[c]);
    if (c < 3)
      sef_modes_to_planes(sef, state, sef.fft.x, times_i_kappa(mesh_ops.ops, *modes[c]), *to[c],
                          planes.dz[c]);
  }
  return planes;
}

// The flow on plane p at every element node: values and in-plane gradients as for a
// two-dimensional field with w, the z-derivatives from the modes.
void sef_plane_flow(const MeshData& mesh, const Operators& ops, const SefPlanes& planes, int p,
                    FlowAtNodes& fl) {
  const MeshData& m = mesh;
  const std::size_t nx = std::size_t(m.nglobal_x), at = std::size_t(p) * nx;
  const auto on_plane = [&](const Vec& a) {
    return a.empty() ? std::span<const double>() : std::span<const double>(a).subspan(at, nx);
  };
  const FieldView fv{on_plane(planes.f[0]), on_plane(planes.f[1]), on_plane(planes.f[2]),
                     on_plane(planes.f[3]), m.global_number,       m.global_number,
                     m.global_number,       m.global_number};
  fill_flow_at_nodes(mesh, ops, fv, true, fl);
  for (int c = 0; c < 3; ++c) {
    const std::span<const double> dz = on_plane(planes.dz[c]);
    for (std::size_t n = 0; n < fl.u.size(); ++n)
      fl.grad[c][2][n] = dz.empty() ? 0.0 : dz[m.global_number[n]];
  }
}

// z of every element node (0 on a two-dimensional mesh).
Vec local_z_of(const MeshData& m) {
  Vec z(m.nelemental, 0.0);
  if (m.ndimension == 3 && !m.geom.global_z.empty())
    for (std::size_t i = 0; i < z.size(); ++i) z[i] = m.geom.global_z[m.global_number[i]];
  return z;
}

// The principal strain rate of the flow at element node n, where the expression reads
// sr: of the in-plane gradient of a two-dimensional field without w (ngrad 2), else of the
// whole one; with the cylindrical terms in axisymmetric runs (flow_strain_rate), on the
// planes of an SE/Fourier run through its sample's strain rate.
double strain_at_node(const RunState& state, const MeshData& mesh, const FlowAtNodes& fl,
                      std::size_t n, int ngrad, bool on_plane) {
  StrainPoint p;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p.grad[i][j] = fl.grad[i][j][n];
  p.r = mesh.geom.local_y[n];
  p.v = fl.v[n];
  p.w = fl.w[n];
  if (!on_plane) return flow_strain_rate(p, state.axisymmetric && mesh.ndimension == 2, ngrad);
  SefPointSample at;
  at.y = p.r;
  at.v = p.v;
  at.w = p.w;
  at.grad = p.grad;
  return sef_strain_rate(state.axisymmetric, at);
}

// The expression at every element node, then its mass-weighted projection. Returns false
// (field untouched beyond the evaluation) when the evaluator reported an error. ngrad and
// on_plane choose the strain rate (strain_at_node).
bool expression_field(const RunState& state, const MeshOps& mesh_ops, const CachedFunc& func,
                      const FlowAtNodes& fl, const Vec& z, int ngrad, bool on_plane, Vec& s,
                      std::string& error) {
  const Operators& ops = mesh_ops.ops;
  const SolverPrep& solver = mesh_ops.solver;
  const MeshData& m = mesh_ops.mesh;
  const int np = m.nperel;
  const auto& gx = m.geom.local_x;
  const auto& gy = m.geom.local_y;
  const bool with_sr = s_uses_variable(func, sr_var);
  Vec vals(std::size_t(np) * n_minmax_vars);
  Vec global(m.nglobal_x, 0.0), sums(np);
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t b = std::size_t(e) * np;
    for (int i = 0; i < np; ++i) {
      const std::size_t n = b + i;
      double* v = &vals[std::size_t(i) * n_minmax_vars];
      v[0] = state.t;
      v[1] = gx[n];
      v[2] = gy[n];
      v[3] = z[n];
      v[4] = fl.p[n];
      v[5] = state.rkv;
      v[6] = with_sr ? strain_at_node(state, mesh_ops.mesh, fl, n, ngrad, on_plane) : 0.0;
      v[7] = fl.u[n];
      v[8] = fl.v[n];
      v[9] = fl.w[n];
      for (int c = 0; c < 3; ++c)
        for (int d = 0; d < 3; ++d) v[10 + 3 * c + d] = fl.grad[c][d][n];
    }
    EvalError err = EvalError::ok;
    s_evaluate_array(func, PointValues{vals.data(), 1, n_minmax_vars}, block(s, e, np), err);
    if (err != EvalError::ok) {
      error = eval_error_text(err);
      return false;
    }
    // All sums of the element are formed from the accumulator as it stood before the
    // element: the rule by which the inverse assembled mass was built.
    for (int k = 0; k < np; ++k)
      sums[k] = global[m.global_number[b + k]] + ops.we[b + k] * s[b + k];
    for (int k = 0; k < np; ++k) global[m.global_number[b + k]] = sums[k];
  }
  for (int g = 0; g < m.nglobal_x; ++g) global[g] = solver.inv_mg_x[g] * global[g];
  for (std::size_t n = 0; n < s.size(); ++n) s[n] = global[m.global_number[n]];
  return true;
}

// Parametric derivatives of the projected field: d1[a] = ds/dxi_(a+1) and
// d2[a][b] = d/dxi_(b+1) of d1[a] (xi_1 along tensor index p, xi_2 along q, xi_3 along r).
struct Derivs {
  std::array<Vec, 3> d1;
  std::array<std::array<Vec, 3>, 3> d2;
  Vec curv_mag_sqr;
  std::vector<char> possiblemax, possiblemin;
};

Derivs turning_point_candidates(const MeshData& m, const Vec& s, double cutoff) {
  const TensorBasis tb = tensor_basis_of(m);
  const int nd = m.ndimension, np = m.nperel;
  const std::size_t total = s.size();
  Derivs d;
  for (int a = 0; a < nd; ++a) {
    d.d1[a].assign(total, 0.0);
    for (int c = 0; c < nd; ++c) d.d2[a][c].assign(total, 0.0);
  }
  // Along xi_1 (index p) is ddyi, along xi_2 (index q) ddxi, along xi_3 (index r) ddzi.
  const auto along = [&](int a, std::span<const double> in, std::span<double> out) {
    if (a == 0)
      ddyi(tb, in, out);
    else if (a == 1)
      ddxi(tb, in, out);
    else
      ddzi(tb, in, out);
  };
  for (int e = 0; e < m.nelem; ++e)
    for (int a = 0; a < nd; ++a) {
      along(a, block(s, e, np), block(d.d1[a], e, np));
      for (int c = 0; c < nd; ++c) along(c, block(d.d1[a], e, np), block(d.d2[a][c], e, np));
    }
  d.curv_mag_sqr.assign(total, 0.0);
  d.possiblemax.assign(total, 0);
  d.possiblemin.assign(total, 0);
  for (std::size_t i = 0; i < total; ++i) {
    double c2 = 0.0;
    bool all_ge = true, all_le = true;
    for (int a = 0; a < nd; ++a) {
      const double g2 = d.d2[a][a][i];
      c2 += g2 * g2;
      all_ge = all_ge && g2 >= 0.0;
      all_le = all_le && g2 <= 0.0;
    }
    d.curv_mag_sqr[i] = c2;
    // Ordered comparisons: a NaN anywhere makes no candidate.
    d.possiblemin[i] = all_ge && c2 > cutoff;
    d.possiblemax[i] = all_le && c2 > cutoff;
  }
  return d;
}

// Newton iteration from node i of element e for a zero of the parametric gradient.
// Returns whether it converged; xi holds the last iterate.
bool newton_refine(const MeshData& m, const Derivs& d, int e, int i, std::array<double, 3>& xi,
                   std::ostream& out) {
  const int nd = m.ndimension, np = m.nperel;
  xi = {m.xi[m.local_sort_p[i]], m.xi[m.local_sort_q[i]], 0.0};
  if (nd == 3) xi[2] = m.xi[m.local_sort_r[i]];
  const std::span<const double> at(xi.data(), nd);
  double mag_dxi = 1e10;
  for (int n = 1; mag_dxi > newton_tol;) {
    std::array<double, 3> f{};
    std::array<double, 9> jac{};
    for (int a = 0; a < nd; ++a) {
      f[a] = -elemental_interp(m, at, block(d.d1[a], e, np));
      for (int c = 0; c < nd; ++c)
        jac[a + nd * c] = elemental_interp(m, at, block(d.d2[a][c], e, np));
    }
    const lapack_int order = nd, nrhs = 1;
    std::array<lapack_int, 3> ipiv{};
    lapack_int info = 0;
    LAPACK_dgesv(&order, &nrhs, jac.data(), &order, ipiv.data(), f.data(), &order, &info);
    if (info != 0) {
      out << "     LAPACK \"DGESV\" FOR GETMINMAX DISPLACEMENT: ";
      if (info < 0)
        out << "Parameter " << -info << " has an illegal value.\n";
      else
        out << "Singularity at (" << info << "," << info << ").\n";
      break;
    }
    mag_dxi = 0.0;
    for (int a = 0; a < nd; ++a) {
      xi[a] += f[a];
      mag_dxi += f[a] * f[a];
    }
    bool outside = false;
    for (int a = 0; a < nd; ++a) outside = outside || std::abs(xi[a]) > inside_tol;
    if (outside || ++n > max_newton_steps) break;
  }
  return mag_dxi <= newton_tol;
}

std::string neat(double x) {
  return std::string(trim(neat_real_number(x, 3, true)));
}

void report(const Extremum& p, int nd, bool is_max, std::ostream& out) {
  out << (is_max ? "       Maximum: (" : "       Minimum: (") << neat(p.x) << ", " << neat(p.y);
  if (nd == 3) out << ", " << neat(p.z);
  out << "), element " << p.elem + 1 << ", value = " << neat(p.mag)
      << ", |curvature|^2 = " << neat(p.curv_mag_sqr) << '\n';
}

// The principal strain rate of the searched field at parametric point xi of element e,
// the flow's as at the nodes (strain_at_node): the nodal values interpolated there.
double strain_at(const RunState& state, const MeshData& mesh, const FlowAtNodes& fl, int e,
                 std::span<const double> xi, int ngrad, std::ostream& out) {
  const MeshData& m = mesh;
  const auto at = [&](const Vec& a) { return elemental_interp(m, xi, block(a, e, m.nperel)); };
  StrainPoint p;
  for (int i = 0; i < ngrad; ++i)
    for (int j = 0; j < m.ndimension; ++j) p.grad[i][j] = at(fl.grad[i][j]);
  p.r = at(m.geom.local_y);
  p.v = at(fl.v);
  p.w = at(fl.w);
  return flow_strain_rate(p, state.axisymmetric && m.ndimension == 2, ngrad, out);
}

struct SearchSettings {
  double cutoff, level, level_tol;
  bool strain;
};

// One field searched: the expression at every element node of the mesh, and the flow it
// was formed from for the strain rate (the base flow or a perturbation field), or the
// position of the SE/Fourier plane it lies on (the strain rate then from the modes).
struct SearchedSlice {
  Vec s;
  const FlowAtNodes* flow = nullptr;
  std::optional<double> plane_z;
  int ngrad = 2;  // velocity components of the strain rate (strain_at_node)
};

// The maxima or minima pass over the nodes of element e: refinement, acceptance,
// duplicate test within the element and pass, storing and the console line.
void search_pass(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef,
                 const SearchedSlice& slice, const Derivs& d, const Vec& loc_z,
                 const NodeGrid& grid, const SearchSettings& set, int e, bool maxima,
                 std::vector<Extremum>& found, std::ostream& out) {
  const MeshData& m = mesh_ops.mesh;
  const int nd = m.ndimension, np = m.nperel;
  const Vec& s = slice.s;
  const ElementLattice lat = lattice_of(m);
  const std::vector<char>& flags = maxima ? d.possiblemax : d.possiblemin;
  std::vector<std::array<double, 3>> this_el;
  for (int i = 0; i < np; ++i) {
    if (!flags[std::size_t(e) * np + i]) continue;
    std::array<double, 3> xi{};
    if (!newton_refine(m, d, e, i, xi, out)) continue;
    const std::span<const double> at(xi.data(), nd);
    const auto x = get_x_phys_from_para(lat, e, m.geom.local_x, m.geom.local_y, loc_z, at);
    const NearestNode nn = grid.nearest(std::span<const double>(x.data(), nd));
    Extremum p;
    p.x = x[0];
    p.y = x[1];
    p.z = slice.plane_z ? *slice.plane_z : nd == 3 ? x[2] : 0.0;
    p.elem = e;
    p.curv_mag_sqr = d.curv_mag_sqr[std::size_t(nn.elem) * np + nn.node];
    p.mag = elemental_interp(m, at, block(s, e, np));
    if (!(p.curv_mag_sqr > set.cutoff)) continue;
    if (!(std::abs(p.mag - set.level) + 1e-30 >= std::abs(set.level_tol))) continue;
    bool exists = false;
    for (const auto& q : this_el) {
      bool near = std::abs(q[0] - x[0]) < duplicate_tol && std::abs(q[1] - x[1]) < duplicate_tol;
      if (nd == 3) near = near && std::abs(q[2] - x[2]) < duplicate_tol;
      exists = exists || near;
    }
    if (exists) continue;
    this_el.push_back(x);
    report(p, slice.plane_z ? 3 : nd, maxima, out);
    if (set.strain)
      p.strain = slice.plane_z
                     ? calc_sampled_point_info_sef(state, mesh_ops, sef, e, at, *slice.plane_z).sr
                     : strain_at(state, mesh_ops.mesh, *slice.flow, e, at, slice.ngrad, out);
    found.push_back(p);
  }
}

std::string row_of(double t, const Extremum& p, int nd, bool strain) {
  std::string r = format_e(t, 25, 17) + format_e(p.x, 25, 17) + format_e(p.y, 25, 17);
  if (nd == 3) r += format_e(p.z, 25, 17);
  r += format_e(p.mag, 25, 17);
  if (strain) r += format_e(p.strain, 25, 17);
  return r + " ";
}

void write_results(const RunState& state, const MeshData& mesh, const InputFiles& files,
                   const MinMaxRequest& req, MinMaxResult& res, std::ostream& out) {
  if (res.maxima.empty() && res.minima.empty()) {
    out << "     No minima or maxima found - no file output performed.\n";
    return;
  }
  // An SE/Fourier run reports the plane of every point as its z.
  const int nd = state.isfourier3d ? 3 : mesh.ndimension;
  std::string header =
      "                        t                        x                        y";
  if (nd == 3) header += "                        z";
  header += "                    value";
  if (req.strain_flag) header += "              strain_rate";
  header += " ";
  std::string rows;
  for (const auto& p : res.minima) rows += row_of(state.t, p, nd, req.strain_flag) + '\n';
  for (const auto& p : res.maxima) rows += row_of(state.t, p, nd, req.strain_flag) + '\n';
  if (!append_table(files, req.filename, TableAppend{"minima & maxima", header, rows}, out)) return;
  res.written = true;
  out << "     " << res.maxima.size() << " maxima and " << res.minima.size() << " minima found.\n";
}

}  // namespace

MinMaxResult scalar_min_max(const RunState& state, const MeshOps& mesh_ops,
                            const FieldsRead& fields, FunctionStore& functions,
                            const UserVars& usrvars, const InputFiles& files,
                            const MinMaxRequest& req, std::ostream& out) {
  const MeshData& mesh = mesh_ops.mesh;
  const PertFields& pert = fields.pert;
  const SeFourier& sef = fields.sef;
  MinMaxResult res;
  const MeshData& m = mesh;
  const int field = selected_field(state, mesh, pert, req.k);

  ExpressionStatus status;
  const int handle =
      compile_user_expression(functions, usrvars, req.function, minmax_variable_list, status);
  if (status == ExpressionStatus::too_long) {
    out << "     Error! The function text grows longer than " << kMaxExpandedText
        << " characters once user variables are substituted: no minima/maxima identification "
           "attempted.\n";
    mark_failed(out);
    return res;
  }
  out << "     Parsed function \"" << trim(req.function)
      << "\" for local turning point searching...\n";
  if (status != ExpressionStatus::ok) {
    out << "     Error! The function could not be compiled: no minima/maxima identification "
           "attempted.\n";
    mark_failed(out);
    return res;
  }
  // A perturbation field is searched with its in-plane derivatives alone: the terms of its
  // wavenumber are missing from its z-derivatives.
  if (field >= 1)
    out << "     #\n"
           "     # Warning: this feature is not completely implemented - if the specified "
           "function contains\n"
           "     #          z-gradients it may not be correctly evaluated.\n"
           "     #\n";
  const CachedFunc* func = functions.find(handle);

  const Vec loc_z = local_z_of(m);
  std::vector<SearchedSlice> slices;
  std::optional<FlowAtNodes> flow;
  std::string error;
  bool evaluated = true;
  if (state.isfourier3d) {
    // The flow of an SE/Fourier run lives in its modes: it is searched plane by plane on
    // the transform planes, each plane a two-dimensional field over the mesh.
    const SefPlanes planes = sef_planes_of(state, mesh_ops, fields.sef);
    FlowAtNodes fl(m.nelemental);
    for (int p = 0; p < sef.nplanes_adv && evaluated; ++p) {
      sef_plane_flow(mesh_ops.mesh, mesh_ops.ops, planes, p, fl);
      const double z = sef.z_coords[std::size_t(p) + 1];
      slices.push_back({Vec(m.nelemental, 0.0), nullptr, z, 3});
      evaluated = expression_field(state, mesh_ops, *func, fl, Vec(m.nelemental, z), 3, true,
                                   slices.back().s, error);
    }
  } else {
    // w with swirl, and the imaginary part of w that every perturbation field carries.
    const bool is3vectors = m.ndimension == 3 || state.wvel_active || field >= 1;
    flow.emplace(m.nelemental);
    fill_flow_at_nodes(mesh_ops.mesh, mesh_ops.ops,
                       field_view_of(state, mesh_ops.mesh, fields, field), is3vectors, *flow);
    slices.push_back({Vec(m.nelemental, 0.0), &*flow, std::nullopt, is3vectors ? 3 : 2});
    evaluated = expression_field(state, mesh_ops, *func, *flow, loc_z, slices.back().ngrad, false,
                                 slices.back().s, error);
  }
  s_destroyfn(functions, handle);
  if (!evaluated) {
    out << "     Error! Function evaluation failed (\"" << error
        << "\"): no minima/maxima identification attempted.\n";
    mark_failed(out);
    return res;
  }
  res.searched = true;

  const SearchSettings set{req.cutoff, req.level, req.level_tol, req.strain_flag};
  // Each accepted point is screened by the curvature at its nearest node: a bucket grid
  // keeps that search from scanning the whole mesh for every candidate.
  const NodeGrid grid(m.ndimension, m.nelem, m.nperel, m.geom.local_x, m.geom.local_y, loc_z);
  for (const SearchedSlice& slice : slices) {
    const Derivs d = turning_point_candidates(m, slice.s, req.cutoff);
    for (int e = 0; e < m.nelem; ++e) {
      search_pass(state, mesh_ops, fields.sef, slice, d, loc_z, grid, set, e, true, res.maxima,
                  out);
      search_pass(state, mesh_ops, fields.sef, slice, d, loc_z, grid, set, e, false, res.minima,
                  out);
    }
  }
  write_results(state, mesh_ops.mesh, files, req, res, out);
  return res;
}

}  // namespace dorun
