// SPDX-License-Identifier: GPL-2.0-or-later
// Tecplot files of flows with known answers, written by the dorun binary and read back
// with the independent reader: the mesh before `init`; Hagen-Poiseuille flow in an
// axisymmetric pipe after stepping (velocity 1 - r^2, azimuthal vorticity 2r, the Stokes
// streamfunction r^2/2 - r^4/4, exact to round-off) in both layouts; Kovasznay flow
// (vorticity and streamfunction up to a constant, to the discretisation's accuracy); on
// hexahedral meshes, the plane channel flow set obliquely to every coordinate plane (held
// exactly by the elements) and Ethier and Steinman's Beltrami flow after stepping, at the
// mesh's nodes and at evenly spread plotting points.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <utility>

#include "../output/tec_reader.hpp"
#include "app/help_list.hpp"
#include "cases/beltrami_flow.hpp"
#include "cases/flow_run.hpp"
#include "cases/readme_figures.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the binary with console input in a scratch copy of a case directory.
// With nodes_per_side > 0, the configuration's gvar_n is replaced.
std::string run_case(const std::string& name, const std::string& console, fs::path& dir,
                     int nodes_per_side = 0) {
  std::string tmpl = (fs::temp_directory_path() / "dorun_tec_XXXXXX").string();
  dir = mkdtemp(tmpl.data());
  fs::copy(fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / name, dir);
  if (nodes_per_side > 0) {
    std::string cfg = tectest::slurp((dir / "dorun.cfg").string());
    const auto at = cfg.find("\ngvar_n ");
    cfg.replace(at + 1, cfg.find('\n', at + 1) - at - 1,
                "gvar_n " + std::to_string(nodes_per_side));
    std::ofstream(dir / "dorun.cfg") << cfg;
  }
  std::ofstream(dir / "console.in") << console;
  const std::string cmd = "cd '" + dir.string() +
                          "' && OMP_NUM_THREADS=2 timeout 120 '" DORUN_BINARY
                          "' < console.in > console.out 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return tectest::slurp((dir / "console.out").string());
}

struct Scratch {
  fs::path dir;
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

double max_error(const tectest::TecFileData& d, const std::string& name,
                 double (*f)(double, double), bool up_to_constant = false) {
  const auto& v = d.var(name);
  const auto& x = d.var("X");
  const auto& y = d.var("Y");
  if (v.empty() || v.size() != x.size()) return 1e300;
  double lo = 1e300, hi = -1e300, mx = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double e = double(v[i]) - f(x[i], y[i]);
    lo = std::min(lo, e);
    hi = std::max(hi, e);
    mx = std::max(mx, std::fabs(e));
  }
  return up_to_constant ? hi - lo : mx;
}

TEST(TecplotCases, HagenPoiseuilleVelocityVorticityAndStokesStreamfunction) {
  Scratch s;
  const std::string out = run_case("hagen_poiseuille",
                                   "tecp -f mesh.plt\naxi\npgrad 0.4 0\ninit\nstep 20\n"
                                   "tecp -v vel vort psi\ntecp -t -v vel vort psi\n"
                                   "tecp -t -u 'u*u' -f user.plt -v vel\n"
                                   "tecp -t -f named.dat -v vel\n",
                                   s.dir);
  const auto mesh = tectest::read_tec_binary((s.dir / "mesh.plt").string());
  ASSERT_EQ(mesh.error, "") << out;
  EXPECT_EQ(mesh.title, "Dorun 2D mesh");
  const auto b = tectest::read_tec_binary((s.dir / "tec_out.plt").string());
  const auto t = tectest::read_tec_text((s.dir / "tec_out.dat").string());
  ASSERT_EQ(b.error, "") << out;
  ASSERT_EQ(t.error, "") << out;
  EXPECT_EQ(b.names, (std::vector<std::string>{"X", "Y", "U", "V", "vort_zr_plane", "psi"}));
  // Node output: the mesh's own points and cells.
  EXPECT_EQ(b.npoints, mesh.npoints);
  EXPECT_EQ(b.ncells, mesh.ncells);
  EXPECT_LT(max_error(b, "U", [](double, double r) { return 1 - r * r; }), 1e-6);
  EXPECT_LT(max_error(b, "vort_zr_plane", [](double, double r) { return 2 * r; }), 1e-5);
  EXPECT_LT(max_error(b, "psi", [](double, double r) { return r * r / 2 - r * r * r * r / 4; }),
            1e-6);
  EXPECT_EQ(t.values, b.values);
  // A user variable given before "-v" stays in the file beside the variables "-v" names.
  EXPECT_NE(out.find("       Included variables:  vel user-specified\n"), std::string::npos) << out;
  const auto u = tectest::read_tec_text((s.dir / "user.dat").string());
  ASSERT_EQ(u.error, "") << out;
  EXPECT_EQ(u.names, (std::vector<std::string>{"X", "Y", "U", "V", "user_specified"}));
  EXPECT_LT(
      max_error(u, "user_specified", [](double, double r) { return (1 - r * r) * (1 - r * r); }),
      1e-6);
  // A text file named with its extension keeps the name as given.
  EXPECT_NE(out.find("     Writing Tecplot flow field data to file \"named.dat\"...\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(s.dir / "named.dat.dat"));
  const auto named = tectest::read_tec_text((s.dir / "named.dat").string());
  ASSERT_EQ(named.error, "") << out;
  EXPECT_LT(max_error(named, "U", [](double, double r) { return 1 - r * r; }), 1e-6);
}

const double kLa = 20.0 - std::sqrt(400.0 + 4 * std::numbers::pi * std::numbers::pi);

// The streamfunction of the steady lid-driven cavity at Re 100 with 11 nodes per element
// side: its least value is 0 at the centre of the main vortex (the gauge), and along the
// walls, one streamline, it spreads by the fit's error, which the lid's singular corners
// make large: the figures `help tecp` quotes, with the uniform and the smoothed lid.
TEST(TecplotCases, CavityStreamfunctionGaugeAndSpreadAlongTheWallsAreTheHelps) {
  std::ostringstream help_tecp;
  dorun::help_info("tecp", help_tecp);
  const std::string help = help_tecp.str();
  for (const auto& [lid, spread_quoted] : {std::pair<const char*, const char*>{"1.0", "1.1e-3"},
                                           std::pair<const char*, const char*>{"lid", "9.4e-6"}}) {
    dorun::testing::FlowRun r(dorun::testing::kExamples, "cavity");
    r.set_timeout("600");
    r.set_cfg("gvar_n", "gvar_n 11");
    r.set_cfg("btag 3", std::string("btag 3 vel 1 ") + lid + " 0.0");
    const std::string out =
        r.run("stopcrit 1e-8\ninit\nstep 20000\ntecp -t -vars psi -f psi.dat\n");
    ASSERT_EQ(r.status(), 0) << out;
    ASSERT_NE(out.find("Stopping criterion reached"), std::string::npos) << out;
    const tectest::TecFileData d = tectest::read_tec_text((r.dir() / "psi.dat").string());
    ASSERT_TRUE(d.error.empty()) << d.error;
    const auto &x = d.var("X"), &y = d.var("Y"), &psi = d.var("psi");
    ASSERT_EQ(psi.size(), x.size());
    double lo = 1e300, hi = -1e300, least = 1e300, xl = 0, yl = 0;
    for (std::size_t i = 0; i < psi.size(); ++i) {
      if (psi[i] < least) least = psi[i], xl = x[i], yl = y[i];
      if (x[i] < 1e-6 || x[i] > 1 - 1e-6 || y[i] < 1e-6 || y[i] > 1 - 1e-6)
        lo = std::min(lo, double(psi[i])), hi = std::max(hi, double(psi[i]));
    }
    EXPECT_EQ(least, 0.0f);
    EXPECT_LT(std::hypot(xl - 0.6172, yl - 0.7344), 0.02) << xl << " " << yl;  // Ghia's centre
    EXPECT_TRUE(dorun::testing::quotes(help, spread_quoted, hi - lo)) << lid << ": " << hi - lo;
  }
}

TEST(TecplotCases, KovasznayVorticityAndStreamfunction) {
  Scratch s;
  const std::string out = run_case("kovasznay", "init\ntecp -v vort psi -u 'u*u+v*v'\n", s.dir, 13);
  const auto d = tectest::read_tec_binary((s.dir / "tec_out.plt").string());
  ASSERT_EQ(d.error, "") << out;
  EXPECT_EQ(d.names,
            (std::vector<std::string>{"X", "Y", "vort_xy_plane", "user_specified", "psi"}));
  // X = x - 0.5, Y = y - 0.5 on the case's mesh.
  EXPECT_LT(max_error(d, "vort_xy_plane",
                      [](double x, double y) {
                        const double two_pi = 2 * std::numbers::pi;
                        return (kLa * kLa / two_pi - two_pi) * std::exp(kLa * (x - 0.5)) *
                               std::sin(two_pi * (y - 0.5));
                      }),
            2e-3);
  EXPECT_LT(max_error(
                d, "psi",
                [](double x, double y) {
                  const double two_pi = 2 * std::numbers::pi;
                  return y - std::exp(kLa * (x - 0.5)) * std::sin(two_pi * (y - 0.5)) / two_pi;
                },
                true),
            1e-4);
  EXPECT_LT(max_error(d, "user_specified",
                      [](double x, double y) {
                        const double two_pi = 2 * std::numbers::pi, e = std::exp(kLa * (x - 0.5));
                        const double u = 1 - e * std::cos(two_pi * (y - 0.5));
                        const double v = kLa / two_pi * e * std::sin(two_pi * (y - 0.5));
                        return u * u + v * v;
                      }),
            1e-5);
}

// Largest deviation of a variable from f(x, y, z) over the file's points (with
// up_to_constant, the spread of the deviation: a pressure fixed only up to a constant).
template <class F>
double max_error_3d(const tectest::TecFileData& d, const std::string& name, F f,
                    bool up_to_constant = false) {
  const auto& v = d.var(name);
  const auto& x = d.var("X");
  const auto& y = d.var("Y");
  const auto& z = d.var("Z");
  if (v.empty() || v.size() != x.size() || z.size() != x.size()) return 1e300;
  double lo = 1e300, hi = -1e300, mx = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double e = double(v[i]) - f(x[i], y[i], z[i]);
    lo = std::min(lo, e);
    hi = std::max(hi, e);
    mx = std::max(mx, std::fabs(e));
  }
  return up_to_constant ? hi - lo : mx;
}

using Field3 = std::array<double, 3> (*)(double, double, double);

// The curl of a velocity field by central differences (exact to 1e-9 for these fields).
std::array<double, 3> curl(Field3 u, double x, double y, double z) {
  const double h = 1e-5;
  auto d = [&](int c, int dir) {
    double a[3] = {x, y, z}, b[3] = {x, y, z};
    a[dir] += h;
    b[dir] -= h;
    return (u(a[0], a[1], a[2])[c] - u(b[0], b[1], b[2])[c]) / (2 * h);
  };
  return {d(2, 1) - d(1, 2), d(0, 2) - d(2, 0), d(1, 0) - d(0, 1)};
}

// Velocity, pressure (up to a constant) and the three vorticity components of a file
// against an exact flow.
struct Exact3d {
  Field3 vel;
  double (*p)(double, double, double);
};
struct Tolerances3d {
  double vel, p, vort;
};

void expect_exact_3d(const tectest::TecFileData& d, const Exact3d& ex, const Tolerances3d& tol,
                     const std::string& what) {
  ASSERT_EQ(d.error, "") << what;
  EXPECT_EQ(d.zone_type, 5) << what;  // bricks
  EXPECT_EQ(d.names, (std::vector<std::string>{"X", "Y", "Z", "U", "V", "W", "P", "vort_yz_plane",
                                               "vort_xz_plane", "vort_xy_plane"}))
      << what;
  const char* vel[3] = {"U", "V", "W"};
  const char* vort[3] = {"vort_yz_plane", "vort_xz_plane", "vort_xy_plane"};
  for (int c = 0; c < 3; ++c) {
    EXPECT_LT(
        max_error_3d(d, vel[c], [&](double x, double y, double z) { return ex.vel(x, y, z)[c]; }),
        tol.vel)
        << what << " " << vel[c];
    EXPECT_LT(max_error_3d(d, vort[c],
                           [&](double x, double y, double z) { return curl(ex.vel, x, y, z)[c]; }),
              tol.vort)
        << what << " " << vort[c];
  }
  EXPECT_LT(max_error_3d(d, "P", ex.p, true), tol.p) << what;
}

// The oblique channel's rotation: first column the flow direction x', second the wall
// normal y'.
constexpr double kRot[3][3] = {{0.71984631039295421, -0.42566908411172688, 0.54829473848025767},
                               {0.60402277355505363, 0.7733371033654155, -0.19262973183091178},
                               {-0.34202014332566871, 0.46984631039295416, 0.8137976813493738}};

std::array<double, 3> channel_velocity(double x, double y, double z) {
  const double yr = kRot[0][1] * x + kRot[1][1] * y + kRot[2][1] * z;
  const double prof = 4 * yr * (1 - yr);
  return {kRot[0][0] * prof, kRot[1][0] * prof, kRot[2][0] * prof};
}

double channel_pressure(double x, double y, double z) {
  return -8.0 * (kRot[0][0] * x + kRot[1][0] * y + kRot[2][0] * z);
}

// The settled channel flow is quadratic, so every point of the file carries it to the
// precision of the file's single-precision numbers.
TEST(TecplotCases, ObliqueChannelVelocityPressureAndVorticity) {
  Scratch s;
  const std::string out = run_case(
      "channel3d", "init\nstopcrit 1e-11\nstep 400\ntecp\ntecp -n 4 -t -f even.plt\n", s.dir);
  ASSERT_NE(out.find("Stopping criterion reached"), std::string::npos) << out;
  const auto nodes = tectest::read_tec_binary((s.dir / "tec_out.plt").string());
  const auto even = tectest::read_tec_text((s.dir / "even.dat").string());
  const Exact3d ex{channel_velocity, channel_pressure};
  expect_exact_3d(nodes, ex, {2e-6, 1e-5, 1e-5}, "mesh nodes");
  expect_exact_3d(even, ex, {2e-6, 1e-5, 1e-5}, "even points");
  // 2 x 2 x 2 elements of 4 nodes per side: 7^3 distinct nodes; with 4 even points per
  // side the points of shared faces are merged as well.
  EXPECT_EQ(nodes.npoints, 343);
  EXPECT_EQ(nodes.ncells, 8 * 27);
  EXPECT_EQ(even.npoints, 343);
}

std::array<double, 3> beltrami_velocity_at(double t, double x, double y, double z) {
  const double d = std::numbers::pi / 2;
  return dorun::testing::beltrami_velocity(x, y, z, std::exp(-d * d * t));
}

constexpr double kBeltramiT = 0.1;

std::array<double, 3> beltrami_velocity(double x, double y, double z) {
  return beltrami_velocity_at(kBeltramiT, x, y, z);
}

double beltrami_pressure(double x, double y, double z) {
  const double a = std::numbers::pi / 4, d = std::numbers::pi / 2,
               f = std::exp(-d * d * kBeltramiT);
  return -a * a / 2 *
         (std::exp(2 * a * x) + std::exp(2 * a * y) + std::exp(2 * a * z) +
          2 * std::sin(a * x + d * y) * std::cos(a * z + d * x) * std::exp(a * (y + z)) +
          2 * std::sin(a * y + d * z) * std::cos(a * x + d * y) * std::exp(a * (z + x)) +
          2 * std::sin(a * z + d * x) * std::cos(a * y + d * z) * std::exp(a * (x + y))) *
         f * f;
}

// The Beltrami flow stepped to t = 0.1 at 9 nodes per side: velocity, pressure and
// vorticity at the nodes and at points spread evenly through the elements (interpolated
// there) follow the exact flow to the discretisation's error (2e-6 in the velocity, 4e-5
// in the vorticity, 4e-4 in the pressure, the splitting's weakest variable).
TEST(TecplotCases, BeltramiFlowVelocityPressureAndVorticity) {
  Scratch s;
  const std::string out =
      run_case("beltrami3d", "dt 0.005\ninit\nstep 20\ntecp\ntecp -n 6 -f even.plt\n", s.dir, 9);
  ASSERT_NE(out.find("t = 0.1000000000"), std::string::npos) << out;
  const auto nodes = tectest::read_tec_binary((s.dir / "tec_out.plt").string());
  const auto even = tectest::read_tec_binary((s.dir / "even.plt").string());
  const Exact3d ex{beltrami_velocity, beltrami_pressure};
  expect_exact_3d(nodes, ex, {5e-6, 1e-3, 1e-4}, "mesh nodes");
  expect_exact_3d(even, ex, {5e-6, 1e-3, 1e-4}, "even points");
}

}  // namespace
