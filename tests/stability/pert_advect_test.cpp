// SPDX-License-Identifier: GPL-2.0-or-later
// The linearised advection of a perturbation field is the derivative of the base flow's
// own discrete advection term in each advection form (convective, rotational,
// skew-symmetric), planar and axisymmetric, with and without swirl; its wavenumber terms
// satisfy the identities that link the forms for fields the nodes resolve exactly; and the
// adjoint term is the adjoint of the forward one in the energy inner product, to rounding,
// for fields the quadrature integrates exactly.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "operators/spatial_derivs.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "session_fixture.hpp"
#include "stability/ti_step_pert.hpp"
#include "timeint/ti_advect.hpp"
#include "timeint/time_int.hpp"

namespace dorun {
namespace {

using Vec = std::vector<double>;
using Fn = std::function<double(double, double)>;
// [part][component] of a complex perturbation (part 0 real, 1 imaginary).
using Field = std::array<std::array<Vec, 3>, 2>;

const char* form_name(int form) {
  return form == kAdvConvective ? "convective" : form == kAdvRotational ? "rotational" : "skew";
}

class PertAdvectTest : public ThreadedSessionTest<1> {
 protected:
  // A run on the 2 x 2 elements of 0 < x < 1.5, 0 < y < 2 (the axis at y = 0 when
  // axisymmetric), n nodes per side, with one perturbation field.
  // Another mesh file (a path below the source tree) may be given for the box's.
  void make_run(dorun::Run& run, bool axi, bool swirl, int n, const char* pert = "pert 1\n",
                const char* sides =
                    "btag 1 vel 1 0 0\nbtag 2 vel 1 0 0\nbtag 3 vel 1 0 0\n"
                    "btag 4 vel 1 0 0\n",
                const char* mesh = "tests/cases/kovasznay/box.msh") {
    std::ostringstream cfg;
    cfg << "mesh_file box.msh\ngvar_n " << n << "\ngvar_rkv 40\ngvar_dt 0.002\n" << sides;
    write("dorun.cfg", cfg.str());
    std::ifstream msh(std::string(DORUN_SOURCE_DIR) + "/" + mesh);
    write("box.msh", std::string((std::istreambuf_iterator<char>(msh)), {}));
    std::istringstream none;
    std::ostringstream quiet;
    run.input.set_output(quiet);
    startup(run, none);
    session_on(run, std::string(axi ? "axi\n" : "") + (swirl ? "wvel\n" : "") + pert + "init\n");
    ASSERT_TRUE(run.state.initialised);
  }
  // Values of f at the unknowns of component c (0 u, 1 v, 2 w).
  static Vec sample(const dorun::Run& run, int c, const Fn& f) {
    const MeshData& m = run.mesh;
    const IndxMaps& ix = m.var_bmaps.indx;
    const std::vector<int>* tox[3] = {&ix.indx_u_to_x, &ix.indx_v_to_x, &ix.indx_w_to_x};
    const int ng[3] = {m.nglobal_u, m.nglobal_v, m.nglobal_w};
    Vec v(static_cast<std::size_t>(ng[c]));
    for (int i = 0; i < ng[c]; ++i)
      v[i] = f(m.geom.global_x[(*tox[c])[i]], m.geom.global_y[(*tox[c])[i]]);
    return v;
  }
  // The element-local x and y derivatives of the base flow, as the step driver forms them.
  static void base_derivatives(dorun::Run& run, const std::array<Vec, 3>& b) {
    const MeshData& m = run.mesh;
    FlowVectors& f = run.flow;
    for (auto* d : {&f.dudx_el3, &f.dudy_el3, &f.dvdx_el3, &f.dvdy_el3, &f.dwdx_el3, &f.dwdy_el3})
      d->emplace(std::size_t(m.nelemental), 0.0);
    std::optional<Vec>* dx[3] = {&f.dudx_el3, &f.dvdx_el3, &f.dwdx_el3};
    std::optional<Vec>* dy[3] = {&f.dudy_el3, &f.dvdy_el3, &f.dwdy_el3};
    const std::vector<int>* num[3] = {&m.global_number_u, &m.global_number_v, &m.global_number_w};
    Vec a(std::size_t(m.nperel));
    for (int e = 0; e < m.nelem; ++e) {
      const std::size_t off = std::size_t(e) * m.nperel;
      for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < m.nperel; ++i) a[i] = b[c][(*num[c])[off + i]];
        grad_real(run.ops.derivs, e, a, std::span(**dx[c]).subspan(off, m.nperel),
                  std::span(**dy[c]).subspan(off, m.nperel));
      }
    }
  }
  // The base flow's advection term N(b) (with swirl: three components).
  static std::array<Vec, 3> base_term(dorun::Run& run, const std::array<Vec, 3>& b) {
    base_derivatives(run, b);
    const AdvectionKernelData kd = advection_kernel_data(run.flow, run.ops, run.mesh, run.state);
    const AdvectionAssembly as =
        advection_assembly(run.mesh, run.ops, run.solver, run.ti.elem_loop_parallel);
    std::array<Vec, 3> n;
    for (int c = 0; c < 3; ++c) n[c].assign(b[c].size(), 0.0);
    advection_rhs_2d_w(kd, as, b[0], b[1], b[2], n[0], n[1], n[2]);
    return n;
  }
  // The perturbation term of q about b (whose derivatives are set): with swirl both parts,
  // without it the first set (Re u, Re v, Im w) in part 0 of the result.
  static Field pert_term(const dorun::Run& run, const std::array<Vec, 3>& b, const Field& q,
                         double m, bool swirl, bool forward) {
    Field r;
    for (int p = 0; p < 2; ++p)
      for (int c = 0; c < 3; ++c) r[p][c].assign(q[p][c].size(), 0.0);
    Vec elem;
    if (swirl) {
      auto in = [](const std::array<Vec, 3>& v) { return PertVelocity{v[0], v[1], v[2]}; };
      auto out = [](std::array<Vec, 3>& v) { return PertResult{v[0], v[1], v[2]}; };
      advection_rhs_2d_pert_w(run.state, mesh_ops_of(run), run.flow, m,
                              PertVelocity{b[0], b[1], b[2]}, in(q[0]), in(q[1]), out(r[0]),
                              out(r[1]), forward, elem);
    } else {
      advection_rhs_2d_pert(run.state, mesh_ops_of(run), run.flow, b[0], b[1], m, q[0][0], q[0][1],
                            q[0][2], r[0][0], r[0][1], r[0][2], forward, elem);
    }
    return r;
  }
  // <w, L u> = <L^+ w, u> to rounding, lu = L u and lw = L^+ w, and not trivially.
  static void expect_adjoint(const dorun::Run& run, const Field& u, const Field& w, const Field& lu,
                             const Field& lw, int parts) {
    const double lhs = inner(run, w, lu, parts), rhs = inner(run, lw, u, parts);
    const double scale = std::sqrt(inner(run, lu, lu, parts) * inner(run, w, w, parts));
    EXPECT_GT(std::fabs(lhs), 1e-3 * scale);
    EXPECT_NEAR(lhs, rhs, 1e-12 * scale) << lhs << " " << rhs;
  }
  // The energy inner product (r-weighted in axisymmetric runs) over the parts in use.
  static double inner(const dorun::Run& run, const Field& a, const Field& b, int parts) {
    const std::vector<double>* inv_mg[3] = {&run.solver.inv_mg_u, &run.solver.inv_mg_v,
                                            &run.solver.inv_mg_w};
    const std::vector<double>* rad[3] = {&run.ops.radial.radius_u, &run.ops.radial.radius_v,
                                         &run.ops.radial.radius_w};
    double s = 0.0;
    for (int p = 0; p < parts; ++p)
      for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < a[p][c].size(); ++i)
          s += (run.state.axisymmetric ? (*rad[c])[i] : 1.0) / (*inv_mg[c])[i] * a[p][c][i] *
               b[p][c][i];
    return s;
  }
};

struct Geometry {
  bool axi, swirl;
};
constexpr Geometry kGeometries[] = {{false, false}, {false, true}, {true, false}, {true, true}};
constexpr int kForms[] = {kAdvConvective, kAdvRotational, kAdvSkewSymmetric};

std::string label(const Geometry& g, int form) {
  return std::string(g.axi ? "axisymmetric" : "planar") + (g.swirl ? " swirl " : " ") +
         form_name(form);
}

// (N(U + e u) - N(U - e u)) / 2e = L(U) u at wavenumber 0: N is quadratic, so the central
// difference is exact up to rounding, and any term the linearisation lacks or adds (the
// perturbation taken in another form, a curvature term, a factor 1/2) shows at full size.
TEST_F(PertAdvectTest, ForwardTermIsTheDerivativeOfTheBaseFlowTermInEveryForm) {
  for (const Geometry g : kGeometries) {
    dorun::Run run;
    make_run(run, g.axi, g.swirl, 7);
    // A base flow that is not divergence-free (the forms differ then), regular on the
    // axis, and a perturbation of the same kind.
    const std::array<Vec, 3> base = {
        sample(run, 0, [](double x, double y) { return 1.0 + 0.4 * std::sin(2 * x) * y; }),
        sample(run, 1, [](double x, double y) { return y * (0.6 * std::cos(x + y) - 0.2); }),
        sample(run, 2, [&](double x, double y) {
          return g.swirl ? y * (0.5 + 0.3 * std::sin(x - y)) : 0.0;
        })};
    Field q;
    q[0] = {sample(run, 0, [](double x, double y) { return std::cos(1.3 * x) * (1 + y * y); }),
            sample(run, 1, [](double x, double y) { return y * std::sin(x + 0.5 * y); }),
            sample(run, 2, [](double x, double y) { return y * std::exp(-x) * (1 - 0.3 * y); })};
    for (int c = 0; c < 3; ++c) q[1][c].assign(q[0][c].size(), 0.0);
    for (const int form : kForms) {
      SCOPED_TRACE(label(g, form));
      run.state.advection_form = form;
      const double eps = 1e-3;
      std::array<Vec, 3> bp = base, bm = base;
      for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < base[c].size(); ++i) {
          bp[c][i] += eps * q[0][c][i];
          bm[c][i] -= eps * q[0][c][i];
        }
      const std::array<Vec, 3> np = base_term(run, bp), nm = base_term(run, bm);
      base_derivatives(run, base);
      // Without swirl the field's w is its imaginary part (the first set's third slot); at
      // wavenumber 0 it is advected like the swirl of a base flow with W = 0.
      const Field lin = pert_term(run, base, q, 0.0, g.swirl, true);
      for (int c = 0; c < 3; ++c) {
        const Vec& l = lin[0][c];
        double scale = 0.0, err = 0.0;
        for (std::size_t i = 0; i < l.size(); ++i) {
          const double d = (np[c][i] - nm[c][i]) / (2 * eps);
          scale = std::max(scale, std::fabs(d));
          err = std::max(err, std::fabs(d - l[i]));
        }
        EXPECT_GT(scale, 0.1) << "component " << c;
        EXPECT_LT(err, 1e-9 * scale) << "component " << c;
      }
    }
  }
}

// Fields of low degree (products of degree below the element's) are differentiated and
// multiplied without aliasing, so the forms obey their continuous identities node by node,
// wavenumber terms included: L_rot = L_conv, and L_skew = L_conv - 1/2 (u' div U + U div u'),
// div u' = u'_x + v'_y + v' / r + i m rho w' (the v' / r axisymmetric only, 0 on the axis as
// in the kernels).
TEST_F(PertAdvectTest, FormsDifferByTheirDivergenceTermsAtEveryWavenumber) {
  const double m = 1.7;
  for (const Geometry g : kGeometries) {
    dorun::Run run;
    make_run(run, g.axi, g.swirl, 7);
    const std::array<Vec, 3> base = {
        sample(run, 0, [](double x, double y) { return 1.0 + 0.4 * x * y - 0.3 * y; }),
        sample(run, 1, [](double x, double y) { return y * (0.6 * x - 0.2 * y + 0.1); }),
        sample(run, 2, [&](double x, double y) { return g.swirl ? y * (0.5 + 0.3 * x) : 0.0; })};
    base_derivatives(run, base);
    const Fn parts[2][3] = {{[](double x, double y) { return 0.3 + x * y - 0.2 * x; },
                             [](double x, double y) { return y * (0.4 - 0.5 * x + 0.2 * y); },
                             [](double x, double y) { return y * (0.7 * x - 0.3); }},
                            {[](double x, double y) { return -0.2 + 0.6 * y - 0.1 * x * x; },
                             [](double x, double y) { return y * (0.3 * x - 0.6); },
                             [](double x, double y) { return y * (0.2 + 0.4 * y - x); }}};
    // Without swirl one set: Re u, Re v and Im w; the other entries are zero.
    auto present = [&](int p, int c) { return g.swirl || (p == 0) == (c < 2); };
    const Fn zero = [](double, double) { return 0.0; };
    auto part = [&](int p, int c) -> const Fn& { return present(p, c) ? parts[p][c] : zero; };
    Field q;
    for (int p = 0; p < 2; ++p)
      for (int c = 0; c < 3; ++c) q[p][c] = sample(run, c, part(p, c));
    auto term = [&](int form) {
      run.state.advection_form = form;
      Field q1 = q;
      if (!g.swirl) std::swap(q1[0][2], q1[1][2]);  // Im w rides in the first set's slot
      Field r = pert_term(run, base, q1, m, g.swirl, true);
      if (!g.swirl) std::swap(r[0][2], r[1][2]);
      return r;
    };
    const Field conv = term(kAdvConvective), rot = term(kAdvRotational),
                skew = term(kAdvSkewSymmetric);
    const double h = 1e-5;
    auto ddx = [h](const Fn& f, double x, double y) {
      return (f(x + h, y) - f(x - h, y)) / (2 * h);
    };
    auto ddy = [h](const Fn& f, double x, double y) {
      return (f(x, y + h) - f(x, y - h)) / (2 * h);
    };
    auto inv_r = [&](double y) { return g.axi && y > 1e-11 ? 1.0 / y : 0.0; };
    // div u' of part p (d/dz takes the other part's w) and div U, at the unknowns of c.
    auto div_part = [&](int c, int p) {
      return sample(run, c, [&](double x, double y) {
        const double rho = g.axi ? (y > 1e-11 ? 1.0 / y : 1.0) : 1.0;
        return ddx(part(p, 0), x, y) + ddy(part(p, 1), x, y) + part(p, 1)(x, y) * inv_r(y) +
               (p == 0 ? -1.0 : 1.0) * m * rho * part(1 - p, 2)(x, y);
      });
    };
    const Fn bu = [](double x, double y) { return 1.0 + 0.4 * x * y - 0.3 * y; };
    const Fn bv = [](double x, double y) { return y * (0.6 * x - 0.2 * y + 0.1); };
    auto div_base = [&](int c) {
      return sample(run, c, [&](double x, double y) {
        return ddx(bu, x, y) + ddy(bv, x, y) + bv(x, y) * inv_r(y);
      });
    };
    for (int p = 0; p < 2; ++p)
      for (int c = 0; c < 3; ++c) {
        if (!present(p, c)) continue;
        SCOPED_TRACE(label(g, 0) + " part " + std::to_string(p) + " component " +
                     std::to_string(c));
        const Vec du = div_part(c, p), db = div_base(c);
        double scale = 0.0, err_rot = 0.0, err_skew = 0.0;
        for (std::size_t i = 0; i < conv[p][c].size(); ++i) {
          scale = std::max(scale, std::fabs(conv[p][c][i]));
          if (!g.axi) err_rot = std::max(err_rot, std::fabs(rot[p][c][i] - conv[p][c][i]));
          const double expect = conv[p][c][i] - 0.5 * (q[p][c][i] * db[i] + base[c][i] * du[i]);
          err_skew = std::max(err_skew, std::fabs(skew[p][c][i] - expect));
        }
        EXPECT_GT(scale, 0.05);
        EXPECT_LT(err_rot, 1e-11 * scale);
        EXPECT_LT(err_skew, 1e-7 * scale);
      }
  }
}

// One whole time step of a perturbation field of wavenumber 0 is the derivative of the
// base flow's step: (Phi(U + e u) - Phi(U - e u)) / 2e = Phi'(U) u, the base flow and the
// field held at every stored level, in each advection form. The advection is the step's
// only nonlinear part, so the central difference is exact up to rounding; this is what
// makes dU/dt a neutral mode of a periodic base flow (multiplier 1 over a period).
TEST_F(PertAdvectTest, PerturbationStepIsTheDerivativeOfTheBaseFlowStepInEveryForm) {
  for (const Geometry g : kGeometries) {
    dorun::Run run;
    make_run(run, g.axi, g.swirl, 7, "pert 0\n");
    auto bubble = [](double a, double b) {
      return [a, b](double x, double y) {
        return x * (1.5 - x) * y * (2 - y) * (a + b * std::sin(2 * x - y));
      };
    };
    const std::array<Vec, 3> base = {sample(run, 0, bubble(2.0, 0.7)),
                                     sample(run, 1, bubble(-0.8, 1.1)),
                                     sample(run, 2, bubble(g.swirl ? 1.3 : 0.0, 0.4))};
    const std::array<Vec, 3> q = {sample(run, 0, bubble(0.6, -0.9)),
                                  sample(run, 1, bubble(1.0, 0.5)),
                                  sample(run, 2, bubble(g.swirl ? -0.7 : 0.0, 0.8))};
    PertFields& pf = run.pert;
    // A real perturbation (u, v, w) of the base flow: Re u, Re v in the first set, Re w in
    // the second (swirl only).
    PertLevels* comps[3] = {&pf.up, &pf.vp, &pf.wp};
    TimeLevels* lev[3] = {&run.flow.u, &run.flow.v, &run.flow.w};
    const int ncomp = g.swirl ? 3 : 2;
    auto one_step = [&](const std::array<Vec, 3>& b, const std::array<Vec, 3>& p) {
      for (int c = 0; c < ncomp; ++c)
        for (int l = 0; l < 4; ++l) {
          *lev[c]->g[l] = b[c];
          std::ranges::copy(p[c], comps[c]->g[l].col(1).begin());
        }
      // The run's order from the first step: the levels stand for a history.
      run.state.vel_levels_held = 3;
      std::ranges::fill(run.pert.levels_held, 3);
      session_on(run, "step 1\n");
      std::array<Vec, 3> base_new, pert_new;
      for (int c = 0; c < ncomp; ++c) {
        base_new[c] = lev[c]->g3();
        const auto col = comps[c]->g[3].col(1);
        pert_new[c].assign(col.begin(), col.end());
      }
      return std::pair(base_new, pert_new);
    };
    for (const int form : kForms) {
      SCOPED_TRACE(label(g, form));
      run.state.advection_form = form;
      const double eps = 1e-3;
      std::array<Vec, 3> bp = base, bm = base;
      for (int c = 0; c < ncomp; ++c)
        for (std::size_t i = 0; i < base[c].size(); ++i) {
          bp[c][i] += eps * q[c][i];
          bm[c][i] -= eps * q[c][i];
        }
      const auto lin = one_step(base, q).second;
      const auto plus = one_step(bp, q).first, minus = one_step(bm, q).first;
      for (int c = 0; c < ncomp; ++c) {
        double scale = 0.0, err = 0.0;
        for (std::size_t i = 0; i < lin[c].size(); ++i) {
          const double d = (plus[c][i] - minus[c][i]) / (2 * eps);
          scale = std::max(scale, std::fabs(d));
          err = std::max(err, std::fabs(d - lin[c][i]));
        }
        EXPECT_GT(scale, 0.01) << "component " << c;
        EXPECT_LT(err, 1e-8 * scale) << "component " << c;
      }
    }
  }
}

// Polynomials in x and y (coefficient [i][j] of x^i y^j), exact to rounding.
struct Poly {
  static constexpr int kN = 14;
  std::array<std::array<double, kN>, kN> c{};
  static Poly term(double a, int i, int j) {
    Poly p;
    p.c[i][j] = a;
    return p;
  }
  double operator()(double x, double y) const {
    double s = 0.0;
    for (int i = kN - 1; i >= 0; --i) {
      double t = 0.0;
      for (int j = kN - 1; j >= 0; --j) t = t * y + c[i][j];
      s = s * x + t;
    }
    return s;
  }
  Poly operator+(const Poly& o) const {
    Poly p = *this;
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) p.c[i][j] += o.c[i][j];
    return p;
  }
  Poly operator*(const Poly& o) const {
    Poly p;
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j)
        for (int k = 0; i + k < kN; ++k)
          for (int l = 0; j + l < kN; ++l) p.c[i + k][j + l] += c[i][j] * o.c[k][l];
    return p;
  }
  Poly operator*(double a) const {
    Poly p = *this;
    for (auto& r : p.c)
      for (double& x : r) x *= a;
    return p;
  }
  Poly dx() const {
    Poly p;
    for (int i = 1; i < kN; ++i)
      for (int j = 0; j < kN; ++j) p.c[i - 1][j] = i * c[i][j];
    return p;
  }
  Poly dy() const {
    Poly p;
    for (int i = 0; i < kN; ++i)
      for (int j = 1; j < kN; ++j) p.c[i][j - 1] = j * c[i][j];
    return p;
  }
};

// <w, L u> = <L^+ w, u> to rounding in every form, planar and axisymmetric, with and
// without swirl, at a wavenumber that couples the parts, for the fields the adjoint is
// meant for: divergence-free (with the wavenumber term; r-weighted axisymmetric), zero with
// the base flow's normal velocity on the boundary, polynomials of degrees the element
// quadrature integrates exactly, about a divergence-free base flow.
TEST_F(PertAdvectTest, AdjointTermIsTheAdjointOfTheForwardTermInEveryForm) {
  const double m = 1.3;
  const Poly x = Poly::term(1.0, 1, 0), y = Poly::term(1.0, 0, 1), one = Poly::term(1.0, 0, 0);
  const Poly bx = x * (one * 1.5 + x * -1.0), by = y * (one * 2.0 + y * -1.0);
  const Poly bx2 = bx * bx, by2 = by * by, cr2 = (one * 2.0 + y * -1.0) * (one * 2.0 + y * -1.0);
  for (const Geometry g : kGeometries) {
    dorun::Run run;
    make_run(run, g.axi, g.swirl, 9);
    // psi = x (1.5 - x) y (2 - y) (planar; u = psi_y, v = -psi_x) or
    // r^2 x (1.5 - x) (2 - r) (axisymmetric; u = psi_r / r, v = -psi_x / r): no flux through
    // the boundary.
    std::array<Poly, 3> base;
    if (g.axi) {
      base[0] = bx * (one * 4.0 + y * -3.0);
      base[1] = (one * 1.5 + x * -2.0) * y * (one * 2.0 + y * -1.0) * -1.0;
      base[2] = g.swirl ? y * (one * 0.5 + x * 0.3) : Poly();
    } else {
      base[0] = bx * (one * 2.0 + y * -2.0);
      base[1] = (one * 1.5 + x * -2.0) * by * -1.0;
      base[2] = g.swirl ? one * 0.5 + x * 0.3 + y * -0.2 : Poly();
    }
    std::array<Vec, 3> b;
    for (int c = 0; c < 3; ++c) b[c] = sample(run, c, base[c]);
    base_derivatives(run, b);
    // Part p: a solenoidal in-plane part from A_p and one from C_p that balances the
    // wavenumber term of w: planar u = A_y, v = -A_x + b, w = C_y with b = -i m C;
    // axisymmetric A = r^2 P, C = r^2 Q: u = A_r / r, v = -A_x / r + b, w = C_r with
    // b = -i m C / r. Without swirl only A_0 (real u, v) and C_1 (imaginary w).
    auto field = [&](const std::array<double, 4>& k) {
      std::array<Poly, 2> a, cc;
      for (int p = 0; p < 2; ++p) {
        const double on_a = g.swirl || p == 0 ? 1.0 : 0.0, on_c = g.swirl || p == 1 ? 1.0 : 0.0;
        const double s = p == 0 ? 1.0 : -1.0;
        if (g.axi) {
          a[p] = bx2 * cr2 * (one * (k[0] * s) + x * k[1]) * on_a;
          cc[p] = bx2 * cr2 * (one * k[2] + y * (k[3] * s)) * on_c;
        } else {
          a[p] = bx2 * by2 * (one * (k[0] * s) + x * k[1]) * on_a;
          cc[p] = bx2 * by2 * (one * k[2] + y * (k[3] * s)) * on_c;
        }
      }
      Field f;
      for (int p = 0; p < 2; ++p) {
        const Poly bpart = (p == 0 ? cc[1] : cc[0]) * (p == 0 ? m : -m);  // -i m C
        std::array<Poly, 3> comp;
        if (g.axi) {
          // A = r^2 P: u = 2 P + r P_r, v = -r P_x; C = r^2 Q: w = 2 r Q + r^2 Q_r, b r.
          comp[0] = a[p] * 2.0 + y * a[p].dy();
          comp[1] = y * a[p].dx() * -1.0 + y * bpart;
          comp[2] = y * cc[p] * 2.0 + y * y * cc[p].dy();
        } else {
          comp[0] = a[p].dy();
          comp[1] = a[p].dx() * -1.0 + bpart;
          comp[2] = cc[p].dy();
        }
        for (int c = 0; c < 3; ++c) f[p][c] = sample(run, c, comp[c]);
      }
      return f;
    };
    const Field u = field({1.0, 0.4, -0.6, 0.8}), w = field({-0.5, 0.6, 0.4, -0.9});
    // Without swirl the first set is (Re u, Re v, Im w): Im w rides in part 0's third slot.
    auto first_set = [&](Field f) {
      if (!g.swirl) std::swap(f[0][2], f[1][2]);
      return f;
    };
    const int parts = g.swirl ? 2 : 1;
    for (const int form : kForms) {
      SCOPED_TRACE(label(g, form));
      run.state.advection_form = form;
      const Field u1 = first_set(u), w1 = first_set(w);
      const Field lu = pert_term(run, b, u1, m, g.swirl, true);
      const Field lw = pert_term(run, b, w1, m, g.swirl, false);
      expect_adjoint(run, u1, w1, lu, lw, parts);
    }
  }
}

// In planar runs the adjoint term is the transpose of the forward one in the mass inner
// product, built from the forward kernel's products and the transposed element
// derivatives: <w, L u> = <L^+ w, u> to rounding for any nodal fields that vanish where the
// perturbation is held and any base flow, crossing open sides, in every form, with and
// without swirl, on rectangles and on the curved elements of the cylinder (where the
// adjoint by the quadrature's sum by parts missed by up to 2e-4 of |L u| |w|). Without the boundary
// term of the base flow's flux through the open sides the two differ by a part in ten. The
// scalar's transport likewise.
TEST_F(PertAdvectTest, AdjointTermIsTheTransposeOfTheForwardTermWithOpenSides) {
  const struct {
    const char* name;
    const char* mesh;
    // Open: the box's x = 1.5 (outlet, pressure held) and y = 2 (free velocity, pressure
    // given), held velocity at x = 0 and y = 0; the cylinder's outflow (outlet) and side
    // walls (free velocity, pressure given), its inflow and surface held.
    const char* sides;
  } meshes[] = {
      {"box", "tests/cases/kovasznay/box.msh",
       "btag 1 vel 1 0 0\nbtag 2 vel 3\nbtag 2 p 3\nbtag 3 vel 2 0 0\nbtag 3 p 1 0\n"
       "btag 4 vel 1 0 0\nbtag 1 s 1 0\nbtag 2 s 3\nbtag 3 s 2 0\nbtag 4 s 1 0\n"},
      {"cylinder", "examples/cylinder/cylinder.msh",
       "btag 1 vel 1 1 0\nbtag 2 vel 3\nbtag 2 p 3\nbtag 3 vel 2 0 0\nbtag 3 p 1 0\n"
       "btag 4 vel 1 0 0\nbtag 1 s 1 0\nbtag 2 s 3\nbtag 3 s 2 0\nbtag 4 s 1 1\n"
       "gvar_curve 4\n"},
  };
  for (const auto& mesh : meshes)
    for (const bool swirl : {false, true}) {
      dorun::Run run;
      make_run(run, false, swirl, 7, "pert 1\n", mesh.sides, mesh.mesh);
      const MeshData& m = run.mesh;
      const VarBmaps& vb = m.var_bmaps;
      std::array<Vec, 3> b = {
          sample(run, 0, [](double x, double y) { return 1.0 + 0.3 * y - 0.2 * x * y; }),
          sample(run, 1, [](double x, double y) { return 0.4 * x - 0.1 * y * y; }),
          sample(run, 2,
                 [&](double x, double y) { return swirl ? 0.5 + 0.3 * x - 0.2 * y : 0.0; })};
      base_derivatives(run, b);
      std::mt19937 gen(5);
      std::uniform_real_distribution<double> uni(-1.0, 1.0);
      // Held values: the unknowns [nhomog, nbndry) of each numbering.
      const int nhomog[3] = {vb.u.nhomog, vb.v.nhomog, vb.w.nhomog};
      const int nbndry[3] = {vb.u.nbndry, vb.v.nbndry, vb.w.nbndry};
      auto held = [&](int c, std::size_t i) { return int(i) >= nhomog[c] && int(i) < nbndry[c]; };
      auto field = [&] {
        Field f;
        for (int p = 0; p < 2; ++p)
          for (int c = 0; c < 3; ++c) {
            f[p][c].assign(std::size_t(c == 0   ? m.nglobal_u
                                       : c == 1 ? m.nglobal_v
                                                : m.nglobal_w),
                           0.0);
            for (std::size_t i = 0; i < f[p][c].size(); ++i)
              if (!held(c, i)) f[p][c][i] = uni(gen);
          }
        return f;
      };
      const Field u = field(), w = field();
      const int parts = swirl ? 2 : 1;
      for (const int form : kForms) {
        SCOPED_TRACE(std::string(mesh.name) + (swirl ? " swirl " : " ") + form_name(form));
        run.state.advection_form = form;
        Field lu = pert_term(run, b, u, 1.3, swirl, true);
        Field lw = pert_term(run, b, w, 1.3, swirl, false);
        // Rows of held values are no part of the operator on free fields.
        for (Field* f : {&lu, &lw})
          for (int p = 0; p < 2; ++p)
            for (int c = 0; c < 3; ++c)
              for (std::size_t i = 0; i < (*f)[p][c].size(); ++i)
                if (held(c, i)) (*f)[p][c][i] = 0.0;
        expect_adjoint(run, u, w, lu, lw, parts);
      }
      // The scalar carried by the same base flow, its parts coupled by the wavenumber term
      // with swirl (the couplings to the velocity are the transposes of theirs apart).
      ASSERT_TRUE(run.state.scalar_active);
      const VarNumbering& ns = vb.s;
      auto scalar = [&] {
        Vec f(std::size_t(m.nglobal_s), 0.0);
        for (int i = 0; i < m.nglobal_s; ++i)
          if (i < ns.nhomog || i >= ns.nbndry) f[std::size_t(i)] = uni(gen);
        return f;
      };
      const Vec zu(std::size_t(m.nglobal_u), 0.0), zv(std::size_t(m.nglobal_v), 0.0);
      const Vec zs(std::size_t(m.nglobal_s), 0.0);
      const PertScalarBase sbase{b[0], b[1], b[2], zs};
      auto transport = [&](const std::array<Vec, 2>& x, bool forward) {
        std::array<Vec, 2> r{Vec(x[0].size()), Vec(swirl ? x[1].size() : 0)};
        const PertScalarPart re{zu, zv, x[0]}, im{zu, zv, x[1]};
        Vec elem;
        advection_rhs_2d_pert_scalar(run.state, mesh_ops_of(run), sbase, re, swirl ? &im : nullptr,
                                     1.3, r[0], r[1], forward, elem);
        for (Vec& v : r)
          for (int i = ns.nhomog; i < ns.nbndry && !v.empty(); ++i) v[std::size_t(i)] = 0.0;
        return r;
      };
      const std::array<Vec, 2> x{scalar(), scalar()}, y{scalar(), scalar()};
      const std::array<Vec, 2> lx = transport(x, true), ly = transport(y, false);
      double lhs = 0.0, rhs = 0.0, nl = 0.0, ny = 0.0;
      for (int q = 0; q < parts; ++q)
        for (std::size_t i = 0; i < x[0].size(); ++i) {
          const double mass = 1.0 / run.solver.inv_mg_s[i];
          lhs += mass * y[q][i] * lx[q][i];
          rhs += mass * ly[q][i] * x[q][i];
          nl += mass * lx[q][i] * lx[q][i];
          ny += mass * y[q][i] * y[q][i];
        }
      EXPECT_GT(std::fabs(lhs), 1e-3 * std::sqrt(nl * ny)) << mesh.name;
      EXPECT_NEAR(lhs, rhs, 1e-12 * std::sqrt(nl * ny)) << mesh.name << (swirl ? " swirl" : "");
    }
}

}  // namespace
}  // namespace dorun
