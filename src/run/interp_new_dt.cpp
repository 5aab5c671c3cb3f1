// SPDX-License-Identifier: GPL-2.0-or-later
// Re-spacing of stored time levels: quadratic Lagrange interpolation in time through the
// three newest levels, so that a multistep scheme restarts at a new time step with the
// accuracy of its second-order start.
//
// Every level family is checked before any is changed, so that the reports of missing
// levels come together ahead of the one empty line; a family that is missing or holds
// fewer values than its field's unknowns is reported and left alone, never half re-spaced.
#include "run/interp_new_dt.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "run/run.hpp"
#include "timeint/level_history.hpp"

namespace dorun {
namespace {

// Weights of the three newest levels (on the nodes -2, -1, 0 in units of the old step)
// for the new _G2 (at -r) and the new _G1 (at -2r), r = new_dt / old_dt.
struct Respacing {
  double g2[3], g1[3];
};

Respacing respacing(double r) {
  auto weights = [](double s, double w[3]) {
    w[0] = s * (s + 1.0) / 2.0;
    w[1] = -s * (s + 2.0);
    w[2] = (s + 1.0) * (s + 2.0) / 2.0;
  };
  Respacing c;
  weights(-r, c.g2);
  weights(-2.0 * r, c.g1);
  return c;
}

// Both new levels from copies of the old ones, so that the new _G1 does not enter the new
// _G2. T is double or a complex mode value (its parts are weighted alike and never mix).
template <class T>
void respace_values(const Respacing& c, T* g1, T* g2, const T* g3, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const T f1 = g1[i], f2 = g2[i], f3 = g3[i];
    g2[i] = c.g2[0] * f1 + c.g2[1] * f2 + c.g2[2] * f3;
    g1[i] = c.g1[0] * f1 + c.g1[1] * f2 + c.g1[2] * f3;
  }
}

// The families of one call, gathered while they are checked and re-spaced after the
// checks have all reported.
class Plan {
 public:
  Plan(const Respacing& c, std::ostream& out) : c_(c), out_(out) {}

  // The three newest levels of a base-flow field: present, and all of one length.
  void base(TimeLevels& lv, const char* name) {
    const bool ok = present(name, [&](int l) {
      return lv.g[l].has_value() && lv.g[3].has_value() && lv.g[l]->size() == lv.g[3]->size();
    });
    if (ok)
      later([this, &lv] {
        respace_values(c_, lv.g1().data(), lv.g2().data(), lv.g3().data(), lv.g3().size());
      });
  }

  // Mode k (0-based) of an SE/Fourier field, n unknowns per mode.
  void mode(ModeLevels& lv, const char* name, int k) {
    const bool ok = present(name, [&](int l) {
      const ModeArray& a = lv.g[l];
      return a.present && a.m > k && a.n == lv.g[3].n;
    });
    if (ok)
      later([this, &lv, k] {
        respace_values(c_, lv.g[1].col(k), lv.g[2].col(k), lv.g[3].col(k), std::size_t(lv.g[3].n));
      });
  }

  // Column of perturbation field k (1-based) of one component, n rows of its numbering. A
  // second-set array built while swirl was off has no rows: it counts as missing.
  void pert(PertLevels& lv, const char* name, int k, int n) {
    const std::size_t rows = std::size_t(std::max(n, 0));
    const bool ok = present(name, [&](int l) {
      const PertArray& a = lv.g[l];
      return a.rows >= n && a.ncols >= k &&
             a.a.size() >= std::size_t(a.rows) * std::size_t(a.ncols);
    });
    if (ok)
      later([this, &lv, k, rows] {
        respace_values(c_, lv.g[1].col(k).data(), lv.g[2].col(k).data(), lv.g[3].col(k).data(),
                       rows);
      });
  }

  void run_all() {
    for (const auto& job : jobs_) job();
  }

 private:
  // Reports each of _G1 .. _G3 that fails the test; true when none does.
  template <class Test>
  bool present(const char* name, Test ok) {
    bool all = true;
    for (int l = 1; l <= 3; ++l) {
      if (ok(l)) continue;
      out_ << "     ERROR: Field \"" << name << "_g" << l << "\" is not associated...\n";
      all = false;
    }
    return all;
  }
  void later(std::function<void()> job) { jobs_.push_back(std::move(job)); }

  const Respacing& c_;
  std::ostream& out_;
  std::vector<std::function<void()>> jobs_;
};

// The families of a planar or three-dimensional run, in the order they are reported.
void plan_planar(Run& run, Plan& plan) {
  const RunState& st = run.state;
  const MeshData& m = run.mesh;
  const bool w = m.ndimension == 3 || st.wvel_active;
  plan.base(run.flow.u, "u");
  plan.base(run.flow.v, "v");
  if (w) plan.base(run.flow.w, "w");
  if (st.scalar_active) plan.base(run.flow.s, "s");
  // Every perturbation field, converged or not, steps on from its levels.
  PertFields& pf = run.pert;
  for (int k = 1; k <= pf.nfields(); ++k) {
    plan.pert(pf.up, "up", k, m.nglobal_u);
    plan.pert(pf.vp, "vp", k, m.nglobal_v);
    plan.pert(pf.wp_imag, "wp_imag", k, m.nglobal_w);
    if (st.wvel_active) {
      plan.pert(pf.up_imag, "up_imag", k, m.nglobal_u);
      plan.pert(pf.vp_imag, "vp_imag", k, m.nglobal_v);
      plan.pert(pf.wp, "wp", k, m.nglobal_w);
    }
    if (st.scalar_active) {
      plan.pert(pf.sp, "sp", k, m.nglobal_s);
      if (st.wvel_active) plan.pert(pf.sp_imag, "sp_imag", k, m.nglobal_s);
    }
  }
}

// An SE/Fourier run: its mode levels are its fields; the planar level vectors hold nothing.
void plan_modes(Run& run, Plan& plan) {
  SeFourier& s = run.sef;
  const int nm = s.nmodes(run.state.nfourier_planes);
  for (int k = 0; k < nm; ++k) {
    plan.mode(s.u, "uf", k);
    plan.mode(s.v, "vf", k);
    plan.mode(s.w, "wf", k);
    // The scalar's modes step by the same multistep scheme: left at the old spacing its
    // first steps at the new step would lose their order.
    if (run.state.scalar_active) plan.mode(s.s, "sf", k);
  }
}

}  // namespace

void interp_fields_to_new_dt(Run& run, double old_dt, double new_dt, std::ostream& out) {
  // Levels a zero (or unusable) step apart hold no slope to re-space by: the ratio would
  // turn every level into NaN.
  if (!(std::isfinite(old_dt) && old_dt > 0.0 && std::isfinite(new_dt))) {
    out << "     The previous time step is not a positive number: the stored time levels are "
           "left as they are.\n\n";
    return;
  }
  const Respacing c = respacing(new_dt / old_dt);
  Plan plan(c, out);
  if (run.state.isfourier3d) {
    plan_modes(run, plan);
  } else {
    plan_planar(run, plan);
  }
  out << '\n';
  plan.run_all();
  levels_after_respacing(run.state, run.pert);
}

}  // namespace dorun
