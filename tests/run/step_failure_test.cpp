// SPDX-License-Identifier: GPL-2.0-or-later
// A step that cannot complete leaves the run as it was: an allocation made to fail at each
// allocation of a step in turn (the libraries' own, the OpenMP runtime's among them, as
// well as the program's), the first step after `init` (after an Arnoldi call, one that
// builds the start-up operators init left to it) and a later one, on plane Poiseuille flow
// (2D, with a scalar, with swirl, with swirl and perturbation fields, about a moving and a
// frozen flow), a heated cube (3D), an SE/Fourier box and perturbation fields of a strip
// with symmetry sides (its first step), on two threads and on four (where the step's team
// is smaller than that of `init`). After every failure the held state (time, levels and
// their counts, every field) is the same byte for byte, and the step then taken without a
// failure gives the fields of a run that never failed. The OpenMP runtime ends the process
// when an allocation of its own fails: a step must make none.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "cases/rect_mesh.hpp"
#include "core/fatal.hpp"
#include "openmp_runtime.hpp"
#include "run/step_backup.hpp"
#include "run/step_driver.hpp"
#include "run/stepping.hpp"
#include "session_fixture.hpp"

namespace dorun {
namespace {

struct Case {
  const char* name;
  const char* dir;    // under tests/cases
  const char* setup;  // commands before init
  int steps_before;   // steps before the one that fails
  int threads = 2;
  // > 0: the channel of poiseuille made of channel x channel elements, not 2 x 2: enough
  // nodes for the loops outside the task loop to take every thread.
  int channel = 0;
  int order = 0;                // > 0: the nodes per element side, for the case's own
  const char* after_init = "";  // commands after init
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

void put(std::string& b, const void* p, std::size_t n) {
  b.append(static_cast<const char*>(p), n);
}
template <class T>
void put(std::string& b, const std::vector<T>& v) {
  const std::size_t n = v.size();
  put(b, &n, sizeof n);
  put(b, v.data(), n * sizeof(T));
}
void put(std::string& b, const std::optional<std::vector<double>>& v) {
  b.push_back(v ? '1' : '0');
  if (v) put(b, *v);
}

// Everything a step may change that the run goes on from, as bytes.
std::string held_state(const Run& run) {
  std::string b;
  const RunState& st = run.state;
  for (double x : {st.t, st.dt, run.arnoldi.growth_exponent}) put(b, &x, sizeof x);
  for (int k : {st.vel_levels_held, st.s_levels_held, st.step_split}) put(b, &k, sizeof k);
  const FlowVectors& f = run.flow;
  // The levels that hold the flow's history; the oldest of the four is the storage the
  // next step writes its new level into (no step reads it before), its length alone held.
  for (const TimeLevels* l : {&f.u, &f.v, &f.w, &f.s}) {
    for (std::size_t q = 1; q < l->g.size(); ++q) put(b, l->g[q]);
    const std::size_t n = l->g[0] ? l->g[0]->size() : 0;
    put(b, &n, sizeof n);
  }
  put(b, f.p_g);
  const PertFields& pf = run.pert;
  for (const PertLevels* l :
       {&pf.up, &pf.vp, &pf.wp_imag, &pf.sp, &pf.up_imag, &pf.vp_imag, &pf.wp, &pf.sp_imag})
    for (const PertArray& g : l->g) put(b, g.a);
  put(b, pf.pp_g.a);
  put(b, pf.pp_imag_g.a);
  put(b, pf.levels_held);
  put(b, pf.levels_held_s);
  const SeFourier& sef = run.sef;
  for (const ModeLevels* l : {&sef.u, &sef.v, &sef.w, &sef.s})
    for (const ModeArray& g : l->g) put(b, g.a);
  put(b, sef.pf.a);
  // The open sides' steps counted, which choose each later step's way.
  std::vector<const OpenSideInfluences*> owners = {&run.ti.step_work.open_sides.influences,
                                                   &sef.open_fixed_point.ways};
  for (const OpenSideInfluences& o : pf.open_influences) owners.push_back(&o);
  for (const OpenSideInfluences* o : owners) {
    const std::optional<OpenSideStepCount> c = o->step_count();
    const long steps = c ? c->steps : -1;
    put(b, &steps, sizeof steps);
  }
  return b;
}

// Two threads: the task loop and the element loops run in parallel regions, whose
// failures must reach the step's caller, without a team larger than a loaded machine takes.
class StepCaseTest : public ThreadedSessionTest<2> {
 protected:
  // A run of the case at its failing step, on the case's threads.
  static void prepare_case(dorun::Run& run, const Case& c, std::ostringstream& log) {
    omp_set_num_threads(c.threads);
    const std::filesystem::path src =
        std::filesystem::path(DORUN_SOURCE_DIR) / "tests" / "cases" / c.dir;
    for (const auto& e : std::filesystem::directory_iterator(src))
      if (e.is_regular_file())
        std::filesystem::copy_file(e.path(), e.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    if (c.channel > 0)
      std::ofstream("channel.msh") << testing::rect_mesh(0.0, 2.0, c.channel, 0.0, 1.0, c.channel);
    if (c.order > 0) {
      std::ifstream in("dorun.cfg");
      std::string cfg, line;
      while (std::getline(in, line))
        cfg += (line.rfind("gvar_n ", 0) == 0 ? "gvar_n " + std::to_string(c.order) : line) + "\n";
      in.close();
      std::ofstream("dorun.cfg") << cfg;
    }
    std::istringstream console;
    run.input.set_output(log);
    get_cfg_info(run.state, run.mesh, run.cfg, run.functions, run.usrvars, run.input, run.flow,
                 console);
    std::string cmds = std::string(c.setup) + "init\n" + c.after_init;
    if (c.steps_before > 0) cmds += "step " + std::to_string(c.steps_before) + "\n";
    const std::string out = session_on(run, cmds);
    ASSERT_NE(out.find("Initialization completed"), std::string::npos) << out;
  }
};

class FailedStep : public StepCaseTest, public ::testing::WithParamInterface<Case> {
 protected:
  void prepare(dorun::Run& run, std::ostringstream& log) { prepare_case(run, GetParam(), log); }
};

TEST_P(FailedStep, EveryAllocationThatFailsLeavesTheHeldStateAsItWas) {
  std::ostringstream log;
  prepare(run_, log);
  const std::string before = held_state(run_);
  const PertFields pert_before = run_.pert;  // random initial fields: given to the reference
  std::int64_t nth = 0;
  // The console text goes to a file stream, whose writes allocate nothing (a string
  // stream's would fail, and the stream would swallow the failure).
  std::ofstream out("console.txt");
  for (;; ++nth) {
    bool threw = false;
    {
      testing::AllocationFailure fail(nth, testing::Allocations::all);
      try {
        step_with_particles(run_, 1, out);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    if (!testing::allocation_failed()) break;  // the step took every allocation: done
    ASSERT_TRUE(threw) << "allocation " << nth << " failed without stopping the step";
    ASSERT_TRUE(held_state(run_) == before) << "allocation " << nth << " of the step";
  }
  EXPECT_GT(nth, 0);
  RecordProperty("allocations", std::to_string(nth));
  // The step that completed against one never interrupted.
  dorun::Run fresh;
  prepare(fresh, log);
  fresh.pert = pert_before;
  step_with_particles(fresh, 1, out);
  EXPECT_TRUE(held_state(run_) == held_state(fresh)) << nth << " allocations";
}

// Once its first steps have taken their work storage, a step makes no allocation at all,
// neither its own nor a library's (the OpenMP runtime makes no team), on two threads: the
// step's own loops, the task loop of several fields, the energy bound of perturbation
// fields, a scalar's advection and boundary terms (2D beside perturbation fields, and 3D),
// the SE/Fourier transforms and mode loop (with a given normal gradient too, and with open
// sides, planar and axisymmetric), the correction on symmetry sides (planar beside a
// scalar, axisymmetric, 3D, of perturbation fields and of SE/Fourier modes), the open
// sides' terms of perturbation fields (planar and axisymmetric), the monitor's change and
// the status line included. On four threads, perturbation fields on a channel of 12 x 12 elements:
// a task loop of three fields (a team of three) beside an energy bound whose element loop takes
// every thread. On 4 and 8 threads, 576 elements of 9 nodes with perturbation fields and
// swirl, and with a scalar: the passes over whole vectors then take every thread, and open
// their regions with the task loop's team, not the run's.
TEST_F(StepCaseTest, AWarmStepAllocatesNothing) {
#if !defined(__SANITIZE_ADDRESS__)
  ASSERT_TRUE(testing::counts_library_allocations());
#endif
  for (const Case& c :
       {Case{"plane", "poiseuille", "pgrad 0.8 0\n", 3},
        Case{"cavity", "cavity", "", 3},
        Case{"swirl", "poiseuille", "pgrad 0.8 0\nwvel\n", 3},
        Case{"pert_swirl", "poiseuille", "pgrad 0.8 0\nwvel\npert 1 2\n", 3},
        Case{"pert_swirl_4", "poiseuille", "pgrad 0.8 0\nwvel\npert 1 2\n", 3, 4, 12},
        Case{"scalar", "command_walk", "dt 0.05\n", 3},
        Case{"pert_scalar", "command_walk", "dt 0.05\npert 1\n", 3},
        Case{"scalar_3d", "cube3d", "", 2},
        Case{"fourier", "fourier_box", "fourier -k 3\n", 2},
        Case{"symmetry", "rayleigh_benard", "", 3},
        Case{"symmetry_axi", "slip_annulus", "", 3},
        Case{"pert_symmetry", "rayleigh_benard", "pert 3.117\n", 3},
        Case{"pert_outlet", "channel_outlet", "pert 1\n", 3},
        Case{"pert_outlet_axi", "pipe_outlet", "axi\npert 1\n", 3},
        Case{"fourier_symmetry", "rayleigh_benard", "fourier -k 3\n", 2},
        Case{"fourier_open", "mode_open", "fourier -k 3\n", 2},
        Case{"fourier_open_axi", "pipe_mode_open", "axi\nfourier -k 3\n", 2},
        Case{"symmetry_3d", "channel3d_half", "", 2},
        Case{"open", "taylor_green_open", "", 3},
        Case{"pert_swirl_576_4", "poiseuille", "pgrad 0.8 0\nwvel\npert 1 2\n", 3, 4, 24, 9},
        Case{"pert_swirl_576_8", "poiseuille", "pgrad 0.8 0\nwvel\npert 1 2\n", 3, 8, 24, 9},
        Case{"scalar_576_4", "command_walk", "dt 0.02\n", 3, 4, 24, 9},
        Case{"scalar_576_8", "command_walk", "dt 0.02\n", 3, 8, 24, 9}}) {
    SCOPED_TRACE(c.name);
    dorun::Run run;
    std::ostringstream log;
    prepare_case(run, c, log);
    std::ofstream out("console.txt");
    step_with_particles(run, 1, out);
    // The commands measured here never reach their last step (whose report allocates), so
    // a command of three steps makes exactly the allocations of a command of one, whatever
    // the time the steps take; a warm step that allocated would put the three above the one.
    struct Made {
      std::int64_t all, libraries;
    };
    // The one-step command writes no status line (its status clock starts in the future);
    // the three steps' command writes its first step's (its clock set back, as when a step
    // ends a second after the last line), and any later one a slow step brings: a status
    // line that allocated would put the three steps above the one-step command.
    const auto made = [&](int steps) {
      run.state.chunk =
          StepChunk{.offset = 0,
                    .total = std::numeric_limits<int>::max(),
                    .last_status = steps > 1 ? 0.0 : std::numeric_limits<double>::max()};
      testing::AllocationFailure count(-1, testing::Allocations::all);
      step_with_particles(run, steps, out);
      const Made m{testing::allocations_counted(), testing::library_allocations_counted()};
      run.state.chunk = StepChunk{};
      return m;
    };
    const Made one = made(1), three = made(3);
    EXPECT_EQ(three.libraries, one.libraries);
    EXPECT_EQ(three.all, one.all);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FailedStep,
    ::testing::Values(
        Case{"first_2d", "poiseuille", "pgrad 0.8 0\n", 0},
        Case{"later_2d", "poiseuille", "pgrad 0.8 0\n", 3},
        Case{"first_swirl", "poiseuille", "pgrad 0.8 0\nwvel\n", 0},
        Case{"later_swirl", "poiseuille", "pgrad 0.8 0\nwvel\n", 3},
        Case{"first_pert_swirl", "poiseuille", "pgrad 0.8 0\nwvel\npert 1 2\n", 0},
        Case{"later_pert_swirl", "poiseuille", "pgrad 0.8 0\nwvel\npert 1 2\n", 3},
        Case{"first_pert_swirl_4", "poiseuille", "pgrad 0.8 0\nwvel\npert 1 2\n", 0, 4, 12},
        Case{"first_pert_frozen", "poiseuille", "pgrad 0.8 0\nwvel\npert 1 2\n", 0, 2, 0, 0,
             "freeze\n"},
        // After an Arnoldi call the first step builds the start-up steps' operators, the
        // perturbation fields' alone about the frozen flow and the whole set beside it.
        Case{"first_pert_arnoldi", "poiseuille", "pgrad 0.8 0\nwvel\npert 1 2\n", 0, 2, 0, 0,
             "arnoldi 1 4\n"},
        Case{"first_pert_arnoldi_frozen", "poiseuille", "pgrad 0.8 0\nwvel\npert 1 2\n", 0, 2, 0, 0,
             "freeze\narnoldi 1 4\n"},
        Case{"later_pert_swirl_4", "poiseuille", "pgrad 0.8 0\nwvel\npert 1 2\n", 3, 4, 12},
        Case{"first_swirl_4", "poiseuille", "pgrad 0.8 0\nwvel\n", 0, 4, 20},
        Case{"first_3d", "cube3d", "", 0}, Case{"later_3d", "cube3d", "", 2},
        Case{"first_pert_symmetry", "rayleigh_benard", "pert 3.117\n", 0},
        // The first step at the run's order with open sides: it makes the sides' influence
        // from passes that zero the field's inputs, which a failure must put back.
        Case{"order_pert_open", "channel_outlet", "pert 1\n", 2},
        Case{"first_fourier", "fourier_box", "fourier -k 3\n", 0},
        Case{"later_fourier", "fourier_box", "fourier -k 3\n", 2},
        Case{"first_fourier_4", "fourier_box", "fourier -k 3\n", 0, 4},
        Case{"first_fourier_open", "mode_open", "fourier -k 3\n", 0}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace dorun

namespace dorun {
namespace {

// `fourier -k 3` on the two-dimensional box with an allocation made to fail at each of its
// allocations in turn: the command is abandoned with every setting as it was (no
// SE/Fourier run, no mode levels), and the init that follows is the plain 2D one.
TEST_F(SessionTest, AnAbandonedFourierLeavesEverySettingAsItWas) {
  const std::filesystem::path src =
      std::filesystem::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "fourier_box";
  int abandoned = 0;
  // The first pass only counts: it also makes what the program makes once (the command
  // table, the transforms' plans), so that the passes after it allocate alike.
  std::int64_t total = -1;
  for (std::int64_t nth = -1; nth < 0 || nth < total; ++nth) {
    dorun::Run run;
    std::ostringstream log;
    for (const auto& e : std::filesystem::directory_iterator(src))
      std::filesystem::copy_file(e.path(), e.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    std::istringstream console;
    run.input.set_output(log);
    get_cfg_info(run.state, run.mesh, run.cfg, run.functions, run.usrvars, run.input, run.flow,
                 console);
    const RunState before = run.state;
    const double span = run.sef.span;
    const int planes_adv = run.sef.nplanes_adv;
    // The console text goes to a file stream, whose writes allocate nothing.
    {
      std::istringstream commands("fourier -k 3\n");
      std::ofstream text("console.txt");
      run.input.set_output(text);
      Interpreter ip(run, commands, text);
      // The program's own allocations: a library may fall back on a failed one of its own.
      testing::AllocationFailure fail(nth, testing::Allocations::program);
      try {
        ip.read_commands();
      } catch (const CommandFailed&) {
        // the abandoned command ends this batch of commands, as it ends a script
      } catch (const std::bad_alloc&) {
        continue;  // an allocation of the console reader, outside the command
      }
    }
    std::ifstream in("console.txt");
    const std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (nth < 0) {
      total = testing::allocations_counted();
      ASSERT_TRUE(run.state.isfourier3d) << out;  // the command itself sets the run up
      continue;
    }
    // A pass may allocate less than the counting one (what a function makes once is kept).
    if (!testing::allocation_failed()) continue;
    ASSERT_NE(
        out.find("Error: \"fourier\" stopped: there is not enough memory. Command abandoned."),
        std::string::npos)
        << nth << "\n"
        << out;
    ++abandoned;
    EXPECT_FALSE(run.state.isfourier3d) << nth;
    EXPECT_EQ(run.state.nfourier_planes, before.nfourier_planes) << nth;
    EXPECT_EQ(run.sef.span, span) << nth;
    EXPECT_EQ(run.sef.nplanes_adv, planes_adv) << nth;
    for (const ModeLevels* l : {&run.sef.u, &run.sef.v, &run.sef.w, &run.sef.s})
      for (const ModeArray& a : l->g) EXPECT_FALSE(a.present) << nth;
    EXPECT_FALSE(run.sef.pf.present) << nth;
    if (abandoned % 8 != 1) continue;  // the init that follows, for some of them
    const std::string init = session_on(run, "init\nstep 1\n");
    EXPECT_NE(init.find("Initialization completed"), std::string::npos) << nth << init;
    EXPECT_EQ(init.find("3D Fourier expansion"), std::string::npos) << nth << init;
    EXPECT_NE(init.find(": t = 0.0100000000 "), std::string::npos) << nth << init;
  }
  EXPECT_GT(abandoned, 10);
}

// A rotated SE/Fourier step in outline: the velocity modes' levels rotated and the new
// level formed from the three before it, every entry written, as an integrated step writes
// its estimate; the time advanced.
void advance_modes(Run& run) {
  for (ModeLevels* l : {&run.sef.u, &run.sef.v, &run.sef.w}) {
    l->rotate();
    std::vector<Complex>& n = l->g[3].a;
    for (std::size_t i = 0; i < n.size(); ++i)
      n[i] = (3.0 * l->g[2].a[i] - 3.0 * l->g[1].a[i]) + l->g[0].a[i] + 0.25;
  }
  run.state.t += run.state.dt;
}

// A rotated SE/Fourier step writes its new level into the oldest one's storage, which the
// backup trades for a spare block of the step before: one backup kept over several steps,
// as a step command keeps it, puts back the state that the last completed step left, and
// the stale values of its spare reach no level.
TEST_F(StepCaseTest, RotatedModeStepsUndoneAfterAnEarlierOneKeepTheLevelsOfThatStep) {
  const Case c{"later_fourier", "fourier_box", "fourier -k 3\n", 2};
  std::ostringstream log;
  prepare_case(run_, c, log);
  ASSERT_TRUE(run_.sef.u.exists());
  const auto rotated_step = [&](bool fail) {
    advance_modes(run_);
    if (fail) throw std::runtime_error("step failed");
  };
  StepBackup backup;
  std::vector<std::string> after;  // the held state after each completed step
  for (int i = 0; i < 3; ++i) {
    transactional_step(run_, backup, LevelChange::rotated, [&] { rotated_step(false); });
    after.push_back(held_state(run_));
  }
  EXPECT_THROW(transactional_step(run_, backup, LevelChange::rotated, [&] { rotated_step(true); }),
               std::runtime_error);
  EXPECT_TRUE(held_state(run_) == after.back());
  // The same steps on a run never interrupted.
  dorun::Run fresh;
  prepare_case(fresh, c, log);
  for (int i = 0; i < 4; ++i) {
    advance_modes(fresh);
    if (i == 2) EXPECT_TRUE(held_state(fresh) == after.back());
  }
  transactional_step(run_, backup, LevelChange::rotated, [&] { rotated_step(false); });
  EXPECT_TRUE(held_state(run_) == held_state(fresh));
}

}  // namespace
}  // namespace dorun
