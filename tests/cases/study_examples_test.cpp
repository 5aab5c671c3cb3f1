// SPDX-License-Identifier: GPL-2.0-or-later
// The worked examples of the headline studies, run as their READMEs say and checked
// against every figure their READMEs (and the top-level README) quote, to a unit in the
// last digit or to the bound the text states: natural convection in a differentially
// heated cavity, particles on the closed streamlines of the lid-driven cavity, the onset
// of Taylor vortices between cylinders, transient growth in plane Poiseuille flow and the
// cylinder wake's mode A.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

const std::string kReadme = readme("README.md");

// Seconds a run may take: the runs take up to half a minute alone, several times that on a
// machine loaded by the rest of the suite.
constexpr const char* kLongRun = "900";

// The steady convection at Ra 1e5 (the example), at 10 nodes per element side, and at
// Ra 1e6 from the example's saved flow: the hot wall's flux (boundary 1 of nusselt.dat)
// and the balance 1 + the integral of v T (balance.dat).
TEST(Examples, ConvectionNusseltNumberIsDeVahlDavis) {
  const std::string text = readme("examples/convection/README.md");
  FlowRun r(kExamples, "convection");
  r.set_timeout(kLongRun);
  const std::string out = r.run(commands(r));
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, "   ***** Stopping criterion reached - time stepping cessated. *****"));
  const std::vector<double> flux = r.last_row("nusselt.dat");  // t, 4 fluxes, 4 |fluxes|
  ASSERT_EQ(flux.size(), 9u) << out;
  EXPECT_TRUE(quotes(text, "0.4137", flux[0]));
  EXPECT_TRUE(says(text, "steady after 4137 steps"));
  const double nu = flux[1];
  for (const std::string* t : {&text, &kReadme}) {
    EXPECT_TRUE(quotes(*t, "4.5216", nu));
    EXPECT_TRUE(says(*t, "4.519"));
  }
  EXPECT_TRUE(quotes(text, "0.0026", nu - 4.519));
  EXPECT_LT(std::fabs(flux[3] + nu), 2e-11);
  EXPECT_TRUE(says(text, "the same heat back\nto 2e-11"));
  EXPECT_TRUE(quotes(text, "1.1e-5", std::fabs(flux[2])));
  EXPECT_TRUE(quotes(text, "1.1e-5", std::fabs(flux[4])));
  const std::vector<double> vt = r.last_row("balance.dat");
  ASSERT_EQ(vt.size(), 2u);
  EXPECT_TRUE(quotes(text, "3.5216359", vt[1]));
  EXPECT_TRUE(quotes(text, "4.5216359", 1 + vt[1]));
  EXPECT_TRUE(quotes(text, "4.5216422", nu));
  EXPECT_TRUE(quotes(kReadme, "4.5216359", 1 + vt[1]));
  ASSERT_NE(r.file("tec_out.dat").find("\"scalar\""), std::string::npos);
  EXPECT_TRUE(ends_with_what_it_found(
      r, "convection",
      {"Nusselt number 4.5216 through the hot wall, 4.5216359 carried by the flow",
       "published 4.519 (de Vahl Davis, Int. J. Numer. Meth. Fluids 3, 1983)"},
      {"balance.dat", "nusselt.dat", "ra1e5.dat", "tec_out.dat"}));

#ifndef __SANITIZE_ADDRESS__
  // 16 s and 20 s more in a plain build, side by side; the sanitizers' slowdown would make
  // them outlast the rest of the suite.
  std::vector<double> fine_flux, fine_vt, high_flux, high_vt;
  std::string high_out;
  std::thread fine([&] {
    FlowRun f(kExamples, "convection");
    f.set_timeout(kLongRun);
    f.set_cfg("gvar_n", "gvar_n 10");
    f.set_cfg("gvar_dt", "gvar_dt 5e-5");
    f.run(commands(f, {{"step 10000", "step 20000"}}));
    if (f.status() != 0) return;
    fine_flux = f.last_row("nusselt.dat");
    fine_vt = f.last_row("balance.dat");
  });
  std::thread high([&] {
    FlowRun h(kExamples, "convection");
    h.set_timeout(kLongRun);
    h.add_file(r.dir() / "ra1e5.dat");
    h.set_cfg("gvar_n", "gvar_n 10");
    // The commands as the README gives them.
    const std::string readme_commands =
        "load -f ra1e5.dat\nset dt 2e-5\ninit\nbouss -1 710000\nstopcrit 1e-8\nstep 40000\n"
        "flux -s -f nusselt.dat\nint -u v*s -f balance.dat\nsave -f ra1e6.dat\nexit\n";
    EXPECT_TRUE(says(text, readme_commands));
    high_out = h.run(readme_commands);
    if (h.status() != 0) return;
    high_flux = h.last_row("nusselt.dat");
    high_vt = h.last_row("balance.dat");
  });
  fine.join();
  high.join();
  ASSERT_EQ(fine_flux.size(), 9u);
  ASSERT_EQ(fine_vt.size(), 2u);
  EXPECT_TRUE(quotes(text, "4.5216349", fine_flux[1]));
  EXPECT_TRUE(quotes(text, "4.5216361", 1 + fine_vt[1]));
  EXPECT_TRUE(quotes(text, "2e-7", fine_vt[1] - vt[1]));
  EXPECT_TRUE(quotes(text, "7.3e-6", nu - fine_flux[1]));
  ASSERT_EQ(high_flux.size(), 9u) << high_out;
  ASSERT_EQ(high_vt.size(), 2u);
  EXPECT_TRUE(quotes(text, "0.66224", high_flux[0]));
  EXPECT_TRUE(says(text, "steady again after\n12427 steps"));
  EXPECT_TRUE(quotes(text, "8.82510", high_flux[1]));
  EXPECT_TRUE(quotes(text, "8.825201", 1 + high_vt[1]));
  EXPECT_TRUE(says(text, "against 8.8252 by Le Quere"));
#endif
}

// What orbits.py prints of one particle: its line, period and distance of return.
struct Orbit {
  std::string line;
  double period = NAN, gap = NAN;
};

std::vector<Orbit> orbits(const FlowRun& r) {
  std::vector<Orbit> all;
  std::istringstream printed(output_of(r, "python3 orbits.py path.dat track_pts"));
  for (std::string line; std::getline(printed, line);) {
    Orbit o{line};
    const auto period = line.find("period "), gap = line.find("back within ");
    if (period != std::string::npos && gap != std::string::npos) {
      o.period = std::atof(line.c_str() + period + 7);
      o.gap = std::atof(line.c_str() + gap + 12);
    }
    all.push_back(o);
  }
  return all;
}

// Three particles released once inside the cavity's primary vortex, in the steady flow
// held by freeze: each comes back to its start after every turn, with the example's
// tracking step, half of it and at a higher order.
TEST(Examples, ParticlesComeBackAlongClosedStreamlines) {
  const std::string text = readme("examples/particles/README.md");
  FlowRun r(kExamples, "particles");
  r.set_timeout(kLongRun);
  const std::string out = r.run(commands(r));
  ASSERT_EQ(r.status(), 0) << out;
  const std::vector<Orbit> turns = orbits(r);
  ASSERT_EQ(turns.size(), 3u) << r.file("path.dat");
  const char* periods[] = {"4.21291", "4.88770", "7.84101"};
  const char* gaps[] = {"1.5e-07", "3.7e-07", "7.5e-06"};
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(says(text, turns[k].line)) << turns[k].line;
    EXPECT_TRUE(quotes(text, periods[k], turns[k].period)) << k;
    EXPECT_TRUE(quotes(text, gaps[k], turns[k].gap)) << k;
  }
  EXPECT_TRUE(quotes(text, "1.5e-7", turns[0].gap));
  EXPECT_TRUE(quotes(text, "7.5e-6", turns[2].gap));
  const std::vector<std::string> left = r.lines("end.dat");  // a header, then one per particle
  ASSERT_EQ(left.size(), 4u);
  for (int id = 1; id <= 3; ++id)
    EXPECT_EQ(std::atoi(left[std::size_t(id)].c_str()), id) << left[std::size_t(id)];
  EXPECT_TRUE(says(text, "`end.dat` lists all three"));
  EXPECT_TRUE(quotes(kReadme, "1.5e-7", turns[0].gap));
  EXPECT_TRUE(quotes(kReadme, "7.5e-6", turns[2].gap));
  EXPECT_TRUE(quotes(kReadme, "4.21291", turns[0].period));
  EXPECT_TRUE(quotes(kReadme, "7.84101", turns[2].period));
  EXPECT_TRUE(ends_with_what_it_found(
      r, "particles",
      {turns[0].line, turns[1].line, turns[2].line,
       "exact: on the closed streamlines of a steady flow each particle comes back to its"},
      {"end.dat", "path.dat"}));

#ifndef __SANITIZE_ADDRESS__
  std::vector<Orbit> half, fine;
  std::thread half_run([&] {
    FlowRun h(kExamples, "particles");
    h.set_timeout(kLongRun);
    h.run(commands(h, {{"track inject_steps", "track steps 5\ntrack inject_steps"}}));
    if (h.status() == 0) half = orbits(h);
  });
  std::thread fine_run([&] {
    FlowRun f(kExamples, "particles");
    f.set_timeout(kLongRun);
    f.set_cfg("gvar_n", "gvar_n 9");
    f.run(commands(f));
    if (f.status() == 0) fine = orbits(f);
  });
  half_run.join();
  fine_run.join();
  ASSERT_EQ(half.size(), 3u);
  ASSERT_EQ(fine.size(), 3u);
  EXPECT_TRUE(quotes(text, "5.5e-6", half[2].gap));
  EXPECT_TRUE(quotes(text, "7.84106", half[2].period));
  for (int k = 0; k < 2; ++k) EXPECT_TRUE(quotes(text, periods[k], half[k].period)) << k;
  EXPECT_TRUE(quotes(text, "1.8e-6", fine[2].gap));
  EXPECT_TRUE(quotes(text, "7.84117", fine[2].period));
#endif
}

// |mu| of the leading eigenvalue of the Taylor-Couette example's analysis at Re, with the
// configuration lines and command edits given, on the mesh of axial wavenumber k (the
// example's own at 3.16).
double couette_mu(const std::string& re, double k = 3.16,
                  const std::vector<std::pair<std::string, std::string>>& cfg = {},
                  const std::string& nsteps = "200") {
  FlowRun r(kExamples, "taylor_couette");
  r.set_timeout(kLongRun);
  for (const auto& [key, line] : cfg) r.set_cfg(key, line);
  if (k != 3.16) {
    char size[40];
    std::snprintf(size, sizeof size, "%.7f", 2 * std::numbers::pi / k);
    output_of(r, "python3 '" DORUN_SOURCE_DIR "/scripts/make_box_mesh' 2 2 --size " +
                     std::string(size) + " 1 --origin 0 1 --grade 0 > gap.msh");
  }
  const std::string out =
      r.run(commands(r, {{"set rkv 67", "set rkv " + re}, {"-Nsteps 200", "-Nsteps " + nsteps}}));
  const auto mu = dorun::testing::eigenvalue_table(r, "re67_field01_eigenvalues.dat");
  EXPECT_FALSE(mu.empty()) << out;
  return mu.empty() ? NAN : std::abs(mu[0]);
}

// The growth rate of the axisymmetric mode of circular Couette flow at Re 67 and 69 (the
// example, as its `run` script runs it), the onset between them, and the figures of the
// README's closer look: the growth at Re 68.19, at two other axial wavenumbers, with half
// the step and at a higher order.
TEST(Examples, TaylorVortexOnsetBetweenCylinders) {
  const std::string text = readme("examples/taylor_couette/README.md");
  FlowRun r(kExamples, "taylor_couette");
  r.set_timeout(kLongRun);
  const std::string run = r.file("run");
  EXPECT_TRUE(says(run, "sed 's/^set rkv 67$/set rkv 69/; s/-prefix re67_/-prefix re69_/'"));
  std::string out = r.run(commands(r));
  ASSERT_EQ(r.status(), 0) << out;
  out = r.run(commands(r, {{"set rkv 67", "set rkv 69"}, {"-prefix re67_", "-prefix re69_"}}));
  ASSERT_EQ(r.status(), 0) << out;
  const std::string printed =
      output_of(r, "python3 onset.py re67_field01_eigenvalues.dat re69_field01_eigenvalues.dat 1");
  EXPECT_TRUE(says(text, printed)) << printed;
  const auto mu67 = dorun::testing::eigenvalue_table(r, "re67_field01_eigenvalues.dat");
  const auto mu69 = dorun::testing::eigenvalue_table(r, "re69_field01_eigenvalues.dat");
  ASSERT_FALSE(mu67.empty());
  ASSERT_FALSE(mu69.empty());
  const double s67 = std::log(std::abs(mu67[0])), s69 = std::log(std::abs(mu69[0]));  // tau 1
  EXPECT_TRUE(quotes(text, "-0.006966", s67));
  EXPECT_TRUE(quotes(text, "0.004649", s69));
  const double onset = 67 - s67 * 2 / (s69 - s67);
  for (const std::string* t : {&text, &kReadme}) {
    EXPECT_TRUE(quotes(*t, "68.20", onset));
    EXPECT_TRUE(says(*t, "68.19"));
  }
  // The published figure's source, the same in the README as in the block.
  EXPECT_TRUE(says(text, "Re_c = 68.19 (on the inner cylinder's rim speed and the gap)"));
  EXPECT_TRUE(says(text, "DiPrima and Swinney's table"));
  EXPECT_TRUE(says(text, "Topics in Applied Physics 45, Springer, 1981"));
  EXPECT_TRUE(quotes(text, "0.01", onset - 68.19));
  EXPECT_TRUE(ends_with_what_it_found(
      r, "taylor_couette",
      {"onset Re_c = 68.20 at k = 3.16",
       "published Re_c = 68.19 at k_c = 3.16 for the radius ratio 0.5, the outer\n"
       "  cylinder at rest (DiPrima and Swinney, Topics in Applied Physics 45, 1981)"},
      {"re67_field01_arnoldi_restart.dat", "re67_field01_eigenvalues.dat",
       "re67_field01_save_eig0001.dat", "re67_field01_save_eig0002.dat",
       "re67_field01_tecp_eig0001.plt", "re67_field01_tecp_eig0002.plt",
       "re69_field01_arnoldi_restart.dat", "re69_field01_eigenvalues.dat",
       "re69_field01_save_eig0001.dat", "re69_field01_save_eig0002.dat",
       "re69_field01_tecp_eig0001.plt", "re69_field01_tecp_eig0002.plt"}));

#ifndef __SANITIZE_ADDRESS__
  struct Run {
    std::string re;
    double k;
    std::vector<std::pair<std::string, std::string>> cfg;
    std::string nsteps;
    double mu = NAN;
  };
  const std::pair<std::string, std::string> fine = {"gvar_n", "gvar_n 10"};
  std::vector<Run> runs = {
      {"68.19", 3.16, {}, "200"},  {"68.19", 3.06, {}, "200"},
      {"68.19", 3.26, {}, "200"},  {"68.19", 3.16, {{"gvar_dt", "gvar_dt 0.0025"}}, "400"},
      {"67", 3.16, {fine}, "200"}, {"69", 3.16, {fine}, "200"}};
  std::vector<std::thread> threads;
  for (Run& run : runs)
    threads.emplace_back([&run] { run.mu = couette_mu(run.re, run.k, run.cfg, run.nsteps); });
  for (std::thread& t : threads) t.join();
  const double s0 = std::log(runs[0].mu), lo = std::log(runs[1].mu), hi = std::log(runs[2].mu);
  EXPECT_TRUE(quotes(text, "2.15e-5", s0));
  EXPECT_TRUE(quotes(text, "68.186", 68.19 - s0 * (69 - 68.19) / (s69 - s0)));
  EXPECT_TRUE(quotes(text, "-2.726e-4", lo));
  EXPECT_TRUE(quotes(text, "-2.439e-4", hi));
  const double top = 3.16 + 0.1 * (lo - hi) / (2 * (lo - 2 * s0 + hi));
  for (const std::string* t : {&text, &kReadme}) EXPECT_TRUE(quotes(*t, "3.163", top));
  EXPECT_TRUE(quotes(text, "4.3e-8", std::fabs(runs[3].mu - runs[0].mu)));
  EXPECT_TRUE(quotes(text, "1.2e-7", std::fabs(runs[4].mu - std::abs(mu67[0]))));
  EXPECT_TRUE(quotes(text, "1.2e-7", std::fabs(runs[5].mu - std::abs(mu69[0]))));
#endif
}

// The leading growth of the transient-growth example's analysis with the configuration
// lines and the number of steps given.
double channel_growth(const std::vector<std::pair<std::string, std::string>>& cfg,
                      const std::string& nsteps) {
  FlowRun r(kExamples, "transient_growth");
  for (const auto& [key, line] : cfg) r.set_cfg(key, line);
  r.set_timeout(kLongRun);
  const std::string out = r.run(commands(r, {{"-Nsteps 1900", "-Nsteps " + nsteps}}));
  const auto g = dorun::testing::eigenvalue_table(r, "tg_field01_eigenvalues.dat");
  EXPECT_FALSE(g.empty()) << out;
  return g.empty() ? NAN : g[0].real();
}

// The optimal growth of streamwise-independent perturbations of plane Poiseuille flow at
// Re 1000 and beta 2.04 over tau 76 (the example, with its optimal stepped forward), and
// the runs of its README that bound the discretisation and place the peak over tau.
TEST(Examples, TransientGrowthOfPoiseuilleFlowIsRealised) {
  const std::string text = readme("examples/transient_growth/README.md");
  FlowRun r(kExamples, "transient_growth");
  r.set_timeout(kLongRun);
  std::string out = r.run(commands(r));
  ASSERT_EQ(r.status(), 0) << out;
  const auto g = dorun::testing::eigenvalue_table(r, "tg_field01_eigenvalues.dat");
  ASSERT_EQ(g.size(), 1u) << out;
  out = r.run(r.file("realise.txt"));
  ASSERT_EQ(r.status(), 0) << out;
  const auto energy = r.rows("energy.dat");
  ASSERT_EQ(energy.size(), 2u) << out;
  EXPECT_NEAR(energy[0][1], 1.0, 1e-12);
  EXPECT_NEAR(energy[1][0], 76.0, 1e-9);
  const double realised = energy[1][1] / energy[0][1];
  EXPECT_LT(std::fabs(realised / g[0].real() - 1), 1e-12);
  EXPECT_TRUE(says(text, "to round-off (to 1e-12 at least)"));
  const std::string printed = output_of(r, "python3 growth.py");
  EXPECT_TRUE(says(text, printed)) << printed;
  for (const std::string* t : {&text, &kReadme}) {
    EXPECT_TRUE(quotes(*t, "196.17196095", g[0].real()));
    EXPECT_TRUE(quotes(*t, "196.17196095", realised));
    EXPECT_TRUE(says(*t, "196.18"));
  }
  EXPECT_TRUE(ends_with_what_it_found(
      r, "transient_growth",
      {"G over tau = 76: 196.17196095",
       "published G_max = 196.18 at t = 76.5 (Reddy and Henningson, J. Fluid Mech."},
      {"energy.dat", "tg_field01_arnoldi_restart.dat", "tg_field01_eigenvalues.dat",
       "tg_field01_save_eig0001.dat", "tg_field01_tecp_eig0001.plt"}));

#ifndef __SANITIZE_ADDRESS__
  const std::pair<std::string, std::string> half = {"gvar_dt", "gvar_dt 0.02"};
  struct Run {
    std::vector<std::pair<std::string, std::string>> cfg;
    std::string nsteps;
    double g = NAN;
  };
  std::vector<Run> runs = {{{}, "1875"},
                           {{}, "1925"},
                           {{half}, "3800"},
                           {{half, {"gvar_n", "gvar_n 11"}}, "3800"},
                           {{half}, "3825"}};
  std::vector<std::thread> threads;
  for (Run& run : runs)
    threads.emplace_back([&run] { run.g = channel_growth(run.cfg, run.nsteps); });
  for (std::thread& t : threads) t.join();
  const double g75 = runs[0].g, g76 = g[0].real(), g77 = runs[1].g;
  EXPECT_TRUE(quotes(text, "196.15531", g75));
  EXPECT_TRUE(quotes(text, "196.13183", g77));
  const double shift = 0.5 * (g75 - g77) / (g75 - 2 * g76 + g77);
  const double peak = g76 - 0.25 * (g75 - g77) * shift;
  for (const std::string* t : {&text, &kReadme}) {
    EXPECT_TRUE(quotes(*t, "196.1732", peak));
    EXPECT_TRUE(quotes(*t, "75.79", 76 + shift));
  }
  EXPECT_TRUE(quotes(text, "0.007", 196.18 - peak));
  EXPECT_TRUE(quotes(text, "0.7", 76.5 - (76 + shift)));
  EXPECT_TRUE(quotes(text, "3.5e-5", 196.18 / peak - 1));
  EXPECT_TRUE(quotes(text, "1.4e-6", g76 - runs[2].g));
  EXPECT_TRUE(quotes(text, "5.0e-7", runs[2].g - runs[3].g));
  EXPECT_LT(std::fabs(g76 - runs[3].g), 1e-8 * g76);
  EXPECT_TRUE(says(text, "put below 1e-8 of G"));
  EXPECT_TRUE(quotes(text, "196.1589", runs[4].g));
#endif
}

// The period of v in a monitor file over the whole periods from t0 on: the upward zero
// crossings, each interpolated linearly between the rows around it.
double monitor_period(const FlowRun& r, const std::string& file, double t0) {
  std::vector<double> ups;
  const auto rows = r.rows(file);
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i - 1][0] >= t0 && rows[i - 1][2] < 0 && rows[i][2] >= 0)
      ups.push_back(rows[i - 1][0] -
                    rows[i - 1][2] * (rows[i][0] - rows[i - 1][0]) / (rows[i][2] - rows[i - 1][2]));
  return ups.size() < 2 ? NAN : (ups.back() - ups.front()) / double(ups.size() - 1);
}

// The leading multiplier of the wake example's analysis at the wavenumber given, about
// the period it stores from its saved flow.
// With `closing`, checks the block the example (wavenumber 1.585) ends with too: like with
// like, the confined mesh's multiplier beside the README's figure for it, and the onset of
// the README's resolved table (the parabola through its |mu|) beside the published one. The
// multiplier it prints to five places is the one the caller checks against the README's
// figure, to a unit of its last place (0.904895 or so: builds of other optimisation print
// 0.90489 or 0.90490).
std::complex<double> wake_multiplier(const std::string& wavenumber, std::string* out = nullptr,
                                     bool closing = false) {
  FlowRun r(kExamples, "floquet_wake");
  r.set_timeout(kLongRun);
  std::string text = r.run(commands(r));
  if (r.status() == 0) {
    std::string analysis = r.file("analysis.txt");
    analysis.replace(analysis.find("pert 1.585"), 10, "pert " + wavenumber);
    text += r.run(analysis);
  }
  if (closing) {
    EXPECT_TRUE(ends_with_what_it_found(
        r, "floquet_wake",
        {"mode A multiplier 0.904",
         " (real) at Re 190 on the confined mesh, 0.90490 in the README\n"
         "    below 1: the side walls at y = +-5 and the outlet at x = 15 change the flow it "
         "grows on\n"
         "  resolved mesh (the README's table, Re 185 to 195): |mu| = 1 at Re_c = 188.26,\n"
         "    published 188.5 +- 1.0 (Barkley and Henderson, J. Fluid Mech. 322, 1996)\n"},
        {"lsa_field01_arnoldi_restart.dat", "lsa_field01_eigenvalues.dat",
         "lsa_field01_save_eig0001.dat", "lsa_field01_tecp_eig0001.plt", "wake190_recon.dat"}));
  }
  if (out) *out = text;
  const auto mu = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
  return mu.empty() ? std::complex<double>(NAN, NAN) : mu[0];
}

// The Floquet multiplier of mode A of the cylinder wake at Re 190 about its reconstructed
// period (the example), and the neutral multiplier of wavenumber 0 that checks the period.
TEST(Examples, CylinderWakeModeAFloquetMultiplier) {
  const std::string text = readme("examples/floquet_wake/README.md");
#ifndef __SANITIZE_ADDRESS__
  // The neutral mode's analysis, side by side with mode A's.
  std::complex<double> neutral;
  std::thread zero([&neutral] { neutral = wake_multiplier("0"); });
#endif
  std::string out;
  const std::complex<double> mode_a = wake_multiplier("1.585", &out, true);
  EXPECT_EQ(mode_a.imag(), 0.0) << out;
  for (const std::string* t : {&text, &kReadme}) EXPECT_TRUE(quotes(*t, "0.90490", mode_a.real()));
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;

#ifndef __SANITIZE_ADDRESS__
  zero.join();
  EXPECT_EQ(neutral.imag(), 0.0);
  EXPECT_TRUE(quotes(text, "0.99999", neutral.real()));
  EXPECT_LT(std::fabs(1 - neutral.real()), 1.5e-5);
  for (const std::string* t : {&text, &kReadme}) EXPECT_TRUE(says(*t, "1.5e-5"));
#endif
}

// The saved flow the wake example starts from, made again by the commands its README
// gives: from rest at dt 0.005 to t = 200, then twice 8000 steps at a step of 1/1024 of
// the period measured, the period measured again each time from 20 time units after the
// change on. 56000 steps: a minute in a plain build, skipped with the sanitizers.
TEST(Examples, CylinderWakeSavedFlowIsMadeAgain) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the saved flow is made again in the plain build";
#endif
  const std::string text = readme("examples/floquet_wake/README.md");
  FlowRun r(kExamples, "floquet_wake");
  r.set_timeout("1800");
  r.set_cfg("gvar_dt", "gvar_dt 0.005");
  std::string made = r.run("monitor wake.dat 1.5 0.0\ninit\nstep 40000\nsave -f t200.dat\nexit\n");
  ASSERT_EQ(r.status(), 0) << made;
  std::vector<double> periods = {monitor_period(r, "wake.dat", 100)};
  std::string from = "t200.dat";
  for (int k = 1; k <= 2; ++k) {
    char dt[40];
    std::snprintf(dt, sizeof dt, "%.17g", periods.back() / 1024);
    const std::string w = "w" + std::to_string(k) + ".dat", to = "c" + std::to_string(k) + ".dat";
    made = r.run("monitor " + w + " 1.5 0.0\nload -f " + from + "\nset dt " + dt +
                 "\ninit\nstep 8000\nsave -f " + to + "\nexit\n");
    ASSERT_EQ(r.status(), 0) << made;
    periods.push_back(monitor_period(r, w, r.rows(w)[0][0] + 20));
    from = to;
  }
  EXPECT_TRUE(quotes(text, "4.862373", periods[0]));
  EXPECT_TRUE(quotes(text, "4.8624226", periods[1]));
  EXPECT_TRUE(quotes(text, "4.8624221", periods[2]));
  EXPECT_TRUE(quotes(text, "4.8624", periods[2]));
  // The steps and the period the README, the set-up and the analysis give, to their last
  // digits: each is remade with the saved flow.
  EXPECT_TRUE(quotes(text, "0.0047484113075956062", periods[0] / 1024));
  for (const char* file : {"README.md", "dorun.cfg"})
    EXPECT_TRUE(quotes(readme(std::string("examples/floquet_wake/") + file),
                       "0.0047484595228188126", periods[1] / 1024));
  for (const std::string& t : {text, readme("examples/floquet_wake/analysis.txt")})
    EXPECT_TRUE(quotes(t, "4.862422551366464", periods[1]));
  EXPECT_TRUE(quotes(text, "4e-7", periods[1] - periods[2]));
  EXPECT_EQ(r.file("c2.dat"), r.file("wake190.dat"));
  EXPECT_TRUE(says(text, "the same file, byte for byte"));
}

// Writes the mesh of scripts/make_cylinder_mesh with `options` as `file` of the run. Its
// notes go to the console, not into the mesh (output_of sends the command's stderr to its
// stdout).
void write_cylinder_mesh(const FlowRun& r, const std::string& options, const std::string& file) {
  output_of(r, "(python3 '" DORUN_SOURCE_DIR "/scripts/make_cylinder_mesh' " + options + " > '" +
                   file + "')");
}

// The shedding period of the wake example's flow at `nodes` nodes per side on the mesh with
// its outlet `outlet` D behind the cylinder (the README's section on the time step): from
// rest to t = 159 at dt 0.003975, the period over the whole periods from t = 100; then,
// from that flow, at each of `halvings` halved steps for 70 time units, the period over
// the whole periods from 30 time units after the change on.
std::vector<double> wake_periods(int nodes, int outlet, int halvings) {
  FlowRun r(kExamples, "floquet_wake");
  r.set_timeout("14400");
  const std::string options = "--box -5 " + std::to_string(outlet) + " 5 --wake 2 20 1.25";
  write_cylinder_mesh(r, options, "outlet.msh");
  r.set_cfg("mesh_file", "mesh_file outlet.msh");
  r.set_cfg("gvar_n", "gvar_n " + std::to_string(nodes));
  r.set_cfg("gvar_dt", "gvar_dt 0.003975");
  const std::string out =
      r.run("monitor wake.dat 1.5 0.0\ninit\nstep 40000\nsave -f t159.dat\nexit\n");
  EXPECT_EQ(r.status(), 0) << out;
  std::vector<double> periods = {monitor_period(r, "wake.dat", 100)};
  for (int j = 1; j <= halvings; ++j) {
    char dt[40];
    const double step = 0.003975 / std::pow(2.0, j);
    std::snprintf(dt, sizeof dt, "%.17g", step);
    const std::string w = "w" + std::to_string(j) + ".dat";
    const std::string made =
        r.run("monitor " + w + " 1.5 0.0\nload -f t159.dat\nset dt " + dt + "\ninit\nstep " +
              std::to_string(std::lround(70 / step)) + "\nexit\n");
    EXPECT_EQ(r.status(), 0) << made;
    const auto rows = r.rows(w);
    periods.push_back(rows.empty() ? NAN : monitor_period(r, w, rows[0][0] + 30));
  }
  return periods;
}

// At 7 nodes per side halving the step moves the period by some 0.006, whether the outlet
// is 25 or 50 D behind the cylinder; moving it moves the period by a fifth of that.
TEST(Examples, CylinderWakePeriodFallsWithTheStepWhereverTheOutlet) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "150000 steps: run in the plain build";
#endif
  const std::string text = readme("examples/floquet_wake/README.md");
  std::vector<double> far;
  std::thread at50([&far] { far = wake_periods(7, 50, 1); });
  std::vector<double> near = wake_periods(7, 25, 1);
  at50.join();
  ASSERT_EQ(near.size(), 2u);
  ASSERT_EQ(far.size(), 2u);
  EXPECT_TRUE(quotes(text, "4.903078", near[0]));
  EXPECT_TRUE(quotes(text, "4.896830", near[1]));
  EXPECT_TRUE(quotes(text, "4.901806", far[0]));
  EXPECT_TRUE(quotes(text, "4.895162", far[1]));
  for (std::vector<double>* p : {&near, &far}) EXPECT_GT((*p)[0] - (*p)[1], 0.006);
  EXPECT_LT(std::fabs(near[0] - far[0]), (near[0] - near[1]) / 4);
}

// The rest of the README's table: four halvings at 7 nodes per side and three at 9, each
// outlet. Some 1.2 million steps: --gtest_also_run_disabled_tests
// --gtest_filter='*WakePeriodTable*' runs it.
TEST(Examples, DISABLED_CylinderWakePeriodTable) {
  const std::string text = readme("examples/floquet_wake/README.md");
  const struct {
    int nodes, outlet;
    std::vector<std::string> quoted;
  } columns[] = {
      {7, 25, {"4.903078", "4.896830", "4.887221", "4.874969", "4.862189"}},
      {7, 50, {"4.901806", "4.895162", "4.885195", "4.872931", "4.860453"}},
      {9, 25, {"4.854974", "4.855443", "4.855539", "4.855293"}},
      {9, 50, {"4.855001", "4.855548", "4.855751", "4.855624"}},
  };
  std::vector<std::thread> runs;
  std::vector<std::vector<double>> got(std::size(columns));
  for (std::size_t k = 0; k < std::size(columns); ++k)
    runs.emplace_back([&, k] {
      got[k] = wake_periods(columns[k].nodes, columns[k].outlet, int(columns[k].quoted.size()) - 1);
    });
  for (auto& t : runs) t.join();
  for (std::size_t k = 0; k < std::size(columns); ++k)
    for (std::size_t j = 0; j < columns[k].quoted.size() && j < got[k].size(); ++j)
      EXPECT_TRUE(quotes(text, columns[k].quoted[j], got[k][j])) << k << " " << j;
}

// Every directory of examples/ is listed in the README's Examples section and by
// `scripts/example --list`, with the title of its own README.
TEST(Examples, EveryExampleIsListed) {
  const std::string section = kReadme.substr(kReadme.find("## Examples"));
  FlowRun r(kExamples, "cavity");
  const std::string list = output_of(r, "'" DORUN_SOURCE_DIR "/scripts/example' --list");
  int listed = 0;
  for (const auto& e : std::filesystem::directory_iterator(kExamples)) {
    if (!e.is_directory()) continue;
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(says(section, "- `" + name + "`:")) << name;
    std::string title = readme("examples/" + name + "/README.md");
    title = title.substr(2, title.find('\n') - 2);  // "# Title"
    std::string line = name;
    line.resize(std::max<std::size_t>(name.size() + 1, 23), ' ');
    EXPECT_NE(list.find(line + title + "\n"), std::string::npos) << name << "\n" << list;
    ++listed;
  }
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), listed) << list;
  EXPECT_GE(listed, 12);
}

// The resolved run of the wake example's README, as resolved.py makes it on the 302-element
// mesh at 8 nodes per side: at Re 185, 190 and 195, each base flow from rest to t = 152 at
// dt 0.00253, then the step set to 1/2048 of the period twice (the second time with 64
// snapshots of one period stored after 8000 steps), then mode A's multiplier about them;
// and the onset where the parabola through the three multipliers crosses 1. The periods
// are measured again here from the monitor files the script leaves. 85000 steps of 302
// elements and some 40 integrations of 2048 steps each Re, too long for the suite (some 10
// minutes each on one core, run side by side):
// --gtest_also_run_disabled_tests --gtest_filter='*WakeModeAResolved*' runs it.
TEST(Examples, DISABLED_CylinderWakeModeAResolved) {
  const std::string text = readme("examples/floquet_wake/README.md");
  const std::string options = "--nside 4 --box -15 40 15 --wake 1 13 1.25 --cross 1 0 2";
  EXPECT_TRUE(says(text, "scripts/make_cylinder_mesh " + options));
  EXPECT_TRUE(says(text, "cd re190 && OMP_NUM_THREADS=1 ./resolved.py ../build/dorun 190"));
  const struct {
    const char* re;
    const char* period;  // as the table quotes it
    const char* mu;
  } rows[] = {{"185", "5.1266228", "0.96963"},
              {"190", "5.0993537", "1.01613"},
              {"195", "5.0733922", "1.06204"}};
  struct Got {
    std::string printed;
    std::vector<double> periods;
    double mu = NAN;
  };
  std::vector<Got> got(std::size(rows));
  std::vector<std::thread> runs;
  for (std::size_t k = 0; k < std::size(rows); ++k)
    runs.emplace_back([&, k] {
      FlowRun r(kExamples, "floquet_wake");
      write_cylinder_mesh(r, options, "wake.msh");
      got[k].printed =
          output_of(r, "OMP_NUM_THREADS=1 timeout 14400 python3 resolved.py '" DORUN_BINARY "' " +
                           std::string(rows[k].re));
      EXPECT_TRUE(has_line(r.file("stage0.log"), "     Number of mesh elements = 302")) << k;
      const auto mu = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
      if (mu.empty()) return;
      EXPECT_EQ(mu[0].imag(), 0.0) << k;
      got[k].mu = std::abs(mu[0]);
      got[k].periods = {monitor_period(r, "wake.dat", 100)};
      // From 18 time units after the first change of the step, from a transit after the second.
      for (const auto& [w, after] : {std::pair{"w1.dat", 18.0}, std::pair{"w2.dat", 15.0}})
        got[k].periods.push_back(monitor_period(r, w, r.rows(w)[0][0] + after));
    });
  for (auto& t : runs) t.join();
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    ASSERT_EQ(got[k].periods.size(), 3u) << got[k].printed;
    EXPECT_TRUE(quotes(text, rows[k].period, got[k].periods[2])) << k;
    EXPECT_TRUE(quotes(text, rows[k].mu, got[k].mu)) << k;
    EXPECT_TRUE(says(text, std::string("| ") + rows[k].re + " | 8 | 2048 | " + rows[k].period +
                               " | " + rows[k].mu + " |"));
    char line[80];
    std::snprintf(line, sizeof line, "mode A multiplier |mu| = %.5f", got[k].mu);
    EXPECT_TRUE(says(got[k].printed, line)) << got[k].printed;
  }
  const std::vector<double>& p = got[1].periods;  // Re 190, as the README's text gives it
  EXPECT_TRUE(quotes(text, "5.09941", p[0]));
  EXPECT_TRUE(quotes(text, "5.099354", p[1]));
  EXPECT_TRUE(quotes(text, "5.099353", p[2]));
  EXPECT_TRUE(quotes(text, "5.0994", p[2]));
  // |mu| - 1 as the parabola through the three (Re 185, 190, 195, h = 5): its root between
  // the first two; and the line through those two.
  const double m0 = got[0].mu - 1, m1 = got[1].mu - 1, m2 = got[2].mu - 1, h = 5;
  const double a = (m2 - 2 * m1 + m0) / (2 * h * h), b = (m2 - m0) / (2 * h);  // about Re 190
  const double quadratic = 190 - 2 * m1 / (b + std::sqrt(b * b - 4 * a * m1));
  const double linear = 185 - m0 * h / (m1 - m0);
  for (const std::string* t : {&text, &kReadme}) EXPECT_TRUE(quotes(*t, "188.26", quadratic));
  EXPECT_TRUE(quotes(text, "188.27", linear));
  EXPECT_TRUE(says(text, "by quadratic interpolation in Re"));
  EXPECT_TRUE(says(text, "by linear interpolation between Re 185 and 190"));
  EXPECT_TRUE(says(text, "the published Re_c = 188.5 +- 1.0 (Barkley and Henderson"));
  EXPECT_TRUE(says(kReadme, "against the published 188.5 +- 1.0"));
}

}  // namespace
