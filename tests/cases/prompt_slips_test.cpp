// SPDX-License-Identifier: GPL-2.0-or-later
// Slips typed at a terminal that must not end the program, end to end on the small sound
// channel of tests/cases/bad_input (or, for a setting, the lid-driven cavity, whose flow
// changes at every step): each is refused with its message, the prompt comes back
// and the flow held is the one the same run holds without the slip (the restart file saved
// after it is, byte for byte, the one saved without it). From a pipe the same slip ends the
// run with status 1 and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;
using dorun::testing::has_line;

struct Slip {
  const char* name;
  const char* setup;        // typed before the slip (and in the reference run)
  const char* slip;         // the line refused
  std::string message;      // a whole line of the output
  const char* after = "";   // typed after the slip (and in the reference run)
  const char* absent = "";  // a file the slip must not write
  // The case it runs on: one whose flow changes at every step where a setting would show.
  const char* folder = "bad_input";
  // What the reference run types in the slip's place (a failed step keeps the steps
  // before the one that failed).
  const char* instead = "";
};

void PrintTo(const Slip& s, std::ostream* os) {
  *os << s.name;
}

class PromptSlip : public ::testing::TestWithParam<Slip> {};

TEST_P(PromptSlip, IsRefusedWithThePromptBackAndTheFlowKept) {
  const Slip& s = GetParam();
  FlowRun ref(s.folder);
  const std::string ref_out =
      ref.run(std::string(s.setup) + s.instead + s.after + "save -f held.dat\nexit\n");
  ASSERT_EQ(ref.status(), 0) << ref_out;

  FlowRun r(s.folder);
  const std::string out =
      r.typed(std::string(s.setup) + s.slip + "\n" + s.after + "save -f held.dat\nexit\n", 2);
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, s.message)) << out;
  EXPECT_EQ(out.find("Dorun terminating"), std::string::npos) << out;
  ASSERT_TRUE(std::filesystem::exists(r.dir() / "held.dat")) << out;
  EXPECT_TRUE(r.file("held.dat") == ref.file("held.dat"));
  if (*s.absent != '\0') EXPECT_FALSE(std::filesystem::exists(r.dir() / s.absent)) << s.absent;

  FlowRun piped(s.folder);
  const std::string piped_out =
      piped.run(std::string(s.setup) + s.slip + "\nsave -f held.dat\nexit\n", "OMP_NUM_THREADS=2");
  EXPECT_EQ(piped.status(), 1) << piped_out;
  EXPECT_TRUE(has_line(piped_out, dorun::testing::where_the_run_ends(s.message))) << piped_out;
  EXPECT_EQ(piped_out.find("Please try again"), std::string::npos) << piped_out;
  EXPECT_FALSE(std::filesystem::exists(piped.dir() / "held.dat"));
  if (*s.absent != '\0') EXPECT_FALSE(std::filesystem::exists(piped.dir() / s.absent)) << s.absent;
}

// Perturbation fields made before the swirl velocity was switched on have no storage for
// it: the analyses refuse them before integrating anything.
constexpr const char* kPertBeforeSwirl = "pert 1\naxi\nwvel\ninit\nstep 2\n";
std::string fields_before_swirl(const char* word) {
  return std::string(
             "     Error! The perturbation fields were set up before swirl or a scalar "
             "was switched on (use \"PERT\" and \"INIT\" again): \"") +
         word + "\" not run.";
}
const std::string kSvd = fields_before_swirl("SVD"), kLsa = fields_before_swirl("LSA"),
                  kArnoldi = fields_before_swirl("ARNOLDI");

// A setting command of the cavity with a second word it does not read: `slip` is the
// command word and that word.
Slip unread(const char* name, const char* setup, const char* slip, const char* after) {
  const std::string line = slip;
  const std::string word = line.substr(0, line.find(' ')), item = line.substr(line.find(' ') + 1);
  std::string upper = word;
  for (char& c : upper) c = char(c - 'a' + 'A');
  return {name,
          setup,
          slip,
          "     Error! \"" + item + "\" is not read by \"" + upper + "\" (see \"help " + word +
              "\"): nothing changed.",
          after,
          "",
          "cavity"};
}

// A command of the cavity whose line holds `item` after what it reads.
Slip unread_item(const char* name, const char* setup, const char* slip, const char* item,
                 const char* after) {
  const std::string line = slip;
  const std::string word = line.substr(0, line.find(' '));
  std::string upper = word;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return {name,
          setup,
          slip,
          "     Error! \"" + std::string(item) + "\" is not read by \"" + upper +
              "\" (see \"help " + word + "\"): nothing changed.",
          after,
          "",
          "cavity"};
}

// A value left empty ('' or a comma after a comma) is none: refused where it is read.
Slip empty_value(const char* name, const char* setup, const char* slip, const char* what,
                 const char* after) {
  return {
      name,  setup, slip,    std::string("   ***** Empty item where ") + what + " is read *****",
      after, "",    "cavity"};
}

// A command whose -f is followed by an option word in place of the file name: `slip` is
// the line, `word` the option word taken for the name, which no file may be made of.
Slip file_option_slip(const char* name, const char* slip, const char* word) {
  const std::string line = slip;
  const std::string command = line.substr(0, line.find(' '));
  std::string upper = command;
  for (char& c : upper) c = char(c - 'a' + 'A');
  return {name,
          "init\nstep 2\n",
          slip,
          "     Error! \"" + std::string(word) + "\" stands where \"-f\" of \"" + upper +
              "\" takes a file name (a name cannot begin with \"-\"; see \"help " + command +
              "\"): nothing done.",
          "",
          word};
}

// `forces 1,2`: the items are split at commas as at blanks.
const std::string kForcesTwo =
    "     Error! \"2\" reads as a second boundary number, where \"FORCES\" takes one boundary "
    "and then a file name (see \"help forces\"): nothing written.";

INSTANTIATE_TEST_SUITE_P(
    Table, PromptSlip,
    ::testing::Values(
        Slip{"SvdOfFieldsMadeBeforeTheSwirl", kPertBeforeSwirl, "svd", kSvd},
        Slip{"LsaOfFieldsMadeBeforeTheSwirl", kPertBeforeSwirl, "lsa", kLsa},
        Slip{"ArnoldiOfFieldsMadeBeforeTheSwirl", kPertBeforeSwirl, "arnoldi 2 8", kArnoldi},
        // A file that is no macro file runs none of its lines.
        Slip{"MacroOfTheMesh", "init\nstep 2\n", "macro channel.msh",
             "  Error! Macro file \"channel.msh\" is not a command file (it begins with \"6\", "
             "which is no command). Please try again."},
        Slip{"MacroOfTheConfiguration", "init\nstep 2\n", "macro dorun.cfg",
             "  Error! Macro file \"dorun.cfg\" is not a command file (it begins with "
             "\"mesh_file channel.msh\", which is no command). Please try again."},
        Slip{"MacroOfARestartFile", "init\nstep 2\nsave -f r.dat\n", "macro r.dat",
             "  Error! Macro file \"r.dat\" is not a command file (it holds binary data). "
             "Please try again."},
        // Values and words a command cannot use: refused, naming them, and nothing changes
        // (the steps after give the flow of the run without the slip).
        Slip{"TecplotUserExpressionOfNoValue", "init\nstep 2\n", "tecp -f u.plt -u 'sqrt(-1)'",
             "     Error! The user expression \"sqrt(-1)\" cannot be evaluated (sqrt(x), x<0) at "
             "(x, y) = (0.0, 0.0), t = 0.02: no Tecplot file written.",
             "", "u.plt"},
        Slip{"TecplotUserExpressionLogOfZero", "init\nstep 2\n", "tecp -f u.plt -u 'log(0)'",
             "     Error! The user expression \"log(0)\" cannot be evaluated (log(x), x<=0) at "
             "(x, y) = (0.0, 0.0), t = 0.02: no Tecplot file written.",
             "", "u.plt"},
        unread("InitWithAWordItDoesNotRead", "init\nstep 2\n", "init -zz", "step 1\n"),
        unread("FreezeWithAWordItDoesNotRead", "init\n", "freeze 3", "step 2\n"),
        unread("DiffWithAWordItDoesNotRead", "init\n", "diff x", "step 2\n"),
        unread("AxiWithAWordItDoesNotRead", "init\n", "axi abc", "step 2\n"),
        unread("WvelWithAWordItDoesNotRead", "init\n", "wvel abc", "step 2\n"),
        unread_item("PgradWithAWordItDoesNotRead", "init\n", "pgrad 0.1 0 x", "x", "step 2\n"),
        unread_item("Quasi2dWithAWordItDoesNotRead", "init\n", "quasi2d '0.1' x", "x", "step 2\n"),
        unread_item("StopcritWithAWordItDoesNotRead", "init\n", "stopcrit 1e-8 zz", "zz",
                    "step 2\n"),
        unread_item("TrackSeedWithAWordItDoesNotRead", "init\n", "track seed 0.2 zz", "zz",
                    "step 2\n"),
        unread_item("RotateWithAWordItDoesNotRead", "init\n", "rotate 0 0 1 zz", "zz", "step 2\n"),
        empty_value("PgradWithAnEmptyValue", "init\n", "pgrad 0.1 ''", "a real number", "step 2\n"),
        empty_value("StopcritWithAnEmptyValue", "init\n", "stopcrit ''", "a real number",
                    "step 2\n"),
        empty_value("OrderWithAnEmptyValue", "", "order -vel ''", "an integer", "init\nstep 2\n"),
        // A mode the run does not hold takes no noise, and its step history would be lost.
        Slip{"RandOfAModeTheRunDoesNotHold", "fourier -k 3\ninit\n", "rand -k 99",
             "     Error! There is no Fourier mode 99: this run holds the modes 0 to 2 (see \"HELP "
             "RAND\"). No noise added.",
             "step 2\n", "", "fourier_box"},
        // The three-dimensional step has no scalar advection filter to take it.
        Slip{"ScalarFilterInAThreeDimensionalRun", "init\n", "filt_s_adv -u 'sqrt(-1)'",
             "     Error! The scalar advection filter acts in two-dimensional runs only: nothing "
             "changed.",
             "step 1\n", "", "cube3d"},
        Slip{"AdvectOfNoForm", "init\n", "advect -zz",
             "     Error! \"-zz\" is no form of \"ADVECT\" (convective, rotational, skew, on or "
             "off): nothing changed.",
             "step 2\n", "", "cavity"},
        Slip{"ForcesWithAWordItDoesNotRead", "init\nstep 2\n", "forces 1,2 X",
             "     Error! \"X\" is not read by \"FORCES\" (see \"help forces\"): nothing changed.",
             "", "2"},
        // A friction coefficient that cannot be evaluated at the second step's time: that
        // step is dropped and the first one kept.
        Slip{"FrictionThatFailsAtTheSecondStep", "init\nquasi2d 'sqrt(0.015-t)'\n", "step 6",
             "     Error! The quasi-two-dimensional friction function \"sqrt(0.015-t)\" cannot "
             "be evaluated (sqrt(x), x<0) at t = 0.02: that step dropped, the flow kept at t = "
             "0.01.",
             "", "", "bad_input", "step 1\n"},
        file_option_slip("TecpFileOfAnOption", "tecp -f -u 'x'", "-u"),
        file_option_slip("SaveFileOfAnOption", "save -f -s", "-s"),
        file_option_slip("SampleFileOfAnOption", "sample -f -x 0.5 0.5", "-x"),
        file_option_slip("IntFileOfAnOption", "int -f -u 'u*u'", "-u"),
        file_option_slip("ReconstoreFileOfAnOption", "reconstore -f -n 2", "-n"),
        file_option_slip("MeshptsFileOfAnOption", "meshpts -f -q", "-q"),
        file_option_slip("LoadFileOfAnOption", "load -f -k 0", "-k"),
        Slip{"ForcesOnTwoBoundariesInAnSeFourierRun", "fourier -k 4\ninit\nstep 1\n", "forces 1,2",
             kForcesTwo, "", "2", "fourier_box"},
        Slip{"ForcesOnTwoBoundaries", "init\nstep 2\n", "forces 1 2", kForcesTwo, "", "2"},
        Slip{"FlowrateOfAnOption", "init\nstep 2\n", "flowrate -zz",
             "     Error! \"-zz\" is no option of \"FLOWRATE\", which takes a file name there (see "
             "\"help flowrate\"): nothing written.",
             "", "-zz"}),
    [](const ::testing::TestParamInfo<Slip>& p) { return std::string(p.param.name); });

}  // namespace
