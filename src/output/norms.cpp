// SPDX-License-Identifier: GPL-2.0-or-later
// Domain quadrature on a two- or three-dimensional mesh: the element mass weights (Gauss-
// Lobatto-Legendre weight products times the Jacobian) integrate nodal values element by element,
// exactly for polynomial integrands up to degree 2 nqdpts - 3 per direction on affine
// elements; axisymmetric integrals carry the extra factor 2 pi r of the body of revolution.
#include "output/norms.hpp"

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"
#include "output/field_view.hpp"
#include "output/result_table.hpp"
#include "output/sef_norms.hpp"
#include "output/strain_rate.hpp"
#include "parser/math_parser.hpp"
#include "parser/simplify_function.hpp"
#include "parser/user_vars.hpp"

namespace dorun {
namespace {

constexpr double kTwoPi = 6.283185307179586;

double sqr(double x) {
  return x * x;
}

}  // namespace

double l2_norm_2d(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
                  int field) {
  const Operators& ops = mesh_ops.ops;
  const MeshData& m = mesh_ops.mesh;
  const IndxMaps& ix = m.var_bmaps.indx;
  const FieldLevelView f = newest_field_level(state, mesh_ops.mesh, fields, field);
  // A perturbation field always carries the imaginary part of w in its first set, and
  // with swirl the other parts of every component in its second.
  const auto square = [](std::span<const double> a, std::span<const double> b, int i) {
    const double first = a.empty() ? 0.0 : sqr(a[i]);
    return b.empty() ? first : first + sqr(b[i]);
  };
  std::vector<double> vel_mag_sqr(std::size_t(m.nglobal_x));
  for (int n = 0; n < m.nglobal_x; ++n) {
    vel_mag_sqr[n] = square(f.u, f.u2, ix.indx_x_to_u[n]) + square(f.v, f.v2, ix.indx_x_to_v[n]) +
                     square(f.w, f.w2, ix.indx_x_to_w[n]);
    if (state.axisymmetric) vel_mag_sqr[n] = vel_mag_sqr[n] * kTwoPi * ops.radial.radius_x[n];
  }
  return node_quadrature(m, ops.we, vel_mag_sqr);
}

double node_quadrature(const MeshData& m, std::span<const double> we,
                       std::span<const double> per_node) {
  double total = 0.0;
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t base = std::size_t(e) * m.nperel;
    double sub = 0.0;
    for (int j = 0; j < m.nperel; ++j) sub += we[base + j] * per_node[m.global_number[base + j]];
    total += sub;
  }
  return total;
}

CompiledIntegrand::~CompiledIntegrand() {
  if (handle_ > 0) s_destroyfn(*store_, handle_);
}

const CachedFunc& CompiledIntegrand::code() const {
  return *store_->find(handle_);
}

std::optional<CompiledIntegrand> compile_integrand(FunctionStore& functions,
                                                   const UserVars& usrvars,
                                                   std::string_view expression, std::ostream& out) {
  if (trim(expression).empty()) {
    out << "     Error! No function given: integral not computed.\n";
    mark_failed(out);
    return std::nullopt;
  }
  std::string text(trim(expand_user_variables(usrvars, trim(expression))));
  text = std::string(trim(simplify_function(text)));
  std::string status;
  CompiledIntegrand fn(functions, s_createfn(functions, text, integral_variable_list, &status));
  if (fn.handle() < 1 || status != "OK") {
    out << "     Error! The function could not be compiled: integral not computed.\n";
    mark_failed(out);
    return std::nullopt;
  }
  out << "     Parsed function \"" << trim(expression) << "\" for integration.\n";
  return fn;
}

void integrand_strain_rates(std::span<double> vals, int np, int n, bool axisymmetric) {
  const auto at = [&](int sl, int k) { return vals[std::size_t(sl) * np + k]; };
  for (int k = 0; k < np; ++k) {
    StrainPoint p;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) p.grad[i][j] = at(islot::dudx + 3 * i + j, k);
    p.r = at(islot::y, k);
    p.v = at(islot::v, k);
    p.w = at(islot::w, k);
    vals[std::size_t(islot::sr) * np + k] = flow_strain_rate(p, axisymmetric, n);
  }
}

bool evaluate_integrand(const CompiledIntegrand& fn, std::span<const double> vals,
                        std::span<double> f, int e, std::ostream& out) {
  EvalError err = EvalError::ok;
  s_evaluate_array(fn.code(), {vals.data(), f.size(), 1}, f, err);
  if (err == EvalError::ok) return true;
  out << "     Error! Evaluating the function failed in element " << e + 1 << " ("
      << eval_error_text(err) << "): integral not computed.\n";
  mark_failed(out);
  return false;
}

void write_l2norm(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
                  const InputFiles& files, std::string_view file_name, int field,
                  std::ostream& out) {
  const double l2 = state.isfourier3d ? sef_l2_norm(state, mesh_ops, fields.sef)
                                      : l2_norm_2d(state, mesh_ops, fields, field);
  const double row[] = {state.t, l2};
  TableAppend a{.subject = "L2 norm"};
  a.header = table_column("t") + table_column("L2");
  a.rows = table_row_g(row) + '\n';
  a.tail = ", L2 = " + table_row_g(std::span<const double>(&l2, 1));
  append_table(files, file_name, a, out);
}

std::optional<double> domain_integral_2d(const RunState& state, const MeshOps& mesh_ops,
                                         const FieldsRead& fields, FunctionStore& functions,
                                         const UserVars& usrvars, std::string_view expression,
                                         int field, std::ostream& out) {
  const Operators& ops = mesh_ops.ops;
  const std::optional<CompiledIntegrand> fn =
      compile_integrand(functions, usrvars, expression, out);
  if (!fn) return std::nullopt;
  if (state.isfourier3d) return sef_domain_integral(state, mesh_ops, fields.sef, *fn, out);

  const MeshData& m = mesh_ops.mesh;
  const RunState& st = state;
  const SpatialDerivs& sd = ops.derivs;
  const FieldLevelView f = newest_field_level(state, mesh_ops.mesh, fields, field);
  const int np = m.nperel;
  const bool three_d = m.ndimension == 3 && !f.w.empty();
  // w and its in-plane derivatives: a hexahedral mesh, swirl, or a perturbation field
  // (its first set holds the imaginary part of w).
  const bool with_w = !f.w.empty();
  // One array per variable, so a whole element is evaluated in one call.
  std::vector<double> vals(std::size_t(islot::count) * np, 0.0);
  auto slot = [&](int sl) { return std::span<double>(vals.data() + std::size_t(sl) * np, np); };
  for (int k = 0; k < np; ++k) {
    slot(islot::t)[k] = st.t;
    slot(islot::rkv)[k] = st.rkv;
  }
  const auto gather = [&](std::span<const double> a, const std::vector<int>& gnum, std::size_t base,
                          int sl) {
    for (int k = 0; k < np; ++k) slot(sl)[k] = a.empty() ? 0.0 : a[gnum[base + k]];
  };
  std::vector<double> fv(np);
  const bool with_sr = s_uses_variable(fn->code(), islot::sr);
  double total = 0.0;
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t base = std::size_t(e) * np;
    for (int k = 0; k < np; ++k) {
      const int g = m.global_number[base + k];
      slot(islot::x)[k] = m.geom.global_x[g];
      slot(islot::y)[k] = m.geom.global_y[g];
      if (three_d) slot(islot::z)[k] = m.geom.global_z[g];
    }
    gather(f.u, m.global_number_u, base, islot::u);
    gather(f.v, m.global_number_v, base, islot::v);
    gather(f.w, m.global_number_w, base, islot::w);
    gather(f.p, m.global_number_p, base, islot::p);
    gather(f.s, m.global_number_s, base, islot::s);
    ddx_real(sd, e, slot(islot::u), slot(islot::dudx));
    ddy_real(sd, e, slot(islot::u), slot(islot::dudy));
    ddx_real(sd, e, slot(islot::v), slot(islot::dvdx));
    ddy_real(sd, e, slot(islot::v), slot(islot::dvdy));
    if (with_w) {
      ddx_real(sd, e, slot(islot::w), slot(islot::dwdx));
      ddy_real(sd, e, slot(islot::w), slot(islot::dwdy));
    }
    if (three_d) {
      ddz(sd, e, slot(islot::u), slot(islot::dudz));
      ddz(sd, e, slot(islot::v), slot(islot::dvdz));
      ddz(sd, e, slot(islot::w), slot(islot::dwdz));
    }
    if (with_sr)
      integrand_strain_rates(vals, np, with_w ? 3 : 2, st.axisymmetric && m.ndimension == 2);
    if (!evaluate_integrand(*fn, vals, fv, e, out)) return std::nullopt;
    double sum = 0.0;
    if (st.axisymmetric) {
      const std::vector<double>& radius_u = ops.radial.radius_u;
      for (int k = 0; k < np; ++k)
        sum += kTwoPi * radius_u[m.global_number_u[base + k]] * ops.we[base + k] * fv[k];
    } else {
      for (int k = 0; k < np; ++k) sum += ops.we[base + k] * fv[k];
    }
    total += sum;
  }
  return total;
}

void evaluate_integral(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
                       FunctionStore& functions, const UserVars& usrvars, const InputFiles& files,
                       std::string_view file_name, std::string_view expression, int field,
                       std::ostream& out) {
  const std::optional<double> integral =
      domain_integral_2d(state, mesh_ops, fields, functions, usrvars, expression, field, out);
  if (!integral) return;
  const double row[] = {state.t, *integral};
  TableAppend a{.subject = "integral"};
  a.header = table_column("t") + table_column("integral");
  a.rows = table_row_g(row) + '\n';
  a.tail = ", integral = " + table_row_g(std::span<const double>(&*integral, 1));
  append_table(files, file_name, a, out);
}

}  // namespace dorun
