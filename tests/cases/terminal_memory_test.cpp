// SPDX-License-Identifier: GPL-2.0-or-later
// Memory that runs out within a command typed at a terminal costs that command, never the
// session: the dorun program at a pseudo-terminal, with a preloaded heap that fails one
// chosen allocation of a command (tests/preload/failing_heap.cpp): the program's own, a
// library's or the OpenMP runtime's, which ends the process ("libgomp: Out of memory
// allocating ...") when one of its allocations fails, as it did when the regions of a step
// opened with teams of different sizes and the runtime built a new team twice a step.
//
// On meshes of more than 500 elements of 9 nodes, on 4 and 8 threads, with perturbation
// fields and swirl, a scalar (with particles tracked at every step) and SE/Fourier modes: a
// warm step (every allocation of `step 1` after two steps fails in turn, each in a command
// of its own, one session of many such commands), a command between steps (whose end opens
// the region that keeps the next step's team) and the first step after `init` (`init` then
// `step 1` repeated, a failure at every seventh allocation: a full sweep would take an
// `init` for each).
// Besides: every allocation of `init` (and of the first one of a session, each in a session
// of its own), `init` with SE/Fourier modes on 576 elements of 9 nodes, first and again
// (every runtime allocation and a stride over all), and the stability drivers' calls between
// integrations (an Arnoldi call, a transient-growth pair) on 4 and 8 threads. And a warm planar
// step without swirl, alone and with particles tracked, the flow saved after each step of the
// sweep. Every session ends as typed, with no runtime message, and the sweep goes on until the
// command, as it is after the failures before it, has no allocation left to fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cases/flow_run.hpp"
#include "cases/rect_mesh.hpp"
#include "cases/terminal_session.hpp"
#include "openmp_runtime.hpp"

namespace {

namespace fs = std::filesystem;
using dorun::testing::FlowRun;

#if defined(DORUN_FAILING_HEAP)

// Whether the program links the OpenMP runtime's archive with its allocations falling back
// on the program's reserve (app/runtime_reserve.cpp).
#if defined(DORUN_PROGRAM_RUNTIME_RESERVE)
constexpr bool kProgramReserve = true;
#else
constexpr bool kProgramReserve = false;
#endif

// What each command counted made: its allocations, and whether the chosen one was reached.
struct Counted {
  std::int64_t allocations = 0;
  bool reached = false;
};

// Which commands of a session fail which allocation (see failing_heap.cpp): the commands
// on lines `line`, line + every, ..., the k-th failing allocation at + k stride (none for
// at < 0).
struct Plan {
  int line = 1;
  int every = 0;
  std::int64_t at = -1;
  std::int64_t stride = 1;
  bool aligned = false;  // only the OpenMP runtime's: GCC's teams (of a chosen alignment)
  bool threads = false;  // only the threads created
  bool rest = false;     // every one counted after the chosen one fails too
  const char* in = "";   // only the allocations called from a shared object so named
  int live = -1;         // n >= 0: threads are created only while n created since are alive
  int taken = 0;         // with live: the rooms of the first that many to end are not given back
};

struct Session {
  dorun::test::TerminalRun run;
  std::vector<Counted> commands;
};

int lines(const std::string& text) {
  return int(std::count(text.begin(), text.end(), '\n'));
}

// The session typed, with the settings `more` added to its environment.
Session session(const FlowRun& r, const std::string& console, int threads, const Plan& p,
                const std::vector<std::pair<std::string, std::string>>& more = {}) {
  const fs::path count = r.dir() / "allocations.txt";
  fs::remove(count);
  std::vector<std::pair<std::string, std::string>> env = more;
  env.insert(env.end(), {{"LD_PRELOAD", DORUN_FAILING_HEAP},
                         {"DORUN_FAIL_LINE", std::to_string(p.line)},
                         {"DORUN_FAIL_EVERY", std::to_string(p.every)},
                         {"DORUN_FAIL_STRIDE", std::to_string(p.stride)},
                         {"DORUN_FAIL_COUNT", count.string()}});
  if (p.at >= 0) env.emplace_back("DORUN_FAIL_AT", std::to_string(p.at));
  // GCC's runtime is linked into the program and takes a team's storage aligned; LLVM's is
  // a shared library of its own, whose allocations are told by their caller.
  if (p.aligned)
    env.emplace_back(dorun::testing::kGnuOpenMP ? "DORUN_FAIL_ALIGNED" : "DORUN_FAIL_IN",
                     dorun::testing::kGnuOpenMP ? "1" : "libomp");
  if (p.threads) env.emplace_back("DORUN_FAIL_THREADS", "1");
  if (p.rest) env.emplace_back("DORUN_FAIL_REST", "1");
  if (*p.in != '\0') env.emplace_back("DORUN_FAIL_IN", p.in);
  if (p.live >= 0) env.emplace_back("DORUN_FAIL_LIVE", std::to_string(p.live));
  if (p.taken > 0) env.emplace_back("DORUN_FAIL_TAKEN", std::to_string(p.taken));
  // LLVM's runtime takes storage in its own finaliser at the process's end, after `exit`
  // (the name of its registration record), and ends the process abnormally when that
  // fails: the session is over, and its files are written. With that runtime the
  // allocations are counted up to that line.
  if (!dorun::testing::kGnuOpenMP && console.ends_with("exit\n"))
    env.emplace_back("DORUN_FAIL_UNTIL", std::to_string(lines(console)));
  Session s;
  s.run = dorun::test::run_on_terminal(r.dir(), console, 600, threads, false, 0.0, env);
  std::ifstream in(count);
  Counted c;
  int reached = 0;
  while (in >> c.allocations >> reached) {
    c.reached = reached != 0;
    s.commands.push_back(c);
  }
  return s;
}

std::string repeated(const std::string& text, std::int64_t times) {
  std::string s;
  for (std::int64_t k = 0; k < times; ++k) s += text;
  return s;
}

// How often `what` occurs in `text`.
int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A session that failed no allocation of its own: it ended as typed, and the runtime
// never ended it.
void expect_kept(const Session& s, const std::string& what) {
  const std::string& out = s.run.out;
  const std::string tail = out.substr(out.size() - std::min<std::size_t>(out.size(), 3000));
  EXPECT_EQ(s.run.status, 0) << what << ": " << tail;
  EXPECT_EQ(out.find("libgomp"), std::string::npos) << what << ": " << tail;
}

// A sweep whose k-th command fails its allocation k stride, typed past the command's last
// allocation. A command may make more or fewer allocations than the one counted alone: one
// after failed ones rebuilds what the undone step gave back, the line history grows in
// steps, the threads take their storage in turn. So each command's windows are its own: one
// that failed nothing made fewer allocations than its target (its count is then its
// whole), had no such window, and is no miss; the last failed nothing, so the sweep went
// past every allocation the command has after the failures. A command that failed nothing
// did its work: at least half the allocations of the one counted alone (a command refused
// after the failures makes a few and would sweep nothing).
void expect_swept(const Session& s, std::int64_t stride, std::int64_t counted_alone) {
  ASSERT_FALSE(s.commands.empty());
  EXPECT_FALSE(s.commands.back().reached) << "the sweep ends before the command's last allocation ("
                                          << s.commands.back().allocations << ")";
  for (std::size_t k = 0; k < s.commands.size(); ++k) {
    const Counted& c = s.commands[k];
    const std::int64_t target = std::int64_t(k) * stride;
    EXPECT_EQ(c.reached, c.allocations > target) << "command " << k;
    if (!c.reached)
      EXPECT_GT(c.allocations * 2, counted_alone) << "command " << k << " did not run";
  }
}

struct Case {
  const char* name;
  const char* dir;
  std::vector<std::pair<const char*, const char*>> cfg;  // lines replaced (key, new line)
  const char* mesh;                                      // the mesh file written
  double length;                                         // [0, length] x [0, 1]
  int nx, ny;                                            // its elements
  const char* setup;                                     // the commands before `init`
};

using Param = std::pair<Case, int>;

class StepMemory : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    const Case& c = GetParam().first;
    for (const auto& [key, line] : c.cfg) run_.set_cfg(key, line);
    std::ofstream(run_.dir() / c.mesh)
        << dorun::testing::rect_mesh(0.0, c.length, c.nx, 0.0, 1.0, c.ny);
  }
  FlowRun run_{GetParam().first.dir};
};

// The command on the last line of `unit`, typed after `head`: counted in a session of its
// own, then swept in one session typing `unit` again for each allocation chosen (every
// `stride`-th from the first), and `extra` times more, past its last allocation. The
// sweep's session in `swept`, where given.
void sweep(const FlowRun& r, const std::string& head, const std::string& unit, int threads,
           std::int64_t stride, double extra, Session* swept = nullptr) {
  const int line = lines(head) + lines(unit);
  const Session counting = session(r, head + unit + "exit\n", threads, {line});
  expect_kept(counting, "counting");
  ASSERT_EQ(counting.commands.size(), 1u) << counting.run.out;
  const std::int64_t n = counting.commands[0].allocations;
  ASSERT_GT(n, 0);
  const std::int64_t windows = (n + stride - 1) / stride;
  const std::int64_t typed = windows + std::int64_t(extra * double(windows)) + 2;
  const Session s =
      session(r, head + repeated(unit, typed) + "exit\n", threads, {line, lines(unit), 0, stride});
  if (swept != nullptr) *swept = s;  // also when it ends early: its output tells why
  expect_kept(s, "sweep");
  ASSERT_EQ(std::int64_t(s.commands.size()), typed);
  expect_swept(s, stride, n);
  ::testing::Test::RecordProperty("allocations", std::to_string(n));
}

// Every allocation of a warm step, one at a time: `step 1` after two steps. A step after one
// undone late takes again the storage the undone one gave back (on the SE/Fourier box on 8
// threads 124 allocations, then 175), and those are swept too.
TEST_P(StepMemory, AFailedAllocationOfAWarmStepKeepsTheSession) {
  const auto& [c, threads] = GetParam();
  sweep(run_, std::string(c.setup) + "init\nstep 2\n", "step 1\n", threads, 1, 1.0);
}

// Allocations of the first step after `init`, every seventh: `init` then `step 1` typed for
// each.
TEST_P(StepMemory, AFailedAllocationOfTheFirstStepKeepsTheSession) {
  const auto& [c, threads] = GetParam();
  sweep(run_, c.setup, "init\nstep 1\n", threads, 7, 0.125);
}

// Every allocation of a command between steps, whose end opens the region that keeps the
// next step's team: `dt` (which prints the step in force) after `step 1`.
TEST_P(StepMemory, AFailedAllocationBetweenStepsKeepsTheSession) {
  const auto& [c, threads] = GetParam();
  sweep(run_, std::string(c.setup) + "init\nstep 1\n", "step 1\ndt\n", threads, 1, 0.125);
}

const std::vector<Case> kCases = {
    {"pert_swirl",
     "poiseuille",
     {{"gvar_n", "gvar_n 9"}},
     "channel.msh",
     16,
     48,
     12,
     "pgrad 0.8 0\nwvel\npert 1 2\n"},
    {"scalar", "command_walk", {{"gvar_n", "gvar_n 9"}}, "channel.msh", 2, 40, 20, ""},
    {"scalar_particles",
     "command_walk",
     {{"gvar_n", "gvar_n 9"}},
     "channel.msh",
     2,
     40,
     20,
     "track steps 1\ntrack seed 0.05\n"},
    {"fourier", "fourier_box", {{"gvar_n", "gvar_n 9"}}, "box.msh", 1, 24, 24, "fourier -k 3\n"},
};

std::vector<Param> params() {
  std::vector<Param> v;
  for (const Case& c : kCases)
    for (int t : {4, 8}) v.emplace_back(c, t);
  return v;
}

INSTANTIATE_TEST_SUITE_P(Runs, StepMemory, ::testing::ValuesIn(params()), [](const auto& i) {
  return std::string(i.param.first.name) + "_" + std::to_string(i.param.second);
});

// Every allocation of `init`, `init` typed again for each, on two elements of 3 nodes: the
// element stage found the same blocks with storage taken inside its region, and a failure
// there ended the program ("terminate called after throwing an instance of
// 'std::bad_alloc'").
TEST(InitMemory, AFailedAllocationOfInitKeepsTheSession) {
  FlowRun r("bad_input");
  sweep(r, "", "init\n", 4, 1, 0.125);
}

// The first command of a session that sets a thread count (here `init`, for its
// factorisations): the runtime made its copy of the thread's settings then, and ended the
// program when that allocation failed ("libgomp: Out of memory allocating 216 bytes").
// Every allocation of the session's first `init`, each in a session of its own.
TEST(InitMemory, AFailedAllocationOfTheFirstInitKeepsTheSession) {
  FlowRun r("bad_input");
  const Session counting = session(r, "init\nexit\n", 4, {1});
  ASSERT_EQ(counting.commands.size(), 1u) << counting.run.out;
  const std::int64_t n = counting.commands[0].allocations;
  for (std::int64_t k = 0; k < n; ++k) {
    const Session s = session(r, "init\nexit\n", 4, {1, 0, k});
    expect_kept(s, "allocation " + std::to_string(k));
    ASSERT_EQ(s.commands.size(), 1u);
    EXPECT_TRUE(s.commands[0].reached) << k;
    if (::testing::Test::HasFailure()) return;
  }
}

// A numbered save that fails for memory leaves its number to the next one: every
// allocation of the second `save -s` fails in turn, each in a session of its own, and the
// third writes the second file of the series (the failed one had used up _0002, so that the
// series read _0001, _0003).
TEST(SaveMemory, AFailedNumberedSaveLeavesItsNumberToTheNext) {
  FlowRun r("bad_input");
  const std::string console = "init\nsave -s\nsave -s\nsave -s\nexit\n";
  const Session counting = session(r, console, 2, {3});
  expect_kept(counting, "counting");
  ASSERT_EQ(counting.commands.size(), 1u) << counting.run.out;
  const std::int64_t n = counting.commands[0].allocations;
  ASSERT_GT(n, 0);
  std::int64_t failed = 0;
  for (std::int64_t k = 0; k < n; ++k) {
    for (const char* f : {"ff_out_0001.dat", "ff_out_0002.dat", "ff_out_0003.dat"})
      fs::remove(r.dir() / f);
    const std::string what = "allocation " + std::to_string(k);
    const Session s = session(r, console, 2, {3, 0, k});
    expect_kept(s, what);
    ASSERT_EQ(s.commands.size(), 1u) << what;
    EXPECT_TRUE(s.commands[0].reached) << what;
    // The files are the series without a gap: as many as saves completed (a failure the
    // command got past, or one that cost the line before the command ran, leaves three).
    const int saved = occurrences(s.run.out, "Writing data fields: 100% complete");
    failed += saved == 2 ? 1 : 0;
    for (int f = 1; f <= 3; ++f)
      EXPECT_EQ(fs::exists(r.dir() / ("ff_out_000" + std::to_string(f) + ".dat")), f <= saved)
          << what << ", file " << f << ": " << s.run.out;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(failed * 2, n) << "saves stopped by their failed allocation";
}

// The runtime ends the threads a smaller team leaves out, and starts them again for a larger
// one; the C library takes a new thread's storage from the heap, and when it cannot, the
// runtime ended the program ("libgomp: Thread creation failed: Resource temporarily
// unavailable", status 1). Two perturbation fields on a small channel step on a team of
// two, and a later `init` (as `dt` and `rkv` require) takes every thread: each thread it
// starts fails in turn, in a session of its own, and the command goes on. Those are the
// program's trial of the threads the team lacks (app/team_threads.cpp), which the runtime
// takes as its own where the program links its archive; elsewhere the runtime's own
// follow, started once the trial's have ended.
TEST(ThreadCreation, AThreadTheRuntimeCannotStartKeepsTheSession) {
  if (!dorun::testing::kGnuOpenMP) GTEST_SKIP() << dorun::testing::kRuntimeKeepsItsThreads;
  FlowRun r("poiseuille");
  std::ofstream(r.dir() / "channel.msh") << dorun::testing::rect_mesh(0.0, 4.0, 4, 0.0, 1.0, 2);
  const std::string head = "pgrad 0.8 0\nwvel\npert 1 2\ninit\nfreeze\nstep 2\n";
  const std::string console = head + "init\nstep 1\nexit\n";
  const int line = lines(head) + 1;
  for (const int threads : {4, 8}) {
    const Session counting = session(r, console, threads, {line, 0, -1, 1, false, true});
    expect_kept(counting, "counting");
    ASSERT_EQ(counting.commands.size(), 1u) << counting.run.out;
    const std::int64_t n = counting.commands[0].allocations;
    EXPECT_EQ(n, (kProgramReserve ? 1 : 2) * (threads - 2)) << "threads the second init starts";
    for (std::int64_t k = 0; k < n; ++k) {
      const std::string what = std::to_string(threads) + " threads, thread " + std::to_string(k);
      const Session s = session(r, console, threads, {line, 0, k, 1, false, true});
      expect_kept(s, what);
      ASSERT_EQ(s.commands.size(), 1u) << what;
      EXPECT_TRUE(s.commands[0].reached) << what;
      const int inits = occurrences(s.run.out, "Initialization completed");
      EXPECT_EQ(inits, 2) << what << ": " << s.run.out;
    }
  }
}

// The stability drivers' regions between integrations: the Arnoldi call (its kernels, on
// vectors long enough to run on every thread, and its restart record) and the forward and
// adjoint pair of transient growth (the steps, the transposed adjoint steps, the
// projections onto the fields free of divergence). `lsa`, `tg` and `svd` run these calls
// in their loops; each ends the program once converged, so that a sweep of one of them
// would take a session for each allocation. A perturbation field with swirl about a frozen
// channel flow of 100 elements of 9 nodes (Arnoldi vectors of 37920 values, above the
// length from which the vector kernels run on every thread; the pair's projections onto
// the fields free of divergence, since its adjoint is the exact transpose, cost about 30
// times its steps, so that a longer channel would take minutes).
// The case's channel.msh of nx x ny elements of 9 nodes on [0, length] x [0, 1].
void nine_node_channel(FlowRun& r, double length, int nx, int ny) {
  r.set_cfg("gvar_n", "gvar_n 9");
  std::ofstream(r.dir() / "channel.msh")
      << dorun::testing::rect_mesh(0.0, length, nx, 0.0, 1.0, ny);
}

// Every thread creation failing from the second `init` on, as under a process limit reached
// for good: the runtime, which keeps the steps' smaller team, ended the program when `init`
// asked it for every thread ("libgomp: Thread creation failed: Resource temporarily
// unavailable", status 1). Each command runs on the threads there are and says so; the
// steps after it and the stability drivers (an Arnoldi call, a transient-growth pair, `lsa`
// to its end), whose vector kernels take every thread, go on. And a limit that leaves room
// for one thread more than the steps' team: the command runs on the threads that could be
// started, more than the team it had. LLVM's runtime keeps every thread it started for the
// next team, larger or not: it starts none.
TEST(ThreadCreation, ThreadsThatCannotBeStartedForGoodKeepTheSession) {
  FlowRun r("poiseuille");
  nine_node_channel(r, 4.0, 10, 10);
  const std::string head = "pgrad 0.8 0\nwvel\npert 1 2\ninit\nfreeze\nstep 2\n";
  const std::string console =
      head +
      "init\nstep 1\narnoldi 1 4\ntransgrowth 1\ninit\nstep 1\nlsa -nst 4 -nev 1 -ncv 4\nexit\n";
  const Plan none_more{lines(head) + 1, 1, 0, 0, false, true, true};
  Plan one_more{lines(head) + 1, 1};
  one_more.threads = true;
  one_more.live = 1;
  const struct {
    int threads;
    Plan plan;
    int team;  // the threads the commands that asked for more ran on
  } rows[] = {{4, none_more, 2}, {8, none_more, 2}, {4, one_more, 3}};
  for (const auto& row : rows) {
    for (const char* f : {"field01_arnoldi_restart.dat", "field02_arnoldi_restart.dat",
                          "lsa_field01_arnoldi_restart.dat", "lsa_field02_arnoldi_restart.dat"})
      fs::remove(r.dir() / f);
    const std::string what =
        std::to_string(row.threads) + " threads, " + std::to_string(row.team) + " started";
    const Session s = session(r, console, row.threads, row.plan);
    expect_kept(s, what);
    // `lsa` ends the program once its modes have converged, before its count is written.
    ASSERT_EQ(s.commands.size(), 6u) << what << ": " << s.run.out;
    EXPECT_EQ(s.commands[0].reached, dorun::testing::kGnuOpenMP) << what << ": threads started";
    const int inits = occurrences(s.run.out, "Initialization completed");
    EXPECT_EQ(inits, 3) << what << ": " << s.run.out;
    const std::string note =
        "threads a parallel region asked for could not be started "
        "(Resource temporarily unavailable): the command ran on " +
        std::to_string(row.team) + " threads";
    EXPECT_EQ(s.run.out.find(note) != std::string::npos, dorun::testing::kGnuOpenMP)
        << what << ": " << s.run.out;
    EXPECT_NE(s.run.out.find("of field 2 goes to the integration"), std::string::npos)
        << what << ": " << s.run.out;
    EXPECT_NE(s.run.out.find("has been completed"), std::string::npos) << what;
    EXPECT_NE(s.run.out.find("all stability modes have been output"), std::string::npos) << what;
  }
}

// METIS, which CHOLMOD's analysis asks to order the larger systems, prints its own line when
// an allocation of its fails ("***Memory allocation failed for ..."), and CHOLMOD then
// orders the system by AMD: a factor with more entries, whose factorisation and solves
// cost more (a transient-growth run some 9 times longer). The first allocation of METIS's
// in the first `init` fails: the program says which ordering fell back and what it costs,
// and the next `init` orders by METIS again, with the factors of an `init` that failed
// nothing.
TEST(OrderingMemory, AnOrderingThatFallsBackIsSaidAndMadeAfreshNextTime) {
  FlowRun r("poiseuille");
  nine_node_channel(r, 4.0, 10, 10);
  const std::string head = "pgrad 0.8 0\nwvel\npert 1\n";
  const std::string console = head + "init\ninit\nexit\n";
  const Plan metis{.line = lines(head) + 1, .at = 0, .in = "libmetis"};
  const Session s = session(r, console, 4, metis);
  const Session clean = session(r, console, 4, {lines(head) + 1});
  expect_kept(s, "failing");
  expect_kept(clean, "clean");
  ASSERT_EQ(s.commands.size(), 1u) << s.run.out;
  ASSERT_TRUE(s.commands[0].reached) << "no METIS allocation in init: " << s.run.out;
  // The factors' lines of each init, sorted (the set-ups print from several threads).
  const auto factors = [](const std::string& out, int init) {
    std::size_t from = 0;
    for (int k = 0; k <= init; ++k) from = out.find("Initializing solver", from + 1);
    const std::size_t to = out.find("Initialization completed", from);
    std::vector<std::string> v;
    for (std::size_t at = out.find("LU factors have", from); at < to;
         at = out.find("LU factors have", at + 1))
      v.push_back(out.substr(at, out.find('\n', at) - at));
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::string note = "METIS's ordering of a system of ";
  const std::size_t second = s.run.out.rfind("Initializing solver");
  EXPECT_LT(s.run.out.find(note), second) << s.run.out;
  EXPECT_EQ(s.run.out.find(note, second), std::string::npos) << s.run.out;
  EXPECT_NE(factors(s.run.out, 0), factors(clean.run.out, 0)) << s.run.out;
  EXPECT_EQ(factors(s.run.out, 1), factors(clean.run.out, 1)) << s.run.out;
  EXPECT_EQ(clean.run.out.find(note), std::string::npos) << clean.run.out;
}

// The same in transient growth, whose projections onto the fields free of divergence keep
// their saddle point's factor from one command to the next: the first METIS allocation of
// each `transgrowth` fails, and each says so. The second, asking METIS again for the factor
// the first made by AMD, shows that factor made afresh (kept, it would have called METIS no
// more).
TEST(OrderingMemory, AProjectionsFactorWhoseOrderingFellBackIsMadeAfresh) {
  FlowRun r("poiseuille");
  nine_node_channel(r, 4.0, 10, 10);
  const std::string head = "pgrad 0.8 0\nwvel\npert 1\ninit\nfreeze\n";
  const std::string console = head + "transgrowth 1\ntransgrowth 1\nexit\n";
  const Plan metis{.line = lines(head) + 1, .every = 1, .at = 0, .stride = 0, .in = "libmetis"};
  const Session s = session(r, console, 4, metis);
  expect_kept(s, "failing");
  ASSERT_EQ(s.commands.size(), 2u) << s.run.out;
  EXPECT_TRUE(s.commands[0].reached) << s.run.out;
  EXPECT_TRUE(s.commands[1].reached) << "the second asked METIS for nothing: " << s.run.out;
  EXPECT_GE(occurrences(s.run.out, "METIS's ordering of a system of "), 2) << s.run.out;
  EXPECT_EQ(occurrences(s.run.out, "has been completed"), 2) << s.run.out;
}

// LLVM's runtime, a shared library of its own, takes storage from the heap in many of its
// entries once the program has started: at every worksharing loop (a trace line formatted
// on each thread), every region it serialises (a region of one thread, or one inside a
// team: CHOLMOD's, for every supernode a factorisation dealt to a team meets), every team
// larger than the one before (its affinity masks) and a named critical section's first
// entry; and it ends the program when that fails ("OMP: Error #111: Memory allocation
// failed."). The program calls none of those after its start: each command of these
// sessions, on 1, 4 and 8 threads, is counted over the allocations called from the
// runtime, and makes none (on one thread, no region goes to the runtime). A planar channel of 576
// elements of 9 nodes (its element loops on the step's team), a perturbation field with swirl about
// a frozen channel flow of 100 elements (init first and again, steps, an Arnoldi call, a
// transient-growth pair), a scalar with particles tracked at every step, and SE/Fourier modes.
TEST(RuntimeAllocations, NoCommandTakesStorageFromTheRuntimeAfterStartUp) {
  if (dorun::testing::kGnuOpenMP)
    GTEST_SKIP() << "GCC's runtime, linked into the program, makes a team where a region "
                    "needs one, and takes it from the program's reserve where that fails";
  // The case's directory, its mesh of nx x ny elements of 9 nodes on [0, length] x [0, 1],
  // and the commands typed.
  const struct {
    const char* dir;
    double length;
    int nx, ny;
    const char* console;
  } cases[] = {{"poiseuille", 16.0, 48, 12, "pgrad 0.8 0\ninit\nstep 2\ninit\nstep 1\n"},
               {"poiseuille", 4.0, 10, 10,
                "pgrad 0.8 0\nwvel\npert 1 2\ninit\nstep 2\nstep 1\ninit\nstep 1\nfreeze\n"
                "arnoldi 1 4\ntransgrowth 1\narnoldi 1 4\n"},
               {"command_walk", 2.0, 20, 10,
                "track steps 1\ntrack seed 0.05\ninit\nstep 2\nstep 1\ninit\nstep 1\n"},
               {"fourier_box", 1.0, 8, 8, "fourier -k 3\ninit\nstep 2\ninit\nstep 1\n"}};
  for (const auto& c : cases) {
    FlowRun r(c.dir);
    nine_node_channel(r, c.length, c.nx, c.ny);
    if (std::string(c.dir) == "fourier_box")
      fs::rename(r.dir() / "channel.msh", r.dir() / "box.msh");
    for (const int threads : {1, 4, 8}) {
      const std::string what = std::string(c.dir) + ", " + std::to_string(threads) + " threads";
      const Session s = session(r, std::string(c.console) + "exit\n", threads, {1, 1, -1, 1, true});
      expect_kept(s, what);
      ASSERT_EQ(s.commands.size(), std::size_t(lines(c.console))) << what << ": " << s.run.out;
      EXPECT_EQ(occurrences(s.run.out, "Initialization completed"), 2) << what;
      for (std::size_t k = 0; k < s.commands.size(); ++k)
        EXPECT_EQ(s.commands[k].allocations, 0) << what << ", command " << k + 1;
    }
  }
}

// What the runtime's settings put back. With its threads placed (OMP_PROC_BIND set, so that
// the program leaves LLVM's affinity support on) a team larger than the one before takes
// affinity masks from LLVM's runtime, whose failed allocation ends the program: the program
// says so at its start. Nested regions allowed (OMP_MAX_ACTIVE_LEVELS above 1, OMP_NESTED)
// made each region of a library inside the program's take a team (706 allocations of LLVM's
// runtime in the first `init` below, and teams of GCC's): the program switches them off,
// so that the runtime takes what it takes without them. A perturbation field with swirl
// about a channel flow of 100 elements on 4 threads: `init`, steps on a team of two, `init`.
TEST(RuntimeAllocations, PlacedThreadsAreSaidAndNestedRegionsTakeNone) {
  FlowRun r("poiseuille");
  nine_node_channel(r, 4.0, 10, 10);
  const std::string head = "pgrad 0.8 0\nwvel\npert 1 2\n";
  const std::string console = head + "init\nstep 2\ninit\nexit\n";
  const std::string note = "ends the program when an allocation of its own fails";
  const Plan runtime{lines(head) + 1, 1, -1, 1, true};
  // The runtime's allocations of each command.
  const auto allocations = [](const Session& s) {
    std::vector<std::int64_t> v;
    for (const Counted& c : s.commands) v.push_back(c.allocations);
    return v;
  };
  const Session plain = session(r, console, 4, runtime);
  expect_kept(plain, "plain");
  ASSERT_EQ(plain.commands.size(), 3u) << plain.run.out;
  EXPECT_EQ(plain.run.out.find(note), std::string::npos) << plain.run.out;
  for (const auto& [name, value] :
       {std::pair{"OMP_MAX_ACTIVE_LEVELS", "2"}, std::pair{"OMP_NESTED", "true"}}) {
    const Session s = session(r, console, 4, runtime, {{name, value}});
    expect_kept(s, name);
    EXPECT_EQ(allocations(s), allocations(plain)) << name;
    EXPECT_EQ(s.run.out.find(note), std::string::npos) << name << ": " << s.run.out;
  }
  if (dorun::testing::kGnuOpenMP) return;  // GCC's takes its storage from the reserve
  const Session placed = session(r, console, 4, runtime, {{"OMP_PROC_BIND", "true"}});
  expect_kept(placed, "placed");
  ASSERT_EQ(placed.commands.size(), 3u) << placed.run.out;
  EXPECT_NE(placed.run.out.find(note + " (\"OMP: Error #101: Out of heap memory.\"), and it "
                                       "makes such allocations in the commands when it places "
                                       "the threads"),
            std::string::npos)
      << placed.run.out;
  EXPECT_NE(allocations(placed), allocations(plain));
}

class StabilityMemory : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { nine_node_channel(run_, 4.0, 10, 10); }
  FlowRun run_{"poiseuille"};
};

const char* const kStabilityHead = "pgrad 0.8 0\nwvel\npert 1\ninit\nfreeze\narnoldi 1 4\n";

// Every eighth allocation of an Arnoldi call after a transient-growth pair.
TEST_P(StabilityMemory, AFailedAllocationOfAnArnoldiCallKeepsTheSession) {
  sweep(run_, kStabilityHead, "transgrowth 1\narnoldi 1 4\n", GetParam(), 8, 0.125);
}

// With two perturbation fields the steps take a team of two (one thread a field), while the
// Arnoldi vectors are long enough for the vector kernels to run on every thread: the
// kernels, the transposed adjoint steps' base-flow gradients and the pair's projections
// opened their regions with teams of another size, and the runtime, which keeps one team,
// built one for each ("libgomp: Out of memory allocating 2240 bytes" when that failed, the
// session lost). Every team allocation (the runtime takes a team's storage aligned) of an
// Arnoldi call and of a transient-growth pair, each failed in a session of its own.
TEST_P(StabilityMemory, AFailedTeamAllocationOfTheDriversKeepsTheSession) {
  const std::string head = "pgrad 0.8 0\nwvel\npert 1 2\ninit\nfreeze\n";
  const std::string console = head + "arnoldi 1 4\ntransgrowth 1\narnoldi 1 4\nexit\n";
  const int line = lines(head) + 1;
  const auto fresh = [&] {
    for (const char* f : {"field01_arnoldi_restart.dat", "field02_arnoldi_restart.dat"})
      fs::remove(run_.dir() / f);
  };
  fresh();
  const Session counting = session(run_, console, GetParam(), {line, 1, -1, 1, true});
  expect_kept(counting, "counting");
  ASSERT_EQ(counting.commands.size(), 3u) << counting.run.out;
  ASSERT_NE(counting.run.out.find("has been completed"), std::string::npos) << counting.run.out;
  for (std::size_t c = 0; c < counting.commands.size(); ++c)
    for (std::int64_t k = 0; k < counting.commands[c].allocations; ++k) {
      fresh();
      const Session s = session(run_, console, GetParam(), {line + int(c), 0, k, 1, true});
      expect_kept(s, "command " + std::to_string(c) + ", team allocation " + std::to_string(k));
      EXPECT_NE(s.run.out.find("not enough memory"), std::string::npos) << c << " " << k;
    }
}

// The outputs of a session's commands, each from the prompt it was typed at to the next.
std::vector<std::string> command_outputs(const std::string& out) {
  const std::string prompt = "Enter command: >";
  std::vector<std::string> v;
  std::size_t at = out.find(prompt);
  while (at != std::string::npos) {
    const std::size_t next = out.find(prompt, at + prompt.size());
    v.push_back(out.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  return v;
}

// The pairs of a sweep's session, command by command: a pair abandoned changed nothing, so
// that the Arnoldi call after it finds the fields as it handed them out (it keeps the
// vector), and every forward step up to the next call that hands out another vector starts
// from that vector (the same change reported); a completed pair's image is taken by the
// call after it. A pair that kept its forward phase made the call take the forward image as
// the pair's (the iteration then converged on a mixed operator and ended the session before
// its last commands). A pair may fail before its header is written, and a line may be
// lost to a failure while it is read (nothing then ran): so each command is read alone, not
// a pair's header to the next one's.
void expect_pairs_undone(const std::string& out) {
  std::string vector_stepped;  // the forward step's report of the vector handed out
  int pairs = 0, abandoned = 0;
  enum class Last { other, completed, abandoned } last = Last::other;
  for (const std::string& c : command_outputs(out)) {
    const auto has = [&c](const char* text) { return c.find(text) != std::string::npos; };
    if (has("Performing an Arnoldi")) {
      const bool keeps = has("field 1 keeps the vector it was handed");
      if (last == Last::abandoned && !keeps) {
        ADD_FAILURE() << "the Arnoldi call after pair " << pairs << " took a vector: " << c;
        return;
      }
      if (last == Last::completed && keeps) {
        ADD_FAILURE() << "the Arnoldi call after pair " << pairs << " kept its vector: " << c;
        return;
      }
      if (!keeps) vector_stepped.clear();  // it hands out another vector
      last = Last::other;
      continue;
    }
    const bool stopped = has("\"transgrowth\" stopped");
    if (!stopped && !has("Transient growth calculation")) continue;
    ++pairs;
    const std::size_t step = c.find("\n+  1: t = ");
    const std::string line =
        step == std::string::npos ? "" : c.substr(step + 1, c.find('\n', step + 1) - step - 1);
    // A report cut short by the failure (written while it was made) shows no vector.
    if (line.find(" max change ") != std::string::npos && line.find("Error") == std::string::npos) {
      if (!vector_stepped.empty() && line != vector_stepped) {
        ADD_FAILURE() << "pair " << pairs << " stepped another vector: " << line << "\n"
                      << vector_stepped;
        return;
      }
      vector_stepped = line;
    }
    if (!stopped && !has("has been completed")) {
      ADD_FAILURE() << "pair " << pairs << " neither completed nor stopped: " << c;
      return;
    }
    last = stopped ? Last::abandoned : Last::completed;
    if (stopped)
      ++abandoned;
    else
      vector_stepped.clear();  // its image, or the vector the call after it hands out
  }
  EXPECT_GT(abandoned, pairs / 2) << "pairs abandoned";
}

// Every third allocation of an Arnoldi call of two perturbation fields (a step before each,
// so that each call takes an image and hands out a new vector), both fields saved before and
// after each call: a call that failed in the second field had handed the first its new
// vector, which the field kept while the command said the flow was as it was. A call that
// does not complete leaves both fields byte for byte as they were (the call after it hands
// the vectors out again).
TEST_P(StabilityMemory, AFailedArnoldiCallLeavesEveryFieldAsItWas) {
  const std::string head = "pgrad 0.8 0\nwvel\npert 1 2\ninit\nfreeze\nstep 1\n";
  const std::string saves = "save -s -k 1 -f f1.dat\nsave -s -k 2 -f f2.dat\n";
  // A tolerance no iteration of these few calls meets: every call hands out a vector.
  const std::string unit = saves + "arnoldi 1 8 x_ -14\n" + saves + "step 1\n";
  const int line = lines(head) + lines(saves) + 1;
  const Session counting = session(run_, head + unit + "exit\n", GetParam(), {line});
  expect_kept(counting, "counting");
  ASSERT_EQ(counting.commands.size(), 1u) << counting.run.out;
  const std::int64_t n = counting.commands[0].allocations;
  const std::int64_t stride = 3, typed = n / stride + 8;
  const Session s = session(run_, head + repeated(unit, typed) + "exit\n", GetParam(),
                            {line, lines(unit), 0, stride});
  expect_kept(s, "sweep");
  ASSERT_EQ(std::int64_t(s.commands.size()), typed);
  // A call after one that did not complete hands its vectors out again, with fewer
  // allocations than the call counted: each call's windows are its own.
  for (std::size_t k = 0; k < s.commands.size(); ++k)
    ASSERT_EQ(s.commands[k].reached, s.commands[k].allocations > std::int64_t(k) * stride) << k;
  ASSERT_FALSE(s.commands.back().reached) << "the sweep ends before the call's last allocation";
  const std::vector<std::string> c = command_outputs(s.run.out);
  int failed = 0, in_second = 0;
  for (std::int64_t k = 0; k < typed; ++k) {
    const std::size_t at = std::size_t(line - 1 + k * lines(unit));
    ASSERT_LT(at, c.size());
    if (c[at].find("\"arnoldi\" stopped: there is not enough memory") == std::string::npos &&
        c[at].find("to go on with that line") == std::string::npos)
      continue;
    ++failed;
    in_second += c[at].find("Arnoldi processing for perturbation field 2") != std::string::npos;
    for (const char* f : {"f1", "f2"}) {
      const auto held = [&](std::int64_t i) {
        const std::string num = std::to_string(i);
        return run_.file(std::string(f) + "_" + std::string(4 - num.size(), '0') + num + ".dat");
      };
      const std::string before = held(2 * k + 1);
      ASSERT_FALSE(before.empty()) << f << " " << k;
      EXPECT_TRUE(before == held(2 * k + 2)) << "call " << k << " changed " << f << ": " << c[at];
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(failed, typed / 2);
  EXPECT_GT(in_second, 0) << "no call failed in the second field";
  ::testing::Test::RecordProperty("allocations", std::to_string(n));
}

// Every eighth allocation of a transient-growth pair after an Arnoldi call, on the
// channel of 100 elements (vectors long enough for the kernels to run on every thread):
// the forward step, the transposed adjoint step and the projections onto the fields free
// of divergence (with swirl, since the adjoint is the exact transpose). The projections
// keep the factor of their system from the first pair of the run on (that pair makes it),
// so that the pairs swept are those after one: the pair's allocations, as a step's sweep
// takes the steps after the first.
TEST_P(StabilityMemory, AFailedAllocationOfATransientGrowthPairKeepsTheSession) {
  Session swept;
  sweep(run_, std::string(kStabilityHead) + "transgrowth 1\n", "arnoldi 1 4\ntransgrowth 1\n",
        GetParam(), 8, 0.125, &swept);
  expect_pairs_undone(swept.run.out);
}

// Every allocation of a pair, on a channel of 8 x 4 elements: the first ones fail the
// command before its header is written (or the line while it is read), the rest in its
// forward phase, then in its adjoint phase.
TEST_P(StabilityMemory, EveryFailedAllocationOfATransientGrowthPairKeepsItsVector) {
  std::ofstream(run_.dir() / "channel.msh") << dorun::testing::rect_mesh(0.0, 4.0, 8, 0.0, 1.0, 4);
  Session swept;
  sweep(run_, std::string(kStabilityHead) + "transgrowth 1\n", "arnoldi 1 4\ntransgrowth 1\n",
        GetParam(), 1, 0.125, &swept);
  expect_pairs_undone(swept.run.out);
}

// Every 64th allocation of a transient-growth pair whose projections make the factor of
// their system, each pair after an `init` (which makes new numberings, for which the factor
// is made anew): a failure while it is made costs the pair, and the next one makes it.
TEST_P(StabilityMemory, AFailedAllocationWhileAProjectionFactorIsMadeKeepsTheSession) {
  std::ofstream(run_.dir() / "channel.msh") << dorun::testing::rect_mesh(0.0, 4.0, 8, 0.0, 1.0, 4);
  sweep(run_, kStabilityHead, "init\ntransgrowth 1\n", GetParam(), 64, 0.125);
}

// The forward step's report after `from` in a session's output (empty if none).
std::string forward_step_after(const std::string& out, std::size_t from) {
  const std::size_t at = out.find("\n+  1: t = ", from);
  return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// `tg` whose second pair fails in its second half (an allocation at a share of a pair's,
// counted in `transgrowth` and `arnoldi` typed alone, past the two Arnoldi calls and the
// pair before it): the pair is undone, so that the Arnoldi call typed next on tg's files
// keeps the vector that tg's second call handed out, and a pair typed then steps that
// vector again. Kept, the forward phase was taken by that call as the pair's image.
TEST_P(StabilityMemory, AFailedAllocationLateInAPairOfTgUndoesThePair) {
  std::ofstream(run_.dir() / "channel.msh") << dorun::testing::rect_mesh(0.0, 4.0, 8, 0.0, 1.0, 4);
  const int line = lines(kStabilityHead) + 1;
  // The first pair makes the factor of the projections' system, the second keeps it.
  const Session counting = session(
      run_, std::string(kStabilityHead) + "transgrowth 1\ntransgrowth 1\narnoldi 1 4\nexit\n",
      GetParam(), {line, 1});
  expect_kept(counting, "counting");
  ASSERT_EQ(counting.commands.size(), 3u) << counting.run.out;
  const std::int64_t first = counting.commands[0].allocations;
  const std::int64_t pair = counting.commands[1].allocations;
  const std::int64_t call = counting.commands[2].allocations;
  int late = 0;  // failures after the adjoint phase began
  // Shares of the pair typed: tg's own pair after its first makes somewhat fewer.
  for (const double share : {0.5, 0.6, 0.65, 0.7}) {
    const std::int64_t at = 2 * call + first + std::int64_t(share * double(pair));
    const Session s = session(run_,
                              std::string(kStabilityHead) +
                                  "tg -nst 1 -nev 1 -ncv 4\narnoldi 1 4 tg_\ntransgrowth 1\nexit\n",
                              GetParam(), {line, 0, at});
    const std::string what = "share " + std::to_string(share);
    expect_kept(s, what);
    const std::string& out = s.run.out;
    const std::size_t stop = out.find("\"tg\" stopped: there is not enough memory");
    const std::size_t second = out.find("Iteration 2 towards");
    ASSERT_NE(stop, std::string::npos) << what << ": " << out;
    ASSERT_LT(second, stop) << what;
    ASSERT_GT(out.find("Iteration 3 towards"), stop) << what;
    if (out.find("Adjoint phase", second) < stop) ++late;
    const std::size_t again = out.find("Transient growth calculation", stop);
    const std::size_t keeps = out.find("field 1 keeps the vector it was handed", stop);
    EXPECT_LT(keeps, again) << what << ": " << out.substr(stop);
    const std::string stepped = forward_step_after(out, second);
    if (out.find(stepped, second) < stop)
      EXPECT_EQ(forward_step_after(out, again), stepped) << what;
    EXPECT_NE(out.find("has been completed", again), std::string::npos) << what;
  }
  EXPECT_GT(late, 0) << "no failure fell in the adjoint phase of tg's second pair";
}

// The number of the Arnoldi vector handed out last before `to` (or first after `from`).
constexpr std::string_view kVectorHanded = "     Arnoldi vector ";
int vector_before(const std::string& out, std::size_t to) {
  const std::size_t at = out.rfind(kVectorHanded, to);
  return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + kVectorHanded.size());
}
int vector_after(const std::string& out, std::size_t from) {
  const std::size_t at = out.find(kVectorHanded, from);
  return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + kVectorHanded.size());
}

// `lsa` of 4 steps an application typed again after each failed allocation, the k-th at its
// allocation 100 + k (every one of 100 ... 349, since a warm step allocates nothing and only
// the application's first steps can be cut short): one that failed in a step after others of its
// application took (their steps kept) leaves the fields no image of the vector it was integrating,
// and the `lsa` typed next hands that vector out again. It took them for the image, and handed out
// the next vector. A step after an Arnoldi call, before the iteration, builds the start-up
// steps' operators, whose thousands of allocations would otherwise fill the first
// application's window.
TEST_P(StabilityMemory, AnLsaApplicationCutShortHandsItsVectorOutAgain) {
  std::ofstream(run_.dir() / "channel.msh") << dorun::testing::rect_mesh(0.0, 4.0, 8, 0.0, 1.0, 4);
  const std::string head =
      "pgrad 0.8 0\nwvel\npert 1\ninit\nfreeze\narnoldi 1 4\nstep 1\narnoldi 1 4\n";
  const std::string lsa = "lsa -nst 4 -nev 1 -ncv 4 -tol -3\n";
  const Session s =
      session(run_, head + repeated(lsa, 250) + "exit\n", GetParam(), {lines(head) + 1, 1, 100, 1});
  expect_kept(s, "sweep");
  const std::string& out = s.run.out;
  const std::string stopped = "\"lsa\" stopped: there is not enough memory. The ";
  int cut = 0;
  for (std::size_t at = out.find(stopped); at != std::string::npos;
       at = out.find(stopped, at + 1)) {
    const int kept = std::atoi(out.c_str() + at + stopped.size());
    if (kept % 4 == 0) continue;
    ++cut;
    const std::size_t next = out.find(kVectorHanded, at);
    EXPECT_EQ(vector_after(out, at), vector_before(out, at)) << out.substr(at, next - at + 100);
    EXPECT_NE(out.substr(at, next - at).find("is handed its vector again"), std::string::npos);
  }
  EXPECT_GE(cut, 1) << "applications cut short: " << out;
}

// `lsa` and `tg` typed again after each failed allocation, the k-th at its allocation 100 + k
// (every one of 100 ... 399: its first Arnoldi call, then the first steps of its application;
// a failure among the first few is taken by a library's fallback, and the command would run
// to its end),
// the field saved before and after each on the channel of 32 elements: one that failed
// before a step of its own completed changes nothing, byte for byte, though its Arnoldi call
// had handed out a vector (the field kept it, where the command said the flow was as it was).
TEST_P(StabilityMemory, ADriverThatFailsBeforeItsFirstStepLeavesTheFieldAsItWas) {
  std::ofstream(run_.dir() / "channel.msh") << dorun::testing::rect_mesh(0.0, 4.0, 8, 0.0, 1.0, 4);
  const std::string save = "save -s -k 1 -f f1.dat\n";
  for (const std::string driver :
       {"lsa -nst 4 -nev 1 -ncv 4 -tol -3\n", "tg -nst 1 -nev 1 -ncv 4 -tol -3\n"}) {
    const std::string word = driver.substr(0, driver.find(' '));
    const int typed = 300;
    const Session s =
        session(run_, kStabilityHead + repeated(save + driver + save, typed) + "exit\n", GetParam(),
                {lines(kStabilityHead) + 2, 3, 100, 1});
    expect_kept(s, word);
    const std::vector<std::string> c = command_outputs(s.run.out);
    int unchanged = 0, handed = 0;
    for (int k = 0; k < typed; ++k) {
      const std::size_t at = std::size_t(lines(kStabilityHead) + 1 + 3 * k);
      ASSERT_LT(at, c.size()) << word;
      if (c[at].find("No step was completed: the flow is as it was") == std::string::npos) continue;
      ++unchanged;
      handed += c[at].find("goes to the integration") != std::string::npos;
      const auto held = [&](std::int64_t i) {
        const std::string num = std::to_string(i);
        return run_.file("f1_" + std::string(4 - num.size(), '0') + num + ".dat");
      };
      const std::string before = held(2 * k + 1);  // numbered from 1 in each session
      ASSERT_FALSE(before.empty()) << word << " " << k;
      EXPECT_TRUE(before == held(2 * k + 2)) << word << " " << k << " changed the field: " << c[at];
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(unchanged, 0) << word;
    EXPECT_GT(handed, 0) << word << ": no failure after its Arnoldi call handed out a vector";
  }
}

// An Arnoldi call that fails part way (at shares of its allocations, counted after a pair),
// followed by a pair and another call, or by that call at once. A call that did not
// complete leaves the fields its application's image (or the vector it was handing out), so
// that the call after it hands out its vector again, whatever was stepped in between; the
// pair after that steps the vector the last completed call handed out where the failed call
// saved no state; taking the image of the image for the vector's would be a wrong Arnoldi
// column, silently.
TEST_P(StabilityMemory, ACallAfterAnUnfinishedArnoldiCallHandsItsVectorOutAgain) {
  std::ofstream(run_.dir() / "channel.msh") << dorun::testing::rect_mesh(0.0, 4.0, 8, 0.0, 1.0, 4);
  const std::string head = std::string(kStabilityHead) + "transgrowth 1\n";
  const int line = lines(head) + 1;  // the call that fails
  // Each session begins its iteration afresh: a restart file left would be resumed.
  const fs::path restart = run_.dir() / "field01_arnoldi_restart.dat";
  fs::remove(restart);
  const Session counting = session(run_, head + "arnoldi 1 4\nexit\n", GetParam(), {line});
  expect_kept(counting, "counting");
  ASSERT_EQ(counting.commands.size(), 1u) << counting.run.out;
  const std::int64_t n = counting.commands[0].allocations;
  int unsaved = 0;
  for (const std::string between : {"", "transgrowth 1\n"})
    for (const double share : {0.6, 0.8, 0.95}) {
      fs::remove(restart);
      const Session s =
          session(run_, head + "arnoldi 1 4\n" + between + "arnoldi 1 4\ntransgrowth 1\nexit\n",
                  GetParam(), {line, 0, std::int64_t(share * double(n))});
      const std::string what =
          (between.empty() ? "at once, share " : "after a pair, share ") + std::to_string(share);
      expect_kept(s, what);
      // Command i's output is c[i - 1]: the pair before the call, the call, ...
      const std::vector<std::string> c = command_outputs(s.run.out);
      const std::size_t call = std::size_t(line - 1), next = call + (between.empty() ? 1 : 2);
      ASSERT_GT(c.size(), next + 1) << what << ": " << s.run.out;
      ASSERT_NE(c[call].find("\"arnoldi\" stopped: there is not enough memory"), std::string::npos)
          << what << ": " << c[call];
      EXPECT_NE(c[next].find("The previous Arnoldi call did not complete: field 1 is handed its "
                             "vector again."),
                std::string::npos)
          << what << ": " << c[next];
      if (c[call].find("Arnoldi state saved") != std::string::npos) continue;
      ++unsaved;
      const std::string before = forward_step_after(c[call - 1], 0);
      EXPECT_FALSE(before.empty()) << what;
      EXPECT_EQ(forward_step_after(c[next + 1], 0), before) << what;
    }
  EXPECT_GE(unsaved, 2) << "calls failed before their state was saved";
}

// The channel of 576 elements of 9 nodes with two perturbation fields and swirl about its
// frozen flow, stepped four times.
class DriverTeams : public ::testing::Test {
 protected:
  void SetUp() override { nine_node_channel(r, 16.0, 48, 12); }
  FlowRun r{"poiseuille"};
  const std::string head = "pgrad 0.8 0\nwvel\npert 1 2\ninit\nfreeze\nstep 4\n";
};

// An Arnoldi call of two perturbation fields on the channel of 576 elements of 9 nodes, and
// the transient-growth pair after it (vectors long enough for the vector kernels and the
// pair's backup to take every thread, while the steps take a team of two), on 4 and 8
// threads: the runtime makes no team for either (it made one, whose failed allocation ended
// the program), counted over the allocations of a chosen alignment, as the runtime takes a
// team's storage.
TEST_F(DriverTeams, TheDriversOnFiveHundredElementsMakeNoTeam) {
  for (const int threads : {4, 8}) {
    for (const char* f : {"field01_arnoldi_restart.dat", "field02_arnoldi_restart.dat"})
      fs::remove(r.dir() / f);
    const Session s = session(r, head + "arnoldi 1 8\ntransgrowth 2\nexit\n", threads,
                              {lines(head) + 1, 1, -1, 1, true});
    expect_kept(s, "threads " + std::to_string(threads));
    ASSERT_EQ(s.commands.size(), 2u) << s.run.out;
    EXPECT_NE(s.run.out.find("Arnoldi vector 1 of 8 of field 2"), std::string::npos);
    EXPECT_NE(s.run.out.find("transient growth has been completed"), std::string::npos);
    EXPECT_EQ(s.commands[0].allocations, 0) << threads << " threads, arnoldi";
    EXPECT_EQ(s.commands[1].allocations, 0) << threads << " threads, transgrowth";
  }
}

// `tg` on that channel, 4 threads, with the runtime's first team allocation of the command
// failed: the backup taken before each pair opened its copies with a team of every thread,
// so that the runtime built one (the session lost to "libgomp: Out of memory"); with the
// steps' team the first such allocation comes late, and the command stops with the session
// kept.
TEST_F(DriverTeams, ATransientGrowthRunOnFiveHundredElementsKeepsTheSession) {
  if (!dorun::testing::kGnuOpenMP) GTEST_SKIP() << dorun::testing::kRuntimeMakesNoTeamInTg;
  const Session s = session(r, head + "tg -nev 1 -ncv 4 -Nsteps 2 -tol -1\nexit\n", 4,
                            {lines(head) + 1, 0, 0, 1, true});
  expect_kept(s, "tg");
  EXPECT_NE(s.run.out.find("\"tg\" stopped: there is not enough memory"), std::string::npos);
}

// A planar step without swirl, alone (its element loops run on the step's team, where with a
// scalar or perturbation fields beside it they run inside the task loop's region) and with
// particles tracked at every step, on a channel of 576 elements of 9 nodes: every
// allocation of a warm `step 1`, each in a command of its own, and the flow saved after
// each with "-s" (numbered), so that a step undone must have left the saved flow as it was
// before it, byte for byte, and one that completed moved it. The advection region
// took its per-thread element buffers inside the region, where the failure ended the
// program ("terminate called after throwing an instance of 'std::bad_alloc'").
class PlanarStepMemory : public ::testing::TestWithParam<std::pair<const char*, int>> {
 protected:
  void SetUp() override {
    run_.set_cfg("gvar_n", "gvar_n 9");
    // A flow that every step moves: Poiseuille flow with a wave across it.
    run_.set_cfg("gvar_init_field",
                 "gvar_init_field '4*y*(1-y)' '0.1*y*(1-y)*sin(0.39269908169872414*x)'");
    std::ofstream(run_.dir() / "channel.msh")
        << dorun::testing::rect_mesh(0.0, 16.0, 48, 0.0, 1.0, 12);
  }
  FlowRun run_{"poiseuille"};
};

TEST_P(PlanarStepMemory, AFailedAllocationOfAStepLeavesTheFlowAsItWas) {
  const auto& [setup, threads] = GetParam();
  const std::string save = "save -s -f held.dat\n";
  const std::string head = std::string("pgrad 0.8 0\n") + setup + "init\nstep 2\n" + save;
  const int line = lines(head) + 1;
  const Session counting = session(run_, head + "step 1\nexit\n", threads, {line});
  expect_kept(counting, "counting");
  ASSERT_EQ(counting.commands.size(), 1u) << counting.run.out;
  const std::int64_t n = counting.commands[0].allocations;
  ASSERT_GT(n, 0);
  const std::int64_t typed = 2 * n + 2;
  const Session s =
      session(run_, head + repeated("step 1\n" + save, typed) + "exit\n", threads, {line, 2, 0});
  expect_kept(s, "sweep");
  ASSERT_EQ(std::int64_t(s.commands.size()), typed);
  expect_swept(s, 1, n);
  // Step k (from 0) is command line + 2k, between the saves numbered k + 1 and k + 2; its
  // output is the one from its prompt to the next.
  const std::vector<std::string> c = command_outputs(s.run.out);
  int failed = 0;
  for (std::int64_t k = 0; k < typed; ++k) {
    const auto held = [&](std::int64_t i) {
      const std::string num = std::to_string(i);
      return run_.file("held_" + std::string(4 - num.size(), '0') + num + ".dat");
    };
    const std::string before = held(k + 1), after = held(k + 2);
    ASSERT_FALSE(before.empty()) << k;
    const std::size_t at = std::size_t(line - 1 + 2 * k);
    ASSERT_LT(at, c.size());
    // A failure after the step completed (its status line) keeps the step; one while the
    // line is read runs nothing.
    const bool undone =
        c[at].find("No step was completed: the flow is as it was") != std::string::npos ||
        c[at].find("to go on with that line: the flow and the settings are kept") !=
            std::string::npos;
    failed += undone;
    EXPECT_EQ(undone, before == after)
        << "step " << k << (undone ? " was undone and moved the flow: " : " left the flow: ")
        << c[at];
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(failed, 0);
  ::testing::Test::RecordProperty("allocations", std::to_string(n));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PlanarStepMemory,
    ::testing::Values(std::pair<const char*, int>{"", 4}, std::pair<const char*, int>{"", 8},
                      std::pair<const char*, int>{"track steps 1\ntrack seed 0.1\n", 4},
                      std::pair<const char*, int>{"track steps 1\ntrack seed 0.1\n", 8}),
    [](const auto& i) {
      return std::string(*i.param.first ? "tracked" : "planar") + "_" +
             std::to_string(i.param.second);
    });

// `init` with SE/Fourier modes on a box of 576 elements of 9 nodes, on 4 and 8 threads, first
// and again. Its factorisations are dealt to a team, and CHOLMOD's supernodal factorisation
// opened a region inside that team for every supernode: the runtime made a team for each
// (20361 in an `init`), and a failed one ended the program ("libgomp: Out of memory
// allocating 1568 bytes"). The flow saved after each `init` (numbered) is the one held
// before it, byte for byte, where the command stopped, and the flow of an `init` typed
// without a failure where it completed.
// The flow saved as the n-th numbered copy of held.dat in the run's directory.
std::string held(const FlowRun& r, int n) {
  const std::string num = std::to_string(n);
  return r.file("held_" + std::string(4 - num.size(), '0') + num + ".dat");
}

const char* const kSaveHeld = "save -s -f held.dat\n";

// `init` typed again after a step, after `setup`, failing an allocation of its own in each
// (every runtime allocation, then every `stride`-th of all, none for stride 0): the flow
// saved after the first `init` (copy 1) and after each step, then after each `init`. A
// runtime allocation that fails is taken again from the program's reserve: that `init`
// completes.
void sweep_init_again(const FlowRun& r, const std::string& setup, int threads,
                      std::int64_t stride_all) {
  const std::string head = setup + "init\n" + kSaveHeld + "step 1\n" + kSaveHeld;
  const std::string unit = std::string("init\n") + kSaveHeld + "step 1\n" + kSaveHeld;
  const int line = lines(head) + 1;
  for (const bool runtime : {true, false}) {
    if (!runtime && stride_all == 0) break;
    SCOPED_TRACE(runtime ? "runtime allocations" : "all allocations");
    const Session counting = session(r, head + unit + "exit\n", threads, {line, 0, -1, 1, runtime});
    expect_kept(counting, "counting");
    ASSERT_EQ(counting.commands.size(), 1u) << counting.run.out;
    const std::int64_t n = counting.commands[0].allocations;
    // A team for each of the factorisation's regions would be thousands.
    ASSERT_LT(n, runtime ? 100 : 100000) << "allocations of an init";
    const std::int64_t stride = runtime ? 1 : stride_all;
    const std::int64_t typed = (n + stride - 1) / stride + 1;
    const Session s = session(r, head + repeated(unit, typed) + "exit\n", threads,
                              {line, lines(unit), 0, stride, runtime});
    expect_kept(s, "sweep");
    ASSERT_EQ(std::int64_t(s.commands.size()), typed);
    if (n > 0) expect_swept(s, stride, n);
    const std::string fresh = held(r, 1);
    ASSERT_FALSE(fresh.empty());
    const std::vector<std::string> c = command_outputs(s.run.out);
    for (std::int64_t k = 0; k < typed; ++k) {
      const int before = 2 + 2 * int(k);
      const std::size_t at = std::size_t(line - 1 + lines(unit) * k);
      ASSERT_LT(at, c.size());
      const bool completed = c[at].find("Initialization completed") != std::string::npos;
      if (runtime && kProgramReserve) {
        EXPECT_TRUE(completed) << "init " << k << ": " << c[at];
      }
      const std::string after = held(r, before + 1);
      ASSERT_FALSE(after.empty()) << k;
      EXPECT_TRUE(after == (completed ? fresh : held(r, before)))
          << "init " << k << (completed ? " completed" : " stopped") << ": " << c[at];
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The session's first `init` after `setup`, each runtime allocation and every `stride`-th
// of all from the `from`-th (none for stride 0) failed in a session of its own: `init` typed
// again then holds the flow of an `init` without a failure.
void sweep_first_init(const FlowRun& r, const std::string& setup, int threads,
                      std::int64_t stride_all, std::int64_t from) {
  const std::string console = setup + "init\ninit\n" + kSaveHeld + "exit\n";
  const int line = lines(setup) + 1;
  const Session plain = session(r, console, threads, {line});
  expect_kept(plain, "counting");
  const std::string fresh = held(r, 1);
  ASSERT_FALSE(fresh.empty());
  for (const bool runtime : {true, false}) {
    if (!runtime && stride_all == 0) break;
    const Session counting = session(r, console, threads, {line, 0, -1, 1, runtime});
    ASSERT_EQ(counting.commands.size(), 1u) << counting.run.out;
    const std::int64_t n = counting.commands[0].allocations;
    ASSERT_LT(n, runtime ? 100 : 100000) << "allocations of an init";
    for (std::int64_t k = runtime ? 0 : from; k < n; k += runtime ? 1 : stride_all) {
      const std::string what =
          (runtime ? "runtime allocation " : "allocation ") + std::to_string(k);
      fs::remove(r.dir() / "held_0001.dat");
      const Session s = session(r, console, threads, {line, 0, k, 1, runtime});
      expect_kept(s, what);
      ASSERT_EQ(s.commands.size(), 1u) << what;
      EXPECT_TRUE(s.commands[0].reached) << what;
      EXPECT_TRUE(held(r, 1) == fresh) << what << ": " << s.run.out;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// `init` with SE/Fourier modes on a box of 576 elements of 9 nodes, on 4 and 8 threads, first
// and again. Its factorisations are dealt to a team, and CHOLMOD's supernodal factorisation
// opened a region inside that team for every supernode: the runtime made a team for each
// (20361 in an `init`), and a failed one ended the program ("libgomp: Out of memory
// allocating 1568 bytes"). The flow saved after each `init` (numbered) is the one held
// before it, byte for byte, where the command stopped, and the flow of an `init` typed
// without a failure where it completed.
class InitModesMemory : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    run_.set_cfg("gvar_n", "gvar_n 9");
    std::ofstream(run_.dir() / "box.msh") << dorun::testing::rect_mesh(0.0, 1.0, 24, 0.0, 1.0, 24);
  }
  FlowRun run_{"fourier_box"};
};

const char* const kModesSetup = "fourier -k 3\n";

// Every runtime allocation, then every 499th of all, of `init` typed again after a step.
TEST_P(InitModesMemory, AFailedAllocationOfInitAgainKeepsTheFlowHeld) {
  sweep_init_again(run_, kModesSetup, GetParam(), 499);
}

// The allocations of init again, in one session, the flow saved around each: on a box of
// four elements with SE/Fourier modes and on a channel of eight with two perturbation fields
// and swirl. The initial modes' region took each thread's buffers inside it, where a failure
// ended the program ("terminate called after throwing an instance of 'std::bad_alloc'"); and
// a failure once init had begun to rewrite the fields left no flow to save ("cannot be used
// before INIT"): init now puts back a copy of the fields it found.
TEST(InitMemory, EveryFailedAllocationOfInitAgainKeepsTheFlowHeld) {
  struct Case {
    const char* dir;
    const char* mesh;
    double length;
    int nx, ny;
    const char* setup;
    int stride;  // every allocation of the box; every 7th of the channel's many more
  } cases[] = {{"fourier_box", "box.msh", 1.0, 2, 2, kModesSetup, 1},
               {"poiseuille", "channel.msh", 4.0, 4, 2, "pgrad 0.8 0\nwvel\npert 1 2\n", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    FlowRun r(c.dir);
    std::ofstream(r.dir() / c.mesh)
        << dorun::testing::rect_mesh(0.0, c.length, c.nx, 0.0, 1.0, c.ny);
    sweep_init_again(r, c.setup, 4, c.stride);
  }
}

// Each runtime allocation and every 997th of all (from the 101st) of the session's first
// `init`.
TEST_P(InitModesMemory, AFailedAllocationOfTheFirstInitKeepsTheSession) {
  sweep_first_init(run_, kModesSetup, GetParam(), 997, 101);
}

// `init` with two perturbation fields and swirl on a channel of 576 elements of 9 nodes, on 4
// and 8 threads, first and again. init's regions take every thread, the steps' team (one
// thread a field) is held after it; the runtime keeps one team, so that each `init` built a
// team (two when typed again), and a failed allocation of one ended the program ("libgomp:
// Out of memory allocating 2240 bytes", status 1). The program's reserve for the runtime
// takes such a failure (only where the program links the runtime's archive: the sanitizer
// build has none).
class InitPertMemory : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!kProgramReserve) GTEST_SKIP() << "the program links the shared OpenMP runtime";
    run_.set_cfg("gvar_n", "gvar_n 9");
    std::ofstream(run_.dir() / "channel.msh")
        << dorun::testing::rect_mesh(0.0, 16.0, 48, 0.0, 1.0, 12);
  }
  FlowRun run_{"poiseuille"};
};

const char* const kPertSetup = "pgrad 0.8 0\nwvel\npert 1 2\n";

TEST_P(InitPertMemory, AFailedRuntimeAllocationOfInitAgainKeepsTheFlowHeld) {
  sweep_init_again(run_, kPertSetup, GetParam(), 0);
}

TEST_P(InitPertMemory, AFailedRuntimeAllocationOfTheFirstInitKeepsTheSession) {
  sweep_first_init(run_, kPertSetup, GetParam(), 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, InitModesMemory, ::testing::Values(4, 8),
                         [](const auto& i) { return "threads_" + std::to_string(i.param); });

INSTANTIATE_TEST_SUITE_P(Runs, InitPertMemory, ::testing::Values(4, 8),
                         [](const auto& i) { return "threads_" + std::to_string(i.param); });

INSTANTIATE_TEST_SUITE_P(Runs, StabilityMemory, ::testing::Values(4, 8),
                         [](const auto& i) { return "threads_" + std::to_string(i.param); });

// A process limit's slot taken by another process between the program's trial of the threads
// a team lacks and the runtime's start of its own: the trial's threads had ended, and the
// runtime's start then failed ("libgomp: Thread creation failed", status 1). Room for two
// threads more than the steps' team of two, and the rooms of the first two threads to end
// taken: the `init` after the steps runs on all four threads (the runtime takes the trial's
// as its own), and the `init` after the next step, for which no room is left, on the two
// there are, said as such.
TEST(ThreadCreation, ASlotTakenBetweenTheTrialAndTheRuntimeKeepsTheSession) {
  if (!kProgramReserve) GTEST_SKIP() << "the runtime starts its threads itself";
  FlowRun r("poiseuille");
  std::ofstream(r.dir() / "channel.msh") << dorun::testing::rect_mesh(0.0, 4.0, 4, 0.0, 1.0, 2);
  const std::string head = "pgrad 0.8 0\nwvel\npert 1 2\ninit\nfreeze\nstep 2\n";
  Plan p{lines(head) + 1, 1};
  p.threads = true;
  p.live = 2;
  p.taken = 2;
  const Session s = session(r, head + "init\nstep 1\ninit\nstep 1\nexit\n", 4, p);
  expect_kept(s, "4 threads");
  const std::string& out = s.run.out;
  EXPECT_EQ(occurrences(out, "Initialization completed"), 3) << out;
  const std::string note =
      "2 of the 4 threads a parallel region asked for could not be started "
      "(Resource temporarily unavailable): the command ran on 2 threads";
  EXPECT_EQ(occurrences(out, note), 1) << out;
  EXPECT_GT(out.find(note), out.rfind("Initializing solver")) << out;
}

#endif

}  // namespace
