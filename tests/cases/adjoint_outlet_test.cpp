// Transient growth on a channel with an outlet (tests/cases/channel_outlet at Re 100:
// Poiseuille flow 4 y (1 - y) entering at x = 0 and leaving through the open side x = 4).
// Where the base flow leaves through a side on which the perturbation is free, the adjoint
// carries the outflow condition nu du*/dn + (U.n) u* = 0; without it the adjoint phase
// feeds energy in through the outlet, and `tg` answered G(1) = 0.956 for an optimal that
// the forward equations shrink to 0.064 of its energy, a complex "growth" at wavenumber 0,
// and G(5) = 309514 for a flow that loses almost all its energy by then.
//
// The backward integration is the splitting scheme stepped with the adjoint terms, whose
// spatial terms are the transposes of the forward ones: it is the adjoint of the forward
// integration up to the scheme's first-order error in time (the explicit terms and the
// solves meet in the other order at the ends of the interval), so the identity
// <L x, y> = <x, L* y> holds to O(dt), and the optimal realises its growth to O(dt).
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

class AdjointIdentity : public ScratchDirTest {
 protected:
  // The channel frozen, with one perturbation field of wavenumber 1.
  void start(double dt) {
    fs::copy_file(testing::kCases / "channel_outlet" / "channel.msh", "channel.msh",
                  fs::copy_options::overwrite_existing);
    write("dorun.cfg", channel_cfg(dt));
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
  // zero at the walls and the inlet and free at the outlet, with w likewise.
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
      return 2 * y * (1 - y) * (1 - 2 * y) * x * x * std::sin(a * x + b);
    });
    set(me.global_number_v, pf.vp, [&](double x, double y) {
      const double q = y * (1 - y);
      return -q * q * (2 * x * std::sin(a * x + b) + a * x * x * std::cos(a * x + b));
    });
    set(me.global_number_w, pf.wp_imag, [&](double x, double y) {
      const double q = y * (1 - y);
      return q * q * x * x * std::cos(b * x);
    });
    return gather_arnoldi_vector(pf, me, blocks_, 1);
  }

  // One phase of transient growth over the interval from the vector x, as `tg` runs it.
  std::vector<double> integrate(const std::vector<double>& x, bool forward) {
    for (int lev = 0; lev <= 3; ++lev)
      scatter_arnoldi_vector(run_->pert, run_->mesh, blocks_, 1, x, lev);
    run_->state.keep_stepping = true;
    restart_pert_levels(run_->pert);
    do_steps(*run_, int(std::lround(kInterval / run_->state.dt)), forward, log_);
    return gather_arnoldi_vector(run_->pert, run_->mesh, blocks_, 1);
  }

  double dot(const std::vector<double>& a, const std::vector<double>& b) const {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += mass_[i] * a[i] * b[i];
    return s;
  }

  // |<L x, y> - <x, L* y>| relative to |L x| |y|.
  double defect(double dt) {
    start(dt);
    const std::vector<double> x = field(1.3, 0.4), y = field(0.7, 1.1);
    const std::vector<double> lx = integrate(x, true);
    const std::vector<double> ly = integrate(y, false);
    return std::fabs(dot(lx, y) - dot(x, ly)) / std::sqrt(dot(lx, lx) * dot(y, y));
  }

  std::unique_ptr<dorun::Run> run_;
  std::ostringstream log_;
  ArnoldiBlocks blocks_;
  std::vector<double> mass_;
};

// Measured 2.0e-4, 1.0e-4, 5.3e-5 (the adjoint without the outflow condition: 0.15 at
// every time step).
TEST_F(AdjointIdentity, ForwardAndAdjointIntegrationsMeetToFirstOrderInTime) {
  const double d1 = defect(0.01), d2 = defect(0.005), d3 = defect(0.0025);
  EXPECT_LT(d1, 4e-4) << log_.str();
  EXPECT_LT(d2, 0.6 * d1) << d1 << " " << d2;
  EXPECT_LT(d3, 0.6 * d2) << d2 << " " << d3;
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
