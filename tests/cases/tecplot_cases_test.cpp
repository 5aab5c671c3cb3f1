// Tecplot files of flows with known answers, written by the dorun binary and read back
// with the independent reader: the mesh before `init`; Hagen-Poiseuille flow in an
// axisymmetric pipe after stepping (velocity 1 - r^2, azimuthal vorticity 2r, the Stokes
// streamfunction r^2/2 - r^4/4, exact to round-off) in both layouts; Kovasznay flow
// (vorticity and streamfunction up to a constant, to the discretisation's accuracy).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "../output/tec_reader.hpp"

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
                                   "tecp -v vel vort psi\ntecp -t -v vel vort psi\n",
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
}

const double kLa = 20.0 - std::sqrt(400.0 + 4 * std::numbers::pi * std::numbers::pi);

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

}  // namespace
