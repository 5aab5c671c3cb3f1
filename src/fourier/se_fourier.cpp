// SPDX-License-Identifier: GPL-2.0-or-later
// SE/Fourier set-up: the transforms and mode storage of `fourier`, the starting modes of
// `init` and the noise of `rand`.
#include "fourier/se_fourier.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <random>

#include "config/config_data.hpp"
#include "config/ti_vect.hpp"
#include "core/run_state.hpp"
#include "core/thread_failure.hpp"
#include "core/thread_sharing.hpp"
#include "fourier/sef_womersley.hpp"
#include "mesh/mesh_data.hpp"
#include "parser/math_parser.hpp"
#include "timeint/level_history.hpp"
#include "timeint/user_fn_check.hpp"

namespace dorun {

void ModeArray::create(int n_, int m_) {
  // The storage first: an allocation that fails leaves the array as it was.
  a.assign(std::size_t(std::max(n_, 0)) * std::size_t(std::max(m_, 0)), Complex(0.0, 0.0));
  n = std::max(n_, 0);
  m = std::max(m_, 0);
  present = true;
}

std::vector<double> sef_mean_mode(const ModeArray& f) {
  std::vector<double> mean(std::size_t(f.n), 0.0);
  if (f.m > 0)
    for (int j = 0; j < f.n; ++j) mean[j] = f.col(0)[j].real();
  return mean;
}

double sef_value_at(const ModeArray& f, int j, std::span<const double> kappa, double z) {
  if (f.m < 1) return 0.0;
  double value = f.col(0)[j].real();
  const int nm = std::min(f.m, int(kappa.size()));
  for (int k = 1; k < nm; ++k) {
    const Complex c = f.col(k)[j];
    const double theta = kappa[std::size_t(k)] * z;
    value += 2.0 * (c.real() * std::cos(theta) - c.imag() * std::sin(theta));
  }
  return value;
}

void ModeArray::release() {
  a = {};
  n = m = 0;
  present = false;
}

void ModeLevels::rotate() {
  ModeArray oldest = std::move(g[0]);
  g[0] = std::move(g[1]);
  g[1] = std::move(g[2]);
  g[2] = std::move(g[3]);
  g[3] = std::move(oldest);
}

std::int64_t sef_nplanes_adv(int nfourier_planes, bool two_thirds) {
  const std::int64_t k = nfourier_planes / 2;
  return two_thirds ? 3 * k + 1 : std::int64_t(nfourier_planes) + 2;
}

double sef_storage_bytes(const MeshData& m, bool with_scalar, int nfourier_planes,
                         std::int64_t planes) {
  const double fields =
      double(m.nglobal_u) + m.nglobal_v + m.nglobal_w + (with_scalar ? double(m.nglobal_s) : 0.0);
  const double nm = double(nfourier_planes / 2 + 1);
  return nm * 16.0 * (4.0 * fields + double(m.nglobal_p)) + double(planes) * 8.0 * 3.0 * fields;
}

bool sef_init_dft_descriptor(SeFourier& sef, const MeshData& m, const RunState& st) {
  const int l = sef.nplanes_adv;
  bool ok = sef.fft.u.make(m.nglobal_u, l) && sef.fft.v.make(m.nglobal_v, l) &&
            sef.fft.w.make(m.nglobal_w, l) && sef.fft.x.make(m.nglobal_x, l) &&
            sef.fft.line.make(l);
  if (st.scalar_active) ok = ok && sef.fft.s.make(m.nglobal_s, l);
  return ok;
}

namespace {

// Creates a kept level where it is missing, carrying a present 2D vector into mode 0 (the
// caller releases it once every level is made); a kept level with another mode count than
// now stored is widened or cut to it, the modes both counts hold kept: every level of a
// field must hold the same modes, the steps combine them column by column.
void create_or_keep(ModeArray& a, int n, int nm, const std::optional<std::vector<double>>* v2d) {
  if (!a.present) {
    a.create(n, nm);
    if (v2d && v2d->has_value()) {
      const std::vector<double>& v = **v2d;
      for (int j = 0; j < n && std::size_t(j) < v.size(); ++j) a.col(0)[j] = Complex(v[j], 0.0);
    }
  } else if (a.m != nm) {
    ModeArray resized;
    resized.create(a.n, nm);
    const std::size_t kept = std::size_t(a.n) * std::size_t(std::min(a.m, nm));
    std::copy(a.a.begin(), a.a.begin() + std::ptrdiff_t(kept), resized.a.begin());
    a = std::move(resized);
  }
}

}  // namespace

void sef_init_fourier_computation(SeFourier& sef, FlowVectors& fv, const MeshData& m,
                                  const RunState& st, bool keep_flat) {
  const int nm = sef.nmodes(st.nfourier_planes);
  const bool with_s = st.scalar_active;
  struct Row {
    ModeLevels* lev;
    TimeLevels* flat;
    int n;
  };
  std::vector<Row> rows = {
      {&sef.u, &fv.u, m.nglobal_u}, {&sef.v, &fv.v, m.nglobal_v}, {&sef.w, &fv.w, m.nglobal_w}};
  if (with_s) rows.push_back({&sef.s, &fv.s, m.nglobal_s});
  // Each array on a thread of the team of its own: their zeros are the first writes to
  // their pages, which are many at many planes.
  struct Made {
    ModeArray* a;
    int n;
    const std::optional<std::vector<double>>* v2d;  // none: created afresh
  };
  std::vector<Made> made;
  for (const Row& r : rows) made.push_back({&r.lev->g[0], r.n, nullptr});
  for (const Row& r : rows)
    for (int lev = 3; lev >= 1; --lev) made.push_back({&r.lev->g[lev], r.n, &r.flat->g[lev]});
  made.push_back({&sef.pf, m.nglobal_p, &fv.p_g});
  ThreadFailure failure;
  for_static_blocks(made.size(), true, [&](std::size_t i) {
    failure.run([&] {
      if (made[i].v2d == nullptr)
        made[i].a->create(made[i].n, nm);
      else
        create_or_keep(*made[i].a, made[i].n, nm, made[i].v2d);
    });
  });
  failure.rethrow();
  // Only now that every level holds its modes: an allocation that failed on the way has
  // left the two-dimensional field where it was.
  const int l = sef.nplanes_adv;
  sef.z_coords.assign(std::size_t(l) + 1, 0.0);
  for (int i = 0; i <= l; ++i) sef.z_coords[i] = (sef.span * double(i - 1)) / double(l);
  if (keep_flat) return;
  for (const Row& r : rows)
    for (int lev = 3; lev >= 1; --lev) r.flat->g[lev].reset();
  fv.p_g.reset();
  if (with_s)
    for (int lev = 3; lev >= 1; --lev) fv.s.g[lev].reset();
}

namespace {

// The modes of the values `value` gives on the planes at (t, x, y); false as soon as it
// gives none.
template <typename Value>
bool sample_planes(const SeFourier& sef, const RunState& st, double t, double x, double y,
                   std::span<double> plane_values, std::span<Complex> coefs, std::span<Complex> out,
                   const Value& value) {
  const int l = sef.nplanes_adv;
  for (int p = 0; p < l; ++p) {
    const double vars[7] = {t, x, y, sef.z_coords[std::size_t(p) + 1], 0.0, st.rkv, 0.0};
    const std::optional<double> v = value(std::span<const double>(vars));
    if (!v) return false;
    plane_values[p] = *v;
  }
  sef.fft.line.forward(plane_values.data(), coefs.data());
  std::copy_n(coefs.begin(), out.size(), out.begin());
  return true;
}

}  // namespace

void sef_sample_modes(const SeFourier& sef, const FunctionStore& functions, const RunState& st,
                      int handle, double t, double x, double y, std::span<double> plane_values,
                      std::span<Complex> coefs, std::span<Complex> out, const FnRole& role) {
  sample_planes(sef, st, t, x, y, plane_values, coefs, out,
                [&](std::span<const double> vars) -> std::optional<double> {
                  return usable_fn_value(functions, handle, vars, role, true);
                });
}

bool sef_command_modes(const SeFourier& sef, const FunctionStore& functions, const RunState& st,
                       int handle, double t, double x, double y, std::span<Complex> out,
                       const FnRole& role, std::string_view consequence, std::ostream& os) {
  std::vector<double> planes(std::size_t(sef.nplanes_adv));
  std::vector<Complex> coefs(std::size_t(sef.nplanes_adv / 2 + 1));
  if (functions.find(handle) == nullptr) {
    std::fill(out.begin(), out.end(), Complex(0.0, 0.0));  // no function given: the value 0
    return true;
  }
  return sample_planes(sef, st, t, x, y, planes, coefs, out, [&](std::span<const double> vars) {
    return command_fn_value(functions, handle, vars, role, consequence, os);
  });
}

namespace {

// What the initial and Dirichlet steps need of one field.
struct SefField {
  BcField field;
  const VarNumbering* num;
  const std::vector<int>* to_x;  // unknown -> geometry node
  ModeLevels* lev;               // null for the pressure
};

struct Sampler {
  const RunState& state;
  const Geometry& geo;
  const FunctionStore& functions;
  const SeFourier& sef;
  std::vector<double> planes;
  std::vector<Complex> coefs, modes;
  Sampler(const RunState& st, const MeshData& mesh, const FunctionStore& fns, const SeFourier& sf,
          int nm)
      : state(st),
        geo(mesh.geom),
        functions(fns),
        sef(sf),
        planes(std::size_t(sf.nplanes_adv)),
        coefs(std::size_t(sf.nplanes_adv / 2 + 1)),
        modes(std::size_t(nm)) {}
  // Samples into row n of array a (modes 0..M-1).
  void into(ModeArray& a, int n, int handle, double t, int g, const FnRole& role) {
    sef_sample_modes(sef, functions, state, handle, t, geo.global_x[g], geo.global_y[g], planes,
                     coefs, modes, role);
    for (std::size_t k = 0; k < modes.size(); ++k) a.col(int(k))[n] = modes[k];
  }
};

void initial_modes_from_functions(const RunState& state, const MeshData& mesh,
                                  const ConfigData& cfg, SeFourier& sef, Sampler& smp) {
  const IndxMaps& ix = mesh.var_bmaps.indx;
  const double t = state.t, dt = state.dt;
  const double times[3] = {t, t - dt, t - (dt + dt)};  // G3, G2, G1
  for (int g = 0; g < mesh.nglobal_x; ++g) {
    for (int lev = 0; lev < 3; ++lev) {
      smp.into(sef.u.g[3 - lev], ix.indx_x_to_u[g], cfg.init_fn_u, times[lev], g,
               {"initial u-velocity"});
      smp.into(sef.v.g[3 - lev], ix.indx_x_to_v[g], cfg.init_fn_v, times[lev], g,
               {"initial v-velocity"});
      smp.into(sef.w.g[3 - lev], ix.indx_x_to_w[g], cfg.init_fn_w, times[lev], g,
               {"initial w-velocity"});
    }
    smp.into(sef.pf, ix.indx_x_to_p[g], cfg.init_fn_p, t, g, {"initial pressure"});
    if (state.scalar_active)
      for (int lev = 0; lev < 3; ++lev)
        smp.into(sef.s.g[3 - lev], ix.indx_x_to_s[g], cfg.init_fn_s, times[lev], g,
                 {"initial scalar"});
  }
}

// The initial modes of one field: its function, the levels it fills and their times, and
// per geometry node whether it writes its row (several nodes of a periodic boundary share
// one: the last of them, as in the serial pass).
struct InitialField {
  int handle;
  const std::vector<int>* x_to;
  std::vector<std::pair<ModeArray*, double>> levels;
  std::vector<char> writes;
};

std::vector<char> last_writers(const std::vector<int>& x_to, int nrows) {
  std::vector<int> last(std::size_t(std::max(nrows, 0)), -1);
  for (std::size_t g = 0; g < x_to.size(); ++g) last[std::size_t(x_to[g])] = int(g);
  std::vector<char> writes(x_to.size(), 0);
  for (const int g : last)
    if (g >= 0) writes[std::size_t(g)] = 1;
  return writes;
}

// The same modes as initial_modes_from_functions, node by node on the team: every node
// fills its own rows. A function that does not vary with t gives every level the modes
// of the first, one that does not vary with z gives every plane its value at the first:
// each is evaluated once and copied, the bits of evaluating it again. False, with the
// modes incomplete, when some value cannot be used: the serial pass then finds the
// first such value in its order and reports it.
bool initial_modes_on_team(const RunState& state, const MeshData& mesh, const Problem& problem,
                           SeFourier& sef, int nm) {
  const ConfigData& cfg = problem.cfg;
  const FunctionStore& functions = problem.functions;
  const IndxMaps& ix = mesh.var_bmaps.indx;
  const double t = state.t, dt = state.dt;
  const double times[3] = {t, t - dt, t - (dt + dt)};  // G3, G2, G1
  std::vector<InitialField> fields;
  const auto add = [&](int handle, const std::vector<int>& x_to, ModeLevels* lev) {
    InitialField f{handle, &x_to, {}, last_writers(x_to, lev->g[3].n)};
    for (int l = 0; l < 3; ++l) f.levels.emplace_back(&lev->g[3 - l], times[l]);
    fields.push_back(std::move(f));
  };
  add(cfg.init_fn_u, ix.indx_x_to_u, &sef.u);
  add(cfg.init_fn_v, ix.indx_x_to_v, &sef.v);
  add(cfg.init_fn_w, ix.indx_x_to_w, &sef.w);
  fields.push_back(
      {cfg.init_fn_p, &ix.indx_x_to_p, {{&sef.pf, t}}, last_writers(ix.indx_x_to_p, sef.pf.n)});
  if (state.scalar_active) add(cfg.init_fn_s, ix.indx_x_to_s, &sef.s);
  const int l = sef.nplanes_adv;
  const Geometry& geo = mesh.geom;
  std::atomic<bool> failed{false};
  // Storage a thread cannot take (its buffers, the evaluator's) fails the region, not the
  // program: init then stops on the memory.
  ThreadFailure failure;
  run_region([&] {
    std::vector<double> planes, vars;
    std::vector<Complex> coefs;
    failure.run([&] {
      planes.resize(static_cast<std::size_t>(l));
      vars.resize(7 * static_cast<std::size_t>(l));
      coefs.resize(static_cast<std::size_t>(l / 2 + 1));
    });
    for (int g : thread_block(mesh.nglobal_x)) {
      if (failed.load(std::memory_order_relaxed)) continue;
      failure.run([&] {
        for (const InitialField& f : fields) {
          const bool writes = f.writes[std::size_t(g)] != 0;
          const CachedFunc* fn = functions.find(f.handle);
          const bool with_t = fn != nullptr && s_may_vary_with(*fn, 0);
          const bool with_z = fn != nullptr && s_may_vary_with(*fn, 3);
          const int n = (*f.x_to)[g];
          for (std::size_t lv = 0; lv < f.levels.size(); ++lv) {
            ModeArray& a = *f.levels[lv].first;
            if (lv > 0 && !with_t) {
              if (!writes) break;
              const ModeArray& first = *f.levels[0].first;
              for (int k = 0; k < nm; ++k) a.col(k)[n] = first.col(k)[n];
              continue;
            }
            const int points = with_z ? l : 1;
            for (int p = 0; p < points; ++p) {
              const double v[7] = {f.levels[lv].second,
                                   geo.global_x[g],
                                   geo.global_y[g],
                                   sef.z_coords[std::size_t(p) + 1],
                                   0.0,
                                   state.rkv,
                                   0.0};
              for (int j = 0; j < 7; ++j) vars[std::size_t(j) * points + p] = v[j];
            }
            EvalError err = EvalError::ok;
            if (fn != nullptr)
              s_evaluate_array(*fn, {vars.data(), std::size_t(points), 1},
                               std::span<double>(planes).first(std::size_t(points)), err);
            else
              std::fill(planes.begin(), planes.end(), 0.0);
            bool usable = err == EvalError::ok;
            for (int p = 0; p < points; ++p) usable = usable && std::isfinite(planes[p]);
            if (!usable) {
              failed.store(true, std::memory_order_relaxed);
              break;
            }
            // Every node's values are checked as in the serial pass; only the row's last node
            // writes it.
            if (!writes) continue;
            std::fill(planes.begin() + points, planes.end(), planes[0]);
            sef.fft.line.forward(planes.data(), coefs.data());
            for (int k = 0; k < nm; ++k) a.col(k)[n] = coefs[std::size_t(k)];
          }
        }
      });
    }
  });
  failure.rethrow();
  return !failed.load();
}

int dirichlet_num(const SefField& f, int n) {
  return f.num->dirichlet.global_dirichlet_boundary_types[n - f.num->nhomog];
}

void copy_row(ModeArray& to, const ModeArray& from, int n) {
  for (int k = 0; k < std::min(to.m, from.m); ++k) to.col(k)[n] = from.col(k)[n];
}

void static_dirichlet(const RunState& state, const ConfigData& cfg, SeFourier& sef, Sampler& smp,
                      const SefField& f) {
  ModeArray& target = f.lev ? f.lev->g[3] : sef.pf;
  for (int n : f.num->dirichlet.static_dirichlet_indices) {
    const int b = dirichlet_num(f, n);
    smp.into(target, n, cfg.usr_def_num(f.field, b), state.t, (*f.to_x)[n],
             {bc_field_name(f.field), b});
  }
}

void copy_static_rows(const SefField& f) {
  for (int lev = 2; lev >= 1; --lev)
    for (int n : f.num->dirichlet.static_dirichlet_indices) copy_row(f.lev->g[lev], f.lev->g[3], n);
}

void transient_dirichlet(const RunState& state, const ConfigData& cfg, SeFourier& sef, Sampler& smp,
                         const SefField& f) {
  const double t = state.t, dt = state.dt;
  const double times[3] = {t, t - dt, (t - dt) - dt};
  for (int n : f.num->dirichlet.transient_dirichlet_indices) {
    const int b = dirichlet_num(f, n), h = cfg.usr_def_num(f.field, b), g = (*f.to_x)[n];
    const FnRole role{bc_field_name(f.field), b};
    if (!f.lev) {
      smp.into(sef.pf, n, h, t, g, role);
      continue;
    }
    for (int lev = 0; lev < 3; ++lev) smp.into(f.lev->g[3 - lev], n, h, times[lev], g, role);
  }
}

// The Dirichlet modes of every field: static values on all three levels, time-dependent
// ones at each level's time (t, t - dt, t - 2 dt), the inflow profile's.
void initial_dirichlet_modes(const RunState& state, const MeshData& mesh, const Problem& problem,
                             WomersleyData& womersley, SeFourier& sef, Sampler& smp) {
  const bool with_s = state.scalar_active;
  const VarBmaps& vb = mesh.var_bmaps;
  const IndxMaps& ix = vb.indx;
  const SefField p{BcField::p, &vb.p, &ix.indx_p_to_x, nullptr};
  const SefField vel[3] = {{BcField::u, &vb.u, &ix.indx_u_to_x, &sef.u},
                           {BcField::v, &vb.v, &ix.indx_v_to_x, &sef.v},
                           {BcField::w, &vb.w, &ix.indx_w_to_x, &sef.w}};
  static_dirichlet(state, problem.cfg, sef, smp, p);
  for (const SefField& f : vel) static_dirichlet(state, problem.cfg, sef, smp, f);
  for (const SefField& f : vel) copy_static_rows(f);
  const SefField s{BcField::s, &vb.s, &ix.indx_s_to_x, &sef.s};
  if (with_s) {
    static_dirichlet(state, problem.cfg, sef, smp, s);
    copy_static_rows(s);
  }
  transient_dirichlet(state, problem.cfg, sef, smp, p);
  for (const SefField& f : vel) transient_dirichlet(state, problem.cfg, sef, smp, f);
  if (with_s) transient_dirichlet(state, problem.cfg, sef, smp, s);
  womersley_start_modes(womersley, mesh, state, sef.u);
}

}  // namespace

void initialize_flow_vectors_fourier3d(const RunState& state, const MeshData& mesh,
                                       const Problem& problem, WomersleyData& womersley,
                                       SeFourier& sef) {
  const ConfigData& cfg = problem.cfg;
  const bool with_s = state.scalar_active;
  Sampler smp(state, mesh, problem.functions, sef, sef.nmodes(state.nfourier_planes));
  if (!state.vel_loaded) {
    if (cfg.init_field_given) {
      if (!initial_modes_on_team(state, mesh, problem, sef, sef.nmodes(state.nfourier_planes)))
        initial_modes_from_functions(state, mesh, problem.cfg, sef, smp);
    } else {
      for (ModeLevels* l : {&sef.u, &sef.v, &sef.w})
        for (int lev = 3; lev >= 1; --lev) std::fill(l->g[lev].a.begin(), l->g[lev].a.end(), 0.0);
      std::fill(sef.pf.a.begin(), sef.pf.a.end(), 0.0);
      if (with_s)
        for (int lev = 3; lev >= 1; --lev)
          std::fill(sef.s.g[lev].a.begin(), sef.s.g[lev].a.end(), 0.0);
    }
  }
  for (ModeLevels* l : {&sef.u, &sef.v, &sef.w}) std::fill(l->g[0].a.begin(), l->g[0].a.end(), 0.0);
  if (with_s) std::fill(sef.s.g[0].a.begin(), sef.s.g[0].a.end(), 0.0);
  initial_dirichlet_modes(state, mesh, problem, womersley, sef, smp);
}

void impose_initial_dirichlet_modes(const RunState& state, const MeshData& mesh,
                                    const Problem& problem, WomersleyData& womersley,
                                    SeFourier& sef) {
  Sampler smp(state, mesh, problem.functions, sef, sef.nmodes(state.nfourier_planes));
  initial_dirichlet_modes(state, mesh, problem, womersley, sef, smp);
}

void count_mode_levels(RunState& state, const MeshData& mesh, const SeFourier& sef) {
  const auto differences = [](const ModeLevels& lv, const VarNumbering& num) {
    LevelDifferences d;
    if (!lv.exists()) return d;
    for (int k = 0; k < lv.g[3].m; ++k)
      d |= level_differences<Complex>(lv.g[3].column(k), lv.g[2].column(k), lv.g[1].column(k), num);
    return d;
  };
  RunState& st = state;
  const VarBmaps& vb = mesh.var_bmaps;
  LevelDifferences vel, s;
  (vel |= differences(sef.u, vb.u)) |= differences(sef.v, vb.v);
  vel |= differences(sef.w, vb.w);
  if (st.scalar_active) s = differences(sef.s, vb.s);
  st.vel_levels_held = vel.held();
  st.s_levels_held = s.held();
}

void sef_rand(SeFourier& sef, const MeshData& mesh, RunState& st, double level, int chosen_mode) {
  std::mt19937_64 engine(
      std::uint64_t(std::chrono::system_clock::now().time_since_epoch().count()));
  auto uniform = [&engine] { return double(engine() >> 11) * 0x1p-53; };
  const VarBmaps& vb = mesh.var_bmaps;
  const int h = st.nfourier_planes / 2;
  struct Target {
    ModeArray* a;
    const VarNumbering* num;
  };
  std::vector<Target> targets = {{&sef.u.g[3], &vb.u}, {&sef.v.g[3], &vb.v}, {&sef.w.g[3], &vb.w}};
  std::vector<std::vector<double>> re(3), im(3);
  for (int k = 0; k <= h; ++k) {
    if (chosen_mode >= 0 && chosen_mode != k) continue;
    const double lev = chosen_mode >= 0 ? level : (level * double(h - k)) / double(h);
    auto draw = [&](std::vector<double>& r, int n) {
      r.resize(std::size_t(n));
      for (double& x : r) x = (lev + lev) * (uniform() - 0.5);
    };
    auto add = [&](const Target& tg, const std::vector<double>& r, const std::vector<double>& i) {
      Complex* c = tg.a->col(k);
      auto put = [&](int n) { c[n] += Complex(r[n], k == 0 ? 0.0 : i[n]); };
      for (int n = 0; n < tg.num->nhomog; ++n) put(n);
      for (int n = tg.num->nbndry; n < tg.a->n; ++n) put(n);
    };
    for (int f = 0; f < 3; ++f) draw(re[f], targets[f].a->n);
    if (k > 0)
      for (int f = 0; f < 3; ++f) draw(im[f], targets[f].a->n);
    for (int f = 0; f < 3; ++f) add(targets[f], re[f], im[f]);
    if (st.scalar_active && sef.s.exists()) {
      std::vector<double> sr, si;
      draw(sr, sef.s.g[3].n);
      if (k > 0) draw(si, sef.s.g[3].n);
      add({&sef.s.g[3], &vb.s}, sr, si);
    }
  }
  // The disturbed newest level has no history: the steps from it raise their order anew.
  st.vel_levels_held = 1;
  if (st.scalar_active) st.s_levels_held = 1;
}

}  // namespace dorun
