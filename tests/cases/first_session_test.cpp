// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end, through the dorun binary, what a newcomer meets in a first session: a word
// typed for what DORUN names otherwise (nu, cfl, restart, plot) is followed by a pointer
// to where it is; the help of the directives is found by their names; `init` shows its
// progress at a terminal as one line that counts up, and into a pipe a line per element;
// the question for another configuration file says how to leave it; `init` says that the
// initial field of the configuration was applied; and a scan in the Rayleigh number made
// in one session, as `help bouss` sets it out, finds the free-slip onset 27 pi^4 / 4.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"
#include "cases/readme_figures.hpp"
#include "cases/terminal_session.hpp"

namespace {

using dorun::testing::FlowRun;
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::string not_recognized(const std::string& word) {
  return "     Command \"" + word + "\" not recognized: Type \"HELP\" for assistance.\n";
}

struct Pointer {
  const char* line;     // as typed
  const char* word;     // its command word
  const char* pointer;  // the line that follows the refusal
};

const Pointer kPointers[] = {
    {"nu 0.01", "nu",
     "     The viscosity is set by its reciprocal, RKV: \"rkv 100\" for nu = 0.01 (see HELP NU)."},
    {"viscosity 0.01", "viscosity",
     "     The viscosity is set by its reciprocal, RKV: \"rkv 100\" for nu = 0.01 (see HELP NU)."},
    {"reynolds 100", "reynolds",
     "     The Reynolds number is set as RKV, the reciprocal viscosity: \"rkv 100\" (see HELP "
     "NU)."},
    {"cfl", "cfl",
     "     DORUN steps with a fixed time step, set with \"dt 0.005\" (see HELP CFL)."},
    {"timestep 0.01", "timestep",
     "     DORUN steps with a fixed time step, set with \"dt 0.005\" (see HELP TIMESTEP)."},
    {"temperature", "temperature",
     "     A temperature is the scalar field S, set by \"btag <tag_num> s\" lines (see HELP "
     "TEMPERATURE)."},
    {"restart", "restart",
     "     A flow is saved with SAVE and read back with LOAD (see HELP RESTART)."},
    {"plot", "plot",
     "     TECP writes the flow for plotting programs: \"tecp -t\" (see HELP PLOT)."},
    {"ParaView", "ParaView",
     "     TECP writes the flow for plotting programs: \"tecp -t\" (see HELP PLOT)."},
    {"include more.txt", "include",
     "     A file is included with the directive \"#INCLUDE <file>\" (see HELP DIRECTIVES)."},
    {"tecplot", "tecplot",
     "     TECP writes the flow as a Tecplot file: \"tecp\", or \"tecp -t\" as text (see HELP "
     "TECPLOT)."},
    {"gravity -1", "gravity",
     "     Buoyancy is BOUSS, on the scalar field, after INIT: \"bouss -1 <coeff>\" (see HELP "
     "GRAVITY)."},
    {"periodic", "periodic",
     "     Periodic sides are BTAG lines of \"dorun.cfg\" with the ID 4 (see HELP PERIODIC)."},
};

// At a terminal each word is refused with the specified line, the pointer follows, and the
// prompt comes back; the help the pointer names, and the help of the directives by their
// names, give their texts.
TEST(FirstSession, AWordForWhatDorunNamesOtherwisePointsToWhereItIs) {
  FlowRun r(dorun::testing::kExamples, "cavity");
  std::string typed;
  for (const Pointer& p : kPointers) typed += std::string(p.line) + "\n";
  typed +=
      "help NU\nhelp timestep\nhelp temperature\nhelp restart\nhelp plot\nhelp #INCLUDE\n"
      "help include\n"
      "help directives\n";
  const std::string out = r.typed(typed);
  EXPECT_EQ(r.status(), 0) << out;
  for (const Pointer& p : kPointers)
    EXPECT_NE(out.find("> " + not_recognized(p.word) + p.pointer + "\n\n   Enter command: > "),
              std::string::npos)
        << p.line << "\n"
        << out;
  for (const char* synopsis :
       {"  NU, VISCOSITY, REYNOLDS: Not commands: the viscosity is set by its reciprocal, RKV.",
        "  CFL, COURANT, TIMESTEP: Not commands: the step is fixed; DORUN computes no CFL "
        "number.",
        "  TEMPERATURE, HEAT: Not commands: a temperature is carried as the scalar field S.",
        "  RESTART: Not a command: a flow is saved with SAVE and read back with LOAD.",
        "  PLOT, PARAVIEW, TECPLOT, VTK: Not commands: TECP writes the flow for plotting "
        "programs."})
    EXPECT_NE(out.find(std::string("\n\n") + synopsis + "\n"), std::string::npos) << synopsis;
  const std::string directives = "\n  DIRECTIVES: Comment lines and the input directives";
  std::size_t found = 0;
  for (auto p = out.find(directives); p != std::string::npos; p = out.find(directives, p + 1))
    ++found;
  EXPECT_EQ(found, 3u) << out;
  EXPECT_EQ(out.find("description not found"), std::string::npos) << out;
  // A slip in the word after `help` is answered as at the prompt, as the README says.
  const std::string slip = r.typed("help stpe\n");
  EXPECT_NE(slip.find("  Command not recognised or description not found.\n"
                      "     Did you mean STEP?\n"),
            std::string::npos)
      << slip;
  EXPECT_TRUE(dorun::testing::says(dorun::testing::readme("README.md"),
                                   "(`help stpe`: \"Did you mean STEP?\")"));
}

// From a pipe the word ends the run, as every unknown word does, after its pointer.
TEST(FirstSession, AWordPipedInEndsTheRunAfterItsPointer) {
  FlowRun r(dorun::testing::kExamples, "cavity");
  const std::string out = r.run("nu 0.01\nhelp step\n");
  EXPECT_EQ(r.status(), 1) << out;
  const std::string refusal = not_recognized("nu") + kPointers[0].pointer + "\n";
  const auto at = out.find(refusal);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("STEP [<num_steps>]"), std::string::npos) << out;
}

// The percentages of the elemental Laplacians: into a pipe a line per element, as
// specified (the cavity's 64 elements: 1.56 to 100.00); at a terminal one line written
// over itself, so that once the carriage returns are gone it holds every value in order.
TEST(FirstSession, InitProgressIsOneLineAtATerminalAndALinePerElementIntoAPipe) {
  constexpr int kElements = 64;
  std::vector<std::string> expected;
  for (int e = 1; e <= kElements; ++e) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "+        %6.2f%% complete     ", e * 100.0 / kElements);
    expected.push_back(buf);
  }
  FlowRun piped(dorun::testing::kExamples, "cavity");
  const std::string out = piped.run("init\n");
  ASSERT_EQ(piped.status(), 0) << out;
  std::vector<std::string> progress;
  for (const std::string& l : lines_of(out))
    if (l.find("% complete") != std::string::npos) progress.push_back(l);
  EXPECT_EQ(progress, expected);

  FlowRun at_terminal(dorun::testing::kExamples, "cavity");
  const dorun::test::TerminalRun t =
      dorun::test::run_on_terminal(at_terminal.dir(), "init\nexit\n", 120, 1);
  ASSERT_EQ(t.status, 0) << t.out;
  std::vector<std::string> shown;
  for (const std::string& l : lines_of(t.out))
    if (l.find("% complete") != std::string::npos) shown.push_back(l);
  ASSERT_EQ(shown.size(), 1u) << t.out;
  std::string all;
  for (const std::string& e : expected) all += e;
  EXPECT_EQ(shown[0], all);
}

// Without "dorun.cfg" the question for another name says how to leave it, and "exit" or
// "quit" typed there, or Ctrl-D as its line says, ends the run well, reading no
// configuration.
TEST(FirstSession, TheQuestionForAConfigurationFileSaysHowToLeaveIt) {
  for (const char* leave : {"exit\n", "quit\n", "\x04"}) {
    FlowRun r(dorun::testing::kExamples, "cavity");
    fs::remove(r.dir() / "dorun.cfg");
    const dorun::test::TerminalRun t =
        dorun::test::run_on_terminal(r.dir(), std::string("init\n") + leave, 60, 1);
    EXPECT_EQ(t.status, 0) << t.out;
    EXPECT_EQ(t.out.find("ERROR"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("  Configuration file \"dorun.cfg\" not found.\n"
                         "  Please enter an alternative file name:\n"
                         "  (\"exit\" or \"quit\" ends DORUN, as Ctrl-D does; Ctrl-C only clears "
                         "the line typed.)\n"),
              std::string::npos)
        << t.out;
    EXPECT_EQ(t.out.find("Seeking mesh file"), std::string::npos) << t.out;
  }
}

// A comment is "#" alone or followed by a blank; "#" and a word is a directive, so that
// "#comment" ends a script as an input error; only "#ECHO OFF" in capitals switches the
// echo off. The README and `help directives` say so, as the reader does it.
TEST(FirstSession, CommentsAndTheEchoAreWrittenAsTheReadmeAndTheHelpSay) {
  FlowRun r(dorun::testing::kExamples, "cavity");
  const std::string out = r.run("# a comment\n#\n#ECHO off\nhelp step\n#ECHO OFF\nhelp dt\n");
  ASSERT_EQ(r.status(), 0) << out;
  // The lower-case "off" has switched the echo on: the lines after it are printed as read
  // (after the prompt), up to the capital OFF, which is echoed itself.
  EXPECT_NE(out.find("Enter command: > help step\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Enter command: > #ECHO OFF\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("help dt"), std::string::npos) << out;
  EXPECT_EQ(out.find("#ECHO off"), std::string::npos) << out;
  EXPECT_EQ(out.find("a comment"), std::string::npos) << out;

  const std::string word = r.run("#comment\nhelp step\n");
  EXPECT_EQ(r.status(), 1) << word;
  EXPECT_NE(word.find("   ***** Unrecognized directive #COMMENT in input *****"), std::string::npos)
      << word;
  EXPECT_EQ(word.find("STEP [<num_steps>]"), std::string::npos) << word;

  const std::string readme = dorun::testing::readme("README.md");
  for (const char* s :
       {"a comment line is `#` alone or `#` followed by a blank (`# a comment`)",
        "so that `#comment` is an unknown directive and ends a script as an input error",
        "only `#ECHO OFF`, OFF in capitals, switches the echo off (`#ECHO off` switches it on)"})
    EXPECT_TRUE(dorun::testing::says(readme, s)) << s;
  const std::string help = r.run("help directives\n");
  for (const char* s : {"\"#\" alone or\n    followed by a blank makes it a comment",
                        "any other word (\"#comment\")", "Only \"#ECHO OFF\"",
                        "(OFF in capitals) stops it: \"#ECHO off\" starts it"})
    EXPECT_NE(help.find(s), std::string::npos) << s << "\n" << help;
}

// Poiseuille flow u = 4 y (1 - y) in the channel of length 2 is the configuration's
// initial field: `init` says it was applied after the line that speaks of zeros, and its
// energy is the field's, the integral of u^2, 16/15; without an initial field the flow is
// zero and nothing more is said.
TEST(FirstSession, InitSaysTheInitialFieldOfTheConfigurationWasApplied) {
  const std::string zeros =
      "     Interior flow field initialized to zero and Dirichlet boundaries imposed...\n";
  const std::string applied =
      "     Initial field \"gvar_init_field\" applied, with the Dirichlet boundary values "
      "imposed on it.\n";
  FlowRun r("poiseuille");
  const std::string out = r.run("init\nl2\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_NE(out.find(zeros + applied), std::string::npos) << out;
  EXPECT_NEAR(r.last_row("l2norm.dat")[1], 16.0 / 15.0, 1e-13);

  FlowRun none("poiseuille");
  none.set_cfg("gvar_init_field", "");
  const std::string bare = none.run("init\nl2\n");
  ASSERT_EQ(none.status(), 0) << bare;
  EXPECT_NE(bare.find(zeros), std::string::npos) << bare;
  EXPECT_EQ(bare.find("Initial field"), std::string::npos) << bare;
  EXPECT_EQ(none.last_row("l2norm.dat")[1], 0.0);
}

// Rayleigh-Benard convection between free-slip plates at x = 0 and 1 (gravity along x),
// the rolls of wavenumber pi / sqrt(2) across the span, scanned in Ra in one session as
// `help bouss` says: two values of Ra, each stepped until its leading mode stands out, and
// its multiplier over 400 steps from a pair of `stab` calls. The growth rates put the
// onset within 0.05 of 27 pi^4 / 4 = 657.511 (this mesh of 8 nodes a side), the figure
// the help quotes (and the rigid plates' 1707.76, which tests/cases/stability_faults_test
// measures).
TEST(FirstSession, ARayleighScanInOneSessionFindsTheFreeSlipOnset) {
  FlowRun r("rayleigh_benard");
  for (const char* plate : {"btag 2 vel", "btag 4 vel"}) {
    const std::string b(plate, 6);
    r.set_cfg(std::string(plate), b + " u 1 0.0\n" + b + " v 2 0.0\n" + b + " w 2 0.0");
  }
  const double dt = 0.001, interval = 400 * dt, ra[2] = {650.0, 665.0};
  const std::string out = r.run(
      "pert 2.2214414690791831\nfreeze\ninit\n"
      "bouss -1 650\nstep 3000\nstab ra.dat\nstep 400\nstab ra.dat\n"
      "bouss -1 665\nstep 2000\nstab ra.dat\nstep 400\nstab ra.dat\n");
  ASSERT_EQ(r.status(), 0) << out;
  const auto rows = r.rows("ra.dat");
  ASSERT_EQ(rows.size(), 4u) << out;
  const double rate[2] = {std::log(rows[1][1]) / interval, std::log(rows[3][1]) / interval};
  EXPECT_LT(rate[0], 0.0);
  EXPECT_GT(rate[1], 0.0);
  const double onset = ra[0] - rate[0] * (ra[1] - ra[0]) / (rate[1] - rate[0]);
  const double exact = 27.0 * std::pow(std::acos(-1.0), 4) / 4.0;
  EXPECT_NEAR(onset, exact, 0.05);
  FlowRun h(dorun::testing::kExamples, "cavity");
  const std::string text = h.run("help bouss\n");
  EXPECT_TRUE(dorun::testing::quotes(text, "657.51", exact));
  EXPECT_TRUE(dorun::testing::quotes(text, "2.2214", std::acos(-1.0) / std::sqrt(2.0)));
  // The first row of each Ra is the settling since the previous STAB, not a growth: from
  // the random start (which the help says, its first row differing from run to run) or from
  // the previous Ra; the help quotes the rows of this scan that do not depend on the start.
  EXPECT_TRUE(dorun::testing::says(text, "the field settling from its random start"));
  EXPECT_TRUE(dorun::testing::quotes(text, "1.19", rows[2][1]));
  EXPECT_TRUE(dorun::testing::quotes(text, "0.967", rows[1][1]));
  EXPECT_TRUE(dorun::testing::quotes(text, "1.034", rows[3][1]));
  EXPECT_TRUE(dorun::testing::says(text, "dt = 0.001 (GVAR_DT"));
  EXPECT_NE(r.file("dorun.cfg").find("\ngvar_dt 0.001\n"), std::string::npos);
  EXPECT_TRUE(dorun::testing::says(text, "within 0.05 of 657.51"));
}

}  // namespace
