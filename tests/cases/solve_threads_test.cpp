// SPDX-License-Identifier: GPL-2.0-or-later
// The condensed boundary solves spread over threads leave the run's results
// alone: the Beltrami flow of Ethier and Steinman on 4 x 4 x 4 hexahedra
// (factors of millions of entries, so every solve takes several threads)
// stepped on one thread and on four gives the same console text, monitor rows
// and samples, bit for bit, and follows the exact flow. Under settings that would start
// fewer threads than a region asks for (dynamic adjustment, a thread limit below the
// count) the run says what it overrides and runs to the same figures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "beltrami_flow.hpp"
#include "flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

struct Outcome {
  std::string console, monitor, samples;
  std::vector<std::vector<double>> rows;
};

// The console without the lines that report the thread count or measured times, and
// without the status lines of the steps: those come once a wall-clock second, so how
// many there are depends on the machine's load (the monitor rows hold every step).
std::string without_timings(const std::string& console) {
  std::istringstream in(console);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("+  ", 0) == 0 || line.find("Number of threads") != std::string::npos ||
        line.find("seconds") != std::string::npos || line.find("Total time") != std::string::npos ||
        line.find("Sparse solves") != std::string::npos)
      continue;
    kept += line + '\n';
  }
  return kept;
}

Outcome beltrami_on_threads(const std::string& env, std::string* console = nullptr) {
  FlowRun run("beltrami3d");
  const std::string mesh = "'" DORUN_SOURCE_DIR
                           "/scripts/make_box_mesh' 4 4 4 --size 2 2 2 "
                           "--origin -1 -1 -1 > '" +
                           (run.dir() / "box.msh").string() + "'";
  EXPECT_EQ(std::system(mesh.c_str()), 0);
  const std::string out = run.run(
      "monitor a.dat 0.3 -0.2 0.45\ninit\nstep 4\nsample -x 0.3 -0.2 0.45\n"
      "sample -x -0.6 0.55 -0.1\nexit\n",
      env);
  EXPECT_EQ(run.status(), 0) << env << "\n" << out;  // 124: the run waited without end
  if (console != nullptr) *console = out;
  return {without_timings(out), run.file("a.dat"), run.file("sample.dat"), run.rows("sample.dat")};
}

TEST(SolveThreads, BeltramiFlowOnOneAndFourThreadsIsTheSameBitForBit) {
  const Outcome one = beltrami_on_threads("OMP_NUM_THREADS=1");
  const Outcome four = beltrami_on_threads("OMP_NUM_THREADS=4");
  EXPECT_EQ(four.console, one.console);
  EXPECT_EQ(four.monitor, one.monitor);
  EXPECT_EQ(four.samples, one.samples);
  ASSERT_EQ(one.rows.size(), 2u) << one.samples;
  EXPECT_EQ(std::count(one.monitor.begin(), one.monitor.end(), '\n'), 5) << one.monitor;
  const double d = M_PI / 2;
  for (const auto& r : one.rows) {
    ASSERT_GE(r.size(), 7u);
    const double t = r[0], x = r[1], y = r[2], z = r[3], f = std::exp(-d * d * t);
    const std::array<double, 3> exact = dorun::testing::beltrami_velocity(x, y, z, f);
    EXPECT_NEAR(t, 0.04, 1e-12);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(r[4 + std::size_t(c)], exact[std::size_t(c)], 1e-4) << c;
  }
}

// The LAPACK inverse's threaded products of the BLAS library wait for every thread they
// ask for: under dynamic adjustment on a loaded machine, or a thread limit below the
// count, the runtime started fewer and init waited without end. Nested regions allowed
// gave the libraries' regions inside the program's teams of their own; they are switched
// off. Each with its note, and the bits of one thread.
TEST(SolveThreads, BeltramiFlowRunsWhereTheRuntimeWouldStartFewerThreads) {
  const Outcome one = beltrami_on_threads("OMP_NUM_THREADS=1");
  struct Case {
    const char* env;
    const char* note;
  } cases[] = {
      {"OMP_NUM_THREADS=4 OMP_DYNAMIC=true",
       "     Note: dynamic adjustment of the thread count (OMP_DYNAMIC) is switched off: "},
      {"OMP_NUM_THREADS=2 OMP_THREAD_LIMIT=1",
       "     Note: the thread count of 2 is lowered to the thread limit of 1 (OMP_THREAD_LIMIT): "},
      {"OMP_NUM_THREADS=4 OMP_MAX_ACTIVE_LEVELS=2",
       "     Note: nested parallel regions (2 active levels: OMP_MAX_ACTIVE_LEVELS or OMP_NESTED) "
       "are switched off: "},
  };
  for (const Case& c : cases) {
    std::string console;
    const Outcome o = beltrami_on_threads(c.env, &console);
    EXPECT_NE(console.find(c.note), std::string::npos) << c.env << "\n" << console;
    EXPECT_EQ(o.monitor, one.monitor) << c.env;
    EXPECT_EQ(o.samples, one.samples) << c.env;
  }
}

// A nested list of thread counts runs as its first entry, with a note: the later entries
// reached only the libraries' regions inside the program's, which started threads at each
// (an SE/Fourier init 10 times slower), rounded the BLAS library's sums in another order
// (`1,4` changed the bits of a 3D run) and, under a thread limit below the list's product,
// waited for ever for threads (`1,4` with OMP_THREAD_LIMIT=2 hung). Every setting gives the
// flat setting's bits: the 3D Beltrami flow, an SE/Fourier box and the planar cavity.
TEST(SolveThreads, ANestedListOfThreadCountsRunsAsItsFirstEntry) {
  const char* const lists[] = {"OMP_NUM_THREADS=1,4", "OMP_NUM_THREADS=2,3",
                               "OMP_NUM_THREADS=1,4 OMP_THREAD_LIMIT=2"};
  const std::string note =
      "     Note: the nested list of thread counts (OMP_NUM_THREADS) is taken as its first entry, ";
  const Outcome one = beltrami_on_threads("OMP_NUM_THREADS=1");
  for (const char* env : lists) {
    std::string console;
    const Outcome o = beltrami_on_threads(env, &console);
    EXPECT_NE(console.find(note), std::string::npos) << env << "\n" << console;
    EXPECT_EQ(o.monitor, one.monitor) << env;
    EXPECT_EQ(o.samples, one.samples) << env;
  }
  struct Plane {
    const char* dir;
    const char* console;
    const char* file;  // what `save` writes
  } planes[] = {{"fourier_box", "fourier -k 3\ninit\nstep 3\nsave\nexit\n", "ff_out.dat"},
                {"cavity", "init\nstep 3\nsave\nexit\n", "ff_out.dat"}};
  for (const Plane& p : planes) {
    FlowRun run(p.dir);
    run.set_timeout("60");
    const std::string flat_out = run.run(p.console, "OMP_NUM_THREADS=1");
    ASSERT_EQ(run.status(), 0) << flat_out;
    const std::string flat = run.file(p.file);
    ASSERT_FALSE(flat.empty()) << p.dir;
    for (const char* env : lists) {
      const std::string out = run.run(p.console, env);
      EXPECT_EQ(run.status(), 0) << p.dir << " " << env << "\n" << out;  // 124: it hung
      EXPECT_NE(out.find(note), std::string::npos) << p.dir << " " << env;
      EXPECT_EQ(run.file(p.file), flat) << p.dir << " " << env;
    }
  }
}

}  // namespace
