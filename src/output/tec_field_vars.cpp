// SPDX-License-Identifier: GPL-2.0-or-later
// Variables of the Tecplot flow-field file as element-local vectors: the element pass
// that differentiates the velocity and the scalar and sums mass-weighted element values
// at shared nodes, the completion of those sums into nodal means, the primary variables,
// the user expression and the streamfunction.
#include <array>
#include <cmath>
#include <ostream>

#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "output/lambda2.hpp"
#include "output/strain_rate.hpp"
#include "output/streamfunction.hpp"
#include "output/tec_field.hpp"
#include "parser/math_parser.hpp"

namespace dorun {
namespace {

using Vec = std::vector<double>;

// The nodal sums of one variable in one numbering.
struct NodalSum {
  Vec sum;
  std::span<const int> gnum;    // (local node, element) -> unknown
  std::span<const double> inv;  // inverse assembled mass of the numbering
  bool on = false;

  void start(bool wanted, std::span<const int> g, std::span<const double> inv_mg, int n) {
    on = wanted;
    if (!on) return;
    gnum = g;
    inv = inv_mg;
    sum.assign(std::size_t(std::max(n, 0)), 0.0);
  }
  // Adds weight times f of element e (or f alone when it already holds the weight).
  void add(int e, int np, const double* w, const Vec& f) {
    const int* g = gnum.data() + std::size_t(e) * np;
    for (int i = 0; i < np; ++i) sum[g[i]] += (w ? w[i] * f[i] : f[i]);
  }
  // Stores f of element e without weight: the last element to reach a node sets it.
  void store(int e, int np, const Vec& f) {
    const int* g = gnum.data() + std::size_t(e) * np;
    for (int i = 0; i < np; ++i) sum[g[i]] = f[i];
  }
  // The weighted mean at every unknown.
  void complete() {
    for (std::size_t j = 0; j < sum.size(); ++j) sum[j] = inv[j] * sum[j];
  }
  // The nodal values at every element node.
  Vec scatter() const { return gather(sum, gnum); }

  static Vec gather(std::span<const double> g, std::span<const int> gnum) {
    Vec out(gnum.size());
    for (std::size_t k = 0; k < gnum.size(); ++k) out[k] = g[gnum[k]];
    return out;
  }
};

// Names of the variables by geometry.
struct Names {
  std::array<const char*, 3> vort;
  std::array<const char*, 9> grad;  // u then v then w, each d/dx d/dy d/dz
  std::array<const char*, 3> sgrad;
};
constexpr Names kCartesian = {
    {"vort_yz_plane", "vort_xz_plane", "vort_xy_plane"},
    {"du/dx", "du/dy", "du/dz", "dv/dx", "dv/dy", "dv/dz", "dw/dx", "dw/dy", "dw/dz"},
    {"ds/dx", "ds/dy", "ds/dz"}};
constexpr Names kAxisymmetric = {
    {"vort_r_theta_plane", "vort_z_theta_plane", "vort_zr_plane"},
    {"d(u_z)/dz", "d(u_z)/dr", "d(u_z)/d(theta)", "d(u_r)/dz", "d(u_r)/dr", "d(u_r)/d(theta)",
     "d(u_theta)/dz", "d(u_theta)/dr", "d(u_theta)/d(theta)"},
    {"ds/dz", "ds/dr", "ds/d(theta)"}};

constexpr double kAxisTol = double(1e-11f);

}  // namespace

std::vector<TecElVar> tec_field_variables(const TecFieldContext& ctx, const TecFieldView& field,
                                          const std::array<bool, 8>& vars, bool is3, bool ispsi,
                                          const CachedFunc* user_fn, std::ostream& out) {
  const MeshData& m = ctx.mesh;
  const SpatialDerivs& sd = ctx.ops.derivs;
  const SolverPrep& sp = ctx.solver;
  const int np = m.nperel;
  const bool three_d = m.ndimension == 3;
  const bool vort = vars[kTecVort], ddx = vars[kTecDdx], sr = vars[kTecSr];
  const bool l2 = vars[kTecLambda2], usr = vars[kTecUsr];
  const bool passes = vars[kTecVel] || vort || ddx || sr || l2 || usr || ispsi;
  const bool any_deriv = vort || ddx || sr || l2 || usr;
  const bool grads = ddx || usr, strain = sr || usr;
  const bool sgrad = ctx.scalar_active && ddx;
  const std::span<const int> gx(m.global_number), gu(m.global_number_u), gv(m.global_number_v),
      gw(m.global_number_w), gs(m.global_number_s), gp(m.global_number_p);

  NodalSum dudx, dudy, dudz, dvdx, dvdy, dvdz, dwdx, dwdy, dwdz, dsdx, dsdy, dsdz;
  NodalSum vort_x, vort_y, vort_z, strain_mag, strain_x, strain_y, strain_z, lambda2;
  vort_z.start(vort, gx, sp.inv_mg_x, m.nglobal_x);
  vort_x.start(vort && is3, gx, sp.inv_mg_x, m.nglobal_x);
  vort_y.start(vort && is3, gx, sp.inv_mg_x, m.nglobal_x);
  dudx.start(grads, gu, sp.inv_mg_u, m.nglobal_u);
  dudy.start(grads, gu, sp.inv_mg_u, m.nglobal_u);
  dvdx.start(grads, gv, sp.inv_mg_v, m.nglobal_v);
  dvdy.start(grads, gv, sp.inv_mg_v, m.nglobal_v);
  dudz.start(grads && is3, gu, sp.inv_mg_u, m.nglobal_u);
  dvdz.start(grads && is3, gv, sp.inv_mg_v, m.nglobal_v);
  dwdx.start(grads && is3, gw, sp.inv_mg_w, m.nglobal_w);
  dwdy.start(grads && is3, gw, sp.inv_mg_w, m.nglobal_w);
  dwdz.start(grads && is3, gw, sp.inv_mg_w, m.nglobal_w);
  dsdx.start(sgrad, gs, sp.inv_mg_s, m.nglobal_s);
  dsdy.start(sgrad, gs, sp.inv_mg_s, m.nglobal_s);
  dsdz.start(sgrad && is3, gs, sp.inv_mg_s, m.nglobal_s);
  strain_mag.start(strain, gx, sp.inv_mg_x, m.nglobal_x);
  strain_x.start(strain, gx, sp.inv_mg_x, m.nglobal_x);
  strain_y.start(strain, gx, sp.inv_mg_x, m.nglobal_x);
  strain_z.start(strain && is3, gx, sp.inv_mg_x, m.nglobal_x);
  lambda2.start(l2, gx, sp.inv_mg_x, m.nglobal_x);

  // Element pass. Work vectors of one element, reused for all.
  Vec u(np), v(np), w(np), s(np), ux(np), uy(np), uz(np), vx(np), vy(np), vz(np), wx(np), wy(np),
      wz(np), sx(np), sy(np), sz(np), work(np), work2(np);
  Vec smag(np), sdx(np), sdy(np), sdz(np), l2loc(np);
  const int ns = is3 ? 3 : 2;
  for (int e = 0; passes && e < m.nelem; ++e) {
    const std::size_t off = std::size_t(e) * np;
    const double* we = ctx.ops.we.data() + off;
    for (int i = 0; i < np; ++i) {
      u[i] = field.ug[gu[off + i]];
      v[i] = field.vg[gv[off + i]];
    }
    if (any_deriv) {
      ddx_real(sd, e, u, ux);
      ddy_real(sd, e, v, vy);
      ddx_real(sd, e, v, vx);
      ddy_real(sd, e, u, uy);
    }
    if (sgrad) {
      for (int i = 0; i < np; ++i) s[i] = field.sg[gs[off + i]];
      ddx_real(sd, e, s, sx);
      ddy_real(sd, e, s, sy);
      dsdx.add(e, np, we, sx);
      dsdy.add(e, np, we, sy);
    }
    if (grads) {
      dudx.add(e, np, we, ux);
      dudy.add(e, np, we, uy);
      dvdx.add(e, np, we, vx);
      dvdy.add(e, np, we, vy);
    }
    if (vort) {
      for (int i = 0; i < np; ++i) work[i] = we[i] * (vx[i] - uy[i]);
      vort_z.add(e, np, nullptr, work);
    }
    if (is3) {
      for (int i = 0; i < np; ++i) w[i] = field.wg[gw[off + i]];
      if (any_deriv) {
        ddx_real(sd, e, w, wx);
        ddy_real(sd, e, w, wy);
        std::fill(uz.begin(), uz.end(), 0.0);
        std::fill(vz.begin(), vz.end(), 0.0);
        std::fill(wz.begin(), wz.end(), 0.0);
        if (field.perturbation) {
          // Each component is (stored part) cos(beta z) + (imaginary twin) sin(beta z);
          // its derivative in the third direction at z = 0.
          for (int i = 0; i < np; ++i) wz[i] = field.beta * field.wp_imag[gw[off + i]];
          if (!field.up_imag.empty())  // with swirl: u and v have imaginary twins too
            for (int i = 0; i < np; ++i) {
              vz[i] = field.beta * field.vp_imag[gv[off + i]];
              uz[i] = field.beta * field.up_imag[gu[off + i]];
            }
        } else if (three_d) {
          ddz(sd, e, w, wz);
          ddz(sd, e, v, vz);
          ddz(sd, e, u, uz);
        }
      }
      if (sgrad) {
        std::fill(sz.begin(), sz.end(), 0.0);
        if (!field.perturbation && three_d) ddz(sd, e, s, sz);
        dsdz.add(e, np, we, sz);
      }
      if (grads) {
        dudz.add(e, np, we, uz);
        dvdz.add(e, np, we, vz);
        dwdx.add(e, np, we, wx);
        dwdy.add(e, np, we, wy);
        dwdz.add(e, np, we, wz);
      }
      if (vort) {
        Vec& vxl = work;
        Vec& vyl = work2;
        if (ctx.axisymmetric) {
          // Axial (1/r) d(r w)/dr - (1/r) dv/dtheta and radial (1/r) du/dtheta - dw/dx
          // vorticity; on the axis their limits as r -> 0.
          const auto& radius = ctx.ops.radial.radius_x;
          bool axis = false;
          for (int i = 0; i < np; ++i) {
            const double r = radius[gx[off + i]];
            if (r <= kAxisTol) {
              axis = true;
              continue;
            }
            vxl[i] = we[i] * ((w[i] - vz[i]) / r + wy[i]);
            vyl[i] = we[i] * (uz[i] / r - wx[i]);
          }
          if (axis) {
            Vec dvz(np), duz(np);
            ddy_real(sd, e, vz, dvz);
            ddy_real(sd, e, uz, duz);
            for (int i = 0; i < np; ++i)
              if (radius[gx[off + i]] <= kAxisTol) {
                vxl[i] = we[i] * (2.0 * wy[i] - dvz[i]);
                vyl[i] = we[i] * (duz[i] - wx[i]);
              }
          }
        } else {
          for (int i = 0; i < np; ++i) {
            vxl[i] = we[i] * (wy[i] - vz[i]);
            vyl[i] = we[i] * (uz[i] - wx[i]);
          }
        }
        vort_x.add(e, np, nullptr, vxl);
        vort_y.add(e, np, nullptr, vyl);
      }
    }
    if (strain) {
      // Largest eigenvalue and direction of the flow's rate-of-strain tensor at every
      // node, in axisymmetric runs with the cylindrical terms (flow_strain_matrix), whose
      // azimuthal direction the third component of the direction takes when written. On
      // the axis the terms of 1/r need the radial derivatives of the azimuthal ones.
      const auto& radius = ctx.ops.radial.radius_x;
      Vec duz, dvz, dwz;
      if (ctx.axisymmetric && field.perturbation) {
        bool axis = false;
        for (int i = 0; i < np; ++i) axis = axis || radius[gx[off + i]] <= kStrainAxisTol;
        if (axis) {
          duz.resize(np);
          dvz.resize(np);
          dwz.resize(np);
          ddy_real(sd, e, uz, duz);
          ddy_real(sd, e, vz, dvz);
          ddy_real(sd, e, wz, dwz);
        }
      }
      for (int i = 0; i < np; ++i) {
        StrainPoint p;
        p.grad = {{{ux[i], uy[i], uz[i]}, {vx[i], vy[i], vz[i]}, {wx[i], wy[i], wz[i]}}};
        if (ctx.axisymmetric) {
          p.r = radius[gx[off + i]];
          p.v = v[i];
          p.w = w[i];
          if (!duz.empty()) p.axis_dr = {duz[i], dvz[i], dwz[i]};
        }
        double mat[9], dir[3] = {0, 0, 0};
        const int n = flow_strain_matrix(p, ctx.axisymmetric, ns, mat);
        smag[i] = get_strain_rate('V', n, std::span<const double>(mat, std::size_t(n) * n),
                                  std::span(dir, n), out);
        sdx[i] = dir[0];
        sdy[i] = dir[1];
        sdz[i] = dir[2];
      }
      strain_mag.add(e, np, we, smag);
      strain_x.store(e, np, sdx);
      strain_y.store(e, np, sdy);
      if (is3) strain_z.store(e, np, sdz);
    }
    if (l2) {
      for (int i = 0; i < np; ++i)
        l2loc[i] = is3 ? we[i] * get_lambda2(ux[i], uy[i], uz[i], vx[i], vy[i], vz[i], wx[i], wy[i],
                                             wz[i], out)
                       : we[i] * (uy[i] * vx[i] - ux[i] * vy[i]);
      lambda2.add(e, np, nullptr, l2loc);
    }
  }

  // Completion into nodal means, strain directions scaled by the mean magnitude.
  for (NodalSum* a : {&vort_z, &vort_x, &vort_y, &dudx, &dudy, &dvdx, &dvdy, &dudz, &dvdz, &dwdx,
                      &dwdy, &dwdz, &dsdx, &dsdy, &dsdz, &strain_mag, &lambda2})
    if (a->on) a->complete();
  if (strain)
    for (std::size_t j = 0; j < strain_mag.sum.size(); ++j) {
      strain_x.sum[j] *= strain_mag.sum[j];
      strain_y.sum[j] *= strain_mag.sum[j];
      if (is3) strain_z.sum[j] *= strain_mag.sum[j];
    }

  // Primary variables.
  const auto& g = m.geom;
  const std::size_t nel = std::size_t(m.nelemental);
  Vec z_el(nel, 0.0);
  if (three_d && g.global_z.size() >= std::size_t(m.nglobal_x))
    z_el = NodalSum::gather(g.global_z, gx);
  Vec u_el, v_el, w_el, p_el, s_el;
  if (passes) {
    u_el = NodalSum::gather(field.ug, gu);
    v_el = NodalSum::gather(field.vg, gv);
    if (is3) w_el = NodalSum::gather(field.wg, gw);
  }
  if (ctx.scalar_active) s_el = NodalSum::gather(field.sg, gs);
  if (vars[kTecP] || usr) {
    p_el = NodalSum::gather(field.pg, gp);
    if (field.subtract_pgrad)
      for (std::size_t i = 0; i < nel; ++i) {
        p_el[i] = p_el[i] - g.local_x[i] * ctx.pgrad_x - g.local_y[i] * ctx.pgrad_y;
        if (three_d) p_el[i] = p_el[i] - z_el[i] * ctx.pgrad_z;
      }
  }
  Vec sr_el = strain ? strain_mag.scatter() : Vec{};
  Vec grad_el[9];
  if (grads) {
    const NodalSum* gs9[9] = {&dudx, &dudy, &dudz, &dvdx, &dvdy, &dvdz, &dwdx, &dwdy, &dwdz};
    for (int k = 0; k < 9; ++k)
      if (gs9[k]->on) grad_el[k] = gs9[k]->scatter();
  }

  Vec usr_el;
  if (usr) {
    usr_el.assign(nel, 0.0);
    const auto at = [](const Vec& a, std::size_t i) { return a.empty() ? 0.0 : a[i]; };
    for (std::size_t i = 0; i < nel && user_fn; ++i) {
      // t x y z p rkv sr u v w, then the nine velocity gradients, u's first.
      const double vals[19] = {ctx.t,
                               g.local_x[i],
                               g.local_y[i],
                               z_el[i],
                               p_el[i],
                               ctx.rkv,
                               sr_el[i],
                               u_el[i],
                               v_el[i],
                               at(w_el, i),
                               at(grad_el[0], i),
                               at(grad_el[1], i),
                               at(grad_el[2], i),
                               at(grad_el[3], i),
                               at(grad_el[4], i),
                               at(grad_el[5], i),
                               at(grad_el[6], i),
                               at(grad_el[7], i),
                               at(grad_el[8], i)};
      EvalError err = EvalError::ok;
      usr_el[i] = s_evaluate_real(*user_fn, vals, err);
      // A value the expression does not have is refused, not written as a number.
      if (err != EvalError::ok || !std::isfinite(usr_el[i])) {
        const auto neat = [](double x) { return std::string(trim(neat_real_number(x, 6, true))); };
        out << "     Error! The user expression \"" << user_fn->text << "\" "
            << (err != EvalError::ok
                    ? std::string("cannot be evaluated (") + eval_error_text(err) + ")"
                    : "gives " + neat(usr_el[i]) + ", not a finite number,")
            << " at (x, y) = (" << neat(vals[1]) << ", " << neat(vals[2])
            << "), t = " << neat(ctx.t) << ": no Tecplot file written.\n";
        mark_failed(out);
        return {};
      }
    }
  }

  Vec psi_el;
  if (ispsi) {
    psi_el.assign(nel, 0.0);
    if (!compute_streamfunction(m, sd, ctx.ops.we, sp.inv_mg_x, ctx.axisymmetric, u_el, v_el,
                                psi_el, out)) {
      out << "     Warning: the streamfunction is left out of the file.\n";
      psi_el.clear();
    }
  }

  // The file's variables in file order.
  const Names& nm = ctx.axisymmetric ? kAxisymmetric : kCartesian;
  std::vector<TecElVar> list;
  auto put = [&](const char* name, Vec&& el) { list.push_back({name, std::move(el)}); };
  put("X", Vec(g.local_x.begin(), g.local_x.end()));
  put("Y", Vec(g.local_y.begin(), g.local_y.end()));
  if (is3) put("Z", std::move(z_el));
  if (vars[kTecVel]) {
    put("U", std::move(u_el));
    put("V", std::move(v_el));
    if (is3) put(field.w_imaginary ? "W_imaginary" : "W", std::move(w_el));
  }
  if (vars[kTecP]) put("P", std::move(p_el));
  if (vort) {
    if (is3) {
      put(nm.vort[0], vort_x.scatter());
      put(nm.vort[1], vort_y.scatter());
    }
    put(nm.vort[2], vort_z.scatter());
  }
  if (ddx)
    for (int k = 0; k < 9; ++k)  // without a third component: du/dx, du/dy, dv/dx, dv/dy
      if (is3 || (k % 3 != 2 && k < 6)) put(nm.grad[k], std::move(grad_el[k]));
  if (sr) {
    put("x_strain_rate", strain_x.scatter());
    put("y_strain_rate", strain_y.scatter());
    if (is3) put("z_strain_rate", strain_z.scatter());
    put("strain_rate_mag", std::move(sr_el));
  }
  if (l2) put("lambda_2", lambda2.scatter());
  if (ctx.scalar_active) {
    put("scalar", std::move(s_el));
    if (ddx) {
      put(nm.sgrad[0], dsdx.scatter());
      put(nm.sgrad[1], dsdy.scatter());
      if (is3) put(nm.sgrad[2], dsdz.scatter());
    }
  }
  if (usr) put("user_specified", std::move(usr_el));
  if (ispsi && !psi_el.empty()) put("psi", std::move(psi_el));
  return list;
}

}  // namespace dorun
