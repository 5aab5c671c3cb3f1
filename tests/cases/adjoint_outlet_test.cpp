// SPDX-License-Identifier: GPL-2.0-or-later
// Transient growth on a channel with an outlet (tests/cases/channel_outlet at Re 100:
// Poiseuille flow 4 y (1 - y) entering at x = 0 and leaving through the open side x = 4).
// Where the base flow leaves through a side on which the perturbation is free, the adjoint
// carries the outflow condition nu du*/dn + (U.n) u* = 0; without it the adjoint phase
// feeds energy in through the outlet, and `tg` answered G(1) = 0.956 for an optimal that
// the forward equations shrink to 0.064 of its energy, a complex "growth" at wavenumber 0,
// and G(5) = 309514 for a flow that loses almost all its energy by then.
//
// Where the transposed step covers the run (a frozen or rebuilt base flow, planar without
// swirl or axisymmetric with or without it), the adjoint
// integration is the exact transpose of the forward one in the mass-matrix inner product:
// the forward steps taken back from the last, each stage transposed (viscous solve,
// projection with its high-order boundary flux, explicit terms), the start's Richardson
// step last. The identity <L x, y> = <x, L* y> then holds to round-off on every boundary
// type the perturbation accepts and on any element, curved sides included, and the optimal
// realises its growth to round-off. The adjoint equations stepped backwards with the
// forward scheme, whose stages do not commute, are adjoint to first order in dt only; that
// scheme integrates the runs the transposed step does not cover, which refuse a side for which no
// adjoint condition is built (a free normal velocity where the pressure is not held) by
// name, before any integration.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/interpreter.hpp"
#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"
#include "cases/rect_mesh.hpp"
#include "cases/relaxing_snapshots.hpp"
#include "config/get_cfg_info.hpp"
#include "numerics/open_side_influences.hpp"
#include "run/run.hpp"
#include "run/stability_drivers.hpp"
#include "run/stepping.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"
#include "stability/arnoldi_vectors.hpp"
#include "stability/floquet.hpp"
#include "stability/ti_step_pert.hpp"
#include "timeint/level_history.hpp"
#include "timeint/ti_advect.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;
using testing::FlowRun;

constexpr double kInterval = 0.2;

// The channel's configuration at Re 100 with the time step dt, the edits of `c` made.
struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> edits;  // line start, replacement
  bool closed = false;  // every side no-slip: the test fields vanish at x = 4 too
  const char* pert = "1";
  const char* before_init = "";
  const char* after_init = "";
};

std::string channel_cfg(double dt, const Case& c = {}) {
  std::ifstream in(testing::kCases / "channel_outlet" / "dorun.cfg");
  std::ostringstream cfg;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("gvar_rkv ", 0) == 0) line = "gvar_rkv 100";
    if (line.rfind("gvar_dt ", 0) == 0) line = "gvar_dt " + std::to_string(dt);
    for (const auto& [from, to] : c.edits)
      if (line.rfind(from, 0) == 0) line = to;
    cfg << line << '\n';
  }
  return cfg.str();
}

const Case kOutlet{"outlet", {}};
const Case kClosed{"closed", {{"btag 2 vel 3", "btag 2 vel 1 0.0 0.0"}, {"btag 2 p 3", ""}}, true};

// A scalar carried by the flow, held at the walls and the inlet (its base profile y), free at
// the outlet (its buoyancy along x set by the case).
const std::vector<std::pair<std::string, std::string>> kScalar{
    {"gvar_init_field",
     "gvar_init_field '4*y*(1-y)' 0.0 0.0 '0.8*(4-x)'\ngvar_init_scalar_field 'y'\n"
     "gvar_scalar_diff 0.02\nbtag 1 s 1 0.0\nbtag 3 s 1 1.0\nbtag 4 s 1 'y'\nbtag 2 s 3"}};
const std::vector<std::pair<std::string, std::string>> kScalarClosed{
    kClosed.edits[0],
    kClosed.edits[1],
    {"gvar_init_field",
     "gvar_init_field '4*y*(1-y)' 0.0 0.0 '0.8*(4-x)'\ngvar_init_scalar_field 'y'\n"
     "gvar_scalar_diff 0.02\nbtag 1 s 1 0.0\nbtag 3 s 1 1.0\nbtag 4 s 1 'y'\nbtag 2 s 1 'y'"}};

struct Substeps {
  bool advection = true, pressure = true, diffusion = true;
};

class AdjointIdentity : public ScratchDirTest {
 protected:
  // The channel of case c frozen, with one perturbation field.
  void start(double dt, const Case& c) {
    closed_ = c.closed;
    if (mesh_.empty())
      fs::copy_file(testing::kCases / "channel_outlet" / "channel.msh", "channel.msh",
                    fs::copy_options::overwrite_existing);
    else
      write("channel.msh", mesh_);
    write("dorun.cfg", channel_cfg(dt, c));
    run_ = std::make_unique<dorun::Run>();
    std::istringstream none;
    run_->input.set_output(log_);
    get_cfg_info(run_->state, run_->mesh, run_->cfg, run_->functions, run_->usrvars, run_->input,
                 run_->flow, none);
    std::istringstream console(std::string(c.before_init) + "freeze\npert " + c.pert + "\ninit\n" +
                               c.after_init);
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
    if (run_->state.scalar_active)
      set(me.global_number_s, pf.sp, [&](double x, double y) {
        return y * (1 - y) * x * x * std::cos(a * x + b) * (closed_ ? (4 - x) * (4 - x) : 1.0);
      });
    return gather_arnoldi_vector(pf, me, blocks_, 1);
  }

  // One phase of transient growth of `steps` steps from the vector x, as `tg` runs it.
  std::vector<double> integrate(const std::vector<double>& x, bool forward, int steps) {
    for (int lev = 0; lev <= 3; ++lev)
      scatter_arnoldi_vector(run_->pert, run_->mesh, blocks_, 1, x, lev);
    run_->state.keep_stepping = true;
    restart_pert_levels(run_->pert);
    if (forward)
      do_steps(*run_, steps, true, log_);
    else
      adjoint_integration(*run_, steps, log_);
    return gather_arnoldi_vector(run_->pert, run_->mesh, blocks_, 1);
  }

  double dot(const std::vector<double>& a, const std::vector<double>& b) const {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += mass_[i] * a[i] * b[i];
    return s;
  }

  // |<L x, y> - <x, L* y>| relative to |L x| |y|, over `steps` steps of dt (the interval
  // when 0) with the substeps `on` switched on.
  double defect(double dt, const Case& c, int steps = 0, const Substeps& on = {}) {
    start(dt, c);
    run_->state.advection_on = on.advection;
    run_->state.pressure_on = on.pressure;
    run_->state.diffusion_on = on.diffusion;
    if (steps == 0) steps = int(std::lround(kInterval / dt));
    const std::vector<double> x = field(1.3, 0.4), y = field(0.7, 1.1);
    const std::vector<double> lx = integrate(x, true, steps);
    const std::vector<double> ly = integrate(y, false, steps);
    return std::fabs(dot(lx, y) - dot(x, ly)) / std::sqrt(dot(lx, lx) * dot(y, y));
  }

  // The identity over 20 steps for random vectors x and y on the case whose files are in
  // `dir` (none: already written here), set up by `console`, with the substeps on_ switched
  // on; the run's time is back at its start after the adjoint.
  double random_defect(const fs::path& dir, std::initializer_list<const char*> files,
                       const std::string& console_text, const Case& edits = {}, int steps = 20) {
    for (const char* f : files) fs::copy_file(dir / f, f, fs::copy_options::overwrite_existing);
    if (!edits.edits.empty()) {
      std::ifstream in(dir / "dorun.cfg");
      std::ostringstream cfg;
      for (std::string line; std::getline(in, line);) {
        for (const auto& [from, to] : edits.edits)
          if (line.rfind(from, 0) == 0) line = to;
        cfg << line << '\n';
      }
      write("dorun.cfg", cfg.str());
    }
    return random_defect(console_text, steps);
  }
  // `set_up` acts on the run after its commands.
  double random_defect(const std::string& console_text, int steps = 20,
                       const std::function<void(dorun::Run&)>& set_up = {}) {
    run_ = std::make_unique<dorun::Run>();
    std::istringstream none;
    run_->input.set_output(log_);
    get_cfg_info(run_->state, run_->mesh, run_->cfg, run_->functions, run_->usrvars, run_->input,
                 run_->flow, none);
    std::istringstream console(console_text);
    Interpreter ip(*run_, console, log_);
    ip.read_commands();
    if (set_up) set_up(*run_);
    run_->state.advection_on = on_.advection;
    run_->state.pressure_on = on_.pressure;
    run_->state.diffusion_on = on_.diffusion;
    blocks_ = arnoldi_blocks(run_->mesh, run_->state);
    mass_ = arnoldi_vector_mass(run_->mesh, run_->ops, run_->state.axisymmetric, blocks_);
    std::mt19937 gen(11);
    std::normal_distribution<double> g;
    std::vector<double> x(mass_.size()), y(mass_.size());
    for (double& v : x) v = g(gen);
    for (double& v : y) v = g(gen);
    // In an axisymmetric run the energy does not weigh the axis: the fields the adjoint
    // integration answers for vanish there.
    if (run_->state.axisymmetric) x = off_axis(x);
    const double t0 = run_->state.t;
    const std::vector<double> lx = integrate(x, true, steps);
    const std::vector<double> ly = integrate(y, false, steps);
    EXPECT_NEAR(run_->state.t, t0, 1e-12);
    return std::fabs(dot(lx, y) - dot(x, ly)) / std::sqrt(dot(lx, lx) * dot(y, y));
  }

  // x with its entries on the axis zeroed.
  std::vector<double> off_axis(const std::vector<double>& x) {
    PertFields& pf = run_->pert;
    const RadialArrays& ra = run_->ops.radial;
    scatter_arnoldi_vector(pf, run_->mesh, blocks_, 1, x, 3);
    const auto zero = [](PertLevels& l, const std::vector<char>& axis) {
      const auto c = l.g[3].col(1);
      for (std::size_t i = 0; i < c.size(); ++i)
        if (axis[i]) c[i] = 0.0;
    };
    zero(pf.up, ra.radial_mask_u);
    zero(pf.vp, ra.radial_mask_v);
    zero(pf.wp_imag, ra.radial_mask_w);
    if (run_->state.wvel_active) {
      zero(pf.up_imag, ra.radial_mask_u);
      zero(pf.vp_imag, ra.radial_mask_v);
      zero(pf.wp, ra.radial_mask_w);
    }
    return gather_arnoldi_vector(pf, run_->mesh, blocks_, 1);
  }

  std::unique_ptr<dorun::Run> run_;
  std::ostringstream log_;
  ArnoldiBlocks blocks_;
  std::vector<double> mass_;
  bool closed_ = false;
  Substeps on_;
  std::string mesh_;  // the channel's mesh file, where not the case's own
};

// The whole integration over the interval 0.2 (20 to 80 steps, the start's Richardson step
// included) meets the identity to round-off on every boundary type the channel's sides
// take: the outlet, a closed channel, an outlet whose pressure is given by its normal
// derivative (free normal velocity, pressure not held: refused before), a slip wall (free
// tangential velocity), wavenumbers 1 and 0 (open and closed), a run of the second order (no
// Richardson step), a quasi-two-dimensional friction that changes in time, the `rotate` frame (its
// Coriolis terms, the flow relative to the frame), a symmetry wall at y = 1 (alone, at
// wavenumber 0, and with a second symmetry side at x = 4 through which the frozen profile
// leaves, meeting the wall at a corner), a scalar carried out through the outlet with its
// buoyancy (open and closed: 2.8e-4 / 1.4e-4 / 6.9e-5 and 2.2e-4 ... 5.3e-5 stepped
// backwards). Measured 7.1e-15 at most; on the stepped backward
// integration 2.0e-4 (outlet, dt 0.01), with a symmetry wall 5.7e-4, 4.6e-4, 4.0e-4 at dt
// 0.01, 0.005, 0.0025 (and wall and end 4.7e-4 ... 4.2e-4).
TEST_F(AdjointIdentity, ForwardAndAdjointIntegrationsMeetToRoundOff) {
  const Case cases[] = {
      kOutlet,
      kClosed,
      {"outlet, pressure Neumann", {{"btag 2 p 3", "btag 2 p 2 0.0"}}},
      {"slip wall", {{"btag 3 vel 1", "btag 3 vel 1 0.0 0.0\nbtag 3 u 2 0.0"}}},
      {"wavenumber 0", {}, false, "0"},
      {"closed, wavenumber 0", kClosed.edits, true, "0"},
      {"second order", {}, false, "1", "order -v 2\n"},
      {"friction changing in time", {}, false, "1", "quasi2d 0.3+2*t\n"},
      {"friction, closed", kClosed.edits, true, "1", "quasi2d 0.3+2*t\n"},
      {"rotating frame", {}, false, "1", "rotate 2 0.5 0.7\n"},
      {"rotating frame, closed", kClosed.edits, true, "1", "rotate 2 0.5 0.7\n"},
      {"scalar", kScalar, false, "1", "", "bouss -1 5\n"},
      {"scalar, closed", kScalarClosed, true, "1", "", "bouss -1 5\n"},
      {"symmetry wall", {{"btag 3 vel 1", "btag 3 vel 5"}}},
      {"symmetry wall, wavenumber 0", {{"btag 3 vel 1", "btag 3 vel 5"}}, false, "0"},
      {"symmetry wall and end",
       {{"btag 3 vel 1", "btag 3 vel 5"}, {"btag 2 vel 3", "btag 2 vel 5"}, {"btag 2 p 3", ""}},
       true},
  };
  for (const Case& c : cases)
    for (double dt : {0.01, 0.005, 0.0025}) {
      EXPECT_LT(defect(dt, c), 1e-12) << c.name << " dt " << dt;
      const std::string set_up = c.before_init;
      EXPECT_EQ(run_->state.quasi2d_active, set_up.starts_with("quasi2d"));
      EXPECT_EQ(rotating_frame(run_->pert, run_->mesh, run_->state).active(),
                set_up.starts_with("rotate"));
    }
}

// The channel of 40 x 16 elements at 5 nodes: an outlet of 80 unknowns, whose influence
// the perturbation field builds only once its steps' two passes would have paid for it
// (open_side_build_step of its costs as the step counts them), in the middle of the
// integration that reaches that step. Its transpose takes each forward step's own way, the
// two passes before the build and the fixed point after it, and the identity holds to
// round-off on that integration and on the next (the fixed point throughout). Measured
// 8.3e-15 and 7.5e-15; each transposed step taking the fixed point, 4.8e-7 on the first.
TEST_F(AdjointIdentity, AnIntegrationThroughAWideOutletsBuildMeetsTheIdentity) {
  mesh_ = testing::rect_mesh(0.0, 4.0, 40, 0.0, 1.0, 16);
  const double dt = 0.01;
  start(dt, {"wide outlet", {{"gvar_n ", "gvar_n 5"}}});
  ASSERT_EQ(run_->bc_lists.open.el.size(), 80u) << log_.str();
  const std::vector<double> x = field(1.3, 0.4), y = field(0.7, 1.1);
  // A first integration counts the side's costs; its steps at the run's order wait.
  integrate(x, true, 4);
  const OpenSideInfluences& kept = run_->pert.open_influences[0];
  const OpenSideInfluence key = open_side_key(
      3, dt, run_->state.rkv, run_->mesh.numbering_generation, run_->pert.floq_modes[0]);
  ASSERT_NE(kept.costs(key), nullptr);
  const long at = open_side_build_step(*kept.costs(key));
  ASSERT_GT(at, 2);
  ASSERT_EQ(kept.find(key), nullptr);
  const int steps = int(at) + 10;
  const auto identity = [&] {
    const std::vector<double> lx = integrate(x, true, steps);
    const std::vector<double> ly = integrate(y, false, steps);
    return std::fabs(dot(lx, y) - dot(x, ly)) / std::sqrt(dot(lx, lx) * dot(y, y));
  };
  const double crossing = identity();
  EXPECT_LT(crossing, 1e-12);
  EXPECT_NE(kept.find(key), nullptr);  // built in the middle of the integration
  const double after = identity();
  EXPECT_LT(after, 1e-12);
}

// The same outlet in a stability analysis (StepsAheadScope as `tg` and `lsa` set it): an
// integration whose own steps pay for the build makes it at its first step at the run's
// order, every one of its steps and its transpose's taking the fixed point, the identity
// to round-off; one shorter takes the two passes throughout and holds no build.
TEST_F(AdjointIdentity, AnAnalysisWhoseIntegrationPaysBuildsAtItsFirstStep) {
  mesh_ = testing::rect_mesh(0.0, 4.0, 40, 0.0, 1.0, 16);
  const double dt = 0.01;
  long at = 0;
  for (const bool pays : {false, true}) {
    SCOPED_TRACE(pays ? "integration that pays" : "shorter integration");
    start(dt, {"wide outlet", {{"gvar_n ", "gvar_n 5"}}});
    ASSERT_EQ(run_->bc_lists.open.el.size(), 80u) << log_.str();
    const std::vector<double> x = field(1.3, 0.4), y = field(0.7, 1.1);
    const OpenSideInfluences& kept = run_->pert.open_influences[0];
    const OpenSideInfluence key = open_side_key(
        3, dt, run_->state.rkv, run_->mesh.numbering_generation, run_->pert.floq_modes[0]);
    // The start's two steps below the order, then 8 at it (the pay-off is some 100).
    const int steps = pays ? int(at) + 2 : 10;
    std::vector<double> lx, ly;
    {
      const StepsAheadScope ahead(run_->state, true);
      lx = integrate(x, true, steps);
    }
    {
      const StepsAheadScope ahead(run_->state, false);
      ly = integrate(y, false, steps);
    }
    ASSERT_NE(kept.costs(key), nullptr);
    at = open_side_pay_off(*kept.costs(key));
    ASSERT_GT(at, 8);
    EXPECT_EQ(kept.find(key) != nullptr, pays);
    const OpenSideWays& ways = run_->pert.open_ways[0];
    for (int n = 2; n < steps; ++n)
      EXPECT_EQ(ways.way(n), pays ? OpenSideWay::fixed_point : OpenSideWay::two_passes) << n;
    EXPECT_LT(std::fabs(dot(lx, y) - dot(x, ly)) / std::sqrt(dot(lx, lx) * dot(y, y)), 1e-12);
  }
}

// An outlet too wide for its influence (4 x 200 elements at 10 nodes: 2000 unknowns, an
// influence of 1.1 GiB) whose two passes were found unstable, as a restart record tells
// the run: its steps at the run's order find the fixed point by passes, and their
// transposes find the transposed fixed point by passes too, per component set with swirl
// (the forward passes take both sets at once). The identity holds to round-off: measured
// 1.7e-14 on the smooth fields and 9.9e-14 with swirl on random ones, and 3.9e-5 where the
// transposed iterations' passes leave what they add to the levels' adjoints.
TEST_F(AdjointIdentity, AnOutletThatFindsItsFixedPointByPassesMeetsTheIdentity) {
  mesh_ = testing::rect_mesh(0.0, 4.0, 4, 0.0, 1.0, 200);
  const double dt = 0.02;
  const int steps = 8;
  const auto unstable = [&](dorun::Run& run) {
    OpenSideStepCount count{3, dt, run.state.rkv, 0, {}};
    count.watch.unstable = true;
    run.pert.open_influences[0].seed(count);
  };
  const auto took_passes = [&] {
    const OpenSideWays& ways = run_->pert.open_ways[0];
    for (int n = 2; n < steps; ++n) EXPECT_EQ(ways.way(n), OpenSideWay::passes) << n;
    EXPECT_TRUE(run_->pert.open_influences[0].kept().empty());
  };
  const std::vector<std::pair<std::string, std::string>> n10{{"gvar_n ", "gvar_n 10"}};
  start(dt, {"outlet too wide for its influence", n10});
  ASSERT_EQ(run_->bc_lists.open.el.size(), 2000u) << log_.str();
  unstable(*run_);
  const std::vector<double> x = field(1.3, 0.4), y = field(0.7, 1.1);
  const std::vector<double> lx = integrate(x, true, steps);
  const std::vector<double> ly = integrate(y, false, steps);
  took_passes();
  EXPECT_LT(std::fabs(dot(lx, y) - dot(x, ly)) / std::sqrt(dot(lx, lx) * dot(y, y)), 1e-12);
  // With swirl: random fields, the base flow's w a profile.
  std::vector<std::pair<std::string, std::string>> swirl = n10;
  swirl.emplace_back("gvar_init_field", "gvar_init_field '4*y*(1-y)' 0.0 'y*(1-y)' '0.08*(4-x)'");
  write("dorun.cfg", channel_cfg(dt, {"", swirl}));
  const double d = random_defect("wvel\nfreeze\npert 1\ninit\n", steps, unstable);
  ASSERT_TRUE(run_->state.wvel_active) << log_.str();
  took_passes();
  EXPECT_LT(d, 1e-12);
}

// The substeps switched off in turn (the transposed step follows each switch).
TEST_F(AdjointIdentity, EachSubstepCombinationIsTransposedExactly) {
  const Substeps on[] = {{true, false, false}, {false, true, false}, {false, false, true},
                         {true, true, false},  {true, false, true},  {false, true, true}};
  for (const Case* c : {&kOutlet, &kClosed})
    for (const Substeps& s : on)
      EXPECT_LT(defect(0.01, *c, 20, s), 1e-12)
          << c->name << " advection " << s.advection << " pressure " << s.pressure << " diffusion "
          << s.diffusion;
}

// Stokes' second problem (tests/cases/stokes_layer: u = exp(-y) cos(2 t - y) in a box
// closed by its exact values, period pi) rebuilt from eight snapshots of one period: the
// base flow changes from step to step, and the transposed steps take it at each forward
// step's own time (the Richardson half step's too). The identity for random vectors x, y
// over 20 steps: measured 1.5e-17 (6.1e-4 by the adjoint equations stepped backwards).
TEST_F(AdjointIdentity, ReconstructedBaseFlowMeetsTheIdentityToRoundOff) {
  FlowRun snaps("stokes_layer");
  std::string s = "init\nstep 40\nreconstore -n 8 -f snaps.dat\n";
  for (int k = 1; k < 8; ++k) s += "step 5\nreconstore\n";
  const std::string made = snaps.run(s);
  ASSERT_EQ(snaps.status(), 0) << made;
  fs::copy_file(snaps.dir() / "snaps.dat", "snaps.dat", fs::copy_options::overwrite_existing);
  const double d = random_defect(testing::kCases / "stokes_layer", {"box.msh", "dorun.cfg"},
                                 "pert 1\ninit\nreconload -f snaps.dat -t 3.141592653589793\n");
  ASSERT_TRUE(run_->state.reconvel_active) << log_.str();
  EXPECT_LT(d, 1e-12) << log_.str();
}

// Hagen-Poiseuille flow 2 (1 - r^2) in the axisymmetric pipe of tests/cases/pipe_outlet
// (0 < x < 2, radius 1, Re 10), frozen, leaving through the outlet at x = 2: the identity in
// the r-weighted energy for random fields that vanish on the axis, over 20 steps, for
// azimuthal wavenumbers 0, 1 and 2 (at 1 and 2 v - w and v + w solved together), the
// convective and skew-symmetric advection forms, an outlet whose pressure is given by its
// normal derivative, a closed pipe, a free-slip (symmetry) wall at r = 1, a second-order
// run, and pipes closed by a slip wall or a symmetry end, whose singular pressure system
// fixes its free constant in a way the transposed solve must undo (1e-2 over one step
// while it did not); then the cylinder of tests/cases/rayleigh_benard_axi with its scalar.
// Measured 4.4e-16 at most; the adjoint equations stepped backwards 2.5e-5 to 1.1e-2.
TEST_F(AdjointIdentity, AxisymmetricRunsMeetTheIdentityToRoundOff) {
  const std::pair<std::string, std::string> poiseuille{"gvar_init_field",
                                                       "gvar_init_field '2*(1-y^2)' 0.0"};
  const Case cases[] = {
      {"outlet, wavenumber 0", {poiseuille}, false, "0"},
      {"outlet, wavenumber 1", {poiseuille}, false, "1"},
      {"outlet, wavenumber 2", {poiseuille}, false, "2"},
      {"convective, wavenumber 0", {poiseuille}, false, "0", "advect convective\n"},
      {"convective, wavenumber 1", {poiseuille}, false, "1", "advect convective\n"},
      {"closed, wavenumber 0",
       {poiseuille, {"btag 2 vel 3", "btag 2 vel 1 0.0 0.0"}, {"btag 2 p 3", ""}},
       true,
       "0"},
      {"outlet, pressure Neumann, wavenumber 1",
       {poiseuille, {"btag 2 p 3", "btag 2 p 2 0.0"}},
       false,
       "1"},
      {"slip wall, wavenumber 0", {poiseuille, {"btag 3 vel 1", "btag 3 vel 5"}}, false, "0"},
      {"slip wall, wavenumber 1", {poiseuille, {"btag 3 vel 1", "btag 3 vel 5"}}, false, "1"},
      {"closed, slip wall, wavenumber 0",
       {poiseuille,
        {"btag 2 vel 3", "btag 2 vel 1 0.0 0.0"},
        {"btag 2 p 3", ""},
        {"btag 3 vel 1", "btag 3 vel 5"}},
       true,
       "0"},
      {"closed by a symmetry end, wavenumber 0",
       {poiseuille, {"btag 2 vel 3", "btag 2 vel 5"}, {"btag 2 p 3", ""}},
       true,
       "0"},
      {"second order, wavenumber 1", {poiseuille}, false, "1", "order -v 2\n"},
  };
  for (const Case& c : cases) {
    const double d = random_defect(
        testing::kCases / "pipe_outlet", {"pipe.msh", "dorun.cfg"},
        std::string("axi\n") + c.before_init + "freeze\npert " + c.pert + "\ninit\n", c);
    ASSERT_TRUE(run_->state.axisymmetric) << log_.str();
    EXPECT_LT(d, 1e-12) << c.name;
  }
  // Without the viscous substep: the new level the intermediate field over gamma_0, its
  // radius divided out off the axis and u's unweighted value on it.
  on_ = {true, true, false};
  for (const char* m : {"0", "1", "2"}) {
    const double d =
        random_defect(testing::kCases / "pipe_outlet", {"pipe.msh", "dorun.cfg"},
                      std::string("axi\nfreeze\npert ") + m + "\ninit\n", Case{"", {poiseuille}});
    EXPECT_LT(d, 1e-12) << "without the viscous substep, wavenumber " << m;
  }
  on_ = {};
  // The cylinder of tests/cases/rayleigh_benard_axi (free-slip walls all round, closed) at
  // Ra 600: the scalar's substep and couplings transposed with its radius factor.
  // Its scalar at another order than the velocity too.
  for (const char* order : {"", "order -v 3 -s 2\n", "order -v 2 -s 3\n"})
    for (const char* m : {"0", "1"}) {
      const double d =
          random_defect(testing::kCases / "rayleigh_benard_axi", {"cyl.msh", "dorun.cfg"},
                        std::string(order) + "axi\npert " + m + "\nfreeze\ninit\nbouss -1 600\n");
      EXPECT_LT(d, 1e-12) << "cylinder, wavenumber " << m << " " << order;
    }
}

// Swirl: circular Couette flow between cylinders of radius ratio 0.5 (tests/cases/couette_axi,
// Re 80, periodic over the Taylor vortex's wavelength) and Hagen-Poiseuille flow turning
// about the axis, w = r (1.5 - r) (tests/cases/swirl_pipe, through the axis), frozen: the
// advection about the swirling base flow couples the two component sets, transposed
// together. Random fields over 20 steps at wavenumbers 0, 1 and 2, the skew-symmetric and
// convective forms, and in the `axirotate` frame (its Coriolis terms join the sets too):
// measured 1.3e-16 at most (1.8e-4 to 1.2e-3 with the adjoint equations stepped
// backwards).
TEST_F(AdjointIdentity, SwirlingBaseFlowsMeetTheIdentityToRoundOff) {
  const Case turning{"", {{"gvar_init_field", "gvar_init_field '1-y^2' 0.0 'y*(1.5-y)'"}}};
  for (const char* form : {"", "advect convective\n", "axirotate 0.7\n"})
    for (const char* m : {"0", "1", "2"}) {
      const std::string setup =
          std::string("axi\nwvel\n") + form + "freeze\npert " + m + "\ninit\n";
      const double couette =
          random_defect(testing::kCases / "couette_axi", {"annulus.msh", "dorun.cfg"}, setup);
      ASSERT_TRUE(run_->state.wvel_active) << log_.str();
      EXPECT_LT(couette, 1e-12) << "Couette flow, wavenumber " << m << " " << form;
      const double pipe =
          random_defect(testing::kCases / "swirl_pipe", {"pipe.msh", "dorun.cfg"}, setup, turning);
      EXPECT_LT(pipe, 1e-12) << "turning pipe, wavenumber " << m << " " << form;
    }
  // A planar run with swirl: the channel with its outlet, the base flow's w a profile too.
  const Case planar{"",
                    {{"gvar_init_field", "gvar_init_field '4*y*(1-y)' 0.0 'y*(1-y)' '0.8*(4-x)'"}}};
  for (const char* m : {"0", "1"}) {
    const double d = random_defect(testing::kCases / "channel_outlet", {"channel.msh", "dorun.cfg"},
                                   std::string("wvel\nfreeze\npert ") + m + "\ninit\n", planar);
    ASSERT_TRUE(run_->state.wvel_active && !run_->state.axisymmetric) << log_.str();
    EXPECT_LT(d, 1e-12) << "planar channel, wavenumber " << m;
  }
}

// The channel of case c (at dt 0.01) with its upper wall bulging, y = 1 + 0.15 sin(pi x / 4)
// at the element corners and circular arcs between them (gvar_curve), and its middle row of
// corners moved off y = 0.5: no element is a parallelogram, and the last one, curved, has
// the outlet x = 4 for a side.
void write_curved_channel(const Case& c) {
  std::ostringstream msh;
  msh.precision(17);
  msh << "15\n";
  const double pi = std::acos(-1.0);
  for (int row = 0; row < 3; ++row)
    for (int i = 0; i < 5; ++i) {
      const double x = i, bulge = 0.15 * std::sin(pi * x / 4);
      const double y = row == 0 ? 0.0 : row == 1 ? 0.5 + 0.4 * bulge : 1.0 + bulge;
      msh << x << ' ' << y << ' ' << row * 5 + i + 1 << '\n';
    }
  // The elements and sides of tests/cases/channel_outlet.
  std::ifstream in(testing::kCases / "channel_outlet" / "channel.msh");
  std::string line;
  for (int k = 0; k < 16 && std::getline(in, line); ++k) {
  }
  for (; std::getline(in, line);) msh << line << '\n';
  std::ofstream("channel.msh") << msh.str();
  std::ofstream("dorun.cfg") << channel_cfg(0.01, c) << "gvar_curve 3\n";
}

// Meshes with curved sides, random vectors over 20 steps, the advection term alone and the
// whole step, in each advection form: the cylinder of examples/cylinder (Re 100, 80
// elements, an outflow whose velocity is free and pressure held) and the channel with an
// outlet whose upper wall bulges (write_curved_channel), with a scalar carried out through
// the outlet too. On elements that are not
// parallelograms the discrete divergence and gradient are no transposes of each other,
// nor is the quadrature's sum by parts exact: the transposed projection, viscous solve and
// advection meet the identity to round-off all the same (the projection stepped as in the
// forward integration 1.1e-3; the advection transposed by the quadrature's sum by parts
// 1.3e-5 alone and 2.9e-4 for the whole step on the cylinder).
TEST_F(AdjointIdentity, CurvedElementsTransposeEveryStageExactly) {
  const fs::path cylinder = testing::kExamples / "cylinder";
  const struct {
    const char* name;
    std::function<void()> files;
    const char* after_init;
  } meshes[] = {
      {"cylinder",
       [&] {
         for (const char* f : {"cylinder.msh", "dorun.cfg"})
           fs::copy_file(cylinder / f, f, fs::copy_options::overwrite_existing);
       },
       ""},
      {"curved channel", [] { write_curved_channel(kOutlet); }, ""},
      {"curved channel, scalar",
       [] {
         write_curved_channel({"scalar", kScalar});
       },
       "bouss -1 5\n"},
  };
  const Substeps steps[] = {{true, false, false}, {true, true, true}};
  for (const auto& mesh : meshes)
    for (const char* form : {"skew", "convective", "rotational"})
      for (const Substeps& on : steps) {
        mesh.files();
        on_ = on;
        const double d = random_defect(std::string("advect ") + form + "\nfreeze\npert 1\ninit\n" +
                                       mesh.after_init);
        EXPECT_LT(d, 1e-12) << mesh.name << ", " << form << (on.pressure ? ", step" : ", advection")
                            << "\n"
                            << log_.str();
        EXPECT_EQ(run_->state.advection_form, form[0] == 's'   ? kAdvSkewSymmetric
                                              : form[0] == 'c' ? kAdvConvective
                                                               : kAdvRotational);
        EXPECT_EQ(run_->state.scalar_active, std::string(mesh.name).ends_with("scalar"));
        log_.str("");
      }
  // The stages other than the advection alone and together.
  for (const Substeps& on :
       {Substeps{false, true, false}, Substeps{false, false, true}, Substeps{false, true, true}}) {
    meshes[0].files();
    on_ = on;
    EXPECT_LT(random_defect("freeze\npert 1\ninit\n"), 1e-12) << log_.str();
  }
}

// `tg` on the channel, then its optimal loaded and stepped forward over the interval: the
// growth (real) and the energy ratio the forward equations give.
struct Realised {
  std::complex<double> g;
  double ratio = 0.0;
  double divergence = -1.0;  // int (r div u)^2 of an axisymmetric optimal over its energy
};

// The axisymmetric pipe of tests/cases/pipe_outlet carrying Hagen-Poiseuille flow.
constexpr const char* kPipe = "pipe_outlet";

// An axisymmetric run's r (du/dx + (1/r) d(r v)/dr + i m w / r) of wavenumber m (Im w in
// the first component set), which the axis does not make singular; "" for planar runs.
Realised tg_and_step(FlowRun& tg, const std::string& setup, int steps,
                     const std::string& divergence = "", int tol = -10) {
  Realised r;
  const std::string ns = std::to_string(steps);
  const std::string out =
      tg.run(setup + "tg -nev 1 -ncv 8 -Nsteps " + ns + " -tol " + std::to_string(tol) + "\n");
  EXPECT_EQ(tg.status(), 0) << out;
  const auto g = testing::eigenvalue_table(tg, "tg_field01_eigenvalues.dat");
  EXPECT_FALSE(g.empty()) << out;
  if (g.empty()) return r;
  r.g = g[0];
  const std::string stepped =
      tg.run(setup + "load -k 1 -f tg_field01_save_eig0001.dat\nl2 -k 1 -f e.dat\n" +
             (divergence.empty() ? ""
                                 : "int -k 1 -u '(" + divergence +
                                       ")^2' -f d.dat\nint -k 1 -u 'u^2+v^2+w^2' -f d.dat\n") +
             "step " + ns + "\nl2 -k 1 -f e.dat\n");
  EXPECT_EQ(tg.status(), 0) << stepped;
  if (!divergence.empty()) {
    const auto d = tg.rows("d.dat");
    EXPECT_EQ(d.size(), 2u) << stepped;
    if (d.size() == 2 && d[0].size() == 2 && d[1].size() == 2) r.divergence = d[0][1] / d[1][1];
  }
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

Realised tg_and_step(const std::string& pert, double dt, int steps,
                     const std::pair<std::string, std::string>& edit = {},
                     const char* dir = "channel_outlet", const char* prefix = "", int tol = -10) {
  FlowRun tg(dir);
  const bool pipe = std::string(dir) == kPipe;
  if (!edit.first.empty()) tg.set_cfg(edit.first, edit.second);
  if (pipe)
    tg.set_cfg("gvar_init_field", "gvar_init_field '2*(1-y^2)' 0.0");
  else if (std::string(dir) == "channel_outlet")
    tg.set_cfg("gvar_rkv", "gvar_rkv 100");
  tg.set_cfg("gvar_dt", "gvar_dt " + std::to_string(dt));
  const std::string setup = std::string(pipe ? "axi\n" : prefix);
  const bool axi = setup.starts_with("axi");
  return tg_and_step(tg, setup + "freeze\npert " + pert + "\ninit\n", steps,
                     axi ? "y*(dudx+dvdy)+v-" + pert + "*w" : "", tol);
}

// The optimal `tg` writes, stepped forward over the interval, realises its growth, which
// is real, at every time step: G(1) 0.78451950122 at dt 0.01 over fields free of
// divergence (realised to 3e-13), also at wavenumber 0 and with a symmetry wall at y = 1.
// In the axisymmetric pipe (Hagen-Poiseuille flow, Re 10) at wavenumbers 0, 1 and 2, over
// fields free of divergence G(1) 7.85475e-4 at wavenumber 0, realised to 2e-15, with a slip
// wall at r = 1 too, and with an outlet whose pressure is given by its normal derivative.
// Between cylinders in circular Couette flow (tests/cases/couette_axi, swirl, Re 80) G(1)
// 1.1364266 at wavenumber 0, realised to 1.4e-12, and in the `axirotate` frame at Omega 0.7
// at wavenumber 1; the optimal's (r div u)^2 2.2e-6, 1.4e-6 and 3e-7 to 1.2e-4 of its
// energy at wavenumbers 0, 1 and in the rotating frame, by the random start's part the
// optimal keeps. In the pipe the divergence at the outlet, whose pressure is given, is
// free, and the measure there is no bound.
struct GrowthCase {
  const char* name;
  const char* pert;
  double dt;
  int steps;
  std::pair<std::string, std::string> edit;
  double g = 0.0;      // the growth the help quotes (0: not quoted)
  bool leaves = true;  // the perturbation's energy leaves through the outlet faster than it grows
  const char* dir = "channel_outlet";
  const char* prefix = "";  // commands before the set-up
  double divergence = 0.0;  // bound on the optimal's (r div u)^2 over its energy (0: none)
  // The iteration's tolerance (log10 of the residual). Between the cylinders the cases
  // iterate to 1e-12, which leaves G(1) at wavenumber 0 within 2e-13 of its value from every
  // random start (48 starts run at once; the 1e-9 and larger departures once seen came from
  // the projection onto the fields free of divergence, not from the tolerance).
  int tol = -10;
};

// Between the cylinders of tests/cases/couette_axi at t 1: no outlet for the energy to
// leave by, the optimal's divergence bounded, the iteration to 1e-12.
GrowthCase couette_case(const char* name, const char* pert, double g, const char* prefix) {
  return {name, pert, 0.01, 100, {}, g, false, "couette_axi", prefix, 3e-4, -12};
}

class OptimalGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(OptimalGrowth, OptimalRealisesItsGrowth) {
  const GrowthCase& c = GetParam();
  const Realised r = tg_and_step(c.pert, c.dt, c.steps, c.edit, c.dir, c.prefix, c.tol);
  // Between the cylinders the iteration, in the Euclidean product where the operator is not
  // symmetric, now and then ends on the top value split by round-off into a conjugate pair
  // (as OptimalGrowthBetweenCylindersFromItsOwnOptimal says): its imaginary part is then
  // rounding. Elsewhere G is exactly real.
  if (std::string_view(c.dir) == "couette_axi")
    EXPECT_LT(std::abs(r.g.imag()), 1e-12 * r.g.real()) << r.g;
  else
    EXPECT_EQ(r.g.imag(), 0.0) << r.g;
  EXPECT_NEAR(r.ratio / r.g.real(), 1.0, 1e-9) << r.g << " " << r.ratio;
  // A flow that leaves the channel loses energy: no growth above 1 (with a slip wall the
  // shear of the frozen profile there feeds a perturbation that slips along it).
  if (c.leaves) {
    EXPECT_LT(r.g.real(), 1.0);
  }
  if (c.g != 0.0) {
    EXPECT_NEAR(r.g.real(), c.g, 1e-10);
  }
  // An axisymmetric optimal is free of divergence too.
  if (c.divergence != 0.0) {
    EXPECT_LT(r.divergence, c.divergence) << r.divergence;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AdjointOutlet, OptimalGrowth,
    ::testing::Values(
        GrowthCase{"t1", "1", 0.01, 100, {}, 0.78451950122},
        GrowthCase{"t1_dt005", "1", 0.005, 200, {}},
        GrowthCase{"wavenumber0_t2", "0", 0.01, 200, {}},
        GrowthCase{
            "symmetry_wall_t1", "1", 0.01, 100, {"btag 3 vel 1", "btag 3 vel 5"}, 0.0, false},
        GrowthCase{"pipe_wavenumber0_t1", "0", 0.01, 100, {}, 7.854748675e-4, true, kPipe},
        GrowthCase{"pipe_wavenumber1_t1", "1", 0.01, 100, {}, 0.0, true, kPipe},
        GrowthCase{"pipe_wavenumber2_t05", "2", 0.01, 50, {}, 0.0, true, kPipe},
        GrowthCase{"pipe_pressure_neumann_wavenumber1_t1",
                   "1",
                   0.01,
                   100,
                   {"btag 2 p 3", "btag 2 p 2 0.0"},
                   0.0,
                   true,
                   kPipe},
        couette_case("couette_wavenumber0_t1", "0", 1.13642657369, "axi\nwvel\n"),
        couette_case("couette_wavenumber1_t1", "1", 0.0, "axi\nwvel\n"),
        couette_case("couette_rotating_frame_wavenumber1_t1", "1", 0.0,
                     "axi\nwvel\naxirotate 0.7\n"),
        GrowthCase{"pipe_slip_wall_wavenumber0_t1",
                   "0",
                   0.01,
                   100,
                   {"btag 3 vel 1", "btag 3 vel 5"},
                   0.0,
                   true,
                   kPipe}),
    [](const auto& info) { return std::string(info.param.name); });

// The cylinder of examples/cylinder (Re 100, curved sides, DT 0.005), its flow stepped to
// t = 2 and frozen there (the shear layers of the starting wake), wavenumber 1, tau 1: the
// optimal `tg` writes, stepped forward, realises its growth G(1) 3.7934773667 (the help
// of `tg` quotes it) to the accuracy of its convergence (3.5e-12 at -tol -10), as on
// straight-sided elements.
TEST(AdjointOutlet, OptimalRealisesItsGrowthOnCurvedElements) {
  FlowRun tg(testing::kExamples, "cylinder");
  const Realised r = tg_and_step(tg, "pert 1\ninit\nstep 400\nfreeze\n", 200);
  EXPECT_EQ(r.g.imag(), 0.0) << r.g;
  EXPECT_NEAR(r.g.real(), 3.7934773667, 1e-9);
  EXPECT_NEAR(r.ratio / r.g.real(), 1.0, 1e-9) << r.g << " " << r.ratio;
}

// The channel of 40 x 16 elements at 5 nodes, whose outlet of 80 unknowns the perturbation
// field waits to build (AnIntegrationThroughAWideOutletsBuildMeetsTheIdentity): `tg` over
// tau 0.2 integrates more steps than the wait, and holds the build until it is over, every
// pair applying the two passes' operator; its optimal stepped forward from a fresh start
// (which takes the two passes over those 20 steps too) realises G(0.2) 0.9569087 to
// 1.4e-13. Were the build made when paid, in the sixth pair, the vectors of one Arnoldi
// iteration would be images of two operators, and the optimal's growth would miss G by
// 5e-8.
TEST(AdjointOutlet, OptimalRealisesItsGrowthThroughAWideOutlet) {
  FlowRun tg("channel_outlet");
  tg.set_cfg("gvar_n", "gvar_n 5");
  tg.set_cfg("gvar_rkv", "gvar_rkv 100");
  tg.set_cfg("gvar_dt", "gvar_dt 0.01");
  std::ofstream(tg.dir() / "channel.msh") << testing::rect_mesh(0.0, 4.0, 40, 0.0, 1.0, 16);
  const Realised r = tg_and_step(tg, "freeze\npert 1\ninit\n", 20);
  EXPECT_EQ(r.g.imag(), 0.0) << r.g;
  EXPECT_LT(r.g.real(), 1.0);
  EXPECT_NEAR(r.ratio / r.g.real(), 1.0, 1e-9) << r.g << " " << r.ratio;
}

// The same outlet's influence, built by a plain run once the two passes would have paid for
// it, and the steps after it, forward and in `transgrowth`'s transposed pair, have the same
// bits on any thread count. The one field of a frozen base flow is stepped outside any
// parallel region (fields stepped side by side are tasks of one), where the BLAS library's
// factorisation and inversion of I - W ran on the step's team and summed in another order
// on 2, 3 and 4 threads than on one.
TEST(AdjointOutlet, AWideOutletsBuildHasTheSameBitsOnAnyThreadCount) {
  FlowRun r("channel_outlet");
  r.set_cfg("gvar_n", "gvar_n 5");
  r.set_cfg("gvar_rkv", "gvar_rkv 100");
  std::ofstream(r.dir() / "channel.msh") << testing::rect_mesh(0.0, 4.0, 40, 0.0, 1.0, 16);
  // A random initial field differs per run: every run loads this one.
  const std::string seeded = r.run("freeze\npert 1\ninit\nsave -o -k 1 -f seed.fld\nstep 3\n");
  ASSERT_EQ(r.status(), 0) << seeded;
  const std::string waits = "  Open sides (field 1): 80 unknowns, two passes for the first ";
  const std::size_t at = seeded.find(waits);
  ASSERT_NE(at, std::string::npos) << seeded;
  const int steps = std::stoi(seeded.substr(at + waits.size())) + 10;
  const auto fields = [&](int threads) {
    const std::string out =
        r.run("freeze\npert 1\nload -o -k 1 -f seed.fld\ninit\nstep " + std::to_string(steps) +
                  "\nsave -o -k 1 -f stepped.fld\ntransgrowth 20\nsave -o -k 1 -f pair.fld\n",
              "OMP_NUM_THREADS=" + std::to_string(threads));
    EXPECT_EQ(r.status(), 0) << out;
    EXPECT_NE(out.find("80 unknowns, fixed point with an influence of"), std::string::npos) << out;
    return r.file("stepped.fld") + r.file("pair.fld");
  };
  const std::string serial = fields(1);
  ASSERT_GT(serial.size(), 100000u);
  for (const int threads : {2, 4}) EXPECT_TRUE(fields(threads) == serial) << threads << " threads";
}

// Between the cylinders of tests/cases/couette_axi at wavenumber 0 (swirl, Re 80, t 1), `tg`
// started from the optimal it found finds the same G(1) 1.1364265737, to 2e-13 (the spread
// of 48 random starts is 2e-13 too): the optimal is an eigenvector of the operator. The
// projection of so nearly solenoidal a field, asked for a residual below what rounding of
// its divergence allows, drove its pressure along the constant one (in the null space
// between walls and periodic sides at wavenumber 0) and put back a divergence of 8 % of the
// field: G came out 1.1364259510, 6.6e-7 low (and 1 random start in 24 gave it up to 4e-8
// high).
TEST(AdjointOutlet, OptimalGrowthBetweenCylindersFromItsOwnOptimal) {
  FlowRun tg("couette_axi");
  const std::string setup = "axi\nwvel\nfreeze\npert 0\ninit\n";
  const std::string solve = "tg -nev 1 -ncv 8 -Nsteps 100 -tol -12\n";
  const std::string first = tg.run(setup + solve);
  ASSERT_EQ(tg.status(), 0) << first;
  // The iteration runs in the Euclidean product, where this operator is not symmetric: now
  // and then (2 runs in 60 under load) it ends on the top eigenvalue split by round-off into
  // a conjugate pair, both rows converged. Not mended yet; what is checked here is the value.
  const auto g = testing::eigenvalue_table(tg, "tg_field01_eigenvalues.dat");
  ASSERT_FALSE(g.empty()) << first;
  if (g.size() == 2) {
    EXPECT_EQ(g[1], std::conj(g[0])) << first;
  }
  EXPECT_NEAR(g[0].real(), 1.13642657369, 1e-10);
  // The restart state would resume the finished iteration instead of beginning anew.
  std::filesystem::rename(tg.dir() / "tg_field01_save_eig0001.dat", tg.dir() / "optimal.dat");
  std::filesystem::remove(tg.dir() / "tg_field01_arnoldi_restart.dat");
  const std::string again = tg.run(setup + "load -k 1 -f optimal.dat\n" + solve);
  ASSERT_EQ(tg.status(), 0) << again;
  const auto h = testing::eigenvalue_table(tg, "tg_field01_eigenvalues.dat");
  ASSERT_FALSE(h.empty()) << again;
  if (h.size() == 2) {
    EXPECT_EQ(h[1], std::conj(h[0])) << again;
  }
  EXPECT_LT(std::abs(h[0].imag()), 1e-12 * h[0].real()) << h[0];
  EXPECT_NEAR(h[0].real(), g[0].real(), 1e-12) << again;
}

// The outlet's pressure given by its normal derivative instead of held: the forward field's
// boundary term p u.n has no adjoint condition on the velocity alone, which the adjoint
// equations stepped backwards would need and the exact transpose does not. With a scalar
// that the reconstruction of the flow leaves to be stepped with the perturbations, the last
// path stepped backwards (refused here by name before its forward steps' estimates of the
// base scalar were kept), the side is accepted and the analysis runs.
struct Refusal {
  const char* name;
  const char* command;
  const char* tail;  // what the run says once it integrates
};

class AdjointRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(AdjointRefusal, SideWithoutAnAdjointConditionIsTakenByTheTranspose) {
  const Refusal& c = GetParam();
  FlowRun r("channel_outlet");
  r.set_cfg("btag 2 p", "btag 2 p 2 0.0");
  // Snapshots of the flow before the scalar is configured, 2 steps apart.
  const std::string made = r.run("init\n" + testing::store_snapshots(4, 2));
  ASSERT_EQ(r.status(), 0) << made;
  r.set_cfg("gvar_init_field",
            "gvar_init_field '4*y*(1-y)' 0.0 0.0 '0.8*(4-x)'\ngvar_scalar_diff 0.1\n"
            "btag 1 s 1 0.0\nbtag 2 s 2 0.0\nbtag 3 s 1 1.0\nbtag 4 s 1 0.0\n"
            "gvar_init_scalar_field 'y'");
  const std::string out =
      r.run(std::string("pert 1\ninit\nreconload -f snaps.dat -t 0.06\n") + c.command + "\n");
  EXPECT_EQ(out.find("Error!"), std::string::npos) << out;
  EXPECT_NE(out.find(c.tail), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Stability, AdjointRefusal,
    ::testing::Values(Refusal{"tg", "tg -nev 1 -ncv 8 -Nsteps 10", "Adjoint phase: 10 steps"},
                      Refusal{"svd", "svd -nev 2 -ncv 8 -Nsteps 10",
                              "Performing an Arnoldi iteration"},
                      Refusal{"transgrowth", "transgrowth 10", "Adjoint phase: 10 steps"}),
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
