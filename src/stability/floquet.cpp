// SPDX-License-Identifier: GPL-2.0-or-later
// Perturbation fields: starting state, norm and Floquet multipliers (floquet.hpp, with
// its reference).
#include "stability/floquet.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <random>

#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "operators/operators.hpp"
#include "output/result_table.hpp"
#include "timeint/level_history.hpp"

namespace dorun {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kZeroTol = double(1e-11f);

// The components with their row counts and whether they are treated, in the order every
// pass over a field runs: first set u, v, w; second set u, v, w.
struct Component {
  PertLevels* lev;
  int nhomog, nbndry;
};

std::vector<Component> velocity_components(PertFields& pert, const MeshData& mesh,
                                           bool second_set) {
  PertFields& pf = pert;
  const VarBmaps& vb = mesh.var_bmaps;
  if (!second_set)
    return {{&pf.up, vb.u.nhomog, vb.u.nbndry},
            {&pf.vp, vb.v.nhomog, vb.v.nbndry},
            {&pf.wp_imag, vb.w.nhomog, vb.w.nbndry}};
  return {{&pf.up_imag, vb.u.nhomog, vb.u.nbndry},
          {&pf.vp_imag, vb.v.nhomog, vb.v.nbndry},
          {&pf.wp, vb.w.nhomog, vb.w.nbndry}};
}

// The velocity (and scalar) arrays of field k that normalisation rescales, in order.
std::vector<PertLevels*> scaled_levels(PertFields& pert, const RunState& state) {
  PertFields& pf = pert;
  const RunState& st = state;
  std::vector<PertLevels*> v = {&pf.up, &pf.vp, &pf.wp_imag};
  if (st.wvel_active) v.insert(v.end(), {&pf.up_imag, &pf.vp_imag, &pf.wp});
  if (st.scalar_active) {
    v.push_back(&pf.sp);
    if (st.wvel_active) v.push_back(&pf.sp_imag);
  }
  return v;
}

// The levels _G3, _G2, _G1 of column k of every scaled array, each value through f.
template <class F>
void rescale_field(PertFields& pert, const RunState& state, int k, F f) {
  for (PertLevels* l : scaled_levels(pert, state))
    for (int lev = 3; lev >= 1; --lev)
      for (double& x : l->g[lev].col(k)) x = f(x);
}

void clear_rows(std::span<double> c, int from, int to) {
  for (int i = std::max(from, 0); i < std::min<int>(to, static_cast<int>(c.size())); ++i)
    c[i] = 0.0;
}

void draw_levels(PertLevels& l, int k, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  std::span<double> c3 = l.g[3].col(k);
  for (double& x : c3) x = uni(gen);
  for (double& x : c3) x -= 0.5;
}

void copy_down(PertLevels& l, int k) {
  const auto c3 = l.g[3].col(k);
  std::copy(c3.begin(), c3.end(), l.g[2].col(k).begin());
  std::copy(c3.begin(), c3.end(), l.g[1].col(k).begin());
}

void random_velocity(PertFields& pert, const MeshData& mesh, int k, bool second_set,
                     std::mt19937_64& gen) {
  const auto comps = velocity_components(pert, mesh, second_set);
  for (const Component& c : comps) draw_levels(*c.lev, k, gen);
  for (const Component& c : comps) copy_down(*c.lev, k);
}

void random_scalar(PertFields& pert, const RunState& state, int k, std::mt19937_64& gen) {
  PertFields& pf = pert;
  draw_levels(pf.sp, k, gen);
  copy_down(pf.sp, k);
  if (state.wvel_active) {
    draw_levels(pf.sp_imag, k, gen);
    copy_down(pf.sp_imag, k);
  }
}

void clear_dirichlet(const RunState& state, const MeshData& mesh, PertFields& pert, int k) {
  const RunState& st = state;
  const VarNumbering& s = mesh.var_bmaps.s;
  for (int set = 0; set < (st.wvel_active ? 2 : 1); ++set)
    for (int lev = 3; lev >= 1; --lev)
      for (const Component& c : velocity_components(pert, mesh, set == 1))
        clear_rows(c.lev->g[lev].col(k), c.nhomog, c.nbndry);
  if (!st.scalar_active) return;
  for (PertLevels* l : {&pert.sp, &pert.sp_imag}) {
    if (l == &pert.sp_imag && !st.wvel_active) break;
    for (int lev = 3; lev >= 1; --lev) clear_rows(l->g[lev].col(k), s.nhomog, s.nbndry);
  }
}

void clear_axis(const RunState& state, const MeshData& mesh, PertFields& pert, int k) {
  const MeshData& m = mesh;
  for (PertLevels* l : {&pert.up, &pert.up_imag}) {
    if (l == &pert.up_imag && !state.wvel_active) break;
    for (int e = 0; e < m.nelem; ++e)
      for (int i = 0; i < m.nperel; ++i) {
        const std::size_t p = std::size_t(e) * m.nperel + i;
        if (!(m.geom.local_y[p] <= kZeroTol)) continue;
        const int g = m.global_number_u[p];
        for (int lev = 3; lev >= 1; --lev) l->g[lev].col(k)[g] = 0.0;
      }
  }
}

}  // namespace

double floq_norm(const RunState& state, const MeshOps& mesh_ops, PertFields& pert, int k) {
  const Operators& ops = mesh_ops.ops;
  const MeshData& m = mesh_ops.mesh;
  const PertFields& pf = pert;
  const bool swirl = state.wvel_active && pf.npert_set2_u == m.nglobal_u;
  const std::span<const double> u = pf.up.g[3].col(k);
  const std::span<const double> ui = swirl ? pf.up_imag.g[3].col(k) : std::span<const double>();
  const std::vector<double>& we = ops.we;
  double norm = 0.0;
  for (int e = 0; e < m.nelem; ++e) {
    double s = 0.0;
    for (int j = 0; j < m.nperel; ++j) {
      const std::size_t p = std::size_t(e) * m.nperel + j;
      const int g = m.global_number_u[p];
      const double a = swirl ? std::sqrt(u[g] * u[g] + ui[g] * ui[g]) : std::fabs(u[g]);
      if (state.axisymmetric) {
        s += ((we[p] * kTwoPi) * m.geom.global_y[m.global_number[p]]) * a;
      } else {
        s += we[p] * a;
      }
    }
    norm += s;
  }
  return norm;
}

void init_floq_vectors(const RunState& state, const MeshOps& mesh_ops, PertFields& pert,
                       std::ostream& out) {
  const MeshData& mesh = mesh_ops.mesh;
  PertFields& pf = pert;
  const RunState& st = state;
  // One stream for the whole call, seeded from the clock: every init draws anew.
  std::mt19937_64 gen(static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  for (int k = 1; k <= pf.nfields(); ++k) {
    if (pf.isfloqloaded[k - 1]) {
      out << "     Using loaded perturbation field " << k << '\n';
    } else {
      random_velocity(pert, mesh_ops.mesh, k, false, gen);
      if (st.wvel_active) random_velocity(pert, mesh_ops.mesh, k, true, gen);
      out << "     Using random initialization of perturbation field " << k << '\n';
    }
    if (st.scalar_active) {
      if (pf.isfloqscalarloaded[k - 1]) {
        out << "     Using loaded scalar perturbation field " << k << '\n';
      } else {
        random_scalar(pert, state, k, gen);
        out << "     Using random initialization of scalar perturbation field " << k << '\n';
      }
    }
    clear_dirichlet(state, mesh_ops.mesh, pert, k);
    // At wavenumber 0 the out-of-plane w' of a run without swirl decouples from u' and v'
    // (only diffused and carried by the base flow), and is cleared. With swirl it is the
    // azimuthal (or spanwise) velocity, coupled to u' and v' through the base flow's w: the
    // largest part of a Taylor vortex, say, which clearing would delete.
    if (std::fabs(pf.floq_modes[k - 1]) < kZeroTol && !st.wvel_active)
      for (int lev = 3; lev >= 1; --lev) std::ranges::fill(pf.wp_imag.g[lev].col(k), 0.0);
    if (st.axisymmetric) clear_axis(state, mesh_ops.mesh, pert, k);
    // A random start holds one level; a loaded field what its load found, or less since
    // (levels re-spaced to a new step through a level that was no history hold one).
    const int before = pf.levels_held[std::size_t(k - 1)];
    const int before_s =
        std::size_t(k) <= pf.levels_held_s.size() ? pf.levels_held_s[std::size_t(k - 1)] : 3;
    count_pert_levels(pf, mesh, st, k);
    if (pf.isfloqloaded[k - 1])
      pf.levels_held[std::size_t(k - 1)] = std::min(pf.levels_held[std::size_t(k - 1)], before);
    if (st.scalar_active && pf.isfloqscalarloaded[k - 1] &&
        std::size_t(k) <= pf.levels_held_s.size())
      pf.levels_held_s[std::size_t(k - 1)] =
          std::min(pf.levels_held_s[std::size_t(k - 1)], before_s);
    const double norm = floq_norm(state, mesh_ops, pert, k);
    // A field without u (a loaded field that has none) has no scale: it is kept as it is
    // rather than filled with infinities.
    if (norm > 0.0 && std::isfinite(norm))
      rescale_field(pert, state, k, [norm](double x) { return (x * kFloqRefNorm) / norm; });
    pf.steps_at_scaling[std::size_t(k - 1)] = pf.steps_taken[std::size_t(k - 1)];
  }
  std::ranges::fill(pf.pp_g.a, 0.0);
  if (st.wvel_active) std::ranges::fill(pf.pp_imag_g.a, 0.0);
}

void get_floq_multipliers(const RunState& state, const MeshOps& mesh_ops, PertFields& pert,
                          const InputFiles& input_files, const std::string& file_name,
                          std::ostream& out) {
  PertFields& pf = pert;
  const int n = pf.nfields();
  std::vector<double> mult(std::size_t(n), 0.0);
  for (int k = 1; k <= n; ++k) {
    mult[k - 1] = floq_norm(state, mesh_ops, pert, k) / kFloqRefNorm;
    const double mu = mult[k - 1];
    // A vanished field reports 0 and is left as it is (dividing would give NaN).
    if (mu > 0.0 && std::isfinite(mu))
      rescale_field(pert, state, k, [mu](double x) { return x / mu; });
  }
  TableAppend a{"Floquet multipliers"};
  a.header = table_column("t");
  for (int k = 1; k <= n; ++k) a.header += table_column("k" + int_to_str_leading_zeros(2, k));
  a.header += " ";
  std::vector<double> row = {state.t};
  row.insert(row.end(), mult.begin(), mult.end());
  a.rows = table_row_e(row) + " \n";
  a.tail = ":";
  append_table(input_files, file_name, a, out);
  for (int k = 1; k <= n; ++k) {
    out << "       Mode m = " << trim(neat_real_number(pf.floq_modes[k - 1], 17, true))
        << " has |mu| = " << trim(neat_real_number(mult[k - 1], 17, true)) << '\n';
    // Rescaled each time, a field integrated with an unstable step would pass for a mode.
    const std::size_t i = std::size_t(k - 1);
    const long long steps = pf.steps_taken[i] - pf.steps_at_scaling[i];
    pf.steps_at_scaling[i] = pf.steps_taken[i];
    if (!std::isfinite(mult[i]))
      out << "       Warning: perturbation field " << k
          << " stopped being finite: the time step is likely unstable for the\n"
             "       perturbation (reduce DT); this multiplier is no result.\n";
    else if (unresolved_in_time(mult[i], steps))
      out << "       Warning: perturbation field " << k << " grew by e^"
          << trim(neat_real_number(std::log(mult[i]) / double(steps), 3, true))
          << " per step over the " << steps
          << " steps since it was last\n"
             "       scaled, faster than the time step resolves (more than e^0.5): the time step "
             "is\n"
             "       likely unstable for the perturbation (reduce DT); this multiplier is no "
             "result.\n";
  }
}

void calc_rotation_vectors(PertFields& pert, const MeshData& mesh, const RunState& state,
                           std::ostream& out) {
  out << "     Building vectors for rotational reference frame calculations..." << std::flush;
  const MeshData& m = mesh;
  const RunState& st = state;
  PertFields& pf = pert;
  pf.rotate_u.assign(std::size_t(std::max(m.nglobal_u, 0)), 0.0);
  pf.rotate_v.assign(std::size_t(std::max(m.nglobal_v, 0)), 0.0);
  const std::size_t nodes = std::size_t(m.nelem) * std::size_t(m.nperel);
  for (std::size_t l = 0; l < nodes; ++l) {
    pf.rotate_u[m.global_number_u[l]] = -st.rotate_omega * (m.geom.local_y[l] - st.rotate_y0);
    pf.rotate_v[m.global_number_v[l]] = st.rotate_omega * (m.geom.local_x[l] - st.rotate_x0);
  }
  out << "done!\n";
}

RotatingFrame rotating_frame(const PertFields& pert, const MeshData& mesh, const RunState& state) {
  const RunState& st = state;
  const PertFields& pf = pert;
  if (!(st.freeze_active && st.rotate_active && !st.axisymmetric)) return {};
  if (pf.rotate_u.size() != std::size_t(mesh.nglobal_u) ||
      pf.rotate_v.size() != std::size_t(mesh.nglobal_v) || pf.rotate_u.empty())
    return {};
  return {pf.rotate_u, pf.rotate_v};
}

}  // namespace dorun
