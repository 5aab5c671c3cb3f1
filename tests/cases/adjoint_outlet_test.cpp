// Transient growth on a channel with an outlet (tests/cases/channel_outlet at Re 100:
// Poiseuille flow 4 y (1 - y) entering at x = 0 and leaving through the open side x = 4).
// Where the base flow leaves through a side on which the perturbation is free, the adjoint
// carries the outflow condition nu du*/dn + (U.n) u* = 0; without it the adjoint phase
// feeds energy in through the outlet, and `tg` answered G(1) = 0.956 for an optimal that
// the forward equations shrink to 0.064 of its energy, a complex "growth" at wavenumber 0,
// and G(5) = 309514 for a flow that loses almost all its energy by then.
//
// The backward integration is the splitting scheme stepped with the adjoint terms. Each of
// its stages alone (the explicit advection, the pressure projection, the viscous solve, with
// the start's half steps) is the exact transpose of the forward one in the mass-matrix inner
// product, so an integration with one stage switched on meets the identity
// <L x, y> = <x, L* y> to round-off. The stages do not commute, though, and the backward
// integration applies them in the forward order rather than the reverse one: where they
// meet at the ends of the interval this leaves a difference of first order in dt
// (independent of the interval's length), so the identity holds to O(dt), and the optimal
// realises its growth to O(dt).
// A side for which no adjoint condition is built (a free normal velocity where the
// pressure is not held) is refused by name, before any integration.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/interpreter.hpp"
#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"
#include "config/get_cfg_info.hpp"
#include "run/run.hpp"
#include "run/stepping.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"
#include "stability/arnoldi_vectors.hpp"
#include "timeint/level_history.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;
using testing::FlowRun;

constexpr double kInterval = 0.2;

// The channel's configuration at Re 100 with the time step dt.
std::string channel_cfg(double dt) {
  std::ifstream in(testing::kCases / "channel_outlet" / "dorun.cfg");
  std::ostringstream cfg;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("gvar_rkv ", 0) == 0) line = "gvar_rkv 100";
    if (line.rfind("gvar_dt ", 0) == 0) line = "gvar_dt " + std::to_string(dt);
    cfg << line << '\n';
  }
  return cfg.str();
}

struct Substeps {
  bool advection = true, pressure = true, diffusion = true;
};

class AdjointIdentity : public ScratchDirTest {
 protected:
  // The channel frozen, with one perturbation field of wavenumber 1; `closed`: the outlet
  // replaced by a no-slip wall.
  void start(double dt, bool closed) {
    closed_ = closed;
    fs::copy_file(testing::kCases / "channel_outlet" / "channel.msh", "channel.msh",
                  fs::copy_options::overwrite_existing);
    std::string cfg = channel_cfg(dt);
    if (closed_) {
      cfg.replace(cfg.find("btag 2 vel 3"), 12, "btag 2 vel 1 0.0 0.0");
      cfg.replace(cfg.find("btag 2 p 3"), 10, "");
    }
    write("dorun.cfg", cfg);
    run_ = std::make_unique<dorun::Run>();
    std::istringstream none;
    run_->input.set_output(log_);
    get_cfg_info(startup_view(*run_), none);
    std::istringstream console("freeze\npert 1\ninit\n");
    Interpreter ip(*run_, console, log_);
    ip.read_commands();
    blocks_ = arnoldi_blocks(run_->mesh, run_->state);
    mass_ = arnoldi_vector_mass(run_->mesh, run_->ops, run_->state.axisymmetric, blocks_);
  }

  // A smooth divergence-free field from the stream function (y (1 - y))^2 x^2 sin(a x + b),
  // zero at the walls and the inlet and free at the outlet, with w likewise; in the closed
  // channel times (4 - x)^2, zero on every side.
  std::vector<double> field(double a, double b) {
    PertFields& pf = run_->pert;
    const MeshData& me = run_->mesh;
    auto set = [&](const std::vector<int>& num, PertLevels& l, auto f) {
      auto c = l.g[3].col(1);
      std::fill(c.begin(), c.end(), 0.0);
      for (std::size_t i = 0; i < std::size_t(me.nelemental); ++i)
        c[num[i]] = f(me.geom.local_x[i], me.geom.local_y[i]);
    };
    set(me.global_number_u, pf.up, [&](double x, double y) {
      const double c = closed_ ? (4 - x) * (4 - x) : 1.0;
      return c * 2 * y * (1 - y) * (1 - 2 * y) * x * x * std::sin(a * x + b);
    });
    set(me.global_number_v, pf.vp, [&](double x, double y) {
      const double q = y * (1 - y);
      // d/dx of x^2 c(x) sin(a x + b), c = (4 - x)^2 in the closed channel, else 1.
      const double c = closed_ ? (4 - x) * (4 - x) : 1.0, dc = closed_ ? -2 * (4 - x) : 0.0;
      return -q * q *
             ((2 * x * c + x * x * dc) * std::sin(a * x + b) + a * x * x * c * std::cos(a * x + b));
    });
    set(me.global_number_w, pf.wp_imag, [&](double x, double y) {
      const double q = y * (1 - y);
      return q * q * x * x * std::cos(b * x) * (closed_ ? (4 - x) * (4 - x) : 1.0);
    });
    return gather_arnoldi_vector(pf, me, blocks_, 1);
  }

  // One phase of transient growth of `steps` steps from the vector x, as `tg` runs it.
  std::vector<double> integrate(const std::vector<double>& x, bool forward, int steps) {
    for (int lev = 0; lev <= 3; ++lev)
      scatter_arnoldi_vector(run_->pert, run_->mesh, blocks_, 1, x, lev);
    run_->state.keep_stepping = true;
    restart_pert_levels(run_->pert);
    do_steps(*run_, steps, forward, log_);
    return gather_arnoldi_vector(run_->pert, run_->mesh, blocks_, 1);
  }

  double dot(const std::vector<double>& a, const std::vector<double>& b) const {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += mass_[i] * a[i] * b[i];
    return s;
  }

  // |<L x, y> - <x, L* y>| relative to |L x| |y|, over `steps` steps of dt (the interval
  // when 0) with the substeps `on` switched on.
  double defect(double dt, bool closed, int steps = 0, const Substeps& on = {}) {
    start(dt, closed);
    run_->state.advection_on = on.advection;
    run_->state.pressure_on = on.pressure;
    run_->state.diffusion_on = on.diffusion;
    if (steps == 0) steps = int(std::lround(kInterval / dt));
    const std::vector<double> x = field(1.3, 0.4), y = field(0.7, 1.1);
    const std::vector<double> lx = integrate(x, true, steps);
    const std::vector<double> ly = integrate(y, false, steps);
    return std::fabs(dot(lx, y) - dot(x, ly)) / std::sqrt(dot(lx, lx) * dot(y, y));
  }

  std::unique_ptr<dorun::Run> run_;
  std::ostringstream log_;
  ArnoldiBlocks blocks_;
  std::vector<double> mass_;
  bool closed_ = false;
};

// Each substep alone, over 20 steps with the start's half steps: the backward integration is
// the transpose of the forward one to round-off (measured 2.4e-15 at most), on the channel
// with its outlet and on the closed one.
TEST_F(AdjointIdentity, EachSubstepAloneIsTransposedExactly) {
  const Substeps alone[] = {{true, false, false}, {false, true, false}, {false, false, true}};
  for (bool closed : {false, true})
    for (const Substeps& on : alone)
      for (double dt : {0.01, 0.0025})
        EXPECT_LT(defect(dt, closed, 20, on), 1e-13)
            << (closed ? "closed" : "outlet") << " advection " << on.advection << " pressure "
            << on.pressure << " diffusion " << on.diffusion << " dt " << dt;
}

// The whole step over the interval 0.2: measured 2.0e-4, 1.0e-4, 5.3e-5 with the outlet
// (0.15 at every time step without the outflow condition) and 2.2e-5, 1.1e-5, 5.4e-6 closed;
// the same at the interval 0.4 (2.3e-4, 2.0e-5 at dt 0.01): the difference is made where the
// stages meet at the ends of the interval. Advection and projection alone in one step from
// a full history already differ by 3.4e-5 (outlet) at dt 0.01.
TEST_F(AdjointIdentity, ForwardAndAdjointIntegrationsMeetToFirstOrderInTime) {
  for (bool closed : {false, true}) {
    const double d1 = defect(0.01, closed), d2 = defect(0.005, closed), d3 = defect(0.0025, closed);
    EXPECT_LT(d1, closed ? 4e-5 : 4e-4) << log_.str();
    EXPECT_LT(d2, 0.6 * d1) << d1 << " " << d2;
    EXPECT_LT(d3, 0.6 * d2) << d2 << " " << d3;
  }
}

// `tg` on the channel, then its optimal loaded and stepped forward over the interval: the
// growth (real) and the energy ratio the forward equations give.
struct Realised {
  std::complex<double> g;
  double ratio = 0.0;
};

Realised tg_and_step(const std::string& pert, double dt, int steps) {
  Realised r;
  FlowRun tg("channel_outlet");
  tg.set_cfg("gvar_rkv", "gvar_rkv 100");
  tg.set_cfg("gvar_dt", "gvar_dt " + std::to_string(dt));
  const std::string ns = std::to_string(steps);
  const std::string setup = "freeze\npert " + pert + "\ninit\n";
  const std::string out = tg.run(setup + "tg -nev 1 -ncv 8 -Nsteps " + ns + " -tol -10\n");
  EXPECT_EQ(tg.status(), 0) << out;
  const auto g = testing::eigenvalue_table(tg, "tg_field01_eigenvalues.dat");
  EXPECT_FALSE(g.empty()) << out;
  if (g.empty()) return r;
  r.g = g[0];
  const std::string stepped =
      tg.run(setup + "load -k 1 -f tg_field01_save_eig0001.dat\nl2 -k 1 -f e.dat\nstep " + ns +
             "\nl2 -k 1 -f e.dat\n");
  EXPECT_EQ(tg.status(), 0) << stepped;
  // A header, then rows of t and the energy.
  const std::vector<std::string> e = tg.lines("e.dat");
  EXPECT_EQ(e.size(), 3u) << stepped;
  if (e.size() != 3) return r;
  double t0 = 0, e0 = 0, t1 = 0, e1 = 0;
  std::istringstream(e[1]) >> t0 >> e0;
  std::istringstream(e[2]) >> t1 >> e1;
  r.ratio = e1 / e0;
  return r;
}

TEST(AdjointOutlet, OptimalRealisesItsGrowthToFirstOrderInTime) {
  // G(1): 0.784665 realised as 0.784636 at dt 0.01, 0.784680 as 0.784664 at dt 0.005.
  const Realised a = tg_and_step("1", 0.01, 100), b = tg_and_step("1", 0.005, 200);
  for (const Realised& r : {a, b}) EXPECT_EQ(r.g.imag(), 0.0) << r.g;
  const double ea = std::fabs(a.ratio / a.g.real() - 1), eb = std::fabs(b.ratio / b.g.real() - 1);
  EXPECT_LT(ea, 1e-4) << a.g << " " << a.ratio;
  EXPECT_LT(eb, 0.6 * ea) << b.g << " " << b.ratio;
  // A flow that leaves the channel loses energy: no growth above 1 at t = 1.
  EXPECT_LT(a.g.real(), 1.0);
}

TEST(AdjointOutlet, GrowthOfThePlanarFieldIsReal) {
  // Wavenumber 0 at t 2: G 0.240781, realised 0.240737 (a complex pair before).
  const Realised r = tg_and_step("0", 0.01, 200);
  EXPECT_EQ(r.g.imag(), 0.0) << r.g;
  EXPECT_NEAR(r.ratio / r.g.real(), 1.0, 5e-4) << r.g << " " << r.ratio;
}

// The outlet's pressure given by its normal derivative instead of held: the forward
// field's boundary term p u.n has no adjoint condition on the velocity alone.
struct Refusal {
  const char* name;
  const char* command;
  const char* tail;
};

class AdjointRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(AdjointRefusal, SideWithoutAnAdjointConditionIsNamedBeforeAnyIntegration) {
  const Refusal& c = GetParam();
  FlowRun r("channel_outlet");
  r.set_cfg("btag 2 p", "btag 2 p 2 0.0");
  const std::string out = r.run(std::string("freeze\npert 1\ninit\n") + c.command + "\n");
  EXPECT_NE(out.find("     Error! The adjoint equations have no boundary condition on boundary 2 "
                     "(u outlet, p Neumann): a velocity component normal to it is free while the "
                     "pressure there is not held (Dirichlet or outlet). " +
                     std::string(c.tail) + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("steps solving"), std::string::npos) << out;
  EXPECT_EQ(out.find("Performing an Arnoldi iteration"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Stability, AdjointRefusal,
                         ::testing::Values(Refusal{"tg", "tg -nev 1 -ncv 8 -Nsteps 10",
                                                   "Transient growth solver not initiated..."},
                                           Refusal{"svd", "svd -nev 2 -ncv 8 -Nsteps 10",
                                                   "SVD solver not initiated..."},
                                           Refusal{"transgrowth", "transgrowth 10",
                                                   "No transient growth calculations performed."}),
                         [](const auto& info) { return std::string(info.param.name); });

// A free velocity component along a side whose pressure is not held has the adjoint's
// outflow condition (a slip wall: the normal velocity is held): accepted.
TEST(AdjointOutlet, FreeTangentialVelocityIsAccepted) {
  FlowRun r("channel_outlet");
  r.set_cfg("btag 3", "btag 3 vel 1 0.0 0.0\nbtag 3 u 2 0.0");
  const std::string out = r.run("freeze\npert 1\ninit\ntransgrowth 5\n");
  EXPECT_EQ(out.find("Error! The adjoint"), std::string::npos) << out;
  EXPECT_NE(out.find("Adjoint phase: 5 steps"), std::string::npos) << out;
}

}  // namespace
}  // namespace dorun
