// Re-spacing of stored time levels: quadratic Lagrange interpolation in time through the
// three newest levels, so that a multistep scheme restarts at a new time step with the
// accuracy of its second-order start.
#include "timeint/interp_new_dt.hpp"

#include <cstddef>
#include <ostream>
#include <string>

#include "core/run.hpp"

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

void report_missing(const std::string& name, int level, std::ostream& out) {
  out << "     ERROR: Field \"" << name << "_g" << level << "\" is not associated...\n";
}

void respace(TimeLevels& lv, const char* name, const Respacing& c, std::ostream& out) {
  bool ok = true;
  for (int k = 1; k <= 3; ++k) {
    if (!lv.g[k]) {
      report_missing(name, k, out);
      ok = false;
    }
  }
  if (!ok) return;
  respace_values(c, lv.g1().data(), lv.g2().data(), lv.g3().data(), lv.g3().size());
}

// Mode k of the three newest mode levels of one field of an SE/Fourier run.
void respace_mode(ModeLevels& lv, const char* name, int k, const Respacing& c, std::ostream& out) {
  bool ok = true;
  for (int l = 1; l <= 3; ++l) {
    const ModeArray& a = lv.g[l];
    if (!a.present || a.m <= k || a.n != lv.g[3].n) {
      report_missing(name, l, out);
      ok = false;
    }
  }
  if (!ok) return;
  respace_values(c, lv.g[1].col(k), lv.g[2].col(k), lv.g[3].col(k), std::size_t(lv.g[3].n));
}

}  // namespace

void interp_fields_to_new_dt(Run& run, double old_dt, double new_dt, std::ostream& out) {
  const Respacing c = respacing(new_dt / old_dt);
  if (run.state.isfourier3d) {
    // The mode levels are the run's fields; its planar level vectors hold nothing.
    SeFourier& s = run.sef;
    const int nm = s.nmodes(run.state.nfourier_planes);
    for (int k = 0; k < nm; ++k) {
      respace_mode(s.u, "uf", k, c, out);
      respace_mode(s.v, "vf", k, c, out);
      respace_mode(s.w, "wf", k, c, out);
      // The scalar's modes step by the same multistep scheme: left at the old spacing its
      // first steps at the new step would lose their order.
      if (run.state.scalar_active) respace_mode(s.s, "sf", k, c, out);
    }
    return;
  }
  respace(run.flow.u, "u", c, out);
  respace(run.flow.v, "v", c, out);
  if (run.mesh.ndimension == 3 || run.state.wvel_active) respace(run.flow.w, "w", c, out);
  if (run.state.scalar_active) respace(run.flow.s, "s", c, out);
}

}  // namespace dorun
