// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end: a run under an address-space or data-segment limit either runs, on as many
// threads as the limit leaves room for, or stops at once with a message and status 1;
// it never waits without end (the BLAS library retries a work buffer it cannot map for
// ever). A command that then runs out of memory is abandoned and changes nothing.
#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cases/flow_run.hpp"
#include "cases/rect_mesh.hpp"
#include "openmp_runtime.hpp"

namespace dorun::testing {
namespace {

// The step lines of a console (the flow's own figures, whatever the thread count).
std::string step_lines(const std::string& out) {
  std::string lines;
  for (std::size_t p = out.find("\n+"); p != std::string::npos; p = out.find("\n+", p + 1))
    lines += out.substr(p + 1, out.find('\n', p + 1) - p - 1) + "\n";
  return lines;
}

// The address sanitizer reserves terabytes of address space (its shadow memory) before
// main: under any of these limits a sanitizer build cannot start, whatever the program does.
class MemoryLimits : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
#endif
  }
};

TEST_F(MemoryLimits, ARunUnderALimitRunsOrStopsAtOnce) {
  FlowRun c("poiseuille");
  // Plane Poiseuille flow is steady: the two steps keep the parabola, and the held flow
  // saved after them is the same bits on any thread count.
  const std::string console = "init\nstep 2\nsave -f after.dat\nexit\n";
  const std::string free_run = c.run(console, "env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT");
  ASSERT_EQ(c.status(), 0) << free_run;
  const std::string steps = step_lines(free_run);
  ASSERT_NE(steps.find("+  2: t = 0.0200000000"), std::string::npos) << free_run;
  const std::string saved = c.file("after.dat");
  ASSERT_FALSE(saved.empty());

  struct Limit {
    const char* what;  // the prlimit option
    long mb;
    const char* threads;  // OMP_NUM_THREADS, or empty for every processor
  } limits[] = {
      {"--as", 100, ""},   {"--as", 200, ""},   {"--as", 300, "1"},  {"--as", 450, ""},
      {"--as", 450, "4"},  {"--as", 800, ""},   {"--as", 1600, "8"}, {"--as", 3200, ""},
      {"--data", 200, ""}, {"--data", 900, ""},
  };
  c.set_timeout("30");  // a run of two steps takes well under a second
  int ran = 0, stopped = 0;
  for (const Limit& l : limits) {
    fs::remove(c.dir() / "after.dat");
    const std::string env = std::string("env -u OMP_THREAD_LIMIT ") +
                            (*l.threads ? std::string("OMP_NUM_THREADS=") + l.threads
                                        : std::string("-u OMP_NUM_THREADS")) +
                            " prlimit " + l.what + "=" + std::to_string(l.mb * 1000000);
    const std::string out = c.run(console, env);
    const std::string label = std::string(l.what) + " " + std::to_string(l.mb) + " MB, threads '" +
                              l.threads + "'\n" + out;
    ASSERT_TRUE(c.status() == 0 || c.status() == 1) << label;  // not hung (timeout's 124)
    if (c.status() == 1) {
      ++stopped;
      const std::string kind = std::string(l.what) == "--as" ? "address-space" : "data-segment";
      EXPECT_NE(out.find("***** ERROR! The " + kind + " limit of "), std::string::npos) << label;
      EXPECT_NE(out.find("MB a run on one thread needs"), std::string::npos) << label;
      EXPECT_EQ(out.find("Seeking mesh file"), std::string::npos) << label;
      EXPECT_FALSE(fs::exists(c.dir() / "after.dat")) << label;
    } else {
      ++ran;
      EXPECT_EQ(step_lines(out), steps) << label;
      EXPECT_EQ(c.file("after.dat"), saved) << label;
    }
  }
  // The smallest limits stop, the largest run (whatever the machine's processor count).
  EXPECT_GE(stopped, 2);
  EXPECT_GE(ran, 3);
}

// A limit with room for a thread on each processor the run may use, on fewer processors
// than the machine has: the run names that count for every library (left to itself the
// BLAS library mapped buffers for each of the machine's processors, and on 2 of 15 under
// 1200 MB waited without end).
TEST_F(MemoryLimits, RoomForEveryProcessorOfASmallerSetRuns) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE && cpus.size() < 2; ++i)
    if (CPU_ISSET(i, &set)) cpus.push_back(i);
  if (cpus.size() < 2 || int(std::thread::hardware_concurrency()) < 4)
    GTEST_SKIP() << "needs two processors of at least four";
  FlowRun c("poiseuille");
  c.set_timeout("30");
  const std::string console = "init\nstep 2\nexit\n";
  const std::string taskset =
      "taskset -c " + std::to_string(cpus[0]) + "," + std::to_string(cpus[1]) + " ";
  const std::string free_run =
      c.run(console, "env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT " + taskset);
  ASSERT_EQ(c.status(), 0) << free_run;
  const std::string out = c.run(console,
                                "env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT "
                                "OMP_DISPLAY_ENV=true " +
                                    taskset + "prlimit --as=1200000000");
  ASSERT_EQ(c.status(), 0) << out;  // not 124: it did not wait
  EXPECT_EQ(step_lines(out), step_lines(free_run));
  EXPECT_TRUE(testing::displays_setting(out, "OMP_NUM_THREADS", "2")) << out;
}

TEST_F(MemoryLimits, FewerThreadsWhenTheLimitLeavesRoomForFewer) {
  FlowRun c("poiseuille");
  c.set_timeout("30");
  // 8 threads asked for; the runtime reports the count in force.
  const std::string out = c.run("exit\n",
                                "env -u OMP_THREAD_LIMIT OMP_NUM_THREADS=8 OMP_DISPLAY_ENV=true "
                                "prlimit --as=1200000000");
  ASSERT_EQ(c.status(), 0) << out;
  const std::string note = "Note: the address-space limit of 1200 MB (ulimit -v) leaves room for ";
  const auto at = out.find(note);
  ASSERT_NE(at, std::string::npos) << out;
  const int fitted = std::stoi(out.substr(at + note.size()));
  EXPECT_GE(fitted, 1);
  EXPECT_LT(fitted, 8);
  EXPECT_NE(out.find("of 8 threads"), std::string::npos) << out;
  EXPECT_TRUE(testing::displays_setting(out, "OMP_NUM_THREADS", std::to_string(fitted))) << out;
  EXPECT_TRUE(testing::displays_setting(out, "OMP_THREAD_LIMIT", std::to_string(fitted))) << out;

  // Without a limit nothing is added: the count asked for is the runtime's.
  const std::string free_run =
      c.run("exit\n", "env -u OMP_THREAD_LIMIT OMP_NUM_THREADS=8 OMP_DISPLAY_ENV=true");
  ASSERT_EQ(c.status(), 0) << free_run;
  EXPECT_TRUE(testing::displays_setting(free_run, "OMP_NUM_THREADS", "8")) << free_run;
  EXPECT_EQ(free_run.find("leaves room for"), std::string::npos) << free_run;
}

TEST_F(MemoryLimits, ACommandThatRunsOutOfMemoryUnderALimitIsAbandoned) {
  // Thousands of Fourier modes on the SE/Fourier box need more than the limit leaves once
  // the work buffers are mapped: the command that meets it says so at once and the batch
  // ends there with status 1, where the run waited without end inside the BLAS library.
  FlowRun c("fourier_box");
  c.set_timeout("60");
  const std::string out = c.run(
      "fourier -k 4\ninit\nstep 1\nfourier -k 6000\ninit\nstep 1\n"
      "save -f held.dat\nexit\n",
      "env -u OMP_THREAD_LIMIT -u OMP_NUM_THREADS prlimit --as=1000000000");
  EXPECT_EQ(c.status(), 1) << out;
  EXPECT_NE(out.find("+  1: t = 0.0100000000"), std::string::npos) << out;
  EXPECT_TRUE(out.find("there is not enough memory. Command abandoned.") != std::string::npos ||
              out.find("Fourier modes need") != std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(c.dir() / "held.dat")) << out;
}

// A second `init` of a 3D flow holds the first one's operators while it builds its own:
// under a limit a little below what the two need together, the allocation that fails may
// be any of the build's, among them the work storage each thread of the element loop
// takes (on the oblique Stokes layer at 10 nodes a side, 9 to 15 MiB below, where the
// program ended with "terminate called after throwing ... std::bad_alloc", status 134,
// and the session was lost at a terminal). The smallest limit that holds both is found by
// bisection, the limits of the 30 MiB below it tried in turn: from a pipe the run ends
// with the message and status 1, at a terminal the prompt comes back with the flow of the
// first `init`, byte for byte.
TEST_F(MemoryLimits, A3dInitThatRunsOutOfMemoryIsAbandonedAtEveryLimit) {
  FlowRun c("stokes3d");
  c.set_cfg("gvar_n", "gvar_n 10");
  c.set_timeout("120");
  const auto limited = [](long mib) {
    return "env -u OMP_THREAD_LIMIT OMP_NUM_THREADS=1 prlimit --as=" + std::to_string(mib << 20);
  };
  const std::string twice = "init\ninit\nexit\n";
  long fits = 1200, fails = 300;
  const std::string free_run = c.run(twice, limited(fits));
  ASSERT_EQ(c.status(), 0) << free_run;
  c.run(twice, limited(fails));
  ASSERT_EQ(c.status(), 1);
  while (fits - fails > 1) {
    const long mid = (fits + fails) / 2;
    const std::string out = c.run(twice, limited(mid));
    ASSERT_TRUE(c.status() == 0 || c.status() == 1) << mid << " MiB\n" << out;
    (c.status() == 0 ? fits : fails) = mid;
  }
  // The flow of the first init, saved without a limit (a save between the inits would
  // move the allocation that fails).
  c.run("init\nsave -f first.dat\nexit\n", limited(fits));
  ASSERT_EQ(c.status(), 0);
  const std::string first = c.file("first.dat");
  ASSERT_FALSE(first.empty());
  const std::string message = "there is not enough memory. Command abandoned.";
  const auto inits = [](const std::string& out) {
    int n = 0;
    for (auto p = out.find("Initializing solver"); p != std::string::npos;
         p = out.find("Initializing solver", p + 1))
      ++n;
    return n;
  };
  int second_failed = 0;
  for (long mib = fits - 2; mib > fits - 32; mib -= 2) {
    const std::string label = std::to_string(mib) + " MiB, " + std::to_string(fits) + " fit\n";
    fs::remove(c.dir() / "after.dat");
    const std::string piped = c.run(twice, limited(mib));
    EXPECT_EQ(c.status(), 1) << label << piped;
    EXPECT_NE(piped.find(message), std::string::npos) << label << piped;
    EXPECT_EQ(piped.find("terminate called"), std::string::npos) << label << piped;
    if (inits(piped) < 2) continue;  // the first init did not fit
    ++second_failed;
    // The operators half rebuilt are not read: what reads the flow through them, and the
    // steps, wait for an init.
    const std::string typed =
        c.typed("init\ninit\nsave -f after.dat\nl2\nstep 1\n", 1, double(mib << 20));
    EXPECT_EQ(c.status(), 0) << label << typed;
    EXPECT_NE(typed.find(message), std::string::npos) << label << typed;
    EXPECT_EQ(typed.find("terminate called"), std::string::npos) << label << typed;
    EXPECT_NE(typed.find("cannot be executed until solution initialized"), std::string::npos)
        << label << typed;
    EXPECT_NE(typed.find("The last \"INIT\" did not complete: the flow held is kept"),
              std::string::npos)
        << label << typed;
    EXPECT_TRUE(c.file("after.dat") == first) << label << typed;
  }
  EXPECT_GE(second_failed, 8) << fits << " MiB fit";
}

// The flow's operators refused at init name what holds the memory, the machine or the limit
// the process was given, and give the need and what is left with the digits that set them
// apart (under the address-space limit of 450 MB the libraries leave some 0.15 GB, against
// 0.25 GB needed by the cavity's 64 elements of 23 nodes a side: both "0.2" to one decimal).
TEST_F(MemoryLimits, ARefusalNamesTheLimitAndFiguresThatDiffer) {
  struct Case {
    const char* limit;
    const char* gvar_n;
    const char* commands;
    const char* line;   // how the refusal begins, up to the figure of the need
    const char* bound;  // what it names after the figure of what is left
  } cases[] = {
      {"ulimit -v 450000", "23", "init\n", "     Error: The operators of the flow need at least ",
       " GB that this process's address-space limit (ulimit -v) leaves. No operation performed."},
      {"ulimit -v 500000", "23", "init\n", "     Error: The operators of the flow need at least ",
       " GB that this process's address-space limit (ulimit -v) leaves. No operation performed."},
      {"ulimit -d 450000", "23", "init\n", "     Error: The operators of the flow need at least ",
       " GB that this process's data-segment limit (ulimit -d) leaves. No operation performed."},
      {"ulimit -v 450000", "23", "fourier -k 30000\n", "     Error: 30000 Fourier modes need ",
       " GB that this process's address-space limit (ulimit -v) leaves. No operation performed."},
      {"true", "301", "init\n", "     ***** ERROR! The 64 elements of 301 nodes per side need ",
       " GB of this machine: lower gvar_n *****"},
  };
  for (const Case& c : cases) {
    FlowRun r(kExamples, "cavity");
    r.set_cfg("gvar_n", std::string("gvar_n ") + c.gvar_n);
    const std::string out = r.run(c.commands, std::string(c.limit) + "; OMP_NUM_THREADS=1");
    EXPECT_EQ(r.status(), 1) << c.limit << "\n" << out;
    const std::size_t at = out.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.limit << "\n" << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    const std::string more = ", more than the ";
    const std::size_t have = line.find(more), bound = line.find(c.bound);
    ASSERT_NE(have, std::string::npos) << line;
    ASSERT_NE(bound, std::string::npos) << line;
    EXPECT_EQ(bound + std::string(c.bound).size(), line.size()) << line;
    // The need follows the head, what is left the words before the bound.
    const std::string need = line.substr(std::string(c.line).size());
    const std::string left = line.substr(have + more.size(), bound - have - more.size());
    EXPECT_GT(std::stod(need), std::stod(left)) << line;
    EXPECT_NE(need.substr(0, need.find(' ')), left) << line;
  }
}

TEST_F(MemoryLimits, InitRefusesModesWhoseOperatorsCannotBeHeld) {
  // The SE/Fourier box holds 4 elements of 16 boundary and 9 inner nodes: 962 values of
  // element blocks a mode (p and u; v and w share u's) beside some 28 KB of mode levels.
  // Under a limit of 3 GB (2 threads, some 0.7 GB of it the libraries') `fourier -k 60000`
  // fits, while its operators (1.8 GB beside 1.7 GB of levels) do not: init says so
  // before it allocates or changes anything, and the run goes on as if it had not been
  // typed (where the operators' allocation failed part way, or the BLAS library waited).
  FlowRun c("fourier_box");
  c.set_timeout("60");
  const std::string four = "fourier -k 4\ninit\nstep 2\nsave -f four.dat\n";
  c.typed(four, 2, 3e9);
  ASSERT_EQ(c.status(), 0);
  const std::string ref = c.file("four.dat");
  ASSERT_FALSE(ref.empty());
  fs::remove(c.dir() / "four.dat");
  const std::string out =
      c.typed("fourier -k 4\ninit\nstep 1\nfourier -k 60000\ninit\n" + four, 2, 3e9);
  EXPECT_EQ(c.status(), 0) << out;
  EXPECT_NE(out.find("Error: The operators of 60000 Fourier modes need at least 1.8 GB for their "
                     "element blocks beside the 1.7 GB of the mode levels, more than the "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" GB that this process's address-space limit (ulimit -v) leaves. No "
                     "operation performed."),
            std::string::npos)
      << out;
  // Only the two inits of four modes began building.
  int began = 0;
  for (auto p = out.find("Initializing solver"); p != std::string::npos;
       p = out.find("Initializing solver", p + 1))
    ++began;
  EXPECT_EQ(began, 2) << out;
  EXPECT_TRUE(c.file("four.dat") == ref) << "the four-mode run differs after the refused init";
}

// The program holds 1 MiB for the OpenMP runtime's own allocations (where it links the
// runtime's archive), and an address-space limit counts it: held back from the command's own
// data, it stopped `init` for memory 1 MiB sooner than a program without it (the SE/Fourier
// box of 16 x 16 elements of 9 nodes, three modes, `init` again after two steps: 437.7 MB
// needed against 436.7). At the smallest limit under which the run completes, found by
// bisection to 16 KiB, the command took the reserve (and says so, the program taking it back
// after the command), and the flow saved is the one of a run without a limit.
TEST_F(MemoryLimits, AtTheSmallestLimitThatServesTheCommandTakesTheRuntimesReserve) {
#if !defined(DORUN_PROGRAM_RUNTIME_RESERVE)
  GTEST_SKIP() << "the program holds no reserve for the OpenMP runtime";
#endif
  FlowRun c("fourier_box");
  c.set_cfg("gvar_n", "gvar_n 9");
  std::ofstream(c.dir() / "box.msh") << rect_mesh(0.0, 1.0, 16, 0.0, 1.0, 16);
  c.set_timeout("60");
  const std::string console = "fourier -k 3\ninit\nstep 2\ninit\nsave -f after.dat\nexit\n";
  const std::string env = "env -u OMP_THREAD_LIMIT OMP_NUM_THREADS=1 ";
  const std::string free_run = c.run(console, env);
  ASSERT_EQ(c.status(), 0) << free_run;
  const std::string free_flow = c.file("after.dat");
  ASSERT_FALSE(free_flow.empty());
  const std::string note =
      "the command took the 1 MiB the program keeps for the OpenMP runtime's own allocations, "
      "and the program has taken it back.";
  EXPECT_EQ(free_run.find(note), std::string::npos) << free_run;
  // In KiB: the start alone needs more than the smaller, the run fits in the larger.
  long fails = 200 << 10, fits = 1200 << 10;
  std::string at_fit;
  std::string flow_at_fit;
  while (fits - fails > 16) {
    const long mid = (fits + fails) / 2;
    fs::remove(c.dir() / "after.dat");
    const std::string out = c.run(console, env + "prlimit --as=" + std::to_string(mid << 10));
    ASSERT_TRUE(c.status() == 0 || c.status() == 1) << mid << " KiB\n" << out;
    if (c.status() == 0) {
      fits = mid;
      at_fit = out;
      flow_at_fit = c.file("after.dat");
    } else {
      fails = mid;
    }
  }
  ASSERT_FALSE(at_fit.empty()) << "no limit tried served the run";
  EXPECT_NE(at_fit.find(note), std::string::npos) << fits << " KiB\n" << at_fit;
  EXPECT_TRUE(flow_at_fit == free_flow) << fits << " KiB";
}

}  // namespace
}  // namespace dorun::testing
