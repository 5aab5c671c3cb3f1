// SPDX-License-Identifier: GPL-2.0-or-later
// The primary vortex of the lid-driven cavity at Re 100, found by the commands a user
// types: march to the steady state, `getminmax` of the speed squared u^2 + v^2 (zero
// exactly at the vortex centre, where the streamfunction has its minimum), then `sample`
// at the point found for the vorticity there. Centre and vorticity converge as the
// element order rises, and agree with the benchmark of Ghia, Ghia and Shin (J. Comput.
// Phys. 48, 1982: centre (0.6172, 0.7344), vorticity 3.16646 in magnitude) within the
// accuracy of that tabulation and of our lid, which is smoothed in the corners.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../output/probe_fixture.hpp"
#include "app/startup.hpp"
#include "run/run.hpp"

namespace {

namespace fs = std::filesystem;

struct Vortex {
  double x = NAN, y = NAN, speed2 = NAN, vorticity = NAN;
};

std::vector<std::vector<double>> rows_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::vector<double>> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::vector<double> r;
    for (std::string item; s >> item;) r.push_back(std::strtod(item.c_str(), nullptr));
    rows.push_back(r);
  }
  return rows;
}

// Runs the cavity at n nodes per element side in a scratch copy of the case.
Vortex primary_vortex(int n) {
  std::string tmpl = (fs::temp_directory_path() / "dorun_cavity_XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  for (const auto& e :
       fs::directory_iterator(fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "cavity_vortex"))
    fs::copy(e.path(), dir / e.path().filename());
  {
    std::ifstream in(dir / "dorun.cfg");
    std::string all, l;
    while (std::getline(in, l))
      all += (l.rfind("gvar_n ", 0) == 0 ? "gvar_n " + std::to_string(n) : l) + "\n";
    std::ofstream(dir / "dorun.cfg") << all;
  }
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  Vortex v;
  // One thread, as the binary runs in the other flow cases: a small mesh gains nothing
  // from more, and a loaded machine makes waiting threads costly.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  {
    dorun::Run run;
    std::istringstream no_console;
    std::ostringstream quiet;
    run.input.set_output(quiet);
    dorun::startup(run, no_console);
    probetest::session(run,
                       "stopcrit 1e-8\ninit\nstep 6000\n"
                       "getminmax -p u^2+v^2 -c 1e-6 -f centre.dat\n");
    // The minimum nearest the middle of the cavity; the others lie on the walls, where
    // the speed vanishes too, and in the corner eddies.
    double best = 1e30;
    for (const auto& r : rows_of("centre.dat")) {
      const double d = std::hypot(r[1] - 0.6, r[2] - 0.7);
      if (r.size() == 4 && d < best && r[3] < 1e-3) {
        best = d;
        v.x = r[1];
        v.y = r[2];
        v.speed2 = r[3];
      }
    }
    char cmd[128];
    std::snprintf(cmd, sizeof cmd, "sample -x %.17g %.17g -f vortex.dat\n", v.x, v.y);
    probetest::session(run, cmd);
    const auto s = rows_of("vortex.dat");
    if (s.size() == 1 && s[0].size() == 11) v.vorticity = s[0][7] - s[0][6];  // dv/dx - du/dy
  }
  omp_set_num_threads(threads);
  fs::current_path(old);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return v;
}

TEST(CavityVortex, CentreAndVorticityConvergeWithElementOrder) {
  std::map<int, Vortex> v;
  for (int n : {5, 7, 9, 11}) v[n] = primary_vortex(n);
  const Vortex& ref = v[11];
  ASSERT_FALSE(std::isnan(ref.vorticity));
  double last_pos = 1e30, last_vort = 1e30;
  for (int n : {5, 7, 9}) {
    const double pos = std::hypot(v[n].x - ref.x, v[n].y - ref.y);
    const double vort = std::abs(v[n].vorticity - ref.vorticity);
    std::printf(
        "order %2d: centre (%.8f, %.8f) speed^2 %.3e vorticity %.8f | dpos %.2e dvort %.2e\n", n,
        v[n].x, v[n].y, v[n].speed2, v[n].vorticity, pos, vort);
    EXPECT_LT(pos, last_pos / 4) << n;
    EXPECT_LT(vort, last_vort / 2) << n;
    EXPECT_LT(std::abs(ref.speed2), std::abs(v[n].speed2) / 10) << n;
    last_pos = pos;
    last_vort = vort;
  }
  std::printf("order 11: centre (%.8f, %.8f) speed^2 %.3e vorticity %.8f\n", ref.x, ref.y,
              ref.speed2, ref.vorticity);
  EXPECT_LT(last_pos, 2e-4);
  EXPECT_LT(last_vort, 2e-3);
  EXPECT_NEAR(ref.x, 0.6172, 0.005);
  EXPECT_NEAR(ref.y, 0.7344, 0.005);
  EXPECT_NEAR(ref.vorticity, -3.16646, 0.03);
  EXPECT_NEAR(ref.speed2, 0.0, 1e-6);
}

}  // namespace
