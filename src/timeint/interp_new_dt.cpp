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

void respace(TimeLevels& lv, const char* name, double r, std::ostream& out) {
  bool ok = true;
  for (int k = 1; k <= 3; ++k) {
    if (!lv.g[k]) {
      out << "     ERROR: Field \"" << name << "_g" << k << "\" is not associated...\n";
      ok = false;
    }
  }
  if (!ok) return;
  // Lagrange weights on the nodes -2, -1, 0 (in units of the old step) at s = -r and -2r.
  auto weights = [](double s, double w[3]) {
    w[0] = s * (s + 1.0) / 2.0;
    w[1] = -s * (s + 2.0);
    w[2] = (s + 1.0) * (s + 2.0) / 2.0;
  };
  double a[3], b[3];
  weights(-r, a);
  weights(-2.0 * r, b);
  std::vector<double>& g1 = lv.g1();
  std::vector<double>& g2 = lv.g2();
  const std::vector<double>& g3 = lv.g3();
  for (std::size_t i = 0; i < g3.size(); ++i) {
    const double f1 = g1[i], f2 = g2[i], f3 = g3[i];
    g2[i] = a[0] * f1 + a[1] * f2 + a[2] * f3;
    g1[i] = b[0] * f1 + b[1] * f2 + b[2] * f3;
  }
}

}  // namespace

void interp_fields_to_new_dt(Run& run, double old_dt, double new_dt, std::ostream& out) {
  const double r = new_dt / old_dt;
  respace(run.flow.u, "u", r, out);
  respace(run.flow.v, "v", r, out);
  if (run.mesh.ndimension == 3 || run.state.wvel_active) respace(run.flow.w, "w", r, out);
  if (run.state.scalar_active) respace(run.flow.s, "s", r, out);
}

}  // namespace dorun
