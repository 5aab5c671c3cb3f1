// SPDX-License-Identifier: GPL-2.0-or-later
// The worked examples of examples/ run as their READMEs say, each checked against the
// figures its README (and the top-level README) quotes, to a unit in their last digit or
// to the tolerance the text states, and against the exact value behind them where there is
// one: the lid-driven cavity, the cylinder wake, the Orr-Sommerfeld mode of plane Poiseuille
// flow at Re 10^4, the Taylor-Green vortex as an SE/Fourier run, Ethier and Steinman's
// Beltrami flow on hexahedra, circular Couette flow and the interpreter session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cases/eigenvalue_table.hpp"
#include "cases/example_run.hpp"
#include "cases/flow_run.hpp"
#include "cases/readme_figures.hpp"
#include "output/tec_reader.hpp"

namespace {

using dorun::testing::commands;
using dorun::testing::ends_with_what_it_found;
using dorun::testing::FlowRun;
using dorun::testing::has_line;
using dorun::testing::kExamples;
using dorun::testing::output_of;
using dorun::testing::quotes;
using dorun::testing::readme;
using dorun::testing::says;
using std::numbers::pi;

const std::string kReadme = readme("README.md");

// The variables of the one zone of a text Tecplot file written with DATAPACKING=BLOCK.
std::vector<std::vector<double>> tecplot_block(const std::string& text, int nvars) {
  const auto zone = text.find(" ZONE N=");
  if (zone == std::string::npos) return {};
  const int n = std::atoi(text.c_str() + zone + 8);
  std::istringstream in(text.substr(text.find('\n', zone) + 1));
  std::vector<std::vector<double>> vars(std::size_t(nvars),
                                        std::vector<double>(std::size_t(n), 0.0));
  for (auto& v : vars)
    for (double& x : v) in >> x;
  return vars;
}

// The upward zero crossings of y(t) from t0 on, by linear interpolation between rows.
std::vector<double> up_crossings(const std::vector<double>& t, const std::vector<double>& y,
                                 double t0) {
  std::vector<double> ups;
  for (std::size_t i = 1; i < t.size(); ++i)
    if (t[i - 1] >= t0 && y[i - 1] < 0 && y[i] >= 0)
      ups.push_back(t[i - 1] - y[i - 1] * (t[i] - t[i - 1]) / (y[i] - y[i - 1]));
  return ups;
}

// The drag and lift of the cylinder as its coefficients.py computes them: Cd = 2 Ftotal_x
// and Cl = 2 Ftotal_y, over the whole shedding periods from t = 100 on (from the first to
// the last upward zero crossing of the lift).
struct Shedding {
  int periods = 0;
  double period = NAN, cd_mean = NAN, cd_amplitude = NAN, cl_amplitude = NAN;
};

Shedding shedding(const FlowRun& r) {
  std::vector<double> t, cd, cl;
  for (const auto& row : r.rows("forces.dat")) {
    if (row.size() != 7) return {};
    t.push_back(row[0]);
    cd.push_back(2 * row[3]);
    cl.push_back(2 * row[6]);
  }
  const std::vector<double> ups = up_crossings(t, cl, 100.0);
  if (ups.size() < 2) return {};
  Shedding s;
  s.periods = int(ups.size()) - 1;
  s.period = (ups.back() - ups.front()) / s.periods;
  double sum = 0, cd_lo = 1e30, cd_hi = -1e30, cl_lo = 1e30, cl_hi = -1e30;
  int n = 0;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i] >= 100.0 && ups.front() <= t[i] && t[i] <= ups.back()) {
      sum += cd[i];
      ++n;
      cd_lo = std::min(cd_lo, cd[i]);
      cd_hi = std::max(cd_hi, cd[i]);
      cl_lo = std::min(cl_lo, cl[i]);
      cl_hi = std::max(cl_hi, cl[i]);
    }
  s.cd_mean = sum / n;
  s.cd_amplitude = (cd_hi - cd_lo) / 2;
  s.cl_amplitude = (cl_hi - cl_lo) / 2;
  return s;
}

// The cylinder example at another element order or time step (the force rows stay 0.05
// time units apart).
std::string cylinder_commands(const FlowRun& r, bool half_step) {
  if (!half_step) return commands(r);
  return commands(r, {{"step 16000", "step 32000"}, {"step 10\nforces", "step 20\nforces"}});
}

// The cylinder's `run`, as a person runs it, prints a few lines: where its console went
// (some 21,000 lines, the status line and timing report of each of the 1400 force rows'
// steps), then the drag, lift and shedding its README gives, the example's own figures.
TEST(Examples, CylinderRunPrintsItsFiguresAndKeepsItsConsole) {
  FlowRun r(kExamples, "cylinder");
  const std::string printed = output_of(r, "OMP_NUM_THREADS=1 ./run '" DORUN_BINARY "'");
  const std::string text = readme("examples/cylinder/README.md");
  const std::string head = "cylinder: the program's console is in console.log (";
  ASSERT_EQ(printed.rfind(head, 0), 0u) << printed;
  const std::string figures = printed.substr(printed.find('\n') + 1);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 4) << printed;
  EXPECT_EQ(figures, output_of(r, "python3 coefficients.py forces.dat"));
  EXPECT_TRUE(says(text, figures)) << figures;
  const std::string console = r.file("console.log");
  EXPECT_EQ(std::atol(printed.c_str() + head.size()),
            std::count(console.begin(), console.end(), '\n'));
  EXPECT_TRUE(has_line(console, "     Number of mesh elements = 80"));
  EXPECT_TRUE(says(text, "some 21,000 lines"));
}

TEST(Examples, CavityMarchesToItsPrimaryVortex) {
  FlowRun r(kExamples, "cavity");
  const std::string text = readme("examples/cavity/README.md");
  const std::string out = r.run(commands(r));
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, "   ***** Stopping criterion reached - time stepping cessated. *****"));
  // One row per step but the last, the one that met the criterion.
  const auto centre = r.rows("centre.dat");
  ASSERT_GT(centre.size(), 100u) << out;
  const auto stop = out.rfind(": t = ", out.find("Stopping criterion reached"));
  ASSERT_NE(stop, std::string::npos) << out;
  const int steps = std::atoi(out.c_str() + out.rfind('+', stop) + 1);
  EXPECT_EQ(int(centre.size()), steps - 1);
  EXPECT_NEAR(centre.back()[0], std::atof(out.c_str() + stop + 6) - 0.005, 1e-9);
  for (const std::string* t : {&text, &kReadme})
    EXPECT_TRUE(quotes(*t, "-0.2086", centre.back()[1]));

  // The minimum of the speed nearest the middle of the cavity is the vortex centre.
  std::vector<double> best;
  for (const auto& row : r.rows("vortex.dat"))
    if (row.size() == 4 && std::fabs(row[3]) < 1e-3 &&
        (best.empty() ||
         std::hypot(row[1] - 0.6, row[2] - 0.7) < std::hypot(best[1] - 0.6, best[2] - 0.7)))
      best = row;
  ASSERT_EQ(best.size(), 4u) << r.file("vortex.dat");
  EXPECT_TRUE(quotes(text, "0.6165", best[1]));
  EXPECT_TRUE(quotes(text, "0.7372", best[2]));
  // Its value is the interpolant's, a little below zero, as `help getminmax` says.
  EXPECT_LT(best[3], 0.0);
  FlowRun help(kExamples, "cavity");
  EXPECT_TRUE(quotes(help.run("help getminmax\n"), "-2e-7", best[3])) << best[3];
  // t, x, y, u, v, du/dx, du/dy, dv/dx, dv/dy, strain rate, p at the centre sampled.
  const auto sample = r.rows("vortex_sample.dat");
  ASSERT_EQ(sample.size(), 1u);
  ASSERT_EQ(sample[0].size(), 11u);
  EXPECT_TRUE(quotes(text, "-3.168", sample[0][7] - sample[0][6]));

  // The streamfunction on the 8 x 8 points per element of tec_out.dat: its minimum lies
  // 0.1034 below its value on each wall node.
  const auto v = tecplot_block(r.file("tec_out.dat"), 6);  // x, y, u, v, vorticity, psi
  ASSERT_EQ(v.size(), 6u);
  ASSERT_EQ(v[0].size(), 57u * 57u);
  std::size_t low = 0;
  double wall_lo = 1e30, wall_hi = -1e30;
  for (std::size_t i = 0; i < v[5].size(); ++i) {
    if (v[5][i] < v[5][low]) low = i;
    if (v[0][i] == 0 || v[0][i] == 1 || v[1][i] == 0 || v[1][i] == 1) {
      wall_lo = std::min(wall_lo, v[5][i]);
      wall_hi = std::max(wall_hi, v[5][i]);
    }
  }
  EXPECT_TRUE(quotes(kReadme, "0.62", v[0][low]));
  EXPECT_TRUE(quotes(kReadme, "0.74", v[1][low]));
  EXPECT_TRUE(quotes(kReadme, "0.1034", wall_lo - v[5][low]));
  EXPECT_TRUE(quotes(kReadme, "0.1034", wall_hi - v[5][low]));
  // Between the element nodes, where psi's least value is 0, it dips below, as `help tecp`
  // says; the file holds single precision.
  EXPECT_TRUE(quotes(help.run("help tecp\n"), "-1.3e-4", v[5][low])) << v[5][low];
  EXPECT_TRUE(ends_with_what_it_found(
      r, "cavity",
      {"primary vortex centre (0.6165, 0.7372), published (0.6172, 0.7344)",
       "vorticity there -3.168, published 3.166 in magnitude", "(Ghia, Ghia and Shin, J. Comput."},
      {"centre.dat", "tec_out.dat", "vortex.dat", "vortex_sample.dat"}));
}

TEST(Examples, CylinderWakeShedsVortices) {
  FlowRun r(kExamples, "cylinder");
  const std::string text = readme("examples/cylinder/README.md");
  const std::string out = r.run(cylinder_commands(r, false));
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, "     Number of mesh elements = 80")) << out;
  EXPECT_NEAR(r.last_row("forces.dat")[0], 150.0, 1e-9);
  // v one diameter behind the cylinder: small at first, then shedding at one amplitude.
  std::vector<double> t, vel;
  for (const auto& row : r.rows("wake.dat")) {
    t.push_back(row[0]);
    vel.push_back(row[2]);
  }
  auto largest = [&](double from, double to) {
    double m = 0;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (from <= t[i] && t[i] < to) m = std::max(m, std::fabs(vel[i]));
    return m;
  };
  EXPECT_LT(largest(0, 10), 0.1);
  EXPECT_TRUE(says(text, "below 0.1 in magnitude over the first 10 time units"));
  for (double from = 50; from < 150; from += 10)
    EXPECT_TRUE(quotes(text, "0.466", largest(from, from + 10))) << from;
  const std::vector<double> ups = up_crossings(t, vel, 100.0);
  ASSERT_GE(ups.size(), 2u);
  const double period = (ups.back() - ups.front()) / double(ups.size() - 1);
  for (const std::string* s : {&text, &kReadme}) {
    EXPECT_TRUE(quotes(*s, "5.69", period));
    EXPECT_TRUE(quotes(*s, "0.176", 1 / period));
  }

  const Shedding s = shedding(r);
  EXPECT_EQ(s.periods, 8);
  EXPECT_TRUE(says(text, "(8 periods)"));
  EXPECT_TRUE(says(text, "| 6 (the example) | 1.5165 | 0.0133 | 0.3808 | 0.1758 |"));
  EXPECT_TRUE(quotes(text, "1.5165", s.cd_mean));
  EXPECT_TRUE(quotes(text, "0.0133", s.cd_amplitude));
  EXPECT_TRUE(quotes(text, "0.3808", s.cl_amplitude));
  EXPECT_TRUE(quotes(text, "0.1758", 1 / s.period));
  EXPECT_TRUE(quotes(kReadme, "1.52", s.cd_mean));
  // The example's script gives the same figures.
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "periods 8, period %.4f, Strouhal number %.4f\nmean Cd %.4f, Cd amplitude %.4f\n"
                "Cl amplitude %.4f\n",
                s.period, 1 / s.period, s.cd_mean, s.cd_amplitude, s.cl_amplitude);
  EXPECT_EQ(output_of(r, "python3 coefficients.py forces.dat"), expected);
  // The published figure the block prints, and its source, are the README's.
  const std::string published = "Strouhal number 0.164 (Williamson,\n  Phys. Fluids 31, 1988)";
  EXPECT_TRUE(ends_with_what_it_found(r, "cylinder",
                                      {"Strouhal number 0.1758, mean Cd 1.5165", published},
                                      {"forces.dat", "tec_out.dat", "wake.dat"}));
  EXPECT_TRUE(
      says(text, "the 0.164\nof an unbounded flow at Re 100, Williamson, Phys. Fluids 31, 1988"));
}

// The other rows of the cylinder's table and the differences between them: four runs of
// 20 s to 90 s each, run side by side.
TEST(Examples, CylinderDragConvergesAsTheOrderRises) {
#ifdef __SANITIZE_ADDRESS__
  // Four runs of 20 to 90 seconds in a plain build; the sanitizers' several-fold slowdown
  // would make this one test outlast the rest of the suite, and the plain build checks the
  // figures.
  GTEST_SKIP() << "the order-convergence runs are checked in the plain build";
#endif
  const std::string text = readme("examples/cylinder/README.md");
  struct Row {
    int n;
    bool half_step;
    const char* cd_mean;
    const char* cd_amplitude;
    const char* cl_amplitude;
    const char* strouhal;
    Shedding s;
  };
  std::vector<Row> rows = {{8, false, "1.4976", "0.0112", "0.3608", "0.1794", {}},
                           {10, false, "1.4943", "0.0110", "0.3606", "0.1795", {}},
                           {12, false, "1.4942", "0.0110", "0.3596", "0.1797", {}},
                           {10, true, nullptr, nullptr, nullptr, nullptr, {}}};
  std::vector<std::thread> runs;
  for (Row& row : rows)
    runs.emplace_back([&row] {
      FlowRun r(kExamples, "cylinder");
      r.set_cfg("gvar_n", "gvar_n " + std::to_string(row.n));
      if (row.half_step) r.set_cfg("gvar_dt", "gvar_dt 0.0025");
      r.set_timeout("1800");
      r.run(cylinder_commands(r, row.half_step));
      if (r.status() == 0) row.s = shedding(r);
    });
  for (std::thread& t : runs) t.join();
  for (const Row& row : rows) {
    ASSERT_EQ(row.s.periods, 8) << row.n;
    if (!row.cd_mean) continue;
    char line[120];
    std::snprintf(line, sizeof line, "| %d | %s | %s | %s | %s |", row.n, row.cd_mean,
                  row.cd_amplitude, row.cl_amplitude, row.strouhal);
    EXPECT_TRUE(says(text, line));
    EXPECT_TRUE(quotes(text, row.cd_mean, row.s.cd_mean));
    EXPECT_TRUE(quotes(text, row.cd_amplitude, row.s.cd_amplitude));
    EXPECT_TRUE(quotes(text, row.cl_amplitude, row.s.cl_amplitude));
    EXPECT_TRUE(quotes(text, row.strouhal, 1 / row.s.period));
    EXPECT_LT(std::fabs(row.s.cl_amplitude - 0.360), 1e-3);
  }
  EXPECT_TRUE(says(text, "within 1e-3 of 0.360 from order 8 on"));
  // Order 6 from the example's own row: 1.5165.
  EXPECT_TRUE(quotes(text, "0.019", 1.5165 - rows[0].s.cd_mean));
  EXPECT_TRUE(quotes(text, "0.0033", rows[0].s.cd_mean - rows[1].s.cd_mean));
  EXPECT_TRUE(quotes(text, "0.00012", rows[1].s.cd_mean - rows[2].s.cd_mean));
  EXPECT_TRUE(quotes(kReadme, "1.494", rows[2].s.cd_mean));
  EXPECT_TRUE(quotes(text, "1.7e-6", std::fabs(rows[3].s.cd_mean - rows[1].s.cd_mean)));
  EXPECT_TRUE(quotes(text, "2.5e-4", std::fabs(rows[3].s.cl_amplitude - rows[1].s.cl_amplitude)));
}

// The period of the cross velocity one diameter behind the cylinder (wake.dat) over the
// whole periods between t0 and t1.
double wake_period(const FlowRun& r, double t0, double t1) {
  std::vector<double> t, vel;
  for (const auto& row : r.rows("wake.dat"))
    if (row[0] <= t1) {
      t.push_back(row[0]);
      vel.push_back(row[2]);
    }
  const std::vector<double> ups = up_crossings(t, vel, t0);
  return ups.size() < 2 ? NAN : (ups.back() - ups.front()) / double(ups.size() - 1);
}

// The monitor records the node nearest to (1.5, 0), which moves as the element order
// changes the nodes: a comparison of amplitudes across orders compares other points.
TEST(Examples, CylinderMonitorNodeMovesWithTheOrder) {
  const std::string text = readme("examples/cylinder/README.md");
  const std::string head = "Monitoring velocity and pressure at location (";
  for (const auto& [n, x] : {std::pair{6, "1.45766"}, {7, "1.54867"}, {9, "1.48466"}}) {
    FlowRun r(kExamples, "cylinder");
    r.set_cfg("gvar_n", "gvar_n " + std::to_string(n));
    const std::string out = r.run("monitor wake.dat 1.5 0.0\ninit\nexit\n");
    ASSERT_EQ(r.status(), 0) << out;
    const auto at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string place = out.substr(at + head.size(), out.find(')', at) - at - head.size());
    EXPECT_TRUE(quotes(text, x, std::atof(place.c_str()))) << n << ": " << place;
    EXPECT_EQ(place.substr(place.find(',')), ", 0.0") << n;
    EXPECT_TRUE(says(text, "(" + std::string(x) + ", 0)")) << n;
  }
}

// The periods of v one diameter behind the cylinder between successive upward zero
// crossings from t0 on, each with the time at which it ends.
std::vector<std::pair<double, double>> single_wake_periods(const FlowRun& r, double t0) {
  std::vector<double> t, vel;
  for (const auto& row : r.rows("wake.dat")) {
    t.push_back(row[0]);
    vel.push_back(row[2]);
  }
  const std::vector<double> ups = up_crossings(t, vel, t0);
  std::vector<std::pair<double, double>> periods;
  for (std::size_t i = 1; i < ups.size(); ++i) periods.emplace_back(ups[i] - ups[i - 1], ups[i]);
  return periods;
}

// Single periods after a change, as the README lists them, each to a unit in its last
// digit; the one that first comes within tol of the settled period ends at `settles_at`.
void expect_settling(const std::string& text, const std::vector<std::pair<double, double>>& got,
                     const std::vector<const char*>& quoted, double settled, double tol,
                     const char* settles_at, const char* last_ends_at) {
  ASSERT_EQ(got.size(), quoted.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(quotes(text, quoted[i], got[i].first));
  std::size_t first = 0;
  while (first < got.size() && std::fabs(got[first].first - settled) > tol) ++first;
  ASSERT_LT(first, got.size());
  EXPECT_TRUE(quotes(text, settles_at, got[first].second));
  EXPECT_TRUE(quotes(text, last_ends_at, got.back().second));
}

// The cylinder example's time-step study, shortened: the flow reached at t = 100 with dt
// 0.005 goes on for 30 time units at dt, dt/2 and dt/4 (loaded, "set dt", init), and the
// period is taken over 110 <= t <= 130. At 6 nodes per side each halving lengthens it by
// more than the one before (the grid-scale pressure mode of the splitting, damped in
// proportion to dt, grows as dt falls); at 9 nodes per side it moves some 30 times less.
TEST(Examples, CylinderPeriodAgainstTheTimeStep) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the time-step runs are checked in the plain build";
#endif
  const std::string text = readme("examples/cylinder/README.md");
  struct Run {
    int n, k;  // nodes per side; dt = 0.005 / k
    const char* period;
    double measured = NAN;
  };
  std::vector<Run> runs = {{6, 1, "5.688472"}, {6, 2, "5.694558"}, {6, 4, "5.705785"},
                           {9, 1, "5.561179"}, {9, 2, "5.560856"}, {9, 4, "5.560571"}};
  const std::string monitor = "monitor wake.dat 1.5 0.0\n";
  // After the change the shedding settles slowly: the halved step at 6 nodes per side goes
  // on to t = 150, and so does the 6-node flow loaded into a 9-node run (a change of order).
  std::vector<std::pair<double, double>> halved_periods, reordered_periods;
  double reordered = NAN;
  auto order = [&](int n) {
    FlowRun start(kExamples, "cylinder");
    start.set_timeout("1800");  // 26000 steps: minutes on a loaded machine, not the default
    start.set_cfg("gvar_n", "gvar_n " + std::to_string(n));
    start.run(monitor + "init\nstep 20000\nsave -f t100.dat\nstep 6000\nexit\n");
    ASSERT_EQ(start.status(), 0);
    std::vector<std::thread> halved;
    for (Run& run : runs) {
      if (run.n != n) continue;
      if (run.k == 1) {
        run.measured = wake_period(start, 110, 130);
        continue;
      }
      halved.emplace_back([&start, &run, &monitor, &halved_periods] {
        FlowRun r(kExamples, "cylinder");
        r.set_cfg("gvar_n", "gvar_n " + std::to_string(run.n));
        r.add_file(start.dir() / "t100.dat");
        char dt[40];
        std::snprintf(dt, sizeof dt, "%g", 0.005 / run.k);
        r.set_timeout("1800");
        const bool to_150 = run.n == 6 && run.k == 2;
        r.run(monitor + "load -f t100.dat\nset dt " + dt + "\ninit\nstep " +
              std::to_string((to_150 ? 10000 : 6000) * run.k) + "\nexit\n");
        if (r.status() != 0) return;
        run.measured = wake_period(r, 110, 130);
        if (to_150) halved_periods = single_wake_periods(r, 100);
      });
    }
    if (n == 6)
      halved.emplace_back([&start, &monitor, &reordered, &reordered_periods] {
        FlowRun r(kExamples, "cylinder");
        r.set_cfg("gvar_n", "gvar_n 9");
        r.add_file(start.dir() / "t100.dat");
        r.set_timeout("1800");
        r.run(monitor + "load -f t100.dat\ninit\nstep 10000\nexit\n");
        if (r.status() != 0) return;
        reordered = wake_period(r, 110, 130);
        reordered_periods = single_wake_periods(r, 100);
      });
    for (std::thread& t : halved) t.join();
  };
  std::thread six(order, 6), nine(order, 9);
  six.join();
  nine.join();
  for (const Run& run : runs)
    EXPECT_TRUE(quotes(text, run.period, run.measured)) << run.n << " " << run.k;
  // The changes per halving, as the README gives them.
  EXPECT_TRUE(quotes(text, "6.1e-3", runs[1].measured - runs[0].measured));
  EXPECT_TRUE(quotes(text, "1.12e-2", runs[2].measured - runs[1].measured));
  EXPECT_TRUE(quotes(text, "-3.2e-4", runs[4].measured - runs[3].measured));
  EXPECT_TRUE(quotes(text, "-2.9e-4", runs[5].measured - runs[4].measured));
  EXPECT_GT(runs[2].measured - runs[1].measured, runs[1].measured - runs[0].measured);
  EXPECT_TRUE(quotes(text, "0.127", runs[0].measured - runs[3].measured));
  // The settling after a change of step (against the run at dt 0.0025 from t = 0, whose
  // every period the table's test finds 5.694876) and after a change of order (against
  // the 9-node run from its own flow).
  expect_settling(
      text, halved_periods,
      {"5.690959", "5.694169", "5.694704", "5.694800", "5.694854", "5.694867", "5.694874"},
      5.694876, 1e-5, "139.6", "145.3");
  EXPECT_TRUE(quotes(text, "5.557417", reordered));
  expect_settling(text, reordered_periods,
                  {"5.547175", "5.553192", "5.558987", "5.560072", "5.560732", "5.560990",
                   "5.561100", "5.561145"},
                  runs[3].measured, 1e-4, "144.4", "149.9");
  EXPECT_TRUE(says(text, "must come from a run at the order being studied"));
  EXPECT_TRUE(says(text, "the first\nwithin 1e-4 of 5.561179 ending at t = 144.4"));
  EXPECT_TRUE(says(text, "the first within 1e-5 of it ends at t = 139.6"));
  EXPECT_TRUE(says(text, "takes longer than 35 time units to settle"));
}

// The whole table of the cylinder's time-step study: the example from t = 0 to 150 at five
// time steps and two orders, the period over 100 <= t <= 150 as the example's test takes
// it. The longest run takes 480000 steps at 9 nodes per side, too long for the suite
// (--gtest_also_run_disabled_tests --gtest_filter='*CylinderPeriodTable*' runs it); the
// test above checks the same trend on shorter runs.
TEST(Examples, DISABLED_CylinderPeriodTable) {
  const std::string text = readme("examples/cylinder/README.md");
  struct Run {
    int n, k;
    const char* period;
    double measured = NAN;
  };
  std::vector<Run> runs = {{6, 1, "5.688472"}, {6, 2, "5.694876"},  {6, 4, "5.706533"},
                           {6, 8, "5.722383"}, {6, 16, "5.739232"}, {9, 1, "5.561180"},
                           {9, 2, "5.560864"}, {9, 4, "5.560616"},  {9, 8, "5.560427"},
                           {9, 16, "5.560308"}};
  std::vector<std::thread> threads;
  for (Run& run : runs)
    threads.emplace_back([&run] {
      FlowRun r(kExamples, "cylinder");
      r.set_cfg("gvar_n", "gvar_n " + std::to_string(run.n));
      char dt[40];
      std::snprintf(dt, sizeof dt, "gvar_dt %g", 0.005 / run.k);
      r.set_cfg("gvar_dt", dt);
      r.set_timeout("7200");
      r.run("monitor wake.dat 1.5 0.0\ninit\nstep " + std::to_string(30000 * run.k) + "\nexit\n");
      if (r.status() != 0) return;
      run.measured = wake_period(r, 100, 150);
      // The settled shedding that the time-step study measures its settling against.
      if (run.n == 6 && run.k == 2)
        for (const auto& [period, end] : single_wake_periods(r, 100))
          EXPECT_NEAR(period, 5.694876, 1e-6) << end;
    });
  for (std::thread& t : threads) t.join();
  for (const Run& run : runs)
    EXPECT_TRUE(quotes(text, run.period, run.measured)) << run.n << " " << run.k;
  // The changes per halving: growing at 6 nodes per side, 20 to 140 times smaller at 9,
  // each less than 1/300 of the change of order at dt 0.005.
  const char* six[] = {"6.4e-3", "1.17e-2", "1.58e-2", "1.68e-2"};
  const char* nine[] = {"-3.2e-4", "-2.5e-4", "-1.9e-4", "-1.2e-4"};
  const double by_order = runs[0].measured - runs[5].measured;
  EXPECT_TRUE(quotes(text, "0.127", by_order));
  for (int h = 0; h < 4; ++h) {
    const double d6 = runs[h + 1].measured - runs[h].measured;
    const double d9 = runs[h + 6].measured - runs[h + 5].measured;
    EXPECT_TRUE(quotes(text, six[h], d6)) << h;
    EXPECT_TRUE(quotes(text, nine[h], d9)) << h;
    EXPECT_GE(d6 / std::fabs(d9), 19.5) << h;
    EXPECT_LE(d6 / std::fabs(d9), 145.0) << h;
    EXPECT_LT(std::fabs(d9), by_order / 300) << h;
    if (h > 0) EXPECT_GT(d6, runs[h].measured - runs[h - 1].measured) << h;
  }
  EXPECT_TRUE(says(text, "20 to 140 times smaller"));
  EXPECT_TRUE(says(text, "less than 1/300 of what the order moved it by"));
}

// The example as it stands, and at half the time step with the Arnoldi tolerance at 1e-6
// (fewer integrations), whose rates move by little: the integrations converge at third
// order from their first step.
TEST(Examples, OrrSommerfeldModeIsOrszags) {
  const std::string text = readme("examples/orr_sommerfeld/README.md");
  FlowRun r(kExamples, "orr_sommerfeld");
  const std::string out = r.run(commands(r));
  ASSERT_EQ(r.status(), 0) << out;
  // The analysis starts from a random field: the number of integrations of tau = 500 steps
  // varies, 42 in most runs and 52 in some (one more restart of the Arnoldi factorisation),
  // each after an Arnoldi iteration of its own, and one iteration more finds them converged.
  const std::string steps_line = "     Time steps integrated in this run: field 1 ";
  const auto steps_at = out.rfind(steps_line);
  ASSERT_NE(steps_at, std::string::npos) << out;
  const int steps = std::atoi(out.c_str() + steps_at + steps_line.size());
  EXPECT_EQ(steps % 500, 0) << steps;
  const int integrations = steps / 500;
  EXPECT_TRUE(integrations == 42 || integrations == 52) << integrations;
  const auto last = out.rfind("   /  Iteration ");
  ASSERT_NE(last, std::string::npos) << out;
  EXPECT_EQ(std::atoi(out.c_str() + last + 16), integrations + 1);
  EXPECT_TRUE(says(text, "42 integrations over tau in most runs"));
  EXPECT_TRUE(says(text, "(43 Arnoldi iterations"));
  EXPECT_TRUE(says(text, "field 1 21000\", 42 times 500), and 52 in some"));
  const auto mu = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
  ASSERT_EQ(mu.size(), 2u) << out;
  EXPECT_EQ(mu[0], std::conj(mu[1]));
  EXPECT_TRUE(quotes(text, "-0.74791780", mu[0].real()));
  EXPECT_TRUE(quotes(text, "0.71991548", std::fabs(mu[0].imag())));
  const std::complex<double> rate = std::log(mu[0]) / 10.0;  // tau = 500 steps of 0.02
  const double sigma = rate.real(), omega = std::fabs(rate.imag());
  EXPECT_TRUE(quotes(text, "1.038103720", std::abs(mu[0])));
  for (const std::string* t : {&text, &kReadme}) {
    EXPECT_TRUE(quotes(*t, "0.00373957", sigma));
    EXPECT_TRUE(quotes(*t, "0.23752695", omega));
    EXPECT_TRUE(says(*t, "0.23752649 + 0.00373967 i"));  // Orszag's
  }
  EXPECT_TRUE(quotes(text, "4.6e-7", omega - 0.23752649));
  EXPECT_TRUE(quotes(text, "2.6e-5", 1 - sigma / 0.00373967));
  // The line rates.py prints, as it prints it, is the README's quote: the figures are
  // printed to places that the random start (about 1e-11 in |mu|) does not move.
  const std::string printed = output_of(r, "python3 rates.py lsa_field01_eigenvalues.dat 10");
  const std::string line = printed.substr(0, printed.find('\n'));
  EXPECT_EQ(line.rfind("mode 1: |mu| = ", 0), 0u) << printed;
  EXPECT_NE(text.find("\n    " + line + "\n"), std::string::npos) << line;
  // The random start moves the last digits of c from run to run.
  EXPECT_TRUE(ends_with_what_it_found(
      r, "orr_sommerfeld",
      {"c = 0.2375269", " + 0.0037395",
       "published 0.23752649 + 0.00373967 i (Orszag, J. Fluid Mech. 50, 1971)"},
      {"lsa_field01_arnoldi_restart.dat", "lsa_field01_eigenvalues.dat",
       "lsa_field01_save_eig0001.dat", "lsa_field01_save_eig0002.dat",
       "lsa_field01_tecp_eig0001.plt", "lsa_field01_tecp_eig0002.plt"}));
  // The mode as a Tecplot text file, as "help lsa" tells: a later run loads its restart file
  // into a perturbation field and writes that with "tecp -t"; the text file holds the
  // binary file's variables, values and cells.
  const std::string again = r.run(
      "pert 0\ninit\nload -f lsa_field01_save_eig0001.dat -k 1\ntecp -t -k 1 -f eig1.dat\nexit\n");
  ASSERT_EQ(r.status(), 0) << again;
  const auto binary = tectest::read_tec_binary((r.dir() / "lsa_field01_tecp_eig0001.plt").string());
  const auto as_text = tectest::read_tec_text((r.dir() / "eig1.dat").string());
  ASSERT_TRUE(binary.error.empty()) << binary.error;
  ASSERT_TRUE(as_text.error.empty()) << as_text.error;
  EXPECT_EQ(as_text.names, binary.names);
  EXPECT_EQ(as_text.values, binary.values);
  EXPECT_EQ(as_text.connectivity, binary.connectivity);
  EXPECT_GT(binary.npoints, 0);

  FlowRun half(kExamples, "orr_sommerfeld");
  half.set_cfg("gvar_dt", "gvar_dt 0.01");
  const std::string half_out =
      half.run(commands(half, {{"-tol -9 -Nsteps 500", "-tol -6 -Nsteps 1000"}}));
  ASSERT_EQ(half.status(), 0) << half_out;
  const auto mu_half = dorun::testing::eigenvalue_table(half, "lsa_field01_eigenvalues.dat");
  ASSERT_EQ(mu_half.size(), 2u) << half_out;
  const std::complex<double> rate_half = std::log(mu_half[0]) / 10.0;
  EXPECT_TRUE(quotes(text, "0.00373957", rate_half.real()));
  EXPECT_TRUE(quotes(text, "1.0e-7", 0.00373967 - rate_half.real()));
  EXPECT_TRUE(quotes(text, "0.23752694", std::fabs(rate_half.imag())));
  EXPECT_TRUE(quotes(text, "1e-8", omega - std::fabs(rate_half.imag())));
}

TEST(Examples, FourierTaylorGreenVortexDecaysAsTheExactOne) {
  const std::string text = readme("examples/fourier_taylor_green/README.md");
  FlowRun r(kExamples, "fourier_taylor_green");
  const std::string out = r.run(commands(r));
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, "     Number of mesh elements = 4")) << out;
  const auto energies = r.rows("energyf.dat");
  ASSERT_EQ(energies.size(), 2u) << out;
  ASSERT_EQ(energies[1].size(), 6u);
  EXPECT_NEAR(energies[1][0], 5.0, 1e-9);
  const double exact = pi / 2 * std::exp(-2.0);  // (pi/2) exp(-4 t / rkv) at t = 5, rkv 10
  EXPECT_NEAR(energies[0][2], pi / 2, 1e-14);
  EXPECT_TRUE(quotes(text, "1.5707963", energies[0][2]));
  EXPECT_TRUE(quotes(text, "0.21258416581", energies[1][2]));
  EXPECT_TRUE(quotes(text, "0.21258416579", exact));
  EXPECT_LT(std::fabs(energies[1][2] / exact - 1), 1e-10);
  EXPECT_TRUE(says(kReadme, "(pi/2) exp(-4 t / rkv) to 1e-10"));
  for (const auto& row : energies)
    for (int k : {1, 3, 4, 5}) EXPECT_LT(row[k], 1e-15) << k;
  EXPECT_TRUE(says(text, "(energies below 1e-15)"));
  const auto sample = r.rows("sample.dat");
  ASSERT_EQ(sample.size(), 1u);
  const double f = std::exp(-1.0);
  EXPECT_TRUE(quotes(text, "0.27166435", sample[0][4]));
  EXPECT_TRUE(quotes(text, "-0.09529355", sample[0][6]));
  EXPECT_NEAR(sample[0][4], std::sin(1.0) * std::cos(0.5) * f, 3e-9);
  EXPECT_NEAR(sample[0][6], -std::cos(1.0) * std::sin(0.5) * f, 3e-9);
  EXPECT_TRUE(says(text, "the exact values to 3e-9"));
  EXPECT_LT(std::fabs(sample[0][5]), 1e-14);
  EXPECT_TRUE(says(text, "(v is below 1e-14)"));
  EXPECT_TRUE(ends_with_what_it_found(
      r, "fourier_taylor_green",
      {"energy of mode 1 at t = 5: 0.21258416581, exact (pi/2) exp(-4 t / rkv) = 0.21258416579",
       "Taylor and Green, Proc. R. Soc. A 158, 1937)"},
      {"energyf.dat", "sample.dat"}));
}

TEST(Examples, BeltramiFlowOnHexahedraIsTheExactOne) {
  const std::string text = readme("examples/beltrami3d/README.md");
  const double a = pi / 4, d = pi / 2, x = 0.5, f = std::exp(-d * d);
  const double exact =
      -a * (std::exp(a * x) * std::sin(a * x + d * x) + std::exp(a * x) * std::cos(a * x + d * x)) *
      f;
  EXPECT_TRUE(quotes(text, "-0.12888091", exact));
  FlowRun r(kExamples, "beltrami3d");
  const std::string out = r.run(commands(r));
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, "     Number of mesh elements = 8")) << out;
  const std::vector<double> probe = r.last_row("probe.dat");
  ASSERT_EQ(probe.size(), 5u);
  EXPECT_NEAR(probe[0], 1.0, 1e-12);
  for (int c = 1; c <= 3; ++c) {
    EXPECT_TRUE(quotes(text, "-0.12888109", probe[c])) << c;
    EXPECT_TRUE(quotes(text, "1.4e-6", probe[c] / exact - 1)) << c;
    EXPECT_TRUE(quotes(kReadme, "1.4e-6", probe[c] / exact - 1)) << c;
  }
  // Out through x = 1 (face 3) and in through x = -1 (face 5), and so on cyclically: the
  // integral of the imposed u over x = 1 is -4 F sinh(a) cos(a) sin(d) / d.
  const double flux = 4 * f * std::sinh(a) * std::cos(a) * std::sin(d) / d;
  const std::vector<double> q = r.last_row("flowrate.dat");
  ASSERT_EQ(q.size(), 7u);
  double sum = 0.0;
  for (int b = 1; b <= 6; ++b) {
    EXPECT_TRUE(quotes(text, "0.13264832", std::fabs(q[b]))) << b;
    EXPECT_NEAR(std::fabs(q[b]), flux, 1e-14) << b;
    sum += q[b];
  }
  EXPECT_TRUE(says(text, "the exact integrals of the imposed velocity to 1e-14"));
  EXPECT_LT(std::fabs(sum), 1e-15);
  EXPECT_TRUE(says(text, "add up to zero to 1e-15"));
  EXPECT_NE(r.file("tec_out.dat").find("ZONETYPE=FEBRICK"), std::string::npos);
  EXPECT_TRUE(ends_with_what_it_found(
      r, "beltrami3d",
      {"u = -0.12888109, v = -0.12888109, w = -0.12888109 at (0.5, 0.5, 0.5), t = 1",
       "exact -0.12888091: relative error 1.4e-06", "Ethier and Steinman"},
      {"flowrate.dat", "probe.dat", "sample.dat", "tec_out.dat"}));

  // Fewer nodes and a longer step.
  FlowRun coarse(kExamples, "beltrami3d");
  coarse.set_cfg("gvar_n", "gvar_n 7");
  coarse.set_cfg("gvar_dt", "gvar_dt 0.01");
  const std::string coarse_out = coarse.run(commands(coarse, {{"step 200", "step 100"}}));
  ASSERT_EQ(coarse.status(), 0) << coarse_out;
  const std::vector<double> coarse_probe = coarse.last_row("probe.dat");
  ASSERT_EQ(coarse_probe.size(), 5u);
  EXPECT_NEAR(coarse_probe[0], 1.0, 1e-12);
  EXPECT_TRUE(quotes(text, "1.2e-5", coarse_probe[1] / exact - 1));
}

TEST(Examples, CouetteTorqueIsTheExactOne) {
  const std::string text = readme("examples/couette/README.md");
  FlowRun r(kExamples, "couette");
  const std::string out = r.run(commands(r));
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, "     Number of mesh elements = 48")) << out;
  EXPECT_NE(out.find("+  1738: t = 17.3800000000"), std::string::npos) << out;
  EXPECT_TRUE(says(text, "at step 1738 (t = 17.38)"));
  const double exact = -1.6 * pi / 3;
  EXPECT_TRUE(quotes(text, "-1.67551608", exact));
  const std::vector<double> m = r.last_row("torque.dat");
  ASSERT_EQ(m.size(), 2u);
  for (const std::string* t : {&text, &kReadme}) {
    EXPECT_TRUE(quotes(*t, "-1.6755159", m[1]));
    EXPECT_TRUE(says(*t, "within 2e-7"));
  }
  EXPECT_NEAR(m[1], exact, 2e-7);
  const std::vector<double> force = r.last_row("forces.dat");
  ASSERT_EQ(force.size(), 7u);
  EXPECT_LT(std::fabs(force[3]), 1e-12);
  EXPECT_LT(std::fabs(force[6]), 1e-12);
  EXPECT_TRUE(says(text, "a net force below 1e-12 in x and y"));
  EXPECT_TRUE(ends_with_what_it_found(
      r, "couette", {"torque M_z = -1.6755159, exact -1.6 pi / 3 = -1.67551608 (off by 2e-07)"},
      {"forces.dat", "torque.dat"}));
}

// Each example's mesh is what the command its README (or dorun.cfg) gives writes, byte for
// byte (the cylinder's is checked with its mesh writer's other options).
TEST(Examples, MeshesAreWhatTheirCommandsWrite) {
  struct Mesh {
    const char *example, *where, *command, *file;
  };
  const Mesh meshes[] = {
      {"cavity", "README.md", "make_box_mesh 8 8 --grade 1.2", "cavity.msh"},
      {"couette", "README.md", "make_annulus_mesh 16 3", "couette.msh"},
      {"convection", "README.md", "make_box_mesh 8 8 --grade 1.2", "cavity.msh"},
      {"particles", "README.md", "make_box_mesh 8 8 --grade 1.2", "cavity.msh"},
      {"floquet_wake", "README.md", "make_cylinder_mesh", "cylinder.msh"},
      {"transient_growth", "README.md", "make_box_mesh 1 6 --size 2 2 --origin 0 -1 --grade 1.0",
       "channel.msh"},
      {"taylor_couette", "README.md", "make_box_mesh 2 2 --size 1.9883498 1 --origin 0 1 --grade 0",
       "gap.msh"},
      {"beltrami3d", "README.md", "make_box_mesh 2 2 2 --size 2 2 2 --origin -1 -1 -1", "box.msh"},
      {"fourier_taylor_green", "dorun.cfg", "make_box_mesh 4 1 --size 6.283185307179586 1",
       "box.msh"},
      {"orr_sommerfeld", "dorun.cfg",
       "make_box_mesh 2 6 --size 6.283185307179586 2 --origin 0 -1 --grade 1.0", "channel.msh"}};
  for (const Mesh& m : meshes) {
    FlowRun r(kExamples, m.example);
    EXPECT_TRUE(says(r.file(m.where), std::string("scripts/") + m.command)) << m.example;
    const std::string command = m.command, script = command.substr(0, command.find(' '));
    output_of(r, "python3 '" DORUN_SOURCE_DIR "/scripts/" + script + "'" +
                     command.substr(script.size()) + " > again.msh");
    EXPECT_EQ(r.file("again.msh"), r.file(m.file)) << m.example;
  }
}

TEST(Examples, InterpreterSessionEndsAfterItsSteps) {
  FlowRun r(kExamples, "interpreter");
  const std::string out = r.run(commands(r));
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, "     Number of mesh elements = 2")) << out;
  int helps = 0;
  for (auto p = out.find("  STEP [<num_steps>]:"); p != std::string::npos;
       p = out.find("  STEP [<num_steps>]:", p + 1))
    ++helps;
  EXPECT_EQ(helps, 6);
  EXPECT_NE(out.find("+  10: t = 0.1000000000 - max change (vel): 0.0 "), std::string::npos) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  EXPECT_TRUE(ends_with_what_it_found(
      r, "interpreter",
      {"10 steps to t = 0.1: the largest |u| or |v| at the centre 0.0e+00", "exact: 0"},
      {"rest.dat"}));
}

}  // namespace
