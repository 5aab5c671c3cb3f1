// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end flows with exact solutions, run through the dorun binary: the velocity at
// monitor points is compared with the exact one. Plane Poiseuille and Hagen-Poiseuille
// flow (quadratic profiles the discretisation holds to round-off), the decaying
// Taylor-Green vortex (the error falls like dt^J for time-integration order J) and
// Kovasznay flow (the error falls exponentially as the element order rises, in each
// advection form).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"
#include "cases/readme_figures.hpp"

namespace {

using dorun::testing::FlowRun;

TEST(FlowCases, PlanePoiseuilleByPressureGradientIsExact) {
  FlowRun r("poiseuille");
  const std::string out =
      r.run("monitor mid.dat 1.0 0.5\nmonitor quarter.dat 0.5 0.25\npgrad 0.8 0\ninit\nstep 50\n");
  ASSERT_EQ(r.status(), 0) << out;
  const auto mid = r.last_row("mid.dat"), quarter = r.last_row("quarter.dat");
  ASSERT_EQ(mid.size(), 4u) << out;
  EXPECT_NEAR(mid[0], 0.5, 1e-12);
  EXPECT_NEAR(mid[1], 1.0, 1e-12);
  EXPECT_NEAR(mid[2], 0.0, 1e-12);
  EXPECT_NEAR(quarter[1], 0.75, 1e-12);
}

// «step 2 3» takes two steps, to the exact flow at t = 2 dt, and names the 3 it passes
// over instead of dropping it in silence.
TEST(FlowCases, StepTakesItsCountAndNamesTheItemItIgnores) {
  FlowRun r("poiseuille");
  const std::string out = r.run("monitor mid.dat 1.0 0.5\npgrad 0.8 0\ninit\nstep 2 3\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(dorun::testing::has_line(
      out, "     Warning: \"3\" ignored (\"STEP\" reads no options; see \"help step\")."))
      << out;
  const auto mid = r.last_row("mid.dat");
  ASSERT_EQ(mid.size(), 4u) << out;
  EXPECT_NEAR(mid[0], 0.02, 1e-12);
  EXPECT_NEAR(mid[1], 1.0, 1e-12);
}

TEST(FlowCases, HagenPoiseuilleInAnAxisymmetricPipe) {
  FlowRun r("hagen_poiseuille");
  const std::string out = r.run(
      "axi\nmonitor axis.dat 1.0 0.0\nmonitor half.dat 1.0 0.5\npgrad 0.4 0\ninit\n"
      "step 50\n");
  ASSERT_EQ(r.status(), 0) << out;
  const auto axis = r.last_row("axis.dat"), half = r.last_row("half.dat");
  ASSERT_EQ(axis.size(), 4u) << out;
  EXPECT_NEAR(axis[1], 1.0, 1e-10);
  EXPECT_NEAR(half[1], 0.75, 1e-10);
  EXPECT_NEAR(half[2], 0.0, 1e-10);
}

// Poiseuille flow through an outlet stays exact, whether the outlet holds the pressure
// itself or it is fixed at zero there. The outlet's pressure flux must be its own term alone: with
// the high-order flux added as well, the gradient is imposed twice, doubles each step and the run
// diverges.
TEST(FlowCases, PoiseuilleFlowLeavesThroughAnOutlet) {
  for (const char* p_line : {"btag 2 p 3", "btag 2 p 1 0.0"}) {
    FlowRun r("channel_outlet");
    r.set_cfg("btag 2 p", p_line);
    const std::string out = r.run(
        "monitor a.dat 1.0 0.5\nmonitor b.dat 3.0 0.5\nmonitor c.dat 3.9 0.25\ninit\n"
        "step 100\n");
    ASSERT_EQ(r.status(), 0) << p_line << "\n" << out;
    const auto a = r.last_row("a.dat"), b = r.last_row("b.dat"), c = r.last_row("c.dat");
    ASSERT_EQ(c.size(), 4u) << out;
    EXPECT_NEAR(c[0], 1.0, 1e-9);
    EXPECT_NEAR(b[1], 1.0, 1e-10) << p_line;
    EXPECT_NEAR(c[1], 0.75, 1e-10) << p_line;
    EXPECT_NEAR(c[2], 0.0, 1e-10) << p_line;
    EXPECT_NEAR(a[3] - b[3], 1.6, 1e-9) << p_line;
  }
  EXPECT_TRUE(dorun::testing::says(dorun::testing::readme("README.md"),
                                   "`tests/cases/channel_outlet` keeps the exact state to 1e-10"));
}

// An outlet imposes zero traction, -p + nu du/dx = 0 with dv/dx = 0, which stagnation-point
// flow u = x, v = -y does not have at x = 1 (du/dx = 1, p = -(1 + y^2) / 2): the flow is
// off there, u = 1.00085 where it is 1, p 0.103 where it is -0.625 (as README.md says;
// 1.0008530, 1.0008522, 1.0008515 at dt 0.005, 0.0025, 0.00125; with the outlet's two
// conditions taken one per substep it was 0.9747, 0.9826, 0.9880, 0.9919 at dt 0.01 ...
// 0.00125, order one half towards the same). Given its known normal gradient and pressure
// instead, the outflow stays exact.
TEST(FlowCases, AnOutletIsExactOnlyForFullyDevelopedFlow) {
  FlowRun r("stagnation_outlet");
  const std::string out = r.run("monitor m.dat 1 0.5\ninit\nstep 100\n");
  ASSERT_EQ(r.status(), 0) << out;
  const std::vector<double> off = r.last_row("m.dat");
  ASSERT_EQ(off.size(), 4u) << out;
  EXPECT_NEAR(off[0], 1.0, 1e-9);
  const std::string readme = dorun::testing::readme("README.md");
  EXPECT_TRUE(dorun::testing::quotes(readme, "1.00085", off[1]));
  EXPECT_TRUE(dorun::testing::quotes(readme, "0.103", off[3]));
  r.set_cfg("btag 2 vel", "btag 2 vel 2 1.0 0.0");
  r.set_cfg("btag 2 p", "btag 2 p 1 '-(1+y*y)/2'");
  const std::string known = r.run("monitor m.dat 1 0.5\ninit\nstep 100\n");
  ASSERT_EQ(r.status(), 0) << known;
  const std::vector<double> exact = r.last_row("m.dat");
  ASSERT_EQ(exact.size(), 4u) << known;
  EXPECT_NEAR(exact[1], 1.0, 1e-10);
  EXPECT_NEAR(exact[2], -0.5, 1e-10);
  EXPECT_NEAR(exact[3], -0.625, 1e-10);
}

// Hagen-Poiseuille flow (and, planar, its channel twin) entering a pipe with the exact
// profile and leaving through an outlet: the developed state stays exact, and a start from
// rest settles to it. With the outlet's pressure left to a normal-gradient condition, the
// start from rest fed the starting impulse's gradient back at the outlet and diverged
// within ten steps (axisymmetric) or seventy (planar). Stokes flow (no advection to carry
// disturbances out) settles as well: with the velocity's own normal gradient fed back at
// the outlet it grew by about 1 % a step from the start.
TEST(FlowCases, PipeFlowThroughAnOutletStaysAndSettlesDeveloped) {
  struct Case {
    bool axi;
    double slope;  // -dp/dx of the developed flow: nu (4 + 4 axisymmetric)
    const char* init;
    int steps;
    double tol;
    bool stokes = false;
  };
  const Case cases[] = {
      {true, 0.8, "gvar_init_field '2*(1-y^2)' 0.0 0.0 '0.8*(2-x)'", 100, 1e-10},
      {false, 0.4, "gvar_init_field '2*(1-y^2)' 0.0 0.0 '0.4*(2-x)'", 100, 1e-10},
      {true, 0.8, "gvar_init_field 0.0 0.0", 1000, 2e-6},
      {false, 0.4, "gvar_init_field 0.0 0.0", 1000, 5e-6},
      {true, 0.8, "gvar_init_field 0.0 0.0", 1000, 2e-6, true},
  };
  for (const Case& c : cases) {
    FlowRun r("pipe_outlet");
    r.set_cfg("gvar_init_field", c.init);
    const std::string out =
        r.run(std::string(c.axi ? "axi\n" : "") + (c.stokes ? "advect off\n" : "") +
              "monitor a.dat 0.5 0.25\nmonitor b.dat 1.5 0.25\nmonitor c.dat 2.0 0.0\ninit\n"
              "step " +
              std::to_string(c.steps) + "\n");
    const std::string what =
        std::string(c.axi ? "axisymmetric " : "planar ") + (c.stokes ? "Stokes " : "") + c.init;
    ASSERT_EQ(r.status(), 0) << what << "\n" << out;
    const auto a = r.last_row("a.dat"), b = r.last_row("b.dat"), e = r.last_row("c.dat");
    ASSERT_EQ(e.size(), 4u) << out;
    EXPECT_NEAR(e[0], 0.01 * c.steps, 1e-9) << what;
    EXPECT_NEAR(a[1], 1.875, c.tol) << what;  // 2 (1 - 0.25^2)
    EXPECT_NEAR(b[1], 1.875, c.tol) << what;
    EXPECT_NEAR(b[2], 0.0, c.tol) << what;
    EXPECT_NEAR(e[1], 2.0, c.tol) << what;  // the axis where the flow leaves
    EXPECT_NEAR(a[3] - b[3], c.slope, 10 * c.tol) << what;
    EXPECT_NEAR(e[3], 0.0, 1e-12) << what;  // the outlet holds the reference pressure
  }
}

// Error of u after integrating the Taylor-Green vortex to t = 1 at (pi, pi/2), a mesh
// node (an element vertex in x, the middle node of an odd order in y), where u = F(t).
double taylor_green_error(int order, double dt) {
  FlowRun r("taylor_green");
  const int steps = static_cast<int>(std::lround(1.0 / dt));
  std::ostringstream cmd;
  cmd.precision(17);
  cmd << "order -v " << order << "\ndt " << dt
      << "\nmonitor m.dat 3.141592653589793 1.5707963267948966\ninit\nstep " << steps << "\n";
  const std::string out = r.run(cmd.str());
  const auto row = r.last_row("m.dat");
  if (row.size() != 4) {
    ADD_FAILURE() << out;
    return 0.0;
  }
  return std::fabs(row[1] - std::exp(-2.0 * row[0] / 10.0));
}

TEST(FlowCases, TaylorGreenErrorFallsWithTheOrderOfTimeIntegration) {
  struct Case {
    int order;
    double dt;
  };
  for (const Case& c : {Case{1, 0.05}, Case{2, 0.05}, Case{3, 0.1}}) {
    const double e1 = taylor_green_error(c.order, c.dt);
    const double e2 = taylor_green_error(c.order, c.dt / 2);
    const double expected = std::pow(2.0, c.order);
    EXPECT_GT(e1 / e2, 0.7 * expected) << "order " << c.order << ": " << e1 << " " << e2;
    EXPECT_LT(e1 / e2, 1.4 * expected) << "order " << c.order << ": " << e1 << " " << e2;
  }
}

// The largest errors of the pressure, on the sides whose velocity is given and inside,
// after the Taylor-Green vortex of tests/cases/taylor_green_open (its exact velocity held on
// three sides, its exact pressure on the fourth, which is open) has run to t = 0.2 at order
// `order` with dt.
std::array<double, 2> wall_pressure_errors(int order, double dt) {
  FlowRun r("taylor_green_open");
  const std::array<std::array<double, 2>, 6> at = {
      {{0.5, 0.0}, {0.2, 0.0}, {0.0, 0.5}, {0.5, 1.0}, {0.5, 0.5}, {0.3, 0.6}}};
  constexpr std::size_t kOnWalls = 4;
  std::ostringstream cmd;
  cmd.precision(17);
  cmd << "order -v " << order << "\ndt " << dt << "\ninit\nstep " << std::lround(0.2 / dt) << "\n";
  for (const auto& [x, y] : at) cmd << "sample -f s.dat -x " << x << " " << y << "\n";
  const std::string out = r.run(cmd.str());
  const auto rows = r.rows("s.dat");
  std::array<double, 2> e{0.0, 0.0};
  if (rows.size() != at.size()) {
    ADD_FAILURE() << out;
    return e;
  }
  const double k = std::numbers::pi;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row: t, x, y, u, v, four derivatives, the strain rate, p.
    const double t = rows[i][0], X = at[i][0] + 0.3, Y = at[i][1] + 0.2;
    const double f = std::exp(-2.0 * k * k * t / 10.0);
    const double p = -(std::cos(2 * k * X) + std::cos(2 * k * Y)) * f * f / 4;
    double& worst = e[i < kOnWalls ? 0 : 1];
    worst = std::max(worst, std::abs(rows[i].back() - p));
  }
  return e;
}

// The pressure where the velocity is given converges about half an order below the run's
// order, inside at the full order, as `help order` states: the orders from dt 0.00125 to
// 0.000625 it quotes.
TEST(FlowCases, PressureOnSidesOfGivenVelocityConvergesHalfAnOrderBelow) {
  FlowRun help("taylor_green_open");
  const std::string text = help.run("help order\n");
  const std::array<const char*, 3> on_walls = {"0.6", "1.6", "2.6"};
  const std::array<const char*, 3> inside = {"1.0", "2.0", "3.0"};
  for (int q = 1; q <= 3; ++q) {
    const auto a = wall_pressure_errors(q, 0.00125), b = wall_pressure_errors(q, 0.000625);
    const double wall = std::log2(a[0] / b[0]), in = std::log2(a[1] / b[1]);
    EXPECT_TRUE(dorun::testing::quotes(text, on_walls[std::size_t(q - 1)], wall)) << q;
    EXPECT_TRUE(dorun::testing::quotes(text, inside[std::size_t(q - 1)], in)) << q;
    EXPECT_LT(wall, q - 0.3) << q;
    EXPECT_GT(in, q - 0.1) << q;
  }
}

// Largest error of u at two mesh nodes (element centres of odd orders) after a short
// integration from the exact field.
double kovasznay_error(int n, const std::string& form) {
  FlowRun r("kovasznay");
  r.set_cfg("gvar_n", "gvar_n " + std::to_string(n));
  const std::string out = r.run("advect " + form +
                                "\nmonitor a.dat 0.375 0.5\nmonitor b.dat 1.125 1.5\ninit\n"
                                "step 300\n");
  const double la = 20.0 - std::sqrt(400.0 + 4.0 * M_PI * M_PI);
  const auto a = r.last_row("a.dat"), b = r.last_row("b.dat");
  if (a.size() != 4 || b.size() != 4) {
    ADD_FAILURE() << out;
    return 0.0;
  }
  return std::max(std::fabs(a[1] - (1.0 - std::exp(-0.125 * la))),
                  std::fabs(b[1] - (1.0 - std::exp(0.625 * la))));
}

// The error falls by more than ten times for every two more nodes per element side, from
// element order n0 on.
void expect_spectral_fall(const std::string& form, int n0) {
  const double e0 = kovasznay_error(n0, form), e1 = kovasznay_error(n0 + 2, form),
               e2 = kovasznay_error(n0 + 4, form);
  EXPECT_LT(e1, e0 / 10) << form << ": " << e0 << " " << e1;
  EXPECT_LT(e2, e1 / 10) << form << ": " << e1 << " " << e2;
}

TEST(FlowCases, KovasznayErrorFallsExponentiallyInConvectiveForm) {
  expect_spectral_fall("convective", 5);
}

// On these four elements (one wavelength of the flow across an element in y) the rotational
// and skew-symmetric forms alias more than the convective one: up to order 9 their errors
// are ten to a hundred times larger and do not yet fall steadily. Past that they fall
// exponentially too, with no floor, so both forms are consistent with the convective one; the
// error settles to the discrete steady state within the 300 steps and stays there.
TEST(FlowCases, KovasznayErrorFallsExponentiallyInRotationalAndSkewFormsOnceResolved) {
  expect_spectral_fall("rotational", 9);
  expect_spectral_fall("skew", 9);
}

}  // namespace

namespace {

// Processes that keep cores busy while they live: each spins until killed by its id.
class BusyProcesses {
 public:
  explicit BusyProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// The lid-driven cavity marched to its steady state: the monitor rows and the step the
// stopping criterion ends the run at.
struct CavityOutcome {
  std::string rows;
  std::string stop_line;
};

CavityOutcome run_cavity(const std::string& env) {
  FlowRun r("cavity");
  const std::string out =
      r.run("monitor centre.dat 0.5 0.5\nstopcrit 1e-6\ninit\nstep 20000\n", env);
  EXPECT_EQ(r.status(), 0) << out;
  const std::size_t stop = out.find("***** Stopping criterion reached");
  EXPECT_NE(stop, std::string::npos) << out;
  // The status line printed for the stopping step names it.
  const std::size_t line = out.rfind("+  ", stop);
  CavityOutcome o;
  o.rows = r.file("centre.dat");
  if (line != std::string::npos) o.stop_line = out.substr(line, out.find('\n', line) - line);
  return o;
}

}  // namespace

// The stopping criterion is tested after every step and the derivative method follows
// the element order, so a run repeated while other processes load the machine stops at
// the same step with the same monitor rows, bit for bit.
TEST(FlowCases, CavityRunRepeatsBitForBitUnderLoad) {
  const CavityOutcome quiet = run_cavity("OMP_NUM_THREADS=1");
  ASSERT_FALSE(quiet.stop_line.empty());
  EXPECT_NE(quiet.stop_line.find(" - max change (vel): "), std::string::npos) << quiet.stop_line;
  CavityOutcome busy;
  {
    BusyProcesses load(2);
    busy = run_cavity("OMP_NUM_THREADS=1");
  }
  EXPECT_EQ(busy.stop_line, quiet.stop_line);
  EXPECT_EQ(busy.rows, quiet.rows);
}

namespace {

// The monitor rows of 8 steps of the Kovasznay flow on a box mesh of bench/cases at 9
// nodes a side.
std::string kovasznay_rows(const std::string& mesh, const std::string& env) {
  FlowRun r("kovasznay");
  r.add_file(std::filesystem::path(DORUN_SOURCE_DIR) / "bench" / "cases" / "kovasznay" / mesh);
  r.set_cfg("mesh_file", "mesh_file " + mesh);
  r.set_cfg("gvar_n", "gvar_n 9");
  const std::string out = r.run("monitor a.dat 0.375 0.5\ninit\nstep 8\n", env);
  EXPECT_EQ(r.status(), 0) << out;
  return r.file("a.dat");
}

}  // namespace

// Element loops sum their contributions in one fixed order whatever the team, so a run on
// 32 x 32 elements (large enough for every element loop to take several threads) gives
// the same monitor rows on one thread and on four, here beside busy processes.
TEST(FlowCases, ResultsDoNotDependOnTheThreadCount) {
  const std::string one = kovasznay_rows("box32.msh", "OMP_NUM_THREADS=1");
  ASSERT_GT(std::count(one.begin(), one.end(), '\n'), 8);
  BusyProcesses load(2);
  EXPECT_EQ(kovasznay_rows("box32.msh", "OMP_NUM_THREADS=3"), one);
}

// On 16 x 16 elements the step takes threads for its element loops and its triangular
// solves while its passes over whole vectors (16641 unknowns a component) stay on one:
// the same monitor rows on one thread and on four.
TEST(FlowCases, MidSizeResultsDoNotDependOnTheThreadCount) {
  const std::string one = kovasznay_rows("box16.msh", "OMP_NUM_THREADS=1");
  ASSERT_GT(std::count(one.begin(), one.end(), '\n'), 8);
  EXPECT_EQ(kovasznay_rows("box16.msh", "OMP_NUM_THREADS=4"), one);
}

// The hexahedral step takes the same fixed-order element loops: the Beltrami flow on
// 5 x 5 x 5 elements of 7^3 nodes (two threads' share in every element loop, the
// gradient correction's among them) gives the same monitor rows on one thread and on
// three, bit for bit.
TEST(FlowCases, HexahedralResultsDoNotDependOnTheThreadCount) {
  auto rows = [](const std::string& env) {
    FlowRun r("beltrami3d");
    const std::string mesh = "'" DORUN_SOURCE_DIR
                             "/scripts/make_box_mesh' 5 5 5 --size 2 2 2 --origin -1 -1 -1 > '" +
                             (r.dir() / "box.msh").string() + "'";
    EXPECT_EQ(std::system(mesh.c_str()), 0);
    const std::string out = r.run("monitor a.dat 0.3 -0.2 0.45\ninit\nstep 3\n", env);
    EXPECT_EQ(r.status(), 0) << out;
    return r.file("a.dat");
  };
  const std::string one = rows("OMP_NUM_THREADS=1");
  ASSERT_EQ(std::count(one.begin(), one.end(), '\n'), 4) << one;
  EXPECT_EQ(rows("OMP_NUM_THREADS=3"), one);
}
