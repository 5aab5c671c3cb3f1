// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end: how the program starts. It starts once, with the OpenMP runtime's settings
// it adds in force unless the user set them (the runtime reports its settings at its
// start when OMP_DISPLAY_ENV is set). The arb library (with flint, NTL, MPFR and GMP behind it)
// is loaded only when a function evaluated in it is first used, so a run that uses none
// does not pay for its loading at its start. The threads the program starts ahead of GCC's
// runtime for a growing team (app/team_threads.cpp), which the runtime takes as its own,
// have the stack the user asked the runtime for, read from OMP_STACKSIZE and GOMP_STACKSIZE
// as the runtime reads them.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/thread_environment.hpp"
#include "cases/flow_run.hpp"
#include "cases/rect_mesh.hpp"
#include "openmp_runtime.hpp"

namespace dorun::testing {
namespace {

// How often a text holds a piece.
int count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (auto p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1)) ++n;
  return n;
}

TEST(ProcessStart, TheRuntimeStartsOnceWithTheProgramsSettings) {
#if !defined(DORUN_PROGRAM_RUNTIME_ARCHIVE)
  // A build that links the runtime as a shared library (the sanitizer build) has it read
  // its settings before the program can add any: it runs with the runtime's defaults.
  GTEST_SKIP() << "the program links the OpenMP runtime as a shared library";
#endif
  struct Case {
    const char* env;
    const char* spin;   // the spin count in force
    const char* limit;  // the thread limit in force
  } cases[] = {
      {"OMP_NUM_THREADS=2", "'3000'", "'2'"},
      {"OMP_NUM_THREADS=3 OMP_THREAD_LIMIT=5", "'3000'", "'5'"},
      {"GOMP_SPINCOUNT=7", "'7'", "'4294967295'"},  // the user's choice; no limit
      {"OMP_WAIT_POLICY=passive OMP_NUM_THREADS=1", "'0'", "'1'"},
      // A nested list runs as its first entry (the limit of that entry too): no region of
      // a library inside the program's takes the later ones.
      {"OMP_NUM_THREADS=1,4", "'3000'", "'1'"},
      {"OMP_NUM_THREADS=2,3,2", "'3000'", "'2'"},
  };
  // The settings the test checks are its own: any the caller's environment holds are
  // taken away first, so that only each case's own are in force.
  const std::string own =
      "env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT -u GOMP_SPINCOUNT -u OMP_WAIT_POLICY ";
  FlowRun c("cavity");
  for (const Case& k : cases) {
    const std::string out = c.run("exit\n", own + k.env + " OMP_DISPLAY_ENV=verbose");
    ASSERT_EQ(c.status(), 0) << out;
    EXPECT_EQ(count(out, "OPENMP DISPLAY ENVIRONMENT BEGIN"), 1) << k.env << "\n" << out;
    EXPECT_NE(out.find(std::string("  GOMP_SPINCOUNT = ") + k.spin + "\n"), std::string::npos)
        << k.env << "\n"
        << out;
    EXPECT_NE(out.find(std::string("  OMP_THREAD_LIMIT = ") + k.limit + "\n"), std::string::npos)
        << k.env << "\n"
        << out;
  }
}

// Nested regions allowed made the libraries' regions inside the program's start threads of
// their own, which cost `init` and the steps time: they are switched off, with a note at
// the start, once, on either runtime. A nested list of counts, taken as its first entry,
// allows none, except where GCC's runtime, a shared library, reads the list before the
// program takes its first entry (the sanitizer build).
TEST(ProcessStart, NestedRegionsAreSwitchedOffWithANote) {
#if defined(DORUN_PROGRAM_RUNTIME_ARCHIVE)
  const bool list_read_first = false;
#else
  const bool list_read_first = kGnuOpenMP;  // LLVM's reads its settings when first called
#endif
  const char* const some_levels = " active levels: OMP_MAX_ACTIVE_LEVELS or OMP_NESTED)";
  const struct {
    const char* env;
    const char* levels;  // the levels the note names, or null for no note
  } cases[] = {
      {"OMP_MAX_ACTIVE_LEVELS=2", "(2 active levels: OMP_MAX_ACTIVE_LEVELS or OMP_NESTED)"},
      {"OMP_MAX_ACTIVE_LEVELS=1", nullptr},
      {"OMP_NESTED=true", some_levels},
      {"OMP_NUM_THREADS=2,3", list_read_first ? some_levels : nullptr},
      {"OMP_NUM_THREADS=2", nullptr}};
  const std::string note = "Note: nested parallel regions (";
  FlowRun c("cavity");
  for (const auto& k : cases) {
    const std::string out = c.run(
        "exit\n",
        std::string("env -u OMP_MAX_ACTIVE_LEVELS -u OMP_NESTED -u OMP_NUM_THREADS ") + k.env);
    ASSERT_EQ(c.status(), 0) << out;
    EXPECT_EQ(count(out, note), k.levels != nullptr ? 1 : 0) << k.env << "\n" << out;
    if (k.levels != nullptr)
      EXPECT_NE(out.find(std::string(k.levels) + " are switched off"), std::string::npos)
          << k.env << "\n"
          << out;
  }
}

TEST(ProcessStart, ArbIsLoadedOnlyWhenAFunctionNeedsIt) {
  FlowRun c("cavity");
  // The dynamic loader names every library it opens, and the program it starts.
  const std::string plain = c.run("init\nexit\n", "OMP_NUM_THREADS=1 LD_DEBUG=files");
  ASSERT_EQ(c.status(), 0) << plain;
  EXPECT_NE(plain.find("initialize program: " DORUN_BINARY), std::string::npos) << plain;
  EXPECT_EQ(plain.find("libflint-arb"), std::string::npos) << plain;

  // K(1/2) over the unit square: 1.685750354812596 (Abramowitz & Stegun 17.3).
  const std::string used =
      c.run("init\nint -u 'ellk(0.5)'\nexit\n", "OMP_NUM_THREADS=1 LD_DEBUG=files");
  ASSERT_EQ(c.status(), 0) << used;
  EXPECT_NE(used.find("libflint-arb"), std::string::npos) << used;
  const auto at = used.find("integral = ");
  ASSERT_NE(at, std::string::npos) << used;
  EXPECT_NEAR(std::stod(used.substr(at + 11)), 1.685750354812596, 1e-12);

  // A library that cannot be loaded (a file of its name that is none, found first on the
  // library path) stops the run at the first use, with the library's name and the reason.
  const auto named = used.find("file=libflint-arb");
  ASSERT_NE(named, std::string::npos) << used;
  const std::string soname = used.substr(named + 5, used.find(' ', named) - named - 5);
  fs::create_directory(c.dir() / "lib");
  std::ofstream(c.dir() / "lib" / soname) << "not a library\n";
  const std::string broken =
      c.run("init\nint -u 'ellk(0.5)'\nexit\n", "OMP_NUM_THREADS=1 LD_LIBRARY_PATH=lib");
  EXPECT_EQ(c.status(), 1) << broken;
  EXPECT_NE(broken.find("***** ERROR! The arb library (" + soname + "), which evaluates"),
            std::string::npos)
      << broken;
  EXPECT_NE(broken.find("could not be loaded: lib/" + soname + ": "), std::string::npos) << broken;
  EXPECT_NE(broken.find("*****        Dorun terminating. *****"), std::string::npos) << broken;
  EXPECT_EQ(broken.find("integral = "), std::string::npos) << broken;
}

// The stack size GCC's runtime reports among its settings (OMP_DISPLAY_ENV), in bytes: 0
// where none was set.
std::optional<std::size_t> displayed_stack(const std::string& out) {
  const std::string key = "  OMP_STACKSIZE = '";
  const std::size_t at = out.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(out.substr(at + key.size()));
}

// The values the program and the runtime must read alike: an empty or unknown
// OMP_STACKSIZE leaves GOMP_STACKSIZE in force, a size of OMP_STACKSIZE (even 0, which
// the C library refuses) wins over it; blanks, units of either case, signs, 64 bits.
TEST(ThreadStacks, TheStackSizeIsReadAsTheRuntimeReadsIt) {
  if (!kGnuOpenMP) GTEST_SKIP() << "the program starts no thread ahead of LLVM's runtime";
  struct Case {
    const char* omp;   // OMP_STACKSIZE, or null for unset
    const char* gomp;  // GOMP_STACKSIZE, or null for unset
  } cases[] = {
      {nullptr, nullptr},
      {"", "64M"},
      {"junk", "64M"},
      {"64MB", "64M"},
      {"32M", "64M"},
      {nullptr, "65536"},
      {"0", "64M"},
      {"\t+48 m \n", nullptr},
      {"-16M", "2g"},
      {"18014398509481984K", "100000B"},
      {"18014398509481983k", nullptr},
      {"- 5", "7 K x"},
  };
  FlowRun c("cavity");
  for (const Case& k : cases) {
    std::string env =
        "env -u OMP_STACKSIZE -u GOMP_STACKSIZE OMP_NUM_THREADS=1 OMP_DISPLAY_ENV=true";
    if (k.omp != nullptr) env += std::string(" 'OMP_STACKSIZE=") + k.omp + "'";
    if (k.gomp != nullptr) env += std::string(" 'GOMP_STACKSIZE=") + k.gomp + "'";
    const std::string out = c.run("exit\n", env);
    const std::string what = env.substr(env.find("true") + 4);
    const std::optional<std::size_t> runtime = displayed_stack(out);
    ASSERT_TRUE(runtime.has_value()) << what << "\n" << out;
    const auto get = [&](const char* name) {
      return std::string(name) == "OMP_STACKSIZE" ? k.omp : k.gomp;
    };
    EXPECT_EQ(dorun::runtime_stack_size(get).value_or(0), *runtime) << what;
  }
}

#if defined(DORUN_THREAD_STACKS)
// Two perturbation fields on a small channel step on a team of two; the `init` after the
// steps takes every thread, and the program starts the two the team lacks ahead of the
// runtime, which takes them as its own. Every thread the process creates, the runtime's
// and those started ahead, has the stack asked for (the C library's is 8 MiB): an empty
// OMP_STACKSIZE, which the runtime ignores, gave those started ahead the C library's.
TEST(ThreadStacks, AThreadStartedAheadHasTheStackAskedFor) {
  if (!kGnuOpenMP) GTEST_SKIP() << kRuntimeKeepsItsThreads;
  FlowRun r("poiseuille");
  std::ofstream(r.dir() / "channel.msh") << rect_mesh(0.0, 4.0, 4, 0.0, 1.0, 2);
  const struct {
    const char* env;
    std::size_t stack;
  } rows[] = {{"OMP_STACKSIZE= GOMP_STACKSIZE=64M", std::size_t(64) << 20},
              {"OMP_STACKSIZE=48M GOMP_STACKSIZE=64M", std::size_t(48) << 20},
              {"OMP_STACKSIZE='16 m ' GOMP_STACKSIZE=64M", std::size_t(16) << 20},
              {"OMP_STACKSIZE=64MB GOMP_STACKSIZE=32768", std::size_t(32) << 20}};
  for (const auto& row : rows) {
    fs::remove(r.dir() / "stacks.txt");
    const std::string out =
        r.run("pgrad 0.8 0\nwvel\npert 1 2\ninit\nfreeze\nstep 2\ninit\nexit\n",
              std::string("env -u OMP_STACKSIZE -u GOMP_STACKSIZE -u OMP_THREAD_LIMIT "
                          "OMP_NUM_THREADS=4 LD_PRELOAD=" DORUN_THREAD_STACKS
                          " DORUN_STACKS_FILE=stacks.txt ") +
                  row.env);
    ASSERT_EQ(r.status(), 0) << row.env << "\n" << out;
    ASSERT_EQ(count(out, "Initialization completed"), 2) << row.env << "\n" << out;
    std::ifstream in(r.dir() / "stacks.txt");
    std::vector<std::size_t> stacks;
    for (std::size_t bytes = 0; in >> bytes;) stacks.push_back(bytes);
    // Three at the start, and those the second `init` started ahead.
    EXPECT_GE(stacks.size(), 5u) << row.env;
    for (const std::size_t bytes : stacks) EXPECT_EQ(bytes, row.stack) << row.env;
  }
}
#endif

}  // namespace
}  // namespace dorun::testing
