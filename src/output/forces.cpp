// Boundary forces and moments in two dimensions.
//
// The traction that the fluid exerts on a wall with outward (out of the fluid) normal n
// is p n - tau . n, tau = mu (grad u + grad u^T) the viscous stress of an incompressible
// Newtonian fluid (Batchelor, An Introduction to Fluid Dynamics, 1967, sec. 3.3). Each
// side integral is a Gauss-Lobatto-Legendre sum over the side's nodes with the stored
// boundary normals, which carry the side's length element, so the sum over k of
// w_k f_k n_k is the line integral of f n. Derivatives are the element's own, taken
// only for elements that have a selected side.
#include "output/forces.hpp"

#include <array>
#include <ostream>
#include <vector>

#include "core/run.hpp"
#include "output/result_table.hpp"

namespace dorun {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Velocity derivatives and total pressure of one element, gathered and evaluated for
// the elements that carry a selected side; buffers reused from element to element.
class ElementStress {
 public:
  explicit ElementStress(const Run& run)
      : run_(run),
        n_(run.mesh.nperel),
        u_(n_),
        v_(n_),
        dudx_(n_),
        dudy_(n_),
        dvdx_(n_),
        dvdy_(n_),
        p_(n_) {}

  // Evaluates element e; afterwards the accessors below hold its node values.
  void evaluate(int e) {
    const MeshData& m = run_.mesh;
    const std::vector<double>& ug = *run_.flow.u.g[3];
    const std::vector<double>& vg = *run_.flow.v.g[3];
    const std::vector<double>& pg = *run_.flow.p_g;
    const std::size_t base = std::size_t(e) * n_;
    for (int k = 0; k < n_; ++k) {
      u_[k] = ug[m.global_number_u[base + k]];
      v_[k] = vg[m.global_number_v[base + k]];
    }
    const SpatialDerivs& sd = run_.ops.derivs;
    ddx_real(sd, e, u_, dudx_);
    ddy_real(sd, e, u_, dudy_);
    ddx_real(sd, e, v_, dvdx_);
    ddy_real(sd, e, v_, dvdy_);
    // The imposed gradient forces the momentum equations uniformly, so the stored
    // pressure excludes it; the wall feels the total pressure.
    const double gx = run_.state.pgrad_x, gy = run_.state.pgrad_y;
    for (int k = 0; k < n_; ++k) {
      const int g = m.global_number[base + k];
      p_[k] = pg[m.global_number_p[base + k]] - m.geom.global_x[g] * gx - m.geom.global_y[g] * gy;
    }
    eta_ = 1.0 / run_.state.rkv;
  }

  double tau_xx(int k) const { return eta_ * 2 * dudx_[k]; }
  double tau_yy(int k) const { return eta_ * 2 * dvdy_[k]; }
  double tau_xy(int k) const { return eta_ * (dudy_[k] + dvdx_[k]); }
  double p(int k) const { return p_[k]; }

 private:
  const Run& run_;
  int n_;
  std::vector<double> u_, v_, dudx_, dudy_, dvdx_, dvdy_, p_;
  double eta_ = 0.0;
};

// Calls side(e, s) for every side s carrying boundary number bndry, elements in order and
// sides in order within an element, with es evaluated once for each element that has
// such a side (and for no other).
template <class SideFn>
void for_each_selected_side(const MeshData& m, int bndry, ElementStress& es, SideFn side) {
  for (int e = 0; e < m.nelem; ++e) {
    const std::array<int, 6>& b = m.msh_elems[e].bndry;
    if (b[0] != bndry && b[1] != bndry && b[2] != bndry && b[3] != bndry) continue;
    es.evaluate(e);
    for (int s = 0; s < 4; ++s)
      if (b[s] == bndry) side(e, s);
  }
}

}  // namespace

BoundaryForces boundary_forces_2d(const Run& run, int bndry) {
  const MeshData& m = run.mesh;
  const BoundaryNormals& nv = run.normals;
  ElementStress es(run);
  BoundaryForces f;
  for_each_selected_side(m, bndry, es, [&](int e, int s) {
    const std::size_t base = std::size_t(e) * m.nperel;
    // Sum over the side's nodes, in side order, of term(weight, nx, ny, local node, r).
    auto side_sum = [&](auto term) {
      double sum = 0.0;
      for (int k = 0; k < m.nqdpts; ++k) {
        const int n = side_node(m.elem_num_map, s, k);
        const std::size_t at = nv.at_2d(k, s, e);
        sum += term(m.wi[k], nv.nx_2d[at], nv.ny_2d[at], n,
                    m.geom.global_y[m.global_number[base + n]]);
      }
      return sum;
    };
    if (!run.state.axisymmetric) {
      f.visc_x -= side_sum([&](double w, double nx, double ny, int n, double) {
        return w * (nx * es.tau_xx(n) + ny * es.tau_xy(n));
      });
      f.visc_y -= side_sum([&](double w, double nx, double ny, int n, double) {
        return w * (nx * es.tau_xy(n) + ny * es.tau_yy(n));
      });
      f.p_x +=
          side_sum([&](double w, double nx, double, int n, double) { return w * nx * es.p(n); });
      f.p_y +=
          side_sum([&](double w, double, double ny, int n, double) { return w * ny * es.p(n); });
      return;
    }
    // Axisymmetric: every term weighted by 2 pi r, each viscous total taking its two
    // normal components as separate sums.
    auto x_term = [&](auto value) {
      return [&, value](double w, double nx, double, int n, double r) {
        return w * nx * value(n) * kTwoPi * r;
      };
    };
    auto y_term = [&](auto value) {
      return [&, value](double w, double, double ny, int n, double r) {
        return w * ny * value(n) * kTwoPi * r;
      };
    };
    auto txx = [&](int n) { return es.tau_xx(n); };
    auto tyy = [&](int n) { return es.tau_yy(n); };
    auto txy = [&](int n) { return es.tau_xy(n); };
    auto p = [&](int n) { return es.p(n); };
    f.visc_x -= side_sum(x_term(txx));
    f.visc_x -= side_sum(y_term(txy));
    f.visc_y -= side_sum(x_term(txy));
    f.visc_y -= side_sum(y_term(tyy));
    f.p_x += side_sum(x_term(p));
    f.p_y += side_sum(y_term(p));
  });
  return f;
}

double boundary_moment_2d(const Run& run, int bndry, double x0, double y0) {
  const MeshData& m = run.mesh;
  const BoundaryNormals& nv = run.normals;
  ElementStress es(run);
  double total = 0.0;
  for_each_selected_side(m, bndry, es, [&](int e, int s) {
    const std::size_t base = std::size_t(e) * m.nperel;
    double sum = 0.0;
    for (int k = 0; k < m.nqdpts; ++k) {
      const int n = side_node(m.elem_num_map, s, k);
      const int g = m.global_number[base + n];
      const double rx = m.geom.global_x[g] - x0, ry = m.geom.global_y[g] - y0;
      const double nx = nv.nx_2d[nv.at_2d(k, s, e)], ny = nv.ny_2d[nv.at_2d(k, s, e)];
      const double p = es.p(n);
      const double dfx = nx * p - (nx * es.tau_xx(n) + ny * es.tau_xy(n));
      const double dfy = ny * p - (nx * es.tau_xy(n) + ny * es.tau_yy(n));
      sum += m.wi[k] * (rx * dfy - ry * dfx);
    }
    total += sum;
  });
  return total;
}

void forces_output_2d(const Run& run, int bndry, std::string_view file_name, std::ostream& out) {
  const BoundaryForces f = boundary_forces_2d(run, bndry);
  const double row[] = {run.state.t, f.p_x,    f.visc_x,        f.visc_x + f.p_x,
                        f.p_y,       f.visc_y, f.visc_y + f.p_y};
  TableAppend a{.subject = "forces"};
  for (const char* c : {"t", "Fp_x", "Fvisc_x", "Ftotal_x", "Fp_y", "Fvisc_y", "Ftotal_y"})
    a.header += table_column(c);
  a.rows = table_row_e(row) + '\n';
  append_table(file_name, a, out);
}

void moment_output_2d(const Run& run, std::string_view file_name, int bndry, double x0, double y0,
                      std::ostream& out) {
  const double row[] = {run.state.t, boundary_moment_2d(run, bndry, x0, y0)};
  TableAppend a{.subject = "moments"};
  a.header = table_column("t") + table_column("M_z");
  a.rows = table_row_e(row) + '\n';
  append_table(file_name, a, out);
}

}  // namespace dorun
