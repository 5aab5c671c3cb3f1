// SPDX-License-Identifier: GPL-2.0-or-later
// The command loop driven in-process: prompts, echo, dispatch, refusals, help page,
// macro files, loops and their limits.
#include "app/interpreter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/command_options.hpp"
#include "app/command_table.hpp"
#include "app/help_list.hpp"
#include "core/fatal.hpp"
#include "run/run.hpp"
#include "scratch_dir.hpp"

namespace dorun {
namespace {

const char kPrompt[] = "\n   Enter command: > ";

struct Session {
  std::string out;  // everything after the hint box
  int status = -1;
  bool fatal = false;
};

Session run_session(const std::string& console_text, bool keep_stepping = true,
                    bool terminal = false) {
  Run run;
  run.state.console_is_terminal = terminal;
  std::istringstream console(console_text);
  std::ostringstream out;
  run.input.set_output(out);
  // The command loop alone: start-up (configuration and mesh) is tested on its own; its
  // lasting effect on the reader is that lines without items are skipped.
  run.input.input_options({.skip_blank_lines = true});
  run.state.keep_stepping = keep_stepping;
  Interpreter ip(run, console, out);
  Session s;
  try {
    s.status = ip.read_commands();
  } catch (const Fatal&) {
    s.fatal = true;
  }
  const std::string all = out.str();
  const auto box = all.find("   `---");
  s.out = all.substr(all.find('\n', box) + 1);
  return s;
}

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// What a command that changes nothing prints: `help` of a word that has no description.
const std::string kNoTopic =
    "\n  HELP UTILITY - Detailed command description:\n\n"
    "  Command not recognised or description not found.\n";

std::string not_recognized(const std::string& word) {
  return "     Command \"" + word + "\" not recognized: Type \"HELP\" for assistance.\n";
}

TEST(Interpreter, PromptsUnknownWordsAndEndOfInput) {
  // At a terminal each unknown word is named, with the commands it is a slip of, and the
  // prompt comes back.
  const Session s =
      run_session("\n# comment\n   (bracket only)\nste\nSteps\nhelpme\nendl\n", true, true);
  std::string expected;
  for (const auto& [w, near] : {std::pair{"ste", "SET or STEP"}, std::pair{"Steps", "STEP"},
                                std::pair{"helpme", "HELP"}, std::pair{"endl", ""}}) {
    expected += kPrompt + not_recognized(w);
    if (*near) expected += std::string("     Did you mean ") + near + "?\n";
  }
  expected += std::string(kPrompt) + "\n";
  EXPECT_EQ(s.out, expected);
  EXPECT_EQ(s.status, 0);
  // Read from anything else the first one ends the run.
  const Session piped = run_session("ste\nhelp foo\n");
  EXPECT_TRUE(piped.fatal);
  EXPECT_EQ(piped.out, kPrompt + not_recognized("ste") + "     Did you mean SET or STEP?\n");
}

// An unknown word is followed by the commands nearest to it, when one is close: a letter
// left out, added, changed or two swapped (two such slips in a word of five letters or
// more); words far from every command, and words too short to tell, get no guess.
TEST(Interpreter, UnknownWordNamesTheNearestCommands) {
  const std::pair<const char*, const char*> cases[] = {
      {"stpe 10", "STEP"},
      {"STPE", "STEP"},
      {"tecpp -t", "TECP"},
      {"transgrwoth 5", "TRANSGROWTH"},
      {"reconlod", "RECONLOAD"},
      {"inti", "INIT, INT or INTF"},
      {"sve", "SAVE or SVD"},
      {"tgg", "TG"},
      {"ploq 2", "FLOQ"},
      {"x 1", ""},
      {"qqqq", ""},
      {"advection", ""},
      {"zz", ""},
  };
  for (const auto& [line, near] : cases) {
    const Session s = run_session(std::string(line) + "\n", true, true);
    const std::string word = std::string(line).substr(0, std::string(line).find(' '));
    std::string expected = kPrompt + not_recognized(word);
    if (*near) expected += std::string("     Did you mean ") + near + "?\n";
    EXPECT_EQ(s.out, expected + kPrompt + "\n") << line;
  }
}

TEST(Interpreter, ExitWordsEndAtOnce) {
  for (const char* word : {"exit", "QUIT", "Stop now"}) {
    const Session s = run_session(std::string(word) + "\nfoo\n");
    EXPECT_EQ(s.out, std::string(kPrompt) + "\n") << word;
    EXPECT_EQ(s.status, 0);
  }
}

// Run in a scratch directory: `meshpts` and `tecp` before `init` write their files.
using InterpreterInScratchDir = ScratchDirTest;

TEST_F(InterpreterInScratchDir, EveryCommandWordIsRecognised) {
  const std::vector<std::string> words = {
      "advect",  "arnoldi",   "autocorrf",   "axi",        "axirotate",    "bouss",    "chref",
      "debug",   "diff",      "energyf",     "filt_s_adv", "flowrate",     "flux",     "forces",
      "fourier", "freeze",    "getminmax",   "init",       "int",          "intf",     "iterate",
      "l2",      "load",      "lsa",         "mask",       "meshpts",      "moments",  "monitor",
      "order",   "pbc",       "pert",        "floq",       "pgrad",        "pres",     "quasi2d",
      "rand",    "reconload", "fourierload", "reconstore", "fourierstore", "rotate",   "sample",
      "samplef", "save",      "scalar",      "set",        "re",           "rkv",      "dt",
      "t",       "stab",      "step",        "stopcrit",   "svd",          "tec_floq", "tecp",
      "tg",      "track",     "transgrowth", "vismat",     "womersley",    "wvel",     "help",
      "macro",   "loop"};
  for (const auto& w : words) {
    ASSERT_NE(find_command(w), nullptr) << w;
    const Session s = run_session(w + "\n");
    EXPECT_EQ(s.out.find("Command not recognized"), std::string::npos) << w;
  }
  EXPECT_EQ(find_command("immerse"), nullptr);
  EXPECT_EQ(find_command("endl"), nullptr);
}

TEST(Interpreter, RefusalsBeforeInitChangeNothing) {
  // Read from a file, the refusal ends the run (a script must not go on past it); typed at
  // a terminal, the prompt comes back.
  for (const Command& c : command_table()) {
    if (c.refusal.empty()) continue;
    std::string expected = kPrompt;
    for (auto line : c.refusal) expected += std::string(line) + "\n";
    const Session batch = run_session(std::string(c.word) + " 1 2\nexit\n");
    EXPECT_TRUE(batch.fatal) << c.word;
    EXPECT_EQ(batch.out, expected) << c.word;
    const Session typed = run_session(std::string(c.word) + " 1 2\n", true, true);
    EXPECT_FALSE(typed.fatal) << c.word;
    EXPECT_EQ(typed.out, expected + kPrompt + "\n") << c.word;
  }
  EXPECT_EQ(run_session("STEP 5\n", true, true).out,
            std::string(kPrompt) +
                "     Error! \"STEP\" command cannot be executed until solution initialized "
                "(use \"INIT\" command).\n" +
                kPrompt + "\n");
  EXPECT_EQ(run_session("save\n", true, true).out,
            std::string(kPrompt) +
                "Error! \"SAVE\" command cannot be used before an \"INIT\" command.\n" + kPrompt +
                "\n");
}

TEST(Interpreter, HelpPageIsTheFixedList) {
  const Session s = run_session("Help\n");
  std::string page = s.out.substr(std::string(kPrompt).size());
  page = page.substr(0, page.rfind(kPrompt));
  std::vector<std::string> lines;
  std::istringstream ls(page);
  for (std::string l; std::getline(ls, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 99u);
  for (int k : {1, 3, 5, 69, 71, 84, 86, 99}) EXPECT_EQ(lines[k - 1], "") << k;
  EXPECT_EQ(lines[1], "  HELP UTILITY:");
  EXPECT_EQ(lines[3].size(), 80u);
  EXPECT_EQ(lines[3], "  " + std::string(20, '-') + "   List of available commands    " +
                          std::string(25, '-'));
  EXPECT_EQ(lines[69].size(), 73u);
  EXPECT_EQ(lines[84].size(), 81u);
  EXPECT_EQ(lines[5], "  ADVECT:       Select the form of the advection operator.");
  EXPECT_EQ(lines[64],
            "  TRANSGROWTH:  Perform forward and adjoint time integration for transient growth "
            "stability analysis.");
  EXPECT_EQ(lines[67],
            "  WVEL:         Toggle whether z-component of velocity is computed in 2D (default "
            "is OFF).");
  EXPECT_EQ(lines[74],
            "  GVAR_INIT_SCALAR_FIELD: Sets a function for the initial scalar field solution "
            "in the domain.");
  EXPECT_EQ(lines[71],
            "  GVAR_CURVE:             Specifies a boundary number on which to apply automated "
            "boundary curvature.");
  EXPECT_EQ(lines[88],
            "  CONFIG:      A description of the format and contents of the \"dorun.cfg\" file.");
  // Sorted by byte order of the upper-case words (TECP before TEC_FLOQ, INT before INTF).
  for (int k = 6; k < 68; ++k)
    EXPECT_LT(lines[k - 1].substr(2, lines[k - 1].find(':') - 2),
              lines[k].substr(2, lines[k].find(':') - 2));
  // A second word asks for the detailed description instead of the page.
  EXPECT_EQ(run_session("help step\n").out.find("HELP UTILITY:"), std::string::npos);
}

TEST(Interpreter, HelpTakesTheNextWordLowerCasedAndIgnoresTheRest) {
  std::ostringstream advect, exit_topic;
  help_info("advect", advect);
  help_info("exit", exit_topic);
  const Session s = run_session("help Advect convective\nHELP Quit\nhelp ADV\n");
  EXPECT_NE(s.out.find(kPrompt + advect.str() + kPrompt), std::string::npos);
  EXPECT_NE(s.out.find(kPrompt + exit_topic.str() + kPrompt), std::string::npos);
  EXPECT_NE(
      s.out.find(std::string(kPrompt) + "\n  HELP UTILITY - Detailed command description:\n\n"
                                        "  Command not recognised or description not found.\n"),
      std::string::npos);
}

// The option list of a command's table entry is what its handler reads: an option word is
// taken without a warning exactly when one of the listed options begins it.
TEST(Interpreter, OptionScansReadTheOptionsOfTheirTableEntry) {
  for (const char* word : {"order", "iterate", "filt_s_adv"}) {
    const Command* c = find_command(word);
    ASSERT_NE(c, nullptr);
    ASSERT_FALSE(c->options.empty()) << word;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      const std::string option = std::string("-") + letter + "xyz";
      const bool listed = std::any_of(c->options.begin(), c->options.end(),
                                      [&](auto o) { return option.compare(0, o.size(), o) == 0; });
      const Session s = run_session(std::string(word) + " " + option + " 1\n");
      EXPECT_EQ(s.out.find("\"" + option + "\" ignored") == std::string::npos, listed)
          << word << " " << option << "\n"
          << s.out;
    }
  }
}

// A scan never takes a word its command's table entry does not list, whatever letters the
// handler would accept: the entry is the whole of what the command reads.
TEST(Interpreter, OptionScansTakeNoWordTheTableDoesNotList) {
  dorun::Run run;
  std::istringstream console, line("order -xyz 1 -vel 2 -s\n");
  std::ostringstream out;
  run.input.set_output(out);
  Interpreter ip(run, console, out);
  InputSource src = InputSource::from_stream(line);
  ASSERT_TRUE(run.input.read_line(src));
  EXPECT_EQ(run.input.readl(), "order");
  std::string taken;
  read_options(ip, "order", [&](char c) {
    taken += c;
    return true;
  });
  EXPECT_EQ(taken, "vs");
  EXPECT_NE(out.str().find("\"-xyz\" ignored"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("\"-vel\" ignored"), std::string::npos) << out.str();
}

TEST(Interpreter, NestedLoopsReplayWithNotes) {
  const Session s = run_session("loop 2\n  loop 3\n    help 'a b, c'\n  endl\nENDL\nhelp bar\n");
  EXPECT_EQ(count(s.out, "> help a b, c \n" + kNoTopic), 6u);
  EXPECT_EQ(count(s.out, "   # Input stream level 3, loop iterations remaining: 2\n"), 2u);
  EXPECT_EQ(count(s.out, "   # Input stream level 3, loop iterations remaining: 1\n"), 2u);
  EXPECT_EQ(count(s.out, "   # Input stream level 2, loop iterations remaining: "), 1u);
  EXPECT_EQ(count(s.out, "   # Input stream level 2, loop iterations remaining: 1\n"), 1u);
  // Reading goes on after the outer endl, at the console (no echo).
  EXPECT_NE(s.out.find("\n   Enter command: > " + kNoTopic), std::string::npos);
  EXPECT_EQ(s.status, 0);
}

TEST(Interpreter, LoopNoteLayout) {
  const Session s = run_session("loop 2\nhelp foo\nendl\n");
  EXPECT_EQ(s.out, std::string(kPrompt) + kPrompt + "help foo \n" + kNoTopic + kPrompt +
                       "\n   #\n   # Input stream level 2, loop iterations remaining: 1\n   #\n\n" +
                       kPrompt + "help foo \n" + kNoTopic + kPrompt + kPrompt + "\n");
}

TEST(Interpreter, LoopCountOneRunsOnceAndBelowOneNotAtAll) {
  const struct {
    const char* n;
    std::size_t runs;
    const char* message;  // a line of the output, or nullptr
  } cases[] = {
      {"1", 1, nullptr},
      {"0", 0, "     Loop count 0 is below 1: the loop body is not run.\n"},
      {"-2", 0, "     Loop count -2 is below 1: the loop body is not run.\n"},
      {"''", 0, "     Loop count 0 is below 1: the loop body is not run.\n"},
  };
  for (const auto& c : cases) {
    const Session s = run_session(std::string("loop ") + c.n + "\nhelp foo\nendl\nhelp bar\n");
    EXPECT_EQ(count(s.out, "> help foo \n"), c.runs) << c.n;
    EXPECT_EQ(count(s.out, "# Input stream level"), 0u) << c.n;
    // The body is used up either way: only the line after it runs as a command.
    EXPECT_EQ(count(s.out, kNoTopic), c.runs + 1) << c.n << s.out;
    if (c.message) EXPECT_EQ(count(s.out, c.message), 1u) << c.n << s.out;
  }
}

TEST(Interpreter, LoopAbandonedWhenSteppingStopped) {
  const Session s = run_session("loop 5\nhelp foo\nendl\n", /*keep_stepping=*/false);
  EXPECT_EQ(count(s.out, "> help foo \n"), 1u);
  EXPECT_EQ(count(s.out, "# Input stream level"), 0u);
}

TEST(Interpreter, LoopUsageAndMissingEndl) {
  const Session s = run_session("loop\nloop 2 3\nhelp foo\nendl\n", true, true);
  EXPECT_EQ(count(s.out, "     Incorrect number of parameters: Correct usage is \"loop <n>\".\n"),
            2u);
  // The lines after them ran as commands.
  EXPECT_EQ(count(s.out, kNoTopic), 1u);
  EXPECT_EQ(count(s.out, not_recognized("endl")), 1u);
  const Session eof = run_session("loop 3\nfoo\nbar\n");
  EXPECT_NE(eof.out.find("before the \"endl\" of a loop: the loop body of 2 lines is dropped."),
            std::string::npos);
  EXPECT_EQ(count(eof.out, "Command not recognized"), 0u);
  EXPECT_TRUE(eof.fatal);  // the loop was not run: a script ends there
}

TEST(Interpreter, DirectiveInLoopBodyActsOnceWhileCopying) {
  const Session s = run_session("loop 3\n#ECHO\nstab\nendl\n#ECHO OFF\n");
  // Echoed while copying (once each): "stab" and "endl"; never again at the passes.
  EXPECT_EQ(count(s.out, "stab\n"), 1u);
  // The passes run with echo still on: each stored line is shown as the reader holds it.
  EXPECT_EQ(count(s.out, " 'stab'\n"), 3u);
}

// A mistake in the body of a loop typed at a terminal costs that command and the rest of
// the loop: the prompt comes back. Read from anything else it ends the run.
TEST(Interpreter, MistakeInATypedLoopBodyLeavesTheLoop) {
  const struct {
    const char* line;
    std::size_t helps;  // `help` lines run
  } cases[] = {{"stpe", 2},
               {"stopcrit abc", 2},
               // Met while the body is copied: the loop never starts, and its last lines
               // are typed commands.
               {"loop 'x", 1}};
  for (const auto& [bad, helps] : cases) {
    const std::string lines = std::string("loop 3\nhelp foo\n") + bad + "\nendl\nhelp bar\n";
    const Session typed = run_session(lines, true, true);
    EXPECT_EQ(typed.status, 0) << bad << typed.out;
    EXPECT_EQ(count(typed.out, kNoTopic), helps) << bad << typed.out;
    EXPECT_EQ(count(typed.out, "# Input stream level"), 0u) << bad;
    EXPECT_TRUE(run_session(lines).fatal) << bad;
  }
}

TEST(Interpreter, BadNumberIsFatalWithCaret) {
  const Session s = run_session("loop abc\nfoo\nendl\n");
  EXPECT_TRUE(s.fatal);
  EXPECT_NE(s.out.find("\n   ***** Error reading integer *****\n"
                       "         Input line 1\n"
                       "             loop abc    \n"
                       "                  ^\n\n"),
            std::string::npos)
      << s.out;
}

using MacroFiles = ScratchDirTest;

TEST_F(MacroFiles, RunsEchoedAndReturns) {
  write("m.txt", "HELP   foo\n\n# comment\nloop 2\nhelp bar\nendl\n");
  const Session s = run_session("macro m.txt\nhelp baz\n");
  EXPECT_NE(s.out.find("> HELP foo \n" + kNoTopic), std::string::npos);
  EXPECT_EQ(count(s.out, "> help bar \n"), 2u);
  EXPECT_NE(s.out.find("\n   Enter command: > " + kNoTopic), std::string::npos)
      << "the last line is read at the console after the macro ends";
}

// A word a macro file cannot run ends the run: the rest of the file would run on the
// wrong state. At a terminal the macro file is left there, saying so, and the prompt
// comes back.
TEST_F(MacroFiles, UnknownWordEndsTheRunOrAtATerminalTheMacro) {
  write("m.txt", "help foo\nstpe 3\nhelp bar\n");
  for (const bool terminal : {false, true}) {
    const Session s = run_session("macro m.txt\nhelp baz\n", true, terminal);
    EXPECT_EQ(s.fatal, !terminal) << terminal;
    EXPECT_NE(s.out.find("> stpe 3 \n" + not_recognized("stpe")), std::string::npos) << s.out;
    // help foo, then at a terminal the typed help baz: never the macro's help bar.
    EXPECT_EQ(count(s.out, kNoTopic), terminal ? 2u : 1u) << s.out;
    EXPECT_EQ(s.out.find("> help bar"), std::string::npos) << s.out;
    const std::string left =
        "     Error in line 2 of macro file \"m.txt\": the macro files and "
        "loops under way are left.\n";
    EXPECT_EQ(s.out.find(left) != std::string::npos, terminal) << s.out;
  }
}

TEST_F(MacroFiles, RefusalsKeepTheLevel) {
  std::filesystem::create_directory("adir");
  const Session s = run_session("macro\nmacro a b\nmacro none.txt\nmacro adir\n", true, true);
  EXPECT_NE(s.out.find("\n  Error! No macro filename provided. Usage: \"macro macro.ext\"\n"),
            std::string::npos);
  EXPECT_NE(s.out.find("\n  Error! To read macro commands from file, use \"macro <filename>\".\n"),
            std::string::npos);
  EXPECT_NE(s.out.find("  Error! Macro file \"none.txt\" not found. Please try again.\n"),
            std::string::npos);
  EXPECT_NE(s.out.find("  Error! Macro file \"adir\" cannot be read"), std::string::npos);
  EXPECT_EQ(s.status, 0);
  // From anything but a terminal a macro file that cannot be read ends the run.
  for (const char* name : {"none.txt", "adir"})
    EXPECT_TRUE(run_session(std::string("macro ") + name + "\nhelp foo\n").fatal) << name;
}

TEST_F(MacroFiles, FiftyFirstLevelIsRefused) {
  write("self.txt", "macro self.txt\n");
  const Session s = run_session("macro self.txt\nhelp foo\n");
  EXPECT_EQ(count(s.out, "(at most 50 input levels): macro file \"self.txt\" not read.\n"), 1u);
  EXPECT_EQ(count(s.out, "> macro self.txt \n"), 49u);
  // The refused level ends the run: the line after the first macro is not read.
  EXPECT_EQ(count(s.out, kNoTopic), 0u);
  EXPECT_TRUE(s.fatal);
}

TEST_F(MacroFiles, ExitInsideMacroEndsEverything) {
  write("m.txt", "loop 3\nexit\nendl\nfoo\n");
  const Session s = run_session("macro m.txt\nbar\n");
  EXPECT_EQ(count(s.out, "> exit \n"), 1u);
  EXPECT_EQ(count(s.out, "Command not recognized"), 0u);
  EXPECT_EQ(s.status, 0);
}

}  // namespace
}  // namespace dorun
