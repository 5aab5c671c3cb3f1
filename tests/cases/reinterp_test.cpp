// SPDX-License-Identifier: GPL-2.0-or-later
// Loading a flow saved at another element order or on another mesh, through the dorun
// binary: a field saved by `save -m` (restart file with node coordinates) on one mesh and
// order is loaded on another, then saved again and read back here.
//  - Order 7 to 9 on the same mesh: a polynomial of degree 6 comes back to round-off; the
//    Kovasznay flow to the interpolation error of order 7, which falls exponentially with the
//    saved order.
//  - Onto a refined or distorted mesh of the same domain (load -m): the same; onto a mesh
//    reaching beyond the saved one, the nodes outside take 0 and are counted.
//  - A Kovasznay run loaded at a higher order steps on and stays on the exact flow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cases/flow_run.hpp"
#include "cases/rect_mesh.hpp"

namespace {

using dorun::testing::FlowRun;

// The box 0 < x < lx, 0 < y < ly.
std::string rect_mesh(double lx, double ly, int nx, int ny, double wobble = 0.0) {
  return dorun::testing::rect_mesh(0.0, lx, nx, 0.0, ly, ny, wobble);
}

// The fields of a restart file: (whichvar, vartime) -> element-local values.
using Records = std::map<std::pair<int, int>, std::vector<double>>;

Records read_restart(const std::string& b) {
  Records r;
  std::size_t at = 10;
  auto i32 = [&] {
    std::int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    at += 4;
    return v;
  };
  if (b.size() < 14) return r;
  const int n = i32();
  for (int k = 0; k < n; ++k) {
    if (i32() == 0) {
      at += i32() <= 2 ? 8 : 4;
      continue;
    }
    const int which = i32(), type = i32(), time = i32();
    i32();
    const int len = i32();
    std::vector<double> v(std::size_t(len) * (type == 2 ? 2 : 1));
    std::memcpy(v.data(), b.data() + at, v.size() * 8);
    at += v.size() * 8;
    r[{which, time}] = v;
  }
  return r;
}

using Field = std::function<double(double, double)>;

// Kovasznay flow at Re 40 on the box 0 < x < 1.5, 0 < y < 2 (X = x - 0.5, Y = y - 0.5).
const double kLa = 20.0 - std::sqrt(400.0 + 4.0 * M_PI * M_PI);
const Field kKovU = [](double x, double y) {
  return 1.0 - std::exp(kLa * (x - 0.5)) * std::cos(2.0 * M_PI * (y - 0.5));
};
const Field kKovV = [](double x, double y) {
  return kLa / (2.0 * M_PI) * std::exp(kLa * (x - 0.5)) * std::sin(2.0 * M_PI * (y - 0.5));
};
const char* const kKovCfg =
    "gvar_rkv 40\ngvar_dt 0.002\ngvar_usrvar la '20-sqrt(400+4*3.141592653589793^2)'\n"
    "gvar_usrvar xx 'x-0.5'\ngvar_usrvar yy 'y-0.5'\n"
    "gvar_usrvar ue '1-exp(la*xx)*cos(6.283185307179586*yy)'\n"
    "gvar_usrvar ve 'la/(6.283185307179586)*exp(la*xx)*sin(6.283185307179586*yy)'\n"
    "btag 1 vel 1 ue ve\nbtag 2 vel 1 ue ve\nbtag 3 vel 1 ue ve\nbtag 4 vel 1 ue ve\n"
    "gvar_init_field ue ve 0.0 '(1-exp(2*la*xx))/2'\n";

// A polynomial of degree 6 in each of x and y (and its partner for v).
const Field kPolyU = [](double x, double y) {
  return std::pow(x, 6) - 2.0 * std::pow(y, 5) * x + x * y + 0.5;
};
const Field kPolyV = [](double x, double y) { return x * x * std::pow(y, 4) - std::pow(y, 6); };
const char* const kPolyCfg =
    "gvar_rkv 40\ngvar_dt 0.002\ngvar_usrvar ue 'x^6-2*y^5*x+x*y+0.5'\n"
    "gvar_usrvar ve 'x^2*y^4-y^6'\n"
    "btag 1 vel 1 ue ve\nbtag 2 vel 1 ue ve\nbtag 3 vel 1 ue ve\nbtag 4 vel 1 ue ve\n"
    "gvar_init_field ue ve 0.0 0.0\n";

struct Loaded {
  std::string out_a, out_b;
  Records rec;
  int status = -1;
};

// Saves the initial field of `cfg` at order n_a on mesh_a, loads it at order n_b on
// mesh_b (with the stored coordinates when `by_coords`) and reads the result back.
Loaded carry(const std::string& cfg, const std::string& mesh_a, int n_a, const std::string& mesh_b,
             int n_b, bool by_coords, const std::string& more = "", bool field_file = false) {
  Loaded l;
  FlowRun a("kovasznay");
  std::ofstream(a.dir() / "box.msh") << mesh_a;
  std::ofstream(a.dir() / "dorun.cfg") << "mesh_file box.msh\ngvar_n " << n_a << "\n" << cfg;
  // A field file holds coordinates only when they will be asked for.
  l.out_a =
      a.run(field_file ? (by_coords ? "init\nsave -o -m -f a.dat\n" : "init\nsave -o -f a.dat\n")
                       : "init\nsave -m -f a.dat\n");
  FlowRun b("kovasznay");
  std::ofstream(b.dir() / "box.msh") << mesh_b;
  std::ofstream(b.dir() / "dorun.cfg") << "mesh_file box.msh\ngvar_n " << n_b << "\n" << cfg;
  std::ofstream(b.dir() / "a.dat", std::ios::binary) << a.file("a.dat");
  l.out_b = b.run(std::string("init\nload ") + (field_file ? "-o " : "") + "-f a.dat" +
                  (by_coords ? " -m" : "") + "\n" + more + "save -m -f b.dat\n");
  l.status = b.status();
  l.rec = read_restart(b.file("b.dat"));
  return l;
}

// Largest |u - fu|, |v - fv| over the nodes of the saved level 3 (and how many nodes
// differ from 0 by less than 1e-300 where the exact field does not vanish: none expected).
double max_error(const Records& r, const Field& fu, const Field& fv, int time = 3) {
  const std::vector<double>& x = r.at({5, 3});
  const std::vector<double>& y = r.at({6, 3});
  const std::vector<double>& u = r.at({0, time});
  const std::vector<double>& v = r.at({1, time});
  double e = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    e = std::max(e, std::fabs(u[k] - fu(x[k], y[k])));
    e = std::max(e, std::fabs(v[k] - fv(x[k], y[k])));
  }
  return e;
}

struct CarryCase {
  const char* name;
  bool kovasznay;
  int nx_b, ny_b;
  double wobble;
  int n_a, n_b;
  bool by_coords;
  double tol;
  bool field_file = false;  // save -o and load -o instead of restart files
};

class CarriedField : public testing::TestWithParam<CarryCase> {};

TEST_P(CarriedField, ComesBackToItsInterpolationAccuracy) {
  const CarryCase& c = GetParam();
  const std::string mesh_a = rect_mesh(1.5, 2.0, 2, 2);
  const Loaded l =
      carry(c.kovasznay ? kKovCfg : kPolyCfg, mesh_a, c.n_a,
            rect_mesh(1.5, 2.0, c.nx_b, c.ny_b, c.wobble), c.n_b, c.by_coords, "", c.field_file);
  ASSERT_EQ(l.status, 0) << l.out_b;
  ASSERT_TRUE(l.rec.count({5, 3}) && l.rec.count({0, 3})) << l.out_a << l.out_b;
  EXPECT_EQ(l.rec.at({0, 3}).size(),
            std::size_t(c.nx_b * c.ny_b * c.n_b * c.n_b));  // the current mesh's layout
  EXPECT_EQ(l.out_b.find("lie in no element"), std::string::npos) << l.out_b;
  const Field& fu = c.kovasznay ? kKovU : kPolyU;
  const Field& fv = c.kovasznay ? kKovV : kPolyV;
  for (int time = 1; time <= 3; ++time) EXPECT_LT(max_error(l.rec, fu, fv, time), c.tol) << time;
  if (c.by_coords)
    EXPECT_NE(l.out_b.find("       Reinterpolating 2D data onto new physical mesh..."),
              std::string::npos);
  else
    EXPECT_NE(
        l.out_b.find(c.field_file ? "data fields will be interpolated to the current resolution"
                                  : "data fields will be interpolated from element degree"),
        std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, CarriedField,
    testing::Values(
        CarryCase{"polynomial_order_7_to_9", false, 2, 2, 0.0, 7, 9, false, 1e-11},
        CarryCase{"polynomial_order_9_to_7_same_degree", false, 2, 2, 0.0, 9, 7, false, 1e-11},
        CarryCase{"polynomial_refined_mesh", false, 4, 4, 0.0, 7, 7, true, 1e-11},
        CarryCase{"polynomial_distorted_mesh", false, 3, 3, 0.3, 7, 8, true, 1e-10},
        CarryCase{"kovasznay_order_7_to_9", true, 2, 2, 0.0, 7, 9, false, 2e-2},
        CarryCase{"kovasznay_refined_mesh", true, 4, 4, 0.0, 7, 7, true, 2e-2},
        CarryCase{"kovasznay_distorted_mesh", true, 3, 3, 0.3, 7, 9, true, 2e-2},
        CarryCase{"field_file_polynomial_order_7_to_9", false, 2, 2, 0.0, 7, 9, false, 1e-11, true},
        CarryCase{"field_file_polynomial_distorted_mesh", false, 3, 3, 0.3, 7, 8, true, 1e-10,
                  true},
        CarryCase{"field_file_kovasznay_refined_mesh", true, 4, 4, 0.0, 7, 7, true, 2e-2, true}),
    [](const auto& i) { return std::string(i.param.name); });

// The error of a carried Kovasznay flow is the saved order's interpolation error: it falls
// by more than a factor 10 for every two nodes more per side.
TEST(CarriedField, KovasznayErrorFallsExponentiallyWithTheSavedOrder) {
  const std::string mesh_a = rect_mesh(1.5, 2.0, 2, 2), mesh_b = rect_mesh(1.5, 2.0, 3, 3, 0.3);
  double previous = 1.0;
  for (int n_a : {5, 7, 9, 11}) {
    const Loaded l = carry(kKovCfg, mesh_a, n_a, mesh_b, 12, true);
    ASSERT_EQ(l.status, 0) << l.out_b;
    const double e = max_error(l.rec, kKovU, kKovV);
    EXPECT_LT(e, previous / 10.0) << n_a;
    previous = e;
  }
  EXPECT_LT(previous, 1e-5);
}

// A polynomial of degree 3 in each of x, y and z saved with its node coordinates on a
// cube of 2 x 2 x 2 hexahedra at 4 nodes per side, and loaded on the cube refined to
// 3 x 3 x 3 hexahedra, distorted inside, at 5 nodes per side: every node of the new mesh
// gets the polynomial's value to round-off, at each of the three levels.
TEST(CarriedField, PolynomialOnHexahedraComesBackOnARefinedDistortedMesh) {
  using Field3 = std::function<double(double, double, double)>;
  const Field3 fu = [](double x, double y, double z) {
    return x * x * x - 2.0 * y * y * z + x * y * z + 0.5;
  };
  const Field3 fv = [](double x, double y, double z) { return y * y * y * x - z * z * z + x * x; };
  const Field3 fw = [](double x, double y, double z) { return z * z * z * x * x - y * z + 1.0; };
  const std::string cfg =
      "gvar_rkv 40\ngvar_dt 0.002\ngvar_usrvar ue 'x^3-2*y^2*z+x*y*z+0.5'\n"
      "gvar_usrvar ve 'y^3*x-z^3+x^2'\ngvar_usrvar we 'z^3*x^2-y*z+1'\n"
      "btag 1 vel 1 ue ve we\nbtag 2 vel 1 ue ve we\nbtag 3 vel 1 ue ve we\n"
      "btag 4 vel 1 ue ve we\nbtag 5 vel 1 ue ve we\nbtag 6 vel 1 ue ve we\n"
      "gvar_init_field ue ve we 0.0\n";
  FlowRun a("kovasznay"), b("kovasznay");
  std::ofstream(a.dir() / "box.msh") << dorun::testing::box_mesh(1.0, 1.0, 1.0, 2, 2, 2);
  std::ofstream(a.dir() / "dorun.cfg") << "mesh_file box.msh\ngvar_n 4\n" << cfg;
  const std::string out_a = a.run("init\nsave -o -m -f a.dat\n");
  ASSERT_EQ(a.status(), 0) << out_a;
  std::ofstream(b.dir() / "box.msh") << dorun::testing::box_mesh(1.0, 1.0, 1.0, 3, 3, 3, 0.25);
  std::ofstream(b.dir() / "dorun.cfg") << "mesh_file box.msh\ngvar_n 5\n"
                                       << "gvar_rkv 40\ngvar_dt 0.002\n"
                                          "gvar_init_field 0.0 0.0 0.0 0.0\n";
  std::ofstream(b.dir() / "a.dat", std::ios::binary) << a.file("a.dat");
  const std::string out_b = b.run("init\nload -o -m -f a.dat\nsave -m -f b.dat\n");
  ASSERT_EQ(b.status(), 0) << out_b;
  EXPECT_NE(out_b.find("       Reinterpolating 3D data onto new physical mesh..."),
            std::string::npos)
      << out_b;
  EXPECT_EQ(out_b.find("lie in no element"), std::string::npos) << out_b;
  const Records r = read_restart(b.file("b.dat"));
  ASSERT_TRUE(r.count({7, 3}) && r.count({2, 1})) << out_b;
  const std::vector<double>& x = r.at({5, 3});
  const std::vector<double>& y = r.at({6, 3});
  const std::vector<double>& z = r.at({7, 3});
  ASSERT_EQ(x.size(), std::size_t(27 * 125));
  double e = 0.0;
  for (int time = 1; time <= 3; ++time)
    for (std::size_t k = 0; k < x.size(); ++k) {
      e = std::max(e, std::fabs(r.at({0, time})[k] - fu(x[k], y[k], z[k])));
      e = std::max(e, std::fabs(r.at({1, time})[k] - fv(x[k], y[k], z[k])));
      e = std::max(e, std::fabs(r.at({2, time})[k] - fw(x[k], y[k], z[k])));
    }
  EXPECT_LT(e, 1e-12);
}

// A mesh reaching beyond the saved one: of the nodes outside, those on the walls, where
// the polynomial is prescribed, take its value there; those inside the flow take 0. The
// warning counts them and names their boundaries and elements.
TEST(CarriedField, NodesOutsideTheSavedMeshTakeTheirBoundaryValuesOrZero) {
  const Loaded l =
      carry(kPolyCfg, rect_mesh(1.5, 2.0, 2, 2), 7, rect_mesh(2.0, 2.0, 4, 2), 7, true);
  ASSERT_EQ(l.status, 0) << l.out_b;
  const std::vector<double>& x = l.rec.at({5, 3});
  const std::vector<double>& y = l.rec.at({6, 3});
  int inside = 0, on_walls = 0;
  for (int time = 1; time <= 3; ++time) {
    const std::vector<double>& u = l.rec.at({0, time});
    const std::vector<double>& v = l.rec.at({1, time});
    for (std::size_t k = 0; k < x.size(); ++k) {
      if (x[k] <= 1.5 + 1e-9) {
        EXPECT_NEAR(u[k], kPolyU(x[k], y[k]), 1e-10) << x[k] << " " << y[k];
        continue;
      }
      const bool wall = x[k] > 2.0 - 1e-9 || y[k] < 1e-9 || y[k] > 2.0 - 1e-9;
      if (time == 3) ++(wall ? on_walls : inside);
      EXPECT_EQ(u[k], wall ? kPolyU(x[k], y[k]) : 0.0) << x[k] << " " << y[k];
      EXPECT_EQ(v[k], wall ? kPolyV(x[k], y[k]) : 0.0) << x[k] << " " << y[k];
    }
  }
  ASSERT_GT(inside, 0);
  ASSERT_GT(on_walls, 0);
  EXPECT_NE(l.out_b.find("       Warning: " + std::to_string(inside + on_walls) + " of the " +
                         std::to_string(x.size()) +
                         " element nodes of the current mesh lie in no element of the stored "
                         "mesh:\n"),
            std::string::npos)
      << l.out_b;
  // Elements 4 and 8 of the 4 x 2 mesh lie in 1.5 < x < 2, along boundary 2; element 4
  // touches boundary 1 and element 8 boundary 3.
  for (const char* line :
       {"         5 on boundary 1, in element 4: u and v take their boundary values there, p the "
        "value 0.\n",
        "         1 on boundaries 1 and 2, in element 4: u and v take their boundary values "
        "there, p the value 0.\n",
        "         12 on boundary 2, in elements 4, 8: u and v take their boundary values there, p "
        "the value 0.\n",
        "         60 inside the flow, in elements 4, 8: they take the value 0.\n"})
    EXPECT_NE(l.out_b.find(line), std::string::npos) << line << "\n" << l.out_b;
}

// Circular Couette flow in the annulus 1 < r < 2 of the curved 16-element mesh, the outer
// cylinder turning at unit angular speed and the inner one at rest: u_theta =
// 4/3 (r - 1/r). Saved at order 4 with its node coordinates and loaded after init at order
// 8, the nodes of both curved walls that bulge out of the order-4 walls lie in no stored
// element: the warning names their boundaries and elements, and they take the walls'
// prescribed velocities (they took 0, and a wall at rest in the turning outer cylinder
// stayed in the flow, since a fixed wall value is imposed at init only). The flow then
// steps on as the exact flow, to the order-4 interpolation error it was loaded with.
class CurvedWalls : public testing::TestWithParam<bool> {};

TEST_P(CurvedWalls, NodesOutsideTheStoredOrdersWallsTakeTheWallVelocity) {
  const bool field_file = GetParam();
  const std::string cfg =
      "gvar_rkv 10\ngvar_dt 0.01\ngvar_curve 1\ngvar_curve 2\nbtag 1 vel 1 '-y' 'x'\n"
      "btag 2 vel 1 0.0 0.0\ngvar_usrvar q '4/3*(1-1/(x^2+y^2))'\n"
      "gvar_init_field '-q*y' 'q*x' 0.0 0.0\n";
  auto exact = [](double x, double y) {
    const double q = 4.0 / 3.0 * (1.0 - 1.0 / (x * x + y * y));
    return std::pair<double, double>{-q * y, q * x};
  };
  FlowRun a("couette_annulus"), b("couette_annulus");
  std::ofstream(a.dir() / "dorun.cfg") << "mesh_file annulus.msh\ngvar_n 4\n" << cfg;
  const std::string out_a =
      a.run(field_file ? "init\nsave -o -m -f a.dat\n" : "init\nsave -m -f a.dat\n");
  ASSERT_EQ(a.status(), 0) << out_a;
  std::ofstream(b.dir() / "dorun.cfg") << "mesh_file annulus.msh\ngvar_n 8\n" << cfg;
  std::ofstream(b.dir() / "a.dat", std::ios::binary) << a.file("a.dat");
  const std::string out = b.run(std::string("init\nload ") + (field_file ? "-o " : "") +
                                "-m -f a.dat\nsave -m -f b.dat\nstep 20\nsave -m -f c.dat\n");
  ASSERT_EQ(b.status(), 0) << out;
  for (const char* line :
       {"       Warning: 48 of the 1024 element nodes of the current mesh lie in no element of "
        "the stored mesh:\n",
        "         16 on boundary 1, in elements 1-8: u and v take their boundary values there, p "
        "the value 0.\n",
        "         32 on boundary 2, in elements 9-16: u and v take their boundary values there, p "
        "the value 0.\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  for (const char* name : {"b.dat", "c.dat"}) {
    const Records r = read_restart(b.file(name));
    ASSERT_TRUE(r.count({5, 3}) && r.count({0, 1})) << out;
    const std::vector<double>& x = r.at({5, 3});
    const std::vector<double>& y = r.at({6, 3});
    // Largest deviations from the exact flow at the wall nodes and elsewhere: the stored
    // order's interpolation error (the located wall nodes keep theirs).
    double wall = 0.0, flow = 0.0;
    for (int time = 1; time <= 3; ++time)
      for (std::size_t k = 0; k < x.size(); ++k) {
        const double rad = std::hypot(x[k], y[k]);
        const auto [ue, ve] = exact(x[k], y[k]);
        const double e =
            std::max(std::fabs(r.at({0, time})[k] - ue), std::fabs(r.at({1, time})[k] - ve));
        double& worst = std::fabs(rad - 2.0) < 1e-9 || std::fabs(rad - 1.0) < 1e-9 ? wall : flow;
        worst = std::max(worst, e);
      }
    EXPECT_LT(wall, 1e-3) << name;
    EXPECT_LT(flow, 5e-3) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Loads, CurvedWalls, testing::Values(false, true),
                         [](const auto& i) { return i.param ? "field_file" : "restart_file"; });

// Kovasznay flow saved at order 7 and resumed at order 9 (loaded before init): the run
// steps on from the carried field towards the steady flow of order 9, the one a run
// started there from the exact field reaches: the two approach each other far below the
// order-7 error they started apart by.
TEST(CarriedField, KovasznayResumedAtAHigherOrderSettlesWhereAFreshRunDoes) {
  const std::string mesh = rect_mesh(1.5, 2.0, 2, 2);
  auto start = [&](FlowRun& r, int n) {
    std::ofstream(r.dir() / "box.msh") << mesh;
    std::ofstream(r.dir() / "dorun.cfg") << "mesh_file box.msh\ngvar_n " << n << "\n" << kKovCfg;
  };
  FlowRun a("kovasznay"), b("kovasznay"), fresh("kovasznay");
  start(a, 7);
  start(b, 9);
  start(fresh, 9);
  a.run("init\nsave -f a.dat\n");
  std::ofstream(b.dir() / "a.dat", std::ios::binary) << a.file("a.dat");
  const std::string steps = "step 600\nsave -m -f b.dat\n";
  const std::string out = b.run("load -f a.dat\ninit\nsave -m -f b0.dat\n" + steps);
  ASSERT_EQ(b.status(), 0) << out;
  EXPECT_NE(out.find("     Using loaded global velocity vectors..."), std::string::npos) << out;
  fresh.run("init\nsave -m -f b0.dat\n" + steps);
  auto diff = [](const Records& p, const Records& q) {
    double d = 0.0;
    for (int var : {0, 1})
      for (std::size_t k = 0; k < p.at({var, 3}).size(); ++k)
        d = std::max(d, std::fabs(p.at({var, 3})[k] - q.at({var, 3})[k]));
    return d;
  };
  const double d0 = diff(read_restart(b.file("b0.dat")), read_restart(fresh.file("b0.dat")));
  const double d = diff(read_restart(b.file("b.dat")), read_restart(fresh.file("b.dat")));
  EXPECT_GT(d0, 1e-3);  // the order-7 interpolation error of the carried field
  EXPECT_LT(d, d0 / 10.0);
}

}  // namespace
