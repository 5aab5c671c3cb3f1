// Kovasznay flow at Re 40 in the rotational and skew-symmetric advection forms, run
// through the dorun binary on a mesh that resolves it (3 x 4 elements): the velocity at the
// monitored interior vertices approaches the exact one exponentially as the element order
// rises, as in convective form. On coarser meshes these two forms alias more than the
// convective one, so the case needs the resolution before the comparison says anything.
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

// Kovasznay flow at Re 40 on -0.5 < x < 1, -0.5 < y < 1.5 (3 x 4 elements), the exact
// velocity imposed on all four sides and taken as the initial field; after 100 steps the
// flow has settled to the discrete steady state of each order.
double kovasznay_error(int n, const std::string& form) {
  const double la = 20 - std::sqrt(400 + 4 * pi * pi);
  const std::string u = "'1-exp(la*x)*cos(2*pi*y)'", v = "'la/(2*pi)*exp(la*x)*sin(2*pi*y)'";
  std::string cfg = "gvar_n " + std::to_string(n) +
                    "\ngvar_rkv 40\ngvar_dt 0.002\n"
                    "gvar_usrvar la '20-sqrt(400+4*3.14159265358979324^2)'\n"
                    "gvar_usrvar pi 3.14159265358979324\n";
  for (int b = 1; b <= 4; ++b) cfg += "btag " + std::to_string(b) + " vel 1 " + u + " " + v + "\n";
  cfg += "gvar_init_field " + u + " " + v + " 0.0 '(1-exp(2*la*x))/2'\n";
  Flow f(cfg, rect_mesh(-0.5, 1, 3, -0.5, 1.5, 4));
  std::vector<Point> pts;
  for (double x : {0.0, 0.5})
    for (double y : {0.0, 0.5, 1.0}) pts.push_back({x, y});
  const auto rows = f.final_rows(pts, "advect " + form + "\ninit\nstep 100\n");
  if (rows.size() != pts.size()) return INFINITY;
  return velocity_error(
      pts, rows,
      [la](double, double x, double y) { return 1 - std::exp(la * x) * std::cos(2 * pi * y); },
      [la](double, double x, double y) {
        return la / (2 * pi) * std::exp(la * x) * std::sin(2 * pi * y);
      });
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

}  // namespace
