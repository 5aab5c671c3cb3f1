// SPDX-License-Identifier: GPL-2.0-or-later
// Values that cannot be evaluated or do not fit, end to end: each row runs the dorun binary
// on a small case with one such value in a command, the configuration, the mesh or a file
// it loads, and checks the exit status, the message that names what does not fit (a whole
// line of the output), that the run's input files are unchanged and that the run changed
// nothing else: every file it writes is, byte for byte, the file the same run writes
// without the unfit value (or, without such a run, it writes no file at all).
//
// The flows diverging at symmetry walls are a Taylor-Green vortex far too strong for its
// time step: it overflows in its tenth step, and the run must end with the divergence
// message there, as it does at Neumann walls, not with an internal fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "flow_run.hpp"
#include "terminal_session.hpp"

namespace {

namespace fs = std::filesystem;
using dorun::testing::FlowRun;
using dorun::testing::has_line;

// A file of the run directory and its text.
using File = std::pair<std::string, std::string>;

struct Unfit {
  std::string name;
  std::string folder;                            // case under tests/cases the run starts from
  std::vector<File> files;                       // written into the run directory
  std::string console;                           // console input
  int status;                                    // expected exit status
  std::string message;                           // a whole line of the output
  std::string reference{};                       // console of the same run without the unfit value
  std::string prepare{};                         // console of an earlier run that writes files
  std::function<void(const fs::path&)> patch{};  // changes a file of it
  std::string absent{};                          // a text the output must not hold
  // Typed at a terminal, so that the prompt comes back and the commands after the refusal
  // show the held state (from a pipe the refusal ends the run, with status 1).
  bool terminal = false;
};

// The row typed at a terminal.
Unfit typed(Unfit c) {
  c.terminal = true;
  return c;
}

void PrintTo(const Unfit& c, std::ostream* os) {
  *os << c.name;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Contents of the files of a run directory, by name, the console's own left out.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name != "console.in" && name != "console.out")
      files[name] = read_file(e.path());
  }
  return files;
}

const fs::path kBadInput = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "bad_input";

// The sound two-element channel with more configuration lines.
File cfg_with(const std::string& lines) {
  return {"dorun.cfg", read_file(kBadInput / "dorun.cfg") + lines};
}

// The channel with a scalar held at 0 on the bottom wall and at 1 on the top one.
const std::string kScalar = "btag 1 s 1 0\nbtag 3 s 1 1\n";

// A frozen base flow with one perturbation field of wavenumber 1, stepped on. The field
// starts from a file of the earlier run, the same in every run (its own start is random).
const std::string kSavePert = "pert 1\ninit\nsave -k 1 -f p0.dat\nexit\n";
const std::string kFrozenPert = "pert 1\ninit\nload -k 1 -f p0.dat\nfreeze\n";

// The restart file of the channel after three steps, its pressure field (the first data
// field: its WHICHVAR at byte 102) relabelled as the x coordinate.
std::function<void(const fs::path&)> pressure_as_x() {
  return [](const fs::path& dir) {
    std::fstream f(dir / "r.dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(102);
    const std::int32_t x = 5;
    f.write(reinterpret_cast<const char*>(&x), sizeof x);  // little-endian machines
  };
}

// The Taylor-Green vortex of amplitude 10 in the box 0 < x, y < 2 pi of the taylor_green
// case, periodic in x, with the given velocity condition on the walls y = 0 and 2 pi.
File strong_vortex(int wall_code) {
  const std::string wall = "vel " + std::to_string(wall_code);
  return {"dorun.cfg", "mesh_file box.msh\ngvar_n 7\ngvar_rkv 1000\ngvar_dt 0.5\nbtag 1 " + wall +
                           "\nbtag 3 " + wall +
                           "\nbtag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n"
                           "gvar_init_field '-10*cos(x)*sin(y)' '10*sin(x)*cos(y)'\n"};
}

const std::string kDiverged =
    "   ***** Divergence detected - time stepping stopped (try a smaller time step). *****";
const std::string kInternalFault = "please report this bug";

std::vector<Unfit> unfit_values() {
  const std::string save = "step 3\nsave -f a.dat\nexit\n";
  const std::string save_pert = "step 3\nsave -k 1 -f a.dat\nexit\n";
  return {
      // A buoyancy coefficient is evaluated once: a value that cannot be used is refused,
      // and the buoyancy term given before stays.
      typed({"BuoyancyCoefficientLogOfZero",
             "bad_input",
             {cfg_with(kScalar)},
             "init\nbouss 1 2\nbouss 1 'log(0)'\n" + save,
             0,
             "     Error: The Boussinesq buoyancy coefficient function \"log(0.0)\" cannot be "
             "evaluated (log(x), x<=0) at t = 0.0. No change made.",
             "init\nbouss 1 2\n" + save}),
      typed({"BuoyancyCoefficientArcsineOfTwo",
             "bad_input",
             {cfg_with(kScalar)},
             "init\nbouss -1 'asin(2)'\n" + save,
             0,
             "     Error: The Boussinesq buoyancy coefficient function \"asin(2)\" cannot be "
             "evaluated (asin(x), |x|>1) at t = 0.0. No change made.",
             "init\n" + save}),
      // A friction coefficient is evaluated at every step: one that cannot be evaluated
      // now is refused, one that fails later stops the step that meets it, also where
      // only perturbation fields are stepped.
      typed({"FrictionCoefficientLogOfZero",
             "bad_input",
             {},
             kFrozenPert + "quasi2d 0.5\nquasi2d 'log(0)'\n" + save_pert,
             0,
             "     Error: The quasi-two-dimensional friction function \"log(0.0)\" cannot be "
             "evaluated (log(x), x<=0) at t = 0.0. No change made.",
             kFrozenPert + "quasi2d 0.5\n" + save_pert,
             kSavePert}),
      {"FrictionCoefficientFailingAtItsStep",
       "bad_input",
       {},
       kFrozenPert + "quasi2d 'log(0.025-t)'\nstep 5\nexit\n",
       1,
       "     Error! The quasi-two-dimensional friction function \"log(0.025-t)\" cannot be "
       "evaluated (log(x), x<=0) at t = 0.03: that step dropped, the flow kept at t = 0.02.",
       {},
       kSavePert},
      // A constant Lorenz force is evaluated where it is read: SE/Fourier steps never
      // evaluate it.
      {"LorenzForceSquareRootOfMinusOneInAFourierRun",
       "bad_input",
       {cfg_with("gvar_lorenz 'sqrt(-1)'\n")},
       "fourier -k 2\ninit\nstep 2\nexit\n",
       1,
       "     ***** ERROR! Line 11 of configuration file \"dorun.cfg\": the x-component of the "
       "Lorenz force \"sqrt(-1)\" cannot be evaluated: sqrt(x), x<0 *****"},
      // Growth is measured from the initial perturbation on.
      typed(
          {"GrowthTimeBeforeTimeZero",
           "bad_input",
           {},
           kFrozenPert + "svd -Nsteps 2 -times 2 -1 0.5\n" + save_pert,
           0,
           "     Error! \"-times\" must not start (-1) before time 0: SVD solver not initiated...",
           kFrozenPert + save_pert,
           kSavePert}),
      // A field relabelled as a coordinate leaves a coordinate set no mesh has (and the
      // field it was unloaded): the load is refused whole.
      typed({"RestartPressureRelabelledAsX",
             "bad_input",
             {},
             "init\nload -f r.dat\nsave -f a.dat\nexit\n",
             0,
             "     Error! File holds 1 x-, 0 y- and 0 z-coordinate fields, which are no node "
             "coordinates of a two-dimensional mesh (one field each of x and y, or none). Load "
             "routine aborting.",
             "init\nsave -f a.dat\nexit\n",
             "init\nstep 3\nsave -f r.dat\nexit\n",
             pressure_as_x()}),
      typed({"RestartPressureRelabelledAsXBesideTheCoordinates",
             "bad_input",
             {},
             "init\nload -m -f r.dat\nsave -f a.dat\nexit\n",
             0,
             "     Error! File holds 2 x-, 1 y- and 0 z-coordinate fields, which are no node "
             "coordinates of a two-dimensional mesh (one field each of x and y, or none). Load "
             "routine aborting.",
             "init\nsave -f a.dat\nexit\n",
             "init\nstep 3\nsave -m -f r.dat\nexit\n",
             pressure_as_x()}),
      // A side between two elements that both give it a boundary number.
      {"SharedSideWithBoundaryNumbersOnBothSides",
       "bad_input",
       {{"channel.msh",
         "6\n0 0 1\n1 0 2\n2 0 3\n0 1 4\n1 1 5\n2 1 6\n2\n1 1 2 5 4 1 3 3 4 1\n"
         "2 2 3 6 5 1 2 3 4 1\n"}},
       "",
       1,
       "     ***** ERROR! Mesh file \"channel.msh\": side 2 of element 1 (vertices 2, 5) has "
       "boundary number 3 and side 4 of element 2 boundary number 4, but the two elements "
       "share it: both elements that share a side must mark it interior *****"},
      // A Tecplot file of the coordinates alone: refused before its name takes a number.
      {"TecplotVariableListEmpty",
       "bad_input",
       {},
       "init\ntecp -vars -s\ntecp -s\nexit\n",
       0,
       "     Error! No variable is selected (\"-v\" names none) and the run has no scalar or "
       "particles to show: no Tecplot file written.",
       "init\ntecp -s\nexit\n"},
      // A flow diverging at symmetry walls ends as it does at other walls.
      {"DivergenceAtSymmetryWalls",
       "taylor_green",
       {strong_vortex(5)},
       "init\nstep 30\nexit\n",
       1,
       kDiverged,
       {},
       {},
       {},
       kInternalFault},
      {"DivergenceAtSymmetryWallsInAFourierRun",
       "taylor_green",
       {strong_vortex(5)},
       "fourier -k 2\ninit\nstep 30\nexit\n",
       1,
       kDiverged,
       {},
       {},
       {},
       kInternalFault},
  };
}

// A copy of the row's case with its files, after its earlier run and patch.
std::unique_ptr<FlowRun> prepared(const Unfit& c) {
  auto run = std::make_unique<FlowRun>(c.folder);
  for (const auto& [name, text] : c.files)
    std::ofstream(run->dir() / name, std::ios::binary) << text;
  if (!c.prepare.empty()) {
    run->run(c.prepare, "OMP_NUM_THREADS=2");
    EXPECT_EQ(run->status(), 0) << run->file("console.out").substr(0, 4000);
  }
  if (c.patch) c.patch(run->dir());
  return run;
}

class UnfitValueRun : public ::testing::TestWithParam<Unfit> {};

TEST_P(UnfitValueRun, IsRefusedNamingWhatDoesNotFitAndChangesNothing) {
  const Unfit& c = GetParam();
  const auto run = prepared(c);
  const auto before = snapshot(run->dir());
  if (c.terminal) {
    // From a pipe the same lines end at the refusal, with status 1, and write nothing.
    const auto piped = prepared(c);
    const auto piped_before = snapshot(piped->dir());
    const std::string piped_out = piped->run(c.console, "OMP_NUM_THREADS=2");
    EXPECT_EQ(piped->status(), 1) << piped_out.substr(0, 4000);
    EXPECT_TRUE(has_line(piped_out, c.message)) << piped_out.substr(0, 4000);
    EXPECT_EQ(snapshot(piped->dir()), piped_before);
  }
  std::string out;
  int status = -1;
  if (c.terminal) {
    const dorun::test::TerminalRun t =
        dorun::test::run_on_terminal(run->dir(), c.console + "exit\n", 60);
    out = t.out;
    status = t.status;
  } else {
    out = run->run(c.console, "OMP_NUM_THREADS=2");
    status = run->status();
  }
  EXPECT_EQ(status, c.status) << out.substr(0, 4000);
  EXPECT_TRUE(has_line(out, c.message)) << out.substr(0, 4000);
  if (!c.absent.empty()) EXPECT_EQ(out.find(c.absent), std::string::npos) << out.substr(0, 4000);
  const auto after = snapshot(run->dir());
  for (const auto& [name, text] : before) {
    const auto it = after.find(name);
    EXPECT_TRUE(it != after.end() && it->second == text) << name << " changed or vanished";
  }
  // What the run wrote is what it writes without the unfit value (nothing, without such a
  // run).
  std::map<std::string, std::string> expected = before;
  if (!c.reference.empty()) {
    // The same inputs: the files of the bad run's directory as they were before it.
    const auto sound = std::make_unique<FlowRun>(c.folder);
    for (const auto& [name, text] : before)
      std::ofstream(sound->dir() / name, std::ios::binary) << text;
    const std::string sound_out = sound->run(c.reference, "OMP_NUM_THREADS=2");
    ASSERT_EQ(sound->status(), 0) << sound_out.substr(0, 4000);
    expected = snapshot(sound->dir());
  }
  for (const auto& [name, text] : after) {
    const auto it = expected.find(name);
    EXPECT_TRUE(it != expected.end() && it->second == text) << name << " differs or is new";
  }
  EXPECT_EQ(after.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Table, UnfitValueRun, ::testing::ValuesIn(unfit_values()),
                         [](const ::testing::TestParamInfo<Unfit>& p) { return p.param.name; });

}  // namespace
