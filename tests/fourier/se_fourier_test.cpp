// SPDX-License-Identifier: GPL-2.0-or-later
// SE/Fourier set-up, transforms, starting modes, noise and the nonlinear term, driven
// through the commands on small box meshes.
#include "fourier/se_fourier.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "config/get_cfg_info.hpp"
#include "fourier/sef_mode_gradients.hpp"
#include "fourier/sef_step_internal.hpp"
#include "run/views.hpp"
#include "session_fixture.hpp"

namespace dorun {
namespace {

using std::numbers::pi;

class SeFourierTest : public SessionTest {
 protected:
  // A box [0, lx] x [0, ly] of nx x ny elements (boundaries 1 bottom, 2 right, 3 top,
  // 4 left) and the configuration lines after the mesh line.
  void start(int nx, int ny, double lx, double ly, const std::string& cfg) {
    std::ostringstream cmd;
    cmd.precision(17);
    cmd << "'" DORUN_SOURCE_DIR "/scripts/make_box_mesh' " << nx << " " << ny << " --size " << lx
        << " " << ly << " --grade 0 > box.msh";
    ASSERT_EQ(std::system(cmd.str().c_str()), 0);
    write("dorun.cfg", "mesh_file box.msh\n" + cfg);
    std::istringstream console;
    run_.input.set_output(log_);
    testing::internal::CaptureStdout();
    get_cfg_info(run_.state, run_.mesh, run_.cfg, run_.functions, run_.usrvars, run_.input,
                 run_.flow, console);
    testing::internal::GetCapturedStdout();
  }
  std::complex<double> mode(const ModeArray& a, int k, int n) const { return a.col(k)[n]; }
  double x(int g) const { return run_.mesh.geom.global_x[g]; }
  double y(int g) const { return run_.mesh.geom.global_y[g]; }
  const IndxMaps& ix() const { return run_.mesh.var_bmaps.indx; }
  std::ostringstream log_;
};

TEST(PlaneTransformTest, CoefficientsOfCosineAndSineAndRoundTrip) {
  const int n = 3, l = 6;
  PlaneTransform t;
  ASSERT_TRUE(t.make(n, l));
  std::vector<double> f(std::size_t(n) * l), back(f.size());
  std::vector<Complex> c(std::size_t(n) * t.slots());
  for (int p = 0; p < l; ++p) {
    const double z = 2 * pi * p / l;
    f[p * n + 0] = 2.5;          // constant
    f[p * n + 1] = std::cos(z);  // mode 1: 0.5
    f[p * n + 2] = std::sin(z);  // mode 1: -0.5 i
  }
  t.forward(f.data(), c.data());
  for (int s = 0; s < t.slots(); ++s) {
    EXPECT_NEAR(std::abs(c[s * n + 0] - Complex(s == 0 ? 2.5 : 0.0, 0.0)), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(c[s * n + 1] - Complex(s == 1 ? 0.5 : 0.0, 0.0)), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(c[s * n + 2] - Complex(0.0, s == 1 ? -0.5 : 0.0)), 0.0, 1e-15);
  }
  t.backward(c.data(), back.data());
  for (std::size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(back[i], f[i], 1e-14);
}

TEST(PlaneTransformTest, RowsAreIndependentAcrossBlocks) {
  // More rows than one planned block: a single non-zero row stays alone.
  const int n = PlaneTransform::kChunk + 37, l = 7;
  PlaneTransform t;
  ASSERT_TRUE(t.make(n, l));
  std::vector<double> f(std::size_t(n) * l, 0.0);
  const int row = PlaneTransform::kChunk + 5;
  for (int p = 0; p < l; ++p) f[std::size_t(p) * n + row] = 1.0 + p;
  std::vector<Complex> c(std::size_t(n) * t.slots());
  t.forward(f.data(), c.data());
  for (int s = 0; s < t.slots(); ++s)
    for (int j = 0; j < n; ++j)
      if (j != row) {
        EXPECT_EQ(c[std::size_t(s) * n + j], Complex(0.0, 0.0));
      }
  EXPECT_NEAR(c[row].real(), 4.0, 1e-14);  // the mean of 1 .. 7
}

struct PlaneCase {
  const char* name;
  const char* options;
  int nf, nplanes_adv;
  double span;
};

class FourierSettingsTest : public SeFourierTest,
                            public ::testing::WithParamInterface<PlaneCase> {};

TEST_P(FourierSettingsTest, PlanesModesAndSpan) {
  const PlaneCase& c = GetParam();
  start(2, 2, 1.0, 1.0,
        "gvar_n 4\nbtag 1 vel 1 0.0 0.0\nbtag 2 vel 1 0.0 0.0\n"
        "btag 3 vel 1 0.0 0.0\nbtag 4 vel 1 0.0 0.0\n");
  const std::string out = session(std::string("fourier ") + c.options + "\n");
  EXPECT_TRUE(run_.state.isfourier3d) << out;
  EXPECT_EQ(run_.state.nfourier_planes, c.nf);
  EXPECT_EQ(run_.sef.nplanes_adv, c.nplanes_adv);
  EXPECT_DOUBLE_EQ(run_.sef.span, c.span);
  const int nm = c.nf / 2 + 1;
  EXPECT_EQ(run_.sef.u.g[3].m, nm);
  EXPECT_EQ(run_.sef.pf.n, run_.mesh.nglobal_p);
  ASSERT_EQ(run_.sef.z_coords.size(), std::size_t(c.nplanes_adv) + 1);
  EXPECT_DOUBLE_EQ(run_.sef.z_coords[0], -c.span / c.nplanes_adv);
  EXPECT_DOUBLE_EQ(run_.sef.z_coords[1], 0.0);
  EXPECT_NE(out.find("Fourier modes used for pressure & diffusion (use this for number of parallel "
                     "thread calculations) = " +
                     std::to_string(nm) + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Allocating space for flow field vectors...done!"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Options, FourierSettingsTest,
                         ::testing::Values(PlaneCase{"default_n4", "-n 4", 4, 6, 2 * pi},
                                           PlaneCase{"n8", "-n 8", 8, 10, 2 * pi},
                                           // Two-thirds rule: 3 (NF / 2) + 1 planes, so no product
                                           // of two stored modes folds back onto a stored mode.
                                           PlaneCase{"n8_two_thirds", "-n 8 -a", 8, 13, 2 * pi},
                                           PlaneCase{"n2_two_thirds", "-n 2 -a", 2, 4, 2 * pi},
                                           PlaneCase{"odd_n5", "-n 5", 5, 7, 2 * pi},
                                           PlaneCase{"k3_span2", "-k 3 -s 2", 4, 6, 2.0},
                                           PlaneCase{"wavenumber2", "-k 2 -m 2", 2, 4, pi},
                                           PlaneCase{"illegal_n", "-n 1", 4, 6, 2 * pi},
                                           PlaneCase{"illegal_span", "-n 4 -s 0", 4, 6, 2 * pi}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeFourierTest, RefusalsChangeNothing) {
  start(2, 2, 1.0, 1.0,
        "gvar_n 4\nbtag 1 vel 1 0.0 0.0\nbtag 2 vel 1 0.0 0.0\n"
        "btag 3 vel 1 0.0 0.0\nbtag 4 vel 1 0.0 0.0\n");
  std::string out = session("fourier -a\nrand\ninit\nrand\n");
  EXPECT_NE(out.find("     Error: Insufficient parameters input for FOURIER routine. See HELP "
                     "FOURIER.\n"),
            std::string::npos);
  EXPECT_FALSE(run_.state.isfourier3d);
  // Before init and, after a planar init, without the SE/Fourier set-up.
  const std::string refusal =
      "     Error: RAND can only called after INIT and when FOURIER is active. See HELP RAND.\n";
  EXPECT_NE(out.find(refusal), std::string::npos);
  EXPECT_NE(out.find(refusal, out.find(refusal) + 1), std::string::npos) << out;
  // `fourier` clears the initialised state: stepping waits for the next init.
  out = session("fourier -n 4\nstep\n");
  EXPECT_FALSE(run_.state.initialised);
  EXPECT_NE(out.find("cannot be executed until solution initialized"), std::string::npos);
}

TEST_F(SeFourierTest, TwoDimensionalFieldsBecomeTheMeanMode) {
  start(2, 2, 1.0, 1.0,
        "gvar_n 5\ngvar_dt 0.01\nbtag 1 vel 1 'x' 'y'\nbtag 2 vel 1 'x' 'y'\n"
        "btag 3 vel 1 'x' 'y'\nbtag 4 vel 1 'x' 'y'\ngvar_init_field 'x' 'y' 0.0 '1-x*y'\n");
  session("init\n");
  const std::vector<double> u3 = *run_.flow.u.g[3], p = *run_.flow.p_g;
  session("fourier -n 4\n");
  // Carried over; the flow that init made stays readable as it is until the next init.
  EXPECT_EQ(*run_.flow.u.g[3], u3);
  for (std::size_t n = 0; n < u3.size(); ++n) {
    EXPECT_EQ(mode(run_.sef.u.g[3], 0, int(n)), Complex(u3[n], 0.0));
    EXPECT_EQ(mode(run_.sef.u.g[3], 1, int(n)), Complex(0.0, 0.0));
  }
  for (std::size_t n = 0; n < p.size(); ++n)
    EXPECT_EQ(mode(run_.sef.pf, 0, int(n)), Complex(p[n], 0.0));
  // A second `fourier` with more modes keeps the levels and widens them.
  session("fourier -n 8\n");
  EXPECT_EQ(run_.sef.u.g[3].m, 5);
  EXPECT_EQ(mode(run_.sef.u.g[3], 0, 3), Complex(u3[3], 0.0));
  EXPECT_EQ(mode(run_.sef.u.g[3], 4, 3), Complex(0.0, 0.0));
}

TEST_F(SeFourierTest, InitSamplesFunctionsOnThePlanes) {
  // u = cos z, v = sin z + x, w = t + y; walls u = cos z (static), w = t (time-dependent).
  start(2, 2, 1.0, 1.0,
        "gvar_n 5\ngvar_dt 0.1\n"
        "btag 1 vel 1 'cos(z)' 'sin(z)+x' 't+y'\nbtag 2 vel 1 'cos(z)' 'sin(z)+x' 't+y'\n"
        "btag 3 vel 1 'cos(z)' 'sin(z)+x' 't+y'\nbtag 4 vel 1 'cos(z)' 'sin(z)+x' 't+y'\n"
        "gvar_init_field 'cos(z)' 'sin(z)+x' 't+y' '2*cos(2*z)'\n");
  const std::string out = session("fourier -n 4\ninit\n");
  ASSERT_TRUE(run_.state.initialised) << out;
  EXPECT_NE(out.find("     3D Fourier expansion: initializing 3D flow vectors...done!"),
            std::string::npos);
  const SeFourier& s = run_.sef;
  const double dt = 0.1;
  for (int g = 0; g < run_.mesh.nglobal_x; ++g) {
    const int iu = ix().indx_x_to_u[g], iv = ix().indx_x_to_v[g], iw = ix().indx_x_to_w[g];
    for (int lev = 1; lev <= 3; ++lev) {
      const double t = -(3 - lev) * dt;
      EXPECT_NEAR(std::abs(mode(s.u.g[lev], 1, iu) - Complex(0.5, 0.0)), 0.0, 1e-14);
      EXPECT_NEAR(std::abs(mode(s.u.g[lev], 0, iu)), 0.0, 1e-14);
      EXPECT_NEAR(std::abs(mode(s.v.g[lev], 1, iv) - Complex(0.0, -0.5)), 0.0, 1e-14);
      EXPECT_NEAR(mode(s.v.g[lev], 0, iv).real(), x(g), 1e-14);
      EXPECT_NEAR(mode(s.w.g[lev], 0, iw).real(), t + y(g), 1e-14);
      EXPECT_NEAR(std::abs(mode(s.w.g[lev], 2, iw)), 0.0, 1e-14);
    }
    EXPECT_EQ(mode(s.u.g[0], 1, iu), Complex(0.0, 0.0));
    EXPECT_NEAR(std::abs(mode(s.pf, 2, ix().indx_x_to_p[g]) - Complex(1.0, 0.0)), 0.0, 1e-14);
  }
}

TEST_F(SeFourierTest, RandAddsBoundedNoiseAwayFromDirichletUnknowns) {
  start(2, 2, 1.0, 1.0,
        "gvar_n 5\nbtag 1 vel 1 0.0 0.0\nbtag 2 vel 1 0.0 0.0\n"
        "btag 3 vel 1 0.0 0.0\nbtag 4 vel 1 0.0 0.0\n");
  session("fourier -n 4\ninit\n");
  const std::vector<Complex> g2 = run_.sef.u.g[2].a;
  std::string out = session("rand\n");
  EXPECT_NE(out.find("     3D Fourier expansion: added random noise to all Fourier modes of "
                     "velocity field with magnitude = 0.0001\n"),
            std::string::npos)
      << out;
  const VarNumbering& nu = run_.mesh.var_bmaps.u;
  const ModeArray& u3 = run_.sef.u.g[3];
  double max0 = 0.0, max1 = 0.0;
  for (int n = 0; n < u3.n; ++n) {
    const bool dirichlet = n >= nu.nhomog && n < nu.nbndry;
    if (dirichlet) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(mode(u3, k, n), Complex(0.0, 0.0));
      continue;
    }
    EXPECT_EQ(mode(u3, 0, n).imag(), 0.0);         // the mean mode keeps a real value
    EXPECT_EQ(mode(u3, 2, n), Complex(0.0, 0.0));  // the last mode gets a zero level
    max0 = std::max(max0, std::abs(mode(u3, 0, n).real()));
    max1 = std::max({max1, std::abs(mode(u3, 1, n).real()), std::abs(mode(u3, 1, n).imag())});
  }
  EXPECT_GT(max0, 0.5e-4);
  EXPECT_LE(max0, 1e-4);
  EXPECT_GT(max1, 0.25e-4);
  EXPECT_LE(max1, 0.5e-4);
  EXPECT_EQ(run_.sef.u.g[2].a, g2);  // older levels untouched
  out = session("rand -k 2 -l -0.5\nrand -k 7\n");
  EXPECT_NE(out.find("added random noise to Fourier mode 2 velocity field with magnitude = 0.5\n"),
            std::string::npos)
      << out;
  // A mode beyond the last one held takes no noise: refused, nothing added.
  EXPECT_NE(out.find("     Error! There is no Fourier mode 7: this run holds the modes 0 to 2"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("added random noise to Fourier mode 7"), std::string::npos) << out;
  double max2 = 0.0;
  for (int n = 0; n < nu.nhomog; ++n) max2 = std::max(max2, std::abs(mode(u3, 2, n).imag()));
  EXPECT_GT(max2, 0.25);
  EXPECT_LE(max2, 0.5);
}

// Product of two modes at the highest stored wavenumber K: w du/dz with u = w = cos(K z)
// is -K/2 sin(2 K z), all beyond the stored modes. On 3 K + 1 planes nothing of it comes
// back; a lower product, of the first mode, is returned exactly.
struct AliasCase {
  const char* name;
  const char* fourier;
  int kz;          // wavenumber of u and w
  int mode;        // mode checked
  Complex expect;  // its value of -(w du/dz)
};

class DealiasingTest : public SeFourierTest, public ::testing::WithParamInterface<AliasCase> {};

TEST_P(DealiasingTest, NonlinearTermOfProductsOfModes) {
  const AliasCase& c = GetParam();
  const std::string f = "'cos(" + std::to_string(c.kz) + "*z)'";
  start(2, 2, 1.0, 1.0,
        "gvar_n 4\nbtag 1 vel 1 " + f + " 0.0 " + f + "\nbtag 2 vel 1 " + f + " 0.0 " + f +
            "\nbtag 3 vel 1 " + f + " 0.0 " + f + "\nbtag 4 vel 1 " + f + " 0.0 " + f +
            "\ngvar_init_field " + f + " 0.0 " + f + " 0.0\n");
  session(std::string(c.fourier) + "\ninit\n");
  ASSERT_TRUE(run_.state.initialised);
  const int nm = run_.state.nfourier_planes / 2 + 1;
  ModeArray fu, fv, fw;
  fu.create(run_.mesh.nglobal_u, nm);
  fv.create(run_.mesh.nglobal_v, nm);
  fw.create(run_.mesh.nglobal_w, nm);
  SeFourier& s = run_.sef;
  advection_rhs_se_fourier(run_.state, run_.state.timers, mesh_ops_of(run_), run_.sef, s.u.g[3],
                           s.v.g[3], s.w.g[3], fu, fv, fw);
  for (int k = 0; k < nm; ++k)
    for (int n = 0; n < fu.n; ++n) {
      const Complex want = k == c.mode ? c.expect : Complex(0.0, 0.0);
      ASSERT_NEAR(std::abs(fu.col(k)[n] - want), 0.0, 1e-12) << "mode " << k << " unknown " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DealiasingTest,
    ::testing::Values(
        // -(w du/dz) = cos z sin z = sin(2 z) / 2: mode 2 holds -i/4.
        AliasCase{"first_mode_product", "fourier -n 8 -a", 1, 2, Complex(0.0, -0.25)},
        // K = 4: 4 cos 4z sin 4z = 2 sin 8z lies beyond mode 4 and must not come back.
        AliasCase{"highest_modes_two_thirds", "fourier -n 8 -a", 4, 4, Complex(0.0, 0.0)},
        AliasCase{"highest_modes_two_thirds_n4", "fourier -n 4 -a", 2, 2, Complex(0.0, 0.0)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorun

// The first entry naming each unknown is marked, and only it; a numbering that leaves an
// unknown unnamed (or names one out of range) marks nothing, so that sums built on the
// marks are never left holding an entry no element wrote.
TEST(SefFirstEntries, MarksTheFirstEntryOfEachUnknownOrNothing) {
  std::vector<unsigned char> first;
  const std::vector<int> all = {2, 0, 2, 1, 0, 3, 1};
  EXPECT_TRUE(dorun::sef_first_entries(all, 4, first));
  EXPECT_EQ(first, (std::vector<unsigned char>{1, 1, 0, 1, 0, 1, 0}));
  const std::vector<int> gap = {2, 0, 2, 0, 3};  // unknown 1 unnamed
  EXPECT_FALSE(dorun::sef_first_entries(gap, 4, first));
  EXPECT_EQ(first, std::vector<unsigned char>(gap.size(), 0));
  const std::vector<int> out_of_range = {0, 1, 2, 4};
  EXPECT_FALSE(dorun::sef_first_entries(out_of_range, 3, first));
  EXPECT_EQ(first, std::vector<unsigned char>(out_of_range.size(), 0));
}
