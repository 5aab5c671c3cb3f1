// SPDX-License-Identifier: GPL-2.0-or-later
// A warm step of the base flow at the run's order through an open side makes one pass of
// the pressure and viscous solves (the side's fixed point is taken from the pass, not from
// a second one); the start's steps below the order and the first step at it, which makes
// the side's influence, take more. Shown on plane Poiseuille flow leaving a channel
// through an outlet, which the step keeps exactly, and for every mode of an SE/Fourier run
// through an open side, whose modes' steps give the same bits on any thread count and leave
// the pressure of their fixed point, the traction of the new level held at the side.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cases/in_process_run.hpp"
#include "cases/rect_mesh.hpp"
#include "cases/traction_cases.hpp"
#include "fourier/se_fourier.hpp"
#include "fourier/sef_step_internal.hpp"
#include "numerics/open_side_influences.hpp"
#include "run/run.hpp"
#include "run/sef_driver.hpp"
#include "run/step_backup.hpp"
#include "run/step_driver.hpp"
#include "run/stepping.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"
#include "session_fixture.hpp"
#include "timeint/ti_step.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

// The outlet channel of tests/cases/channel_outlet on a mesh of nx x ny elements of n nodes
// per side, written to the working directory.
void write_outlet_channel(int nx, int ny, int n) {
  std::ofstream("channel.msh") << testing::rect_mesh(0.0, 4.0, nx, 0.0, 1.0, ny);
  std::ifstream in(fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "channel_outlet" / "dorun.cfg");
  std::ofstream cfg("dorun.cfg");
  for (std::string line; std::getline(in, line);)
    cfg << (line.rfind("gvar_n ", 0) == 0 ? "gvar_n " + std::to_string(n) : line) << "\n";
}

class OpenSidePasses : public ScratchDirTest {
 protected:
  // The outlet channel of tests/cases/channel_outlet at order `order`, initialised.
  std::unique_ptr<dorun::Run> start(int order) {
    const fs::path src = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "channel_outlet";
    fs::copy_file(src / "channel.msh", "channel.msh");
    fs::copy_file(src / "dorun.cfg", "dorun.cfg");
    return dorun::test::read_and_init(log_, [&](dorun::Run& r) { r.state.ti_order = order; });
  }
  // n steps with the program's substeps, counting the pressure solves and the viscous
  // solves of the velocity (all components at once, or one component at a time).
  void step(dorun::Run& run, int n) {
    BaseFlowSubsteps subs = default_base_flow_substeps();
    const auto pressure = subs.pressure;
    subs.pressure = [this, pressure](const BaseStepCall& c, CSpan au, CSpan av, CSpan aw,
                                     const std::array<CSpan, 3>& est, Span ugi, Span vgi, Span wgi,
                                     Span p) {
      ++pressure_solves_;
      pressure(c, au, av, aw, est, ugi, vgi, wgi, p);
    };
    if (const auto all = subs.velocity_diffusion) {
      subs.velocity_diffusion = [this, all](const BaseStepCall& c, std::span<const CSpan> gi,
                                            std::span<const Span> next) {
        ++viscous_solves_;
        all(c, gi, next);
      };
    }
    const auto one = subs.diffusion;
    subs.diffusion = [this, one](const BaseStepCall& c, int comp, CSpan gi, Span next) {
      if (comp == 0) ++viscous_solves_;
      one(c, comp, gi, next);
    };
    ::testing::internal::CaptureStdout();
    try {
      time_step_2d(run, n, true, log_, subs);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();  // so that the failure is reported
      throw;
    }
    ::testing::internal::GetCapturedStdout();
  }
  // Largest |u - 4 y (1 - y)| and |v| over the newest level.
  static double poiseuille_error(const dorun::Run& run) {
    const MeshData& m = run.mesh;
    double e = 0.0;
    const std::vector<double>& u = *run.flow.u.g[3];
    const std::vector<double>& v = *run.flow.v.g[3];
    for (std::size_t k = 0; k < u.size(); ++k) {
      const double y = m.geom.global_y[std::size_t(m.var_bmaps.indx.indx_u_to_x[k])];
      e = std::max(e, std::fabs(u[k] - 4 * y * (1 - y)));
    }
    for (double x : v) e = std::max(e, std::fabs(x));
    return e;
  }
  std::ostringstream log_;
  int pressure_solves_ = 0, viscous_solves_ = 0;
};

TEST_F(OpenSidePasses, WarmStepAtTheRunsOrderSolvesOnce) {
  for (int order = 1; order <= 3; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    fs::remove("channel.msh");
    fs::remove("dorun.cfg");
    const auto run = start(order);
    ASSERT_FALSE(run->bc_lists.open.el.empty()) << log_.str();  // the outlet is an open side
    // Step by step: the start below the order (two passes a step, the first step at order
    // 3 a step and two half steps), the first step at the order (the influence's passes
    // and its own), then the warm steps, one pass each, and in a command of several steps
    // too (the influence is kept across commands).
    constexpr int kWarm = 10;
    for (int n = 1; n <= order + 2 * kWarm; ++n) {
      SCOPED_TRACE("step " + std::to_string(n));
      pressure_solves_ = viscous_solves_ = 0;
      step(*run, 1);
      if (n <= order) {
        EXPECT_GT(pressure_solves_, 1);
        EXPECT_EQ(viscous_solves_, pressure_solves_);
      } else {
        EXPECT_EQ(pressure_solves_, 1);
        EXPECT_EQ(viscous_solves_, 1);
      }
    }
    pressure_solves_ = viscous_solves_ = 0;
    step(*run, kWarm);
    EXPECT_EQ(pressure_solves_, kWarm);
    EXPECT_EQ(viscous_solves_, kWarm);
    // The one pass keeps the exact flow as the two did.
    EXPECT_LT(poiseuille_error(*run), 1e-10) << log_.str();
  }
}

// The outlet channel's flow in a channel of 40 x 16 elements at 5 nodes: an outlet of 80
// unknowns, whose influence (81 passes) costs more than the steps' two passes until they
// would have paid for it. It takes the two passes at the run's order until then
// (open_side_build_step of the side's costs as the run counts them), then builds the
// influence and steps with one pass; Poiseuille flow is kept exactly either way.
TEST_F(OpenSidePasses, AWideOutletTakesTwoPassesUntilTheBuildIsPaid) {
  write_outlet_channel(40, 16, 5);
  const auto run = dorun::test::read_and_init(log_, [](dorun::Run& r) { r.state.ti_order = 2; });
  const std::size_t nq = run->bc_lists.open.el.size();
  ASSERT_EQ(nq, 80u) << log_.str();
  step(*run, 1);  // the start, below the order
  const OpenSideInfluence key =
      open_side_key(2, run->state.dt, run->state.rkv, run->mesh.numbering_generation);
  OpenSideInfluences& kept = run->ti.step_work.open_sides.influences;
  long waited = 0;
  for (;; ++waited) {
    pressure_solves_ = viscous_solves_ = 0;
    step(*run, 1);
    if (pressure_solves_ != 2) break;
    EXPECT_EQ(viscous_solves_, 2);
    ASSERT_LT(waited, 1000);
  }
  ASSERT_NE(kept.costs(key), nullptr);
  const long at = open_side_build_step(*kept.costs(key));
  EXPECT_GT(at, 81);
  EXPECT_EQ(waited, at);
  // The build: a pass with each unit q and one without, then the step's own.
  EXPECT_EQ(pressure_solves_, int(nq) + 2);
  EXPECT_NE(kept.find(key), nullptr);
  for (int n = 0; n < 3; ++n) {
    pressure_solves_ = viscous_solves_ = 0;
    step(*run, 1);
    EXPECT_EQ(pressure_solves_, 1);
    EXPECT_EQ(viscous_solves_, 1);
  }
  EXPECT_LT(poiseuille_error(*run), 1e-10) << log_.str();
}

// The outlet channel's side is small (its build at most kOpenSideBuildAhead passes): it
// builds at its first step at the run's order whatever the command's length, so that
// `step 1` and a longer command take one way. Poiseuille flow is kept exactly.
TEST_F(OpenSidePasses, ASmallSideBuildsAtItsFirstStepWhateverTheCommand) {
  for (const int n : {1, 7}) {
    SCOPED_TRACE("step " + std::to_string(n));
    fs::remove("channel.msh");
    fs::remove("dorun.cfg");
    const auto run = start(2);
    step(*run, 1);  // the start, below the order
    const std::size_t nq = run->bc_lists.open.el.size();
    pressure_solves_ = viscous_solves_ = 0;
    step(*run, n);
    const OpenSideInfluence key =
        open_side_key(2, run->state.dt, run->state.rkv, run->mesh.numbering_generation);
    const OpenSideCosts* costs = run->ti.step_work.open_sides.influences.costs(key);
    ASSERT_NE(costs, nullptr);
    EXPECT_TRUE(costs->small());
    EXPECT_NE(run->ti.step_work.open_sides.influences.find(key), nullptr);
    EXPECT_EQ(pressure_solves_, int(nq) + 1 + n);
    EXPECT_LT(poiseuille_error(*run), 1e-10) << log_.str();
  }
}

// A side whose I - W failed takes the two passes at the run's order from then on, the
// session going on, and keeps the exact flow.
TEST_F(OpenSidePasses, ARefusedInfluenceTakesTheTwoPasses) {
  const auto run = start(2);
  step(*run, 3);
  const OpenSideInfluence key =
      open_side_key(2, run->state.dt, run->state.rkv, run->mesh.numbering_generation);
  OpenSideInfluences& kept = run->ti.step_work.open_sides.influences;
  ASSERT_NE(kept.find(key), nullptr);
  kept.clear();  // as a fresh run's, whose build is then refused
  kept.choose(
      key, [] { return OpenSideCosts{}; }, false);
  kept.refuse(key);
  for (int n = 0; n < 3; ++n) {
    pressure_solves_ = viscous_solves_ = 0;
    step(*run, 1);
    EXPECT_EQ(pressure_solves_, 2);
    EXPECT_EQ(viscous_solves_, 2);
  }
  EXPECT_EQ(kept.find(key), nullptr);
  EXPECT_LT(poiseuille_error(*run), 1e-10) << log_.str();
}

// Two passes leave f(W) of the estimate's error in the q the levels carry, which the third
// order's extrapolation (3, -3, 1) grows once f's values pass 1/2 (f(W) = W^2 with the first
// pass's level alone in the second pass's q). W's eigenvalues are real and in [-1, 0] on
// every side measured, near -1 on outlets of many thin elements. The outlet of a channel of
// 4 x 20 elements at 5 nodes (100 unknowns, W's eigenvalue nearest -1 about -0.93), its
// influence refused so that every step at the run's order takes the two passes, keeps
// Poiseuille flow over 400 steps at the third order, as at the first and second. Measured,
// its largest error after 400 steps: 7.6e-14 (order 3), 8.5e-14 and 8.4e-14 (orders 1 and
// 2); with the first pass's level alone in the second's q the round-off grew by about 1.15
// a step at the third order (2.4e-10 after 100 steps, 0.24 after 200), and the steps
// diverged before step 300.
TEST_F(OpenSidePasses, TwoPassesKeepTheFlowThroughAThinOutletAtEveryOrder) {
  write_outlet_channel(4, 20, 5);
  for (int order = 1; order <= 3; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    const auto run =
        dorun::test::read_and_init(log_, [&](dorun::Run& r) { r.state.ti_order = order; });
    ASSERT_EQ(run->bc_lists.open.el.size(), 100u) << log_.str();
    const OpenSideInfluence key =
        open_side_key(order, run->state.dt, run->state.rkv, run->mesh.numbering_generation);
    OpenSideInfluences& kept = run->ti.step_work.open_sides.influences;
    kept.choose(
        key, [] { return OpenSideCosts{}; }, false);
    kept.refuse(key);
    for (int n = 0; n < 8; ++n) {
      SCOPED_TRACE("steps " + std::to_string(50 * n) + " to " + std::to_string(50 * n + 50));
      ASSERT_NO_THROW(step(*run, 50));
      ASSERT_LT(poiseuille_error(*run), 1e-12);
    }
    pressure_solves_ = viscous_solves_ = 0;
    step(*run, 1);
    EXPECT_EQ(pressure_solves_, 2);  // still the two passes
    EXPECT_EQ(kept.find(key), nullptr);
    EXPECT_LT(poiseuille_error(*run), 1e-12) << log_.str();
  }
}

// An undone step (its backup put back) leaves the base flow's influences and counts with
// the run, as it does the perturbations': each is the answer of the step's operators for
// its key, and the next step takes one pass as it would have.
TEST_F(OpenSidePasses, AnUndoneStepKeepsTheInfluence) {
  const auto run = start(2);
  step(*run, 3);
  const OpenSideInfluence key =
      open_side_key(2, run->state.dt, run->state.rkv, run->mesh.numbering_generation);
  ASSERT_NE(run->ti.step_work.open_sides.influences.find(key), nullptr);
  StepBackup backup;
  backup.take(*run);
  step(*run, 1);
  backup.restore(*run);
  EXPECT_NE(run->ti.step_work.open_sides.influences.find(key), nullptr);
  pressure_solves_ = viscous_solves_ = 0;
  step(*run, 1);
  EXPECT_EQ(pressure_solves_, 1);
  EXPECT_LT(poiseuille_error(*run), 1e-10) << log_.str();
}

// What a command's output lays out line by line (the empty line, the status lines and the
// timing report of `step`; the phases of `transgrowth` and its closing note) is not broken
// by the open sides' notes: a side that waits for its build (the outlet of 80 unknowns of
// the channel of 40 x 16 elements at 5 nodes) is said once the command's own output is done,
// for the base flow and the perturbation field alike, and a side built at its first step
// (the outlet channel's own) is not said at all.
class OpenSideNotes : public SessionTest {};

TEST_F(OpenSideNotes, AWaitingSideIsSaidAfterTheCommandsOutput) {
  const fs::path src = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "channel_outlet";
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide outlet" : "outlet channel");
    if (wide)
      std::ofstream("channel.msh") << testing::rect_mesh(0.0, 4.0, 40, 0.0, 1.0, 16);
    else
      fs::copy_file(src / "channel.msh", "channel.msh", fs::copy_options::overwrite_existing);
    std::ifstream in(src / "dorun.cfg");
    std::ofstream cfg("dorun.cfg");
    for (std::string line; std::getline(in, line);)
      cfg << (wide && line.rfind("gvar_n ", 0) == 0 ? std::string("gvar_n 5") : line) << "\n";
    cfg.close();
    dorun::Run run;
    read_cfg_into(run, cfg_log_);
    const std::string out = session_on(run, "pert 1\ninit\nstep 3\nfreeze\ntransgrowth 3\n");
    const std::size_t step = out.find("+  3: t = "), timing = out.find("Sparse solves", step),
                      closing = out.find("# The required time integration");
    ASSERT_NE(timing, std::string::npos) << out;
    ASSERT_NE(closing, std::string::npos) << out;
    const std::string base = "  Open sides (base flow): 80 unknowns, two passes for the first ",
                      field = "  Open sides (field 1): 80 unknowns, two passes for the first ";
    if (!wide) {
      EXPECT_EQ(out.find("Open sides ("), std::string::npos) << out;
      continue;
    }
    // Said once each, after the step's timing report and before the next prompt.
    const std::size_t b = out.find(base), f = out.find(field);
    ASSERT_NE(b, std::string::npos) << out;
    ASSERT_NE(f, std::string::npos) << out;
    EXPECT_GT(b, timing);
    EXPECT_GT(f, b);
    EXPECT_LT(f, out.find("Enter command", timing));
    EXPECT_EQ(out.find(base, b + 1), std::string::npos) << out;
    EXPECT_EQ(out.find(field, f + 1), std::string::npos) << out;
  }
}

// The Stokes mode cos z of tests/cases/mode_open leaving and entering through its open side,
// at order `order` on `threads` threads: the passes of each mode's steps one step at a time.
class SefOpenSidePasses : public SessionTest {
 protected:
  void TearDown() override {
    omp_set_num_threads(saved_threads_);
    SessionTest::TearDown();
  }
  // The run of the case, initialised.
  void start(dorun::Run& run, int order, int threads) {
    omp_set_num_threads(threads);
    const fs::path src = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "mode_open";
    for (const char* f : {"box.msh", "dorun.cfg"})
      fs::copy_file(src / f, f, fs::copy_options::overwrite_existing);
    read_cfg_into(run, log_);
    const std::string out =
        session_on(run, "fourier -k 3\nadvect off\norder -v " + std::to_string(order) + "\ninit\n");
    ASSERT_NE(out.find("Initialization completed"), std::string::npos) << out;
  }
  // The case `dir` of tests/cases with the configuration lines starting with each key
  // replaced, initialised after the commands `setup`.
  void start_case(dorun::Run& run, const std::string& dir, const dorun::testing::CfgLines& lines,
                  const std::string& setup) {
    const fs::path src = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / dir;
    fs::copy_file(src / "box.msh", "box.msh", fs::copy_options::overwrite_existing);
    std::ifstream in(src / "dorun.cfg");
    std::ofstream cfg("dorun.cfg");
    for (std::string l; std::getline(in, l);) {
      for (const auto& [key, line] : lines)
        if (l.rfind(key + " ", 0) == 0) l = line;
      cfg << l << "\n";
    }
    cfg.close();
    read_cfg_into(run, log_);
    const std::string out = session_on(run, setup + "init\n");
    ASSERT_NE(out.find("Initialization completed"), std::string::npos) << out;
  }
  // The vortex of tests/cases/taylor_green_open meeting only the traction at its outlet x = 1
  // (sef_open_side_test.cpp) at order `order` and dt, under `fourier -k 3` or planar,
  // initialised.
  void start_vortex(dorun::Run& run, int order, double dt, bool fourier,
                    const std::string& setup = "") {
    dorun::testing::CfgLines lines = dorun::testing::traction_vortex_lines(fourier);
    lines.push_back({"gvar_dt", "gvar_dt " + std::to_string(dt)});
    start_case(
        run, "taylor_green_open", lines,
        setup + (fourier ? "fourier -k 3\n" : "") + "order -v " + std::to_string(order) + "\n");
  }
  // The rows `sample -f s.dat` writes for the sample commands given (its headings left out).
  static std::vector<std::vector<double>> sampled(dorun::Run& run, const std::string& commands) {
    fs::remove("s.dat");
    session_on(run, commands);
    std::ifstream in("s.dat");
    std::vector<std::vector<double>> rows;
    for (std::string l; std::getline(in, l);) {
      std::istringstream row(l);
      std::vector<double> v;
      for (double x; row >> x;) v.push_back(x);
      if (v.size() >= 6) rows.push_back(std::move(v));
    }
    return rows;
  }
  // The largest error of the pressure at two points of the side x = 1 (on the plane z = 0.7
  // of an SE/Fourier run), as `sample` shows it, against the vortex's,
  // -(cos 2 pi X + cos 2 pi Y) F^2 / 4 (X = x + 0.5, Y = y + 0.2, F = exp(-2 pi^2 t / 10)).
  static double side_pressure_error(dorun::Run& run, bool fourier) {
    const char* z = fourier ? " 0.7" : "";
    const auto rows = sampled(run, std::string("sample -f s.dat -x 1.0 0.5") + z +
                                       "\nsample -f s.dat -x 1.0 0.13" + z + "\n");
    double e = 0.0;
    for (const std::vector<double>& v : rows) {
      const double k = M_PI, f = std::exp(-2.0 * k * k * v[0] / 10.0);
      const double p =
          -(std::cos(2 * k * (v[1] + 0.5)) + std::cos(2 * k * (v[2] + 0.2))) * f * f / 4;
      e = std::max(e, std::fabs(v.back() - p));
    }
    EXPECT_EQ(rows.size(), 2u);
    return e;
  }
  // u, v and p at the points y = 0.02, 0.04 ... 0.98 of the side x = 1 (on the plane z = 0.7
  // of an SE/Fourier run), as `sample` shows them, each with the vortex's p there.
  static std::vector<std::array<double, 4>> along_the_side(dorun::Run& run, bool fourier) {
    std::string commands;
    for (int q = 1; q < 50; ++q)
      commands +=
          "sample -f s.dat -x 1.0 " + std::to_string(q / 50.0) + (fourier ? " 0.7" : "") + "\n";
    std::vector<std::array<double, 4>> at;
    for (const std::vector<double>& v : sampled(run, commands)) {
      const double k = M_PI, f = std::exp(-2.0 * k * k * v[0] / 10.0);
      const double p =
          -(std::cos(2 * k * (v[1] + 0.5)) + std::cos(2 * k * (v[2] + 0.2))) * f * f / 4;
      const std::size_t u = fourier ? 4 : 3;
      at.push_back({v[u], v[u + 1], v.back(), p});
    }
    EXPECT_EQ(at.size(), 49u);
    return at;
  }
  // The run's steps at its order take the two passes, as where the side's I - W is refused
  // (the modes' fixed point first made as their first step makes it).
  static void take_two_passes(dorun::Run& run, bool fourier) {
    const OpenSideInfluence key = open_side_key(run.state.ti_order, run.state.dt, run.state.rkv,
                                                run.mesh.numbering_generation);
    if (fourier) {
      SefStepCall c(run.state, run.state.timers, mesh_ops_of(run), run.cfg, run.sef);
      prepare_step_call(c, run, run.sef.nmodes(run.state.nfourier_planes));
    }
    OpenSideInfluences& ways =
        fourier ? run.sef.open_fixed_point.ways : run.ti.step_work.open_sides.influences;
    ways.choose(
        key, [] { return OpenSideCosts{}; }, false);
    ways.refuse(key);
  }
  // The largest change of the held pressure of any mode, over the largest held or given
  // value (the Stokes flows' pressure is 0, P and nu (q - d) cancel), were it held anew from the
  // newest level: P + nu (q - d) of that level's u, v and w, the mean over the entries through each
  // held unknown (sef_open_side_hold).
  static double held_pressure_residual(dorun::Run& run) {
    const int nm = run.sef.nmodes(run.state.nfourier_planes);
    SefStepCall c(run.state, run.state.timers, mesh_ops_of(run), run.cfg, run.sef);
    prepare_step_call(c, run, nm);
    c.bc_planes.resize(std::size_t(run.sef.nplanes_adv));
    c.bc_coefs.resize(std::size_t(run.sef.nplanes_adv / 2 + 1));
    c.bc_modes.resize(std::size_t(nm));
    sef_open_side_values(c, run.functions);
    const OpenSides& os = *c.open.sides;
    const std::size_t nh = os.held_p.size();
    SefModeWork w;
    double change = 0.0, size = 0.0;
    for (int k = 0; k < nm; ++k) {
      sef_open_side_qd(c, k, w);
      const std::span<const Complex> p = run.sef.pf.column(k);
      std::vector<Complex> held(p.begin(), p.end());
      os.hold<Complex>(std::span<const Complex>(c.open.p.data() + std::size_t(k) * nh, nh),
                       w.open_qd, 1.0 / run.state.rkv, std::span(held));
      for (std::size_t h = 0; h < nh; ++h) {
        const std::size_t g = std::size_t(os.held_p[h]);
        change = std::max(change, std::abs(held[g] - p[g]));
        size = std::max({size, std::abs(p[g]), std::abs(c.open.p[std::size_t(k) * nh + h])});
      }
    }
    EXPECT_GT(nh, 0u);
    return change / size;
  }
  // n steps by the step driver alone, as `step n` takes them: a small side builds its
  // influence at its first step at the run's order.
  void steps(dorun::Run& run, int n) {
    run.state.keep_stepping = true;
    do_steps(run, n, true, log_);
  }
  // The passes of every mode's last step.
  static std::vector<int> passes(const dorun::Run& run) {
    std::vector<int> p;
    for (const auto& m : run.sef.open_fixed_point.modes) p.push_back(m.passes);
    return p;
  }
  std::ostringstream log_;
  int saved_threads_ = omp_get_max_threads();
};

TEST_F(SefOpenSidePasses, WarmStepAtTheRunsOrderSolvesOncePerMode) {
  for (int order = 1; order <= 3; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    dorun::Run run;
    start(run, order, 2);
    // The levels set by init hold the history of every order: the first step is at the
    // run's order, and makes each mode's influence besides its own pass; then the warm
    // steps, one pass each, also in a command of several steps (the influences are kept
    // across commands).
    for (int n = 1; n <= 4; ++n) {
      SCOPED_TRACE("step " + std::to_string(n));
      steps(run, 1);
      const std::vector<int> p = passes(run);
      ASSERT_FALSE(p.empty()) << log_.str();
      for (int k : p) {
        if (n == 1)
          EXPECT_GT(k, 2);
        else
          EXPECT_EQ(k, 1);
      }
    }
    steps(run, 5);
    for (int k : passes(run)) EXPECT_EQ(k, 1);
  }
}

// `step N` says nothing of its length to the modes: a small side builds at its first step
// at the run's order in `step 5` as in `step 1`, and steps with one pass after it; no note
// is said of so small a side.
TEST_F(SefOpenSidePasses, ASmallSideBuildsAtItsFirstStepWhateverTheCommand) {
  dorun::Run run;
  start(run, 2, 2);
  std::string out = session_on(run, "step 5\n");
  const std::vector<int> p = passes(run);
  ASSERT_FALSE(p.empty()) << out;
  for (int k : p) EXPECT_EQ(k, 1);
  const OpenSideInfluence key =
      open_side_key(2, run.state.dt, run.state.rkv, run.mesh.numbering_generation);
  const OpenSideCosts* costs = run.sef.open_fixed_point.ways.costs(key);
  ASSERT_NE(costs, nullptr);
  ASSERT_TRUE(costs->small());
  for (const auto& m : run.sef.open_fixed_point.modes) EXPECT_NE(m.kept.find(key), nullptr);
  EXPECT_EQ(out.find("Open sides ("), std::string::npos) << out;
}

// A mode whose I - W failed (as a build that finds it singular leaves it) makes every mode
// take the two passes from the next step on: the refusal is the modes' one record, and
// the influences the other modes made are dropped, of no more use.
TEST_F(SefOpenSidePasses, AModesRefusalDropsTheOtherModesInfluences) {
  dorun::Run run;
  start(run, 2, 2);
  steps(run, 2);
  const OpenSideInfluence key =
      open_side_key(2, run.state.dt, run.state.rkv, run.mesh.numbering_generation);
  std::vector<SefOpenSideFixedPoint::Mode>& modes = run.sef.open_fixed_point.modes;
  ASSERT_GE(modes.size(), 2u);
  for (const auto& m : modes) ASSERT_NE(m.kept.find(key), nullptr);
  modes[1].refused = key;
  steps(run, 1);
  EXPECT_TRUE(run.sef.open_fixed_point.ways.refused(key));
  for (const auto& m : modes) {
    EXPECT_EQ(m.kept.find(key), nullptr);
    EXPECT_FALSE(m.refused.made_for(key));
    EXPECT_EQ(m.passes, 2);
  }
}

// On 2 threads each mode's viscous solves are one task, on 5 they are dealt apart, u, v
// and w each a task, and the one that ends last takes the mode's fixed point.
TEST_F(SefOpenSidePasses, ModesStepTheSameOnAnyThreadCount) {
  std::vector<std::vector<std::complex<double>>> levels[3];
  const int threads[3] = {1, 2, 5};
  for (int t = 0; t < 3; ++t) {
    dorun::Run run;
    start(run, 3, threads[t]);
    steps(run, 4);
    steps(run, 3);
    for (int k : passes(run)) ASSERT_EQ(k, 1);
    for (const ModeLevels* l : {&run.sef.u, &run.sef.v, &run.sef.w})
      for (const ModeArray& g : l->g) levels[t].push_back(g.a);
    levels[t].push_back(run.sef.pf.a);
  }
  EXPECT_TRUE(levels[0] == levels[1]);
  EXPECT_TRUE(levels[0] == levels[2]);
}

// The pressure a step leaves (what `save` writes and the samples show) is that of the modes'
// fixed point, as the planar step's is of its own: at the side, as near the vortex's as
// the planar step's at orders 2 and 3 over three halvings of dt 0.01 to T 0.2, on 1 and 3
// threads (on 3 each mode's fixed point is taken by its viscous task).
// Measured at dt 0.01 ... 0.00125, the SE/Fourier step / the planar step: order 2
// 5.07e-6 / 4.40e-6, 1.76e-6 / 1.59e-6, 4.93e-7 / 4.49e-7, 1.08e-7 / 9.67e-8; order 3
// 1.60e-7 / 1.47e-7, 2.59e-8 / 2.43e-8, 3.43e-9 / 3.22e-9, 3.41e-10 / 3.14e-10 (each step's
// modes taking two passes instead, the second with the first pass's level
// alone: 3.88e-6, 1.25e-6, 6.74e-7, 1.90e-7; 9.04e-8, 2.50e-8, 4.62e-9, 5.50e-10; the planar step's
// two passes 5.19e-6, 9.54e-7, 6.07e-7, 1.74e-7; 9.39e-8, 2.22e-8, 4.30e-9, 5.15e-10: the fixed
// point's error is 0.56-1.77 times the two passes' in both at these two points, which lie near the
// zeros of an error that changes sign along the side; along the whole side it is 0.22-0.36 times,
// next test). Left as the pass solved it, with the estimate's q: 7.08e-5 ... 1.11e-6 and 1.45e-6
// ... 2.82e-9.
TEST_F(SefOpenSidePasses, SidePressureIsTheFixedPointsAsInThePlanarStep) {
  for (const int threads : {1, 3}) {
    omp_set_num_threads(threads);
    for (const int order : {2, 3}) {
      for (int j = 0; j <= 3; ++j) {
        const double dt = 0.01 / std::pow(2.0, j);
        SCOPED_TRACE(std::to_string(threads) + " threads, order " + std::to_string(order) +
                     ", dt " + std::to_string(dt));
        std::array<double, 2> e{};
        for (const bool fourier : {true, false}) {
          dorun::Run run;
          start_vortex(run, order, dt, fourier);
          steps(run, int(std::lround(0.2 / dt)));
          const std::string out = log_.str();
          ASSERT_NEAR(run.state.t, 0.2, 1e-12) << out;
          if (fourier)
            for (int p : passes(run)) EXPECT_EQ(p, 1);  // one pass and its fixed point
          e[fourier ? 0 : 1] = side_pressure_error(run, fourier);
        }
        EXPECT_LT(e[0], 1.2 * e[1]);
        EXPECT_GT(e[0], 0.8 * e[1]);
      }
    }
  }
}

// Along the whole side the pressure the modes' fixed point leaves is nearer the vortex's than
// the two passes' (which hold the traction of the first pass's level, not of the new one),
// and falls at the run's order, at orders 2 and 3 over three halvings of dt 0.01 to T 0.2.
// The modes step as the planar step does in the same (convective) form of the advection,
// either way, to round-off: what the modes' fixed point leaves is the planar one's. Two
// points of the side alone do not show it: the error changes sign along the side, and the
// points y = 0.5 and 0.13 lie near its zeros, where the two ways' ratio shows where the
// zeros lie, not the error's size (1.31 and 1.77 at dt 0.01, 0.57 and 0.62 at dt 0.00125,
// the planar step's in the same form the same, in its own 0.85 and 1.56, 0.56 and 0.61).
// Measured, the largest error of p along the side, fixed point / two passes: order 2
// 7.96e-5 / 3.67e-4, 2.24e-5 / 9.39e-5, 5.84e-6 / 2.20e-5, 1.36e-6 / 4.64e-6; order 3
// 2.17e-6 / 3.87e-6, 3.00e-7 / 5.39e-7, 3.79e-8 / 6.87e-8, 4.23e-9 / 7.83e-9 (0.22-0.29
// times at order 2, 0.54-0.56 at order 3, whose second pass mixes the estimate's q in;
// 0.71-0.92 and 0.75-0.83 away from the corners, 0.1 <= y <= 0.9, where the two passes'
// error is largest; the fixed point's orders 1.83-2.10 and 2.86-3.16, the two passes' at
// order 3 2.84-3.13, away from the corners 2.86-2.98); the largest difference from the
// planar step 2e-13. With the pressure left as the pass solved it (the estimate's traction):
// 1.54e-4 ... 2.16e-6 and 3.11e-6 ... 5.50e-9 along the side, 1.6e-4 ... 6.2e-9 from the
// planar step's.
TEST_F(SefOpenSidePasses, SidePressureAlongTheSideIsNearerThanTheTwoPasses) {
  omp_set_num_threads(1);
  for (const int order : {2, 3}) {
    double last = 0.0;
    for (int j = 0; j <= 3; ++j) {
      const double dt = 0.01 / std::pow(2.0, j);
      SCOPED_TRACE("order " + std::to_string(order) + ", dt " + std::to_string(dt));
      double e[2] = {}, mid[2] = {};  // along the side, and over 0.1 <= y <= 0.9
      for (const bool two : {false, true}) {
        std::vector<std::array<double, 4>> at[2];
        for (const bool fourier : {true, false}) {
          dorun::Run run;
          start_vortex(run, order, dt, fourier, fourier ? "" : "advect convective\n");
          if (two) take_two_passes(run, fourier);
          // Driven with no count of the steps ahead, so that the fixed point is built at
          // the first step at the run's order, as a command long enough would.
          steps(run, int(std::lround(0.2 / dt)));
          const std::string out = log_.str();
          ASSERT_NEAR(run.state.t, 0.2, 1e-12) << out;
          if (fourier)
            for (int p : passes(run)) ASSERT_EQ(p, two ? 2 : 1) << out;
          at[fourier ? 0 : 1] = along_the_side(run, fourier);
        }
        ASSERT_EQ(at[0].size(), at[1].size());
        double planar = 0.0;  // the largest difference of u, v, p from the planar step's
        for (std::size_t i = 0; i < at[0].size(); ++i) {
          const double ep = std::fabs(at[0][i][2] - at[0][i][3]);
          e[two] = std::max(e[two], ep);
          if (i >= 4 && i <= 44) mid[two] = std::max(mid[two], ep);
          for (std::size_t f = 0; f < 3; ++f)
            planar = std::max(planar, std::fabs(at[0][i][f] - at[1][i][f]));
        }
        EXPECT_LT(planar, 1e-11) << (two ? "two passes" : "fixed point");
      }
      EXPECT_LT(e[0], 1.2 * e[1]);
      EXPECT_LT(mid[0], 1.2 * mid[1]);
      if (j > 0) EXPECT_GT(std::log2(last / e[0]), order - 0.3);
      last = e[0];
    }
  }
}

// The outlet of a channel of 4 x 20 elements at 5 nodes (100 unknowns, W's eigenvalue nearest
// -1 about -0.93) takes the two passes at every step, planar and under `fourier -k 3` alike
// (its influence's products would cost more than a pass), and `step 400` at the third order
// keeps Poiseuille flow at the outlet, as the one pass of the outlet channel's side does.
// Measured, the largest error of u, v, p at nine points of the outlet: 7.3e-14 planar,
// 7.9e-14 SE/Fourier; with the first pass's level alone in the second pass's q both ended
// with "Divergence detected" at steps 290 and 289.
TEST_F(SefOpenSidePasses, AThinOutletInTwoPassesKeepsPoiseuilleFlowAtTheThirdOrder) {
  omp_set_num_threads(2);
  for (const bool fourier : {false, true}) {
    SCOPED_TRACE(fourier ? "SE/Fourier" : "planar");
    write_outlet_channel(4, 20, 5);
    dorun::Run run;
    read_cfg_into(run, log_);
    const std::string out = session_on(
        run, std::string(fourier ? "fourier -k 3\n" : "") + "order -v 3\ninit\nstep 400\n");
    ASSERT_EQ(out.find("Divergence detected"), std::string::npos) << out;
    ASSERT_NE(out.find("100 unknowns, two passes"), std::string::npos) << out;
    ASSERT_NEAR(run.state.t, 4.0, 1e-9) << out;
    std::string commands;
    for (int q = 1; q < 10; ++q)
      commands +=
          "sample -f s.dat -x 4.0 " + std::to_string(q / 10.0) + (fourier ? " 0.3" : "") + "\n";
    const auto rows = sampled(run, commands);
    double e = 0.0;
    for (const std::vector<double>& v : rows) {
      const std::size_t u = fourier ? 4 : 3;
      const double y = v[2];
      e = std::max(
          {e, std::fabs(v[u] - 4 * y * (1 - y)), std::fabs(v[u + 1]), std::fabs(v.back())});
    }
    EXPECT_EQ(rows.size(), 9u);
    EXPECT_LT(e, 1e-12);
  }
}

// The axisymmetric Stokes flow of tests/cases/axi_open with swirl, on 4 x 16 elements at 9
// nodes: its open side x = 1 (144 unknowns) takes the two passes at every step of `step N`
// at the third order (its influence over the storage share), and its error at the side
// falls at the run's order, from the axis to the wall. Measured, the largest error of u, v,
// w, p at four points of the side to T 0.2, dt 0.01 ... 0.00125: 1.13e-6, 1.41e-7, 1.77e-8,
// 2.23e-9 (orders 3.00, 3.00, 2.99; inside 1.30e-6 ... 2.51e-9); with the first pass's level
// alone in the second pass's q 4.59e-6, 2.36e-6, 1.05e-5, 9.67e-5, growing with the steps.
TEST_F(SefOpenSidePasses, AnAxisymmetricSideInTwoPassesConvergesAtTheThirdOrder) {
  omp_set_num_threads(2);
  double last = 0.0;
  for (const double dt : {0.005, 0.0025}) {
    SCOPED_TRACE("dt " + std::to_string(dt));
    const fs::path src = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "axi_open";
    std::ofstream("box.msh") << testing::rect_mesh(0.0, 1.0, 4, 0.0, 1.0, 16);
    {
      std::ifstream in(src / "dorun.cfg");
      std::ofstream cfg("dorun.cfg");
      for (std::string l; std::getline(in, l);) {
        if (l.rfind("gvar_n ", 0) == 0) l = "gvar_n 9";
        if (l.rfind("gvar_dt ", 0) == 0) l = "gvar_dt " + std::to_string(dt);
        cfg << l << "\n";
      }
    }
    dorun::Run run;
    read_cfg_into(run, log_);
    const std::string out = session_on(run, "axi\nwvel\nadvect off\norder -v 3\ninit\nstep " +
                                                std::to_string(std::lround(0.2 / dt)) + "\n");
    ASSERT_NE(out.find("144 unknowns, two passes"), std::string::npos) << out;
    ASSERT_NEAR(run.state.t, 0.2, 1e-9) << out;
    std::string commands;
    for (const double r : {0.13, 0.37, 0.61, 0.89})
      commands += "sample -f s.dat -x 1.0 " + std::to_string(r) + "\n";
    const auto rows = sampled(run, commands);
    ASSERT_EQ(rows.size(), 4u);
    double e = 0.0;
    for (const std::vector<double>& v : rows) {
      // u = a J0(a r) cos(b X) F, v = b J1(a r) sin(b X) F, w = J1(a r) cos(b X) F, p = 0,
      // X = x + 0.3, F = exp(-(a^2 + b^2) t / nu^-1), a = 2, b = pi, nu^-1 = 10.
      const double a = 2.0, b = M_PI, r = v[2], X = v[1] + 0.3;
      const double f = std::exp(-(a * a + b * b) * v[0] / 10.0);
      const double j0 = std::cyl_bessel_j(0.0, a * r), j1 = std::cyl_bessel_j(1.0, a * r);
      e = std::max({e, std::fabs(v[3] - a * j0 * std::cos(b * X) * f),
                    std::fabs(v[4] - b * j1 * std::sin(b * X) * f),
                    std::fabs(v[5] - j1 * std::cos(b * X) * f), std::fabs(v.back())});
    }
    if (last > 0.0) {
      EXPECT_GT(std::log2(last / e), 2.7);
      EXPECT_LT(e, 5e-8);
    }
    last = e;
  }
}

// What a step at the run's order leaves holds the traction at the side: every mode's held
// pressure is P + nu (q - d) of the new level's own u, v and w, to round-off, as the fixed
// point makes it (the pass held that of the estimate). Shown on the flows meeting only the
// traction at their open side (sef_open_side_test.cpp): the vortex (the mean mode), the
// Stokes mode cos z (its w a quarter period from u and p) and the pipe's mode of azimuthal
// number 1 (v and w coupled), at orders 2 and 3, on 1 and 3 threads.
// Measured: at most 5.6e-14 of the largest held or given value after 6 steps of dt 0.01;
// with the pressure left as the pass solved it 5.6e-6 (the pipe at order 3) to 7.7e-3 (the
// vortex at order 2).
TEST_F(SefOpenSidePasses, HeldPressureIsTheTractionOfTheNewLevel) {
  struct Case {
    const char* name;
    const char* dir;
    dorun::testing::CfgLines lines;
    std::string setup;
  };
  const Case cases[] = {
      {"vortex", "taylor_green_open", dorun::testing::traction_vortex_lines(true),
       "fourier -k 3\n"},
      {"mode", "mode_open", dorun::testing::traction_mode_lines(), "fourier -k 3\nadvect off\n"},
      {"pipe m 1", "pipe_mode_open", dorun::testing::traction_pipe_lines(1),
       "axi\nfourier -k 3\nadvect off\n"},
  };
  for (const int threads : {1, 3}) {
    omp_set_num_threads(threads);
    for (const int order : {2, 3}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", order " + std::to_string(order) + ", " +
                     std::to_string(threads) + " threads");
        dorun::Run run;
        start_case(run, c.dir, c.lines, c.setup + "order -v " + std::to_string(order) + "\n");
        steps(run, 6);
        for (int p : passes(run)) ASSERT_EQ(p, 1) << log_.str();
        const double r = held_pressure_residual(run);
        EXPECT_LT(r, 1e-11);
      }
    }
  }
}

}  // namespace
}  // namespace dorun
