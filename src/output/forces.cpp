// SPDX-License-Identifier: GPL-2.0-or-later
// Boundary forces in two and three dimensions and moments in two.
//
// The traction that the fluid exerts on a wall with outward (out of the fluid) normal n
// is p n - tau . n, tau = mu (grad u + grad u^T) the viscous stress of an incompressible
// Newtonian fluid (Batchelor, An Introduction to Fluid Dynamics, 1967, sec. 3.3). Each
// side integral is a Gauss-Lobatto-Legendre sum over the side's nodes with the stored
// boundary normals, which carry the side's length element, so the sum over k of
// w_k f_k n_k is the line integral of f n; on a face of a hexahedron the same with the
// tensor weights (output/face_quadrature.hpp). Derivatives are the element's own, taken
// only for elements that have a selected side or face.
#include "output/forces.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <vector>

#include "config/ti_vect.hpp"
#include "core/input_files.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/nml_vect.hpp"
#include "operators/operators.hpp"
#include "output/face_quadrature.hpp"
#include "output/result_table.hpp"

namespace dorun {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Velocity derivatives and total pressure of one element, gathered and evaluated for
// the elements that carry a selected side; buffers reused from element to element.
class ElementStress {
 public:
  // u, v and p are the newest levels of the fields the stresses are taken of; swirl, when
  // not null, the swirl velocity of a two-dimensional run, whose shear stresses the torque
  // about the axis needs.
  ElementStress(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                const std::vector<double>& u, const std::vector<double>& v,
                const std::vector<double>& p, const std::vector<double>* swirl = nullptr)
      : state_(state),
        mesh_(mesh_ops.mesh),
        ops_(mesh_ops.ops),
        flow_(flow),
        ug_(u),
        vg_(v),
        pg_(p),
        swirl_(swirl),
        n_(mesh_ops.mesh.nperel),
        three_d_(mesh_ops.mesh.ndimension == 3),
        u_(n_),
        v_(n_),
        w_(three_d_ || swirl ? n_ : 0),
        dudx_(n_),
        dudy_(n_),
        dvdx_(n_),
        dvdy_(n_),
        p_(n_) {
    for (auto* d : {&dudz_, &dvdz_, &dwdz_}) d->resize(three_d_ ? n_ : 0);
    for (auto* d : {&dwdx_, &dwdy_}) d->resize(w_.size());
  }

  // Evaluates element e; afterwards the accessors below hold its node values.
  void evaluate(int e) {
    const MeshData& m = mesh_;
    const std::vector<double>& ug = ug_;
    const std::vector<double>& vg = vg_;
    const std::vector<double>& pg = pg_;
    const std::size_t base = std::size_t(e) * n_;
    for (int k = 0; k < n_; ++k) {
      u_[k] = ug[m.global_number_u[base + k]];
      v_[k] = vg[m.global_number_v[base + k]];
    }
    const SpatialDerivs& sd = ops_.derivs;
    ddx_real(sd, e, u_, dudx_);
    ddy_real(sd, e, u_, dudy_);
    if (three_d_) ddz(sd, e, u_, dudz_);
    ddx_real(sd, e, v_, dvdx_);
    ddy_real(sd, e, v_, dvdy_);
    if (three_d_) {
      ddz(sd, e, v_, dvdz_);
      const std::vector<double>& wg = *flow_.w.g[3];
      for (int k = 0; k < n_; ++k) w_[k] = wg[m.global_number_w[base + k]];
      ddx_real(sd, e, w_, dwdx_);
      ddy_real(sd, e, w_, dwdy_);
      ddz(sd, e, w_, dwdz_);
    } else if (swirl_) {
      for (int k = 0; k < n_; ++k) w_[k] = (*swirl_)[m.global_number_w[base + k]];
      ddx_real(sd, e, w_, dwdx_);
      ddy_real(sd, e, w_, dwdy_);
    }
    // The imposed gradient forces the momentum equations uniformly, so the stored
    // pressure excludes it; the wall feels the total pressure.
    const double gx = state_.pgrad_x, gy = state_.pgrad_y, gz = state_.pgrad_z;
    for (int k = 0; k < n_; ++k) {
      const int g = m.global_number[base + k];
      p_[k] = pg[m.global_number_p[base + k]] - m.geom.global_x[g] * gx - m.geom.global_y[g] * gy;
      if (three_d_) p_[k] -= m.geom.global_z[g] * gz;
    }
    eta_ = 1.0 / state_.rkv;
  }

  double tau_xx(int k) const { return eta_ * 2 * dudx_[k]; }
  double tau_yy(int k) const { return eta_ * 2 * dvdy_[k]; }
  double tau_xy(int k) const { return eta_ * (dudy_[k] + dvdx_[k]); }
  double tau_zz(int k) const { return eta_ * 2 * dwdz_[k]; }
  double tau_xz(int k) const { return eta_ * (dudz_[k] + dwdx_[k]); }
  double tau_yz(int k) const { return eta_ * (dvdz_[k] + dwdy_[k]); }
  double p(int k) const { return p_[k]; }
  // r^2 times the azimuthal shear stresses of a swirling axisymmetric flow at radius r,
  // tau_x_theta = eta dw/dx and tau_r_theta = eta (dw/dr - w/r), without dividing by r
  // (so also on the axis).
  double r2_tau_xt(int k, double r) const { return eta_ * r * r * dwdx_[k]; }
  double r2_tau_rt(int k, double r) const { return eta_ * r * (r * dwdy_[k] - w_[k]); }

 private:
  const RunState& state_;
  const MeshData& mesh_;
  const Operators& ops_;
  const FlowVectors& flow_;
  const std::vector<double>&ug_, &vg_, &pg_;
  const std::vector<double>* swirl_;
  int n_;
  bool three_d_;
  std::vector<double> u_, v_, w_, dudx_, dudy_, dvdx_, dvdy_, p_;
  std::vector<double> dudz_, dvdz_, dwdx_, dwdy_, dwdz_;
  double eta_ = 0.0;
};

ElementStress base_flow_stress(const RunState& state, const MeshOps& mesh_ops,
                               const FlowVectors& flow) {
  return ElementStress(state, mesh_ops, flow, *flow.u.g[3], *flow.v.g[3], *flow.p_g);
}

// Calls side(e, s) for every side s carrying boundary number bndry, elements in order and
// sides in order within an element, with es evaluated once for each element that has
// such a side (and for no other).
// (faces on hexahedral meshes).
template <class SideFn>
void for_each_selected_side(const MeshData& m, int bndry, ElementStress& es, SideFn side) {
  const int nsides = m.ndimension == 3 ? 6 : 4;
  for (int e = 0; e < m.nelem; ++e) {
    const std::array<int, 6>& b = m.msh_elems[e].bndry;
    if (std::find(b.begin(), b.begin() + nsides, bndry) == b.begin() + nsides) continue;
    es.evaluate(e);
    for (int s = 0; s < nsides; ++s)
      if (b[s] == bndry) side(e, s);
  }
}

}  // namespace

namespace {

// The forces on boundary bndry from the stresses es; axisymmetric terms carry the factor
// revolution * r.
BoundaryForces forces_2d(const RunState& state, const MeshOps& mesh_ops, ElementStress& es,
                         int bndry, double revolution) {
  const MeshData& m = mesh_ops.mesh;
  const BoundaryNormals& nv = mesh_ops.normals;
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
    if (!state.axisymmetric) {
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
    // Axisymmetric: every term weighted by 2 pi r, the viscous total taking its two
    // normal components as separate sums. Only the axial force is formed: the radial
    // tractions of a body of revolution point every way round the axis and their sum over
    // the turn vanishes.
    auto x_term = [&](auto value) {
      return [&, value](double w, double nx, double, int n, double r) {
        return w * nx * value(n) * revolution * r;
      };
    };
    auto y_term = [&](auto value) {
      return [&, value](double w, double, double ny, int n, double r) {
        return w * ny * value(n) * revolution * r;
      };
    };
    auto txx = [&](int n) { return es.tau_xx(n); };
    auto txy = [&](int n) { return es.tau_xy(n); };
    auto p = [&](int n) { return es.p(n); };
    f.visc_x -= side_sum(x_term(txx));
    f.visc_x -= side_sum(y_term(txy));
    f.p_x += side_sum(x_term(p));
  });
  return f;
}

}  // namespace

BoundaryForces boundary_forces_2d(const RunState& state, const MeshOps& mesh_ops,
                                  const FieldsRead& fields, int bndry) {
  const SeFourier& sef = fields.sef;
  if (!state.isfourier3d) {
    ElementStress es = base_flow_stress(state, mesh_ops, fields.flow);
    return forces_2d(state, mesh_ops, es, bndry, kTwoPi);
  }
  // The spanwise mean (mode 0) carries the whole force on the span: every other mode
  // integrates to zero over it. The span replaces the full turn of an axisymmetric run.
  const std::vector<double> u = sef_mean_mode(sef.u.g[3]), v = sef_mean_mode(sef.v.g[3]),
                            p = sef_mean_mode(sef.pf);
  ElementStress es(state, mesh_ops, fields.flow, u, v, p);
  BoundaryForces f = forces_2d(state, mesh_ops, es, bndry, 1.0);
  for (double* total : {&f.visc_x, &f.visc_y, &f.p_x, &f.p_y}) *total *= sef.span;
  return f;
}

BoundaryForces boundary_forces_3d(const RunState& state, const MeshOps& mesh_ops,
                                  const FlowVectors& flow, int bndry) {
  const MeshData& m = mesh_ops.mesh;
  const BoundaryNormals& nv = mesh_ops.normals;
  ElementStress es = base_flow_stress(state, mesh_ops, flow);
  BoundaryForces f;
  // The viscous parts are summed as the integral of tau . n and negated at the end, which
  // rounds exactly as subtracting every row would.
  double tx = 0.0, ty = 0.0, tz = 0.0;
  for_each_selected_side(m, bndry, es, [&](int e, int s) {
    add_face_rows(m, nv, e, s, f.p_x,
                  [&](int n, double nx, double, double) { return nx * es.p(n); });
    add_face_rows(m, nv, e, s, f.p_y,
                  [&](int n, double, double ny, double) { return ny * es.p(n); });
    add_face_rows(m, nv, e, s, f.p_z,
                  [&](int n, double, double, double nz) { return nz * es.p(n); });
    add_face_rows(m, nv, e, s, tx, [&](int n, double nx, double ny, double nz) {
      return nx * es.tau_xx(n) + (ny * es.tau_xy(n) + nz * es.tau_xz(n));
    });
    add_face_rows(m, nv, e, s, ty, [&](int n, double nx, double ny, double nz) {
      return nx * es.tau_xy(n) + (ny * es.tau_yy(n) + nz * es.tau_yz(n));
    });
    add_face_rows(m, nv, e, s, tz, [&](int n, double nx, double ny, double nz) {
      return nx * es.tau_xz(n) + (ny * es.tau_yz(n) + nz * es.tau_zz(n));
    });
  });
  f.visc_x = -tx;
  f.visc_y = -ty;
  f.visc_z = -tz;
  return f;
}

namespace {

// The Gauss-Lobatto-Legendre sum over the nodes of side s of element e, in side order, of
// w_k term(local node, geometry node, nx, ny), (nx, ny) the stored scaled normal; each
// side's sum is completed before the caller adds it to its total.
template <class Term>
double side_quadrature(const MeshData& m, const BoundaryNormals& nv, int e, int s, Term term) {
  const std::size_t base = std::size_t(e) * m.nperel;
  double sum = 0.0;
  for (int k = 0; k < m.nqdpts; ++k) {
    const int n = side_node(m.elem_num_map, s, k);
    const std::size_t at = nv.at_2d(k, s, e);
    sum += m.wi[k] * term(n, m.global_number[base + n], nv.nx_2d[at], nv.ny_2d[at]);
  }
  return sum;
}

// The moment about the symmetry axis of the force on boundary bndry of an axisymmetric
// run: the azimuthal traction f_theta = -(n_x tau_x_theta + n_r tau_r_theta) (the pressure
// has no azimuthal part) times the arm r, over the surface of revolution 2 pi r ds. Zero
// without swirl.
double axial_torque(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                    int bndry) {
  const MeshData& m = mesh_ops.mesh;
  const BoundaryNormals& nv = mesh_ops.normals;
  if (!state.wvel_active || !flow.w.exists() || flow.w.g[3]->empty()) return 0.0;
  ElementStress es(state, mesh_ops, flow, *flow.u.g[3], *flow.v.g[3], *flow.p_g, &*flow.w.g[3]);
  double total = 0.0;
  for_each_selected_side(m, bndry, es, [&](int e, int s) {
    total -= kTwoPi * side_quadrature(m, nv, e, s, [&](int n, int g, double nx, double ny) {
               const double r = m.geom.global_y[g];
               return nx * es.r2_tau_xt(n, r) + ny * es.r2_tau_rt(n, r);
             });
  });
  return total;
}

}  // namespace

double boundary_moment_2d(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                          int bndry, double x0, double y0) {
  if (state.axisymmetric) return axial_torque(state, mesh_ops, flow, bndry);
  const MeshData& m = mesh_ops.mesh;
  const BoundaryNormals& nv = mesh_ops.normals;
  ElementStress es = base_flow_stress(state, mesh_ops, flow);
  double total = 0.0;
  for_each_selected_side(m, bndry, es, [&](int e, int s) {
    total += side_quadrature(m, nv, e, s, [&](int n, int g, double nx, double ny) {
      const double rx = m.geom.global_x[g] - x0, ry = m.geom.global_y[g] - y0;
      const double p = es.p(n);
      const double dfx = nx * p - (nx * es.tau_xx(n) + ny * es.tau_xy(n));
      const double dfy = ny * p - (nx * es.tau_xy(n) + ny * es.tau_yy(n));
      return rx * dfy - ry * dfx;
    });
  });
  return total;
}

namespace {

void append_forces_row(const RunState& state, const InputFiles& files, const BoundaryForces& f,
                       bool three_d, std::string_view file_name, std::ostream& out) {
  std::vector<double> row = {state.t, f.p_x,    f.visc_x,        f.visc_x + f.p_x,
                             f.p_y,   f.visc_y, f.visc_y + f.p_y};
  if (three_d) row.insert(row.end(), {f.p_z, f.visc_z, f.visc_z + f.p_z});
  TableAppend a{.subject = "forces"};
  for (const char* c : {"t", "Fp_x", "Fvisc_x", "Ftotal_x", "Fp_y", "Fvisc_y", "Ftotal_y"})
    a.header += table_column(c);
  if (three_d)
    for (const char* c : {"Fp_z", "Fvisc_z", "Ftotal_z"}) a.header += table_column(c);
  a.rows = table_row_e(row) + '\n';
  append_table(files, file_name, a, out);
}

}  // namespace

void forces_output_2d(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
                      const InputFiles& files, int bndry, std::string_view file_name,
                      std::ostream& out) {
  append_forces_row(state, files, boundary_forces_2d(state, mesh_ops, fields, bndry), false,
                    file_name, out);
}

void forces_output_3d(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                      const InputFiles& files, int bndry, std::string_view file_name,
                      std::ostream& out) {
  append_forces_row(state, files, boundary_forces_3d(state, mesh_ops, flow, bndry), true, file_name,
                    out);
}

void moment_output_2d(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                      const InputFiles& files, std::string_view file_name, int bndry, double x0,
                      double y0, std::ostream& out) {
  const double row[] = {state.t, boundary_moment_2d(state, mesh_ops, flow, bndry, x0, y0)};
  TableAppend a{.subject = "moments"};
  a.header = table_column("t") + table_column("M_z");
  a.rows = table_row_e(row) + '\n';
  append_table(files, file_name, a, out);
}

}  // namespace dorun
