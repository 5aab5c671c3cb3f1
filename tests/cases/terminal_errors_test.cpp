// SPDX-License-Identifier: GPL-2.0-or-later
// Mistakes typed at a terminal and the same mistakes read from a pipe or a macro file, end
// to end. At a terminal a bad number, a typo in the body of a loop, a file that is missing
// or cannot be read, a function that does not compile or cannot be evaluated and an unknown
// command word are refused at the command that gave them, naming the file, function or
// word, and the prompt comes back with the run as it was: the `init` and steps that follow
// give the steps of a run without the mistake; a mistake in a macro file called there
// leaves the macro file at its line. From a pipe the run ends with status 1 at the
// mistake (a value that its command refuses by itself, as it refuses a coefficient that
// cannot be evaluated, too), and a missing configuration file is never asked for anew
// there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "terminal_session.hpp"

namespace {

namespace fs = std::filesystem;

// The closed box with a decaying flow and a scalar of the command walk.
const fs::path kCase = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "command_walk";
constexpr int kTimeLimitSeconds = 60;
// What follows every mistake typed at a terminal: the run must still be the case's own.
const std::string kThenStep = "init\nstep 2\nexit\n";
const std::string kNotFound = "womersley_pgrad_coeffs.dat";

// One mistake, typed at a terminal (followed by kThenStep) and read from a pipe.
struct Mistake {
  std::string name;
  std::string console;                     // the lines that hold the mistake
  std::vector<std::string> lines;          // whole lines of the output either way
  std::vector<std::string> typed_lines{};  // ... and at a terminal
  std::vector<std::string> piped_lines{};  // ... and from a pipe
  // Files written into the run (no text: removed).
  std::vector<std::pair<std::string, std::string>> files{};
  std::string piped_absent = "Initializing solver";  // not in the output from a pipe
  std::string typed_absent = "";                     // ... and at a terminal
  int typed_status = 0;
  int piped_status = 1;  // a script never goes on past a refused command
};

void PrintTo(const Mistake& m, std::ostream* os) {
  *os << m.name;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A scratch copy of the case, with the row's files.
fs::path case_copy(const Mistake& m) {
  std::string tmpl = (fs::temp_directory_path() / "dorun_mistake_XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  const fs::path dir = tmpl;
  for (const auto& e : fs::directory_iterator(kCase)) fs::copy(e.path(), dir / e.path().filename());
  for (const auto& [name, text] : m.files) {
    if (text.empty())
      fs::remove(dir / name);
    else
      std::ofstream(dir / name, std::ios::binary) << text;
  }
  return dir;
}

// Status and output of the binary in dir, its console read from a file.
std::pair<int, std::string> run_piped(const fs::path& dir, const std::string& console) {
  std::ofstream(dir / "console.in") << console;
  const std::string cmd = "cd '" + dir.string() + "' && OMP_NUM_THREADS=2 timeout " +
                          std::to_string(kTimeLimitSeconds) +
                          " '" DORUN_BINARY "' < console.in > console.out 2>&1";
  const int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(dir / "console.out")};
}

// The status line of the second step of the case run without a mistake.
std::string sound_second_step() {
  static const std::string line = [] {
    const fs::path dir = case_copy({});
    const std::string out = dorun::test::run_on_terminal(dir, kThenStep, kTimeLimitSeconds).out;
    fs::remove_all(dir);
    const auto p = out.find("+  2: t = ");
    return p == std::string::npos ? std::string("<no step>") : out.substr(p, out.find('\n', p) - p);
  }();
  return line;
}

std::vector<Mistake> mistakes() {
  const std::string not_found =
      "     *****         Pressure gradient data file \"" + kNotFound + "\" not found.";
  const std::string unknown = "     Command \"stpe\" not recognized: Type \"HELP\" for assistance.";
  return {
      // A bad wavenumber used to leave a perturbation field half made: the next `init` died.
      {"BadWavenumber", "pert abc\n", {"   ***** Error reading real number *****"}},
      {"BadSecondWavenumber", "pert 1 x\n", {"   ***** Error reading real number *****"}},
      // A loop body typed at a terminal is typed input: its typo ends the loop, not the run.
      {"TypoInALoop",
       "init\nloop 2\nstep abc\nendl\n",
       {"   ***** Error reading integer *****"},
       {},
       {},
       {},
       "loop iterations remaining",
       "loop iterations remaining"},
      // Where the run ends at the refusal, no one is asked to try again.
      {"MacroThatCannotBeRead",
       "macro /proc/self/mem\n",
       {},
       {"  Error! Macro file \"/proc/self/mem\" cannot be read (input/output error). Please try "
        "again."},
       {"  Error! Macro file \"/proc/self/mem\" cannot be read (input/output error)."}},
      {"WomersleyWithoutItsFile",
       "womersley\n",
       {not_found},
       {"     *****         \"WOMERSLEY\" command ignored."},
       {"     *****         Dorun terminating..."}},
      {"FunctionThatDoesNotCompile",
       "quasi2d -zz\n",
       {"     Error: The function \"-zz\" cannot be compiled (Variable following variable: z). No "
        "change made."}},
      // Refused with the point where it fails, as a buoyancy or friction coefficient is.
      {"FunctionThatCannotBeEvaluated",
       "filt_s_adv -u 'sqrt(-1)'\n",
       {"     Error: The scalar filter function \"sqrt(-1)\" cannot be evaluated (sqrt(x), x<0) at "
        "(x, y) = (0.0, 0.0), t = 0.0. No change made."},
       {},
       {},
       {},
       "will be evaluated at each time step",
       "will be evaluated at each time step",
       0,
       1},
      {"UnknownCommand", "stpe 3\n", {unknown}},
      // At a terminal the macro file is left at its line, the rest of it unread.
      {"UnknownCommandInAMacro",
       "macro m.mac\n",
       {"stpe 3 ", unknown},
       {"     Error in line 2 of macro file \"m.mac\": the macro files and loops under way are "
        "left."},
       {},
       {{"m.mac", "stopcrit 0\nstpe 3\nstep 1\n"}},
       "Initializing solver",
       "\"STEP\" command cannot be executed"},
      // The lines are taken as names only at a terminal, where `exit` ends the program:
      // the configuration is asked for by the first command that needs it.
      {"MissingConfigurationFile",
       "init\nexit\n",
       {},
       {"  Configuration file \"dorun.cfg\" not found.",
        "  Please enter an alternative file name:"},
       {"     ***** ERROR! Configuration file \"dorun.cfg\" not found *****"},
       {{"dorun.cfg", ""}},
       "Seeking mesh file",
       "Seeking mesh file"},
  };
}

class TerminalErrors : public ::testing::TestWithParam<Mistake> {};

// Whether text holds line as a whole line, a prompt ending a line of its own.
bool has_line(const std::string& text, const std::string& line) {
  std::string lines = "\n" + text;
  const std::string prompt = "Enter command: > ";
  for (auto p = lines.find(prompt); p != std::string::npos; p = lines.find(prompt, p))
    lines.replace(p, prompt.size(), "Enter command: >\n");
  return lines.find("\n" + line + "\n") != std::string::npos;
}

TEST_P(TerminalErrors, RefusedAtATerminalAndEndTheRunFromAPipe) {
  const Mistake& m = GetParam();
  const fs::path dir = case_copy(m);
  ASSERT_FALSE(dir.empty());
  const dorun::test::TerminalRun typed =
      dorun::test::run_on_terminal(dir, m.console + kThenStep, kTimeLimitSeconds);
  const auto [piped_status, piped] = run_piped(dir, m.console + "init\n");
  fs::remove_all(dir);

  EXPECT_EQ(typed.status, m.typed_status) << typed.out;
  EXPECT_EQ(piped_status, m.piped_status) << piped;
  for (const std::string& line : m.lines) {
    EXPECT_TRUE(has_line(typed.out, line)) << line << "\n" << typed.out;
    EXPECT_TRUE(has_line(piped, line)) << line << "\n" << piped;
  }
  for (const std::string& line : m.typed_lines)
    EXPECT_TRUE(has_line(typed.out, line)) << line << "\n" << typed.out;
  for (const std::string& line : m.piped_lines)
    EXPECT_TRUE(has_line(piped, line)) << line << "\n" << piped;
  EXPECT_EQ(piped.find(m.piped_absent), std::string::npos) << piped;
  if (!m.typed_absent.empty()) {
    EXPECT_EQ(typed.out.find(m.typed_absent), std::string::npos) << typed.out;
  }
  // What was typed after the mistake ran on the run as it was.
  if (m.typed_status == 0 && m.files.empty()) {
    EXPECT_NE(typed.out.find(sound_second_step()), std::string::npos) << sound_second_step() << "\n"
                                                                      << typed.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalErrors, ::testing::ValuesIn(mistakes()),
                         [](const ::testing::TestParamInfo<Mistake>& p) { return p.param.name; });

}  // namespace
