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
#include <span>
#include <string>
#include <vector>

#include "core/fortran_format.hpp"
#include "core/io_helpers.hpp"
#include "core/run.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/node_grid.hpp"
#include "output/result_table.hpp"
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

// The nodal values of the field being searched, by its own numberings. An absent w
// (swirl switched on without a new init) has never been solved and counts as zero.
struct FieldView {
  std::span<const double> u, v, w, p;
};

FieldView base_flow_view(Run& run) {
  FlowVectors& f = run.flow;
  FieldView fv{f.u.g3(), f.v.g3(), {}, *f.p_g};
  if (f.w.exists()) fv.w = f.w.g3();
  return fv;
}

std::span<const double> block(const Vec& a, int e, int nperel) {
  return std::span<const double>(a).subspan(std::size_t(e) * nperel, nperel);
}
std::span<double> block(Vec& a, int e, int nperel) {
  return std::span<double>(a).subspan(std::size_t(e) * nperel, nperel);
}

// Values and in-element gradients of the field at every element node.
void fill_flow_at_nodes(const Run& run, const FieldView& fv, bool is3vectors, FlowAtNodes& fl) {
  const MeshData& m = run.mesh;
  const SpatialDerivs& sd = run.ops.derivs;
  const int np = m.nperel;
  const bool have_w = is3vectors && !fv.w.empty();
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t b = std::size_t(e) * np;
    for (int n = 0; n < np; ++n) {
      fl.u[b + n] = fv.u[m.global_number_u[b + n]];
      fl.v[b + n] = fv.v[m.global_number_v[b + n]];
      fl.w[b + n] = have_w ? fv.w[m.global_number_w[b + n]] : 0.0;
      fl.p[b + n] = fv.p[m.global_number_p[b + n]];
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

// z of every element node (0 on a two-dimensional mesh).
Vec local_z_of(const MeshData& m) {
  Vec z(m.nelemental, 0.0);
  if (m.ndimension == 3 && !m.geom.global_z.empty())
    for (std::size_t i = 0; i < z.size(); ++i) z[i] = m.geom.global_z[m.global_number[i]];
  return z;
}

// The expression at every element node, then its mass-weighted projection. Returns false
// (field untouched beyond the evaluation) when the evaluator reported an error.
bool expression_field(const Run& run, const CachedFunc& func, const FlowAtNodes& fl, const Vec& z,
                      Vec& s, std::string& error) {
  const MeshData& m = run.mesh;
  const int np = m.nperel;
  const auto& gx = m.geom.local_x;
  const auto& gy = m.geom.local_y;
  Vec vals(std::size_t(np) * n_minmax_vars);
  Vec global(m.nglobal_x, 0.0), sums(np);
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t b = std::size_t(e) * np;
    for (int i = 0; i < np; ++i) {
      const std::size_t n = b + i;
      double* v = &vals[std::size_t(i) * n_minmax_vars];
      v[0] = run.state.t;
      v[1] = gx[n];
      v[2] = gy[n];
      v[3] = z[n];
      v[4] = fl.p[n];
      v[5] = run.state.rkv;
      v[6] = 0.0;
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
      sums[k] = global[m.global_number[b + k]] + run.ops.we[b + k] * s[b + k];
    for (int k = 0; k < np; ++k) global[m.global_number[b + k]] = sums[k];
  }
  for (int g = 0; g < m.nglobal_x; ++g) global[g] = run.solver.inv_mg_x[g] * global[g];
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

// The principal strain rate of the searched field at parametric point xi of element e.
double strain_at(const MeshData& m, const FlowAtNodes& fl, int e, std::span<const double> xi,
                 std::ostream& out) {
  const int nd = m.ndimension;
  std::array<double, 9> grad{}, sm{};
  for (int i = 0; i < nd; ++i)
    for (int j = 0; j < nd; ++j)
      grad[i + nd * j] = elemental_interp(m, xi, block(fl.grad[i][j], e, m.nperel));
  make_strain_matrix(nd, std::span<const double>(grad.data(), nd * nd),
                     std::span<double>(sm.data(), nd * nd));
  return get_strain_rate('N', nd, std::span<const double>(sm.data(), nd * nd), {}, out);
}

struct SearchSettings {
  double cutoff, level, level_tol;
  bool strain;
};

// The maxima or minima pass over the nodes of element e: refinement, acceptance,
// duplicate test within the element and pass, storing and the console line.
void search_pass(const Run& run, const Vec& s, const Derivs& d, const FlowAtNodes& fl,
                 const Vec& loc_z, const NodeGrid& grid, const SearchSettings& set, int e,
                 bool maxima, std::vector<Extremum>& found, std::ostream& out) {
  const MeshData& m = run.mesh;
  const int nd = m.ndimension, np = m.nperel;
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
    p.z = nd == 3 ? x[2] : 0.0;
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
    report(p, nd, maxima, out);
    if (set.strain) p.strain = strain_at(m, fl, e, at, out);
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

void write_results(const Run& run, const MinMaxRequest& req, MinMaxResult& res, std::ostream& out) {
  if (res.maxima.empty() && res.minima.empty()) {
    out << "     No minima or maxima found - no file output performed.\n";
    return;
  }
  const int nd = run.mesh.ndimension;
  std::string header =
      "                        t                        x                        y";
  if (nd == 3) header += "                        z";
  header += "                    value";
  if (req.strain_flag) header += "              strain_rate";
  header += " ";
  std::string rows;
  for (const auto& p : res.minima) rows += row_of(run.state.t, p, nd, req.strain_flag) + '\n';
  for (const auto& p : res.maxima) rows += row_of(run.state.t, p, nd, req.strain_flag) + '\n';
  if (!append_table(run.input_files, req.filename, TableAppend{"minima & maxima", header, rows},
                    out))
    return;
  res.written = true;
  out << "     " << res.maxima.size() << " maxima and " << res.minima.size() << " minima found.\n";
}

}  // namespace

MinMaxResult scalar_min_max(Run& run, const MinMaxRequest& req, std::ostream& out) {
  MinMaxResult res;
  const MeshData& m = run.mesh;
  // Perturbation fields are not stored in this build (nfloq_modes stays 0), so every
  // field number selects the base flow; a perturbation view joins here with them.
  const FieldView fv = base_flow_view(run);

  ExpressionStatus status;
  const int handle = compile_user_expression(run, req.function, minmax_variable_list, status);
  if (status == ExpressionStatus::too_long) {
    out << "     Error! The function text grows longer than " << kMaxExpandedText
        << " characters once user variables are substituted: no minima/maxima identification "
           "attempted.\n";
    return res;
  }
  out << "     Parsed function \"" << trim(req.function)
      << "\" for local turning point searching...\n";
  if (status != ExpressionStatus::ok) {
    out << "     Error! The function could not be compiled: no minima/maxima identification "
           "attempted.\n";
    return res;
  }
  const CachedFunc* func = run.functions.find(handle);

  const bool is3vectors = m.ndimension == 3 || run.state.wvel_active;
  FlowAtNodes fl(m.nelemental);
  fill_flow_at_nodes(run, fv, is3vectors, fl);
  const Vec loc_z = local_z_of(m);
  Vec s(m.nelemental, 0.0);
  std::string error;
  const bool evaluated = expression_field(run, *func, fl, loc_z, s, error);
  s_destroyfn(run.functions, handle);
  if (!evaluated) {
    out << "     Error! Function evaluation failed (\"" << error
        << "\"): no minima/maxima identification attempted.\n";
    return res;
  }
  res.searched = true;

  const Derivs d = turning_point_candidates(m, s, req.cutoff);
  const SearchSettings set{req.cutoff, req.level, req.level_tol, req.strain_flag};
  // Each accepted point is screened by the curvature at its nearest node: a bucket grid
  // keeps that search from scanning the whole mesh for every candidate.
  const NodeGrid grid(m.ndimension, m.nelem, m.nperel, m.geom.local_x, m.geom.local_y, loc_z);
  for (int e = 0; e < m.nelem; ++e) {
    search_pass(run, s, d, fl, loc_z, grid, set, e, true, res.maxima, out);
    search_pass(run, s, d, fl, loc_z, grid, set, e, false, res.minima, out);
  }
  write_results(run, req, res, out);
  return res;
}

}  // namespace dorun
