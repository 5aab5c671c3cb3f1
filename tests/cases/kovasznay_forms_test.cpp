// SPDX-License-Identifier: GPL-2.0-or-later
// Kovasznay flow at Re 40 in the rotational and skew-symmetric advection forms, run
// through the dorun binary on a mesh that resolves it (3 x 4 elements): the velocity at the
// monitored interior vertices approaches the exact one exponentially as the element order
// rises, as in convective form. On coarser meshes these two forms alias more than the
// convective one, so the case needs the resolution before the comparison says anything.
// A first-order run settles to the same discrete steady state as a second-order one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "cases/rect_mesh.hpp"

namespace {

namespace fs = std::filesystem;
using std::numbers::pi;

using dorun::testing::rect_mesh;

struct Point {
  double x, y;
};

// One monitor row: t, u, v, p.
using Row = std::array<double, 4>;

// A scratch directory holding dorun.cfg and mesh.msh in which the binary runs.
class Flow {
 public:
  Flow(const std::string& cfg, const std::string& mesh) {
    std::string tmpl = (fs::temp_directory_path() / "dorun_flow_XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    std::ofstream(dir_ / "dorun.cfg") << "mesh_file mesh.msh\n" << cfg;
    std::ofstream(dir_ / "mesh.msh") << mesh;
  }
  ~Flow() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Registers a monitor file per point, then runs `commands` and "exit"; the last monitor
  // row of each point, in the order given. Fails the test when the run does not end
  // normally or a point has no row.
  std::vector<Row> final_rows(const std::vector<Point>& pts, const std::string& commands) {
    std::ostringstream con;
    con.precision(17);
    for (size_t k = 0; k < pts.size(); ++k)
      con << "monitor m" << k << ".dat " << pts[k].x << " " << pts[k].y << "\n";
    con << commands;
    const int rc = run(con.str());
    EXPECT_EQ(rc, 0) << out_;
    EXPECT_EQ(out_.find("NaN"), std::string::npos) << out_;
    std::vector<Row> rows;
    for (size_t k = 0; k < pts.size(); ++k) {
      std::ifstream f(dir_ / ("m" + std::to_string(k) + ".dat"));
      std::string line;
      std::getline(f, line);  // column names
      Row last{};
      bool any = false;
      while (std::getline(f, line)) {
        std::istringstream ls(line);
        Row r{};
        if (ls >> r[0] >> r[1] >> r[2] >> r[3]) last = r, any = true;
      }
      EXPECT_TRUE(any) << "no rows in m" << k << ".dat\n" << out_;
      rows.push_back(last);
    }
    return rows;
  }
  // Runs `commands` and "exit"; the exit status (-1 when the run did not end normally).
  int run(const std::string& commands) {
    std::ofstream(dir_ / "console.in") << commands << "exit\n";
    const std::string cmd = "cd '" + dir_.string() + "' && OMP_NUM_THREADS=2 timeout 120 '" +
                            DORUN_BINARY + "' < console.in > console.out 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream log(dir_ / "console.out");
    std::stringstream ss;
    ss << log.rdbuf();
    out_ = ss.str();
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  const std::string& out() const { return out_; }

 private:
  fs::path dir_;
  std::string out_;
};

using Field = std::function<double(double, double, double)>;  // (t, x, y)

// Largest difference between the recorded velocity and the exact one.
double velocity_error(const std::vector<Point>& pts, const std::vector<Row>& rows, const Field& u,
                      const Field& v) {
  double e = 0.0;
  for (size_t k = 0; k < pts.size() && k < rows.size(); ++k) {
    const Row& r = rows[k];
    e = std::max(e, std::abs(r[1] - u(r[0], pts[k].x, pts[k].y)));
    e = std::max(e, std::abs(r[2] - v(r[0], pts[k].x, pts[k].y)));
  }
  return e;
}

const double kLambda = 20 - std::sqrt(400 + 4 * pi * pi);

// Kovasznay flow at Re 40 with the exact velocity imposed on all four sides and taken as
// the initial field: the configuration of a run with n nodes per element side.
std::string kovasznay_cfg(int n, bool with_w = false) {
  const std::string u = "'1-exp(la*x)*cos(2*pi*y)'",
                    v = std::string("'la/(2*pi)*exp(la*x)*sin(2*pi*y)'") + (with_w ? " 0.0" : "");
  std::string cfg = "gvar_n " + std::to_string(n) +
                    "\ngvar_rkv 40\ngvar_dt 0.002\n"
                    "gvar_usrvar la '20-sqrt(400+4*3.14159265358979324^2)'\n"
                    "gvar_usrvar pi 3.14159265358979324\n";
  for (int b = 1; b <= 4; ++b) cfg += "btag " + std::to_string(b) + " vel 1 " + u + " " + v + "\n";
  return cfg + "gvar_init_field " + u + " " + v + " 0.0 '(1-exp(2*la*x))/2'\n";
}

// The largest velocity error at pts after `commands` on the mesh (an SE/Fourier run's
// configuration gives w too); the console text into `out` when given.
double kovasznay_error(int n, const std::string& mesh, const std::vector<Point>& pts,
                       const std::string& commands, std::string* out = nullptr) {
  const bool sef = commands.starts_with("fourier");
  Flow f(kovasznay_cfg(n, sef), mesh);
  const auto rows = f.final_rows(pts, commands);
  if (out) *out = f.out();
  if (rows.size() != pts.size()) return INFINITY;
  return velocity_error(
      pts, rows,
      [](double, double x, double y) { return 1 - std::exp(kLambda * x) * std::cos(2 * pi * y); },
      [](double, double x, double y) {
        return kLambda / (2 * pi) * std::exp(kLambda * x) * std::sin(2 * pi * y);
      });
}

// On -0.5 < x < 1, -0.5 < y < 1.5 (3 x 4 elements); after 100 steps the flow has settled
// to the discrete steady state of each order.
double kovasznay_error(int n, const std::string& form) {
  std::vector<Point> pts;
  for (double x : {0.0, 0.5})
    for (double y : {0.0, 0.5, 1.0}) pts.push_back({x, y});
  return kovasznay_error(n, rect_mesh(-0.5, 1, 3, -0.5, 1.5, 4), pts,
                         "advect " + form + "\ninit\nstep 100\n");
}

class Kovasznay : public testing::TestWithParam<const char*> {};

TEST_P(Kovasznay, ErrorFallsExponentiallyWithElementOrder) {
  const double e5 = kovasznay_error(5, GetParam());
  const double e7 = kovasznay_error(7, GetParam());
  const double e9 = kovasznay_error(9, GetParam());
  std::printf("Kovasznay (%s) errors, gvar_n 5, 7, 9: %.3e %.3e %.3e\n", GetParam(), e5, e7, e9);
  // Faster than any power of 1/n: each two more nodes per side gain more than before.
  EXPECT_LT(e5, 1e-2);
  EXPECT_LT(e7, e5 / 5);
  EXPECT_LT(e9, e7 / 20);
  EXPECT_LT(e9, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(AdvectionForms, Kovasznay, testing::Values("rotational", "skew"),
                         [](const auto& info) { return std::string(info.param); });

// The largest velocity error at the nodes x = -0.25 ... 0.75, y = -0.25 ... 0.25 (every
// 0.25) of Kovasznay flow on -0.5 < x < 1, -0.5 < y < 0.5 (3 x 2 elements, n odd) at the
// steady state of a run of the given order and time step (to t = 3.2, where a step changes
// the velocity by less than 1e-9).
double steady_kovasznay_error(int n, int order, double dt) {
  std::vector<Point> pts;
  for (double x : {-0.25, 0.0, 0.25, 0.5, 0.75})
    for (double y : {-0.25, 0.0, 0.25}) pts.push_back({x, y});
  std::ostringstream c;
  c << "order -v " << order << "\nset dt " << dt << "\ninit\nstep " << std::lround(3.2 / dt)
    << "\n";
  return kovasznay_error(n, rect_mesh(-0.5, 1, 3, -0.5, 0.5, 2), pts, c.str());
}

// A first-order run reaches the steady state of the discrete equations, that of the
// second-order run on the same mesh: its error falls with the mesh, not with dt. Measured
// 3.69e-5 and 7.05e-7 at 9 and 11 nodes per side (second order 3.70e-5, 6.94e-7) at dt
// 0.008, and 3.70e-5, 6.87e-7 at dt 0.004; with the pressure condition's viscous term left
// out at first order it was 9.7e-3 and 1.0e-2 at dt 0.008, 5.3e-3 at 11 nodes and dt 0.004.
TEST(Kovasznay, FirstOrderRunReachesTheDiscreteSteadyState) {
  double first[2][2];  // by nodes 9, 11 and dt 0.008, 0.004
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const int n = 9 + 2 * i;
      const double dt = 0.008 / (1 << j);
      first[i][j] = steady_kovasznay_error(n, 1, dt);
      const double second = steady_kovasznay_error(n, 2, dt);
      EXPECT_LT(first[i][j], 5 * second) << n << " nodes, dt " << dt;
    }
  for (int j = 0; j < 2; ++j) EXPECT_LT(first[1][j], first[0][j] / 10) << j;
  for (int i = 0; i < 2; ++i) EXPECT_GT(first[i][1], 0.7 * first[i][0]) << i;
}

// An SE/Fourier run forms its advection terms in convective form whatever `advect` selects:
// Kovasznay flow (spanwise uniform, two planes) settles to the same digits after `advect
// rotational` and `advect skew` as after `advect convective`, within 1e-6 of the exact flow
// (measured 4.1e-7 at 9 nodes per side, as the planar convective run; the planar rotational
// and skew runs are off by 4.1e-6 and 3.5e-5), and each such `advect` says that its form
// does not apply.
TEST(Kovasznay, SeFourierRunsUseTheConvectiveFormAndSaySo) {
  std::vector<Point> pts;
  for (double x : {-0.25, 0.25, 0.75})
    for (double y : {-0.25, 0.25}) pts.push_back({x, y});
  const std::string note =
      "     Note: SE/Fourier runs always use the convective form of the acceleration terms: "
      "the form\n       selected here does not apply to this run.\n";
  double errors[3];
  const char* forms[3] = {"convective", "rotational", "skew"};
  for (int k = 0; k < 3; ++k) {
    std::string out;
    errors[k] = kovasznay_error(
        9, rect_mesh(-0.5, 1, 3, -0.5, 0.5, 2), pts,
        "fourier -k 2\nadvect " + std::string(forms[k]) + "\ninit\nstep 200\n", &out);
    EXPECT_NE(out.find(note), std::string::npos) << forms[k] << "\n" << out;
    EXPECT_LT(errors[k], 1e-6) << forms[k];
  }
  EXPECT_EQ(errors[1], errors[0]);
  EXPECT_EQ(errors[2], errors[0]);
}

}  // namespace
