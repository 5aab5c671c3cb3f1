// SPDX-License-Identifier: GPL-2.0-or-later
// Perturbation fields end to end through the interpreter: the `pert`, `floq` and `stab`
// commands, the starting state made by init, the Stokes decay multipliers of a plane
// channel and a pipe forward and backward in time, with and without swirl, scalar
// perturbations with buoyancy and friction, and the duality of the linearised and adjoint
// advection operators on Kovasznay flow.
#include "stability/floquet.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "core/fatal.hpp"
#include "core/owner_views.hpp"
#include "operators/spatial_derivs.hpp"
#include "run/run.hpp"
#include "run/step_driver.hpp"
#include "run/views.hpp"
#include "session_fixture.hpp"
#include "stability/ti_step_pert.hpp"
#include "timeint/level_history.hpp"

namespace dorun {
namespace {

// Every perturbation field's stored levels stand for a history (the test wrote them so).
void full_history(Run& run) {
  std::ranges::fill(run.pert.levels_held, 3);
  std::ranges::fill(run.pert.levels_held_s, 3);
}

// Plane channel 0 < y < 1 between no-slip walls (boundaries 1 and 3), periodic in x over
// length 2 (boundaries 2 and 4), two by two elements.
constexpr const char* kChannelMesh =
    "9\n0 0 1\n1 0 2\n2 0 3\n0 0.5 4\n1 0.5 5\n2 0.5 6\n0 1 7\n1 1 8\n2 1 9\n4\n"
    "1 1 2 5 4 1 0 0 4 1\n2 2 3 6 5 1 2 0 0 1\n3 4 5 8 7 0 0 3 4 1\n4 5 6 9 8 0 2 3 0 1\n";

std::string channel_cfg(int n, double dt) {
  std::ostringstream s;
  s << "mesh_file channel.msh\ngvar_n " << n << "\ngvar_rkv 10\ngvar_dt " << dt
    << "\nbtag 1 vel 1 0.0 0.0\nbtag 3 vel 1 0.0 0.0\nbtag 2 vel 4\nbtag 2 p 4\n"
       "btag 4 vel 4\nbtag 4 p 4\n";
  return s.str();
}

// The element-local derivatives of the base flow (u, v and, when given, w) that the step
// driver forms before its perturbation tasks.
void base_derivatives(dorun::Run& run, const std::vector<double>& u, const std::vector<double>& v,
                      const std::vector<double>* w) {
  const MeshData& m = run.mesh;
  FlowVectors& f = run.flow;
  for (auto* d : {&f.dudx_el3, &f.dudy_el3, &f.dvdx_el3, &f.dvdy_el3, &f.dwdx_el3, &f.dwdy_el3})
    d->emplace(std::size_t(m.nelemental), 0.0);
  std::vector<double> a(std::size_t(m.nperel));
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t off = std::size_t(e) * m.nperel;
    auto grad = [&](const std::vector<double>& fld, const std::vector<int>& num,
                    std::vector<double>& dx, std::vector<double>& dy) {
      for (int i = 0; i < m.nperel; ++i) a[i] = fld[num[off + i]];
      grad_real(run.ops.derivs, e, a, std::span(dx).subspan(off, m.nperel),
                std::span(dy).subspan(off, m.nperel));
    };
    grad(u, m.global_number_u, *f.dudx_el3, *f.dudy_el3);
    grad(v, m.global_number_v, *f.dvdx_el3, *f.dvdy_el3);
    if (w) grad(*w, m.global_number_w, *f.dwdx_el3, *f.dwdy_el3);
  }
}

// In-process runs take one thread: the runtime's waiting threads would spin otherwise
// (the program itself restarts with a short bounded spin, which a test cannot).
class PertTest : public ThreadedSessionTest<1> {
 protected:
  void start(const std::string& cfg, const std::string& mesh_name, const std::string& mesh) {
    write("dorun.cfg", cfg);
    write(mesh_name, mesh);
    std::istringstream none;
    std::ostringstream quiet;
    run_.input.set_output(quiet);
    startup(run_, none);
  }
  // Start-up of another run from the files in the scratch directory.
  static void start_quietly(dorun::Run& run) {
    std::istringstream none;
    std::ostringstream quiet;
    run.input.set_output(quiet);
    startup(run, none);
  }
  // Smooth starting fields in place of the random start (drawn anew from the clock by every
  // init): noise projects weakly on the slowest mode, and the modes varying along x that it
  // leaves can still move a measured multiplier after a long run. The axial velocity of
  // every field, at every level, is y (1 - y) in the channel and r^m (1 - r^2) in the pipe
  // (m the field's azimuthal wavenumber, regular on the axis); the rest is zero.
  static void smooth_start(dorun::Run& run, bool pipe) {
    const MeshData& me = run.mesh;
    PertFields& pf = run.pert;
    for (PertLevels* l : {&pf.up, &pf.vp, &pf.wp_imag, &pf.up_imag, &pf.vp_imag, &pf.wp})
      for (PertArray& a : l->g) std::ranges::fill(a.a, 0.0);
    for (int k = 1; k <= pf.nfields(); ++k)
      for (std::size_t l = 0; l < me.global_number_u.size(); ++l) {
        const double y = me.geom.local_y[l];
        const double u = pipe ? std::pow(y, pf.floq_modes[k - 1]) * (1 - y * y) : y * (1 - y);
        for (PertArray& a : pf.up.g) a.col(k)[me.global_number_u[l]] = u;
      }
  }
  // Every stored level (1 to 3) of every component and the pressures, in one vector.
  static std::vector<double> snapshot_all(const PertFields& f) {
    std::vector<double> v;
    for (const PertLevels* l :
         {&f.up, &f.vp, &f.wp_imag, &f.sp, &f.up_imag, &f.vp_imag, &f.wp, &f.sp_imag})
      for (int lev = 1; lev <= 3; ++lev) v.insert(v.end(), l->g[lev].a.begin(), l->g[lev].a.end());
    v.insert(v.end(), f.pp_g.a.begin(), f.pp_g.a.end());
    v.insert(v.end(), f.pp_imag_g.a.begin(), f.pp_imag_g.a.end());
    return v;
  }
  // After setup (which saves base.rst and field 1 to pert.rst), the field loaded back into
  // the run holds what was saved bit for bit and continues exactly as the original did.
  // Returns the saved state.
  std::vector<double> expect_round_trip(const std::string& setup) {
    session(setup);
    PertFields& pf = run_.pert;
    const std::vector<double> saved = snapshot_all(pf);
    session("step 7\n");
    const std::vector<double> first = snapshot_all(pf);
    EXPECT_NE(first, saved);
    session("load -f base.rst\nload -k 1 -f pert.rst\n");
    EXPECT_EQ(snapshot_all(pf), saved);
    EXPECT_TRUE(pf.isfloqloaded[0]);
    session("step 7\n");
    EXPECT_EQ(snapshot_all(pf), first);
    return saved;
  }
  // One step of field 1 from its stored levels at the run's order (a constant history),
  // forward or adjoint, from zero pressures; the run's time is left as it was.
  static void step_once(dorun::Run& run, bool forward) {
    std::ranges::fill(run.pert.pp_g.a, 0.0);
    std::ranges::fill(run.pert.pp_imag_g.a, 0.0);
    const double t0 = run.state.t;
    full_history(run);
    std::ostringstream quiet;
    time_step_2d(run, 1, forward, quiet);
    run.state.t = t0;
  }
  // The part of the duality defect <q+, F q> - <F+ q+, q> of one step that the explicit
  // terms add: `with` (measured with advection on) less the defect with advection off,
  // relative to dt <q+, A q> (qa_aq).
  template <class Defect>
  static double advection_share(dorun::Run& run, double with, Defect defect, double qa_aq,
                                double dt) {
    session_on(run, "advect off\n");
    EXPECT_FALSE(run.state.advection_on);
    const double scale = dt * std::fabs(qa_aq);
    EXPECT_GT(scale, 0.0);
    return std::fabs(with - defect()) / scale;
  }
  // The multiplier column k of the last row of a Floquet table.
  static double last_multiplier(const std::string& file, int k) {
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    std::istringstream row(last);
    std::vector<double> v;
    for (double x; row >> x;) v.push_back(x);
    return v.at(std::size_t(k));
  }
};

TEST_F(PertTest, CommandsEstablishFieldsAndRefuseWhatTheyCannotDo) {
  start(channel_cfg(5, 0.01), "channel.msh", kChannelMesh);
  std::string out = session("stab\npert\n");
  EXPECT_NE(out.find("     Warning: No active perturbation fields - no multipliers calculated."),
            std::string::npos);
  EXPECT_NE(out.find("     Error: No spanwise/azimuthal perturbation field wavenumbers "
                     "specified. No fields established (see \"HELP PERT\")."),
            std::string::npos);
  EXPECT_FALSE(run_.state.floq_active);

  out = session("floq 2 0.5\nstab\n");
  EXPECT_NE(out.find("     ##### Note: The command \"FLOQ\" has been renamed \"PERT\" (for "
                     "PERTurbation field) #####\n"),
            std::string::npos);
  EXPECT_NE(out.find("     Perturbation field:              Wavenumber:              "
                     "Wavelength:\n"
                     "                       1                        2        "
                     "3.141592653589793\n"
                     "                       2                      0.5        "
                     "12.56637061435917\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("     Error: Solution not initialized (use \"INIT\"). No Floquet multipliers "
                     "calculated..."),
            std::string::npos);
  ASSERT_EQ(run_.pert.nfields(), 2);
  EXPECT_EQ(run_.pert.up.g[3].rows, run_.mesh.nglobal_u);
  EXPECT_EQ(run_.pert.pp_g.rows, run_.mesh.nglobal_p);
  EXPECT_EQ(run_.pert.up_imag.g[3].rows, 0);  // no swirl at `pert`: no second set

  // After init every field has the reference norm, zero Dirichlet values and pressure;
  // pert again clears the initialised state and replaces the storage.
  out = session("init\n");
  EXPECT_NE(out.find("     Using random initialization of perturbation field 2\n"),
            std::string::npos);
  const VarNumbering& u = run_.mesh.var_bmaps.u;
  ASSERT_LT(u.nhomog, u.nbndry);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_NEAR(floq_norm(run_.state, mesh_ops_of(run_), run_.pert, k), kFloqRefNorm, 1e-17);
    for (int lev = 1; lev <= 3; ++lev)
      for (int i = u.nhomog; i < u.nbndry; ++i) EXPECT_EQ(run_.pert.up.g[lev].col(k)[i], 0.0);
  }
  out = session("pert 0\n");
  EXPECT_NE(out.find("     Warning: Solution must be re-initialized (use \"INIT\") prior to time "
                     "stepping."),
            std::string::npos);
  EXPECT_FALSE(run_.state.initialised);
  EXPECT_EQ(run_.pert.nfields(), 1);
  session("init\n");
  for (int lev = 1; lev <= 3; ++lev)  // a zero wavenumber has no out-of-plane velocity
    for (double w : run_.pert.wp_imag.g[lev].col(1)) EXPECT_EQ(w, 0.0);
  // Fields made before the swirl velocity was switched on have no second set to step.
  out = session("wvel\ninit\nstep 1\n");
  EXPECT_NE(
      out.find("     The perturbation fields were made before the swirl velocity was switched "
               "on: no time step taken. Re-create them with \"PERT\", then \"INIT\".\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(run_.state.t, 0.0);
  session("pert 0\ninit\nstep 1\n");
  EXPECT_NEAR(run_.state.t, 0.01, 1e-15);
  // A frame rotating about the axis is stepped with its Coriolis term.
  session("axi\naxirotate 0.5\npert 1\ninit\n");
  const double t0 = run_.state.t;
  out = session("step 1\n");
  EXPECT_EQ(out.find("no time step taken"), std::string::npos) << out;
  EXPECT_NEAR(run_.state.t, t0 + 0.01, 1e-15);
}

// The rotating frames add the Coriolis acceleration -2 Omega x u' of the field's estimate:
// in the `rotate` frame of a frozen planar flow (turning with the frame, so that nothing is
// advected) the u equation gains 2 Omega v' and the v equation -2 Omega u', in both
// component sets; in the `axirotate` frame of a pipe (no base flow) the radial equation
// gains 2 Omega w' and the azimuthal -2 Omega v', real parts with real parts, joining the
// sets. With the pressure and viscous substeps off, one step from a constant history of a
// random field f gives f + dt C f / gamma_0 at every unknown off the axis. The adjoint
// carries the transposed term, -C; without a frame, or with the frame's flow not frozen,
// nothing is added. The `rotate` frame's velocity is -Omega (y - y0), Omega (x - x0) at every
// u and v unknown.
TEST_F(PertTest, CoriolisTermsTurnTheFieldInEitherRotatingFrame) {
  const double dt = 0.01;
  std::ifstream msh_in(std::string(DORUN_SOURCE_DIR) + "/tests/cases/rotating_box/box.msh");
  const std::string box((std::istreambuf_iterator<char>(msh_in)), {});
  std::ifstream cfg_in(std::string(DORUN_SOURCE_DIR) + "/tests/cases/rotating_box/dorun.cfg");
  const std::string box_at_rest((std::istreambuf_iterator<char>(cfg_in)), {});
  const std::string box_cfg = box_at_rest + "gvar_init_field '-3*(y-0.7)' '3*(x-0.2)'\n";
  std::string pipe_cfg = channel_cfg(6, dt);
  pipe_cfg.replace(pipe_cfg.find("btag 1 vel 1 0.0 0.0"), 20, "btag 1 vel 5");
  const struct {
    const char* name;
    const std::string& cfg;
    const std::string& mesh;
    const char* setup;
    double omega;  // 0: no term expected
    bool axial;    // the frame turns about the axis
  } cases[] = {
      {"rotate", box_cfg, box, "pert 1.5\ninit\nfreeze\nrotate 0.2 0.7 3\n", 3.0, false},
      {"rotate with swirl", box_cfg, box, "wvel\npert 1.5\ninit\nfreeze\nrotate 0.2 0.7 3\n", 3.0,
       false},
      {"rotate, flow not frozen", box_at_rest, box, "pert 1.5\ninit\nrotate 0.2 0.7 3\n", 0.0,
       false},
      {"axirotate", pipe_cfg, kChannelMesh, "axi\naxirotate 0.5\npert 1\ninit\nfreeze\n", 0.5,
       true},
  };
  for (const auto& c : cases) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (forward ? " forward" : " adjoint"));
      write("dorun.cfg", c.cfg);
      write(c.axial ? "channel.msh" : "box.msh", c.mesh);
      dorun::Run run;
      start_quietly(run);
      const std::string out = session_on(run, std::string(c.setup) + "pres\ndiff\n");
      const MeshData& m = run.mesh;
      PertFields& pf = run.pert;
      if (!c.axial) {
        EXPECT_NE(out.find("     Building vectors for rotational reference frame "
                           "calculations...done!\n"),
                  std::string::npos);
        const IndxMaps& ix = m.var_bmaps.indx;
        for (int i = 0; i < m.nglobal_u; ++i)
          EXPECT_NEAR(pf.rotate_u[i], -3.0 * (m.geom.global_y[ix.indx_u_to_x[i]] - 0.7), 1e-14);
        for (int i = 0; i < m.nglobal_v; ++i)
          EXPECT_NEAR(pf.rotate_v[i], 3.0 * (m.geom.global_x[ix.indx_v_to_x[i]] - 0.2), 1e-14);
      }
      const bool swirl = run.state.wvel_active;
      // Set 0: Re u, Re v, Im w; set 1: Im u, Im v, Re w.
      PertLevels* sets[2][3] = {{&pf.up, &pf.vp, &pf.wp_imag}, {&pf.up_imag, &pf.vp_imag, &pf.wp}};
      std::mt19937 gen(11);
      std::uniform_real_distribution<double> uni(-1.0, 1.0);
      for (int s = 0; s < (swirl ? 2 : 1); ++s)
        for (PertLevels* l : sets[s]) {
          for (double& x : l->g[3].col(1)) x = uni(gen);
          for (int lev = 0; lev < 3; ++lev)
            std::ranges::copy(l->g[3].col(1), l->g[lev].col(1).begin());
        }
      // The field f (copied: the step overwrites _G3).
      std::vector<double> f[2][3];
      for (int s = 0; s < (swirl ? 2 : 1); ++s)
        for (int j = 0; j < 3; ++j)
          f[s][j].assign(sets[s][j]->g[2].col(1).begin(), sets[s][j]->g[2].col(1).end());
      step_once(run, forward);
      const double c2 = (forward ? 2.0 : -2.0) * c.omega * dt / (11.0 / 6.0);
      const RadialArrays& ra = run.ops.radial;
      auto off_axis = [&](const std::vector<char>& mask, int i) {
        return !c.axial || !mask[std::size_t(i)];
      };
      double worst = 0.0;
      // Off the axis and off the walls (whose Dirichlet values the step sets to zero).
      auto check = [&](int s, int j, const std::vector<double>& expect,
                       const std::vector<char>& mask) {
        const VarNumbering& num = j == 0 ? m.var_bmaps.u : j == 1 ? m.var_bmaps.v : m.var_bmaps.w;
        const auto got = sets[s][j]->g[3].col(1);
        for (int i = 0; i < int(got.size()); ++i)
          if (off_axis(mask, i) && (i < num.nhomog || i >= num.nbndry))
            worst = std::max(worst, std::fabs(got[i] - expect[i]));
      };
      const IndxMaps& ix = m.var_bmaps.indx;
      for (int s = 0; s < (swirl ? 2 : 1); ++s) {
        std::vector<double> eu = f[s][0], ev = f[s][1], ew = f[s][2];
        for (std::size_t x = 0; x < ix.indx_x_to_u.size(); ++x) {
          const int iu = ix.indx_x_to_u[x], iv = ix.indx_x_to_v[x], iw = ix.indx_x_to_w[x];
          if (!c.axial) {
            eu[iu] = f[s][0][iu] + c2 * f[s][1][iv];
            ev[iv] = f[s][1][iv] - c2 * f[s][0][iu];
          } else {
            // v of this set gains 2 Omega times the other set's w part (the same real or
            // imaginary part as this set's v), and the other set's w part loses 2 Omega v.
            ev[iv] = f[s][1][iv] + c2 * f[1 - s][2][iw];
            ew[iw] = f[s][2][iw] - c2 * f[1 - s][1][iv];
          }
        }
        check(s, 0, eu, ra.radial_mask_u);
        check(s, 1, ev, ra.radial_mask_v);
        check(s, 2, ew, ra.radial_mask_w);
      }
      EXPECT_LT(worst, 1e-13);
    }
  }
}

// Without advection a perturbation exp(i beta z) of the channel decays like the Stokes
// mode u = sin(pi y): over tau its norm shrinks by exp(-nu (pi^2 + beta^2) tau). After the
// faster modes have died out, `stab` reports that factor, forward and backward in time.
TEST_F(PertTest, StokesDecayMultiplierOfAPlaneChannelForwardAndAdjoint) {
  start(channel_cfg(10, 0.005), "channel.msh", kChannelMesh);
  const double nu = 0.1, tau = 1.0;
  const std::vector<double> beta = {1.0, 2.5};
  session("pert 1 2.5\ninit\nadvect off\n");
  smooth_start(run_, false);
  session("step 3000\nstab\nstep 200\nstab growth.dat\n");
  ASSERT_FALSE(run_.state.advection_on);
  std::string table;
  for (std::size_t k = 0; k < beta.size(); ++k) {
    const double exact =
        std::exp(-nu * (std::numbers::pi * std::numbers::pi + beta[k] * beta[k]) * tau);
    EXPECT_NEAR(last_multiplier("growth.dat", int(k) + 1) / exact, 1.0, 1e-6) << beta[k];
  }
  // The adjoint integration runs backward in time from here.
  const double t0 = run_.state.t;
  std::ostringstream quiet;
  time_step_2d(run_, 200, false, quiet);
  EXPECT_NEAR(run_.state.t, t0 - tau, 1e-12);
  session("stab growth.dat\n");
  for (std::size_t k = 0; k < beta.size(); ++k) {
    const double exact =
        std::exp(-nu * (std::numbers::pi * std::numbers::pi + beta[k] * beta[k]) * tau);
    EXPECT_NEAR(last_multiplier("growth.dat", int(k) + 1) / exact, 1.0, 1e-6) << beta[k];
  }
}

// After a restart of the order (a field handed over with one level, as `arnoldi` and
// `lsa` do) the start-up steps of orders 1 and 2 are true steps of size dt: the Stokes
// mode u = sin(pi y) exp(i beta z) decays by exp(-nu (pi^2 + beta^2) N dt) over N steps,
// whatever the older levels hold. A scalar mode of the same shape decays likewise, by
// exp(-D (pi^2 + beta^2) N dt).
TEST_F(PertTest, StokesModeRestartedFromOneLevelDecaysExactly) {
  const double pi = std::numbers::pi;
  const double nu = 0.1, diff = 0.05, beta = 1.5, dt = 0.0005;
  const int steps = 200;
  for (const bool scalar : {false, true}) {
    SCOPED_TRACE(scalar ? "with scalar" : "velocity");
    std::string cfg = channel_cfg(10, dt);
    if (scalar)
      cfg += "gvar_scalar_diff 0.05\nbtag 1 s 1 0.0\nbtag 3 s 1 0.0\nbtag 2 s 4\nbtag 4 s 4\n";
    write("dorun.cfg", cfg);
    write("channel.msh", kChannelMesh);
    dorun::Run run;
    start_quietly(run);
    session_on(run, "pert 1.5\ninit\nadvect off\n");
    ASSERT_EQ(run.state.scalar_active, scalar);
    const MeshData& me = run.mesh;
    const IndxMaps& ix = me.var_bmaps.indx;
    PertFields& pf = run.pert;
    // Older levels hold garbage: a restarted step must not read them.
    for (int lev = 0; lev <= 3; ++lev) {
      const double a = lev == 3 ? 1.0 : 7.0 + lev;
      for (PertLevels* l : {&pf.vp, &pf.wp_imag}) std::ranges::fill(l->g[lev].col(1), a - 1.0);
      for (int i = 0; i < me.nglobal_u; ++i)
        pf.up.g[lev].col(1)[i] = a * std::sin(pi * me.geom.global_y[ix.indx_u_to_x[i]]);
      if (scalar)
        for (int i = 0; i < me.nglobal_s; ++i)
          pf.sp.g[lev].col(1)[i] = a * std::sin(pi * me.geom.global_y[ix.indx_s_to_x[i]]);
    }
    dorun::restart_pert_levels(run.pert);
    session_on(run, "step " + std::to_string(steps) + "\n");
    const double lambda = pi * pi + beta * beta;
    const double eu = std::exp(-nu * lambda * steps * dt);
    double err = 0.0, rest = 0.0;
    for (int i = 0; i < me.nglobal_u; ++i)
      err = std::max(err, std::fabs(pf.up.g[3].col(1)[i] -
                                    eu * std::sin(pi * me.geom.global_y[ix.indx_u_to_x[i]])));
    for (const PertLevels* l : {&pf.vp, &pf.wp_imag})
      for (double x : l->g[3].col(1)) rest = std::max(rest, std::fabs(x));
    EXPECT_LT(err, 1e-6 * eu);
    EXPECT_LT(rest, 1e-10);
    if (scalar) {
      const double es = std::exp(-diff * lambda * steps * dt);
      double err_s = 0.0;
      for (int i = 0; i < me.nglobal_s; ++i)
        err_s = std::max(err_s, std::fabs(pf.sp.g[3].col(1)[i] -
                                          es * std::sin(pi * me.geom.global_y[ix.indx_s_to_x[i]])));
      EXPECT_LT(err_s, 1e-6 * es);
    }
  }
}

// The start-up steps, solved on the operators init builds for them (or by passes on the
// run's third-order operators where it built none), are to round-off the steps that runs
// of their order take with operators of their own: the first
// step is 2 H - W, W one step of a first-order run and H two steps of a first-order run at
// dt / 2; the second, from the levels the first has left, one step of a second-order run
// from the same levels (solved directly). Advected by a frozen swirling flow, in the
// channel and in the pipe (where the passes carry the radius), from one random start.
TEST_F(PertTest, StartUpStepsMatchRunsOfTheirOrder) {
  const auto pipe = [](std::string cfg) {
    cfg.replace(cfg.find("btag 1 vel 1 0.0 0.0"), 20, "btag 1 vel 5");
    return cfg;
  };
  const struct {
    const char* name;
    std::string cfg, cfg_half;
    const char* frame;
  } cases[] = {
      {"channel", channel_cfg(6, 0.01), channel_cfg(6, 0.005), ""},
      {"pipe", pipe(channel_cfg(6, 0.01)), pipe(channel_cfg(6, 0.005)), "axi\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string init = std::string(c.name) == "pipe"
                                 ? "gvar_init_field '1-y*y' 0.0 '0.5*y*(1-y)'\n"
                                 : "gvar_init_field '4*y*(1-y)' 0.0 '0.5*y*(1-y)'\n";
    // Without the pressure substep, whose boundary flux takes one order less than the run's
    // (none in a first-order run), the steps differ in their solves alone.
    const std::string setup = std::string(c.frame) + "wvel\npert 1 2.5\ninit\nfreeze\npres\n";
    const auto start = [&](dorun::Run& run, const std::string& cfg, int order) {
      write("dorun.cfg", cfg + init);
      write("channel.msh", kChannelMesh);
      start_quietly(run);
      session_on(run, (order < 3 ? "order -v " + std::to_string(order) + "\n" : "") + setup);
      ASSERT_EQ(run.state.ti_order, order);
    };
    dorun::Run full, whole, half, second;
    start(full, c.cfg, 3);
    start(whole, c.cfg, 1);
    start(half, c.cfg_half, 1);
    start(second, c.cfg, 2);
    whole.pert = full.pert;
    half.pert = full.pert;
    session_on(full, "step 1\n");
    session_on(whole, "step 1\n");
    session_on(half, "step 2\n");
    second.pert = full.pert;
    const auto newest = [](const PertFields& pf) {
      std::vector<double> x;
      for (const PertLevels* l : {&pf.up, &pf.vp, &pf.wp_imag, &pf.up_imag, &pf.vp_imag, &pf.wp})
        x.insert(x.end(), l->g[3].a.begin(), l->g[3].a.end());
      return x;
    };
    // The largest difference of a from b, relative to a's largest value.
    const auto differ = [](const std::vector<double>& a, const std::vector<double>& b) {
      double diff = 0.0, size = 0.0;
      for (std::size_t i = 0; i < a.size(); ++i) {
        diff = std::max(diff, std::fabs(a[i] - b[i]));
        size = std::max(size, std::fabs(a[i]));
      }
      EXPECT_GT(size, 0.0);
      return diff / size;
    };
    std::vector<double> richardson = newest(half.pert);
    const std::vector<double> w = newest(whole.pert);
    ASSERT_EQ(richardson.size(), w.size());
    for (std::size_t i = 0; i < w.size(); ++i) richardson[i] = 2.0 * richardson[i] - w[i];
    EXPECT_LT(differ(newest(full.pert), richardson), 1e-12) << "first step";
    // The first step is not one of order 1: the extrapolation moves it by far more.
    EXPECT_GT(differ(newest(full.pert), w), 1e-6);
    session_on(full, "step 1\n");
    session_on(second, "step 1\n");
    EXPECT_LT(differ(newest(full.pert), newest(second.pert)), 1e-12) << "second step";
  }
}

// The same in a pipe of radius 1 (axisymmetric, the axis a symmetry line): without
// advection the axial velocity J_m(j_m1 r) of azimuthal wavenumber m is the slowest mode,
// and decays by exp(-nu j_m1^2 tau). For m = 0 it is largest on the axis.
TEST_F(PertTest, StokesDecayMultiplierOfAPipeAtWavenumbers0To2) {
  std::string cfg = channel_cfg(10, 0.0025);
  cfg.replace(cfg.find("btag 1 vel 1 0.0 0.0"), 20, "btag 1 vel 5");
  start(cfg, "channel.msh", kChannelMesh);
  session("axi\npert 0 1 2\ninit\nadvect off\n");
  ASSERT_TRUE(run_.state.axisymmetric);
  smooth_start(run_, true);
  session("step 6000\nstab\nstep 400\nstab pipe.dat\n");
  const double j[3] = {2.404825557695773, 3.831705970207512, 5.135622301840683};
  for (int m = 0; m < 3; ++m) {
    const double exact = std::exp(-0.1 * j[m] * j[m] * 1.0);
    EXPECT_NEAR(last_multiplier("pipe.dat", m + 1) / exact, 1.0, 1e-6) << m;
  }
  // The axisymmetric mode keeps its largest value on the axis.
  const auto u = run_.pert.up.g[3].col(1);
  double largest = 0.0, on_axis = 0.0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    largest = std::max(largest, std::fabs(u[i]));
    if (run_.ops.radial.radial_mask_u[i]) on_axis = std::max(on_axis, std::fabs(u[i]));
  }
  EXPECT_NEAR(on_axis, largest, 1e-12 + 1e-9 * largest);
}

// Without the pressure substep an axisymmetric field is diffused alone: in the pipe of
// radius 1 its u of wavenumber m decays like J_m(j_m1 r), and its v and w like the two
// combinations v - w and v + w, whose operators have the 1/r^2 coefficients (m + 1)^2 and
// (m - 1)^2; at m = 1 the slowest is v + w ~ J_0(j_01 r). The viscous substep combines v and
// w radius-weighted, so w needs its radius factor without the pressure substep too
// (without it, v grew to 1e159 by t = 0.1). The random start's next slowest modes fall
// behind it by about exp(-0.9 t): at t = 10 their remainder (some 1e-4) moved the measured
// rate past the bound in one run of a hundred, so the rate is measured after t = 20.
TEST_F(PertTest, AxisymmetricFieldWithoutPressureDecaysAsItsDiffusionModes) {
  std::string cfg = channel_cfg(8, 0.005);
  cfg.replace(cfg.find("btag 1 vel 1 0.0 0.0"), 20, "btag 1 vel 5");
  start(cfg, "channel.msh", kChannelMesh);
  session("axi\npert 1\ninit\nadvect off\npres\n");
  ASSERT_TRUE(run_.state.axisymmetric && !run_.state.pressure_on);
  auto vw_energy = [&] {
    const PertFields& pf = run_.pert;
    const RadialArrays& ra = run_.ops.radial;
    const auto v = pf.vp.g[3].col(1), w = pf.wp_imag.g[3].col(1);
    double e = 0.0;
    for (std::size_t i = 0; i < v.size(); ++i)
      e += ra.radius_v[i] / run_.solver.inv_mg_v[i] * v[i] * v[i];
    for (std::size_t i = 0; i < w.size(); ++i)
      e += ra.radius_w[i] / run_.solver.inv_mg_w[i] * w[i] * w[i];
    return e;
  };
  session("step 4000\nstab\n");
  const double e1 = vw_energy();
  session("step 200\n");
  const double e2 = vw_energy();
  session("stab nopres.dat\n");
  const double j01 = 2.404825557695773, j11 = 3.831705970207512;
  ASSERT_TRUE(std::isfinite(e2) && e1 > 0.0);
  EXPECT_NEAR(std::sqrt(e2 / e1) / std::exp(-0.1 * j01 * j01 * 1.0), 1.0, 1e-4);
  EXPECT_NEAR(last_multiplier("nopres.dat", 1) / std::exp(-0.1 * j11 * j11 * 1.0), 1.0, 1e-4);
}

// With the swirl velocity on, every field carries its second component set (Im u, Im v,
// Re w) and the pressure's imaginary part. The second set times -i obeys the same Stokes
// equations as the first with w negated, so started from the first set's random field
// (w negated) it must follow it to round-off, while both decay like the Stokes modes of
// the channel and the pipe.
TEST_F(PertTest, StokesDecayMultipliersWithSwirlPlanarAndAxisymmetric) {
  const double pi2 = std::numbers::pi * std::numbers::pi;
  const struct {
    const char* name;
    bool pipe;
    double dt;
    const char* setup;
    const char* steps;
    std::vector<double> exact_rate;  // nu times the decay constant of each field
  } cases[] = {
      {"channel",
       false,
       0.005,
       "wvel\npert 1 2.5\ninit\nadvect off\n",
       "step 3000\nstab\nstep 200\n",
       {0.1 * (pi2 + 1.0), 0.1 * (pi2 + 6.25)}},
      {"pipe",
       true,
       0.0025,
       "axi\nwvel\npert 0 1 2\ninit\nadvect off\n",
       "step 6000\nstab\nstep 400\n",
       {0.1 * 2.404825557695773 * 2.404825557695773, 0.1 * 3.831705970207512 * 3.831705970207512,
        0.1 * 5.135622301840683 * 5.135622301840683}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cfg = channel_cfg(10, c.dt);
    if (c.pipe) cfg.replace(cfg.find("btag 1 vel 1 0.0 0.0"), 20, "btag 1 vel 5");
    write("dorun.cfg", cfg);
    write("channel.msh", kChannelMesh);
    dorun::Run run;
    start_quietly(run);
    session_on(run, c.setup);
    ASSERT_TRUE(run.state.wvel_active);
    PertFields& pf = run.pert;
    ASSERT_EQ(pf.wp.g[3].rows, run.mesh.nglobal_w);
    smooth_start(run, c.pipe);
    const int n = pf.nfields();
    auto copy = [n](const PertLevels& from, PertLevels& to, double sign) {
      for (int lev = 0; lev < 4; ++lev)
        for (int k = 1; k <= n; ++k)
          for (std::size_t i = 0; i < from.g[lev].col(k).size(); ++i)
            to.g[lev].col(k)[i] = sign * from.g[lev].col(k)[i];
    };
    copy(pf.up, pf.up_imag, 1.0);
    copy(pf.vp, pf.vp_imag, 1.0);
    copy(pf.wp_imag, pf.wp, -1.0);
    session_on(run, std::string(c.steps) + "stab swirl.dat\n");
    for (std::size_t k = 0; k < c.exact_rate.size(); ++k)
      EXPECT_NEAR(last_multiplier("swirl.dat", int(k) + 1) / std::exp(-c.exact_rate[k]), 1.0, 1e-6)
          << k;
    for (int k = 1; k <= n; ++k) {
      const struct {
        const PertLevels& first;
        const PertLevels& second;
        double sign;
      } pairs[] = {{pf.up, pf.up_imag, 1.0}, {pf.vp, pf.vp_imag, 1.0}, {pf.wp_imag, pf.wp, -1.0}};
      double largest = 0.0, dev = 0.0;
      for (const auto& p : pairs)
        for (std::size_t i = 0; i < p.first.g[3].col(k).size(); ++i) {
          largest = std::max(largest, std::fabs(p.first.g[3].col(k)[i]));
          dev = std::max(dev, std::fabs(p.second.g[3].col(k)[i] - p.sign * p.first.g[3].col(k)[i]));
        }
      EXPECT_GT(largest, 0.0);
      EXPECT_LE(dev, 1e-12 * largest) << k;
    }
  }
}

// A Stokes eigenmode of the pipe's cross-section with azimuthal wavenumber 2: stream
// function psi = J2(k r) - J2(k) r^2 with J3(k) = 0, u_r = (2 i / r) psi, u_theta = -psi',
// no axial velocity. Its pressure is not zero and its radial and azimuthal velocities are
// coupled by the viscous terms, so the multiplier exp(-nu k^2 tau) needs both component
// sets' pressure and their v +- w change of variables right. A complex amplitude puts the
// mode into both sets.
TEST_F(PertTest, SwirlingStokesModeOfAPipeDecaysExactlyInBothComponentSets) {
  std::string cfg = channel_cfg(12, 0.002);
  cfg.replace(cfg.find("btag 1 vel 1 0.0 0.0"), 20, "btag 1 vel 5");
  start(cfg, "channel.msh", kChannelMesh);
  session("axi\nwvel\npert 2\ninit\nadvect off\n");
  const double k = 6.380161895923984;  // first zero of J3
  const double j2k = std::cyl_bessel_j(2.0, k);
  const double a_re = 1.0, a_im = 0.5;
  const MeshData& m = run_.mesh;
  const IndxMaps& ix = m.var_bmaps.indx;
  PertFields& pf = run_.pert;
  auto psi_over_r = [&](double r) {  // psi / r, finite on the axis
    return r > 0.0 ? (std::cyl_bessel_j(2.0, k * r) - j2k * r * r) / r : 0.0;
  };
  auto dpsi = [&](double r) {
    return 0.5 * k * (std::cyl_bessel_j(1.0, k * r) - std::cyl_bessel_j(3.0, k * r)) -
           2.0 * j2k * r;
  };
  for (int lev = 0; lev <= 3; ++lev) {
    for (auto* l : {&pf.up, &pf.up_imag}) std::ranges::fill(l->g[lev].col(1), 0.0);
    for (int i = 0; i < m.nglobal_v; ++i) {
      const double r = m.geom.global_y[ix.indx_v_to_x[i]];
      pf.vp.g[lev].col(1)[i] = -a_im * 2.0 * psi_over_r(r);
      pf.vp_imag.g[lev].col(1)[i] = a_re * 2.0 * psi_over_r(r);
    }
    for (int i = 0; i < m.nglobal_w; ++i) {
      const double r = m.geom.global_y[ix.indx_w_to_x[i]];
      pf.wp_imag.g[lev].col(1)[i] = -a_im * dpsi(r);
      pf.wp.g[lev].col(1)[i] = -a_re * dpsi(r);
    }
  }
  // The field's norm measures the axial velocity only, which this mode lacks: the decay is
  // read off the radial and azimuthal velocities of both sets instead.
  auto snapshot = [&] {
    std::vector<double> v;
    for (const PertLevels* l : {&pf.vp, &pf.wp_imag, &pf.vp_imag, &pf.wp})
      v.insert(v.end(), l->g[3].col(1).begin(), l->g[3].col(1).end());
    return v;
  };
  session("step 25\n");
  const std::vector<double> before = snapshot();
  session("step 100\n");
  const std::vector<double> after = snapshot();
  double ab = 0.0, bb = 0.0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    ab += after[i] * before[i];
    bb += before[i] * before[i];
  }
  const double ratio = ab / bb;
  EXPECT_NEAR(ratio / std::exp(-0.1 * k * k * 100 * 0.002), 1.0, 1e-6);
  // And the mode keeps its shape.
  double dev = 0.0;
  for (std::size_t i = 0; i < before.size(); ++i)
    dev = std::max(dev, std::fabs(after[i] - ratio * before[i]));
  double largest = 0.0;
  for (double x : after) largest = std::max(largest, std::fabs(x));
  EXPECT_LT(dev, 1e-6 * largest);
  // The pressure of both sets was solved.
  double p_re = 0.0, p_im = 0.0;
  for (double x : pf.pp_g.col(1)) p_re = std::max(p_re, std::fabs(x));
  for (double x : pf.pp_imag_g.col(1)) p_im = std::max(p_im, std::fabs(x));
  EXPECT_GT(p_re, 0.0);
  EXPECT_GT(p_im, 0.0);
}

// A scalar perturbation phi(y) exp(i m z) with no velocity diffuses exactly: phi = sin(pi y)
// between the channel's walls (lambda = pi^2 + m^2), J_m(j_m1 r) in the pipe (lambda =
// j_m1^2), decaying by exp(-D lambda t). Under buoyancy b along x it drives the axial
// velocity u = b phi (exp(-D lambda t) - exp(-(nu lambda + c) t)) / ((nu - D) lambda + c),
// c the quasi-two-dimensional friction, which has no divergence and no pressure. With
// swirl a complex amplitude puts it into both sets (the friction damps both).
TEST_F(PertTest, ScalarPerturbationDiffusesAndDrivesTheVelocityByBuoyancyExactly) {
  const double pi = std::numbers::pi;
  const double nu = 0.1, diff = 0.05, dt = 0.002;
  const int steps = 200;
  const struct {
    const char* name;
    bool pipe, swirl;
    double m, b, c;
  } cases[] = {
      {"channel diffusion", false, false, 1.5, 0.0, 0.0},
      {"channel buoyancy", false, false, 1.5, 0.7, 0.0},
      {"channel swirl buoyancy", false, true, 1.5, -0.7, 0.0},
      {"channel swirl buoyancy friction", false, true, 1.5, 0.7, 0.4},
      {"pipe m=0 buoyancy", true, false, 0.0, 0.7, 0.0},
      {"pipe m=1 swirl buoyancy", true, true, 1.0, 0.7, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cfg = channel_cfg(10, dt) +
                      "gvar_scalar_diff 0.05\nbtag 3 s 1 0.0\nbtag 2 s 4\nbtag 4 s 4\n" +
                      (c.pipe ? "btag 1 s 2 0.0\n" : "btag 1 s 1 0.0\n");
    if (c.pipe) cfg.replace(cfg.find("btag 1 vel 1 0.0 0.0"), 20, "btag 1 vel 5");
    write("dorun.cfg", cfg);
    write("channel.msh", kChannelMesh);
    dorun::Run run;
    start_quietly(run);
    std::ostringstream mode;
    mode << c.m;
    session_on(run, std::string(c.pipe ? "axi\n" : "") + (c.swirl ? "wvel\n" : "") + "pert " +
                        mode.str() + "\ninit\n" +
                        (c.b != 0.0 ? "bouss " + std::string(c.b < 0 ? "-1 " : "1 ") +
                                          std::to_string(std::fabs(c.b)) + "\n"
                                    : std::string()) +
                        (c.c != 0.0 ? "quasi2d " + std::to_string(c.c) + "\n" : std::string()));
    ASSERT_TRUE(run.state.scalar_active);
    ASSERT_EQ(run.state.bouss_active, c.b != 0.0);
    ASSERT_EQ(run.state.quasi2d_active, c.c != 0.0);
    const double j = c.m == 0.0 ? 2.404825557695773 : 3.831705970207512;
    const double lambda = c.pipe ? j * j : pi * pi + c.m * c.m;
    auto phi = [&](double y) { return c.pipe ? std::cyl_bessel_j(c.m, j * y) : std::sin(pi * y); };
    const MeshData& me = run.mesh;
    const IndxMaps& ix = me.var_bmaps.indx;
    PertFields& pf = run.pert;
    const double amp[2] = {1.0, 0.5};  // real and imaginary amplitude
    auto exact_s = [&](double t) { return std::exp(-diff * lambda * t); };
    auto exact_u = [&](double t) {
      return c.b * (exact_s(t) - std::exp(-(nu * lambda + c.c) * t)) / ((nu - diff) * lambda + c.c);
    };
    // The stored levels are the exact history at t = -3 dt ... 0 (the step rotates them
    // first, _G3 the newest), and the order does not
    // ramp up: the scheme's start-up steps would leave an error of first order in dt.
    PertLevels* s_parts[2] = {&pf.sp, &pf.sp_imag};
    PertLevels* u_parts[2] = {&pf.up, &pf.up_imag};
    for (int lev = 0; lev <= 3; ++lev) {
      const double t = (lev - 3) * dt;
      for (PertLevels* l : {&pf.vp, &pf.wp_imag, &pf.vp_imag, &pf.wp})
        if (l->g[lev].rows > 0) std::ranges::fill(l->g[lev].col(1), 0.0);
      for (int q = 0; q < (c.swirl ? 2 : 1); ++q) {
        for (int i = 0; i < me.nglobal_s; ++i)
          s_parts[q]->g[lev].col(1)[i] =
              amp[q] * exact_s(t) * phi(me.geom.global_y[ix.indx_s_to_x[i]]);
        for (int i = 0; i < me.nglobal_u; ++i)
          u_parts[q]->g[lev].col(1)[i] =
              amp[q] * exact_u(t) * phi(me.geom.global_y[ix.indx_u_to_x[i]]);
      }
    }
    full_history(run);
    session_on(run, "step " + std::to_string(steps) + "\n");
    const double t = steps * dt;
    const double es = exact_s(t), eu = exact_u(t);
    for (int q = 0; q < (c.swirl ? 2 : 1); ++q) {
      double err_s = 0.0, err_u = 0.0;
      for (int i = 0; i < me.nglobal_s; ++i)
        err_s = std::max(err_s, std::fabs(s_parts[q]->g[3].col(1)[i] -
                                          amp[q] * es * phi(me.geom.global_y[ix.indx_s_to_x[i]])));
      for (int i = 0; i < me.nglobal_u; ++i)
        err_u = std::max(err_u, std::fabs(u_parts[q]->g[3].col(1)[i] -
                                          amp[q] * eu * phi(me.geom.global_y[ix.indx_u_to_x[i]])));
      EXPECT_LT(err_s, 1e-6 * amp[q] * es) << q;
      EXPECT_LE(err_u, 1e-6 * amp[q] * std::fabs(c.b) / lambda) << q;
    }
  }
}

// The scalar perturbation's advection term at every scalar unknown equals the pointwise
// -u'.grad S -+ (U.grad + i m rho W) s' of polynomial fields (differentiated exactly), in
// both forms, planar and axisymmetric (rho = 1/r), with and without swirl: the adjoint
// form is the reversed base-flow transport, wavenumber term included, alone (the adjoint of
// the coupling -u'.grad S acts on the momentum equations). The planar adjoint, the forward
// term's transpose, holds at the held unknowns the boundary terms of its transposed
// derivatives (acting on no free field): it is compared at the free ones.
TEST_F(PertTest, ScalarAdvectionTermEqualsThePointwiseExpressionInEveryForm) {
  write("dorun.cfg",
        "mesh_file box.msh\ngvar_n 6\ngvar_rkv 40\ngvar_dt 0.002\n"
        "btag 1 vel 1 0 0\nbtag 2 vel 1 0 0\nbtag 3 vel 1 0 0\nbtag 4 vel 1 0 0\n"
        "btag 1 s 1 0\nbtag 2 s 1 0\nbtag 3 s 1 0\nbtag 4 s 1 0\n");
  std::ifstream msh_in(std::string(DORUN_SOURCE_DIR) + "/tests/cases/kovasznay/box.msh");
  const std::string mesh((std::istreambuf_iterator<char>(msh_in)), {});
  for (const bool axi : {false, true})
    for (const bool swirl : {false, true}) {
      SCOPED_TRACE(std::string(axi ? "axisymmetric" : "planar") + (swirl ? " swirl" : ""));
      write("box.msh", mesh);
      dorun::Run run;
      start_quietly(run);
      session_on(run,
                 std::string(axi ? "axi\n" : "") + (swirl ? "wvel\n" : "") + "pert 1.3\ninit\n");
      ASSERT_TRUE(run.state.initialised && run.state.scalar_active);
      const MeshData& me = run.mesh;
      const IndxMaps& ix = me.var_bmaps.indx;
      auto sample = [&](const std::vector<int>& to_x, int n, auto f) {
        std::vector<double> v(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) v[i] = f(me.geom.global_x[to_x[i]], me.geom.global_y[to_x[i]]);
        return v;
      };
      const auto U = sample(ix.indx_u_to_x, me.nglobal_u, [](double, double y) { return 1 + y; });
      const auto V = sample(ix.indx_v_to_x, me.nglobal_v, [](double x, double) { return x; });
      const auto W =
          sample(ix.indx_w_to_x, me.nglobal_w, [](double x, double y) { return 0.3 + x * y; });
      const auto S =
          sample(ix.indx_s_to_x, me.nglobal_s, [](double x, double y) { return x * x * y; });
      const auto up = sample(ix.indx_u_to_x, me.nglobal_u, [](double, double y) { return y * y; });
      const auto upi = sample(ix.indx_u_to_x, me.nglobal_u, [](double x, double) { return x - 1; });
      const auto vp = sample(ix.indx_v_to_x, me.nglobal_v, [](double x, double) { return x; });
      const auto vpi = sample(ix.indx_v_to_x, me.nglobal_v, [](double, double y) { return 2 * y; });
      const auto sp =
          sample(ix.indx_s_to_x, me.nglobal_s, [](double x, double y) { return x * y; });
      const auto spi =
          sample(ix.indx_s_to_x, me.nglobal_s, [](double x, double y) { return x + y * y; });
      const double m = 1.3;
      for (const bool forward : {true, false}) {
        std::vector<double> ds(sp.size(), 9.0), dsi(swirl ? sp.size() : 0, 9.0), elem;
        const PertScalarBase base{U, V, W, S};
        const PertScalarPart re{up, vp, sp}, im{upi, vpi, spi};
        advection_rhs_2d_pert_scalar(run.state, mesh_ops_of(run), base, re, swirl ? &im : nullptr,
                                     m, ds, dsi, forward, elem);
        double err = 0.0;
        const VarNumbering& bs = me.var_bmaps.s;
        for (int i = 0; i < me.nglobal_s; ++i) {
          if (!forward && !axi && i >= bs.nhomog && i < bs.nbndry) continue;
          const double x = me.geom.global_x[ix.indx_s_to_x[i]],
                       y = me.geom.global_y[ix.indx_s_to_x[i]];
          const double rho = axi ? (y > 1e-11 ? 1.0 / y : 1.0) : 1.0;
          const double sx = 2 * x * y, sy = x * x, uu = 1 + y, vv = x,
                       ww = swirl ? 0.3 + x * y : 0.0;
          // Real and imaginary parts of u', v', s' and of the derivatives of s'.
          const double pu[2] = {y * y, x - 1}, pv[2] = {x, 2 * y}, ps[2] = {x * y, x + y * y};
          const double psx[2] = {y, 1.0}, psy[2] = {x, 2 * y};
          for (int q = 0; q < (swirl ? 2 : 1); ++q) {
            const double coupling = pu[q] * sx + pv[q] * sy;
            const double wave = q == 0 ? -m * ww * ps[1] * rho : m * ww * ps[0] * rho;
            const double carried = uu * psx[q] + vv * psy[q] + (swirl ? wave : 0.0);
            const double expect = forward ? -(coupling + carried) : carried;
            err = std::max(err, std::fabs((q == 0 ? ds : dsi)[i] - expect));
          }
        }
        EXPECT_LT(err, 1e-10) << (forward ? "forward" : "adjoint");
      }
    }
}

// The couplings between a perturbation's velocity and scalar, the buoyancy b s' e_x of the
// x-momentum equation and -u'.grad S of the scalar equation, have as adjoint (the scalar
// advection's adjoint form, -s* grad S on the momentum equations and b u* on the scalar)
// their exact transpose in the energy inner product, sum of M (u u* + v v* + s s*) with M
// the assembled mass (r-weighted in axisymmetric runs): <F x, y> = <x, A y> to round-off
// for arbitrary fields on a mesh of unequal elements, about a base scalar that varies in
// both directions.
TEST_F(PertTest, ScalarCouplingsOfTheAdjointAreTheTransposesOfTheForwardOnes) {
  write("dorun.cfg",
        "mesh_file box.msh\ngvar_n 7\ngvar_rkv 1\ngvar_dt 0.001\ngvar_scalar_diff 1\n"
        "btag 2 vel 1 0 0\nbtag 4 vel 1 0 0\nbtag 2 s 1 1\nbtag 4 s 1 0\nbtag 1 vel 5\n"
        "btag 1 s 2 0\nbtag 3 vel 5\nbtag 3 s 2 0\n");
  std::ifstream msh_in(std::string(DORUN_SOURCE_DIR) + "/tests/cases/rayleigh_benard/box.msh");
  std::string mesh((std::istreambuf_iterator<char>(msh_in)), {});
  // Unequal elements: the inner vertices at x = 0.25 and 0.7.
  for (auto [from, to] : {std::pair{"0.333333333333333 ", "0.25 "}, {"0.666666666666667 ", "0.7 "}})
    for (std::size_t at; (at = mesh.find(from)) != std::string::npos;)
      mesh.replace(at, std::string(from).size(), to);
  for (const bool axi : {false, true}) {
    SCOPED_TRACE(axi ? "axisymmetric" : "planar");
    write("box.msh", mesh);
    dorun::Run run;
    start_quietly(run);
    session_on(run, std::string(axi ? "axi\n" : "") + "pert 2\ninit\nbouss -1 600\n");
    ASSERT_TRUE(run.state.initialised && run.state.scalar_active && run.state.bouss_active);
    const MeshData& me = run.mesh;
    const IndxMaps& ix = me.var_bmaps.indx;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    auto noise = [&](int n) {
      std::vector<double> v(static_cast<std::size_t>(n));
      for (double& x : v) x = unit(gen);
      return v;
    };
    // The base scalar (1 + y) sin(2 x) + x y^2.
    std::vector<double> S(std::size_t(me.nglobal_s));
    for (int i = 0; i < me.nglobal_s; ++i) {
      const double x = me.geom.global_x[ix.indx_s_to_x[i]], y = me.geom.global_y[ix.indx_s_to_x[i]];
      S[i] = (1 + y) * std::sin(2 * x) + x * y * y;
    }
    auto mass = [&](const std::vector<int>& num, int n) {
      std::vector<double> m(std::size_t(n), 0.0);
      for (int p = 0; p < me.nelemental; ++p)
        m[num[p]] += run.ops.we[p] * (axi ? me.geom.local_y[p] : 1.0);
      return m;
    };
    const auto mu = mass(me.global_number_u, me.nglobal_u);
    const auto mv = mass(me.global_number_v, me.nglobal_v);
    const auto ms = mass(me.global_number_s, me.nglobal_s);
    auto dot = [](const std::vector<double>& m, const std::vector<double>& a,
                  const std::vector<double>& b) {
      double s = 0.0;
      for (std::size_t i = 0; i < m.size(); ++i) s += m[i] * a[i] * b[i];
      return s;
    };
    const std::vector<double> zu(mu.size(), 0.0), zv(mv.size(), 0.0), zw(me.nglobal_w, 0.0);
    const PertScalarBase base{zu, zv, zw, S};
    const double b = run.state.bouss_sign * run.state.bouss_coeff;
    std::vector<double> elem;
    // x = (u, v, s) and y = (u*, v*, s*); F x = (b s e_x, -u.grad S), A y as the adjoint step
    // forms it.
    const auto u = noise(me.nglobal_u), v = noise(me.nglobal_v), s = noise(me.nglobal_s);
    const auto ua = noise(me.nglobal_u), va = noise(me.nglobal_v), sa = noise(me.nglobal_s);
    std::vector<double> fu(mu.size(), 0.0), fs(ms.size());
    advection_rhs_2d_pert_scalar(run.state, mesh_ops_of(run), base, PertScalarPart{u, v, s},
                                 nullptr, 2.0, fs, {}, true, elem);
    add_buoyancy(run.mesh, b, s, fu);
    std::vector<double> au(mu.size(), 0.0), av(mv.size(), 0.0), as(ms.size());
    advection_rhs_2d_pert_scalar(run.state, mesh_ops_of(run), base, PertScalarPart{ua, va, sa},
                                 nullptr, 2.0, as, {}, false, elem);
    add_adjoint_buoyancy(mesh_ops_of(run), b, ua, as);
    add_adjoint_scalar_gradient(mesh_ops_of(run), S, sa, au, av, elem);
    const double lhs = dot(mu, fu, ua) + dot(ms, fs, sa);
    const double rhs = dot(mu, u, au) + dot(mv, v, av) + dot(ms, s, as);
    EXPECT_NEAR(lhs / rhs, 1.0, 1e-12) << lhs << " " << rhs;
    // Each coupling alone, so that neither hides a fault of the other.
    EXPECT_NEAR(dot(mu, fu, ua) / dot(ms, s, as), 1.0, 1e-12);
    EXPECT_NEAR(dot(ms, fs, sa) / (dot(mu, u, au) + dot(mv, v, av)), 1.0, 1e-12);
  }
}

// With swirl a field is saved as complex records (the first set in the real parts, w's in
// the imaginary part) and comes back whole: both component sets and both pressure parts
// bit for bit, and the run continues from it exactly as from the original.
TEST_F(PertTest, SavedSwirlingFieldLoadsBitExactAndContinuesIdentically) {
  start(channel_cfg(6, 0.01) + "gvar_init_field '4*y*(1-y)' 0.0 '0.5*y*(1-y)'\n", "channel.msh",
        kChannelMesh);
  const std::vector<double> saved = expect_round_trip(
      "wvel\npgrad 0.8 0\npert 1.7\ninit\nstep 10\nsave -f base.rst\nsave -k 1 -f pert.rst\n");
  // Both sets and both pressure parts were saved.
  const PertFields& pf = run_.pert;
  EXPECT_EQ(saved.size(),
            3 * (pf.up.g[1].a.size() + pf.vp.g[1].a.size() + pf.wp.g[1].a.size()) * 2 +
                pf.pp_g.a.size() + pf.pp_imag_g.a.size());
}

// Several fields stepped as parallel tasks give bit for bit what one thread gives: each
// task writes only its field's columns and its own work storage (about Poiseuille flow
// with swirl and a scalar, so that every substep and both component sets take part).
TEST_F(PertTest, FieldsSteppedOnFourThreadsMatchOneThreadBitForBit) {
  const std::string cfg = channel_cfg(6, 0.01) + "gvar_init_field '4*y*(1-y)' 0.0 '0.5*y'\n" +
                          "gvar_scalar_diff 0.05\nbtag 1 s 1 0.0\nbtag 3 s 1 1.0\n"
                          "btag 2 s 4\nbtag 4 s 4\ngvar_init_scalar_field 'y'\n";
  write("dorun.cfg", cfg);
  write("channel.msh", kChannelMesh);
  dorun::Run one, four;
  start_quietly(one);
  start_quietly(four);
  const std::string setup = "wvel\npgrad 0.8 0\npert 0.5 1 1.5 2\ninit\nbouss 1 0.3\n";
  session_on(one, setup);
  session_on(four, setup);
  ASSERT_TRUE(one.state.scalar_active && one.state.wvel_active && one.state.bouss_active);
  four.pert = one.pert;  // the same random start
  const PertFields start_state = one.pert;
  session_on(one, "step 20\n");
  omp_set_num_threads(4);
  session_on(four, "step 20\n");
  omp_set_num_threads(1);
  const auto all = snapshot_all;
  const std::vector<double> a = all(one.pert), b = all(four.pert);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b);
  EXPECT_NE(a, all(start_state));
}

// The status line carries the largest change of the perturbation velocities (and of the
// perturbation scalars) after the base flow's, and a perturbation field that diverges
// stops the run with the divergence message, though the base flow is fine.
TEST_F(PertTest, StatusLineShowsThePerturbationChangeAndADivergedFieldStopsTheRun) {
  start(channel_cfg(5, 0.01), "channel.msh", kChannelMesh);
  const std::string out = session("pert 1 2\ninit\nadvect off\nstep 1\n");
  const std::string head = "+  1: t = 0.0100000000 - max change (base vel; pert vel): 0.0; ";
  const std::size_t at = out.find(head);
  ASSERT_NE(at, std::string::npos) << out;
  const PertFields& pf = run_.pert;
  double change = 0.0;
  for (const PertLevels* l : {&pf.up, &pf.vp, &pf.wp_imag})
    for (std::size_t i = 0; i < l->g[3].a.size(); ++i)
      change = std::max(change, std::fabs(l->g[3].a[i] - l->g[2].a[i]));
  ASSERT_GT(change, 0.0);
  EXPECT_NEAR(std::stod(out.substr(at + head.size())), change, 1e-8 * change + 6e-9);
  EXPECT_EQ(out.find("     \n", at), out.find('\n', at) - 5);

  run_.pert.vp.g[3].col(2)[3] = std::nan("");  // the level the next step starts from
  std::ostringstream step_out;
  EXPECT_THROW(time_step_2d(run_, 1, true, step_out), Diverged);
  EXPECT_NE(
      step_out.str().find("\n   ***** Divergence detected - time stepping stopped (try a smaller "
                          "time step). *****\n"),
      std::string::npos)
      << step_out.str();
  EXPECT_TRUE(std::ranges::all_of(*run_.flow.u.g[3], [](double x) { return std::isfinite(x); }));
}

// In the `rotate` frame a perturbation scalar is carried by the flow relative to the frame,
// as the velocity is: about a frozen flow turning with the frame (at rest in it) and without
// a base scalar, it only diffuses, exactly as it does about a flow at rest without a frame.
// (Carried by the flow of the fixed frame instead, it would turn with the base flow.)
TEST_F(PertTest, ScalarPerturbationIsCarriedByTheFlowRelativeToTheFrame) {
  std::ifstream cfg_in(std::string(DORUN_SOURCE_DIR) + "/tests/cases/rotating_box/dorun.cfg");
  const std::string box_cfg = std::string((std::istreambuf_iterator<char>(cfg_in)), {}) +
                              "gvar_scalar_diff 0.05\nbtag 1 s 1 0.0\nbtag 2 s 1 0.0\n"
                              "btag 3 s 1 0.0\nbtag 4 s 1 0.0\n";
  std::ifstream msh_in(std::string(DORUN_SOURCE_DIR) + "/tests/cases/rotating_box/box.msh");
  write("box.msh", std::string((std::istreambuf_iterator<char>(msh_in)), {}));
  const struct {
    std::string cfg;
    const char* setup;
  } runs[] = {{box_cfg + "gvar_init_field '-3*(y-0.7)' '3*(x-0.2)'\n",
               "pert 2\ninit\nfreeze\nrotate 0.2 0.7 3\n"},
              {box_cfg, "pert 2\ninit\nfreeze\n"}};
  std::vector<std::vector<double>> scalars;
  for (const auto& r : runs) {
    write("dorun.cfg", r.cfg);
    dorun::Run run;
    start_quietly(run);
    session_on(run, r.setup);
    ASSERT_TRUE(run.state.scalar_active);
    const MeshData& m = run.mesh;
    const IndxMaps& ix = m.var_bmaps.indx;
    // A scalar blob off the centre of rotation, zero on the walls; no velocity.
    PertFields& pf = run.pert;
    for (int lev = 0; lev <= 3; ++lev) {
      for (PertLevels* l : {&pf.up, &pf.vp, &pf.wp_imag}) std::ranges::fill(l->g[lev].col(1), 0.0);
      auto s = pf.sp.g[lev].col(1);
      for (int i = 0; i < m.nglobal_s; ++i) {
        const double x = m.geom.global_x[ix.indx_s_to_x[i]], y = m.geom.global_y[ix.indx_s_to_x[i]];
        s[i] = std::sin(std::numbers::pi * x) * std::sin(std::numbers::pi * y) * x * x;
      }
    }
    session_on(run, "step 20\n");
    scalars.emplace_back(pf.sp.g[3].col(1).begin(), pf.sp.g[3].col(1).end());
  }
  ASSERT_EQ(scalars[0].size(), scalars[1].size());
  double largest = 0.0;
  for (std::size_t i = 0; i < scalars[0].size(); ++i) {
    largest = std::max(largest, std::fabs(scalars[1][i]));
    EXPECT_NEAR(scalars[0][i], scalars[1][i], 1e-12) << i;
  }
  EXPECT_GT(largest, 0.05);
}

// One step F of the linearised equations and one step F+ of their adjoint about frozen
// Kovasznay flow are dual in the energy inner product up to the commutators of the
// splitting. For divergence-free q and q+ that vanish with their gradients on the walls,
// the part of <q+, F q> - <F+ q+, q> that the advection adds (the defect with advection on
// less the defect with it off) comes from the commutator of the viscous solve with the
// advection: relative to dt <q+, A q> it is of order dt (0.5 % at dt = 0.004) and halves
// with dt. A sign or transpose fault in the adjoint terms leaves it of order one. The same
// holds in the `rotate` frame, where A is the advection by the flow relative to the frame
// plus the Coriolis term (whose adjoint is its transpose, the term reversed).
TEST_F(PertTest, ForwardAndAdjointStepsAreDualToTheOrderOfTheSplitting) {
  std::ifstream cfg_in(std::string(DORUN_SOURCE_DIR) + "/tests/cases/kovasznay/dorun.cfg");
  const std::string cfg0((std::istreambuf_iterator<char>(cfg_in)), {});
  std::ifstream msh_in(std::string(DORUN_SOURCE_DIR) + "/tests/cases/kovasznay/box.msh");
  write("box.msh", std::string((std::istreambuf_iterator<char>(msh_in)), {}));
  using Vec = std::vector<double>;
  using Field = std::array<Vec, 3>;
  constexpr double kOmega = 2.0;  // of the frame, when there is one
  auto relative_advection_defect = [&](double dt, bool frame) {
    std::string cfg = cfg0;
    cfg.replace(cfg.find("gvar_n 7"), 8, "gvar_n 12");
    std::ostringstream dts;
    dts << "gvar_dt " << dt;
    cfg.replace(cfg.find("gvar_dt 0.002"), 13, dts.str());
    write("dorun.cfg", cfg);
    dorun::Run run;
    start_quietly(run);
    session_on(run,
               frame ? "freeze\npert 1.3\ninit\nrotate 0.75 1 2\n" : "freeze\npert 1.3\ninit\n");
    const MeshData& m = run.mesh;
    const IndxMaps& ix = m.var_bmaps.indx;
    // u = psi_y, v = -psi_x with psi = sin^2(a x) sin^2(b y) (c0 + c1 x + c2 y): divergence-free,
    // zero with its gradient on the walls of 0 < x < 1.5, 0 < y < 2; no w.
    const double a = std::numbers::pi / 1.5, b = std::numbers::pi / 2.0;
    // In the frame a part with out-of-plane velocity joins: u += g = sin^3(a x) sin^3(b y)
    // (d0 + d1 x), Im w = g_x / beta (the Coriolis term of an in-plane divergence-free
    // field alone is a gradient, orthogonal to the other field).
    const double beta = 1.3;
    auto field = [&](double c0, double c1, double c2, double d0, double d1) {
      auto g = [&](double x, double y) {
        const double sx = std::sin(a * x), sy = std::sin(b * y);
        return sx * sx * sx * sy * sy * sy * (d0 + d1 * x);
      };
      auto g_x = [&](double x, double y) {
        const double sx = std::sin(a * x), sy = std::sin(b * y);
        return (3 * a * sx * sx * std::cos(a * x) * (d0 + d1 * x) + sx * sx * sx * d1) * sy * sy *
               sy;
      };
      auto u = [&](double x, double y) {
        const double sx = std::sin(a * x), sy = std::sin(b * y), l = c0 + c1 * x + c2 * y;
        return sx * sx * (2 * b * sy * std::cos(b * y)) * l + sx * sx * sy * sy * c2 + g(x, y);
      };
      auto v = [&](double x, double y) {
        const double sx = std::sin(a * x), sy = std::sin(b * y), l = c0 + c1 * x + c2 * y;
        return -((2 * a * sx * std::cos(a * x)) * sy * sy * l + sx * sx * sy * sy * c1);
      };
      Field f;
      f[0].resize(std::size_t(m.nglobal_u));
      f[1].resize(std::size_t(m.nglobal_v));
      f[2].assign(std::size_t(m.nglobal_w), 0.0);
      for (int i = 0; i < m.nglobal_u; ++i)
        f[0][i] = u(m.geom.global_x[ix.indx_u_to_x[i]], m.geom.global_y[ix.indx_u_to_x[i]]);
      for (int i = 0; i < m.nglobal_v; ++i)
        f[1][i] = v(m.geom.global_x[ix.indx_v_to_x[i]], m.geom.global_y[ix.indx_v_to_x[i]]);
      for (int i = 0; i < m.nglobal_w; ++i)
        f[2][i] =
            g_x(m.geom.global_x[ix.indx_w_to_x[i]], m.geom.global_y[ix.indx_w_to_x[i]]) / beta;
      return f;
    };
    const double d = frame ? 1.0 : 0.0;
    const Field q = field(1.0, 0.7, -0.4, 0.8 * d, -0.5 * d),
                qa = field(-0.6, 0.3, 0.9, -0.4 * d, 0.9 * d);
    const std::vector<double>* inv_mg[3] = {&run.solver.inv_mg_u, &run.solver.inv_mg_v,
                                            &run.solver.inv_mg_w};
    auto inner = [&](const Field& x, const Field& y) {
      double s = 0.0;
      for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < x[c].size(); ++i) s += x[c][i] * y[c][i] / (*inv_mg[c])[i];
      return s;
    };
    PertFields& pf = run.pert;
    // One step of the field from the stored state f (every level), forward or adjoint.
    auto step = [&](const Field& f, bool forward) {
      PertLevels* comps[3] = {&pf.up, &pf.vp, &pf.wp_imag};
      for (int c = 0; c < 3; ++c)
        for (int lev = 0; lev <= 3; ++lev) std::ranges::copy(f[c], comps[c]->g[lev].col(1).begin());
      // A constant history at the run's order: a start-up step of order 1 would be one
      // of the full dt, whose commutator is gamma_0 times as large.
      step_once(run, forward);
      Field r;
      for (int c = 0; c < 3; ++c)
        r[c].assign(comps[c]->g[3].col(1).begin(), comps[c]->g[3].col(1).end());
      return r;
    };
    auto defect = [&] { return inner(qa, step(q, true)) - inner(step(qa, false), q); };
    const double with_advection = defect();
    Field aq = q;
    std::vector<double> elem, u_rel = run.flow.u.g3(), v_rel = run.flow.v.g3();
    if (frame) {
      for (std::size_t i = 0; i < u_rel.size(); ++i) u_rel[i] -= pf.rotate_u[i];
      for (std::size_t i = 0; i < v_rel.size(); ++i) v_rel[i] -= pf.rotate_v[i];
    }
    advection_rhs_2d_pert(run.state, mesh_ops_of(run), run.flow, u_rel, v_rel, 1.3, q[0], q[1],
                          q[2], aq[0], aq[1], aq[2], true, elem);
    if (frame) {
      const Field a0 = aq;
      for (std::size_t x = 0; x < ix.indx_x_to_u.size(); ++x) {
        aq[0][ix.indx_x_to_u[x]] = a0[0][ix.indx_x_to_u[x]] + 2 * kOmega * q[1][ix.indx_x_to_v[x]];
        aq[1][ix.indx_x_to_v[x]] = a0[1][ix.indx_x_to_v[x]] - 2 * kOmega * q[0][ix.indx_x_to_u[x]];
      }
    }
    return advection_share(run, with_advection, defect, inner(qa, aq), dt);
  };
  for (const bool frame : {false, true}) {
    SCOPED_TRACE(frame ? "rotating frame" : "no frame");
    const double coarse = relative_advection_defect(0.004, frame),
                 fine = relative_advection_defect(0.002, frame);
    EXPECT_LT(coarse, 0.01);
    EXPECT_NEAR(fine / coarse, 0.5, 0.05);
  }
}

// The same duality in a pipe with swirl (axisymmetric, the axis a symmetry line, periodic
// in x), where the field's two component sets are coupled by the swirling base flow and, in
// the frame of `axirotate`, by the Coriolis term; the energy inner product is r-weighted.
// The fields (azimuthal wavenumber 2) are divergence-free: u = psi_r / r, v = -psi_x / r + f,
// w = (i / m) (r f)_r for real psi and f of x and r, vanishing with their gradients on the
// wall and near the axis (times i for the imaginary parts).
TEST_F(PertTest, ForwardAndAdjointStepsAreDualWithSwirlInAPipe) {
  using Vec = std::vector<double>;
  using Field = std::array<std::array<Vec, 3>, 2>;  // [set][u, v, w part]
  constexpr double kM = 2.0, kPi = std::numbers::pi;
  auto relative_advection_defect = [&](double dt, bool frame) {
    std::string cfg = channel_cfg(10, dt);
    cfg.replace(cfg.find("btag 1 vel 1 0.0 0.0"), 20, "btag 1 vel 5");
    // A frozen base flow from the stream function r^2 (1 - r^2) (1 + 0.3 sin pi x) / 2, with
    // swirl.
    cfg +=
        "gvar_init_field '(1-2*y^2)*(1+0.3*sin(3.141592653589793*x))' "
        "'-0.15*3.141592653589793*y*(1-y^2)*cos(3.141592653589793*x)' "
        "'y*(1-y^2)*(0.5+0.2*cos(3.141592653589793*x))'\n";
    write("dorun.cfg", cfg);
    write("channel.msh", kChannelMesh);
    dorun::Run run;
    start_quietly(run);
    session_on(
        run, std::string(frame ? "axi\naxirotate 10\n" : "axi\nwvel\n") + "pert 2\ninit\nfreeze\n");
    const MeshData& m = run.mesh;
    const IndxMaps& ix = m.var_bmaps.indx;
    const std::vector<int>* tox[3] = {&ix.indx_u_to_x, &ix.indx_v_to_x, &ix.indx_w_to_x};
    const int ng[3] = {m.nglobal_u, m.nglobal_v, m.nglobal_w};
    // psi = r^4 (1 - r^2)^3 X(x), f = r^3 (1 - r^2)^4 Y(x), X and Y of period 2 (with
    // (1 - r^2)^3 in f the Coriolis term would be orthogonal to the other field).
    auto field = [&](const std::array<double, 6>& c) {
      Field q;
      for (int set = 0; set < 2; ++set)
        for (int comp = 0; comp < 3; ++comp) {
          q[set][comp].resize(std::size_t(ng[comp]));
          for (int i = 0; i < ng[comp]; ++i) {
            const double x = m.geom.global_x[(*tox[comp])[i]], r = m.geom.global_y[(*tox[comp])[i]];
            const double* a = c.data() + 3 * set;
            const double sx = std::sin(kPi * x), cx = std::cos(kPi * x);
            const double X = a[0] + a[1] * sx + a[2] * cx, dX = kPi * (a[1] * cx - a[2] * sx);
            const double Y = a[2] - a[0] * sx + a[1] * cx;
            const double s = 1 - r * r;
            const double drf =
                4 * r * r * r * std::pow(s, 4) - 8 * std::pow(r, 5) * s * s * s;  // (r f)_r / Y
            if (comp == 0)
              q[set][comp][i] = (4 * r * r * s * s * s - 6 * std::pow(r, 4) * s * s) * X;
            if (comp == 1)
              q[set][comp][i] = -r * r * r * s * s * s * dX + r * r * r * std::pow(s, 4) * Y;
            // Set 0 holds Im w = (r f)_r / m, set 1 Re w = -(r f)_r / m (f its Im v part).
            if (comp == 2) q[set][comp][i] = (set == 0 ? 1.0 : -1.0) * drf * Y / kM;
          }
        }
      return q;
    };
    const Field q = field({1.0, 0.7, -0.4, 0.5, -0.8, 0.3}),
                qa = field({-0.6, 0.3, 0.9, 0.8, 0.2, -0.5});
    const std::vector<double>* inv_mg[3] = {&run.solver.inv_mg_u, &run.solver.inv_mg_v,
                                            &run.solver.inv_mg_w};
    const std::vector<double>* rad[3] = {&run.ops.radial.radius_u, &run.ops.radial.radius_v,
                                         &run.ops.radial.radius_w};
    auto inner = [&](const Field& x, const Field& y) {
      double s = 0.0;
      for (int set = 0; set < 2; ++set)
        for (int c = 0; c < 3; ++c)
          for (std::size_t i = 0; i < x[set][c].size(); ++i)
            s += x[set][c][i] * y[set][c][i] * (*rad[c])[i] / (*inv_mg[c])[i];
      return s;
    };
    PertFields& pf = run.pert;
    PertLevels* comps[2][3] = {{&pf.up, &pf.vp, &pf.wp_imag}, {&pf.up_imag, &pf.vp_imag, &pf.wp}};
    auto step = [&](const Field& f, bool forward) {
      for (int set = 0; set < 2; ++set)
        for (int c = 0; c < 3; ++c)
          for (int lev = 0; lev <= 3; ++lev)
            std::ranges::copy(f[set][c], comps[set][c]->g[lev].col(1).begin());
      step_once(run, forward);
      Field r;
      for (int set = 0; set < 2; ++set)
        for (int c = 0; c < 3; ++c)
          r[set][c].assign(comps[set][c]->g[3].col(1).begin(), comps[set][c]->g[3].col(1).end());
      return r;
    };
    auto defect = [&] { return inner(qa, step(q, true)) - inner(step(qa, false), q); };
    const double with_advection = defect();
    // A q: the advection about the frozen base flow (whose derivatives the driver formed),
    // and the Coriolis term of the frame.
    Field aq = q;
    std::vector<double> elem;
    const PertVelocity base{run.flow.u.g3(), run.flow.v.g3(), run.flow.w.g3()};
    advection_rhs_2d_pert_w(
        run.state, mesh_ops_of(run), run.flow, kM, base, PertVelocity{q[0][0], q[0][1], q[1][2]},
        PertVelocity{q[1][0], q[1][1], q[0][2]}, PertResult{aq[0][0], aq[0][1], aq[1][2]},
        PertResult{aq[1][0], aq[1][1], aq[0][2]}, true, elem);
    if (frame) {
      const Field a0 = aq;
      for (std::size_t x = 0; x < ix.indx_x_to_v.size(); ++x) {
        const int iv = ix.indx_x_to_v[x], iw = ix.indx_x_to_w[x];
        for (int set = 0; set < 2; ++set) {
          aq[set][1][iv] = a0[set][1][iv] + 20.0 * q[1 - set][2][iw];
          aq[1 - set][2][iw] = a0[1 - set][2][iw] - 20.0 * q[set][1][iv];
        }
      }
    }
    return advection_share(run, with_advection, defect, inner(qa, aq), dt);
  };
  // Here the splitting's commutators stay below the other discretisation errors of the
  // identity (about 6e-5 at both step sizes); a sign or transpose fault of the Coriolis
  // term alone leaves 0.06.
  for (const bool frame : {false, true}) {
    SCOPED_TRACE(frame ? "axirotate frame" : "no frame");
    for (const double dt : {0.004, 0.002}) EXPECT_LT(relative_advection_defect(dt, frame), 1e-3);
  }
}

// With every substep off a field stands still: the new level is the intermediate field
// divided by gamma_0 (copied as it is, it grew by 11/6 every step at third order).
TEST_F(PertTest, AFieldWithoutSubstepsStaysAsItIs) {
  start(channel_cfg(5, 0.01), "channel.msh", kChannelMesh);
  session("pert 1\nmonitor mon.dat 1.0 0.5\ninit\nadvect off\npres\ndiff\n");
  ASSERT_FALSE(run_.state.pressure_on || run_.state.diffusion_on || run_.state.advection_on);
  const std::vector<double> before(run_.pert.up.g[3].col(1).begin(),
                                   run_.pert.up.g[3].col(1).end());
  session("step 5\n");
  const auto after = run_.pert.up.g[3].col(1);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-15);
  // The monitor rows carry the field's u, v, w and p after the base flow's t, u, v, p.
  const int node_u = run_.ti.monitors.points.at(0).global_node_u;
  session("monitor close\n");
  std::ifstream mon("mon.dat");
  std::string line, last;
  while (std::getline(mon, line)) last = line;
  std::istringstream row(last);
  std::vector<double> v;
  for (double x; row >> x;) v.push_back(x);
  ASSERT_EQ(v.size(), 8u);
  EXPECT_NEAR(v[4], after[node_u], 1e-16 + 1e-15 * std::fabs(after[node_u]));
}

// Without the viscous substep the step integrates the inviscid equations, so the pressure's
// boundary flux holds no viscous term and nothing the step does depends on the viscosity.
// The field u = dpsi/dy, v = -dpsi/dx, psi = sin(pi x) y^2 (1 - y)^2, has a viscous term
// with a wall-normal part: with it the pressure drove the field by an amount set by nu.
TEST_F(PertTest, WithoutTheViscousSubstepTheViscosityChangesNothing) {
  auto stepped = [&](dorun::Run& run) {
    session_on(run, "pert 1\ninit\nadvect off\ndiff\n");
    EXPECT_TRUE(run.state.pressure_on);
    const MeshData& m = run.mesh;
    const double pi = std::numbers::pi;
    // The field starts as noise: every level of every component is cleared first.
    PertFields& f = run.pert;
    for (PertLevels* l : {&f.up, &f.vp, &f.wp_imag, &f.up_imag, &f.vp_imag, &f.wp})
      for (auto& lev : l->g) std::ranges::fill(lev.a, 0.0);
    for (int e = 0; e < m.nelem; ++e)
      for (int i = 0; i < m.nperel; ++i) {
        const std::size_t l = std::size_t(e) * m.nperel + i;
        const double x = m.geom.local_x[l], y = m.geom.local_y[l];
        for (int lev = 1; lev <= 3; ++lev) {
          run.pert.up.g[lev].col(1)[m.global_number_u[l]] =
              std::sin(pi * x) * (2 * y * (1 - y) * (1 - 2 * y));
          run.pert.vp.g[lev].col(1)[m.global_number_v[l]] =
              -pi * std::cos(pi * x) * (y * y * (1 - y) * (1 - y));
        }
      }
    session_on(run, "step 10\n");
    std::vector<double> q(run.pert.up.g[3].col(1).begin(), run.pert.up.g[3].col(1).end());
    q.insert(q.end(), run.pert.vp.g[3].col(1).begin(), run.pert.vp.g[3].col(1).end());
    return q;
  };
  start(channel_cfg(6, 0.01), "channel.msh", kChannelMesh);
  const std::vector<double> viscous = stepped(run_);
  std::string cfg = channel_cfg(6, 0.01);
  cfg.replace(cfg.find("gvar_rkv 10"), 11, "gvar_rkv 0.5");
  write("dorun.cfg", cfg);
  dorun::Run thick;
  start_quietly(thick);
  ASSERT_DOUBLE_EQ(thick.state.rkv, 0.5);
  EXPECT_EQ(stepped(thick), viscous);
}

// The same in a pipe with swirl, for every component off the axis (whose conditions the
// step imposes): the radius factor the intermediate field carries is divided out again,
// and w, which takes its factor only in the pressure substep, keeps its value without it.
TEST_F(PertTest, AFieldWithoutSubstepsStaysAsItIsInAPipeWithSwirl) {
  std::string cfg = channel_cfg(5, 0.01);
  cfg.replace(cfg.find("btag 1 vel 1 0.0 0.0"), 20, "btag 1 vel 5");
  start(cfg, "channel.msh", kChannelMesh);
  session("axi\nwvel\npert 2\ninit\nadvect off\npres\ndiff\n");
  PertFields& pf = run_.pert;
  const RadialArrays& ra = run_.ops.radial;
  const struct {
    PertLevels* l;
    const std::vector<char>& axis;
  } comps[] = {{&pf.up, ra.radial_mask_u},      {&pf.vp, ra.radial_mask_v},
               {&pf.wp_imag, ra.radial_mask_w}, {&pf.up_imag, ra.radial_mask_u},
               {&pf.vp_imag, ra.radial_mask_v}, {&pf.wp, ra.radial_mask_w}};
  std::vector<std::vector<double>> before;
  for (const auto& c : comps) before.emplace_back(c.l->g[3].col(1).begin(), c.l->g[3].col(1).end());
  session("step 5\n");
  for (std::size_t j = 0; j < std::size(comps); ++j) {
    const auto after = comps[j].l->g[3].col(1);
    double largest = 0.0;
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (comps[j].axis[i]) continue;
      largest = std::max(largest, std::fabs(before[j][i]));
      EXPECT_NEAR(after[i], before[j][i], 1e-14) << j << " " << i;
    }
    EXPECT_GT(largest, 0.0) << j;
  }
}

// The linearised advection A and its adjoint A+ about Kovasznay flow satisfy
// <q+, A q> = <A+ q+, q> in the discrete energy inner product (assembled mass) for fields
// that vanish on the boundary, to the accuracy of the quadrature (errors falling exponentially
// with the order).
// Each of the terms alone would leave a difference of the size of the products.
TEST_F(PertTest, ForwardAndAdjointAdvectionAreDualOnKovasznayFlow) {
  std::ifstream cfg_in(std::string(DORUN_SOURCE_DIR) + "/tests/cases/kovasznay/dorun.cfg");
  std::string cfg((std::istreambuf_iterator<char>(cfg_in)), {});
  cfg.replace(cfg.find("gvar_n 7"), 8, "gvar_n 16");
  std::ifstream msh_in(std::string(DORUN_SOURCE_DIR) + "/tests/cases/kovasznay/box.msh");
  start(cfg, "box.msh", std::string((std::istreambuf_iterator<char>(msh_in)), {}));
  // The fields are not divergence-free: the identity is that of the convective form, whose
  // adjoint needs no more (every form on divergence-free fields: pert_advect_test.cpp).
  session("advect convective\npert 1.3\ninit\n");
  dorun::Run& run = run_;
  const MeshData& m = run.mesh;
  FlowVectors& f = run.flow;
  base_derivatives(run, f.u.g3(), f.v.g3(), nullptr);
  // Smooth fields vanishing on the boundary of 0 < x < 1.5, 0 < y < 2 with random
  // amplitudes of a few low modes.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  auto field = [&](const std::vector<int>& to_x, int n) {
    double c[3][3];
    for (auto& r : c)
      for (double& x : r) x = uni(gen);
    std::vector<double> q(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
      const double x = m.geom.global_x[to_x[i]] / 1.5, y = m.geom.global_y[to_x[i]] / 2.0;
      double s = 0.0;
      for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 3; ++r)
          s += c[p][r] * std::sin((p + 1) * std::numbers::pi * x) *
               std::sin((r + 1) * std::numbers::pi * y);
      q[i] = s;
    }
    return q;
  };
  const IndxMaps& ix = m.var_bmaps.indx;
  const auto qu = field(ix.indx_u_to_x, m.nglobal_u), qv = field(ix.indx_v_to_x, m.nglobal_v),
             qw = field(ix.indx_w_to_x, m.nglobal_w);
  const auto pu = field(ix.indx_u_to_x, m.nglobal_u), pv = field(ix.indx_v_to_x, m.nglobal_v),
             pw = field(ix.indx_w_to_x, m.nglobal_w);
  std::vector<double> au(qu.size()), av(qv.size()), aw(qw.size());
  std::vector<double> bu(qu.size()), bv(qv.size()), bw(qw.size()), elem;
  advection_rhs_2d_pert(run.state, mesh_ops_of(run), run.flow, f.u.g3(), f.v.g3(), 1.3, qu, qv, qw,
                        au, av, aw, true, elem);
  advection_rhs_2d_pert(run.state, mesh_ops_of(run), run.flow, f.u.g3(), f.v.g3(), 1.3, pu, pv, pw,
                        bu, bv, bw, false, elem);
  auto inner = [](const std::vector<double>& x, const std::vector<double>& y,
                  const std::vector<double>& inv_mg) {
    double s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) s += x[i] * y[i] / inv_mg[i];
    return s;
  };
  const SolverPrep& sp = run.solver;
  const double lhs =
      inner(pu, au, sp.inv_mg_u) + inner(pv, av, sp.inv_mg_v) + inner(pw, aw, sp.inv_mg_w);
  const double rhs =
      inner(bu, qu, sp.inv_mg_u) + inner(bv, qv, sp.inv_mg_v) + inner(bw, qw, sp.inv_mg_w);
  const double scale = std::sqrt(inner(au, au, sp.inv_mg_u) * inner(pu, pu, sp.inv_mg_u));
  EXPECT_GT(std::fabs(lhs), 1e-3 * scale);
  EXPECT_NEAR(lhs, rhs, 1e-10 * scale) << lhs << " " << rhs;
}

// A perturbation field about Poiseuille flow saved at time t and loaded back (into the
// same run after more steps, and into a fresh one) holds its three levels and its pressure
// bit for bit, and the run continues from it exactly as it did from the original.
TEST_F(PertTest, SavedFieldLoadsBitExactAndContinuesIdentically) {
  start(channel_cfg(6, 0.01) + "pgrad 0.8 0\ngvar_init_field '4*y*(1-y)' 0.0\n", "channel.msh",
        kChannelMesh);
  const std::vector<double> saved = expect_round_trip(
      "pgrad 0.8 0\npert 1.7\ninit\nstep 10\nsave -f base.rst\nsave -k 1 -f pert.rst\n");
  PertFields& pf = run_.pert;
  const auto snapshot = snapshot_all;

  // A fresh run: the stored values arrive whole, and init keeps them (only rescaled).
  dorun::Run other;
  std::istringstream none;
  std::ostringstream quiet;
  other.input.set_output(quiet);
  startup(other, none);
  auto on_other = [&](const std::string& commands) { return session_on(other, commands); };
  on_other("pert 1.7\nload -k 1 -f pert.rst\n");
  EXPECT_EQ(snapshot(other.pert), saved);
  EXPECT_NE(on_other("init\n").find("     Using loaded perturbation field 1\n"), std::string::npos);
  // init keeps the loaded shape: every level is the saved one times one factor.
  const std::vector<double> now = snapshot(other.pert);
  const std::size_t n_u = std::size_t(other.mesh.nglobal_u);
  session("load -k 1 -f pert.rst\n");
  EXPECT_EQ(snapshot(pf), saved);
  const double c_saved = kFloqRefNorm / floq_norm(run_.state, mesh_ops_of(run_), run_.pert, 1);
  for (std::size_t i = 0; i < 3 * n_u; ++i)
    EXPECT_NEAR(now[i], c_saved * saved[i], 1e-15 * std::fabs(c_saved) + 1e-18) << i;
  EXPECT_NEAR(floq_norm(other.state, mesh_ops_of(other), other.pert, 1), kFloqRefNorm, 1e-17);
}

// Duality of the linearised and adjoint advection, <q+, A q> = <A+ q+, q> in the energy
// inner product (weighted by r in axisymmetric runs), about divergence-free base flows with
// and without swirl, planar and axisymmetric (div(r U) = 0 there, with the axis at y = 0),
// for fields vanishing on the boundary: every sign and transposition of the adjoint terms,
// the curvature terms of cylindrical coordinates among them, shows here.
TEST_F(PertTest, AdvectionDualityPlanarAndAxisymmetricWithAndWithoutSwirl) {
  struct Case {
    bool axi, swirl;
  };
  for (const Case c :
       {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.axi ? "axisymmetric" : "planar") + (c.swirl ? " swirl" : ""));
    dorun::Run run;
    write("dorun.cfg",
          "mesh_file box.msh\ngvar_n 16\ngvar_rkv 40\ngvar_dt 0.002\n"
          "btag 1 vel 1 0 0\nbtag 2 vel 1 0 0\nbtag 3 vel 1 0 0\nbtag 4 vel 1 0 0\n");
    std::ifstream msh_in(std::string(DORUN_SOURCE_DIR) + "/tests/cases/kovasznay/box.msh");
    write("box.msh", std::string((std::istreambuf_iterator<char>(msh_in)), {}));
    std::istringstream none;
    std::ostringstream quiet;
    run.input.set_output(quiet);
    startup(run, none);
    session_on(run,
               std::string(c.axi ? "axi\n" : "") + (c.swirl ? "wvel\n" : "") +
                   "advect convective\npert 1.3\ninit\n");  // fields not divergence-free
    ASSERT_TRUE(run.state.initialised);
    const MeshData& m = run.mesh;
    const IndxMaps& ix = m.var_bmaps.indx;
    // Base flow from a stream function: planar psi = sin x sin y; axisymmetric
    // psi = r^2 sin x cos r (u = psi_r / r, v = -psi_x / r).
    auto base = [&](const std::vector<int>& to_x, int n, int comp) {
      std::vector<double> b(static_cast<std::size_t>(n), 0.0);
      for (int i = 0; i < n; ++i) {
        const double x = m.geom.global_x[to_x[i]], y = m.geom.global_y[to_x[i]];
        if (comp == 2) {
          b[i] = c.swirl ? (c.axi ? y * std::cos(x) * std::exp(-y * y / 4)
                                  : std::cos(x) * std::sin(y) + 0.3)
                         : 0.0;
        } else if (c.axi) {
          b[i] = comp == 0 ? 2 * std::sin(x) * std::cos(y) - y * std::sin(x) * std::sin(y)
                           : -y * std::cos(x) * std::cos(y);
        } else {
          b[i] = comp == 0 ? std::sin(x) * std::cos(y) : -std::cos(x) * std::sin(y);
        }
      }
      return b;
    };
    const auto bu = base(ix.indx_u_to_x, m.nglobal_u, 0), bv = base(ix.indx_v_to_x, m.nglobal_v, 1),
               bw = base(ix.indx_w_to_x, m.nglobal_w, 2);
    base_derivatives(run, bu, bv, &bw);
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    auto field = [&](const std::vector<int>& to_x, int n) {
      double co[3][3];
      for (auto& r : co)
        for (double& x : r) x = uni(gen);
      std::vector<double> q(static_cast<std::size_t>(n), 0.0);
      for (int i = 0; i < n; ++i) {
        const double x = m.geom.global_x[to_x[i]] / 1.5, y = m.geom.global_y[to_x[i]] / 2.0;
        for (int p = 0; p < 3; ++p)
          for (int r = 0; r < 3; ++r)
            q[i] += co[p][r] * std::sin((p + 1) * std::numbers::pi * x) *
                    std::sin((r + 1) * std::numbers::pi * y);
      }
      return q;
    };
    using Vec = std::vector<double>;
    // [part][component] of q and q+, and of A q and A+ q+.
    std::array<std::array<Vec, 3>, 2> q, qa, aq, aqa;
    const int ng[3] = {m.nglobal_u, m.nglobal_v, m.nglobal_w};
    const std::vector<int>* tox[3] = {&ix.indx_u_to_x, &ix.indx_v_to_x, &ix.indx_w_to_x};
    for (int part = 0; part < 2; ++part)
      for (int comp = 0; comp < 3; ++comp) {
        q[part][comp] = field(*tox[comp], ng[comp]);
        qa[part][comp] = field(*tox[comp], ng[comp]);
        aq[part][comp].assign(std::size_t(ng[comp]), 0.0);
        aqa[part][comp].assign(std::size_t(ng[comp]), 0.0);
      }
    const double k = 1.3;
    std::vector<double> elem;
    if (c.swirl) {
      auto in = [](const std::array<Vec, 3>& v) { return PertVelocity{v[0], v[1], v[2]}; };
      auto out = [](std::array<Vec, 3>& v) { return PertResult{v[0], v[1], v[2]}; };
      const PertVelocity b{bu, bv, bw};
      advection_rhs_2d_pert_w(run.state, mesh_ops_of(run), run.flow, k, b, in(q[0]), in(q[1]),
                              out(aq[0]), out(aq[1]), true, elem);
      advection_rhs_2d_pert_w(run.state, mesh_ops_of(run), run.flow, k, b, in(qa[0]), in(qa[1]),
                              out(aqa[0]), out(aqa[1]), false, elem);
    } else {
      // Without swirl the field is real with an imaginary w: one part only.
      advection_rhs_2d_pert(run.state, mesh_ops_of(run), run.flow, bu, bv, k, q[0][0], q[0][1],
                            q[0][2], aq[0][0], aq[0][1], aq[0][2], true, elem);
      advection_rhs_2d_pert(run.state, mesh_ops_of(run), run.flow, bu, bv, k, qa[0][0], qa[0][1],
                            qa[0][2], aqa[0][0], aqa[0][1], aqa[0][2], false, elem);
    }
    const std::vector<double>* inv_mg[3] = {&run.solver.inv_mg_u, &run.solver.inv_mg_v,
                                            &run.solver.inv_mg_w};
    const std::vector<double>* rad[3] = {&run.ops.radial.radius_u, &run.ops.radial.radius_v,
                                         &run.ops.radial.radius_w};
    double lhs = 0.0, rhs = 0.0, norm_a = 0.0, norm_b = 0.0;
    for (int part = 0; part < (c.swirl ? 2 : 1); ++part)
      for (int comp = 0; comp < 3; ++comp)
        for (int i = 0; i < ng[comp]; ++i) {
          const double w = (c.axi ? (*rad[comp])[i] : 1.0) / (*inv_mg[comp])[i];
          lhs += w * qa[part][comp][i] * aq[part][comp][i];
          rhs += w * aqa[part][comp][i] * q[part][comp][i];
          norm_a += w * aq[part][comp][i] * aq[part][comp][i];
          norm_b += w * qa[part][comp][i] * qa[part][comp][i];
        }
    const double scale = std::sqrt(norm_a * norm_b);
    EXPECT_GT(std::fabs(lhs), 1e-3 * scale);
    EXPECT_NEAR(lhs, rhs, 1e-10 * scale) << lhs << " " << rhs;
  }
}

}  // namespace
}  // namespace dorun
