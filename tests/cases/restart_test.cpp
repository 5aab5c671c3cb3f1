// SPDX-License-Identifier: GPL-2.0-or-later
// Runs resumed from restart files, through the dorun binary: N steps, `save`, M more
// steps; a new process that loads the saved file and steps M times must write the same
// monitor rows and end with the same fields, bit for bit, for each time-integration
// order, whether the file is loaded before or after `init`. The flows are the decaying
// Taylor-Green vortex (planar, exact solution known), the same vortex stirring a scalar
// that drives it back through buoyancy (every scalar level matters to the velocity), and
// the spin-up of swirl in a pipe carrying Hagen-Poiseuille flow (axisymmetric with swirl).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

struct ResumeCase {
  const char* name;
  const char* dir;
  const char* setup;  // commands before `init` in both processes
  int order;          // of the velocity and the scalar
  bool load_before_init;
  const char* cfg_extra = "";                  // configuration lines added in both processes
  const char* after_init = "";                 // commands right after `init` in both processes
  const char* save_mid = "save -f mid.dat\n";  // how the first process saves
  const char* load_mid = "load -f mid.dat\n";  // and the second loads
  int before = 6;                              // steps of the first process before it saves
};

// A scalar on the Taylor-Green box: held at cos x cos y on the walls, started from it,
// diffusing and carried by the vortex, and pushing on it through buoyancy.
constexpr const char* kScalarCfg =
    "gvar_scalar_diff 0.05\nbtag 1 s 1 'cos(x)*cos(y)'\nbtag 2 s 1 'cos(x)*cos(y)'\n"
    "btag 3 s 1 'cos(x)*cos(y)'\nbtag 4 s 1 'cos(x)*cos(y)'\n"
    "gvar_init_scalar_field 'cos(x)*cos(y)+0.5*sin(2*x)*sin(y)'\n";

constexpr int kM = 5;

class ResumedRun : public testing::TestWithParam<ResumeCase> {};

TEST_P(ResumedRun, RepeatsTheUninterruptedRunBitForBit) {
  const ResumeCase& c = GetParam();
  const std::string order = std::to_string(c.order);
  const std::string setup = std::string(c.setup) + "order -v " + order + " -s " + order + "\n";
  const std::string init = std::string("init\n") + c.after_init;
  auto append_cfg = [&](FlowRun& r) {
    std::ofstream(r.dir() / "dorun.cfg", std::ios::app) << c.cfg_extra;
  };
  FlowRun a(c.dir);
  append_cfg(a);
  const std::string out_a =
      a.run(setup + init + "step " + std::to_string(c.before) + "\n" + c.save_mid + "step " +
            std::to_string(kM) + "\nsave -f end.dat\n");
  ASSERT_EQ(a.status(), 0) << out_a;
  FlowRun b(c.dir);
  append_cfg(b);
  std::ofstream(b.dir() / "mid.dat", std::ios::binary) << a.file("mid.dat");
  const std::string load = c.load_mid;
  const std::string out_b = b.run(setup + (c.load_before_init ? load + init : init + load) +
                                  "step " + std::to_string(kM) + "\nsave -f end.dat\n");
  ASSERT_EQ(b.status(), 0) << out_b;
  EXPECT_NE(out_b.find(std::string(c.save_mid).find("-o") == std::string::npos
                           ? "     File contains 1"
                           : "       Reading base flow vector fields from file..."),
            std::string::npos)
      << out_b;

  const std::vector<std::string> rows_a = a.lines("m.dat"), rows_b = b.lines("m.dat");
  ASSERT_EQ(rows_a.size(), 1u + c.before + kM) << out_a;
  ASSERT_EQ(rows_b.size(), 1u + kM) << out_b;
  for (int i = 0; i <= kM; ++i) EXPECT_EQ(rows_b[i], rows_a[i == 0 ? 0 : c.before + i]) << i;
  if (*c.cfg_extra) {  // the scalar is on, stored and monitored
    EXPECT_NE(rows_a[0].find(" s"), std::string::npos) << rows_a[0];
    EXPECT_NE(out_a.find("p, s."), std::string::npos) << out_a;
    EXPECT_NE(out_b.find("Boussinesq approximation implemented"), std::string::npos) << out_b;
  }
  const std::string end_a = a.file("end.dat");
  EXPECT_GT(end_a.size(), 1000u);
  EXPECT_NE(end_a, a.file("mid.dat"));  // the flow did change over the M steps
  EXPECT_TRUE(end_a == b.file("end.dat")) << "the resumed run ends with other fields";
}

INSTANTIATE_TEST_SUITE_P(
    Flows, ResumedRun,
    testing::Values(
        ResumeCase{"taylor_green_order1", "taylor_green", "monitor m.dat 1.0 2.0\n", 1, false},
        ResumeCase{"taylor_green_order2", "taylor_green", "monitor m.dat 1.0 2.0\n", 2, false},
        ResumeCase{"taylor_green_order3", "taylor_green", "monitor m.dat 1.0 2.0\n", 3, false},
        ResumeCase{"taylor_green_loaded_before_init", "taylor_green", "monitor m.dat 1.0 2.0\n", 3,
                   true},
        ResumeCase{"scalar_order1", "taylor_green", "monitor m.dat 1.0 2.0\n", 1, false, kScalarCfg,
                   "bouss 1 2.0\n"},
        ResumeCase{"scalar_order2", "taylor_green", "monitor m.dat 1.0 2.0\n", 2, true, kScalarCfg,
                   "bouss 1 2.0\n"},
        ResumeCase{"scalar_order3", "taylor_green", "monitor m.dat 1.0 2.0\n", 3, false, kScalarCfg,
                   "bouss 1 2.0\n"},
        // The field file holds the same levels (not the scalar): planar and swirling runs
        // resume from it bit for bit too, `load` finding it without -o.
        ResumeCase{"field_file_taylor_green_order3", "taylor_green", "monitor m.dat 1.0 2.0\n", 3,
                   true, "", "", "save -o -f mid.dat\n", "load -o -f mid.dat\n"},
        ResumeCase{"field_file_found_without_o", "taylor_green", "monitor m.dat 1.0 2.0\n", 2,
                   false, "", "", "save -o -f mid.dat\n", "load -f mid.dat\n"},
        ResumeCase{"field_file_swirl_pipe_order2", "swirl_pipe",
                   "axi\nwvel\nmonitor m.dat 1.0 0.5\npgrad 0.4 0\n", 2, true, "", "",
                   "save -o -f mid.dat\n", "load -o -f mid.dat\n"},
        ResumeCase{"swirl_pipe_order1", "swirl_pipe",
                   "axi\nwvel\nmonitor m.dat 1.0 0.5\npgrad 0.4 0\n", 1, false},
        ResumeCase{"swirl_pipe_order2", "swirl_pipe",
                   "axi\nwvel\nmonitor m.dat 1.0 0.5\npgrad 0.4 0\n", 2, false},
        ResumeCase{"swirl_pipe_order3", "swirl_pipe",
                   "axi\nwvel\nmonitor m.dat 1.0 0.5\npgrad 0.4 0\n", 3, true},
        // Saved after one step from an initial field without t, the file holds two levels
        // of history: the resumed run takes the second step at second order, as the first
        // process did, and then the third.
        ResumeCase{"swirl_pipe_after_one_step", "swirl_pipe",
                   "axi\nwvel\nmonitor m.dat 1.0 0.5\npgrad 0.4 0\n", 3, false, "", "",
                   "save -f mid.dat\n", "load -f mid.dat\n", 1},
        ResumeCase{"swirl_pipe_after_one_step_loaded_before_init", "swirl_pipe",
                   "axi\nwvel\nmonitor m.dat 1.0 0.5\npgrad 0.4 0\n", 3, true, "", "",
                   "save -f mid.dat\n", "load -f mid.dat\n", 1}),
    [](const auto& i) { return std::string(i.param.name); });

// The resumed Taylor-Green vortex still follows the exact decay u = -cos x sin y
// exp(-2 t / rkv) at the monitor node, and the saved time carries on.
TEST(ResumedRun, TaylorGreenVortexKeepsDecayingAsTheExactSolution) {
  FlowRun a("taylor_green");
  const std::string out_a = a.run("monitor m.dat 1.0 2.0\ninit\nstep 5\nsave\n");
  ASSERT_EQ(a.status(), 0) << out_a;
  FlowRun b("taylor_green");
  std::ofstream(b.dir() / "ff_in.dat", std::ios::binary) << a.file("ff_out.dat");
  const std::string out_b = b.run("monitor m.dat 1.0 2.0\nload\ninit\nstep 15\n");
  ASSERT_EQ(b.status(), 0) << out_b;
  EXPECT_NE(out_b.find("     Using loaded global velocity vectors..."), std::string::npos);
  double x = 0, y = 0;
  const std::size_t at = out_b.find("location (");
  ASSERT_NE(at, std::string::npos) << out_b;
  ASSERT_EQ(std::sscanf(out_b.c_str() + at, "location (%lf, %lf)", &x, &y), 2);
  const std::vector<double> row = b.last_row("m.dat");
  ASSERT_EQ(row.size(), 4u);
  EXPECT_NEAR(row[0], 2.0, 1e-12);
  const double f = std::exp(-2.0 * row[0] / 10.0);
  // The printed location has six digits; the discretisation error is far below 1e-3.
  EXPECT_NEAR(row[1], -std::cos(x) * std::sin(y) * f, 1e-3);
  EXPECT_NEAR(row[2], std::sin(x) * std::cos(y) * f, 1e-3);
}

// A perturbation field about Poiseuille flow written to a field file (save -o -k) and
// loaded into a fresh process (load -o -k, after the base flow) holds exactly what the
// writing process held: the restart files both processes then write of the field are the
// same bytes, and seven more steps from it end where the writing process ends: the loaded
// levels hold the field's history, so its steps keep the full order at once (a field
// started from one level raises its order over its first steps, as the writing process's
// field did).
TEST(ResumedRun, PerturbationFieldFromAFieldFileContinuesAsTheOriginal) {
  const std::string setup = "pgrad 0.8 0\npert 1.7\ninit\n";
  FlowRun a("poiseuille");
  const std::string out_a = a.run(setup +
                                  "step 10\nsave -o -f base.fld\nsave -o -k 1 -f pert.fld\n"
                                  "save -k 1 -f mid.rst\nstep 7\nsave -k 1 -f end.rst\n");
  ASSERT_EQ(a.status(), 0) << out_a;
  EXPECT_NE(out_a.find("     Saving Floquet perturbation field 1 to file \"pert.fld\"\n"),
            std::string::npos)
      << out_a;
  FlowRun b("poiseuille");
  for (const char* f : {"base.fld", "pert.fld"})
    std::ofstream(b.dir() / f, std::ios::binary) << a.file(f);
  const std::string out_b =
      b.run(setup +
            "load -o -f base.fld\nload -o -k 1 -f pert.fld\nsave -k 1 -f mid.rst\n"
            "step 7\nsave -k 1 -f end.rst\n");
  ASSERT_EQ(b.status(), 0) << out_b;
  EXPECT_NE(out_b.find("       Reading Floquet perturbation field from file: k = 1\n"),
            std::string::npos)
      << out_b;
  const std::string mid = a.file("mid.rst"), end = a.file("end.rst");
  ASSERT_GT(mid.size(), 1000u);
  EXPECT_NE(end, mid);  // the field did change over the seven steps
  EXPECT_TRUE(b.file("mid.rst") == mid) << "the loaded field differs from the saved one";
  EXPECT_TRUE(b.file("end.rst") == end) << "the loaded field steps on differently";
}

// Command-level behaviour of `load` and `save` around the restart files.
TEST(RestartCommands, FailuresAreReportedAndLeaveTheRunAsItWas) {
  FlowRun r("taylor_green");
  std::ofstream(r.dir() / "foreign.dat") << "no restart file";
  const std::string out = r.typed(
      "save\nload -f missing.dat\ninit\nload -f foreign.dat\nsave -o\nsave -h\nload -o\n"
      "save -f missing_dir/x.dat\nsave -F x.dat\nload -F ff_out.dat\nstep 1\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_NE(out.find("Error! \"SAVE\" command cannot be used before an \"INIT\" command."),
            std::string::npos);
  EXPECT_NE(out.find("     Error! Error opening file missing.dat. \"LOAD\" routine terminating."),
            std::string::npos);
  // A missing file loads nothing, so `init` sets the initial fields as usual.
  EXPECT_NE(out.find("     Interior flow field initialized to zero and Dirichlet boundaries "
                     "imposed..."),
            std::string::npos);
  // A file without the restart magic is tried as a field file.
  EXPECT_NE(out.find("     Error reading file header! File is incompatible with current restart "
                     "file format.\n     Loading saved flow field data file...\n     Error! File "
                     "foreign.dat ends inside its 40-byte header: it is empty, truncated or not a "
                     "field file. \"LOAD\" routine terminating.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("     Saving base flow vectors to file \"ff_out.dat\"\n"), std::string::npos);
  EXPECT_NE(out.find("     Loading saved flow field data file...\n     Error! Error opening file "
                     "ff_in.dat. \"LOAD\" routine terminating.\n"),
            std::string::npos);
  EXPECT_NE(out.find("     Error! Error opening file missing_dir/x.dat. \"SAVE\" routine "
                     "terminating."),
            std::string::npos);
  // `save` takes its option letters as typed, `load` in any case.
  EXPECT_NE(out.find("     Warning: \"-F\" ignored (\"SAVE\" reads the options -f, -k, -s, -m, "
                     "-o, -h; see \"help save\")."),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(r.dir() / "x.dat"));
  EXPECT_NE(out.find("     File contains 13 data fields."), std::string::npos);
  EXPECT_NE(out.find("+  1: t = 0.1000000000"), std::string::npos) << out;
}

}  // namespace
