// SPDX-License-Identifier: GPL-2.0-or-later
// Values a user can type that the solver cannot work with, end to end: each is refused
// with what to do, the session and the flow kept, and from a pipe the run ends with status
// 1 at the refusal:
//  - a viscosity, time step or diffusivity whose Helmholtz operators cannot be factorised
//    is refused by `init` before it changes anything (the flow held is saved after it as
//    before it, and an init with a usable value goes on; the bare `dt` re-spaces no time
//    levels, so the flow held stays the same bytes);
//  - an Arnoldi iteration is not started from a perturbation field that is zero.
#include <gtest/gtest.h>

#include <string>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;
using dorun::testing::has_line;

constexpr const char* kInitDone = "   Initialization completed in ";

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

struct Unfactorisable {
  const char* name;
  const char* line;     // makes the operators unfactorisable
  const char* restore;  // puts the value of the configuration back
  const char* message;
};

void PrintTo(const Unfactorisable& c, std::ostream* os) {
  *os << c.name;
}

class UnfactorisableValue : public ::testing::TestWithParam<Unfactorisable> {};

TEST_P(UnfactorisableValue, IsRefusedByInitWithTheFlowKept) {
  const Unfactorisable& c = GetParam();
  FlowRun r("command_walk");
  const std::string out = r.typed(std::string("init\nstep 2\nsave -f a.dat\n") + c.line +
                                  "\ninit\n" + c.restore + "\nsave -f b.dat\ninit\nstep 1\n");
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, c.message)) << out;
  EXPECT_EQ(out.find("could not be factorised"), std::string::npos) << out;
  // The refused init changed nothing: the flow held is the one saved before it.
  const std::string before = r.file("a.dat");
  ASSERT_FALSE(before.empty()) << out;
  EXPECT_TRUE(r.file("b.dat") == before) << out;
  // The init after it, with the value put back, builds the operators and steps.
  EXPECT_EQ(count(out, kInitDone), 2) << out;
  EXPECT_NE(out.find("+  1: t = 0.0100000000"), std::string::npos) << out;

  FlowRun piped("command_walk");
  const std::string p = piped.run(std::string(c.line) + "\ninit\nsave -f c.dat\n");
  EXPECT_EQ(piped.status(), 1) << p;
  EXPECT_TRUE(has_line(p, c.message)) << p;
  EXPECT_EQ(count(p, kInitDone), 0) << p;
}

constexpr const char* kRkvTooLarge =
    "     Error! RKV / dt, the coefficient of the velocity's Helmholtz operators (RKV = "
    "0.1E+309, dt = 0.01), lies outside 1e-300 to 1e300: they cannot be factorised. To go on, "
    "change RKV or dt (\"set rkv\", \"set dt\"). Solution not initialized: the run is as it "
    "was.";

INSTANTIATE_TEST_SUITE_P(
    Table, UnfactorisableValue,
    ::testing::Values(
        Unfactorisable{"SetRkv", "set rkv 1e308", "set rkv 10", kRkvTooLarge},
        Unfactorisable{"Re", "re 1e308", "re 10", kRkvTooLarge},
        Unfactorisable{"Rkv", "rkv 1e308", "rkv 10", kRkvTooLarge},
        Unfactorisable{
            "Dt", "dt 1e-306", "dt 0.01",
            "     Error! RKV / dt, the coefficient of the velocity's Helmholtz operators (RKV = "
            "10, dt = 0.1E-305), lies outside 1e-300 to 1e300: they cannot be factorised. To go "
            "on, change RKV or dt (\"set rkv\", \"set dt\"). Solution not initialized: the run "
            "is as it was."},
        Unfactorisable{
            "ScalarDiff", "scalar diff 1e-305", "scalar diff 0.1",
            "     Error! 1 / (dt x diffusivity), the coefficient of the scalar's Helmholtz "
            "operators (diffusivity = 0.1E-304, dt = 0.01), lies outside 1e-300 to 1e300: they "
            "cannot be factorised. To go on, change the diffusivity or dt (\"scalar diff\", "
            "\"set dt\"). Solution not initialized: the run is as it was."}),
    [](const ::testing::TestParamInfo<Unfactorisable>& p) { return std::string(p.param.name); });

// A perturbation field loaded as zero gives the Arnoldi iteration no direction to start in:
// refused, and the same call after a start has been loaded runs.
TEST(ValueRefusals, AnArnoldiCallOnAZeroFieldIsRefusedWithTheSessionKept) {
  constexpr const char* kZero =
      "     Error! Perturbation field 1 is zero throughout: an Arnoldi iteration cannot start "
      "from it. Load a start into it (\"load -k 1 -f ...\"), or make the fields anew with "
      "\"PERT\" and \"INIT\", which start them from random noise: \"ARNOLDI\" not run.";
  constexpr const char* kSetUp =
      "pert 1\ninit\nsave -k 1 -f start.dat\nload -k 1 -a 0 -f start.dat\n";
  FlowRun r("command_walk");
  const std::string out =
      r.typed(std::string(kSetUp) + "arnoldi 2 8\nload -k 1 -f start.dat\narnoldi 2 8\n");
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, kZero)) << out;
  EXPECT_EQ(out.find("Starting vector is zero"), std::string::npos) << out;
  EXPECT_NE(out.find("Arnoldi vector 1 of 8 of field 1 goes to the integration"), std::string::npos)
      << out;

  FlowRun piped("command_walk");
  const std::string p = piped.run(std::string(kSetUp) + "arnoldi 2 8\nsave -f after.dat\n");
  EXPECT_EQ(piped.status(), 1) << p;
  EXPECT_TRUE(has_line(p, kZero)) << p;
  EXPECT_EQ(p.find("Dorun terminating"), std::string::npos) << p;
  EXPECT_EQ(piped.file("after.dat"), "");
}

}  // namespace
