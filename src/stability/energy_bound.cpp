// The Reynolds-Orr bound of the perturbation energy's growth rate about the base flow.
#include "stability/energy_bound.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/run.hpp"
#include "operators/spatial_derivs.hpp"
#include "parser/math_parser.hpp"

namespace dorun {
namespace {

constexpr double kAxisTol = double(1e-11f);

// The largest eigenvalue of the symmetric 3 x 3 matrix (a00 a01 a02; a01 a11 a12; a02 a12
// a22), by the trigonometric solution of its characteristic cubic (Smith, Comm. ACM 4, 1961).
double largest_symmetric_eigenvalue(double a00, double a11, double a22, double a01, double a02,
                                    double a12) {
  const double off = a01 * a01 + a02 * a02 + a12 * a12;
  if (off == 0.0) return std::max({a00, a11, a22});
  const double q = (a00 + a11 + a22) / 3.0;
  const double b00 = a00 - q, b11 = a11 - q, b22 = a22 - q;
  const double p = std::sqrt((b00 * b00 + b11 * b11 + b22 * b22 + 2.0 * off) / 6.0);
  const double det =
      b00 * (b11 * b22 - a12 * a12) - a01 * (a01 * b22 - a12 * a02) + a02 * (a01 * a12 - b11 * a02);
  const double r = std::clamp(det / (2.0 * p * p * p), -1.0, 1.0);
  return q + 2.0 * p * std::cos(std::acos(r) / 3.0);
}

}  // namespace

double perturbation_energy_rate(const Run& run, std::span<const double> v,
                                std::span<const double> w, std::span<const double> s) {
  const MeshData& me = run.mesh;
  const FlowVectors& f = run.flow;
  const RunState& st = run.state;
  if (me.nelem < 1 || !f.dudx_el3 || !f.dvdx_el3 || !f.dudy_el3 || !f.dvdy_el3) return 0.0;
  const bool axi = st.axisymmetric;
  const bool swirl = !w.empty() && f.dwdx_el3 && f.dwdy_el3;
  const bool scalar = !s.empty() && st.scalar_active;
  const double buoyancy =
      scalar && st.bouss_active ? std::fabs(st.bouss_sign * st.bouss_coeff) : 0.0;
  const std::size_t np = std::size_t(me.nperel);
  std::vector<double> sx(scalar ? np : 0), sy(scalar ? np : 0);
  double most = 0.0;
  for (int e = 0; e < me.nelem; ++e) {
    const std::size_t off = std::size_t(e) * np;
    if (scalar)
      grad_real_gathered(run.ops.derivs, e, s, std::span(me.global_number_s).subspan(off, np), sx,
                         sy);
    for (std::size_t i = 0; i < np; ++i) {
      const std::size_t pos = off + i;
      const double ux = (*f.dudx_el3)[pos], uy = (*f.dudy_el3)[pos];
      const double vx = (*f.dvdx_el3)[pos], vy = (*f.dvdy_el3)[pos];
      const double wx = swirl ? (*f.dwdx_el3)[pos] : 0.0, wy = swirl ? (*f.dwdy_el3)[pos] : 0.0;
      // The azimuthal entries of the cylindrical gradient, V / r and W / r, take their
      // limits dV/dr and dW/dr on the axis.
      double v_r = 0.0, w_r = 0.0;
      if (axi) {
        const double r = me.geom.local_y[pos];
        const double vb = v[std::size_t(me.global_number_v[pos])];
        const double wb = swirl ? w[std::size_t(me.global_number_w[pos])] : 0.0;
        v_r = r > kAxisTol ? vb / r : vy;
        w_r = r > kAxisTol ? wb / r : wy;
      }
      // S in the order (x, y or r, z or theta).
      const double s00 = ux, s11 = vy, s22 = v_r;
      const double s01 = 0.5 * (uy + vx), s02 = 0.5 * wx, s12 = 0.5 * (wy - w_r);
      const double div = s00 + s11 + s22;
      // Without swirl and curvature -S has the eigenvalue 0 (the z direction) beside those
      // of its x-y block.
      const double production =
          s02 == 0.0 && s12 == 0.0 && s22 == 0.0
              ? std::max(0.0, -0.5 * (s00 + s11) + std::hypot(0.5 * (s00 - s11), s01))
              : largest_symmetric_eigenvalue(-s00, -s11, -s22, -s01, -s02, -s12);
      const double sigma_u = production + 0.5 * std::fabs(div);
      double rate = sigma_u;
      if (scalar) {
        const double sigma_s = 0.5 * std::fabs(div);
        const double c = buoyancy + std::hypot(sx[i], sy[i]);
        const double half = 0.5 * (sigma_u - sigma_s);
        rate = 0.5 * (sigma_u + sigma_s) + std::sqrt(half * half + 0.25 * c * c);
      }
      // A NaN gradient gives no bound: the growth check then sees the field itself.
      if (!(rate <= most)) most = std::isnan(rate) ? HUGE_VAL : rate;
    }
  }
  return most;
}

double friction_energy_rate(const Run& run) {
  const RunState& st = run.state;
  if (!st.quasi2d_active) return 0.0;
  const std::array<double, 7> vals = {st.t, 0.0, 0.0, 0.0, 0.0, st.rkv, 0.0};
  EvalError err = EvalError::ok;
  const double c = s_evaluatefn_real(run.functions, st.quasi2d_fn, vals, err);
  return std::isfinite(c) ? std::max(0.0, -c) : HUGE_VAL;
}

}  // namespace dorun
