// SPDX-License-Identifier: GPL-2.0-or-later
// Bad input, end to end: each row runs the dorun binary on the small sound case in
// tests/cases/bad_input with one fault put into its configuration, mesh file, commands or
// another file it reads, and checks what a user must be able to rely on:
//  - the run ends within a time limit (no hang, no endless output),
//  - with the expected exit status (1 for a fatal stop or a failed command read from a file,
//    0 when the session goes on: a note, or a refusal at a terminal),
//  - with a clear message: a whole line of the console output,
//  - and no file it was not asked to write has changed: every file of the run directory
//    (its own inputs) and a file outside it keep their contents, and nothing new appears
//    outside the run directory.
// One row per kind of fault; readers of further file kinds add their rows to the table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "terminal_session.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kBase = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "bad_input";
constexpr int kTimeLimitSeconds = 30;  // each sound row takes well under a second

// A file of the run directory and its text; no text: the file is removed.
using File = std::pair<std::string, std::optional<std::string>>;

struct BadInput {
  std::string name;         // test name
  std::vector<File> files;  // written into (or removed from) the run directory
  std::string console;      // console input
  int status;               // expected exit status
  std::string message;      // a whole line of the output
  std::vector<std::pair<std::string, std::string>> links{};  // symbolic links: name, target
  bool terminal = false;  // console typed at a terminal rather than read from a file
  // Rows of the limits table may also set:
  bool message_starts_line = false;  // message is a line's start (its rest names the machine)
  std::string prepare;               // console input of an earlier run that writes files
  std::function<void(const fs::path&)> patch;  // changes files of the run directory after it
  std::pair<std::string, std::string> absent;  // a file the run writes, and a text it must not hold
  std::string device;  // a character device outside the run the row writes to (else skipped)
};

void PrintTo(const BadInput& c, std::ostream* os) {
  *os << c.name;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Contents of every regular file under root, by path.
std::map<fs::path, std::string> snapshot(const fs::path& root) {
  std::map<fs::path, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[e.path()] = read_file(e.path());
  return files;
}

// The sound configuration (10 lines) followed by more lines.
File cfg_with(const std::string& lines) {
  return {"dorun.cfg", read_file(kBase / "dorun.cfg") + lines};
}

// The mesh file with the sound case's six vertices (x 0 to 2, y 0 to 1; vertex 2 is
// (1, 0), 5 is (1, 1)) and the given element block.
File mesh_with(const std::string& elements) {
  return {"channel.msh", "6\n0 0 1\n1 0 2\n2 0 3\n0 1 4\n1 1 5\n2 1 6\n" + elements};
}

// What every writer prints when asked to write over one of the run's inputs.
std::string input_refusal(const std::string& name, const std::string& consequence) {
  return "     Error: \"" + name +
         "\" is one of the run's input files (configuration, mesh or macro file). " + consequence;
}

// "t+t+...+t" of n terms.
std::string sum_of(const std::string& t, int n) {
  std::string s = t;
  for (int k = 1; k < n; ++k) s += "+" + t;
  return s;
}

std::vector<BadInput> bad_inputs() {
  return {
      // Input that never ends or never gives a line end.
      {"MacroFromADevice",
       {},
       "macro /dev/zero\nexit\n",
       1,
       "  Error! Macro file \"/dev/zero\" cannot be read (not a regular file, or no "
       "permission)."},
      {"IncludeFromADevice",
       {{"dorun.cfg", "#INCLUDE /dev/zero\nmesh_file channel.msh\n"}},
       "",
       1,
       "   ***** /dev/zero could not be opened *****"},
      // User variables whose substitution explodes: refused as soon as the text passes
      // its limit, not after building megabytes of text.
      {"ExplodingUserVariables",
       {cfg_with("gvar_usrvar a '" + sum_of("x", 450) + "'\ngvar_usrvar b '" + sum_of("a", 10) +
                 "'\nbtag 1 u 1 '" + sum_of("b", 400) + "'\n")},
       "",
       1,
       "     ***** ERROR! Line 13 of configuration file \"dorun.cfg\": a function text grows "
       "longer than the 10022 characters allowed after user variables are substituted *****"},
      // Fatal stops of the mesh build and of start-up: the framed report.
      {"NoConfigurationFile",
       {{"dorun.cfg", std::nullopt}},
       "init\n",
       1,
       "     ***** ERROR! Configuration file \"dorun.cfg\" not found *****"},
      {"ClockwiseElement",
       {mesh_with("1\n1 1 4 5 2 1 1 1 1 1\n")},
       "",
       1,
       "     ***** ERROR! Element 1 is listed clockwise (negative Jacobian): list its vertices "
       "counter-clockwise *****"},
      {"SharedEdgeRunInTheSameSense",
       {mesh_with("2\n1 1 2 5 4 1 0 3 4 1\n2 2 5 6 3 0 3 2 1 1\n")},
       "",
       1,
       "     ***** ERROR! elements 1 and 2 both run their shared edge from vertex 2 to vertex 5: "
       "every element must list its vertices in the same sense of rotation *****"},
      // A side marked interior that no other element has: a hanging node (vertex 7 half
      // way up the right side of element 1, where elements 2 and 3 meet).
      {"HangingNode",
       {{"channel.msh",
         "8\n0 0 1\n1 0 2\n2 0 3\n0 2 4\n1 2 5\n2 2 6\n1 1 7\n2 1 8\n3\n"
         "1 1 2 5 4 1 0 3 4 1\n2 2 3 8 7 1 2 0 0 1\n3 7 8 6 5 0 2 3 0 1\n"}},
       "",
       1,
       "     ***** ERROR! Mesh file \"channel.msh\": side 2 of element 1 (vertices 2, 5) is "
       "marked interior (boundary number below 1), but no other element has it: a hanging node "
       "or a gap in the mesh *****"},
      // A side both elements have, marked interior by one and a boundary by the other.
      {"SharedSideWithABoundaryNumberOnOneSide",
       {mesh_with("2\n1 1 2 5 4 1 3 3 4 1\n2 2 3 6 5 1 2 3 0 1\n")},
       "",
       1,
       "     ***** ERROR! Mesh file \"channel.msh\": side 4 of element 2 (vertices 2, 5) is "
       "marked interior (boundary number below 1), but side 2 of element 1 gives it boundary "
       "number 3: both elements that share a side must mark it interior *****"},
      // Periodic sides along y besides those along x: the sides that run along x are named
      // (boundary 4, which faces boundary 2 across x, was named for them).
      {"PeriodicInYAsWellAsX",
       {{"dorun.cfg",
         "mesh_file channel.msh\ngvar_n 3\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 4\n"
         "btag 1 p 4\nbtag 2 vel 4\nbtag 2 p 4\nbtag 3 vel 4\nbtag 3 p 4\nbtag 4 vel 4\n"
         "btag 4 p 4\n"}},
       "init\nexit\n",
       1,
       "     ***** ERROR! Periodic boundaries 1 and 3 of field \"u\" run along x, so they are no "
       "translation along x of another side: only x is periodic *****"},
      // Counts that do not match what follows, and counts below 1.
      {"MoreElementLinesThanTheCount",
       {mesh_with("1\n1 1 2 5 4 1 2 3 4 1\n2 2 3 6 5 1 2 3 0 1\n")},
       "exit\n",
       0,
       "     ***** WARNING: Mesh file \"channel.msh\" goes on after its 1 element lines; the rest "
       "of the file is not read. *****"},
      {"InjectorCountAboveItsLines",
       {{"track_pts", "3\n0.5 0.5\n1.5 0.5\n"}},
       "track inject\nexit\n",
       1,
       "     Error! File \"track_pts\" gives 3 injection points but holds 2 point lines. No "
       "injectors initialized."},
      {"InjectorLineOfOneValue",
       {{"track_pts", "100\n0.5 0.5\n1.5\n1.0 0.5\n"}},
       "track inject\nexit\n",
       1,
       "     Error! Line 3 of file \"track_pts\" holds 1 value; an injection point is x y [z]. No "
       "injectors initialized."},
      {"LoopCountBelowOne",
       {},
       "loop -5\ninit\nendl\nexit\n",
       0,
       "     Loop count -5 is below 1: the loop body is not run."},
      {"StepCountBelowOne",
       {},
       "init\nstep 0\nexit\n",
       1,
       "     Step count 0 is below 1: no step taken."},
      // A scalar diffusivity the scalar's operator cannot divide by.
      {"ScalarDiffusivityZeroInTheConfiguration",
       {cfg_with("gvar_scalar_diff 0\n")},
       "",
       1,
       "     ***** ERROR! Line 11 of configuration file \"dorun.cfg\": the scalar diffusion "
       "coefficient must be positive and finite, not 0.0 *****"},
      {"ScalarDiffusivityNegativeAtThePrompt",
       {cfg_with("gvar_scalar_diff 0.1\n")},
       "scalar diff -1\ninit\nexit\n",
       1,
       "     Error: The scalar diffusion coefficient must be positive and finite, not -1. No "
       "change made."},
      // Boundary and initial functions whose values cannot be used stop the run at the first
      // evaluation that fails: at init, or at the step of a time-dependent one, which is
      // dropped (a script ends there too).
      {"BoundaryFunctionOutsideItsDomain",
       {cfg_with("btag 3 vel 1 'asin(2)' 'sqrt(-1)'\n")},
       "init\nexit\n",
       1,
       "     ***** ERROR! The u-velocity function \"asin(2)\" of boundary 3 cannot be evaluated "
       "(asin(x), |x|>1) at (x, y) = (1, 1), t = 0.0 *****"},
      {"BoundaryFunctionDividingByZero",
       {cfg_with("btag 3 vel 1 '1/(x-x)'\n")},
       "init\nexit\n",
       1,
       "     ***** ERROR! The u-velocity function \"1/(x-x)\" of boundary 3 cannot be evaluated "
       "(x/y, y=0) at (x, y) = (1, 1), t = 0.0 *****"},
      {"InitialFieldNotFinite",
       {cfg_with("gvar_init_field 'exp(1000)'\n")},
       "init\nexit\n",
       1,
       "     ***** ERROR! The initial u-velocity function \"exp(1000)\" gives Infinity, not a "
       "finite number, at (x, y) = (0.0, 0.0), t = -0.02 *****"},
      {"TimeDependentBoundaryFunctionFailsAtItsStep",
       {cfg_with("btag 3 vel 1 'log(0.015-t)'\n")},
       "init\nstep 3\nexit\n",
       1,
       "     Error! The u-velocity function \"log(0.015-t)\" of boundary 3 cannot be "
       "evaluated (log(x), x<=0) at (x, y) = (1, 1), t = 0.02: that step dropped, the flow kept at "
       "t = 0.01."},
      // Prescribed normal derivatives and forcing functions are evaluated inside the step's
      // tasks; one whose values cannot change stops init, the others the step that meets
      // the first unusable value.
      {"NeumannFunctionOutsideItsDomain",
       {cfg_with("btag 2 vel 2 'sqrt(-1)' 0\n")},
       "init\nexit\n",
       1,
       "     ***** ERROR! The u-velocity function \"sqrt(-1)\" of boundary 2 cannot be evaluated "
       "(sqrt(x), x<0) at (x, y) = (2, 0.5), t = 0.0 *****"},
      {"TimeDependentNeumannFunctionFailsAtItsStep",
       {cfg_with("btag 2 vel 2 0 'log(0.015-t)'\n")},
       "init\nstep 3\nexit\n",
       1,
       "     Error! The v-velocity function \"log(0.015-t)\" of boundary 2 cannot be "
       "evaluated (log(x), x<=0) at (x, y) = (2, 0.5), t = 0.02: that step dropped, the flow kept "
       "at t = 0.01."},
      {"LorenzForceOutsideItsDomain",
       {cfg_with("gvar_lorenz 'sqrt(x-1.5)' 0\n")},
       "init\nstep 2\nexit\n",
       1,
       "     Error! The x-component of the Lorenz force function \"sqrt(x-1.5)\" cannot be "
       "evaluated (sqrt(x), x<0) at (x, y) = (1, 0.5), t = 0.01: that step dropped, the flow kept "
       "at t = 0.0."},
      {"MovingFrameFunctionFailsAtItsStep",
       {cfg_with("gvar_movref '1/(t-0.02)'\n")},
       "init\nstep 3\nexit\n",
       1,
       "     Error! The moving frame u-velocity function \"1/(t-0.02)\" cannot be "
       "evaluated (x/y, y=0) at t = 0.02: that step dropped, the flow kept at t = 0.01."},
      {"MovingFrameFunctionFailsInAFourierRun",
       {cfg_with("gvar_movref '1/(t-0.02)'\n")},
       "fourier -k 2\ninit\nstep 3\nexit\n",
       1,
       "     Error! The moving frame u-velocity function \"1/(t-0.02)\" cannot be "
       "evaluated (x/y, y=0) at t = 0.02: that step dropped, the flow kept at t = 0.01."},
      // Monitor files: never one of the run's own inputs, and an existing file is replaced
      // only once the first row is ready (the snapshot check sees both files unchanged).
      {"MonitorFileIsTheConfiguration",
       {},
       "monitor dorun.cfg 0 0\ninit\nstep 2\nexit\n",
       1,
       "     Error: \"dorun.cfg\" is one of the run's input files (configuration, mesh or macro "
       "file). No monitor file created."},
      {"MonitorFileKeptWhenTheRunFailsBeforeStepping",
       {{"old.dat", "an earlier run\n"}},
       "monitor old.dat 0.5 0.5\ninit\nset dt abc\n",
       1,
       "   ***** Error reading real number *****"},
      // No output replaces one of the run's inputs, whatever the path that names it.
      {"SaveOverTheConfiguration",
       {},
       "init\nsave -f dorun.cfg\nexit\n",
       1,
       input_refusal("dorun.cfg", "\"SAVE\" routine terminating.")},
      {"OldSaveOverTheMeshThroughALink",
       {},
       "init\nsave -o -f link.msh\nexit\n",
       1,
       input_refusal("link.msh", "\"SAVE\" routine terminating."),
       {{"link.msh", "channel.msh"}}},
      {"TecplotMeshOverTheMeshBeforeInit",
       {},
       "tecp -f ./channel.msh\nexit\n",
       1,
       input_refusal("./channel.msh", "No Tecplot file written.")},
      {"MeshPointsOverTheMeshFromAnotherDirectory",
       {},
       "meshpts -f ../run/channel.msh\nexit\n",
       1,
       input_refusal("../run/channel.msh", "\"MESHPTS\" routine terminating.")},
      {"TableOverTheConfiguration",
       {},
       "init\nl2 -f dorun.cfg\nexit\n",
       1,
       input_refusal("dorun.cfg", "L2 norm not written.")},
      {"MacroSavingOverItself",
       {{"self.mac", "save -f self.mac\n"}},
       "init\nmacro self.mac\nexit\n",
       1,
       input_refusal("self.mac", "\"SAVE\" routine terminating.")},
      {"IncludeFileWritingOverItself",
       {{"outer.mac", "#INCLUDE inner.mac\n"}, {"inner.mac", "tecp -f inner.mac\n"}},
       "init\nmacro outer.mac\nexit\n",
       1,
       input_refusal("inner.mac", "No Tecplot file written.")},
      {"ParticleRestartOverTheConfiguration",
       {},
       "init\ntrack seed 0.5\ntrack save -f dorun.cfg\nexit\n",
       1,
       input_refusal("dorun.cfg", "\"TRACK SAVE\" routine terminating.")},
      {"SnapshotSeriesOverTheMesh",
       {},
       "init\nreconstore -f channel.msh\nexit\n",
       1,
       input_refusal("channel.msh", "\"RECONSTORE\" routine terminating.")},
      // A typing mistake at a terminal is reported and the prompt comes back; the same line
      // from a file stops the run (the monitor row above).
      {"MistypedCommandAtATerminal",
       {},
       "init\nstep abc\nstep 0\nexit\n",
       0,
       "     Step count 0 is below 1: no step taken.",
       {},
       true},
      {"MistypedCommandAtATerminalIsReported",
       {},
       "init\nstep abc\nexit\n",
       0,
       "   ***** Error reading integer *****",
       {},
       true},
      // A missing mesh file: the console lines are the run's commands, not file names.
      {"MissingMeshFileWithCommandsFromAFile",
       {{"dorun.cfg", "mesh_file missing.msh\n"}},
       "channel.msh\nexit\n",
       1,
       "     ***** ERROR! Mesh file \"missing.msh\" not found *****"},
      // Perturbation fields made before the swirl velocity was switched on have no storage
      // for it: `init` leaves them alone (it used to write past them, SIGSEGV) and the
      // steps refuse them.
      {"PerturbationFieldsMadeBeforeTheSwirlVelocity",
       {},
       "pert 1\naxi\nwvel\ninit\nstep 2\nexit\n",
       0,
       "     Warning: The perturbation fields were made before the swirl velocity was switched "
       "on: they are not initialized. Re-create them with \"PERT\"."},
      {"LineWithoutEnd",
       {{"channel.msh", "6\n" + std::string(5'000'000, '0')}},
       "",
       1,
       "   ***** Input line longer than 2000 characters *****"},
  };
}

class BadInputRun : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputRun, EndsInTimeWithItsMessageAndChangesNothingElse) {
  const BadInput& c = GetParam();
  if (struct stat st{};
      !c.device.empty() && (::stat(c.device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)))
    GTEST_SKIP() << c.device << " is not a character device on this machine";
  std::string tmpl = (fs::temp_directory_path() / "dorun_bad_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl, run = root / "run", outside = root / "outside";
  fs::create_directories(run);
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "a file the run must not touch\n";
  for (const auto& e : fs::directory_iterator(kBase)) fs::copy(e.path(), run / e.path().filename());
  for (const auto& [name, text] : c.files) {
    if (text)
      std::ofstream(run / name, std::ios::binary) << *text;
    else
      fs::remove(run / name);
  }
  for (const auto& [name, target] : c.links) fs::create_symlink(target, run / name);
  const auto run_binary = [&](const std::string& console) {
    std::ofstream(root / "console.in") << console;
    const std::string cmd = "cd '" + run.string() + "' && OMP_NUM_THREADS=2 timeout " +
                            std::to_string(kTimeLimitSeconds) +
                            " '" DORUN_BINARY "' < ../console.in > ../console.out 2>&1";
    return std::system(cmd.c_str());
  };
  if (!c.prepare.empty()) ASSERT_EQ(run_binary(c.prepare), 0) << read_file(root / "console.out");
  if (c.patch) c.patch(run);
  const auto before = snapshot(root);

  int status = -1;
  std::string out;
  if (c.terminal) {
    const dorun::test::TerminalRun t =
        dorun::test::run_on_terminal(run, c.console, kTimeLimitSeconds);
    status = t.status;
    out = t.out;
  } else {
    const int rc = run_binary(c.console);
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    out = read_file(root / "console.out");
  }
  // A command's message follows the prompt on its line: start a line after each prompt.
  std::string lines = "\n" + out;
  const std::string prompt = "Enter command: > ";
  for (auto p = lines.find(prompt); p != std::string::npos; p = lines.find(prompt, p))
    lines.replace(p, prompt.size(), "Enter command: >\n");

  EXPECT_NE(status, 124) << "no end within " << kTimeLimitSeconds << " s\n" << out.substr(0, 4000);
  EXPECT_EQ(status, c.status) << out.substr(0, 4000);
  const std::string line = "\n" + c.message + (c.message_starts_line ? "" : "\n");
  EXPECT_NE(lines.find(line), std::string::npos) << out.substr(0, 4000);
  if (!c.absent.first.empty())
    EXPECT_EQ(read_file(run / c.absent.first).find(c.absent.second), std::string::npos)
        << c.absent.first << " holds \"" << c.absent.second << "\"";
  const auto after = snapshot(root);
  for (const auto& [path, text] : before) {
    if (path.filename() == "console.out" || path.filename() == "console.in") continue;
    const auto it = after.find(path);
    EXPECT_TRUE(it != after.end() && it->second == text) << path << " changed or vanished";
  }
  for (const auto& [path, text] : after) {
    const bool in_run = path.parent_path() == run;
    EXPECT_TRUE(before.count(path) || in_run || path.filename() == "console.out" ||
                path.filename() == "console.in")
        << path << " was created outside the run directory";
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputRun, ::testing::ValuesIn(bad_inputs()),
                         [](const ::testing::TestParamInfo<BadInput>& p) { return p.param.name; });

// ---- Limits: sizes beyond the machine, files that are no files, failed writes, values
// out of range, divergence and the mesh's length unit -----------------------------------

// A row whose message is the start of a line.
BadInput starts(BadInput c) {
  c.message_starts_line = true;
  return c;
}

// A row whose run writes to the character device `device`; where that is no character
// device, the row is skipped rather than replace or fill whatever stands there.
BadInput on_device(std::string device, BadInput c) {
  c.device = std::move(device);
  return c;
}

// A row whose run writes `file`, which must not hold `text`.
BadInput without(BadInput c, std::string file, std::string text) {
  c.absent = {std::move(file), std::move(text)};
  return c;
}

// A row that first runs `prepare` (which writes `file`), then overwrites the 4 bytes at
// `offset` of that file (or the 8 at offset, for a real) before the checked run.
template <typename T>
BadInput patched(BadInput c, std::string prepare, std::string file, std::size_t offset, T value) {
  c.prepare = std::move(prepare);
  c.patch = [file, offset, value](const fs::path& run) {
    std::fstream f(run / file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(&value), sizeof value);  // little-endian machines
  };
  return c;
}

// The curved pipe of tests/cases/pipe3d at 3 nodes per side, its coordinates multiplied by
// `scale` and its reciprocal viscosity divided by scale^2: the same flow in other length
// units, whose velocities (linear in the coordinates) are the same expressions.
std::vector<File> pipe_in_units(double scale) {
  const fs::path pipe = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "pipe3d";
  std::istringstream mesh(read_file(pipe / "pipe.msh"));
  std::ostringstream scaled;
  scaled.precision(17);
  int nvert = 0;
  mesh >> nvert;
  scaled << nvert << '\n';
  for (int k = 0; k < nvert; ++k) {
    double x = 0, y = 0, z = 0;
    int label = 0;
    mesh >> x >> y >> z >> label;
    scaled << x * scale << ' ' << y * scale << ' ' << z * scale << ' ' << label << '\n';
  }
  scaled << mesh.rdbuf();
  std::string cfg = read_file(pipe / "dorun.cfg");
  std::ostringstream rkv;
  rkv.precision(17);
  rkv << "gvar_rkv " << 100.0 / (scale * scale);
  cfg.replace(cfg.find("gvar_n 7"), 8, "gvar_n 3");
  cfg.replace(cfg.find("gvar_rkv 100"), 12, rkv.str());
  return {{"dorun.cfg", cfg}, {"pipe.msh", scaled.str()}};
}

const std::string kPertInit = "pert 1\ninit\n";
// Offsets in the restart file the sound case saves: the plane count's value, and the time
// level of the first data record.
constexpr std::size_t kRestartPlanes = 94, kRestartFirstLevel = 110;
// Offset of the first particle's first coordinate in a particle restart file.
constexpr std::size_t kPtclFirstPosition = 70;

std::vector<BadInput> limit_inputs() {
  const std::string aborting = ". Load routine aborting.";
  return {
      // Sizes from commands and files bounded before anything is allocated.
      {"TecplotPointsPerSideBeyondAFile",
       {},
       "init\ntecp -n 2147483647\nexit\n",
       1,
       "     Error! 2147483647 points per element side give 0.9223E+19 plotting points, more than "
       "a Tecplot file can number: no Tecplot file written."},
      starts({"SnapshotsBeyondTheMachine",
              {},
              "init\nreconstore -n 100000000\nexit\n",
              1,
              "     Error! The number of snapshots (-n) must lie between 1 and "}),
      // (A count the vector length allows is then bounded by the machine's memory.)
      {"ArnoldiVectorsBeyondTheVector",
       {},
       kPertInit + "arnoldi 1 2147483647\nexit\n",
       0,
       "     Warning: NEV 1 with NCV 2147483647 is outside what the eigenvalue solver accepts (1 "
       "<= NEV, NEV + 2 <= NCV <= 9, the Arnoldi vector length): NEV 1 and NCV 9 are used."},
      starts({"GrowthTimesBeyondTheMachine",
              {},
              kPertInit + "svd -Nsteps 1 -times 2147483647 0.1 0.2\nexit\n",
              1,
              "     Error! \"-times\" asks for 2147483647 growth times: their values and the rows "
              "of the table of G(t) come to 126.7 GB, more than the "}),
      // The magnitude of the least int is not an int.
      starts({"LogSpacedGrowthTimesOfTheLeastInt",
              {},
              kPertInit + "svd -Nsteps 1 -times -2147483648 0.1 0.2\nexit\n",
              1,
              "     Error! \"-times\" asks for 2147483648 growth times: "}),
      // NEV + 2 of the greatest int is not an int: the count is settled within the vector.
      {"ArnoldiEigenvaluesOfTheGreatestInt",
       {},
       kPertInit + "lsa -nev 2147483647 -Nsteps 1 -tol -1\n",
       0,
       "     Warning: NEV 2147483647 with NCV 6 is outside what the eigenvalue solver accepts (1 "
       "<= NEV, NEV + 2 <= NCV <= 9, the Arnoldi vector length): NEV 7 and NCV 9 are used."},
      starts({"ParticleSeedBeyondTheMachine",
              {},
              "init\ntrack seed 4e-5\nexit\n",
              1,
              "     Error! A particle spacing of 0.00004 gives 1249925001 grid points, whose "
              "particles need 80.0 GB, more than the "}),
      {"WomersleyCountBeyondTheFile",
       {{"coeffs.dat", "1000000000\n1 0\n"}},
       "init\nwomersley -f coeffs.dat\n",
       1,
       "     *****         The file cannot hold the 1000000000 Fourier modes its first line "
       "counts."},
      starts({"NodesPerSideBeyondTheMachine",
              {cfg_with("gvar_n 1000\n")},
              "",
              1,
              "     ***** ERROR! The 2 elements of 1000 nodes per side need 16000.0 GB for the "
              "element blocks of one operator, more than the "}),
      {"LoadADirectory",
       {},
       "init\nload -f .\nexit\n",
       1,
       "     Error! Error opening file .. \"LOAD\" routine terminating."},
      {"MeshFileReadFails",
       {{"dorun.cfg", "mesh_file /proc/self/mem\n"}},
       "",
       1,
       "     ***** ERROR! Input/output error reading file \"/proc/self/mem\" *****"},
      // A monitor file that cannot take its rows says so once and is written no more.
      on_device("/dev/full",
                {"MonitorOnAFullDisk",
                 {},
                 "monitor /dev/full 0.5 0.5\ninit\nstep 3\nexit\n",
                 0,
                 "     Warning: writing monitor file \"/dev/full\" failed (No space left on "
                 "device); no further values are recorded there."}),
      // A flow of 1e150 overflows in its first step (whose second half step advects what
      // the first made): the run stops there, and its monitor file holds no row that is no
      // number.
      without({"DivergenceStopsAtItsFirstStep",
               {cfg_with("gvar_init_field '1e150*y*(1-y)' '1e150*x*(2-x)' 0\n")},
               "monitor m.dat 0.5 0.5\ninit\nstep 50\nexit\n",
               1,
               "+  1: t = 0.0100000000 - max change (vel): NaN     "},
              "m.dat", "NaN"),
      // Values out of range or of no meaning.
      {"UserVariableNamedLikeACoordinate",
       {cfg_with("gvar_usrvar x 2\n")},
       "",
       1,
       "     ***** ERROR! Line 11 of configuration file \"dorun.cfg\": \"x\" names a flow "
       "variable or a built-in function and cannot be a user variable *****"},
      {"UserVariableNamedLikeTheViscosity",
       {cfg_with("gvar_usrvar rkv 2\n")},
       "",
       1,
       "     ***** ERROR! Line 11 of configuration file \"dorun.cfg\": \"rkv\" names a flow "
       "variable or a built-in function and cannot be a user variable *****"},
      {"StabilityStepsNone",
       {},
       kPertInit + "lsa -Nsteps 0\nexit\n",
       1,
       "     Error! The number of steps between Arnoldi calls (-Nsteps) must be 1 or more, not "
       "0. Solver not initiated..."},
      {"StabilityStepsBelowOne",
       {},
       kPertInit + "lsa -Nsteps -5\nexit\n",
       1,
       "     Error! The number of steps between Arnoldi calls (-Nsteps) must be 1 or more, not "
       "-5. Solver not initiated..."},
      {"GrowthTimesBackwards",
       {},
       kPertInit + "svd -times 3 0.5 0.1\nexit\n",
       1,
       "     Error! \"-times\" must not end (0.1) before it starts (0.5): SVD solver not "
       "initiated..."},
      {"FloquetSlicesBelowOne",
       {},
       kPertInit + "tec_floq -n 0\nexit\n",
       1,
       "     Error! The number of slices over a wavelength (-n) must be 1 or more, not 0: no "
       "Tecplot file written."},
      starts({"SnapshotsBelowOne",
              {},
              "init\nreconstore -n -1\nexit\n",
              1,
              "     Error! The number of snapshots (-n) must lie between 1 and "}),
      {"TecplotUnknownVariable",
       {},
       "init\ntecp -v bogus\nexit\n",
       0,
       "     Error! \"bogus\" is no variable of \"-v\" (vel, p, vort, ddx, sr, lambda2, psi): no "
       "Tecplot file written."},
      patched({"RestartPlaneCountNegative",
               {},
               "init\nload -f r.dat\nexit\n",
               1,
               "     Error! File holds a plane count of -2147483648, which describes no run (1, or "
               "2 or more for SE/Fourier data)" +
                   aborting},
              "init\nsave -f r.dat\n", "r.dat", kRestartPlanes, std::int32_t(-2147483647 - 1)),
      patched({"RestartPlaneCountOfAFourierRun",
               {},
               "init\nload -f r.dat\nexit\n",
               1,
               "     Error! File holds a plane count of 7 (SE/Fourier data), but none of its data "
               "fields is a Fourier mode" +
                   aborting},
              "init\nsave -f r.dat\n", "r.dat", kRestartPlanes, std::int32_t(7)),
      patched({"RestartRecordOfNoTimeLevel",
               {},
               "init\nload -f r.dat\nexit\n",
               1,
               "     Error! Data field 7 is labelled time level 9, which names no stored field "
               "(levels 1 to 3)" +
                   aborting},
              "init\nsave -f r.dat\n", "r.dat", kRestartFirstLevel, std::int32_t(9)),
      patched({"ParticlePositionNotANumber",
               {},
               "init\ntrack seed 0.5\ntrack load -f p.dat\nexit\n",
               1,
               "     Error! File p.dat holds a particle or injector position that is not a finite "
               "number: particle restart file not loaded."},
              "init\ntrack seed 0.5\ntrack save -f p.dat\n", "p.dat", kPtclFirstPosition,
              std::numeric_limits<double>::quiet_NaN()),
      // The same pipe flow in metres, millimetres and units of 1e-10: the same velocity
      // change in each unit (the assembly once dropped whole couplings below a fixed size).
      {"PipeInMetres", pipe_in_units(1.0), "init\nstep 3\nexit\n", 0,
       "+  3: t = 0.0030000000 - max change (vel): 0.00140790     "},
      {"PipeInMillimetres", pipe_in_units(1e-3), "init\nstep 3\nexit\n", 0,
       "+  3: t = 0.0030000000 - max change (vel): 0.14078966E-05     "},
      {"PipeInTenthsOfNanometres", pipe_in_units(1e-10), "init\nstep 3\nexit\n", 0,
       "+  3: t = 0.0030000000 - max change (vel): 0.14078966E-12     "},
  };
}

INSTANTIATE_TEST_SUITE_P(LimitsTable, BadInputRun, ::testing::ValuesIn(limit_inputs()),
                         [](const ::testing::TestParamInfo<BadInput>& p) { return p.param.name; });

}  // namespace

namespace {

// A full disk while `meshpts` and `track saveold` replace a file: each says the write
// failed and the earlier file stays whole. The disk is a tmpfs of 64 KiB filled to the
// last byte (skipped where no file system can be mounted).
TEST(FullDisk, MeshPointsAndParticlePositionsKeepTheEarlierFile) {
  std::string tmpl = (fs::temp_directory_path() / "dorun_full_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl, disk = root / "disk", run = root / "run";
  fs::create_directories(disk);
  fs::create_directories(run);
  const std::string mount = "mount -t tmpfs -o size=64k tmpfs '" + disk.string() + "' 2>/dev/null";
  if (std::system(mount.c_str()) != 0) {
    fs::remove_all(root);
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  const std::string earlier = "an earlier file\n";
  std::ofstream(disk / "meshpts.dat") << earlier;
  std::ofstream(disk / "track_out.dat") << earlier;
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(512, 'x');
    while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
    }
  }
  for (const auto& e : fs::directory_iterator(kBase)) fs::copy(e.path(), run / e.path().filename());
  // One run per failed write: each failure ends its run with status 1.
  const auto run_console = [&](const std::string& console) {
    std::ofstream(root / "console.in") << console;
    const std::string cmd = "cd '" + run.string() + "' && OMP_NUM_THREADS=2 timeout " +
                            std::to_string(kTimeLimitSeconds) +
                            " '" DORUN_BINARY "' < ../console.in > ../console.out 2>&1";
    const int rc = std::system(cmd.c_str());
    return std::pair{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(root / "console.out")};
  };
  const auto [mesh_status, mesh_out] =
      run_console("meshpts -f " + (disk / "meshpts.dat").string() + "\nexit\n");
  const auto [track_status, track_out] = run_console(
      "init\ntrack seed 0.5\ntrack saveold " + (disk / "track_out.dat").string() + "\nexit\n");
  const std::string meshpts = read_file(disk / "meshpts.dat"),
                    positions = read_file(disk / "track_out.dat");
  std::system(("umount '" + disk.string() + "'").c_str());
  fs::remove_all(root);

  EXPECT_EQ(mesh_status, 1) << mesh_out.substr(0, 4000);
  EXPECT_NE(mesh_out.find("     Error! Error writing file " + (disk / "meshpts.dat").string() +
                          ". \"MESHPTS\" routine terminating; an earlier file of that name is "
                          "unchanged.\n"),
            std::string::npos)
      << mesh_out.substr(0, 4000);
  EXPECT_EQ(track_status, 1) << track_out.substr(0, 4000);
  EXPECT_NE(track_out.find("     Error! Writing file \"" + (disk / "track_out.dat").string() +
                           "\" failed: particle data not written; an earlier file of that name is "
                           "unchanged.\n"),
            std::string::npos)
      << track_out.substr(0, 4000);
  EXPECT_EQ(meshpts, earlier);
  EXPECT_EQ(positions, earlier);
}

}  // namespace
