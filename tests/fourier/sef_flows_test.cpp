// SPDX-License-Identifier: GPL-2.0-or-later
// SE/Fourier time stepping on flows with known answers: the viscous decay of one spanwise
// mode, a Taylor-Green vortex in the x-z plane (periodic in x on the mesh, Fourier in z),
// and Kovasznay flow run as SE/Fourier with no spanwise variation against the planar run.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "config/get_cfg_info.hpp"
#include "fourier/se_fourier.hpp"
#include "fourier/sef_step_internal.hpp"
#include "run/sef_driver.hpp"
#include "run/views.hpp"
#include "session_fixture.hpp"

namespace dorun {
namespace {

using std::numbers::pi;
using Cx = std::complex<double>;

// Two threads: enough to run the parallel loops, few enough that waiting threads do not
// crowd a shared machine (in-process runs keep the runtime's own spin before sleeping).
class SefFlowTest : public ThreadedSessionTest<2> {
 protected:
  void box(int nx, int ny, double lx, double ly) {
    std::ostringstream cmd;
    cmd.precision(17);
    cmd << "'" DORUN_SOURCE_DIR "/scripts/make_box_mesh' " << nx << " " << ny << " --size " << lx
        << " " << ly << " --grade 0 > box.msh";
    ASSERT_EQ(std::system(cmd.str().c_str()), 0);
  }
  void configure(const std::string& cfg) {
    write("dorun.cfg", cfg);
    load_config();
  }
  // Reads dorun.cfg (and its mesh) into run_, or into another run.
  void load_config() { load_config_into(run_, log_); }
  static void load_config_into(dorun::Run& r, std::ostream& log) {
    std::istringstream console;
    r.input.set_output(log);
    testing::internal::CaptureStdout();
    get_cfg_info(r.state, r.mesh, r.cfg, r.functions, r.usrvars, r.input, r.flow, console);
    testing::internal::GetCapturedStdout();
  }
  // Largest |computed - exact| over the unknowns of one mode of a level, exact(g) taken at
  // the geometry node g of each unknown.
  template <class F>
  double max_error(const ModeArray& a, int k, const std::vector<int>& x_to, F exact) const {
    double e = 0.0;
    for (int g = 0; g < run_.mesh.nglobal_x; ++g)
      e = std::max(e, std::abs(a.col(k)[x_to[g]] -
                               exact(run_.mesh.geom.global_x[g], run_.mesh.geom.global_y[g])));
    return e;
  }
  const IndxMaps& ix() const { return run_.mesh.var_bmaps.indx; }
  // The commands run on a fresh run from dorun.cfg on each thread count: every mode of the
  // newest u, v, w (and scalar) level and of the pressure has the same bits on all of them.
  // `check` looks at each run first.
  void expect_same_bits_on(
      std::initializer_list<int> counts, const std::string& commands,
      const std::function<void(const dorun::Run&, const std::string&)>& check = {}) {
    const int saved = omp_get_max_threads();
    std::vector<std::vector<Cx>> runs;
    for (int threads : counts) {
      omp_set_num_threads(threads);
      dorun::Run r;
      load_config_into(r, log_);
      const std::string out = session_on(r, commands);
      if (check) check(r, out);
      std::vector<Cx> all;
      for (const ModeArray* a :
           {&r.sef.u.g[3], &r.sef.v.g[3], &r.sef.w.g[3], &r.sef.s.g[3], &r.sef.pf})
        all.insert(all.end(), a->a.begin(), a->a.end());
      ASSERT_GT(r.state.t, 0.0) << out;
      // The higher modes carry flow (a run whose modes stay zero would prove nothing).
      double higher = 0.0;
      for (int k = 1; k < r.sef.u.g[3].m; ++k)
        for (int n = 0; n < r.sef.u.g[3].n; ++n)
          higher = std::max(higher, std::abs(r.sef.u.g[3].col(k)[n]));
      ASSERT_GT(higher, 1e-3) << out;
      runs.push_back(all);
    }
    omp_set_num_threads(saved);
    for (std::size_t t = 1; t < runs.size(); ++t) {
      ASSERT_EQ(runs[0].size(), runs[t].size());
      for (std::size_t i = 0; i < runs[0].size(); ++i)
        ASSERT_EQ(runs[0][i], runs[t][i]) << t << " " << i;
    }
  }
  std::ostringstream log_;
};

// v = sin x cos(beta z) exp(-nu (1 + beta^2) t), u = w = 0: the nonlinear term vanishes
// and the mode decays at the rate of its total wavenumber. beta = 2 (span pi).
struct DecayCase {
  const char* name;
  int order;
  double tol;
};

class StokesDecay : public SefFlowTest, public ::testing::WithParamInterface<DecayCase> {};

TEST_P(StokesDecay, SingleModeDecaysAtItsTotalWavenumber) {
  const DecayCase& c = GetParam();
  box(4, 1, 2 * pi, 1.0);
  std::ostringstream cfg;
  cfg << "mesh_file box.msh\ngvar_n " << c.order << "\ngvar_rkv 10\ngvar_dt 0.005\n"
      << "gvar_usrvar ee 'exp(-0.5*t)'\n";
  for (int b = 1; b <= 4; ++b) cfg << "btag " << b << " vel 1 0.0 'sin(x)*cos(2*z)*ee' 0.0\n";
  cfg << "gvar_init_field 0.0 'sin(x)*cos(2*z)*ee' 0.0 0.0\n";
  configure(cfg.str());
  const std::string out = session("fourier -k 2 -m 2\ninit\nstep 100\n");
  ASSERT_NEAR(run_.state.t, 0.5, 1e-12) << out;
  const double e = std::exp(-0.5 * 0.5);
  const ModeArray& v = run_.sef.v.g[3];
  const auto zero = [](double, double) { return Cx(0.0, 0.0); };
  const double e1 = max_error(v, 1, ix().indx_x_to_v,
                              [&](double x, double) { return Cx(0.5 * std::sin(x) * e, 0.0); });
  const double e0 = max_error(v, 0, ix().indx_x_to_v, zero);
  const double eu = max_error(run_.sef.u.g[3], 1, ix().indx_x_to_u, zero);
  EXPECT_LT(e1, c.tol);
  EXPECT_LT(e0, c.tol);
  EXPECT_LT(eu, c.tol);
}

INSTANTIATE_TEST_SUITE_P(Orders, StokesDecay,
                         // Spectral in the element order: 4e-6 at 5 nodes, 3e-9 at 9.
                         ::testing::Values(DecayCase{"n5", 5, 1e-5}, DecayCase{"n9", 9, 1e-8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Taylor-Green vortex in the x-z plane: u = sin x cos z F, w = -cos x sin z F, v = 0,
// p = (cos 2x + cos 2z) F^2 / 4, F = exp(-2 t / rkv); periodic in x, walls at y = 0, 1
// carrying the exact values. Mode 1 holds u = sin x F / 2 and w = i cos x F / 2; the
// nonlinear term feeds modes 0 and 2, which the pressure gradient cancels.
class TaylorGreenXZ : public SefFlowTest {
 protected:
  void SetUp() override {
    SefFlowTest::SetUp();
    box(4, 1, 2 * pi, 1.0);
    configure(
        "mesh_file box.msh\ngvar_n 9\ngvar_rkv 10\ngvar_dt 0.005\ngvar_usrvar ff 'exp(-0.2*t)'\n"
        "btag 1 vel 1 'sin(x)*cos(z)*ff' 0.0 '-cos(x)*sin(z)*ff'\n"
        "btag 3 vel 1 'sin(x)*cos(z)*ff' 0.0 '-cos(x)*sin(z)*ff'\n"
        "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n"
        "gvar_init_field 'sin(x)*cos(z)*ff' 0.0 '-cos(x)*sin(z)*ff' "
        "'(cos(2*x)+cos(2*z))*ff*ff/4'\n");
  }
  // A scalar of spanwise modes 0, 1 and 2 with walls of value 0, added to dorun.cfg.
  void add_scalar() {
    std::ifstream in("dorun.cfg");
    std::string cfg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cfg +=
        "gvar_scalar_diff 0.05\nbtag 1 s 1 0.0\nbtag 3 s 1 0.0\nbtag 2 s 4\nbtag 4 s 4\n"
        "gvar_init_scalar_field 'sin(3.141592653589793*y)*(1+cos(z)+0.5*sin(2*z))'\n";
    write("dorun.cfg", cfg);
  }
  // A run keeping planes planes steps once and loads a file saved with 4 planes (modes
  // 0..2): those of its modes take the saved u and w of every level and, from a field file
  // (which clears the levels first), every mode beyond them is zero.
  void expect_resumes(const std::string& load);
  void expect_modes_loaded(int planes, const std::string& load, const SeFourier& saved,
                           bool rest_cleared) {
    dorun::Run other;
    load_config_into(other, log_);
    const std::string out = session_on(
        other, "fourier -n " + std::to_string(planes) + "\ninit\nstep 1\n" + load + "\n");
    const SeFourier& s = other.sef;
    ASSERT_EQ(other.state.t, run_.state.t) << out;
    for (int k = 0; k < (rest_cleared ? s.u.g[3].m : std::min(s.u.g[3].m, 3)); ++k)
      for (int lev = 1; lev <= 3; ++lev)
        for (const auto& [mine, theirs] : {std::pair{&s.u, &saved.u}, {&s.w, &saved.w}})
          for (int n = 0; n < s.u.g[3].n; ++n) {
            const Cx want = k < 3 ? theirs->g[lev].col(k)[n] : Cx(0.0, 0.0);
            ASSERT_EQ(mine->g[lev].col(k)[n], want) << planes << " " << k << " " << lev;
          }
  }
};

TEST_F(TaylorGreenXZ, DecaysAsTheExactVortex) {
  const std::string out = session("fourier -n 4\ninit\nstep 100\n");
  ASSERT_NEAR(run_.state.t, 0.5, 1e-12) << out;
  // The four elements are translates: each mode's operators keep one element's blocks.
  for (int var : {kVarP, kVarU})
    EXPECT_EQ(run_.solver.lc_inv[var].slot_first, (std::vector<std::size_t>{0, 1, 2, 3})) << var;
  const double f = std::exp(-0.2 * 0.5);
  const SeFourier& s = run_.sef;
  EXPECT_LT(max_error(s.u.g[3], 1, ix().indx_x_to_u,
                      [&](double x, double) { return Cx(0.5 * std::sin(x) * f, 0.0); }),
            1e-6);
  EXPECT_LT(max_error(s.w.g[3], 1, ix().indx_x_to_w,
                      [&](double x, double) { return Cx(0.0, 0.5 * std::cos(x) * f); }),
            1e-6);
  for (int k : {0, 2}) {
    EXPECT_LT(max_error(s.u.g[3], k, ix().indx_x_to_u, [](double, double) { return Cx(0.0, 0.0); }),
              1e-6);
    EXPECT_LT(max_error(s.w.g[3], k, ix().indx_x_to_w, [](double, double) { return Cx(0.0, 0.0); }),
              1e-6);
  }
  EXPECT_LT(max_error(s.v.g[3], 1, ix().indx_x_to_v, [](double, double) { return Cx(0.0, 0.0); }),
            1e-6);
  // The pressure's spanwise part: cos(2 z) F^2 / 4 is mode 2 = F^2 / 8 at every node.
  EXPECT_LT(
      max_error(s.pf, 2, ix().indx_x_to_p, [&](double, double) { return Cx(f * f / 8, 0.0); }),
      1e-5);
}

TEST_F(TaylorGreenXZ, ResultsDoNotDependOnTheThreadCount) {
  const int saved = omp_get_max_threads();
  std::vector<std::vector<Cx>> runs;
  for (int threads : {1, 3}) {
    omp_set_num_threads(threads);
    session("fourier -n 4\ninit\nstep 10\n");
    std::vector<Cx> all = run_.sef.u.g[3].a;
    all.insert(all.end(), run_.sef.w.g[3].a.begin(), run_.sef.w.g[3].a.end());
    all.insert(all.end(), run_.sef.pf.a.begin(), run_.sef.pf.a.end());
    runs.push_back(all);
  }
  omp_set_num_threads(saved);
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (std::size_t i = 0; i < runs[0].size(); ++i) ASSERT_EQ(runs[0][i], runs[1][i]) << i;
}

// The mode loop's work of each thread is kept from one step command to the next (freed, it
// stayed in the heap of the thread that had grown it, where the next command's threads did
// not find it) and init empties it: two commands in the kept storage give the bits of one
// command of both lengths.
TEST_F(TaylorGreenXZ, StepCommandsKeepTheModeLoopWorkAndInitEmptiesIt) {
  const auto levels = [&] {
    std::vector<Cx> all = run_.sef.u.g[3].a;
    all.insert(all.end(), run_.sef.w.g[3].a.begin(), run_.sef.w.g[3].a.end());
    all.insert(all.end(), run_.sef.pf.a.begin(), run_.sef.pf.a.end());
    return all;
  };
  const std::vector<SefModeWork>& work = run_.sef.mode_work;
  session("fourier -n 8\ninit\nstep 6\n");
  const std::vector<Cx> once = levels();
  session("init\n");
  EXPECT_TRUE(work.empty());
  std::string out = session("step 3\n");
  ASSERT_EQ(work.size(), 2u) << out;
  const auto sized = [](const SefModeWork& w) { return !w.cols.empty(); };
  EXPECT_TRUE(std::any_of(work.begin(), work.end(), sized)) << out;
  out += session("step 3\n");
  ASSERT_NEAR(run_.state.t, 0.03, 1e-12) << out;
  EXPECT_EQ(levels(), once);
}

// A mesh with several blocks of transform rows (over a thousand unknowns per numbering),
// six modes dealt out unevenly over the threads, and u, v and w solved together: every
// thread count gives the same bits in every velocity component and the pressure.
TEST_F(TaylorGreenXZ, ManyRowsAndUnevenModeBlocksGiveTheSameBitsOnAnyThreadCount) {
  box(8, 2, 2 * pi, 1.0);
  expect_same_bits_on({1, 2, 4}, "fourier -n 10\ninit\nstep 5\n",
                      [](const dorun::Run& r, const std::string& out) {
                        ASSERT_GT(r.mesh.nglobal_u, 4 * PlaneTransform::kChunk) << out;
                        ASSERT_EQ(r.sef.u.g[3].m, 6) << out;
                      });
}

// Where v and w take u's operator (the same conditions on the three, a planar run), a
// mode's viscous substep is one solve of the three components, one task of the mode loop,
// its factors read once for all of them; asked to, the loop deals them as three tasks.
TEST_F(TaylorGreenXZ, SharedVelocityOperatorSolvesTheThreeComponentsAtOnce) {
  const std::string out = session("fourier -n 4\ninit\n");
  ASSERT_EQ(run_.solver.systems.system_of[kVarV], kVarU) << out;
  ASSERT_EQ(run_.solver.systems.system_of[kVarW], kVarU) << out;
  SefStepCall c(run_.state, run_.state.timers, mesh_ops_of(run_), run_.cfg, run_.sef);
  const int nm = run_.sef.nmodes(run_.state.nfourier_planes);
  prepare_step_call(c, run_, nm);
  for (int k = 0; k < nm; ++k) {
    SefDeferredViscous whole, apart;
    plan_viscous_slots(c, k, false, whole);
    plan_viscous_slots(c, k, true, apart);
    EXPECT_EQ(whole.nslots, 1) << k;
    EXPECT_EQ(apart.nslots, 3) << k;
  }
}

// The mode loop leaves each mode's viscous substep to a task any thread may take: a run
// with a scalar (whose intermediate field travels with the mode's velocity ones to that
// task) gives the same bits on one, two and three threads.
TEST_F(TaylorGreenXZ, ScalarRunGivesTheSameBitsOnAnyThreadCount) {
  add_scalar();
  expect_same_bits_on({1, 2, 3}, "fourier -n 8\ninit\nstep 5\n");
}

// Field files of an SE/Fourier run hold the three newest levels of the u, v, w modes and the
// pressure modes (the header's plane count says so): a run that loads one continues exactly
// as the run that saved it, and a run keeping another number of modes takes the modes both
// keep and clears the rest.
std::vector<Cx> all_modes(const SeFourier& s) {
  std::vector<Cx> all;
  for (const ModeLevels* l : {&s.u, &s.v, &s.w})
    for (int lev = 1; lev <= 3; ++lev)
      all.insert(all.end(), l->g[lev].a.begin(), l->g[lev].a.end());
  all.insert(all.end(), s.pf.a.begin(), s.pf.a.end());
  return all;
}

// After run_ saved a file at t = 0.05 and stepped 10 more, a fresh run that loads it and
// steps 10 holds the same modes bit for bit.
void TaylorGreenXZ::expect_resumes(const std::string& load) {
  dorun::Run resumed;
  load_config_into(resumed, log_);
  const std::string out = session_on(resumed, "fourier -n 4\ninit\n" + load + "\nstep 10\n");
  EXPECT_NE(out.find("Saved file contains 3D spectral-element/Fourier data."), std::string::npos)
      << out;
  EXPECT_EQ(resumed.state.t, run_.state.t);
  const std::vector<Cx> a = all_modes(run_.sef), b = all_modes(resumed.sef);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
}

TEST_F(TaylorGreenXZ, FieldFileResumesTheRunBitForBit) {
  session("fourier -n 4\ninit\nstep 10\nsave -o -f tg.fld\nstep 10\n");
  ASSERT_EQ(std::filesystem::file_size("tg.fld"),
            std::uintmax_t(40 + 160 * run_.mesh.nelemental * 4));
  expect_resumes("load -o -f tg.fld");
}

TEST_F(TaylorGreenXZ, FieldFileModesGoWhereTheRunKeepsThem) {
  session("fourier -n 4\ninit\nstep 5\nsave -o -f tg.fld\n");
  const SeFourier& saved = run_.sef;
  {
    // The last of the four columns of every vector carries no mode (4 planes keep modes
    // 0..2); whatever it holds, a run that keeps more modes must not take it for mode 3.
    const std::size_t ne = std::size_t(run_.mesh.nelemental);
    std::fstream f("tg.fld", std::ios::in | std::ios::out | std::ios::binary);
    const std::vector<double> junk(2 * ne, 1.0);
    for (std::size_t k = 0; k < 10; ++k) {
      f.seekp(std::streamoff(40 + 16 * ne * (4 * k + 3)));
      f.write(reinterpret_cast<const char*>(junk.data()), std::streamsize(junk.size() * 8));
    }
    ASSERT_TRUE(f.good());
  }
  for (int planes : {2, 8}) expect_modes_loaded(planes, "load -o -f tg.fld", saved, true);
  // Another element order: refused before anything changes.
  dorun::Run coarse;
  std::ifstream in("dorun.cfg");
  std::string cfg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  cfg.replace(cfg.find("gvar_n 9"), 8, "gvar_n 7");
  write("dorun.cfg", cfg);
  load_config_into(coarse, log_);
  const std::string out = session_on(coarse, "fourier -n 4\ninit\nstep 1\nload -o -f tg.fld\n");
  EXPECT_NE(out.find("Note that spectral-element reinterpolation is not yet implemented for "
                     "SE/Fourier computations."),
            std::string::npos)
      << out;
  EXPECT_NEAR(coarse.state.t, 0.005, 1e-15);
}

// Restart files of an SE/Fourier run hold every stored level of u, v, w and the pressure as
// one complex record per mode: a run that loads one continues exactly as the run that
// saved it, a run keeping more modes takes the file's modes and a run keeping fewer the
// modes it keeps.
TEST_F(TaylorGreenXZ, RestartFileResumesTheRunBitForBit) {
  session("fourier -n 4\ninit\nstep 10\nsave -f tg.rst\nstep 10\n");
  expect_resumes("load -f tg.rst");
}

TEST_F(TaylorGreenXZ, RestartFileModesGoWhereTheRunKeepsThem) {
  session("fourier -n 4\ninit\nstep 5\nsave -f tg.rst\n");
  const SeFourier& saved = run_.sef;
  for (int planes : {2, 8}) expect_modes_loaded(planes, "load -f tg.rst", saved, false);
}

// Every column of every stored level of u, v, w and of the pressure, by mode.
std::vector<std::vector<Cx>> mode_columns(const SeFourier& s) {
  std::vector<std::vector<Cx>> cols;
  auto add = [&](const ModeArray& a) {
    for (int k = 0; k < a.m; ++k) cols.emplace_back(a.col(k), a.col(k) + a.n);
  };
  for (const ModeLevels* l : {&s.u, &s.v, &s.w})
    for (int lev = 1; lev <= 3; ++lev) add(l->g[lev]);
  add(s.pf);
  return cols;
}

// The load options on a restart file of 4 planes (modes 0..2) in a run of 8 (modes 0..4):
// -a scales what is read and -r adds it to the modes held; -k k puts every mode record into
// mode k, in file order, so that the file's last mode of each level stands (or, with -r,
// all of them add up), and leaves the time as it is.
TEST_F(TaylorGreenXZ, LoadOptionsScaleAddAndRedirectModes) {
  session("fourier -n 4\ninit\nstep 5\nsave -f tg.rst\n");
  const auto saved = mode_columns(run_.sef);  // 3 columns per array
  dorun::Run other;
  load_config_into(other, log_);
  session_on(other, "fourier -n 8\ninit\nstep 1\n");
  const auto held = mode_columns(other.sef);  // 5 columns per array
  ASSERT_EQ(saved.size() * 5, held.size() * 3);
  const std::size_t arrays = saved.size() / 3;
  auto expect_modes = [&](const char* what, auto want) {
    SCOPED_TRACE(what);
    const auto now = mode_columns(other.sef);
    for (std::size_t a = 0; a < arrays; ++a)
      for (std::size_t k = 0; k < 5; ++k)
        for (std::size_t n = 0; n < now[5 * a + k].size(); ++n)
          ASSERT_EQ(now[5 * a + k][n], want(a, k, n)) << a << " " << k << " " << n;
  };
  auto s = [&](std::size_t a, std::size_t k, std::size_t n) { return saved[3 * a + k][n]; };
  auto h = [&](std::size_t a, std::size_t k, std::size_t n) { return held[5 * a + k][n]; };

  session_on(other, "load -a 2 -r -f tg.rst\n");
  EXPECT_EQ(other.state.t, run_.state.t);
  auto added = [&](std::size_t a, std::size_t k, std::size_t n) {
    return k < 3 ? 1.0 * h(a, k, n) + 2.0 * s(a, k, n) : h(a, k, n);
  };
  expect_modes("-a 2 -r", added);

  session_on(other, "set t 7\nload -k 3 -a 0.5 -f tg.rst\n");
  EXPECT_EQ(other.state.t, 7.0);
  auto into_mode_3 = [&](std::size_t a, std::size_t k, std::size_t n) {
    return k == 3 ? 0.0 * added(a, k, n) + 0.5 * s(a, 2, n) : added(a, k, n);
  };
  expect_modes("-k 3 -a 0.5", into_mode_3);

  session_on(other, "load -k 3 -r -f tg.rst\n");
  expect_modes("-k 3 -r", [&](std::size_t a, std::size_t k, std::size_t n) {
    if (k != 3) return added(a, k, n);
    Cx c = into_mode_3(a, k, n);
    for (std::size_t j = 0; j < 3; ++j) c = 1.0 * c + s(a, j, n);
    return c;
  });
}

// Version-1 restart files stored the highest mode of an even plane count doubled: loaded
// into a run whose highest mode is that of the file, the mode is halved (u, v, w and p, at
// every level); not in a run with an odd plane count, or one keeping more modes (the
// file's highest mode is an inner one there), and never from a version-2 file.
TEST_F(TaylorGreenXZ, VersionOneFilesHaveTheirHighestModeHalved) {
  session("fourier -n 4\ninit\nstep 5\nsave -f tg.rst\n");
  const auto saved = mode_columns(run_.sef);
  std::ifstream in("tg.rst", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.substr(0, 10), "#!DORUN002");
  bytes[9] = '1';
  write("tg1.rst", bytes);
  const struct {
    const char* file;
    int planes;
    bool halved;
  } cases[] = {
      {"tg1.rst", 4, true}, {"tg1.rst", 5, false}, {"tg1.rst", 6, false}, {"tg.rst", 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " into " + std::to_string(c.planes) + " planes");
    dorun::Run other;
    load_config_into(other, log_);
    const std::string out = session_on(
        other, "fourier -n " + std::to_string(c.planes) + "\ninit\nload -f " + c.file + "\n");
    EXPECT_NE(out.find("Dorun restart file version " +
                       std::string(c.file == std::string("tg.rst") ? "2" : "1")),
              std::string::npos)
        << out;
    const auto got = mode_columns(other.sef);
    const std::size_t m = std::size_t(c.planes / 2 + 1);
    ASSERT_EQ(got.size() % m, 0u);
    for (std::size_t a = 0; a < got.size() / m; ++a)
      for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t n = 0; n < got[m * a + k].size(); ++n) {
          const Cx want = (c.halved && k == 2 ? 0.5 : 1.0) * saved[3 * a + k][n];
          ASSERT_EQ(got[m * a + k][n], want) << a << " " << k << " " << n;
        }
  }
}

// With a scalar the restart file holds its modes too, one complex record per mode and
// level: a run that loads it continues exactly as the run that saved it, its scalar
// included; with -k 1 the scalar's last mode record lands in mode 1 like the velocity's.
TEST_F(TaylorGreenXZ, ScalarModesResumeFromTheRestartFile) {
  add_scalar();
  dorun::Run first, resumed;
  load_config_into(first, log_);
  load_config_into(resumed, log_);
  session_on(first, "fourier -n 4\ninit\nstep 5\nsave -f tgs.rst\n");
  ASSERT_TRUE(first.state.scalar_active);
  const ModeLevels& s = first.sef.s;
  std::vector<std::vector<Cx>> saved;
  for (int lev = 1; lev <= 3; ++lev)
    for (int k = 0; k < s.g[lev].m; ++k)
      saved.emplace_back(s.g[lev].col(k), s.g[lev].col(k) + s.g[lev].n);
  double largest = 0.0;
  for (const auto& c : saved)
    for (const Cx& z : c) largest = std::max(largest, std::abs(z));
  EXPECT_GT(largest, 0.1);
  session_on(first, "step 5\n");
  const std::string out = session_on(resumed, "fourier -n 4\ninit\nload -f tgs.rst\nstep 5\n");
  EXPECT_EQ(resumed.state.t, first.state.t) << out;
  for (const auto& [a, b] :
       {std::pair{&first.sef.s, &resumed.sef.s}, {&first.sef.u, &resumed.sef.u}})
    for (int lev = 1; lev <= 3; ++lev) ASSERT_EQ(a->g[lev].a, b->g[lev].a) << lev;
  // Every record into mode 1: the file's mode 2 (its last) stands at each level.
  session_on(resumed, "load -k 1 -f tgs.rst\n");
  for (int lev = 1; lev <= 3; ++lev) {
    const ModeArray& got = resumed.sef.s.g[lev];
    const std::vector<Cx>& want = saved[std::size_t(3 * (lev - 1) + 2)];
    ASSERT_EQ(std::vector<Cx>(got.col(1), got.col(1) + got.n), want) << lev;
  }
}

// Restart files that cannot be placed leave the SE/Fourier run as it was: its modes, its
// time and its time step.
TEST_F(TaylorGreenXZ, DamagedOrForeignRestartFilesChangeNothing) {
  session("fourier -n 4\ninit\nstep 5\nsave -f tg.rst\n");
  std::ifstream in("tg.rst", std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Bad {
    const char* name;
    std::string bytes;
  };
  std::string other_nelem = good;
  // The element-count parameter: header, field count, then three (id, which, real) records.
  const std::size_t nelem_at = 10 + 4 + 3 * 16 + 8;
  ASSERT_EQ(std::memcmp(&other_nelem[nelem_at], &run_.mesh.nelem, 4), 0);
  const std::int32_t wrong = run_.mesh.nelem + 1;
  std::memcpy(&other_nelem[nelem_at], &wrong, 4);
  const Bad bad[] = {{"short", good.substr(0, good.size() - 9)},
                     {"cut_in_records", good.substr(0, good.size() / 2)},
                     {"foreign", "not a restart file"},
                     {"other_element_count", other_nelem}};
  for (const Bad& b : bad) {
    write("bad.rst", b.bytes);
    dorun::Run fresh;
    load_config_into(fresh, log_);
    session_on(fresh, "fourier -n 4\ninit\nstep 1\n");
    const std::vector<Cx> before = all_modes(fresh.sef);
    const double t = fresh.state.t, dt = fresh.state.dt;
    const std::string out = session_on(fresh, "load -f bad.rst\n");
    EXPECT_NE(out.find("Error"), std::string::npos) << b.name << out;
    EXPECT_EQ(fresh.state.t, t) << b.name;
    EXPECT_EQ(fresh.state.dt, dt) << b.name;
    EXPECT_TRUE(all_modes(fresh.sef) == before) << b.name;
  }
}

// Kovasznay flow run as SE/Fourier: the mean mode carries the planar flow and every other
// mode stays zero. Without the nonlinear term the two drivers solve the same problems in
// the same order, so they agree to round-off; with it (the SE/Fourier term is convective,
// formed at the global nodes) both approach the exact flow alike.
class KovasznayAsFourier : public SefFlowTest {
 protected:
  void SetUp() override {
    SefFlowTest::SetUp();
    for (const char* f : {"dorun.cfg", "box.msh"})
      std::filesystem::copy(std::string(DORUN_SOURCE_DIR "/tests/cases/kovasznay/") + f, f);
  }
  std::vector<double> planar_u(const std::string& commands) {
    dorun::Run planar;
    std::ostringstream log;
    load_config_into(planar, log);
    std::istringstream cmds(commands);
    std::ostringstream out;
    Interpreter ip(planar, cmds, out);
    ip.read_commands();
    return *planar.flow.u.g[3];
  }
  // The newest u level: the planar field in the mean mode (real, to round-off), every
  // other mode exactly zero.
  void expect_mean_mode_is(const std::vector<double>& u2d) {
    const ModeArray& u = run_.sef.u.g[3];
    ASSERT_EQ(std::size_t(u.n), u2d.size());
    double d = 0.0;
    for (int n = 0; n < u.n; ++n) {
      d = std::max(d, std::abs(u.col(0)[n] - Cx(u2d[n], 0.0)));
      for (int k = 1; k < u.m; ++k) ASSERT_EQ(u.col(k)[n], Cx(0.0, 0.0));
    }
    EXPECT_LT(d, 1e-12);
  }
};

TEST_F(KovasznayAsFourier, StokesStepsEqualThePlanarRun) {
  load_config();
  const std::vector<double> u2d = planar_u("advect off\ninit\nstep 20\n");
  const std::string out = session("advect off\nfourier -k 3\ninit\nstep 20\n");
  ASSERT_NEAR(run_.state.t, 20 * 0.002, 1e-12) << out;
  ASSERT_GT(run_.sef.u.g[3].n, 100);
  expect_mean_mode_is(u2d);
}

// A restart file of the planar run holds real records: loaded into an SE/Fourier run they
// become its mean mode (imaginary parts zero, the other modes untouched), and the run goes
// on as the planar one does.
TEST_F(KovasznayAsFourier, PlanarRestartFileBecomesTheMeanMode) {
  load_config();
  planar_u("advect off\ninit\nstep 10\nsave -f planar.rst\n");
  const std::vector<double> u2d = planar_u("advect off\ninit\nstep 20\n");
  const std::string out = session("advect off\nfourier -k 3\ninit\nload -f planar.rst\nstep 10\n");
  EXPECT_NE(out.find("Saved file contains a 2D solution - mapping onto spectral-element/Fourier "
                     "fields."),
            std::string::npos)
      << out;
  ASSERT_NEAR(run_.state.t, 20 * 0.002, 1e-12) << out;
  expect_mean_mode_is(u2d);
}

TEST_F(KovasznayAsFourier, ConvergesToTheExactFlowLikeThePlanarRun) {
  load_config();
  const std::string out = session("fourier -k 2\ninit\nstep 300\n");
  ASSERT_NEAR(run_.state.t, 300 * 0.002, 1e-12) << out;
  const double la = 20 - std::sqrt(400 + 4 * pi * pi);
  auto exact_u = [&](double x, double y) {
    return Cx(1 - std::exp(la * (x - 0.5)) * std::cos(2 * pi * (y - 0.5)), 0.0);
  };
  const double e_sef = max_error(run_.sef.u.g[3], 0, ix().indx_x_to_u, exact_u);
  const std::vector<double> u2d = planar_u("advect convective\ninit\nstep 300\n");
  double e_2d = 0.0;
  for (int g = 0; g < run_.mesh.nglobal_x; ++g)
    e_2d = std::max(
        e_2d, std::abs(u2d[ix().indx_x_to_u[g]] -
                       exact_u(run_.mesh.geom.global_x[g], run_.mesh.geom.global_y[g]).real()));
  EXPECT_LT(e_sef, 2.0 * e_2d + 1e-6) << e_sef << " " << e_2d;
  EXPECT_LT(e_sef, 1e-2);
  for (int n = 0; n < run_.sef.u.g[3].n; ++n) ASSERT_EQ(run_.sef.u.g[3].col(1)[n], Cx(0.0, 0.0));
}

// A rotational form chosen before `fourier` is dropped by the SE/Fourier run (its terms are
// convective): `fourier` says so, once, and says nothing of the convective or default form.
TEST_F(KovasznayAsFourier, FourierNotesARotationalFormChosenBefore) {
  const std::string note =
      "     Note: SE/Fourier runs always use the convective form of the acceleration terms: the\n"
      "       ROTATIONAL form selected by \"ADVECT\" does not apply to this run.\n";
  const struct {
    const char* commands;
    int notes;
  } cases[] = {{"advect rotational\nfourier -k 2\n", 1},
               {"advect rotational\nadvect convective\nfourier -k 2\n", 0},
               {"advect skew\nfourier -k 2\n", 0},
               {"fourier -k 2\n", 0}};
  for (const auto& c : cases) {
    dorun::Run run;
    load_config_into(run, log_);
    const std::string out = session_on(run, c.commands);
    int found = 0;
    for (auto at = out.find(note); at != std::string::npos; at = out.find(note, at + 1)) ++found;
    EXPECT_EQ(found, c.notes) << c.commands << out;
    EXPECT_TRUE(run.state.isfourier3d) << c.commands << out;
  }
}

// Hagen-Poiseuille flow (u = 1 - r^2 in the pipe of radius 1, periodic in x over length 2,
// Re = 10) with a small perturbation in azimuthal mode 1: it settles into the slowest mode
// of the problem linearised about the pipe flow and decays at its rate. The perturbation
// field of wavenumber 1 of a stability run on the same base flow integrates that linear
// problem, so from the same start the two decay factors over the same interval agree.
class PipeModeOne : public SefFlowTest {
 protected:
  void SetUp() override {
    SefFlowTest::SetUp();
    for (const char* f : {"dorun.cfg", "pipe.msh"})
      std::filesystem::copy(std::string(DORUN_SOURCE_DIR "/tests/cases/hagen_poiseuille/") + f, f);
  }
  static double norm2(std::span<const double> a) {
    double s = 0.0;
    for (double x : a) s += x * x;
    return s;
  }
  static double norm2(std::span<const Cx> a) {
    double s = 0.0;
    for (const Cx& x : a) s += std::norm(x);
    return s;
  }
  // The discrete norm of mode 1 of the SE/Fourier run, or of the perturbation field.
  static double mode1(const dorun::Run& r) {
    return std::sqrt(norm2(r.sef.u.g[3].column(1)) + norm2(r.sef.v.g[3].column(1)) +
                     norm2(r.sef.w.g[3].column(1)));
  }
  static double pert1(const dorun::Run& r) {
    return std::sqrt(norm2(r.pert.up.g[3].col(1)) + norm2(r.pert.vp.g[3].col(1)) +
                     norm2(r.pert.wp_imag.g[3].col(1)));
  }
};

// Axisymmetric modes solve v and w coupled (as v + i w and v - i w) in the viscous task:
// the same bits on one, two and three threads, modes 0 .. 3 all stirred.
TEST_F(PipeModeOne, CoupledViscousSolvesGiveTheSameBitsOnAnyThreadCount) {
  std::ifstream in("dorun.cfg");
  std::string cfg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string init = "gvar_init_field '1-y^2' 0.0";
  ASSERT_NE(cfg.find(init), std::string::npos);
  cfg.replace(cfg.find(init), init.size(),
              "gvar_init_field '1-y^2+0.1*y*(1-y^2)*(cos(z)+sin(3*z))' '0.05*y*(1-y^2)*cos(2*z)' "
              "'0.1*y*(1-y^2)*sin(z)'");
  configure(cfg);
  expect_same_bits_on({1, 2, 3}, "axi\npgrad 0.4 0\nfourier -k 4\ninit\nstep 5\n");
}

TEST_F(PipeModeOne, DecaysAtTheRateOfTheLinearisedProblem) {
  dorun::Run lin;
  std::ostringstream log;
  load_config_into(lin, log);
  session_on(lin, "axi\npgrad 0.4 0\npert 1\ninit\n");
  // Both start from the same perturbation (instead of the stability run's random one, which
  // may take longer to settle): axial velocity only, partly uniform along the pipe and
  // partly of one wavelength over it.
  const auto start = [](double x, double y) { return y * (1 - y * y) * (1 + std::cos(pi * x)); };
  const MeshData& lm = lin.mesh;
  for (int lev = 1; lev <= 3; ++lev) {
    for (PertLevels* l : {&lin.pert.up, &lin.pert.vp, &lin.pert.wp_imag})
      std::ranges::fill(l->g[std::size_t(lev)].col(1), 0.0);
    const std::span<double> u = lin.pert.up.g[std::size_t(lev)].col(1);
    for (int n = 0; n < lm.nglobal_u; ++n) {
      const int g = lm.var_bmaps.indx.indx_u_to_x[n];
      u[n] = start(lm.geom.global_x[g], lm.geom.global_y[g]);
    }
  }
  session_on(lin, "step 1000\n");
  std::ifstream in("dorun.cfg");
  std::string cfg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string init = "gvar_init_field '1-y^2' 0.0";
  ASSERT_NE(cfg.find(init), std::string::npos);
  cfg.replace(cfg.find(init), init.size(),
              "gvar_init_field '1-y^2+1e-3*y*(1-y^2)*(1+cos(3.141592653589793*x))*cos(z)' 0.0 0.0");
  configure(cfg);
  const std::string out = session("axi\npgrad 0.4 0\nfourier -k 3\ninit\nstep 1000\n");
  ASSERT_NEAR(run_.state.t, 10.0, 1e-9) << out;
  const double a0 = mode1(run_), b0 = pert1(lin);
  session("step 200\n");
  session_on(lin, "step 200\n");
  const double sef = mode1(run_) / a0, linear = pert1(lin) / b0;
  // Measured: both 0.0530563317, 2e-9 apart (0.0530566999 exactly, below).
  EXPECT_NEAR(sef / linear, 1.0, 1e-7) << sef << " " << linear;
  // The slowest mode does not vary along the pipe, so the base flow does not advect it: it
  // is the Stokes mode J_1(j r) cos(theta) of the axial velocity, decaying by exp(-nu j^2 t)
  // with j = 3.8317 the first zero of J_1 (nu = 0.1, t = 2).
  const double j11 = 3.831705970207512;
  const double exact = std::exp(-0.1 * j11 * j11 * 2.0);
  EXPECT_NEAR(linear / exact, 1.0, 2e-5) << linear;
  // The mean mode keeps the pipe flow: the perturbation is too small to change it.
  const ModeArray& u = run_.sef.u.g[3];
  double du = 0.0;
  for (int g = 0; g < run_.mesh.nglobal_x; ++g) {
    const double y = run_.mesh.geom.global_y[g];
    du = std::max(du, std::abs(u.col(0)[ix().indx_x_to_u[g]] - Cx(1 - y * y, 0.0)));
  }
  EXPECT_LT(du, 1e-8);
}

}  // namespace
}  // namespace dorun
