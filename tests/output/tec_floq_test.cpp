// SPDX-License-Identifier: GPL-2.0-or-later
// Perturbation-mode reconstructions through the `tec_floq` command: a mode of known form
// on a known base flow, planar and axisymmetric, with and without swirl, checked node by
// node against the three-dimensional flow Re(q^ exp(i beta z)) and its curl (polynomial
// fields on straight-sided elements, so the element derivatives are exact); the brick
// connectivity; the binary layout's sizes; names, numbering and refusals.
#include "output/tec_floq.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "cases/rect_mesh.hpp"
#include "core/owner_views.hpp"
#include "output/tec_field.hpp"
#include "output/tec_reader.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "session_fixture.hpp"

namespace dorun {
namespace {

using Fn = std::function<double(double, double)>;

// The base flow and the mode's parts as functions of the plane coordinates.
struct ModeForm {
  Fn u, v, w;                 // base flow
  Fn ur, ui, vr, vi, wr, wi;  // mode: real and imaginary parts
};

// The reconstructed flow at a point: velocity (run components) and vorticity.
struct Expected {
  double u, v, w, ox, oy, oz;
};

class TecFloqTest : public SessionTest {
 protected:
  // Rectangle [0, 2] x [0, 1] of 2 x 2 elements, Dirichlet everywhere but on an axis
  // y = 0 (nothing is stepped).
  void start(int n, const std::string& setup, bool axis = false) {
    std::ostringstream cfg;
    cfg << "mesh_file box.msh\ngvar_n " << n << "\ngvar_rkv 10\ngvar_dt 0.01\n";
    for (int b = 1; b <= 4; ++b)
      cfg << "btag " << b << (axis && b == 1 ? " vel 5\n" : " vel 1 0.0 0.0 0.0\n");
    start_on(run_, cfg.str(), testing::rect_mesh(0.0, 2.0, 2, 0.0, 1.0, 2));
    session(setup);
  }
  // Start-up of run on the given configuration and mesh (written as box.msh).
  static void start_on(dorun::Run& run, const std::string& cfg, const std::string& mesh) {
    write("dorun.cfg", cfg);
    write("box.msh", mesh);
    std::istringstream none;
    std::ostringstream quiet;
    run.input.set_output(quiet);
    startup(run, none);
  }
  // One square element of two nodes a side.
  static void start_single(dorun::Run& run) {
    start_on(run, "mesh_file box.msh\ngvar_n 2\ngvar_rkv 1\ngvar_dt 0.1\n",
             testing::rect_mesh(0.0, 1.0, 1, 0.0, 1.0, 1));
  }
  // Sets every unknown of a vector in the numbering num to f at its node.
  void set(std::span<double> vec, const std::vector<int>& num, const Fn& f) {
    const auto& g = run_.mesh.geom;
    for (std::size_t l = 0; l < num.size(); ++l) vec[num[l]] = f(g.local_x[l], g.local_y[l]);
  }
  // Puts the base flow and field 1's mode in place (swirl parts only when the run has w).
  void set_fields(const ModeForm& f) {
    const MeshData& m = run_.mesh;
    PertFields& pf = run_.pert;
    set(*run_.flow.u.g[3], m.global_number_u, f.u);
    set(*run_.flow.v.g[3], m.global_number_v, f.v);
    set(pf.up.g[3].col(1), m.global_number_u, f.ur);
    set(pf.vp.g[3].col(1), m.global_number_v, f.vr);
    set(pf.wp_imag.g[3].col(1), m.global_number_w, f.wi);
    if (run_.state.wvel_active) {
      set(*run_.flow.w.g[3], m.global_number_w, f.w);
      set(pf.up_imag.g[3].col(1), m.global_number_u, f.ui);
      set(pf.vp_imag.g[3].col(1), m.global_number_v, f.vi);
      set(pf.wp.g[3].col(1), m.global_number_w, f.wr);
    }
  }
  // Largest deviation of the file's velocity and vorticity from `expected` at every node
  // (geometry node g on slice s at phase 2 pi s / nplanes), relative to max(1, |value|).
  double max_deviation(const tectest::TecFileData& d, int nplanes,
                       const std::function<Expected(double, double, double, int)>& expected) {
    const MeshData& m = run_.mesh;
    double worst = 0;
    if (d.values.size() != 9 || d.npoints != long(nplanes + 1) * m.nglobal_x) return 1e300;
    for (long i = 0; i < d.npoints; ++i) {
      const int s = int(i / m.nglobal_x), g = int(i % m.nglobal_x);
      const double phase = 2 * std::numbers::pi * s / nplanes;
      const Expected e = expected(m.geom.global_x[g], m.geom.global_y[g], phase, s);
      const double want[6] = {e.u, e.v, e.w, e.ox, e.oy, e.oz};
      for (int k = 0; k < 6; ++k)
        worst = std::max(
            worst, std::fabs(d.values[3 + k][i] - want[k]) / std::max(1.0, std::fabs(want[k])));
    }
    return worst;
  }
};

// Planar mode (a scale factor a, wavenumber beta) about a base flow with swirl when sigma
// is 1, without when 0 (the parts a run without w lacks are then absent):
//   u = 1 + x y + a (y^2 c - sigma x y s),  v = x - y^2 + a ((x - y) c - sigma x^2 s),
//   w = sigma x^2 / 2 + a (sigma x y c - (1 + y) s),  c = cos(beta z), s = sin(beta z).
ModeForm planar_form() {
  return {
      [](double x, double y) { return 1 + x * y; }, [](double x, double y) { return x - y * y; },
      [](double x, double) { return 0.5 * x * x; }, [](double, double y) { return y * y; },
      [](double x, double y) { return x * y; },     [](double x, double y) { return x - y; },
      [](double x, double) { return x * x; },       [](double x, double y) { return x * y; },
      [](double, double y) { return 1 + y; }};
}

Expected planar_expected(double x, double y, double phase, double a, double beta, double sg) {
  const double c = std::cos(phase), s = std::sin(phase);
  Expected e;
  e.u = 1 + x * y + a * (y * y * c - sg * x * y * s);
  e.v = x - y * y + a * ((x - y) * c - sg * x * x * s);
  e.w = sg * 0.5 * x * x + a * (sg * x * y * c - (1 + y) * s);
  // curl: (dw/dy - dv/dz, du/dz - dw/dx, dv/dx - du/dy)
  e.ox = a * (sg * x * c - s) + a * beta * ((x - y) * s + sg * x * x * c);
  e.oy = a * beta * (-y * y * s - sg * x * y * c) - sg * x - sg * a * y * c;
  e.oz = (1 + a * (c - 2 * sg * x * s)) - (x + a * (2 * y * c - sg * x * s));
  return e;
}

// The reconstruction equals the three-dimensional flow and its curl at every node of every
// slice, in both layouts; the coordinates are the slices' own.
class TecFloqPlanarTest : public TecFloqTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TecFloqPlanarTest, ModeMatchesFlowAndCurlAtEveryNode) {
  const bool swirl = GetParam();
  {
    const double beta = 1.5, a = 0.7;
    const int nplanes = 5;
    start(5, std::string(swirl ? "wvel\n" : "") + "pert 1.5\ninit\n");
    set_fields(planar_form());
    const std::string out =
        session("tec_floq -n 5 -a 0.7 -f m.plt\ntec_floq -t -n 5 -a 0.7 -f m.plt\n");
    EXPECT_NE(out.find("     Creating Tecplot data file:\n     Writing 3D Floquet reconstruction "
                       "to Tecplot file \"m.plt\"...\n"),
              std::string::npos)
        << out;
    const auto b = tectest::read_tec_binary("m.plt");
    const auto t = tectest::read_tec_text("m.dat");
    ASSERT_EQ(b.error, "") << out;
    ASSERT_EQ(t.error, "") << out;
    EXPECT_EQ(b.title, "Dorun 3D Floquet mode reconstruction");
    EXPECT_EQ(b.names, (std::vector<std::string>{"X", "Y", "Z", "U", "V", "W", "vort_yz_plane",
                                                 "vort_xz_plane", "vort_xy_plane"}));
    EXPECT_EQ(b.zone_type, 5);
    EXPECT_EQ(b.header_bytes, 520u);
    const double sg = swirl ? 1.0 : 0.0;
    EXPECT_LT(max_deviation(b, nplanes,
                            [&](double x, double y, double phase, int) {
                              return planar_expected(x, y, phase, a, beta, sg);
                            }),
              2e-6);
    EXPECT_EQ(t.values, b.values);
    EXPECT_EQ(t.connectivity, b.connectivity);
    // Slice s lies at z = s lambda / nplanes and repeats the plane's x and y.
    const MeshData& m = run_.mesh;
    for (long i = 0; i < b.npoints; ++i) {
      const int s = int(i / m.nglobal_x), g = int(i % m.nglobal_x);
      ASSERT_EQ(b.values[0][i], float(m.geom.global_x[g]));
      ASSERT_EQ(b.values[1][i], float(m.geom.global_y[g]));
      ASSERT_EQ(b.values[2][i], float(s == 0 ? 0.0 : s * (2 * std::numbers::pi / beta) / nplanes));
    }
    // Slice 0 repeats the closing slice bit for bit.
    for (int v = 3; v < 9; ++v)
      for (int g = 0; g < m.nglobal_x; ++g)
        ASSERT_EQ(b.values[v][g], b.values[v][std::size_t(nplanes) * m.nglobal_x + g]);
  }
}

// The Tecplot file of a perturbation field with swirl shows the stored part of w (the
// field at z = 0), as it shows those of u and v; without swirl w is held only as its
// imaginary part and that is shown.
TEST_P(TecFloqPlanarTest, PerturbationFieldFileShowsTheStoredW) {
  const bool swirl = GetParam();
  start(4, std::string(swirl ? "wvel\n" : "") + "pert 1.5\ninit\n");
  const ModeForm f = planar_form();
  set_fields(f);
  std::ostringstream out;
  ASSERT_TRUE(tec_bin_perturbation(run_.state, mesh_ops_of(run_), fields_read_of(run_),
                                   run_.functions, run_.usrvars, run_.tec, run_.input_files, 1,
                                   "p.plt", {}, out))
      << out.str();
  const auto b = tectest::read_tec_binary("p.plt");
  ASSERT_EQ(b.error, "") << out.str();
  ASSERT_EQ(b.names.size(), 10u);
  EXPECT_EQ(b.names[5], swirl ? "W" : "W_imaginary");
  ASSERT_GT(b.npoints, 0);
  for (long i = 0; i < b.npoints; ++i) {
    const double x = b.values[0][i], y = b.values[1][i];
    EXPECT_NEAR(b.values[3][i], f.ur(x, y), 1e-6) << i;
    EXPECT_NEAR(b.values[5][i], swirl ? f.wr(x, y) : f.wi(x, y), 1e-6) << i;
  }
}

// `tecp -k 1` on the same mode, both layouts: the field at z = 0 with its gradient and
// vorticity, the third-direction derivatives beta times the imaginary set (u's and v's only
// with swirl), the pressure as stored (a perturbation carries no imposed gradient).
TEST_P(TecFloqPlanarTest, TecpOfAPerturbationFieldShowsItsValuesAndGradient) {
  const bool swirl = GetParam();
  const double beta = 1.5;
  start(4, std::string(swirl ? "wvel\n" : "") + "pert 1.5\npgrad 0.5\ninit\n");
  const ModeForm f = planar_form();
  set_fields(f);
  set(run_.pert.pp_g.col(1), run_.mesh.global_number_p, [](double x, double y) { return x + y; });
  const std::string out = session(
      "tecp -k 1 -f k.plt -v vel p vort ddx\ntecp -k 1 -t -n 6 -f k.plt -v vel p vort ddx\n");
  const auto b = tectest::read_tec_binary("k.plt");
  const auto t = tectest::read_tec_text("k.dat");
  ASSERT_EQ(b.error, "") << out;
  ASSERT_EQ(t.error, "") << out;
  const double sg = swirl ? 1.0 : 0.0;
  // u = y^2, v = x - y, w = x y (swirl) or 1 + y, and their imaginary twins x y, x^2, 1 + y.
  const auto expected = [&](double x, double y) {
    const double w = swirl ? x * y : 1 + y, wx = swirl ? y : 0.0, wy = swirl ? x : 1.0;
    const double uz = sg * beta * x * y, vz = sg * beta * x * x, wz = beta * (1 + y);
    return std::vector<double>{y * y, x - y, w,   x + y, wy - vz, uz - wx, 1 - 2 * y, 0.0,
                               2 * y, uz,    1.0, -1.0,  vz,      wx,      wy,        wz};
  };
  for (const auto* d : {&b, &t}) {
    ASSERT_EQ(d->names.size(), 19u);
    EXPECT_EQ(d->names[5], swirl ? "W" : "W_imaginary");
    for (long i = 0; i < d->npoints; ++i) {
      const std::vector<double> e = expected(d->values[0][i], d->values[1][i]);
      EXPECT_EQ(d->values[2][i], 0.0f);
      for (std::size_t v = 0; v < e.size(); ++v)
        ASSERT_NEAR(d->values[3 + v][i], e[v], 2e-5) << d->names[3 + v] << " at point " << i;
    }
  }
  EXPECT_GT(t.npoints, b.npoints);
}

// Axisymmetric mode with swirl (x axial, y = r, theta the azimuth), every part vanishing
// on the axis as a regular field does:
//   u = 1 - r^2 + a (r x c - r^2 s),  v = 0.3 r x + a (r c - r x s),
//   w = r (1 + x) + a (r^2 c - r (2 - x) s),  c = cos(beta theta), s = sin(beta theta),
// with vorticity ((1/r) d(r w)/dr - (1/r) dv/dtheta, (1/r) du/dtheta - dw/dx,
// dv/dx - du/dr), its limits on the axis included. Cylindrical components as they are;
// Cartesian ones (-ca) turned by each slice's azimuth theta, the vorticity left cylindrical.
TEST_F(TecFloqTest, AxisymmetricModeCylindricalAndCartesian) {
  const double beta = 2.0, a = 0.6;
  const int nplanes = 4;
  start(5, "axi\nwvel\npert 2\ninit\n", true);
  set_fields(
      {[](double, double r) { return 1 - r * r; }, [](double x, double r) { return 0.3 * r * x; },
       [](double x, double r) { return r * (1 + x); }, [](double x, double r) { return r * x; },
       [](double, double r) { return r * r; }, [](double, double r) { return r; },
       [](double x, double r) { return r * x; }, [](double, double r) { return r * r; },
       [](double x, double r) { return r * (2 - x); }});
  const std::string out =
      session("tec_floq -n 4 -a 0.6 -f cyl.plt\ntec_floq -n 4 -a 0.6 -f car.plt -cart\n");
  const auto cyl = tectest::read_tec_binary("cyl.plt");
  const auto car = tectest::read_tec_binary("car.plt");
  ASSERT_EQ(cyl.error, "") << out;
  ASSERT_EQ(car.error, "") << out;
  EXPECT_EQ(cyl.names,
            (std::vector<std::string>{"X", "Y", "Z", "U_z", "U_r", "U_theta", "vort_r_theta_plane",
                                      "vort_z_theta_plane", "vort_zr_plane"}));
  EXPECT_EQ(car.names, (std::vector<std::string>{"X", "Y", "Z", "U", "V", "W", "vort_r_theta_plane",
                                                 "vort_z_theta_plane", "vort_zr_plane"}));
  EXPECT_EQ(cyl.header_bytes, 600u);
  EXPECT_EQ(car.header_bytes, 560u);
  const auto flow = [&](double x, double r, double phase, int s, bool cartesian) {
    const double c = std::cos(phase), sn = std::sin(phase);
    Expected e;
    e.u = 1 - r * r + a * (r * x * c - r * r * sn);
    e.v = 0.3 * r * x + a * (r * c - r * x * sn);
    e.w = r * (1 + x) + a * (r * r * c - r * (2 - x) * sn);
    e.ox = 2 * (1 + x) + a * (3 * r * c - 2 * (2 - x) * sn) + a * beta * (sn + x * c);
    e.oy = a * beta * (-x * sn - r * c) - r - a * r * sn;
    e.oz = 2.3 * r + a * r * sn - a * x * c;
    if (cartesian) {
      const double az = s * (2 * std::numbers::pi / beta) / nplanes;
      const double vr = e.v, vt = e.w;
      e.v = vr * std::cos(az) - vt * std::sin(az);
      e.w = vr * std::sin(az) + vt * std::cos(az);
    }
    return e;
  };
  using namespace std::placeholders;
  EXPECT_LT(max_deviation(cyl, nplanes, std::bind(flow, _1, _2, _3, _4, false)), 2e-6);
  EXPECT_LT(max_deviation(car, nplanes, std::bind(flow, _1, _2, _3, _4, true)), 2e-6);
  // Slices turned about the axis by s lambda / nplanes: half a turn in all for beta = 2.
  const MeshData& m = run_.mesh;
  for (long i = 0; i < cyl.npoints; ++i) {
    const int s = int(i / m.nglobal_x), g = int(i % m.nglobal_x);
    const double az = s == 0 ? 0.0 : s * (2 * std::numbers::pi / beta) / nplanes;
    const double r = m.geom.global_y[g];
    ASSERT_EQ(cyl.values[1][i], float(s == 0 ? r : r * std::cos(az)));
    ASSERT_EQ(cyl.values[2][i], float(s == 0 ? 0.0 : r * std::sin(az)));
  }
  for (int v : {0, 1, 2, 3, 6, 7, 8}) EXPECT_EQ(car.values[v], cyl.values[v]) << v;
}

// End to end: the mode saved to a restart file, loaded by the program into a run whose base
// flow its configuration sets, and reconstructed by the command in both layouts.
TEST_F(TecFloqTest, EndToEndModeLoadedIntoTheProgram) {
  const std::string base = "'1+x*y' 'x-y^2' '0.5*x^2'";
  std::ostringstream cfg;
  cfg << "mesh_file box.msh\ngvar_n 5\ngvar_rkv 10\ngvar_dt 0.01\n";
  for (int b = 1; b <= 4; ++b) cfg << "btag " << b << " vel 1 " << base << "\n";
  cfg << "gvar_init_field " << base << " 0.0\n";
  start_on(run_, cfg.str(), testing::rect_mesh(0.0, 2.0, 2, 0.0, 1.0, 2));
  session("wvel\npert 1.5\ninit\n");
  set_fields(planar_form());
  session("save -k 1 -f pert.rst\n");

  write("console.in",
        "wvel\npert 1.5\ninit\nload -k 1 -f pert.rst\ntec_floq -n 6 -a 0.5 -f e2e.plt\n"
        "tec_floq -t -n 6 -a 0.5 -f e2e.plt\n");
  ASSERT_EQ(std::system("OMP_NUM_THREADS=2 timeout 120 '" DORUN_BINARY
                        "' < console.in > console.out 2>&1"),
            0);
  const std::string out = tectest::slurp("console.out");
  EXPECT_NE(out.find("     Writing 3D Floquet reconstruction to Tecplot file \"e2e.dat\"...\n"),
            std::string::npos)
      << out;
  const auto b = tectest::read_tec_binary("e2e.plt");
  const auto t = tectest::read_tec_text("e2e.dat");
  ASSERT_EQ(b.error, "") << out;
  ASSERT_EQ(t.error, "") << out;
  EXPECT_LT(max_deviation(b, 6,
                          [](double x, double y, double phase, int) {
                            return planar_expected(x, y, phase, 0.5, 1.5, 1.0);
                          }),
            2e-6);
  EXPECT_EQ(t.values, b.values);
  EXPECT_EQ(t.connectivity, b.connectivity);
}

// Field and plane limits, numbered and text names (one counter per field, grown for fields
// a later `pert` adds), and the calls that write nothing.
TEST_F(TecFloqTest, OptionsNamesAndRefusals) {
  start(3, "");
  const std::string refused =
      "     Error! \"TEC_FLOQ\" requires an initialized Floquet mode:\n"
      "            Call \"PERT\" and \"INIT\" prior to calling \"TEC_FLOQ\".\n";
  EXPECT_NE(session("tec_floq\n").find(refused), std::string::npos);
  EXPECT_NE(session("init\ntec_floq\n").find(refused), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("tec_floq3d.plt"));

  const MeshData& m = run_.mesh;
  const double two_pi = 2 * std::numbers::pi;
  struct Case {
    std::string command, file;
    int slices;
    double z_last;  // position of the last slice: one wavelength of the field shown
  };
  const std::vector<Case> cases = {
      {"tec_floq", "tec_floq3d.plt", 17, two_pi / 1.0},
      {"tec_floq -k 7 -n 3", "tec_floq3d.plt", 4, two_pi / 4.0},  // the last field
      {"tec_floq -k 1 -n 1", "tec_floq3d.plt", 2, two_pi / 1.0},  // field 1, one plane
      {"tec_floq -f m.plt -s -n 2", "m_0001.plt", 3, two_pi},
      {"tec_floq -f m.plt -s -n 2", "m_0002.plt", 3, two_pi},
      {"tec_floq -f m.plt -s -k 2 -n 2", "m_0001.plt", 3, two_pi / 2.0},
      {"tec_floq -f m.plt -n 2", "m.plt", 3, two_pi},
      {"tec_floq -f m.plt -s -t -n 2", "m_0003.dat", 3, two_pi},
      {"tec_floq -f out.txt -t -n 2", "out.txt.dat", 3, two_pi},
      {"tec_floq -f mode -s -n 2 -cy", "mode_0004", 3, two_pi},
  };
  session("pert 1 2 4\ninit\n");
  // Field 0 is the base flow, which has no perturbation to superimpose; a field above the
  // last is the last, with a note.
  std::filesystem::remove("tec_floq3d.plt");
  EXPECT_NE(session("tec_floq -k 0\n")
                .find("     Error! Field 0 is the base flow: \"TEC_FLOQ\" writes a perturbation "
                      "field (-k 1 or more).\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("tec_floq3d.plt"));
  EXPECT_NE(session("tec_floq -k 7 -n 3\n")
                .find("     Note: There is no perturbation field 7; \"TEC_FLOQ\" takes the last "
                      "one, field 3.\n"),
            std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::filesystem::remove(c.file);
    const std::string out = session(c.command + "\n");
    EXPECT_NE(out.find("to Tecplot file \"" + c.file + "\"..."), std::string::npos) << out;
    const bool text = c.file.ends_with(".dat");
    const auto d = text ? tectest::read_tec_text(c.file) : tectest::read_tec_binary(c.file);
    ASSERT_EQ(d.error, "") << out;
    ASSERT_EQ(d.npoints, long(c.slices) * m.nglobal_x);
    EXPECT_EQ(d.ncells, long(m.nelem) * 4 * (c.slices - 1));
    EXPECT_NEAR(d.values[2].back(), c.z_last, 1e-6);
  }
  // A later `pert` with more fields: the new field counts from 1, the others go on.
  session("pert 1 2 4 8\ninit\n");
  EXPECT_NE(session("tec_floq -f m.plt -s -k 4 -n 1\n").find("\"m_0001.plt\""), std::string::npos);
  EXPECT_NE(session("tec_floq -f m.plt -s -n 1\n").find("\"m_0005.plt\""), std::string::npos);

  // A zero wavenumber has no wavelength to show: refused, no file, no number used.
  session("pert 0\ninit\n");
  std::filesystem::remove("tec_floq3d.plt");
  EXPECT_NE(session("tec_floq\n")
                .find("     Error! Perturbation field 1 has no finite nonzero "
                      "wavenumber, so no out-of-plane wavelength to show: no "
                      "Tecplot file written.\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("tec_floq3d.plt"));
}

// The swirl switched on after `pert` leaves the fields without their swirl parts: refused,
// where reading those parts would run past their (empty) storage.
TEST_F(TecFloqTest, SwirlSwitchedOnAfterPertIsRefused) {
  start(3, "pert 1.5\nwvel\ninit\n");
  ASSERT_TRUE(run_.state.initialised && run_.state.wvel_active);
  ASSERT_EQ(run_.pert.up_imag.g[3].rows, 0);
  const std::string out = session("tec_floq\n");
  EXPECT_NE(out.find("     Error! The w velocity was switched on after the perturbation fields "
                     "were made"),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists("tec_floq3d.plt"));
}

// The smallest volume: one element of two nodes a side over one plane is 8 points and one
// brick; the binary file is 840 bytes, the text file 14 lines.
TEST_F(TecFloqTest, SmallestVolumeFileSizes) {
  start_single(run_);
  const std::string out = session("pert 1\ninit\ntec_floq -n 1\ntec_floq -n 1 -t\n");
  const auto b = tectest::read_tec_binary("tec_floq3d.plt");
  ASSERT_EQ(b.error, "") << out;
  EXPECT_EQ(b.file_bytes, 840u);
  std::vector<int> corners = b.connectivity;
  std::sort(corners.begin(), corners.end());
  EXPECT_EQ(corners, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  const std::string text = tectest::slurp("tec_floq3d.dat");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
  EXPECT_EQ(text.substr(0, text.find('\n')), " TITLE = \"Dorun 3D Floquet mode reconstruction\"");
}

INSTANTIATE_TEST_SUITE_P(Swirl, TecFloqPlanarTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithSwirl" : "NoSwirl"; });

// Bricks: corners 5-8 are corners 1-4 one slice up, stacked bricks share faces, the numbers
// cover 1 .. npoints; one element of two nodes a side over one plane is 1 .. 8.
TEST_F(TecFloqTest, BrickConnectivity) {
  start(4, "");
  const MeshData& m = run_.mesh;
  const int nplanes = 3;
  const std::vector<std::int32_t> c = tec_floq_connectivity(m, nplanes);
  ASSERT_EQ(c.size(), std::size_t(8 * m.nelem * 9 * nplanes));
  std::set<int> seen(c.begin(), c.end());
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), (nplanes + 1) * m.nglobal_x);
  EXPECT_EQ(seen.size(), std::size_t((nplanes + 1) * m.nglobal_x));
  for (std::size_t b = 0; b < c.size() / 8; ++b) {
    for (int k = 0; k < 4; ++k) ASSERT_EQ(c[8 * b + 4 + k], c[8 * b + k] + m.nglobal_x);
    if (b % nplanes != nplanes - 1) {
      for (int k = 0; k < 4; ++k) ASSERT_EQ(c[8 * (b + 1) + k], c[8 * b + 4 + k]);
    }
  }
  // The first brick's base is the first sub-cell of element 1 in its own vertex order.
  const auto& g = m.global_number;
  const auto& map = m.elem_num_map;
  EXPECT_EQ(c[0], g[map(0, 0)] + 1);
  EXPECT_EQ(c[1], g[map(0, 1)] + 1);
  EXPECT_EQ(c[2], g[map(1, 1)] + 1);
  EXPECT_EQ(c[3], g[map(1, 0)] + 1);

  dorun::Run one;
  start_single(one);
  const std::vector<std::int32_t> single = tec_floq_connectivity(one.mesh, 1);
  std::vector<int> sorted(single.begin(), single.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(single[4 + k], single[k] + 4);
}

}  // namespace
}  // namespace dorun
