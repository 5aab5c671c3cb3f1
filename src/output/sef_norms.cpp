// SPDX-License-Identifier: GPL-2.0-or-later
// Mode energies, norms and integrals of SE/Fourier runs.
//
// A field of K + 1 stored modes c_k (k = 0 .. K) is the real function
// f(z) = Re c_0 + 2 sum_k (Re c_k cos(kappa_k z) - Im c_k sin(kappa_k z)) on the span.
// Its values on the L planes come from the backward transform of the half spectrum whose
// slots above K are zero; the mean over the planes of a product of two such fields is the
// span average exactly when L > 2 K (no pair of wavenumbers folds onto the mean), which
// both plane counts of `fourier` give.
#include "output/sef_norms.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <span>

#include "core/fatal.hpp"
#include "core/input_files.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "fourier/sef_mode_gradients.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "output/norms.hpp"
#include "output/result_table.hpp"
#include "output/sef_sampling.hpp"
#include "parser/math_parser.hpp"

namespace dorun {
namespace {

double sqr(double x) {
  return x * x;
}

// Whether the run has the scalar modes and their transform.
bool sef_scalar_ready(const RunState& state, const MeshData& mesh, const SeFourier& sef) {
  return state.scalar_active && sef.s.exists() && !mesh.global_number_s.empty() &&
         sef.fft.s.rows() == mesh.nglobal_s && sef.s.g[3].n == mesh.nglobal_s;
}

// The header of the per-mode tables: t, then E_k000 .. for the stored modes, a closing blank.
std::string mode_table_header(int nm) {
  std::string h = table_column("t");
  for (int k = 0; k < nm; ++k) h += table_column("E_" + sef_mode_label(k));
  return h + ' ';
}

// x and y of element e's nodes.
void node_coordinates(const MeshData& m, int e, double* x, double* y) {
  const std::size_t base = std::size_t(e) * m.nperel;
  for (int i = 0; i < m.nperel; ++i) {
    const int g = m.global_number[base + i];
    x[i] = m.geom.global_x[g];
    y[i] = m.geom.global_y[g];
  }
}

// Element e's sum of its weights times f (times r in axisymmetric runs), node by node.
double element_sum(const RunState& state, const MeshOps& mesh_ops, int e,
                   std::span<const double> f) {
  const Operators& ops = mesh_ops.ops;
  const MeshData& m = mesh_ops.mesh;
  const std::size_t base = std::size_t(e) * m.nperel;
  double sum = 0.0;
  for (int i = 0; i < m.nperel; ++i) {
    double wf = ops.we[base + i] * f[i];
    if (state.axisymmetric) wf *= ops.radial.radius_x[m.global_number[base + i]];
    sum += wf;
  }
  return sum;
}

}  // namespace

void sef_modes_to_planes(const SeFourier& sef, const RunState& st, const PlaneTransform& fft,
                         const ModeArray& f, std::span<const int> to_field,
                         std::vector<double>& planes) {
  const int n = fft.rows(), lc = fft.slots();
  std::vector<Complex> coef(std::size_t(n) * lc, Complex(0.0, 0.0));
  const int nm = std::min(sef.nmodes(st.nfourier_planes), f.m);
  for (int k = 0; k < nm && k < lc; ++k) {
    const Complex* c = f.col(k);
    Complex* s = coef.data() + std::size_t(k) * n;
    if (to_field.empty()) {
      std::copy_n(c, n, s);
    } else {
      for (int j = 0; j < n; ++j) s[j] = c[to_field[j]];
    }
  }
  planes.assign(std::size_t(n) * fft.length(), 0.0);
  fft.backward(coef.data(), planes.data());
}

std::string sef_mode_label(int m) {
  std::string digits = std::to_string(m);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "k" + digits;
}

std::vector<double> sef_mode_energies(const RunState& state, const MeshOps& mesh_ops,
                                      const SeFourier& sef) {
  const Operators& ops = mesh_ops.ops;
  const MeshData& m = mesh_ops.mesh;
  const IndxMaps& ix = m.var_bmaps.indx;
  const int nm = sef.nmodes(state.nfourier_planes);
  std::vector<double> energies(std::size_t(nm), 0.0), density(std::size_t(m.nglobal_x));
  for (int k = 0; k < nm; ++k) {
    const Complex* u = sef.u.g[3].col(k);
    const Complex* v = sef.v.g[3].col(k);
    const Complex* w = sef.w.g[3].col(k);
    for (int n = 0; n < m.nglobal_x; ++n)
      density[n] = sqr(std::abs(u[ix.indx_x_to_u[n]])) + sqr(std::abs(v[ix.indx_x_to_v[n]])) +
                   sqr(std::abs(w[ix.indx_x_to_w[n]]));
    energies[k] = node_quadrature(m, ops.we, density);
  }
  return energies;
}

void se_four_mode_energies(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef,
                           const InputFiles& files, std::string_view file_name, std::ostream& out) {
  std::vector<double> row = sef_mode_energies(state, mesh_ops, sef);
  row.insert(row.begin(), state.t);
  TableAppend a{.subject = "SE/Fourier mode energies"};
  a.header = mode_table_header(int(row.size()) - 1);
  a.rows = table_row_g(row) + " \n";
  append_table(files, file_name, a, out);
}

double sef_l2_norm(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef) {
  const Operators& ops = mesh_ops.ops;
  const MeshData& m = mesh_ops.mesh;
  const IndxMaps& ix = m.var_bmaps.indx;
  const int l = sef.nplanes_adv, nx = m.nglobal_x;
  std::array<std::vector<double>, 3> planes;
  sef_modes_to_planes(sef, state, sef.fft.x, sef.u.g[3], ix.indx_x_to_u, planes[0]);
  sef_modes_to_planes(sef, state, sef.fft.x, sef.v.g[3], ix.indx_x_to_v, planes[1]);
  sef_modes_to_planes(sef, state, sef.fft.x, sef.w.g[3], ix.indx_x_to_w, planes[2]);
  std::vector<double> vel_mag_sqr(std::size_t(nx), 0.0);
  for (int p = 0; p < l; ++p)
    for (int n = 0; n < nx; ++n) {
      const std::size_t at = std::size_t(p) * nx + n;
      vel_mag_sqr[n] += sqr(planes[0][at]) + sqr(planes[1][at]) + sqr(planes[2][at]);
    }
  for (int n = 0; n < nx; ++n) {
    vel_mag_sqr[n] = vel_mag_sqr[n] / l * sef.span;
    if (state.axisymmetric) vel_mag_sqr[n] *= ops.radial.radius_x[n];
  }
  return node_quadrature(m, ops.we, vel_mag_sqr);
}

std::optional<double> sef_domain_integral(const RunState& state, const MeshOps& mesh_ops,
                                          const SeFourier& sef, const CompiledIntegrand& fn,
                                          std::ostream& out) {
  const RunState& st = state;
  const Operators& ops = mesh_ops.ops;
  const SolverPrep& solver = mesh_ops.solver;
  const MeshData& m = mesh_ops.mesh;
  const int l = sef.nplanes_adv, np = m.nperel;
  // Plane values of (u, v, w) and of their x, y and z derivatives: q[f][0..3].
  std::array<std::array<std::vector<double>, 4>, 3> q;
  const std::array<const ModeLevels*, 3> fields = {&sef.u, &sef.v, &sef.w};
  const std::array<const PlaneTransform*, 3> fft = {&sef.fft.u, &sef.fft.v, &sef.fft.w};
  for (int f = 0; f < 3; ++f) {
    const ModeArray& c = fields[f]->g[3];
    ModeArray dx, dy, dz;
    sef_mode_gradients(m, ops, sef_field_view(m, solver, f), c, dx, dy, dz);
    const ModeArray* parts[4] = {&c, &dx, &dy, &dz};
    for (int d = 0; d < 4; ++d) sef_modes_to_planes(sef, st, *fft[f], *parts[d], {}, q[f][d]);
  }
  std::vector<double> s_planes, p_planes;
  const bool with_s = sef_scalar_ready(state, mesh_ops.mesh, sef);
  if (with_s) sef_modes_to_planes(sef, st, sef.fft.s, sef.s.g[3], {}, s_planes);
  // The pressure on the planes at the geometry nodes.
  const bool with_p = s_uses_variable(fn.code(), islot::p) && sef.pf.present;
  if (with_p)
    sef_modes_to_planes(sef, st, sef.fft.x, sef.pf, m.var_bmaps.indx.indx_x_to_p, p_planes);
  const bool with_sr = s_uses_variable(fn.code(), islot::sr);

  const std::array<std::span<const int>, 3> gnum = {m.global_number_u, m.global_number_v,
                                                    m.global_number_w};
  const std::array<int, 3> nf = {m.nglobal_u, m.nglobal_v, m.nglobal_w};
  // Slot of d/dx^d of field f: u, dudx, dudy, dudz at islot::u, islot::dudx + 0..2, ...
  const auto field_slot = [](int f, int d) {
    return d == 0 ? islot::u + f : islot::dudx + 3 * f + (d - 1);
  };
  std::vector<double> vals(std::size_t(islot::count) * np, 0.0), f(np);
  auto slot = [&](int sl) { return vals.data() + std::size_t(sl) * np; };
  std::fill_n(slot(islot::t), np, st.t);
  std::fill_n(slot(islot::rkv), np, st.rkv);
  double total = 0.0;
  for (int p = 0; p < l; ++p) {
    std::fill_n(slot(islot::z), np, sef.z_coords[std::size_t(p) + 1]);
    double plane_total = 0.0;
    for (int e = 0; e < m.nelem; ++e) {
      const std::size_t base = std::size_t(e) * np;
      node_coordinates(m, e, slot(islot::x), slot(islot::y));
      for (int i = 0; i < np; ++i) {
        for (int fi = 0; fi < 3; ++fi) {
          const std::size_t at = std::size_t(p) * nf[fi] + gnum[fi][base + i];
          for (int d = 0; d < 4; ++d) slot(field_slot(fi, d))[i] = q[fi][d][at];
        }
        slot(islot::s)[i] =
            with_s ? s_planes[std::size_t(p) * m.nglobal_s + m.global_number_s[base + i]] : 0.0;
        if (with_p)
          slot(islot::p)[i] = p_planes[std::size_t(p) * m.nglobal_x + m.global_number[base + i]];
        if (with_sr) {
          SefPointSample at;
          at.y = slot(islot::y)[i];
          at.v = slot(islot::v)[i];
          at.w = slot(islot::w)[i];
          for (int c = 0; c < 3; ++c)
            for (int d = 0; d < 3; ++d) at.grad[c][d] = slot(islot::dudx + 3 * c + d)[i];
          slot(islot::sr)[i] = sef_strain_rate(st.axisymmetric, at);
        }
      }
      if (!evaluate_integrand(fn, vals, f, e, out)) return std::nullopt;
      plane_total += element_sum(state, mesh_ops, e, f);
    }
    total += plane_total;
  }
  return total / l * sef.span;
}

void evaluate_integral_each_fourier_mode(const RunState& state, const MeshOps& mesh_ops,
                                         const SeFourier& sef, FunctionStore& functions,
                                         const UserVars& usrvars, const InputFiles& files,
                                         std::string_view file_name, std::string_view expression,
                                         std::ostream& out) {
  const Operators& ops = mesh_ops.ops;
  const SolverPrep& solver = mesh_ops.solver;
  const std::optional<CompiledIntegrand> fn =
      compile_integrand(functions, usrvars, expression, out);
  if (!fn) return;
  // The strain rate is no linear function of the velocity: one mode has none of its own.
  if (s_uses_variable(fn->code(), islot::sr)) {
    out << "     Error! \"sr\" has no value in a single Fourier mode: integral not computed.\n";
    mark_failed(out);
    return;
  }
  const MeshData& m = mesh_ops.mesh;
  const RunState& st = state;
  const int nm = sef.nmodes(st.nfourier_planes), np = m.nperel;
  const bool with_s = sef_scalar_ready(state, mesh_ops.mesh, sef);
  std::array<std::array<ModeArray, 4>, 3> q;  // q[f][0] unused: the modes themselves
  const std::array<const ModeArray*, 3> c = {&sef.u.g[3], &sef.v.g[3], &sef.w.g[3]};
  for (int fi = 0; fi < 3; ++fi)
    sef_mode_gradients(m, ops, sef_field_view(m, solver, fi), *c[fi], q[fi][1], q[fi][2], q[fi][3]);
  const std::array<std::span<const int>, 3> gnum = {m.global_number_u, m.global_number_v,
                                                    m.global_number_w};
  std::vector<double> vals(std::size_t(islot::count) * np, 0.0), f(np);
  auto slot = [&](int sl) { return vals.data() + std::size_t(sl) * np; };
  std::fill_n(slot(islot::t), np, st.t);
  std::fill_n(slot(islot::rkv), np, st.rkv);
  std::vector<double> row(std::size_t(nm) + 1, 0.0);
  row[0] = st.t;
  for (int k = 0; k < nm; ++k) {
    std::fill_n(slot(islot::z), np, sef.z_coords[std::size_t(k) + 1]);
    for (int e = 0; e < m.nelem; ++e) {
      const std::size_t base = std::size_t(e) * np;
      node_coordinates(m, e, slot(islot::x), slot(islot::y));
      for (int i = 0; i < np; ++i) {
        for (int fi = 0; fi < 3; ++fi) {
          const int at = gnum[fi][base + i];
          slot(islot::u + fi)[i] = std::abs(c[fi]->col(k)[at]);
          for (int d = 1; d < 4; ++d)
            slot(islot::dudx + 3 * fi + d - 1)[i] = std::abs(q[fi][d].col(k)[at]);
        }
        slot(islot::p)[i] =
            k < sef.pf.m ? std::abs(sef.pf.col(k)[m.global_number_p[base + i]]) : 0.0;
        slot(islot::s)[i] = with_s && k < sef.s.g[3].m
                                ? std::abs(sef.s.g[3].col(k)[m.global_number_s[base + i]])
                                : 0.0;
      }
      if (!evaluate_integrand(*fn, vals, f, e, out)) return;
      row[std::size_t(k) + 1] += sef.span * element_sum(state, mesh_ops, e, f);
    }
  }
  TableAppend a{.subject = "SE/Fourier mode integrals"};
  a.header = mode_table_header(nm);
  a.rows = table_row_g(row) + " \n";
  append_table(files, file_name, a, out);
}

}  // namespace dorun
