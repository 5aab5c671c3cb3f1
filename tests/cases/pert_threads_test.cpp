// SPDX-License-Identifier: GPL-2.0-or-later
// Perturbation runs step their fields as tasks over threads, the team no larger than the
// task count; the fields must come out with the same bits on any thread count, whether
// the base flow is stepped beside them, frozen or rebuilt from snapshots.
#include <gtest/gtest.h>

#include <string>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

struct Scenario {
  const char* name;
  const char* commands;  // after "pert ...", the loads and "init"
};

constexpr const char* kBase =
    "gvar_rkv 10\ngvar_init_field '4*y*(1-y)+0.1*sin(3.141592653589793*x)' 0.0";

// Field files of perturbation fields 1 and 3 and the base flow after the steps, from the
// perturbation fields saved in seed's directory (a random initial field differs per run).
std::string fields_after(const FlowRun& seed, const Scenario& s, int threads) {
  FlowRun r("stokes_channel");
  r.set_cfg("gvar_rkv", kBase);
  std::string load;
  for (int k = 1; k <= 3; ++k) {
    const std::string name = "seed" + std::to_string(k) + ".fld";
    r.add_file(seed.dir() / name);
    load += "load -o -k " + std::to_string(k) + " -f " + name + "\n";
  }
  const std::string out =
      r.run("pert 0.5 1 2\n" + load + "init\n" + s.commands +
                "save -o -k 1 -f k1.fld\nsave -o -k 3 -f k3.fld\nsave -o -f base.fld\n",
            "OMP_NUM_THREADS=" + std::to_string(threads));
  EXPECT_EQ(r.status(), 0) << out;
  const std::string all = r.file("k1.fld") + r.file("k3.fld") + r.file("base.fld");
  EXPECT_GT(all.size(), 1000u) << out;
  return all;
}

TEST(PerturbationThreads, FieldsHaveTheSameBitsOnAnyThreadCount) {
  const Scenario scenarios[] = {
      {"stepped base flow", "step 12\n"},
      {"frozen base flow", "freeze\nstep 12\n"},
      {"reconstructed base flow",
       "reconstore -n 4 -f snaps.dat\nstep 2\nreconstore\nstep 2\nreconstore\nstep 2\n"
       "reconstore\nreconload -f snaps.dat -t 0.04\nstep 12\n"},
  };
  FlowRun seed("stokes_channel");
  seed.set_cfg("gvar_rkv", kBase);
  seed.run(
      "pert 0.5 1 2\ninit\nsave -o -k 1 -f seed1.fld\nsave -o -k 2 -f seed2.fld\n"
      "save -o -k 3 -f seed3.fld\n");
  ASSERT_EQ(seed.status(), 0);
  for (const Scenario& s : scenarios) {
    const std::string serial = fields_after(seed, s, 1);
    for (int threads : {2, 3, 5})
      EXPECT_TRUE(fields_after(seed, s, threads) == serial) << s.name << ", " << threads;
  }
}

}  // namespace
