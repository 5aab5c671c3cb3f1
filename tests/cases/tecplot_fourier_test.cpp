// SPDX-License-Identifier: GPL-2.0-or-later
// Tecplot files of SE/Fourier runs written by the dorun binary and read back with the
// independent reader: a field of a few Fourier modes with chosen amplitudes (quadratic in
// x and y, wavenumbers 0, 1 and 2) is synthesised at the output planes and compared with
// the analytic field, its vorticity, gradient, strain rate, lambda2 and a user
// expression; single modes and the removal of the mean; and an axisymmetric run whose
// planes are turned into a pipe: a rigid rotation plus a uniform stream across the axis.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "../output/tec_reader.hpp"
#include "flow_run.hpp"

namespace {

using dorun::testing::FlowRun;
using std::numbers::pi;
using tectest::TecFileData;

// The case's field (fourier_box/dorun.cfg) and its gradient at (x, y, z).
struct Field {
  double u, v, w, p;
  std::array<double, 9> grad;  // du/dx du/dy du/dz dv/dx .. dw/dz
};

Field box_field(double x, double y, double z) {
  const double c1 = std::cos(z), s1 = std::sin(z), c2 = std::cos(2 * z), s2 = std::sin(2 * z);
  Field f;
  f.u = y * y + x * y * c1 + 0.5 * x * x * s2;
  f.v = x - y * s1 + y * c2;
  f.w = x * y + (x + y) * c1 - y * s2;
  f.p = x + y * c1 + x * y * s2;
  f.grad = {y * c1 + x * s2,
            2 * y + x * c1,
            -x * y * s1 + x * x * c2,
            1.0,
            -s1 + c2,
            -y * c1 - 2 * y * s2,
            y + c1,
            x + c1 - s2,
            -(x + y) * s1 - 2 * y * c2};
  return f;
}

// Largest eigenvalue of the symmetric part and lambda2 of a gradient (row i: component i).
std::array<double, 2> sr_lambda2(const std::array<double, 9>& g) {
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = g[3 * i + j];
  const Eigen::Matrix3d s = 0.5 * (m + m.transpose()), o = 0.5 * (m - m.transpose());
  const Eigen::Vector3d es = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(s).eigenvalues();
  const Eigen::Matrix3d q = s * s + o * o;
  const Eigen::Vector3d eq =
      Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(0.5 * (q + q.transpose())).eigenvalues();
  return {es(2), eq(1)};
}

// Largest |file value - exact(point)| of variable name over every point.
double max_error(const TecFileData& d, const std::string& name,
                 const std::function<double(double, double, double, std::size_t)>& exact) {
  const auto& v = d.var(name);
  const auto &x = d.var("X"), &y = d.var("Y"), &z = d.var("Z");
  if (v.empty() || v.size() != x.size()) return 1e300;
  double e = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i)
    e = std::max(e, std::fabs(double(v[i]) - exact(x[i], y[i], z[i], i)));
  return e;
}

class FourierBox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new FlowRun("fourier_box");
    std::filesystem::create_directory(run_->dir() / "dir.plt");
    console_ = run_->typed(
        "fourier -k 3\ninit\n"
        "tecp -f a.plt -n 5 -v vel p vort ddx\n"
        "tecp -f a.plt -t -n 5 -v vel p vort ddx\n"
        "tecp -f b.plt -n 6 -v sr lambda2 -u 'u*v+p*x+sr+sin(z)+dwdz'\n"
        "tecp -f m1.plt -m 1 -v vel p\n"
        "tecp -f m0.plt -m 0 -v vel p\n"
        "tecp -f nz.plt -no -v vel p\n"
        "tecp -f n0.plt -n 0 -s\n"
        "tecp -s -t -v p\ntecp -s -t -v p\ntecp -f dir.plt -v p\nexit\n",
        2);
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static TecFileData binary(const std::string& name) {
    return tectest::read_tec_binary((run_->dir() / name).string());
  }
  static FlowRun* run_;
  static std::string console_;
};

FlowRun* FourierBox::run_ = nullptr;
std::string FourierBox::console_;

TEST_F(FourierBox, VelocityPressureVorticityAndGradientEqualTheAnalyticField) {
  const TecFileData b = binary("a.plt");
  ASSERT_EQ(b.error, "") << console_;
  EXPECT_EQ(b.title, "Dorun 3D SE/Fourier data");
  EXPECT_EQ(b.names,
            (std::vector<std::string>{"X", "Y", "Z", "U", "V", "W", "P", "vort_yz_plane",
                                      "vort_xz_plane", "vort_xy_plane", "du/dx", "du/dy", "du/dz",
                                      "dv/dx", "dv/dy", "dv/dz", "dw/dx", "dw/dy", "dw/dz"}));
  // 9 x 9 geometry nodes on 6 planes (5 intervals over the span); 4 elements of 4 x 4
  // sub-quadrilaterals, 5 layers.
  EXPECT_EQ(b.zone_type, 5);
  EXPECT_EQ(b.npoints, 6 * 81);
  EXPECT_EQ(b.ncells, 4 * 16 * 5);
  using Get = double (*)(const Field&);
  const std::vector<std::pair<std::string, Get>> table = {
      {"U", [](const Field& f) { return f.u; }},
      {"V", [](const Field& f) { return f.v; }},
      {"W", [](const Field& f) { return f.w; }},
      {"P", [](const Field& f) { return f.p; }},
      {"vort_yz_plane", [](const Field& f) { return f.grad[7] - f.grad[5]; }},
      {"vort_xz_plane", [](const Field& f) { return f.grad[2] - f.grad[6]; }},
      {"vort_xy_plane", [](const Field& f) { return f.grad[3] - f.grad[1]; }},
      {"du/dz", [](const Field& f) { return f.grad[2]; }},
      {"dv/dy", [](const Field& f) { return f.grad[4]; }},
      {"dw/dx", [](const Field& f) { return f.grad[6]; }},
      {"dw/dz", [](const Field& f) { return f.grad[8]; }},
  };
  for (const auto& entry : table) {
    const auto& get = entry.second;
    EXPECT_LT(max_error(b, entry.first,
                        [&](double x, double y, double z, std::size_t) {
                          return get(box_field(x, y, z));
                        }),
              1e-5)
        << entry.first;
  }
  for (int q = 0; q < 9; ++q)
    EXPECT_LT(max_error(b, b.names[10 + q],
                        [&](double x, double y, double z, std::size_t) {
                          return box_field(x, y, z).grad[q];
                        }),
              1e-5)
        << b.names[10 + q];
  // The planes descend from z = 2 pi to 0 by 2 pi / 5.
  const auto& z = b.var("Z");
  for (int k = 0; k <= 5; ++k) EXPECT_NEAR(z[std::size_t(k) * 81], 2 * pi * (5 - k) / 5, 1e-6);
}

TEST_F(FourierBox, TextFileHoldsTheSameValuesAndCells) {
  const TecFileData b = binary("a.plt");
  const std::string text = run_->file("a.dat");
  // The VARIABLES line of these files starts at the beginning of its line.
  EXPECT_NE(text.find("\nVARIABLES = \"X\", \"Y\", \"Z\", \"U\""), std::string::npos);
  EXPECT_NE(text.find("\n ZONE N=486, E=320, DATAPACKING=BLOCK, ZONETYPE=FEBRICK\n"),
            std::string::npos);
  const TecFileData t = tectest::read_tec_text((run_->dir() / "a.dat").string(), false);
  ASSERT_EQ(t.error, "");
  EXPECT_NE(tectest::read_tec_text((run_->dir() / "a.dat").string()).error, "");
  EXPECT_EQ(t.names, b.names);
  EXPECT_EQ(t.connectivity, b.connectivity);
  ASSERT_EQ(t.values.size(), b.values.size());
  for (std::size_t v = 0; v < b.values.size(); ++v)
    for (std::size_t i = 0; i < b.values[v].size(); ++i)
      EXPECT_FLOAT_EQ(t.values[v][i], b.values[v][i]) << b.names[v] << " " << i;
}

TEST_F(FourierBox, StrainRateLambda2AndUserExpressionAtTheTransformPlanes) {
  // 6 output intervals: every output plane is one of the 6 transform planes, where the
  // series of these nonlinear quantities takes their point values.
  const TecFileData b = binary("b.plt");
  ASSERT_EQ(b.error, "") << console_;
  EXPECT_EQ(b.names, (std::vector<std::string>{"X", "Y", "Z", "SR", "lambda2", "user_specified"}));
  EXPECT_LT(max_error(b, "SR",
                      [](double x, double y, double z, std::size_t) {
                        return sr_lambda2(box_field(x, y, z).grad)[0];
                      }),
            2e-5);
  EXPECT_LT(max_error(b, "lambda2",
                      [](double x, double y, double z, std::size_t) {
                        return sr_lambda2(box_field(x, y, z).grad)[1];
                      }),
            2e-5);
  EXPECT_LT(max_error(b, "user_specified",
                      [](double x, double y, double z, std::size_t) {
                        const Field f = box_field(x, y, z);
                        return f.u * f.v + f.p * x + sr_lambda2(f.grad)[0] + std::sin(z) +
                               f.grad[8];
                      }),
            5e-5);
  EXPECT_NE(console_.find("       Parsed function \"u*v+p*x+sr+sin(z)+dwdz\" for plotting.\n"),
            std::string::npos);
}

TEST_F(FourierBox, SingleModesAndTheMeanRemoved) {
  struct Case {
    const char* file;
    double (*u)(double, double, double);
  };
  // The pressure keeps its mean in every case.
  const Case cases[] = {
      {"m1.plt", [](double x, double y, double z) { return x * y * std::cos(z); }},
      {"m0.plt", [](double, double y, double) { return y * y; }},
      {"nz.plt", [](double x, double y,
                    double z) { return x * y * std::cos(z) + 0.5 * x * x * std::sin(2 * z); }},
  };
  for (const Case& c : cases) {
    const TecFileData b = binary(c.file);
    ASSERT_EQ(b.error, "") << c.file << console_;
    EXPECT_LT(
        max_error(b, "U", [&](double x, double y, double z, std::size_t) { return c.u(x, y, z); }),
        1e-5)
        << c.file;
  }
  const std::vector<std::function<double(double, double, double)>> p = {
      [](double x, double y, double z) { return x + y * std::cos(z); },
      [](double x, double, double) { return x; },
      [](double x, double y, double z) { return box_field(x, y, z).p; },
  };
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_LT(max_error(binary(cases[i].file), "P",
                        [&](double x, double y, double z, std::size_t) { return p[i](x, y, z); }),
              1e-5)
        << cases[i].file;
  // One line per output plane (4 intervals: 5 planes) when the mean is removed.
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = console_.find("       Zero-wavenumber (fundamental) mode "
                                               "subtracted from Tecplot output vectors...\n",
                                               at)) != std::string::npos;
       ++at)
    ++lines;
  EXPECT_EQ(lines, 5u);
}

TEST_F(FourierBox, ADirectoryNameFallsBackToThePrefixedName) {
  EXPECT_NE(console_.find("     Warning: File \"dir.plt\" cannot be replaced.\n       Attempting "
                          "to use filename \"ioerr_dir.plt\"...\n     Writing 3D SE/Fourier "
                          "solution to Tecplot file \"ioerr_dir.plt\"...\n"),
            std::string::npos)
      << console_;
  EXPECT_EQ(binary("ioerr_dir.plt").error, "");
}

TEST_F(FourierBox, NoOutputPlaneIsRefusedBeforeTheNumberAdvances) {
  EXPECT_NE(console_.find("     Error! 0 output planes requested; at least 1 is needed: no "
                          "Tecplot file written.\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(run_->dir() / "n0_0001.plt"));
  EXPECT_TRUE(std::filesystem::exists(run_->dir() / "tec_out_0001.dat"));
  EXPECT_TRUE(std::filesystem::exists(run_->dir() / "tec_out_0002.dat"));
  EXPECT_NE(console_.find("     Creating Tecplot data file:\n       Node connectivity "
                          "calculated...\n       Required flow fields computed...\n       "
                          "Tecplot data vectors generated...\n     Writing 3D SE/Fourier "
                          "solution to Tecplot file \"tec_out_0002.dat\"...\n       Included "
                          "variables:  p\n"),
            std::string::npos)
      << console_;
}

}  // namespace

namespace {

// An axisymmetric run in the pipe of radius 1 (x axial, y = r, the azimuth over a full
// turn): rigid rotation w = r plus a uniform stream of unit speed across the axis
// (u_r = cos theta, u_theta = -sin theta). In Cartesian components the velocity is
// (0, 1 - z, y); the vorticity is 2 along the axis, the strain rate 0 and lambda2 = -1
// everywhere, on the axis too.
TEST(FourierPipe, RevolvedGeometryRotationAndStreamAcrossTheAxis) {
  FlowRun r("swirl_pipe");
  r.set_cfg("gvar_init_field", "gvar_init_field 0.0 'cos(z)' 'y-sin(z)' 0.0");
  r.set_cfg("btag 3", "btag 3 vel 1 0.0 'cos(z)' '1-sin(z)'");
  const std::string out = r.run(
      "axi\nfourier -k 3\ninit\ntecp -f cyl.plt -v vel vort sr lambda2\n"
      "tecp -f cart.plt -t -ca -v vel\nexit\n",
      "OMP_NUM_THREADS=2");
  ASSERT_EQ(r.status(), 0) << out;
  const TecFileData c = tectest::read_tec_binary((r.dir() / "cyl.plt").string());
  const TecFileData t = tectest::read_tec_text((r.dir() / "cart.dat").string(), false);
  ASSERT_EQ(c.error, "") << out;
  ASSERT_EQ(t.error, "") << out;
  EXPECT_EQ(c.names,
            (std::vector<std::string>{"X", "Y", "Z", "U_z", "U_r", "U_theta", "vort_r_theta_plane",
                                      "vort_z_theta_plane", "vort_zr_plane", "SR", "lambda2"}));
  EXPECT_EQ(t.names, (std::vector<std::string>{"X", "Y", "Z", "U", "V", "W"}));
  // The full turn is cut into 4 planes (no duplicate of the first) at theta = 2 pi,
  // 3 pi / 2, pi and pi / 2; every point lies on the circle of its mesh node's radius.
  const std::size_t nodes = std::size_t(c.npoints / 4);
  ASSERT_EQ(std::size_t(c.npoints), 4 * nodes);
  const auto &y = c.var("Y"), &z = c.var("Z");
  const auto& radius = c.var("Y");
  auto theta = [&](std::size_t i) { return 2 * pi * double(4 - int(i / nodes)) / 4; };
  double coord_err = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double rr = radius[i % nodes];  // plane 0 lies at theta = 2 pi: Y = r there
    coord_err = std::max(
        coord_err, std::hypot(y[i] - rr * std::cos(theta(i)), z[i] - rr * std::sin(theta(i))));
  }
  EXPECT_LT(coord_err, 1e-6);
  using Exact = std::function<double(double, double, double, std::size_t)>;
  auto r_of = [&](std::size_t i) { return double(radius[i % nodes]); };
  const std::vector<std::pair<std::string, Exact>> cyl = {
      {"U_z", [](double, double, double, std::size_t) { return 0.0; }},
      {"U_r", [&](double, double, double, std::size_t i) { return std::cos(theta(i)); }},
      {"U_theta",
       [&](double, double, double, std::size_t i) { return r_of(i) - std::sin(theta(i)); }},
      {"vort_r_theta_plane", [](double, double, double, std::size_t) { return 2.0; }},
      {"vort_z_theta_plane", [](double, double, double, std::size_t) { return 0.0; }},
      {"vort_zr_plane", [](double, double, double, std::size_t) { return 0.0; }},
      {"SR", [](double, double, double, std::size_t) { return 0.0; }},
      {"lambda2", [](double, double, double, std::size_t) { return -1.0; }},
  };
  for (const auto& [name, exact] : cyl) EXPECT_LT(max_error(c, name, exact), 1e-5) << name;
  const std::vector<std::pair<std::string, Exact>> cart = {
      {"U", [](double, double, double, std::size_t) { return 0.0; }},
      {"V", [](double, double, double zz, std::size_t) { return 1.0 - zz; }},
      {"W", [](double, double yy, double, std::size_t) { return yy; }},
  };
  for (const auto& [name, exact] : cart) EXPECT_LT(max_error(t, name, exact), 1e-5) << name;
  EXPECT_EQ(t.values[1], c.values[1]);  // the same revolved coordinates
}

}  // namespace

namespace {

// With a scalar every file carries it, between lambda2 and the user expression, whatever
// the selection; like the pressure it keeps its mean when one mode is chosen or the mean
// is removed from the other variables.
TEST(FourierBoxScalar, EveryGroupInCatalogueOrderAndTheScalarKeepsItsMean) {
  FlowRun r("fourier_box");
  std::string scalar = "gvar_usrvar ss 'x+y*y*cos(z)+x*y*sin(2*z)'\ngvar_init_scalar_field 'ss'";
  for (int b = 1; b <= 4; ++b) scalar += "\nbtag " + std::to_string(b) + " s 1 'ss'";
  r.set_cfg("gvar_n", "gvar_n 5\n" + scalar);
  const std::string out = r.run(
      "fourier -k 3\ninit\ntecp -f all.plt -v vel p vort ddx sr lambda2 psi -u x\n"
      "tecp -f m2.plt -m 2 -no -v psi\nexit\n",
      "OMP_NUM_THREADS=2");
  ASSERT_EQ(r.status(), 0) << out;
  const TecFileData all = tectest::read_tec_binary((r.dir() / "all.plt").string());
  const TecFileData m2 = tectest::read_tec_binary((r.dir() / "m2.plt").string());
  ASSERT_EQ(all.error, "") << out;
  ASSERT_EQ(m2.error, "") << out;
  EXPECT_EQ(all.names, (std::vector<std::string>{"X",
                                                 "Y",
                                                 "Z",
                                                 "U",
                                                 "V",
                                                 "W",
                                                 "P",
                                                 "vort_yz_plane",
                                                 "vort_xz_plane",
                                                 "vort_xy_plane",
                                                 "du/dx",
                                                 "du/dy",
                                                 "du/dz",
                                                 "dv/dx",
                                                 "dv/dy",
                                                 "dv/dz",
                                                 "dw/dx",
                                                 "dw/dy",
                                                 "dw/dz",
                                                 "SR",
                                                 "lambda2",
                                                 "scalar",
                                                 "user_specified"}));
  EXPECT_EQ(m2.names, (std::vector<std::string>{"X", "Y", "Z", "scalar"}));
  EXPECT_NE(out.find("       Included variables:  vel p vort ddx sr lambda2 scalar "
                     "user_specified\n"),
            std::string::npos)
      << out;
  EXPECT_LT(max_error(all, "scalar",
                      [](double x, double y, double z, std::size_t) {
                        return x + y * y * std::cos(z) + x * y * std::sin(2 * z);
                      }),
            1e-5);
  EXPECT_LT(
      max_error(all, "user_specified", [](double x, double, double, std::size_t) { return x; }),
      1e-5);
  EXPECT_LT(max_error(m2, "scalar",
                      [](double x, double y, double z, std::size_t) {
                        return x + x * y * std::sin(2 * z);
                      }),
            1e-5);
}

}  // namespace

namespace {

// Axisymmetric runs whose span is not a full turn are written as wedges: N + 1 planes
// from theta = span down to 0, every point on the circle of its node's radius.
TEST(FourierPipe, WedgeHasAPlaneAtEachEndOfTheSpan) {
  FlowRun r("swirl_pipe");
  const std::string out =
      r.run("axi\nfourier -k 3 -s 1.5707963267948966\ninit\ntecp -f w.plt -n 3 -v p\nexit\n",
            "OMP_NUM_THREADS=2");
  ASSERT_EQ(r.status(), 0) << out;
  const TecFileData w = tectest::read_tec_binary((r.dir() / "w.plt").string());
  ASSERT_EQ(w.error, "") << out;
  EXPECT_EQ(w.names, (std::vector<std::string>{"X", "Y", "Z", "P"}));
  const std::size_t nodes = std::size_t(w.npoints / 4);
  ASSERT_EQ(std::size_t(w.npoints), 4 * nodes);  // 3 intervals: 4 planes
  const auto &y = w.var("Y"), &z = w.var("Z");
  double err = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double theta = pi / 2 * double(3 - int(i / nodes)) / 3;
    const double rr = y[i % nodes + 3 * nodes];  // the last plane lies at theta = 0
    err = std::max(err, std::hypot(y[i] - rr * std::cos(theta), z[i] - rr * std::sin(theta)));
  }
  EXPECT_LT(err, 1e-6);
  EXPECT_EQ(w.ncells, 4 * 25 * 3);  // 4 elements of 5 x 5 sub-quadrilaterals, 3 layers
}

}  // namespace
